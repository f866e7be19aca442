// SM2/SM4 envelopes. No stock tool makes or opens them, so the CLI checks them in pieces: what
// our writers make is taken apart with `openssl asn1parse`, its key opened with `pkeyutl
// -decrypt` and its content with `enc -d -sm4-cbc`; envelopes assembled from CLI pieces (in
// both key forms, also with chunked content) open with our readers. Bad PINs, recipients and
// fields are refused before any plain byte is written, declared lengths of files of 2 GiB and
// more are right, and secrets are wiped before their memory is released.
#include "DataEncryption.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include "Base64Utility.h"
#include "CMSEnvelopeOperations.h"
#include "DURuriveInit.h"
#include "SMFileCertOperations.h"
#include "envelope_test_util.h"
#include "freed_memory_watch.h"
#include "ossl_ptr.h"

namespace {

using namespace envelope_test;
using vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::TempDir;

// kRaw and kDer are the two key forms that every writer and reader takes. A reader must be given
// the form the envelope was written in: the refusal cases show an SM2Cipher key read as raw, and
// the reverse, ending in VESK_ERR_FAILED.
constexpr unsigned long kRaw = SM2_ENCRYPTED_KEY_RAW;
constexpr unsigned long kDer = SM2_ENCRYPTED_KEY_SM2CIPHER;
// The PIN that opens the key container fixtures. A different PIN ends in VESK_ERR_SM2PFX_DECRYPT
// in the refusal test.
const char kPin[] = "123456";
// These OIDs serve both sides: CliOpen expects them in the shape it parses, and MakeEnvelope
// writes them into test-made envelopes. The refusal cases swap in other OIDs for the key and
// content encryption.
const char kEnvelopeOid[] = "1.2.156.10197.6.1.4.2.3";
const char kKeyEncryptionOid[] = "1.2.156.10197.1.301.3";
const char kDataOid[] = "1.2.156.10197.6.1.4.2.1";
const char kSm4CbcOid[] = "1.2.156.10197.1.104";

// The result of one writer or reader call: its code and the bytes it handed out or wrote. The code
// starts as VESK_ERR_FAILED, so an Outcome that is never filled in cannot pass as success.
struct Outcome {
  VESK_RESULT code = VESK_ERR_FAILED;
  Bytes bytes;
};

class Sm2EnvelopeTest : public ::testing::Test {
 protected:
  // Runs before every test; an ASSERT in SetUp stops the test when the library does not
  // initialize.
  void SetUp() override { ASSERT_EQ(DURuriveInitialize(), VESK_OK); }

  // The plain text and certificate are copied into mutable buffers because the API takes non-const
  // pointers. Empty plain text goes in as nullptr with length 0. On any failure the writer must
  // leave der at nullptr and der_len at -1.
  Outcome EncryptData(const Bytes& plain, const std::string& cert, unsigned long form) {
    Bytes in = plain, cert_bytes = Fixture(cert);
    unsigned char* der = nullptr;
    int der_len = -1;
    Outcome o;
    o.code = EncryptDataToDerCMSEnvelope(in.empty() ? nullptr : in.data(),
                                         static_cast<int>(in.size()), cert_bytes.data(),
                                         static_cast<int>(cert_bytes.size()), form, &der,
                                         &der_len);
    if (o.code != VESK_OK) {
      EXPECT_TRUE(der == nullptr && der_len == -1);
    }
    o.bytes = Take(der, der_len);
    return o;
  }
  // Each call writes to a new numbered file in the test directory, so several writes in one test
  // never overwrite each other's envelopes.
  Outcome EncryptFile(const std::string& plain_path, const std::string& cert,
                      unsigned long form) {
    Bytes cert_bytes = Fixture(cert);
    const std::string envelope_path = dir_ / ("env" + std::to_string(++files_));
    FilePtr in = Open(plain_path, "rb"), out = Open(envelope_path, "wb");
    Outcome o;
    o.code = EncryptFileToDerCMSEnvelope(in.get(), cert_bytes.data(),
                                         static_cast<int>(cert_bytes.size()), form, out.get());
    // The output stream is released before the file is read back, so that bytes the writer left
    // buffered are not missed.
    out.reset();
    o.bytes = vesk_test::ReadBytes(envelope_path);
    return o;
  }

