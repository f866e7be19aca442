// The CMS EnvelopedData layout: envelopes written by the stock openssl CLI (fixtures in
// data/cms, made by data/cms/make_cms_fixtures.sh) decode and encode again byte for byte,
// streamed content is joined from its chunks, malformed envelopes are refused by both readers,
// and the writers refuse lengths that do not describe their bytes or cannot be encoded.
#include "CMSEnvelopeOperations.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include "dururive_test_util.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace {

using vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::TempDir;
using NodePtr = std::unique_ptr<NodeEx>;

using vesk_test::FilePtr;

const char kRsaEnvelope[] = "1.2.840.113549.1.7.3";
const char kRsaData[] = "1.2.840.113549.1.7.1";
const char kSm2Envelope[] = "1.2.156.10197.6.1.4.2.3";
const char kSm2Data[] = "1.2.156.10197.6.1.4.2.1";
const char kRsaEncryption[] = "1.2.840.113549.1.1.1";
const char kDes3Cbc[] = "1.2.840.113549.3.7";

std::string FixturePath(const std::string& name) {
  return std::string(VESK_TEST_DATA_DIR) + "/cms/" + name;
}

Bytes Fixture(const std::string& name) { return FixtureFile(FixturePath(name)); }

// The subject key identifier of a PEM certificate of the fixtures.
Bytes SubjectKeyId(const std::string& name) {
  Bytes ski;
  if (FILE* fp = fopen(FixturePath(name).c_str(), "rb")) {
    if (X509* cert = PEM_read_X509(fp, nullptr, nullptr, nullptr)) {
      if (const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(cert)) {
        ski.assign(id->data, id->data + id->length);
      }
      X509_free(cert);
    }
    fclose(fp);
  }
  EXPECT_FALSE(ski.empty()) << name;
  return ski;
}

// One TLV with a definite length.
Bytes Tlv(unsigned char tag, const Bytes& value) {
  const size_t n = value.size();
  Bytes out;
  out.reserve(4 + n);
  out.push_back(tag);
  if (n >= 256) {
    out.push_back(0x82);
    out.push_back(static_cast<unsigned char>(n >> 8));
  } else if (n >= 128) {
    out.push_back(0x81);
  }
  out.push_back(static_cast<unsigned char>(n));
  for (unsigned char byte : value) out.push_back(byte);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out = Concat(out, part);
  return out;
}

Bytes Take(unsigned char* data, int length) {
  Bytes out(data, data + (data != nullptr ? length : 0));
  delete[] data;
  return out;
}

std::string TakeText(char* text, int length) {
  EXPECT_EQ(strlen(text), static_cast<size_t>(length));
  std::string out(text);
  delete[] text;
  return out;
}

// What a reader hands out. The file reader's content is read from the regions of its node.
struct Fields {
  VESK_RESULT result = VESK_OK;
  Bytes rid, key, content, param;
  bool param_null = false;
  std::string key_oid, content_oid;
  size_t chunks = 0;  // file reader: children of the content node
};

Fields ReadMemory(const Bytes& der) {
  // An exact-size copy, so that a read past the envelope is caught by the sanitizers.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[der.empty() ? 1 : der.size()]);
  if (!der.empty()) memcpy(copy.get(), der.data(), der.size());
  unsigned char *rid = nullptr, *key = nullptr, *content = nullptr, *param = nullptr;
  char *key_oid = nullptr, *content_oid = nullptr;
  int rid_len = -7, key_len = -7, content_len = -7, key_oid_len = -7, content_oid_len = -7,
      param_len = -7;
  Fields f;
  f.result = Decode_CMSEnvelopeData(copy.get(), static_cast<int>(der.size()), &rid, &rid_len, &key,
                                    &key_len, &content, &content_len, &key_oid, &key_oid_len,
                                    &content_oid, &content_oid_len, &param, &param_len);
  if (f.result != VESK_OK) {
    EXPECT_TRUE(rid == nullptr && key == nullptr && content == nullptr && param == nullptr &&
                key_oid == nullptr && content_oid == nullptr);
    EXPECT_TRUE(rid_len == -7 && key_len == -7 && content_len == -7 && key_oid_len == -7 &&
                content_oid_len == -7 && param_len == -7);
    return f;
  }
  f.rid = Take(rid, rid_len);
  f.key = Take(key, key_len);
  f.content = Take(content, content_len);
  f.param_null = param == nullptr;
  f.param = Take(param, param_len);
  f.key_oid = TakeText(key_oid, key_oid_len);
  f.content_oid = TakeText(content_oid, content_oid_len);
  return f;
}

