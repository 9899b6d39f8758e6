#!/usr/bin/env bash
# rv7350 log2csv and rv7350 report over one log folder, side by side with
# `grep -c RecvData` over the same files, in one run.
#
#   bench/text-speed.sh [--mib N] [--rounds R] [--build DIR] [--cache DIR] [--compare RV7350]
#
#   bench/text-speed.sh              # the 201 MiB folder of 41 files
#   bench/text-speed.sh --mib 1024   # a 1 GiB folder
#
# The folder (bench/logfolder.py: 5 MiB files of 20 Hz three-target reads) is generated
# once per size into the cache folder (default ${TMPDIR:-/tmp}/rv7350-text-speed) and
# reused by later runs while the generator is unchanged. Each round runs grep, log2csv and
# report one after another, every output written to a file (GNU grep stops at the first
# match when its output is /dev/null), the files read from the page cache. Prints each
# round, the medians, the ratios of the medians to grep's, each program's peak RSS (GNU
# time), the commit and the load. With --compare, another build of rv7350 (such as an
# earlier commit's) runs log2csv and report in the same rounds. Fails no test run: it
# reports figures.
set -euo pipefail
{
cd "$(dirname "$0")/.."

mib=201
rounds=5
build_dir=build-bench
cache=${TMPDIR:-/tmp}/rv7350-text-speed
compare=
while [ $# -gt 0 ]; do
    case $1 in
    --mib) mib=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --compare) compare=$2; shift 2 ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "text-speed.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[[ "$mib" =~ ^[0-9]+$ && "$rounds" =~ ^[0-9]+$ && "$rounds" -ge 1 ]] ||
    { echo "text-speed.sh: --mib and --rounds want positive whole numbers" >&2; exit 2; }

. bench/lib.sh
bash scripts/deps.sh time bc
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DRV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target rv7350 >/dev/null
rv7350=$PWD/$build_dir/bin/rv7350

# The folder, made again only when the generator changed.
folder=$cache/${mib}MiB
stamp=$(sha256sum bench/logfolder.py | cut -d' ' -f1)
if [ "$(cat "$folder/generator" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$folder"
    mkdir -p "$folder"
    python3 bench/logfolder.py "$folder/log" "$mib"
    echo "$stamp" >"$folder/generator"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/rv7350-text-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
files=$(find "$folder/log" -name 'logfile_*.txt' | wc -l)
bytes=$(du -sb "$folder/log" | cut -f1)
cat "$folder"/log/*/* >/dev/null # all read from the page cache

load_before=$(load_average)
commit=$(code_commit)

# Runs "$@" with its output in $work/out; sets $seconds (wall clock) and $kib (peak RSS).
timed() {
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/rss.txt" "$@" >"$work/out" 2>/dev/null
    end=$(date +%s%N)
    seconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
    kib=$(tail -n 1 "$work/rss.txt")
}
grep_files() {
    find "$folder/log" -name 'logfile_*.txt' -print0 | sort -z | xargs -0 grep -c RecvData
}
export -f grep_files
export folder

declare -A times rss
names=(grep log2csv report)
[ -n "$compare" ] && names+=("compared log2csv" "compared report")
for name in "${names[@]}"; do times[$name]=""; rss[$name]=0; done
record() {
    times[$1]+="$seconds "
    [ "$kib" -gt "${rss[$1]}" ] && rss[$1]=$kib
    return 0
}
for ((round = 1; round <= rounds; ++round)); do
    timed bash -c grep_files; record grep
    timed "$rv7350" log2csv "$folder/log"; record log2csv
    csv_bytes=$(stat -c %s "$work/out")
    timed "$rv7350" report "$folder/log" -o "$work/report.html" --lang en; record report
    if [ -n "$compare" ]; then
        timed "$compare" log2csv "$folder/log"; record "compared log2csv"
        timed "$compare" report "$folder/log" -o "$work/report.html" --lang en; record "compared report"
    fi
done
load_after=$(load_average)

median() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
g=$(median "${times[grep]}")
printf 'Text speed: %s files, %s MiB (%s bytes), %s rounds; log2csv wrote %s MiB of CSV\n' \
    "$files" "$((bytes / 1048576))" "$bytes" "$rounds" "$((csv_bytes / 1048576))"
printf 'Machine: %s CPUs, load average before %s, after %s; commit %s\n\n' "$(nproc)" \
    "$load_before" "$load_after" "$commit"
printf '| program | seconds per round | median s | ratio to grep | peak RSS MiB |\n'
printf '|---|---|---|---|---|\n'
for name in "${names[@]}"; do
    m=$(median "${times[$name]}")
    printf '| %s | %s| %s | %s | %s |\n' "$name" "${times[$name]}" "$m" \
        "$(awk -v a="$m" -v b="$g" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" \
        "$((rss[$name] / 1024))"
done
exit
}
