// Our SM3 (one-shot, streaming and EVP record) against OpenSSL 3's own on random inputs.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "ossl_ptr.h"
#include "sm3.h"
#include "test_bytes.h"

namespace {

using cryptoext::MdPtr;
using vesk_test::Bytes;
using vesk_test::RandomBytes;

// Digests msg in one EVP_Digest call into a 32-byte buffer; a failed call or a length other than
// 32 is only recorded as a failure, and the buffer is still returned, so the caller's comparison
// fails as well.
Bytes LibraryDigest(const EVP_MD *md, const Bytes &msg) {
  Bytes out(32);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr), 1);
  EXPECT_EQ(len, 32u);
  return out;
}

TEST(Sm3CrossCheck, MatchesLibraryOnRandomInputs) {
  MdPtr theirs(EVP_MD_fetch(nullptr, "SM3", nullptr));
  ASSERT_NE(theirs, nullptr);
  const EVP_MD *ours = cryptoext::EVP_sm3();
  ASSERT_NE(ours, nullptr);
  // The fetched digest must be a separate object from ours, or every comparison below would check
  // our SM3 against itself.
  ASSERT_NE(static_cast<const EVP_MD *>(theirs.get()), ours);

  std::mt19937 rng(20240601);
  std::vector<size_t> lengths;
  // Every length from 0 to 260 gives each tail length after zero to four whole 64-byte blocks; the
  // larger sizes add page-sized and odd multi-block inputs.
  for (size_t n = 0; n <= 260; ++n) lengths.push_back(n);
  for (size_t n : {1000u, 4095u, 4096u, 65537u, 1000003u}) lengths.push_back(n);
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    const Bytes msg = RandomBytes(rng, n);
    const Bytes expected = LibraryDigest(theirs.get(), msg);

    Bytes one_shot(32);
    ASSERT_NE(cryptoext::SM3(msg.data(), msg.size(), one_shot.data()), nullptr);
    EXPECT_EQ(one_shot, expected);
    EXPECT_EQ(LibraryDigest(ours, msg), expected);

    // Streaming in random pieces.
    cryptoext::SM3_CTX ctx;
    ASSERT_EQ(cryptoext::SM3_Init(&ctx), 1);
    for (size_t off = 0; off < n;) {
      // rng() % 200 can be 0, so empty updates are exercised too; the min keeps the last piece
      // inside the message, and for n = 0 the loop never runs and Final digests empty input.
      const size_t piece = std::min<size_t>(n - off, rng() % 200);
      ASSERT_EQ(cryptoext::SM3_Update(&ctx, msg.data() + off, piece), 1);
      off += piece;
    }
    Bytes streamed(32);
    ASSERT_EQ(cryptoext::SM3_Final(streamed.data(), &ctx), 1);
    EXPECT_EQ(streamed, expected);
  }
}

}  // namespace
