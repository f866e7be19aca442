// SM2Cipher and SM2_PRIVATEKEY items, the SM2 private key's DER form against keys the openssl
// command line made, its PEM writers and the private-key reader that also takes it.
#include "sm2_asn1.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "openssl_cli.h"
#include "ossl_ptr.h"
#include "sm2.h"
#include "sm2_test_util.h"
#include "sm_objects.h"
#include "temp_dir.h"
#include "test_bytes.h"

namespace cryptoext {
namespace {

using vesk_test::Bytes;
using vesk_test::DataPath;
using vesk_test::HexBytes;
using vesk_test::LastReason;
using vesk_test::ReadBytes;
using Sm2CipherPtr = OsslPtr<SM2Cipher, SM2Cipher_free>;
using Sm2PrivateKeyPtr = OsslPtr<SM2_PRIVATEKEY, SM2_PRIVATEKEY_free>;

template <class T, int (*I2d)(const T *, u8 **)>
Bytes Der(const T *value) {
  u8 *der = nullptr;
  const int len = I2d(value, &der);
  Bytes out;
  if (len > 0) out.assign(der, der + len);
  OPENSSL_free(der);
  return out;
}

Bytes Sm2Der(const EC_KEY *key) { return Der<EC_KEY, i2d_SM2PrivateKey>(key); }

EC_KEY *DecodeSm2(const Bytes &der) {
  const u8 *p = der.data();
  return d2i_SM2PrivateKey(nullptr, &p, static_cast<long>(der.size()));
}

// An EC key on the system's curve 920 or 921 with private key d and its public point.
EcKeyPtr KeyOnCurve(int curve, const char *d_hex) {
  EcGroupPtr group(NewSmGroup(curve));
  BnPtr d = BnFromHex(d_hex);
  EcKeyPtr key(EC_KEY_new());
  EcPointPtr pub(group ? EC_POINT_new(group.get()) : nullptr);
  EXPECT_TRUE(key && pub && d && EC_KEY_set_group(key.get(), group.get()) == 1 &&
              EC_POINT_mul(group.get(), pub.get(), d.get(), nullptr, nullptr, nullptr) == 1 &&
              EC_KEY_set_private_key(key.get(), d.get()) == 1 &&
              EC_KEY_set_public_key(key.get(), pub.get()) == 1);
  return key;
}

const char kD[] = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";

void ExpectSameKey(const EC_KEY *a, const EC_KEY *b) {
  EXPECT_EQ(0, BN_cmp(EC_KEY_get0_private_key(a), EC_KEY_get0_private_key(b)));
  EXPECT_EQ(0, EC_GROUP_cmp(EC_KEY_get0_group(a), EC_KEY_get0_group(b), nullptr));
  EXPECT_EQ(0, EC_POINT_cmp(EC_KEY_get0_group(a), EC_KEY_get0_public_key(a),
                            EC_KEY_get0_public_key(b), nullptr));
}

TEST(Sm2CipherItem, WritesMinimalCoordinatesAndReadsEveryHashLength) {
  // X begins 00 00 01: content 01 ... (30 octets). Y has its top bit set: 00 prepended.
  const Bytes x = HexBytes("000001" + std::string(58, '7'));
  const Bytes y = HexBytes("9A" + std::string(62, '5'));
  Sm2CipherPtr cipher(SM2Cipher_new());
  ASSERT_NE(nullptr, cipher);
  BN_bin2bn(x.data(), 32, cipher->XCoordinate);
  BN_bin2bn(y.data(), 32, cipher->YCoordinate);
  const Bytes hash(31, 0xC3), c2 = {1, 2, 3};
  ASSERT_EQ(1, ASN1_OCTET_STRING_set(cipher->HASH, hash.data(), 31));
  ASSERT_EQ(1, ASN1_OCTET_STRING_set(cipher->cipherText, c2.data(), 3));
  const Bytes der = Der<SM2Cipher, i2d_SM2Cipher>(cipher.get());
  ASSERT_FALSE(der.empty());
  // SEQUENCE { INTEGER 30 octets, INTEGER 33 octets, OCTET STRING 31, OCTET STRING 3 }
  EXPECT_EQ(Bytes({0x02, 0x1E, 0x01}), Bytes(der.begin() + 2, der.begin() + 5));
  EXPECT_EQ(Bytes({0x02, 0x21, 0x00, 0x9A}), Bytes(der.begin() + 34, der.begin() + 38));

  const u8 *p = der.data();
  Sm2CipherPtr back(d2i_SM2Cipher(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(der.data() + der.size(), p);
  EXPECT_EQ(0, BN_cmp(cipher->XCoordinate, back->XCoordinate));
  EXPECT_EQ(0, BN_cmp(cipher->YCoordinate, back->YCoordinate));
  EXPECT_EQ(31, back->HASH->length);  // the 32-byte check is the decrypter's
  EXPECT_EQ(c2, Bytes(back->cipherText->data, back->cipherText->data + 3));

  // The toolkit's form keeps all 32 octets of a coordinate (02 20 00 00 01 ...): read as well.
  const Bytes padded = HexBytes("30 2B 02 20 000001" + std::string(58, '7') +
                                "02 01 05 04 01 07 04 01 08");
  p = padded.data();
  back.reset(d2i_SM2Cipher(nullptr, &p, static_cast<long>(padded.size())));
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(0, BN_cmp(cipher->XCoordinate, back->XCoordinate));
}

// Keys made by the openssl command line with chosen d, in the standard form, and the
// SM2_PRIVATEKEY the same key must give (see data/make_fixtures.sh).
TEST(Sm2PrivateKeyDer, ConvertsTheCommandLinesEcKeysByteForByte) {
  for (const char *name : {"zero_first", "top_bit"}) {
    SCOPED_TRACE(name);
    const Bytes ec_der = ReadBytes(DataPath(std::string("key_") + name + ".ec.der"));
    const Bytes sm2_der = ReadBytes(DataPath(std::string("key_") + name + ".sm2.der"));
    const u8 *p = ec_der.data();
    EcKeyPtr library_key(d2i_ECPrivateKey(nullptr, &p, static_cast<long>(ec_der.size())));
    ASSERT_NE(nullptr, library_key);
    EXPECT_EQ(sm2_der, Sm2Der(library_key.get()));

    p = sm2_der.data();
    EC_KEY *reused = nullptr;
    EcKeyPtr ours(d2i_SM2PrivateKey(&reused, &p, static_cast<long>(sm2_der.size())));
    ASSERT_NE(nullptr, ours);
    EXPECT_EQ(ours.get(), reused);
    EXPECT_EQ(sm2_der.data() + sm2_der.size(), p);
    ExpectSameKey(library_key.get(), ours.get());
    EXPECT_EQ(NID_ChinaSM2256,
              FromLibraryNid(EC_GROUP_get_curve_name(EC_KEY_get0_group(ours.get()))));
    EXPECT_EQ(POINT_CONVERSION_UNCOMPRESSED, EC_KEY_get_conv_form(ours.get()));

    // Each decoder refuses the other's form (INTEGER against OCTET STRING).
    p = sm2_der.data();
    EXPECT_EQ(nullptr, d2i_ECPrivateKey(nullptr, &p, static_cast<long>(sm2_der.size())));
    EXPECT_EQ(nullptr, DecodeSm2(ec_der));
    ERR_clear_error();
  }
}

TEST(Sm2PrivateKeyDer, ExampleCurve921TravelsByItsOid) {
  EcKeyPtr key = KeyOnCurve(NID_ChinaSM2TEST256, kD);
  const Bytes der = Sm2Der(key.get());
  const Bytes oid_888 = HexBytes("06 08 2A 81 1C CF 55 01 86 78");  // 1.2.156.10197.1.888
  EXPECT_NE(der.end(), std::search(der.begin(), der.end(), oid_888.begin(), oid_888.end()));
  EcKeyPtr back(DecodeSm2(der));
  ASSERT_NE(nullptr, back);
  ExpectSameKey(key.get(), back.get());
  EXPECT_EQ(NID_ChinaSM2TEST256,
            FromLibraryNid(EC_GROUP_get_curve_name(EC_KEY_get0_group(back.get()))));
}

TEST(Sm2PrivateKeyDer, KeyWithoutPublicPointRoundTrips) {
  EcKeyPtr key = KeyOnCurve(NID_ChinaSM2256, kD);
  EC_KEY_set_enc_flags(key.get(), EC_PKEY_NO_PUBKEY);
  const Bytes no_pub = Sm2Der(key.get());
  ASSERT_FALSE(no_pub.empty());
  EcKeyPtr back(DecodeSm2(no_pub));
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(nullptr, EC_KEY_get0_public_key(back.get()));
  EXPECT_EQ(0, BN_cmp(EC_KEY_get0_private_key(key.get()), EC_KEY_get0_private_key(back.get())));
  // Encoding a key that has no public point leaves publicKey out, whatever its flags say.
  EXPECT_EQ(no_pub, Sm2Der(back.get()));

  // Without parameters the group comes from the key handed in.
  EC_KEY_set_enc_flags(key.get(), EC_PKEY_NO_PARAMETERS);
  const Bytes no_params = Sm2Der(key.get());
  ASSERT_LT(no_params.size(), Sm2Der(KeyOnCurve(NID_ChinaSM2256, kD).get()).size());
  EXPECT_EQ(nullptr, DecodeSm2(no_params));
  EXPECT_EQ(ERR_R_EC_LIB, LastReason(ERR_LIB_EC));
  EcKeyPtr with_group(EC_KEY_new());
  EcGroupPtr group(NewSmGroup(NID_ChinaSM2256));
  ASSERT_EQ(1, EC_KEY_set_group(with_group.get(), group.get()));
  EC_KEY *target = with_group.get();
  const u8 *p = no_params.data();
  EXPECT_EQ(target, d2i_SM2PrivateKey(&target, &p, static_cast<long>(no_params.size())));
  ExpectSameKey(key.get(), target);
  ERR_clear_error();
}

// Structures that must not become keys. Each is a valid key's SM2_PRIVATEKEY with one field
// changed; a key handed in must come out unchanged.
TEST(Sm2PrivateKeyDer, RefusesStructuresThatAreNoKeys) {
  struct Case {
    const char *name;
    void (*change)(SM2_PRIVATEKEY *pk);
    int reason;
  };
  const Case cases[] = {
      {"negative private key", [](SM2_PRIVATEKEY *pk) { ASN1_INTEGER_set(pk->privateKey, -7); },
       EC_R_INVALID_PRIVATE_KEY},
      {"zero private key", [](SM2_PRIVATEKEY *pk) { ASN1_INTEGER_set(pk->privateKey, 0); },
       EC_R_INVALID_PRIVATE_KEY},
      {"public point off the curve",
       [](SM2_PRIVATEKEY *pk) { pk->publicKey->data[64] ^= 1; }, ERR_R_EC_LIB},
      {"unknown curve",
       [](SM2_PRIVATEKEY *pk) {
         ASN1_TYPE_set(pk->parameters, V_ASN1_OBJECT, OBJ_txt2obj("1.2.3.4.5", 1));
       },
       ERR_R_EC_LIB},
  };
  EcKeyPtr source = KeyOnCurve(NID_ChinaSM2256, kD);
  const Bytes good = Sm2Der(source.get());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const u8 *p = good.data();
    Sm2PrivateKeyPtr pk(d2i_SM2_PRIVATEKEY(nullptr, &p, static_cast<long>(good.size())));
    ASSERT_NE(nullptr, pk);
    c.change(pk.get());
    const Bytes bad = Der<SM2_PRIVATEKEY, i2d_SM2_PRIVATEKEY>(pk.get());
    ASSERT_FALSE(bad.empty());

    ERR_clear_error();
    EXPECT_EQ(nullptr, DecodeSm2(bad));
    EXPECT_EQ(c.reason, LastReason(ERR_LIB_EC));

    EcKeyPtr kept = KeyOnCurve(NID_ChinaSM2256, "1234");
    EC_KEY *target = kept.get();
    p = bad.data();
    EXPECT_EQ(nullptr, d2i_SM2PrivateKey(&target, &p, static_cast<long>(bad.size())));
    EXPECT_EQ(kept.get(), target);
    EXPECT_EQ(bad.data(), p);
    EXPECT_EQ(0, BN_cmp(BnFromHex("1234").get(), EC_KEY_get0_private_key(kept.get())));
    ERR_clear_error();
  }
}

TEST(Sm2PrivateKeyDer, EncoderNeedsGroupAndPrivateKey) {
  EcKeyPtr no_private(EC_KEY_new());
  EcGroupPtr group(NewSmGroup(NID_ChinaSM2256));
  ASSERT_EQ(1, EC_KEY_set_group(no_private.get(), group.get()));
  EcKeyPtr no_group(EC_KEY_new());
  for (const EC_KEY *key : {static_cast<const EC_KEY *>(nullptr),
                            static_cast<const EC_KEY *>(no_private.get()),
                            static_cast<const EC_KEY *>(no_group.get())}) {
    ERR_clear_error();
    u8 *out = nullptr;
    EXPECT_EQ(0, i2d_SM2PrivateKey(key, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(ERR_R_PASSED_NULL_PARAMETER, LastReason(ERR_LIB_EC));
  }
  ERR_clear_error();
}

std::string PemOf(EC_KEY *key, const EVP_CIPHER *enc, const char *password) {
  BioPtr mem(BIO_new(BIO_s_mem()));
  const int klen = password != nullptr ? static_cast<int>(std::strlen(password)) : 0;
  EXPECT_EQ(1, PEM_write_bio_SM2PrivateKey(mem.get(), key, enc,
                                           reinterpret_cast<u8 *>(const_cast<char *>(password)),
                                           klen, nullptr, nullptr));
  char *text = nullptr;
  const long len = BIO_get_mem_data(mem.get(), &text);
  return std::string(text, static_cast<size_t>(len));
}

int PasswordCallback(char *buf, int size, int, void *u) {
  const char *password = static_cast<const char *>(u);
  const int len = static_cast<int>(std::strlen(password));
  if (len > size) return -1;
  std::memcpy(buf, password, static_cast<size_t>(len));
  return len;
}

PkeyPtr ReadPem(const std::string &text, const char *password) {
  BioPtr mem(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  return PkeyPtr(PemReadBioPrivateKey(mem.get(), nullptr, password ? PasswordCallback : nullptr,
                                      const_cast<char *>(password)));
}

const EC_KEY *EcKeyOf(const PkeyPtr &pkey) {
  return pkey ? EVP_PKEY_get0_EC_KEY(pkey.get()) : nullptr;
}

TEST(Sm2PrivateKeyPem, ReaderTakesWhatTheWriterWritesAndKeepsOlderErrors) {
  EcKeyPtr key = KeyOnCurve(NID_ChinaSM2256, kD);
  const std::string pem = PemOf(key.get(), nullptr, nullptr);
  EXPECT_EQ(0u, pem.find("-----BEGIN EC PRIVATE KEY-----\n"));
  const Bytes der = Sm2Der(key.get());

  // The library's own reader goes through its decoders, which know no SM2_PRIVATEKEY.
  {
    BioPtr mem(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EXPECT_EQ(nullptr, PEM_read_bio_PrivateKey(mem.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
  }

  ERR_raise(ERR_LIB_USER, 77);  // someone else's error, pending before the read
  EVP_PKEY *reused = nullptr;
  BioPtr mem(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PkeyPtr pkey(PemReadBioPrivateKey(mem.get(), &reused, nullptr, nullptr));
  ASSERT_NE(nullptr, pkey);
  EXPECT_EQ(pkey.get(), reused);
  EXPECT_EQ(EVP_PKEY_SM2, EVP_PKEY_get_id(pkey.get()));
  ASSERT_NE(nullptr, EcKeyOf(pkey));
  ExpectSameKey(key.get(), EcKeyOf(pkey));
  // The standard decoder's failure is gone, the older entry is still there.
  EXPECT_EQ(77, ERR_GET_REASON(ERR_peek_error()));
  ERR_get_error();
  EXPECT_EQ(0u, ERR_peek_error());
}

TEST(Sm2PrivateKeyPem, EncryptedBodyDecryptsWithTheCommandLine) {
  EcKeyPtr key = KeyOnCurve(NID_ChinaSM2256, kD);
  const std::string pem = PemOf(key.get(), EVP_aes_128_cbc(), "pw-0123");
  const std::string dek = "DEK-Info: AES-128-CBC,";
  const size_t at = pem.find(dek);
  ASSERT_NE(std::string::npos, pem.find("Proc-Type: 4,ENCRYPTED\n"));
  ASSERT_NE(std::string::npos, at);
  const std::string iv = pem.substr(at + dek.size(), 32);
  const size_t body_start = pem.find("\n\n", at) + 2;
  const size_t body_end = pem.find("-----END");
  vesk_test::TempDir dir;
  dir.Write("body.b64", pem.substr(body_start, body_end - body_start));

  // The traditional key: MD5 of the password and the first 8 octets of the IV.
  const vesk_test::CliResult derive = vesk_test::RunCli(
      "openssl enc -aes-128-cbc -md md5 -S " + iv.substr(0, 16) + " -pass pass:pw-0123 -P");
  ASSERT_TRUE(derive.ok()) << derive.output;
  const size_t key_at = derive.output.find("key=");
  ASSERT_NE(std::string::npos, key_at);
  const std::string aes_key = derive.output.substr(key_at + 4, 32);
  const vesk_test::CliResult parsed = vesk_test::RunCli(
      "openssl base64 -d -in '" + dir / "body.b64" + "' | openssl enc -d -aes-128-cbc -K " +
      aes_key + " -iv " + iv + " | openssl asn1parse -inform DER");
  ASSERT_TRUE(parsed.ok()) << parsed.output;
  EXPECT_NE(std::string::npos, parsed.output.find(std::string("prim: INTEGER           :") + kD))
      << parsed.output;
  EXPECT_NE(std::string::npos, parsed.output.find("prim: OBJECT            :sm2"));

  PkeyPtr back = ReadPem(pem, "pw-0123");
  ASSERT_NE(nullptr, back);
  ExpectSameKey(key.get(), EcKeyOf(back));
  EXPECT_EQ(nullptr, ReadPem(pem, "wrong"));
  ERR_clear_error();
}

TEST(Sm2PrivateKeyPem, FileWriterAndOtherKeyForms) {
  EcKeyPtr key = KeyOnCurve(NID_ChinaSM2256, kD);
  vesk_test::TempDir dir;
  const std::string path = dir / "key.pem";
  FILE *fp = fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, fp);
  EXPECT_EQ(1, PEM_write_SM2PrivateKey(fp, key.get(), nullptr, nullptr, 0, nullptr, nullptr));
  fclose(fp);
  const std::string file_pem = vesk_test::ReadText(path);
  EXPECT_EQ(PemOf(key.get(), nullptr, nullptr), file_pem);

  // The standard EC form and the library's PKCS#8 form come through the same reader.
  BioPtr mem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(1, PEM_write_bio_ECPrivateKey(mem.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                          nullptr));
  PkeyPtr standard(PemReadBioPrivateKey(mem.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, standard);
  ExpectSameKey(key.get(), EcKeyOf(standard));

  BioPtr pkcs8 = vesk_test::FileBio(DataPath("ee.key.pem"));
  PkeyPtr library(PemReadBioPrivateKey(pkcs8.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, library);
  EXPECT_TRUE(EVP_PKEY_is_a(library.get(), "SM2"));

  // An "EC PRIVATE KEY" body in neither form.
  const std::string junk =
      "-----BEGIN EC PRIVATE KEY-----\nMAMCAQE=\n-----END EC PRIVATE KEY-----\n";
  ERR_clear_error();
  EXPECT_EQ(nullptr, ReadPem(junk, nullptr));
  EXPECT_EQ(EC_R_DECODE_ERROR, LastReason(ERR_LIB_EC));
  ERR_clear_error();
}

}  // namespace
}  // namespace cryptoext
