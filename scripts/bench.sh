#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/), runs them pinned to one CPU and prints, as
# markdown ready for the README:
#   - the run's facts: date, build type, CPU model, CPU count, compiler, OpenSSL, libgcrypt,
#     load, and the clock of the run (a chain of dependent additions, one cycle each);
#   - for every benchmark named ..._Ours, beside those whose names differ only in the suffix
#     _OpenSSL and _Libgcrypt: the three throughputs, the ratios ours / OpenSSL and
#     ours / libgcrypt (bytes per second; items per second where no bytes are counted;
#     operations per second where neither is) and our cycles per byte;
#   - the code each side ran for each operation (the benchmarks' labels);
#   - SM4-CBC encryption beside the dependency chain of the plain constant-time round on this
#     CPU (the floor of a serial encryption written that way), in cycles per byte;
#   - every other benchmark (the keystroke, ZUC...) with its own figure: MiB/s where it counts
#     bytes, otherwise the time of one operation.
# Every figure is the median of the repetitions (at least 5, run in random order); the cv
# column is the coefficient of variation of the times over the repetitions (CPU time, or the
# wall-clock time where a benchmark times that; the largest of the row's), a measure of the
# noise. Each peer's output is checked against ours before it
# is timed (the benchmark is skipped otherwise). libgcrypt's development files are installed
# when missing (the benchmarks rate against OpenSSL only when that fails).
#
# Usage: scripts/bench.sh [--repetitions N] [benchmark arguments, e.g. --benchmark_filter=SM3]
# Environment: BENCH_REPETITIONS (default 5, fewer than 5 refused), BENCH_CPU (the CPU to pin
# to; default the last one), BENCH_BUILD (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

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

# libgcrypt, the second peer: only the benchmarks need it.
if ! dpkg -s libgcrypt20-dev >/dev/null 2>&1; then
  echo "bench: installing libgcrypt20-dev (the second peer)" >&2
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  { "${sudo[@]}" apt-get update -qq && "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
      libgcrypt20-dev; } >&2 || echo "bench: libgcrypt20-dev could not be installed: OpenSSL only" >&2
fi

build=${BENCH_BUILD:-build-bench}
# The benchmark build needs no tests.
scripts/setup.sh "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
# Two programs: the algorithms beside OpenSSL's own and libgcrypt's (the toolkit never started
# there, so OpenSSL's SM2 stays its own), and the toolkit's file and keystroke benchmarks.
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
if [ -n "$(cache_value VESK_GCRYPT_LIBRARY | grep -v NOTFOUND)" ]; then
  libgcrypt_version="libgcrypt $(dpkg-query -W -f='${Version}' libgcrypt20 2>/dev/null || echo '?')"
else
  libgcrypt_version="not found (no libgcrypt columns)"
fi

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
echo "- OpenSSL: $openssl_version; libgcrypt: $libgcrypt_version"
echo "- every figure: median of $repetitions repetitions"

