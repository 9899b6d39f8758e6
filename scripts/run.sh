#!/usr/bin/env bash
# Installs what is missing, builds the tool (Release) and starts it in ./run, the folder
# that holds its configuration, translation files and log tree.
#
#   scripts/run.sh            the tool on the built-in module simulator
#   scripts/run.sh PORT       the tool on a real module at PORT (e.g. /dev/ttyUSB0)
#   scripts/run.sh --qt6 ...  the same, built with Qt 6 (in build-qt6-release)
#
# Without a display the tool runs under xvfb-run: it opens the port, lets targets arrive
# for a few seconds, writes a screenshot of the live window and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=build
qt_args=()
if [ "${1:-}" = "--qt6" ]; then
    shift
    build_dir=build-qt6-release
    qt_args=(--qt6)
fi
bin=$root/$build_dir/bin
port=${1:-}

bash scripts/deps.sh "${qt_args[@]}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DRV_BUILD_TESTS=OFF ${qt_args:+-DRV_QT_MAJOR=6}
cmake --build "$build_dir" --parallel "$(nproc)"

mkdir -p run
cp "$bin/ZPR_translate_cn.txt" "$bin/ZPR_translate_en.txt" run/
cd run

# Sets comm/port in ZPR_conf.ini, keeping every other key.
store_port() {
    local conf=ZPR_conf.ini tmp
    tmp=$(mktemp)
    [ -f "$conf" ] || : >"$conf"
    awk -v port="$1" '
        /^\[/ { if (in_comm && !done) { print "port=" port; done = 1 }
                in_comm = ($0 == "[comm]") }
        in_comm && /^port=/ { if (!done) { print "port=" port; done = 1 }; next }
        { print }
        END { if (!done) { if (!in_comm) print "[comm]"; print "port=" port } }
    ' "$conf" >"$tmp"
    cat "$tmp" >"$conf"
    rm -f "$tmp"
}

sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

if [ -z "$port" ]; then
    port=$PWD/rv7350-sim.pty
    "$bin/rv7350-sim" --link "$port" >sim.out 2>sim.err &
    sim_pid=$!
    for _ in $(seq 100); do
        [ -s sim.out ] && break
        sleep 0.1
    done
    if [ ! -s sim.out ]; then
        echo "The module simulator did not start:" >&2
        cat sim.err >&2
        exit 1
    fi
    echo "Simulated module on $(head -n1 sim.out) (linked as $port)."
fi
store_port "$port"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$bin/rv7350-tool"
else
    echo "No display found: running the tool under xvfb-run and taking a screenshot."
    xvfb-run -a -s "-screen 0 1280x900x24" \
        "$bin/rv7350-snapshot" --device "$port" --output "$PWD/screenshot.png" --seconds 4
fi
