// RSA signatures: PKCS#1 v1.5 of data and files byte for byte as `openssl dgst -sign` writes them,
// PKCS#7 SignedData through the library checked against `openssl smime` / `cms` messages, and
// the refusals of bad input. Fixtures in data/rsasig, made by data/rsasig/make_fixtures.sh.
#include "RSADataSigning.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "Base64Utility.h"
#include "dururive_test_util.h"
#include "log_capture.h"
#include "openssl_cli.h"
#include "ossl_ptr.h"
#include "sm_content_types.h"
#include "temp_dir.h"

namespace {

using vesk_test::Bytes;
using vesk_test::FilePtr;
using vesk_test::HexBytes;
using vesk_test::TakeBytes;
using vesk_test::TempDir;

using cryptoext::BioPtr;
using cryptoext::Pkcs7Ptr;
using cryptoext::PkeyPtr;
using cryptoext::RsaPtr;
using cryptoext::X509Ptr;

// NIDs passed as the digest argument of every signer and verifier below; each constant's name
// matches the digest it selects in the tables and the OID switch further down.
constexpr int kMd5 = 4, kSha1 = 64, kSha256 = 672, kSha384 = 673, kSha512 = 674;

// Every fixture lives under the build's test data directory in the rsasig folder, so a name such
// as "data.sha1.sig" resolves to VESK_TEST_DATA_DIR/rsasig/data.sha1.sig.
std::string FixturePath(const std::string& name) {
  return std::string(VESK_TEST_DATA_DIR) + "/rsasig/" + name;
}

Bytes Fixture(const std::string& name) { return FixtureFile(FixturePath(name)); }

// Copies the fixture's bytes into a string unchanged, so Base64 texts keep their LF or CR LF line
// ends exactly as written.
std::string FixtureText(const std::string& name) {
  const Bytes bytes = Fixture(name);
  return std::string(bytes.begin(), bytes.end());
}

// Uses EXPECT rather than ASSERT, so a missing fixture records a failure but still returns a null
// FilePtr; Certificate and PrivateKey test that pointer before reading from it.
FilePtr OpenFixture(const std::string& name) {
  FilePtr fp(fopen(FixturePath(name).c_str(), "rb"));
  EXPECT_NE(fp, nullptr) << name;
  return fp;
}

// Reads "<name>.pem" as a PEM certificate; on a missing or unparsable file it returns null after
// recording a test failure.
X509Ptr Certificate(const std::string& name) {
  X509Ptr cert;
  if (FilePtr fp = OpenFixture(name + ".pem"))
    cert.reset(PEM_read_X509(fp.get(), nullptr, nullptr, nullptr));
  EXPECT_NE(cert, nullptr) << name;
  return cert;
}

// Reads "<name>.key" with no password callback and no passphrase.
PkeyPtr PrivateKey(const std::string& name) {
  PkeyPtr key;
  if (FilePtr fp = OpenFixture(name + ".key"))
    key.reset(PEM_read_PrivateKey(fp.get(), nullptr, nullptr, nullptr));
  EXPECT_NE(key, nullptr) << name;
  return key;
}

// EVP_PKEY_get1_RSA adds a reference to the RSA key, so the RsaPtr keeps it alive after the EVP
// key is released when this function returns; a failed key read yields a null RsaPtr.
RsaPtr RsaKey(const std::string& name) {
  PkeyPtr key = PrivateKey(name);
  return RsaPtr(key ? EVP_PKEY_get1_RSA(key.get()) : nullptr);
}

// Maps an empty vector to a true null pointer, because data() of an empty vector need not be null;
// the "NULL data of a positive length" cases depend on that.
const unsigned char* Ptr(const Bytes& b) { return b.empty() ? nullptr : b.data(); }
// The toolkit's API takes int lengths, so sizes are narrowed here; every fixture is small enough
// to fit.
int Len(const Bytes& b) { return static_cast<int>(b.size()); }

// True when the newest entry of the error queue has the PKCS7 reason given; clears the queue.
bool LastPkcs7Reason(int reason) {
  // ERR_peek_last_error reads the newest entry without removing it, and the queue is cleared
  // afterwards so a later check cannot match a stale entry; an empty queue gives 0, which never
  // matches a PKCS7 library code.
  const unsigned long err = ERR_peek_last_error();
  ERR_clear_error();
  return ERR_GET_LIB(err) == ERR_LIB_PKCS7 && ERR_GET_REASON(err) == reason;
}

// Pairs the CLI's digest name, used to build fixture names such as "data.<name>.sig", with the NID
// handed to the toolkit.
struct Digest {
  const char* name;
  int nid;
};
const Digest kPkcs1Digests[] = {
    {"md5", kMd5}, {"sha1", kSha1}, {"sha256", kSha256}, {"sha384", kSha384}, {"sha512", kSha512}};

// ---- PKCS#1 ----

TEST(RsaPkcs1, SignaturesAreTheCliOnesForEveryDigest) {
  // The expected signature comes from the CLI; PKCS#1 v1.5 signing is deterministic, so an exact
  // byte comparison is possible.
  const Bytes data = Fixture("data.bin");
  RsaPtr key = RsaKey("sign");
  X509Ptr cert = Certificate("sign");
  const Bytes cert_der = Fixture("sign.der");
  for (const Digest& d : kPkcs1Digests) {
    SCOPED_TRACE(d.name);
    const Bytes cli = Fixture(std::string("data.") + d.name + ".sig");

    unsigned char* sig = nullptr;
    int sig_len = 0;
    ASSERT_EQ(
        RSA_SignData_PKCS1_ByPrivateKey(data.data(), Len(data), key.get(), d.nid, &sig, &sig_len),
        VESK_OK);
    // The data signer's output must equal the CLI's signature byte for byte.
    EXPECT_EQ(TakeBytes(sig, sig_len), cli);

    // The file is signed whole from its start, wherever its position is.
    FilePtr fp = OpenFixture("data.bin");
    // The position 20000 lies inside data.bin, so a signer that hashed from the current position
    // would produce a different signature.
    fseek(fp.get(), 20000, SEEK_SET);
    // The file signer reports its length as unsigned int, unlike the data signer's int, hence the
    // cast below.
    unsigned int file_sig_len = 0;
    ASSERT_EQ(RSA_SignFile_PKCS1_ByPrivateKey(fp.get(), key.get(), d.nid, &sig, &file_sig_len),
              VESK_OK);
    EXPECT_EQ(TakeBytes(sig, static_cast<int>(file_sig_len)), cli);

    // Every verifier accepts the CLI's signature.
    EXPECT_EQ(RSA_VerifyDataSignature_PKCS1_ByX509(data.data(), Len(data), cert.get(), d.nid,
                                                   cli.data(), Len(cli)),
              VESK_OK);
    EXPECT_EQ(
        RSA_VerifyDataSignature_DERPKCS1_ByDERCert(data.data(), Len(data), cert_der.data(),
                                                   Len(cert_der), d.nid, cli.data(), Len(cli)),
        VESK_OK);
    // Both file verifiers read the same FILE one after the other; seeking first and then calling a
    // second verifier shows neither depends on where the previous reader left the position.
    fseek(fp.get(), 1234, SEEK_SET);
    EXPECT_EQ(
        RSA_VerifyFileSignature_PKCS1_ByX509(fp.get(), cert.get(), d.nid, cli.data(), Len(cli)),
        VESK_OK);
    EXPECT_EQ(RSA_VerifyFileSignature_PKCS1_ByDERCertContent(
                  fp.get(), cert_der.data(), Len(cert_der), d.nid, cli.data(), Len(cli)),
              VESK_OK);
  }
}

// A null pointer with length 0 is accepted as empty data, whereas a null pointer with a positive
// length is refused in BadArgumentsAreRefusedAndNothingIsWritten.
TEST(RsaPkcs1, EmptyDataSignsAndVerifies) {
  RsaPtr key = RsaKey("sign");
  X509Ptr cert = Certificate("sign");
  unsigned char* sig = nullptr;
  int sig_len = 0;
  ASSERT_EQ(RSA_SignData_PKCS1_ByPrivateKey(nullptr, 0, key.get(), kSha256, &sig, &sig_len),
            VESK_OK);
  // The signature is copied out before verifying, so the verifier receives the same bytes the
  // signer wrote.
  const Bytes signature = TakeBytes(sig, sig_len);
  EXPECT_EQ(RSA_VerifyDataSignature_PKCS1_ByX509(nullptr, 0, cert.get(), kSha256, signature.data(),
                                                 Len(signature)),
            VESK_OK);
}

// One verification of data.bin (or of a changed copy) in both forms, data and file.
struct Rejection {
  // Case label, shown by SCOPED_TRACE.
  const char* what;
  Bytes data;
  // Fixture base name of the certificate to verify with.
  std::string cert;
  int nid;
  Bytes signature;
  // The data and file results are separate because they differ only when the digest lies outside
  // the table.
  VESK_RESULT data_result;
  VESK_RESULT file_result;
};

TEST(RsaPkcs1, RejectedSignaturesAndDigests) {
  const Bytes data = Fixture("data.bin");
  Bytes changed = data;
  // Flips the lowest bit of one byte, so the data differs from what was signed by a single bit.
  changed[30000] ^= 0x01;
  const Bytes sha256 = Fixture("data.sha256.sig");
  // Drops the last byte of the 256-byte SHA-256 signature, giving the 255-byte case below.
  const Bytes short_sig(sha256.begin(), sha256.end() - 1);
  const Rejection cases[] = {
      {"SHA-256 signature checked as SHA-1", data, "sign", kSha1, sha256, VESK_ERR_BAD_SIGNATURE,
       VESK_ERR_BAD_SIGNATURE},
      {"one byte of the data changed", changed, "sign", kSha256, sha256, VESK_ERR_BAD_SIGNATURE,
       VESK_ERR_BAD_SIGNATURE},
      {"another certificate", data, "other", kSha256, sha256, VESK_ERR_BAD_SIGNATURE,
       VESK_ERR_BAD_SIGNATURE},
      {"255-byte signature", data, "sign", kSha256, short_sig, VESK_ERR_BAD_SIGNATURE,
       VESK_ERR_BAD_SIGNATURE},
      // A digest outside the table: any digest failure of data is the verifier's own failure,
      // the file digest's code is passed on.
      {"NID 922", data, "sign", 922, sha256, VESK_ERR_FAILED, VESK_ERR_BAD_HASH_ALG},
      {"SM3 (1143)", data, "sign", 1143, sha256, VESK_ERR_FAILED, VESK_ERR_BAD_HASH_ALG},
  };
  // Each case runs through both verifier forms: once on the bytes in memory, then on a file
  // holding the same bytes.
  for (const Rejection& c : cases) {
    SCOPED_TRACE(c.what);
    X509Ptr cert = Certificate(c.cert);
    const int sig_len = Len(c.signature);
    EXPECT_EQ(RSA_VerifyDataSignature_PKCS1_ByX509(c.data.data(), Len(c.data), cert.get(), c.nid,
                                                   c.signature.data(), sig_len),
              c.data_result);
    // A fresh temporary file per case lets the changed data be verified as a file too.
    TempDir dir;
    FilePtr fp(fopen(dir.Write("in", c.data).c_str(), "rb"));
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(RSA_VerifyFileSignature_PKCS1_ByX509(fp.get(), cert.get(), c.nid, c.signature.data(),
                                                   sig_len),
              c.file_result);
    // Failing cases leave entries in the error queue; clearing them keeps them from showing up in
    // later cases or tests.
    ERR_clear_error();
  }
}

// The data signer refuses NID 1143 as an invalid argument, while the file signer refuses NID 922
// as a bad hash algorithm: the two signers classify an unsupported digest differently.
TEST(RsaPkcs1, SignersWithADigestOutsideTheTable) {
  RsaPtr key = RsaKey("sign");
  const Bytes data = Fixture("data.bin");
  // The output pointer is set to its own address, a value no signer would return, so any write to
  // it is detected below.
  unsigned char* sig = reinterpret_cast<unsigned char*>(&sig);
  unsigned char* const untouched = sig;
  // Sentinel lengths, -7 and 7, show whether either signer wrote a length before refusing.
  int sig_len = -7;
  EXPECT_EQ(
      RSA_SignData_PKCS1_ByPrivateKey(data.data(), Len(data), key.get(), 1143, &sig, &sig_len),
      VESK_ERR_INVALID_ARG);
  FilePtr fp = OpenFixture("data.bin");
  unsigned int file_sig_len = 7;
  EXPECT_EQ(RSA_SignFile_PKCS1_ByPrivateKey(fp.get(), key.get(), 922, &sig, &file_sig_len),
            VESK_ERR_BAD_HASH_ALG);
  EXPECT_EQ(sig, untouched);
  EXPECT_EQ(sig_len, -7);
  EXPECT_EQ(file_sig_len, 7u);
}

TEST(RsaPkcs1, CertificatesThatAreNotRsaOrNotDer) {
  const Bytes data = Fixture("data.bin");
  const Bytes sig = Fixture("data.sha256.sig");
  // The certificate is cut to half its length so DER parsing fails and the verifier reports a
  // general failure.
  Bytes cert = Fixture("sign.der");
  cert.resize(cert.size() / 2);
  EXPECT_EQ(RSA_VerifyDataSignature_DERPKCS1_ByDERCert(data.data(), Len(data), cert.data(),
                                                       Len(cert), kSha256, sig.data(), Len(sig)),
            VESK_ERR_FAILED);
  // A certificate of an EC key has no RSA key.
  const Bytes pem = vesk_test::ReadBytes(std::string(VESK_TEST_DATA_DIR) + "/container/p256.pem");
  // ASSERT_FALSE stops the test when the EC fixture is missing, before an empty buffer is parsed.
  ASSERT_FALSE(pem.empty());
  BioPtr bio(BIO_new_mem_buf(pem.data(), Len(pem)));
  X509Ptr ec(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(RSA_VerifyDataSignature_PKCS1_ByX509(data.data(), Len(data), ec.get(), kSha256,
                                                 sig.data(), Len(sig)),
            VESK_ERR_FAILED);
  // The refusals leave library errors queued; they are cleared so later tests start with an empty
  // queue.
  ERR_clear_error();
}

TEST(RsaPkcs1, Base64VerifiersTakeTextsWithOrWithoutLineBreaks) {
  const Bytes data = Fixture("data.bin");
  // The certificate as Base64 text, the form these verifiers take as a NUL-terminated string.
  const std::string cert = FixtureText("sign.cert.b64");
  struct Case {
    const char* what;
    std::string cert;
    std::string signature;
    int nid;
    VESK_RESULT result;
  };
  // Empty texts fail at decoding; "AAAA" is valid Base64, so its decoding succeeds and the failure
  // comes later, from parsing the decoded bytes as a certificate, hence VESK_ERR_FAILED.
  const Case cases[] = {
      {"LF lines", cert, FixtureText("data.sha1.sig.b64"), kSha1, VESK_OK},
      {"CR LF lines", cert, FixtureText("data.sha1.sig.crlf.b64"), kSha1, VESK_OK},
      {"SHA-256", cert, FixtureText("data.sha256.sig.b64"), kSha256, VESK_OK},
      {"another certificate", FixtureText("other.cert.b64"), FixtureText("data.sha1.sig.b64"),
       kSha1, VESK_ERR_BAD_SIGNATURE},
      {"empty signature text", cert, "", kSha1, VESK_ERR_BASE64_DECODE},
      {"empty certificate text", "", FixtureText("data.sha1.sig.b64"), kSha1,
       VESK_ERR_BASE64_DECODE},
      {"text that is no certificate", "AAAA", FixtureText("data.sha1.sig.b64"), kSha1,
       VESK_ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RSA_VerifyDataSignature_PKCS1(data.data(), Len(data), c.cert.c_str(), c.nid,
                                            c.signature.c_str()),
              c.result);
    // Each case opens data.bin anew so the file verifier's result does not depend on an earlier
    // case.
    FilePtr fp = OpenFixture("data.bin");
    EXPECT_EQ(RSA_VerifyFileSignature_PKCS1(fp.get(), c.cert.c_str(), c.nid, c.signature.c_str()),
              c.result);
    ERR_clear_error();
  }
}

TEST(RsaPkcs1, BadArgumentsAreRefusedAndNothingIsWritten) {
  const Bytes data = Fixture("data.bin");
  const Bytes sig = Fixture("data.sha1.sig");
  const Bytes der = Fixture("sign.der");
  const std::string cert_text = FixtureText("sign.cert.b64");
  const std::string sig_text = FixtureText("data.sha1.sig.b64");
  RsaPtr key = RsaKey("sign");
  // RSA_new gives a key with no modulus, so signing with it must be refused before any RSA
  // operation.
  RsaPtr empty_key(RSA_new());
  X509Ptr cert = Certificate("sign");
  FilePtr fp = OpenFixture("data.bin");
  // Output sentinels shared by every call below: a pointer to its own address and lengths -7 and
  // 7, none of which a successful call would leave in place.
  unsigned char* out = reinterpret_cast<unsigned char*>(&out);
  unsigned char* const untouched = out;
  int out_len = -7;
  unsigned int file_out_len = 7;

  // Each call is wrapped in a lambda that captures by reference, so all of them write into the
  // same sentinels, which are checked after every call.
  const std::vector<std::pair<const char*, std::function<VESK_RESULT()>>> calls = {
      {"negative data length",
       [&] {
         return RSA_SignData_PKCS1_ByPrivateKey(data.data(), -1, key.get(), kSha1, &out, &out_len);
       }},
      {"NULL data of a positive length",
       [&] {
         return RSA_SignData_PKCS1_ByPrivateKey(nullptr, 5, key.get(), kSha1, &out, &out_len);
       }},
      {"NULL key",
       [&] {
         return RSA_SignData_PKCS1_ByPrivateKey(data.data(), 4, nullptr, kSha1, &out, &out_len);
       }},
      {"key without a modulus",
       [&] {
         return RSA_SignData_PKCS1_ByPrivateKey(data.data(), 4, empty_key.get(), kSha1, &out,
                                                &out_len);
       }},
      {"NULL signature pointer",
       [&] {
         return RSA_SignData_PKCS1_ByPrivateKey(data.data(), 4, key.get(), kSha1, nullptr,
                                                &out_len);
       }},
      {"NULL length pointer",
       [&] {
         return RSA_SignData_PKCS1_ByPrivateKey(data.data(), 4, key.get(), kSha1, &out, nullptr);
       }},
      {"NULL file",
       [&] {
         return RSA_SignFile_PKCS1_ByPrivateKey(nullptr, key.get(), kSha1, &out, &file_out_len);
       }},
      {"NULL file key",
       [&] {
         return RSA_SignFile_PKCS1_ByPrivateKey(fp.get(), nullptr, kSha1, &out, &file_out_len);
       }},
      {"NULL file signature length",
       [&] { return RSA_SignFile_PKCS1_ByPrivateKey(fp.get(), key.get(), kSha1, &out, nullptr); }},
      {"verify: negative data length",
       [&] {
         return RSA_VerifyDataSignature_PKCS1_ByX509(data.data(), -1, cert.get(), kSha1, sig.data(),
                                                     Len(sig));
       }},
      {"verify: NULL certificate",
       [&] {
         return RSA_VerifyDataSignature_PKCS1_ByX509(data.data(), 4, nullptr, kSha1, sig.data(),
                                                     Len(sig));
       }},
      {"verify: NULL signature",
       [&] {
         // A null signature with a nonzero length, 256, must be refused rather than read.
         return RSA_VerifyDataSignature_PKCS1_ByX509(data.data(), 4, cert.get(), kSha1, nullptr,
                                                     256);
       }},
      {"verify: negative signature length",
       [&] {
         return RSA_VerifyDataSignature_PKCS1_ByX509(data.data(), 4, cert.get(), kSha1, sig.data(),
                                                     -1);
       }},
      {"verify: NULL DER certificate",
       [&] {
         return RSA_VerifyDataSignature_DERPKCS1_ByDERCert(data.data(), 4, nullptr, 10, kSha1,
                                                           sig.data(), Len(sig));
       }},
      {"verify: negative certificate length",
       [&] {
         return RSA_VerifyDataSignature_DERPKCS1_ByDERCert(data.data(), 4, der.data(), -1, kSha1,
                                                           sig.data(), Len(sig));
       }},
      {"verify: NULL certificate text",
       [&] {
         return RSA_VerifyDataSignature_PKCS1(data.data(), 4, nullptr, kSha1, sig_text.c_str());
       }},
      {"verify: NULL signature text",
       [&] {
         return RSA_VerifyDataSignature_PKCS1(data.data(), 4, cert_text.c_str(), kSha1, nullptr);
       }},
      {"verify: NULL file",
       [&] {
         return RSA_VerifyFileSignature_PKCS1(nullptr, cert_text.c_str(), kSha1, sig_text.c_str());
       }},
      {"verify file: NULL signature text",
       [&] { return RSA_VerifyFileSignature_PKCS1(fp.get(), cert_text.c_str(), kSha1, nullptr); }},
      {"verify file: NULL DER certificate",
       [&] {
         return RSA_VerifyFileSignature_PKCS1_ByDERCertContent(fp.get(), nullptr, 0, kSha1,
                                                               sig.data(), Len(sig));
       }},
  };
  // After each refusal all three outputs still hold their sentinels, so no call wrote a partial
  // result before returning VESK_ERR_INVALID_ARG.
  for (const auto& call : calls) {
    SCOPED_TRACE(call.first);
    EXPECT_EQ(call.second(), VESK_ERR_INVALID_ARG);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(out_len, -7);
    EXPECT_EQ(file_out_len, 7u);
  }
}

// LogCapture collects the toolkit's step lines, each "(caller -- callee)\t\t--OK" or
// "--Failed:(code)"; together they show which member called which for one passing file
// verification and one failing data verification.
TEST(RsaPkcs1, StepLinesNameTheMembersThatCallOneAnother) {
  LogCapture log;
  // Without a working capture every text search below would fail, so the test stops here instead.
  ASSERT_TRUE(log.ok());
  FilePtr fp = OpenFixture("data.bin");
  ASSERT_EQ(RSA_VerifyFileSignature_PKCS1(fp.get(), FixtureText("sign.cert.b64").c_str(), kSha1,
                                          FixtureText("data.sha1.sig.b64").c_str()),
            VESK_OK);
  const Bytes data = Fixture("data.bin");
  ASSERT_EQ(
      RSA_VerifyDataSignature_PKCS1(data.data(), Len(data), FixtureText("other.cert.b64").c_str(),
                                    kSha1, FixtureText("data.sha1.sig.b64").c_str()),
      VESK_ERR_BAD_SIGNATURE);
  // Lines are searched anywhere in the text; their order is not checked here, unlike
  // StepLinesOfThePkcs12Signer.
  const std::string text = log.Text();
  for (const char* line : {
           "(RSA_VerifyFileSignature_PKCS1 -- Base64DecodeEx(CertContent))\t\t--OK\n",
           "(RSA_VerifyFileSignature_PKCS1 -- Base64DecodeEx(Signature))\t\t--OK\n",
           "(RSA_VerifyFileSignature_PKCS1_ByDERCertContent -- d2i_X509)\t\t--OK\n",
           "(RSA_VerifyFileSignature_PKCS1_ByX509 -- CalculateFileHash)\t\t--OK\n",
           "(RSA_VerifyFileSignature_PKCS1_ByX509 -- RSA_verify)\t\t--OK\n",
           "(RSA_VerifyFileSignature_PKCS1_ByDERCertContent -- "
           "RSA_VerifyFileSignature_PKCS1_ByX509)\t\t--OK\n",
           "(RSA_VerifyFileSignature_PKCS1 -- "
           "RSA_VerifyFileSignature_PKCS1_ByCertContent)\t\t--OK\n",
           "(RSA_VerifyDataSignature_PKCS1 -- Base64DecodeEx(pszBase64CertContent))\t\t--OK\n",
           "(RSA_VerifyDataSignature_PKCS1_ByX509 -- RSA_verify)\t\t--Failed:(0x80090006) "
           "[Reason:1 != nResult] Openssl ",
           "(RSA_VerifyDataSignature_DERPKCS1_ByDERCert -- RSA_VerifyDataSignature_PKCS1_ByX509)"
           "\t\t--Failed:(0x80090006)",
           "(RSA_VerifyDataSignature_PKCS1 -- RSA_VerifyDataSignature_DERPKCS1_ByDERCert)"
           "\t\t--Failed:(0x80090006)",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  ERR_clear_error();
}

// Encodes through a Base64 filter BIO over a memory BIO; by default the filter breaks the text
// into lines, so the result is a multi-line text like the CLI's.
std::string Base64Of(const Bytes& bytes) {
  BioPtr b64(BIO_new(BIO_f_base64()));
  BIO* mem = BIO_new(BIO_s_mem());
  BIO_push(b64.get(), mem);
  BIO_write(b64.get(), bytes.data(), Len(bytes));
  (void)BIO_flush(b64.get());
  char* text = nullptr;
  const long n = BIO_get_mem_data(mem, &text);
  // The text is copied into a string before the BIO chain is released.
  return std::string(text, static_cast<size_t>(n));
}

// The password the PKCS#12 fixtures open with.
constexpr char kPassword[] = "123456";

// The Base64 text of a signer, decoded.
Bytes Decoded(char* text) {
  // Taking the text into unique_ptr<char[]> frees it with delete[] on every path, including after
  // a failed decode.
  std::unique_ptr<char[]> owner(text);
  unsigned char* bytes = nullptr;
  int n = 0;
  EXPECT_EQ(Base64DecodeEx(text, static_cast<int>(strlen(text)), &bytes, &n), VESK_OK);
  return TakeBytes(bytes, n);
}

// Every signer that reads a PKCS#12 file must produce the same signature as the CLI with the
// separate key file.
TEST(RsaPkcs1, Pkcs12SignersUseTheFilesKey) {
  const Bytes data = Fixture("data.bin");
  const Bytes cli = Fixture("data.sha256.sig");
  FilePtr pfx = OpenFixture("sign.p12");
  FilePtr fp = OpenFixture("data.bin");

  unsigned char* sig = nullptr;
  int sig_len = 0;
  ASSERT_EQ(RSA_SignData_PKCS1_ByPFX(data.data(), Len(data), pfx.get(), kPassword, kSha256, &sig,
                                     &sig_len),
            VESK_OK);
  EXPECT_EQ(TakeBytes(sig, sig_len), cli);

  // Rewound so each signer reads the PKCS#12 file from its start again.
  rewind(pfx.get());
  unsigned int file_sig_len = 0;
  ASSERT_EQ(RSA_SignFile_PKCS1_ByPFX(fp.get(), pfx.get(), kPassword, kSha256, &sig, &file_sig_len),
            VESK_OK);
  EXPECT_EQ(TakeBytes(sig, static_cast<int>(file_sig_len)), cli);

  rewind(pfx.get());
  char* text = nullptr;
  int text_len = 0;
  // ATL_BASE64_FLAG_NOCRLF asks for one line of Base64; the reported length must equal strlen and
  // the text must hold no newline.
  ASSERT_EQ(RSA_SignData_PKCS1(data.data(), Len(data), pfx.get(), kPassword, kSha256,
                               ATL_BASE64_FLAG_NOCRLF, &text, &text_len),
            VESK_OK);
  EXPECT_EQ(static_cast<size_t>(text_len), strlen(text));
  EXPECT_EQ(strchr(text, '\n'), nullptr);
  EXPECT_EQ(Decoded(text), cli);

  // The file signer's text, with line breaks, is what the file verifier reads.
  rewind(pfx.get());
  // ATL_BASE64_FLAG_NONE gives Base64 with line breaks; SHA-1 is used here because the SHA-1 texts
  // are what the file verifier is checked against elsewhere.
  ASSERT_EQ(RSA_SignFile_PKCS1(fp.get(), pfx.get(), kPassword, kSha1, ATL_BASE64_FLAG_NONE, &text),
            VESK_OK);
  // Frees the signer's text with delete[] when the test ends.
  std::unique_ptr<char[]> owner(text);
  EXPECT_NE(strchr(text, '\n'), nullptr);
  EXPECT_EQ(
      RSA_VerifyFileSignature_PKCS1(fp.get(), FixtureText("sign.cert.b64").c_str(), kSha1, text),
      VESK_OK);
}

// Every signer that takes a PKCS#12 file or a certificate, called on one file.
struct Pkcs12Signer {
  // Label used in traces; names containing "PKCS7Detached" also select the expected result for a
  // null PKCS#12 file below.
  const char* name;
  // A uniform call shape: signers with binary output write through out, those with Base64 output
  // write through text, and each ignores the other.
  std::function<VESK_RESULT(FILE* pfx, const char* password, unsigned char** out, char** text)>
      sign;
};

// data is captured by reference, so the vector must outlive the returned lambdas; source is a FILE
// pointer copied by value.
std::vector<Pkcs12Signer> Pkcs12Signers(const Bytes& data, FILE* source) {
  return {
      {"RSA_SignData_PKCS1_ByPFX",
       [&data](FILE* pfx, const char* pw, unsigned char** out, char**) {
         int n = 0;
         return RSA_SignData_PKCS1_ByPFX(data.data(), Len(data), pfx, pw, kSha1, out, &n);
       }},
      {"RSA_SignData_PKCS1",
       [&data](FILE* pfx, const char* pw, unsigned char**, char** text) {
         // The data signer's text length pointer is null, so the text alone is returned.
         return RSA_SignData_PKCS1(data.data(), Len(data), pfx, pw, kSha1, 0, text, nullptr);
       }},
      {"RSA_SignFile_PKCS1_ByPFX",
       [source](FILE* pfx, const char* pw, unsigned char** out, char**) {
         unsigned int n = 0;
         return RSA_SignFile_PKCS1_ByPFX(source, pfx, pw, kSha1, out, &n);
       }},
      {"RSA_SignFile_PKCS1",
       [source](FILE* pfx, const char* pw, unsigned char**, char** text) {
         return RSA_SignFile_PKCS1(source, pfx, pw, kSha1, 0, text);
       }},
      {"RSA_SignData_PKCS7_ByPFX",
       [&data](FILE* pfx, const char* pw, unsigned char** out, char**) {
         int n = 0;
         // Here the bool selects attached output, while for the detached file signers below it
         // selects the hash-specific signature OID.
         return RSA_SignData_PKCS7_ByPFX(data.data(), Len(data), pfx, pw, kSha1, true, out, &n);
       }},
      {"RSA_SignData_PKCS7",
       [&data](FILE* pfx, const char* pw, unsigned char**, char** text) {
         return RSA_SignData_PKCS7(data.data(), Len(data), pfx, pw, kSha1, false, 0, text, nullptr);
       }},
      {"RSA_SignFile_PKCS7Detached_ByPFX",
       [source](FILE* pfx, const char* pw, unsigned char** out, char**) {
         int n = 0;
         return RSA_SignFile_PKCS7Detached_ByPFX(source, pfx, pw, kSha1, false, out, &n);
       }},
      {"RSA_SignFile_PKCS7Detached",
       [source](FILE* pfx, const char* pw, unsigned char**, char** text) {
         return RSA_SignFile_PKCS7Detached(source, pfx, pw, kSha1, true, 0, text);
       }},
  };
}

TEST(RsaSigners, Pkcs12RefusalsWriteNoOutput) {
  // crlf.bin is the data for the data signers, while data.bin opened below is the source for the
  // file signers.
  const Bytes data = Fixture("crlf.bin");
  FilePtr source = OpenFixture("data.bin");
  struct Case {
    const char* what;
    std::string file;
    const char* password;
    VESK_RESULT result;
  };
  // Each refusal is tried with every signer: wrong password and non-PKCS#12 input fail generally,
  // a certificate without digitalSignature fails with its own code.
  const Case cases[] = {
      {"wrong password", "sign.p12", "654321", VESK_ERR_FAILED},
      {"certificate without digitalSignature", "noku.p12", kPassword, VESK_ERR_KEY_USAGE},
      {"no PKCS#12 at all", "sign.der", kPassword, VESK_ERR_FAILED},
  };
  for (const Pkcs12Signer& signer : Pkcs12Signers(data, source.get())) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(signer.name) + ": " + c.what);
      FilePtr pfx = OpenFixture(c.file);
      // Both output pointers point at themselves, so any write, even a null one, is detected.
      unsigned char* out = reinterpret_cast<unsigned char*>(&out);
      unsigned char* const untouched = out;
      char* text = reinterpret_cast<char*>(&text);
      char* const untouched_text = text;
      EXPECT_EQ(signer.sign(pfx.get(), c.password, &out, &text), c.result);
      EXPECT_EQ(out, untouched);
      EXPECT_EQ(text, untouched_text);
      ERR_clear_error();
    }
    SCOPED_TRACE(signer.name);
    unsigned char* out = nullptr;
    char* text = nullptr;
    // The builder-based file signers check the file themselves.
    const bool builder = strstr(signer.name, "PKCS7Detached") != nullptr;
    EXPECT_EQ(signer.sign(nullptr, kPassword, &out, &text),
              builder ? VESK_ERR_INVALID_ARG : VESK_ERR_FAILED);
    FilePtr pfx = OpenFixture("sign.p12");
    // Null output pointers are refused by every signer even with a valid file and password.
    EXPECT_EQ(signer.sign(pfx.get(), kPassword, nullptr, nullptr), VESK_ERR_INVALID_ARG);
  }
}

// The noku certificate lacks digitalSignature; the PKCS#7 signer, which gets the certificate,
// refuses with VESK_ERR_KEY_USAGE and leaves out null.
TEST(RsaSigners, KeyUsageIsCheckedWhereACertificateIsGiven) {
  const Bytes data = Fixture("crlf.bin");
  X509Ptr cert = Certificate("noku");
  PkeyPtr key = PrivateKey("noku");
  unsigned char* out = nullptr;
  int out_len = 0;
  EXPECT_EQ(RSA_SignData_PKCS7_ByKeyPair(data.data(), Len(data), cert.get(), key.get(), kSha256,
                                         true, &out, &out_len),
            VESK_ERR_KEY_USAGE);
  EXPECT_EQ(out, nullptr);
  // A bare key signs whatever its certificate says.
  RsaPtr rsa(EVP_PKEY_get1_RSA(key.get()));
  ASSERT_EQ(
      RSA_SignData_PKCS1_ByPrivateKey(data.data(), Len(data), rsa.get(), kSha256, &out, &out_len),
      VESK_OK);
  // The signer's output is released with delete[], as it is elsewhere for toolkit buffers.
  delete[] out;
}

// ---- Detached PKCS#7 of files through the toolkit's builder and parser ----

// The digest-encryption algorithm of the only signer of a DER PKCS#7, as dotted text.
std::string SignerDigestEncryptionOid(const Bytes& der) {
  const unsigned char* p = der.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, Len(der)));
  STACK_OF(PKCS7_SIGNER_INFO)* signers = p7 ? PKCS7_get_signer_info(p7.get()) : nullptr;
  if (sk_PKCS7_SIGNER_INFO_num(signers) != 1) return "no single signer";
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, sk_PKCS7_SIGNER_INFO_value(signers, 0)->digest_enc_alg);
  char text[128] = {0};
  // With its last argument 1, OBJ_obj2txt writes the numeric dotted form and never a name.
  OBJ_obj2txt(text, sizeof(text), oid, 1);
  return text;
}