  // The readers; the key container file is opened afresh for each.
  Outcome ReadData(const Bytes& envelope, const std::string& container, const char* pin,
                   unsigned long form) {
    // The envelope is copied because the reader takes a mutable pointer. As with the writer, a
    // refused call must leave plain at nullptr and plain_len at -1.
    Bytes der = envelope;
    FilePtr pfx = Open(ContainerPath(container), "rb");
    unsigned char* plain = nullptr;
    int plain_len = -1;
    Outcome o;
    o.code = DecryptDerCMSEnvelopeData(der.data(), static_cast<int>(der.size()), pfx.get(),
                                       const_cast<char*>(pin), form, &plain, &plain_len);
    if (o.code != VESK_OK) {
      EXPECT_TRUE(plain == nullptr && plain_len == -1);
    }
    o.bytes = Take(plain, plain_len);
    return o;
  }
  // Turns the DER into Base64 with the library's own encoder and opens it through the text reader.
  // The encoded text is owned by a unique_ptr<char[]>, so it is released with delete[]. Unlike
  // ReadData, this helper does not check the outputs after a failure.
  Outcome ReadBase64(const Bytes& envelope, const std::string& container, const char* pin,
                     unsigned long form) {
    Bytes der = envelope;
    char* text = nullptr;
    int text_len = 0;
    EXPECT_EQ(Base64EncodeEx(der.data(), static_cast<int>(der.size()), &text, &text_len,
                             ATL_BASE64_FLAG_NONE),
              VESK_OK);
    std::unique_ptr<char[]> text_owner(text);
    FilePtr pfx = Open(ContainerPath(container), "rb");
    unsigned char* plain = nullptr;
    int plain_len = -1;
    Outcome o;
    o.code = DecryptBase64CMSEnvelopeData(text, text_len, pfx.get(), const_cast<char*>(pin),
                                          form, &plain, &plain_len);
    o.bytes = Take(plain, plain_len);
    return o;
  }
  // files_ is raised once here and reused for both names, so each input envelope and its plain
  // output share a number. The output is released before it is read back, as in EncryptFile.
  Outcome ReadFile(const Bytes& envelope, const std::string& container, const char* pin,
                   unsigned long form) {
    const std::string env_path = dir_.Write("in" + std::to_string(++files_), envelope);
    const std::string plain_path = dir_ / ("plain" + std::to_string(files_));
    FilePtr env = Open(env_path, "rb"), pfx = Open(ContainerPath(container), "rb");
    FilePtr out = Open(plain_path, "wb");
    Outcome o;
    o.code = DecryptDerCMSEnvelopeFile(env.get(), pfx.get(), const_cast<char*>(pin), form,
                                       out.get());
    out.reset();
    o.bytes = vesk_test::ReadBytes(plain_path);
    return o;
  }

  // A container name is a fixture, or a file of the test's directory when it starts with '/'.
  static std::string ContainerPath(const std::string& container) {
    // An empty name reads '\0' at index 0, so it is taken as a fixture name.
    return container[0] == '/' ? container : FixturePath(container);
  }

  // Lowercase hex is the form passed to the CLI's -K and -iv options below.
  std::string Hex(const Bytes& b) { return vesk_test::LowerHex(b); }

