// SM4: the standard's examples, CBC chaining and in-place operation at the word, block and
// EVP levels, and the EVP record's handling of partial blocks, missing keys and direction.
#include "sm4.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ossl_ptr.h"
#include "sm_objects.h"
#include "test_bytes.h"

namespace {

using cryptoext::CipherCtxPtr;
using vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::LowerHex;

CipherCtxPtr NewCtx() { return CipherCtxPtr(EVP_CIPHER_CTX_new()); }


Bytes Pattern(size_t n, uint8_t seed) { return vesk_test::PatternBytes(n, 31, seed); }

// GB/T 32907 annex: key = plain text = 0123456789abcdeffedcba9876543210.
constexpr uint32_t kExampleWords[4] = {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210};
const char kExampleHex[] = "0123456789abcdeffedcba9876543210";
const char kExampleCipher[] = "681edf34d206965e86b3e94f536e4246";

std::string WordsHex(const uint32_t w[4]) {
  uint8_t b[16];
  for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(w[i / 4] >> (24 - 8 * (i % 4)));
  return LowerHex(b, 16);
}

// The implementation in use is one this CPU runs, and the one VESK_SM4_IMPL names when the CPU
// runs it (CTest runs the SM4 tests once per implementation this way).
TEST(Sm4, ImplementationFollowsTheEnvironment) {
  const char *name = cryptoext::Sm4ImplementationName();
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(cryptoext::Sm4ImplementationSupported(name));
  EXPECT_TRUE(cryptoext::Sm4ImplementationSupported("portable"));
  EXPECT_FALSE(cryptoext::Sm4ImplementationSupported("t-table"));
  EXPECT_FALSE(cryptoext::Sm4ImplementationSupported(nullptr));
  const char *forced = std::getenv("VESK_SM4_IMPL");
  if (forced != nullptr && cryptoext::Sm4ImplementationSupported(forced)) {
    EXPECT_STREQ(name, forced);
  }
}

TEST(Sm4, StandardExampleAndReversedSchedule) {
  uint32_t rk[32], out[4], back[4];
  ASSERT_EQ(cryptoext::_SM4_ExtendKey(kExampleWords, rk), 1);
  ASSERT_EQ(cryptoext::_SM4_CipherPlaintextTransform(kExampleWords, rk, out), 1);
  EXPECT_EQ(WordsHex(out), kExampleCipher);

  // With the schedule as it is, the transform encrypts again instead of decrypting.
  ASSERT_EQ(cryptoext::_SM4_CipherPlaintextTransform(out, rk, back), 1);
  EXPECT_NE(WordsHex(back), kExampleHex);

  uint32_t dk[32];
  std::memcpy(dk, rk, sizeof rk);
  ASSERT_EQ(cryptoext::_SM4_InvertRoundKey(dk), 1);
  ASSERT_EQ(cryptoext::_SM4_CipherPlaintextTransform(out, dk, back), 1);
  EXPECT_EQ(WordsHex(back), kExampleHex);
  ASSERT_EQ(cryptoext::_SM4_InvertRoundKey(dk), 1);
  EXPECT_EQ(std::memcmp(dk, rk, sizeof rk), 0);
}

// tau against the standard's table for every byte value in every byte position.
TEST(Sm4, SboxMatchesTheTableInEveryBytePosition) {
  for (uint32_t x = 0; x < 256; ++x) {
    const uint32_t b[4] = {x, x ^ 0x5au, x ^ 0xa5u, 255u - x};
    const uint32_t a = b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
    uint32_t out = 0;
    ASSERT_EQ(cryptoext::_SM4_NLTransform(a, &out), 1);
    const uint32_t expected = uint32_t{cryptoext::G_SBOX[b[0]]} << 24 |
                              uint32_t{cryptoext::G_SBOX[b[1]]} << 16 |
                              uint32_t{cryptoext::G_SBOX[b[2]]} << 8 | cryptoext::G_SBOX[b[3]];
    ASSERT_EQ(out, expected) << "x = " << x;
  }
}

TEST(Sm4, StandardExampleMillionEncryptions) {
  uint32_t rk[32];
  ASSERT_EQ(cryptoext::_SM4_ExtendKey(kExampleWords, rk), 1);
  uint32_t block[4] = {kExampleWords[0], kExampleWords[1], kExampleWords[2], kExampleWords[3]};
  for (int i = 0; i < 1000000; ++i) cryptoext::_SM4_CipherPlaintextTransform(block, rk, block);
  EXPECT_EQ(WordsHex(block), "595298c7c6fd271f0402f804c33d3f66");
}

// The round building blocks: the first round of the standard's example (round key
// f12186f9, output X4 = 27fad345) and the last round key, plus the transforms on values whose
// results are easy to derive by hand.
TEST(Sm4, RoundBuildingBlocks) {
  uint32_t rk[32];
  ASSERT_EQ(cryptoext::_SM4_ExtendKey(kExampleWords, rk), 1);
  EXPECT_EQ(rk[0], 0xf12186f9u);
  EXPECT_EQ(rk[31], 0x9124a012u);
  uint32_t out = 0;
  ASSERT_EQ(cryptoext::_SM4_FTransform(kExampleWords, rk[0], &out), 1);
  EXPECT_EQ(out, 0x27fad345u);

  ASSERT_EQ(cryptoext::_SM4_NLTransform(0x00010210u, &out), 1);
  EXPECT_EQ(out, 0xd690e92bu);  // S(00) S(01) S(02) S(10)
  ASSERT_EQ(cryptoext::_SM4_LTransform(1, &out), 1);
  EXPECT_EQ(out, 0x01040405u);  // 1 ^ <<<2 ^ <<<10 ^ <<<18 ^ <<<24
  ASSERT_EQ(cryptoext::_SM4_LDashTransform(1, &out), 1);
  EXPECT_EQ(out, 0x00802001u);  // 1 ^ <<<13 ^ <<<23
  uint32_t tau = 0, expected = 0;
  ASSERT_EQ(cryptoext::_SM4_NLTransform(0x12345678u, &tau), 1);
  ASSERT_EQ(cryptoext::_SM4_LTransform(tau, &expected), 1);
  ASSERT_EQ(cryptoext::_SM4_TTransform(0x12345678u, &out), 1);
  EXPECT_EQ(out, expected);
  ASSERT_EQ(cryptoext::_SM4_LDashTransform(tau, &expected), 1);
  ASSERT_EQ(cryptoext::_SM4_TDashTransform(0x12345678u, &out), 1);
  EXPECT_EQ(out, expected);
}

// A message chained block by block through SM4_cbc_encrypt (bytes) and _SM4_encrypt (words),
// in place and out of place: the IV buffer holds the last cipher-text block after each call,
// and decryption with the reversed schedule restores the message.
TEST(Sm4, CbcStepChainsAndWorksInPlace) {
  const Bytes key = HexBytes(kExampleHex);
  const Bytes iv0 = Pattern(16, 9);
  const Bytes msg = Pattern(16 * 5, 1);
  uint32_t mk[4], rk[32], dk[32];
  for (int i = 0; i < 4; ++i) mk[i] = kExampleWords[i];
  ASSERT_EQ(cryptoext::_SM4_ExtendKey(mk, rk), 1);
  std::memcpy(dk, rk, sizeof rk);
  ASSERT_EQ(cryptoext::_SM4_InvertRoundKey(dk), 1);

  // Reference: the EVP record over the whole message.
  Bytes reference(msg.size() + 16);
  int n1 = 0, n2 = 0;
  CipherCtxPtr ctx = NewCtx();
  ASSERT_EQ(
      EVP_EncryptInit_ex(ctx.get(), cryptoext::EVP_sm4_cbc(), nullptr, key.data(), iv0.data()), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_set_padding(ctx.get(), 0), 1);
  ASSERT_EQ(
      EVP_EncryptUpdate(ctx.get(), reference.data(), &n1, msg.data(), static_cast<int>(msg.size())),
      1);
  ASSERT_EQ(EVP_EncryptFinal_ex(ctx.get(), reference.data() + n1, &n2), 1);
  reference.resize(static_cast<size_t>(n1 + n2));
  ASSERT_EQ(reference.size(), msg.size());

  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "separate buffers");
    Bytes buf = msg, out(msg.size());
    uint8_t *dst = in_place ? buf.data() : out.data();
    Bytes iv = iv0;
    for (size_t off = 0; off < msg.size(); off += 16) {
      ASSERT_EQ(cryptoext::SM4_cbc_encrypt(buf.data() + off, rk, iv.data(), dst + off, 1), 1);
      EXPECT_EQ(LowerHex(iv), LowerHex(dst + off, 16));
    }
    EXPECT_EQ(LowerHex(dst, msg.size()), LowerHex(reference));

