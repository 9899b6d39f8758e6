#!/usr/bin/env bash
# End-to-end run of the whole tool on a saturated serial line, side by side with a plain
# `socat | xxd` reader and with CuteCom (Debian's cutecom) on the same kind of stream.
#
#   bench/e2e.sh [--multiple X] [--seconds S] [--xvfb] [--no-cutecom] [--build DIR] [--keep]
#                [--stall-display MS:EVERY_MS] [--cpu-quota PERCENT]
#
# Each reader gets its own pseudo-terminal, fed by rv7350-feed with one-target reports
# (12 bytes) at X times the byte rate of a 921600-baud 8N1 line (92,160 bytes/s, 7,680
# frames/s at 1x) for S seconds. The window (rv7350-open: the real main window with its
# open button clicked) opens its port at 921600 baud, offscreen (--xvfb: on a private
# Xvfb). CuteCom runs on a private Xvfb under a temporary HOME whose configuration names
# its line at 921600 baud; it is driven with xdotool: hex output and logging to a file
# on, then Open. All run at the same time, so all see the same machine load. Prints one
# table; figures are measured over the stream only.
#
# --stall-display stops the window's private Xvfb (implies --xvfb) with SIGSTOP for MS
# milliseconds every EVERY_MS while the stream runs, as a slow or remote X server would
# hold the window's paints. --cpu-quota runs the window, once its port is open, in a CPU
# cgroup limited to PERCENT of one core (cgroup v1 cpu.cfs_quota_us over a period of
# 100000 us, or cgroup v2 cpu.max), every thread moved in by its id.
#
# The runs the headroom figures in docs/PERFORMANCE.md come from, one command each:
#   bench/e2e.sh --multiple 16 --seconds 120 --no-cutecom            # intake at 16x
#   bench/e2e.sh --multiple 4 --seconds 120 --no-cutecom --stall-display 300:3000
#   bench/e2e.sh --multiple 1 --seconds 300 --no-cutecom --cpu-quota 2
#   bench/e2e.sh --multiple 1 --seconds 120 --xvfb                   # beside CuteCom
#   bench/e2e.sh --multiple 4 --seconds 120 --xvfb
set -euo pipefail
# One compound command: read whole before it runs, so an edit of this file (a merge, a
# checkout) cannot change a run in progress.
{
cd "$(dirname "$0")/.."
root=$PWD

multiple=1
seconds=30
build_dir=build-bench
keep=0
window_xvfb=0
with_cutecom=1
stall=
quota=
while [ $# -gt 0 ]; do
    case $1 in
    --multiple) multiple=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --xvfb) window_xvfb=1; shift ;;
    --no-cutecom) with_cutecom=0; shift ;;
    --build) build_dir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --stall-display) stall=$2; window_xvfb=1; shift 2 ;;
    --cpu-quota) quota=$2; shift 2 ;;
    -h | --help) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "e2e.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

