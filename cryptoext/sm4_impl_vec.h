// The SIMD SM4 kernels, written once over a vector "lane" type V that supplies the S-box,
// the linear transform L and the data movement. Included by the kernel files, each compiled
// with its own instruction-set flags; everything here has internal linkage so that no inline
// function built for one instruction set is shared with another file.
//
// Multi-block layout: every 32-bit word is byte-swapped, then a 4x4 word transpose in each
// 128-bit lane of four registers gives one register per SM4 word X0..X3, holding that word of
// 4 blocks per register lane group (8 blocks in ymm, 16 in zmm). The round key is broadcast.
// G groups of four registers are in flight at once (G * 4 * V::kBlocks blocks). The output
// (X35, X34, X33, X32) goes back through the same transpose, which is its own inverse.
//
// One-block layout (serial CBC encryption, the word-level transform, the key schedule): each
// word lives broadcast in all four dwords of its own xmm register.
#ifndef VESK_CRYPTOEXT_SM4_IMPL_VEC_H
#define VESK_CRYPTOEXT_SM4_IMPL_VEC_H

// GCC 12 reports its own AVX-512 broadcast intrinsics (which start from an undefined
// register) as maybe-uninitialized once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstring>

#include "sm4_impl.h"

namespace cryptoext {
namespace sm4impl {
namespace {

#define VESK_SM4_INLINE inline __attribute__((always_inline))

// 32 rounds on G groups of four word registers; x ends as (X35, X34, X33, X32).
template <class V, int A, int B, int C, int D, int G>
VESK_SM4_INLINE void Round(typename V::T (&x)[G][4], const uint32_t *rk) {
  const typename V::T k = V::Bcast32(*rk);
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    x[g][A] = V::XorL(x[g][A], V::Sbox(V::Xor4(x[g][B], x[g][C], x[g][D], k)));
  }
}

template <class V, int G>
VESK_SM4_INLINE void Rounds(const uint32_t rk[32], typename V::T (&x)[G][4]) {
  for (int r = 0; r < 32; r += 4) {
    Round<V, 0, 1, 2, 3>(x, rk + r);
    Round<V, 1, 2, 3, 0>(x, rk + r + 1);
    Round<V, 2, 3, 0, 1>(x, rk + r + 2);
    Round<V, 3, 0, 1, 2>(x, rk + r + 3);
  }
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) ReverseWords(x[g]);
}

// Byte swap of the words, then the 4x4 word transpose within each 128-bit lane.
template <class V>
VESK_SM4_INLINE void ToWords(typename V::T (&v)[4]) {
  using T = typename V::T;
  for (int i = 0; i < 4; ++i) v[i] = V::Bswap32(v[i]);
  const T t0 = V::UnpackLo32(v[0], v[1]);
  const T t1 = V::UnpackHi32(v[0], v[1]);
  const T t2 = V::UnpackLo32(v[2], v[3]);
  const T t3 = V::UnpackHi32(v[2], v[3]);
  v[0] = V::UnpackLo64(t0, t2);
  v[1] = V::UnpackHi64(t0, t2);
  v[2] = V::UnpackLo64(t1, t3);
  v[3] = V::UnpackHi64(t1, t3);
}

template <class V>
VESK_SM4_INLINE void FromWords(typename V::T (&v)[4]) {
  using T = typename V::T;
  const T t0 = V::UnpackLo32(v[0], v[1]);
  const T t1 = V::UnpackHi32(v[0], v[1]);
  const T t2 = V::UnpackLo32(v[2], v[3]);
  const T t3 = V::UnpackHi32(v[2], v[3]);
  v[0] = V::Bswap32(V::UnpackLo64(t0, t2));
  v[1] = V::Bswap32(V::UnpackHi64(t0, t2));
  v[2] = V::Bswap32(V::UnpackLo64(t1, t3));
  v[3] = V::Bswap32(V::UnpackHi64(t1, t3));
}

// CBC decryption of exactly G * 4 * V::kBlocks blocks. Every input block is loaded before any
// output is written (|in| may be |out|); |prev| is the cipher-text block before the first.
// |x| is the caller's working state, wiped by the caller.
template <class V, int G>
VESK_SM4_INLINE void DecryptChunk(const uint32_t rk[32], const uint8_t prev[16], const uint8_t *in,
                                  uint8_t *out, typename V::T (&x)[G][4]) {
  using T = typename V::T;
  constexpr size_t kStride = 16 * V::kBlocks;
  T c[G][4];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    for (int j = 0; j < 4; ++j) x[g][j] = c[g][j] = V::Load(in + (4 * g + j) * kStride);
    ToWords<V>(x[g]);
  }
  Rounds<V, G>(rk, x);
  T p = V::BcastBlock(prev);
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    FromWords<V>(x[g]);
    for (int j = 0; j < 4; ++j) {
      V::Store(out + (4 * g + j) * kStride, V::Xor(x[g][j], V::PrevBlocks(c[g][j], p)));
      p = c[g][j];
    }
  }
}