// The content as a streamed reader takes it from the node: its own region without children,
// else its children's regions in order.
Bytes JoinRegions(const NodeEx* node, FILE* fp) {
  std::vector<const NodeEx*> parts;
  if (node->vetNodes.empty()) parts.push_back(node);
  for (const NodeEx* chunk : node->vetNodes) {
    EXPECT_EQ(chunk->Tag, 0x04);
    EXPECT_TRUE(chunk->vetNodes.empty());
    parts.push_back(chunk);
  }
  Bytes out;
  for (const NodeEx* part : parts) {
    Bytes region(part->ValueLength);
    EXPECT_EQ(part->File, fp);
    EXPECT_EQ(fseeko(fp, part->StartPosition, SEEK_SET), 0);
    EXPECT_EQ(fread(region.data(), 1, region.size(), fp), region.size());
    out = Concat(out, region);
  }
  return out;
}

// The file reader with every output requested; the file position must be the caller's again.
Fields ReadFile(FILE* fp) {
  const off_t before = ftello(fp);
  unsigned char *rid = nullptr, *key = nullptr, *param = nullptr;
  char *key_oid = nullptr, *content_oid = nullptr;
  NodeEx* node = nullptr;
  int rid_len = -7, key_len = -7, key_oid_len = -7, content_oid_len = -7, param_len = -7;
  Fields f;
  f.result = Decode_CMSEnvelopeFile(fp, &rid, &rid_len, &key, &key_len, &node, &key_oid,
                                    &key_oid_len, &content_oid, &content_oid_len, &param,
                                    &param_len);
  EXPECT_EQ(ftello(fp), before) << "file position moved";
  if (f.result != VESK_OK) {
    EXPECT_TRUE(rid == nullptr && key == nullptr && node == nullptr && param == nullptr &&
                key_oid == nullptr && content_oid == nullptr);
    EXPECT_TRUE(rid_len == -7 && key_len == -7 && key_oid_len == -7 && content_oid_len == -7 &&
                param_len == -7);
    return f;
  }
  NodePtr owner(node);
  EXPECT_EQ(node->Parent, nullptr);
  f.chunks = node->vetNodes.size();
  f.content = JoinRegions(node, fp);
  EXPECT_EQ(fseeko(fp, before, SEEK_SET), 0);
  f.rid = Take(rid, rid_len);
  f.key = Take(key, key_len);
  f.param_null = param == nullptr;
  f.param = Take(param, param_len);
  f.key_oid = TakeText(key_oid, key_oid_len);
  f.content_oid = TakeText(content_oid, content_oid_len);
  return f;
}

// The file reader on bytes in memory, starting from a position other than the envelope's start.
Fields ReadAsFile(Bytes der) {
  FilePtr fp(fmemopen(der.data(), der.size(), "rb"));
  EXPECT_NE(fp, nullptr);
  if (!fp) {
    Fields failed;
    failed.result = VESK_ERR_FAILED;
    return failed;
  }
  fseeko(fp.get(), static_cast<off_t>(der.size() / 2), SEEK_SET);
  return ReadFile(fp.get());
}

void ExpectSameFields(const Fields& memory, const Fields& file) {
  EXPECT_EQ(file.rid, memory.rid);
  EXPECT_EQ(file.key, memory.key);
  EXPECT_EQ(file.content, memory.content);
  EXPECT_EQ(file.param, memory.param);
  EXPECT_EQ(file.key_oid, memory.key_oid);
  EXPECT_EQ(file.content_oid, memory.content_oid);
}

