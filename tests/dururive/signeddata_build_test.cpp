// SignedData building: r and s as minimal INTEGERs in every form, messages that the openssl
// command line tool verifies (RSA; SM2 with the outer type swapped to signedData, or through
// asn1parse and pkeyutl for signatures with Z), the round trip through the parsers, content
// streamed from files, and the ownership of the caller's nodes on every path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DataSigning.h"
#include "PKCS7SignedDataOperations.h"
#include "log_capture.h"
#include "openssl_cli.h"
#include "signeddata_test_util.h"
#include "sm2.h"

namespace {

using namespace sdtest;
using vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::LowerHex;
using vesk_test::PatternBytes;
using vesk_test::RunCli;
using vesk_test::TakeBytes;
using vesk_test::TempDir;

constexpr char kDistId[] = "distid:1234567812345678";

// Signs with the fixture signer's key through the project's own SM2: r || s over SM3(M), or
// over SM3(Z || M) with withZ.
Bytes SignSM2(const Bytes& msg, bool with_z) {
  static const Bytes d = SdFixture("sm2_sign.d.bin");
  static Bytes xy = SdFixture("sm2_sign.xy.bin");
  unsigned char e[32];
  EXPECT_EQ(CalculateSM3Hash(const_cast<unsigned char*>(msg.data()), static_cast<int>(msg.size()),
                             xy.data(), xy.data() + 32, e, with_z),
            VESK_OK);
  Bytes rs(64);
  EXPECT_EQ(cryptoext::_SM2_sign_ex(e, d.data(), rs.data(), rs.data() + 32), 1);
  return rs;
}

// Signs until the signature satisfies want (a few hundred tries at most for a 1-in-256 event).
Bytes SignSM2Until(const Bytes& msg, bool with_z, bool (*want)(const Bytes&)) {
  for (int i = 0; i < 20000; ++i) {
    Bytes rs = SignSM2(msg, with_z);
    if (want(rs)) return rs;
  }
  ADD_FAILURE() << "no such signature";
  return {};
}

struct BuildArgs {
  Bytes cert = SdFixture("sm2_sign.der");
  const Bytes* content = nullptr;  // memory content
  FILE* content_file = nullptr;
  bool attached = true;
  const char* outer = kSM2SignedData;
  const char* data_type = kSM2Data;
  const char* digest = kSM3;
  NodeEx* signed_attrs = nullptr;
  const char* digest_enc = kSM2WithSM3PKCS7;
  Bytes signature;
  unsigned long type = SIGNATURE_ENCODED_SM2Q1_OCTET_STRING;
  NodeEx* unsigned_attrs = nullptr;
};

VESK_RESULT Build(const BuildArgs& a, Bytes* out) {
  unsigned char* der = nullptr;
  int size = -1;
  const VESK_RESULT result = Encode_PKCS7Signature(
      a.cert.data(), static_cast<int>(a.cert.size()), a.content ? a.content->data() : nullptr,
      a.content ? static_cast<int>(a.content->size()) : 0, a.content_file, a.attached, a.outer,
      a.data_type, a.digest, a.signed_attrs, a.digest_enc, a.signature.data(),
      static_cast<int>(a.signature.size()), a.type, a.unsigned_attrs, &der, &size, nullptr,
      nullptr);
  if (result == VESK_OK) {
    *out = TakeBytes(der, size);
  } else {
    EXPECT_EQ(der, nullptr);
    EXPECT_EQ(size, -1);
  }
  return result;
}

VESK_RESULT BuildToFile(const BuildArgs& a, FILE* out, int* written) {
  return Encode_PKCS7Signature(
      a.cert.data(), static_cast<int>(a.cert.size()), a.content ? a.content->data() : nullptr,
      a.content ? static_cast<int>(a.content->size()) : 0, a.content_file, a.attached, a.outer,
      a.data_type, a.digest, a.signed_attrs, a.digest_enc, a.signature.data(),
      static_cast<int>(a.signature.size()), a.type, a.unsigned_attrs, nullptr, nullptr, out,
      written);
}

// The message with its outer content type 1.2.156.10197.6.1.4.2.2 replaced by signedData, which
// is what the tool's verifiers look for.
Bytes AsSignedDataType(const Bytes& der) {
  const size_t header = (der[1] & 0x80) ? 2 + (der[1] & 0x7F) : 2;
  const Bytes sm = OidTlv(kSM2SignedData);
  EXPECT_TRUE(std::equal(sm.begin(), sm.end(), der.begin() + header));
  return Tlv(0x30,
             Concat(OidTlv(kRSASignedData), Bytes(der.begin() + header + sm.size(), der.end())));
}

// r and s of any 64 bytes go into every form as minimal INTEGERs; the crypto library re-encodes
// the SM2Q1 to the same bytes, and the readers give the 64 bytes back.
TEST(SignedDataBuild, MinimalIntegers) {
  const Bytes tail = PatternBytes(30, 1, 0x40);
  const Bytes s = PatternBytes(32, 3, 0x01);  // 02 20 01 ...
  struct Case {
    const char* name;
    Bytes r;
    Bytes r_tlv;
  };
  const Case cases[] = {
      {"00 7F", Concat(HexBytes("007F"), tail), Concat(HexBytes("021F7F"), tail)},
      {"00 80", Concat(HexBytes("0080"), tail), Concat(HexBytes("0220 0080"), tail)},
      {"80", Concat(HexBytes("8011"), tail), Concat(HexBytes("0221 008011"), tail)},
      {"00 00 01",
       Concat(HexBytes("0000"), Concat(HexBytes("01"), Bytes(tail.begin() + 1, tail.end()))),
       Concat(HexBytes("021E01"), Bytes(tail.begin() + 1, tail.end()))},
      {"01", Concat(HexBytes("0111"), tail), Concat(HexBytes("0220 0111"), tail)},
      {"zero", Bytes(32, 0), HexBytes("020100")},
  };
  const Bytes s_tlv = Concat(HexBytes("0220"), s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.r.size(), 32u);
    unsigned char* out = nullptr;
    int size = 0;
    ASSERT_EQ(Encode_SM2Q1(c.r.data(), 32, s.data(), 32, &out, &size), VESK_OK);
    const Bytes q1 = TakeBytes(out, size);
    EXPECT_EQ(q1, Tlv(0x30, Concat(c.r_tlv, s_tlv)));

    const Bytes rs = Concat(c.r, s);
    BuildArgs args;
    const Bytes msg = SdFixture("msg.bin");
    args.content = &msg;
    args.signature = rs;
    for (unsigned long type : {SIGNATURE_ENCODED_RAW_INTEGERS, SIGNATURE_ENCODED_SM2Q1_SEQUENCE,
                               SIGNATURE_ENCODED_SM2Q1_OCTET_STRING}) {
      SCOPED_TRACE(type);
      args.type = type;
      Bytes der;
      ASSERT_EQ(Build(args, &der), VESK_OK);
      const Bytes form = type == SIGNATURE_ENCODED_RAW_INTEGERS     ? Concat(c.r_tlv, s_tlv)
                         : type == SIGNATURE_ENCODED_SM2Q1_SEQUENCE ? q1
                                                                    : Tlv(0x04, q1);
      EXPECT_TRUE(std::equal(form.rbegin(), form.rend(), der.rbegin()))
          << "the SignerInfo ends with the signature";
      // r of zero is too short for the readers' 28-octet minimum, which no real signature meets.
      if (c.r_tlv.size() > 3) {
        const Parsed p = ParseMemory(der);
        ASSERT_EQ(p.result, VESK_OK);
        EXPECT_EQ(p.signature, rs);
      }
    }
  }

