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

usage() {
    cat <<'EOF'
Usage: scripts/run.sh [--qt6] [PORT]
Installs what the build needs, builds the tool (Release) and starts it in ./run with its
configuration, translation files and log. Without PORT the tool runs on the module
simulator, linked as run/rv7350-sim.pty; with PORT (e.g. /dev/ttyUSB0, ttyUSB0 or a
/dev/serial/by-id/ name) on the module there, which is stored as the window's port.
Without a display the window runs under xvfb-run and a screenshot of it is saved.

Options:
  --qt6       build with Qt 6 (in build-qt6-release)
  -h, --help  show this text and exit

A PORT that does not exist or is not a character device is refused before anything is
installed, built or stored. A stale run/rv7350-sim.pty left by a killed run is removed
when it leads nowhere, or to a pseudo-terminal of this user that no program holds open;
anything else there is left alone.

Exit status: that of the window (or of the screenshot); 1 when the simulator cannot
start or its link is in use; 2 for a bad command line or a PORT that is no device.
EOF
}

bad_usage() {
    echo "run.sh: $1" >&2
    echo "Try 'scripts/run.sh --help' for the usage." >&2
    exit 2
}

# The command line is judged before anything is installed or built, so a mistyped port
# costs nothing and changes nothing.
qt6=
port=
have_port=
positional_only=
for arg in "$@"; do
    if [ -z "$positional_only" ]; then
        case $arg in
        --qt6)
            qt6=yes
            continue
            ;;
        -h | --help)
            usage
            exit 0
            ;;
        --)
            positional_only=yes
            continue
            ;;
        -*) bad_usage "unknown option '$arg'" ;;
        esac
    fi
    [ -z "$have_port" ] || bad_usage "one PORT at most (got '$port' and '$arg')"
    port=$arg
    have_port=yes
done
if [ -n "$have_port" ]; then
    [ -n "$port" ] || bad_usage "the PORT is empty"
    # A bare name is what the serial library makes of it: the node of that name in /dev.
    case $port in
    */*) device=$port ;;
    *) device=/dev/$port ;;
    esac
    if [ ! -e "$device" ]; then
        echo "run.sh: the port $port does not exist ($device): nothing was built or stored" >&2
        exit 2
    fi
    if [ ! -c "$device" ]; then
        echo "run.sh: the port $port is not a serial device ($device is not a character" \
            "device): nothing was built or stored" >&2
        exit 2
    fi
    # The tool runs in ./run: a relative path must name the same device from there.
    case $port in
    /*) ;;
    */*) port=$PWD/$port ;;
    esac
fi

cd "$(dirname "$0")/.."
root=$PWD
build_dir=build
qt_args=()
if [ -n "$qt6" ]; then
    build_dir=build-qt6-release
    qt_args=(--qt6)
fi
bin=$root/$build_dir/bin

bash scripts/deps.sh "${qt_args[@]}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DRV_BUILD_TESTS=OFF ${qt_args:+-DRV_QT_MAJOR=6}
cmake --build "$build_dir" --parallel "$(nproc)"

mkdir -p run
cp "$bin/ZPR_translate_cn.txt" "$bin/ZPR_translate_en.txt" run/
cd run

# Stores the port as the window's through the companion, every other byte of the file kept.
store_port() {
    "$bin/rv7350" config --folder "$PWD" -- comm/port "$1"
}

# The simulator never replaces what is at its link's path. What a killed run left there
# goes when nothing can be using it: a link leading nowhere, or to a pseudo-terminal of
# this user that no process holds open (a live run's window would hold it), found by the
# device itself: another devpts instance's /dev/pts/N of the same name is not it.
remove_stale_link() {
    local link=$1 target
    if [ ! -L "$link" ]; then
        [ -e "$link" ] || return 0
        echo "run.sh: $link exists and is not a link; not replacing it" >&2
        exit 1
    fi
    target=$(readlink "$link")
    if [ ! -e "$target" ]; then
        rm -f "$link"
        return 0
    fi
    case $target in
    /dev/pts/[0-9]*)
        if [ "$(stat -L -c %u "$target")" = "$(id -u)" ] &&
            [ -z "$(find -L /proc/[0-9]*/fd -maxdepth 1 -samefile "$target" -print -quit 2>/dev/null)" ]; then
            rm -f "$link"
            return 0
        fi
        ;;
    esac
    echo "run.sh: $link leads to $target, which may be in use (another run of this" \
        "script?); not replacing it: end that run or remove the link" >&2
    exit 1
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
    remove_stale_link "$port"
    "$bin/rv7350-sim" --link "$port" >sim.out 2>sim.err &
    sim_pid=$!
    for _ in $(seq 100); do
        [ -s sim.out ] && break
        kill -0 "$sim_pid" 2>/dev/null || break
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
