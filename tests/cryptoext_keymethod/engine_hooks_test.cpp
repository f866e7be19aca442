// The engine hooks kept as engine ex_data, and the routing of keys made with an engine:
// signing goes to the engine's ECDSA unless its identifier names a software ECDSA, verification
// stays SM2 also for "pkcs11", decryption goes to the engine's callback.
#include "sm2_pkey_method.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "ossl_ptr.h"
#include "sm2.h"
#include "sm_objects.h"
#include "test_bytes.h"

namespace cryptoext {
namespace {

using vesk_test::Bytes;
using vesk_test::HexBytes;
using EnginePtr = OsslPtr<ENGINE, ENGINE_free>;
using EcKeyMethodPtr = OsslPtr<EC_KEY_METHOD, EC_KEY_METHOD_free>;

// Writes the six bytes of "engine" (no terminator) only when out is non-null, but always reports
// 6, so it answers a size query and a real call alike; it ignores the input and always returns 1.
int DummyDecrypt(EVP_PKEY_CTX *, u8 *out, size_t *outlen, const u8 *, size_t) {
  if (out != nullptr) std::memcpy(out, "engine", 6);
  *outlen = 6;
  return 1;
}
// Only its address matters: it is stored through two hooks and compared when read back.
void DummyFunction() {}

// Each setter stores its pointer on that one engine: a second engine still reads null, and setting
// null clears the stored hook again.
TEST(EngineHooks, StoredPerEngineAndHandedBack) {
  EnginePtr e(ENGINE_new()), other(ENGINE_new());
  ASSERT_TRUE(e && other);
  EXPECT_EQ(nullptr, ENGINE_get_pkey_decrypt_function(e.get()));
  EXPECT_EQ(nullptr, ENGINE_get_list_object_index_function(e.get()));
  EXPECT_EQ(nullptr, ENGINE_get_import_key_function(e.get()));
  EXPECT_EQ(1, ENGINE_set_pkey_decrypt_function(e.get(), DummyDecrypt));
  EXPECT_EQ(1, ENGINE_set_list_object_index_function(e.get(), DummyFunction));
  EXPECT_EQ(1, ENGINE_set_import_key_function(e.get(), DummyFunction));
  EXPECT_EQ(&DummyDecrypt, ENGINE_get_pkey_decrypt_function(e.get()));
  EXPECT_EQ(&DummyFunction, ENGINE_get_list_object_index_function(e.get()));
  EXPECT_EQ(&DummyFunction, ENGINE_get_import_key_function(e.get()));
  EXPECT_EQ(nullptr, ENGINE_get_pkey_decrypt_function(other.get()));
  EXPECT_EQ(1, ENGINE_set_pkey_decrypt_function(e.get(), nullptr));
  EXPECT_EQ(nullptr, ENGINE_get_pkey_decrypt_function(e.get()));

  // The index getters hand back pointers to ints that read -1 here; one getter yields the same
  // address on every call, and the RSA and SM2 indices are distinct variables.
  EXPECT_EQ(-1, *ENGINE_get_rsa_index());
  EXPECT_EQ(-1, *ENGINE_get_sm2_index());
  EXPECT_EQ(ENGINE_get_sm2_index(), ENGINE_get_sm2_index());
  EXPECT_NE(ENGINE_get_rsa_index(), ENGINE_get_sm2_index());
}

// An engine whose EC method is the library's software ECDSA with counters.
int g_engine_signs = 0;
int g_engine_verifies = 0;

// The library's own ECDSA sign and verify functions, filled in by KeyWithEngine; the counting
// wrappers call through them, so KeyWithEngine has to run before any signing or verification with
// the engine.
int (*g_library_sign)(int, const u8 *, int, u8 *, unsigned int *, const BIGNUM *, const BIGNUM *,
                      EC_KEY *) = nullptr;
int (*g_library_verify)(int, const u8 *, int, const u8 *, int, EC_KEY *) = nullptr;

// Counts each sign call that reaches the engine's method, then forwards it unchanged, so what the
// engine produces is the library's ECDSA signature.
int CountingSign(int type, const u8 *dgst, int dlen, u8 *sig, unsigned int *siglen,
                 const BIGNUM *kinv, const BIGNUM *r, EC_KEY *key) {
  ++g_engine_signs;
  return g_library_sign(type, dgst, dlen, sig, siglen, kinv, r, key);
}

int CountingVerify(int type, const u8 *dgst, int dlen, const u8 *sig, int siglen, EC_KEY *key) {
  ++g_engine_verifies;
  return g_library_verify(type, dgst, dlen, sig, siglen, key);
}

// Members are destroyed in reverse order: the key goes first, then the engine, and last the method
// the engine was given with ENGINE_set_EC.
struct EngineKey {
  EcKeyMethodPtr method;
  EnginePtr engine;
  PkeyPtr pkey;
};

const char kD[] = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";

// The SM2 key kD on curve 920 made with an engine of the given identifier.
EngineKey KeyWithEngine(const char *id) {
  // Copies the library's EC_KEY_METHOD, swaps in the counting sign and verify while keeping its
  // setup and sig functions, and puts it on a new engine whose id and name are both the given
  // identifier.
  EngineKey k;
  const EC_KEY_METHOD *library = EC_KEY_OpenSSL();
  int (*sign_setup)(EC_KEY *, BN_CTX *, BIGNUM **, BIGNUM **) = nullptr;
  ECDSA_SIG *(*sign_sig)(const u8 *, int, const BIGNUM *, const BIGNUM *, EC_KEY *) = nullptr;
  int (*verify_sig)(const u8 *, int, const ECDSA_SIG *, EC_KEY *) = nullptr;
  EC_KEY_METHOD_get_sign(library, &g_library_sign, &sign_setup, &sign_sig);
  EC_KEY_METHOD_get_verify(library, &g_library_verify, &verify_sig);
  k.method.reset(EC_KEY_METHOD_new(library));
  EC_KEY_METHOD_set_sign(k.method.get(), CountingSign, sign_setup, sign_sig);
  EC_KEY_METHOD_set_verify(k.method.get(), CountingVerify, verify_sig);
  k.engine.reset(ENGINE_new());
  EXPECT_TRUE(k.engine && ENGINE_set_id(k.engine.get(), id) == 1 &&
              ENGINE_set_name(k.engine.get(), id) == 1 &&
              ENGINE_set_EC(k.engine.get(), k.method.get()) == 1);

  EcGroupPtr group(NewSmGroup(NID_ChinaSM2256));
  BnPtr d = BnFromHex(kD);
  EcPointPtr pub(EC_POINT_new(group.get()));
  // The EC_KEY is made with the engine, so its method is the counting one; the public key is d·G
  // on the NID_ChinaSM2256 group.
  EcKeyPtr ec(EC_KEY_new_method(k.engine.get()));
  EXPECT_TRUE(ec && EC_KEY_set_group(ec.get(), group.get()) == 1 &&
              EC_POINT_mul(group.get(), pub.get(), d.get(), nullptr, nullptr, nullptr) == 1 &&
              EC_KEY_set_private_key(ec.get(), d.get()) == 1 &&
              EC_KEY_set_public_key(ec.get(), pub.get()) == 1);
  k.pkey.reset(EVP_PKEY_new());
  EXPECT_EQ(1, EVP_PKEY_assign_EC_KEY(k.pkey.get(), ec.release()));
  // The key is assigned as an EC key, yet it must report the SM2 type, which is what sends signing
  // and verification to the SM2 key method.
  EXPECT_EQ(EVP_PKEY_SM2, EVP_PKEY_get_id(k.pkey.get()));
  return k;
}

TEST(EngineHooks, EngineIdentifierRoutesSigningAndVerification) {
  struct Case {
    const char *id;
    bool engine_signs;
    bool engine_verifies;
  };
  // Per identifier, whether the engine's ECDSA signs and whether it verifies; where it verifies,
  // the SM2 signature below is checked as ECDSA and fails.
  const Case cases[] = {
      {"pkcs11_dummy", true, false},
      {"openssl ecdsa in software", false, false},
      {"cavium_dummy", false, false},
      {"other_dummy", true, true},
  };
  const Bytes e = vesk_test::RandomBytes(32);
  // An SM2 signature of e by the key, made without the method.
  u8 d[32], r[32], s[32];
  const Bytes d_bytes = HexBytes(kD);
  std::memcpy(d, d_bytes.data(), 32);
  // The reference signature comes from the raw SM2 primitive with d, then is DER-encoded as an
  // ECDSA_SIG, the form EVP_PKEY_verify takes.
  ASSERT_EQ(1, _SM2_sign_ex(e.data(), d, r, s));
  BnPtr r_bn(BN_bin2bn(r, 32, nullptr)), s_bn(BN_bin2bn(s, 32, nullptr));
  EcdsaSigPtr sm2_sig(ECDSA_SIG_new());
  ASSERT_EQ(1, ECDSA_SIG_set0(sm2_sig.get(), r_bn.release(), s_bn.release()));
  u8 *der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sm2_sig.get(), &der);
  const Bytes sm2_der(der, der + der_len);
  OPENSSL_free(der);

  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    EngineKey key = KeyWithEngine(c.id);
    // Counters are reset for each case, since every case makes a new engine but shares the
    // globals.
    g_engine_signs = g_engine_verifies = 0;

