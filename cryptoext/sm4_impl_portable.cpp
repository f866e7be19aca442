// SM4 in plain C++ without table lookups: the S-box is a bitsliced circuit evaluated on eight
// bytes at once in 64-bit words (below). Every step is shifts, ANDs and XORs on whole words:
// no load or branch depends on a key, state or data value. Decryption runs two blocks per word
// (one per 32-bit half).
#include <cstring>

#include "sm4_impl.h"

namespace cryptoext {
namespace sm4impl {
namespace {

using W = uint64_t;

constexpr W kLsb = 0x0101010101010101ull;

// The S-box as a circuit of AND and XOR gates on "bit planes": plane j holds bit j of every
// byte, in bit 0 of that byte. S(x) = Post(AES-S(Pre(x))): Pre and Post are affine maps
// (matrices in the GF2P8AFFINEQB encoding: output bit i = parity(row byte 7 - i & x) ^ c.i)
// that take the SM4 field to the AES field and back, and AES-S is the AES S-box computed by
// the 113-gate circuit of Boyar and Peralta.
constexpr uint64_t kPreMatrix = 0x4C287DB91A22505Dull;
constexpr unsigned kPreConstant = 0x3E;
constexpr uint64_t kPostMatrix = 0x480E4C47651DBAD3ull;
constexpr unsigned kPostConstant = 0x6C;

template <uint64_t M, unsigned C>
inline void AffinePlanes(const W (&in)[8], W (&out)[8]) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    W acc = ((C >> i) & 1u) != 0 ? kLsb : 0;
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      if (((M >> (8 * (7 - i) + j)) & 1u) != 0) acc ^= in[j];  // branches on constants only
    }
    out[i] = acc;
  }
}

// The bottom (linear) layer of the circuit followed by Post, as one affine map from the 18
// products M46..M63 to the output byte: the output is c XOR the columns of the products that
// are 1. Derived at compile time from the circuit's own equations.
constexpr uint8_t ApplyQword(uint64_t m, uint8_t x) {
  unsigned r = 0;
  for (int i = 0; i < 8; ++i) {
    unsigned row = static_cast<unsigned>(m >> (8 * (7 - i))) & x & 0xffu;
    unsigned parity = 0;
    for (; row != 0; row &= row - 1) parity ^= 1u;
    r |= parity << i;
  }
  return static_cast<uint8_t>(r);
}

// The circuit's bottom layer: AES S-box output byte from M46..M63 (bit k - 46 of |m|).
constexpr uint8_t Bottom(uint32_t m) {
  unsigned v[64] = {};
  for (int k = 46; k < 64; ++k) v[k] = (m >> (k - 46)) & 1u;
  const unsigned M46 = v[46], M47 = v[47], M48 = v[48], M49 = v[49], M50 = v[50], M51 = v[51];
  const unsigned M52 = v[52], M53 = v[53], M54 = v[54], M55 = v[55], M56 = v[56], M57 = v[57];
  const unsigned M58 = v[58], M59 = v[59], M60 = v[60], M61 = v[61], M62 = v[62], M63 = v[63];
  const unsigned L0 = M61 ^ M62, L1 = M50 ^ M56, L2 = M46 ^ M48, L3 = M47 ^ M55, L4 = M54 ^ M58;
  const unsigned L5 = M49 ^ M61, L6 = M62 ^ L5, L7 = M46 ^ L3, L8 = M51 ^ M59, L9 = M52 ^ M53;
  const unsigned L10 = M53 ^ L4, L11 = M60 ^ L2, L12 = M48 ^ M51, L13 = M50 ^ L0;
  const unsigned L14 = M52 ^ M61, L15 = M55 ^ L1, L16 = M56 ^ L0, L17 = M57 ^ L1;
  const unsigned L18 = M58 ^ L8, L19 = M63 ^ L4, L20 = L0 ^ L1, L21 = L1 ^ L7, L22 = L3 ^ L12;
  const unsigned L23 = L18 ^ L2, L24 = L15 ^ L9, L25 = L6 ^ L10, L26 = L7 ^ L9, L27 = L8 ^ L10;
  const unsigned L28 = L11 ^ L14, L29 = L11 ^ L17;
  const unsigned S0 = L6 ^ L24, S1 = 1u ^ L16 ^ L26, S2 = 1u ^ L19 ^ L28, S3 = L6 ^ L21;
  const unsigned S4 = L20 ^ L22, S5 = L25 ^ L29, S6 = 1u ^ L13 ^ L27, S7 = 1u ^ L6 ^ L23;
  return static_cast<uint8_t>(S0 << 7 | S1 << 6 | S2 << 5 | S3 << 4 | S4 << 3 | S5 << 2 |
                              S6 << 1 | S7);
}