// The envelope of decoded fields, with the content inline or (content == nullptr) header-only
// declaring content_len bytes. The parameters go back as the OCTET STRING they came in.
Bytes Encode(const char* content_type, const char* data_type, Fields f, unsigned char* content,
             int content_len) {
  Bytes param = Tlv(0x04, f.param);
  unsigned char* der = nullptr;
  int der_len = 0;
  const VESK_RESULT result = Encode_CMSEnvelope(
      content_type, f.rid.data(), static_cast<int>(f.rid.size()), f.key_oid.c_str(), f.key.data(),
      static_cast<int>(f.key.size()), data_type, f.content_oid.c_str(), param.data(),
      static_cast<int>(param.size()), content, content_len, &der, &der_len);
  EXPECT_EQ(result, VESK_OK);
  return Take(der, der_len);
}

struct CliEnvelope {
  const char* file;
  const char* cert;
  const char* content_type;
  const char* data_type;
  const char* key_oid;
  const char* content_oid;
  size_t iv_size;
};
const CliEnvelope kCliEnvelopes[] = {
    {"env_des3.der", "enc.pem", kRsaEnvelope, kRsaData, kRsaEncryption, kDes3Cbc, 8},
    {"env_rc4.der", "enc.pem", kRsaEnvelope, kRsaData, kRsaEncryption, "1.2.840.113549.3.4", 0},
    {"env_sm2.der", "sm2.pem", kSm2Envelope, kSm2Data, "1.2.156.10197.1.301.3",
     "1.2.156.10197.1.104", 16},
};

TEST(CMSEnvelope, CliEnvelopesDecodeAndEncodeByteForByte) {
  for (const CliEnvelope& c : kCliEnvelopes) {
    SCOPED_TRACE(c.file);
    const Bytes der = Fixture(c.file);
    Fields f = ReadMemory(der);
    ASSERT_EQ(f.result, VESK_OK);
    EXPECT_EQ(f.rid, SubjectKeyId(c.cert));
    EXPECT_EQ(f.key_oid, c.key_oid);
    EXPECT_EQ(f.content_oid, c.content_oid);
    EXPECT_EQ(f.param.size(), c.iv_size);
    EXPECT_EQ(f.param_null, c.iv_size == 0);  // the empty OCTET STRING of RC4

    EXPECT_EQ(Encode(c.content_type, c.data_type, f, f.content.data(),
                     static_cast<int>(f.content.size())),
              der);
    // Header-only, with the content written after it by the caller.
    EXPECT_EQ(Concat(Encode(c.content_type, c.data_type, f, nullptr,
                            static_cast<int>(f.content.size())),
                     f.content),
              der);

    const Fields file = ReadAsFile(der);
    ASSERT_EQ(file.result, VESK_OK);
    ExpectSameFields(f, file);
    EXPECT_EQ(file.chunks, 0u);
    EXPECT_FALSE(file.param_null);  // the file reader gives an empty buffer
  }
}

// The CLI's -stream output holds the content as [0] of OCTET STRING chunks; their values
// joined (taken from asn1parse and checked to decrypt by the fixture script) are the content.
TEST(CMSEnvelope, StreamedContentIsTheChunksJoined) {
  for (const char* cipher : {"des3", "rc4"}) {
    SCOPED_TRACE(cipher);
    const Bytes ber = Fixture(std::string("env_") + cipher + "_stream.ber");
    const Bytes expected = Fixture(std::string("content_") + cipher + "_stream.bin");
    const Fields memory = ReadMemory(ber);
    ASSERT_EQ(memory.result, VESK_OK);
    EXPECT_EQ(memory.content, expected);
    EXPECT_EQ(memory.rid, SubjectKeyId("enc.pem"));

    const Fields file = ReadAsFile(ber);
    ASSERT_EQ(file.result, VESK_OK);
    EXPECT_GE(file.chunks, 3u);
    ExpectSameFields(memory, file);
  }
}