    PkeyCtxPtr sctx(EVP_PKEY_CTX_new(key.pkey.get(), nullptr));
    ASSERT_EQ(1, EVP_PKEY_sign_init(sctx.get()));
    ASSERT_EQ(1, EVP_PKEY_CTX_set_signature_md(sctx.get(), EVP_sm3()));
    Bytes sig(80);
    size_t len = sig.size();
    ASSERT_EQ(1, EVP_PKEY_sign(sctx.get(), sig.data(), &len, e.data(), e.size()));
    sig.resize(len);
    EXPECT_EQ(c.engine_signs ? 1 : 0, g_engine_signs);
    // The engine's signature is ECDSA, the method's is SM2.
    const EC_KEY *ec = EVP_PKEY_get0_EC_KEY(key.pkey.get());
    // ECDSA_verify gives 1 only when the engine signed with ECDSA; an SM2 signature from the
    // method does not verify as ECDSA.
    const int ecdsa = ECDSA_verify(0, e.data(), 32, sig.data(), static_cast<int>(len),
                                   const_cast<EC_KEY *>(ec));
    EXPECT_EQ(c.engine_signs ? 1 : 0, ecdsa);
    // ECDSA_verify above runs through the key's method and may already have counted a
    // verification, so the counter is cleared before the EVP check.
    g_engine_verifies = 0;

