// SM4 in plain C++ without table lookups: the S-box is computed with 64-bit SWAR arithmetic on
// eight bytes at once, as S(x) = M2 * inv(M1 * x + c1) + c2, where inv is the inverse in the
// AES field GF(2^8)/0x11B (x^254, zero to zero) and M1, M2 map between the SM4 and AES fields.
// Every step is shifts, masks, XORs and subtractions on whole words: no load or branch depends
// on a key, state or data value. Decryption runs two blocks per word (one per 32-bit half).
#include <cstring>

#include "sm4_impl.h"

namespace cryptoext {
namespace sm4impl {
namespace {

using W = uint64_t;

constexpr W kLsb = 0x0101010101010101ull;

constexpr W Bcast(uint8_t c) { return kLsb * c; }

// Multiplication in GF(2^8)/0x11B (compile-time helper).
constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  unsigned r = 0, x = a;
  for (int i = 0; i < 8; ++i) {
    if ((b >> i) & 1u) r ^= x;
    x = (x << 1) ^ ((x & 0x80u) != 0 ? 0x11bu : 0u);
  }
  return static_cast<uint8_t>(r);
}

constexpr uint8_t GfPow2k(uint8_t a, int k) {
  for (int i = 0; i < k; ++i) a = GfMul(a, a);
  return a;
}

// An 8x8 bit matrix as the images of the eight input bits, plus a constant.
struct Affine {
  W col[8];
  W c;
};

// From a matrix qword in the GF2P8AFFINEQB encoding: output bit i = parity(byte[7 - i] & x).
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

// The affine map x -> (M * x + c)^(2^k).
constexpr Affine MakeAffine(uint64_t m, uint8_t c, int k) {
  Affine a{};
  for (int j = 0; j < 8; ++j) {
    a.col[j] = Bcast(GfPow2k(ApplyQword(m, static_cast<uint8_t>(1u << j)), k));
  }
  a.c = Bcast(GfPow2k(c, k));
  return a;
}

constexpr uint64_t kIdentity = 0x0102040810204080ull;
constexpr Affine kPre = MakeAffine(0x4C287DB91A22505Dull, 0x3E, 0);     // x -> M1 x + c1
constexpr Affine kPreSq = MakeAffine(0x4C287DB91A22505Dull, 0x3E, 1);   // its square
constexpr Affine kPow4 = MakeAffine(kIdentity, 0, 2);                   // y -> y^4
constexpr Affine kPow16 = MakeAffine(kIdentity, 0, 4);                  // y -> y^16
constexpr Affine kPost = MakeAffine(0xF3AB34A974A6B589ull, 0xD3, 0);    // y -> M2 y + c2

// 0x01 in every byte whose bit |j| is set becomes 0xff (no carry crosses bytes).
inline W Spread(W x, int j) {
  const W m = (x >> j) & kLsb;
  return (m << 8) - m;
}

inline W Apply(const Affine &a, W x) {
  W r = a.c;
  for (int j = 0; j < 8; ++j) r ^= Spread(x, j) & a.col[j];
  return r;
}

// Product in GF(2^8)/0x11B of every byte pair.
inline W Mul(W a, W b) {
  W r = 0;
  for (int i = 0; i < 8; ++i) {
    r ^= a & Spread(b, i);
    a = ((a << 1) & Bcast(0xfe)) ^ (Spread(a, 7) & Bcast(0x1b));
  }
  return r;
}

// The SM4 S-box on all eight bytes. inv(x) = x^254 = (x^15)^16 * x^14 with
// x^15 = x^12 * x^3, x^14 = x^12 * x^2, x^12 = (x^3)^4, x^3 = x^2 * x.
inline W SboxBytes(W u) {
  const W x = Apply(kPre, u);
  const W x2 = Apply(kPreSq, u);
  const W x3 = Mul(x2, x);
  const W x12 = Apply(kPow4, x3);
  const W x15 = Mul(x12, x3);
  const W x14 = Mul(x12, x2);
  const W x254 = Mul(Apply(kPow16, x15), x14);
  return Apply(kPost, x254);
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
void Rounds(const uint32_t rk[32], W x[4]) {
  for (int r = 0; r < 32; ++r) {
    const W k = W{rk[r]} * 0x0000000100000001ull;
    const W t = x[(r + 1) % 4] ^ x[(r + 2) % 4] ^ x[(r + 3) % 4] ^ k;
    x[r % 4] ^= L2x32(SboxBytes(t));
  }
  W t = x[0];
  x[0] = x[3];
  x[3] = t;
  t = x[1];
  x[1] = x[2];
  x[2] = t;
}

void ExpandKey(const uint32_t mk[4], uint32_t rk[32]) { ExpandKeyWith(Tau, mk, rk); }

void Block(const uint32_t in[4], const uint32_t rk[32], uint32_t out[4]) {
  W x[4] = {in[0], in[1], in[2], in[3]};
  Rounds(rk, x);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint32_t>(x[i]);
  Sm4Wipe(x, sizeof x);
}

void CbcEncrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                size_t nblocks) {
  W c[4];
  for (int i = 0; i < 4; ++i) c[i] = Be32(iv + 4 * i);
  for (; nblocks != 0; --nblocks, in += 16, out += 16) {
    for (int i = 0; i < 4; ++i) c[i] = static_cast<uint32_t>(c[i]) ^ Be32(in + 4 * i);
    Rounds(rk, c);
    for (int i = 0; i < 4; ++i) PutBe32(out + 4 * i, static_cast<uint32_t>(c[i]));
  }
  for (int i = 0; i < 4; ++i) PutBe32(iv + 4 * i, static_cast<uint32_t>(c[i]));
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
    for (int i = 0; i < 4; ++i) {
      x[i] = Be32(cur + 4 * i) | (n == 2 ? W{Be32(cur + 16 + 4 * i)} << 32 : 0);
    }
    Rounds(rk, x);
    for (int i = 0; i < 4; ++i) {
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
