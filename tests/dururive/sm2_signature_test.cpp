// SM2 signatures of data and files: raw r || s, PKCS#1 text and PKCS#7 SignedData, by key pair
// and by key container, with and without Z. The stock openssl tool is the independent side: it
// verifies what the toolkit signs and signs what the toolkit verifies, always with the identity
// 1234567812345678 given explicitly (OpenSSL 3's own default identity is empty).
#include "DataSigning.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "Base64Utility.h"
#include "PKCS7SignedDataOperations.h"
#include "base64_text.h"
#include "dururive_test_util.h"
#include "log_capture.h"
#include "openssl_cli.h"
#include "temp_dir.h"

namespace {

using vesk_test::Base64Text;
using vesk_test::Bytes;
using vesk_test::FilePtr;
using vesk_test::HexBytes;
using vesk_test::RunCli;
using vesk_test::TempDir;
using vesk_test::UpperHex;

const std::string kDataDir = std::string(VESK_TEST_DATA_DIR) + "/sm2sig/";
// SignedData made by the openssl tool and a small builder (the tool cannot sign SignedData with
// SM2): msg.bin signed with Z by sm2_sign.key in the three SM2 forms.
const std::string kSignedDataDir = std::string(VESK_TEST_DATA_DIR) + "/signeddata/";
const std::string kDistId = "distid:1234567812345678";

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string FixturePath(const std::string& name) { return kDataDir + name; }
unsigned char* DataOrNull(Bytes& b) { return b.empty() ? nullptr : b.data(); }

// A key pair record over owned fields.
struct KeyPair {
  Bytes d, x, y;
  SM2_KEY_PAIR_st record;

  KeyPair(Bytes d_in, Bytes x_in, Bytes y_in)
      : d(std::move(d_in)), x(std::move(x_in)), y(std::move(y_in)) {
    record.pbyPrivateKey = d.data();
    record.nPrivateKeySize = static_cast<int>(d.size());
    record.pbyPublicKeyX = x.data();
    record.nPublicKeyXSize = static_cast<int>(x.size());
    record.pbyPublicKeyY = y.data();
    record.nPublicKeyYSize = static_cast<int>(y.size());
  }
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
};

// The signature example of GB/T 32918.5 (GM/T 0003.5) on the recommended curve: the key of
// example.key / example.pem, the message and its signature with the default identity.
const char kExampleD[] = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";
const char kExampleX[] = "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020";
const char kExampleY[] = "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13";
const char kExampleMessage[] = "message digest";
const char kExampleRS[] =
    "F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
    "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA";

KeyPair ExampleKey() {
  return KeyPair(HexBytes(kExampleD), HexBytes(kExampleX), HexBytes(kExampleY));
}

// DER SEQUENCE { r, s } of a raw signature, and back, by the crypto library (not the toolkit).
Bytes RawToDer(const Bytes& raw) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
  Bytes out;
  if (sig != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(sig, r, s) == 1) {
    r = s = nullptr;
    unsigned char* der = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &der);
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
  }
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  return out;
}

Bytes DerToRaw(const Bytes& der) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  Bytes raw(64);
  if (sig == nullptr || BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32) != 32) {
    raw.clear();
  }
  ECDSA_SIG_free(sig);
  return raw;
}

// An owned stdio file opened for binary reading (or as mode says).
FilePtr Open(const std::string& path, const char* mode = "rb") {
  return FilePtr(fopen(path.c_str(), mode));
}

// A message of several 16384-byte blocks and a partial one.
Bytes BlockMessage() { return vesk_test::PatternBytes(3 * 16384 + 1234, 7, 3); }

// The digest e = SM3(M) of a message file, written beside it: the input of the tool's
// withZ-false checks.
std::string Sm3File(const std::string& message) {
  const std::string e = message + ".e";
  RunCli("openssl dgst -sm3 -binary -out " + e + " " + message);
  return e;
}

struct Signed {
  VESK_RESULT result = VESK_ERR_FAILED;
  Bytes raw;
};

Signed SignDataRaw(Bytes data, KeyPair& key, bool withZ) {
  Signed out;
  unsigned char* sig = nullptr;
  int sig_len = 0;
  out.result = SignData_Raw_ByKeyPair(DataOrNull(data), static_cast<int>(data.size()), &key.record,
                                      &sig, &sig_len, withZ);
  if (sig != nullptr) out.raw = vesk_test::TakeBytes(sig, sig_len);
  return out;
}

Signed SignFileRaw(const std::string& path, KeyPair& key, bool withZ) {
  Signed out;
  FilePtr fp = Open(path);
  if (!fp) return out;
  fseek(fp.get(), 5, SEEK_SET);  // signed from its start whatever the position
  unsigned char* sig = nullptr;
  int sig_len = 0;
  out.result = SignFile_Raw_ByKeyPair(fp.get(), &key.record, &sig, &sig_len, withZ);
  if (sig != nullptr) out.raw = vesk_test::TakeBytes(sig, sig_len);
  return out;
}

VESK_RESULT VerifyDataRaw(Bytes data, KeyPair& key, Bytes sig, bool withZ) {
  return VerifySignature_Raw(DataOrNull(data), static_cast<int>(data.size()), key.x.data(),
                             key.y.data(), DataOrNull(sig), static_cast<int>(sig.size()), withZ);
}

VESK_RESULT VerifyFileRaw(const std::string& path, KeyPair& key, Bytes sig, bool withZ) {
  FilePtr fp = Open(path);
  if (!fp) return VESK_ERR_READ_FAULT;
  return VerifyFileSignature_Raw(fp.get(), key.x.data(), key.y.data(), DataOrNull(sig),
                                 static_cast<int>(sig.size()), withZ);
}

// ---- Raw signatures ----

TEST(SM2RawSignature, StandardExampleVerifiesWithZOnly) {
  KeyPair key = ExampleKey();
  const Bytes message = Text(kExampleMessage);
  const Bytes rs = HexBytes(kExampleRS);
  TempDir dir;
  const std::string path = dir.Write("m", message);

  EXPECT_EQ(VESK_OK, VerifyDataRaw(message, key, rs, true));
  EXPECT_EQ(VESK_OK, VerifyFileRaw(path, key, rs, true));
  EXPECT_EQ(VESK_ERR_FAILED, VerifyDataRaw(message, key, rs, false));
  EXPECT_EQ(VESK_ERR_FAILED, VerifyFileRaw(path, key, rs, false));

  // Any changed byte of r, of s or of the message.
  for (size_t i : {size_t{0}, size_t{31}, size_t{32}, size_t{63}}) {
    Bytes bad = rs;
    bad[i] ^= 0x01;
    EXPECT_EQ(VESK_ERR_FAILED, VerifyDataRaw(message, key, bad, true)) << i;
  }
  Bytes other = message;
  other.back() ^= 0x20;
  EXPECT_EQ(VESK_ERR_FAILED, VerifyDataRaw(other, key, rs, true));
  // The standard's key verifies the example with the tool too, so the fixture is the example's.
  const std::string der = dir.Write("sig.der", RawToDer(rs));
  EXPECT_TRUE(RunCli("openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt " + kDistId +
                     " -certin -inkey " + FixturePath("example.pem") + " -in " + path +
                     " -sigfile " + der)
                  .ok());
}

TEST(SM2RawSignature, SizesOtherThan64AreRefusedBeforeTheDigest) {
  KeyPair key = ExampleKey();
  const Bytes rs = HexBytes(kExampleRS);
  TempDir dir;
  const std::string path = dir.Write("m", Text(kExampleMessage));
  Bytes longer = rs;
  longer.push_back(0);
  const Bytes cases[] = {Bytes(rs.begin(), rs.end() - 1), longer, Bytes()};
  for (const Bytes& sig : cases) {
    // The NULL X makes any digest with Z fail otherwise: the size check comes first.
    Bytes data = Text(kExampleMessage);
    EXPECT_EQ(VESK_ERR_INVALID_ARG,
              VerifySignature_Raw(data.data(), static_cast<int>(data.size()), nullptr, key.y.data(),
                                  const_cast<unsigned char*>(sig.data()),
                                  static_cast<int>(sig.size()), true))
        << sig.size();
    EXPECT_EQ(VESK_ERR_INVALID_ARG, VerifyFileRaw(path, key, sig, true)) << sig.size();
  }
  EXPECT_EQ(VESK_ERR_INVALID_ARG,
            VerifySignature_Raw(nullptr, 0, key.x.data(), key.y.data(), nullptr, 64, true));
  EXPECT_EQ(VESK_ERR_INVALID_ARG,
            VerifyFileSignature_Raw(nullptr, key.x.data(), key.y.data(),
                                    const_cast<unsigned char*>(rs.data()), 64, true));
}