    PkeyCtxPtr vctx(EVP_PKEY_CTX_new(key.pkey.get(), nullptr));
    ASSERT_EQ(1, EVP_PKEY_verify_init(vctx.get()));
    const int sm2 = EVP_PKEY_verify(vctx.get(), sm2_der.data(), sm2_der.size(), e.data(), 32);
    // The SM2 signature verifies (1) unless the engine takes verification, in which case the ECDSA
    // check of an SM2 signature returns 0.
    EXPECT_EQ(c.engine_verifies ? 0 : 1, sm2);
    EXPECT_EQ(c.engine_verifies ? 1 : 0, g_engine_verifies);
    // Clears the errors that failed verifications leave, so the next case starts with an empty
    // queue.
    ERR_clear_error();
  }
}

// Before any hook is set, the three garbage bytes make decryption return -1; after the hook is set
// on the engine, even with the context already made, the next call returns the hook's output.
TEST(EngineHooks, DecryptionGoesToTheEnginesCallback) {
  EngineKey key = KeyWithEngine("pkcs11_dummy");
  const Bytes not_a_cipher = {0x01, 0x02, 0x03};
  Bytes out(6);
  size_t len = out.size();
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.pkey.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_decrypt_init(ctx.get()));
  EXPECT_EQ(-1, EVP_PKEY_decrypt(ctx.get(), out.data(), &len, not_a_cipher.data(),
                                 not_a_cipher.size()));
  ASSERT_EQ(1, ENGINE_set_pkey_decrypt_function(key.engine.get(), DummyDecrypt));
  EXPECT_EQ(1, EVP_PKEY_decrypt(ctx.get(), out.data(), &len, not_a_cipher.data(),
                                not_a_cipher.size()));
  EXPECT_EQ(6u, len);
  EXPECT_EQ(Bytes({'e', 'n', 'g', 'i', 'n', 'e'}), out);
  ERR_clear_error();
}

}  // namespace
}  // namespace cryptoext
