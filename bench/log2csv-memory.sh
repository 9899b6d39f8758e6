#!/usr/bin/env bash
# log2csv on inputs that must not make its memory grow with the file: a sparse file of
# zeros with a valid log line at each end, one overlong line between two valid lines, and
# /dev/zero.
#
#   bench/log2csv-memory.sh [--size BYTES] [--long BYTES] [--build DIR]
#
# --size is the zero-filled file's size (default 2 GB), --long the overlong line's length
# (default 100 MiB). Prints one table: exit status, rows, maximum RSS and elapsed time per
# input (GNU time). Exits 1 when the two valid lines of a file do not both give their row,
# when the RSS reaches 100 MiB, or when /dev/zero does not end with an error. The big files
# are deleted at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

size=2000000000
long=$((100 * 1024 * 1024))
build_dir=build-bench
rss_limit_kib=$((100 * 1024))
while [ $# -gt 0 ]; do
    case $1 in
    --size) size=$2; shift 2 ;;
    --long) long=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "log2csv-memory.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

bash scripts/deps.sh time
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DRV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target rv7350 >/dev/null
cli=$build_dir/bin/rv7350

work=$(mktemp -d "${TMPDIR:-/tmp}/rv7350-log2csv.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One-target reports: (0.5 m, 2.0 m) and (1.0 m, 4.0 m).
first='[2026-12-18 10:00:00.250] RecvData:FF EE DD 00 03 07 05 14 20 DD EE FF '
last='[2026-12-18 10:00:01.250] RecvData:FF EE DD 00 03 07 0A 28 39 DD EE FF '

printf '%s\n' "$first" >"$work/zeros.txt"
truncate -s "$size" "$work/zeros.txt"
printf '%s\n' "$last" >>"$work/zeros.txt"

printf '%s\n' "$first" >"$work/long.txt"
head -c "$long" /dev/zero | tr '\0' x >>"$work/long.txt"
printf '\n%s\n' "$last" >>"$work/long.txt"

failed=0
printf '| input | bytes | status | rows | max RSS MiB | elapsed s |\n|---|---|---|---|---|---|\n'
measure() {
    local name=$1 input=$2 want_status=$3 status=0 rows rss elapsed bytes
    bytes=$(stat -L -c %s "$input" 2>/dev/null || echo -)
    [ -c "$input" ] && bytes=endless
    /usr/bin/time -v -o "$work/time.txt" timeout 120 "$cli" log2csv "$input" \
        >"$work/out.csv" 2>"$work/err.txt" || status=$?
    rows=$(($(wc -l <"$work/out.csv") > 0 ? $(wc -l <"$work/out.csv") - 1 : 0))
    rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
    elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/time.txt")
    printf '| %s | %s | %s | %s | %.1f | %s |\n' "$name" "$bytes" "$status" "$rows" \
        "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$elapsed"
    if [ "$status" != "$want_status" ] || [ "$rss" -ge "$rss_limit_kib" ]; then
        echo "  FAILED: status $status (wanted $want_status), RSS $rss KiB: $(head -c 300 "$work/err.txt")"
        failed=1
    fi
    if [ "$want_status" = 0 ] && ! { grep -q ',1,1,0.5,2.0,$' "$work/out.csv" &&
        grep -q ',2,1,1.0,4.0,$' "$work/out.csv"; }; then
        echo "  FAILED: the rows of the lines at both ends are not there"
        failed=1
    fi
    if [ "$want_status" != 0 ] && ! grep -q "$input" "$work/err.txt"; then
        echo "  FAILED: the error does not name $input"
        failed=1
    fi
}
measure "zeros between two lines" "$work/zeros.txt" 0
measure "one overlong line between two" "$work/long.txt" 0
measure "/dev/zero" /dev/zero 6
exit $failed
