// SM4 with the AES-NI S-box, for CPUs without GFNI: the SM4 S-box is AES SubBytes between two
// affine maps (through the isomorphism of the two fields), each affine map done as two 16-entry
// nibble shuffles with constant tables. Decryption runs 8 or 32 blocks in flight in ymm
// registers (two aesenclast per register, InvShiftRows undone by a shuffle); serial work keeps
// each word broadcast in an xmm register, where ShiftRows leaves the state unchanged.
// Built with -maes -mavx2; only called when the CPU has them.
#include "sm4_impl_vec.h"

namespace cryptoext {
namespace sm4impl {
namespace {

struct AesY : Lanes256 {
  static VESK_SM4_INLINE T NibbleMap(T x, __m128i lo, __m128i hi) {
    const T m = _mm256_set1_epi8(0x0f);
    return _mm256_xor_si256(
        _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(lo), _mm256_and_si256(x, m)),
        _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(hi),
                            _mm256_and_si256(_mm256_srli_epi16(x, 4), m)));
  }
  static VESK_SM4_INLINE T Sbox(T x) {
    x = NibbleMap(x, _mm_setr_epi8(VESK_SM4_PRE_L), _mm_setr_epi8(VESK_SM4_PRE_H));
    x = _mm256_shuffle_epi8(x, _mm256_broadcastsi128_si256(_mm_setr_epi8(VESK_SM4_ISR)));
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_aesenclast_si128(_mm256_castsi256_si128(x), zero);
    const __m128i hi = _mm_aesenclast_si128(_mm256_extracti128_si256(x, 1), zero);
    x = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    return NibbleMap(x, _mm_setr_epi8(VESK_SM4_POST_L), _mm_setr_epi8(VESK_SM4_POST_H));
  }
};

// Words are broadcast in all four dwords, so ShiftRows inside aesenclast moves nothing.
struct AesX : Lanes128 {
  static VESK_SM4_INLINE T Sbox(T x) {
    x = NibbleMap128(x, _mm_setr_epi8(VESK_SM4_PRE_L), _mm_setr_epi8(VESK_SM4_PRE_H));
    x = _mm_aesenclast_si128(x, _mm_setzero_si128());
    return NibbleMap128(x, _mm_setr_epi8(VESK_SM4_POST_L), _mm_setr_epi8(VESK_SM4_POST_H));
  }
};

}  // namespace

const Kernels kAesni = VecKernels<AesY, AesX>("aesni");

}  // namespace sm4impl
}  // namespace cryptoext