    Bytes cipher(dst, dst + msg.size());
    Bytes plain(msg.size());
    uint8_t *pdst = in_place ? cipher.data() : plain.data();
    iv = iv0;
    for (size_t off = 0; off < msg.size(); off += 16) {
      ASSERT_EQ(cryptoext::SM4_cbc_encrypt(cipher.data() + off, dk, iv.data(), pdst + off, 0), 1);
      EXPECT_EQ(LowerHex(iv), LowerHex(reference.data() + off, 16));
    }
    EXPECT_EQ(LowerHex(pdst, msg.size()), LowerHex(msg));

    // The same step on words.
    uint32_t wiv[4], w[4];
    for (int i = 0; i < 4; ++i) {
      wiv[i] = uint32_t{iv0[4 * i]} << 24 | uint32_t{iv0[4 * i + 1]} << 16 |
               uint32_t{iv0[4 * i + 2]} << 8 | iv0[4 * i + 3];
    }
    for (size_t off = 0; off < msg.size(); off += 16) {
      for (int i = 0; i < 4; ++i) {
        const uint8_t *c = reference.data() + off + 4 * i;
        w[i] = uint32_t{c[0]} << 24 | uint32_t{c[1]} << 16 | uint32_t{c[2]} << 8 | c[3];
      }
      uint32_t p[4];
      ASSERT_EQ(cryptoext::_SM4_encrypt(w, dk, wiv, in_place ? w : p, 0), 1);
      EXPECT_EQ(WordsHex(in_place ? w : p), LowerHex(msg.data() + off, 16));
    }
  }
}

