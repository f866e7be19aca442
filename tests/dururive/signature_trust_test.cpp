// Trust in signatures: a signature made with an attacker's key is never attributed to anyone
// else, and a SignedData verifies only as far as what it says checks out.
//
// The attacker's self-signed certificate carries the victim's certificate as PEM text inside an
// extension (fixtures of data/trust, made by make_fixtures.sh there: the stock tool reads that
// DER as the victim's PEM). Messages signed with the attacker's key are also given with the
// victim's PEM beside the attacker's certificate in certificates [0]. Every verifier must refuse
// or hand out the attacker's own certificate, which every reader of the toolkit then reads as
// the attacker's and which the victim's trusted CA does not vouch for.
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "CertificateOperations.h"
#include "DURuriveInit.h"
#include "DataSigning.h"
#include "PKCS7SignedDataOperations.h"
#include "RSADataSigning.h"
#include "base64_text.h"
#include "dururive_test_util.h"
#include "ossl_ptr.h"
#include "signeddata_test_util.h"
#include "temp_dir.h"

namespace {

using namespace sdtest;
using vesk_test::Base64Text;
using vesk_test::FilePtr;
using vesk_test::HexBytes;
using vesk_test::TakeBytes;

const char kContentTypeAttr[] = "1.2.840.113549.1.9.3";
const char kMessageDigestAttr[] = "1.2.840.113549.1.9.4";
const char kSigningTimeAttr[] = "1.2.840.113549.1.9.5";

std::string TrustPath(const std::string& name) {
  return std::string(VESK_TEST_DATA_DIR) + "/trust/" + name;
}
Bytes Trust(const std::string& name) { return FixtureFile(TrustPath(name)); }
int Len(const Bytes& b) { return static_cast<int>(b.size()); }
unsigned char* Ptr(Bytes& b) { return vesk_test::NonNullData(b); }

FilePtr OpenRead(const std::string& path) {
  FilePtr fp(fopen(path.c_str(), "rb"));
  EXPECT_NE(fp, nullptr) << path;
  return fp;
}

// The certificate that the toolkit reads from bytes (ConvertCertDataToX509), as DER; empty when
// it reads none.
Bytes SeenAs(const Bytes& cert) {
  X509* x509 = nullptr;
  if (ConvertCertDataToX509(cert.data(), Len(cert), &x509) != VESK_OK) return {};
  cryptoext::X509Ptr owner(x509);
  unsigned char* der = nullptr;
  const int n = i2d_X509(x509, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

// What the stock library's PEM reader finds anywhere in the bytes, as DER; empty for nothing.
Bytes LibraryPemReading(const Bytes& bytes) {
  cryptoext::BioPtr bio(BIO_new_mem_buf(bytes.data(), Len(bytes)));
  cryptoext::X509Ptr x509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (x509 == nullptr) return {};
  unsigned char* der = nullptr;
  const int n = i2d_X509(x509.get(), &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

// The chain and validity check of an application on a certificate a verifier handed out.
VESK_RESULT VerifiedByCa(const Bytes& cert, const std::string& ca_pem) {
  FilePtr ca = OpenRead(TrustPath(ca_pem));
  return VerifyCertificate(cert.data(), Len(cert), CERT_VERIFY_TIME | CERT_VERIFY_CHAIN, nullptr,
                           {ca.get()});
}

// A handed-out certificate is the attacker's own: as bytes, as the toolkit reads it, and not
// vouched for by the victim's CA.
void ExpectAttackersOwn(const Bytes& handed_out, const Bytes& attacker, const char* ca_pem) {
  EXPECT_EQ(handed_out, attacker);
  EXPECT_EQ(SeenAs(handed_out), attacker);
  EXPECT_NE(VerifiedByCa(handed_out, ca_pem), VESK_OK);
}

// The message with its certificates [0] holding the given elements.
Bytes WithCertificates(const Bytes& message, const std::vector<Bytes>& certificates) {
  DerNode m = ParseDer(message);
  DerNode& certs = SignedDataOf(m).kids.at(3);
  EXPECT_EQ(certs.tag, 0xA0);
  certs.kids.clear();
  for (const Bytes& c : certificates) certs.kids.push_back(DerNode::Raw(c));
  return m.Encode();
}

// The victim's PEM text as an OCTET STRING, the element an attacker puts beside the DER.
Bytes PemBeside(const char* victim_pem) { return Tlv(0x04, Trust(victim_pem)); }

class SignatureTrust : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DURuriveInitialize(), VESK_OK); }
};

// Certificate bytes are PEM only when they begin (after white space) with a PEM header line,
// else strict DER: one certificate and nothing after it.
TEST_F(SignatureTrust, CertificateBytesAreReadOneWayOnly) {
  for (const char* family : {"rsa", "sm2"}) {
    SCOPED_TRACE(family);
    const std::string f = family;
    const Bytes attacker = Trust(f + "_attacker.der");
    const Bytes victim = Trust(f + "_victim.der");
    const Bytes victim_pem = Trust(f + "_victim.pem");
    const std::string ca = f + "_ca.pem";
    // The fixtures are the trap: a PEM reader finds the victim in the attacker's DER, and the
    // CA vouches for the victim.
    ASSERT_EQ(LibraryPemReading(attacker), victim);
    ASSERT_EQ(VerifiedByCa(victim, ca), VESK_OK);

    const Bytes key_pem = Bytes(Trust(f + "_attacker.pem"));
    const std::string public_key_block =
        "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
        "-----END PUBLIC KEY-----\n";
    const struct {
      const char* what;
      Bytes bytes;
      Bytes seen;  // empty: refused
    } cases[] = {
        {"the attacker's DER", attacker, attacker},
        {"the victim's DER", victim, victim},
        {"the victim's PEM", victim_pem, victim},
        {"the victim's PEM after blank lines",
         Concat(vesk_test::Bytes{'\n', ' ', '\r', '\n'}, victim_pem), victim},
        {"the attacker's PEM", key_pem, attacker},
        {"PEM after the attacker's DER", Concat(attacker, victim_pem), {}},
        {"an OCTET STRING of PEM after the DER",
         Concat(attacker, PemBeside((f + "_victim.pem").c_str())),
         {}},
        {"a second certificate after the DER", Concat(attacker, victim), {}},
        {"text before the PEM", Concat(vesk_test::Bytes{'x', '\n'}, victim_pem), {}},
        {"another PEM block first",
         Concat(vesk_test::Bytes(public_key_block.begin(), public_key_block.end()), victim_pem),
         {}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(SeenAs(c.bytes), c.seen);
    }
    EXPECT_NE(VerifiedByCa(attacker, ca), VESK_OK);
  }
}

// ---- RSA ----

// One RSA verifier over a message: its result and the certificate it handed out.
struct Outcome {
  VESK_RESULT result = VESK_ERR_FAILED;
  Bytes cert;
  bool wrote_cert = false;
};

Outcome TakeCert(VESK_RESULT result, unsigned char* cert, int cert_len) {
  Outcome out;
  out.result = result;
  out.wrote_cert = cert != nullptr;
  if (cert != nullptr) out.cert = TakeBytes(cert, cert_len);
  return out;
}

using MessageVerifier = std::function<Outcome(Bytes p7)>;

// The RSA verifiers of SignedData, attached (over the content inside) or detached (over
// data.txt).
struct RsaVerifier {
  const char* name;
  bool attached;
  MessageVerifier run;
};

std::vector<RsaVerifier> RsaVerifiers() {
  const std::string data_path = TrustPath("data.txt");
  return {
      {"RSA_VerifyDataSignature_DERPKCS7Attached", true,
       [](Bytes p7) {
         unsigned char *cert = nullptr, *content = nullptr;
         int cert_len = 0, content_len = 0;
         const VESK_RESULT r = RSA_VerifyDataSignature_DERPKCS7Attached(
             p7.data(), Len(p7), &content, &content_len, &cert, &cert_len);
         if (content != nullptr) {
           EXPECT_EQ(TakeBytes(content, content_len), Trust("data.txt"));
         }
         return TakeCert(r, cert, cert_len);
       }},
      {"RSA_VerifyDataSignature_PKCS7Attached", true,
       [](Bytes p7) {
         unsigned char* cert = nullptr;
         int cert_len = 0;
         const VESK_RESULT r = RSA_VerifyDataSignature_PKCS7Attached(
             Base64Text(p7).c_str(), nullptr, nullptr, &cert, &cert_len);
         return TakeCert(r, cert, cert_len);
       }},
      {"RSA_VerifyDataSignature_DERPKCS7Detached", false,
       [](Bytes p7) {
         Bytes data = Trust("data.txt");
         unsigned char* cert = nullptr;
         int cert_len = 0;
         const VESK_RESULT r = RSA_VerifyDataSignature_DERPKCS7Detached(
             p7.data(), Len(p7), data.data(), Len(data), &cert, &cert_len);
         return TakeCert(r, cert, cert_len);
       }},
      {"RSA_VerifyDataSignature_PKCS7Detached", false,
       [](Bytes p7) {
         Bytes data = Trust("data.txt");
         unsigned char* cert = nullptr;
         int cert_len = 0;
         const VESK_RESULT r = RSA_VerifyDataSignature_PKCS7Detached(
             Base64Text(p7).c_str(), data.data(), Len(data), &cert, &cert_len);
         return TakeCert(r, cert, cert_len);
       }},
      {"RSA_VerifyFileSignature_DERPKCS7Detached", false,
       [data_path](Bytes p7) {
         FilePtr fp = OpenRead(data_path);
         unsigned char* cert = nullptr;
         int cert_len = 0;
         const VESK_RESULT r = RSA_VerifyFileSignature_DERPKCS7Detached(p7.data(), Len(p7),
                                                                        fp.get(), &cert, &cert_len);
         return TakeCert(r, cert, cert_len);
       }},
      {"RSA_VerifyFileSignature_PKCS7Detached", false,
       [data_path](Bytes p7) {
         FilePtr fp = OpenRead(data_path);
         unsigned char* cert = nullptr;
         int cert_len = 0;
         const VESK_RESULT r = RSA_VerifyFileSignature_PKCS7Detached(Base64Text(p7).c_str(),
                                                                     fp.get(), &cert, &cert_len);
         return TakeCert(r, cert, cert_len);
       }},
  };
}

TEST_F(SignatureTrust, RsaPkcs7VerifiersHandOutOnlyTheAttackersCertificate) {
  const Bytes attacker = Trust("rsa_attacker.der");
  const Bytes victim = Trust("rsa_victim.der");
  for (const RsaVerifier& v : RsaVerifiers()) {
    SCOPED_TRACE(v.name);
    const std::vector<std::string> messages =
        v.attached ? std::vector<std::string>{"rsa_attacker_att.p7"}
                   : std::vector<std::string>{"rsa_attacker_det.p7", "rsa_attacker_det_attr.p7"};
    for (const std::string& name : messages) {
      SCOPED_TRACE(name);
      const Bytes p7 = Trust(name);
      const Outcome ok = v.run(p7);
      ASSERT_EQ(ok.result, VESK_OK);
      ExpectAttackersOwn(ok.cert, attacker, "rsa_ca.pem");

      // The victim's PEM beside the attacker's certificate: refused, nothing handed out.
      const Outcome beside = v.run(WithCertificates(p7, {attacker, PemBeside("rsa_victim.pem")}));
      EXPECT_NE(beside.result, VESK_OK);
      EXPECT_FALSE(beside.wrote_cert);

      // Another certificate before the signer's: the signer is still found and handed out.
      const Outcome second = v.run(WithCertificates(p7, {victim, attacker}));
      EXPECT_EQ(second.result, VESK_OK);
      EXPECT_EQ(second.cert, attacker);
      // Without the signer's certificate the message names a certificate it does not hold.
      const Outcome missing = v.run(WithCertificates(p7, {victim}));
      EXPECT_NE(missing.result, VESK_OK);
      EXPECT_FALSE(missing.wrote_cert);
    }
  }
}

// The PKCS#1 verifiers given the attacker's certificate bytes: with the PEM inside, the
// signature verifies and the toolkit reads the same bytes as the attacker's; with PEM beside
// the DER, the bytes are refused.
TEST_F(SignatureTrust, RsaPkcs1VerifiersReadTheCertificateAsEveryReaderDoes) {
  Bytes data = Trust("data.txt");
  Bytes sig256 = Trust("rsa_attacker.sha256.sig");
  const Bytes sig1_b64 = Trust("rsa_attacker.sha1.sig.b64");
  const std::string sig1_text(sig1_b64.begin(), sig1_b64.end());
  const std::string sig256_text = Base64Text(sig256);
  const std::string data_path = TrustPath("data.txt");
  const std::function<VESK_RESULT(Bytes)> verifiers[] = {
      [&](Bytes cert) {
        return RSA_VerifyDataSignature_DERPKCS1_ByDERCert(
            data.data(), Len(data), cert.data(), Len(cert), NID_sha256, sig256.data(), Len(sig256));
      },
      [&](Bytes cert) {
        return RSA_VerifyDataSignature_PKCS1(data.data(), Len(data), Base64Text(cert).c_str(),
                                             NID_sha256, sig256_text.c_str());
      },
      [&](Bytes cert) {
        FilePtr fp = OpenRead(data_path);
        return RSA_VerifyFileSignature_PKCS1_ByDERCertContent(
            fp.get(), cert.data(), Len(cert), NID_sha256, sig256.data(), Len(sig256));
      },
      [&](Bytes cert) {
        FilePtr fp = OpenRead(data_path);
        return RSA_VerifyFileSignature_PKCS1(fp.get(), Base64Text(cert).c_str(), NID_sha1,
                                             sig1_text.c_str());
      },
  };
  const Bytes attacker = Trust("rsa_attacker.der");
  for (size_t i = 0; i < sizeof(verifiers) / sizeof(verifiers[0]); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(verifiers[i](attacker), VESK_OK);
    EXPECT_EQ(SeenAs(attacker), attacker);
    EXPECT_EQ(verifiers[i](Concat(attacker, Trust("rsa_victim.pem"))), VESK_ERR_FAILED);
    EXPECT_EQ(verifiers[i](Concat(attacker, PemBeside("rsa_victim.pem"))), VESK_ERR_FAILED);
  }
}

// ---- SM2 ----

// The attacker's SM2 key pair (from the fixtures) as the toolkit's record.
struct AttackerKey {
  Bytes d = Trust("sm2_attacker.d.bin");
  Bytes xy = Trust("sm2_attacker.xy.bin");
  SM2_KEY_PAIR_st record;
  AttackerKey() {
    record.pbyPrivateKey = d.data();
    record.nPrivateKeySize = 32;
    record.pbyPublicKeyX = xy.data();
    record.nPublicKeyXSize = 32;
    record.pbyPublicKeyY = xy.data() + 32;
    record.nPublicKeyYSize = 32;
  }
};

Bytes SignRaw(Bytes data, AttackerKey& key) {
  unsigned char* sig = nullptr;
  int sig_len = 0;
  EXPECT_EQ(SignData_Raw_ByKeyPair(Ptr(data), Len(data), &key.record, &sig, &sig_len, true),
            VESK_OK);
  return sig != nullptr ? TakeBytes(sig, sig_len) : Bytes();
}

// A SignedData of the toolkit's builder around a raw signature, in the given form.
Bytes Sm2Message(const Bytes& cert, Bytes content, bool attached, const Bytes& raw,
                 unsigned long form) {
  unsigned char* der = nullptr;
  int der_len = 0;
  EXPECT_EQ(
      Encode_PKCS7Signature(cert.data(), Len(cert), Ptr(content), Len(content), nullptr, attached,
                            kSM2SignedData, kSM2Data, kSM3, nullptr, kSM2WithSM3PKCS7, raw.data(),
                            Len(raw), form, nullptr, &der, &der_len, nullptr, nullptr),
      VESK_OK);
  return der != nullptr ? TakeBytes(der, der_len) : Bytes();
}

// The SM2 verifiers of SignedData, attached ones over the content inside, detached ones over
// the content given.
struct Sm2Verifier {
  const char* name;
  bool attached;
  std::function<Outcome(Bytes p7, Bytes content)> run;
};

std::vector<Sm2Verifier> Sm2Verifiers() {
  return {
      {"VerifySignature_DERPKCS7Attached", true,
       [](Bytes p7, Bytes content) {
         unsigned char *cert = nullptr, *out = nullptr;
         int cert_len = 0, out_len = 0;
         const VESK_RESULT r = VerifySignature_DERPKCS7Attached(p7.data(), Len(p7), &out, &out_len,
                                                                &cert, &cert_len, true);
         if (out != nullptr) {
           EXPECT_EQ(TakeBytes(out, out_len), content);
         }
         return TakeCert(r, cert, cert_len);
       }},
      {"VerifySignature_PKCS7Attached", true,
       [](Bytes p7, Bytes) {
         std::string text = Base64Text(p7);
         unsigned char* cert = nullptr;
         int cert_len = 0;
         const VESK_RESULT r = VerifySignature_PKCS7Attached(
             &text[0], static_cast<int>(text.size()), nullptr, nullptr, &cert, &cert_len, true);
         return TakeCert(r, cert, cert_len);
       }},
      {"VerifyFileSignature_PKCS7Attached", true,
       [](Bytes p7, Bytes) {
         vesk_test::TempDir dir;
         FilePtr fp = OpenRead(dir.Write("p7.der", p7));
         unsigned char* cert = nullptr;
         int cert_len = 0;
         long long offset = 0;
         int size = 0;
         const VESK_RESULT r =
             VerifyFileSignature_PKCS7Attached(fp.get(), &offset, &size, &cert, &cert_len, true);
         return TakeCert(r, cert, cert_len);
       }},
      {"VerifySignature_DERPKCS7Detached", false,
       [](Bytes p7, Bytes content) {
         unsigned char* cert = nullptr;
         int cert_len = 0;
         const VESK_RESULT r = VerifySignature_DERPKCS7Detached(
             p7.data(), Len(p7), Ptr(content), Len(content), &cert, &cert_len, true);
         return TakeCert(r, cert, cert_len);
       }},
      {"VerifySignature_PKCS7Detached", false,
       [](Bytes p7, Bytes content) {
         std::string text = Base64Text(p7);
         unsigned char* cert = nullptr;
         int cert_len = 0;
         const VESK_RESULT r =
             VerifySignature_PKCS7Detached(&text[0], static_cast<int>(text.size()), Ptr(content),
                                           Len(content), &cert, &cert_len, true);
         return TakeCert(r, cert, cert_len);
       }},
      {"SM2_VerifyFileSignature_PKCS7Detached", false,
       [](Bytes p7, Bytes content) {
         vesk_test::TempDir dir;
         FilePtr fp = OpenRead(dir.Write("content", content));
         std::string text = Base64Text(p7);
         unsigned char* cert = nullptr;
         int cert_len = 0;
         const VESK_RESULT r = SM2_VerifyFileSignature_PKCS7Detached(
             &text[0], static_cast<int>(text.size()), fp.get(), &cert, &cert_len, true);
         return TakeCert(r, cert, cert_len);
       }},
  };
}

TEST_F(SignatureTrust, Sm2Pkcs7VerifiersHandOutOnlyTheAttackersCertificate) {
  AttackerKey key;
  const Bytes attacker = Trust("sm2_attacker.der");
  const Bytes victim = Trust("sm2_victim.der");
  const Bytes content = Trust("data.txt");
  const Bytes raw = SignRaw(content, key);
  for (const Sm2Verifier& v : Sm2Verifiers()) {
    SCOPED_TRACE(v.name);
    for (unsigned long form : {0x100ul, 0x200ul, 0x400ul}) {
      SCOPED_TRACE(form);
      const Bytes p7 = Sm2Message(attacker, content, v.attached, raw, form);
      const Outcome ok = v.run(p7, content);
      ASSERT_EQ(ok.result, VESK_OK);
      ExpectAttackersOwn(ok.cert, attacker, "sm2_ca.pem");

      const Outcome beside =
          v.run(WithCertificates(p7, {attacker, PemBeside("sm2_victim.pem")}), content);
      EXPECT_EQ(beside.result, VESK_ERR_PKCS7_INVALID);
      EXPECT_FALSE(beside.wrote_cert);

      const Outcome second = v.run(WithCertificates(p7, {victim, attacker}), content);
      EXPECT_EQ(second.result, VESK_OK);
      EXPECT_EQ(second.cert, attacker);
      const Outcome missing = v.run(WithCertificates(p7, {victim}), content);
      EXPECT_EQ(missing.result, VESK_ERR_PKCS7_INVALID);
      EXPECT_FALSE(missing.wrote_cert);

      // The SignerInfo names the victim, who is in the message: the victim's key does not
      // verify the attacker's signature.
      DerNode named_victim = ParseDer(WithCertificates(p7, {attacker, victim}));
      SignerInfoOf(named_victim).kids.at(1) = DerNode::Raw(Tlv(0x30, IssuerAndSerial(victim)));
      const Outcome impostor = v.run(named_victim.Encode(), content);
      EXPECT_EQ(impostor.result, VESK_ERR_FAILED);
      EXPECT_FALSE(impostor.wrote_cert);
    }
  }
}

TEST_F(SignatureTrust, Sm2Pkcs1VerifiersReadTheCertificateAsEveryReaderDoes) {
  AttackerKey key;
  Bytes content = Trust("data.txt");
  Bytes raw = SignRaw(content, key);
  const std::string content_path = TrustPath("data.txt");
  const std::function<VESK_RESULT(Bytes)> verifiers[] = {
      [&](Bytes cert) {
        return VerifySignature_DERPKCS1_ByCert(content.data(), Len(content), cert.data(), Len(cert),
                                               raw.data(), Len(raw), true);
      },
      [&](Bytes cert) {
        std::string cert_text = Base64Text(cert), sig_text = Base64Text(raw);
        return VerifySignature_PKCS1_ByCert(content.data(), Len(content), &cert_text[0],
                                            static_cast<int>(cert_text.size()), &sig_text[0],
                                            static_cast<int>(sig_text.size()), true);
      },
      [&](Bytes cert) {
        FilePtr fp = OpenRead(content_path);
        std::string cert_text = Base64Text(cert), sig_text = Base64Text(raw);
        return VerifyFileSignature_PKCS1_ByCert(fp.get(), &cert_text[0],
                                                static_cast<int>(cert_text.size()), &sig_text[0],
                                                static_cast<int>(sig_text.size()), true);
      },
  };
  const Bytes attacker = Trust("sm2_attacker.der");
  for (size_t i = 0; i < sizeof(verifiers) / sizeof(verifiers[0]); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(verifiers[i](attacker), VESK_OK);
    EXPECT_EQ(SeenAs(attacker), attacker);
    EXPECT_EQ(verifiers[i](Concat(attacker, Trust("sm2_victim.pem"))), VESK_ERR_FAILED);
    EXPECT_EQ(verifiers[i](Concat(attacker, PemBeside("sm2_victim.pem"))), VESK_ERR_FAILED);
  }
}

// ---- Signed attributes ----

Bytes Attribute(const char* oid, const Bytes& values) {
  return Tlv(0x30, Concat(OidTlv(oid), Tlv(0x31, values)));
}

Bytes Sm3(const Bytes& data) {
  Bytes digest(32);
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_sm3(), nullptr), 1);
  return digest;
}

// SignedData with signed attributes: the message of Sm2Message with the attributes put in the
// SignerInfo and the signature made over them (or, forged, left as made over the content).
Bytes WithSignedAttributes(const Bytes& cert, const Bytes& content, bool attached,
                           const std::vector<Bytes>& attributes, bool sign_attributes,
                           AttackerKey& key) {
  Bytes set;
  for (const Bytes& a : attributes) set = Concat(set, a);
  const Bytes signed_bytes = Tlv(0x31, set);
  const Bytes raw = SignRaw(sign_attributes ? signed_bytes : content, key);
  DerNode m = ParseDer(Sm2Message(cert, content, attached, raw, 0x200));
  DerNode& si = SignerInfoOf(m);
  si.kids.insert(si.kids.begin() + 3, DerNode::Raw(Tlv(0xA0, set)));
  return m.Encode();
}

// Signed attributes are checked: the signature covers them, and they must hold the content's
// digest and type. Every SM2 verifier agrees; the parser hands a checked signing time out.
TEST_F(SignatureTrust, Sm2SignedAttributesAreChecked) {
  AttackerKey key;
  const Bytes cert = Trust("sm2_attacker.der");
  const Bytes content = Trust("data.txt");
  const Bytes type = Attribute(kContentTypeAttr, OidTlv(kSM2Data));
  const Bytes digest = Attribute(kMessageDigestAttr, Tlv(0x04, Sm3(content)));
  const Bytes time_2099 =
      Tlv(0x18, Bytes{'2', '0', '9', '9', '1', '2', '3', '1', '0', '0', '0', '0', '0', '0', 'Z'});
  const Bytes time = Attribute(kSigningTimeAttr, time_2099);
  const struct {
    const char* what;
    std::vector<Bytes> attributes;
    bool sign_attributes;
    VESK_RESULT expected;
  } cases[] = {
      {"type, digest and time", {type, digest, time}, true, VESK_OK},
      {"digest before type", {digest, type}, true, VESK_OK},
      {"added after signing over the content", {type, digest, time}, false, VESK_ERR_FAILED},
      {"digest of other content",
       {type, Attribute(kMessageDigestAttr, Tlv(0x04, Sm3({'x'}))), time},
       true,
       VESK_ERR_FAILED},
      {"another content type",
       {Attribute(kContentTypeAttr, OidTlv(kRSAData)), digest},
       true,
       VESK_ERR_FAILED},
      {"no content type", {digest, time}, true, VESK_ERR_PKCS7_INVALID},
      {"no digest", {type, time}, true, VESK_ERR_PKCS7_INVALID},
      {"two digests", {type, digest, digest}, true, VESK_ERR_PKCS7_INVALID},
      {"digest of two values",
       {type,
        Attribute(kMessageDigestAttr, Concat(Tlv(0x04, Sm3(content)), Tlv(0x04, Sm3(content))))},
       true,
       VESK_ERR_PKCS7_INVALID},
      {"digest as a BIT STRING",
       {type, Attribute(kMessageDigestAttr, Tlv(0x03, Sm3(content)))},
       true,
       VESK_ERR_PKCS7_INVALID},
      {"an attribute that is not a SEQUENCE",
       {type, digest, Tlv(0x04, HexBytes("00"))},
       true,
       VESK_ERR_PKCS7_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Sm2Verifier& v : Sm2Verifiers()) {
      SCOPED_TRACE(v.name);
      const Bytes p7 =
          WithSignedAttributes(cert, content, v.attached, c.attributes, c.sign_attributes, key);
      const Outcome out = v.run(p7, content);
      EXPECT_EQ(out.result, c.expected);
      EXPECT_EQ(out.wrote_cert, c.expected == VESK_OK);
    }
  }

  // What a verified message says: the signing time from its signed attributes.
  const Bytes p7 = WithSignedAttributes(cert, content, true, {type, digest, time}, true, key);
  const Parsed parsed = ParseMemory(p7);
  ASSERT_EQ(parsed.result, VESK_OK);
  ASSERT_TRUE(parsed.signed_attrs.has_value());
  unsigned char* value = nullptr;
  int value_len = 0;
  ASSERT_EQ(ParseSignedUnsignedAttributes(parsed.signed_attrs->data(), Len(*parsed.signed_attrs),
                                          kSigningTimeAttr, &value, &value_len),
            VESK_OK);
  EXPECT_EQ(TakeBytes(value, value_len), time_2099);
}

// RSA: what `openssl smime -sign` writes by default verifies through the toolkit's parser too;
// attributes added to a message signed without them, or naming another digest or type, do not.
TEST_F(SignatureTrust, RsaSignedAttributesAreChecked) {
  const Bytes content = Trust("data.txt");
  Bytes sha256(32);
  unsigned int n = 0;
  ASSERT_EQ(EVP_Digest(content.data(), content.size(), sha256.data(), &n, EVP_sha256(), nullptr),
            1);
  const Bytes type = Attribute(kContentTypeAttr, OidTlv(kRSAData));
  const Bytes time = Attribute(
      kSigningTimeAttr,
      Tlv(0x18, Bytes{'2', '0', '9', '9', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}));
  auto forged = [&](const Bytes& digest) {
    DerNode m = ParseDer(Trust("rsa_attacker_det.p7"));
    DerNode& si = SignerInfoOf(m);
    si.kids.insert(
        si.kids.begin() + 3,
        DerNode::Raw(Tlv(
            0xA0, Concat(Concat(type, Attribute(kMessageDigestAttr, Tlv(0x04, digest))), time))));
    return m.Encode();
  };
  const struct {
    const char* what;
    Bytes p7;
    VESK_RESULT expected;
  } cases[] = {
      {"smime's own attributes", Trust("rsa_attacker_det_attr.p7"), VESK_OK},
      {"added with the right digest", forged(sha256), VESK_ERR_BAD_SIGNATURE},
      {"added with another digest", forged(Bytes(32, 0x5A)), VESK_ERR_BAD_SIGNATURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const RsaVerifier& v : RsaVerifiers()) {
      if (v.attached) continue;
      SCOPED_TRACE(v.name);
      const Outcome out = v.run(c.p7);
      EXPECT_EQ(out.result, c.expected);
      EXPECT_EQ(out.wrote_cert, c.expected == VESK_OK);
    }
  }
}

// A contentType attribute naming another type, under a valid signature (made here with the
// library): the library checks the digest attribute itself, the toolkit the type.
TEST_F(SignatureTrust, RsaContentTypeAttributeMustNameTheContent) {
  const std::string dir = std::string(VESK_TEST_DATA_DIR) + "/rsasig/";
  FilePtr key_file = OpenRead(dir + "sign.key");
  FilePtr cert_file = OpenRead(dir + "sign.pem");
  cryptoext::PkeyPtr key(PEM_read_PrivateKey(key_file.get(), nullptr, nullptr, nullptr));
  cryptoext::X509Ptr cert(PEM_read_X509(cert_file.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(key, nullptr);
  ASSERT_NE(cert, nullptr);
  const Bytes content = Trust("data.txt");
  for (int type_nid : {NID_pkcs7_data, NID_pkcs7_enveloped}) {
    SCOPED_TRACE(type_nid);
    cryptoext::BioPtr in(BIO_new_mem_buf(content.data(), Len(content)));
    cryptoext::Pkcs7Ptr p7(
        PKCS7_sign(nullptr, nullptr, nullptr, nullptr, PKCS7_PARTIAL | PKCS7_BINARY));
    ASSERT_NE(p7, nullptr);
    // Without the library's own attributes: the one added here makes the signature cover the
    // attributes, and the library adds the digest and the signing time when it finishes.
    PKCS7_SIGNER_INFO* si = PKCS7_sign_add_signer(p7.get(), cert.get(), key.get(), EVP_sha256(),
                                                  PKCS7_BINARY | PKCS7_NOATTR);
    ASSERT_NE(si, nullptr);
    ASSERT_EQ(PKCS7_add_attrib_content_type(si, OBJ_nid2obj(type_nid)), 1);
    PKCS7_set_detached(p7.get(), 1);
    ASSERT_EQ(PKCS7_final(p7.get(), in.get(), PKCS7_BINARY | PKCS7_DETACHED), 1);
    unsigned char* der = nullptr;
    const int der_len = i2d_PKCS7(p7.get(), &der);
    const Bytes message(der, der + der_len);
    OPENSSL_free(der);
    const VESK_RESULT expected = type_nid == NID_pkcs7_data ? VESK_OK : VESK_ERR_BAD_SIGNATURE;
    for (const RsaVerifier& v : RsaVerifiers()) {
      if (v.attached) continue;
      SCOPED_TRACE(v.name);
      EXPECT_EQ(v.run(message).result, expected);
    }
  }
}

// ---- Strict reading of the signature ----

// Encodings of the same r and s (or bytes beside them) that verified while the reader was
// lenient are refused; the forms stored messages were written in keep verifying. The messages
// are those of data/signeddata: msg.bin signed with Z by sm2_sign.key.
TEST_F(SignatureTrust, SignatureEncodingsAreReadStrictly) {
  const Bytes q1 = SdFixture("msg.sig_z.der");  // r and s of 32 octets, top bits clear
  const Bytes raw = RawFromSM2Q1(q1);
  const Bytes r(raw.begin(), raw.begin() + 32), s(raw.begin() + 32, raw.end());
  ASSERT_TRUE(r[0] != 0 && r[0] < 0x80 && s[0] != 0 && s[0] < 0x80);
  auto integer = [](const Bytes& v) { return Tlv(0x02, v); };
  const Bytes rs = Concat(integer(r), integer(s));
  // The message of a fixture with its signature element(s) replaced.
  auto with = [](const char* fixture, std::vector<Bytes> signature) {
    DerNode m = ParseDer(SdFixture(fixture));
    DerNode& si = SignerInfoOf(m);
    si.kids.resize(4);
    for (const Bytes& element : signature) si.kids.push_back(DerNode::Raw(element));
    return m.Encode();
  };
  auto under = [](const Bytes& message, const char* outer_type) {
    DerNode m = ParseDer(message);
    m.kids.at(0) = DerNode::Raw(OidTlv(outer_type));
    return m.Encode();
  };
  const Bytes indefinite = Concat(Concat(HexBytes("3080"), rs), HexBytes("0000"));
  const struct {
    const char* what;
    Bytes p7;
    VESK_RESULT expected;
  } cases[] = {
      // Stored forms.
      {"0x200 as written now", SdFixture("sm2_att_0x200.der"), VESK_OK},
      {"0x100 as written now", SdFixture("sm2_att_0x100.der"), VESK_OK},
      {"0x400 as written now", SdFixture("sm2_att_0x400.der"), VESK_OK},
      {"0x200 with r at 32 bytes behind a zero octet", SdFixture("sm2_att_0x200_padded.der"),
       VESK_OK},
      {"0x200 with a sign octet before r",
       with("sm2_att_0x200.der",
            {Tlv(0x30, Concat(integer(Concat(HexBytes("00"), r)), integer(s)))}),
       VESK_OK},
      {"0x100 under signedData", under(SdFixture("sm2_att_0x100.der"), kRSASignedData), VESK_OK},
      // r and s that are not INTEGERs below the order.
      {"r behind a non-zero octet (33 octets)",
       with("sm2_att_0x200.der",
            {Tlv(0x30, Concat(integer(Concat(HexBytes("01"), r)), integer(s)))}),
       VESK_ERR_PKCS7_INVALID},
      {"r behind two zero octets (34 octets)",
       with("sm2_att_0x200.der",
            {Tlv(0x30, Concat(integer(Concat(HexBytes("0000"), r)), integer(s)))}),
       VESK_ERR_PKCS7_INVALID},
      {"negative r",
       with("sm2_att_0x200.der",
            {Tlv(0x30, Concat(integer(Concat(HexBytes("FF"), r)), integer(s)))}),
       VESK_ERR_PKCS7_INVALID},
      {"r as an OCTET STRING",
       with("sm2_att_0x200.der", {Tlv(0x30, Concat(Tlv(0x04, r), integer(s)))}),
       VESK_ERR_PKCS7_INVALID},
      {"0x100 with s as an OCTET STRING", with("sm2_att_0x100.der", {integer(r), Tlv(0x04, s)}),
       VESK_ERR_PKCS7_INVALID},
      // Structures of other tags or lengths.
      {"0x200 as a SET", with("sm2_att_0x200.der", {Tlv(0x31, rs)}), VESK_ERR_PKCS7_INVALID},
      {"0x200 of indefinite length", with("sm2_att_0x200.der", {indefinite}), VESK_ERR_FAILED},
      {"0x400 holding a SET", with("sm2_att_0x400.der", {Tlv(0x04, Tlv(0x31, rs))}),
       VESK_ERR_FAILED},
      {"0x400 holding an SM2Q1 of indefinite length",
       with("sm2_att_0x400.der", {Tlv(0x04, indefinite)}), VESK_ERR_FAILED},
      {"0x400 holding a byte after the SM2Q1",
       with("sm2_att_0x400.der", {Tlv(0x04, Concat(q1, HexBytes("00")))}), VESK_ERR_FAILED},
      {"a byte after the message", Concat(SdFixture("sm2_att_0x200.der"), HexBytes("00")),
       VESK_ERR_FAILED},
      // The outer content type counts in every form.
      {"0x100 under the data type", under(SdFixture("sm2_att_0x100.der"), kRSAData),
       VESK_ERR_PKCS7_INVALID},
      {"0x200 under 1.2.3.4", under(SdFixture("sm2_att_0x200.der"), "1.2.3.4"),
       VESK_ERR_PKCS7_INVALID},
  };
  const Bytes content = SdFixture("msg.bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Sm2Verifier& v : Sm2Verifiers()) {
      if (!v.attached) continue;
      SCOPED_TRACE(v.name);
      const Outcome out = v.run(c.p7, content);
      EXPECT_EQ(out.result, c.expected);
      if (c.expected == VESK_OK) {
        EXPECT_EQ(out.cert, SdFixture("sm2_sign.der"));
      }
    }
  }
}

// A message size of 0 or less is refused before a byte is read.
TEST_F(SignatureTrust, MessageSizesAreCheckedFirst) {
  Bytes p7 = SdFixture("sm2_att_0x200.der");
  Bytes content = SdFixture("msg.bin");
  FilePtr fp = OpenRead(SdPath("msg.bin"));
  for (int size : {0, -1, -70000}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(VerifySignature_DERPKCS7Attached(p7.data(), size, nullptr, nullptr, nullptr, nullptr,
                                               true),
              VESK_ERR_INVALID_ARG);
    EXPECT_EQ(VerifySignature_DERPKCS7Detached(p7.data(), size, content.data(), Len(content),
                                               nullptr, nullptr, true),
              VESK_ERR_INVALID_ARG);
    EXPECT_EQ(RSA_VerifyFileSignature_DERPKCS7Detached(p7.data(), size, fp.get(), nullptr, nullptr),
              VESK_ERR_INVALID_ARG);
  }
}

}  // namespace
