#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/), runs them pinned to one CPU and prints, as
# markdown ready for the README:
#   - the run's facts: date, build type, CPU model, CPU count, compiler, OpenSSL, load;
#   - for every pair of benchmarks whose names differ only in the suffix _Ours / _OpenSSL, both
#     throughputs and the ratio ours / OpenSSL (bytes per second; items per second where no
#     bytes are counted; operations per second where neither is);
#   - every benchmark without such a pair (the keystroke, ZUC...) with its own figure: MiB/s
#     where it counts bytes, otherwise the time of one operation.
# Every figure is the median of the repetitions (at least 5, run in random order); the cv
# column is the coefficient of variation of the run times over the repetitions (the larger of
# the pair's two), a measure of the noise.
#
# Usage: scripts/bench.sh [--repetitions N] [benchmark arguments, e.g. --benchmark_filter=SM3]
# Environment: BENCH_REPETITIONS (default 5, fewer than 5 refused), BENCH_CPU (the CPU to pin
# to; default the last one), BENCH_BUILD (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

repetitions=${BENCH_REPETITIONS:-5}
args=()
while (($#)); do
  case $1 in
    --repetitions) [ $# -ge 2 ] || usage; repetitions=$2; shift 2 ;;
    --repetitions=*) repetitions=${1#*=}; shift ;;
    --benchmark_repetitions=*) repetitions=${1#*=}; shift ;;
    --benchmark_repetitions) [ $# -ge 2 ] || usage; repetitions=$2; shift 2 ;;
    --markdown) shift ;;  # the output is always markdown
    -h|--help) usage ;;
    *) args+=("$1"); shift ;;
  esac
done
if ! [[ $repetitions =~ ^[0-9]+$ ]] || ((repetitions < 5)); then
  echo "bench: repetitions must be a whole number of at least 5 (a median of fewer is not a figure), got '$repetitions'" >&2
  exit 2
fi

build=${BENCH_BUILD:-build-bench}
# The benchmark build needs no tests.
scripts/setup.sh "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
# Two programs: the algorithms beside OpenSSL's own (the toolkit never started there, so
# OpenSSL's SM2 stays its own), and the toolkit's file and keystroke benchmarks.
programs=("$build/bench/vesk_bench" "$build/bench/vesk_toolkit_bench")
for bench in "${programs[@]}"; do
  [ -x "$bench" ] || { echo "bench: $bench was not built" >&2; exit 1; }