// A small envelope of the layout, assembled from parts that the cases below replace.
struct Parts {
  Bytes rid = Tlv(0x80, HexBytes("01020304"));
  Bytes key_alg = Tlv(0x30, HexBytes("06092A864886F70D010101 0500"));
  Bytes extra_recipient;
  Bytes content_alg = Tlv(0x30, HexBytes("06082A864886F70D0307 0408 1122334455667788"));
  Bytes content = Tlv(0x80, HexBytes("AABBCC"));
};

Bytes Build(const Parts& p) {
  const Bytes version = HexBytes("020102");
  const Bytes recipient = Tlv(0x30, Cat({version, p.rid, p.key_alg, Tlv(0x04, HexBytes("EE"))}));
  const Bytes recipients = Tlv(0x31, Cat({recipient, p.extra_recipient}));
  const Bytes content_info =
      Tlv(0x30, Cat({HexBytes("06092A864886F70D010701"), p.content_alg, p.content}));
  const Bytes enveloped = Tlv(0x30, Cat({version, recipients, content_info}));
  return Tlv(0x30, Cat({HexBytes("06092A864886F70D010703"), Tlv(0xA0, enveloped)}));
}

// Every form of encryptedContent reads back as its content: a primitive [0] as its value, a
// constructed one (definite or indefinite) as its chunks joined, none for no chunks.
TEST(CMSEnvelope, ContentFormsReadBackAsTheirContent) {
  struct Case {
    const char* content_tlv;
    const char* content;
  };
  const Case cases[] = {
      {"80 03 AABBCC", "AABBCC"},
      {"80 00", ""},
      {"A0 05 04 03 AABBCC", "AABBCC"},
      {"A0 07 04 01 AA 04 02 BBCC", "AABBCC"},
      {"A0 80 04 01 AA 04 02 BBCC 0000", "AABBCC"},
      {"A0 80 04 00 04 03 AABBCC 0000", "AABBCC"},
      {"A0 00", ""},
      {"A0 80 0000", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_tlv);
    Parts parts;
    parts.content = HexBytes(c.content_tlv);
    const Bytes der = Build(parts);
    const Fields memory = ReadMemory(der);
    ASSERT_EQ(memory.result, VESK_OK);
    EXPECT_EQ(memory.content, HexBytes(c.content));
    const Fields file = ReadAsFile(der);
    ASSERT_EQ(file.result, VESK_OK);
    ExpectSameFields(memory, file);
  }
}

TEST(CMSEnvelope, MalformedEnvelopesAreRefusedByBothReaders) {
  Parts no_params;
  no_params.content_alg = Tlv(0x30, HexBytes("06082A864886F70D0307"));
  Parts integer_chunk;
  integer_chunk.content = HexBytes("A0 07 04 02 AABB 02 01 05");
  Parts nested_chunk;
  nested_chunk.content = HexBytes("A0 06 24 04 04 02 AABB");
  Parts second_recipient;
  second_recipient.extra_recipient = Tlv(0x30, HexBytes("020102 8001AA 3000 0401EE"));
  Parts oid_not_oid;
  oid_not_oid.key_alg = Tlv(0x30, HexBytes("0401AA 0500"));
  Parts oid_too_long;  // 128 content octets: beyond the short-form header the OID is read with
  oid_too_long.key_alg = Tlv(0x30, Cat({Tlv(0x06, Concat(HexBytes("2A"), Bytes(127, 0x01))),
                                        HexBytes("0500")}));
  const Bytes valid = Build(Parts());
  struct Case {
    const char* name;
    Bytes der;
    VESK_RESULT result;
  };
  const Case cases[] = {
      {"recipient by issuer and serial", Fixture("env_des3_issuerserial.der"),
       VESK_ERR_CMS_ENVELOPE_INVALID},
      {"two recipients (CLI)", Fixture("env_des3_2recips.der"), VESK_ERR_CMS_ENVELOPE_INVALID},
      {"two recipients", Build(second_recipient), VESK_ERR_CMS_ENVELOPE_INVALID},
      {"content algorithm without parameters", Build(no_params), VESK_ERR_CMS_ENVELOPE_INVALID},
      {"chunk that is no OCTET STRING", Build(integer_chunk), VESK_ERR_CMS_ENVELOPE_INVALID},
      {"chunk with children", Build(nested_chunk), VESK_ERR_CMS_ENVELOPE_INVALID},
      {"algorithm OID that is no OID", Build(oid_not_oid), VESK_ERR_FAILED},
      {"algorithm OID of 128 octets", Build(oid_too_long), VESK_ERR_FAILED},
      {"truncated", Bytes(valid.begin(), valid.end() - 1), VESK_ERR_FAILED},
      {"no DER", HexBytes("30 85"), VESK_ERR_FAILED},
  };
  ASSERT_EQ(ReadMemory(valid).result, VESK_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadMemory(c.der).result, c.result);
    EXPECT_EQ(ReadAsFile(c.der).result, c.result);
  }
  ERR_clear_error();
}