// The toolkit signs, the tool verifies: data with pkeyutl, files with the streaming dgst, and
// with withZ false the bare digest with pkeyutl. Each signature must also fail the tool's check
// of the other withZ setting.
TEST(SM2RawSignature, ToolVerifiesWhatTheToolkitSigns) {
  KeyPair key = ExampleKey();
  TempDir dir;
  const std::string pub = FixturePath("example.pem");
  const std::string big = dir.Write("big", BlockMessage());
  const std::string small = dir.Write("small", Text("abc"));
  const std::string empty = dir.Write("empty", Bytes());
  for (const std::string& message : {small, empty, big}) {
    SCOPED_TRACE(message);
    const Bytes content = vesk_test::ReadBytes(message);
    for (bool fromFile : {false, true}) {
      for (bool withZ : {true, false}) {
        SCOPED_TRACE(std::string(fromFile ? "file" : "data") + (withZ ? " with Z" : " no Z"));
        const Signed s =
            fromFile ? SignFileRaw(message, key, withZ) : SignDataRaw(content, key, withZ);
        ASSERT_EQ(VESK_OK, s.result);
        ASSERT_EQ(64u, s.raw.size());
        const std::string der = dir.Write("sig.der", RawToDer(s.raw));
        const bool zOk = RunCli("openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt " + kDistId +
                                " -certin -inkey " + pub + " -in " + message + " -sigfile " + der)
                             .ok();
        const bool noZOk = RunCli("openssl pkeyutl -verify -certin -inkey " + pub + " -in " +
                                  Sm3File(message) + " -sigfile " + der)
                               .ok();
        EXPECT_EQ(withZ, zOk);
        EXPECT_EQ(!withZ, noZOk);
        EXPECT_EQ(VESK_OK, VerifyDataRaw(content, key, s.raw, withZ));
        EXPECT_EQ(VESK_ERR_FAILED, VerifyDataRaw(content, key, s.raw, !withZ));
      }
    }
  }
}

// The tool's streaming signer over a file of several blocks (the key's public half from its
// certificate), and the same signature checked by the tool's streaming verifier.
TEST(SM2RawSignature, StreamedFileSignaturesMatchTheTool) {
  KeyPair key = ExampleKey();
  TempDir dir;
  const std::string big = dir.Write("big", BlockMessage());
  const std::string pub = dir / "pub.pem";
  ASSERT_TRUE(
      RunCli("openssl x509 -in " + FixturePath("example.pem") + " -noout -pubkey -out " + pub)
          .ok());

  const std::string toolSig = dir / "tool.der";
  ASSERT_TRUE(RunCli("openssl dgst -sm3 -sign " + FixturePath("example.key") + " -sigopt " +
                     kDistId + " -out " + toolSig + " " + big)
                  .ok());
  const Bytes toolRaw = DerToRaw(vesk_test::ReadBytes(toolSig));
  ASSERT_EQ(64u, toolRaw.size());
  EXPECT_EQ(VESK_OK, VerifyFileRaw(big, key, toolRaw, true));
  EXPECT_EQ(VESK_OK, VerifyDataRaw(vesk_test::ReadBytes(big), key, toolRaw, true));
  EXPECT_EQ(VESK_ERR_FAILED, VerifyFileRaw(big, key, toolRaw, false));

  const Signed ours = SignFileRaw(big, key, true);
  ASSERT_EQ(VESK_OK, ours.result);
  const std::string ourSig = dir.Write("ours.der", RawToDer(ours.raw));
  EXPECT_TRUE(RunCli("openssl dgst -sm3 -verify " + pub + " -sigopt " + kDistId + " -signature " +
                     ourSig + " " + big)
                  .ok());
  // Without the identity the tool hashes another Z: the check must fail.
  EXPECT_FALSE(
      RunCli("openssl dgst -sm3 -verify " + pub + " -signature " + ourSig + " " + big).ok());
}

// The tool signs data with the identity, and a bare digest for withZ false; a signature made
// with the tool's empty default identity fits neither setting.
TEST(SM2RawSignature, ToolkitVerifiesWhatTheToolSigns) {
  KeyPair key = ExampleKey();
  TempDir dir;
  const Bytes content = vesk_test::PatternBytes(1000, 13, 1);
  const std::string message = dir.Write("m", content);
  const std::string keyFile = FixturePath("example.key");
  struct Case {
    const char* name;
    std::string command;
    bool verifiesWithZ;
    bool verifiesWithoutZ;
  };
  const std::string out = dir / "s.der";
  const Case cases[] = {
      {"with identity",
       "openssl pkeyutl -sign -rawin -digest sm3 -pkeyopt " + kDistId + " -inkey " + keyFile +
           " -in " + message + " -out " + out,
       true, false},
      {"bare digest",
       "openssl pkeyutl -sign -inkey " + keyFile + " -in " + Sm3File(message) + " -out " + out,
       false, true},
      {"empty identity", "openssl dgst -sm3 -sign " + keyFile + " -out " + out + " " + message,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RunCli(c.command).ok());
    const Bytes raw = DerToRaw(vesk_test::ReadBytes(out));
    ASSERT_EQ(64u, raw.size());
    EXPECT_EQ(c.verifiesWithZ ? VESK_OK : VESK_ERR_FAILED, VerifyDataRaw(content, key, raw, true));
    EXPECT_EQ(c.verifiesWithZ ? VESK_OK : VESK_ERR_FAILED, VerifyFileRaw(message, key, raw, true));
    EXPECT_EQ(c.verifiesWithoutZ ? VESK_OK : VESK_ERR_FAILED,
              VerifyDataRaw(content, key, raw, false));
  }
}

TEST(SM2RawSignature, TwoSignaturesOfTheSameDataDifferAndBothVerify) {
  KeyPair key = ExampleKey();
  const Bytes data = Text("same data");
  const Signed a = SignDataRaw(data, key, true);
  const Signed b = SignDataRaw(data, key, true);
  ASSERT_EQ(VESK_OK, a.result);
  ASSERT_EQ(VESK_OK, b.result);
  EXPECT_NE(a.raw, b.raw);
  EXPECT_EQ(VESK_OK, VerifyDataRaw(data, key, a.raw, true));
  EXPECT_EQ(VESK_OK, VerifyDataRaw(data, key, b.raw, true));
}

// Bad arguments are refused before any work and leave the outputs as they were: a key pair
// field missing or not 32 bytes (a short key would be read past its end), NULL outputs, a
// negative length, NULL data of a positive length, a NULL file.
struct SignArgs {
  KeyPair key = ExampleKey();
  Bytes data = Text("abc");
  SM2_KEY_PAIR_st* kp = &key.record;
  unsigned char* sig;
  int len = 77;
  unsigned char** ppSig = &sig;
  int* pLen = &len;
  unsigned char* pData = data.data();
  int n = 3;
  bool dataForm = true, fileForm = true, nullFile = false;
};

TEST(SM2RawSignature, BadArgumentsAreRefusedAndOutputsStayUntouched) {
  TempDir dir;
  const std::string path = dir.Write("m", Text("abc"));
  struct Case {
    const char* name;
    void (*spoil)(SignArgs&);
  };
  const Case cases[] = {
      {"NULL key pair", [](SignArgs& a) { a.kp = nullptr; }},
      {"NULL d", [](SignArgs& a) { a.key.record.pbyPrivateKey = nullptr; }},
      {"31-byte d", [](SignArgs& a) { a.key.record.nPrivateKeySize = 31; }},
      {"47-byte d", [](SignArgs& a) { a.key.record.nPrivateKeySize = 47; }},
      {"NULL X", [](SignArgs& a) { a.key.record.pbyPublicKeyX = nullptr; }},
      {"33-byte Y", [](SignArgs& a) { a.key.record.nPublicKeyYSize = 33; }},
      {"NULL signature output", [](SignArgs& a) { a.ppSig = nullptr; }},
      {"NULL length output", [](SignArgs& a) { a.pLen = nullptr; }},
      {"negative data length",
       [](SignArgs& a) {
         a.n = -1;
         a.fileForm = false;
       }},
      {"NULL data",
       [](SignArgs& a) {
         a.pData = nullptr;
         a.fileForm = false;
       }},
      {"NULL file",
       [](SignArgs& a) {
         a.nullFile = true;
         a.dataForm = false;
       }},
  };
  unsigned char sentinel[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignArgs a;
    a.sig = sentinel;
    c.spoil(a);
    if (a.dataForm) {
      EXPECT_EQ(VESK_ERR_INVALID_ARG,
                SignData_Raw_ByKeyPair(a.pData, a.n, a.kp, a.ppSig, a.pLen, true));
    }
    if (a.fileForm) {
      FilePtr fp = Open(path);
      EXPECT_EQ(VESK_ERR_INVALID_ARG, SignFile_Raw_ByKeyPair(a.nullFile ? nullptr : fp.get(), a.kp,
                                                             a.ppSig, a.pLen, true));
    }
    EXPECT_EQ(sentinel, a.sig);
    EXPECT_EQ(77, a.len);
  }
}

}  // namespace

