// ZUC-128 key-stream generator: LFSR over GF(2^31 - 1), bit reorganisation and F, with the
// S-boxes computed instead of looked up. A table lookup indexed by the generator's state would
// leave the state's bytes in the cache's footprint; every implementation here touches the same
// memory and takes the same branches whatever the key, IV and state are.
//
// The S-boxes' structure (checked against the published tables on all 256 inputs by the tests):
//   S1(x) = M * inv(x) XOR 0x55 in GF(2^8) modulo x^8+x^7+x^3+x+1, M an 8x8 bit matrix, so it
//     maps onto the AES field by a field isomorphism: GFNI computes it with two instructions,
//     AES-NI with aesenclast between two affine maps;
//   S0(x) with x = x1 || x2 (x1 the high nibble): t = x1 ^ P1[x2], y2 = x2 ^ P2[t],
//     y1 = t ^ P3[y2], S0 = rotl8(y1 || y2, 5); three 16-entry lookups, done as pshufb or as
//     masked selections, never as memory reads.
#include <cstdlib>
#include <cstring>

#include "sm3_internal.h"
#include "zuc_internal.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESK_ZUC_X86 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define VESK_ZUC_X86 0
#endif

#define VESK_ZUC_INLINE inline __attribute__((always_inline))

namespace cryptoext {
namespace detail {
namespace {

using detail::Rotl;

constexpr uint32_t kD[16] = {0x44d7, 0x26bc, 0x626b, 0x135e, 0x5789, 0x35e2, 0x7135, 0x09af,
                             0x4d78, 0x2f13, 0x6bc4, 0x1af1, 0x5e26, 0x3c4d, 0x789a, 0x47ac};

constexpr uint32_t kMask31 = 0x7fffffffu;

// Addition modulo 2^31 - 1 of two values in [0, 2^31 - 1].
VESK_ZUC_INLINE uint32_t AddM(uint32_t a, uint32_t b) {
  const uint32_t c = a + b;
  return (c & kMask31) + (c >> 31);
}

// Multiplication by 2^k modulo 2^31 - 1: a 31-bit rotation.
VESK_ZUC_INLINE uint32_t MulPow2(uint32_t x, unsigned k) {
  return ((x << k) | (x >> (31 - k))) & kMask31;
}

VESK_ZUC_INLINE uint32_t L1(uint32_t x) {
  return x ^ Rotl(x, 2) ^ Rotl(x, 10) ^ Rotl(x, 18) ^ Rotl(x, 24);
}

VESK_ZUC_INLINE uint32_t L2(uint32_t x) {
  return x ^ Rotl(x, 8) ^ Rotl(x, 14) ^ Rotl(x, 22) ^ Rotl(x, 30);
}

VESK_ZUC_INLINE void LoadKey(ZucState *st, const uint8_t key[16], const uint8_t iv[16]) {
  for (int i = 0; i < 16; ++i) {
    st->s[i] = (uint32_t{key[i]} << 23) | (kD[i] << 8) | uint32_t{iv[i]};
  }
  st->r1 = st->r2 = 0;
}

VESK_ZUC_INLINE void BitReorganization(ZucState *st) {
  const uint32_t *s = st->s;
  st->x0 = ((s[15] & 0x7fff8000u) << 1) | (s[14] & 0xffffu);
  st->x1 = ((s[11] & 0xffffu) << 16) | (s[9] >> 15);
  st->x2 = ((s[7] & 0xffffu) << 16) | (s[5] >> 15);
  st->x3 = ((s[2] & 0xffffu) << 16) | (s[0] >> 15);
}

// The LFSR's next cell s16 from s0, s4, s10, s13, s15; |u| is W >> 1 in the initialisation
// mode and 0 in the working mode.
VESK_ZUC_INLINE uint32_t LfsrNext(uint32_t s0, uint32_t s4, uint32_t s10, uint32_t s13,
                                  uint32_t s15, uint32_t u) {
  uint32_t v = s0;
  v = AddM(v, MulPow2(s0, 8));
  v = AddM(v, MulPow2(s4, 20));
  v = AddM(v, MulPow2(s10, 21));
  v = AddM(v, MulPow2(s13, 17));
  v = AddM(v, MulPow2(s15, 15));
  v = AddM(v, u);
  // A result of 0 is stored as 2^31 - 1 (the same residue), without a branch on the state:
  // v - 1 has its top bit set only for v == 0.
  return v | ((0u - ((v - 1) >> 31)) & kMask31);
}

// One LFSR step with the cells shifted down.
VESK_ZUC_INLINE void LfsrStep(ZucState *st, uint32_t u) {
  uint32_t *s = st->s;
  const uint32_t v = LfsrNext(s[0], s[4], s[10], s[13], s[15], u);
  std::memmove(s, s + 1, 15 * sizeof s[0]);
  s[15] = v;
}

// ---- Portable: the S-boxes on the eight bytes of a 64-bit word (SWAR), no lookups. ----

constexpr uint64_t kEachByte = 0x0101010101010101u;
constexpr uint64_t kS1Bytes = 0x00ff00ff00ff00ffu;  // bytes 0 and 2 of each 32-bit half

// 0xff in every byte of |x| whose bit |i| is set, 0x00 elsewhere.
VESK_ZUC_INLINE uint64_t SpreadBit(uint64_t x, int i) { return ((x >> i) & kEachByte) * 0xff; }

// Byte-wise product in GF(2^8) modulo x^8+x^7+x^3+x+1 (0x18b).
VESK_ZUC_INLINE uint64_t GfMul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) {
    r ^= a & SpreadBit(b, i);
    a = ((a & 0x7f7f7f7f7f7f7f7fu) << 1) ^ (((a >> 7) & kEachByte) * 0x8b);
  }
  return r;
}

// The columns of squaring in that field, a linear map: column j is x^(2j) reduced by 0x18b.
struct Columns {
  uint8_t c[8];
};

constexpr Columns SquareColumns() {
  Columns cols{};
  for (int j = 0; j < 8; ++j) {
    unsigned v = 1u << (2 * j);
    for (int bit = 14; bit >= 8; --bit) {
      if ((v >> bit) & 1u) v ^= 0x18bu << (bit - 8);
    }
    cols.c[j] = static_cast<uint8_t>(v);
  }
  return cols;
}

constexpr Columns kSquareColumns = SquareColumns();

// The linear map with the given columns, on every byte of |x|.
VESK_ZUC_INLINE uint64_t ByteMatrix(const Columns &cols, uint64_t x) {
  uint64_t r = 0;
  for (int j = 0; j < 8; ++j) r ^= SpreadBit(x, j) & (cols.c[j] * kEachByte);
  return r;
}

VESK_ZUC_INLINE uint64_t GfSquare(uint64_t x) { return ByteMatrix(kSquareColumns, x); }

// Byte-wise inverse x^254 (0 stays 0): x^2, x^3, x^12, x^15, x^240, x^252, x^254.
VESK_ZUC_INLINE uint64_t GfInverse(uint64_t x) {
  const uint64_t x2 = GfSquare(x);
  const uint64_t x3 = GfMul(x2, x);
  const uint64_t x12 = GfSquare(GfSquare(x3));
  const uint64_t x15 = GfMul(x12, x3);
  uint64_t x240 = x15;
  for (int i = 0; i < 4; ++i) x240 = GfSquare(x240);
  return GfMul(GfMul(x240, x12), x2);
}

// The columns of S1's output matrix M: column j is the output for input bit j. M's rows, as
// GFNI encodes them, are the bytes of 0xeddbb77ee3d6bc79 (the most significant byte is the row
// of output bit 0).
constexpr Columns MatrixColumns(uint64_t rows) {
  Columns cols{};
  for (int j = 0; j < 8; ++j) {
    unsigned c = 0;
    for (int i = 0; i < 8; ++i) c |= ((rows >> (8 * (7 - i) + j)) & 1u) << i;
    cols.c[j] = static_cast<uint8_t>(c);
  }
  return cols;
}

constexpr Columns kS1Columns = MatrixColumns(0xeddbb77ee3d6bc79u);

VESK_ZUC_INLINE uint64_t S1Portable(uint64_t x) {
  return ByteMatrix(kS1Columns, GfInverse(x)) ^ (0x55 * kEachByte);
}

// The nibble tables of S0: P1, P2 and Q[n] = rotl8(n, 5) ^ rotl8(P3[n] << 4, 5), so that
// S0 = 2t ^ Q[y2] (for a nibble t, rotl8(t << 4, 5) = 2t).
constexpr uint8_t kP1[16] = {9, 15, 0, 14, 15, 15, 2, 10, 0, 4, 0, 12, 7, 5, 3, 9};
constexpr uint8_t kP2[16] = {8, 13, 6, 5, 7, 0, 12, 4, 11, 1, 14, 10, 15, 3, 9, 2};
constexpr uint8_t kQ[16] = {0x04, 0x2c, 0x54, 0x6c, 0x80, 0xba, 0xd4, 0xfe,
                            0x07, 0x27, 0x5b, 0x6b, 0x81, 0xb3, 0xd9, 0xfb};

// t[n] for the nibble n (0..15) in each byte: a tree of masked selections on the bits of n,
// every entry combined whatever n is.
VESK_ZUC_INLINE uint64_t Select16(const uint8_t (&t)[16], uint64_t n) {
  uint64_t v[8];
  const uint64_t m0 = SpreadBit(n, 0);
  for (size_t k = 0; k < 8; ++k) {
    const uint64_t lo = t[2 * k] * kEachByte, hi = t[2 * k + 1] * kEachByte;
    v[k] = lo ^ ((lo ^ hi) & m0);
  }
  size_t half = 4;
  for (int bit = 1; bit < 4; ++bit, half /= 2) {
    const uint64_t m = SpreadBit(n, bit);
    for (size_t k = 0; k < half; ++k) v[k] = v[2 * k] ^ ((v[2 * k] ^ v[2 * k + 1]) & m);
  }
  return v[0];
}

VESK_ZUC_INLINE uint64_t S0Portable(uint64_t x) {
  constexpr uint64_t kLow = 0x0f * kEachByte;
  const uint64_t lo = x & kLow, hi = (x >> 4) & kLow;
  const uint64_t t = hi ^ Select16(kP1, lo);
  const uint64_t y2 = lo ^ Select16(kP2, t);
  return (t << 1) ^ Select16(kQ, y2);
}

namespace portable {
#define VESK_ZUC_TARGET
VESK_ZUC_INLINE uint64_t Sbox(uint64_t x) {
  return (S1Portable(x) & kS1Bytes) | (S0Portable(x) & ~kS1Bytes);
}
#include "zuc_kernel.inc"
#undef VESK_ZUC_TARGET
}  // namespace portable

#if VESK_ZUC_X86
// ---- x86: both words in one xmm; S0 by three pshufb, S1 by GFNI or AES-NI. ----

#define VESK_ZUC_SSSE3 __attribute__((target("ssse3")))

VESK_ZUC_SSSE3 VESK_ZUC_INLINE __m128i NibbleTable(const uint8_t (&t)[16]) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
}