  // Takes our envelope apart with the CLI and opens it with the sm2_enc key: the plain text,
  // or {0xBA, 0xD0} when a piece is missing or does not open. *content_length is the length of
  // the encrypted content.
  Bytes CliOpen(const Bytes& envelope, unsigned long form, size_t* content_length) {
    // No case's plain text is these two bytes (the cases' plain texts are empty, 16384 bytes, or
    // as long as their content lengths imply). So a failed opening always shows up as a mismatch
    // in the caller.
    const Bytes kFailed{0xBA, 0xD0};
    const std::string path = dir_.Write("cli" + std::to_string(++files_), envelope);
    // Each element line of asn1parse gives its offset, depth, header length and content length.
    // These figures locate the fields in the envelope's own bytes.
    const vesk_test::CliResult parsed = Cli("asn1parse -inform DER -in " + path);
    EXPECT_TRUE(parsed.ok()) << parsed.output;
    // "   24:d=3  hl=2 l=   1 prim: INTEGER           :02"
    struct Element {
      size_t offset, header, length;
    };
    std::vector<Element> elements;
    std::string shape;
    size_t start = 0;
    while (start < parsed.output.size()) {
      size_t end = parsed.output.find('\n', start);
      if (end == std::string::npos) end = parsed.output.size();
      const std::string line = parsed.output.substr(start, end - start);
      start = end + 1;
      size_t offset = 0, header = 0, length = 0;
      int depth = 0, consumed = 0;
      char kind[8] = {0};
      // The pattern needs all five fields and a "prim:" or "cons:" kind followed by its colon.
      // Other lines, such as an error line, fail the match and are skipped. For the example line
      // above it yields offset 24, depth 3, header 2, length 1 and kind "prim".
      if (sscanf(line.c_str(), " %zu:d=%d hl=%zu l=%zu %7[a-z]: %n", &offset, &depth, &header,
                 &length, kind, &consumed) != 5 ||
          consumed == 0) {
        continue;
      }
      // The type and value, blanks collapsed, without the hex dump of OCTET STRINGs.
      std::string what;
      // Leading blanks are dropped and each run of blanks becomes one. So "INTEGER           :02"
      // becomes "INTEGER :02".
      for (char ch : line.substr(static_cast<size_t>(consumed))) {
        if (ch != ' ' || (!what.empty() && what.back() != ' ')) what += ch;
      }
      const size_t dump = what.find("[HEX DUMP]");
      // The dump of an OCTET STRING's bytes is cut off, so the shape does not depend on the random
      // key, IV or content.
      if (dump != std::string::npos) what.erase(dump);
      while (!what.empty() && what.back() == ' ') what.pop_back();
      // elements and the lines of shape are pushed together. Index i in elements is therefore row
      // i of want_shape.
      elements.push_back({offset, header, length});
      shape += "d=" + std::to_string(depth) + " " + what + "\n";
    }
    // The 19 rows, counted from 0, put the recipient identifier at 8, the encrypted key at 12, the
    // IV at 17 and the encrypted content at 18. Content written as one primitive [0] is expected;
    // content in several pieces would add rows and fail the comparison.
    const std::string want_shape = std::string() +
                                   "d=0 SEQUENCE\n"
                                   "d=1 OBJECT :" + kEnvelopeOid + "\n"
                                   "d=1 cont [ 0 ]\n"
                                   "d=2 SEQUENCE\n"
                                   "d=3 INTEGER :02\n"
                                   "d=3 SET\n"
                                   "d=4 SEQUENCE\n"
                                   "d=5 INTEGER :02\n"
                                   "d=5 cont [ 0 ]\n"
                                   "d=5 SEQUENCE\n"
                                   "d=6 OBJECT :" + kKeyEncryptionOid + "\n"
                                   "d=6 NULL\n"
                                   "d=5 OCTET STRING\n"
                                   "d=3 SEQUENCE\n"
                                   "d=4 OBJECT :" + kDataOid + "\n"
                                   "d=4 SEQUENCE\n"
                                   "d=5 OBJECT :" + kSm4CbcOid + "\n"
                                   "d=5 OCTET STRING\n"
                                   "d=4 cont [ 0 ]\n";
    EXPECT_EQ(shape, want_shape);
    // Returning here guarantees that value() below only indexes elements when all 19 rows are
    // present.
    if (shape != want_shape) return kFailed;
    auto value = [&](size_t index) {
      const Element& e = elements[index];
      // Both ends are clamped to the envelope's size, so a declared length that runs past the end
      // gives a shorter value instead of a read outside the buffer.
      const size_t from = std::min(e.offset + e.header, envelope.size());
      return Bytes(envelope.begin() + static_cast<long>(from),
                   envelope.begin() + static_cast<long>(std::min(from + e.length, envelope.size())));
    };
    // The recipient identifier must equal the subject key identifier of the certificate the
    // envelope was written to.
    EXPECT_EQ(value(8), SubjectKeyId("sm2_enc.pem")) << "rid";
    Bytes encrypted_key = value(12);
    const Bytes iv = value(17), content = value(18);
    *content_length = content.size();
    EXPECT_EQ(iv.size(), 16u);
    // In raw form a 16-byte content key encrypts to 112 bytes: 32 of X, 32 of Y, 16 of C2 and 32
    // of C3. It is rebuilt as SM2Cipher because that is the form pkeyutl decrypts.
    if (form == kRaw) {
      EXPECT_EQ(encrypted_key.size(), 112u);
      if (encrypted_key.size() != 112) return kFailed;
      encrypted_key = RawToSM2Cipher(encrypted_key);
    }

    const std::string ek_path = dir_.Write("ek" + std::to_string(files_), encrypted_key);
    const std::string key_path = ek_path + ".key";
    // The fixture private key must recover exactly the 16-byte SM4 content key.
    const vesk_test::CliResult key = Cli("pkeyutl -decrypt -inkey " + FixturePath("sm2_enc.key") +
                                         " -in " + ek_path + " -out " + key_path);
    EXPECT_TRUE(key.ok()) << key.output;
    const Bytes content_key = vesk_test::ReadBytes(key_path);
    EXPECT_EQ(content_key.size(), 16u);
    if (!key.ok() || content_key.size() != 16) return kFailed;

    const std::string content_path = dir_.Write("content" + std::to_string(files_), content);
    const std::string plain_path = content_path + ".plain";
    // The enc tool removes the CBC padding itself, so a good key and IV give back the exact plain
    // text.
    const vesk_test::CliResult plain =
        Cli("enc -d -sm4-cbc -K " + Hex(content_key) + " -iv " + Hex(iv) + " -in " +
            content_path + " -out " + plain_path);
    EXPECT_TRUE(plain.ok()) << plain.output;
    return plain.ok() ? vesk_test::ReadBytes(plain_path) : kFailed;
  }

  // X || Y || C2 || C3 as SM2Cipher { INTEGER X, INTEGER Y, OCTET STRING C3, OCTET STRING C2 }.
  static Bytes RawToSM2Cipher(const Bytes& raw) {
    // INTEGER values are made minimal. Leading zero bytes are stripped while the next byte stays
    // below 0x80, and one zero byte is put back when the top bit is set; for example, an X
    // starting with 0x9F becomes 33 bytes starting 00 9F. Every length is written as a single
    // byte, which holds for a 16-byte key: 35 + 35 + 34 + 18 = 122 body bytes at most, below 128.
    auto tlv = [](unsigned char tag, Bytes value) {
      if (tag == 0x02) {
        while (value.size() > 1 && value[0] == 0 && value[1] < 0x80) value.erase(value.begin());
        if (value[0] >= 0x80) value.insert(value.begin(), 0);
      }
      Bytes out{tag, static_cast<unsigned char>(value.size())};
      return Concat(out, value);
    };
    const auto at = [&](size_t from, size_t n) {
      return Bytes(raw.begin() + static_cast<long>(from), raw.begin() + static_cast<long>(from + n));
    };
    // The size of C2 is what remains after X, Y and C3. For example, 112 − 96 gives 16.
    const size_t c2 = raw.size() - 96;
    const Bytes body = Concat(Concat(tlv(0x02, at(0, 32)), tlv(0x02, at(32, 32))),
                              Concat(tlv(0x04, at(64 + c2, 32)), tlv(0x04, at(64, c2))));
    return Concat(Bytes{0x30, static_cast<unsigned char>(body.size())}, body);
  }

