// SM3 compression function, streaming context and one-shot digest.
#include "sm3.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "sm3_internal.h"

namespace cryptoext {
namespace detail {
namespace {

#define VESK_SM3_INLINE inline __attribute__((always_inline))

constexpr uint32_t Sm3P0(uint32_t x) { return x ^ Rotl(x, 9) ^ Rotl(x, 17); }
constexpr uint32_t Sm3P1(uint32_t x) { return x ^ Rotl(x, 15) ^ Rotl(x, 23); }

// T(j) rotated left by j (mod 32), as every round uses it.
constexpr uint32_t RoundConstant(int j) {
  return Rotl(j < 16 ? 0x79cc4519u : 0x7a879d8au, static_cast<unsigned>(j));
}

// Round J of the compression. The eight working words stay in |s| but change roles from round
// to round instead of being moved: after round J, A is in the slot D had, B in A's, C in B's
// and D in C's (and likewise E..H), so the loop-free code needs no register shuffling.
// |w| is a 16-word window over the expanded message: W[J + 4] is computed on the fly into the
// slot of W[J - 12], which no later round needs.
template <int J>
VESK_SM3_INLINE void Round(uint32_t (&s)[8], uint32_t (&w)[16]) {
  constexpr int a = (4 - J % 4) % 4, b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
  constexpr int e = a + 4, f = b + 4, g = c + 4, h = d + 4;
  if constexpr (J >= 12) {
    constexpr int n = (J + 4) % 16;
    w[n] = Sm3P1(w[n] ^ w[(J + 11) % 16] ^ Rotl(w[(J + 1) % 16], 15)) ^
           Rotl(w[(J + 7) % 16], 7) ^ w[(J + 14) % 16];
  }
  const uint32_t wj = w[J % 16];
  const uint32_t a12 = Rotl(s[a], 12);
  const uint32_t ss1 = Rotl(a12 + s[e] + RoundConstant(J), 7);
  const uint32_t ss2 = ss1 ^ a12;
  uint32_t ff, gg;
  if constexpr (J < 16) {
    ff = s[a] ^ s[b] ^ s[c];
    gg = s[e] ^ s[f] ^ s[g];
  } else {
    ff = ((s[a] ^ s[b]) & (s[b] ^ s[c])) ^ s[b];  // majority
    gg = ((s[f] ^ s[g]) & s[e]) ^ s[g];
  }
  const uint32_t tt1 = ff + s[d] + ss2 + (wj ^ w[(J + 4) % 16]);
  const uint32_t tt2 = gg + s[h] + ss1 + wj;
  s[b] = Rotl(s[b], 9);
  s[d] = tt1;
  s[f] = Rotl(s[f], 19);
  s[h] = Sm3P0(tt2);
}

template <size_t... J>
VESK_SM3_INLINE void CompressBlocks(uint32_t v[8], const uint8_t *data, size_t nblocks,
                                    std::index_sequence<J...>) {
  for (; nblocks != 0; --nblocks, data += 64) {
    uint32_t w[16];
    for (size_t i = 0; i < 16; ++i) w[i] = LoadBe32(data + 4 * i);
    uint32_t s[8];
    for (int i = 0; i < 8; ++i) s[i] = v[i];
    (Round<static_cast<int>(J)>(s, w), ...);
    for (int i = 0; i < 8; ++i) v[i] ^= s[i];
  }
}

void CompressPortable(uint32_t v[8], const uint8_t *data, size_t nblocks) {
  CompressBlocks(v, data, nblocks, std::make_index_sequence<64>{});
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same code built for processors with BMI1/BMI2: the three-operand rotate (rorx) and
// and-not save the register copies that take a large share of each round.
__attribute__((target("bmi,bmi2"))) void CompressBmi2(uint32_t v[8], const uint8_t *data,
                                                      size_t nblocks) {
  CompressBlocks(v, data, nblocks, std::make_index_sequence<64>{});
}

// The rounds below are register-allocated by hand (thirteen registers besides the stack
// pointer); an unoptimised build cannot give them that many and uses the code above.
#if defined(__OPTIMIZE__)
#define VESK_SM3_AVX512_PATH 1

// Processors with AVX-512VL and BMI2: the message expansion runs four words at a time in a
// vector register (rotates and three-way XORs are single instructions there), off the rounds'
// dependency chain, and each round is written out instruction by instruction.
//
// A single message is one long dependency chain, so a round costs the latency from one TT2 to
// the next. Written plainly that is seven steps: P0 (two rotates, two XORs), then GG(E, F, G)
// (and / and-not, then their sum) and SS1 (three-input lea, rotate) side by side, then the
// sums. Two changes take it to six:
//  - GG for round j + 1 is computed inside round j, from the halves of P0: with
//    x = TT2 ^ rol9(TT2) and r = rol17(TT2), E' = x ^ r and
//    GG(E', F', G') = G' ^ (E' & (F' ^ G')) = G' ^ (x & (F' ^ G')) ^ (r & (F' ^ G')),
//    where F' = E and G' = rol19(F) are known early; it is ready one step after E' instead
//    of two.
//  - Every register copy starts from a word that is ready early (F ^ G, B, never the new
//    E or A), the words that do not depend on the chain (H + W_j, D + W'_j, the half of FF
//    that does not involve A) are summed first and SS1 last, and FF is
//    (B & ~(B ^ C)) + (A & (B ^ C)): its two halves never share a bit, so the OR becomes an
//    addition that folds into the sum.
// The order of the instructions also matters for how they are spread over the execution
// ports (measured): SS1 first, then FF, GG, TT2 and P0, then TT1.
#define VESK_SM3_TARGET_AVX512 __attribute__((target("avx512f,avx512vl,bmi,bmi2")))

// SS1 = rol7(rol12(A) + E + T'_j) into ss1, rol12(A) into a12; H += W_j, D += W'_j.
#define VESK_SM3_ASM_SS1                   \
  "rorx $20, %[A], %[a12]\n\t"             \
  "leal %c[K](%q[a12], %q[E]), %[ss1]\n\t" \
  "rorx $25, %[ss1], %[ss1]\n\t"           \
  "addl %[wj], %[H]\n\t"                   \
  "addl %[w1j], %[D]\n\t"
// GG = E ^ F ^ G (rounds 0..15).
#define VESK_SM3_ASM_GG_XOR \
  "movl %[F], %[t1]\n\t"    \
  "xorl %[G], %[t1]\n\t"    \
  "xorl %[E], %[t1]\n\t"    \
  "addl %[t1], %[H]\n\t"
// GG computed by the round before (rounds 16..63).
#define VESK_SM3_ASM_GG_CARRIED "addl %[gg], %[H]\n\t"
// H += SS1 gives TT2; H = P0(TT2) is the new E; F = rol19(F).
#define VESK_SM3_ASM_P0        \
  "addl %[ss1], %[H]\n\t"      \
  "rorx $23, %[H], %[t1]\n\t"  \
  "rorx $15, %[H], %[t2]\n\t"  \
  "xorl %[t1], %[H]\n\t"       \
  "xorl %[t2], %[H]\n\t"       \
  "rorx $13, %[F], %[F]\n\t"
// The same, and gg = GG(E', F', G') for the next round (see above); F' ^ G' is built in gg.
#define VESK_SM3_ASM_P0_NEXT_GG \
  "addl %[ss1], %[H]\n\t"       \
  "rorx $13, %[F], %[F]\n\t"    \
  "movl %[E], %[gg]\n\t"        \
  "xorl %[F], %[gg]\n\t"        \
  "rorx $23, %[H], %[t1]\n\t"   \
  "rorx $15, %[H], %[t2]\n\t"   \
  "xorl %[t1], %[H]\n\t"        \
  "movl %[gg], %[t1]\n\t"       \
  "andl %[H], %[t1]\n\t"        \
  "andl %[t2], %[gg]\n\t"       \
  "xorl %[F], %[gg]\n\t"        \
  "xorl %[t2], %[H]\n\t"        \
  "xorl %[t1], %[gg]\n\t"
// D += FF = A ^ B ^ C (rounds 0..15).
#define VESK_SM3_ASM_FF_XOR \
  "movl %[B], %[t1]\n\t"    \
  "xorl %[C], %[t1]\n\t"    \
  "xorl %[A], %[t1]\n\t"    \
  "addl %[t1], %[D]\n\t"
// D += FF = (B & ~(B ^ C)) + (A & (B ^ C)) (rounds 16..63): where B and C agree the majority
// is B, elsewhere A.
#define VESK_SM3_ASM_FF_MAJ      \
  "movl %[B], %[t1]\n\t"         \
  "xorl %[C], %[t1]\n\t"         \
  "andnl %[B], %[t1], %[t2]\n\t" \
  "andl %[A], %[t1]\n\t"         \
  "addl %[t2], %[D]\n\t"         \
  "addl %[t1], %[D]\n\t"
// D += SS2 = SS1 ^ rol12(A) gives TT1, the new A; B = rol9(B).
#define VESK_SM3_ASM_TT1 \
  "xorl %[ss1], %[a12]\n\t" \
  "addl %[a12], %[D]\n\t"   \
  "rorx $23, %[B], %[B]\n\t"
#define VESK_SM3_ASM_OPERANDS                                                               \
  : [A] "+r"(s[a]), [B] "+r"(s[b]), [C] "+r"(s[c]), [D] "+r"(s[d]), [E] "+r"(s[e]),           \
    [F] "+r"(s[f]), [G] "+r"(s[g]), [H] "+r"(s[h]), [a12] "=&r"(a12), [ss1] "=&r"(ss1),     \
    [t1] "=&r"(t1), [t2] "=&r"(t2), [gg] "+r"(gg)                                           \
  : [K] "i"(static_cast<int32_t>(RoundConstant(J))), [wj] "m"(w[WordSlot(J)]),             \
    [w1j] "m"(w[PrimeSlot(J)])                                                              \
  : "cc"

// The expanded message lives in a ring of groups of four words, small enough to be wiped at
// little cost after every call (short messages hash one block per call): W[4g..4g+3] stays
// from its expansion, four groups before its rounds, until then, so five slots hold W; W' is
// computed three groups before its rounds, so four slots hold it, after those of W.
constexpr size_t kWordSlots = 5, kPrimeSlots = 4;
constexpr size_t kExpandedWords = 4 * (kWordSlots + kPrimeSlots);
constexpr size_t WordSlot(int j) {
  return static_cast<size_t>(j / 4) % kWordSlots * 4 + static_cast<size_t>(j % 4);
}
constexpr size_t PrimeSlot(int j) {
  return 4 * kWordSlots + static_cast<size_t>(j / 4) % kPrimeSlots * 4 + static_cast<size_t>(j % 4);
}

// Round J with W_j and W'_j from the ring |w|; the roles of the words in |s| rotate as in
// Round. |gg| carries GG from round to round (rounds 15..62 compute the next round's).
template <int J>
VESK_SM3_TARGET_AVX512 VESK_SM3_INLINE void RoundAsm(uint32_t (&s)[8], uint32_t &gg,
                                                      const uint32_t *w) {
  constexpr int a = (4 - J % 4) % 4, b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
  constexpr int e = a + 4, f = b + 4, g = c + 4, h = d + 4;
  uint32_t a12, ss1, t1, t2;
  if constexpr (J < 15) {
    __asm__(VESK_SM3_ASM_SS1 VESK_SM3_ASM_FF_XOR VESK_SM3_ASM_GG_XOR VESK_SM3_ASM_P0
                VESK_SM3_ASM_TT1 VESK_SM3_ASM_OPERANDS);
  } else if constexpr (J == 15) {
    __asm__(VESK_SM3_ASM_SS1 VESK_SM3_ASM_FF_XOR VESK_SM3_ASM_GG_XOR VESK_SM3_ASM_P0_NEXT_GG
                VESK_SM3_ASM_TT1 VESK_SM3_ASM_OPERANDS);
  } else if constexpr (J < 63) {
    __asm__(VESK_SM3_ASM_SS1 VESK_SM3_ASM_FF_MAJ VESK_SM3_ASM_GG_CARRIED
                VESK_SM3_ASM_P0_NEXT_GG VESK_SM3_ASM_TT1 VESK_SM3_ASM_OPERANDS);
  } else {
    __asm__(VESK_SM3_ASM_SS1 VESK_SM3_ASM_FF_MAJ VESK_SM3_ASM_GG_CARRIED VESK_SM3_ASM_P0
                VESK_SM3_ASM_TT1 VESK_SM3_ASM_OPERANDS);
  }
}

#undef VESK_SM3_ASM_SS1
#undef VESK_SM3_ASM_GG_XOR
#undef VESK_SM3_ASM_GG_CARRIED
#undef VESK_SM3_ASM_P0
#undef VESK_SM3_ASM_P0_NEXT_GG
#undef VESK_SM3_ASM_FF_XOR
#undef VESK_SM3_ASM_FF_MAJ
#undef VESK_SM3_ASM_TT1
#undef VESK_SM3_ASM_OPERANDS

// W[j..j+3] from the sixteen words before them, x0 = W[j-16..j-13] up to x3 = W[j-4..j-1].
VESK_SM3_TARGET_AVX512 VESK_SM3_INLINE __m128i Expand(__m128i x0, __m128i x1, __m128i x2,
                                                      __m128i x3) {
  const __m128i w16 = x0;
  const __m128i w13 = _mm_alignr_epi32(x1, x0, 3);  // W[j-13..j-10]
  const __m128i w9 = _mm_alignr_epi32(x2, x1, 3);   // W[j-9..j-6]
  const __m128i w6 = _mm_alignr_epi32(x3, x2, 2);   // W[j-6..j-3]
  const __m128i w3 = _mm_srli_si128(x3, 4);         // W[j-3..j-1], 0
  const __m128i t = _mm_ternarylogic_epi32(w16, w9, _mm_rol_epi32(w3, 15), 0x96);
  __m128i r = _mm_ternarylogic_epi32(t, _mm_rol_epi32(t, 15), _mm_rol_epi32(t, 23), 0x96);
  r = _mm_ternarylogic_epi32(r, _mm_rol_epi32(w13, 7), w6, 0x96);
  // W[j+3] still lacks rol15(W[j]) inside P1; P1 is linear, so XOR in P1(rol15(W[j])).
  const __m128i u = _mm_slli_si128(r, 12);
  r = _mm_ternarylogic_epi32(r, _mm_rol_epi32(u, 15), _mm_rol_epi32(u, 30), 0x96);
  return _mm_xor_si128(r, _mm_rol_epi32(u, 6));
}

// Rounds 4G..4G+3, then (for G <= 12) W[16+4G..19+4G] and W'[12+4G..15+4G], which the rounds
// need three groups later at the earliest, into the ring. |x| holds the last sixteen expanded
// words.
template <int G>
VESK_SM3_TARGET_AVX512 VESK_SM3_INLINE void RoundGroup(uint32_t (&s)[8], uint32_t &gg,
                                                       __m128i (&x)[4], uint32_t *w) {
  RoundAsm<4 * G>(s, gg, w);
  RoundAsm<4 * G + 1>(s, gg, w);
  RoundAsm<4 * G + 2>(s, gg, w);
  RoundAsm<4 * G + 3>(s, gg, w);
  if constexpr (G <= 12) {
    const __m128i n = Expand(x[G % 4], x[(G + 1) % 4], x[(G + 2) % 4], x[(G + 3) % 4]);
    constexpr int kNext = 16 + 4 * G;  // index of the first new word
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w + WordSlot(kNext)), n);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w + PrimeSlot(kNext - 4)),
                     _mm_xor_si128(x[(G + 3) % 4], n));
    x[G % 4] = n;
  }
}