namespace {

// ---- Key containers ----

// The signer's container (PIN 123456, certificate DER), its certificate and public key.
const char kPin[] = "123456";
std::string WrongPinWithValidPadding() {
  return vesk_test::ReadText(FixturePath("signer_wrongpin.txt"));
}

Bytes Unbase64(const std::string& text) {
  Bytes out(text.size());
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  while (clean.size() % 4 != 0) clean += '=';  // text written without padding
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                static_cast<int>(clean.size()));
  if (n < 0) return Bytes();
  out.resize(static_cast<size_t>(n));
  // EVP_DecodeBlock counts the padding's zero bytes too.
  for (size_t i = clean.size(); i > 0 && clean[i - 1] == '='; --i) out.pop_back();
  return out;
}

std::string TakeText(char* text, int length) {
  std::string out(text, text + length);
  EXPECT_EQ(strlen(text), static_cast<size_t>(length));
  delete[] text;
  return out;
}

// One call of a container signer: the source file (and its bytes for the memory signers), the
// container, the PIN and, for the attached file signer, the output file. The signer's output
// (raw bytes, decoded Base64 text, or the output file's bytes) lands in result.
struct SignCall {
  FILE* source = nullptr;
  Bytes data;
  FILE* container = nullptr;
  std::string pin = kPin;
  FILE* out = nullptr;
  std::string outPath;
  bool withZ = true;
  Bytes result;
};

// The signer's result, its raw output or decoded text taken over into the call. The output is
// handed over by reference: the call must have run before it is read.
VESK_RESULT TakeRaw(VESK_RESULT r, unsigned char*& sig, int& len, SignCall& c) {
  if (sig != nullptr) c.result = vesk_test::TakeBytes(sig, len);
  return r;
}
VESK_RESULT TakeBase64(VESK_RESULT r, char*& text, int& len, SignCall& c) {
  if (text != nullptr) c.result = Unbase64(TakeText(text, len));
  return r;
}

struct ContainerSigner {
  const char* name;
  VESK_RESULT (*sign)(SignCall&);
  bool checksKeyUsage;
};

const ContainerSigner kContainerSigners[] = {
    {"SignData_Raw_BySM2PFX",
     [](SignCall& c) {
       unsigned char* sig = nullptr;
       int len = 0;
       return TakeRaw(SignData_Raw_BySM2PFX(DataOrNull(c.data), static_cast<int>(c.data.size()),
                                            c.container, &c.pin[0], &sig, &len, c.withZ),
                      sig, len, c);
     },
     true},
    {"SignFile_Raw_BySM2PFX",
     [](SignCall& c) {
       unsigned char* sig = nullptr;
       int len = 0;
       return TakeRaw(SignFile_Raw_BySM2PFX(c.source, c.container, &c.pin[0], &sig, &len, c.withZ),
                      sig, len, c);
     },
     true},
    {"SignData_PKCS1_BySM2PFX",
     [](SignCall& c) {
       char* text = nullptr;
       int len = 0;
       return TakeBase64(
           SignData_PKCS1_BySM2PFX(DataOrNull(c.data), static_cast<int>(c.data.size()), c.container,
                                   &c.pin[0], &text, &len, ATL_BASE64_FLAG_NOCRLF, c.withZ,
                                   SM2_PKCS1_SIGNATURE_SM2Q1),
           text, len, c);
     },
     true},
    {"SignFile_PKCS1_BySM2PFX",
     [](SignCall& c) {
       char* text = nullptr;
       int len = 0;
       return TakeBase64(
           SignFile_PKCS1_BySM2PFX(c.source, c.container, &c.pin[0], &text, &len,
                                   ATL_BASE64_FLAG_NONE, c.withZ, SM2_PKCS1_SIGNATURE_RAW_RS),
           text, len, c);
     },
     true},
    {"SignData_PKCS7_BySM2PFX",
     [](SignCall& c) {
       char* text = nullptr;
       int len = 0;
       return TakeBase64(
           SignData_PKCS7_BySM2PFX(DataOrNull(c.data), static_cast<int>(c.data.size()), c.container,
                                   &c.pin[0], true, &text, &len, ATL_BASE64_FLAG_NONE, c.withZ,
                                   SIGNATURE_ENCODED_SM2Q1_OCTET_STRING, "1.2.156.10197.1.301.1"),
           text, len, c);
     },
     true},
    {"SignFile_PKCS7Detached_BySM2PFX",
     [](SignCall& c) {
       char* text = nullptr;
       int len = 0;
       return TakeBase64(SignFile_PKCS7Detached_BySM2PFX(
                             c.source, c.container, &c.pin[0], &text, &len, ATL_BASE64_FLAG_NOPAD,
                             c.withZ, SIGNATURE_ENCODED_RAW_INTEGERS, "1.2.156.10197.1.301.1"),
                         text, len, c);
     },
     true},
    // Signs whatever the certificate's key usage.
    {"SignFile_PKCS7Attached_BySM2PFX",
     [](SignCall& c) {
       const VESK_RESULT r = SignFile_PKCS7Attached_BySM2PFX(
           c.source, c.container, &c.pin[0], c.out, c.withZ, SIGNATURE_ENCODED_SM2Q1_SEQUENCE,
           "1.2.156.10197.1.301.1");
       if (c.out != nullptr) fflush(c.out);
       c.result = vesk_test::ReadBytes(c.outPath);
       return r;
     },
     false},
};

// Runs one container signer over a small message with the named container file.
struct ContainerRun {
  VESK_RESULT result = VESK_ERR_FAILED;
  Bytes output;
};
ContainerRun RunContainerSigner(const ContainerSigner& signer, const std::string& container,
                                const std::string& pin) {
  TempDir dir;
  SignCall c;
  c.data = Text("signed by the container's key");
  const std::string source = dir.Write("source", c.data);
  FilePtr sourceFile = Open(source);
  FilePtr containerFile = Open(container);
  c.outPath = dir / "out.p7";
  FilePtr outFile = Open(c.outPath, "wb");
  c.source = sourceFile.get();
  c.container = containerFile.get();
  c.out = outFile.get();
  c.pin = pin;
  ContainerRun run;
  run.result = signer.sign(c);
  run.output = c.result;
  return run;
}

// A wrong PIN, even one under which the key's padding checks (the "key" is then 47 bytes, and
// a signer that took its first 32 bytes would sign with a wrong d and report success), and an
// empty container file give their codes, and no output is made.
TEST(SM2ContainerSignature, KeyOpensOnlyUnderItsPin) {
  TempDir dir;
  const std::string emptyContainer = dir.Write("empty.b64", Bytes());
  struct Case {
    const char* name;
    std::string container, pin;
    VESK_RESULT expected;
  };
  const Case cases[] = {
      {"right PIN", FixturePath("signer_container.b64"), kPin, VESK_OK},
      {"wrong PIN, valid padding", FixturePath("signer_container.b64"), WrongPinWithValidPadding(),
       VESK_ERR_SM2PFX_DECRYPT},
      {"wrong PIN", FixturePath("signer_container.b64"), "654321", VESK_ERR_SM2PFX_DECRYPT},
      {"empty PIN", FixturePath("signer_container.b64"), "", VESK_ERR_SM2PFX_DECRYPT},
      {"empty container file", emptyContainer, kPin, VESK_ERR_BASE64_DECODE},
  };
  for (const ContainerSigner& signer : kContainerSigners) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(signer.name) + ": " + c.name);
      const ContainerRun run = RunContainerSigner(signer, c.container, c.pin);
      EXPECT_EQ(c.expected, run.result);
      EXPECT_EQ(c.expected == VESK_OK, !run.output.empty());
    }
  }
}