  // Random signatures, one in four with r or s starting 00 xx (xx below 0x80): every SM2Q1 is
  // the DER that the library itself writes for it.
  std::mt19937 rng(20240229);
  for (int i = 0; i < 2000; ++i) {
    Bytes rs = vesk_test::RandomBytes(rng, 64);
    if (i % 4 == 1) rs[0] = 0, rs[1] &= 0x7F;
    if (i % 4 == 2) rs[32] = 0, rs[33] &= 0x7F;
    unsigned char* out = nullptr;
    int size = 0;
    ASSERT_EQ(Encode_SM2Q1(rs.data(), 32, rs.data() + 32, 32, &out, &size), VESK_OK);
    const Bytes q1 = TakeBytes(out, size);
    const unsigned char* p = q1.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(q1.size()));
    ASSERT_NE(sig, nullptr) << LowerHex(q1);
    unsigned char* again = nullptr;
    const int again_size = i2d_ECDSA_SIG(sig, &again);
    ECDSA_SIG_free(sig);
    EXPECT_EQ(Bytes(again, again + again_size), q1);
    OPENSSL_free(again);
    EXPECT_EQ(RawFromSM2Q1(q1), rs);
  }
}

// Writes bytes to a file of dir and returns its path.
std::string Put(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  return dir.Write(name, bytes);
}

