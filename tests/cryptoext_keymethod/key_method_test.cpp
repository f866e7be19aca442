// The SM2 key method through the library's EVP calls: signing and verification, the Z value of
// SM3 digest signing, the digest control, key generation, encryption and decryption with the
// size query and buffer checks, cipher texts that must fail, and the openssl command line on
// the other side.
#include "sm2_pkey_method.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <functional>
#include <string>

#include "CMSEnvelopeOperations.h"
#include "openssl_cli.h"
#include "ossl_ptr.h"
#include "sm2.h"
#include "sm2_asn1.h"
#include "sm2_library_key.h"
#include "sm2_test_util.h"
#include "sm3.h"
#include "sm_objects.h"
#include "temp_dir.h"
#include "test_bytes.h"

namespace cryptoext {
namespace {

using vesk_test::Bytes;
using vesk_test::DataPath;
using vesk_test::LastReason;
using vesk_test::RandomBytes;
using vesk_test::RunCli;
using Sm2CipherPtr = OsslPtr<SM2Cipher, SM2Cipher_free>;

// The two kinds of SM2 key that reach the method: one held by the library's provider (as the
// library's PEM reader and certificates give them) and one backed by an EC_KEY (as our key
// generation, our SM2_PRIVATEKEY reader and item signing give them).
struct KeyKind {
  const char *name;
  PkeyPtr (*make)();
};
const KeyKind kKeyKinds[] = {
    {"provided", [] { return vesk_test::LibraryPrivateKey("ee.key.pem"); }},
    {"EC_KEY-backed", [] { return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }},
};

// The 32-byte fields of a key of either kind (the library hands out the point of an
// EC_KEY-backed key compressed, so those are read from the EC_KEY).
vesk_test::Sm2KeyFields FieldsOf(EVP_PKEY *pkey) {
  if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_EC) return vesk_test::Sm2FieldsOf(pkey);
  const EC_KEY *ec = EVP_PKEY_get0_EC_KEY(pkey);
  vesk_test::Sm2KeyFields k{};
  BnPtr x(BN_new()), y(BN_new());
  EXPECT_EQ(1, EC_POINT_get_affine_coordinates(EC_KEY_get0_group(ec), EC_KEY_get0_public_key(ec),
                                               x.get(), y.get(), nullptr));
  EXPECT_EQ(32, BN_bn2binpad(EC_KEY_get0_private_key(ec), k.d, 32));
  EXPECT_EQ(32, BN_bn2binpad(x.get(), k.x, 32));
  EXPECT_EQ(32, BN_bn2binpad(y.get(), k.y, 32));
  return k;
}

PkeyCtxPtr CtxFor(EVP_PKEY *pkey, int (*init)(EVP_PKEY_CTX *)) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  EXPECT_TRUE(ctx && init(ctx.get()) == 1);
  return ctx;
}

Bytes Sign(EVP_PKEY *pkey, const Bytes &tbs) {
  PkeyCtxPtr ctx = CtxFor(pkey, EVP_PKEY_sign_init);
  Bytes sig(80);
  size_t len = sig.size();
  EXPECT_EQ(1, EVP_PKEY_sign(ctx.get(), sig.data(), &len, tbs.data(), tbs.size()));
  sig.resize(len);
  return sig;
}

int Verify(EVP_PKEY *pkey, const Bytes &sig, const Bytes &tbs) {
  PkeyCtxPtr ctx = CtxFor(pkey, EVP_PKEY_verify_init);
  return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), tbs.data(), tbs.size());
}

// Encrypts through the method, sizing the output with the size query.
Bytes Encrypt(EVP_PKEY *pkey, const Bytes &plain) {
  PkeyCtxPtr ctx = CtxFor(pkey, EVP_PKEY_encrypt_init);
  size_t len = 0;
  EXPECT_EQ(1, EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain.data(), plain.size()));
  Bytes out(len);
  EXPECT_EQ(1, EVP_PKEY_encrypt(ctx.get(), out.data(), &len, plain.data(), plain.size()));
  EXPECT_LE(len, out.size());
  out.resize(len);
  return out;
}

