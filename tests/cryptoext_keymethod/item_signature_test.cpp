// Certificates, requests and revocation lists signed with SM2-with-SM3 through the key method
// carry Z: the openssl command line verifies ours with the identity 1234567812345678, ours
// verify the command line's, and one changed byte fails. Also the PKCS#7 signer info for SM2
// keys and the scope that signs PKCS#7 attributes without Z.
#include "sm2_pkey_method.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>

#include "openssl_cli.h"
#include "ossl_ptr.h"
#include "sm2_test_util.h"
#include "sm3.h"
#include "temp_dir.h"
#include "test_bytes.h"

namespace cryptoext {
namespace {

using vesk_test::Bytes;
using vesk_test::DataPath;
using vesk_test::RunCli;
using vesk_test::X509CrlPtr;
using vesk_test::X509Ptr;
using vesk_test::X509ReqPtr;

// The identity that both sides use to form Z, and the SM2-with-SM3 OID as OBJ_obj2txt prints it in
// dotted form.
const char kDefaultId[] = "1234567812345678";
const char kSm2WithSm3Oid[] = "1.2.156.10197.1.501";

// Parses the whole buffer with the given d2i into a newly allocated object that the caller owns;
// bad DER yields null.
template <class T>
T *FromDer(T *(*d2i)(T **, const u8 **, long), const Bytes &der) {
  const u8 *p = der.data();
  return d2i(nullptr, &p, static_cast<long>(der.size()));
}

// Encodes with i2d into a buffer it allocates; a failed encoding (length 0 or less) gives empty
// bytes.
template <class T>
Bytes ToDer(int (*i2d)(const T *, u8 **), const T *item) {
  u8 *der = nullptr;
  const int len = i2d(item, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// The signed part (the item's first element, whole TLV) and the signature (the content of its
// final BIT STRING after the unused-bits octet) of a signed item's DER.
bool SplitSignedItem(const Bytes &der, Bytes *tbs, Bytes *sig) {
  // ASN1_get_object sets bit 0x80 on a malformed header; the first call reads the outer SEQUENCE
  // and leaves p at its content.
  const u8 *p = der.data();
  long len = 0;
  int tag = 0, cls = 0;
  if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) & 0x80) return false;
  const u8 *end = p + len;
  const u8 *element = p;
  // The three elements of a signed item in order: the signed part, the algorithm, and the
  // signature BIT STRING; bytes after the third are not looked at.
  for (int i = 0; i < 3; ++i) {
    const u8 *start = element;
    if (ASN1_get_object(&element, &len, &tag, &cls, end - element) & 0x80) return false;
    // After ASN1_get_object, element points past the header, so start to element + len is the
    // whole TLV with its tag and length.
    if (i == 0) tbs->assign(start, element + len);
    if (i == 2) {
      if (tag != V_ASN1_BIT_STRING || len < 1) return false;
      // Skips the first content octet, the count of unused bits, so sig holds just the signature
      // bytes; an empty BIT STRING or another tag fails.
      sig->assign(element + 1, element + len);
    }
    element += len;
  }
  return true;
}

// The command line's check of an item signature with pkeyutl over its tbs.
bool CliVerifiesItem(const Bytes &der, const std::string &pub_pem, const char *id) {
  // The signed part and the signature go to temporary files, and pkeyutl forms Z from distid and
  // the public key before hashing with SM3; a DER that does not split counts as not verified.
  Bytes tbs, sig;
  if (!SplitSignedItem(der, &tbs, &sig)) return false;
  vesk_test::TempDir dir;
  const vesk_test::CliResult cli = RunCli(
      "openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:" + std::string(id) +
      " -pubin -inkey '" + pub_pem + "' -in '" + dir.Write("tbs", tbs) + "' -sigfile '" +
      dir.Write("sig", sig) + "'");
  return cli.ok();
}

// The item with one bit of its signed part changed, 20 bytes before the end of that part (in
// the item's own content, not in a length).
Bytes WithChangedTbsByte(const Bytes &der) {
  // std::search finds the signed part's bytes inside the whole DER; the lowest bit of the byte 20
  // from its end is flipped, e.g. a signed part at offset 4 of 500 bytes changes der[484].
  Bytes tbs, sig;
  EXPECT_TRUE(SplitSignedItem(der, &tbs, &sig));
  const auto at = std::search(der.begin(), der.end(), tbs.begin(), tbs.end());
  Bytes changed = der;
  changed[static_cast<size_t>(at - der.begin()) + tbs.size() - 20] ^= 0x01;
  return changed;
}

// Besides the OID, parameters must be absent (V_ASN1_UNDEF), not an explicit NULL.
void ExpectSm2WithSm3WithoutParameters(const X509_ALGOR *alg) {
  const ASN1_OBJECT *obj = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(&obj, &ptype, nullptr, alg);
  char text[64] = {};
  OBJ_obj2txt(text, sizeof text, obj, 1);
  EXPECT_STREQ(kSm2WithSm3Oid, text);
  EXPECT_EQ(V_ASN1_UNDEF, ptype);
}

// The signing keys as the library loaded them (its provider's SM2 keys), made ready for item
// signing.
PkeyPtr ItemSigningKey(const char *fixture) {
  // The library's loaded key is wrapped by NewItemSigningKey; a null result is recorded as a
  // failure and returned.
  PkeyPtr loaded = vesk_test::LibraryPrivateKey(fixture);
  PkeyPtr key(NewItemSigningKey(loaded.get()));
  EXPECT_NE(nullptr, key);
  return key;
}

// Builds a v3 certificate with serial 0x2002, issued by the CA's subject, valid from one day back
// for 36500 days, holding the key from ee.pub.pem, and signs it with the CA key through the
// method.
X509Ptr OurCertificate() {
  X509Ptr ca = vesk_test::ReadCertificate("ca.pem");
  PkeyPtr subject_key = vesk_test::LibraryPublicKey("ee.pub.pem");
  X509Ptr cert(X509_new());
  X509_NAME *name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const u8 *>("Signed through the key method"), -1,
                             -1, 0);
  EXPECT_TRUE(cert && X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x2002) == 1 &&
              X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get())) == 1 &&
              X509_set_subject_name(cert.get(), name) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400) != nullptr &&
              X509_time_adj_ex(X509_getm_notAfter(cert.get()), 36500, 0, nullptr) != nullptr &&
              X509_set_pubkey(cert.get(), subject_key.get()) == 1);
  // X509_set_subject_name keeps its own copy, so the local name is freed here.
  X509_NAME_free(name);
  PkeyPtr ca_key = ItemSigningKey("ca.key.pem");
  EXPECT_LT(0, X509_sign(cert.get(), ca_key.get(), EVP_sm3()));
  return cert;
}