done

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1; }
build_type=$(cache_value CMAKE_BUILD_TYPE)
compiler_path=$(cache_value CMAKE_CXX_COMPILER)
compiler=$("$compiler_path" --version 2>/dev/null | head -n 1 || echo "$compiler_path")
cpu_model=$(sed -n 's/^model name[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo | head -n 1)
cpu_count=$(grep -c '^processor' /proc/cpuinfo)
openssl_version=$(openssl version 2>/dev/null || echo "unknown")

# One CPU, one thread: the benchmarks themselves are single-threaded.
cpu=${BENCH_CPU:-$((cpu_count - 1))}
runner=()
if command -v taskset >/dev/null 2>&1 && taskset -c "$cpu" true 2>/dev/null; then
  runner=(taskset -c "$cpu")
  pinning="pinned to CPU $cpu"
else
  pinning="not pinned (taskset unavailable)"
fi

started=$(date -u '+%Y-%m-%d %H:%M UTC')
out=$(mktemp -d "${TMPDIR:-/tmp}/vesk-bench-XXXXXX")
trap 'rm -rf "$out"' EXIT
jsons=()
for bench in "${programs[@]}"; do
  # A program none of whose benchmarks the arguments select is not run.
  if [ -z "$("$bench" --benchmark_list_tests=true "${args[@]}" 2>/dev/null)" ]; then continue; fi
  json="$out/$(basename "$bench").json"
  # The repetitions of all benchmarks run in random order, so that a slow spell of the machine
  # does not fall on one side of a pair only.
  "${runner[@]}" "$bench" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$json" --benchmark_out_format=json "${args[@]}" >&2
  jsons+=("$json")
done
if ((${#jsons[@]} == 0)); then
  echo "bench: no benchmark matches the arguments" >&2
  exit 1
fi

load=$(sed -n 's/^[[:space:]]*"load_avg": \[\([^]]*\)\].*/\1/p' "${jsons[-1]}" | head -n 1)

echo "Benchmarks of $started"
echo
echo "- build: $build_type ($build)"
echo "- machine: $cpu_model, $cpu_count logical CPUs, $pinning; load average at the end: ${load:-unknown}"
echo "- compiler: $compiler"
echo "- OpenSSL: $openssl_version"
echo "- every figure: median of $repetitions repetitions"
echo

# Google Benchmark writes one field per line inside each entry of "benchmarks".
awk '
  function seconds(t, unit) {
    return t * (unit == "ns" ? 1e-9 : unit == "us" ? 1e-6 : unit == "ms" ? 1e-3 : 1)
  }
  function flush(   name) {
    if (run != "") {
      name = run; sub(/\/(manual|real)_time$/, "", name)
      if (!(name in seen)) {
        seen[name] = 1; order[++count] = name
        rank[name] = program * 1e9 + family * 100000 + instance
      }
      if (agg == "median") {
        if (bytes != "") { value[name] = bytes; unit[name] = "MiB/s"; scale[name] = 1048576 }
        else if (items != "") { value[name] = items; unit[name] = "items/s"; scale[name] = 1 }
        else if (real > 0) { value[name] = 1 / seconds(real, tu); unit[name] = "ops/s"; scale[name] = 1 }
        has_bytes[name] = bytes != ""
        time[name] = real; time_unit[name] = tu
      } else if (agg == "cv") {
        cv[name] = real
      }
    }
    run = ""; agg = ""; bytes = ""; items = ""; real = 0; tu = ""; family = 0; instance = 0
  }
  # Benchmarks in the order the programs declare them (the runs came in random order).
  function sort_order(   i, j, name) {
    for (i = 2; i <= count; ++i) {
      name = order[i]
      for (j = i - 1; j >= 1 && rank[order[j]] > rank[name]; --j) order[j + 1] = order[j]
      order[j + 1] = name
    }
  }
  function field(line) {
    sub(/^[^:]*:[ \t]*/, "", line); sub(/,[ \t]*$/, "", line); gsub(/"/, "", line)
    return line
  }
  function percent(name) { return (name in cv) ? sprintf("%.1f%%", 100 * cv[name]) : "?" }
  function noise(a, b) {
    if (!(a in cv) || !(b in cv)) return "?"
    return sprintf("%.1f%%", 100 * (cv[a] > cv[b] ? cv[a] : cv[b]))
  }
  FNR == 1 { flush(); ++program }
  /^[ \t]*{[ \t]*$/ { flush() }
  /"run_name":/ { run = field($0) }
  /"aggregate_name":/ { agg = field($0) }
  /"bytes_per_second":/ { bytes = field($0) }
  /"items_per_second":/ { items = field($0) }
  /"real_time":/ { real = field($0) + 0 }
  /"time_unit":/ { tu = field($0) }
  /"family_index":/ { family = field($0) + 0 }
  /"per_family_instance_index":/ { instance = field($0) + 0 }
  END {
    flush()
    sort_order()
    pairs = 0
    for (i = 1; i <= count; ++i) {
      ours = order[i]
      if (ours !~ /_Ours(\/|$)/) continue
      theirs = ours; sub(/_Ours/, "_OpenSSL", theirs)
      if (!(ours in value) || !(theirs in value) || value[theirs] == 0) continue
      paired[ours] = 1; paired[theirs] = 1
      if (++pairs == 1) {
        print "| pair (ours / OpenSSL) | ours | OpenSSL | ratio | cv |"
        print "|---|---:|---:|---:|---:|"
      }
      pair = ours; sub(/_Ours/, "", pair)
      printf "| %s | %.1f %s | %.1f %s | %.2fx | %s |\n", pair, value[ours] / scale[ours], unit[ours],
             value[theirs] / scale[theirs], unit[theirs], value[ours] / value[theirs], noise(ours, theirs)
    }
    single = 0
    for (i = 1; i <= count; ++i) {
      name = order[i]
      if ((name in paired) || !(name in value)) continue
      if (++single == 1) {
        if (pairs > 0) print ""
        print "| benchmark (no OpenSSL pair) | median | cv |"
        print "|---|---:|---:|"
      }
      if (has_bytes[name]) figure = sprintf("%.1f MiB/s", value[name] / scale[name])
      else figure = sprintf("%.2f %s per op", time[name], time_unit[name] == "us" ? "µs" : time_unit[name])
      printf "| %s | %s | %s |\n", name, figure, percent(name)
    }
    if (pairs + single == 0) print "(no benchmark ran)"
  }
' "${jsons[@]}"
