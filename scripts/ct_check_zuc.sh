#!/usr/bin/env bash
# Constant-time check of the ZUC generator with valgrind memcheck: the key and IV are marked
# undefined and memcheck reports every branch and memory address that depends on them (see
# tests/ct/zuc_ct.cpp). Each implementation is built straight from cryptoext/ (no libcrypto) at
# -O2 and -O3 and must run quiet; the GFNI one through tests/ct/zuc_gfni_shim.h, since valgrind
# cannot execute GFNI instructions. Two controls must be reported: the S-boxes read from the
# tables (the generator as it once was) and a branch on the undeclared key stream.
# Usage: scripts/ct_check_zuc.sh [build-dir]   (default build-ct-zuc)
# Environment: CXX (default g++; DWARF 4 debug data, which valgrind 3.19 reads).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v valgrind >/dev/null; then
  echo "ct_check_zuc: valgrind is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
out=${1:-build-ct-zuc}
mkdir -p "$out"
cxx=${CXX:-g++}
sources=(tests/ct/zuc_ct.cpp cryptoext/zuc_tables.cpp)
flags=(-std=c++17 -gdwarf-4 -Wall -Wextra -Werror -Icryptoext)
shim=(-include immintrin.h -include tests/ct/zuc_gfni_shim.h)

failures=0
# check <expect: quiet|reported> <binary> <mode>
check() {
  local expect=$1 bin=$2 mode=$3 log rc=0
  log="$out/$(basename "$bin").$mode.log"
  valgrind --tool=memcheck --error-exitcode=99 "$bin" "$mode" >"$log" 2>&1 || rc=$?
  local summary
  summary=$(grep -o 'ERROR SUMMARY: [0-9]* errors from [0-9]* contexts' "$log" | tail -1)
  if [ "$expect" = quiet ] && [ "$rc" -eq 0 ]; then
    echo "ct_check_zuc: $(basename "$bin") $mode: constant time ($summary)"
  elif [ "$expect" = reported ] && [ "$rc" -eq 99 ]; then
    echo "ct_check_zuc: $(basename "$bin") $mode: control reported as expected ($summary)"
  else
    echo "ct_check_zuc: $(basename "$bin") $mode: FAILED (exit $rc, expected $expect; see $log)" >&2
    tail -20 "$log" >&2
    failures=$((failures + 1))
  fi
}

for opt in -O2 -O3; do
  plain="$out/zuc_ct$opt"
  shimmed="$out/zuc_ct_gfni_shim$opt"
  "$cxx" "${flags[@]}" "$opt" "${sources[@]}" -o "$plain"
  "$cxx" "${flags[@]}" "$opt" "${shim[@]}" "${sources[@]}" -o "$shimmed"
  check quiet "$plain" portable
  check quiet "$plain" aesni
  check quiet "$shimmed" gfni
  check reported "$plain" table
  check reported "$plain" branch
done

if ((failures)); then
  echo "ct_check_zuc: $failures check(s) failed" >&2
  exit 1
fi
echo "ct_check_zuc: all checks passed"