TEST(Sm2ItemSignatures, OurCertificateVerifiesWithTheCommandLine) {
  X509Ptr cert = OurCertificate();
  ExpectSm2WithSm3WithoutParameters(X509_get0_tbs_sigalg(cert.get()));
  const Bytes der = ToDer(i2d_X509, cert.get());
  vesk_test::TempDir dir;
  // Writes the given DER as PEM to the same cert.pem on each call and runs openssl verify against
  // ca.pem with the given identity.
  auto cli_verify = [&](const Bytes &cert_der, const char *id) {
    X509Ptr c(FromDer(d2i_X509, cert_der));
    cryptoext::BioPtr out(BIO_new_file((dir / "cert.pem").c_str(), "w"));
    EXPECT_EQ(1, PEM_write_bio_X509(out.get(), c.get()));
    // Resetting the BIO closes the file, so the command reads the whole PEM.
    out.reset();
    return RunCli("openssl verify -vfyopt distid:" + std::string(id) + " -CAfile '" +
                  DataPath("ca.pem") + "' '" + dir / "cert.pem" + "'");
  };
  // Passes with the default identity, fails with another identity and with one flipped byte, and
  // pkeyutl checks the raw signature over the signed part too.
  const vesk_test::CliResult good = cli_verify(der, kDefaultId);
  EXPECT_TRUE(good.ok()) << good.output;
  EXPECT_FALSE(cli_verify(der, "1234567812345679").ok());
  EXPECT_FALSE(cli_verify(WithChangedTbsByte(der), kDefaultId).ok());
  EXPECT_TRUE(CliVerifiesItem(der, DataPath("ca.pub.pem"), kDefaultId));
}