// The digest-encryption OID that the accurate flag names for a hash: the digest-with-RSA
// algorithm, except rsaEncryption for SHA-1.
std::string AccurateDigestEncryptionOid(int nid) {
  switch (nid) {
    case kMd5:
      return "1.2.840.113549.1.1.4";
    case kSha256:
      return "1.2.840.113549.1.1.11";
    case kSha384:
      return "1.2.840.113549.1.1.12";
    case kSha512:
      return "1.2.840.113549.1.1.13";
    default:
      return "1.2.840.113549.1.1.1";
  }
}

TEST(RsaFilePkcs7, BuilderWritesWhatSmimeWrites) {
  for (const Digest& d : kPkcs1Digests) {
    // The CLI fixture for SHA-384 is absent, so that digest is skipped here.
    if (d.nid == kSha384) continue;  // no fixture
    SCOPED_TRACE(d.name);
    const Bytes cli = Fixture(std::string("data.") + d.name + ".p7d");
    FilePtr source = OpenFixture("data.bin");
    FilePtr pfx = OpenFixture("sign.p12");
    unsigned char* der = nullptr;
    int der_len = 0;
    // false keeps rsaEncryption as the signature OID, which is what the CLI writes, so the bytes
    // match the fixture exactly.
    ASSERT_EQ(RSA_SignFile_PKCS7Detached_ByPFX(source.get(), pfx.get(), kPassword, d.nid, false,
                                               &der, &der_len),
              VESK_OK);
    EXPECT_EQ(TakeBytes(der, der_len), cli);

    rewind(pfx.get());
    char* text = nullptr;
    ASSERT_EQ(RSA_SignFile_PKCS7Detached(source.get(), pfx.get(), kPassword, d.nid, false,
                                         ATL_BASE64_FLAG_NONE, &text),
              VESK_OK);
    EXPECT_EQ(Decoded(text), cli);

    // With the hash-specific signature OID the CLI still verifies the message.
    rewind(pfx.get());
    // true selects the hash-specific signature OID, so the output no longer equals the CLI's and
    // is instead checked by OID and by verification.
    ASSERT_EQ(RSA_SignFile_PKCS7Detached_ByPFX(source.get(), pfx.get(), kPassword, d.nid, true,
                                               &der, &der_len),
              VESK_OK);
    const Bytes accurate = TakeBytes(der, der_len);
    EXPECT_EQ(SignerDigestEncryptionOid(cli), "1.2.840.113549.1.1.1");
    EXPECT_EQ(SignerDigestEncryptionOid(accurate), AccurateDigestEncryptionOid(d.nid));
    // The toolkit's own detached verifier, with its certificate outputs left null, must accept the
    // message too.
    EXPECT_EQ(RSA_VerifyFileSignature_DERPKCS7Detached(accurate.data(), Len(accurate), source.get(),
                                                       nullptr, nullptr),
              VESK_OK);
    TempDir dir;
    // -noverify skips the certificate chain and -binary keeps the content untranslated, so only
    // the signature over data.bin is checked.
    const vesk_test::CliResult cli_check = vesk_test::RunCli(
        "openssl smime -verify -binary -noverify -inform DER -in '" + dir.Write("p7", accurate) +
        "' -content '" + FixturePath("data.bin") + "' -out /dev/null");
    EXPECT_TRUE(cli_check.ok()) << cli_check.output;
    EXPECT_NE(cli_check.output.find("Verification successful"), std::string::npos);
  }
}

