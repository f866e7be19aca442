#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on its seed corpus for a while
# (all at once, one per core). Fails on any crash, leak or sanitizer report.
# Usage: scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ scripts/setup.sh build-fuzz -DVESK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
shopt -s nullglob
targets=(build-fuzz/fuzz/*_fuzz)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets"
  exit 0
fi
mkdir -p build-fuzz/logs
pids=()
for t in "${targets[@]}"; do
  name=$(basename "$t")
  work=build-fuzz/corpus-work/$name
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       "$work" "${seeds[@]}" >"build-fuzz/logs/$name.log" 2>&1 &
  pids+=("$!:$name")
done
status=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if wait "$pid"; then
    echo "fuzz: $name ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/logs/$name.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz: $name FAILED"; tail -n 60 "build-fuzz/logs/$name.log"; status=1
  fi
done
exit $status
