// SM4 with the GFNI S-box and AVX2 (VEX encoding only, no AVX-512): decryption runs 8 or 32
// blocks in flight in ymm registers; serial work runs in the S-box's input basis (see
// sm4_impl_vec.h), each word in an xmm register, with byte shuffles and XORs. Built with
// -mgfni -mavx2; only called when the CPU has them.
#include "sm4_impl_vec.h"

namespace cryptoext {
namespace sm4impl {
namespace {

struct GfniY : Lanes256 {
  static VESK_SM4_INLINE T Sbox(T x) {
    x = _mm256_gf2p8affine_epi64_epi8(x, _mm256_set1_epi64x(kGfniM1), kGfniC1);
    return _mm256_gf2p8affineinv_epi64_epi8(x, _mm256_set1_epi64x(kGfniM2), kGfniC2);
  }
};

struct GfniX : Lanes128 {
  static VESK_SM4_INLINE T Xor3(T a, T b, T c) { return _mm_xor_si128(_mm_xor_si128(a, b), c); }
  // Rotation by whole bytes as a byte shuffle (the serial rounds need no other).
  template <int N>
  static VESK_SM4_INLINE T Rol(T x) {
    static_assert(N == 8 || N == 16 || N == 24, "byte rotations only");
    constexpr char kB = N / 8;
    return _mm_shuffle_epi8(
        x, _mm_setr_epi8((4 - kB) % 4, (5 - kB) % 4, (6 - kB) % 4, (7 - kB) % 4,
                         4 + (4 - kB) % 4, 4 + (5 - kB) % 4, 4 + (6 - kB) % 4, 4 + (7 - kB) % 4,
                         8 + (4 - kB) % 4, 8 + (5 - kB) % 4, 8 + (6 - kB) % 4, 8 + (7 - kB) % 4,
                         12 + (4 - kB) % 4, 12 + (5 - kB) % 4, 12 + (6 - kB) % 4,
                         12 + (7 - kB) % 4));
  }
  static VESK_SM4_INLINE T Sbox(T x) {
    x = _mm_gf2p8affine_epi64_epi8(x, _mm_set1_epi64x(kGfniM1), kGfniC1);
    return _mm_gf2p8affineinv_epi64_epi8(x, _mm_set1_epi64x(kGfniM2), kGfniC2);
  }
};

}  // namespace

const Kernels kGfniAvx2 = GfniKernels<GfniY, GfniX>("gfni-avx2");

}  // namespace sm4impl
}  // namespace cryptoext
