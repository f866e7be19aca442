#!/usr/bin/env bash
# The project's test command: set up, build and run every test, with CTest (one process per
# test case), then each test program once more as one process (scripts/run_tests_one_process.sh).
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
# (VESK_SANITIZE=ON for the ASan+UBSan build, VESK_WERROR=ON for warnings as errors, CC/CXX
# for the compiler; e.g. CC=clang CXX=clang++ scripts/test.sh build-clang -DCMAKE_BUILD_TYPE=Release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
scripts/setup.sh "$build" "$@"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
(cd "$build" && ctest --output-on-failure -j "$(nproc)")
scripts/run_tests_one_process.sh "$build"