// The digest OID of a fixture message (every occurrence) replaced by another of the same length.
Bytes WithDigestOid(Bytes der, const std::string& from_hex, const std::string& to_hex) {
  const Bytes from = HexBytes(from_hex), to = HexBytes(to_hex);
  EXPECT_EQ(from.size(), to.size());
  int replaced = 0;
  for (auto it = der.begin();
       (it = std::search(it, der.end(), from.begin(), from.end())) != der.end(); ++replaced) {
    it = std::copy(to.begin(), to.end(), it);
  }
  // At least one occurrence must exist, or the case would test an unchanged message.
  EXPECT_GT(replaced, 0);
  return der;
}

TEST(RsaFilePkcs7, ParserRouteResults) {
  const Bytes data = Fixture("data.bin");
  Bytes changed = data;
  // Flips one bit in byte 39999 of data.bin.
  changed[39999] ^= 0x01;
  const Bytes sha256 = Fixture("data.sha256.p7d");
  const std::string kSha256Oid = "608648016503040201";
  struct Case {
    const char* what;
    Bytes p7;
    // An empty name selects the changed data, written to a temporary file.
    std::string file;  // a fixture, or empty for the changed data
    VESK_RESULT result;
  };
  const Case cases[] = {
      {"md5", Fixture("data.md5.p7d"), "data.bin", VESK_OK},
      {"sha1", Fixture("data.sha1.p7d"), "data.bin", VESK_OK},
      {"sha512", Fixture("data.sha512.p7d"), "data.bin", VESK_OK},
      // CMS leaves out the digests' NULL parameters.
      {"cms -sign", Fixture("crlf.cms.p7d"), "crlf.bin", VESK_OK},
      {"one byte of the file changed", sha256, "", VESK_ERR_BAD_SIGNATURE},
      {"another file", sha256, "crlf.bin", VESK_ERR_BAD_SIGNATURE},
      // What smime -sign writes by default: the signature covers signed attributes that hold the
      // file's digest.
      {"signed attributes", Fixture("crlf.attr.p7d"), "crlf.bin", VESK_OK},
      {"signed attributes, another file", Fixture("crlf.attr.p7d"), "data.bin",
       VESK_ERR_BAD_SIGNATURE},
      {"attached message", Fixture("crlf.sha256.p7a"), "crlf.bin", VESK_ERR_PKCS7_INVALID},
      {"unknown digest OID", WithDigestOid(sha256, kSha256Oid, "608648016503140201"), "data.bin",
       VESK_ERR_PKCS7_INVALID},
      {"SHA-224, outside the table", WithDigestOid(sha256, kSha256Oid, "608648016503040204"),
       "data.bin", VESK_ERR_BAD_HASH_ALG},
  };
  const Bytes signer = Fixture("sign.der");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Opens either the fixture or a temporary copy of the changed data; the temporary file lives
    // as long as dir, for this case only.
    FilePtr fp(
        fopen(c.file.empty() ? dir.Write("changed", changed).c_str() : FixturePath(c.file).c_str(),
              "rb"));
    ASSERT_NE(fp, nullptr);
    // Sentinels for the certificate outputs, which must stay as they are on every failure.
    unsigned char* cert = reinterpret_cast<unsigned char*>(&cert);
    unsigned char* const untouched = cert;
    int cert_len = -7;
    EXPECT_EQ(RSA_VerifyFileSignature_DERPKCS7Detached(c.p7.data(), Len(c.p7), fp.get(), &cert,
                                                       &cert_len),
              c.result);
    // On success the certificate returned is the signer's DER certificate, byte for byte.
    if (c.result == VESK_OK) {
      EXPECT_EQ(TakeBytes(cert, cert_len), signer);
    } else {
      EXPECT_EQ(cert, untouched);
      EXPECT_EQ(cert_len, -7);
    }
    // The Base64 form agrees.
    EXPECT_EQ(
        RSA_VerifyFileSignature_PKCS7Detached(Base64Of(c.p7).c_str(), fp.get(), nullptr, nullptr),
        c.result);
    ERR_clear_error();
  }
  FilePtr fp = OpenFixture("data.bin");
  // A null file is refused before the message is examined.
  EXPECT_EQ(RSA_VerifyFileSignature_DERPKCS7Detached(sha256.data(), Len(sha256), nullptr, nullptr,
                                                     nullptr),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(RSA_VerifyFileSignature_PKCS7Detached(nullptr, fp.get(), nullptr, nullptr),
            VESK_ERR_INVALID_ARG);
  // An empty text fails at decoding, not as an invalid argument.
  EXPECT_EQ(RSA_VerifyFileSignature_PKCS7Detached("", fp.get(), nullptr, nullptr),
            VESK_ERR_BASE64_DECODE);
}

