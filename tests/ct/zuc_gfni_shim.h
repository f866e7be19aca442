// The 128-bit GFNI intrinsics as constant-time C, for the constant-time check under valgrind
// (which cannot execute GFNI instructions). Force-included after <immintrin.h>:
//   -include immintrin.h -include tests/ct/zuc_gfni_shim.h   (and no -mgfni)
// so the kernel's calls reach these functions instead of the instructions. They compute what
// the instructions compute (the check compares the key stream with the published one): for
// every byte x, output bit i = parity(A.byte[7 - i] & x) ^ b.bit[i], A taken per 64-bit lane;
// the inverse form first replaces x by x^254 in GF(2^8) modulo 0x11b (0 stays 0).
#ifndef VESK_TESTS_CT_ZUC_GFNI_SHIM_H
#define VESK_TESTS_CT_ZUC_GFNI_SHIM_H

#include <emmintrin.h>
#include <stdint.h>

static inline uint8_t zuc_ct_shim_gf_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    r ^= (uint8_t)(a & (uint8_t)(0u - ((b >> i) & 1u)));
    a = (uint8_t)((a << 1) ^ (0x1bu & (0u - (unsigned)(a >> 7))));
  }
  return r;
}

static inline uint8_t zuc_ct_shim_gf_inv(uint8_t x) {
  uint8_t r = 1, p = x;
  for (int i = 0; i < 8; ++i) {  // x^254: every bit of 254 but bit 0
    const uint8_t m = (uint8_t)(0u - ((254u >> i) & 1u));
    const uint8_t t = zuc_ct_shim_gf_mul(r, p);
    r = (uint8_t)((t & m) | (r & (uint8_t)~m));
    p = zuc_ct_shim_gf_mul(p, p);
  }
  return r;
}

static inline uint8_t zuc_ct_shim_affine_byte(uint8_t x, uint64_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    unsigned v = (unsigned)((a >> (8 * (7 - i))) & x);
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    r |= (uint8_t)((v & 1u) << i);
  }
  return (uint8_t)(r ^ b);
}

static inline __m128i zuc_ct_shim_affine(__m128i x, __m128i a, int b, int inverse) {
  uint8_t xs[16];
  uint64_t as[2];
  _mm_storeu_si128((__m128i *)xs, x);
  _mm_storeu_si128((__m128i *)as, a);
  for (int k = 0; k < 16; ++k) {
    const uint8_t in = inverse ? zuc_ct_shim_gf_inv(xs[k]) : xs[k];
    xs[k] = zuc_ct_shim_affine_byte(in, as[k / 8], (uint8_t)b);
  }
  return _mm_loadu_si128((const __m128i *)xs);
}

#undef _mm_gf2p8affine_epi64_epi8
#undef _mm_gf2p8affineinv_epi64_epi8
#define _mm_gf2p8affine_epi64_epi8(x, a, b) zuc_ct_shim_affine((x), (a), (b), 0)
#define _mm_gf2p8affineinv_epi64_epi8(x, a, b) zuc_ct_shim_affine((x), (a), (b), 1)

#endif  // VESK_TESTS_CT_ZUC_GFNI_SHIM_H