struct BottomMap {
  W col[18];
  W c;
};

constexpr BottomMap MakeBottomMap() {
  BottomMap b{};
  const uint8_t zero = Bottom(0);
  for (int k = 0; k < 18; ++k) {
    b.col[k] = ApplyQword(kPostMatrix, static_cast<uint8_t>(Bottom(1u << k) ^ zero));
  }
  b.c = kLsb * (ApplyQword(kPostMatrix, zero) ^ kPostConstant);
  return b;
}

constexpr BottomMap kBottom = MakeBottomMap();

// SM4 S-box from the planes of Pre(x) (y[7] the most significant bit): the top and middle
// layers of the circuit, then the bottom layer with Post folded in (kBottom).
inline W SboxFromPlanes(const W (&y)[8]) {
  const W U0 = y[7], U1 = y[6], U2 = y[5], U3 = y[4], U4 = y[3], U5 = y[2], U6 = y[1], U7 = y[0];
  const W T1 = U0 ^ U3, T2 = U0 ^ U5, T3 = U0 ^ U6, T4 = U3 ^ U5, T5 = U4 ^ U6, T6 = T1 ^ T5;
  const W T7 = U1 ^ U2, T8 = U7 ^ T6, T9 = U7 ^ T7, T10 = T6 ^ T7, T11 = U1 ^ U5, T12 = U2 ^ U5;
  const W T13 = T3 ^ T4, T14 = T6 ^ T11, T15 = T5 ^ T11, T16 = T5 ^ T12, T17 = T9 ^ T16;
  const W T18 = U3 ^ U7, T19 = T7 ^ T18, T20 = T1 ^ T19, T21 = U6 ^ U7, T22 = T7 ^ T21;
  const W T23 = T2 ^ T22, T24 = T2 ^ T10, T25 = T20 ^ T17, T26 = T3 ^ T16, T27 = T1 ^ T12;
  const W M1 = T13 & T6, M2 = T23 & T8, M3 = T14 ^ M1, M4 = T19 & U7, M5 = M4 ^ M1;
  const W M6 = T3 & T16, M7 = T22 & T9, M8 = T26 ^ M6, M9 = T20 & T17, M10 = M9 ^ M6;
  const W M11 = T1 & T15, M12 = T4 & T27, M13 = M12 ^ M11, M14 = T2 & T10, M15 = M14 ^ M11;
  const W M16 = M3 ^ M2, M17 = M5 ^ T24, M18 = M8 ^ M7, M19 = M10 ^ M15, M20 = M16 ^ M13;
  const W M21 = M17 ^ M15, M22 = M18 ^ M13, M23 = M19 ^ T25, M24 = M22 ^ M23, M25 = M22 & M20;
  const W M26 = M21 ^ M25, M27 = M20 ^ M21, M28 = M23 ^ M25, M29 = M28 & M27, M30 = M26 & M24;
  const W M31 = M20 & M23, M32 = M27 & M31, M33 = M27 ^ M25, M34 = M21 & M22, M35 = M24 & M34;
  const W M36 = M24 ^ M25, M37 = M21 ^ M29, M38 = M32 ^ M33, M39 = M23 ^ M30, M40 = M35 ^ M36;
  const W M41 = M38 ^ M40, M42 = M37 ^ M39, M43 = M37 ^ M38, M44 = M39 ^ M40, M45 = M42 ^ M41;
  const W M46 = M44 & T6, M47 = M40 & T8, M48 = M39 & U7, M49 = M43 & T16, M50 = M38 & T9;
  const W M51 = M37 & T17, M52 = M42 & T15, M53 = M45 & T27, M54 = M41 & T10, M55 = M44 & T13;
  const W M56 = M40 & T23, M57 = M39 & T19, M58 = M43 & T3, M59 = M38 & T22, M60 = M37 & T20;
  const W M61 = M42 & T1, M62 = M45 & T4, M63 = M41 & T2;
  const W m[18] = {M46, M47, M48, M49, M50, M51, M52, M53, M54,
                   M55, M56, M57, M58, M59, M60, M61, M62, M63};
  // Each product holds 0 or 1 per byte, so multiplying by a byte constant places that
  // constant in the bytes where it is 1 (no carry crosses bytes).
  W r = kBottom.c;
#pragma GCC unroll 18
  for (int k = 0; k < 18; ++k) r ^= m[k] * kBottom.col[k];
  return r;
}