// Decrypts into a heap buffer of exactly out_size bytes; the method's result.
int DecryptInto(EVP_PKEY *pkey, const Bytes &cipher, size_t out_size, Bytes *plain) {
  PkeyCtxPtr ctx = CtxFor(pkey, EVP_PKEY_decrypt_init);
  plain->assign(out_size, 0xA5);
  size_t len = out_size;
  const int ret = EVP_PKEY_decrypt(ctx.get(), plain->data(), &len, cipher.data(), cipher.size());
  if (ret == 1) plain->resize(len);
  return ret;
}

Bytes Der(const SM2Cipher *cipher) {
  u8 *der = nullptr;
  const int len = i2d_SM2Cipher(cipher, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

Sm2CipherPtr Parse(const Bytes &der) {
  const u8 *p = der.data();
  return Sm2CipherPtr(d2i_SM2Cipher(nullptr, &p, static_cast<long>(der.size())));
}

TEST(Sm2KeyMethod, TheToolkitStartUpRegistersIt) {
  EXPECT_NE(nullptr, EVP_PKEY_meth_find(EVP_PKEY_SM2));
  EXPECT_TRUE(RegisterSm2KeyMethod());
}

TEST(Sm2KeyMethod, SignaturesVerifyWithSm2AndOnlyForTheirHash) {
  for (const KeyKind &kind : kKeyKinds) {
    SCOPED_TRACE(kind.name);
    PkeyPtr pkey = kind.make();
    ASSERT_NE(nullptr, pkey);
    const vesk_test::Sm2KeyFields key = FieldsOf(pkey.get());
    const Bytes e = RandomBytes(32);
    const Bytes sig = Sign(pkey.get(), e);

    const u8 *p = sig.data();
    EcdsaSigPtr parsed(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size())));
    ASSERT_NE(nullptr, parsed);
    u8 r[32], s[32];
    ASSERT_EQ(32, BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), r, 32));
    ASSERT_EQ(32, BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), s, 32));
    EXPECT_EQ(1, _SM2_verify_ex(r, s, key.x, key.y, e.data()));

    EXPECT_EQ(1, Verify(pkey.get(), sig, e));
    Bytes changed = sig;
    changed[changed.size() - 1] ^= 0x01;
    EXPECT_EQ(0, Verify(pkey.get(), changed, e));
    Bytes other = e;
    other[0] ^= 0x80;
    EXPECT_EQ(0, Verify(pkey.get(), sig, other));
    Bytes trailing = sig;
    trailing.push_back(0);
    EXPECT_EQ(-1, Verify(pkey.get(), trailing, e));
  }
  ERR_clear_error();
}

// The hash must be an SM3 digest: other lengths fail without reading past them (each tbs is a
// heap buffer of exactly its length).
TEST(Sm2KeyMethod, VerificationRefusesHashesThatAreNot32Bytes) {
  PkeyPtr pkey = vesk_test::LibraryPrivateKey("ee.key.pem");
  const Bytes e = RandomBytes(32);
  const Bytes sig = Sign(pkey.get(), e);
  for (size_t len : {0u, 1u, 31u, 33u, 64u}) {
    SCOPED_TRACE(len);
    Bytes tbs(e.begin(), e.begin() + std::min<size_t>(len, 32));
    tbs.resize(len, 0);
    ERR_clear_error();
    EXPECT_EQ(-1, Verify(pkey.get(), sig, tbs));
    EXPECT_EQ(EC_R_INVALID_DIGEST, LastReason(ERR_LIB_EC));
  }
  ERR_clear_error();
}

TEST(Sm2KeyMethod, SignatureSizeQueryAndShortBuffer) {
  PkeyPtr pkey = vesk_test::LibraryPrivateKey("ee.key.pem");
  PkeyCtxPtr ctx = CtxFor(pkey.get(), EVP_PKEY_sign_init);
  const Bytes e = RandomBytes(32);
  size_t len = 0;
  ASSERT_EQ(1, EVP_PKEY_sign(ctx.get(), nullptr, &len, e.data(), e.size()));
  EXPECT_EQ(72u, len);
  Bytes sig(71, 0xA5);
  len = sig.size();
  ERR_clear_error();
  EXPECT_EQ(0, EVP_PKEY_sign(ctx.get(), sig.data(), &len, e.data(), e.size()));
  EXPECT_EQ(EC_R_BUFFER_TOO_SMALL, LastReason(ERR_LIB_EC));
  EXPECT_EQ(Bytes(71, 0xA5), sig);
  ERR_clear_error();
}