// t[x & 0x0f] ^ u[x >> 4] for every byte: an affine map given by its two nibble tables.
VESK_ZUC_SSSE3 VESK_ZUC_INLINE __m128i NibbleAffine(__m128i x, __m128i t, __m128i u) {
  const __m128i m0f = _mm_set1_epi8(0x0f);
  return _mm_xor_si128(_mm_shuffle_epi8(t, _mm_and_si128(x, m0f)),
                       _mm_shuffle_epi8(u, _mm_and_si128(_mm_srli_epi16(x, 4), m0f)));
}

VESK_ZUC_SSSE3 VESK_ZUC_INLINE __m128i S0Vector(__m128i x) {
  const __m128i m0f = _mm_set1_epi8(0x0f);
  const __m128i lo = _mm_and_si128(x, m0f);
  const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), m0f);
  const __m128i t = _mm_xor_si128(hi, _mm_shuffle_epi8(NibbleTable(kP1), lo));
  const __m128i y2 = _mm_xor_si128(lo, _mm_shuffle_epi8(NibbleTable(kP2), t));
  return _mm_xor_si128(_mm_add_epi8(t, t), _mm_shuffle_epi8(NibbleTable(kQ), y2));
}

// S1 from |s1|'s bytes 0 and 2 of each dword, S0 from |s0|'s bytes 1 and 3.
VESK_ZUC_SSSE3 VESK_ZUC_INLINE uint64_t Merge(__m128i s0, __m128i s1) {
  const __m128i m = _mm_set1_epi32(0x00ff00ff);
  return static_cast<uint64_t>(
      _mm_cvtsi128_si64(_mm_or_si128(_mm_and_si128(m, s1), _mm_andnot_si128(m, s0))));
}

