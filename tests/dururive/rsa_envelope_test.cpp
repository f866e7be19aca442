// RSA envelopes: what our writers make opens with `openssl cms -decrypt`, what the CLI makes
// (also streamed in chunks) opens with our readers, bad envelopes and recipients are refused
// before any plain byte is written, declared lengths of files of 2 GiB and more are right, and
// secrets are wiped before their memory is released.
#include "RSADataEncryption.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "ASN1EngineEx.h"
#include "Base64Utility.h"
#include "CMSEnvelopeOperations.h"
#include "DURuriveInit.h"
#include "envelope_test_util.h"
#include "freed_memory_watch.h"
#include "ossl_ptr.h"

namespace {

using namespace envelope_test;
using vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::TempDir;

constexpr int kDes3 = 44;
constexpr int kRc4 = 5;
const char kPassword[] = "test123";
const char kDes3Oid[] = "1.2.840.113549.3.7";
const char kRc4Oid[] = "1.2.840.113549.3.4";

struct Outcome {
  VESK_RESULT code = VESK_ERR_FAILED;
  Bytes plain;
};

class RsaEnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DURuriveInitialize(), VESK_OK); }

  // The writers.
  Outcome EncryptData(const Bytes& plain, const std::string& cert, int nid) {
    Bytes in = plain, cert_bytes = Fixture(cert);
    unsigned char* der = nullptr;
    int der_len = -1;
    Outcome o;
    o.code = RSA_EncryptDataToDERCMSEnvelope(in.empty() ? nullptr : in.data(),
                                             static_cast<int>(in.size()), cert_bytes.data(),
                                             static_cast<int>(cert_bytes.size()), nid, &der,
                                             &der_len);
    if (o.code != VESK_OK) {
      EXPECT_TRUE(der == nullptr && der_len == -1);
    }
    o.plain = Take(der, der_len);
    return o;
  }
  Outcome EncryptFile(const std::string& plain_path, const std::string& cert, int nid,
                      std::string* envelope_path) {
    Bytes cert_bytes = Fixture(cert);
    *envelope_path = dir_ / ("env" + std::to_string(++files_));
    FilePtr in = Open(plain_path, "rb"), out = Open(*envelope_path, "wb");
    Outcome o;
    o.code = RSA_EncryptFileToCMSEnvelope(in.get(), cert_bytes.data(),
                                          static_cast<int>(cert_bytes.size()), nid, out.get());
    out.reset();
    o.plain = vesk_test::ReadBytes(*envelope_path);
    return o;
  }

  // The three readers on the same envelope; the PKCS#12 file is opened afresh for each.
  Outcome ReadData(const Bytes& envelope, const std::string& p12, const char* password) {
    Bytes der = envelope;
    FilePtr pfx = Open(FixturePath(p12), "rb");
    unsigned char* plain = nullptr;
    int plain_len = -1;
    Outcome o;
    o.code = RSA_DecryptDataFromDERCMSEnvelope(der.data(), static_cast<int>(der.size()), pfx.get(),
                                               const_cast<char*>(password), &plain, &plain_len);
    if (o.code != VESK_OK) {
      EXPECT_TRUE(plain == nullptr && plain_len == -1);
    }
    o.plain = Take(plain, plain_len);
    return o;
  }
  Outcome ReadBase64(const Bytes& envelope, const std::string& p12, const char* password) {
    Bytes der = envelope;
    char* text = nullptr;
    EXPECT_EQ(Base64EncodeEx(der.data(), static_cast<int>(der.size()), &text, nullptr,
                             ATL_BASE64_FLAG_NONE),
              VESK_OK);
    std::unique_ptr<char[]> text_owner(text);
    FilePtr pfx = Open(FixturePath(p12), "rb");
    unsigned char* plain = nullptr;
    int plain_len = -1;
    Outcome o;
    o.code = RSA_DecryptDataFromCMSEnvelope(text, pfx.get(), const_cast<char*>(password), &plain,
                                            &plain_len);
    o.plain = Take(plain, plain_len);
    return o;
  }
  Outcome ReadFile(const Bytes& envelope, const std::string& p12, const char* password) {
    const std::string env_path = dir_.Write("in" + std::to_string(++files_), envelope);
    const std::string plain_path = dir_ / ("plain" + std::to_string(files_));
    FilePtr env = Open(env_path, "rb"), pfx = Open(FixturePath(p12), "rb");
    FilePtr out = Open(plain_path, "wb");
    Outcome o;
    o.code = RSA_DecryptFileFromCMSEnvelope(env.get(), pfx.get(), const_cast<char*>(password),
                                            out.get());
    out.reset();
    o.plain = vesk_test::ReadBytes(plain_path);
    return o;
  }

  // openssl cms -decrypt with the rsa_enc key; the plain text, or {0xBA, 0xD0} on failure.
  Bytes CliDecrypt(const Bytes& envelope) {
    const std::string in = dir_.Write("cli" + std::to_string(++files_), envelope);
    const std::string out = in + ".out";
    const vesk_test::CliResult r =
        Cli("cms -decrypt -provider legacy -provider default -inform DER -in " + in + " -recip " +
            FixturePath("rsa_enc.pem") + " -inkey " + FixturePath("rsa_enc.key") + " -out " + out);
    EXPECT_TRUE(r.ok()) << r.output;
    return r.ok() ? vesk_test::ReadBytes(out) : Bytes{0xBA, 0xD0};
  }

  TempDir dir_;
  int files_ = 0;
};

