// The toolkit's SM2 cipher texts against OpenSSL 3's own SM2 (default provider): our DER
// SM2Cipher, from either of our encryptions, decrypts under OpenSSL, and OpenSSL's cipher text
// decodes and decrypts with ours.

#include "CMSEnvelopeOperations.h"
#include "DataEncryption.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ossl_ptr.h"
#include "sm2.h"
#include "sm2_library_key.h"
#include "test_bytes.h"

namespace {

using cryptoext::BnPtr;
using cryptoext::PkeyCtxPtr;
using vesk_test::Bytes;
using vesk_test::NewSm2TestKey;
using vesk_test::RandomBytes;
using vesk_test::Sm2TestKey;

// Takes over an owned output buffer.
Bytes Take(unsigned char *p, int n) { return vesk_test::TakeBytes(p, n); }

bool OpenSslDecrypts(EVP_PKEY *pkey, const Bytes &der, Bytes *plain) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  plain->assign(der.size(), 0);
  size_t len = plain->size();
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return false;
  EXPECT_TRUE(vesk_test::ServedByProvider(ctx.get()));
  if (EVP_PKEY_decrypt(ctx.get(), plain->data(), &len, der.data(), der.size()) != 1) return false;
  plain->resize(len);
  return true;
}

TEST(Sm2CipherCrossCheck, OurSm2CipherDecryptsUnderOpenSsl) {
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    Sm2TestKey pair = NewSm2TestKey(i % 2 == 0);
    ASSERT_NE(nullptr, pair.pkey);
    Bytes msg = RandomBytes(i < 2 ? 1 + i : 16 + 41 * i);

    // C1 || C2 || C3 from the wrapper, and from the own primitive (0x04 || C1 || C3 || C2,
    // reordered).
    unsigned char *out = nullptr;
    int n = 0;
    ASSERT_EQ(VESK_OK, SM2_Encrypt(msg.data(), static_cast<int>(msg.size()), pair.fields.x, 32,
                                   pair.fields.y, 32, &out, &n));
    const Bytes from_wrapper = Take(out, n);
    Bytes v2(msg.size() + 97);
    BnPtr x(BN_bin2bn(pair.fields.x, 32, nullptr));
    BnPtr y(BN_bin2bn(pair.fields.y, 32, nullptr));
    ASSERT_EQ(1, _SM2_encrypt_v2(920, msg.data(), static_cast<unsigned>(msg.size()), x.get(),
                                 y.get(), v2.data()));
    Bytes from_primitive(v2.begin() + 1, v2.begin() + 65);
    from_primitive.insert(from_primitive.end(), v2.begin() + 97, v2.end());
    from_primitive.insert(from_primitive.end(), v2.begin() + 65, v2.begin() + 97);

    // Our INTEGERs keep all 32 bytes of a coordinate, also when they begin with 0x00.
    for (Bytes c1c2c3 : {from_wrapper, from_primitive}) {
      ASSERT_EQ(VESK_OK, Encode_SM2Cipher(c1c2c3.data(), static_cast<int>(c1c2c3.size()), &out, &n));
      const Bytes der = Take(out, n);
      Bytes plain;
      ASSERT_TRUE(OpenSslDecrypts(pair.pkey.get(), der, &plain));
      EXPECT_EQ(msg, plain);
    }
  }
}