  // dir_ is a fresh temporary directory for each test. files_ numbers the files the helpers write
  // into it.
  TempDir dir_;
  int files_ = 0;
};

// Each case runs in both key forms. Its envelope is opened three ways: by the CLI in pieces, by
// the data reader and by the file reader.
TEST_F(Sm2EnvelopeTest, OurEnvelopesOpenWithTheCliInPiecesAndWithOurReaders) {
  const Bytes plain = Fixture("plain.bin"), big = Fixture("big.bin");
  const Bytes block(16384, 0x3C);
  const std::string empty_path = dir_.Write("empty", Bytes{});
  const std::string block_path = dir_.Write("block", block);
  struct Case {
    const char* name;
    bool file;
    const Bytes& plain;
    std::string plain_path;
    size_t content_length;
  } cases[] = {
      {"data", false, plain, "", 48},
      {"file of three blocks", true, big, FixturePath("big.bin"), 40016},
      // One padding block for nothing; a whole block of plain text and one of padding.
      {"empty file", true, Bytes(), empty_path, 16},
      {"file of one whole block", true, block, block_path, 16400},
  };
  // CBC padding always adds 1 to 16 bytes. So an empty file gives 16 content bytes and exactly
  // 16384 plain bytes give 16400.
  for (unsigned long form : {kRaw, kDer}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (form == kRaw ? ", raw key" : ", SM2Cipher key"));
      const Outcome made = c.file ? EncryptFile(c.plain_path, "sm2_enc.pem", form)
                                  : EncryptData(c.plain, "sm2_enc.pem", form);
      ASSERT_EQ(made.code, VESK_OK);
      size_t content_length = 0;
      // CliOpen also reports the content length, which is checked against the case's padded
      // length.
      EXPECT_EQ(CliOpen(made.bytes, form, &content_length), c.plain);
      EXPECT_EQ(content_length, c.content_length);

      const Outcome by_data = ReadData(made.bytes, "sm2_enc_container.b64", kPin, form);
      EXPECT_EQ(by_data.code, VESK_OK);
      EXPECT_EQ(by_data.bytes, c.plain);
      const Outcome by_file = ReadFile(made.bytes, "sm2_enc_container.b64", kPin, form);
      EXPECT_EQ(by_file.code, VESK_OK);
      EXPECT_EQ(by_file.bytes, c.plain);
    }
  }
}

// The library's Base64 of der laid out as the flags ask: without '=' for ATL_BASE64_FLAG_NOPAD,
// in 76-character lines joined by CR LF unless ATL_BASE64_FLAG_NOCRLF (and, as the encoder
// does, with a CR LF after a last line that holds a whole 57 bytes).
std::string LibraryBase64(const Bytes& der, unsigned long flags) {
  // EVP_EncodeBlock writes 4 characters per 3 bytes, with no line breaks, plus a terminating NUL.
  // The +1 is room for that NUL, and the returned count excludes it.
  std::string text(4 * ((der.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), der.data(),
                                static_cast<int>(der.size()));
  text.resize(static_cast<size_t>(n));
  // Each flag is compared as a whole value; the test passes one flag at a time.
  if (flags == ATL_BASE64_FLAG_NOPAD) {
    while (!text.empty() && text.back() == '=') text.pop_back();
  }
  if (flags == ATL_BASE64_FLAG_NOCRLF) return text;
  std::string lines;
  for (size_t at = 0; at < text.size(); at += 76) {
    if (at > 0) lines += "\r\n";
    lines += text.substr(at, 76);
  }
  // 57 bytes fill exactly one 76-character line. For example, a 114-byte envelope gives two full
  // lines joined by CR LF and then one more CR LF.
  if (!der.empty() && der.size() % 57 == 0) lines += "\r\n";
  return lines;
}

// The Base64 envelope writer lays its text out as each flag asks, and the reader opens the text
// again, in both key forms. Content of 16, 32 and 48 bytes gives raw-form envelopes of each
// length modulo 3, so some of them need padding.
TEST_F(Sm2EnvelopeTest, Base64WriterFollowsItsFlags) {
  // padded is set only when a NONE or NOPAD run met an envelope length that is not a multiple of
  // 3. It makes sure the Base64 '=' handling was actually exercised.
  bool padded = false;
  for (unsigned long form : {kRaw, kDer}) {
    for (unsigned long flags :
         {ATL_BASE64_FLAG_NONE, ATL_BASE64_FLAG_NOPAD, ATL_BASE64_FLAG_NOCRLF}) {
      // With CBC padding these sizes give 16, 32 and 48 content bytes: 1 pads to 16, 17 to 32 and
      // 33 to 48.
      for (size_t size : {1, 17, 33}) {
        SCOPED_TRACE(std::to_string(form) + " / " + std::to_string(flags) + " / " +
                     std::to_string(size));
        Bytes in(size, 0x5A), cert = Fixture("sm2_enc.pem");
        char* text = nullptr;
        int text_len = 0;
        ASSERT_EQ(EncryptDataToBase64CMSEnvelope(in.data(), static_cast<int>(in.size()),
                                                 cert.data(), static_cast<int>(cert.size()), form,
                                                 &text, &text_len, flags),
                  VESK_OK);
        std::unique_ptr<char[]> text_owner(text);
        const std::string written(text, static_cast<size_t>(text_len));
        unsigned char* der = nullptr;
        int der_len = 0;
        // The envelope differs on each run, so the writer's text is decoded and re-encoded by
        // LibraryBase64. The comparison then checks only the layout the flags ask for.
        ASSERT_EQ(Base64DecodeEx(text, text_len, &der, &der_len), VESK_OK);
        const Bytes envelope = Take(der, der_len);
        EXPECT_EQ(written, LibraryBase64(envelope, flags));
        padded = padded || (flags != ATL_BASE64_FLAG_NOCRLF && envelope.size() % 3 != 0);

        // The reader is handed the writer's own text with its line breaks and missing padding
        // intact.
        FilePtr pfx = Open(FixturePath("sm2_enc_container.b64"), "rb");
        unsigned char* out = nullptr;
        int out_len = 0;
        ASSERT_EQ(DecryptBase64CMSEnvelopeData(text, text_len, pfx.get(),
                                               const_cast<char*>(kPin), form, &out, &out_len),
                  VESK_OK);
        EXPECT_EQ(Take(out, out_len), in);
      }
    }
  }
  EXPECT_TRUE(padded) << "no envelope length needed padding";
}

// Each fixture is paired with the key form it was built in. The .ber fixture holds its content in
// several pieces.
TEST_F(Sm2EnvelopeTest, EnvelopesAssembledFromCliPiecesOpenWithOurReaders) {
  const Bytes plain = Fixture("plain.bin"), big = Fixture("big.bin");
  const struct {
    const char* fixture;
    unsigned long form;
    const Bytes& want;
  } cases[] = {
      {"sm2_env_0x10000.der", kRaw, plain},
      {"sm2_env_0x20000.der", kDer, plain},
      {"sm2_env_big_0x10000.der", kRaw, big},
      {"sm2_env_big_0x20000.der", kDer, big},
      // Content in three chunks whose bounds are not block bounds.
      {"sm2_env_big_chunked_0x20000.ber", kDer, big},
  };
  // Every fixture must open to the same plain text through the data, Base64 and file readers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Bytes envelope = Fixture(c.fixture);
    const Outcome by_data = ReadData(envelope, "sm2_enc_container.b64", kPin, c.form);
    EXPECT_EQ(by_data.code, VESK_OK);
    EXPECT_EQ(by_data.bytes, c.want);
    const Outcome by_base64 = ReadBase64(envelope, "sm2_enc_container.b64", kPin, c.form);
    EXPECT_EQ(by_base64.code, VESK_OK);
    EXPECT_EQ(by_base64.bytes, c.want);
    const Outcome by_file = ReadFile(envelope, "sm2_enc_container.b64", kPin, c.form);
    EXPECT_EQ(by_file.code, VESK_OK);
    EXPECT_EQ(by_file.bytes, c.want);
  }
}

