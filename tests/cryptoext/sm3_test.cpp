// SM3: known answers through every interface, streaming splits, the 64-bit length counters,
// argument errors and the standard's building blocks.
#include "sm3.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ossl_ptr.h"
#include "sm3_block.h"
#include "sm_objects.h"
#include "test_bytes.h"

namespace {

using cryptoext::SM3_BLOCK_STATE;
using cryptoext::SM3_CTX;
using vesk_test::Bytes;
using vesk_test::LowerHex;

Bytes Pattern(size_t n) { return vesk_test::PatternBytes(n, 7, 3); }

// Hashes msg in one call into a 32-byte vector. It also checks that SM3 returns its output
// pointer, because the argument-error test relies on a nullptr return to mean failure.
Bytes Digest(const Bytes &msg) {
  Bytes md(32);
  EXPECT_EQ(cryptoext::SM3(msg.data(), msg.size(), md.data()), md.data());
  return md;
}

// The message is a std::string so the empty case has size 0. The digest is lowercase hex, in the
// form LowerHex produces for comparison.
struct KnownAnswer {
  std::string message;
  const char *digest;
};

// GB/T 32905 annex examples and the empty message.
const KnownAnswer kKnownAnswers[] = {
    {"", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
    {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {"abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
     "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
};

// Each known answer goes through three paths: the one-shot call, streaming one byte per update,
// and the block-level API with the whole message handed to the final step in one call.
TEST(Sm3, KnownAnswersThroughEveryInterface) {
  for (const KnownAnswer &ka : kKnownAnswers) {
    SCOPED_TRACE(ka.message);
    const Bytes msg(ka.message.begin(), ka.message.end());

    EXPECT_EQ(LowerHex(Digest(msg)), ka.digest);

    SM3_CTX ctx;
    Bytes md(32);
    ASSERT_EQ(cryptoext::SM3_Init(&ctx), 1);
    // Single-byte updates send every byte through the partial-block buffer; for the 64-byte
    // message the last byte fills a block exactly.
    for (uint8_t byte : msg) ASSERT_EQ(cryptoext::SM3_Update(&ctx, &byte, 1), 1);
    ASSERT_EQ(cryptoext::SM3_Final(md.data(), &ctx), 1);
    EXPECT_EQ(LowerHex(md), ka.digest);

    SM3_BLOCK_STATE st;
    uint32_t words[8];
    size_t len = msg.size();
    // At block level the final step takes the remaining data and a pointer to its length, and
    // yields eight 32-bit words; turning those into digest bytes is a separate call.
    ASSERT_EQ(cryptoext::_SM3_DigestInit(&st), 1);
    ASSERT_EQ(cryptoext::_SM3_DigestFinal(&st, msg.data(), &len, words), 1);
    ASSERT_EQ(cryptoext::_ConvertSM3DigestData2Bytes(words, md.data()), 1);
    EXPECT_EQ(LowerHex(md), ka.digest);
  }
}

// The EVP record: its fields, the known answers through EVP_Digest, and a context copied
// mid-stream finishing independently of the original.
TEST(Sm3, EvpRecord) {
  const EVP_MD *md = cryptoext::EVP_sm3();
  ASSERT_NE(md, nullptr);
  // Repeated calls must return the same record, not a fresh one.
  EXPECT_EQ(cryptoext::EVP_sm3(), md);
  EXPECT_EQ(EVP_MD_get_type(md), cryptoext::ToLibraryNid(cryptoext::NID_sm3));
  EXPECT_EQ(EVP_MD_get_pkey_type(md), cryptoext::ToLibraryNid(cryptoext::NID_sm2_sm3));
  EXPECT_EQ(EVP_MD_get_size(md), 32);
  EXPECT_EQ(EVP_MD_get_block_size(md), 64);
  // Only the digest-algorithm-id bits of the flags are compared, so other flag bits do not affect
  // the check.
  EXPECT_EQ(EVP_MD_get_flags(md) & EVP_MD_FLAG_DIGALGID_MASK, EVP_MD_FLAG_DIGALGID_NULL);

  for (const KnownAnswer &ka : kKnownAnswers) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int out_len = 0;
    ASSERT_EQ(EVP_Digest(ka.message.data(), ka.message.size(), out, &out_len, md, nullptr), 1);
    EXPECT_EQ(LowerHex(out, out_len), ka.digest);
  }

  // Cutting at 30 bytes falls inside the first 64-byte block, so the copy must carry the buffered
  // partial block, not just the chaining value.
  cryptoext::MdCtxPtr a(EVP_MD_CTX_new()), b(EVP_MD_CTX_new());
  const std::string msg = kKnownAnswers[2].message;
  ASSERT_EQ(EVP_DigestInit_ex(a.get(), md, nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(a.get(), msg.data(), 30), 1);
  ASSERT_EQ(EVP_MD_CTX_copy_ex(b.get(), a.get()), 1);
  ASSERT_EQ(EVP_DigestUpdate(a.get(), msg.data() + 30, msg.size() - 30), 1);
  ASSERT_EQ(EVP_DigestUpdate(b.get(), "x", 1), 1);
  uint8_t da[32], db[32];
  ASSERT_EQ(EVP_DigestFinal_ex(a.get(), da, nullptr), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(b.get(), db, nullptr), 1);
  EXPECT_EQ(LowerHex(da, 32), kKnownAnswers[2].digest);
  // b saw the first 30 bytes and then "x", so its expected digest is the one-shot digest of those
  // 31 bytes.
  Bytes copied(msg.begin(), msg.begin() + 30);
  copied.push_back('x');
  EXPECT_EQ(LowerHex(db, 32), LowerHex(Digest(copied)));

  // The record's final leaves the wipe of the context to the library, which must do it.
  ASSERT_EQ(EVP_DigestInit_ex(a.get(), md, nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(a.get(), msg.data(), msg.size()), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(a.get(), da, nullptr), 1);
  const SM3_CTX zero_ctx{};
  // EVP_MD_CTX_md_data exposes the record's SM3_CTX, which must match a value-initialized SM3_CTX
  // byte for byte.
  EXPECT_EQ(std::memcmp(EVP_MD_CTX_md_data(a.get()), &zero_ctx, sizeof zero_ctx), 0);
}

// Two updates split at every point of a 200-byte message (around every block boundary and at
// unaligned addresses) give the one-shot digest, in both interfaces.
TEST(Sm3, SplitAtEveryOffsetMatchesOneShot) {
  // 200 bytes is three full blocks plus 8 bytes, so cuts cross the boundaries at 64, 128 and 192.
  const Bytes msg = Pattern(200);
  const std::string expected = LowerHex(Digest(msg));
  // cut runs from 0 to 200 inclusive, so both an empty first update and an empty second update are
  // covered.
  for (size_t cut = 0; cut <= msg.size(); ++cut) {
    SCOPED_TRACE(cut);
    SM3_CTX ctx;
    Bytes md(32);
    ASSERT_EQ(cryptoext::SM3_Init(&ctx), 1);
    ASSERT_EQ(cryptoext::SM3_Update(&ctx, msg.data(), cut), 1);
    ASSERT_EQ(cryptoext::SM3_Update(&ctx, msg.data() + cut, msg.size() - cut), 1);
    ASSERT_EQ(cryptoext::SM3_Final(md.data(), &ctx), 1);
    EXPECT_EQ(LowerHex(md), expected);

    SM3_BLOCK_STATE st;
    uint32_t words[8];
    // The first part goes through the block-level update and the rest goes straight to the final
    // step; both lengths are passed by pointer.
    size_t first = cut, second = msg.size() - cut;
    ASSERT_EQ(cryptoext::_SM3_DigestInit(&st), 1);
    ASSERT_EQ(cryptoext::_SM3_DigestUpdate(&st, msg.data(), &first), 1);
    ASSERT_EQ(cryptoext::_SM3_DigestFinal(&st, msg.data() + cut, &second, words), 1);
    ASSERT_EQ(cryptoext::_ConvertSM3DigestData2Bytes(words, md.data()), 1);
    EXPECT_EQ(LowerHex(md), expected);
  }
}

// The fast compression against the standard's plain definitions (ExtendMessage + CF) over
// several blocks of varied content.
TEST(Sm3, CompressionMatchesPlainDefinition) {
  const Bytes msg = Pattern(64 * 5);
  // These eight words are the same IV that _SM3_DigestInit is expected to set, so both chains
  // start equal.
  uint32_t v[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                   0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};
  SM3_BLOCK_STATE st;
  ASSERT_EQ(cryptoext::_SM3_DigestInit(&st), 1);
  for (size_t blk = 0; blk < 5; ++blk) {
    uint32_t b[16], w[68], w1[64];
    for (int i = 0; i < 16; ++i) {
      const uint8_t *p = msg.data() + blk * 64 + 4 * i;
      // Big-endian load of the block's 16 words, as ExtendMessage expects.
      b[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    ASSERT_EQ(cryptoext::ExtendMessage(b, w, w1), 1);
    // CF writes the new chaining value back into v, so v carries from block to block exactly as
    // st.V does.
    ASSERT_EQ(cryptoext::CF(v, w, w1, v), 1);
    uint32_t len = 64;
    // SM3_DigestBlock takes the raw bytes and a pointer to the length; after each block all eight
    // chaining words must agree.
    ASSERT_EQ(cryptoext::SM3_DigestBlock(&st, msg.data() + blk * 64, &len), 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(st.V[i], v[i]) << "block " << blk << " word " << i;
  }
  // processed counts bytes: 5 blocks of 64 give 320.
  EXPECT_EQ(st.processed, 5u * 64u);
}

// Digest of a state that has already compressed |blocks| whole blocks (chaining value left at
// the IV) computed with the plain definitions: one padding block 0x80 .. bit length.
std::string PlainFinalAfter(uint64_t blocks) {
  // No data is pending, so the padding is one block: 0x80, zeros, then the 64-bit big-endian bit
  // count in the last 8 bytes.
  uint8_t pad[64] = {0x80};
  const uint64_t bits = blocks * 512u;
  // i = 0 puts bits >> 56 in pad[56] and i = 7 puts the low byte in pad[63]. For blocks = 1, bits
  // = 512, so pad[62] = 0x02 and pad[63] = 0x00.
  for (int i = 0; i < 8; ++i) pad[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  uint32_t b[16], w[68], w1[64];
  for (int i = 0; i < 16; ++i) {
    b[i] = uint32_t{pad[4 * i]} << 24 | uint32_t{pad[4 * i + 1]} << 16 |
           uint32_t{pad[4 * i + 2]} << 8 | pad[4 * i + 3];
  }
  uint32_t v[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                   0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};
  // Return values are not checked here; the helper only builds the expected digest.
  cryptoext::ExtendMessage(b, w, w1);
  cryptoext::CF(v, w, w1, v);
  uint8_t md[32];
  cryptoext::_ConvertSM3DigestData2Bytes(v, md);
  return LowerHex(md, 32);
}

// The length block must carry the full 64-bit count: 32-bit counters wrap at 2^32 blocks
// (streaming) and 4 GiB (block level) and would pad with a wrong length. The contexts are set
// to those counts directly instead of hashing that much data.
TEST(Sm3, LengthCountersDoNotWrap) {
  // 2^26 blocks is 2^32 bytes, where a 32-bit byte count wraps. 2^32 blocks wraps a 32-bit block
  // count. The +3 keeps low bits set past that point. 2^50 blocks is 2^59 bits, which still fits
  // in 64 bits.
  const uint64_t kBlockCounts[] = {1, (1ull << 26), (1ull << 32), (1ull << 32) + 3, (1ull << 50)};
  for (uint64_t blocks : kBlockCounts) {
    SCOPED_TRACE(blocks);
    const std::string expected = PlainFinalAfter(blocks);

    SM3_CTX ctx;
    ASSERT_EQ(cryptoext::SM3_Init(&ctx), 1);
    // nblocks counts blocks, while processed at block level counts bytes, hence blocks * 64 below.
    ctx.nblocks = blocks;
    uint8_t md[32];
    ASSERT_EQ(cryptoext::SM3_Final(md, &ctx), 1);
    EXPECT_EQ(LowerHex(md, 32), expected);

    SM3_BLOCK_STATE st;
    ASSERT_EQ(cryptoext::_SM3_DigestInit(&st), 1);
    st.processed = blocks * 64;
    uint32_t words[8];
    // A null data pointer with a null length is accepted by the final step as no further input.
    ASSERT_EQ(cryptoext::_SM3_DigestFinal(&st, nullptr, nullptr, words), 1);
    ASSERT_EQ(cryptoext::_ConvertSM3DigestData2Bytes(words, md), 1);
    EXPECT_EQ(LowerHex(md, 32), expected);
  }
}

// After writing the digest, both final paths must leave their state entirely zero.
TEST(Sm3, FinalWipesTheContext) {
  const Bytes msg = Pattern(100);
  const SM3_CTX zero_ctx{};
  SM3_CTX ctx;
  uint8_t md[32];
  ASSERT_EQ(cryptoext::SM3_Init(&ctx), 1);
  ASSERT_EQ(cryptoext::SM3_Update(&ctx, msg.data(), msg.size()), 1);
  ASSERT_EQ(cryptoext::SM3_Final(md, &ctx), 1);
  EXPECT_EQ(std::memcmp(&ctx, &zero_ctx, sizeof ctx), 0);

  const SM3_BLOCK_STATE zero_st{};
  SM3_BLOCK_STATE st;
  uint32_t words[8];
  size_t len = msg.size();
  ASSERT_EQ(cryptoext::_SM3_DigestInit(&st), 1);
  ASSERT_EQ(cryptoext::_SM3_DigestFinal(&st, msg.data(), &len, words), 1);
  EXPECT_EQ(std::memcmp(&st, &zero_st, sizeof st), 0);
}

// Null contexts or outputs return 0. On a live context, failed calls must leave the state
// byte-identical.
TEST(Sm3, StreamingArgumentErrorsChangeNothing) {
  uint8_t md[32] = {0};
  EXPECT_EQ(cryptoext::SM3_Init(nullptr), 0);
  EXPECT_EQ(cryptoext::SM3_Update(nullptr, "abc", 3), 0);
  EXPECT_EQ(cryptoext::SM3_Final(md, nullptr), 0);

  SM3_CTX ctx;
  ASSERT_EQ(cryptoext::SM3_Init(&ctx), 1);
  ASSERT_EQ(cryptoext::SM3_Update(&ctx, "ab", 2), 1);
  const SM3_CTX before = ctx;
  EXPECT_EQ(cryptoext::SM3_Update(&ctx, nullptr, 5), 0);
  // A null pointer with length 0 is a successful no-op, unlike a null pointer with length 5.
  EXPECT_EQ(cryptoext::SM3_Update(&ctx, nullptr, 0), 1);
  EXPECT_EQ(cryptoext::SM3_Final(nullptr, &ctx), 0);
  EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
  // Finishing "ab" plus "c" must give the "abc" answer, which shows the rejected calls did not
  // disturb the buffered bytes.
  ASSERT_EQ(cryptoext::SM3_Update(&ctx, "c", 1), 1);
  ASSERT_EQ(cryptoext::SM3_Final(md, &ctx), 1);
  EXPECT_EQ(LowerHex(md, 32), kKnownAnswers[1].digest);

  // On bad arguments SM3 returns nullptr and leaves md untouched, so it still holds the "abc"
  // digest.
  EXPECT_EQ(cryptoext::SM3(nullptr, 1, md), nullptr);
  EXPECT_EQ(cryptoext::SM3(reinterpret_cast<const uint8_t *>("abc"), 3, nullptr), nullptr);
  EXPECT_EQ(LowerHex(md, 32), kKnownAnswers[1].digest);
}

TEST(Sm3, BlockLevelBufferingAndArgumentErrors) {
  const Bytes msg = Pattern(64);
  SM3_BLOCK_STATE st;
  ASSERT_EQ(cryptoext::_SM3_DigestInit(&st), 1);
  size_t len = 64;
  ASSERT_EQ(cryptoext::_SM3_DigestUpdate(&st, msg.data(), &len), 1);
  EXPECT_EQ(st.buffered, 64u);  // a full buffer waits for more input or the final step
  EXPECT_EQ(st.processed, 0u);

  // Snapshot taken after 64 bytes are buffered; every rejected call below must leave the state
  // identical to it.
  const SM3_BLOCK_STATE before = st;
  struct BadUpdate {
    const char *what;
    const uint8_t *data;
    size_t len;
  };
  // SIZE_MAX added to the 64 buffered bytes overflows size_t, so the update must reject it rather
  // than wrap.
  const BadUpdate kBad[] = {
      {"NULL data, non-zero length", nullptr, 5},
      {"length sum overflows", msg.data(), std::numeric_limits<size_t>::max()},
  };
  for (const BadUpdate &bad : kBad) {
    size_t n = bad.len;
    EXPECT_EQ(cryptoext::_SM3_DigestUpdate(&st, bad.data, &n), 0) << bad.what;
    EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0) << bad.what;
  }
  size_t zero = 0;
  EXPECT_EQ(cryptoext::_SM3_DigestUpdate(&st, nullptr, &zero), 1);
  EXPECT_EQ(cryptoext::_SM3_DigestUpdate(&st, msg.data(), nullptr), 0);
  EXPECT_EQ(cryptoext::_SM3_DigestUpdate(nullptr, msg.data(), &len), 0);
  EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0);

  uint32_t words[8];
  uint8_t md[32];
  // A null output array fails without consuming the state, since the next final on the same state
  // succeeds.
  EXPECT_EQ(cryptoext::_SM3_DigestFinal(&st, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(cryptoext::_SM3_DigestFinal(&st, nullptr, nullptr, words), 1);
  ASSERT_EQ(cryptoext::_ConvertSM3DigestData2Bytes(words, md), 1);
  // The 64 buffered bytes are compressed only at the final step, and the result must equal the
  // one-shot digest.
  EXPECT_EQ(LowerHex(md, 32), LowerHex(Digest(msg)));

  uint32_t len63 = 63;
  // A length of 63 is rejected by SM3_DigestBlock.
  EXPECT_EQ(cryptoext::SM3_DigestBlock(&st, msg.data(), &len63), 0);
  EXPECT_EQ(cryptoext::_ConvertSM3DigestData2Bytes(nullptr, md), 0);
  EXPECT_EQ(cryptoext::_SM3_DigestInit(nullptr), 0);
}

// The pending bytes plus 0x80 plus the 8-byte length must fit. 55 + 1 + 8 = 64 fits one block, 56
// + 1 + 8 = 65 needs 128, and 65 pending bytes are rejected.
TEST(Sm3, PaddingLengths) {
  struct Case {
    uint32_t buffered;
    int result;
    uint32_t padded_len;
  };
  const Case kCases[] = {{0, 1, 64},   {55, 1, 64},  {56, 1, 128},
                         {63, 1, 128}, {64, 1, 128}, {65, 0, 0}};
  const Bytes buf = Pattern(65);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.buffered);
    uint8_t *padded = nullptr;
    uint32_t padded_len = 0;
    // The total length 1000 + buffered is passed separately from the pending count, and only the
    // total is encoded. For 55 it is 1055 × 8 = 8440 = 0x20F8, so the last two bytes are 0x20 and
    // 0xF8.
    ASSERT_EQ(cryptoext::Padding(buf.data(), c.buffered, 1000 + c.buffered, &padded, &padded_len),
              c.result);
    if (c.result == 0) continue;
    // Padding allocates the padded buffer, which is released with OPENSSL_free.
    std::unique_ptr<uint8_t, void (*)(uint8_t *)> owner(padded,
                                                        [](uint8_t *p) { OPENSSL_free(p); });
    ASSERT_EQ(padded_len, c.padded_len);
    EXPECT_EQ(std::memcmp(padded, buf.data(), c.buffered), 0);
    EXPECT_EQ(padded[c.buffered], 0x80);
    const uint64_t bits = (1000u + c.buffered) * 8u;
    EXPECT_EQ(padded[padded_len - 1], static_cast<uint8_t>(bits));
    EXPECT_EQ(padded[padded_len - 2], static_cast<uint8_t>(bits >> 8));
    // Every bit count here is below 2^16, so the loop also covers the upper six length bytes,
    // which must be zero.
    for (uint32_t i = c.buffered + 1; i < padded_len - 2; ++i) EXPECT_EQ(padded[i], 0) << i;
  }
}

TEST(Sm3, Helpers) {
  struct Rot {
    uint32_t x;
    int n;
    uint32_t expected;
  };
  const Rot kRotations[] = {{0x80000001u, 0, 0x80000001u},
                            {0x80000001u, 1, 0x00000003u},
                            {0x80000001u, 31, 0xc0000000u},
                            {0x80000001u, 32, 0x80000001u},
                            {0x12345678u, 36, 0x23456781u}};
  // Rotation counts wrap modulo 32: 32 leaves the word unchanged, and 36 acts as 4, turning
  // 0x12345678 into 0x23456781.
  for (const Rot &r : kRotations) EXPECT_EQ(cryptoext::CROL(r.x, r.n), r.expected) << r.n;

  // T switches constants at j = 16; j outside 0..63 returns 0.
  EXPECT_EQ(cryptoext::T(0), 0x79cc4519u);
  EXPECT_EQ(cryptoext::T(15), 0x79cc4519u);
  EXPECT_EQ(cryptoext::T(16), 0x7a879d8au);
  EXPECT_EQ(cryptoext::T(63), 0x7a879d8au);
  EXPECT_EQ(cryptoext::T(64), 0u);
  EXPECT_EQ(cryptoext::T(-1), 0u);

  uint32_t out = 0;
  // For j below 16, FF is a plain XOR of its three words.
  EXPECT_EQ(cryptoext::FF(0xf0f0f0f0u, 0xff00ff00u, 0x0ff00ff0u, 15, &out), 1);
  EXPECT_EQ(out, 0xf0f0f0f0u ^ 0xff00ff00u ^ 0x0ff00ff0u);
  EXPECT_EQ(cryptoext::FF(0xf0f0f0f0u, 0xff00ff00u, 0x0ff00ff0u, 16, &out), 1);
  EXPECT_EQ(out, 0xfff0fff0u);  // majority
  EXPECT_EQ(cryptoext::GG(0xf0f0f0f0u, 0xff00ff00u, 0x0ff00ff0u, 16, &out), 1);
  EXPECT_EQ(out, 0xf000f000u | 0x0f000f00u);  // X ? Y : Z
  // Round indexes outside 0..63 make FF and GG return 0.
  EXPECT_EQ(cryptoext::FF(1, 2, 3, 64, &out), 0);
  EXPECT_EQ(cryptoext::GG(1, 2, 3, -1, &out), 0);
  // For x = 1 the rotated copies set disjoint bits, so the XOR in P0 and P1 equals the OR written
  // here.
  EXPECT_EQ(cryptoext::P0(1), 1u | (1u << 9) | (1u << 17));
  EXPECT_EQ(cryptoext::P1(1), 1u | (1u << 15) | (1u << 23));
}

// Input lengths that are not a multiple of 4: the last word is zero-filled, never read past
// the input (a heap buffer of the exact size lets the address sanitizer see an over-read).
TEST(Sm3, BytesToWordsReadsOnlyTheInput) {
  struct Case {
    uint32_t len;
    std::vector<uint32_t> words;
  };
  // Words are big-endian, and a short last word is zero-filled in its low bytes. For length 5,
  // bytes 1..5 give 0x01020304 and 0x05000000.
  const Case kCases[] = {{0, {}},
                         {3, {0x01020300u}},
                         {4, {0x01020304u}},
                         {5, {0x01020304u, 0x05000000u}},
                         {7, {0x01020304u, 0x05060700u}}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.len);
    Bytes exact(c.len);
    for (uint32_t i = 0; i < c.len; ++i) exact[i] = static_cast<uint8_t>(i + 1);
    uint32_t *words = nullptr;
    // count starts at 99 so that a call that never writes it fails the size check.
    uint32_t count = 99;
    // An empty input passes nullptr, which must succeed with count 0.
    ASSERT_EQ(cryptoext::ConvertBytesArraytoInt32Array(exact.empty() ? nullptr : exact.data(),
                                                       c.len, &words, &count),
              1);
    std::unique_ptr<uint32_t, void (*)(uint32_t *)> owner(words,
                                                          [](uint32_t *p) { OPENSSL_free(p); });
    ASSERT_EQ(count, c.words.size());
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(words[i], c.words[i]) << i;
  }
  uint32_t *words = nullptr;
  uint32_t count = 0;
  // A null input with a non-zero length must fail.
  EXPECT_EQ(cryptoext::ConvertBytesArraytoInt32Array(nullptr, 4, &words, &count), 0);
}

}  // namespace
