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

python3 - "$work/log" "$mib" <<'PY'
import os, sys, time
root, mib = sys.argv[1], int(sys.argv[2])
limit = 5 * 1024 * 1024
total = mib * 1024 * 1024
step_ms = 50
period = 280  # the positions below repeat after this many reports

def hexbytes(b):
    return ''.join('%02X ' % x for x in b)

def frame(code, payload):
    body = bytes([code]) + bytes(payload)
    n = len(body)
    return bytes([0xFF, 0xEE, 0xDD, n >> 8, n & 0xFF]) + body + bytes([sum(body) & 0xFF, 0xDD, 0xEE, 0xFF])

# What follows the stamp, for each report of the period; '%s' is the stamp.
bodies = []
for k in range(period):
    xs = [((k * 3 + 40 * i) % 120) - 60 for i in range(3)]
    ys = [((k * 2 + 25 * i) % 70) + 5 for i in range(3)]
    payload = []
    for x, y in zip(xs, ys):
        payload += [x & 0xFF, y]
    flags = [1 if xs[0] < 0 else 0, 1 if xs[1] >= 0 else 0, 0]
    data = hexbytes(frame(7, payload) + frame(8, flags))
    bodies.append(('%s' + 'RecvData:' + data + '\n' + '%s' + 'start parse one frame.\n' + '%s' +
                   'function code:7\n' + '%s' + 'targetList size:3\n' + '%s' +
                   'start parse one frame.\n' + '%s' + 'function code:8\n'))

start = time.mktime((2026, 3, 1, 8, 0, 0, 0, 0, -1))
ms = 0
k = 0
n = 0
written = 0
day = None
while written < total:
    t = time.localtime(start + ms // 1000)
    day = os.path.join(root, time.strftime('%Y%m%d', t))
    os.makedirs(day, exist_ok=True)
    out = []
    size = 0
    if n == 0:
        s = time.strftime('[%Y-%m-%d %H:%M:%S', t) + '.%03d] ' % (ms % 1000)
        out.append(s + 'serial port:/dev/ttyUSB0,Buadrate：115200, result:OK\n')
        out.append(s + 'SendData:' + hexbytes(frame(4, [1, 0xB0, 0x50, 0xB0, 0, 0, 0, 0, 0x50, 0])) + '\n')
    second = None
    while size < limit:
        if ms // 1000 != second:
            second = ms // 1000
            prefix = time.strftime('[%Y-%m-%d %H:%M:%S', time.localtime(start + second))
        s = prefix + '.%03d] ' % (ms % 1000)
        line = bodies[k % period] % (s, s, s, s, s, s)
        out.append(line)
        size += len(line)  # ASCII: characters are bytes
        ms += step_ms
        k += 1
    block = ''.join(out).encode()
    with open(os.path.join(day, 'logfile_%d.txt' % n), 'wb') as f:
        f.write(block)
    written += len(block)
    n += 1
PY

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
