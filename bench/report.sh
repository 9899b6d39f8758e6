#!/usr/bin/env bash
# rv7350 report over a large log folder, beside `grep -c RecvData` over the same files.
#
#   bench/report.sh [--mib N] [--build DIR] [--keep] [--compare RV7350]
#
# Generates a window log folder of N MiB (default 1024) in 5 MiB files: per report at 20 Hz
# one read with a target report of three targets and a target-in-area report, and the
# link's lines about them, with areas set at the start. Then, three times each and side by
# side, reads it with `grep -c RecvData` and with `rv7350 report`, and prints the times, the
# ratio of the medians and report's peak RSS (GNU time's maximum resident set size). With
# --compare, another build of rv7350 (such as an earlier commit's) runs in the same rounds.
set -euo pipefail
cd "$(dirname "$0")/.."

mib=1024
build_dir=build-bench
keep=0
compare=
while [ $# -gt 0 ]; do
    case "$1" in
    --mib) mib=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --compare) compare=$2; shift 2 ;;
    *) echo "usage: bench/report.sh [--mib N] [--build DIR] [--keep] [--compare RV7350]" >&2; exit 2 ;;
    esac
done

bash scripts/deps.sh time
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DRV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target rv7350 >/dev/null

work=$(mktemp -d)
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$work"; else echo "kept $work"; fi; }
trap cleanup EXIT

python3 bench/logfolder.py "$work/log" "$mib"

files=$(find "$work/log" -name 'logfile_*.txt' | wc -l)
bytes=$(du -sb "$work/log" | cut -f1)
echo "log folder: $files files, $((bytes / 1048576)) MiB"
cat "$work"/log/*/* >/dev/null # both read from the page cache

grep_times=()
report_times=()
report_rss=()
compare_times=()
compare_rss=()
for _ in 1 2 3; do
    start=$(date +%s.%N)
    # Into a file: grep stops at the first match when its output is /dev/null.
    find "$work/log" -name 'logfile_*.txt' -print0 | sort -z | xargs -0 grep -c RecvData >"$work/grep.txt"
    end=$(date +%s.%N)
    grep_times+=("$(echo "$end - $start" | bc)")
    /usr/bin/time -f '%e %M' -o "$work/time.txt" \
        "$build_dir/bin/rv7350" report "$work/log" -o "$work/report.html" --lang en 2>/dev/null
    read -r seconds kib <"$work/time.txt"
    report_times+=("$seconds")
    report_rss+=("$kib")
    if [ -n "$compare" ]; then
        /usr/bin/time -f '%e %M' -o "$work/time.txt" \
            "$compare" report "$work/log" -o "$work/compare.html" --lang en 2>/dev/null
        read -r seconds kib <"$work/time.txt"
        compare_times+=("$seconds")
        compare_rss+=("$kib")
    fi
done
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
g=$(median "${grep_times[@]}")
r=$(median "${report_times[@]}")
rss=$(printf '%s\n' "${report_rss[@]}" | sort -g | tail -1)
echo "grep -c RecvData: ${grep_times[*]} s (median $g s)"
echo "rv7350 report:    ${report_times[*]} s (median $r s)"
echo "ratio report/grep: $(echo "scale=2; $r / $g" | bc)"
echo "report peak RSS: $((rss / 1024)) MiB"
if [ -n "$compare" ]; then
    c=$(median "${compare_times[@]}")
    crss=$(printf '%s\n' "${compare_rss[@]}" | sort -g | tail -1)
    echo "compared report:  ${compare_times[*]} s (median $c s)"
    echo "ratio compared/grep: $(echo "scale=2; $c / $g" | bc)"
    echo "compared peak RSS: $((crss / 1024)) MiB"
fi