# Google Benchmark writes one field per line inside each entry of "benchmarks".
awk '
  function seconds(t, unit) {
    return t * (unit == "ns" ? 1e-9 : unit == "us" ? 1e-6 : unit == "ms" ? 1e-3 : 1)
  }
  function flush(   name, wall) {
    if (run != "") {
      # Rates are per CPU second unless the benchmark times the wall clock itself.
      wall = run ~ /\/(manual|real)_time$/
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
        if (label != "") path[name] = label
      } else if (agg == "cv") {
        cv[name] = wall ? real : cpu
      }
    }
    run = ""; agg = ""; bytes = ""; items = ""; real = 0; cpu = 0; tu = ""; family = 0; instance = 0
    label = ""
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
  # The name of a benchmark of side |side| in the row of |ours|.
  function peer(ours, side,   name) { name = ours; sub(/_Ours/, "_" side, name); return name }
  function figure(name) {
    if (!(name in value)) return "—"
    return sprintf("%.1f %s", value[name] / scale[name], unit[name])
  }
  function ratio(a, b) {
    if (!(a in value) || !(b in value) || value[b] == 0) return "—"
    return sprintf("%.2fx", value[a] / value[b])
  }
  function larger_cv(a, b, c,   m) {
    m = -1
    if (a in cv && cv[a] > m) m = cv[a]
    if (b in cv && cv[b] > m) m = cv[b]
    if (c in cv && cv[c] > m) m = cv[c]
    return m < 0 ? "?" : sprintf("%.1f%%", 100 * m)
  }
  # Cycles per byte of a byte-counted benchmark against the additions of the same run.
  function cycles(name) {
    if (!(name in value) || !has_bytes[name] || clock == 0) return "—"
    return sprintf("%.2f", clock / value[name])
  }
  # "BM_SM4_CBC_Decrypt_Gfni/1024" -> "SM4-CBC decrypt gfni, 1 KiB"
  function title(name,   size, n) {
    sub(/_Ours/, "", name); sub(/^BM_/, "", name); sub(/\/min_time:[0-9.]+/, "", name)
    size = ""
    if (match(name, /\/[0-9]+$/)) {
      n = substr(name, RSTART + 1) + 0; name = substr(name, 1, RSTART - 1)
      if (n % 1048576 == 0) size = sprintf(", %d MiB", n / 1048576)
      else if (n % 1024 == 0) size = sprintf(", %d KiB", n / 1024)
      else size = sprintf(", %d B", n)
    }
    gsub(/SM4_CBC/, "SM4-CBC", name); gsub(/_Encrypt/, " encrypt", name)
    gsub(/_Decrypt/, " decrypt", name); gsub(/_GfniAvx2/, ", gfni-avx2 called directly", name)
    gsub(/_Gfni/, ", gfni called directly", name); gsub(/_Aesni/, ", aesni called directly", name)
    gsub(/_Portable/, ", portable called directly", name); gsub(/_/, " ", name)
    return name size
  }
  FNR == 1 { flush(); ++program }
  /^[ \t]*{[ \t]*$/ { flush() }
  /"run_name":/ { run = field($0) }
  /"aggregate_name":/ { agg = field($0) }
  /"bytes_per_second":/ { bytes = field($0) }
  /"items_per_second":/ { items = field($0) }
  /"real_time":/ { real = field($0) + 0 }
  /"cpu_time":/ { cpu = field($0) + 0 }
  /"time_unit":/ { tu = field($0) }
  /"family_index":/ { family = field($0) + 0 }
  /"per_family_instance_index":/ { instance = field($0) + 0 }
  /"label":/ { label = field($0) }
  END {
    flush()
    sort_order()
    clock = ("BM_Clock_DependentAdd" in value) ? value["BM_Clock_DependentAdd"] : 0
    if (clock > 0) {
      printf "- clock of the run: %.2f GHz (a chain of dependent additions, one cycle each; cycles per byte below are against it)\n", clock / 1e9
    }
    print ""
    special["BM_Clock_DependentAdd"] = 1; special["BM_SM4_CBC_Encrypt_Floor"] = 1
    rows = 0
    for (i = 1; i <= count; ++i) {
      ours = order[i]
      if (ours !~ /_Ours(\/|$)/ || !(ours in value)) continue
      theirs = peer(ours, "OpenSSL"); gcry = peer(ours, "Libgcrypt")
      if (!(theirs in value) && !(gcry in value)) continue
      grouped[ours] = 1; grouped[theirs] = 1; grouped[gcry] = 1
      if (++rows == 1) {
        print "| operation | ours | OpenSSL | ours ÷ OpenSSL | libgcrypt | ours ÷ libgcrypt | ours, cycles/byte | cv |"
        print "|---|---:|---:|---:|---:|---:|---:|---:|"
      }
      printf "| %s | %s | %s | %s | %s | %s | %s | %s |\n", title(ours), figure(ours),
             figure(theirs), ratio(ours, theirs), figure(gcry), ratio(ours, gcry), cycles(ours),
             larger_cv(ours, theirs, gcry)
    }
    # The code each side ran, once per operation (the row names without their size).
    paths = 0
    for (i = 1; i <= count; ++i) {
      ours = order[i]
      if (!(ours in grouped) || ours !~ /_Ours(\/|$)/) continue
      op = title(ours); sub(/, [0-9]+ (B|KiB|MiB)$/, "", op)
      theirs = peer(ours, "OpenSSL"); gcry = peer(ours, "Libgcrypt")
      if ((op in path_done) || !((ours in path) || (theirs in path) || (gcry in path))) continue
      path_done[op] = 1
      if (++paths == 1) {
        print ""
        print "| code that ran | ours | OpenSSL | libgcrypt |"
        print "|---|---|---|---|"
      }
      theirs = peer(ours, "OpenSSL"); gcry = peer(ours, "Libgcrypt")
      printf "| %s | %s | %s | %s |\n", op, (ours in path) ? path[ours] : "—",
             (theirs in path) ? path[theirs] : "—", (gcry in path) ? path[gcry] : "—"
    }
    # SM4-CBC encryption against the chain of the plain round.
    floor_name = "BM_SM4_CBC_Encrypt_Floor"
    if ((floor_name in value) && clock > 0) {
      print ""
      print "| SM4-CBC encryption | cycles/byte | speed ÷ floor | cv |"
      print "|---|---:|---:|---:|"
      printf "| floor: %s | %s | 1.00 | %s |\n", path[floor_name], cycles(floor_name), percent(floor_name)
      for (i = 1; i <= count; ++i) {
        name = order[i]
        if (name !~ /^BM_SM4_CBC_Encrypt_(Gfni_)?Ours\/65536$/ || !(name in value)) continue
        printf "| %s (%s) | %s | %.2f | %s |\n", title(name), path[name], cycles(name),
               value[name] / value[floor_name], percent(name)
      }
    }
    single = 0
    for (i = 1; i <= count; ++i) {
      name = order[i]
      if ((name in grouped) || (name in special) || !(name in value)) continue
      if (name ~ /_(OpenSSL|Libgcrypt)(\/|$)/) continue
      if (++single == 1) {
        print ""
        print "| benchmark (no peer) | median | cv |"
        print "|---|---:|---:|"
      }
      if (has_bytes[name]) fig = sprintf("%.1f MiB/s", value[name] / scale[name])
      else fig = sprintf("%.2f %s per op", time[name], time_unit[name] == "us" ? "µs" : time_unit[name])
      printf "| %s%s | %s | %s |\n", name, (name in path) ? " (" path[name] ")" : "", fig, percent(name)
    }
    if (rows + single == 0 && !(floor_name in value)) print "(no benchmark ran)"
  }
' "${jsons[@]}"