// A certificate without digitalSignature stops every container signer but the attached file
// signer.
TEST(SM2ContainerSignature, KeyUsageIsCheckedExceptByTheAttachedFileSigner) {
  for (const ContainerSigner& signer : kContainerSigners) {
    SCOPED_TRACE(signer.name);
    const ContainerRun run = RunContainerSigner(signer, FixturePath("noku_container.b64"), kPin);
    EXPECT_EQ(signer.checksKeyUsage ? VESK_ERR_KEY_USAGE : VESK_OK, run.result);
  }
}

// The container signers differ in the texts of their checks: each names its own step and the
// file it found missing.
TEST(SM2ContainerSignature, MissingFilesAreRefusedWithTheMembersStepLines) {
  LogCapture log;
  ASSERT_TRUE(log.ok());
  // member called, the file left NULL, then the operation, step and reason of the line.
  struct Case {
    const char* member;
    bool nullSource, nullContainer, nullOut;
    const char *operation, *step, *reason;
  };
  const char kData[] = "SignData_Raw_BySM2PFX";
  const char kDataP7[] = "SignData_PKCS7_BySM2PFX";
  const char kFile[] = "SignFile_Raw_BySM2PFX";
  const char kDetached[] = "SignFile_PKCS7Detached_BySM2PFX";
  const char kAttached[] = "SignFile_PKCS7Attached_BySM2PFX";
  const char kParameters[] = "check parameters.";
  const char kParameter[] = "check parameter.";
  const Case cases[] = {
      {kData, false, true, false, kData, kParameters, "NULL == fpSM2PFXFile"},
      {kDataP7, false, true, false, kDataP7, kParameter, "NULL == fpSM2PFXFile"},
      {kFile, true, false, false, kFile, kParameter, "NULL == fpSourceFile"},
      {kFile, false, true, false, kFile, kParameters, "NULL == pfSM2PFXFile"},
      {kDetached, true, false, false, kDetached, kParameters, "NULL == fpSourceFile"},
      {kDetached, false, true, false, kDetached, kParameters, "NULL == fpSM2PFXFile"},
      {kAttached, false, false, true, kAttached, kParameters,
       "NULL == fpOutASN1PKCS7SignatureFile"},
      {"SignFile_PKCS1_BySM2PFX", false, true, false, kFile, kParameters, "NULL == pfSM2PFXFile"},
  };
  for (const Case& c : cases) {
    const std::string line = std::string("(") + c.operation + " -- " + c.step +
                             ")\t\t--Failed:(0x80070057) [Reason:" + c.reason + "]";
    SCOPED_TRACE(line);
    const ContainerSigner* signer = nullptr;
    for (const ContainerSigner& s : kContainerSigners)
      if (strcmp(s.name, c.member) == 0) signer = &s;
    ASSERT_NE(nullptr, signer);
    TempDir dir;
    SignCall call;
    call.data = Text("x");
    FilePtr source = Open(dir.Write("source", call.data));
    FilePtr container = Open(FixturePath("signer_container.b64"));
    call.outPath = dir / "out";
    FilePtr out = Open(call.outPath, "wb");
    call.source = c.nullSource ? nullptr : source.get();
    call.container = c.nullContainer ? nullptr : container.get();
    call.out = c.nullOut ? nullptr : out.get();
    log.Clear();
    EXPECT_EQ(VESK_ERR_INVALID_ARG, signer->sign(call));
    EXPECT_NE(std::string::npos, log.Text().find(line)) << log.Text();
  }
}

// The raw container signers sign with the container's key: the tool verifies with the
// certificate, data with pkeyutl and the file with the streaming dgst.
TEST(SM2ContainerSignature, ToolVerifiesRawContainerSignatures) {
  TempDir dir;
  const std::string cert = FixturePath("signer.pem");
  const std::string pub = dir / "pub.pem";
  ASSERT_TRUE(RunCli("openssl x509 -in " + cert + " -noout -pubkey -out " + pub).ok());
  const Bytes content = BlockMessage();
  const std::string message = dir.Write("m", content);
  for (const std::string container : {"signer_container.b64", "signer_pem_container.b64"}) {
    SCOPED_TRACE(container);
    FilePtr pfx = Open(FixturePath(container));
    FilePtr source = Open(message);
    std::string pin = kPin;
    unsigned char* sig = nullptr;
    int len = 0;
    ASSERT_EQ(VESK_OK, SignData_Raw_BySM2PFX(const_cast<unsigned char*>(content.data()),
                                             static_cast<int>(content.size()), pfx.get(), &pin[0],
                                             &sig, &len, true));
    const std::string dataSig = dir.Write("data.der", RawToDer(vesk_test::TakeBytes(sig, len)));
    EXPECT_TRUE(RunCli("openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt " + kDistId +
                       " -certin -inkey " + cert + " -in " + message + " -sigfile " + dataSig)
                    .ok());

    sig = nullptr;
    ASSERT_EQ(VESK_OK, SignFile_Raw_BySM2PFX(source.get(), pfx.get(), &pin[0], &sig, &len, true));
    const std::string fileSig = dir.Write("file.der", RawToDer(vesk_test::TakeBytes(sig, len)));
    EXPECT_TRUE(RunCli("openssl dgst -sm3 -verify " + pub + " -sigopt " + kDistId + " -signature " +
                       fileSig + " " + message)
                    .ok());
  }
}

// ---- PKCS#1 text ----

// The standard's example as PKCS#1 text in both forms, and SM2Q1 with a short r or s (minimal
// INTEGERs, 69 and 70 bytes, made by OpenSSL for the example key), verify under the example's
// certificate given as DER and as PEM.
TEST(SM2PKCS1Signature, StandardExampleAndShortIntegersVerify) {
  const Bytes message = Text(kExampleMessage);
  const Bytes rs = HexBytes(kExampleRS);
  const Bytes q1 = RawToDer(rs);
  ASSERT_EQ(72u, q1.size());
  const Bytes shortR = HexBytes(
      "3044021F13C7CCABC3A546693F993018BA1B4B7DDA0321AB399990B79E7CAB73472D46022100E3C7721C4FC9"
      "F238FC36FBEF5EDA133072E531B8B9B08F6EEBE12E660169F1AF");
  const Bytes shortS = HexBytes(
      "30430220530EF7A5822D85554CC27F807B4DEAED7BDC68FCED676F9B95EFB1E5E2DD0F05021F21D4011F6619"
      "36508B197C9EAC5BAE83C5781337FB1A74DADD7EA670065965");
  TempDir dir;
  const std::string path = dir.Write("m", message);
  for (const std::string certName : {"example.der", "example.pem"}) {
    Bytes cert = vesk_test::ReadBytes(FixturePath(certName));
    std::string certText = Base64Text(cert);
    for (const Bytes& sig : {rs, q1, shortR, shortS}) {
      SCOPED_TRACE(certName + " " + std::to_string(sig.size()));
      Bytes data = message;
      Bytes der = sig;
      EXPECT_EQ(VESK_OK,
                VerifySignature_DERPKCS1_ByCert(data.data(), static_cast<int>(data.size()),
                                                cert.data(), static_cast<int>(cert.size()),
                                                der.data(), static_cast<int>(der.size()), true));
      std::string sigText = Base64Text(sig);
      EXPECT_EQ(VESK_OK,
                VerifySignature_PKCS1_ByCert(data.data(), static_cast<int>(data.size()),
                                             &certText[0], static_cast<int>(certText.size()),
                                             &sigText[0], static_cast<int>(sigText.size()), true));
      FilePtr fp = Open(path);
      EXPECT_EQ(VESK_OK, VerifyFileSignature_PKCS1_ByCert(
                             fp.get(), &certText[0], static_cast<int>(certText.size()), &sigText[0],
                             static_cast<int>(sigText.size()), true));
      EXPECT_EQ(VESK_ERR_FAILED,
                VerifySignature_DERPKCS1_ByCert(data.data(), static_cast<int>(data.size()),
                                                cert.data(), static_cast<int>(cert.size()),
                                                der.data(), static_cast<int>(der.size()), false));
    }
  }
}

