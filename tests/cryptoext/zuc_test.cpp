// ZUC: the standard's key-stream sets, a 128-EEA3 confidentiality set through the EVP record,
// the per-call key-word restart, the EEA3 IV layout and the refusal of bad keys, IVs and
// BEARER / DIRECTION values.
#include "zuc.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ossl_ptr.h"
#include "sm_objects.h"
#include "test_bytes.h"
#include "zuc_internal.h"

namespace {

using cryptoext::CipherCtxPtr;
using cryptoext::detail::ZucImpl;
using cryptoext::detail::ZucKernel;
using vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::LowerHex;

CipherCtxPtr NewCtx() { return CipherCtxPtr(EVP_CIPHER_CTX_new()); }


// The generator's state as the word-level routines take it.
struct Generator {
  uint32_t cells[16] = {};
  uint32_t *lfsr = cells;
  uint32_t r1 = 0, r2 = 0, x0 = 0, x1 = 0, x2 = 0, x3 = 0;

  uint32_t Init(const Bytes &key, const Bytes &iv) {
    return cryptoext::_ZUC_Initialize(key.data(), iv.data(), &lfsr, &r1, &r2, &x0, &x1, &x2, &x3);
  }
  uint32_t Next() { return cryptoext::_ZUC_NextKey(&lfsr, &r1, &r2, &x0, &x1, &x2, &x3); }
};

struct KeyStreamSet {
  const char *key;
  const char *iv;
  uint32_t z1, z2;
  uint32_t z2000;  // 0: not published for this set
};

// The key-stream test sets published with the ZUC algorithm (version 1.6).
const KeyStreamSet kKeyStreamSets[] = {
    {"00000000000000000000000000000000", "00000000000000000000000000000000", 0x27bede74, 0x018082da,
     0},
    {"ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff", 0x0657cfa0, 0x7096398b,
     0},
    {"3d4c4be96a82fdaeb58f641db17b455b", "84319aa8de6915ca1f6bda6bfbd8c766", 0x14f1c272, 0x3279c419,
     0},
    {"4d320bfad4c285bfd6b8bd00f39d8b41", "52959daba0bf176ece2dc315049eb574", 0xed4400e7, 0x0633e5c5,
     0x7a574cdb},
};

TEST(Zuc, KeyStreamSets) {
  for (const KeyStreamSet &set : kKeyStreamSets) {
    SCOPED_TRACE(set.key);
    Generator g;
    g.Init(HexBytes(set.key), HexBytes(set.iv));
    EXPECT_EQ(g.Next(), set.z1);
    EXPECT_EQ(g.Next(), set.z2);
    if (set.z2000 == 0) continue;
    std::vector<uint32_t> rest(1998);
    uint32_t *out = rest.data();
    ASSERT_EQ(cryptoext::_ZUC_GenerateKeyStream(&g.lfsr, &g.r1, &g.r2, &g.x0, &g.x1, &g.x2, &g.x3,
                                                &out, 1998),
              1998u);
    EXPECT_EQ(rest.back(), set.z2000);
  }
}

// Every S-box implementation this processor runs against the published tables: each byte value
// in each byte position of the two words, S0 on bytes 3 and 1 and S1 on bytes 2 and 0; then the
// key-stream sets through that implementation's own routines.
TEST(Zuc, EveryImplementationMatchesTheTablesAndKeyStreams) {
  for (ZucImpl impl : {ZucImpl::kPortable, ZucImpl::kAesni, ZucImpl::kGfni}) {
    const ZucKernel &kernel = cryptoext::detail::ZucKernelFor(impl);
    SCOPED_TRACE(kernel.name);
    if (!cryptoext::detail::ZucImplSupported(impl)) continue;
    for (unsigned b = 0; b < 256; ++b) {
      uint64_t in = 0, want = 0;
      for (unsigned k = 0; k < 8; ++k) {
        const uint8_t x = static_cast<uint8_t>(b + 37 * k);
        const uint8_t y = k % 2 ? cryptoext::g_sbox0_ZUC[x] : cryptoext::g_sbox1_ZUC[x];
        in |= uint64_t{x} << (8 * k);
        want |= uint64_t{y} << (8 * k);
      }
      ASSERT_EQ(kernel.sbox(in), want) << b;
    }
    for (const KeyStreamSet &set : kKeyStreamSets) {
      SCOPED_TRACE(set.key);
      cryptoext::detail::ZucState st;
      kernel.initialize(&st, HexBytes(set.key).data(), HexBytes(set.iv).data());
      std::vector<uint32_t> z(set.z2000 ? 2000 : 2);
      kernel.generate(&st, z.data(), z.size());
      EXPECT_EQ(z[0], set.z1);
      EXPECT_EQ(z[1], set.z2);
      if (set.z2000 != 0) {
        EXPECT_EQ(z.back(), set.z2000);
      }
    }
  }
}

// VESK_ZUC_IMPL picks the implementation when this processor runs it (the test run registered
// per implementation relies on that); without it the fastest one runs.
TEST(Zuc, ForcedImplementationIsTheActiveOne) {
  const char *forced = std::getenv("VESK_ZUC_IMPL");
  const ZucKernel &active = cryptoext::detail::ZucActiveKernel();
  EXPECT_TRUE(cryptoext::detail::ZucImplSupported(active.impl));
  for (ZucImpl impl : {ZucImpl::kPortable, ZucImpl::kAesni, ZucImpl::kGfni}) {
    const ZucKernel &kernel = cryptoext::detail::ZucKernelFor(impl);
    if (forced != nullptr && std::string(forced) == kernel.name &&
        cryptoext::detail::ZucImplSupported(impl)) {
      EXPECT_EQ(active.impl, impl);
    }
  }
  if (forced == nullptr && cryptoext::detail::ZucImplSupported(ZucImpl::kGfni)) {
    EXPECT_EQ(active.impl, ZucImpl::kGfni);
  }
}

// 128-EEA3 test set 2 (800 bits, whole words): IV from COUNT / BEARER / DIRECTION, then the
// EVP record in one call, both directions.
TEST(Zuc, Eea3ConfidentialitySet) {
  const Bytes key = HexBytes("e5bd3ea0eb55ade866c6ac58bd54302a");
  const Bytes plain = HexBytes(
      "14a8ef69 3d678507 bbe7270a 7f67ff50 06c3525b 9807e467 c4e56000 ba338f5d 42955903 "
      "67518222 46c80d3b 38f07f4b e2d8ff58 05f51322 29bde93b bbdcaf38 2bf1ee97 2fbf9977 "
      "bada8945 847a2a6c 9ad34a66 7554e04d 1f7fa2c3 3241bd8f 01ba220d");
  const std::string cipher_hex =
      "131d43e0dea1be5c5a1bfd971d852cbf712d7b4f57961fea3208afa8bca433f456ad09c7417e58bc"
      "69cf8866d1353f74865e80781d202dfb3ecff7fcbc3b190fe82a204ed0e350fc0f6f2613b2f2bca6"
      "df5a473a57a4a00d985ebad880d6f23864a07b01";
  ASSERT_EQ(plain.size(), 100u);

  Bytes iv(16);
  uint8_t *ivp = iv.data();
  ASSERT_EQ(cryptoext::_ZUC_ExtendtoIV(0x00056823u, 0x18, 1, &ivp), iv.data());

  const EVP_CIPHER *zuc = cryptoext::EVP_zuc();
  ASSERT_NE(zuc, nullptr);
  for (int enc : {1, 0}) {
    SCOPED_TRACE(enc);
    const Bytes in = enc ? plain : HexBytes(cipher_hex);
    Bytes out(in.size());
    int n = 0, fin = 0;
    CipherCtxPtr ctx = NewCtx();
    ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), zuc, nullptr, key.data(), iv.data(), enc), 1);
    ASSERT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())),
              1);
    ASSERT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &fin), 1);
    EXPECT_EQ(n + fin, static_cast<int>(in.size()));
    EXPECT_EQ(LowerHex(out), enc ? cipher_hex : LowerHex(plain));
  }
}

