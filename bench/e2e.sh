#!/usr/bin/env bash
# End-to-end run of the whole tool on a saturated serial line, side by side with a plain
# `socat | xxd` reader of the same kind of stream.
#
#   bench/e2e.sh [--multiple X] [--seconds S] [--build DIR] [--keep]
#
# Each reader gets its own pseudo-terminal, fed by rv7350-feed with one-target reports
# (12 bytes) at X times the byte rate of a 921600-baud 8N1 line (92,160 bytes/s, 7,680
# frames/s at 1x) for S seconds. The window (rv7350-open: the real main window with its
# open button clicked) opens its port at 921600 baud. Both run at the same time, so both
# see the same machine load. Prints one table; figures are measured over the stream only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

multiple=1
seconds=30
build_dir=build-bench
keep=0
while [ $# -gt 0 ]; do
    case $1 in
    --multiple) multiple=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "e2e.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

. bench/lib.sh
build_tools
bin=$root/$build_dir/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/rv7350-e2e.XXXXXX")
finish() {
    end_started
    if [ "$keep" = 1 ]; then echo "files kept in $work"; else rm -rf "$work"; fi
}
trap finish EXIT
load_before=$(load_average)
hz=$(ticks_per_second)

# The window's line.
"$bin/rv7350-feed" --multiple "$multiple" --seconds "$seconds" >"$work/feed-tool.out" 2>"$work/feed-tool.err" &
feed_tool=$!; remember $feed_tool
wait_for_line "$work/feed-tool.out" 10 '^/dev/' || { cat "$work/feed-tool.err" >&2; exit 1; }
prepare_tool_folder "$work/tool" "$(head -1 "$work/feed-tool.out")"
(cd "$work/tool" && QT_QPA_PLATFORM=offscreen exec "$bin/rv7350-open" >/dev/null 2>stderr.txt) &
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
tool_cpu0=$(cpu_ticks $tool); tool_rss0=$(rss_kib $tool)
wait_for_line "$work/feed-socat.out" $start_wait '^streaming' || { echo "socat did not open its port" >&2; exit 1; }
socat_cpu0=$(( $(cpu_ticks $socat_pid) + $(cpu_ticks $xxd_pid) ))
socat_rss0=$(( $(rss_kib $socat_pid) + $(rss_kib $xxd_pid) ))

wait_for_line "$work/feed-tool.out" $((${seconds%.*} + 60)) '^frames_offered' || { echo "the window's feeder did not finish" >&2; exit 1; }
tool_cpu1=$(cpu_ticks $tool); tool_rss1=$(rss_kib $tool)
# Is the log complete 1 s after the stream's end? Echoed lines are counted first: the
# files can only lag behind the echo.
sleep 1
echoed_1s=$(count_echoed "$work/tool/stderr.txt")
decoded_1s=$(count_processed --capture "$work/tool/stderr.txt")
filed_1s=$(count_filed "$work/tool")
processed_1s=$(count_processed "$work/tool")
wait_for_line "$work/feed-socat.out" 60 '^frames_offered' || { echo "socat's feeder did not finish" >&2; exit 1; }
socat_cpu1=$(( $(cpu_ticks $socat_pid) + $(cpu_ticks $xxd_pid) ))
socat_rss1=$(( $(rss_kib $socat_pid) + $(rss_kib $xxd_pid) ))

# The window ends as on a close (it writes its queue); then the plain reader.
term_at=$SECONDS
kill -TERM $tool; tool_status=0; wait $tool || tool_status=$?
end_secs=$((SECONDS - term_at))
kill -TERM $socat_pid; wait $socat_pid 2>/dev/null || true
wait $xxd_pid 2>/dev/null || true
wait $feed_tool 2>/dev/null || true
wait $feed_socat 2>/dev/null || true
load_after=$(load_average)

echoed=$(count_echoed "$work/tool/stderr.txt")
filed=$(count_filed "$work/tool")
processed=$(count_processed "$work/tool")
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
cutecom="not measured: not installed"
command -v cutecom >/dev/null 2>&1 && cutecom="not measured: it has no headless mode to drive and count reliably"

printf 'End-to-end: %sx the byte rate of 921600 baud 8N1 (%s bytes/s), one-target reports of %s bytes, %s s\n' \
    "$multiple" "$(awk -v m="$multiple" 'BEGIN { printf "%d", 92160 * m }')" "$frame_bytes" "$seconds"
printf 'Machine: %s CPUs, load average before %s, after %s\n\n' "$(nproc)" "$load_before" "$load_after"
printf '| reader | frames offered | frames written | frames processed | lost | log lines | CPU s | CPU %% | RSS start MiB | RSS end MiB |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
printf '| window (rv7350-open) | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
    "$tool_offered" "$tool_written" "$processed" "$((tool_offered - processed))" "$filed" \
    "$(cpu_s $tool_ticks)" "$(pct $tool_ticks "$tool_secs")" "$(mib "$tool_rss0")" "$(mib "$tool_rss1")"
printf '| socat \\| xxd | %s | %s | %s | %s | - | %s | %s | %s | %s |\n' \
    "$socat_offered" "$socat_written" "$socat_processed" "$((socat_offered - socat_processed))" \
    "$(cpu_s $socat_ticks)" "$(pct $socat_ticks "$socat_secs")" "$(mib "$socat_rss0")" "$(mib "$socat_rss1")"
printf '| CuteCom | %s | | | | | | | | |\n' "$cutecom"
printf '\nCPU ratio window / (socat | xxd): %s\n' "$(ratio $tool_ticks $socat_ticks)"
printf 'Frames processed / offered: window %s, socat | xxd %s\n' \
    "$(ratio "$processed" "$tool_offered")" "$(ratio "$socat_processed" "$socat_offered")"
printf 'Log complete 1 s after the stream ended: %s (%s of %s echoed lines filed, %s of %s frames logged)\n' \
    "$complete" "$filed_1s" "$echoed_1s" "$processed_1s" "$tool_written"
printf 'Frames the window had decoded 1 s after the stream ended (its echo): %s of %s\n' \
    "$decoded_1s" "$tool_written"
printf 'After the window ended (SIGTERM, status %s, %s s later): %s of %s echoed lines filed\n' \
    "$tool_status" "$end_secs" "$filed" "$echoed"