// Only 64 bytes (raw) and 66 to 72 bytes (SM2Q1) are SM2 signatures; the memory form judges the
// size before it reads the certificate, the file form after decoding both texts.
TEST(SM2PKCS1Signature, SizeGate) {
  Bytes message = Text(kExampleMessage);
  Bytes cert = vesk_test::ReadBytes(FixturePath("example.der"));
  std::string certText = Base64Text(cert);
  Bytes notACert = Text("not a certificate");
  TempDir dir;
  const std::string path = dir.Write("m", message);
  for (size_t size : {size_t{0}, size_t{63}, size_t{65}, size_t{73}, size_t{74}}) {
    SCOPED_TRACE(size);
    Bytes sig(size, 0x30);
    EXPECT_EQ(VESK_ERR_BAD_SIGNATURE,
              VerifySignature_DERPKCS1_ByCert(message.data(), static_cast<int>(message.size()),
                                              notACert.data(), static_cast<int>(notACert.size()),
                                              sig.data(), static_cast<int>(sig.size()), true));
    if (size == 0) continue;  // an empty text does not decode
    std::string sigText = Base64Text(sig);
    EXPECT_EQ(VESK_ERR_BAD_SIGNATURE,
              VerifySignature_PKCS1_ByCert(message.data(), static_cast<int>(message.size()),
                                           &certText[0], static_cast<int>(certText.size()),
                                           &sigText[0], static_cast<int>(sigText.size()), true));
    FilePtr fp = Open(path);
    EXPECT_EQ(VESK_ERR_BAD_SIGNATURE, VerifyFileSignature_PKCS1_ByCert(
                                          fp.get(), &certText[0], static_cast<int>(certText.size()),
                                          &sigText[0], static_cast<int>(sigText.size()), true));
  }
  EXPECT_EQ(VESK_ERR_INVALID_ARG, VerifyFileSignature_PKCS1_ByCert(
                                      nullptr, &certText[0], static_cast<int>(certText.size()),
                                      &certText[0], static_cast<int>(certText.size()), true));
}

// The records of the size gate and of the signers' type are the texts themselves (no line
// break of their own), the type in four hexadecimal digits.
TEST(SM2PKCS1Signature, TraceRecords) {
  LogCapture log;
  ASSERT_TRUE(log.ok());
  KeyPair key = ExampleKey();
  Bytes message = Text(kExampleMessage);
  Bytes cert = vesk_test::ReadBytes(FixturePath("example.der"));
  char* text = nullptr;
  int text_len = 0;
  ASSERT_EQ(VESK_OK, SignData_PKCS1_ByKeyPair(message.data(), static_cast<int>(message.size()),
                                              &key.record, &text, &text_len, 0, true, 2));
  delete[] text;
  Bytes rs = HexBytes(kExampleRS);
  Bytes q1 = RawToDer(rs);
  for (Bytes* sig : {&rs, &q1}) {
    EXPECT_EQ(VESK_OK,
              VerifySignature_DERPKCS1_ByCert(message.data(), static_cast<int>(message.size()),
                                              cert.data(), static_cast<int>(cert.size()),
                                              sig->data(), static_cast<int>(sig->size()), true));
  }
  const std::string lines = log.Text();
  // Each record is followed at once by the next one (a step line begins with '[').
  for (const char* record :
       {"\nfSignatureEncodedType = 0x0002\n[",
        "\nSM2 PKCS#1 signature size:64\nIt's SM2 raw RS signature.\n[",
        "\nSM2 PKCS#1 signature size:72\nIt's SM2 ASN.1 encoded Q1 signature.\n["}) {
    EXPECT_NE(lines.find(record), std::string::npos) << record << "\n" << lines;
  }
}

// The PKCS#1 signers, by key pair and by container, over data and files, in both forms: the
// toolkit's verifiers and the tool accept the text; the type is examined only after signing.
TEST(SM2PKCS1Signature, SignedTextVerifiesWithToolkitAndTool) {
  TempDir dir;
  const Bytes content = BlockMessage();
  const std::string message = dir.Write("m", content);
  const std::string certPem = FixturePath("signer.pem");
  std::string certText = Base64Text(vesk_test::ReadBytes(FixturePath("signer.der")));
  const Bytes xy = vesk_test::ReadBytes(FixturePath("signer.xy.bin"));
  for (unsigned long type : {SM2_PKCS1_SIGNATURE_RAW_RS, SM2_PKCS1_SIGNATURE_SM2Q1}) {
    for (int member = 0; member < 2; ++member) {
      for (bool withZ : {true, false}) {
        SCOPED_TRACE("type " + std::to_string(type) + (member ? " file" : " data") +
                     (withZ ? " with Z" : " no Z"));
        FilePtr pfx = Open(FixturePath("signer_container.b64"));
        FilePtr source = Open(message);
        std::string pin = kPin;
        char* text = nullptr;
        int len = 0;
        const VESK_RESULT r =
            member == 0
                ? SignData_PKCS1_BySM2PFX(const_cast<unsigned char*>(content.data()),
                                          static_cast<int>(content.size()), pfx.get(), &pin[0],
                                          &text, &len, ATL_BASE64_FLAG_NONE, withZ, type)
                : SignFile_PKCS1_BySM2PFX(source.get(), pfx.get(), &pin[0], &text, &len,
                                          ATL_BASE64_FLAG_NONE, withZ, type);
        ASSERT_EQ(VESK_OK, r);
        std::string sigText = TakeText(text, len);
        const Bytes sig = Unbase64(sigText);
        if (type == SM2_PKCS1_SIGNATURE_RAW_RS) {
          EXPECT_EQ(64u, sig.size());
        } else {
          EXPECT_EQ(RawToDer(DerToRaw(sig)), sig);  // DER, minimal INTEGERs
        }
        Bytes data = content;
        EXPECT_EQ(VESK_OK, VerifySignature_PKCS1_ByCert(
                               data.data(), static_cast<int>(data.size()), &certText[0],
                               static_cast<int>(certText.size()), &sigText[0],
                               static_cast<int>(sigText.size()), withZ));
        FilePtr again = Open(message);
        EXPECT_EQ(VESK_OK, VerifyFileSignature_PKCS1_ByCert(
                               again.get(), &certText[0], static_cast<int>(certText.size()),
                               &sigText[0], static_cast<int>(sigText.size()), withZ));
        const std::string der =
            dir.Write("s.der", type == SM2_PKCS1_SIGNATURE_SM2Q1 ? sig : RawToDer(sig));
        const std::string check = withZ ? "openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt " +
                                              kDistId + " -certin -inkey " + certPem + " -in " +
                                              message + " -sigfile " + der
                                        : "openssl pkeyutl -verify -certin -inkey " + certPem +
                                              " -in " + Sm3File(message) + " -sigfile " + der;
        EXPECT_TRUE(RunCli(check).ok());
      }
    }
  }

  // By key pair, the same texts.
  KeyPair key(vesk_test::ReadBytes(FixturePath("signer.d.bin")), Bytes(xy.begin(), xy.begin() + 32),
              Bytes(xy.begin() + 32, xy.end()));
  FilePtr source = Open(message);
  char* text = nullptr;
  int len = 0;
  ASSERT_EQ(VESK_OK,
            SignFile_PKCS1_ByKeyPair(source.get(), &key.record, &text, &len, ATL_BASE64_FLAG_NOPAD,
                                     true, SM2_PKCS1_SIGNATURE_SM2Q1));
  std::string fileText = TakeText(text, len);
  Bytes data = content;
  ASSERT_EQ(VESK_OK, SignData_PKCS1_ByKeyPair(data.data(), static_cast<int>(data.size()),
                                              &key.record, &text, &len, ATL_BASE64_FLAG_NOCRLF,
                                              true, SM2_PKCS1_SIGNATURE_RAW_RS));
  std::string dataText = TakeText(text, len);
  for (std::string* sigText : {&fileText, &dataText}) {
    EXPECT_EQ(VESK_OK,
              VerifySignature_PKCS1_ByCert(data.data(), static_cast<int>(data.size()), &certText[0],
                                           static_cast<int>(certText.size()), &(*sigText)[0],
                                           static_cast<int>(sigText->size()), true));
  }
}