// The size goes to the decoder as an unsigned count: none of these may read the buffer.
TEST(CMSEnvelope, MemoryReaderRefusesMissingOrNonPositiveSizes) {
  Bytes der = Build(Parts());
  unsigned char* content = nullptr;
  int content_len = -7;
  for (int size : {0, -1, -100}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Decode_CMSEnvelopeData(der.data(), size, nullptr, nullptr, nullptr, nullptr, &content,
                                     &content_len, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr),
              VESK_ERR_FAILED);
  }
  EXPECT_EQ(Decode_CMSEnvelopeData(nullptr, 10, nullptr, nullptr, nullptr, nullptr, &content,
                                   &content_len, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
            VESK_ERR_FAILED);
  EXPECT_EQ(content, nullptr);
  EXPECT_EQ(content_len, -7);
  // Outputs are optional: only the content asked for.
  ASSERT_EQ(Decode_CMSEnvelopeData(der.data(), static_cast<int>(der.size()), nullptr, nullptr,
                                   nullptr, nullptr, &content, &content_len, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr),
            VESK_OK);
  EXPECT_EQ(Take(content, content_len), HexBytes("AABBCC"));
}

// An unbuffered file (every byte is its own read) that fails once more than 10 bytes are read
// in a row: the decoder reads only headers, a seek before each, while the reader reads whole
// values, so the first value of more than 10 bytes comes up short or fails part-way.
struct FaultyFile {
  Bytes data;
  off64_t position = 0;
  size_t run = 0;
  bool fail_with_error = false;

  static ssize_t Read(void* cookie, char* out, size_t size) {
    FaultyFile* file = static_cast<FaultyFile*>(cookie);
    file->run += size;
    if (file->run > 10) {
      if (!file->fail_with_error) return 0;  // end of file
      errno = EIO;
      return -1;
    }
    const size_t left = file->data.size() - static_cast<size_t>(file->position);
    const size_t n = size < left ? size : left;
    memcpy(out, file->data.data() + file->position, n);
    file->position += static_cast<off64_t>(n);
    return static_cast<ssize_t>(n);
  }
  static int Seek(void* cookie, off64_t* offset, int whence) {
    FaultyFile* file = static_cast<FaultyFile*>(cookie);
    const off64_t base = whence == SEEK_SET ? 0
                         : whence == SEEK_CUR ? file->position
                                              : static_cast<off64_t>(file->data.size());
    if (base + *offset < 0) return -1;
    file->position = base + *offset;
    file->run = 0;
    *offset = file->position;
    return 0;
  }
};

TEST(CMSEnvelopeFile, ValueThatCannotBeReadInFullGivesNothing) {
  for (bool with_error : {false, true}) {
    SCOPED_TRACE(with_error ? "read error" : "short read");
    FaultyFile faulty;
    faulty.data = Fixture("env_des3.der");
    faulty.fail_with_error = with_error;
    cookie_io_functions_t io = {FaultyFile::Read, nullptr, FaultyFile::Seek, nullptr};
    FilePtr fp(fopencookie(&faulty, "rb", io));
    ASSERT_NE(fp, nullptr);
    setvbuf(fp.get(), nullptr, _IONBF, 0);
    EXPECT_EQ(ReadFile(fp.get()).result, VESK_ERR_READ_FAULT);
  }
}