namespace gfni {
#define VESK_ZUC_TARGET __attribute__((target("ssse3,gfni")))
// S1 = affineinv(affine(x, M1, 0), M2, 0x55): M1 the isomorphism from the field of S1 onto the
// AES field, M2 = M * M1^-1.
VESK_ZUC_TARGET VESK_ZUC_INLINE uint64_t Sbox(uint64_t words) {
  const __m128i x = _mm_cvtsi64_si128(static_cast<long long>(words));
  const __m128i y = _mm_gf2p8affine_epi64_epi8(
      x, _mm_set1_epi64x(static_cast<long long>(0xdd06c8f01eae7c70u)), 0x00);
  const __m128i s1 = _mm_gf2p8affineinv_epi64_epi8(
      y, _mm_set1_epi64x(static_cast<long long>(0xb903e5360f14f0e3u)), 0x55);
  return Merge(S0Vector(x), s1);
}
#include "zuc_kernel.inc"
#undef VESK_ZUC_TARGET
}  // namespace gfni

namespace aesni {
#define VESK_ZUC_TARGET __attribute__((target("ssse3,aes")))
// The nibble tables of the map into the AES field (before SubBytes) and of the map out of it
// (after), with AES's own affine map and S1's constant folded in.
constexpr uint8_t kPreLow[16] = {0x00, 0x01, 0x32, 0x33, 0x73, 0x72, 0x41, 0x40,
                                 0x75, 0x74, 0x47, 0x46, 0x06, 0x07, 0x34, 0x35};
constexpr uint8_t kPreHigh[16] = {0x00, 0xd9, 0xe8, 0x31, 0xcd, 0x14, 0x25, 0xfc,
                                  0x2d, 0xf4, 0xc5, 0x1c, 0xe0, 0x39, 0x08, 0xd1};
constexpr uint8_t kPostLow[16] = {0xfe, 0xb1, 0x6e, 0x21, 0xb5, 0xfa, 0x25, 0x6a,
                                  0xc9, 0x86, 0x59, 0x16, 0x82, 0xcd, 0x12, 0x5d};
constexpr uint8_t kPostHigh[16] = {0x00, 0x34, 0x42, 0x76, 0x36, 0x02, 0x74, 0x40,
                                   0x66, 0x52, 0x24, 0x10, 0x50, 0x64, 0x12, 0x26};
// InvShiftRows, undoing the ShiftRows inside aesenclast.
constexpr uint8_t kInvShiftRows[16] = {0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3};

VESK_ZUC_TARGET VESK_ZUC_INLINE uint64_t Sbox(uint64_t words) {
  const __m128i x = _mm_cvtsi64_si128(static_cast<long long>(words));
  __m128i y = NibbleAffine(x, NibbleTable(kPreLow), NibbleTable(kPreHigh));
  y = _mm_aesenclast_si128(_mm_shuffle_epi8(y, NibbleTable(kInvShiftRows)), _mm_setzero_si128());
  return Merge(S0Vector(x), NibbleAffine(y, NibbleTable(kPostLow), NibbleTable(kPostHigh)));
}
#include "zuc_kernel.inc"
#undef VESK_ZUC_TARGET
}  // namespace aesni