// An unknown type is refused, but only once the signature is made: a container that does not
// open reports that instead. A NULL output or source is refused first.
TEST(SM2PKCS1Signature, UnknownTypeAndBadArguments) {
  TempDir dir;
  const std::string message = dir.Write("m", Text("abc"));
  KeyPair key = ExampleKey();
  Bytes data = Text("abc");
  char* sentinel = reinterpret_cast<char*>(1);
  for (unsigned long type : {0ul, 3ul, 0x200ul}) {
    SCOPED_TRACE(type);
    char* text = sentinel;
    int len = -5;
    EXPECT_EQ(VESK_ERR_INVALID_ARG,
              SignData_PKCS1_ByKeyPair(data.data(), 3, &key.record, &text, &len, 0, true, type));
    FilePtr pfx = Open(FixturePath("signer_container.b64"));
    std::string pin = kPin;
    EXPECT_EQ(VESK_ERR_INVALID_ARG, SignData_PKCS1_BySM2PFX(data.data(), 3, pfx.get(), &pin[0],
                                                            &text, &len, 0, true, type));
    FilePtr pfx2 = Open(FixturePath("signer_container.b64"));
    std::string wrong = WrongPinWithValidPadding();
    FilePtr source = Open(message);
    EXPECT_EQ(VESK_ERR_SM2PFX_DECRYPT, SignFile_PKCS1_BySM2PFX(source.get(), pfx2.get(), &wrong[0],
                                                               &text, &len, 0, true, type));
    EXPECT_EQ(sentinel, text);
    EXPECT_EQ(-5, len);
  }
  int len = 0;
  char* text = nullptr;
  EXPECT_EQ(VESK_ERR_INVALID_ARG,
            SignFile_PKCS1_ByKeyPair(nullptr, &key.record, &text, &len, 0, true, 1));
  FilePtr source = Open(message);
  EXPECT_EQ(VESK_ERR_INVALID_ARG,
            SignFile_PKCS1_ByKeyPair(source.get(), &key.record, nullptr, &len, 0, true, 1));
  EXPECT_EQ(VESK_ERR_INVALID_ARG,
            SignData_PKCS1_ByKeyPair(data.data(), 3, &key.record, &text, nullptr, 0, true, 1));
  EXPECT_EQ(VESK_ERR_INVALID_ARG,
            SignData_PKCS1_ByKeyPair(data.data(), -1, &key.record, &text, &len, 0, true, 1));
  EXPECT_EQ(nullptr, text);
}

}  // namespace

