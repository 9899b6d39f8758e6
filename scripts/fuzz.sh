#!/usr/bin/env bash
# Builds the three fuzz targets with clang (libFuzzer, ASan, UBSan) and runs them in parallel.
# Usage: scripts/fuzz.sh [SECONDS]   (default 60 per target, all at once)
# Prints executions, executions per second and findings; exits non-zero on a finding.
# A finding is kept in build-fuzz/run/<target>/findings/; once mended, copy it into
# fuzz/regression/<target>/, where the ordinary test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=build-fuzz
run=$build/run

bash scripts/deps.sh clang libclang-rt-14-dev
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DRV_BUILD_TESTS=OFF -DRV_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target fuzz_frame fuzz_reassembly fuzz_report

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

rm -rf "$run"
declare -A pid max_len=([frame]=4096 [reassembly]=8192 [report]=8192)
declare -A dict=([frame]=frame [reassembly]=frame [report]=log)
for target in frame reassembly report; do
    mkdir -p "$run/$target/corpus" "$run/$target/findings"
    "$build/bin/fuzz_$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
        -dict="fuzz/${dict[$target]}.dict" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$run/$target/findings/" \
        "$run/$target/corpus" "fuzz/corpus/$target" "fuzz/regression/$target" \
        >"$run/$target/log" 2>&1 &
    pid[$target]=$!
done

failed=0
for target in frame reassembly report; do
    status=0
    wait "${pid[$target]}" || status=$?
    log="$run/$target/log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
    findings=$(find "$run/$target/findings" -type f | wc -l)
    echo "fuzz_$target: ${execs:-0} executions, ${rate:-0} exec/s, $findings findings, exit $status"
    if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
        failed=1
        grep -E 'ERROR|check failed|SUMMARY' "$log" | head -n 20 || true
        find "$run/$target/findings" -type f -printf '  finding: %p\n'
    fi
done
exit "$failed"