// ---- one block, each word broadcast in its own xmm register (lane type V1) ----

template <class V1>
VESK_SM4_INLINE void SplitWords(__m128i v, __m128i (&x)[1][4]) {
  x[0][0] = _mm_shuffle_epi32(v, 0x00);
  x[0][1] = _mm_shuffle_epi32(v, 0x55);
  x[0][2] = _mm_shuffle_epi32(v, 0xaa);
  x[0][3] = _mm_shuffle_epi32(v, 0xff);
}

// The four words (each broadcast) back into one register, word i in dword i.
VESK_SM4_INLINE __m128i JoinWords(const __m128i (&x)[1][4]) {
  const __m128i lo = _mm_unpacklo_epi32(x[0][0], x[0][1]);
  const __m128i hi = _mm_unpacklo_epi32(x[0][2], x[0][3]);
  return _mm_unpacklo_epi64(lo, hi);
}

VESK_SM4_INLINE __m128i Bswap32x4(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}

// 32 rounds on one block for serial work. The S-box input of round r + 1 is
// (X(r) ^ X(r+2) ^ X(r+3) ^ rk[r+1]) ^ L(S(t_r)): the bracket is ready before round r's S-box
// ends, so only L and one XOR separate two S-box evaluations on the dependency chain; X(r+4)
// itself is computed beside it.
template <class V1>
VESK_SM4_INLINE void SerialRounds(const uint32_t rk[32], __m128i (&x)[1][4]) {
  __m128i t = V1::Xor4(x[0][1], x[0][2], x[0][3], V1::Bcast32(rk[0]));
#pragma GCC unroll 32
  for (int r = 0; r < 32; ++r) {
    const __m128i s = V1::Sbox(t);
    __m128i(&w)[4] = x[0];
    if (r != 31) {
      t = V1::XorL(V1::Xor4(w[r % 4], w[(r + 2) % 4], w[(r + 3) % 4], V1::Bcast32(rk[r + 1])), s);
    }
    w[r % 4] = V1::XorL(w[r % 4], s);
  }
  ReverseWords(x[0]);
}

template <class V1>
VESK_SM4_INLINE uint32_t TauWith(uint32_t a) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(V1::Sbox(_mm_set1_epi32(static_cast<int>(a)))));
}

template <class V1>
VESK_SM4_INLINE void BlockWith(const uint32_t in[4], const uint32_t rk[32], uint32_t out[4]) {
  __m128i x[1][4];
  SplitWords<V1>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), x);
  SerialRounds<V1>(rk, x);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), JoinWords(x));
  Sm4Wipe(x, sizeof x);
}

// Serial CBC encryption: the next block's words are the plain-text words XOR this block's
// output words, so between blocks the chain is a single XOR per word.
template <class V1>
VESK_SM4_INLINE void CbcEncryptWith(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in,
                                    uint8_t *out, size_t nblocks) {
  __m128i x[1][4], p[1][4];
  SplitWords<V1>(Bswap32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(iv))), x);
  for (; nblocks != 0; --nblocks, in += 16, out += 16) {
    SplitWords<V1>(Bswap32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in))), p);
    for (int i = 0; i < 4; ++i) x[0][i] = _mm_xor_si128(x[0][i], p[0][i]);
    SerialRounds<V1>(rk, x);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), Bswap32x4(JoinWords(x)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(iv), Bswap32x4(JoinWords(x)));
  Sm4Wipe(x, sizeof x);
  Sm4Wipe(p, sizeof p);
}

// CBC decryption one block at a time (for one block, where lanes would only add work).
template <class V1>
VESK_SM4_INLINE void CbcDecryptSerial(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in,
                                      uint8_t *out, size_t nblocks) {
  __m128i x[1][4];
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(iv));
  for (; nblocks != 0; --nblocks, in += 16, out += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    SplitWords<V1>(Bswap32x4(c), x);
    SerialRounds<V1>(rk, x);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_xor_si128(Bswap32x4(JoinWords(x)), prev));
    prev = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(iv), prev);
  Sm4Wipe(x, sizeof x);
}

