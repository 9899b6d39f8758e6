#!/usr/bin/env bash
# Long run of the whole tool against the module simulator at a high report rate.
#
#   bench/soak.sh [--seconds S] [--rate HZ] [--targets N] [--every S] [--build DIR] [--keep]
#
# Runs rv7350-sim at 921600 baud (default 1000 reports/s of 3 targets) and the real main
# window with its port open on it (rv7350-open) for S seconds (default 60), samples the
# window's RSS, open file descriptors and threads every --every seconds (default 5), then
# ends the window with SIGTERM and checks its log tree: files roll over at 5 MiB, no line is
# partial, and every line echoed on standard error is in the files, in order. Prints the
# samples and a summary table; exit status 1 when a log check fails.
set -euo pipefail
# One compound command: read whole before it runs, so an edit of this file (a merge, a
# checkout) cannot change a run in progress.
{
cd "$(dirname "$0")/.."
root=$PWD

seconds=60
rate=1000
targets=3
every=5
build_dir=build-bench
keep=0
while [ $# -gt 0 ]; do
    case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --targets) targets=$2; shift 2 ;;
    --every) every=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

. bench/lib.sh
build_tools
bin=$root/$build_dir/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/rv7350-soak.XXXXXX")
finish() {
    end_started
    if [ "$keep" = 1 ]; then echo "files kept in $work"; else rm -rf "$work"; fi
}
trap finish EXIT
limit=5242880
load_before=$(load_average)
commit=$(code_commit)

"$bin/rv7350-sim" --baud 921600 --rate "$rate" --targets "$targets" >"$work/sim.out" 2>"$work/sim.err" &
sim=$!; remember $sim
wait_for_line "$work/sim.out" 10 '^/dev/' || { cat "$work/sim.err" >&2; exit 1; }
prepare_tool_folder "$work/tool" "$(head -1 "$work/sim.out")"
(cd "$work/tool" && QT_QPA_PLATFORM=offscreen exec "$bin/rv7350-open" >/dev/null 2>stderr.txt) &
tool=$!; remember $tool
wait_for_line "$work/tool/stderr.txt" 60 'targetList size:' || { echo "no report reached the window" >&2; cat "$work/tool/stderr.txt" >&2; exit 1; }

samples=$work/samples.txt
printf '| t s | RSS MiB | fds | threads | log MiB |\n|---|---|---|---|---|\n' >"$samples"
start=$SECONDS
while :; do
    t=$((SECONDS - start))
    kill -0 $tool 2>/dev/null || { echo "the window ended by itself after $t s" >&2; exit 1; }
    log_bytes=$( (du -sb "$work/tool/log" 2>/dev/null || true) | cut -f1)
    printf '| %s | %s | %s | %s | %s |\n' "$t" \
        "$(awk -v k="$(rss_kib $tool)" 'BEGIN { printf "%.1f", k / 1024 }')" \
        "$(fds_of $tool)" "$(threads_of $tool)" \
        "$(awk -v b="${log_bytes:-0}" 'BEGIN { printf "%.1f", b / 1048576 }')" >>"$samples"
    [ "$t" -ge "$seconds" ] && break
    sleep "$every"
done

kill -TERM $tool; tool_status=0; wait $tool || tool_status=$?
kill -TERM $sim; wait $sim 2>/dev/null || true
load_after=$(load_average)

# The log tree. A file takes lines while it is below the limit, so without its last line
# every file is below it, and every file but the last of its day has reached it.
files=$(log_files "$work/tool")
nfiles=$(echo "$files" | grep -c . || true)
rollover=ok
partial=ok
for day in $(ls -d "$work"/tool/log/*/ | sort); do
    day_files=$(echo "$files" | grep "^$day")
    last=$(echo "$day_files" | tail -n 1)
    for f in $day_files; do
        size=$(stat -c %s "$f")
        last_line=$(tail -n 1 "$f" | wc -c)
        if [ $((size - last_line)) -ge $limit ] || { [ "$f" != "$last" ] && [ "$size" -lt $limit ]; }; then
            rollover="FAILED at $f ($size bytes)"
        fi
        if [ "$size" -gt 0 ] && [ "$(tail -c 1 "$f" | od -An -tx1 | tr -d ' ')" != 0a ]; then
            partial="FAILED: $f does not end with a line end"
        fi
    done
done
bad_lines=$(count_unstamped "$work/tool")
[ "$bad_lines" -eq 0 ] || partial="FAILED: $bad_lines lines without their stamp"
echoed=$(count_echoed "$work/tool/stderr.txt")
filed=$(count_filed "$work/tool")
if cmp -s <(echoed_lines "$work/tool/stderr.txt") <(cat $files); then
    agree="yes, identical"
else
    agree="NO: $(cmp <(echoed_lines "$work/tool/stderr.txt") <(cat $files) 2>&1 | head -1)"
fi
largest=$(for f in $files; do stat -c %s "$f"; done | sort -n | tail -n 1)

rss_first=$(awk -F'|' 'NR == 3 { print $3 + 0 }' "$samples")
rss_last=$(tail -n 1 "$samples" | awk -F'|' '{ print $3 + 0 }')
rss_max=$(awk -F'|' 'NR > 2 && $3 + 0 > m { m = $3 + 0 } END { print m }' "$samples")
column_range() { awk -F'|' -v c="$1" 'NR > 2 { v = $c + 0; if (NR == 3 || v < lo) lo = v; if (v > hi) hi = v }
    END { print lo "-" hi }' "$samples"; }

printf 'Soak: the window on rv7350-sim at 921600 baud, %s reports/s of %s targets, %s s (sampled every %s s)\n' \
    "$rate" "$targets" "$seconds" "$every"
printf 'Machine: %s CPUs, load average before %s, after %s; commit %s\n\n' "$(nproc)" "$load_before" \
    "$load_after" "$commit"
cat "$samples"
printf '\n| check | result |\n|---|---|\n'
printf '| RSS first / max / last sample, MiB | %s / %s / %s (growth %s) |\n' "$rss_first" "$rss_max" "$rss_last" \
    "$(awk -v a="$rss_first" -v b="$rss_last" 'BEGIN { printf "%+.1f", b - a }')"
printf '| open file descriptors (min-max) | %s |\n' "$(column_range 4)"
printf '| threads (min-max) | %s |\n' "$(column_range 5)"
printf '| window ended by SIGTERM with status | %s |\n' "$tool_status"
printf '| log files, largest | %s, %s bytes |\n' "$nfiles" "${largest:-0}"
printf '| rollover at %s bytes | %s |\n' "$limit" "$rollover"
printf '| no partial line | %s |\n' "$partial"
printf '| every echoed line filed | %s (%s echoed, %s filed) |\n' "$agree" "$echoed" "$filed"
case "$rollover$partial$agree" in
*FAILED* | *NO:*) exit 1 ;;
esac
[ "$tool_status" -eq 0 ]
exit
}