// X and Y of a fixture certificate's key, by the library.
void PublicKeyOf(const std::string& cert_name, Bytes* x, Bytes* y) {
  const cryptoext::X509Ptr cert = FixtureCert(cert_name);
  // cert may be null when the fixture does not load; the ASSERT below then ends this function.
  cryptoext::PkeyPtr key(cert ? X509_get_pubkey(cert.get()) : nullptr);
  BIGNUM *bx = nullptr, *by = nullptr;
  ASSERT_TRUE(key && EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &bx) == 1 &&
              EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &by) == 1);
  x->assign(32, 0);
  y->assign(32, 0);
  // BN_bn2binpad left-pads with zeros, so a coordinate with leading zero bytes still fills all 32
  // bytes.
  BN_bn2binpad(bx, x->data(), 32);
  BN_bn2binpad(by, y->data(), 32);
  BN_free(bx);
  BN_free(by);
}

// An envelope to sm2_enc with the fields given; the key in the SM2Cipher form.
Bytes MakeEnvelope(const char* key_encryption_oid, const char* content_oid, const Bytes& key,
                   const Bytes& param, const Bytes& content) {
  // The content key is encrypted with SM2 to the certificate's public point, turned into SM2Cipher
  // form, and wrapped with the given OIDs, IV parameter and content as they stand. This lets a
  // test write fields the readers should refuse. Each input is copied because the encoders take
  // mutable pointers.
  Bytes x, y, k = key;
  PublicKeyOf("sm2_enc.pem", &x, &y);
  unsigned char *raw = nullptr, *ek = nullptr, *der = nullptr;
  int raw_len = 0, ek_len = 0, der_len = 0;
  EXPECT_EQ(SM2_Encrypt(k.data(), static_cast<int>(k.size()), x.data(), 32, y.data(), 32, &raw,
                        &raw_len),
            VESK_OK);
  Bytes raw_key = Take(raw, raw_len);
  EXPECT_EQ(Encode_SM2Cipher(raw_key.data(), static_cast<int>(raw_key.size()), &ek, &ek_len),
            VESK_OK);
  Bytes encrypted_key = Take(ek, ek_len);
  Bytes rid = SubjectKeyId("sm2_enc.pem"), p = param, c = content;
  EXPECT_EQ(Encode_CMSEnvelope(kEnvelopeOid, rid.data(), static_cast<int>(rid.size()),
                               key_encryption_oid, encrypted_key.data(),
                               static_cast<int>(encrypted_key.size()), kDataOid, content_oid,
                               p.data(), static_cast<int>(p.size()), c.data(),
                               static_cast<int>(c.size()), &der, &der_len),
            VESK_OK);
  return Take(der, der_len);
}

