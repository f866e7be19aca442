#!/usr/bin/env bash
# Runs every GoogleTest program of a build as one process, its tests in shuffled order. CTest
# runs each test case in a process of its own, which hides a test that depends on what another
# left behind in the process (the toolkit started, an SM2 key method registered, entries on the
# crypto library's error queue). The programs run side by side; a failing one's output is shown.
# Usage: scripts/run_tests_one_process.sh [build-dir] [seed]
# The seed (default VESK_TEST_SEED, else 26) fixes the order: rerun with it to repeat a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seed=${2:-${VESK_TEST_SEED:-26}}
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

mapfile -t programs < <(find "$build/tests" -type f -executable -name '*_test' | sort)
if ((${#programs[@]} == 0)); then
  echo "one-process runs: no test programs under $build/tests" >&2
  exit 1
fi
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
for i in "${!programs[@]}"; do
  program=${programs[$i]}
  (
    cd "$(dirname "$program")"
    status=0
    "./$(basename "$program")" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 \
      >"$logs/$i.log" 2>&1 || status=$?
    echo "$status" >"$logs/$i.status"
  ) &
done
wait

failed=0
for i in "${!programs[@]}"; do
  status=$(cat "$logs/$i.status")
  if [ "$status" != 0 ]; then
    failed=$((failed + 1))
    echo "== ${programs[$i]} --gtest_shuffle --gtest_random_seed=$seed failed (status $status):"
    cat "$logs/$i.log"
  fi
done
echo "one-process runs (seed $seed): ${#programs[@]} programs, $failed failing"
[ "$failed" -eq 0 ]