template <size_t... G>
VESK_SM3_TARGET_AVX512 VESK_SM3_INLINE void RoundGroups(uint32_t (&s)[8], __m128i (&x)[4],
                                                        uint32_t *w, std::index_sequence<G...>) {
  uint32_t gg = 0;  // set by round 15, first read by round 16
  (RoundGroup<static_cast<int>(G)>(s, gg, x, w), ...);
}

VESK_SM3_TARGET_AVX512 void CompressAvx512(uint32_t v[8], const uint8_t *data,
                                           size_t nblocks) {
  const __m128i byte_swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  uint32_t w[kExpandedWords];  // W and W', see WordSlot
  for (; nblocks != 0; --nblocks, data += 64) {
    __m128i x[4];
    for (size_t i = 0; i < 4; ++i) {
      x[i] = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), byte_swap);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(w + WordSlot(4 * static_cast<int>(i))), x[i]);
    }
    for (size_t i = 0; i < 3; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(w + PrimeSlot(4 * static_cast<int>(i))),
                       _mm_xor_si128(x[i], x[i + 1]));
    }
    // The chaining value goes in and out word by word: left to itself the compiler moves it
    // through a vector register, some fifteen cycles on the chain between two blocks.
    uint32_t s[8];
    for (int i = 0; i < 8; ++i) {
      s[i] = v[i];
      __asm__("" : "+r"(s[i]));
    }
    RoundGroups(s, x, w, std::make_index_sequence<16>{});
    for (int i = 0; i < 8; ++i) __asm__("xorl %1, %0" : "+m"(v[i]) : "r"(s[i]));
  }
  // The expanded words are derived from the message: leave none of them on the stack.
  OPENSSL_cleanse(w, sizeof w);
}

