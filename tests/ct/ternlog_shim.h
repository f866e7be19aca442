// vpternlogd with the XOR-of-three truth table (0x96) as two XORs, for the MemorySanitizer
// check: MemorySanitizer handles the ternary-logic intrinsics strictly and reports any
// uninitialised operand. Any other truth table stops the build.
#ifndef VESK_TESTS_CT_TERNLOG_SHIM_H
#define VESK_TESTS_CT_TERNLOG_SHIM_H

#include <immintrin.h>

#define VESK_SHIM_TERNLOG_CHECK(imm) \
  static_assert((imm) == 0x96, "ternlog shim: only the XOR-of-three truth table (0x96)")

#ifdef __AVX512F__
#undef _mm512_ternarylogic_epi32
#define _mm512_ternarylogic_epi32(a, b, c, imm) \
  __extension__({ VESK_SHIM_TERNLOG_CHECK(imm); _mm512_xor_si512(_mm512_xor_si512((a), (b)), (c)); })
#endif

#ifdef __AVX512VL__
#undef _mm_ternarylogic_epi32
#define _mm_ternarylogic_epi32(a, b, c, imm) \
  __extension__({ VESK_SHIM_TERNLOG_CHECK(imm); _mm_xor_si128(_mm_xor_si128((a), (b)), (c)); })
#undef _mm256_ternarylogic_epi32
#define _mm256_ternarylogic_epi32(a, b, c, imm) \
  __extension__({ VESK_SHIM_TERNLOG_CHECK(imm); _mm256_xor_si256(_mm256_xor_si256((a), (b)), (c)); })
#endif

#endif /* VESK_TESTS_CT_TERNLOG_SHIM_H */