// SM2 messages of type 0x400 over SM3(M) verify with the tool's cms and smime verifiers once the
// outer type reads signedData, attached and detached, also for r and s with a leading zero
// byte (which the tool refuses when the INTEGER keeps it) and r with its top bit set.
TEST(SignedDataBuild, SM2MessagesVerifyWithOpenssl) {
  const Bytes msg = SdFixture("msg.bin");
  struct Case {
    const char* name;
    bool (*want)(const Bytes&);
  };
  const Case cases[] = {
      {"any", [](const Bytes&) { return true; }},
      {"r starts 00", [](const Bytes& rs) { return rs[0] == 0 && rs[1] < 0x80; }},
      {"s starts 00", [](const Bytes& rs) { return rs[32] == 0 && rs[33] < 0x80; }},
      {"r top bit", [](const Bytes& rs) { return rs[0] >= 0x80; }},
  };
  TempDir dir;
  const std::string content = Put(dir, "msg.bin", msg);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildArgs args;
    args.content = &msg;
    args.signature = SignSM2Until(msg, false, c.want);
    for (bool attached : {true, false}) {
      SCOPED_TRACE(attached ? "attached" : "detached");
      args.attached = attached;
      Bytes der;
      ASSERT_EQ(Build(args, &der), VESK_OK);
      const std::string in = Put(dir, "m.der", AsSignedDataType(der));
      const std::string got = dir.File("got.bin");
      const std::string detached_content = attached ? "" : " -content " + content;
      for (const char* tool : {"cms", "smime"}) {
        remove(got.c_str());
        const auto r =
            RunCli(std::string("openssl ") + tool + " -verify -noverify -binary -inform DER -in " +
                   in + " -out " + got + detached_content);
        EXPECT_TRUE(r.ok()) << tool << ": " << r.output;
        EXPECT_EQ(vesk_test::ReadBytes(got), msg) << tool;
      }
    }
  }
}

// One element of `openssl asn1parse` output: offset, header and value length, depth, type.
struct Asn1Line {
  long offset;
  int depth, header, length;
  std::string type;
};

std::vector<Asn1Line> Asn1Parse(const std::string& path) {
  const auto r = RunCli("openssl asn1parse -inform DER -in " + path);
  EXPECT_TRUE(r.ok()) << r.output;
  std::vector<Asn1Line> lines;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    Asn1Line l;
    char kind[8] = {0};
    int used = 0;
    if (sscanf(line.c_str(), "%ld:d=%d hl=%d l=%d %7[a-z]: %n", &l.offset, &l.depth, &l.header,
               &l.length, kind, &used) < 5) {
      continue;
    }
    l.type = line.substr(static_cast<size_t>(used));
    lines.push_back(l);
  }
  return lines;
}