// The CLI reads RC4 parameters only as an empty OCTET STRING (04 00); our writers put NULL
// (05 00) there, as the toolkit always has.
Bytes Rc4ParamsAsCliWrites(Bytes der) {
  const Bytes rc4_null = HexBytes("06082A864886F70D0304 0500");
  auto at = std::search(der.begin(), der.end(), rc4_null.begin(), rc4_null.end());
  EXPECT_NE(at, der.end()) << "no RC4 identifier with NULL parameters";
  if (at != der.end()) at[10] = 0x04;
  return der;
}

// The content length and IV of an envelope, as the layout reader sees them.
void ExpectContentAndIV(const Bytes& envelope, size_t content_length, size_t iv_length) {
  Bytes der = envelope;
  unsigned char *content = nullptr, *param = nullptr;
  int content_len = 0, param_len = 0;
  ASSERT_EQ(Decode_CMSEnvelopeData(der.data(), static_cast<int>(der.size()), nullptr, nullptr,
                                   nullptr, nullptr, &content, &content_len, nullptr, nullptr,
                                   nullptr, nullptr, &param, &param_len),
            VESK_OK);
  EXPECT_EQ(Take(content, content_len).size(), content_length);
  EXPECT_EQ(Take(param, param_len).size(), iv_length);
}

