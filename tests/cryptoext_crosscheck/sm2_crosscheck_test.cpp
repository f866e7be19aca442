// Our SM2 against OpenSSL 3's own (default provider), on random keys and messages: signatures
// with the default identity verify both ways, and cipher texts decrypt both ways (OpenSSL's
// cipher text is the DER SEQUENCE { x INTEGER, y INTEGER, C3 OCTET STRING, C2 OCTET STRING },
// ours the raw 04 || x || y || C2 || C3).
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "sm2.h"
#include "sm_objects.h"

namespace cryptoext {
namespace {

using Bytes = std::vector<u8>;
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using SigPtr = std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)>;
using SeqPtr = std::unique_ptr<ASN1_SEQUENCE_ANY, void (*)(ASN1_SEQUENCE_ANY *)>;

const char kId[] = "1234567812345678";

struct Key {
  u8 d[32], x[32], y[32];
};

Key OurKey() {
  Key k;
  EXPECT_EQ(1, _SM2_generate_keypair(k.d, k.x, k.y));
  return k;
}

PkeyPtr ToOpenSsl(const Key &k) {
  u8 pub[65] = {0x04};
  std::copy(k.x, k.x + 32, pub + 1);
  std::copy(k.y, k.y + 32, pub + 33);
  u8 d_native[32];  // OSSL_PARAM numbers are in native byte order
  std::reverse_copy(k.d, k.d + 32, d_native);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>("SM2"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub),
      OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, d_native, sizeof d_native),
      OSSL_PARAM_construct_end()};
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY *pkey = nullptr;
  EXPECT_TRUE(ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
              EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params) == 1);
  return PkeyPtr(pkey, EVP_PKEY_free);
}

Key FromOpenSsl(const EVP_PKEY *pkey) {
  Key k{};
  BIGNUM *d = nullptr;
  u8 pub[65];
  size_t len = 0;
  EXPECT_EQ(1, EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d));
  EXPECT_EQ(1, EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &len));
  EXPECT_EQ(65u, len);
  EXPECT_EQ(32, BN_bn2binpad(d, k.d, 32));
  BN_clear_free(d);
  std::copy(pub + 1, pub + 33, k.x);
  std::copy(pub + 33, pub + 65, k.y);
  return k;
}

BnPtr Bn(const u8 *b) { return BnPtr(BN_bin2bn(b, 32, nullptr), BN_free); }

Bytes Random(size_t n) {
  Bytes b(n);
  RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

// e = SM3(Z || M) with the default identity, hashed by OpenSSL's SM3.
Bytes HashWithZ(const Key &k, const Bytes &msg) {
  u8 z[32];
  EXPECT_EQ(1, _SM2_CalculateDefaultZValue(k.x, k.y, z));
  Bytes in(z, z + 32);
  in.insert(in.end(), msg.begin(), msg.end());
  Bytes e(32);
  unsigned int len = 0;
  EXPECT_EQ(1, EVP_Digest(in.data(), in.size(), e.data(), &len, ::EVP_sm3(), nullptr));
  return e;
}

// A digest context whose key context carries the default identity. The digest context does
// not free a key context set this way, so both are kept.
struct DigestCtx {
  MdCtxPtr md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  PkeyCtxPtr pctx;
  explicit DigestCtx(EVP_PKEY *pkey) : pctx(EVP_PKEY_CTX_new(pkey, nullptr), EVP_PKEY_CTX_free) {
    EXPECT_EQ(1, EVP_PKEY_CTX_set1_id(pctx.get(), kId, sizeof kId - 1));
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
  }
};

TEST(Sm2CrossCheck, OurSignaturesVerifyUnderOpenSslAndTheReverse) {
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const Key key = OurKey();
    PkeyPtr pkey = ToOpenSsl(key);
    const Bytes msg = Random(1 + 37 * i);
    const Bytes e = HashWithZ(key, msg);

    // Ours -> OpenSSL.
    SigPtr sig(_SM2_sign(Bn(e.data()).get(), Bn(key.d).get(), NID_ChinaSM2256), ECDSA_SIG_free);
    ASSERT_NE(nullptr, sig);
    unsigned char *der = nullptr;
    const int der_len = i2d_ECDSA_SIG(sig.get(), &der);
    ASSERT_GT(der_len, 0);
    DigestCtx verify(pkey.get());
    ASSERT_EQ(1, EVP_DigestVerifyInit(verify.md.get(), nullptr, ::EVP_sm3(), nullptr, pkey.get()));
    EXPECT_EQ(1, EVP_DigestVerify(verify.md.get(), der, static_cast<size_t>(der_len), msg.data(),
                                  msg.size()));
    OPENSSL_free(der);

    // OpenSSL -> ours.
    DigestCtx sign(pkey.get());
    ASSERT_EQ(1, EVP_DigestSignInit(sign.md.get(), nullptr, ::EVP_sm3(), nullptr, pkey.get()));
    u8 buf[80];
    size_t len = sizeof buf;
    ASSERT_EQ(1, EVP_DigestSign(sign.md.get(), buf, &len, msg.data(), msg.size()));
    const u8 *p = buf;
    SigPtr theirs(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)), ECDSA_SIG_free);
    ASSERT_NE(nullptr, theirs);
    EXPECT_EQ(1, _SM2_verify(theirs.get(), Bn(key.x).get(), Bn(key.y).get(), Bn(e.data()).get(),
                             NID_ChinaSM2256));
    const BIGNUM *r = nullptr, *s = nullptr;
    ECDSA_SIG_get0(theirs.get(), &r, &s);
    u8 fr[32], fs[32];
    ASSERT_EQ(1, _SM2_GetBNBytes(r, fr));
    ASSERT_EQ(1, _SM2_GetBNBytes(s, fs));
    EXPECT_EQ(1, _SM2_verify_ex(fr, fs, key.x, key.y, e.data()));
  }
}

