#!/usr/bin/env bash
# Builds the window and opens its port popup under strace, with a simulator's terminal as
# the stored port (by its device path, then by a link to it): the trace must show no open
# of any terminal device, nor of the link.
# Usage: tst_look_opens_nothing.sh WINDOW_LOOK SIMULATOR
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "Usage: tst_look_opens_nothing.sh WINDOW_LOOK SIMULATOR" >&2
    exit 2
fi
look=$1
sim=$2
if ! command -v strace >/dev/null 2>&1; then
    echo "SKIP: strace is not installed (bash scripts/deps.sh installs it)"
    exit 77
fi

work=$(mktemp -d)
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

cp "$(dirname "$look")"/ZPR_translate_cn.txt "$(dirname "$look")"/ZPR_translate_en.txt "$work/"
link=$work/radar
"$sim" --link "$link" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do
    [ -L "$link" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
done
if [ ! -L "$link" ]; then
    echo "FAIL: the simulator made no link"
    cat "$work/sim.out"
    exit 1
fi
device=$(readlink "$link")

failed=0
passed=0
for stored in "$device" "$link"; do
    printf '[comm]\nport=%s\n' "$stored" >"$work/ZPR_conf.ini"
    # A stored bare pseudo-terminal number is not even listed; the link to it is.
    expected=$stored
    [ "$stored" = "$link" ] || expected=
    # LeakSanitizer does not run under a tracer.
    if ! (cd "$work" && QT_QPA_PLATFORM=offscreen \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        strace -f -qq -e trace=open,openat,openat2 -o "$work/trace" "$look" "$expected"); then
        echo "FAIL ($stored): the window was not built and looked at"
        failed=$((failed + 1))
        continue
    fi
    # The trace is of the window: it read its configuration file.
    if ! grep -q 'ZPR_conf\.ini' "$work/trace"; then
        echo "FAIL ($stored): the trace shows no open of the configuration file"
        failed=$((failed + 1))
        continue
    fi
    # Listing a folder of links (/dev/serial/by-id) reads the folder, not a device.
    opened=$(grep -E "\"(/dev/tty|/dev/pts/|/dev/serial/|$link)" "$work/trace" |
        grep -v 'O_DIRECTORY' || true)
    if [ -n "$opened" ]; then
        echo "FAIL ($stored): devices opened while looking:"
        echo "$opened"
        failed=$((failed + 1))
    else
        echo "PASS ($stored): building the window and its popup opened no device"
        passed=$((passed + 1))
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