TEST_F(RsaEnvelopeTest, OurEnvelopesOpenWithTheCliAndWithOurReaders) {
  const Bytes plain = Fixture("plain.bin"), big = Fixture("big.bin");
  const std::string empty_path = dir_.Write("empty", Bytes{});
  struct Case {
    const char* name;
    int nid;
    bool file;
    const Bytes* plain;
    std::string plain_path;
    size_t content_length, iv_length;
  } cases[] = {
      {"triple DES, data", kDes3, false, &plain, "", 40, 8},
      {"RC4, data", kRc4, false, &plain, "", 35, 0},
      {"triple DES, file of three blocks", kDes3, true, &big, FixturePath("big.bin"), 40008, 8},
      {"RC4, file of three blocks", kRc4, true, &big, FixturePath("big.bin"), 40000, 0},
      // The declared length of an empty file is one padding block, which decrypts to nothing.
      {"triple DES, empty file", kDes3, true, nullptr, empty_path, 8, 8},
  };
  const Bytes none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& want = c.plain != nullptr ? *c.plain : none;
    std::string envelope_path;
    const Outcome made = c.file ? EncryptFile(c.plain_path, "rsa_enc.pem", c.nid, &envelope_path)
                                : EncryptData(want, "rsa_enc.pem", c.nid);
    ASSERT_EQ(made.code, VESK_OK);
    const Bytes& envelope = made.plain;
    ExpectContentAndIV(envelope, c.content_length, c.iv_length);

    EXPECT_EQ(CliDecrypt(c.nid == kRc4 ? Rc4ParamsAsCliWrites(envelope) : envelope), want);

    const Outcome by_data = ReadData(envelope, "rsa_enc.p12", kPassword);
    EXPECT_EQ(by_data.code, VESK_OK);
    EXPECT_EQ(by_data.plain, want);
    const Outcome by_file = ReadFile(envelope, "rsa_enc.p12", kPassword);
    EXPECT_EQ(by_file.code, VESK_OK);
    EXPECT_EQ(by_file.plain, want);
  }

  // The Base64 writer and reader.
  for (int nid : {kDes3, kRc4}) {
    Bytes in = plain, cert = Fixture("rsa_enc.pem");
    char* text = nullptr;
    int text_len = 0;
    ASSERT_EQ(RSA_EncryptDataToCMSEnvelope(in.data(), static_cast<int>(in.size()), cert.data(),
                                           static_cast<int>(cert.size()), nid,
                                           ATL_BASE64_FLAG_NONE, &text, &text_len),
              VESK_OK);
    std::unique_ptr<char[]> text_owner(text);
    EXPECT_EQ(strlen(text), static_cast<size_t>(text_len));
    FilePtr pfx = Open(FixturePath("rsa_enc.p12"), "rb");
    unsigned char* out = nullptr;
    int out_len = 0;
    ASSERT_EQ(RSA_DecryptDataFromCMSEnvelope(text, pfx.get(), const_cast<char*>(kPassword), &out,
                                             &out_len),
              VESK_OK);
    EXPECT_EQ(Take(out, out_len), plain);
  }
}

TEST_F(RsaEnvelopeTest, CliEnvelopesOpenWithOurReaders) {
  const Bytes plain = Fixture("plain.bin"), big = Fixture("big.bin");
  const struct {
    const char* fixture;
    const Bytes& want;
  } cases[] = {
      {"rsa_env_des3.der", plain},
      {"rsa_env_rc4.der", plain},
      {"rsa_env_des3_big.der", big},
      {"rsa_env_rc4_big.der", big},
      // Content streamed as a constructed [0] of 4096-byte chunks: each reader must take the
      // chunks' values only (RC4 would "decrypt" the chunk headers without any error).
      {"rsa_env_des3_big_stream.ber", big},
      {"rsa_env_rc4_big_stream.ber", big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Bytes envelope = Fixture(c.fixture);
    const Outcome by_data = ReadData(envelope, "rsa_enc.p12", kPassword);
    EXPECT_EQ(by_data.code, VESK_OK);
    EXPECT_EQ(by_data.plain, c.want);
    const Outcome by_base64 = ReadBase64(envelope, "rsa_enc.p12", kPassword);
    EXPECT_EQ(by_base64.code, VESK_OK);
    EXPECT_EQ(by_base64.plain, c.want);
    const Outcome by_file = ReadFile(envelope, "rsa_enc.p12", kPassword);
    EXPECT_EQ(by_file.code, VESK_OK);
    EXPECT_EQ(by_file.plain, c.want);
  }
}

// RSA encryption of in to rsa_enc's public key by the library, with the padding given
// (RSA_NO_PADDING takes a block as long as the modulus, which the caller laid out).
Bytes EncryptToRsaEnc(const Bytes& in, int padding) {
  Bytes out;
  const cryptoext::X509Ptr cert = FixtureCert("rsa_enc.pem");
  cryptoext::PkeyPtr pub(cert ? X509_get_pubkey(cert.get()) : nullptr);
  cryptoext::PkeyCtxPtr ctx(pub ? EVP_PKEY_CTX_new(pub.get(), nullptr) : nullptr);
  size_t n = 0;
  if (ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) == 1 &&
      EVP_PKEY_encrypt(ctx.get(), nullptr, &n, in.data(), in.size()) == 1) {
    out.resize(n);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &n, in.data(), in.size()) == 1) out.resize(n);
  }
  EXPECT_FALSE(out.empty());
  return out;
}

