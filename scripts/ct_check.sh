#!/usr/bin/env bash
# Constant-time check of every SM4 and ZUC implementation: no branch and no memory address may
# depend on the key, the plain text or the generator's state. Each implementation's kernel file is built together with
# tests/ct/sm4_ct_harness.cpp, which marks the key and the plain text secret and runs the key
# schedule, one block and CBC in both directions on them:
#  - valgrind memcheck (secret = undefined) for the portable, AES-NI + AVX2 and GFNI + AVX2
#    code; valgrind cannot execute GFNI, so the GFNI instructions are replaced by constant-time
#    C (tests/ct/gfni_shim.h);
#  - clang MemorySanitizer (secret = poisoned) for the GFNI + AVX-512 code, which valgrind
#    cannot run, with the GFNI and vpternlogd shims (MemorySanitizer reports every use of those
#    intrinsics on poisoned data, even constant-time use), and for the others as well.
# A negative control (tests/ct/sm4_ct_leaky.cpp: the S-box read from a table indexed by secret
# bytes) goes through both checks and must be reported by both.
# RSA: tests/ct/rsa_pkcs1_ct.cpp marks a decrypted key block undefined and runs the PKCS#1 v1.5
# check and the key selection of RSA envelope decryption on it (g++ and clang++, -O2 and -O3).
# ZUC: tests/ct/zuc_ct.cpp marks the key and IV undefined and runs each generator under
# valgrind memcheck at -O2 and -O3 (GFNI through the same shim); the S-boxes read from the
# tables by the state, and a branch on the undeclared key stream, must be reported.
# SM2 (scripts/ct_check.sh --sm2 BUILD-DIR...): tests/ct/sm2_ct.cpp, built by CMake into each
# given build (CI: the GCC build and the clang Release build, whose libraries it links), marks
# the private keys, the generator's output (every nonce), a plain text and a key container's
# PIN undefined and runs key generation, signing, encryption, decryption, variable-point and
# base-point multiplication, key agreement, the container open and a signature by key container
# under valgrind memcheck. The branches whose outcome is public are listed, each with its
# reason, in tests/ct/sm2_ct.supp; any other report fails. A secret-indexed load and a branch
# on a secret must be reported.
# Usage: scripts/ct_check.sh [build-dir (default build-ct)]
#        scripts/ct_check.sh --sm2 BUILD-DIR...
set -euo pipefail
cd "$(dirname "$0")/.."

sm2_dirs=()
if [ "${1:-}" = --sm2 ]; then
  shift
  sm2_dirs=("$@")
  [ "${#sm2_dirs[@]}" -gt 0 ] || { echo "usage: $0 --sm2 BUILD-DIR..." >&2; exit 2; }
  out=build-ct
else
  out=${1:-build-ct}
fi
mkdir -p "$out"
CXX_GCC=${CT_GXX:-g++}
CXX_MSAN=${CT_CLANGXX:-clang++-14}
harness=tests/ct/sm4_ct_harness.cpp
common=(-std=c++17 -O2 -g -Icryptoext -Itests/ct)
failures=0

# name, kernels object, then compiler flags and sources
build_valgrind() {
  local name=$1 kernels=$2
  shift 2
  "$CXX_GCC" "${common[@]}" -DVESK_CT_KERNELS="$kernels" "$@" "$harness" -o "$out/$name"
}

build_msan() {
  local name=$1 kernels=$2
  shift 2
  "$CXX_MSAN" "${common[@]}" -fsanitize=memory -fno-sanitize-memory-param-retval \
    -fno-omit-frame-pointer -DVESK_CT_MSAN -DVESK_CT_KERNELS="$kernels" "$@" "$harness" \
    -o "$out/$name"
}

# name, expectation (pass | leak), command...
check() {
  local name=$1 expect=$2
  shift 2
  local log="$out/$name.log" rc=0
  "$@" >"$log" 2>&1 || rc=$?
  local leak=no
  if grep -q -e 'depends on uninitialised' -e 'Use of uninitialised value' \
       -e 'MemorySanitizer: use-of-uninitialized-value' "$log"; then
    leak=yes
  fi
  if [ "$expect" = pass ] && [ "$rc" -eq 0 ] && [ "$leak" = no ]; then
    echo "ct: $name: no secret-dependent branch or address ($(grep -m 1 -e 'results' -e 'correct' "$log"))"
  elif [ "$expect" = leak ] && [ "$rc" -ne 0 ] && [ "$leak" = yes ]; then
    echo "ct: $name: leak reported as expected (negative control, exit $rc)"
  else
    echo "ct: $name: FAILED (expected $expect, exit $rc); log follows" >&2
    cat "$log" >&2
    failures=$((failures + 1))
  fi
}

vg=(valgrind --tool=memcheck --error-exitcode=99)