namespace {

// ---- PKCS#7 SignedData ----

const char kSm2DigestEncryptionOid[] = "1.2.156.10197.1.301.1";

// The message with the two SM content types replaced by PKCS#7's signedData and data, every
// enclosing length written anew: OpenSSL's PKCS#7 code reads nothing else.
Bytes SwapToPkcs7ContentTypes(const Bytes& der) {
  const Bytes smSigned = HexBytes("2A811CCF5506010402 02");
  const Bytes smData = HexBytes("2A811CCF5506010402 01");
  const Bytes pkcs7Signed = HexBytes("2A864886F70D010702");
  const Bytes pkcs7Data = HexBytes("2A864886F70D010701");
  struct Walker {
    const Bytes& in;
    const Bytes &smSigned, &smData, &pkcs7Signed, &pkcs7Data;
    static void PutLength(Bytes& out, size_t n) {
      if (n < 128) {
        out.push_back(static_cast<unsigned char>(n));
        return;
      }
      Bytes digits;
      for (; n > 0; n >>= 8) digits.insert(digits.begin(), static_cast<unsigned char>(n & 0xFF));
      out.push_back(static_cast<unsigned char>(0x80 | digits.size()));
      out.insert(out.end(), digits.begin(), digits.end());
    }
    Bytes Walk(size_t pos, size_t end) const {
      Bytes out;
      while (pos < end) {
        const unsigned char tag = in[pos];
        size_t len = in[pos + 1];
        size_t head = 2;
        if (len & 0x80) {
          const size_t k = len & 0x7F;
          len = 0;
          for (size_t i = 0; i < k; ++i) len = (len << 8) | in[pos + 2 + i];
          head += k;
        }
        Bytes value(in.begin() + static_cast<long>(pos + head),
                    in.begin() + static_cast<long>(pos + head + len));
        if (tag & 0x20) {
          value = Walk(pos + head, pos + head + len);
        } else if (tag == 0x06 && value == smSigned) {
          value = pkcs7Signed;
        } else if (tag == 0x06 && value == smData) {
          value = pkcs7Data;
        }
        out.push_back(tag);
        PutLength(out, value.size());
        out.insert(out.end(), value.begin(), value.end());
        pos += head + len;
      }
      return out;
    }
  };
  const Walker w{der, smSigned, smData, pkcs7Signed, pkcs7Data};
  return w.Walk(0, der.size());
}

// SignData_PKCS7_BySM2PFX with the signer's container; the DER of the SignedData.
Bytes SignDataPKCS7(Bytes data, bool attached, unsigned long type, bool withZ,
                    const std::string& container = "signer_container.b64") {
  FilePtr pfx = Open(FixturePath(container));
  std::string pin = kPin;
  char* text = nullptr;
  int len = 0;
  const VESK_RESULT r = SignData_PKCS7_BySM2PFX(
      DataOrNull(data), static_cast<int>(data.size()), pfx.get(), &pin[0], attached, &text, &len,
      ATL_BASE64_FLAG_NONE, withZ, type, kSm2DigestEncryptionOid);
  EXPECT_EQ(VESK_OK, r);
  return text != nullptr ? Unbase64(TakeText(text, len)) : Bytes();
}

// The results of every memory verifier of the SignedData's form, Base64 and DER: all must agree.
struct MemoryVerification {
  VESK_RESULT result = VESK_ERR_FAILED;
  Bytes content, cert;
};
MemoryVerification VerifyPKCS7InMemory(Bytes p7, bool attached, Bytes data, bool withZ) {
  MemoryVerification v;
  std::string text = Base64Text(p7);
  unsigned char* sentinel = reinterpret_cast<unsigned char*>(8);
  unsigned char *content = sentinel, *cert = sentinel;
  int contentLen = -1, certLen = -1;
  VESK_RESULT fromText = VESK_ERR_FAILED;
  if (attached) {
    v.result = VerifySignature_DERPKCS7Attached(p7.data(), static_cast<int>(p7.size()), &content,
                                                &contentLen, &cert, &certLen, withZ);
    if (v.result == VESK_OK) {
      v.content = vesk_test::TakeBytes(content, contentLen);
      v.cert = vesk_test::TakeBytes(cert, certLen);
    } else {
      EXPECT_EQ(sentinel, content);
      EXPECT_EQ(sentinel, cert);
    }
    fromText = VerifySignature_PKCS7Attached(&text[0], static_cast<int>(text.size()), nullptr,
                                             nullptr, nullptr, nullptr, withZ);
  } else {
    v.result =
        VerifySignature_DERPKCS7Detached(p7.data(), static_cast<int>(p7.size()), DataOrNull(data),
                                         static_cast<int>(data.size()), &cert, &certLen, withZ);
    if (v.result == VESK_OK) {
      v.cert = vesk_test::TakeBytes(cert, certLen);
    } else {
      EXPECT_EQ(sentinel, cert);
    }
    fromText =
        VerifySignature_PKCS7Detached(&text[0], static_cast<int>(text.size()), DataOrNull(data),
                                      static_cast<int>(data.size()), nullptr, nullptr, withZ);
  }
  EXPECT_EQ(v.result, fromText);
  return v;
}

// The file verifiers: the detached one over a file of the data, the attached one over the
// SignedData as a file (content located in place).
struct FileVerification {
  VESK_RESULT result = VESK_ERR_FAILED;
  long long offset = -1;
  int length = -1;
  Bytes cert;
};
FileVerification VerifyPKCS7File(const Bytes& p7, bool attached, const Bytes& data, bool withZ) {
  TempDir dir;
  FileVerification v;
  unsigned char* cert = nullptr;
  int certLen = 0;
  if (attached) {
    FilePtr fp = Open(dir.Write("p7", p7));
    v.result =
        VerifyFileSignature_PKCS7Attached(fp.get(), &v.offset, &v.length, &cert, &certLen, withZ);
  } else {
    FilePtr fp = Open(dir.Write("data", data));
    std::string text = Base64Text(p7);
    v.result = SM2_VerifyFileSignature_PKCS7Detached(&text[0], static_cast<int>(text.size()),
                                                     fp.get(), &cert, &certLen, withZ);
  }
  if (cert != nullptr) v.cert = vesk_test::TakeBytes(cert, certLen);
  return v;
}

const unsigned long kSm2Forms[] = {SIGNATURE_ENCODED_RAW_INTEGERS, SIGNATURE_ENCODED_SM2Q1_SEQUENCE,
                                   SIGNATURE_ENCODED_SM2Q1_OCTET_STRING};

// Every SM2 form, attached and detached, with and without Z: the toolkit's memory and file
// verifiers accept it with the same withZ and refuse it with the other; the certificate handed
// out is the signer's DER, the content the data. With Z the tool checks r and s over
// SM3(Z || content) as asn1parse finds them.
TEST(SM2PKCS7Signature, DataMessagesVerifyInEveryForm) {
  TempDir dir;
  const Bytes data = Text(std::string("content of the SignedData\n\x00\x01\xFF", 29));
  const std::string dataPath = dir.Write("data", data);
  const Bytes signerDer = vesk_test::ReadBytes(FixturePath("signer.der"));
  for (unsigned long type : kSm2Forms) {
    for (bool attached : {true, false}) {
      for (bool withZ : {true, false}) {
        SCOPED_TRACE(std::to_string(type) + (attached ? " attached" : " detached") +
                     (withZ ? " with Z" : " no Z"));
        const Bytes p7 = SignDataPKCS7(data, attached, type, withZ);
        ASSERT_FALSE(p7.empty());
        const MemoryVerification m = VerifyPKCS7InMemory(p7, attached, data, withZ);
        EXPECT_EQ(VESK_OK, m.result);
        EXPECT_EQ(signerDer, m.cert);
        if (attached) {
          EXPECT_EQ(data, m.content);
        }
        const FileVerification f = VerifyPKCS7File(p7, attached, data, withZ);
        EXPECT_EQ(VESK_OK, f.result);
        EXPECT_EQ(signerDer, f.cert);
        if (attached) {
          ASSERT_GT(f.offset, 0);
          ASSERT_EQ(static_cast<int>(data.size()), f.length);
          EXPECT_EQ(data, Bytes(p7.begin() + f.offset, p7.begin() + f.offset + f.length));
        }

        EXPECT_EQ(VESK_ERR_FAILED, VerifyPKCS7InMemory(p7, attached, data, !withZ).result);
        EXPECT_EQ(VESK_ERR_FAILED, VerifyPKCS7File(p7, attached, data, !withZ).result);
        if (!attached) {
          Bytes other = data;
          other[0] ^= 1;
          EXPECT_EQ(VESK_ERR_FAILED, VerifyPKCS7InMemory(p7, false, other, withZ).result);
        }
        if (withZ) {
          const std::string p7Path = dir.Write("p7.der", p7);
          EXPECT_TRUE(RunCli(FixturePath("verify_sm2_signeddata.sh") + " " + p7Path + " " +
                             FixturePath("signer.pem") + (attached ? "" : " " + dataPath))
                          .ok());
        }
      }
    }
  }
}

// OpenSSL's PKCS#7 signs e = SM3(M) without Z: the OCTET STRING form made with withZ false
// verifies with `openssl cms -verify` once the content types are PKCS#7's.
TEST(SM2PKCS7Signature, ToolVerifiesOctetStringFormWithoutZ) {
  TempDir dir;
  const Bytes data = vesk_test::PatternBytes(5000, 11, 0x0A);  // with LF and CR bytes
  const std::string dataPath = dir.Write("data", data);
  for (bool attached : {true, false}) {
    SCOPED_TRACE(attached ? "attached" : "detached");
    const Bytes p7 = SignDataPKCS7(data, attached, SIGNATURE_ENCODED_SM2Q1_OCTET_STRING, false);
    const std::string swapped = dir.Write("p7.der", SwapToPkcs7ContentTypes(p7));
    const std::string out = dir / "out.bin";
    const vesk_test::CliResult r =
        RunCli("openssl cms -verify -binary -noverify -inform DER -in " + swapped +
               (attached ? "" : " -content " + dataPath) + " -out " + out);
    EXPECT_TRUE(r.ok()) << r.output;
    EXPECT_EQ(data, vesk_test::ReadBytes(out));
    // The same check of a message made with Z fails.
    const std::string withZ =
        dir.Write("z.der", SwapToPkcs7ContentTypes(SignDataPKCS7(
                               data, attached, SIGNATURE_ENCODED_SM2Q1_OCTET_STRING, true)));
    EXPECT_FALSE(RunCli("openssl cms -verify -binary -noverify -inform DER -in " + withZ +
                        (attached ? "" : " -content " + dataPath) + " -out " + out)
                     .ok());
  }
}

// The file signers stream a file of several blocks: the detached text verifies over the file
// and over its bytes, the attached DER file locates its content in place and verifies in
// memory too; the tool checks both.
TEST(SM2PKCS7Signature, FileMessagesVerify) {
  TempDir dir;
  const Bytes content = BlockMessage();
  const std::string source = dir.Write("source", content);
  std::string pin = kPin;
  for (unsigned long type : kSm2Forms) {
    SCOPED_TRACE(type);
    FilePtr src = Open(source);
    FilePtr pfx = Open(FixturePath("signer_container.b64"));
    char* text = nullptr;
    int len = 0;
    ASSERT_EQ(VESK_OK, SignFile_PKCS7Detached_BySM2PFX(src.get(), pfx.get(), &pin[0], &text, &len,
                                                       ATL_BASE64_FLAG_NONE, true, type,
                                                       kSm2DigestEncryptionOid));
    const Bytes detached = Unbase64(TakeText(text, len));
    EXPECT_EQ(VESK_OK, VerifyPKCS7File(detached, false, content, true).result);
    EXPECT_EQ(VESK_OK, VerifyPKCS7InMemory(detached, false, content, true).result);
    EXPECT_TRUE(RunCli(FixturePath("verify_sm2_signeddata.sh") + " " +
                       dir.Write("det.der", detached) + " " + FixturePath("signer.pem") + " " +
                       source)
                    .ok());

    const std::string outPath = dir / "att.der";
    FilePtr out = Open(outPath, "wb");
    FilePtr src2 = Open(source);
    FilePtr pfx2 = Open(FixturePath("signer_container.b64"));
    ASSERT_EQ(VESK_OK, SignFile_PKCS7Attached_BySM2PFX(src2.get(), pfx2.get(), &pin[0], out.get(),
                                                       true, type, kSm2DigestEncryptionOid));
    out.reset();
    const Bytes attached = vesk_test::ReadBytes(outPath);
    const FileVerification f = VerifyPKCS7File(attached, true, Bytes(), true);
    ASSERT_EQ(VESK_OK, f.result);
    ASSERT_EQ(static_cast<int>(content.size()), f.length);
    EXPECT_EQ(content, Bytes(attached.begin() + f.offset, attached.begin() + f.offset + f.length));
    const MemoryVerification m = VerifyPKCS7InMemory(attached, true, Bytes(), true);
    EXPECT_EQ(VESK_OK, m.result);
    EXPECT_EQ(content, m.content);
    EXPECT_TRUE(RunCli(FixturePath("verify_sm2_signeddata.sh") + " " + outPath + " " +
                       FixturePath("signer.pem"))
                    .ok());
  }
}

// A container that holds its certificate as PEM text still gives SignedData with the DER
// certificate (PEM bytes in the certificates field would make the message unreadable).
TEST(SM2PKCS7Signature, PemContainerCertificateIsWrittenAsDer) {
  const Bytes data = Text("data");
  const Bytes p7 = SignDataPKCS7(data, true, SIGNATURE_ENCODED_SM2Q1_OCTET_STRING, true,
                                 "signer_pem_container.b64");
  ASSERT_FALSE(p7.empty());
  const MemoryVerification m = VerifyPKCS7InMemory(p7, true, Bytes(), true);
  EXPECT_EQ(VESK_OK, m.result);
  EXPECT_EQ(vesk_test::ReadBytes(FixturePath("signer.der")), m.cert);
  TempDir dir;
  EXPECT_TRUE(RunCli("openssl asn1parse -inform DER -in " + dir.Write("p7.der", p7)).ok());
}

// SignedData made outside the toolkit (the tool's SM2 signature over msg.bin with Z, wrapped
// in the SM2 layout), in each form, with r short and with r written at 32 bytes.
TEST(SM2PKCS7Signature, VerifiesMessagesMadeByTheTool) {
  const Bytes msg = vesk_test::ReadBytes(kSignedDataDir + "msg.bin");
  const Bytes signerDer = vesk_test::ReadBytes(kSignedDataDir + "sm2_sign.der");
  ASSERT_FALSE(msg.empty());
  for (const std::string form : {"0x100", "0x200", "0x400"}) {
    SCOPED_TRACE(form);
    const Bytes att = vesk_test::ReadBytes(kSignedDataDir + "sm2_att_" + form + ".der");
    const Bytes det = vesk_test::ReadBytes(kSignedDataDir + "sm2_det_" + form + ".der");
    const MemoryVerification m = VerifyPKCS7InMemory(att, true, Bytes(), true);
    EXPECT_EQ(VESK_OK, m.result);
    EXPECT_EQ(msg, m.content);
    EXPECT_EQ(signerDer, m.cert);
    EXPECT_EQ(VESK_OK, VerifyPKCS7File(att, true, Bytes(), true).result);
    EXPECT_EQ(VESK_OK, VerifyPKCS7InMemory(det, false, msg, true).result);
    EXPECT_EQ(VESK_OK, VerifyPKCS7File(det, false, msg, true).result);
    EXPECT_EQ(VESK_ERR_FAILED, VerifyPKCS7InMemory(det, false, msg, false).result);
  }
  for (const std::string name : {"sm2_att_0x400_shortr.der", "sm2_att_0x200_padded.der"}) {
    SCOPED_TRACE(name);
    const Bytes att = vesk_test::ReadBytes(kSignedDataDir + name);
    EXPECT_EQ(VESK_OK, VerifyPKCS7InMemory(att, true, Bytes(), true).result);
    EXPECT_EQ(VESK_OK, VerifyPKCS7File(att, true, Bytes(), true).result);
  }
}

// Messages that the verifiers refuse, each with its code: attached given to a detached
// verifier and the reverse, empty enclosed content (taken for none), a bare 64-byte OCTET
// STRING signature (type 0x000, no SM2 form), and a signature that is not 64 bytes r || s
// (a message under PKCS#7's content type), which the attached file verifier would otherwise
// hand to the primitive as it stands.
TEST(SM2PKCS7Signature, RefusedMessages) {
  const Bytes data = Text("data");
  const Bytes att = SignDataPKCS7(data, true, SIGNATURE_ENCODED_SM2Q1_SEQUENCE, true);
  const Bytes det = SignDataPKCS7(data, false, SIGNATURE_ENCODED_SM2Q1_SEQUENCE, true);
  const Bytes emptyAtt = SignDataPKCS7(Bytes(), true, SIGNATURE_ENCODED_RAW_INTEGERS, true);
  const Bytes bare = SignDataPKCS7(data, true, SIGNATURE_ENCODED_OCTET_STRING, true);
  const Bytes bareDet = SignDataPKCS7(data, false, SIGNATURE_ENCODED_OCTET_STRING, true);
  const Bytes swapped = SwapToPkcs7ContentTypes(
      SignDataPKCS7(data, true, SIGNATURE_ENCODED_SM2Q1_OCTET_STRING, true));
  // Under PKCS#7's signedData type the signature OCTET STRING is read at its own length.
  const Bytes signerDer = vesk_test::ReadBytes(FixturePath("signer.der"));
  const Bytes tenBytes(10, 0x5A);
  unsigned char* shortSig = nullptr;
  int shortSigLen = 0;
  ASSERT_EQ(VESK_OK, Encode_PKCS7Signature(signerDer.data(), static_cast<int>(signerDer.size()),
                                           data.data(), static_cast<int>(data.size()), nullptr,
                                           true, "1.2.840.113549.1.7.2", "1.2.840.113549.1.7.1",
                                           "1.2.156.10197.1.401", nullptr, kSm2DigestEncryptionOid,
                                           tenBytes.data(), 10, SIGNATURE_ENCODED_OCTET_STRING,
                                           nullptr, &shortSig, &shortSigLen, nullptr, nullptr));
  const Bytes shortSigned = vesk_test::TakeBytes(shortSig, shortSigLen);

  EXPECT_EQ(VESK_ERR_PKCS7_INVALID, VerifyPKCS7InMemory(att, false, data, true).result);
  EXPECT_EQ(VESK_ERR_PKCS7_INVALID, VerifyPKCS7File(att, false, data, true).result);
  EXPECT_EQ(VESK_ERR_PKCS7_INVALID, VerifyPKCS7InMemory(det, true, Bytes(), true).result);
  EXPECT_EQ(VESK_ERR_PKCS7_INVALID, VerifyPKCS7File(det, true, Bytes(), true).result);
  // Empty enclosed content: none for the memory verifier, attached for the detached ones.
  EXPECT_EQ(VESK_ERR_PKCS7_INVALID, VerifyPKCS7InMemory(emptyAtt, true, Bytes(), true).result);
  EXPECT_EQ(VESK_ERR_PKCS7_INVALID, VerifyPKCS7InMemory(emptyAtt, false, Bytes(), true).result);

  EXPECT_EQ(VESK_ERR_FAILED, VerifyPKCS7InMemory(bare, true, Bytes(), true).result);
  EXPECT_EQ(VESK_ERR_FAILED, VerifyPKCS7File(bare, true, Bytes(), true).result);
  EXPECT_EQ(VESK_ERR_FAILED, VerifyPKCS7InMemory(bareDet, false, data, true).result);
  EXPECT_EQ(VESK_ERR_FAILED, VerifyPKCS7File(bareDet, false, data, true).result);

  for (const Bytes* p7 : {&swapped, &shortSigned}) {
    EXPECT_EQ(VESK_ERR_INVALID_ARG, VerifyPKCS7File(*p7, true, Bytes(), true).result);
    EXPECT_EQ(VESK_ERR_INVALID_ARG, VerifyPKCS7InMemory(*p7, true, Bytes(), true).result);
  }
}

// Signers refuse NULL outputs before any work; verifiers refuse an output buffer given without
// its length, and a negative data length.
TEST(SM2PKCS7Signature, BadArguments) {
  Bytes data = Text("data");
  std::string pin = kPin;
  FilePtr pfx = Open(FixturePath("signer_container.b64"));
  char* text = nullptr;
  int len = 0;
  EXPECT_EQ(
      VESK_ERR_INVALID_ARG,
      SignData_PKCS7_BySM2PFX(data.data(), 4, pfx.get(), &pin[0], true, nullptr, &len, 0, true,
                              SIGNATURE_ENCODED_SM2Q1_SEQUENCE, kSm2DigestEncryptionOid));
  EXPECT_EQ(VESK_ERR_INVALID_ARG, SignFile_PKCS7Detached_BySM2PFX(
                                      pfx.get(), pfx.get(), &pin[0], &text, nullptr, 0, true,
                                      SIGNATURE_ENCODED_SM2Q1_SEQUENCE, kSm2DigestEncryptionOid));
  EXPECT_EQ(VESK_ERR_INVALID_ARG,
            SignData_PKCS7_BySM2PFX(data.data(), -1, pfx.get(), &pin[0], true, &text, &len, 0, true,
                                    SIGNATURE_ENCODED_SM2Q1_SEQUENCE, kSm2DigestEncryptionOid));
  // The PKCS#1 type 2 is no SignedData form.
  EXPECT_EQ(VESK_ERR_INVALID_ARG,
            SignData_PKCS7_BySM2PFX(data.data(), 4, pfx.get(), &pin[0], true, &text, &len, 0, true,
                                    SM2_PKCS1_SIGNATURE_SM2Q1, kSm2DigestEncryptionOid));
  EXPECT_EQ(nullptr, text);

  Bytes att = SignDataPKCS7(data, true, SIGNATURE_ENCODED_SM2Q1_SEQUENCE, true);
  Bytes det = SignDataPKCS7(data, false, SIGNATURE_ENCODED_SM2Q1_SEQUENCE, true);
  unsigned char* out = nullptr;
  int outLen = 0;
  EXPECT_EQ(VESK_ERR_INVALID_ARG,
            VerifySignature_DERPKCS7Attached(att.data(), static_cast<int>(att.size()), &out,
                                             nullptr, nullptr, nullptr, true));
  EXPECT_EQ(VESK_ERR_INVALID_ARG,
            VerifySignature_DERPKCS7Attached(att.data(), static_cast<int>(att.size()), nullptr,
                                             nullptr, &out, nullptr, true));
  EXPECT_EQ(VESK_ERR_INVALID_ARG,
            VerifySignature_DERPKCS7Detached(det.data(), static_cast<int>(det.size()), data.data(),
                                             4, &out, nullptr, true));
  EXPECT_EQ(VESK_ERR_INVALID_ARG,
            VerifySignature_DERPKCS7Detached(det.data(), static_cast<int>(det.size()), data.data(),
                                             -1, &out, &outLen, true));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(VESK_ERR_INVALID_ARG,
            VerifyFileSignature_PKCS7Attached(nullptr, nullptr, nullptr, nullptr, nullptr, true));
}

}  // namespace