// CBC decryption over any number of blocks: chunks of 4 groups, then of one group, then the
// remainder through a zero-padded local copy (a single block goes through the one-block
// rounds instead). Only the working state that was used is wiped.
template <class V, class V1>
VESK_SM4_INLINE void CbcDecryptLanes(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in,
                                     uint8_t *out, size_t nblocks) {
  constexpr size_t kGroup = 4 * V::kBlocks;
  if (nblocks < 2) {
    CbcDecryptSerial<V1>(rk, iv, in, out, nblocks);
    return;
  }
  uint8_t prev[16], next[16];
  std::memcpy(prev, iv, 16);
  if (nblocks >= 4 * kGroup) {
    typename V::T x4[4][4];
    for (; nblocks >= 4 * kGroup; nblocks -= 4 * kGroup, in += 64 * kGroup, out += 64 * kGroup) {
      std::memcpy(next, in + 16 * (4 * kGroup - 1), 16);
      DecryptChunk<V, 4>(rk, prev, in, out, x4);
      std::memcpy(prev, next, 16);
    }
    Sm4Wipe(x4, sizeof x4);
  }
  if (nblocks != 0) {
    typename V::T x1[1][4];
    for (; nblocks >= kGroup; nblocks -= kGroup, in += 16 * kGroup, out += 16 * kGroup) {
      std::memcpy(next, in + 16 * (kGroup - 1), 16);
      DecryptChunk<V, 1>(rk, prev, in, out, x1);
      std::memcpy(prev, next, 16);
    }
    if (nblocks != 0) {
      uint8_t buf[16 * kGroup] = {};
      std::memcpy(buf, in, 16 * nblocks);
      std::memcpy(next, in + 16 * (nblocks - 1), 16);
      DecryptChunk<V, 1>(rk, prev, buf, buf, x1);
      std::memcpy(out, buf, 16 * nblocks);
      std::memcpy(prev, next, 16);
      Sm4Wipe(buf, sizeof buf);
    }
    Sm4Wipe(x1, sizeof x1);
  }
  std::memcpy(iv, prev, 16);
}

// ---- the kernel table of a SIMD file ----

// The entry points over the one-block lane type V1 (xmm) and, for CBC decryption, the wide
// lane type V. Templates in this anonymous namespace: each kernel file instantiates its own
// copy, built with that file's instruction-set flags.
template <class V1>
uint32_t VecTau(uint32_t a) {
  return TauWith<V1>(a);
}

template <class V1>
void VecExpandKey(const uint32_t mk[4], uint32_t rk[32]) {
  ExpandKeyWith(VecTau<V1>, mk, rk);
}

template <class V1>
void VecBlock(const uint32_t in[4], const uint32_t rk[32], uint32_t out[4]) {
  BlockWith<V1>(in, rk, out);
}

template <class V1>
void VecCbcEncrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                   size_t nblocks) {
  CbcEncryptWith<V1>(rk, iv, in, out, nblocks);
}

template <class V, class V1>
void VecCbcDecrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                   size_t nblocks) {
  CbcDecryptLanes<V, V1>(rk, iv, in, out, nblocks);
}

// The table a kernel file exports, e.g. const Kernels kAesni = VecKernels<AesY, AesX>("aesni").
template <class V, class V1>
constexpr Kernels VecKernels(const char *name) {
  return {name, VecExpandKey<V1>, VecBlock<V1>, VecCbcEncrypt<V1>, VecCbcDecrypt<V, V1>,
          VecTau<V1>};
}

// ---- shared pieces of the lane types ----

// Rotation of every dword by N with two shifts (SSE2 / AVX2).
template <int N>
VESK_SM4_INLINE __m128i Rol128(__m128i v) {
  return _mm_or_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
}

// L(s) ^ x0 with shifts: four independent rotations keep the dependency chain short.
VESK_SM4_INLINE __m128i XorL128(__m128i x0, __m128i s) {
  const __m128i a = _mm_xor_si128(x0, s);
  const __m128i b = _mm_xor_si128(Rol128<2>(s), Rol128<10>(s));
  const __m128i c = _mm_xor_si128(Rol128<18>(s), Rol128<24>(s));
  return _mm_xor_si128(a, _mm_xor_si128(b, c));
}