// Raw 04 || x || y || C2 || C3 to OpenSSL's DER, and back.
Bytes RawToDer(const Bytes &raw) {
  const size_t mlen = raw.size() - 97;
  SeqPtr seq(sk_ASN1_TYPE_new_null(), [](ASN1_SEQUENCE_ANY *s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); });
  for (size_t off : {size_t{1}, size_t{33}}) {
    ASN1_TYPE *t = ASN1_TYPE_new();
    BnPtr bn(BN_bin2bn(&raw[off], 32, nullptr), BN_free);
    ASN1_TYPE_set(t, V_ASN1_INTEGER, BN_to_ASN1_INTEGER(bn.get(), nullptr));
    sk_ASN1_TYPE_push(seq.get(), t);
  }
  for (std::pair<size_t, size_t> part : {std::make_pair(65 + mlen, size_t{32}), std::make_pair(size_t{65}, mlen)}) {
    ASN1_TYPE *t = ASN1_TYPE_new();
    ASN1_OCTET_STRING *os = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(os, &raw[part.first], static_cast<int>(part.second));
    ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, os);
    sk_ASN1_TYPE_push(seq.get(), t);
  }
  unsigned char *der = nullptr;
  const int len = i2d_ASN1_SEQUENCE_ANY(seq.get(), &der);
  EXPECT_GT(len, 0);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

Bytes DerToRaw(const Bytes &der) {
  const u8 *p = der.data();
  SeqPtr seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size())),
             [](ASN1_SEQUENCE_ANY *s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); });
  if (!seq || sk_ASN1_TYPE_num(seq.get()) != 4) return {};
  Bytes raw(1, 0x04);
  for (int i = 0; i < 2; ++i) {
    BnPtr bn(ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(seq.get(), i)->value.integer, nullptr), BN_free);
    u8 field[32];
    if (!bn || BN_bn2binpad(bn.get(), field, 32) != 32) return {};
    raw.insert(raw.end(), field, field + 32);
  }
  const ASN1_OCTET_STRING *c3 = sk_ASN1_TYPE_value(seq.get(), 2)->value.octet_string;
  const ASN1_OCTET_STRING *c2 = sk_ASN1_TYPE_value(seq.get(), 3)->value.octet_string;
  raw.insert(raw.end(), ASN1_STRING_get0_data(c2), ASN1_STRING_get0_data(c2) + ASN1_STRING_length(c2));
  raw.insert(raw.end(), ASN1_STRING_get0_data(c3), ASN1_STRING_get0_data(c3) + ASN1_STRING_length(c3));
  return raw;
}

TEST(Sm2CrossCheck, CipherTextsDecryptBothWays) {
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Keys from both sides.
    Key key;
    PkeyPtr pkey(nullptr, EVP_PKEY_free);
    if (i % 2 == 0) {
      key = OurKey();
      pkey = ToOpenSsl(key);
    } else {
      pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
      ASSERT_NE(nullptr, pkey);
      key = FromOpenSsl(pkey.get());
    }
    const Bytes msg = Random(i == 0 ? 1 : 32 + 29 * i);

    // Ours -> OpenSSL.
    Bytes raw(msg.size() + 97);
    ASSERT_EQ(1, _SM2_encrypt(NID_ChinaSM2256, msg.data(), static_cast<unsigned>(msg.size()),
                              Bn(key.x).get(), Bn(key.y).get(), raw.data()));
    const Bytes der = RawToDer(raw);
    PkeyCtxPtr dctx(EVP_PKEY_CTX_new(pkey.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(1, EVP_PKEY_decrypt_init(dctx.get()));
    Bytes plain(der.size());
    size_t plain_len = plain.size();
    ASSERT_EQ(1, EVP_PKEY_decrypt(dctx.get(), plain.data(), &plain_len, der.data(), der.size()));
    plain.resize(plain_len);
    EXPECT_EQ(msg, plain);

    // OpenSSL -> ours.
    PkeyCtxPtr ectx(EVP_PKEY_CTX_new(pkey.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(1, EVP_PKEY_encrypt_init(ectx.get()));
    size_t der_len = 0;
    ASSERT_EQ(1, EVP_PKEY_encrypt(ectx.get(), nullptr, &der_len, msg.data(), msg.size()));
    Bytes theirs(der_len);
    ASSERT_EQ(1, EVP_PKEY_encrypt(ectx.get(), theirs.data(), &der_len, msg.data(), msg.size()));
    theirs.resize(der_len);
    const Bytes their_raw = DerToRaw(theirs);
    ASSERT_EQ(msg.size() + 97, their_raw.size());
    Bytes ours(msg.size());
    ASSERT_EQ(1, _SM2_decrypt(NID_ChinaSM2256, their_raw.data(),
                              static_cast<unsigned>(their_raw.size()), Bn(key.d).get(), ours.data()));
    EXPECT_EQ(msg, ours);
  }
}

}  // namespace
}  // namespace cryptoext