#endif  // __OPTIMIZE__
#endif

using CompressFn = void (*)(uint32_t *, const uint8_t *, size_t);

struct Compressor {
  CompressFn compress;
  const char *name;
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The implementations, fastest first; VESK_SM3_IMPL ("avx512", "bmi2", "portable") forces
// one for the tests when this CPU can run it.
Compressor SelectCompress() {
  __builtin_cpu_init();
  const bool bmi2 = __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("bmi");
  const bool avx512 = bmi2 && __builtin_cpu_supports("avx512f") &&
                      __builtin_cpu_supports("avx512vl");
  if (const char *forced = std::getenv("VESK_SM3_IMPL")) {
    if (std::strcmp(forced, "portable") == 0) return {CompressPortable, "portable"};
    if (std::strcmp(forced, "bmi2") == 0 && bmi2) return {CompressBmi2, "bmi2"};
  }
#if defined(VESK_SM3_AVX512_PATH)
  if (avx512) return {CompressAvx512, "avx512"};
#else
  static_cast<void>(avx512);
#endif
  return bmi2 ? Compressor{CompressBmi2, "bmi2"} : Compressor{CompressPortable, "portable"};
}
#else
Compressor SelectCompress() { return {CompressPortable, "portable"}; }
#endif

const Compressor &Selected() {
  static const Compressor selected = SelectCompress();
  return selected;
}

}  // namespace

