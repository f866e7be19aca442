// PKCS#12 with the SM data type: the command line refuses a PFX whose authenticated safe is of
// type 1.2.156.10197.6.1.4.2.1 (made by rewriting the type of one it exported, with the MAC left
// as it was); it reads here, its MAC verifies and it parses to the exported key and certificate.
// A safe of that type inside reads as data.
#include "sm_pkcs12.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "openssl_cli.h"
#include "ossl_ptr.h"
#include "sm2_test_util.h"
#include "sm_objects.h"
#include "sm_content_types.h"
#include "sm_pkcs7.h"
#include "temp_dir.h"
#include "test_bytes.h"

namespace cryptoext {
namespace {

using vesk_test::Bytes;
using vesk_test::X509Ptr;

const char kPassword[] = "smtypes-pass";

Bytes Fixture(const std::string &name) { return vesk_test::FixtureBytes("smtypes/" + name); }

void FreeSafeBags(STACK_OF(PKCS12_SAFEBAG) *bags) {
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}
using SafeBagsPtr = OsslPtr<STACK_OF(PKCS12_SAFEBAG), FreeSafeBags>;

// Safes read by the library's own item (an SM data safe held as raw bytes): freed by the library.
void FreeLibrarySafes(STACK_OF(PKCS7) *safes) { sk_PKCS7_pop_free(safes, PKCS7_free); }
using LibrarySafesPtr = OsslPtr<STACK_OF(PKCS7), FreeLibrarySafes>;

TEST(SmPkcs12, TheCommandLineRefusesAnSmDataAuthSafeWhichOpensHere) {
  const std::string sm_file = vesk_test::DataPath("smtypes/pfx_928.p12");
  const vesk_test::CliResult cli = vesk_test::RunCli(
      "openssl pkcs12 -noout -passin pass:" + std::string(kPassword) + " -in '" + sm_file + "'");
  EXPECT_FALSE(cli.ok());
  EXPECT_NE(std::string::npos, cli.output.find("content type not data")) << cli.output;

  X509Ptr expected_cert = vesk_test::ReadCertificate("smtypes/rsa.pem");
  BioPtr key_bio = vesk_test::FileBio(vesk_test::DataPath("smtypes/rsa.key"));
  PkeyPtr expected_key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, expected_key);
  for (const char *name : {"pfx_928.p12", "pfx_21.p12"}) {
    SCOPED_TRACE(name);
    Bytes der = Fixture(name);
    const size_t pfx_size = der.size();
    der.push_back(0x05);  // a byte after the PFX, left unread
    const unsigned char *p = der.data();
    PKCS12 *out = nullptr;
    Pkcs12Ptr p12(D2iPkcs12(&out, &p, static_cast<long>(der.size())));
    ASSERT_NE(nullptr, p12);
    EXPECT_EQ(p12.get(), out);
    EXPECT_EQ(der.data() + pfx_size, p);

    EXPECT_EQ(1, PKCS12_verify_mac(p12.get(), kPassword, -1));
    EXPECT_EQ(0, PKCS12_verify_mac(p12.get(), "wrong password", -1));
    ERR_clear_error();
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    ASSERT_EQ(1, PKCS12_parse(p12.get(), kPassword, &key, &cert, nullptr));
    PkeyPtr key_owner(key);
    X509Ptr cert_owner(cert);
    ASSERT_NE(nullptr, key);
    ASSERT_NE(nullptr, cert);
    EXPECT_EQ(1, EVP_PKEY_eq(expected_key.get(), key));
    EXPECT_EQ(0, X509_cmp(expected_cert.get(), cert));
  }

