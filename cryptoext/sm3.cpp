// SM3 compression function, streaming context and one-shot digest.
#include "sm3.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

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

using CompressFn = void (*)(uint32_t *, const uint8_t *, size_t);

CompressFn SelectCompress() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("bmi") ? CompressBmi2
                                                                           : CompressPortable;
}
#endif

}  // namespace

void Sm3CompressBlocks(uint32_t v[8], const uint8_t *data, size_t nblocks) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const CompressFn compress = SelectCompress();
  compress(v, data, nblocks);
#else
  CompressPortable(v, data, nblocks);
#endif
}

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

int SM3_Final(uint8_t md[32], SM3_CTX *ctx) {
  if (ctx == nullptr || md == nullptr) return 0;
  // A context that never went through Init (or was wiped by a previous Final) has num 0 and
  // a zero chaining value; num outside 0..63 can only come from a corrupted context.
  if (ctx->num < 0 || ctx->num >= static_cast<int>(kSm3BlockSize)) return 0;
  const size_t num = static_cast<size_t>(ctx->num);
  const uint64_t bit_length = ctx->nblocks * 512u + num * 8u;
  ctx->block[num] = 0x80;
  if (num + 9 > kSm3BlockSize) {
    std::memset(ctx->block + num + 1, 0, kSm3BlockSize - num - 1);
    detail::Sm3CompressBlocks(ctx->digest, ctx->block, 1);
    std::memset(ctx->block, 0, 56);
  } else {
    std::memset(ctx->block + num + 1, 0, 56 - num - 1);
  }
  detail::StoreBe32(ctx->block + 56, static_cast<uint32_t>(bit_length >> 32));
  detail::StoreBe32(ctx->block + 60, static_cast<uint32_t>(bit_length));
  detail::Sm3CompressBlocks(ctx->digest, ctx->block, 1);
  for (size_t i = 0; i < 8; ++i) detail::StoreBe32(md + 4 * i, ctx->digest[i]);
  OPENSSL_cleanse(ctx, sizeof *ctx);
  return 1;
}

uint8_t *SM3(const uint8_t *data, size_t len, uint8_t md[32]) {
  if (md == nullptr || (data == nullptr && len != 0)) return nullptr;
  SM3_CTX ctx;
  const bool ok = SM3_Init(&ctx) == 1 && SM3_Update(&ctx, data, len) == 1 &&
                  SM3_Final(md, &ctx) == 1;
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return ok ? md : nullptr;
}

}  // namespace cryptoext