// Signatures with Z in each form: the SM2Q1 cut out at asn1parse's offsets verifies with pkeyutl
// and the distinguishing identity.
TEST(SignedDataBuild, SM2SignaturesWithZVerifyWithPkeyutl) {
  const Bytes msg = SdFixture("msg.bin");
  TempDir dir;
  const std::string content = Put(dir, "msg.bin", msg);
  for (bool (*want)(const Bytes&) : {+[](const Bytes&) { return true; },
                                     +[](const Bytes& rs) { return rs[0] == 0 && rs[1] < 0x80; }}) {
    const Bytes rs = SignSM2Until(msg, true, want);
    for (unsigned long type : {SIGNATURE_ENCODED_RAW_INTEGERS, SIGNATURE_ENCODED_SM2Q1_SEQUENCE,
                               SIGNATURE_ENCODED_SM2Q1_OCTET_STRING}) {
      SCOPED_TRACE(type);
      BuildArgs args;
      args.content = &msg;
      args.signature = rs;
      args.type = type;
      Bytes der;
      ASSERT_EQ(Build(args, &der), VESK_OK);
      const std::string path = Put(dir, "m.der", der);
      // The SignerInfo's children are at depth 5; the signature is its last one or two.
      std::vector<Asn1Line> fields;
      for (const Asn1Line& l : Asn1Parse(path)) {
        if (l.depth == 5) fields.push_back(l);
      }
      ASSERT_GE(fields.size(), 2u);
      auto whole = [&](const Asn1Line& l) {
        return Bytes(der.begin() + l.offset, der.begin() + l.offset + l.header + l.length);
      };
      Bytes q1;
      const Asn1Line& last = fields.back();
      if (type == SIGNATURE_ENCODED_RAW_INTEGERS) {
        ASSERT_EQ(fields[fields.size() - 2].type.rfind("INTEGER", 0), 0u);
        q1 = Tlv(0x30, Concat(whole(fields[fields.size() - 2]), whole(last)));
      } else if (type == SIGNATURE_ENCODED_SM2Q1_SEQUENCE) {
        ASSERT_EQ(last.type.rfind("SEQUENCE", 0), 0u);
        q1 = whole(last);
      } else {
        ASSERT_EQ(last.type.rfind("OCTET STRING", 0), 0u);
        q1 = Bytes(der.begin() + last.offset + last.header,
                   der.begin() + last.offset + last.header + last.length);
      }
      const auto r = RunCli("openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt " +
                            std::string(kDistId) + " -certin -inkey " + SdPath("sm2_sign.pem") +
                            " -in " + content + " -sigfile " + Put(dir, "q1.der", q1));
      EXPECT_TRUE(r.ok()) << r.output;
      EXPECT_NE(r.output.find("Signature Verified Successfully"), std::string::npos) << r.output;
    }
  }
}

