// GF2P8AFFINEQB and GF2P8AFFINEINVQB in constant-time C, for the constant-time checks:
// valgrind cannot execute GFNI, and MemorySanitizer reports every GFNI intrinsic that gets an
// uninitialised operand. Included (-include) in builds WITHOUT -mgfni; it replaces the
// _mm/_mm256(/_mm512 when AVX-512F is on) gf2p8affine and gf2p8affineinv intrinsics.
// Per byte: output bit i = parity(A.byte[7 - i] & x) ^ b.bit[i]; the inverse (in
// GF(2^8)/0x11B, 0 to 0) is x^254 by square-and-multiply with a masked, branch-free multiply.
#ifndef VESK_TESTS_CT_GFNI_SHIM_H
#define VESK_TESTS_CT_GFNI_SHIM_H

#include <immintrin.h>
#include <stdint.h>
#include <string.h>

static inline uint8_t vesk_shim_gf_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    r ^= (uint8_t)(a & (uint8_t)(-(int)((b >> i) & 1)));
    a = (uint8_t)((a << 1) ^ (0x1b & (uint8_t)(-(int)(a >> 7))));
  }
  return r;
}

/* x^254 = (x^15)^16 * x^14, with x^15 = x^12 * x^3, x^14 = x^12 * x^2, x^12 = (x^3)^4. */
static inline uint8_t vesk_shim_gf_inv(uint8_t x) {
  const uint8_t x2 = vesk_shim_gf_mul(x, x);
  const uint8_t x3 = vesk_shim_gf_mul(x2, x);
  const uint8_t x6 = vesk_shim_gf_mul(x3, x3);
  const uint8_t x12 = vesk_shim_gf_mul(x6, x6);
  uint8_t y = vesk_shim_gf_mul(x12, x3); /* x^15 */
  for (int i = 0; i < 4; ++i) y = vesk_shim_gf_mul(y, y);
  return vesk_shim_gf_mul(y, vesk_shim_gf_mul(x12, x2));
}

static inline uint8_t vesk_shim_affine_byte(uint64_t a, uint8_t x, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t v = (uint8_t)((uint8_t)(a >> (8 * (7 - i))) & x);
    v ^= (uint8_t)(v >> 4);
    v ^= (uint8_t)(v >> 2);
    v ^= (uint8_t)(v >> 1);
    r |= (uint8_t)((v & 1) << i);
  }
  return (uint8_t)(r ^ b);
}

/* n bytes of x, with matrices from the 64-bit lanes of a. */
static inline void vesk_shim_affine_bytes(uint8_t *x, const uint8_t *a, size_t n, int b,
                                          int inverse) {
  for (size_t i = 0; i < n; ++i) {
    uint64_t m;
    memcpy(&m, a + (i & ~(size_t)7), 8);
    const uint8_t in = inverse ? vesk_shim_gf_inv(x[i]) : x[i];
    x[i] = vesk_shim_affine_byte(m, in, (uint8_t)b);
  }
}

#define VESK_SHIM_GFNI(type, suffix)                                                       \
  static inline type vesk_shim_affine_##suffix(type x, type a, int b, int inverse) {       \
    uint8_t xb[sizeof(type)], ab[sizeof(type)];                                            \
    memcpy(xb, &x, sizeof xb);                                                             \
    memcpy(ab, &a, sizeof ab);                                                             \
    vesk_shim_affine_bytes(xb, ab, sizeof xb, b, inverse);                                 \
    memcpy(&x, xb, sizeof xb);                                                             \
    return x;                                                                              \
  }

VESK_SHIM_GFNI(__m128i, 128)
#undef _mm_gf2p8affine_epi64_epi8
#undef _mm_gf2p8affineinv_epi64_epi8
#define _mm_gf2p8affine_epi64_epi8(x, a, b) vesk_shim_affine_128((x), (a), (b), 0)
#define _mm_gf2p8affineinv_epi64_epi8(x, a, b) vesk_shim_affine_128((x), (a), (b), 1)

#ifdef __AVX__
VESK_SHIM_GFNI(__m256i, 256)
#undef _mm256_gf2p8affine_epi64_epi8
#undef _mm256_gf2p8affineinv_epi64_epi8
#define _mm256_gf2p8affine_epi64_epi8(x, a, b) vesk_shim_affine_256((x), (a), (b), 0)
#define _mm256_gf2p8affineinv_epi64_epi8(x, a, b) vesk_shim_affine_256((x), (a), (b), 1)
#endif

#ifdef __AVX512F__
VESK_SHIM_GFNI(__m512i, 512)
#undef _mm512_gf2p8affine_epi64_epi8
#undef _mm512_gf2p8affineinv_epi64_epi8
#define _mm512_gf2p8affine_epi64_epi8(x, a, b) vesk_shim_affine_512((x), (a), (b), 0)
#define _mm512_gf2p8affineinv_epi64_epi8(x, a, b) vesk_shim_affine_512((x), (a), (b), 1)
#endif

#endif /* VESK_TESTS_CT_GFNI_SHIM_H */