// The AES-NI form of the S-box: pre-affine by two nibble shuffles, AES SubBytes (aesenclast
// with a zero round key; ShiftRows undone by the caller or harmless), post-affine by two
// nibble shuffles.
VESK_SM4_INLINE __m128i NibbleMap128(__m128i x, __m128i lo, __m128i hi) {
  const __m128i m = _mm_set1_epi8(0x0f);
  return _mm_xor_si128(_mm_shuffle_epi8(lo, _mm_and_si128(x, m)),
                       _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(x, 4), m)));
}

#define VESK_SM4_PRE_L 0x3e, 0xb2, 0x0e, 0x82, 0xbb, 0x37, 0x8b, 0x07, 0xa1, 0x2d, 0x91, 0x1d, 0x24, 0xa8, 0x14, 0x98
#define VESK_SM4_PRE_H 0x00, 0xdc, 0x2e, 0xf2, 0xc5, 0x19, 0xeb, 0x37, 0x08, 0xd4, 0x26, 0xfa, 0xcd, 0x11, 0xe3, 0x3f
#define VESK_SM4_POST_L 0x6c, 0xd4, 0xa6, 0x1e, 0x52, 0xea, 0x98, 0x20, 0x0b, 0xb3, 0xc1, 0x79, 0x35, 0x8d, 0xff, 0x47
#define VESK_SM4_POST_H 0x00, 0xe0, 0x50, 0xb0, 0x9d, 0x7d, 0xcd, 0x2d, 0xc0, 0x20, 0x90, 0x70, 0x5d, 0xbd, 0x0d, 0xed
// InvShiftRows as a byte shuffle.
#define VESK_SM4_ISR 0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3

// GFNI matrices and constants: S(x) = affineinv(affine(x, M1, c1), M2, c2).
constexpr long long kGfniM1 = 0x4C287DB91A22505DLL;
constexpr int kGfniC1 = 0x3E;
constexpr long long kGfniM2 = static_cast<long long>(0xF3AB34A974A6B589ULL);
constexpr int kGfniC2 = 0xD3;

// ---- GFNI: serial rounds in the S-box's input basis ----
//
// A serial round is one long dependency chain: S-box (two GFNI instructions), L (rotations and
// XORs), then the XOR into the next S-box input. Here every word X is kept as Y = M1 X instead,
// with M1 the linear part of the S-box's first affine step (applied to each byte); M1 is linear,
// so the round's XORs stay XORs, and the next S-box input arrives already through that step.
// The rotations of L are split into their part within each byte, which joins the S-box's last
// affine step, and whole-byte rotations, which commute with the byte-wise S-box:
//   M1 L(S(t)) = U0 ^ rol8(U8) ^ rol16(U8) ^ rol24(U24),  U_k = (M1 A_k M2) inv(a) ^ M1 A_k c2,
// with a = M1 t ^ c1 the input of the second GFNI instruction, inv the inversion in GF(2^8),
// A_0 = 1 ^ shl2, A_8 = rotl2 and A_24 = 1 ^ shr6 (per byte). Each U_k is one GF2P8AFFINEINVQB.
// Keeping a second copy of the state rotated by 8 bits (b = rol8(a)) lets every term come out
// of a GFNI instruction unrotated or behind a single rotation, two XOR levels from the next
// input:
//   a' = B ^ U0(a) ^ U8(b) ^ rol8(U8(b)) ^ rol24(U24(a)),
//   b' = rol8(B) ^ U0(b) ^ U24(a) ^ rol8(U8(b)) ^ rol16(U8(b)),
// where B = Y_i ^ Y_{i+2} ^ Y_{i+3} ^ K_{i+1} does not depend on the chain and K_i = M1 rk_i ^ c1.
// Measured on a GFNI + AVX-512 core: about 10 cycles per round against 14 for the plain round
// (S-box, then L), whose own chain is about 11.
constexpr long long kGfniM1Inverse = static_cast<long long>(0xB3A4F5863284728BULL);
constexpr long long kGfniU0 = 0x040DB891E9A481B7LL;  // M1 A_0 M2
constexpr int kGfniU0C = 0x72;                       // M1 A_0 c2
constexpr long long kGfniU8 = 0x2C020425162040ADLL;  // M1 A_8 M2
constexpr int kGfniU8C = 0x63;                       // M1 A_8 c2
constexpr long long kGfniU24 = 0x280FBCB4FF84C11ALL;  // M1 A_24 M2
constexpr int kGfniU24C = 0x11;                       // M1 A_24 c2