TEST(CMSEnvelopeFile, RefusesMissingAndUnseekableFiles) {
  NodeEx* node = nullptr;
  EXPECT_EQ(Decode_CMSEnvelopeFile(nullptr, nullptr, nullptr, nullptr, nullptr, &node, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr),
            VESK_ERR_FAILED);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const Bytes der = Build(Parts());
  ASSERT_EQ(write(fds[1], der.data(), der.size()), static_cast<ssize_t>(der.size()));
  close(fds[1]);
  FilePtr pipe_file(fdopen(fds[0], "rb"));
  ASSERT_NE(pipe_file, nullptr);
  EXPECT_EQ(Decode_CMSEnvelopeFile(pipe_file.get(), nullptr, nullptr, nullptr, nullptr, &node,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            VESK_ERR_FAILED);
  EXPECT_EQ(node, nullptr);
}

// Lengths that do not describe their bytes are refused before anything is built: a negative
// content length would otherwise be declared as a huge one.
TEST(CMSEnvelopeWriter, RefusesLengthsThatDoNotDescribeTheirBytes) {
  unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    unsigned char* rid;
    int rid_len;
    unsigned char* key;
    int key_len;
    unsigned char* param;
    int param_len;
    unsigned char* content;
    int content_len;
  };
  const Case cases[] = {
      {"rid NULL", nullptr, 4, bytes, 8, bytes, 2, bytes, 8},
      {"rid negative", bytes, -1, bytes, 8, bytes, 2, bytes, 8},
      {"key NULL", bytes, 4, nullptr, 8, bytes, 2, bytes, 8},
      {"key negative", bytes, 4, bytes, -8, bytes, 2, bytes, 8},
      {"param NULL", bytes, 4, bytes, 8, nullptr, 2, bytes, 8},
      {"param negative", bytes, 4, bytes, 8, bytes, -2, bytes, 8},
      {"content negative", bytes, 4, bytes, 8, bytes, 2, bytes, -1},
      {"header-only content negative", bytes, 4, bytes, 8, bytes, 2, nullptr, -16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char* der = nullptr;
    int der_len = -7;
    EXPECT_EQ(Encode_CMSEnvelope(kRsaEnvelope, c.rid, c.rid_len, kRsaEncryption, c.key, c.key_len,
                                 kRsaData, kDes3Cbc, c.param, c.param_len, c.content,
                                 c.content_len, &der, &der_len),
              VESK_ERR_INVALID_ARG);
    EXPECT_EQ(der, nullptr);
    EXPECT_EQ(der_len, -7);
  }
  unsigned char* der = nullptr;
  int der_len = 0;
  EXPECT_EQ(Encode_CMSEnvelope(kRsaEnvelope, bytes, 4, kRsaEncryption, bytes, 8, kRsaData,
                               kDes3Cbc, bytes, 2, bytes, 8, nullptr, &der_len),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(Encode_CMSEnvelope(nullptr, bytes, 4, kRsaEncryption, bytes, 8, kRsaData, kDes3Cbc,
                               bytes, 2, bytes, 8, &der, &der_len),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(der, nullptr);
}

TEST(CMSEnvelopeWriter, BuildersRefuseBadArgumentsAndKeepWhatTheyDidNotTake) {
  unsigned char rid[4] = {1, 2, 3, 4};
  NodeEx* node = nullptr;
  for (int version : {-1, 128}) {
    EXPECT_EQ(ConstructNode_KeyTransRecipientInfo(version, rid, 4, kRsaEncryption, nullptr, 0,
                                                  rid, 4, &node),
              VESK_ERR_INVALID_ARG);
  }
  EXPECT_EQ(ConstructNode_EncryptedContentInfo(kRsaData, kDes3Cbc, nullptr, 3, nullptr, 0, &node),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(node, nullptr);

  NodePtr recipients(new NodeEx());
  NodePtr content_info(new NodeEx());
  EXPECT_EQ(ConstructNode_EnvelopedData(2, recipients.get(), nullptr, &node), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(recipients->Parent, nullptr);
  // A content type that is no OID: the content stays the caller's (deleted by its owner here).
  EXPECT_EQ(ConstructNode_ContentInfo("no oid", content_info.get(), &node), VESK_ERR_FAILED);
  EXPECT_EQ(content_info->Parent, nullptr);
  EXPECT_EQ(node, nullptr);
  ERR_clear_error();
}

// File envelopes declare their content length in 64 bits: a content of 2 GiB or more gets its
// true length, and a file holding such an envelope (sparse here) reads back with it.
TEST(CMSEnvelopeWriter, HeaderDeclaresContentBeyond2GiB) {
  unsigned char rid[4] = {1, 2, 3, 4};
  unsigned char key[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  unsigned char param[10] = {0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
  auto header = [&](long long content_len, VESK_RESULT expected) {
    unsigned char* der = nullptr;
    int der_len = -7;
    EXPECT_EQ(Encode_CMSEnvelopeHeader(kRsaEnvelope, rid, 4, kRsaEncryption, key, 8, kRsaData,
                                       kDes3Cbc, param, 10, content_len, &der, &der_len),
              expected);
    if (expected != VESK_OK) {
      EXPECT_EQ(der, nullptr);
    }
    return Take(der, der_len);
  };

  for (long long content_len : {0x7FFFFFF8LL, 0x80000010LL, 0x100000008LL}) {
    SCOPED_TRACE(content_len);
    const Bytes der = header(content_len, VESK_OK);
    // The header ends with encryptedContent's tag and length octets; the outer SEQUENCE
    // counts the declared content too.
    const Bytes tail = Concat(HexBytes("80"), DerLength(static_cast<uint64_t>(content_len)));
    ASSERT_GT(der.size(), tail.size());
    EXPECT_EQ(Bytes(der.end() - static_cast<long>(tail.size()), der.end()), tail);
    ASSERT_EQ(der[0], 0x30);
    const size_t outer_octets = der[1] & 0x7F;
    uint64_t outer = 0;
    for (size_t i = 0; i < outer_octets; ++i) outer = (outer << 8) | der[2 + i];
    EXPECT_EQ(outer, der.size() - 2 - outer_octets + static_cast<uint64_t>(content_len));

    TempDir dir;
    const std::string path = dir.Write("big.env", der);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(der.size() + content_len)), 0);
    FilePtr fp(fopen(path.c_str(), "rb"));
    ASSERT_NE(fp, nullptr);
    NodeEx* node = nullptr;
    ASSERT_EQ(Decode_CMSEnvelopeFile(fp.get(), nullptr, nullptr, nullptr, nullptr, &node, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr),
              VESK_OK);
    NodePtr owner(node);
    EXPECT_EQ(node->ValueLength, static_cast<uint64_t>(content_len));
    EXPECT_EQ(node->StartPosition, static_cast<int64_t>(der.size()));
  }

  // The whole envelope must stay a valid file size (below 2^63 bytes): the largest declared
  // length is 2^63 - 1 minus the headers, counted with eight length octets each.
  const Bytes big = header(1LL << 62, VESK_OK);
  const long long largest = INT64_MAX - static_cast<long long>(big.size());
  EXPECT_EQ(header(largest, VESK_OK).size(), big.size());
  header(largest + 1, VESK_ERR_INVALID_ARG);
  header(-1, VESK_ERR_INVALID_ARG);
}

TEST(CMSEnvelope, StepLinesOfAShapeFailure) {
  LogCapture log;
  ASSERT_TRUE(log.ok());
  Bytes der = Fixture("env_des3_2recips.der");
  ASSERT_EQ(Decode_CMSEnvelopeData(der.data(), static_cast<int>(der.size()), nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
            VESK_ERR_CMS_ENVELOPE_INVALID);
  const std::string text = log.Text();
  EXPECT_NE(text.find(":](Decode_CMSEnvelopeData -- Check CMS envelope nodes)\t\t--Failed:"
                      "(0xa0071105) [Reason:true]\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("]:(Decode_CMSEnvelopeData -- DecodeASN1MemoryEx)\t\t--OK\n"),
            std::string::npos)
      << text;
}

}  // namespace