// SM3 digest signing hashes Z || M: the command line verifies our signatures with the same
// identity, the one set with EVP_PKEY_CTX_set1_id included, and rejects them under another.
TEST(Sm2KeyMethod, DigestSigningWithSm3CarriesZ) {
  PkeyPtr pkey = vesk_test::LibraryPrivateKey("ee.key.pem");
  vesk_test::TempDir dir;
  const std::string message = dir.Write("message", Bytes(1000, 'm'));
  struct Case {
    const char *id;      // nullptr: none set, the default applies
    const char *cli_id;  // the identity the command line checks with
    bool verifies;
  };
  const Case cases[] = {
      {nullptr, "1234567812345678", true},
      {nullptr, "1234567812345679", false},
      {"ALICE123@YAHOO.COM", "ALICE123@YAHOO.COM", true},
      {"ALICE123@YAHOO.COM", "1234567812345678", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.id ? c.id : "default") + " / " + c.cli_id);
    MdCtxPtr mctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx = nullptr;
    ASSERT_EQ(1, EVP_DigestSignInit(mctx.get(), &pctx, EVP_sm3(), nullptr, pkey.get()));
    if (c.id != nullptr) {
      ASSERT_EQ(1, EVP_PKEY_CTX_set1_id(pctx, c.id, std::strlen(c.id)));
    }
    Bytes sig(72);
    size_t len = sig.size();
    const Bytes data(1000, 'm');
    ASSERT_EQ(1, EVP_DigestSign(mctx.get(), sig.data(), &len, data.data(), data.size()));
    sig.resize(len);
    const vesk_test::CliResult cli = RunCli(
        "openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:" + std::string(c.cli_id) +
        " -pubin -inkey '" + DataPath("ee.pub.pem") + "' -in '" + message + "' -sigfile '" +
        dir.Write("sig", sig) + "'");
    EXPECT_EQ(c.verifies, cli.ok()) << cli.output;
  }
}

// The command line's signature of a bare hash verifies through the method, and ours with it.
TEST(Sm2KeyMethod, HashSignaturesAgreeWithTheCommandLine) {
  vesk_test::TempDir dir;
  const Bytes e = RandomBytes(32);
  const std::string e_file = dir.Write("e", e);
  const vesk_test::CliResult signed_by_cli =
      RunCli("openssl pkeyutl -sign -inkey '" + DataPath("ee.key.pem") + "' -in '" + e_file +
             "' -out '" + dir / "cli.sig" + "'");
  ASSERT_TRUE(signed_by_cli.ok()) << signed_by_cli.output;
  PkeyPtr pub = vesk_test::LibraryPublicKey("ee.pub.pem");
  EXPECT_EQ(1, Verify(pub.get(), vesk_test::ReadBytes(dir / "cli.sig"), e));

  PkeyPtr key = vesk_test::LibraryPrivateKey("ee.key.pem");
  const vesk_test::CliResult verified = RunCli(
      "openssl pkeyutl -verify -pubin -inkey '" + DataPath("ee.pub.pem") + "' -in '" + e_file +
      "' -sigfile '" + dir.Write("ours.sig", Sign(key.get(), e)) + "'");
  EXPECT_TRUE(verified.ok()) << verified.output;
}

