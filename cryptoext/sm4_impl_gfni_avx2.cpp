// SM4 with the GFNI S-box and AVX2 (VEX encoding only, no AVX-512): decryption runs 8 or 32
// blocks in flight in ymm registers; serial work keeps each word in an xmm register and
// computes L with shifts. Built with -mgfni -mavx2; only called when the CPU has them.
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
  static VESK_SM4_INLINE T Sbox(T x) {
    x = _mm_gf2p8affine_epi64_epi8(x, _mm_set1_epi64x(kGfniM1), kGfniC1);
    return _mm_gf2p8affineinv_epi64_epi8(x, _mm_set1_epi64x(kGfniM2), kGfniC2);
  }
};

}  // namespace

const Kernels kGfniAvx2 = VecKernels<GfniY, GfniX>("gfni-avx2");

}  // namespace sm4impl
}  // namespace cryptoext