// NID 675 and a wrong password together: the digest refusal must come before the PKCS#12 file is
// opened.
TEST(RsaFilePkcs7, AnUnsupportedDigestIsRefusedBeforeTheKeyIsRead) {
  LogCapture log;
  ASSERT_TRUE(log.ok());
  FilePtr source = OpenFixture("data.bin");
  FilePtr pfx = OpenFixture("sign.p12");
  char* text = nullptr;
  EXPECT_EQ(
      RSA_SignFile_PKCS7Detached(source.get(), pfx.get(), "wrong password", 675, false, 0, &text),
      VESK_ERR_BAD_HASH_ALG);
  // No text is written when the digest is refused.
  EXPECT_EQ(text, nullptr);
  const std::string lines = log.Text();
  // ParsePFXFile never runs, which shows the key was not read.
  EXPECT_EQ(lines.find("ParsePFXFile"), std::string::npos) << lines;
  // The refusal comes from the algorithm lookup inside the DER signer, and the Base64 signer
  // passes the same code up through its call to the PKCS#1 PFX signer.
  EXPECT_NE(lines.find("(RSA_SignFile_PKCS7Detached_ByPFX -- GetAlgorithmIdentifiersbyHashID)"
                       "\t\t--Failed:(0x80090008)"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("(RSA_SignFile_PKCS7Detached -- RSA_SignFile_PKCS1_ByPFX)\t\t--Failed:"
                       "(0x80090008)"),
            std::string::npos)
      << lines;
}

// ---- PKCS#7 through the library ----

const char* const kSha2Names[] = {"sha1", "sha256", "sha384", "sha512"};
// Parallel to kSha2Names: index i gives a name and its NID, and both arrays have four entries,
// which the loops below count to.
const int kSha2Nids[] = {kSha1, kSha256, kSha384, kSha512};

TEST(RsaPkcs7, VerifiersAcceptTheCliMessages) {
  const Bytes content = Fixture("crlf.bin");
  const Bytes signer = Fixture("sign.der");
  // Beside the per-digest fixtures, the lists include messages with signed attributes, CMS output
  // and a message with two signers.
  std::vector<std::string> detached = {"crlf.attr.p7d", "crlf.cms.p7d", "crlf.two.p7d"};
  std::vector<std::string> attached = {"crlf.cms.p7a"};
  for (const char* h : kSha2Names) {
    detached.push_back(std::string("crlf.") + h + ".p7d");
    attached.push_back(std::string("crlf.") + h + ".p7a");
  }
  for (const std::string& name : detached) {
    SCOPED_TRACE(name);
    const Bytes p7 = Fixture(name);
    unsigned char* cert = nullptr;
    int cert_len = 0;
    // Each detached message must verify over crlf.bin and return the signer's certificate.
    ASSERT_EQ(RSA_VerifyDataSignature_DERPKCS7Detached(p7.data(), Len(p7), content.data(),
                                                       Len(content), &cert, &cert_len),
              VESK_OK);
    EXPECT_EQ(TakeBytes(cert, cert_len), signer);
  }
  for (const std::string& name : attached) {
    SCOPED_TRACE(name);
    const Bytes p7 = Fixture(name);
    unsigned char* data = nullptr;
    int data_len = 0;
    unsigned char* cert = nullptr;
    int cert_len = 0;
    // Each attached message must verify by itself and return its own content plus the certificate.
    ASSERT_EQ(RSA_VerifyDataSignature_DERPKCS7Attached(p7.data(), Len(p7), &data, &data_len, &cert,
                                                       &cert_len),
              VESK_OK);
    // The content comes back byte for byte: LF, CR LF, NUL and the trailing CR.
    EXPECT_EQ(TakeBytes(data, data_len), content);
    EXPECT_EQ(TakeBytes(cert, cert_len), signer);
  }
}

TEST(RsaPkcs7, Base64VerifiersAndTheirOptionalOutputs) {
  const Bytes content = Fixture("crlf.bin");
  const std::string detached = Base64Of(Fixture("crlf.sha256.p7d"));
  const std::string attached = Base64Of(Fixture("crlf.sha256.p7a"));
  // A length pointer without its buffer pointer receives 0.
  int cert_len = -1;
  EXPECT_EQ(RSA_VerifyDataSignature_PKCS7Detached(detached.c_str(), content.data(), Len(content),
                                                  nullptr, &cert_len),
            VESK_OK);
  EXPECT_EQ(cert_len, 0);
  int data_len = -1;
  cert_len = -1;
  // All outputs but the lengths are null here; both lengths still come back as 0.
  EXPECT_EQ(RSA_VerifyDataSignature_PKCS7Attached(attached.c_str(), nullptr, &data_len, nullptr,
                                                  &cert_len),
            VESK_OK);
  EXPECT_EQ(data_len, 0);
  EXPECT_EQ(cert_len, 0);
  // Each pointer counts by itself: the content without its length.
  unsigned char* data = nullptr;
  EXPECT_EQ(
      RSA_VerifyDataSignature_PKCS7Attached(attached.c_str(), &data, nullptr, nullptr, nullptr),
      VESK_OK);
  ASSERT_NE(data, nullptr);
  // The data length pointer was null, so the content is taken by the known length of crlf.bin.
  EXPECT_EQ(TakeBytes(data, Len(content)), content);
  EXPECT_EQ(RSA_VerifyDataSignature_PKCS7Attached("", nullptr, nullptr, nullptr, nullptr),
            VESK_ERR_BASE64_DECODE);
  // A null Base64 message is refused as an invalid argument, unlike an empty one, which fails at
  // decoding.
  EXPECT_EQ(RSA_VerifyDataSignature_PKCS7Detached(nullptr, content.data(), Len(content), nullptr,
                                                  nullptr),
            VESK_ERR_INVALID_ARG);
}

TEST(RsaPkcs7, RefusalsWriteNoOutput) {
  const Bytes content = Fixture("crlf.bin");
  Bytes changed = content;
  // XOR with 0x20 flips one bit of the first byte.
  changed[0] ^= 0x20;
  const Bytes detached = Fixture("crlf.sha256.p7d");
  const Bytes attached = Fixture("crlf.sha256.p7a");
  Bytes garbage = detached;
  // Cutting the message to 100 bytes leaves an unparsable DER prefix.
  garbage.resize(100);
  // The message's digest algorithm 2.16.840.1.101.3.4.2.1 (SHA-256) made unknown (...3.20.2.1).
  Bytes unknown_digest = detached;
  const Bytes sha256_oid = HexBytes("608648016503040201");
  auto oid = std::search(unknown_digest.begin(), unknown_digest.end(), sha256_oid.begin(),
                         sha256_oid.end());
  ASSERT_NE(oid, unknown_digest.end());
  // Changes the seventh byte of the SHA-256 OID so the digest algorithm is one the library does
  // not know.
  oid[6] = 0x14;
  struct Case {
    const char* what;
    bool attached_verifier;
    Bytes p7;
    Bytes data;
    int data_len;
    VESK_RESULT result;
    // Zero skips the check, for cases that fail before any PKCS7 error is raised.
    int pkcs7_reason;  // the newest library error, 0 when not checked
  };
  const Case cases[] = {
      {"changed data", false, detached, changed, Len(changed), VESK_ERR_BAD_SIGNATURE,
       PKCS7_R_SIGNATURE_FAILURE},
      // The message carries content of its own: the caller's data is not silently ignored,
      // even when it is the signed content.
      {"attached message with its own content as data", false, attached, content, Len(content),
       VESK_ERR_BAD_SIGNATURE, PKCS7_R_CONTENT_AND_DATA_PRESENT},
      {"detached message to the attached verifier",
       true,
       detached,
       {},
       0,
       VESK_ERR_BAD_SIGNATURE,
       PKCS7_R_NO_CONTENT},
      {"cut message", false, garbage, content, Len(content), VESK_ERR_FAILED, 0},
      // libcrypto's PKCS7_verify would leak its copy of the data here (the sanitizer build
      // reports it).
      {"unknown digest algorithm", false, unknown_digest, content, Len(content),
       VESK_ERR_BAD_SIGNATURE, PKCS7_R_UNKNOWN_DIGEST_TYPE},
      {"cut message, attached", true, garbage, {}, 0, VESK_ERR_FAILED, 0},
      {"negative data length", false, detached, content, -1, VESK_ERR_INVALID_ARG, 0},
      {"NULL data of a positive length", false, detached, {}, 5, VESK_ERR_INVALID_ARG, 0},
      {"one byte of a message",
       true,
       Bytes(attached.begin(), attached.begin() + 1),
       {},
       0,
       VESK_ERR_FAILED,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All four outputs start at sentinels that no successful call would leave in place.
    unsigned char* out = reinterpret_cast<unsigned char*>(&out);
    unsigned char* const untouched = out;
    int data_len = -7, cert_len = -7;
    unsigned char* cert = untouched;
    // Cleared before each call, so LastPkcs7Reason sees only this call's errors.
    ERR_clear_error();
    VESK_RESULT result;
    if (c.attached_verifier) {
      result = RSA_VerifyDataSignature_DERPKCS7Attached(c.p7.data(), Len(c.p7), &out, &data_len,
                                                        &cert, &cert_len);
    } else {
      result = RSA_VerifyDataSignature_DERPKCS7Detached(c.p7.data(), Len(c.p7), Ptr(c.data),
                                                        c.data_len, &cert, &cert_len);
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(cert, untouched);
    EXPECT_EQ(data_len, -7);
    EXPECT_EQ(cert_len, -7);
    // Where a reason is given, the newest library error must be that PKCS7 reason, showing the
    // refusal came from the PKCS7 check named in the case.
    if (c.pkcs7_reason != 0) {
      EXPECT_TRUE(LastPkcs7Reason(c.pkcs7_reason));
    }
    ERR_clear_error();
  }
  // A negative message length is refused even with all outputs null.
  EXPECT_EQ(RSA_VerifyDataSignature_DERPKCS7Attached(attached.data(), -1, nullptr, nullptr, nullptr,
                                                     nullptr),
            VESK_ERR_INVALID_ARG);
}

TEST(RsaPkcs7, DataSignersWriteWhatTheCliWritesInBinaryMode) {
  const Bytes content = Fixture("crlf.bin");
  X509Ptr cert = Certificate("sign");
  PkeyPtr key = PrivateKey("sign");
  // Four digests, each signed both as an attached and as a detached message.
  for (size_t i = 0; i < 4; ++i) {
    for (const bool attached : {true, false}) {
      const std::string name = std::string("crlf.") + kSha2Names[i] + (attached ? ".p7a" : ".p7d");
      SCOPED_TRACE(name);
      const Bytes cli = Fixture(name);

      unsigned char* der = nullptr;
      int der_len = 0;
      ASSERT_EQ(RSA_SignData_PKCS7_ByKeyPair(content.data(), Len(content), cert.get(), key.get(),
                                             kSha2Nids[i], attached, &der, &der_len),
                VESK_OK);
      const Bytes ours = TakeBytes(der, der_len);
      // The key-pair signer must write the CLI's message byte for byte.
      EXPECT_EQ(ours, cli);

      // Opened again for each message, so each PKCS#12 signer reads the file from its start.
      FilePtr pfx = OpenFixture("sign.p12");
      ASSERT_EQ(RSA_SignData_PKCS7_ByPFX(content.data(), Len(content), pfx.get(), kPassword,
                                         kSha2Nids[i], attached, &der, &der_len),
                VESK_OK);
      EXPECT_EQ(TakeBytes(der, der_len), cli);

      rewind(pfx.get());
      char* text = nullptr;
      int text_len = 0;
      ASSERT_EQ(RSA_SignData_PKCS7(content.data(), Len(content), pfx.get(), kPassword, kSha2Nids[i],
                                   attached, ATL_BASE64_FLAG_NONE, &text, &text_len),
                VESK_OK);
      // The reported text length must equal the text's strlen.
      EXPECT_EQ(static_cast<size_t>(text_len), strlen(text));
      EXPECT_EQ(Decoded(text), cli);

      // The toolkit's own verifiers take the message back: the content byte for byte.
      if (attached) {
        unsigned char* data = nullptr;
        int data_len = 0;
        ASSERT_EQ(RSA_VerifyDataSignature_DERPKCS7Attached(ours.data(), Len(ours), &data, &data_len,
                                                           nullptr, nullptr),
                  VESK_OK);
        EXPECT_EQ(TakeBytes(data, data_len), content);
      } else {
        EXPECT_EQ(RSA_VerifyDataSignature_DERPKCS7Detached(ours.data(), Len(ours), content.data(),
                                                           Len(content), nullptr, nullptr),
                  VESK_OK);
      }
    }
  }
}

// MD5, which the PKCS#1 signers accept, is refused by the PKCS#7 signers, with the library's
// unknown-digest reason.
TEST(RsaPkcs7, DataSignersRefuseMd5AndBadArguments) {
  const Bytes content = Fixture("crlf.bin");
  X509Ptr cert = Certificate("sign");
  PkeyPtr key = PrivateKey("sign");
  // One set of sentinels covers all seven refusals, so a write by any of them would show in the
  // checks below.
  unsigned char* der = reinterpret_cast<unsigned char*>(&der);
  unsigned char* const untouched = der;
  int der_len = -7;
  EXPECT_EQ(RSA_SignData_PKCS7_ByKeyPair(content.data(), Len(content), cert.get(), key.get(), kMd5,
                                         true, &der, &der_len),
            VESK_ERR_FAILED);
  EXPECT_TRUE(LastPkcs7Reason(PKCS7_R_UNKNOWN_DIGEST_TYPE));
  FilePtr pfx = OpenFixture("sign.p12");
  EXPECT_EQ(RSA_SignData_PKCS7_ByPFX(content.data(), Len(content), pfx.get(), kPassword, kMd5,
                                     false, &der, &der_len),
            VESK_ERR_FAILED);
  EXPECT_EQ(RSA_SignData_PKCS7_ByKeyPair(content.data(), -1, cert.get(), key.get(), kSha256, true,
                                         &der, &der_len),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(RSA_SignData_PKCS7_ByKeyPair(nullptr, 3, cert.get(), key.get(), kSha256, true, &der,
                                         &der_len),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(RSA_SignData_PKCS7_ByKeyPair(content.data(), Len(content), nullptr, key.get(), kSha256,
                                         true, &der, &der_len),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(RSA_SignData_PKCS7_ByKeyPair(content.data(), Len(content), cert.get(), nullptr, kSha256,
                                         true, &der, &der_len),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(RSA_SignData_PKCS7_ByKeyPair(content.data(), Len(content), cert.get(), key.get(),
                                         kSha256, true, &der, nullptr),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(der, untouched);
  EXPECT_EQ(der_len, -7);
  ERR_clear_error();

  // Empty data (even without a buffer) is signed like any other.
  ASSERT_EQ(RSA_SignData_PKCS7_ByKeyPair(nullptr, 0, cert.get(), key.get(), kSha256, false, &der,
                                         &der_len),
            VESK_OK);
  const Bytes p7 = TakeBytes(der, der_len);
  EXPECT_EQ(
      RSA_VerifyDataSignature_DERPKCS7Detached(p7.data(), Len(p7), nullptr, 0, nullptr, nullptr),
      VESK_OK);
}

TEST(RsaPkcs7, StepLinesOfThePkcs12Signer) {
  LogCapture log;
  ASSERT_TRUE(log.ok());
  const Bytes content = Fixture("crlf.bin");
  FilePtr pfx = OpenFixture("sign.p12");
  unsigned char* der = nullptr;
  int der_len = 0;
  ASSERT_EQ(RSA_SignData_PKCS7_ByPFX(content.data(), Len(content), pfx.get(), kPassword, kSha256,
                                     false, &der, &der_len),
            VESK_OK);
  // Released with delete[] as soon as the step lines have been written.
  delete[] der;
  const std::string text = log.Text();
  size_t at = 0;
  // Each line is searched from where the previous one began, so the lines must appear in this
  // order; the size line carries the DER length the signer returned.
  for (const std::string& line : std::vector<std::string>{
           "(RSA_SignData_PKCS7_ByPFX -- ParsePFXFile)\t\t--OK\n",
           "(RSA_SignData_PKCS7_ByKeyPair -- CheckX509KeyUsage)\t\t--OK\n",
           "(RSA_SignData_PKCS7_ByKeyPair -- BIO_new_mem_buf)\t\t--OK\n",
           "It's PKCS7 detached signature.\n",
           "(RSA_SignData_PKCS7_ByKeyPair -- PKCS7_sign_ex)\t\t--OK\n",
           "(RSA_SignData_PKCS7_ByKeyPair -- i2d_PKCS7)\t\t--OK\n",
           "DER encoded PKCS7 signature data size : " + std::to_string(der_len) + "\n",
           "(RSA_SignData_PKCS7_ByPFX -- RSA_SignData_PKCS7_ByKeyPair)\t\t--OK\n",
       }) {
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << text;
    at = found;
  }
}

TEST(RsaPkcs7, MessagesOfTheSmContentTypesVerify) {
  // The CLI's messages with the SM types: outer SM signedData, inner SM data.
  const Bytes content = Fixture("crlf.bin");
  const Bytes detached = Fixture("crlf.sm.p7d");
  EXPECT_EQ(RSA_VerifyDataSignature_DERPKCS7Detached(detached.data(), Len(detached),
                                                     content.data(), Len(content), nullptr,
                                                     nullptr),
            VESK_OK);
  const Bytes attached = Fixture("crlf.sm.p7a");
  unsigned char* data = nullptr;
  int data_len = 0;
  EXPECT_EQ(RSA_VerifyDataSignature_DERPKCS7Attached(attached.data(), Len(attached), &data,
                                                     &data_len, nullptr, nullptr),
            VESK_OK);
  EXPECT_EQ(TakeBytes(data, data_len), content);
  // Only the outer type rewritten.
  const Bytes der = Fixture("crlf.sha256.p7d");
  std::vector<unsigned char> sm;
  // Rewrites only the outer ContentInfo type and returns false if it cannot; the verifier must
  // still accept the message.
  ASSERT_TRUE(cryptoext::ReplaceContentInfoType(der.data(), der.size(), 22, 930, &sm));
  EXPECT_EQ(RSA_VerifyDataSignature_DERPKCS7Detached(sm.data(), static_cast<int>(sm.size()),
                                                     content.data(), Len(content), nullptr,
                                                     nullptr),
            VESK_OK);
}

// A stack whose certificates belong to someone else.
void FreeStackOnly(STACK_OF(X509)* stack) { sk_X509_free(stack); }

// PKCS7_sign_ex of content by a signer of the fixtures, as DER.
Bytes SignEx(const std::string& signer, int nid, int flags, const Bytes& content) {
  X509Ptr cert = Certificate(signer);
  PkeyPtr key = PrivateKey(signer);
  BioPtr in(BIO_new_mem_buf(content.data(), Len(content)));
  Pkcs7Ptr p7(dururive::PKCS7_sign_ex(cert.get(), key.get(), nullptr, in.get(), nid, flags));
  if (!p7) return Bytes();
  unsigned char* der = nullptr;
  // With *der null, i2d_PKCS7 allocates the buffer, which is released with OPENSSL_free once it
  // has been copied.
  const int n = i2d_PKCS7(p7.get(), &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

TEST(RsaPkcs7, SignExIsTheCliSmimeSignInBinaryMode) {
  const Bytes content = Fixture("crlf.bin");
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kSha2Names[i]);
    const std::string base = std::string("crlf.") + kSha2Names[i];
    // PKCS7_NOATTR | PKCS7_BINARY matches what the CLI writes in binary mode without signed
    // attributes, attached and detached.
    EXPECT_EQ(SignEx("sign", kSha2Nids[i], PKCS7_NOATTR | PKCS7_BINARY, content),
              Fixture(base + ".p7a"));
    EXPECT_EQ(SignEx("sign", kSha2Nids[i], PKCS7_NOATTR | PKCS7_BINARY | PKCS7_DETACHED, content),
              Fixture(base + ".p7d"));
  }
  // MD5 is refused, whatever the PKCS#1 signers accept.
  ERR_clear_error();
  // MD5 yields no message at all, and the newest error is the library's unknown-digest reason.
  EXPECT_TRUE(SignEx("sign", kMd5, PKCS7_NOATTR | PKCS7_BINARY, content).empty());
  EXPECT_TRUE(LastPkcs7Reason(PKCS7_R_UNKNOWN_DIGEST_TYPE));
}

TEST(RsaPkcs7, TheLibrarysOwnSigningStillRunsItsOwnCode) {
  // libcrypto's PKCS7_sign calls its own PKCS7_sign_ex inside: the toolkit's function of that
  // name must not take that call over. The library's default digest for RSA is SHA-256.
  const Bytes content = Fixture("crlf.bin");
  X509Ptr cert = Certificate("sign");
  PkeyPtr key = PrivateKey("sign");
  BioPtr in(BIO_new_mem_buf(content.data(), Len(content)));
  Pkcs7Ptr p7(PKCS7_sign(cert.get(), key.get(), nullptr, in.get(), PKCS7_NOATTR | PKCS7_BINARY));
  ASSERT_NE(p7, nullptr);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS7(p7.get(), &der);
  ASSERT_GT(n, 0);
  // The library's default digest gives exactly the SHA-256 fixture, so PKCS7_sign was not routed
  // to the toolkit's function.
  EXPECT_EQ(Bytes(der, der + n), Fixture("crlf.sha256.p7a"));
  OPENSSL_free(der);
}

TEST(RsaPkcs7, SignExFlags) {
  const Bytes content = Fixture("crlf.bin");
  X509Ptr cert = Certificate("sign");
  X509Ptr other = Certificate("other");
  PkeyPtr key = PrivateKey("sign");
  // The stack is freed by FreeStackOnly, so the certificate it holds is not freed twice.
  cryptoext::OsslPtr<STACK_OF(X509), FreeStackOnly> extra(sk_X509_new_null());
  ASSERT_TRUE(sk_X509_push(extra.get(), other.get()));

  // Extra certificates go in unless PKCS7_NOCERTS; a partial message is returned unfinished.
  BioPtr in(BIO_new_mem_buf(content.data(), Len(content)));
  Pkcs7Ptr p7(dururive::PKCS7_sign_ex(cert.get(), key.get(), extra.get(), in.get(), kSha256,
                                      PKCS7_BINARY | PKCS7_NOATTR));
  ASSERT_NE(p7, nullptr);
  // Two certificates: the signer's and the extra one.
  EXPECT_EQ(sk_X509_num(p7->d.sign->cert), 2);
  p7.reset(dururive::PKCS7_sign_ex(cert.get(), key.get(), extra.get(), in.get(), kSha256,
                                   PKCS7_BINARY | PKCS7_NOATTR | PKCS7_NOCERTS | PKCS7_PARTIAL));
  ASSERT_NE(p7, nullptr);
  // sk_X509_num of a null stack is -1, so EXPECT_LE also accepts a message with no certificate
  // stack.
  EXPECT_LE(sk_X509_num(p7->d.sign->cert), 0);  // no stack at all
  // PKCS7_PARTIAL still adds the signer, leaving the message unfinished.
  EXPECT_EQ(sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7.get())), 1);
  // No key: a certificates-only message.
  p7.reset(dururive::PKCS7_sign_ex(nullptr, nullptr, extra.get(), in.get(), kSha256,
                                   PKCS7_BINARY | PKCS7_PARTIAL));
  ASSERT_NE(p7, nullptr);
  EXPECT_EQ(sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7.get())), 0);
  // Finishing needs the content.
  ERR_clear_error();
  // Without PKCS7_PARTIAL the message is finished here, and finishing with no content BIO fails.
  EXPECT_EQ(dururive::PKCS7_sign_ex(cert.get(), key.get(), nullptr, nullptr, kSha256, PKCS7_BINARY),
            nullptr);
  // A key that does not belong to the certificate.
  EXPECT_EQ(
      dururive::PKCS7_sign_ex(other.get(), key.get(), nullptr, in.get(), kSha256, PKCS7_BINARY),
      nullptr);
  EXPECT_TRUE(LastPkcs7Reason(PKCS7_R_PKCS7_ADD_SIGNER_ERROR));
}

// ---- PKCS7_verify_signature ----

Pkcs7Ptr Message(const std::string& name) {
  const Bytes der = Fixture(name);
  const unsigned char* p = der.data();
  // d2i_PKCS7 advances p past the parsed bytes; a null result records a failure with the fixture's
  // name.
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, Len(der)));
  EXPECT_NE(p7, nullptr) << name;
  return p7;
}

int VerifySignature(PKCS7* p7, const Bytes* content) {
  // A null content pointer gives a null BIO, which is how a detached message is passed with no
  // content.
  BioPtr in(content != nullptr ? BIO_new_mem_buf(content->data(), Len(*content)) : nullptr);
  const int result = PKCS7_verify_signature(p7, in.get());
  // The caller's BIO is still the caller's, and whole.
  if (in) {
    // The verifier must not leave any BIO chained onto the caller's BIO.
    EXPECT_EQ(BIO_next(in.get()), nullptr);
  }
  return result;
}

// PKCS7_verify_signature returns 0 on success and -1 on failure; with two signers both signatures
// must verify.
TEST(RsaPkcs7VerifySignature, EverySignerMustVerify) {
  const Bytes content = Fixture("crlf.bin");
  ERR_clear_error();
  Pkcs7Ptr two = Message("crlf.two.p7d");
  ASSERT_EQ(sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(two.get())), 2);
  EXPECT_EQ(VerifySignature(two.get(), &content), 0);
  // A successful verification leaves nothing in the error queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(VerifySignature(Message("crlf.attr.p7d").get(), &content), 0);
  EXPECT_EQ(VerifySignature(Message("crlf.sha512.p7a").get(), nullptr), 0);

  // The second signature changed: -1 although the first signer verifies.
  Pkcs7Ptr tampered = Message("crlf.two.p7d");
  PKCS7_SIGNER_INFO* second = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(tampered.get()), 1);
  // Flips one bit of the second signer's encrypted digest, leaving the first signer intact.
  second->enc_digest->data[10] ^= 0x01;
  EXPECT_EQ(VerifySignature(tampered.get(), &content), -1);
  EXPECT_TRUE(LastPkcs7Reason(PKCS7_R_SIGNATURE_FAILURE));

  // The second signer's certificate removed.
  Pkcs7Ptr dropped = Message("crlf.two.p7d");
  ASSERT_EQ(sk_X509_num(dropped->d.sign->cert), 2);
  // sk_X509_delete hands the removed certificate back to the caller, hence X509_free.
  X509_free(sk_X509_delete(dropped->d.sign->cert, 1));
  EXPECT_EQ(VerifySignature(dropped.get(), &content), -1);
  EXPECT_TRUE(LastPkcs7Reason(PKCS7_R_UNABLE_TO_FIND_CERTIFICATE));

  Bytes changed = content;
  // One bit of the content's last byte changed makes the single signature fail.
  changed.back() ^= 1;
  EXPECT_EQ(VerifySignature(Message("crlf.sha256.p7d").get(), &changed), -1);
  EXPECT_TRUE(LastPkcs7Reason(PKCS7_R_SIGNATURE_FAILURE));
}

