// The SM content types in PKCS#7: messages signed by the openssl command line with their
// content types rewritten to SM signedData (930) and SM data (928) decode, verify and encode
// to the same bytes; messages built, signed and streamed with the SM types verify here and,
// shown as the standard types, with the command line; and the operations refuse the types
// they do not take. data/smtypes/make_fixtures.sh makes the fixtures.
#include "sm_pkcs7.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <functional>
#include <string>

#include "openssl_cli.h"
#include "ossl_ptr.h"
#include "sm2_pkey_method.h"
#include "sm2_test_util.h"
#include "sm3.h"
#include "sm_objects.h"
#include "temp_dir.h"
#include "test_bytes.h"

namespace cryptoext {
namespace {

using vesk_test::Bytes;
using vesk_test::X509Ptr;
using vesk_test::X509StorePtr;
// Owner of a BIO chain (the digest BIOs of PKCS7_dataInit over the content).
using BioChainPtr = OsslPtr<BIO, BIO_free_all>;

Bytes Fixture(const std::string &name) {
  const Bytes bytes = vesk_test::ReadBytes(vesk_test::DataPath("smtypes/" + name));
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

std::string FixtureText(const std::string &name) {
  return vesk_test::ReadText(vesk_test::DataPath("smtypes/" + name));
}

// Decodes the whole of der with the SM item (nullptr when it does not decode or leaves bytes).
SmPkcs7Ptr Decode(const Bytes &der) {
  const unsigned char *p = der.data();
  SmPkcs7Ptr p7(d2i_SM_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (p7 && p != der.data() + der.size()) return SmPkcs7Ptr();
  return p7;
}

Bytes Encode(int (*i2d)(const PKCS7 *, unsigned char **), const PKCS7 *p7) {
  unsigned char *der = nullptr;
  const int len = i2d(p7, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

Bytes Encode(const PKCS7 *p7) { return Encode(i2d_SM_PKCS7, p7); }

std::string BioText(BIO *bio) {
  char *data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len > 0 ? len : 0));
}

// Everything readable from a BIO chain.
std::string ReadAll(BIO *bio) {
  std::string out;
  char buf[512];
  int n = 0;
  while ((n = BIO_read(bio, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

X509StorePtr StoreOf(const std::string &cert_file) {
  X509StorePtr store(X509_STORE_new());
  X509Ptr cert = vesk_test::ReadCertificate(cert_file);
  EXPECT_EQ(1, X509_STORE_add_cert(store.get(), cert.get()));
  return store;
}

int InnerType(const PKCS7 *p7) {
  return p7->d.sign != nullptr ? Pkcs7Type(p7->d.sign->contents) : NID_undef;
}

// The command line's verdict on the signature of a message shown with the standard types (the
// library's own item encodes it while the scope lives). The chain is not checked: the command
// line verifies SM2 certificate signatures only with an identity, which smime cannot take.
// A detached message is given its content.
vesk_test::CliResult CliVerifySignature(PKCS7 *p7, const std::string *content) {
  Bytes standard;
  {
    Pkcs7StandardTypeScope scope(p7);
    standard = Encode(i2d_PKCS7, p7);
  }
  vesk_test::TempDir dir;
  const std::string file = dir.Write("p7.der", standard);
  std::string command = "openssl smime -verify -noverify -binary -inform DER -in '" + file + "'";
  if (content != nullptr) command += " -content '" + dir.Write("content", *content) + "'";
  return vesk_test::RunCli(command);
}

TEST(SmPkcs7, RewrittenCommandLineMessagesDecodeVerifyAndEncodeToTheSameBytes) {
  struct Case {
    const char *file;
    int outer, inner;
    bool detached;
  };
  const Case cases[] = {
      {"p7_930.der", NID_sm_pkcs7_signedData, NID_pkcs7_data, false},
      {"p7_930_928.der", NID_sm_pkcs7_signedData, NID_sm_pkcs7_data, false},
      {"p7_detached_930_928.der", NID_sm_pkcs7_signedData, NID_sm_pkcs7_data, true},
      {"p7_22.der", NID_pkcs7_signed, NID_pkcs7_data, false},
  };
  const std::string content = FixtureText("data.txt");
  X509StorePtr store = StoreOf("smtypes/rsa.pem");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes der = Fixture(c.file);
    SmPkcs7Ptr p7 = Decode(der);
    ASSERT_NE(nullptr, p7);
    EXPECT_EQ(c.outer, Pkcs7Type(p7.get()));
    ASSERT_NE(nullptr, p7->d.sign);  // a SignedData body, not raw bytes
    EXPECT_EQ(c.inner, InnerType(p7.get()));
    EXPECT_EQ(1, sk_X509_num(p7->d.sign->cert));
    EXPECT_EQ(der, Encode(p7.get()));

    EXPECT_EQ(c.detached ? 1 : 0, Pkcs7Ctrl(p7.get(), PKCS7_OP_GET_DETACHED_SIGNATURE, 0, nullptr));
    BioPtr indata(c.detached ? BIO_new_mem_buf(content.data(), static_cast<int>(content.size()))
                             : nullptr);
    BioPtr out(BIO_new(BIO_s_mem()));
    EXPECT_EQ(1, Pkcs7Verify(p7.get(), nullptr, store.get(), indata.get(), out.get(),
                             PKCS7_BINARY));
    EXPECT_EQ(content, BioText(out.get()));
    // The operations leave the SM types in place.
    EXPECT_EQ(c.outer, Pkcs7Type(p7.get()));
    EXPECT_EQ(c.inner, InnerType(p7.get()));
    EXPECT_EQ(der, Encode(p7.get()));
  }
  // The library's own reader takes 930 for an unknown type, and its verification refuses it.
  const Bytes der = Fixture("p7_930.der");
  const unsigned char *p = der.data();
  vesk_test::Pkcs7Ptr library(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(nullptr, library);
  EXPECT_FALSE(PKCS7_type_is_signed(library.get()));
  EXPECT_EQ(0, PKCS7_verify(library.get(), nullptr, store.get(), nullptr, nullptr, 0));
  ERR_clear_error();
}

// While the scope lives the message is the command line's original: the library's item writes
// its exact bytes. Afterwards the SM types are back.
TEST(SmPkcs7, TheScopeShowsTheStandardTypes) {
  SmPkcs7Ptr p7 = Decode(Fixture("p7_930_928.der"));
  ASSERT_NE(nullptr, p7);
  {
    Pkcs7StandardTypeScope scope(p7.get());
    EXPECT_EQ(NID_pkcs7_signed, OBJ_obj2nid(p7->type));
    EXPECT_EQ(NID_pkcs7_data, OBJ_obj2nid(p7->d.sign->contents->type));
    EXPECT_EQ(Fixture("p7_22.der"), Encode(i2d_PKCS7, p7.get()));
    Pkcs7StandardTypeScope nested(p7.get());  // sees standard types and changes nothing
  }
  EXPECT_EQ(Fixture("p7_930_928.der"), Encode(p7.get()));
}

TEST(SmPkcs7, DetachingDropsTheSmDataContent) {
  const std::string content = FixtureText("data.txt");
  SmPkcs7Ptr p7 = Decode(Fixture("p7_930_928.der"));
  ASSERT_NE(nullptr, p7);
  EXPECT_EQ(1, Pkcs7Ctrl(p7.get(), PKCS7_OP_SET_DETACHED_SIGNATURE, 1, nullptr));
  EXPECT_EQ(nullptr, p7->d.sign->contents->d.data);
  EXPECT_EQ(NID_sm_pkcs7_data, InnerType(p7.get()));
  EXPECT_EQ(1, Pkcs7Ctrl(p7.get(), PKCS7_OP_GET_DETACHED_SIGNATURE, 0, nullptr));

  // The detached message written out still verifies against the content.
  SmPkcs7Ptr again = Decode(Encode(p7.get()));
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(1, Pkcs7Ctrl(again.get(), PKCS7_OP_GET_DETACHED_SIGNATURE, 0, nullptr));
  X509StorePtr store = StoreOf("smtypes/rsa.pem");
  BioPtr indata(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  EXPECT_EQ(1, Pkcs7Verify(again.get(), nullptr, store.get(), indata.get(), nullptr,
                           PKCS7_BINARY));

  // Only signedData can be detached.
  SmPkcs7Ptr data(SM_PKCS7_new());
  ASSERT_EQ(1, Pkcs7SetType(data.get(), NID_sm_pkcs7_data));
  EXPECT_EQ(0, Pkcs7Ctrl(data.get(), PKCS7_OP_SET_DETACHED_SIGNATURE, 1, nullptr));
  EXPECT_EQ(PKCS7_R_OPERATION_NOT_SUPPORTED_ON_THIS_TYPE, vesk_test::LastReason(ERR_LIB_PKCS7));
  ERR_clear_error();
}

TEST(SmPkcs7, SetTypeTakesTheSmTypesAndRefusesOtherSystemNumbers) {
  struct Case {
    int type;
    bool ok;
  };
  const Case cases[] = {
      {NID_pkcs7_data, true},        {NID_sm_pkcs7_data, true},
      {NID_pkcs7_signed, true},      {NID_sm_pkcs7_signedData, true},
      {NID_pkcs7_enveloped, true},   {NID_pkcs7_signedAndEnveloped, true},
      {NID_pkcs7_digest, true},      {NID_pkcs7_encrypted, true},
      {929, false},                  {NID_sm2_sm3, false},
      {NID_rsaEncryption, false},    {NID_undef, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    SmPkcs7Ptr p7(SM_PKCS7_new());
    ASSERT_EQ(c.ok ? 1 : 0, Pkcs7SetType(p7.get(), c.type));
    if (!c.ok) {
      EXPECT_EQ(PKCS7_R_UNSUPPORTED_CONTENT_TYPE, vesk_test::LastReason(ERR_LIB_PKCS7));
      ERR_clear_error();
      continue;
    }
    EXPECT_EQ(c.type, Pkcs7Type(p7.get()));
    ASSERT_NE(nullptr, p7->d.ptr);
    if (StandardContentType(c.type) == NID_pkcs7_data) {
      EXPECT_EQ(0, ASN1_STRING_length(p7->d.data));
    }
    if (StandardContentType(c.type) == NID_pkcs7_signed) {
      EXPECT_EQ(1, ASN1_INTEGER_get(p7->d.sign->version));
    }
  }
}

// Replacing the content of a signedData frees the old content with the SM item: an SM data
// content freed by the library would leak (the sanitizer build reports it).
TEST(SmPkcs7, ContentNewAndSetContentTakeSignedAndDigestedOnly) {
  SmPkcs7Ptr p7 = Decode(Fixture("p7_930_928.der"));
  ASSERT_NE(nullptr, p7);
  ASSERT_EQ(1, Pkcs7ContentNew(p7.get(), NID_sm_pkcs7_data));
  EXPECT_EQ(NID_sm_pkcs7_data, InnerType(p7.get()));
  EXPECT_EQ(0, ASN1_STRING_length(p7->d.sign->contents->d.data));
  SmPkcs7Ptr content(SM_PKCS7_new());
  ASSERT_EQ(1, Pkcs7SetType(content.get(), NID_pkcs7_data));
  ASSERT_EQ(1, Pkcs7SetContent(p7.get(), content.release()));
  EXPECT_EQ(NID_pkcs7_data, InnerType(p7.get()));

  SmPkcs7Ptr digested(SM_PKCS7_new());
  ASSERT_EQ(1, Pkcs7SetType(digested.get(), NID_pkcs7_digest));
  ASSERT_EQ(1, Pkcs7ContentNew(digested.get(), NID_sm_pkcs7_data));
  EXPECT_EQ(NID_sm_pkcs7_data, Pkcs7Type(digested->d.digest->contents));

  for (int outer : {NID_pkcs7_data, NID_sm_pkcs7_data, NID_pkcs7_enveloped}) {
    SCOPED_TRACE(outer);
    SmPkcs7Ptr other(SM_PKCS7_new());
    ASSERT_EQ(1, Pkcs7SetType(other.get(), outer));
    EXPECT_EQ(0, Pkcs7ContentNew(other.get(), NID_sm_pkcs7_data));
    EXPECT_EQ(PKCS7_R_UNSUPPORTED_CONTENT_TYPE, vesk_test::LastReason(ERR_LIB_PKCS7));
    ERR_clear_error();
  }
}

// The signer-level operations on a 930 message, reading the content through the BIO of either
// PKCS7_dataInit or PKCS7_dataDecode.
TEST(SmPkcs7, SignerOperationsWorkOnSmSignedData) {
  const std::string content = FixtureText("data.txt");
  X509Ptr signer = vesk_test::ReadCertificate("smtypes/rsa.pem");
  X509StorePtr store = StoreOf("smtypes/rsa.pem");
  const std::function<BIO *(PKCS7 *)> readers[] = {
      [](PKCS7 *p7) { return Pkcs7DataInit(p7, nullptr); },
      [](PKCS7 *p7) { return Pkcs7DataDecode(p7, nullptr, nullptr, nullptr); },
  };
  for (const auto &reader : readers) {
    SmPkcs7Ptr p7 = Decode(Fixture("p7_930_928.der"));
    ASSERT_NE(nullptr, p7);
    STACK_OF(PKCS7_SIGNER_INFO) *infos = Pkcs7GetSignerInfo(p7.get());
    ASSERT_EQ(1, sk_PKCS7_SIGNER_INFO_num(infos));
    PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(infos, 0);
    X509 *cert = Pkcs7CertFromSignerInfo(p7.get(), si);
    ASSERT_NE(nullptr, cert);
    EXPECT_EQ(0, X509_cmp(signer.get(), cert));
    STACK_OF(X509) *signers = Pkcs7Get0Signers(p7.get(), nullptr, 0);  // certificates of p7
    EXPECT_EQ(1, sk_X509_num(signers));
    sk_X509_free(signers);

    BioChainPtr bio(reader(p7.get()));
    ASSERT_NE(nullptr, bio);
    EXPECT_EQ(content, ReadAll(bio.get()));
    EXPECT_EQ(1, Pkcs7SignatureVerify(bio.get(), p7.get(), si, cert));
    OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
    EXPECT_EQ(1, Pkcs7DataVerify(store.get(), ctx.get(), bio.get(), p7.get(), si));
  }
}

TEST(SmPkcs7, OperationsRefuseTypesTheyDoNotTake) {
  SmPkcs7Ptr data(SM_PKCS7_new());
  ASSERT_EQ(1, Pkcs7SetType(data.get(), NID_sm_pkcs7_data));
  X509Ptr cert = vesk_test::ReadCertificate("smtypes/rsa.pem");
  EXPECT_EQ(nullptr, Pkcs7GetSignerInfo(data.get()));
  EXPECT_EQ(0, Pkcs7AddCertificate(data.get(), cert.get()));
  EXPECT_EQ(PKCS7_R_WRONG_CONTENT_TYPE, vesk_test::LastReason(ERR_LIB_PKCS7));
  EXPECT_EQ(nullptr, Pkcs7Get0Signers(data.get(), nullptr, 0));
  EXPECT_EQ(PKCS7_R_WRONG_CONTENT_TYPE, vesk_test::LastReason(ERR_LIB_PKCS7));
  EXPECT_EQ(0, Pkcs7Verify(data.get(), nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY));
  EXPECT_EQ(PKCS7_R_WRONG_CONTENT_TYPE, vesk_test::LastReason(ERR_LIB_PKCS7));
  EXPECT_EQ(NID_sm_pkcs7_data, Pkcs7Type(data.get()));
  ERR_clear_error();

  // A NULL message is refused, not dereferenced.
  EXPECT_EQ(0, Pkcs7Ctrl(nullptr, PKCS7_OP_GET_DETACHED_SIGNATURE, 0, nullptr));
  EXPECT_EQ(0, Pkcs7SetType(nullptr, NID_sm_pkcs7_data));
  EXPECT_EQ(0, Pkcs7ContentNew(nullptr, NID_sm_pkcs7_data));
  EXPECT_EQ(0, Pkcs7SetContent(nullptr, nullptr));
  EXPECT_EQ(0, Pkcs7AddSigner(nullptr, nullptr));
  EXPECT_EQ(0, Pkcs7AddCrl(nullptr, nullptr));
  EXPECT_EQ(nullptr, Pkcs7CertFromSignerInfo(nullptr, nullptr));
  EXPECT_EQ(nullptr, Pkcs7DataInit(nullptr, nullptr));
  EXPECT_EQ(0, Pkcs7Verify(nullptr, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(ERR_R_PASSED_NULL_PARAMETER, vesk_test::LastReason(ERR_LIB_PKCS7));
  ERR_clear_error();
}

// A detached message whose digest list names an unknown digest fails to verify. The content
// comes in a memory BIO, which the library copies before it sets up the digests and leaks when
// that fails (the sanitizer build reports it).
TEST(SmPkcs7, UnknownDigestFailsWithoutLeakingTheContent) {
  Bytes der = Fixture("p7_detached_930_928.der");
  const Bytes sha256 = vesk_test::HexBytes("608648016503040201");
  const auto at = std::search(der.begin(), der.end(), sha256.begin(), sha256.end());
  ASSERT_NE(der.end(), at);
  at[5] = 0x3b;  // 2.16.840.1.101.59.4.2.1
  SmPkcs7Ptr p7 = Decode(der);
  ASSERT_NE(nullptr, p7);
  const std::string content = FixtureText("data.txt");
  BioPtr indata(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  EXPECT_EQ(0, Pkcs7Verify(p7.get(), nullptr, nullptr, indata.get(), nullptr,
                           PKCS7_NOVERIFY | PKCS7_BINARY));
  EXPECT_EQ(PKCS7_R_UNKNOWN_DIGEST_TYPE, vesk_test::LastReason(ERR_LIB_PKCS7));
  ERR_clear_error();
}

// An SM2 signer builds a 930 message holding SM data, attached or detached: it reads back with
// its SM types and verifies here, and the command line verifies it shown as a standard message.
TEST(SmPkcs7, BuildsAnSmMessageWithAnSm2Signer) {
  X509Ptr ee = vesk_test::ReadCertificate("ee.pem");
  PkeyPtr key = vesk_test::LibraryPrivateKey("ee.key.pem");
  X509StorePtr store = StoreOf("ca.pem");
  const std::string content = "content signed with SM2 under the SM content types";
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "attached");
    SmPkcs7Ptr p7(SM_PKCS7_new());
    ASSERT_EQ(1, Pkcs7SetType(p7.get(), NID_sm_pkcs7_signedData));
    ASSERT_EQ(1, Pkcs7ContentNew(p7.get(), NID_sm_pkcs7_data));
    PKCS7_SIGNER_INFO *si = PKCS7_SIGNER_INFO_new();
    ASSERT_EQ(1, SetPkcs7SignerInfo(si, ee.get(), key.get(), EVP_sm3()));
    ASSERT_EQ(1, Pkcs7AddSigner(p7.get(), si));  // p7 owns si now
    ASSERT_EQ(1, Pkcs7AddCertificate(p7.get(), ee.get()));
    ASSERT_EQ(1, PKCS7_add_attrib_content_type(si, nullptr));
    if (detached) {
      ASSERT_EQ(1, Pkcs7Ctrl(p7.get(), PKCS7_OP_SET_DETACHED_SIGNATURE, 1, nullptr));
    }
    BioChainPtr bio(Pkcs7DataInit(p7.get(), nullptr));
    ASSERT_NE(nullptr, bio);
    ASSERT_EQ(static_cast<int>(content.size()),
              BIO_write(bio.get(), content.data(), static_cast<int>(content.size())));
    {
      Sm2NoZScope no_z;
      ASSERT_EQ(1, Pkcs7DataFinal(p7.get(), bio.get()));
    }

    SmPkcs7Ptr read = Decode(Encode(p7.get()));
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(NID_sm_pkcs7_signedData, Pkcs7Type(read.get()));
    EXPECT_EQ(NID_sm_pkcs7_data, InnerType(read.get()));
    EXPECT_EQ(detached ? 1 : 0,
              Pkcs7Ctrl(read.get(), PKCS7_OP_GET_DETACHED_SIGNATURE, 0, nullptr));
    BioPtr indata(detached ? BIO_new_mem_buf(content.data(), static_cast<int>(content.size()))
                           : nullptr);
    BioPtr out(BIO_new(BIO_s_mem()));
    EXPECT_EQ(1, Pkcs7Verify(read.get(), nullptr, store.get(), indata.get(), out.get(),
                             PKCS7_BINARY));
    EXPECT_EQ(content, BioText(out.get()));

    const vesk_test::CliResult cli = CliVerifySignature(read.get(), detached ? &content : nullptr);
    EXPECT_TRUE(cli.ok()) << cli.output;
    EXPECT_NE(std::string::npos, cli.output.find(content)) << cli.output;
  }
}

// The streaming writer with the SM item: a 930 message with SM data is written with
// indefinite lengths while its content is signed on the way, and verifies.
TEST(SmPkcs7, StreamsAnSmMessage) {
  X509Ptr signer = vesk_test::ReadCertificate("smtypes/rsa.pem");
  BioPtr key_bio = vesk_test::FileBio(vesk_test::DataPath("smtypes/rsa.key"));
  PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, key);
  const std::string content = FixtureText("data.txt");

  SmPkcs7Ptr p7(SM_PKCS7_new());
  ASSERT_EQ(1, Pkcs7SetType(p7.get(), NID_sm_pkcs7_signedData));
  ASSERT_EQ(1, Pkcs7ContentNew(p7.get(), NID_sm_pkcs7_data));
  PKCS7_SIGNER_INFO *si = PKCS7_SIGNER_INFO_new();
  ASSERT_EQ(1, PKCS7_SIGNER_INFO_set(si, signer.get(), key.get(), EVP_sha256()));
  ASSERT_EQ(1, Pkcs7AddSigner(p7.get(), si));
  ASSERT_EQ(1, Pkcs7AddCertificate(p7.get(), signer.get()));

  BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  BioPtr written(BIO_new(BIO_s_mem()));
  ASSERT_EQ(1, i2d_ASN1_bio_stream(written.get(), reinterpret_cast<ASN1_VALUE *>(p7.get()),
                                   in.get(), PKCS7_STREAM | PKCS7_BINARY,
                                   ASN1_ITEM_rptr(SM_PKCS7)));
  const std::string text = BioText(written.get());
  const Bytes der(text.begin(), text.end());
  ASSERT_GE(der.size(), 2u);
  EXPECT_EQ(0x30, der[0]);
  EXPECT_EQ(0x80, der[1]);  // indefinite length: streamed

  SmPkcs7Ptr read = Decode(der);
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(NID_sm_pkcs7_signedData, Pkcs7Type(read.get()));
  EXPECT_EQ(NID_sm_pkcs7_data, InnerType(read.get()));
  X509StorePtr store = StoreOf("smtypes/rsa.pem");
  BioPtr out(BIO_new(BIO_s_mem()));
  EXPECT_EQ(1, Pkcs7Verify(read.get(), nullptr, store.get(), nullptr, out.get(), PKCS7_BINARY));
  EXPECT_EQ(content, BioText(out.get()));
}

}  // namespace
}  // namespace cryptoext
