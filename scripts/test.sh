#!/usr/bin/env bash
# The project's test command: set up, build and run every test.
# Usage: scripts/test.sh [build-dir]   (VESK_SANITIZE=ON for the ASan+UBSan build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/setup.sh "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
cd "$build"
ctest --output-on-failure -j "$(nproc)"