// The encrypted private key of a key container fixture.
Bytes EncryptedPrivateKey(const std::string& container) {
  // The container is Base64 text of the PFX; ParseSM2PFX takes out its encrypted private key, and
  // nullptr is passed for the certificate outputs.
  const Bytes text = Fixture(container);
  unsigned char *der = nullptr, *key = nullptr;
  int der_len = 0, key_len = 0;
  EXPECT_EQ(Base64DecodeEx(reinterpret_cast<const char*>(text.data()),
                           static_cast<int>(text.size()), &der, &der_len),
            VESK_OK);
  Bytes pfx = Take(der, der_len);
  EXPECT_EQ(ParseSM2PFX(pfx.data(), static_cast<int>(pfx.size()), &key, &key_len, nullptr,
                        nullptr),
            VESK_OK);
  return Take(key, key_len);
}

TEST_F(Sm2EnvelopeTest, ReadersRefuseBadPinsRecipientsAndFieldsBeforeWritingAnything) {
  // A fixed key and IV let the test encrypt the content with the library and know the plain text
  // each envelope should open to.
  const Bytes key = HexBytes("00112233445566778899AABBCCDDEEFF");
  const Bytes iv = HexBytes("0F0E0D0C0B0A09080706050403020100");
  const Bytes plain = Fixture("plain.bin"), content = LibraryEncrypt("SM4-CBC", key, iv, plain);
  // 0x04 0x10 is the DER header of a 16-byte OCTET STRING, so iv_param is the IV as the envelope's
  // parameter field.
  const Bytes iv_param = Concat(HexBytes("0410"), iv);

  // A wrong PIN under which the container's key still decrypts with valid padding (about one
  // PIN in 256): only the key's own checks tell it from the right one.
  const Bytes encrypted_private_key = EncryptedPrivateKey("sm2_enc_container.b64");
  std::string padding_pin;
  // PINs "wrong0", "wrong1" and so on are tried until the private key decrypts with valid padding,
  // about 256 tries on average. Every output is taken, whether or not the try succeeds.
  for (int i = 0; padding_pin.empty() && i < 100000; ++i) {
    const std::string pin = "wrong" + std::to_string(i);
    Bytes in = encrypted_private_key;
    unsigned char* out = nullptr;
    int out_len = 0;
    if (SM4DecryptByPin(in.data(), static_cast<int>(in.size()), pin.c_str(), &out, &out_len) ==
        VESK_OK) {
      padding_pin = pin;
    }
    Take(out, out_len);
  }
  ASSERT_FALSE(padding_pin.empty());

  // A key container file that cannot be read (open for writing only).
  const std::string unreadable = dir_.Write("container.b64", Fixture("sm2_enc_container.b64"));
  struct Case {
    const char* name;
    Bytes envelope;
    std::string container;
    std::string pin;
    unsigned long form;
    // The data and file readers are expected separately because only the file reader compares the
    // recipient and the algorithm OIDs.
    VESK_RESULT want_data, want_file;
  } cases[] = {
      {"wrong PIN", Fixture("sm2_env_0x20000.der"), "sm2_enc_container.b64", "654321", kDer,
       VESK_ERR_SM2PFX_DECRYPT, VESK_ERR_SM2PFX_DECRYPT},
      {"wrong PIN with valid padding", Fixture("sm2_env_0x20000.der"), "sm2_enc_container.b64",
       padding_pin, kDer, VESK_ERR_SM2PFX_DECRYPT, VESK_ERR_SM2PFX_DECRYPT},
      {"form 0", Fixture("sm2_env_0x20000.der"), "sm2_enc_container.b64", kPin, 0,
       VESK_ERR_INVALID_ARG, VESK_ERR_INVALID_ARG},
      {"SM2Cipher key read as raw", Fixture("sm2_env_0x20000.der"), "sm2_enc_container.b64", kPin,
       kRaw, VESK_ERR_FAILED, VESK_ERR_FAILED},
      {"raw key read as SM2Cipher", Fixture("sm2_env_0x10000.der"), "sm2_enc_container.b64", kPin,
       kDer, VESK_ERR_FAILED, VESK_ERR_FAILED},
      // Only the file reader compares the recipient and the algorithms.
      {"another recipient's container", Fixture("sm2_env_0x20000.der"), "sm2_other_container.b64",
       kPin, kDer, VESK_ERR_FAILED, VESK_ERR_CMS_RECIPIENT},
      {"other key encryption",
       MakeEnvelope("1.2.156.10197.1.301.1", kSm4CbcOid, key, iv_param, content),
       "sm2_enc_container.b64", kPin, kDer, VESK_OK, VESK_ERR_CMS_ENVELOPE_INVALID},
      {"other content encryption",
       MakeEnvelope(kKeyEncryptionOid, "1.2.156.10197.1.104.2", key, iv_param, content),
       "sm2_enc_container.b64", kPin, kDer, VESK_OK, VESK_ERR_CMS_ENVELOPE_INVALID},
      // SM4-CBC reads 16 bytes of IV and of key whatever the envelope holds.
      {"1-byte IV", MakeEnvelope(kKeyEncryptionOid, kSm4CbcOid, key, HexBytes("040155"), content),
       "sm2_enc_container.b64", kPin, kDer, VESK_ERR_CMS_ENVELOPE_INVALID,
       VESK_ERR_CMS_ENVELOPE_INVALID},
      {"5-byte key",
       MakeEnvelope(kKeyEncryptionOid, kSm4CbcOid, Bytes(key.begin(), key.begin() + 5), iv_param,
                    content),
       "sm2_enc_container.b64", kPin, kDer, VESK_ERR_CMS_ENVELOPE_INVALID,
       VESK_ERR_CMS_ENVELOPE_INVALID},
      {"container that cannot be read", Fixture("sm2_env_0x20000.der"), unreadable, kPin, kDer,
       VESK_ERR_READ_FAULT, VESK_ERR_READ_FAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome by_data, by_file;
    // ReadData and ReadFile open containers with "rb", so the unreadable container is driven by
    // hand here with its write-only stream.
    if (c.container == unreadable) {
      // Opened for writing only: sizing works, reading fails.
      for (Outcome* o : {&by_data, &by_file}) {
        FilePtr pfx = Open(unreadable, "ab");
        Bytes der = c.envelope;
        unsigned char* out = nullptr;
        int out_len = -1;
        if (o == &by_data) {
          o->code = DecryptDerCMSEnvelopeData(der.data(), static_cast<int>(der.size()), pfx.get(),
                                              const_cast<char*>(kPin), kDer, &out, &out_len);
          // Even when the reader fails partway on the container stream, its outputs must stay as
          // given.
          EXPECT_TRUE(out == nullptr && out_len == -1);
        } else {
          const std::string env_path = dir_.Write("unreadable_env", der);
          FilePtr env = Open(env_path, "rb"), plain_out = Open(dir_ / "unreadable_out", "wb");
          o->code = DecryptDerCMSEnvelopeFile(env.get(), pfx.get(), const_cast<char*>(kPin), kDer,
                                              plain_out.get());
          plain_out.reset();
          o->bytes = vesk_test::ReadBytes(dir_ / "unreadable_out");
        }
      }
    } else {
      by_data = ReadData(c.envelope, c.container, c.pin.c_str(), c.form);
      by_file = ReadFile(c.envelope, c.container, c.pin.c_str(), c.form);
    }
    EXPECT_EQ(by_data.code, c.want_data);
    // The plain text is compared only for cases in which the data reader is expected to open the
    // envelope.
    if (c.want_data == VESK_OK) {
      EXPECT_EQ(by_data.bytes, plain);
    }
    EXPECT_EQ(by_file.code, c.want_file);
    // The file reader must write nothing on any refusal, including cases where the data reader
    // still opens the same envelope.
    EXPECT_TRUE(by_file.bytes.empty()) << by_file.bytes.size() << " bytes written";
  }

  // A test-made envelope with sound fields opens: the refusals above are the fields' doing.
  const Bytes sound = MakeEnvelope(kKeyEncryptionOid, kSm4CbcOid, key, iv_param, content);
  EXPECT_EQ(ReadData(sound, "sm2_enc_container.b64", kPin, kDer).bytes, plain);
  EXPECT_EQ(ReadFile(sound, "sm2_enc_container.b64", kPin, kDer).bytes, plain);
}

// Each bad certificate or form goes through the data, file and Base64 writers, and each writer
// must give the case's code.
TEST_F(Sm2EnvelopeTest, WritersRefuseBeforeAnyOutput) {
  const Bytes plain = Fixture("plain.bin");
  const struct {
    const char* name;
    const char* cert;
    unsigned long form;
    VESK_RESULT want;
  } cases[] = {
      {"certificate with digitalSignature only", "sm2_sign.pem", kDer, VESK_ERR_KEY_USAGE},
      {"certificate without keyUsage", "sm2_noku.pem", kRaw, VESK_ERR_KEY_USAGE},
      {"RSA certificate", "rsa_enc.pem", kDer, VESK_ERR_FAILED},
      {"form 0", "sm2_enc.pem", 0, VESK_ERR_INVALID_ARG},
      {"form 0x30000", "sm2_enc.pem", 0x30000, VESK_ERR_INVALID_ARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncryptData(plain, c.cert, c.form).code, c.want);
    const Outcome file = EncryptFile(FixturePath("plain.bin"), c.cert, c.form);
    EXPECT_EQ(file.code, c.want);
    EXPECT_TRUE(file.bytes.empty());
    Bytes in = plain, cert = Fixture(c.cert);
    char* text = nullptr;
    // The length output is nullptr here, and the expected code is still the case's own.
    EXPECT_EQ(EncryptDataToBase64CMSEnvelope(in.data(), static_cast<int>(in.size()), cert.data(),
                                             static_cast<int>(cert.size()), c.form, &text,
                                             nullptr, ATL_BASE64_FLAG_NONE),
              c.want);
    // A refused Base64 writer leaves the text pointer untouched.
    EXPECT_EQ(text, nullptr);
  }

  // Data that is not there.
  Bytes cert = Fixture("sm2_enc.pem"), in = plain;
  unsigned char* der = nullptr;
  int der_len = -1;
  // Null data with a positive length, and a negative length, are refused. Both calls must leave
  // der and der_len as they were.
  EXPECT_EQ(EncryptDataToDerCMSEnvelope(nullptr, 5, cert.data(), static_cast<int>(cert.size()),
                                        kDer, &der, &der_len),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(EncryptDataToDerCMSEnvelope(in.data(), -1, cert.data(), static_cast<int>(cert.size()),
                                        kDer, &der, &der_len),
            VESK_ERR_INVALID_ARG);
  EXPECT_TRUE(der == nullptr && der_len == -1);
}

// Plain sizes of 2^31 − 16 and 2^32 − 1 bytes pad to 2^31 and 2^32 content bytes. These content
// lengths do not fit in an int.
TEST_F(Sm2EnvelopeTest, FileWriterDeclaresLengthsBeyondIntAndStopsAtAShortWrite) {
  const Bytes cert = Fixture("sm2_enc.pem");
  const struct {
    const char* name;
    off_t plain_size;
    uint64_t declared;
  } cases[] = {
      {"2 GiB - 16 bytes", (off_t{1} << 31) - 16, uint64_t{1} << 31},
      {"4 GiB - 1 byte", (off_t{1} << 32) - 1, uint64_t{1} << 32},
  };
  // The certificate is copied into a mutable buffer on each call, as the writer's signature
  // requires.
  const auto writer = [&cert](FILE* in, FILE* out) {
    Bytes cert_bytes = cert;
    return EncryptFileToDerCMSEnvelope(in, cert_bytes.data(), static_cast<int>(cert_bytes.size()),
                                       kDer, out);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The write after the room is used up fails, and the writer stops.
    const SparseRun run = WriteSparse(dir_, c.plain_size, writer);
    EXPECT_EQ(run.code, VESK_ERR_WRITE_FAULT);
    ASSERT_FALSE(run.writes.empty());
    // The first write must end with the content's [0] tag 0x80 and the padded length in DER. For
    // 2^31 that is 84 80 00 00 00.
    EXPECT_TRUE(EndsWith(run.writes[0], Concat(Bytes{0x80}, DerLength(c.declared))));
  }

  // A file of 4 GiB is refused before anything is written.
  const SparseRun refused = WriteSparse(dir_, off_t{1} << 32, writer);
  EXPECT_EQ(refused.code, VESK_ERR_FAILED);
  EXPECT_TRUE(refused.writes.empty());
}

TEST_F(Sm2EnvelopeTest, SecretsAreWipedBeforeTheirMemoryIsReleased) {
  // The content key and plain text are needles for the watch, so the envelope is built here from
  // known values.
  const Bytes key = HexBytes("A1B2C3D4E5F60718293A4B5C6D7E8F90");
  const Bytes iv = HexBytes("1020304050607080 90A0B0C0D0E0F000");
  const std::string plain_text = "the plain text of a wiped SM2 envelope, long enough to find";
  Bytes plain(plain_text.begin(), plain_text.end());
  Bytes envelope = MakeEnvelope(kKeyEncryptionOid, kSm4CbcOid, key, Concat(HexBytes("0410"), iv),
                                LibraryEncrypt("SM4-CBC", key, iv, plain));
  // The recipient's private key d, by the library.
  Bytes d(32);
  {
    FilePtr fp = Open(FixturePath("sm2_enc.key"), "rb");
    cryptoext::PkeyPtr pkey(PEM_read_PrivateKey(fp.get(), nullptr, nullptr, nullptr));
    BIGNUM* bn = nullptr;
    ASSERT_TRUE(pkey && EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &bn) == 1);
    // d is copied out as 32 bytes so the watch can look for the private key. BN_clear_free wipes
    // the BIGNUM before it is freed.
    BN_bn2binpad(bn, d.data(), 32);
    BN_clear_free(bn);
  }
  Bytes cert = Fixture("sm2_enc.pem");
  // Each operation below gets its own stream from these files: a container for each reader, the
  // envelope, the plain output, the plain input and the envelope output.
  const WipeCheckFiles files(dir_, "sm2_enc_container.b64", envelope, plain);
  // What the operations hand out is released after the watch: it holds the plain text.
  std::unique_ptr<unsigned char[]> opened, sealed;
  vesk_test::FreedMemoryWatch::Needles needles = {
      {"private key", std::string(d.begin(), d.end())},
      {"content key", std::string(key.begin(), key.end())},
      {"plain text", plain_text.substr(0, 24)}};
  {
    // The watch covers both readers and both writers. Any needle found in memory freed during its
    // lifetime is named by Found.
    vesk_test::FreedMemoryWatch watch(std::move(needles));
    unsigned char* out = nullptr;
    int out_len = 0;
    EXPECT_EQ(DecryptDerCMSEnvelopeData(envelope.data(), static_cast<int>(envelope.size()),
                                        files.key_for_data.get(), const_cast<char*>(kPin), kDer,
                                        &out, &out_len),
              VESK_OK);
    opened.reset(out);
    EXPECT_EQ(DecryptDerCMSEnvelopeFile(files.envelope.get(), files.key_for_file.get(),
                                        const_cast<char*>(kPin), kDer, files.plain_out.get()),
              VESK_OK);
    // out is reset so the writer's call starts from nullptr, as the earlier reader output now
    // belongs to opened.
    out = nullptr;
    EXPECT_EQ(EncryptDataToDerCMSEnvelope(plain.data(), static_cast<int>(plain.size()),
                                          cert.data(), static_cast<int>(cert.size()), kRaw, &out,
                                          &out_len),
              VESK_OK);
    sealed.reset(out);
    EXPECT_EQ(EncryptFileToDerCMSEnvelope(files.plain.get(), cert.data(),
                                          static_cast<int>(cert.size()), kDer,
                                          files.envelope_out.get()),
              VESK_OK);
    // An empty name means no needle was found in any memory released inside the watch.
    EXPECT_EQ(watch.Found(), "");
  }
  ASSERT_NE(opened, nullptr);
  // The buffer kept past the watch still holds the opened plain text.
  EXPECT_EQ(Bytes(opened.get(), opened.get() + plain.size()), plain);
}

}  // namespace