  // Without the mapping the library decodes the file but cannot compute its MAC.
  const Bytes der = Fixture("pfx_928.p12");
  const unsigned char *p = der.data();
  Pkcs12Ptr library(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(nullptr, library);
  EXPECT_EQ(0, PKCS12_verify_mac(library.get(), kPassword, -1));
  ERR_clear_error();

  const Bytes garbage = vesk_test::HexBytes("3003020105");
  p = garbage.data();
  EXPECT_EQ(nullptr, D2iPkcs12(nullptr, &p, static_cast<long>(garbage.size())));
  EXPECT_EQ(garbage.data(), p);
  EXPECT_EQ(nullptr, D2iPkcs12(nullptr, nullptr, 5));
  ERR_clear_error();
}

// Writing: a PFX the library made, written with an SM data authenticated safe. The CLI's own
// export comes out exactly as the fixture script rewrote it; a PFX made here reads back with
// D2iPkcs12, its MAC verifies and it parses to the key and certificate put in, while the
// command line, which knows only data, refuses it.
TEST(SmPkcs12, WritesAnSmDataAuthSafeWithAValidMac) {
  const Bytes exported = Fixture("pfx_21.p12");
  const unsigned char *p = exported.data();
  Pkcs12Ptr cli(d2i_PKCS12(nullptr, &p, static_cast<long>(exported.size())));
  ASSERT_NE(nullptr, cli);
  const Bytes expected = Fixture("pfx_928.p12");
  unsigned char *der = nullptr;
  ASSERT_EQ(static_cast<int>(expected.size()), I2dPkcs12SmData(cli.get(), &der));
  Bytes written(der, der + expected.size());
  OPENSSL_free(der);
  EXPECT_EQ(expected, written);
  // The other two i2d forms: the length alone, and a write into the caller's buffer.
  EXPECT_EQ(static_cast<int>(expected.size()), I2dPkcs12SmData(cli.get(), nullptr));
  Bytes buffer(expected.size() + 1, 0xEE);
  unsigned char *cursor = buffer.data();
  ASSERT_EQ(static_cast<int>(expected.size()), I2dPkcs12SmData(cli.get(), &cursor));
  EXPECT_EQ(buffer.data() + expected.size(), cursor);
  EXPECT_EQ(expected, Bytes(buffer.begin(), buffer.end() - 1));
  EXPECT_EQ(0xEE, buffer.back());

  X509Ptr cert = vesk_test::ReadCertificate("smtypes/rsa.pem");
  BioPtr key_bio = vesk_test::FileBio(vesk_test::DataPath("smtypes/rsa.key"));
  PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, key);
  ASSERT_NE(nullptr, cert);
  Pkcs12Ptr made(PKCS12_create("write-pass", "made here", key.get(), cert.get(), nullptr, 0, 0,
                               0, 0, 0));
  ASSERT_NE(nullptr, made);
  der = nullptr;
  const int len = I2dPkcs12SmData(made.get(), &der);
  ASSERT_GT(len, 0);
  Bytes sm_file(der, der + len);
  OPENSSL_free(der);

  vesk_test::TempDir dir;
  const vesk_test::CliResult refused = vesk_test::RunCli(
      "openssl pkcs12 -noout -passin pass:write-pass -in '" + dir.Write("made.p12", sm_file) +
      "'");
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(std::string::npos, refused.output.find("content type not data")) << refused.output;

  p = sm_file.data();
  Pkcs12Ptr back(D2iPkcs12(nullptr, &p, static_cast<long>(sm_file.size())));
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(sm_file.data() + sm_file.size(), p);
  EXPECT_EQ(1, PKCS12_verify_mac(back.get(), "write-pass", -1));
  EVP_PKEY *parsed_key = nullptr;
  X509 *parsed_cert = nullptr;
  ASSERT_EQ(1, PKCS12_parse(back.get(), "write-pass", &parsed_key, &parsed_cert, nullptr));
  PkeyPtr parsed_key_owner(parsed_key);
  X509Ptr parsed_cert_owner(parsed_cert);
  EXPECT_EQ(1, EVP_PKEY_eq(key.get(), parsed_key));
  EXPECT_EQ(0, X509_cmp(cert.get(), parsed_cert));

