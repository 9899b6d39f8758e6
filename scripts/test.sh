#!/usr/bin/env bash
# Installs what is missing, builds the project with its tests and runs the whole suite.
# Usage: scripts/test.sh [--sanitize | --tsan | --qt6]
#   --qt6   the same suite built with Qt 6 in build-qt6
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "Usage: scripts/test.sh [--sanitize | --tsan | --qt6]" >&2
}

config=
for arg in "$@"; do
    case "$arg" in
        --sanitize | --tsan | --qt6)
            if [ -n "$config" ] && [ "$config" != "$arg" ]; then
                echo "scripts/test.sh: $config and $arg are separate builds: pick one" >&2
                usage
                exit 2
            fi
            config=$arg
            ;;
        -h | --help)
            usage
            exit 0
            ;;
        *)
            echo "scripts/test.sh: unknown argument: $arg" >&2
            usage
            exit 2
            ;;
    esac
done

build_dir=build-tests
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DRV_BUILD_TESTS=ON)
deps_args=()
case "$config" in
    --sanitize)
        build_dir=build-asan
        cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DRV_BUILD_TESTS=ON -DRV_SANITIZE=ON)
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
        export LSAN_OPTIONS="suppressions=$PWD/.ci/lsan.supp:print_suppressions=0"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        ;;
    --tsan)
        build_dir=build-tsan
        bash scripts/deps.sh libtsan2
        cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DRV_BUILD_TESTS=ON -DRV_TSAN=ON)
        export TSAN_OPTIONS="suppressions=$PWD/.ci/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
        ;;
    --qt6)
        build_dir=build-qt6
        cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DRV_BUILD_TESTS=ON -DRV_QT_MAJOR=6)
        deps_args=(--qt6)
        ;;
esac

bash scripts/deps.sh "${deps_args[@]}"
cmake -S . -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" --parallel "$(nproc)"

export QT_QPA_PLATFORM=offscreen
cd "$build_dir"
# Each program runs in a mount namespace of its own where the machine allows it (see
# tests/common/sealed-run.sh; RV_TEST_UNSEALED=1 runs them unsealed). No program is retried.
sh ../tests/common/sealed-run.sh --check || true
ctest --output-on-failure --parallel "$(nproc)"