if [ "${#sm2_dirs[@]}" -gt 0 ]; then
  for dir in "${sm2_dirs[@]}"; do
    cmake --build "$dir" --target sm2_ct
    name=sm2_$(basename "$dir")
    sm2=("${vg[@]}" --suppressions=tests/ct/sm2_ct.supp "$dir/tests/ct/sm2_ct")
    check "$name" pass "${sm2[@]}"
    check "${name}_leak_load" leak "${sm2[@]}" leak-load
    check "${name}_leak_branch" leak "${sm2[@]}" leak-branch
  done
  if [ "$failures" -ne 0 ]; then
    echo "ct: $failures SM2 check(s) failed" >&2
    exit 1
  fi
  echo "ct: SM2 checks passed"
  exit 0
fi

echo "== valgrind memcheck"
build_valgrind vg_portable kPortable cryptoext/sm4_impl_portable.cpp
build_valgrind vg_aesni kAesni -maes -mavx2 cryptoext/sm4_impl_aesni.cpp
build_valgrind vg_gfni_avx2 kGfniAvx2 -mavx2 -include tests/ct/gfni_shim.h \
  cryptoext/sm4_impl_gfni_avx2.cpp
build_valgrind vg_leaky kLeaky tests/ct/sm4_ct_leaky.cpp cryptoext/sm4_impl_portable.cpp
check vg_portable pass "${vg[@]}" "$out/vg_portable"
check vg_aesni pass "${vg[@]}" "$out/vg_aesni"
check vg_gfni_avx2 pass "${vg[@]}" "$out/vg_gfni_avx2"
check vg_leaky leak "${vg[@]}" "$out/vg_leaky"

echo "== MemorySanitizer"
avx512=(-mavx512f -mavx512bw -mavx512vl)
build_msan msan_gfni kGfni "${avx512[@]}" -include tests/ct/gfni_shim.h \
  -include tests/ct/ternlog_shim.h cryptoext/sm4_impl_gfni.cpp
build_msan msan_gfni_avx2 kGfniAvx2 -mavx2 -include tests/ct/gfni_shim.h \
  cryptoext/sm4_impl_gfni_avx2.cpp
build_msan msan_aesni kAesni -maes -mavx2 cryptoext/sm4_impl_aesni.cpp
build_msan msan_portable kPortable cryptoext/sm4_impl_portable.cpp
build_msan msan_leaky kLeaky tests/ct/sm4_ct_leaky.cpp cryptoext/sm4_impl_portable.cpp
if grep -q -w avx512f /proc/cpuinfo && grep -q -w gfni /proc/cpuinfo; then
  check msan_gfni pass "$out/msan_gfni"
else
  echo "ct: msan_gfni: skipped, this CPU has no AVX-512 (the shims replace GFNI only)"
fi
check msan_gfni_avx2 pass "$out/msan_gfni_avx2"
if grep -q -w aes /proc/cpuinfo; then
  check msan_aesni pass "$out/msan_aesni"
fi
check msan_portable pass "$out/msan_portable"
check msan_leaky leak "$out/msan_leaky"

echo "== ZUC, valgrind memcheck"
# valgrind 3.19 reads DWARF 4, not clang 14's default DWARF 5.
zuc=(-std=c++17 -gdwarf-4 -Icryptoext tests/ct/zuc_ct.cpp cryptoext/zuc_tables.cpp)
for opt in -O2 -O3; do
  "$CXX_GCC" "$opt" "${zuc[@]}" -o "$out/zuc_ct$opt"
  "$CXX_GCC" "$opt" -include immintrin.h -include tests/ct/gfni_shim.h "${zuc[@]}" \
    -o "$out/zuc_ct_gfni_shim$opt"
  check "vg_zuc_portable$opt" pass "${vg[@]}" "$out/zuc_ct$opt" portable
  check "vg_zuc_aesni$opt" pass "${vg[@]}" "$out/zuc_ct$opt" aesni
  check "vg_zuc_gfni$opt" pass "${vg[@]}" "$out/zuc_ct_gfni_shim$opt" gfni
  check "vg_zuc_table$opt" leak "${vg[@]}" "$out/zuc_ct$opt" table
  check "vg_zuc_branch$opt" leak "${vg[@]}" "$out/zuc_ct$opt" branch
done

echo "== RSA key-block check, valgrind memcheck"
# The PKCS#1 v1.5 check of RSA envelope decryption (implicit rejection), as both compilers
# generate it; the negative control stops at the first bad octet.
pkcs1=(-std=c++17 -gdwarf-4 -Ilibs/dururive -Icryptoext tests/ct/rsa_pkcs1_ct.cpp)
for cxx in "$CXX_GCC" "${CT_CLANGXX_PLAIN:-clang++}"; do
  for opt in -O2 -O3; do
    tag="$(basename "$cxx")$opt"
    "$cxx" "$opt" "${pkcs1[@]}" -o "$out/rsa_pkcs1_ct_$tag"
    check "vg_rsa_pkcs1_$tag" pass "${vg[@]}" "$out/rsa_pkcs1_ct_$tag" check
    check "vg_rsa_pkcs1_branch_$tag" leak "${vg[@]}" "$out/rsa_pkcs1_ct_$tag" branch
  done
done

if [ "$failures" -ne 0 ]; then
  echo "ct: $failures check(s) failed" >&2
  exit 1
fi
echo "ct: all checks passed"
