#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/), runs them with JSON output and prints, for
# every pair of benchmarks whose names differ only in the suffix _Ours / _OpenSSL, the
# throughput ratio ours / OpenSSL (bytes per second; items per second where no bytes are
# counted; operations per second where neither is). Each benchmark is repeated and its median
# taken.
# Usage: scripts/bench.sh [extra benchmark arguments, e.g. --benchmark_filter=SM3]
# Environment: BENCH_REPETITIONS (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
# The benchmark build needs no tests.
scripts/setup.sh "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
bench="$build/bench/vesk_bench"
[ -x "$bench" ] || { echo "bench: $bench was not built" >&2; exit 1; }

json=$(mktemp "${TMPDIR:-/tmp}/vesk-bench-XXXXXX.json")
trap 'rm -f "$json"' EXIT
"$bench" --benchmark_repetitions="${BENCH_REPETITIONS:-5}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json "$@" >&2

# Google Benchmark writes one field per line inside each entry of "benchmarks". A benchmark
# that counts neither bytes nor items is rated by operations per second (1 / real time).
awk '
  function flush() {
    if (run != "" && agg == "median") {
      if (bytes != "") { value[run] = bytes; unit[run] = "MiB/s"; scale[run] = 1048576 }
      else if (items != "") { value[run] = items; unit[run] = "items/s"; scale[run] = 1 }
      else if (real > 0) {
        value[run] = 1 / (real * (tu == "ns" ? 1e-9 : tu == "us" ? 1e-6 : tu == "ms" ? 1e-3 : 1))
        unit[run] = "ops/s"; scale[run] = 1
      }
      if (!(run in seen)) { seen[run] = 1; order[++count] = run }
    }
    run = ""; agg = ""; bytes = ""; items = ""; real = 0; tu = ""
  }
  function field(line) {
    sub(/^[^:]*:[ \t]*/, "", line); sub(/,[ \t]*$/, "", line); gsub(/"/, "", line)
    return line
  }
  /^[ \t]*{[ \t]*$/ { flush() }
  /"run_name":/ { run = field($0) }
  /"aggregate_name":/ { agg = field($0) }
  /"bytes_per_second":/ { bytes = field($0) }
  /"items_per_second":/ { items = field($0) }
  /"real_time":/ { real = field($0) + 0 }
  /"time_unit":/ { tu = field($0) }
  END {
    flush()
    printf "%-32s %20s %20s %8s\n", "pair (ours / OpenSSL)", "ours", "OpenSSL", "ratio"
    for (i = 1; i <= count; ++i) {
      ours = order[i]
      if (ours !~ /_Ours(\/|$)/) continue
      theirs = ours; sub(/_Ours/, "_OpenSSL", theirs)
      if (!(ours in value) || !(theirs in value) || value[theirs] == 0) continue
      pair = ours; sub(/_Ours/, "", pair)
      printf "%-32s %12.1f %-7s %12.1f %-7s %7.2fx\n", pair, value[ours] / scale[ours], unit[ours],
             value[theirs] / scale[theirs], unit[theirs], value[ours] / value[theirs]
    }
  }
' "$json"