// An envelope to rsa_enc with the key block and fields given.
Bytes EnvelopeWithKeyBlock(const char* content_oid, const Bytes& ek, const Bytes& param,
                           const Bytes& content) {
  Bytes rid = SubjectKeyId("rsa_enc.pem"), key_block = ek, p = param, c = content;
  unsigned char* der = nullptr;
  int der_len = 0;
  EXPECT_EQ(Encode_CMSEnvelope("1.2.840.113549.1.7.3", rid.data(), static_cast<int>(rid.size()),
                               "1.2.840.113549.1.1.1", key_block.data(),
                               static_cast<int>(key_block.size()),
                               "1.2.840.113549.1.7.1", content_oid, p.data(),
                               static_cast<int>(p.size()), c.data(), static_cast<int>(c.size()),
                               &der, &der_len),
            VESK_OK);
  return Take(der, der_len);
}

// An envelope to rsa_enc with the fields given: the content key encrypted by the library.
Bytes MakeEnvelope(const char* content_oid, const Bytes& key, const Bytes& param,
                   const Bytes& content) {
  return EnvelopeWithKeyBlock(content_oid, EncryptToRsaEnc(key, RSA_PKCS1_PADDING), param,
                              content);
}

TEST_F(RsaEnvelopeTest, ReadersRefuseBadEnvelopesAndKeysBeforeWritingAnything) {
  const Bytes key24 = HexBytes("0123456789ABCDEF FEDCBA9876543210 1032547698BADCFE");
  const Bytes key16(key24.begin(), key24.begin() + 16);
  const Bytes iv8 = HexBytes("0011223344556677"), plain = Fixture("plain.bin");
  const Bytes des3_content = LibraryEncrypt("DES-EDE3-CBC", key24, iv8, plain);
  const Bytes iv_param = Concat(HexBytes("0408"), iv8);
  struct Case {
    const char* name;
    Bytes envelope;
    const char* p12;
    const char* password;
    VESK_RESULT want;
  } cases[] = {
      {"recipient by issuer and serial", Fixture("rsa_env_issuerserial.der"), "rsa_enc.p12",
       kPassword, VESK_ERR_CMS_ENVELOPE_INVALID},
      {"two recipients", Fixture("rsa_env_2recips.der"), "rsa_enc.p12", kPassword,
       VESK_ERR_CMS_ENVELOPE_INVALID},
      {"AES-128 content", Fixture("rsa_env_aes128.der"), "rsa_enc.p12", kPassword,
       VESK_ERR_DECRYPT_FAILED},
      {"SM4 content", MakeEnvelope("1.2.156.10197.1.104", key16, Concat(HexBytes("0410"), key16),
                                   des3_content),
       "rsa_enc.p12", kPassword, VESK_ERR_DECRYPT_FAILED},
      // The cipher reads 8 bytes of IV and 24 of key whatever the envelope holds.
      {"1-byte IV", MakeEnvelope(kDes3Oid, key24, HexBytes("040155"), des3_content), "rsa_enc.p12",
       kPassword, VESK_ERR_CMS_ENVELOPE_INVALID},
      {"16-byte IV", MakeEnvelope(kDes3Oid, key24, Concat(HexBytes("0410"), key16), des3_content),
       "rsa_enc.p12", kPassword, VESK_ERR_CMS_ENVELOPE_INVALID},
      {"RC4 with an IV", MakeEnvelope(kRc4Oid, key16, iv_param, plain), "rsa_enc.p12", kPassword,
       VESK_ERR_CMS_ENVELOPE_INVALID},
      {"another recipient's key", Fixture("rsa_env_des3.der"), "rsa_other.p12", kPassword,
       VESK_ERR_DECRYPT_FAILED},
      {"wrong password", Fixture("rsa_env_des3.der"), "rsa_enc.p12", "wrong", VESK_ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome by_data = ReadData(c.envelope, c.p12, c.password);
    EXPECT_EQ(by_data.code, c.want);
    const Outcome by_file = ReadFile(c.envelope, c.p12, c.password);
    EXPECT_EQ(by_file.code, c.want);
    EXPECT_TRUE(by_file.plain.empty()) << by_file.plain.size() << " bytes written";
  }

  // A test-made envelope with sound fields opens: the refusals above are the fields' doing.
  const Bytes sound = MakeEnvelope(kDes3Oid, key24, iv_param, des3_content);
  EXPECT_EQ(ReadData(sound, "rsa_enc.p12", kPassword).plain, plain);
  EXPECT_EQ(ReadFile(sound, "rsa_enc.p12", kPassword).plain, plain);

  // Only the Base64 reader refuses an empty password; the DER reader hands it to the PKCS#12
  // reader, whose MAC check fails.
  EXPECT_EQ(ReadBase64(sound, "rsa_enc.p12", "").code, VESK_ERR_INVALID_ARG);
  EXPECT_EQ(ReadData(sound, "rsa_enc.p12", "").code, VESK_ERR_FAILED);
}

// A key block laid out by hand as a k-byte PKCS#1 v1.5 block: first two octets, ps_len
// non-zero padding octets, the zero separator when asked for, then the message.
Bytes HandMadeBlock(size_t k, unsigned char b0, unsigned char b1, size_t ps_len, bool separator,
                    const Bytes& message) {
  Bytes block = {b0, b1};
  for (size_t i = 0; i < ps_len; ++i) block.push_back(static_cast<unsigned char>(1 + i % 254));
  if (separator) block.push_back(0);
  block.insert(block.end(), message.begin(), message.end());
  block.resize(k, 0x33);  // only the "no separator" block is short of k octets here
  return block;
}

// Implicit rejection: a key block with bad padding, or good padding around a key of the wrong
// length, gets the same answer as a well-formed block holding a wrong key. Before, the first two
// gave 0x80071771 and 0xA0071105, and RC4 answered 0 for every well-formed 16-byte block: an
// oracle for the padding of any block sent to the key. Each forged block always gives the same
// synthetic key (decrypting twice gives the same bytes), so a retry tells nothing either.
TEST_F(RsaEnvelopeTest, ForgedKeyBlocksGetTheAnswerOfAWrongKey) {
  const cryptoext::X509Ptr cert = FixtureCert("rsa_enc.pem");
  ASSERT_NE(cert, nullptr);
  const size_t k = static_cast<size_t>(EVP_PKEY_get_size(X509_get0_pubkey(cert.get())));
  const Bytes key24 = HexBytes("0123456789ABCDEF FEDCBA9876543210 1032547698BADCFE");
  const Bytes key16(key24.begin(), key24.begin() + 16);
  const Bytes iv8 = HexBytes("0011223344556677"), plain = Fixture("plain.bin");
  const Bytes other24 = HexBytes("A1B2C3D4E5F60718 293A4B5C6D7E8F90 0F1E2D3C4B5A6978");
  const Bytes other16(other24.begin(), other24.begin() + 16);

  struct Cipher {
    const char* name;
    const char* oid;
    Bytes param, content, key, other_key;
  } ciphers[] = {
      {"RC4", kRc4Oid, HexBytes("0500"), LibraryEncrypt("RC4", key16, {}, plain), key16, other16},
      {"triple DES", kDes3Oid, Concat(HexBytes("0408"), iv8),
       LibraryEncrypt("DES-EDE3-CBC", key24, iv8, plain), key24, other24},
  };
  for (const Cipher& c : ciphers) {
    SCOPED_TRACE(c.name);
    const size_t ps = k - 3 - c.key.size();
    Bytes short_key(c.key.begin(), c.key.begin() + 5), long_key = c.key;
    long_key.push_back(0x77);
    const struct {
      const char* name;
      Bytes block;
    } forged[] = {
        {"block type 1", HandMadeBlock(k, 0x00, 0x01, ps, true, c.key)},
        {"leading octet not zero", HandMadeBlock(k, 0x01, 0x02, ps, true, c.key)},
        {"no zero separator", HandMadeBlock(k, 0x00, 0x02, k - 2, false, {})},
        {"7 octets of padding", HandMadeBlock(k, 0x00, 0x02, 7, true, Bytes(k - 10, 0x44))},
        {"good padding, 5-byte key", HandMadeBlock(k, 0x00, 0x02, k - 8, true, short_key)},
        {"good padding, key one byte long",
         HandMadeBlock(k, 0x00, 0x02, ps - 1, true, long_key)},
        {"well-formed block, wrong key", HandMadeBlock(k, 0x00, 0x02, ps, true, c.other_key)},
    };
    // What any wrong key gives: the well-formed block above, made by the library's padding.
    const Bytes wrong_key = MakeEnvelope(c.oid, c.other_key, c.param, c.content);
    const Outcome data_answer = ReadData(wrong_key, "rsa_enc.p12", kPassword);
    const Outcome file_answer = ReadFile(wrong_key, "rsa_enc.p12", kPassword);
    EXPECT_NE(data_answer.plain, plain);
    for (const auto& f : forged) {
      SCOPED_TRACE(f.name);
      ASSERT_EQ(f.block.size(), k);
      const Bytes envelope =
          EnvelopeWithKeyBlock(c.oid, EncryptToRsaEnc(f.block, RSA_NO_PADDING), c.param, c.content);
      const Outcome by_data = ReadData(envelope, "rsa_enc.p12", kPassword);
      EXPECT_EQ(by_data.code, data_answer.code);
      EXPECT_EQ(ReadBase64(envelope, "rsa_enc.p12", kPassword).code, data_answer.code);
      const Outcome by_file = ReadFile(envelope, "rsa_enc.p12", kPassword);
      EXPECT_EQ(by_file.code, file_answer.code);
      EXPECT_EQ(by_file.plain.size(), file_answer.plain.size());
      if (by_data.code == VESK_OK) {
        EXPECT_NE(by_data.plain, plain);
        EXPECT_EQ(ReadData(envelope, "rsa_enc.p12", kPassword).plain, by_data.plain);
        EXPECT_EQ(by_file.plain, by_data.plain);
      }
    }
    // The key the block carries is still used when the block is sound.
    const Bytes sound = EnvelopeWithKeyBlock(
        c.oid, EncryptToRsaEnc(HandMadeBlock(k, 0x00, 0x02, ps, true, c.key), RSA_NO_PADDING),
        c.param, c.content);
    EXPECT_EQ(ReadData(sound, "rsa_enc.p12", kPassword).plain, plain);
    EXPECT_EQ(ReadFile(sound, "rsa_enc.p12", kPassword).plain, plain);
  }
}

TEST_F(RsaEnvelopeTest, WritersRefuseBeforeAnyOutput) {
  const Bytes plain = Fixture("plain.bin");
  struct Case {
    const char* name;
    const char* cert;
    int nid;
    VESK_RESULT want;
  } cases[] = {
      {"certificate with digitalSignature only", "rsa_sign.pem", kDes3, VESK_ERR_KEY_USAGE},
      {"certificate without keyUsage", "rsa_noku.pem", kRc4, VESK_ERR_KEY_USAGE},
      {"certificate without subject key identifier", "rsa_noski.pem", kDes3, VESK_ERR_FAILED},
      {"SM4", "rsa_enc.pem", 923, VESK_ERR_INVALID_ARG},
      {"triple DES ECB", "rsa_enc.pem", 33, VESK_ERR_INVALID_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncryptData(plain, c.cert, c.nid).code, c.want);
    std::string envelope_path;
    const Outcome file = EncryptFile(FixturePath("plain.bin"), c.cert, c.nid, &envelope_path);
    EXPECT_EQ(file.code, c.want);
    EXPECT_TRUE(file.plain.empty());
    Bytes in = plain, cert = Fixture(c.cert);
    char* text = nullptr;
    EXPECT_EQ(RSA_EncryptDataToCMSEnvelope(in.data(), static_cast<int>(in.size()), cert.data(),
                                           static_cast<int>(cert.size()), c.nid,
                                           ATL_BASE64_FLAG_NONE, &text, nullptr),
              c.want);
    EXPECT_EQ(text, nullptr);
  }

  // Data that is not there.
  Bytes cert = Fixture("rsa_enc.pem");
  unsigned char* der = nullptr;
  int der_len = -1;
  EXPECT_EQ(RSA_EncryptDataToDERCMSEnvelope(nullptr, 5, cert.data(), static_cast<int>(cert.size()),
                                            kDes3, &der, &der_len),
            VESK_ERR_INVALID_ARG);
  Bytes in = plain;
  EXPECT_EQ(RSA_EncryptDataToDERCMSEnvelope(in.data(), -1, cert.data(),
                                            static_cast<int>(cert.size()), kDes3, &der, &der_len),
            VESK_ERR_INVALID_ARG);
  EXPECT_TRUE(der == nullptr && der_len == -1);
}

TEST_F(RsaEnvelopeTest, FileWriterDeclaresLengthsBeyondIntAndRefusesWhatItCannotRead) {
  const Bytes cert = Fixture("rsa_enc.pem");
  struct Case {
    const char* name;
    int nid;
    off_t plain_size;
    uint64_t declared;
  } cases[] = {
      {"triple DES, 2 GiB - 8 bytes", kDes3, (off_t{1} << 31) - 8, uint64_t{1} << 31},
      {"RC4, 2 GiB", kRc4, off_t{1} << 31, uint64_t{1} << 31},
      {"triple DES, 4 GiB - 1 byte", kDes3, (off_t{1} << 32) - 1, uint64_t{1} << 32},
  };
  // The writer of nid over the sparse file.
  const auto writer = [&cert](int nid) {
    return [&cert, nid](FILE* in, FILE* out) {
      Bytes cert_bytes = cert;
      return RSA_EncryptFileToCMSEnvelope(in, cert_bytes.data(),
                                          static_cast<int>(cert_bytes.size()), nid, out);
    };
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SparseRun run = WriteSparse(dir_, c.plain_size, writer(c.nid));
    EXPECT_EQ(run.code, VESK_ERR_WRITE_FAULT);
    ASSERT_FALSE(run.writes.empty());
    // The headers end with the content's tag and its length octets.
    EXPECT_TRUE(EndsWith(run.writes[0], Concat(Bytes{0x80}, DerLength(c.declared))));
  }

  // A file of 4 GiB is refused before anything is written.
  const SparseRun refused = WriteSparse(dir_, off_t{1} << 32, writer(kDes3));
  EXPECT_EQ(refused.code, VESK_ERR_FAILED);
  EXPECT_TRUE(refused.writes.empty());
}

// A content node made by hand over a file of 64 bytes.
struct HandMadeContent {
  std::unique_ptr<NodeEx> node{new NodeEx};
  NodeEx* AddChunk(NodeEx* parent, int64_t start, uint64_t length) {
    NodeEx* chunk = new NodeEx;
    chunk->Tag = 0x04;
    chunk->StartPosition = start;
    chunk->ValueLength = length;
    parent->vetNodes.push_back(chunk);
    chunk->Parent = parent;
    return chunk;
  }
};

TEST_F(RsaEnvelopeTest, StreamedContentDecryptionRefusesNestedChunksAndRegionsPastTheEnd) {
  const std::string env_path = dir_.Write("content", Bytes(64, 0x5A));
  unsigned char key[24] = {1, 2, 3}, iv[8] = {4, 5, 6};

  HandMadeContent nested;
  nested.node->Tag = 0xA0;
  NodeEx* chunk = nested.AddChunk(nested.node.get(), 2, 16);
  nested.AddChunk(chunk, 4, 8);

  HandMadeContent past_end;
  past_end.node->Tag = 0x80;
  past_end.node->StartPosition = 48;
  past_end.node->ValueLength = 32;

  const struct {
    const char* name;
    NodeEx* node;
    VESK_RESULT want;
  } cases[] = {
      {"chunk with children", nested.node.get(), VESK_ERR_CMS_ENVELOPE_INVALID},
      {"region past the end of the file", past_end.node.get(), VESK_ERR_READ_FAULT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilePtr env = Open(env_path, "rb");
    const std::string plain_path = dir_ / "plain";
    FilePtr plain = Open(plain_path, "wb");
    EXPECT_EQ(DecryptFileEnvelopeContent(kDes3, key, iv, env.get(), c.node, plain.get()), c.want);
    plain.reset();
    EXPECT_TRUE(vesk_test::ReadBytes(plain_path).empty());
  }
}

TEST_F(RsaEnvelopeTest, SecretsAreWipedBeforeTheirMemoryIsReleased) {
  const Bytes key24 = HexBytes("1122334455667788 99AABBCCDDEEFF00 0F1E2D3C4B5A6978");
  const Bytes iv8 = HexBytes("8877665544332211");
  const std::string plain_text = "the plain text of a wiped envelope, long enough to find";
  Bytes plain(plain_text.begin(), plain_text.end());
  Bytes envelope = MakeEnvelope(kDes3Oid, key24, Concat(HexBytes("0408"), iv8),
                                LibraryEncrypt("DES-EDE3-CBC", key24, iv8, plain));
  Bytes cert = Fixture("rsa_enc.pem");
  const WipeCheckFiles files(dir_, "rsa_enc.p12", envelope, plain);
  // What the operations hand out is released after the watch: it holds the plain text.
  std::unique_ptr<unsigned char[]> opened, sealed;
  vesk_test::FreedMemoryWatch::Needles needles = {
      {"content key", std::string(key24.begin(), key24.end())},
      {"plain text", plain_text.substr(0, 24)}};
  {
    vesk_test::FreedMemoryWatch watch(std::move(needles));
    unsigned char* out = nullptr;
    int out_len = 0;
    EXPECT_EQ(RSA_DecryptDataFromDERCMSEnvelope(envelope.data(), static_cast<int>(envelope.size()),
                                                files.key_for_data.get(),
                                                const_cast<char*>(kPassword),
                                                &out, &out_len),
              VESK_OK);
    opened.reset(out);
    EXPECT_EQ(RSA_DecryptFileFromCMSEnvelope(files.envelope.get(), files.key_for_file.get(),
                                             const_cast<char*>(kPassword), files.plain_out.get()),
              VESK_OK);
    out = nullptr;
    EXPECT_EQ(RSA_EncryptDataToDERCMSEnvelope(plain.data(), static_cast<int>(plain.size()),
                                              cert.data(), static_cast<int>(cert.size()), kDes3,
                                              &out, &out_len),
              VESK_OK);
    sealed.reset(out);
    EXPECT_EQ(RSA_EncryptFileToCMSEnvelope(files.plain.get(), cert.data(),
                                           static_cast<int>(cert.size()), kRc4,
                                           files.envelope_out.get()),
              VESK_OK);
    EXPECT_EQ(watch.Found(), "");
  }
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(Bytes(opened.get(), opened.get() + plain.size()), plain);
}

}  // namespace