// Every cipher call starts on a fresh key word: 8 bytes in one call equal two calls of 4,
// calls of 3 and 5 differ from the fourth byte on, and an empty call draws no word.
TEST(Zuc, EachCallStartsOnAFreshKeyWord) {
  const Bytes key(16, 0x11), iv(16, 0x22), zeros(8, 0);
  const EVP_CIPHER *zuc = cryptoext::EVP_zuc();
  auto run = [&](std::vector<size_t> parts) {
    CipherCtxPtr ctx = NewCtx();
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), zuc, nullptr, key.data(), iv.data()), 1);
    Bytes out(8);
    size_t off = 0;
    for (size_t part : parts) {
      EXPECT_EQ(
          EVP_Cipher(ctx.get(), out.data() + off, zeros.data() + off, static_cast<unsigned>(part)),
          1);
      off += part;
    }
    return LowerHex(out);
  };
  Generator g;
  g.Init(key, iv);
  const uint32_t z1 = g.Next(), z2 = g.Next(), z3 = g.Next();
  char words[17];
  snprintf(words, sizeof words, "%08x%08x", z1, z2);
  EXPECT_EQ(run({8}), words);
  EXPECT_EQ(run({4, 4}), words);
  EXPECT_EQ(run({4, 0, 4}), words);
  snprintf(words, sizeof words, "%06x%08x%02x", z1 >> 8, z2, z3 >> 24);
  EXPECT_EQ(run({3, 5}), words);
}

