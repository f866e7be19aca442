// SM2 keys in both forms: the 32-byte big-endian fields d, x and y that our code takes, and a
// key of OpenSSL 3's own SM2 (default provider) holding the same pair; and the check that a
// comparison really reaches OpenSSL's own SM2.
#ifndef VESK_TESTS_SM2_LIBRARY_KEY_H
#define VESK_TESTS_SM2_LIBRARY_KEY_H

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <algorithm>

#include "ossl_ptr.h"
#include "sm2.h"

namespace vesk_test {

struct Sm2KeyFields {
  unsigned char d[32], x[32], y[32];
};

// The library's SM2 key with private key d and public key (x, y), 32-byte fields each.
inline cryptoext::PkeyPtr LibrarySm2Key(const unsigned char *d, const unsigned char *x,
                                        const unsigned char *y) {
  unsigned char pub[65] = {0x04};
  std::copy(x, x + 32, pub + 1);
  std::copy(y, y + 32, pub + 33);
  cryptoext::BnPtr priv(BN_bin2bn(d, 32, nullptr));
  cryptoext::OsslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> bld(OSSL_PARAM_BLD_new());
  const bool built =
      priv && bld &&
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) == 1 &&
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) == 1;
  cryptoext::OsslPtr<OSSL_PARAM, OSSL_PARAM_free> params(built ? OSSL_PARAM_BLD_to_param(bld.get())
                                                               : nullptr);
  cryptoext::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY *pkey = nullptr;
  EXPECT_TRUE(params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
              EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params.get()) == 1);
  return cryptoext::PkeyPtr(pkey);
}

// ServedByProvider: whether an initialised key context (after EVP_PKEY_sign_init,
// EVP_PKEY_decrypt_init, EVP_DigestSignInit...) runs OpenSSL's own SM2, that is a provider's
// implementation. Once an SM2 key method of ours is registered in the process (the toolkit's
// start-up registers one for the life of the process), the library hands every SM2 key to it,
// also keys its provider made, and a comparison would check our code against itself. Every
// comparison with OpenSSL's SM2 in a test program asserts this, or runs the openssl command.
inline ::testing::AssertionResult ServedByProvider(const EVP_PKEY_CTX *ctx) {
  if (ctx != nullptr && EVP_PKEY_CTX_get0_provider(ctx) != nullptr)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the context does not run OpenSSL's own SM2: an SM2 key method is registered in "
            "this process";
}

// The fields of a library SM2 key pair.
inline Sm2KeyFields Sm2FieldsOf(const EVP_PKEY *pkey) {
  Sm2KeyFields k{};
  BIGNUM *d = nullptr;
  unsigned char pub[65];
  size_t len = 0;
  EXPECT_EQ(1, EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d));
  EXPECT_EQ(1, EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub,
                                               &len));
  EXPECT_EQ(65u, len);
  EXPECT_EQ(32, BN_bn2binpad(d, k.d, 32));
  BN_clear_free(d);
  std::copy(pub + 1, pub + 33, k.x);
  std::copy(pub + 33, pub + 65, k.y);
  return k;
}

// One key pair in both forms.
struct Sm2TestKey {
  Sm2KeyFields fields;
  cryptoext::PkeyPtr pkey;
};

// A new key pair made by our key generation (ours) or by the library's; pkey is empty when the
// library could not make or take it.
inline Sm2TestKey NewSm2TestKey(bool ours) {
  Sm2TestKey key{};
  if (ours) {
    EXPECT_EQ(1, cryptoext::_SM2_generate_keypair(key.fields.d, key.fields.x, key.fields.y));
    key.pkey = LibrarySm2Key(key.fields.d, key.fields.x, key.fields.y);
  } else {
    key.pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    EXPECT_NE(nullptr, key.pkey);
    if (key.pkey) key.fields = Sm2FieldsOf(key.pkey.get());
  }
  return key;
}

}  // namespace vesk_test

#endif  // VESK_TESTS_SM2_LIBRARY_KEY_H
