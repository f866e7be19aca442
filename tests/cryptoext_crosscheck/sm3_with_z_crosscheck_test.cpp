// The toolkit's SM3 digests with the SM2 Z prefix (CalculateSM3Hash, SM2_CalculateZValue)
// against the digest that OpenSSL 3's own SM2 forms when it signs with an identity: the library
// signs the message, and its signature must verify over our digest as a bare digest. Keys whose
// X or Y begins with a zero byte are points of the curve like any other.
#include "DataSigning.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>

#include "ossl_ptr.h"
#include "sm2_library_key.h"
#include "sm2_test_keys.h"
#include "test_bytes.h"

namespace {

using cryptoext::MdCtxPtr;
using cryptoext::PkeyCtxPtr;
using cryptoext::PkeyPtr;
using vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::Sm2HexKey;

// True when e is the digest SM3(Z || message) that OpenSSL's SM2 forms for the identity id.
bool LibraryAgreesOnDigest(EVP_PKEY* pkey, const std::string& id, const Bytes& message,
                           const Bytes& e) {
  MdCtxPtr mctx(EVP_MD_CTX_new());
  PkeyCtxPtr sign_ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  Bytes sig(128);
  size_t sig_len = sig.size();
  if (mctx == nullptr || sign_ctx == nullptr ||
      EVP_PKEY_CTX_set1_id(sign_ctx.get(), id.data(), id.size()) != 1) {
    ADD_FAILURE() << "no signing context";
    return false;
  }
  EVP_MD_CTX_set_pkey_ctx(mctx.get(), sign_ctx.get());
  if (EVP_DigestSignInit(mctx.get(), nullptr, ::EVP_sm3(), nullptr, pkey) != 1) {
    ADD_FAILURE() << "EVP_DigestSignInit failed";
    return false;
  }
  EXPECT_TRUE(vesk_test::ServedByProvider(EVP_MD_CTX_get_pkey_ctx(mctx.get())));
  if (EVP_DigestSign(mctx.get(), sig.data(), &sig_len, message.data(), message.size()) != 1) {
    ADD_FAILURE() << "EVP_DigestSign failed";
    return false;
  }

  PkeyCtxPtr verify_ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  if (verify_ctx == nullptr || EVP_PKEY_verify_init(verify_ctx.get()) != 1) {
    ADD_FAILURE() << "no verification context";
    return false;
  }
  EXPECT_TRUE(vesk_test::ServedByProvider(verify_ctx.get()));
  const bool agrees =
      EVP_PKEY_verify(verify_ctx.get(), sig.data(), sig_len, e.data(), e.size()) == 1;
  ERR_clear_error();
  return agrees;
}

PkeyPtr LibraryKey(const Sm2HexKey& key) {
  return vesk_test::LibrarySm2Key(HexBytes(key.d).data(), HexBytes(key.x).data(),
                                  HexBytes(key.y).data());
}

TEST(Sm3WithZCrossCheck, DefaultIdentityDigestAgreesWithTheLibraryForEveryValidKey) {
  const Bytes message = vesk_test::PatternBytes(100, 31, 7);
  for (const Sm2HexKey& key : vesk_test::kSm2TestKeys) {
    SCOPED_TRACE(key.name);
    PkeyPtr pkey = LibraryKey(key);
    ASSERT_NE(pkey, nullptr);
    Bytes x = HexBytes(key.x), y = HexBytes(key.y), message_copy = message;
    Bytes e(32, 0xEE);
    ASSERT_EQ(CalculateSM3Hash(message_copy.data(), static_cast<int>(message_copy.size()),
                               x.data(), y.data(), e.data(), true),
              VESK_OK);
    EXPECT_TRUE(LibraryAgreesOnDigest(pkey.get(), "1234567812345678", message, e));
    EXPECT_FALSE(LibraryAgreesOnDigest(pkey.get(), "1234567812345679", message, e));
  }
}

TEST(Sm3WithZCrossCheck, ExplicitIdentityZAgreesWithTheLibrary) {
  // The identity of the standard's examples: the library's digest for that identity is
  // SM3(Z || M) with our Z.
  const std::string id = "ALICE123@YAHOO.COM";
  const std::string text = "message digest";
  const Bytes message(text.begin(), text.end());
  for (const Sm2HexKey& key : vesk_test::kSm2TestKeys) {
    SCOPED_TRACE(key.name);
    Bytes x = HexBytes(key.x), y = HexBytes(key.y), id_bytes(id.begin(), id.end());
    Bytes z(32, 0);
    ASSERT_EQ(SM2_CalculateZValue(id_bytes.data(), static_cast<int>(id_bytes.size()), x.data(),
                                  y.data(), z.data()),
              1);
    Bytes z_message = z;
    z_message.insert(z_message.end(), message.begin(), message.end());
    Bytes e(32);
    unsigned int e_len = 0;
    ASSERT_EQ(1, EVP_Digest(z_message.data(), z_message.size(), e.data(), &e_len, ::EVP_sm3(),
                            nullptr));
    PkeyPtr pkey = LibraryKey(key);
    ASSERT_NE(pkey, nullptr);
    EXPECT_TRUE(LibraryAgreesOnDigest(pkey.get(), id, message, e));
  }
}

}  // namespace
