// SM4 with the GFNI S-box (two affine instructions per 64 bytes) and AVX-512: decryption runs
// 16 or 64 blocks in flight in zmm registers; serial work (CBC encryption, one block) runs in
// the S-box's input basis (see sm4_impl_vec.h), each word in an xmm register, with vprold and
// vpternlogd.
// Built with -mgfni -mavx512f -mavx512bw -mavx512vl; only called when the CPU has them.
#include "sm4_impl_vec.h"

namespace cryptoext {
namespace sm4impl {
namespace {

struct GfniZ {
  using T = __m512i;
  static constexpr size_t kBlocks = 4;
  static VESK_SM4_INLINE T Load(const uint8_t *p) { return _mm512_loadu_si512(p); }
  static VESK_SM4_INLINE void Store(uint8_t *p, T v) { _mm512_storeu_si512(p, v); }
  static VESK_SM4_INLINE T Xor(T a, T b) { return _mm512_xor_si512(a, b); }
  static VESK_SM4_INLINE T Xor4(T b, T c, T d, T k) {
    return Xor(_mm512_ternarylogic_epi32(b, c, k, 0x96), d);
  }
  static VESK_SM4_INLINE T Bcast32(uint32_t k) { return _mm512_set1_epi32(static_cast<int>(k)); }
  static VESK_SM4_INLINE T Sbox(T x) {
    x = _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(kGfniM1), kGfniC1);
    return _mm512_gf2p8affineinv_epi64_epi8(x, _mm512_set1_epi64(kGfniM2), kGfniC2);
  }
  static VESK_SM4_INLINE T XorL(T x0, T s) {
    const T a = _mm512_ternarylogic_epi32(x0, s, _mm512_rol_epi32(s, 2), 0x96);
    const T b = _mm512_ternarylogic_epi32(_mm512_rol_epi32(s, 10), _mm512_rol_epi32(s, 18),
                                          _mm512_rol_epi32(s, 24), 0x96);
    return Xor(a, b);
  }
  static VESK_SM4_INLINE T Bswap32(T v) {
    return _mm512_shuffle_epi8(v, _mm512_broadcast_i32x4(_mm_setr_epi8(
                                      3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12)));
  }
  static VESK_SM4_INLINE T UnpackLo32(T a, T b) { return _mm512_unpacklo_epi32(a, b); }
  static VESK_SM4_INLINE T UnpackHi32(T a, T b) { return _mm512_unpackhi_epi32(a, b); }
  static VESK_SM4_INLINE T UnpackLo64(T a, T b) { return _mm512_unpacklo_epi64(a, b); }
  static VESK_SM4_INLINE T UnpackHi64(T a, T b) { return _mm512_unpackhi_epi64(a, b); }
  static VESK_SM4_INLINE T BcastBlock(const uint8_t *p) {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  }
  // The blocks one position earlier: (last block of prev, blocks 0..2 of cur).
  static VESK_SM4_INLINE T PrevBlocks(T cur, T prev) { return _mm512_alignr_epi64(cur, prev, 6); }
};

struct GfniX {
  using T = __m128i;
  static VESK_SM4_INLINE T Xor3(T a, T b, T c) { return _mm_ternarylogic_epi32(a, b, c, 0x96); }
  template <int N>
  static VESK_SM4_INLINE T Rol(T x) {
    return _mm_rol_epi32(x, N);
  }
  static VESK_SM4_INLINE T Xor4(T b, T c, T d, T k) {
    return _mm_xor_si128(_mm_ternarylogic_epi32(b, c, k, 0x96), d);
  }
  static VESK_SM4_INLINE T Bcast32(uint32_t k) { return _mm_set1_epi32(static_cast<int>(k)); }
  static VESK_SM4_INLINE T Sbox(T x) {
    x = _mm_gf2p8affine_epi64_epi8(x, _mm_set1_epi64x(kGfniM1), kGfniC1);
    return _mm_gf2p8affineinv_epi64_epi8(x, _mm_set1_epi64x(kGfniM2), kGfniC2);
  }
  static VESK_SM4_INLINE T XorL(T x0, T s) {
    const T a = _mm_ternarylogic_epi32(x0, s, _mm_rol_epi32(s, 2), 0x96);
    const T b = _mm_ternarylogic_epi32(_mm_rol_epi32(s, 10), _mm_rol_epi32(s, 18),
                                       _mm_rol_epi32(s, 24), 0x96);
    return _mm_xor_si128(a, b);
  }
};

}  // namespace

const Kernels kGfni = GfniKernels<GfniZ, GfniX>("gfni");

}  // namespace sm4impl
}  // namespace cryptoext