TEST(Sm2ItemSignatures, OurRequestVerifiesWithTheCommandLine) {
  X509ReqPtr req(X509_REQ_new());
  PkeyPtr key = ItemSigningKey("ee.key.pem");
  X509_NAME *name = X509_REQ_get_subject_name(req.get());
  ASSERT_EQ(1, X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                          reinterpret_cast<const u8 *>("Request"), -1, -1, 0));
  ASSERT_EQ(1, X509_REQ_set_pubkey(req.get(), key.get()));
  // The request is self-signed with the end entity's key, so the command line checks it against
  // its own public key.
  ASSERT_LT(0, X509_REQ_sign(req.get(), key.get(), EVP_sm3()));
  const X509_ALGOR *alg = nullptr;
  X509_REQ_get0_signature(req.get(), nullptr, &alg);
  ExpectSm2WithSm3WithoutParameters(alg);
  const Bytes der = ToDer(i2d_X509_REQ, req.get());
  vesk_test::TempDir dir;
  auto cli_verify = [&](const Bytes &req_der) {
    const vesk_test::CliResult cli =
        RunCli("openssl req -inform DER -verify -vfyopt distid:" + std::string(kDefaultId) +
               " -noout -in '" + dir.Write("req.der", req_der) + "'");
    // The command exits with 0 either way; its message tells.
    return cli.output.find("self-signature verify OK") != std::string::npos;
  };
  EXPECT_TRUE(cli_verify(der));
  EXPECT_FALSE(cli_verify(WithChangedTbsByte(der)));
}

// A version 2 list with one revoked entry, serial 0x1001 dated now, and last and next update both
// set to now, signed with the CA key.
TEST(Sm2ItemSignatures, OurRevocationListVerifiesWithTheCommandLine) {
  X509Ptr ca = vesk_test::ReadCertificate("ca.pem");
  X509CrlPtr crl(X509_CRL_new());
  X509_REVOKED *revoked = X509_REVOKED_new();
  ASN1_INTEGER *serial = ASN1_INTEGER_new();
  ASN1_TIME *now = X509_gmtime_adj(nullptr, 0);
  ASSERT_TRUE(crl && revoked && serial && now);
  ASN1_INTEGER_set(serial, 0x1001);
  ASSERT_EQ(1, X509_REVOKED_set_serialNumber(revoked, serial));
  ASSERT_EQ(1, X509_REVOKED_set_revocationDate(revoked, now));
  ASSERT_EQ(1, X509_CRL_add0_revoked(crl.get(), revoked));
  ASSERT_EQ(1, X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2));
  ASSERT_EQ(1, X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca.get())));
  ASSERT_EQ(1, X509_CRL_set1_lastUpdate(crl.get(), now));
  ASSERT_EQ(1, X509_CRL_set1_nextUpdate(crl.get(), now));
  // The setters above stored copies, so the local serial and time are freed; the revoked entry
  // itself now belongs to the list through add0.
  ASN1_INTEGER_free(serial);
  ASN1_TIME_free(now);
  PkeyPtr key = ItemSigningKey("ca.key.pem");
  ASSERT_LT(0, X509_CRL_sign(crl.get(), key.get(), EVP_sm3()));
  const X509_ALGOR *alg = nullptr;
  X509_CRL_get0_signature(crl.get(), nullptr, &alg);
  ExpectSm2WithSm3WithoutParameters(alg);

  // The command line cannot check an SM2 revocation list with an identity itself: pkeyutl
  // checks its signature over the signed part.
  const Bytes der = ToDer(i2d_X509_CRL, crl.get());
  EXPECT_TRUE(CliVerifiesItem(der, DataPath("ca.pub.pem"), kDefaultId));
  EXPECT_FALSE(CliVerifiesItem(der, DataPath("ca.pub.pem"), "1234567812345679"));
  EXPECT_FALSE(CliVerifiesItem(WithChangedTbsByte(der), DataPath("ca.pub.pem"), kDefaultId));
}