// RSA messages around the tool's own signatures: ours equal the tool's smime output byte for
// byte, and the tool's verifiers accept them.
TEST(SignedDataBuild, RSAMessagesMatchAndVerifyWithOpenssl) {
  const Bytes data = SdFixture("data.txt");
  TempDir dir;
  const std::string content = Put(dir, "data.txt", data);
  struct Case {
    const char* sig;
    const char* digest;
    bool attached;
    const char* same_as;  // the tool's message with the same layout, if any
  };
  const Case cases[] = {
      {"rsa_det_noattr.sig.bin", kSHA256, false, "rsa_det_noattr.der"},
      {"rsa_att_noattr.sig.bin", kSHA256, true, "rsa_att_noattr.der"},
      {"cms_det_noattr.sig.bin", kSHA1, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    BuildArgs args;
    args.cert = SdFixture("rsa_sign.pem");
    args.content = &data;
    args.attached = c.attached;
    args.outer = kRSASignedData;
    args.data_type = kRSAData;
    args.digest = c.digest;
    args.digest_enc = kRSAEncryption;
    args.signature = SdFixture(c.sig);
    args.type = SIGNATURE_ENCODED_OCTET_STRING;
    Bytes der;
    ASSERT_EQ(Build(args, &der), VESK_OK);
    if (c.same_as != nullptr) {
      EXPECT_EQ(der, SdFixture(c.same_as));
    }
    const std::string in = Put(dir, "m.der", der);
    const std::string detached_content = c.attached ? "" : " -content " + content;
    for (const char* tool : {"cms", "smime"}) {
      const std::string got = dir.File(std::string("got_") + tool);
      const auto r =
          RunCli(std::string("openssl ") + tool + " -verify -noverify -binary -inform DER -in " +
                 in + " -out " + got + detached_content);
      EXPECT_TRUE(r.ok()) << tool << ": " << r.output;
      EXPECT_EQ(vesk_test::ReadBytes(got), data) << tool;
    }
  }
}

// Every form, attached or detached, with and without attributes, reads back through the
// parsers: the certificate as DER even when it was given as PEM, the two OIDs, the content and
// the attribute TLVs.
TEST(SignedDataBuild, RoundTripThroughTheParsers) {
  const Bytes msg = SdFixture("msg.bin");
  const Bytes cert_der = SdFixture("sm2_sign.der");
  const Bytes rs = SignSM2(msg, true);
  const Bytes rsa_sig = PatternBytes(256, 7, 3);
  const Bytes attr_values = Concat(OidTlv(kSM2Data), HexBytes("0500"));
  const Bytes attribute = Tlv(0x30, Concat(OidTlv("1.2.840.113549.1.9.3"), Tlv(0x31, attr_values)));
  for (unsigned long type :
       {SIGNATURE_ENCODED_OCTET_STRING, SIGNATURE_ENCODED_RAW_INTEGERS,
        SIGNATURE_ENCODED_SM2Q1_SEQUENCE, SIGNATURE_ENCODED_SM2Q1_OCTET_STRING}) {
    for (int variant = 0; variant < 4; ++variant) {
      const bool attached = variant & 1, with_attrs = variant & 2;
      SCOPED_TRACE(testing::Message()
                   << "type " << type << " attached " << attached << " attributes " << with_attrs);
      BuildArgs args;
      args.cert = SdFixture("sm2_sign.pem");
      args.content = &msg;
      args.attached = attached;
      args.type = type;
      args.signature = type == SIGNATURE_ENCODED_OCTET_STRING ? rsa_sig : rs;
      if (type == SIGNATURE_ENCODED_OCTET_STRING) args.outer = kRSASignedData;
      if (with_attrs) {
        ASSERT_EQ(ConstructNode_SignedAttributes_SingleItem(
                      "1.2.840.113549.1.9.3", attr_values.data(),
                      static_cast<int>(attr_values.size()), &args.signed_attrs),
                  VESK_OK);
        if (type != SIGNATURE_ENCODED_RAW_INTEGERS) {
          ASSERT_EQ(ConstructNode_UnsignedAttributes_SingleItem(
                        "1.2.840.113549.1.9.3", attr_values.data(),
                        static_cast<int>(attr_values.size()), &args.unsigned_attrs),
                    VESK_OK);
        }
      }
      Bytes der;
      ASSERT_EQ(Build(args, &der), VESK_OK);
      args.cert = cert_der;
      args.signed_attrs = args.unsigned_attrs = nullptr;  // consumed by the first build
      if (!with_attrs) {
        Bytes from_der;
        ASSERT_EQ(Build(args, &from_der), VESK_OK);
        EXPECT_EQ(der, from_der) << "a PEM certificate is written as its DER";
      }

      const Parsed p = ParseMemory(der);
      ASSERT_EQ(p.result, VESK_OK);
      EXPECT_EQ(p.cert, cert_der);
      EXPECT_EQ(p.signature, args.signature);
      EXPECT_EQ(p.digest_oid, std::string(kSM3));
      EXPECT_EQ(p.digest_enc_oid, std::string(kSM2WithSM3PKCS7));
      EXPECT_EQ(p.content, attached ? std::optional<Bytes>(msg) : std::nullopt);
      EXPECT_EQ(p.signed_attrs,
                with_attrs ? std::optional<Bytes>(Tlv(0xA0, attribute)) : std::nullopt);
      const bool unsigned_attrs = with_attrs && type != SIGNATURE_ENCODED_RAW_INTEGERS;
      EXPECT_EQ(p.unsigned_attrs,
                unsigned_attrs ? std::optional<Bytes>(Tlv(0xA1, attribute)) : std::nullopt);
      if (with_attrs) {
        unsigned char* value = nullptr;
        int n = 0;
        ASSERT_EQ(ParseSignedUnsignedAttributes(p.signed_attrs->data(),
                                                static_cast<int>(p.signed_attrs->size()),
                                                "1.2.840.113549.1.9.3", &value, &n),
                  VESK_OK);
        EXPECT_EQ(TakeBytes(value, n), attr_values);
      }
      if (attached) {
        const Parsed f = ParseFile(der);
        ASSERT_EQ(f.result, VESK_OK);
        EXPECT_EQ(f.content, msg);
        EXPECT_EQ(f.signature, args.signature);
      }
    }
  }
}

// Content streamed from a file: the whole file from offset 0 wherever its position stands, the
// same bytes to memory and to a file. A file that cannot be sized, and content that the int
// counts of a file cannot hold, are refused before anything is written.
TEST(SignedDataBuild, ContentFromAFile) {
  TempDir dir;
  const Bytes content = PatternBytes(100000, 13, 1);
  FILE* in = fopen(Put(dir, "content.bin", content).c_str(), "rb");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(fseek(in, 777, SEEK_SET), 0);

  BuildArgs args;
  args.signature = SignSM2(content, true);
  args.content = &content;
  Bytes from_memory;
  ASSERT_EQ(Build(args, &from_memory), VESK_OK);
  args.content = nullptr;
  args.content_file = in;
  Bytes from_file;
  ASSERT_EQ(Build(args, &from_file), VESK_OK);
  EXPECT_EQ(from_file, from_memory);

  ASSERT_EQ(fseek(in, 5, SEEK_SET), 0);
  FILE* out = fopen(dir.File("out.der").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  int written = -1;
  ASSERT_EQ(BuildToFile(args, out, &written), VESK_OK);
  fclose(out);
  EXPECT_EQ(written, static_cast<int>(from_memory.size()));
  EXPECT_EQ(vesk_test::ReadBytes(dir.File("out.der")), from_memory);
  // The written length is optional.
  out = fopen(dir.File("out2.der").c_str(), "wb");
  ASSERT_EQ(BuildToFile(args, out, nullptr), VESK_OK);
  fclose(out);
  EXPECT_EQ(vesk_test::ReadBytes(dir.File("out2.der")), from_memory);
  fclose(in);

  // A pipe has no size to declare.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  close(fds[1]);
  FILE* pipe_in = fdopen(fds[0], "rb");
  ASSERT_NE(pipe_in, nullptr);
  args.content_file = pipe_in;
  out = fopen(dir.File("pipe.der").c_str(), "wb");
  EXPECT_EQ(BuildToFile(args, out, &written), VESK_ERR_FAILED);
  fclose(out);
  fclose(pipe_in);
  EXPECT_TRUE(vesk_test::ReadBytes(dir.File("pipe.der")).empty());

  // Sparse files of 2 GiB, and of just under 2 GiB, where the message around it is longer than
  // an int can count.
  for (off_t size : {off_t{0x80000000}, off_t{0x7FFFFF00}}) {
    SCOPED_TRACE(size);
    const std::string path = dir.File("big.bin");
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    FILE* big = fopen(path.c_str(), "rb");
    args.content_file = big;
    out = fopen(dir.File("big.der").c_str(), "wb");
    EXPECT_EQ(BuildToFile(args, out, &written), VESK_ERR_FAILED);
    fclose(out);
    fclose(big);
    EXPECT_TRUE(vesk_test::ReadBytes(dir.File("big.der")).empty());
    remove(path.c_str());
  }

  // Attached with neither bytes nor a file; with no output at all the message is only built.
  args.content_file = nullptr;
  Bytes der;
  EXPECT_EQ(Build(args, &der), VESK_ERR_FAILED);
  args.content = &content;
  EXPECT_EQ(Encode_PKCS7Signature(args.cert.data(), static_cast<int>(args.cert.size()),
                                  content.data(), static_cast<int>(content.size()), nullptr, true,
                                  kSM2SignedData, kSM2Data, kSM3, nullptr, kSM2WithSM3PKCS7,
                                  args.signature.data(), 64, SIGNATURE_ENCODED_SM2Q1_OCTET_STRING,
                                  nullptr, nullptr, nullptr, nullptr, nullptr),
            VESK_OK);
}

// A SignerInfo that cannot be built leaves the caller's nodes with the caller, whole; one that
// is built owns them. Encode_PKCS7Signature consumes its attribute nodes on every path (the
// sanitizer build finds a leak or a second release).
TEST(SignedDataBuild, NodeOwnership) {
  const Bytes rs = PatternBytes(64, 1, 0x20);
  const Bytes values = HexBytes("0500");
  struct Case {
    const char* name;
    unsigned long type;
    int size;
    bool unsigned_attrs;
    const char* digest;
  };
  const Case failing[] = {
      {"type 0x300", 0x300, 64, false, kSM3},
      {"0x100 of 63 bytes", SIGNATURE_ENCODED_RAW_INTEGERS, 63, false, kSM3},
      {"0x200 of 65 bytes", SIGNATURE_ENCODED_SM2Q1_SEQUENCE, 65, false, kSM3},
      {"0x400 of 63 bytes", SIGNATURE_ENCODED_SM2Q1_OCTET_STRING, 63, false, kSM3},
      {"0x100 with unsigned attributes", SIGNATURE_ENCODED_RAW_INTEGERS, 64, true, kSM3},
      {"digest OID that does not parse", SIGNATURE_ENCODED_SM2Q1_SEQUENCE, 64, false, "x.y"},
  };
  Bytes big_rs = Concat(rs, HexBytes("00"));
  for (const Case& c : failing) {
    SCOPED_TRACE(c.name);
    NodeEx *ias = nullptr, *sattrs = nullptr, *uattrs = nullptr, *si = nullptr;
    const Bytes ias_value = IssuerAndSerial(SdFixture("sm2_sign.der"));
    ASSERT_EQ(ConstructNode_IssuerAndSerialNumber(ias_value.data(), 10, ias_value.data() + 10,
                                                  static_cast<int>(ias_value.size()) - 10, &ias),
              VESK_OK);
    ASSERT_EQ(ConstructNode_SignedAttributes_SingleItem("1.2.3.4", values.data(), 2, &sattrs),
              VESK_OK);
    ASSERT_EQ(ConstructNode_UnsignedAttributes_SingleItem("1.2.3.4", values.data(), 2, &uattrs),
              VESK_OK);
    EXPECT_EQ(ConstructNode_SignerInfo(1, ias, c.digest, sattrs, kSM2WithSM3PKCS7, big_rs.data(),
                                       c.size, c.type, c.unsigned_attrs ? uattrs : nullptr, &si),
              c.digest == kSM3 ? VESK_ERR_INVALID_ARG : VESK_ERR_FAILED);
    EXPECT_EQ(si, nullptr);
    // Still the caller's and whole.
    EXPECT_EQ(ias->Tag, 0x30);
    EXPECT_EQ(ias->ValueLength, ias_value.size());
    EXPECT_EQ(sattrs->Tag, 0xA0);
    ASSERT_EQ(sattrs->vetNodes.size(), 1u);
    EXPECT_EQ(sattrs->vetNodes[0]->Tag, 0x30);
    delete ias;
    delete sattrs;
    delete uattrs;

    // The encoder consumes its attribute nodes also when it fails.
    ASSERT_EQ(ConstructNode_SignedAttributes_SingleItem("1.2.3.4", values.data(), 2, &sattrs),
              VESK_OK);
    ASSERT_EQ(ConstructNode_UnsignedAttributes_SingleItem("1.2.3.4", values.data(), 2, &uattrs),
              VESK_OK);
    BuildArgs args;
    const Bytes msg = SdFixture("msg.bin");
    args.content = &msg;
    args.signature = Bytes(big_rs.begin(), big_rs.begin() + c.size);
    args.type = c.type;
    args.digest = c.digest;
    args.signed_attrs = sattrs;
    args.unsigned_attrs = uattrs;
    Bytes der;
    EXPECT_NE(Build(args, &der), VESK_OK);
  }

  // Built: the SignerInfo holds the caller's nodes in place.
  NodeEx *ias = nullptr, *sattrs = nullptr, *uattrs = nullptr, *si = nullptr;
  ASSERT_EQ(ConstructNode_IssuerAndSerialNumber(values.data(), 2, values.data(), 2, &ias), VESK_OK);
  ASSERT_EQ(ConstructNode_SignedAttributes_SingleItem("1.2.3.4", values.data(), 2, &sattrs),
            VESK_OK);
  ASSERT_EQ(ConstructNode_UnsignedAttributes_SingleItem("1.2.3.4", values.data(), 2, &uattrs),
            VESK_OK);
  ASSERT_EQ(ConstructNode_SignerInfo(1, ias, kSM3, sattrs, kSM2WithSM3PKCS7, rs.data(), 64,
                                     SIGNATURE_ENCODED_SM2Q1_SEQUENCE, uattrs, &si),
            VESK_OK);
  ASSERT_EQ(si->vetNodes.size(), 7u);
  EXPECT_EQ(si->vetNodes[1], ias);
  EXPECT_EQ(si->vetNodes[3], sattrs);
  EXPECT_EQ(si->vetNodes[6], uattrs);
  delete si;

  // The attribute list builders take every node and clear the list.
  std::vector<NodeEx*> list(2, nullptr);
  ASSERT_EQ(ConstructNode_Attribute("1.2.3.4", values.data(), 2, &list[0]), VESK_OK);
  ASSERT_EQ(ConstructNode_Attribute("1.2.3.5", nullptr, 0, &list[1]), VESK_OK);
  NodeEx* wrapped = nullptr;
  ASSERT_EQ(ConstructNode_UnsignedAttributes(&list, &wrapped), VESK_OK);
  EXPECT_EQ(list, std::vector<NodeEx*>(2, nullptr));
  EXPECT_EQ(wrapped->Tag, 0xA1);
  EXPECT_EQ(wrapped->vetNodes.size(), 2u);
  delete wrapped;
}

// An unknown type is named in the trace before it is refused.
TEST(SignedDataBuild, UnknownTypeTraced) {
  LogCapture log;
  ASSERT_TRUE(log.ok());
  BuildArgs args;
  const Bytes msg = SdFixture("msg.bin");
  args.content = &msg;
  args.signature = Bytes(64, 1);
  args.type = 0x300;
  Bytes der;
  EXPECT_EQ(Build(args, &der), VESK_ERR_INVALID_ARG);
  const std::string text = log.Text();
  const size_t line = text.find("fSignatureEncodedType = 0x0300\n");
  EXPECT_NE(line, std::string::npos) << text;
  EXPECT_NE(
      text.find("(ConstructNode_SignerInfo -- Invalid signature type.)\t\t--Failed:(0x80070057) "
                "[Reason:true]\n",
                line),
      std::string::npos)
      << text;

  // Certificate bytes that are neither PEM nor DER.
  args.type = SIGNATURE_ENCODED_SM2Q1_OCTET_STRING;
  args.cert = HexBytes("3003020101");
  EXPECT_EQ(Build(args, &der), VESK_ERR_FAILED);
}

}  // namespace