void Sm3CompressBlocks(uint32_t v[8], const uint8_t *data, size_t nblocks) {
  Selected().compress(v, data, nblocks);
}

const char *Sm3ImplementationName() { return Selected().name; }

}  // namespace detail

int SM3_Init(SM3_CTX *ctx) {
  if (ctx == nullptr) return 0;
  std::memcpy(ctx->digest, detail::kSm3Iv, sizeof ctx->digest);
  ctx->nblocks = 0;
  ctx->num = 0;
  return 1;
}

int SM3_Update(SM3_CTX *ctx, const void *data, size_t len) {
  if (ctx == nullptr || (data == nullptr && len != 0)) return 0;
  if (ctx->num < 0 || ctx->num >= static_cast<int>(kSm3BlockSize)) return 0;  // corrupted
  if (len == 0) return 1;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  if (ctx->num > 0) {
    const size_t room = kSm3BlockSize - static_cast<size_t>(ctx->num);
    if (len < room) {
      std::memcpy(ctx->block + ctx->num, p, len);
      ctx->num += static_cast<int>(len);
      return 1;
    }
    std::memcpy(ctx->block + ctx->num, p, room);
    detail::Sm3CompressBlocks(ctx->digest, ctx->block, 1);
    ++ctx->nblocks;
    p += room;
    len -= room;
  }
  const size_t whole = len / kSm3BlockSize;
  if (whole != 0) {
    detail::Sm3CompressBlocks(ctx->digest, p, whole);
    ctx->nblocks += whole;
    p += whole * kSm3BlockSize;
    len -= whole * kSm3BlockSize;
  }
  std::memcpy(ctx->block, p, len);
  ctx->num = static_cast<int>(len);
  return 1;
}