TEST(Sm2KeyMethod, DigestControlTakesTheListedDigestsOnly) {
  PkeyPtr pkey = vesk_test::LibraryPrivateKey("ee.key.pem");
  struct Case {
    const char *name;
    const EVP_MD *md;
    int result;
  };
  const Case cases[] = {
      {"md5", EVP_md5(), 0},       {"sha512-256", EVP_sha512_256(), 0},
      {"sha1", EVP_sha1(), 1},     {"sha256", EVP_sha256(), 1},
      {"sha512", EVP_sha512(), 1}, {"library sm3", ::EVP_sm3(), 1},
      {"our sm3", EVP_sm3(), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PkeyCtxPtr ctx = CtxFor(pkey.get(), EVP_PKEY_sign_init);
    ERR_clear_error();
    EXPECT_EQ(c.result, EVP_PKEY_CTX_set_signature_md(ctx.get(), c.md));
    if (c.result == 0) {
      EXPECT_EQ(EC_R_INVALID_DIGEST_TYPE, LastReason(ERR_LIB_EC));
    }
  }
  ERR_clear_error();
}

TEST(Sm2KeyMethod, KeyGenerationGivesEcKeyBackedSm2Keys) {
  PkeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  ASSERT_NE(nullptr, pkey);
  EXPECT_EQ(EVP_PKEY_SM2, EVP_PKEY_get_id(pkey.get()));
  const EC_KEY *ec = EVP_PKEY_get0_EC_KEY(pkey.get());
  ASSERT_NE(nullptr, ec);
  EXPECT_EQ(NID_ChinaSM2256, FromLibraryNid(EC_GROUP_get_curve_name(EC_KEY_get0_group(ec))));
  EXPECT_EQ(1, EC_KEY_check_key(ec));
}

TEST(Sm2KeyMethod, EncryptsToSm2CipherAndDecryptsBack) {
  for (const KeyKind &kind : kKeyKinds) {
    SCOPED_TRACE(kind.name);
    PkeyPtr pkey = kind.make();
    ASSERT_NE(nullptr, pkey);
    for (size_t n : {1u, 16u, 200u}) {
      SCOPED_TRACE(n);
      const Bytes plain = RandomBytes(n);
      const Bytes cipher = Encrypt(pkey.get(), plain);
      ASSERT_FALSE(cipher.empty());
      EXPECT_EQ(0x30, cipher[0]);
      Sm2CipherPtr parsed = Parse(cipher);
      ASSERT_NE(nullptr, parsed);
      EXPECT_EQ(32, parsed->HASH->length);
      EXPECT_EQ(static_cast<int>(n), parsed->cipherText->length);

      PkeyCtxPtr ctx = CtxFor(pkey.get(), EVP_PKEY_decrypt_init);
      size_t len = 0;
      ASSERT_EQ(1, EVP_PKEY_decrypt(ctx.get(), nullptr, &len, cipher.data(), cipher.size()));
      EXPECT_EQ(n, len);
      Bytes back;
      ASSERT_EQ(1, DecryptInto(pkey.get(), cipher, n, &back));
      EXPECT_EQ(plain, back);
    }
  }
}

// A buffer below the size is refused with the buffer-too-small error and left untouched, for
// both directions.
TEST(Sm2KeyMethod, RefusesOutputBuffersThatAreTooSmall) {
  PkeyPtr pkey = vesk_test::LibraryPrivateKey("ee.key.pem");
  const Bytes plain = RandomBytes(16);
  PkeyCtxPtr ctx = CtxFor(pkey.get(), EVP_PKEY_encrypt_init);
  Bytes out(100, 0xA5);
  size_t len = out.size();
  ERR_clear_error();
  EXPECT_EQ(0, EVP_PKEY_encrypt(ctx.get(), out.data(), &len, plain.data(), plain.size()));
  EXPECT_EQ(EC_R_BUFFER_TOO_SMALL, LastReason(ERR_LIB_EC));
  EXPECT_EQ(Bytes(100, 0xA5), out);

  const Bytes cipher = Encrypt(pkey.get(), plain);
  Bytes back;
  ERR_clear_error();
  EXPECT_EQ(0, DecryptInto(pkey.get(), cipher, 15, &back));
  EXPECT_EQ(EC_R_BUFFER_TOO_SMALL, LastReason(ERR_LIB_EC));
  EXPECT_EQ(Bytes(15, 0xA5), back);
  ERR_clear_error();
}

// Cipher texts that must fail, each decrypted into a buffer of exactly its C2 length (at
// least one byte); under AddressSanitizer nothing may be read or written outside.
TEST(Sm2KeyMethod, MalformedCipherTextsFail) {
  PkeyPtr pkey = vesk_test::LibraryPrivateKey("ee.key.pem");
  const Bytes good = Encrypt(pkey.get(), RandomBytes(16));
  // SM2Cipher { X, Y, HASH, C2 } with the given fields.
  auto make = [](const Bytes &x, const Bytes &y, size_t hash_len, size_t c2_len) {
    Sm2CipherPtr c(SM2Cipher_new());
    BN_bin2bn(x.data(), static_cast<int>(x.size()), c->XCoordinate);
    BN_bin2bn(y.data(), static_cast<int>(y.size()), c->YCoordinate);
    const Bytes hash(hash_len, 0x33), c2(c2_len, 0x44);
    ASN1_OCTET_STRING_set(c->HASH, hash.data(), static_cast<int>(hash_len));
    ASN1_OCTET_STRING_set(c->cipherText, c2.data(), static_cast<int>(c2_len));
    return Der(c.get());
  };
  auto with = [&good](const std::function<void(SM2Cipher *)> &change) {
    Sm2CipherPtr c = Parse(good);
    change(c.get());
    return Der(c.get());
  };
  struct Case {
    const char *name;
    Bytes der;
    size_t c2_len;
  };
  const Case cases[] = {
      // 1-byte coordinates: 45, 60 and 1048 bytes of DER for 97 + C2 bytes of cipher text.
      {"1-byte coordinates, 1-byte C2", make({1}, {1}, 32, 1), 1},
      {"1-byte coordinates, 16-byte C2", make({1}, {1}, 32, 16), 16},
      {"1-byte coordinates, 1000-byte C2", make({1}, {1}, 32, 1000), 1000},
      {"33-byte coordinate", make(Bytes(33, 0x7F), {1}, 32, 16), 16},
      {"31-byte HASH", with([](SM2Cipher *c) { c->HASH->length = 31; }), 16},
      {"33-byte HASH", make({1}, {1}, 33, 16), 16},
      {"empty C2", make({1}, {1}, 32, 0), 1},
      {"changed C3", with([](SM2Cipher *c) { c->HASH->data[0] ^= 1; }), 16},
      {"changed C2", with([](SM2Cipher *c) { c->cipherText->data[15] ^= 1; }), 16},
      {"not DER", Bytes(good.begin() + 1, good.end()), 16},
      {"truncated", Bytes(good.begin(), good.end() - 1), 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(-1, DecryptInto(pkey.get(), c.der, c.c2_len, &out));
    EXPECT_EQ(Bytes(c.c2_len, 0xA5), out);
  }
  ERR_clear_error();
}

TEST(Sm2KeyMethod, CipherTextsTravelBothWaysWithTheCommandLine) {
  const Bytes message = vesk_test::ReadBytes(DataPath("message.txt"));
  PkeyPtr key = vesk_test::LibraryPrivateKey("ee.key.pem");
  Bytes plain;
  ASSERT_EQ(1, DecryptInto(key.get(), vesk_test::ReadBytes(DataPath("message.sm2.der")),
                           message.size(), &plain));
  EXPECT_EQ(message, plain);

  PkeyPtr pub = vesk_test::LibraryPublicKey("ee.pub.pem");
  vesk_test::TempDir dir;
  const std::string ours = dir.Write("ours.der", Encrypt(pub.get(), message));
  const vesk_test::CliResult cli = RunCli("openssl pkeyutl -decrypt -inkey '" +
                                          DataPath("ee.key.pem") + "' -in '" + ours + "'");
  ASSERT_TRUE(cli.ok()) << cli.output;
  EXPECT_EQ(std::string(message.begin(), message.end()), cli.output);
}

// The item writes minimal INTEGERs, the toolkit's encoder keeps 32 octets: when X begins with a
// zero byte the two encodings differ by that byte, and their fields agree in every case.
TEST(Sm2CipherForms, ItemAndToolkitEncodingsAgreeFieldByField) {
  for (u8 first : {0x00, 0x12, 0x9A}) {
    SCOPED_TRACE(static_cast<int>(first));
    Bytes c1c2c3 = RandomBytes(32 + 32 + 16 + 32);
    c1c2c3[0] = first;
    c1c2c3[1] = 0x34;   // so the minimal INTEGER of an X beginning 00 drops that byte
    c1c2c3[32] = 0x56;  // Y is written alike by both
    u8 *toolkit = nullptr;
    int toolkit_len = 0;
    ASSERT_EQ(VESK_OK, Encode_SM2Cipher(c1c2c3.data(), static_cast<int>(c1c2c3.size()), &toolkit,
                                        &toolkit_len));
    const Bytes toolkit_der = vesk_test::TakeBytes(toolkit, toolkit_len);

    Sm2CipherPtr item(SM2Cipher_new());
    BN_bin2bn(c1c2c3.data(), 32, item->XCoordinate);
    BN_bin2bn(c1c2c3.data() + 32, 32, item->YCoordinate);
    ASN1_OCTET_STRING_set(item->HASH, c1c2c3.data() + 80, 32);
    ASN1_OCTET_STRING_set(item->cipherText, c1c2c3.data() + 64, 16);
    const Bytes item_der = Der(item.get());
    EXPECT_EQ(toolkit_der.size(), item_der.size() + (first == 0 ? 1 : 0));

    Sm2CipherPtr from_toolkit = Parse(toolkit_der);
    ASSERT_NE(nullptr, from_toolkit);
    EXPECT_EQ(0, BN_cmp(item->XCoordinate, from_toolkit->XCoordinate));
    EXPECT_EQ(0, BN_cmp(item->YCoordinate, from_toolkit->YCoordinate));
    EXPECT_EQ(0, ASN1_OCTET_STRING_cmp(item->HASH, from_toolkit->HASH));
    EXPECT_EQ(0, ASN1_OCTET_STRING_cmp(item->cipherText, from_toolkit->cipherText));

    u8 *decoded = nullptr;
    int decoded_len = 0;
    ASSERT_EQ(VESK_OK, Decode_SM2Cipher(const_cast<u8 *>(item_der.data()),
                                        static_cast<int>(item_der.size()), &decoded, &decoded_len));
    EXPECT_EQ(c1c2c3, vesk_test::TakeBytes(decoded, decoded_len));
  }
}

// Keys on the example curve 921 are plain EC keys to the library, and the library refuses them
// whatever is asked: no digest signs or verifies with them, nor does the bare key operation. The
// toolkit's own routines sign and verify on that curve.
TEST(Sm2KeyMethod, ExampleCurveKeysCannotSignOrVerifyThroughEvp) {
  EcGroupPtr group(NewSmGroup(NID_ChinaSM2TEST256));
  ASSERT_NE(nullptr, group);
  EcKeyPtr ec(EC_KEY_new());
  ASSERT_EQ(1, EC_KEY_set_group(ec.get(), group.get()));
  ASSERT_EQ(1, EC_KEY_generate_key(ec.get()));
  PkeyPtr pkey(EVP_PKEY_new());
  ASSERT_EQ(1, EVP_PKEY_set1_EC_KEY(pkey.get(), ec.get()));
  EXPECT_EQ(EVP_PKEY_EC, EVP_PKEY_get_id(pkey.get()));

  const Bytes message = RandomBytes(40);
  for (const char *digest : {"sm3", "SHA256"}) {
    SCOPED_TRACE(digest);
    MdCtxPtr sign(EVP_MD_CTX_new());
    EXPECT_NE(1, EVP_DigestSignInit(sign.get(), nullptr, EVP_get_digestbyname(digest), nullptr,
                                    pkey.get()));
    MdCtxPtr verify(EVP_MD_CTX_new());
    EXPECT_NE(1, EVP_DigestVerifyInit(verify.get(), nullptr, EVP_get_digestbyname(digest), nullptr,
                                      pkey.get()));
  }
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  EXPECT_NE(1, ctx ? EVP_PKEY_sign_init(ctx.get()) : 0);
  EXPECT_NE(1, ctx ? EVP_PKEY_verify_init(ctx.get()) : 0);
  ERR_clear_error();

  const Bytes e = RandomBytes(32);
  BnPtr e_bn(BN_bin2bn(e.data(), 32, nullptr));
  EcdsaSigPtr sig(_SM2_sign(e_bn.get(), EC_KEY_get0_private_key(ec.get()), NID_ChinaSM2TEST256));
  ASSERT_NE(nullptr, sig);
  BnPtr x(BN_new()), y(BN_new());
  ASSERT_EQ(1, EC_POINT_get_affine_coordinates(group.get(), EC_KEY_get0_public_key(ec.get()),
                                               x.get(), y.get(), nullptr));
  EXPECT_EQ(1, _SM2_verify(sig.get(), x.get(), y.get(), e_bn.get(), NID_ChinaSM2TEST256));
}

}  // namespace
}  // namespace cryptoext