// The command line's certificate, request and revocation list verify through the method; one
// changed byte gives 0 (the result for a signature that does not verify), and so does leaving Z
// out.
TEST(Sm2ItemSignatures, CommandLineItemsVerifyThroughTheMethod) {
  X509Ptr ca = vesk_test::ReadCertificate("ca.pem");
  EVP_PKEY *ca_pub = X509_get0_pubkey(ca.get());
  X509Ptr ee = vesk_test::ReadCertificate("ee.pem");
  // The end-entity certificate from the command line verifies with Z; inside the scope, which ends
  // at the closing brace, the same check gives 0.
  EXPECT_EQ(1, X509_verify(ee.get(), ca_pub));
  {
    Sm2NoZScope no_z;
    EXPECT_EQ(0, X509_verify(ee.get(), ca_pub));
  }
  const Bytes ee_der = ToDer(i2d_X509, ee.get());
  X509Ptr changed(FromDer(d2i_X509, WithChangedTbsByte(ee_der)));
  ASSERT_NE(nullptr, changed);
  EXPECT_EQ(0, X509_verify(changed.get(), ca_pub));

  cryptoext::BioPtr req_bio = vesk_test::FileBio(DataPath("req.pem"));
  X509ReqPtr req(PEM_read_bio_X509_REQ(req_bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, req);
  // The request is checked against the public key it carries.
  EXPECT_EQ(1, X509_REQ_verify(req.get(), X509_REQ_get0_pubkey(req.get())));

  cryptoext::BioPtr crl_bio = vesk_test::FileBio(DataPath("crl.pem"));
  X509CrlPtr crl(PEM_read_bio_X509_CRL(crl_bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, crl);
  EXPECT_EQ(1, X509_CRL_verify(crl.get(), ca_pub));
  X509CrlPtr changed_crl(FromDer(d2i_X509_CRL, WithChangedTbsByte(ToDer(i2d_X509_CRL, crl.get()))));
  ASSERT_NE(nullptr, changed_crl);
  EXPECT_EQ(0, X509_CRL_verify(changed_crl.get(), ca_pub));

  // The chain as the library's verification builds it.
  vesk_test::X509StorePtr store(X509_STORE_new());
  vesk_test::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  ASSERT_EQ(1, X509_STORE_add_cert(store.get(), ca.get()));
  ASSERT_EQ(1, X509_STORE_CTX_init(ctx.get(), store.get(), ee.get(), nullptr));
  // Full chain building and signature checking of ee against the store holding the CA must also
  // succeed through the method.
  EXPECT_EQ(1, X509_verify_cert(ctx.get()));
  ERR_clear_error();
}

// An identity set on the item goes into Z: the method's control takes it.
TEST(Sm2ItemSignatures, TheIdentitySetOnAnItemIsUsed) {
  struct Case {
    const char *fixture;
    const char *id;  // nullptr: none set
    int result;
  };
  // req.pem verifies with the default identity and not with another; req_alice.pem gives 0 without
  // an identity and 1 with its own, so the identity set on the item is what goes into Z.
  const Case cases[] = {
      {"req.pem", kDefaultId, 1},
      {"req.pem", "1234567812345679", 0},
      {"req_alice.pem", nullptr, 0},
      {"req_alice.pem", "ALICE123@YAHOO.COM", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + (c.id ? c.id : "none"));
    cryptoext::BioPtr bio = vesk_test::FileBio(DataPath(c.fixture));
    X509ReqPtr req(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, req);
    if (c.id != nullptr) {
      ASN1_OCTET_STRING *id = ASN1_OCTET_STRING_new();
      ASSERT_EQ(1, ASN1_OCTET_STRING_set(id, reinterpret_cast<const u8 *>(c.id), -1));
      // The set0 call hands id to the request, which frees it; the same holds for the certificate
      // below.
      X509_REQ_set0_distinguishing_id(req.get(), id);
    }
    EXPECT_EQ(c.result, X509_REQ_verify(req.get(), X509_REQ_get0_pubkey(req.get())));
  }
  X509Ptr ca = vesk_test::ReadCertificate("ca.pem");
  X509Ptr ee = vesk_test::ReadCertificate("ee.pem");
  ASN1_OCTET_STRING *id = ASN1_OCTET_STRING_new();
  ASSERT_EQ(1, ASN1_OCTET_STRING_set(id, reinterpret_cast<const u8 *>(kDefaultId), -1));
  X509_set0_distinguishing_id(ee.get(), id);
  EXPECT_EQ(1, X509_verify(ee.get(), X509_get0_pubkey(ca.get())));
  ERR_clear_error();
}

// The digest chooses the algorithm OID written into the signer info; MD5 is refused with -1 and
// nothing further is checked for it.
TEST(Sm2Pkcs7SignerInfo, SignatureAlgorithmFollowsTheDigest) {
  X509Ptr ee = vesk_test::ReadCertificate("ee.pem");
  PkeyPtr key = vesk_test::LibraryPrivateKey("ee.key.pem");
  struct Case {
    const EVP_MD *md;
    int result;
    const char *sig_oid;
  };
  const Case cases[] = {
      {EVP_sm3(), 1, "1.2.156.10197.1.301.1"},
      {EVP_sha256(), 1, "1.2.840.10045.4.3.2"},  // ecdsa-with-SHA256
      {EVP_md5(), -1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(EVP_MD_get0_name(c.md));
    OsslPtr<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free> si(PKCS7_SIGNER_INFO_new());
    ASSERT_EQ(c.result, SetPkcs7SignerInfo(si.get(), ee.get(), key.get(), c.md));
    if (c.sig_oid == nullptr) continue;
    const ASN1_OBJECT *obj = nullptr;
    int ptype = 0;
    X509_ALGOR_get0(&obj, &ptype, nullptr, si->digest_enc_alg);
    char text[64] = {};
    OBJ_obj2txt(text, sizeof text, obj, 1);
    EXPECT_STREQ(c.sig_oid, text);
    EXPECT_EQ(V_ASN1_UNDEF, ptype);
    // The signer info keeps the key itself and takes the issuer serial from the end-entity
    // certificate.
    EXPECT_EQ(key.get(), si->pkey);
    EXPECT_EQ(0, ASN1_INTEGER_cmp(X509_get0_serialNumber(ee.get()),
                                  si->issuer_and_serial->serial));
  }
}

// A PKCS#7 signature with signed attributes: signed inside the no-Z scope, the library and the
// command line accept it; signed with Z, both reject it.
TEST(Sm2Pkcs7SignerInfo, SignedAttributesAreSignedWithoutZInTheScope) {
  X509Ptr ee = vesk_test::ReadCertificate("ee.pem");
  PkeyPtr key = vesk_test::LibraryPrivateKey("ee.key.pem");
  const std::string content = "content signed with SM2 in PKCS#7";
  for (bool no_z : {true, false}) {
    SCOPED_TRACE(no_z ? "no-Z scope" : "with Z");
    vesk_test::Pkcs7Ptr p7(PKCS7_new());
    ASSERT_EQ(1, PKCS7_set_type(p7.get(), NID_pkcs7_signed));
    ASSERT_EQ(1, PKCS7_content_new(p7.get(), NID_pkcs7_data));
    PKCS7_SIGNER_INFO *si = PKCS7_SIGNER_INFO_new();
    ASSERT_EQ(1, SetPkcs7SignerInfo(si, ee.get(), key.get(), EVP_sm3()));
    ASSERT_EQ(1, PKCS7_add_signer(p7.get(), si));  // p7 owns si now
    ASSERT_EQ(1, PKCS7_add_certificate(p7.get(), ee.get()));
    // Adding the content-type attribute makes the signer info carry signed attributes, which is
    // the case the no-Z scope is meant for.
    ASSERT_EQ(1, PKCS7_add_attrib_content_type(si, nullptr));
    BIO *bio = PKCS7_dataInit(p7.get(), nullptr);
    ASSERT_NE(nullptr, bio);
    ASSERT_EQ(static_cast<int>(content.size()),
              BIO_write(bio, content.data(), static_cast<int>(content.size())));
    int signed_ok = 0;
    if (no_z) {
      // The scope covers only PKCS7_dataFinal, the call that signs the attributes.
      Sm2NoZScope scope;
      signed_ok = PKCS7_dataFinal(p7.get(), bio);
    } else {
      signed_ok = PKCS7_dataFinal(p7.get(), bio);
    }
    BIO_free_all(bio);
    ASSERT_EQ(1, signed_ok);

    cryptoext::BioPtr out(BIO_new(BIO_s_mem()));
    // PKCS7_NOVERIFY skips the certificate check, so only the signature decides; the command
    // line's -noverify does the same, and on success it prints the content.
    EXPECT_EQ(no_z ? 1 : 0,
              PKCS7_verify(p7.get(), nullptr, nullptr, nullptr, out.get(), PKCS7_NOVERIFY));
    vesk_test::TempDir dir;
    const std::string file = dir.Write("p7.der", ToDer(i2d_PKCS7, p7.get()));
    const vesk_test::CliResult cli =
        RunCli("openssl smime -verify -inform DER -in '" + file + "' -noverify -binary");
    EXPECT_EQ(no_z, cli.ok()) << cli.output;
    if (no_z) {
      EXPECT_NE(std::string::npos, cli.output.find(content));
    }
    ERR_clear_error();
  }
}

}  // namespace
}  // namespace cryptoext
