// Our SM4-CBC (EVP record) against OpenSSL 3's own on random keys, IVs and messages, in both
// directions and across implementations, including in-place decryption.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "ossl_ptr.h"
#include "sm4.h"
#include "test_bytes.h"

namespace {

using cryptoext::CipherCtxPtr;
using cryptoext::CipherPtr;
using vesk_test::Bytes;
using vesk_test::RandomBytes;

// One EVP pass over |in| with padding on or off; |in_place| ciphers inside a copy of |in|.
Bytes CbcPass(const EVP_CIPHER *cipher, int enc, bool padding, const Bytes &key, const Bytes &iv,
              const Bytes &in, bool in_place = false) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), enc), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0), 1);
  Bytes buf = in;
  buf.resize(in.size() + 16);
  Bytes separate(in.size() + 16);
  uint8_t *out = in_place ? buf.data() : separate.data();
  int n = 0, fin = 0;
  if (EVP_CipherUpdate(ctx.get(), out, &n, buf.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out + n, &fin) != 1) {
    ADD_FAILURE() << "cipher pass failed";
    return {};
  }
  return Bytes(out, out + n + fin);
}

TEST(Sm4CrossCheck, MatchesLibraryOnRandomInputs) {
  CipherPtr theirs(EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr));
  ASSERT_NE(theirs, nullptr);
  const EVP_CIPHER *ours = cryptoext::EVP_sm4_cbc();
  ASSERT_NE(ours, nullptr);

  std::mt19937 rng(20240602);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 100; ++n) lengths.push_back(n);
  for (size_t n : {1023u, 4096u, 65536u + 5}) lengths.push_back(n);
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    const Bytes key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16), msg = RandomBytes(rng, n);
    const Bytes expected = CbcPass(theirs.get(), 1, true, key, iv, msg);
    EXPECT_EQ(CbcPass(ours, 1, true, key, iv, msg), expected);
    EXPECT_EQ(CbcPass(ours, 0, true, key, iv, expected), msg);
    EXPECT_EQ(CbcPass(ours, 0, true, key, iv, expected, /*in_place=*/true), msg);
    EXPECT_EQ(CbcPass(theirs.get(), 0, true, key, iv, CbcPass(ours, 1, true, key, iv, msg)), msg);
  }
}

// Whole blocks without padding, decrypted in place: the counts around 8, 16, 32 and 64 cover
// the groups of blocks that the vector implementations run at once and every kind of tail.
TEST(Sm4CrossCheck, InPlaceDecryptionOfWholeBlocks) {
  CipherPtr theirs(EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr));
  ASSERT_NE(theirs, nullptr);
  std::mt19937 rng(20240603);
  std::vector<size_t> counts;
  for (size_t blocks = 1; blocks <= 20; ++blocks) counts.push_back(blocks);
  for (size_t blocks : {31u, 32u, 33u, 47u, 63u, 64u, 65u, 79u, 95u, 127u, 128u, 129u, 200u}) {
    counts.push_back(blocks);
  }
  for (size_t blocks : counts) {
    SCOPED_TRACE(blocks);
    const Bytes key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16);
    const Bytes msg = RandomBytes(rng, 16 * blocks);
    const Bytes cipher_text = CbcPass(theirs.get(), 1, false, key, iv, msg);
    EXPECT_EQ(CbcPass(cryptoext::EVP_sm4_cbc(), 0, false, key, iv, cipher_text, true), msg);
    EXPECT_EQ(CbcPass(cryptoext::EVP_sm4_cbc(), 1, false, key, iv, msg, true), cipher_text);
  }
}

}  // namespace