TEST(Sm2CipherCrossCheck, OpenSslCipherTextDecodesAndDecryptsWithOurs) {
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    Sm2TestKey pair = NewSm2TestKey(i % 2 == 1);
    ASSERT_NE(nullptr, pair.pkey);
    Bytes msg = RandomBytes(i < 2 ? 1 + i : 16 + 41 * i);

    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pair.pkey.get(), nullptr));
    ASSERT_EQ(1, EVP_PKEY_encrypt_init(ctx.get()));
    ASSERT_TRUE(vesk_test::ServedByProvider(ctx.get()));
    size_t der_len = 0;
    ASSERT_EQ(1, EVP_PKEY_encrypt(ctx.get(), nullptr, &der_len, msg.data(), msg.size()));
    Bytes der(der_len);
    ASSERT_EQ(1, EVP_PKEY_encrypt(ctx.get(), der.data(), &der_len, msg.data(), msg.size()));
    der.resize(der_len);

    unsigned char *out = nullptr;
    int n = 0;
    ASSERT_EQ(VESK_OK, Decode_SM2Cipher(der.data(), static_cast<int>(der.size()), &out, &n));
    Bytes c1c2c3 = Take(out, n);
    ASSERT_EQ(msg.size() + 96, c1c2c3.size());
    ASSERT_EQ(VESK_OK, SM2_Decrypt(c1c2c3.data(), n, pair.fields.d, 32, &out, &n));
    EXPECT_EQ(msg, Take(out, n));

    // The same cipher text in the own primitive's order.
    Bytes v2{0x04};
    v2.insert(v2.end(), c1c2c3.begin(), c1c2c3.begin() + 64);
    v2.insert(v2.end(), c1c2c3.end() - 32, c1c2c3.end());
    v2.insert(v2.end(), c1c2c3.begin() + 64, c1c2c3.end() - 32);
    BnPtr d(BN_bin2bn(pair.fields.d, 32, nullptr));
    Bytes plain(msg.size());
    EXPECT_EQ(1, _SM2_decrypt_v2(920, v2.data(), static_cast<unsigned>(v2.size()), d.get(),
                                 plain.data()));
    EXPECT_EQ(msg, plain);
  }
}

// A coordinate that begins with 0x00 stays a 32-byte INTEGER; OpenSSL reads it all the same.
TEST(Sm2CipherCrossCheck, LeadingZeroCoordinateDecryptsUnderOpenSsl) {
  Sm2TestKey pair = NewSm2TestKey(true);
  ASSERT_NE(nullptr, pair.pkey);
  Bytes msg = RandomBytes(16);
  Bytes c1c2c3;
  // About one cipher text in 128 has such a coordinate.
  for (int i = 0; i < 4096 && c1c2c3.empty(); ++i) {
    unsigned char *out = nullptr;
    int n = 0;
    ASSERT_EQ(VESK_OK, SM2_Encrypt(msg.data(), 16, pair.fields.x, 32, pair.fields.y, 32,
                                   &out, &n));
    Bytes candidate = Take(out, n);
    if (candidate[0] == 0x00 || candidate[32] == 0x00) c1c2c3 = candidate;
  }
  ASSERT_FALSE(c1c2c3.empty());
  unsigned char *out = nullptr;
  int n = 0;
  ASSERT_EQ(VESK_OK, Encode_SM2Cipher(c1c2c3.data(), static_cast<int>(c1c2c3.size()), &out, &n));
  const Bytes der = Take(out, n);
  // 30 L (one octet for a 16-byte message), then the two INTEGERs, each 32 or 33 bytes; the
  // one whose coordinate begins with 0x00 holds the 32 bytes as they stand.
  size_t at = 2;
  for (size_t field : {size_t{0}, size_t{32}}) {
    ASSERT_EQ(0x02, der[at]);
    const size_t size = der[at + 1];
    ASSERT_TRUE(size == 32 || size == 33);
    const Bytes coordinate(c1c2c3.begin() + field, c1c2c3.begin() + field + 32);
    EXPECT_EQ(coordinate, Bytes(der.begin() + at + 2 + (size - 32), der.begin() + at + 2 + size));
    if (coordinate[0] == 0x00) {
      EXPECT_EQ(32u, size);
    }
    at += 2 + size;
  }
  Bytes plain;
  ASSERT_TRUE(OpenSslDecrypts(pair.pkey.get(), der, &plain));
  EXPECT_EQ(msg, plain);
}

}  // namespace