// CPUID: leaf 1 ECX bit 9 SSSE3, bit 25 AES-NI; leaf 7 ECX bit 8 GFNI.
bool CpuRuns(ZucImpl impl) {
  if (impl == ZucImpl::kPortable) return true;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool ssse3 = (c & (1u << 9)) != 0, aes = (c & (1u << 25)) != 0;
  if (impl == ZucImpl::kAesni) return ssse3 && aes;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return ssse3 && (c & (1u << 8)) != 0;
}
#else
bool CpuRuns(ZucImpl impl) { return impl == ZucImpl::kPortable; }
#endif  // VESK_ZUC_X86

constexpr ZucKernel kPortableKernel = {ZucImpl::kPortable, "portable", portable::Initialize,
                                       portable::Generate, portable::F, portable::SboxWords};
#if VESK_ZUC_X86
constexpr ZucKernel kAesniKernel = {ZucImpl::kAesni, "aesni", aesni::Initialize,
                                    aesni::Generate, aesni::F, aesni::SboxWords};
constexpr ZucKernel kGfniKernel = {ZucImpl::kGfni, "gfni", gfni::Initialize, gfni::Generate,
                                   gfni::F, gfni::SboxWords};
#endif

const ZucKernel &SelectKernel() {
  const ZucImpl order[] = {ZucImpl::kGfni, ZucImpl::kAesni, ZucImpl::kPortable};
  if (const char *forced = std::getenv("VESK_ZUC_IMPL")) {
    for (ZucImpl impl : order) {
      if (std::strcmp(forced, ZucKernelFor(impl).name) == 0 && CpuRuns(impl)) {
        return ZucKernelFor(impl);
      }
    }
  }
  for (ZucImpl impl : order) {
    if (CpuRuns(impl)) return ZucKernelFor(impl);
  }
  return kPortableKernel;
}

}  // namespace

const ZucKernel &ZucKernelFor(ZucImpl impl) {
#if VESK_ZUC_X86
  if (impl == ZucImpl::kGfni) return kGfniKernel;
  if (impl == ZucImpl::kAesni) return kAesniKernel;
#endif
  (void)impl;
  return kPortableKernel;
}

bool ZucImplSupported(ZucImpl impl) { return CpuRuns(impl) && ZucKernelFor(impl).impl == impl; }

const ZucKernel &ZucActiveKernel() {
  static const ZucKernel &kernel = SelectKernel();
  return kernel;
}

uint32_t ZucInitialize(ZucState *st, const uint8_t key[16], const uint8_t iv[16]) {
  return ZucActiveKernel().initialize(st, key, iv);
}

uint32_t ZucNextKey(ZucState *st) {
  uint32_t z = 0;
  ZucActiveKernel().generate(st, &z, 1);
  return z;
}

void ZucGenerate(ZucState *st, uint32_t *out, size_t count) {
  ZucActiveKernel().generate(st, out, count);
}

uint32_t ZucF(ZucState *st) { return ZucActiveKernel().f(st); }

}  // namespace detail
}  // namespace cryptoext
