#!/usr/bin/env bash
# What the window costs while nothing happens.
#
#   bench/idle.sh [--seconds S] [--settle S] [--xvfb] [--build DIR] [--keep]
#
# Measures the real main window for S seconds (default 60) in each of three states, one
# after the other: its port closed (rv7350-tool as started), its port open on a silent
# line (rv7350-open on a pseudo-terminal whose other side reads what the window sends and
# writes nothing), and its port open on a module that answers and then stays silent
# (rv7350-sim with no reports). Each state is measured after --settle seconds (default 5)
# in it. Prints per state the CPU seconds and % of one core (all threads: utime + stime of
# /proc/PID/stat), the thread wake-ups per second (context switches of all its threads)
# and RSS. Offscreen by default; --xvfb runs the window on a private Xvfb display instead.
set -euo pipefail
# One compound command: read whole before it runs, so an edit of this file (a merge, a
# checkout) cannot change a run in progress.
{
cd "$(dirname "$0")/.."
root=$PWD

seconds=60
settle=5
use_xvfb=0
build_dir=build-bench
keep=0
while [ $# -gt 0 ]; do
    case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --xvfb) use_xvfb=1; shift ;;
    --build) build_dir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "idle.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

. bench/lib.sh
build_tools rv7350-tool
bin=$root/$build_dir/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/rv7350-idle.XXXXXX")
finish() {
    end_started
    if [ "$keep" = 1 ]; then echo "files kept in $work"; else rm -rf "$work"; fi
}
trap finish EXIT
load_before=$(load_average)
commit=$(code_commit)
hz=$(ticks_per_second)

platform=offscreen
if [ "$use_xvfb" = 1 ]; then
    start_xvfb "$work"
    export DISPLAY=$xvfb_display
    platform=xcb
fi

rows=()
# Measures the running window $1 (PID) for the state named $2.
measure() {
    local pid=$1 name=$2 cpu0 cpu1 sw0 sw1 rss0 t0
    sleep "$settle"
    kill -0 "$pid" 2>/dev/null || { echo "the window ended before its $name figure" >&2; exit 1; }
    cpu0=$(cpu_ticks "$pid"); sw0=$(context_switches "$pid"); rss0=$(rss_kib "$pid")
    t0=$(date +%s.%N)
    sleep "$seconds"
    cpu1=$(cpu_ticks "$pid"); sw1=$(context_switches "$pid")
    local elapsed
    elapsed=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
    rows+=("$(awk -v n="$name" -v t=$((cpu1 - cpu0)) -v hz="$hz" -v s="$elapsed" -v w=$((sw1 - sw0)) \
        -v r0="$rss0" -v r1="$(rss_kib "$pid")" -v th="$(threads_of "$pid")" \
        'BEGIN { printf "| %s | %.2f | %.3f | %.1f | %d | %.1f | %.1f |", n, t / hz, 100 * t / hz / s, w / s, th, r0 / 1024, r1 / 1024 }')")
}
end_window() {
    kill -TERM "$1"
    wait "$1" 2>/dev/null || true
}

# Port closed: the window as it starts, nothing clicked.
prepare_tool_folder "$work/closed" /dev/null
(cd "$work/closed" && QT_QPA_PLATFORM=$platform exec "$bin/rv7350-tool" >/dev/null 2>stderr.txt) &
tool=$!; remember "$tool"
measure "$tool" "port closed"
end_window "$tool"

# Port open on a silent line: socat holds the other side, reads the window's commands and
# writes nothing back.
socat -u "PTY,link=$work/silent.pty,rawer,wait-slave" OPEN:/dev/null,wronly 2>"$work/socat.err" &
silent=$!; remember "$silent"
for ((i = 0; i < 200; ++i)); do [ -e "$work/silent.pty" ] && break; sleep 0.05; done
[ -e "$work/silent.pty" ] || { echo "socat made no pseudo-terminal" >&2; cat "$work/socat.err" >&2; exit 1; }
prepare_tool_folder "$work/silent" "$work/silent.pty"
(cd "$work/silent" && QT_QPA_PLATFORM=$platform exec "$bin/rv7350-open" >/dev/null 2>stderr.txt) &
tool=$!; remember "$tool"
wait_for_line "$work/silent/stderr.txt" 30 'SendData:' || { echo "the window did not open the silent line" >&2; cat "$work/silent/stderr.txt" >&2; exit 1; }
measure "$tool" "port open, silent line"
end_window "$tool"

# Port open on a module that answers the window's queries and sends no reports.
"$bin/rv7350-sim" --baud 921600 --rate 0 >"$work/sim.out" 2>"$work/sim.err" &
sim=$!; remember "$sim"
wait_for_line "$work/sim.out" 10 '^/dev/' || { cat "$work/sim.err" >&2; exit 1; }
prepare_tool_folder "$work/answering" "$(head -1 "$work/sim.out")"
(cd "$work/answering" && QT_QPA_PLATFORM=$platform exec "$bin/rv7350-open" >/dev/null 2>stderr.txt) &
tool=$!; remember "$tool"
wait_for_line "$work/answering/stderr.txt" 30 'RecvData:' || { echo "the module's answer did not reach the window" >&2; cat "$work/answering/stderr.txt" >&2; exit 1; }
measure "$tool" "port open, module answered, then silent"
end_window "$tool"
load_after=$(load_average)

printf 'Idle: the window (%s) for %s s per state, after %s s in it\n' "$platform" "$seconds" "$settle"
printf 'Machine: %s CPUs, load average before %s, after %s; commit %s\n\n' "$(nproc)" \
    "$load_before" "$load_after" "$commit"
printf '| state | CPU s | CPU %% of a core | wake-ups/s | threads | RSS start MiB | RSS end MiB |\n'
printf '|---|---|---|---|---|---|---|\n'
printf '%s\n' "${rows[@]}"
exit
}