. bench/lib.sh
build_tools
[ "$with_cutecom" = 1 ] && bash scripts/deps.sh cutecom xdotool xvfb xauth
bin=$root/$build_dir/bin
# Every thread of process $1 into the cgroup.
limit_threads() {
    local task
    for task in /proc/"$1"/task/*; do
        echo "${task##*/}" >"$cgroup_tasks" 2>/dev/null || true
    done
}
release_cgroup() {
    [ -n "${cgroup:-}" ] && [ -d "$cgroup" ] || return 0
    local task
    # Whatever is still in it back to the root, then the group goes.
    while read -r task; do echo "$task" >"$cgroup_parent_tasks" 2>/dev/null || true; done <"$cgroup_tasks"
    rmdir "$cgroup" 2>/dev/null || true
}
# Stops the window's Xvfb for $stall_ms every $stall_every_ms until killed; it is never left
# stopped (SIGCONT on its way out).
stall_display() {
    local x=$1
    trap 'kill -CONT "$x" 2>/dev/null; exit 0' TERM
    while :; do
        sleep "$(awk -v ms=$((stall_every_ms - stall_ms)) 'BEGIN { printf "%.3f", ms / 1000 }')"
        kill -STOP "$x" 2>/dev/null || exit 0
        echo stop >>"$work/stalls.txt"
        sleep "$(awk -v ms="$stall_ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
        kill -CONT "$x" 2>/dev/null || exit 0
    done
}
stall_pid=
finish() {
    [ -n "$stall_pid" ] && { kill -TERM "$stall_pid" 2>/dev/null; wait "$stall_pid" 2>/dev/null || true; }
    [ -n "${window_xvfb_pid:-}" ] && kill -CONT "$window_xvfb_pid" 2>/dev/null
    release_cgroup
    end_started
    if [ "$keep" = 1 ]; then echo "files kept in $work"; else rm -rf "$work"; fi
}
work=$(mktemp -d "${TMPDIR:-/tmp}/rv7350-e2e.XXXXXX")
trap finish EXIT
if [ -n "$stall" ]; then
    stall_ms=${stall%%:*} stall_every_ms=${stall#*:}
    [[ "$stall_ms" =~ ^[0-9]+$ && "$stall_every_ms" =~ ^[0-9]+$ && "$stall_ms" -lt "$stall_every_ms" ]] ||
        { echo "e2e.sh: --stall-display wants MS:EVERY_MS, MS below EVERY_MS" >&2; exit 2; }
fi
if [ -n "$quota" ]; then
    [[ "$quota" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "e2e.sh: --cpu-quota wants a percentage" >&2; exit 2; }
    readonly CFS_PERIOD_US=100000
    quota_us=$(awk -v p="$quota" -v t=$CFS_PERIOD_US 'BEGIN { printf "%d", p * t / 100 }')
    if [ -d /sys/fs/cgroup/cpu ] && [ -e /sys/fs/cgroup/cpu/cpu.cfs_quota_us ]; then
        cgroup=/sys/fs/cgroup/cpu/rv7350-e2e-$$ cgroup_tasks=$cgroup/tasks cgroup_parent_tasks=/sys/fs/cgroup/cpu/tasks
        mkdir "$cgroup"
        echo $CFS_PERIOD_US >"$cgroup/cpu.cfs_period_us"
        echo "$quota_us" >"$cgroup/cpu.cfs_quota_us"
    elif [ -e /sys/fs/cgroup/cgroup.controllers ]; then
        grep -qw cpu /sys/fs/cgroup/cgroup.subtree_control || echo +cpu >/sys/fs/cgroup/cgroup.subtree_control
        # A thread id written to cgroup.procs moves its whole process.
        cgroup=/sys/fs/cgroup/rv7350-e2e-$$ cgroup_tasks=$cgroup/cgroup.procs cgroup_parent_tasks=/sys/fs/cgroup/cgroup.procs
        mkdir "$cgroup"
        echo "$quota_us $CFS_PERIOD_US" >"$cgroup/cpu.max"
    else
        echo "e2e.sh: no CPU cgroup hierarchy to limit the window in" >&2; exit 1
    fi
fi
load_before=$(load_average)
commit=$(code_commit)
hz=$(ticks_per_second)

# The value of "key value" among the lines of $1, 0 when missing.
key_value() { awk -v k="$2" '$1 == k { v = $2 } END { print v + 0 }' <<<"$1"; }

# CuteCom's window: fixed, so its controls are where the clicks below expect them.
readonly CUTECOM_WIDTH=678 CUTECOM_HEIGHT=684
# Points inside its controls, from the window's top-left corner (the bottom row's from its
# bottom edge): the label of "Hex output", the label of "Logging to:", the Open button.
readonly CUTECOM_HEX_X=140 CUTECOM_LOGGING_X=250 CUTECOM_BOTTOM_ROW_UP=44
readonly CUTECOM_OPEN_X=50 CUTECOM_OPEN_Y=43

# Waits (bounded, $1 seconds) for a visible window on CuteCom's display whose name
# matches $2; prints its id.
wait_for_window() {
    local i id
    for ((i = 0; i < $1 * 10; ++i)); do
        id=$(DISPLAY=$cutecom_display xdotool search --onlyvisible --name "$2" 2>/dev/null | head -1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}
# Clicks at $2,$3 inside window $1 of CuteCom's display.
click_in() { DISPLAY=$cutecom_display xdotool mousemove --window "$1" "$2" "$3" click 1; }

# Starts CuteCom on line $1 and drives it until its port is open with hex output and
# logging on; then $cutecom_failed is empty, else it says what did not work.
start_cutecom() {
    local dir=$work/cutecom win i
    mkdir -p "$dir/home/.config/CuteCom" "$dir/runtime"
    chmod 700 "$dir/runtime"
    cutecom_log=$dir/home/cutecom.log
    {
        printf '[General]\nWindowGeometry=@Rect(0 0 %s %s)\n\n[sessions]\n' "$CUTECOM_WIDTH" "$CUTECOM_HEIGHT"
        printf '1\\%s\n' BaudRate=921600 DataBits=8 "Device=$1" FlowControl=0 OpenMode=3 Parity=0 \
            StopBits=1 autoReconnect=false name=Default showCtrlCharacters=false showTimestamp=false
        printf 'size=1\n'
    } >"$dir/home/.config/CuteCom/CuteCom5.conf"
    (cd "$dir" && HOME=$dir/home XDG_RUNTIME_DIR=$dir/runtime DISPLAY=$cutecom_display \
        QT_QPA_PLATFORM=xcb exec cutecom >"$dir/out.txt" 2>"$dir/err.txt") &
    cutecom_pid=$!; remember $cutecom_pid
    win=$(wait_for_window 30 '^CuteCom') || { cutecom_failed="its window did not appear"; return; }
    # Without a window manager the window lies at the origin with the stored size; its
    # first paint can come a little after it is mapped.
    sleep 1
    click_in "$win" $CUTECOM_HEX_X $((CUTECOM_HEIGHT - CUTECOM_BOTTOM_ROW_UP))
    click_in "$win" $CUTECOM_LOGGING_X $((CUTECOM_HEIGHT - CUTECOM_BOTTOM_ROW_UP))
    click_in "$win" $CUTECOM_OPEN_X $CUTECOM_OPEN_Y
    wait_for_line "$work/feed-cutecom.out" 20 '^streaming' || { cutecom_failed="its Open click did not open the line"; return; }
    # Setting DTR and RTS fails on a pseudo-terminal and a message box says so. It stays
    # open: the port is read on meanwhile, and its OK closes the port.
    wait_for_window 5 '^Device Error$' >/dev/null || true
    for ((i = 0; i < 100; ++i)); do [ -e "$cutecom_log" ] && break; sleep 0.05; done
    [ -e "$cutecom_log" ] || { cutecom_failed="the click on its logging check box made no log file"; return; }
    cutecom_failed=
}

cutecom_failed="not measured (--no-cutecom)"
if [ "$with_cutecom" = 1 ]; then
    mkdir -p "$work/xvfb-cutecom"
    start_xvfb "$work/xvfb-cutecom"
    cutecom_display=$xvfb_display cutecom_xvfb=$xvfb_pid
    "$bin/rv7350-feed" --multiple "$multiple" --seconds "$seconds" >"$work/feed-cutecom.out" 2>"$work/feed-cutecom.err" &
    feed_cutecom=$!; remember $feed_cutecom
    wait_for_line "$work/feed-cutecom.out" 10 '^/dev/' || { cat "$work/feed-cutecom.err" >&2; exit 1; }
    start_cutecom "$(head -1 "$work/feed-cutecom.out")"
    if [ -z "$cutecom_failed" ]; then
        cutecom_cpu0=$(cpu_ticks $cutecom_pid); cutecom_rss0=$(rss_kib $cutecom_pid)
        cutecom_xvfb_cpu0=$(cpu_ticks $cutecom_xvfb)
    else
        echo "CuteCom: $cutecom_failed" >&2
        kill -TERM $feed_cutecom 2>/dev/null || true
    fi
fi

# The window's line.
window_platform=offscreen window_display=
if [ "$window_xvfb" = 1 ]; then
    mkdir -p "$work/xvfb-window"
    start_xvfb "$work/xvfb-window"
    window_platform=xcb window_display=$xvfb_display window_xvfb_pid=$xvfb_pid
fi
"$bin/rv7350-feed" --multiple "$multiple" --seconds "$seconds" >"$work/feed-tool.out" 2>"$work/feed-tool.err" &
feed_tool=$!; remember $feed_tool
wait_for_line "$work/feed-tool.out" 10 '^/dev/' || { cat "$work/feed-tool.err" >&2; exit 1; }
prepare_tool_folder "$work/tool" "$(head -1 "$work/feed-tool.out")"
(cd "$work/tool" && DISPLAY=$window_display QT_QPA_PLATFORM=$window_platform \
    exec "$bin/rv7350-open" >/dev/null 2>stderr.txt) &
tool=$!; remember $tool

# The plain reader's line: socat puts the device in raw mode at 921600 and copies it to xxd.
"$bin/rv7350-feed" --multiple "$multiple" --seconds "$seconds" >"$work/feed-socat.out" 2>"$work/feed-socat.err" &
feed_socat=$!; remember $feed_socat
wait_for_line "$work/feed-socat.out" 10 '^/dev/' || { cat "$work/feed-socat.err" >&2; exit 1; }
mkfifo "$work/pipe"
xxd <"$work/pipe" >"$work/xxd.txt" &
xxd_pid=$!; remember $xxd_pid
socat -u "OPEN:$(head -1 "$work/feed-socat.out"),rawer,b921600" STDOUT >"$work/pipe" &
socat_pid=$!; remember $socat_pid

start_wait=$((60 + 0))
wait_for_line "$work/feed-tool.out" $start_wait '^streaming' || { echo "the window did not open its port" >&2; cat "$work/tool/stderr.txt" >&2; exit 1; }
[ -n "$quota" ] && limit_threads $tool
if [ -n "$stall" ]; then
    stall_display "$window_xvfb_pid" &
    stall_pid=$!
fi
tool_cpu0=$(cpu_ticks $tool); tool_rss0=$(rss_kib $tool)
wait_for_line "$work/feed-socat.out" $start_wait '^streaming' || { echo "socat did not open its port" >&2; exit 1; }
socat_cpu0=$(( $(cpu_ticks $socat_pid) + $(cpu_ticks $xxd_pid) ))
socat_rss0=$(( $(rss_kib $socat_pid) + $(rss_kib $xxd_pid) ))

# CuteCom's stream started first, so it ends first.
if [ -z "$cutecom_failed" ]; then
    wait_for_line "$work/feed-cutecom.out" $((${seconds%.*} + 60)) '^frames_offered' || { echo "CuteCom's feeder did not finish" >&2; exit 1; }
    cutecom_cpu1=$(cpu_ticks $cutecom_pid); cutecom_rss1=$(rss_kib $cutecom_pid)
    cutecom_xvfb_cpu1=$(cpu_ticks $cutecom_xvfb)
    cutecom_bytes_end=$(stat -c %s "$cutecom_log")
fi
wait_for_line "$work/feed-tool.out" $((${seconds%.*} + 60)) '^frames_offered' || { echo "the window's feeder did not finish" >&2; exit 1; }
tool_cpu1=$(cpu_ticks $tool); tool_rss1=$(rss_kib $tool)
if [ -n "$stall_pid" ]; then
    kill -TERM "$stall_pid" 2>/dev/null || true
    wait "$stall_pid" 2>/dev/null || true
    stall_pid=
fi
stalls=0
[ -e "$work/stalls.txt" ] && stalls=$(wc -l <"$work/stalls.txt")
# Is the log complete 1 s after the stream's end? Echoed lines are counted first: the
# files can only lag behind the echo.
sleep 1
# One pass over the capture and one over the files, each giving both of its counts: a
# pass over a long run's log takes a while.
decoded_prefix='targetList size:'
scan_1s=$(logscan --body-prefix "$decoded_prefix" "$work/tool/stderr.txt" 2>/dev/null || true)
echoed_1s=$(key_value "$scan_1s" log-lines); decoded_1s=$(key_value "$scan_1s" matching)
scan_1s=$(logscan --body-prefix "$decoded_prefix" "$work/tool/log" 2>/dev/null || true)
filed_1s=$(key_value "$scan_1s" log-lines); processed_1s=$(key_value "$scan_1s" matching)
wait_for_line "$work/feed-socat.out" 60 '^frames_offered' || { echo "socat's feeder did not finish" >&2; exit 1; }
socat_cpu1=$(( $(cpu_ticks $socat_pid) + $(cpu_ticks $xxd_pid) ))
socat_rss1=$(( $(rss_kib $socat_pid) + $(rss_kib $xxd_pid) ))

# CuteCom may still be behind: its figure is what it logged once its log stopped growing
# (checked every second, at most 120 s).
if [ -z "$cutecom_failed" ]; then
    cutecom_bytes=$(stat -c %s "$cutecom_log")
    for ((i = 0; i < 120; ++i)); do
        sleep 1
        now_bytes=$(stat -c %s "$cutecom_log")
        [ "$now_bytes" = "$cutecom_bytes" ] && break
        cutecom_bytes=$now_bytes
    done
    cutecom_cpu2=$(cpu_ticks $cutecom_pid); cutecom_rss2=$(rss_kib $cutecom_pid)
fi

# The window ends as on a close (it writes its queue); then the plain reader and CuteCom.
term_at=$SECONDS
kill -TERM $tool; tool_status=0; wait $tool || tool_status=$?
end_secs=$((SECONDS - term_at))
kill -TERM $socat_pid; wait $socat_pid 2>/dev/null || true
wait $xxd_pid 2>/dev/null || true
wait $feed_tool 2>/dev/null || true
wait $feed_socat 2>/dev/null || true
if [ "$with_cutecom" = 1 ]; then
    # CuteCom can take a while to end with a full display: bounded, then ended for good.
    kill -TERM $cutecom_pid 2>/dev/null || true
    for ((i = 0; i < 100; ++i)); do kill -0 $cutecom_pid 2>/dev/null || break; sleep 0.1; done
    kill -KILL $cutecom_pid 2>/dev/null || true
    wait $cutecom_pid 2>/dev/null || true
    wait $feed_cutecom 2>/dev/null || true
fi
load_after=$(load_average)

echoed=$(count_echoed "$work/tool/stderr.txt")
scan_end=$(logscan --body-prefix "$decoded_prefix" "$work/tool/log" 2>/dev/null || true)
filed=$(key_value "$scan_end" log-lines); processed=$(key_value "$scan_end" matching)
# xxd's last line: its offset plus the bytes on it (two hex digits each).
xxd_last=$(tail -n 1 "$work/xxd.txt")
xxd_bytes=0
if [ -n "$xxd_last" ]; then
    xxd_hex=$(printf '%s' "$xxd_last" | cut -c11-49 | tr -d ' ')
    xxd_bytes=$((16#${xxd_last%%:*} + ${#xxd_hex} / 2))
fi
[ -n "$xxd_bytes" ] || xxd_bytes=0
frame_bytes=$(figure "$work/feed-tool.out" frame_bytes)
socat_processed=$((xxd_bytes / frame_bytes))

cpu_s() { awk -v t="$1" -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }'; }
pct() { awk -v t="$1" -v hz="$hz" -v s="$2" 'BEGIN { printf "%.1f", 100 * t / hz / s }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

tool_secs=$(figure "$work/feed-tool.out" seconds)
socat_secs=$(figure "$work/feed-socat.out" seconds)
tool_ticks=$((tool_cpu1 - tool_cpu0))
socat_ticks=$((socat_cpu1 - socat_cpu0))
tool_offered=$(figure "$work/feed-tool.out" frames_offered)
tool_written=$(figure "$work/feed-tool.out" frames_written)
socat_offered=$(figure "$work/feed-socat.out" frames_offered)
socat_written=$(figure "$work/feed-socat.out" frames_written)
complete=no
[ "$filed_1s" -ge "$echoed_1s" ] && [ "$processed_1s" -ge "$tool_written" ] && complete=yes

printf 'End-to-end: %sx the byte rate of 921600 baud 8N1 (%s bytes/s), one-target reports of %s bytes, %s s\n' \
    "$multiple" "$(awk -v m="$multiple" 'BEGIN { printf "%d", 92160 * m }')" "$frame_bytes" "$seconds"
printf 'Machine: %s CPUs, load average before %s, after %s; commit %s; window %s\n' "$(nproc)" \
    "$load_before" "$load_after" "$commit" "$window_platform"
[ -n "$stall" ] && printf "The window's Xvfb stopped %s ms every %s ms: %s times during the stream\n" \
    "$stall_ms" "$stall_every_ms" "$stalls"
[ -n "$quota" ] && printf 'The window in a CPU cgroup limited to %s %% of one core (%s us per %s us)\n' \
    "$quota" "$quota_us" "$CFS_PERIOD_US"
# Refused: offered frames the line did not take (the feeder's write found the terminal full).
printf '\n| reader | frames offered | refused | frames written | frames processed | lost | log lines | CPU s | CPU %% | RSS start MiB | RSS end MiB | RSS growth MiB |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|\n'
printf '| window (rv7350-open) | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
    "$tool_offered" "$((tool_offered - tool_written))" "$tool_written" "$processed" "$((tool_offered - processed))" "$filed" \
    "$(cpu_s $tool_ticks)" "$(pct $tool_ticks "$tool_secs")" "$(mib "$tool_rss0")" "$(mib "$tool_rss1")" \
    "$(mib $((tool_rss1 - tool_rss0)))"
printf '| socat \\| xxd | %s | %s | %s | %s | %s | - | %s | %s | %s | %s | %s |\n' \
    "$socat_offered" "$((socat_offered - socat_written))" "$socat_written" "$socat_processed" "$((socat_offered - socat_processed))" \
    "$(cpu_s $socat_ticks)" "$(pct $socat_ticks "$socat_secs")" "$(mib "$socat_rss0")" "$(mib "$socat_rss1")" \
    "$(mib $((socat_rss1 - socat_rss0)))"
if [ -z "$cutecom_failed" ]; then
    cutecom_secs=$(figure "$work/feed-cutecom.out" seconds)
    cutecom_ticks=$((cutecom_cpu1 - cutecom_cpu0))
    cutecom_offered=$(figure "$work/feed-cutecom.out" frames_offered)
    cutecom_written=$(figure "$work/feed-cutecom.out" frames_written)
    cutecom_processed=$((cutecom_bytes / frame_bytes))
    printf '| CuteCom (hex output, logging) | %s | %s | %s | %s | %s | - | %s | %s | %s | %s | %s |\n' \
        "$cutecom_offered" "$((cutecom_offered - cutecom_written))" "$cutecom_written" "$cutecom_processed" "$((cutecom_offered - cutecom_processed))" \
        "$(cpu_s $cutecom_ticks)" "$(pct $cutecom_ticks "$cutecom_secs")" "$(mib "$cutecom_rss0")" "$(mib "$cutecom_rss1")" \
        "$(mib $((cutecom_rss1 - cutecom_rss0)))"
else
    printf '| CuteCom | %s | | | | | | | | | | |\n' "$cutecom_failed"
fi
printf '\nCPU ratio window / (socat | xxd): %s\n' "$(ratio $tool_ticks $socat_ticks)"
if [ -z "$cutecom_failed" ]; then
    printf 'CPU ratio window / CuteCom: %s\n' "$(ratio $tool_ticks $cutecom_ticks)"
    printf "CuteCom's Xvfb over its stream: %s CPU s (%s %%)\n" \
        "$(cpu_s $((cutecom_xvfb_cpu1 - cutecom_xvfb_cpu0)))" "$(pct $((cutecom_xvfb_cpu1 - cutecom_xvfb_cpu0)) "$cutecom_secs")"
    printf 'CuteCom had logged %s of %s frames written when its stream ended, %s once its log stopped growing (then %s CPU s in all, RSS %s MiB)\n' \
        "$((cutecom_bytes_end / frame_bytes))" "$cutecom_written" "$cutecom_processed" \
        "$(cpu_s $((cutecom_cpu2 - cutecom_cpu0)))" "$(mib "$cutecom_rss2")"
fi
printf 'Frames processed / offered: window %s, socat | xxd %s\n' \
    "$(ratio "$processed" "$tool_offered")" "$(ratio "$socat_processed" "$socat_offered")"
printf 'Log complete 1 s after the stream ended: %s (%s of %s echoed lines filed, %s of %s frames logged)\n' \
    "$complete" "$filed_1s" "$echoed_1s" "$processed_1s" "$tool_written"
printf 'Frames the window had decoded 1 s after the stream ended (its echo): %s of %s\n' \
    "$decoded_1s" "$tool_written"
printf 'After the window ended (SIGTERM, status %s, %s s later): %s of %s echoed lines filed\n' \
    "$tool_status" "$end_secs" "$filed" "$echoed"
exit
}