namespace detail {

int Sm3FinalKeepingContext(uint8_t md[32], SM3_CTX *ctx) {
  if (ctx == nullptr || md == nullptr) return 0;
  // A context that never went through Init (or was wiped by a previous Final) has num 0 and
  // a zero chaining value; num outside 0..63 can only come from a corrupted context.
  if (ctx->num < 0 || ctx->num >= static_cast<int>(kSm3BlockSize)) return 0;
  const size_t num = static_cast<size_t>(ctx->num);
  const uint64_t bit_length = ctx->nblocks * 512u + num * 8u;
  ctx->block[num] = 0x80;
  if (num + 9 > kSm3BlockSize) {
    std::memset(ctx->block + num + 1, 0, kSm3BlockSize - num - 1);
    Sm3CompressBlocks(ctx->digest, ctx->block, 1);
    std::memset(ctx->block, 0, 56);
  } else {
    std::memset(ctx->block + num + 1, 0, 56 - num - 1);
  }
  StoreBe32(ctx->block + 56, static_cast<uint32_t>(bit_length >> 32));
  StoreBe32(ctx->block + 60, static_cast<uint32_t>(bit_length));
  Sm3CompressBlocks(ctx->digest, ctx->block, 1);
  for (size_t i = 0; i < 8; ++i) StoreBe32(md + 4 * i, ctx->digest[i]);
  return 1;
}

}  // namespace detail

int SM3_Final(uint8_t md[32], SM3_CTX *ctx) {
  if (detail::Sm3FinalKeepingContext(md, ctx) != 1) return 0;
  OPENSSL_cleanse(ctx, sizeof *ctx);
  return 1;
}

uint8_t *SM3(const uint8_t *data, size_t len, uint8_t md[32]) {
  if (md == nullptr || (data == nullptr && len != 0)) return nullptr;
  SM3_CTX ctx;
  const bool ok = SM3_Init(&ctx) == 1 && SM3_Update(&ctx, data, len) == 1 &&
                  SM3_Final(md, &ctx) == 1;
  if (!ok) OPENSSL_cleanse(&ctx, sizeof ctx);  // SM3_Final wiped it otherwise
  return ok ? md : nullptr;
}

}  // namespace cryptoext