TEST(RsaPkcs7VerifySignature, ContentMustComeFromExactlyOnePlace) {
  const Bytes content = Fixture("crlf.bin");
  ERR_clear_error();
  // A detached message with no content BIO has no content to verify, so it fails with
  // PKCS7_R_NO_CONTENT.
  EXPECT_EQ(VerifySignature(Message("crlf.sha256.p7d").get(), nullptr), -1);
  EXPECT_TRUE(LastPkcs7Reason(PKCS7_R_NO_CONTENT));
  // An attached message given content too fails with PKCS7_R_CONTENT_AND_DATA_PRESENT, even though
  // the content is the signed one.
  EXPECT_EQ(VerifySignature(Message("crlf.sha256.p7a").get(), &content), -1);
  EXPECT_TRUE(LastPkcs7Reason(PKCS7_R_CONTENT_AND_DATA_PRESENT));
  // No signer at all.
  Pkcs7Ptr none = Message("crlf.sha256.p7a");
  // Frees every signer info and puts an empty stack in its place, leaving a message with no signer
  // at all.
  sk_PKCS7_SIGNER_INFO_pop_free(none->d.sign->signer_info, PKCS7_SIGNER_INFO_free);
  none->d.sign->signer_info = sk_PKCS7_SIGNER_INFO_new_null();
  EXPECT_EQ(VerifySignature(none.get(), nullptr), -1);
  EXPECT_TRUE(LastPkcs7Reason(PKCS7_R_NO_SIGNERS));
  // A null message is refused with -1.
  EXPECT_EQ(PKCS7_verify_signature(nullptr, nullptr), -1);
  ERR_clear_error();
}

}  // namespace