// A long call (key words drawn in batches, a partial word at the end) gives the word-level key
// stream, most significant byte first.
TEST(Zuc, LongCallFollowsTheWordStream) {
  const Bytes key(16, 0x5c), iv(16, 0xc5), zeros(1001, 0);
  Generator g;
  g.Init(key, iv);
  std::vector<uint32_t> words(251);
  uint32_t *out = words.data();
  ASSERT_EQ(cryptoext::_ZUC_GenerateKeyStream(&g.lfsr, &g.r1, &g.r2, &g.x0, &g.x1, &g.x2, &g.x3,
                                              &out, 251),
            251u);
  Bytes want(zeros.size());
  for (size_t i = 0; i < want.size(); ++i) {
    want[i] = static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)));
  }
  CipherCtxPtr ctx = NewCtx();
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), cryptoext::EVP_zuc(), nullptr, key.data(), iv.data()), 1);
  Bytes got(zeros.size());
  ASSERT_EQ(
      EVP_Cipher(ctx.get(), got.data(), zeros.data(), static_cast<unsigned>(zeros.size())), 1);
  EXPECT_EQ(got, want);
}

TEST(Zuc, Eea3IvLayoutAndRange) {
  Bytes iv(16, 0xaa);
  uint8_t *p = iv.data();
  ASSERT_EQ(cryptoext::_ZUC_ExtendtoIV(1, 5, 1, &p), iv.data());
  EXPECT_EQ(LowerHex(iv), "000000012c000000000000012c000000");
  ASSERT_EQ(cryptoext::_ZUC_ExtendtoIV(0xfffffffeu, 31, 0, &p), iv.data());
  EXPECT_EQ(LowerHex(iv), "fffffffef8000000fffffffef8000000");

  struct Bad {
    int bearer;
    unsigned direction;
  };
  // Out-of-range values would spill into the neighbouring bits and alias other IVs
  // (BEARER 32 with DIRECTION 0 would read as BEARER 0).
  const Bad kBad[] = {{32, 0}, {-1, 0}, {0, 2}, {31, 0xffffffffu}};
  for (const Bad &bad : kBad) {
    Bytes before = iv;
    EXPECT_EQ(cryptoext::_ZUC_ExtendtoIV(7, bad.bearer, bad.direction, &p), nullptr)
        << bad.bearer << " " << bad.direction;
    EXPECT_EQ(iv, before);
  }
  EXPECT_EQ(cryptoext::_ZUC_ExtendtoIV(7, 1, 0, nullptr), nullptr);
}

// The record's key length is fixed at 16: a different length is refused by the library instead
// of the generator reading past a short key. A NULL IV, or ciphering before any key, fails.
TEST(Zuc, EvpRefusesBadKeysAndIvs) {
  const EVP_CIPHER *zuc = cryptoext::EVP_zuc();
  ASSERT_NE(zuc, nullptr);
  EXPECT_EQ(EVP_CIPHER_get_nid(zuc), cryptoext::ToLibraryNid(cryptoext::NID_zuc));
  EXPECT_EQ(EVP_CIPHER_get_block_size(zuc), 1);
  EXPECT_EQ(EVP_CIPHER_get_key_length(zuc), 16);
  EXPECT_EQ(EVP_CIPHER_get_iv_length(zuc), 16);
  EXPECT_EQ(EVP_CIPHER_get_mode(zuc), EVP_CIPH_STREAM_CIPHER);
  EXPECT_EQ(EVP_CIPHER_get_flags(zuc) & EVP_CIPH_VARIABLE_LENGTH, 0u);

  const Bytes key(16, 1), iv(16, 2), in(8, 0);
  Bytes out(8);
  {
    CipherCtxPtr ctx = NewCtx();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), zuc, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx.get(), 5), 0);
    EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(ctx.get()), 16);
  }
  {
    CipherCtxPtr ctx = NewCtx();
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), zuc, nullptr, key.data(), nullptr), 0);
  }
  {
    CipherCtxPtr ctx = NewCtx();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), zuc, nullptr, nullptr, iv.data()), 1);
    EXPECT_EQ(EVP_Cipher(ctx.get(), out.data(), in.data(), 8), 0);
  }
  Generator g;
  EXPECT_EQ(cryptoext::_ZUC_Initialize(nullptr, iv.data(), &g.lfsr, &g.r1, &g.r2, &g.x0, &g.x1,
                                       &g.x2, &g.x3),
            0u);
  EXPECT_EQ(g.cells[0], 0u);
  EXPECT_EQ(cryptoext::_ZUC_NextKey(&g.lfsr, nullptr, &g.r2, &g.x0, &g.x1, &g.x2, &g.x3), 0u);
}

}  // namespace