// Encrypt and decrypt through the EVP record with padding, every length up to three blocks,
// fed in two updates; decryption in place over 1..9 blocks (the four-block path and its tail).
TEST(Sm4, EvpRoundTripAndInPlaceDecryption) {
  const EVP_CIPHER *cipher = cryptoext::EVP_sm4_cbc();
  ASSERT_NE(cipher, nullptr);
  const Bytes key = Pattern(16, 3), iv = Pattern(16, 5);
  for (size_t len = 0; len <= 48; ++len) {
    SCOPED_TRACE(len);
    const Bytes msg = Pattern(len, 7);
    Bytes ct(len + 16), pt(len + 16);
    int a = 0, b = 0, c = 0;
    CipherCtxPtr ctx = NewCtx();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()), 1);
    const int half = static_cast<int>(len / 2);
    ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), ct.data(), &a, msg.data(), half), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), ct.data() + a, &b, msg.data() + half,
                                static_cast<int>(len) - half),
              1);
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx.get(), ct.data() + a + b, &c), 1);
    ct.resize(static_cast<size_t>(a + b + c));
    ASSERT_EQ(ct.size(), (len / 16 + 1) * 16);

    ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()), 1);
    ASSERT_EQ(EVP_DecryptUpdate(ctx.get(), pt.data(), &a, ct.data(), static_cast<int>(ct.size())),
              1);
    ASSERT_EQ(EVP_DecryptFinal_ex(ctx.get(), pt.data() + a, &b), 1);
    pt.resize(static_cast<size_t>(a + b));
    EXPECT_EQ(LowerHex(pt), LowerHex(msg));
  }

  for (size_t blocks = 1; blocks <= 9; ++blocks) {
    SCOPED_TRACE(blocks);
    const Bytes msg = Pattern(16 * blocks, 11);
    Bytes ct(msg.size());
    CipherCtxPtr ctx = NewCtx();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()), 1);
    ASSERT_EQ(EVP_Cipher(ctx.get(), ct.data(), msg.data(), static_cast<unsigned>(msg.size())), 1);
    Bytes buf = ct;
    ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()), 1);
    ASSERT_EQ(EVP_Cipher(ctx.get(), buf.data(), buf.data(), static_cast<unsigned>(buf.size())), 1);
    EXPECT_EQ(LowerHex(buf), LowerHex(msg));
    // The context's IV now holds the last cipher-text block, ready for the next call.
    EXPECT_EQ(LowerHex(EVP_CIPHER_CTX_iv(ctx.get()), 16),
              LowerHex(ct.data() + ct.size() - 16, 16));
  }
}