// The SM4 S-box on all eight bytes of a word.
inline W SboxBytes(W u) {
  W p[8], y[8];
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) p[j] = (u >> j) & kLsb;
  AffinePlanes<kPreMatrix, kPreConstant>(p, y);
  return SboxFromPlanes(y);
}

uint32_t Tau(uint32_t a) { return static_cast<uint32_t>(SboxBytes(a)); }

// Rotation of both 32-bit halves.
template <unsigned N>
inline W Rotl2x32(W x) {
  constexpr W lo = ((W{1} << N) - 1) * 0x0000000100000001ull;
  return ((x << N) & ~lo) | ((x >> (32 - N)) & lo);
}

inline W L2x32(W b) {
  return b ^ Rotl2x32<2>(b) ^ Rotl2x32<10>(b) ^ Rotl2x32<18>(b) ^ Rotl2x32<24>(b);
}

// 32 rounds on two blocks (one per 32-bit half of each word); x ends as (X35, X34, X33, X32).
void Rounds(const uint32_t rk[32], W (&x)[4]) {
  for (int r = 0; r < 32; ++r) {
    const W k = W{rk[r]} * 0x0000000100000001ull;
    const W t = x[(r + 1) % 4] ^ x[(r + 2) % 4] ^ x[(r + 3) % 4] ^ k;
    x[r % 4] ^= L2x32(SboxBytes(t));
  }
  ReverseWords(x);
}

void ExpandKey(const uint32_t mk[4], uint32_t rk[32]) { ExpandKeyWith(Tau, mk, rk); }

void Block(const uint32_t in[4], const uint32_t rk[32], uint32_t out[4]) {
  W x[4] = {in[0], in[1], in[2], in[3]};
  Rounds(rk, x);
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<uint32_t>(x[i]);
  Sm4Wipe(x, sizeof x);
}

void CbcEncrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                size_t nblocks) {
  W c[4];
  for (size_t i = 0; i < 4; ++i) c[i] = Be32(iv + 4 * i);
  for (; nblocks != 0; --nblocks, in += 16, out += 16) {
    for (size_t i = 0; i < 4; ++i) c[i] = static_cast<uint32_t>(c[i]) ^ Be32(in + 4 * i);
    Rounds(rk, c);
    for (size_t i = 0; i < 4; ++i) PutBe32(out + 4 * i, static_cast<uint32_t>(c[i]));
  }
  for (size_t i = 0; i < 4; ++i) PutBe32(iv + 4 * i, static_cast<uint32_t>(c[i]));
  Sm4Wipe(c, sizeof c);
}

void CbcDecrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                size_t nblocks) {
  uint8_t prev[16], cur[32];
  std::memcpy(prev, iv, 16);
  W x[4];
  while (nblocks != 0) {
    const size_t n = nblocks >= 2 ? 2 : 1;
    std::memcpy(cur, in, 16 * n);  // read before |out| (possibly |in|) is written
    for (size_t i = 0; i < 4; ++i) {
      x[i] = Be32(cur + 4 * i) | (n == 2 ? W{Be32(cur + 16 + 4 * i)} << 32 : 0);
    }
    Rounds(rk, x);
    for (size_t i = 0; i < 4; ++i) {
      PutBe32(out + 4 * i, static_cast<uint32_t>(x[i]) ^ Be32(prev + 4 * i));
      if (n == 2) PutBe32(out + 16 + 4 * i, static_cast<uint32_t>(x[i] >> 32) ^ Be32(cur + 4 * i));
    }
    std::memcpy(prev, cur + 16 * (n - 1), 16);
    in += 16 * n;
    out += 16 * n;
    nblocks -= n;
  }
  std::memcpy(iv, prev, 16);
  Sm4Wipe(x, sizeof x);
}

}  // namespace

const Kernels kPortable = {"portable", ExpandKey, Block, CbcEncrypt, CbcDecrypt, Tau};

}  // namespace sm4impl
}  // namespace cryptoext
