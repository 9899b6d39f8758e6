#!/usr/bin/env bash
# Builds the suite once, then runs the whole of it in parallel N times in a row (default 50),
# to show that it passes every time and not only on most runs. Tells per run whether it
# passed and which programs failed, then a summary; the output of each failed run is kept
# in build-tests/soak/. Exit status 0 only when every run passed.
# Usage: scripts/suite-soak.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "Usage: scripts/suite-soak.sh [N]   (N runs, default 50)" >&2
}

runs=50
case "$#" in
    0) ;;
    1)
        case "$1" in
            -h | --help)
                usage
                exit 0
                ;;
        esac
        if ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then
            echo "scripts/suite-soak.sh: N must be a positive number: $1" >&2
            usage
            exit 2
        fi
        runs=$1
        ;;
    *)
        usage
        exit 2
        ;;
esac

build_dir=build-tests
bash scripts/deps.sh
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRV_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" >/dev/null

export QT_QPA_PLATFORM=offscreen
logs=$build_dir/soak
rm -rf "$logs"
mkdir -p "$logs"
sh tests/common/sealed-run.sh --check || true

passed=0
failed=0
declare -A failures=()
for ((run = 1; run <= runs; run++)); do
    log=$logs/run-$run.log
    if (cd "$build_dir" && ctest --output-on-failure --parallel "$(nproc)") >"$log" 2>&1; then
        passed=$((passed + 1))
        echo "run $run/$runs: passed"
        rm -f "$log"
        continue
    fi
    failed=$((failed + 1))
    # ctest lists them after "The following tests FAILED:" as "  7 - tst_x (Failed)".
    names=$(sed -n '/^The following tests FAILED:/,$p' "$log" |
        sed -n 's/^[[:space:]]*[0-9][0-9]* - \([^ ]*\) .*/\1/p' | tr '\n' ' ')
    [ -n "$names" ] || names="ctest-itself "
    for name in $names; do
        failures[$name]=$((${failures[$name]:-0} + 1))
    done
    echo "run $run/$runs: FAILED: ${names% } (output in $log)"
done

summary="soak: $runs runs of the whole suite: $passed passed, $failed failed"
if [ "$failed" -gt 0 ]; then
    summary+=" ("
    sep=
    for name in $(printf '%s\n' "${!failures[@]}" | sort); do
        summary+="$sep$name ${failures[$name]}x"
        sep=", "
    done
    summary+=")"
fi
echo "$summary"
[ "$failed" -eq 0 ]
