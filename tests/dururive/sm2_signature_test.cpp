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

#include <gtest/gtest.h>

#include "dururive_test_util.h"
#include "openssl_cli.h"

namespace {

using vesk_test::RunCli;
using vesk_test::UpperHex;

const std::string kDataDir = std::string(VESK_TEST_DATA_DIR) + "/sm2sig/";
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

KeyPair ExampleKey() { return KeyPair(HexBytes(kExampleD), HexBytes(kExampleX), HexBytes(kExampleY)); }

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
struct FileCloser {
  void operator()(FILE* fp) const {
    if (fp != nullptr) fclose(fp);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;
File Open(const std::string& path, const char* mode = "rb") { return File(fopen(path.c_str(), mode)); }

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
  out.result = SignData_Raw_ByKeyPair(DataOrNull(data), static_cast<int>(data.size()),
                                      &key.record, &sig, &sig_len, withZ);
  if (sig != nullptr) out.raw = vesk_test::TakeBytes(sig, sig_len);
  return out;
}

Signed SignFileRaw(const std::string& path, KeyPair& key, bool withZ) {
  Signed out;
  File fp = Open(path);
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
  File fp = Open(path);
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
              VerifySignature_Raw(data.data(), static_cast<int>(data.size()), nullptr,
                                  key.y.data(), const_cast<unsigned char*>(sig.data()),
                                  static_cast<int>(sig.size()), true))
        << sig.size();
    EXPECT_EQ(VESK_ERR_INVALID_ARG, VerifyFileRaw(path, key, sig, true)) << sig.size();
  }
  EXPECT_EQ(VESK_ERR_INVALID_ARG,
            VerifySignature_Raw(nullptr, 0, key.x.data(), key.y.data(), nullptr, 64, true));
  EXPECT_EQ(VESK_ERR_INVALID_ARG, VerifyFileSignature_Raw(nullptr, key.x.data(), key.y.data(),
                                                          const_cast<unsigned char*>(rs.data()),
                                                          64, true));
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
    const Bytes content = ReadWholeFile(message);
    for (bool fromFile : {false, true}) {
      for (bool withZ : {true, false}) {
        SCOPED_TRACE(std::string(fromFile ? "file" : "data") + (withZ ? " with Z" : " no Z"));
        const Signed s = fromFile ? SignFileRaw(message, key, withZ) : SignDataRaw(content, key, withZ);
        ASSERT_EQ(VESK_OK, s.result);
        ASSERT_EQ(64u, s.raw.size());
        const std::string der = dir.Write("sig.der", RawToDer(s.raw));
        const bool zOk =
            RunCli("openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt " + kDistId +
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
  ASSERT_TRUE(RunCli("openssl x509 -in " + FixturePath("example.pem") + " -noout -pubkey -out " + pub).ok());

  const std::string toolSig = dir / "tool.der";
  ASSERT_TRUE(RunCli("openssl dgst -sm3 -sign " + FixturePath("example.key") + " -sigopt " +
                     kDistId + " -out " + toolSig + " " + big)
                  .ok());
  const Bytes toolRaw = DerToRaw(ReadWholeFile(toolSig));
  ASSERT_EQ(64u, toolRaw.size());
  EXPECT_EQ(VESK_OK, VerifyFileRaw(big, key, toolRaw, true));
  EXPECT_EQ(VESK_OK, VerifyDataRaw(ReadWholeFile(big), key, toolRaw, true));
  EXPECT_EQ(VESK_ERR_FAILED, VerifyFileRaw(big, key, toolRaw, false));

  const Signed ours = SignFileRaw(big, key, true);
  ASSERT_EQ(VESK_OK, ours.result);
  const std::string ourSig = dir.Write("ours.der", RawToDer(ours.raw));
  EXPECT_TRUE(RunCli("openssl dgst -sm3 -verify " + pub + " -sigopt " + kDistId +
                     " -signature " + ourSig + " " + big)
                  .ok());
  // Without the identity the tool hashes another Z: the check must fail.
  EXPECT_FALSE(RunCli("openssl dgst -sm3 -verify " + pub + " -signature " + ourSig + " " + big).ok());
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
      {"with identity", "openssl pkeyutl -sign -rawin -digest sm3 -pkeyopt " + kDistId +
                            " -inkey " + keyFile + " -in " + message + " -out " + out,
       true, false},
      {"bare digest", "openssl pkeyutl -sign -inkey " + keyFile + " -in " +
                          Sm3File(message) + " -out " + out,
       false, true},
      {"empty identity", "openssl dgst -sm3 -sign " + keyFile + " -out " + out + " " + message,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RunCli(c.command).ok());
    const Bytes raw = DerToRaw(ReadWholeFile(out));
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
      {"negative data length", [](SignArgs& a) { a.n = -1; a.fileForm = false; }},
      {"NULL data", [](SignArgs& a) { a.pData = nullptr; a.fileForm = false; }},
      {"NULL file", [](SignArgs& a) { a.nullFile = true; a.dataForm = false; }},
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
      File fp = Open(path);
      EXPECT_EQ(VESK_ERR_INVALID_ARG, SignFile_Raw_ByKeyPair(a.nullFile ? nullptr : fp.get(),
                                                             a.kp, a.ppSig, a.pLen, true));
    }
    EXPECT_EQ(sentinel, a.sig);
    EXPECT_EQ(77, a.len);
  }
}

}  // namespace
