// Two figures in cycles, for scripts/bench.sh to turn times into cycles in the same run:
//  - BM_Clock_DependentAdd: a chain of dependent additions, one cycle each on any x86-64 core,
//    so cycles per byte = time per byte / time per addition, whatever the clock ran at.
//  - BM_SM4_CBC_Encrypt_Floor: the dependency chain of the plain constant-time SM4 round on
//    GFNI + AVX-512 (the S-box as GF2P8AFFINEQB then GF2P8AFFINEINVQB, L as vprold and two
//    vpternlogd), 32 rounds per 16-byte block: the floor of a serial CBC encryption written
//    that way. Skipped on CPUs without GFNI and AVX-512VL.
#include <benchmark/benchmark.h>

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
void BM_Clock_DependentAdd(benchmark::State &state) {
  constexpr int64_t kAdds = 8 * 1024;
  uint64_t x = 1;
  for (auto _ : state) {
    for (int64_t i = 0; i < kAdds / 8; ++i) {
      __asm__ volatile(
          "add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\t"
          "add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0"
          : "+r"(x));
    }
  }
  benchmark::DoNotOptimize(x);
  state.SetItemsProcessed(state.iterations() * kAdds);
  state.SetLabel("one cycle per addition");
}
BENCHMARK(BM_Clock_DependentAdd);

__attribute__((target("gfni,avx512f,avx512vl"))) void FloorRounds(int64_t blocks) {
  __m128i t = _mm_set1_epi32(0x01234567);
  const __m128i m = _mm_set1_epi64x(0x4C287DB91A22505DLL), k = _mm_set1_epi32(0x76543210);
  for (int64_t b = 0; b < blocks; ++b) {
    for (int r = 0; r < 32; r += 4) {
      __asm__ volatile(
          ".rept 4\n\t"
          "vgf2p8affineqb $0x3e, %[m], %[t], %[t]\n\t"
          "vgf2p8affineinvqb $0xd3, %[m], %[t], %[t]\n\t"
          "vprold $2, %[t], %[t]\n\t"
          "vpternlogd $0x96, %[k], %[k], %[t]\n\t"
          "vpternlogd $0x96, %[k], %[k], %[t]\n\t"
          ".endr"
          : [t] "+v"(t)
          : [m] "v"(m), [k] "v"(k));
    }
  }
  benchmark::DoNotOptimize(t);
}

void BM_SM4_CBC_Encrypt_Floor(benchmark::State &state) {
  if (!__builtin_cpu_supports("gfni") || !__builtin_cpu_supports("avx512vl")) {
    state.SkipWithError("no GFNI with AVX-512VL on this CPU");
    return;
  }
  constexpr int64_t kBlocks = 64;
  for (auto _ : state) FloorRounds(kBlocks);
  state.SetBytesProcessed(state.iterations() * kBlocks * 16);
  state.SetLabel("plain round's chain: GFNI x2, vprold, vpternlogd x2");
}
BENCHMARK(BM_SM4_CBC_Encrypt_Floor);
#endif

}  // namespace