  EXPECT_EQ(-1, I2dPkcs12SmData(nullptr, &der));
  ERR_clear_error();
}

// A PFX whose data safe (the shrouded key) has the SM data type, made with the library: its
// safes are taken from the exported file, the data safe's type is rewritten in its DER and read
// back by the library (which holds it as raw bytes), and the library packs them and computes
// the MAC. That safe unpacks here as data; the library's parser skips it.
Bytes PfxWithSmDataSafe() {
  const Bytes exported = Fixture("pfx_21.p12");
  const unsigned char *p = exported.data();
  Pkcs12Ptr source(d2i_PKCS12(nullptr, &p, static_cast<long>(exported.size())));
  if (!source) return Bytes();
  LibrarySafesPtr safes(PKCS12_unpack_authsafes(source.get()));
  if (sk_PKCS7_num(safes.get()) != 2) return Bytes();
  PKCS7 *data_safe = sk_PKCS7_value(safes.get(), 1);
  unsigned char *der = nullptr;
  const int len = i2d_PKCS7(data_safe, &der);
  std::vector<unsigned char> rewritten;
  const bool mapped = len > 0 && ReplaceContentInfoType(der, static_cast<size_t>(len),
                                                        NID_pkcs7_data, NID_sm_pkcs7_data,
                                                        &rewritten);
  OPENSSL_free(der);
  if (!mapped) return Bytes();
  const unsigned char *q = rewritten.data();
  PKCS7 *sm_safe = d2i_PKCS7(nullptr, &q, static_cast<long>(rewritten.size()));
  if (sm_safe == nullptr) return Bytes();
  sk_PKCS7_set(safes.get(), 1, sm_safe);
  PKCS7_free(data_safe);

  Pkcs12Ptr built(PKCS12_init(NID_pkcs7_data));
  if (!built || !PKCS12_pack_authsafes(built.get(), safes.get()) ||
      !PKCS12_set_mac(built.get(), kPassword, -1, nullptr, 0, 2048, EVP_sha256())) {
    return Bytes();
  }
  unsigned char *out = nullptr;
  const int out_len = i2d_PKCS12(built.get(), &out);
  Bytes result(out, out + (out_len > 0 ? out_len : 0));
  OPENSSL_free(out);
  return result;
}

TEST(SmPkcs12, AnSmDataSafeUnpacksAsData) {
  const Bytes der = PfxWithSmDataSafe();
  ASSERT_FALSE(der.empty());
  const unsigned char *p = der.data();
  Pkcs12Ptr p12(D2iPkcs12(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(nullptr, p12);
  EXPECT_EQ(1, PKCS12_verify_mac(p12.get(), kPassword, -1));

  SmPkcs7StackPtr safes(Pkcs12UnpackAuthsafes(p12.get()));
  ASSERT_EQ(2, sk_PKCS7_num(safes.get()));
  PKCS7 *encrypted = sk_PKCS7_value(safes.get(), 0);
  PKCS7 *sm_data = sk_PKCS7_value(safes.get(), 1);
  ASSERT_EQ(NID_pkcs7_encrypted, Pkcs7Type(encrypted));
  ASSERT_EQ(NID_sm_pkcs7_data, Pkcs7Type(sm_data));
  SafeBagsPtr bags(Pkcs12UnpackP7data(sm_data));
  ASSERT_EQ(1, sk_PKCS12_SAFEBAG_num(bags.get()));
  EXPECT_EQ(NID_pkcs8ShroudedKeyBag,
            PKCS12_SAFEBAG_get_nid(sk_PKCS12_SAFEBAG_value(bags.get(), 0)));
  EXPECT_EQ(NID_sm_pkcs7_data, Pkcs7Type(sm_data));

  EXPECT_EQ(nullptr, Pkcs12UnpackP7data(encrypted));
  EXPECT_EQ(PKCS12_R_CONTENT_TYPE_NOT_DATA, vesk_test::LastReason(ERR_LIB_PKCS12));
  EXPECT_EQ(nullptr, Pkcs12UnpackP7data(nullptr));
  EXPECT_EQ(nullptr, Pkcs12UnpackAuthsafes(nullptr));
  ERR_clear_error();

  // The library's parser reads the certificate's encrypted safe and skips the SM data safe,
  // which holds the key (so the certificate, matching no key, comes as an extra one).
  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
  STACK_OF(X509) *extra = nullptr;
  ASSERT_EQ(1, PKCS12_parse(p12.get(), kPassword, &key, &cert, &extra));
  PkeyPtr key_owner(key);
  X509Ptr cert_owner(cert);
  X509StackPtr extra_owner(extra);
  EXPECT_EQ(nullptr, key);
  EXPECT_EQ(1, sk_X509_num(extra));
}

}  // namespace
}  // namespace cryptoext