// Each byte through M1 (and c1 when kC1 is c1). (These helpers are templates so that files
// built without GFNI, which include this header too, never compile them.)
template <class V1, int kC1 = 0>
VESK_SM4_INLINE __m128i InputBasis(__m128i x) {
  return _mm_gf2p8affine_epi64_epi8(x, _mm_set1_epi64x(kGfniM1), kC1);
}

template <class V1>
VESK_SM4_INLINE __m128i WordBasis(__m128i y) {
  return _mm_gf2p8affine_epi64_epi8(y, _mm_set1_epi64x(kGfniM1Inverse), 0);
}

// K_i = M1 rk_i ^ c1 for the 32 round keys.
template <class V1>
VESK_SM4_INLINE void InputBasisKeys(const uint32_t rk[32], uint32_t k[32]) {
  for (size_t i = 0; i < 32; i += 4) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rk + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(k + i), InputBasis<V1, kGfniC1>(r));
  }
}

// 32 rounds on y = (Y0, Y1, Y2, Y3), each word broadcast in its register, with the keys K of
// InputBasisKeys; y ends as (Y35, Y34, Y33, Y32). V1 supplies Xor3 and Rol<8 | 16 | 24>.
template <class V1>
VESK_SM4_INLINE void RoundsInInputBasis(const uint32_t k[32], __m128i (&y)[4]) {
  const __m128i u0 = _mm_set1_epi64x(kGfniU0), u8 = _mm_set1_epi64x(kGfniU8),
                u24 = _mm_set1_epi64x(kGfniU24);
  __m128i a = V1::Xor3(y[1], y[2], _mm_xor_si128(y[3], V1::Bcast32(k[0])));
  __m128i b = V1::template Rol<8>(a);
#pragma GCC unroll 32
  for (int r = 0; r < 32; ++r) {
    // y[r % 4] holds Y_r and receives Y_{r+4}.
    const __m128i u8b = _mm_gf2p8affineinv_epi64_epi8(b, u8, kGfniU8C);
    const __m128i u24a = _mm_gf2p8affineinv_epi64_epi8(a, u24, kGfniU24C);
    const __m128i u0a = _mm_gf2p8affineinv_epi64_epi8(a, u0, kGfniU0C);
    const __m128i u0b = _mm_gf2p8affineinv_epi64_epi8(b, u0, kGfniU0C);
    const __m128i shared = V1::template Rol<8>(u8b);
    const __m128i only_a = V1::template Rol<24>(u24a);
    const __m128i only_b = V1::template Rol<16>(u8b);
    if (r != 31) {
      const __m128i c = V1::Xor3(y[(r + 2) % 4], y[(r + 3) % 4], V1::Bcast32(k[r + 1]));
      const __m128i bw = _mm_xor_si128(c, y[r % 4]);
      // rol8 of a word off the chain as a byte shuffle, which does not take the ports of
      // the GFNI instructions.
      const __m128i bw8 = _mm_shuffle_epi8(
          bw, _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
      a = V1::Xor3(V1::Xor3(bw, u0a, u8b), shared, only_a);
      b = V1::Xor3(V1::Xor3(bw8, u0b, u24a), shared, only_b);
      y[r % 4] = _mm_xor_si128(a, c);
    } else {
      y[r % 4] = V1::Xor3(V1::Xor3(y[r % 4], u0a, u8b), shared, only_a);
    }
  }
  ReverseWords(y);
}

// The 32 rounds and R on one block of words (out may be in).
template <class V1>
void GfniBlock(const uint32_t in[4], const uint32_t rk[32], uint32_t out[4]) {
  alignas(16) uint32_t k[32];
  InputBasisKeys<V1>(rk, k);
  __m128i y[1][4];
  SplitWords<V1>(InputBasis<V1>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in))), y);
  RoundsInInputBasis<V1>(k, y[0]);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), WordBasis<V1>(JoinWords(y)));
  Sm4Wipe(y, sizeof y);
  Sm4Wipe(k, sizeof k);
}

// Serial CBC encryption: the state stays in the input basis from block to block (the next
// block's words are M1 P ^ Y of this block's output words); only the cipher text goes back.
template <class V1>
void GfniCbcEncrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                    size_t nblocks) {
  alignas(16) uint32_t k[32];
  InputBasisKeys<V1>(rk, k);
  __m128i y[1][4], p[1][4];
  SplitWords<V1>(
      InputBasis<V1>(Bswap32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(iv)))), y);
  for (; nblocks != 0; --nblocks, in += 16, out += 16) {
    SplitWords<V1>(
        InputBasis<V1>(Bswap32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)))), p);
    for (int i = 0; i < 4; ++i) y[0][i] = _mm_xor_si128(y[0][i], p[0][i]);
    RoundsInInputBasis<V1>(k, y[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), Bswap32x4(WordBasis<V1>(JoinWords(y))));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(iv), Bswap32x4(WordBasis<V1>(JoinWords(y))));
  Sm4Wipe(y, sizeof y);
  Sm4Wipe(p, sizeof p);
  Sm4Wipe(k, sizeof k);
}