// The cipher callback takes whole blocks only: a partial block is refused with nothing
// written, where the library's generic update (which buffers) is bypassed by EVP_Cipher.
TEST(Sm4, EvpRefusesPartialBlocksAndMissingKey) {
  const EVP_CIPHER *cipher = cryptoext::EVP_sm4_cbc();
  ASSERT_NE(cipher, nullptr);
  const Bytes key = Pattern(16, 3), iv = Pattern(16, 5), msg = Pattern(40, 1);
  for (unsigned len : {1u, 15u, 20u, 33u}) {
    SCOPED_TRACE(len);
    CipherCtxPtr ctx = NewCtx();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()), 1);
    Bytes out(40, 0xee);
    EXPECT_EQ(EVP_Cipher(ctx.get(), out.data(), msg.data(), len), 0);
    EXPECT_EQ(out, Bytes(40, 0xee));
    EXPECT_EQ(LowerHex(EVP_CIPHER_CTX_iv(ctx.get()), 16), LowerHex(iv));
  }

  // A context given an IV but never a key has no schedule to cipher with.
  CipherCtxPtr ctx = NewCtx();
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, iv.data()), 1);
  Bytes out(16);
  int n = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, msg.data(), 16), 0);
}

// Changing a keyed context's direction without a new key (the library does not call the init
// callback then) still decrypts correctly.
TEST(Sm4, EvpDirectionChangeWithoutNewKey) {
  const EVP_CIPHER *cipher = cryptoext::EVP_sm4_cbc();
  const Bytes key = Pattern(16, 3), iv = Pattern(16, 5), msg = Pattern(64, 1);
  Bytes ct(64), pt(64);
  CipherCtxPtr ctx = NewCtx();
  ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), 1), 1);
  ASSERT_EQ(EVP_Cipher(ctx.get(), ct.data(), msg.data(), 64), 1);
  ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv.data(), 0), 1);
  ASSERT_EQ(EVP_Cipher(ctx.get(), pt.data(), ct.data(), 64), 1);
  EXPECT_EQ(LowerHex(pt), LowerHex(msg));
  ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv.data(), 1), 1);
  ASSERT_EQ(EVP_Cipher(ctx.get(), pt.data(), msg.data(), 64), 1);
  EXPECT_EQ(LowerHex(pt), LowerHex(ct));
}

TEST(Sm4, EvpRecordFields) {
  const EVP_CIPHER *cipher = cryptoext::EVP_sm4_cbc();
  ASSERT_NE(cipher, nullptr);
  EXPECT_EQ(cryptoext::EVP_sm4_cbc(), cipher);
  EXPECT_EQ(EVP_CIPHER_get_nid(cipher), cryptoext::ToLibraryNid(cryptoext::NID_sm4_cbc));
  EXPECT_EQ(EVP_CIPHER_get_block_size(cipher), 16);
  EXPECT_EQ(EVP_CIPHER_get_key_length(cipher), 16);
  EXPECT_EQ(EVP_CIPHER_get_iv_length(cipher), 16);
  EXPECT_EQ(EVP_CIPHER_get_mode(cipher), EVP_CIPH_CBC_MODE);
  EXPECT_EQ(EVP_CIPHER_get_flags(cipher) & EVP_CIPH_VARIABLE_LENGTH, 0u);
}

TEST(Sm4, NullArgumentsAreRefused) {
  uint32_t w[4] = {0}, rk[32] = {0}, out = 0;
  uint8_t b[16] = {0};
  EXPECT_EQ(cryptoext::_SM4_ExtendKey(nullptr, rk), 0);
  EXPECT_EQ(cryptoext::_SM4_ExtendKey(w, nullptr), 0);
  EXPECT_EQ(cryptoext::_SM4_InvertRoundKey(nullptr), 0);
  EXPECT_EQ(cryptoext::_SM4_CipherPlaintextTransform(w, nullptr, w), 0);
  EXPECT_EQ(cryptoext::SM4_cbc_encrypt(b, rk, nullptr, b, 1), 0);
  EXPECT_EQ(cryptoext::SM4_cbc_encrypt(nullptr, rk, b, b, 0), 0);
  EXPECT_EQ(cryptoext::_SM4_encrypt(w, rk, nullptr, w, 1), 0);
  EXPECT_EQ(cryptoext::_SM4_FTransform(nullptr, 0, &out), 0);
  EXPECT_EQ(cryptoext::_SM4_TTransform(0, nullptr), 0);
}

}  // namespace