// CBC decryption: one block through the serial rounds, more through the lanes of V.
template <class V, class V1>
void GfniCbcDecrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                    size_t nblocks) {
  if (nblocks >= 2) {
    CbcDecryptLanes<V, V1>(rk, iv, in, out, nblocks);
    return;
  }
  if (nblocks == 0) return;
  alignas(16) uint32_t k[32];
  InputBasisKeys<V1>(rk, k);
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  __m128i y[1][4];
  SplitWords<V1>(InputBasis<V1>(Bswap32x4(c)), y);
  RoundsInInputBasis<V1>(k, y[0]);
  const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(iv));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                   _mm_xor_si128(Bswap32x4(WordBasis<V1>(JoinWords(y))), prev));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(iv), c);
  Sm4Wipe(y, sizeof y);
  Sm4Wipe(k, sizeof k);
}

// The table of a GFNI kernel file: serial work in the input basis, CBC decryption of two
// blocks or more in the lanes of V.
template <class V, class V1>
constexpr Kernels GfniKernels(const char *name) {
  return {name, VecExpandKey<V1>, GfniBlock<V1>, GfniCbcEncrypt<V1>, GfniCbcDecrypt<V, V1>,
          VecTau<V1>};
}

// Data movement of 256-bit lanes (two blocks per register), AVX2.
struct Lanes256 {
  using T = __m256i;
  static constexpr size_t kBlocks = 2;
  static VESK_SM4_INLINE T Load(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  }
  static VESK_SM4_INLINE void Store(uint8_t *p, T v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
  }
  static VESK_SM4_INLINE T Xor(T a, T b) { return _mm256_xor_si256(a, b); }
  static VESK_SM4_INLINE T Xor4(T b, T c, T d, T k) { return Xor(Xor(Xor(b, c), k), d); }
  static VESK_SM4_INLINE T Bcast32(uint32_t k) { return _mm256_set1_epi32(static_cast<int>(k)); }
  static VESK_SM4_INLINE T Bswap32(T v) {
    return _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(_mm_setr_epi8(
                                      3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12)));
  }
  static VESK_SM4_INLINE T UnpackLo32(T a, T b) { return _mm256_unpacklo_epi32(a, b); }
  static VESK_SM4_INLINE T UnpackHi32(T a, T b) { return _mm256_unpackhi_epi32(a, b); }
  static VESK_SM4_INLINE T UnpackLo64(T a, T b) { return _mm256_unpacklo_epi64(a, b); }
  static VESK_SM4_INLINE T UnpackHi64(T a, T b) { return _mm256_unpackhi_epi64(a, b); }
  static VESK_SM4_INLINE T BcastBlock(const uint8_t *p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  }
  // The blocks one position earlier: (last block of prev, first block of cur).
  static VESK_SM4_INLINE T PrevBlocks(T cur, T prev) {
    return _mm256_permute2x128_si256(prev, cur, 0x21);
  }
  template <int N>
  static VESK_SM4_INLINE T Rol(T v) {
    return _mm256_or_si256(_mm256_slli_epi32(v, N), _mm256_srli_epi32(v, 32 - N));
  }
  static VESK_SM4_INLINE T XorL(T x0, T s) {
    const T a = Xor(x0, s);
    const T b = Xor(Rol<2>(s), Rol<10>(s));
    const T c = Xor(Rol<18>(s), Rol<24>(s));
    return Xor(a, Xor(b, c));
  }
};

// One block in xmm registers with SSE/AVX shifts.
struct Lanes128 {
  using T = __m128i;
  static VESK_SM4_INLINE T Xor4(T b, T c, T d, T k) {
    return _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(b, c), k), d);
  }
  static VESK_SM4_INLINE T Bcast32(uint32_t k) { return _mm_set1_epi32(static_cast<int>(k)); }
  static VESK_SM4_INLINE T XorL(T x0, T s) { return XorL128(x0, s); }
};

}  // namespace
}  // namespace sm4impl
}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM4_IMPL_VEC_H
