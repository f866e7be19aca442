// SignedData parsing: messages made by the openssl command line tool (RSA) and SM2 messages in
// the toolkit's layout around signatures the tool made read back to what the tool shows;
// messages of chosen shapes are read or refused alike in memory and from a file; SM2Q1,
// attribute look-up and the template parsers.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "PKCS7SignedDataOperations.h"
#include "log_capture.h"
#include "signeddata_test_util.h"

namespace {

using namespace sdtest;
using vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::LowerHex;
using vesk_test::PatternBytes;
using vesk_test::TempDir;

Bytes AlgorithmId(const char* oid) { return Tlv(0x30, Concat(OidTlv(oid), HexBytes("0500"))); }

// The content bytes that a data.txt-style "offset length" file names.
std::pair<long long, int> ContentPosition(const std::string& name) {
  // Reads the named file as text and expects exactly two whitespace-separated numbers. A file
  // holding "57 12" gives {57, 12}. If sscanf matches fewer than two, the expectation fails and
  // the unmatched fields stay at -1.
  const Bytes text = SdFixture(name);
  long long offset = -1;
  int length = -1;
  EXPECT_EQ(sscanf(std::string(text.begin(), text.end()).c_str(), "%lld %d", &offset, &length), 2);
  return {offset, length};
}

// Messages made by the openssl tool read back to the signature, certificate, content position
// and signed attributes that asn1parse shows, in memory and from the file.
TEST(SignedDataParse, OpensslRSAMessages) {
  // One openssl-made message: attached says whether the content is embedded, and signed_attrs says
  // whether its SignerInfo carries a signed-attribute block with its own fixture.
  struct Case {
    const char* name;
    bool attached;
    const char* digest_oid;
    bool signed_attrs;
  };
  // The rsa_ cases use SHA-256 and the cms_ cases SHA-1. Only rsa_det_attr carries signed
  // attributes; the others must report them as absent, not empty.
  const Case cases[] = {
      {"rsa_att_noattr", true, kSHA256, false}, {"rsa_det_noattr", false, kSHA256, false},
      {"rsa_det_attr", false, kSHA256, true},   {"cms_att_noattr", true, kSHA1, false},
      {"cms_det_noattr", false, kSHA1, false},
  };
  const Bytes cert = SdFixture("rsa_sign.der");
  const Bytes content = SdFixture("data.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const Bytes der = SdFixture(name + ".der");
    // The memory parse must succeed for every case, attached or detached; the file parse below
    // behaves differently for detached messages.
    const Parsed m = ParseMemory(der);
    ASSERT_EQ(m.result, VESK_OK);
    EXPECT_EQ(m.cert, cert);
    EXPECT_EQ(m.signature, SdFixture(name + ".sig.bin"));
    EXPECT_EQ(m.digest_oid, std::string(c.digest_oid));
    EXPECT_EQ(m.digest_enc_oid, std::string(kRSAEncryption));
    if (c.signed_attrs) {
      EXPECT_EQ(m.signed_attrs, SdFixture(name + ".signedattrs.der"));
    } else {
      EXPECT_EQ(m.signed_attrs, std::nullopt);
    }
    EXPECT_EQ(m.unsigned_attrs, std::nullopt);

    // The file parser is run on the same bytes in every case, so its refusal of detached messages
    // is checked here too.
    const Parsed f = ParseFile(der);
    if (!c.attached) {
      EXPECT_EQ(m.content, std::nullopt);
      EXPECT_EQ(f.result, VESK_ERR_PKCS7_INVALID);
      // Skips the content position and cross-checks, which only make sense when the file parser
      // accepted the message.
      continue;
    }
    EXPECT_EQ(m.content, content);
    ASSERT_EQ(f.result, VESK_OK);
    // The .content.txt fixture gives where the content bytes sit inside the .der file and how many
    // there are. The file parser reports a position instead of a copy of the content.
    const auto position = ContentPosition(name + ".content.txt");
    EXPECT_EQ(f.content_offset, position.first);
    EXPECT_EQ(f.content_length, position.second);
    // Besides the position, the file parser must agree with the memory parser on certificate,
    // signature and both OIDs.
    EXPECT_EQ(f.cert, m.cert);
    EXPECT_EQ(f.signature, m.signature);
    EXPECT_EQ(f.digest_oid, m.digest_oid);
    EXPECT_EQ(f.digest_enc_oid, m.digest_enc_oid);
  }
}

// SM2 messages in each signature form, around signatures of the openssl tool: the signature
// comes back as the tool's r and s, right-aligned, also when r is 31 bytes long, and when a
// message stored r and s at 32 bytes with a needless leading zero.
TEST(SignedDataParse, SM2MessagesInEachForm) {
  const Bytes cert = SdFixture("sm2_sign.der");
  const Bytes msg = SdFixture("msg.bin");
  // Each signature fixture is a DER SM2Q1 from the tool; RawFromSM2Q1 turns it into the
  // right-aligned r||s bytes the parser is expected to return.
  const Bytes sig_z = RawFromSM2Q1(SdFixture("msg.sig_z.der"));
  const Bytes sig_shortr = RawFromSM2Q1(SdFixture("msg.sig_shortr.der"));
  // With r right-aligned into 32 bytes, a 31-byte r leaves a zero in the first byte. The assertion
  // makes sure the fixture really exercises the short-r case.
  ASSERT_EQ(sig_shortr[0], 0) << "the fixture's r must be 31 bytes";
  // raw is a reference to the locals above, which outlive the loop. The _padded case expects the
  // same raw as the short-r case, because a leading zero stored in front of r must not change the
  // result.
  const struct {
    const char* name;
    const Bytes& raw;
  } cases[] = {
      {"sm2_att_0x100", sig_z},
      {"sm2_att_0x200", sig_z},
      {"sm2_att_0x400", sig_z},
      {"sm2_det_0x100", sig_z},
      {"sm2_det_0x200", sig_z},
      {"sm2_det_0x400", sig_z},
      {"sm2_att_0x400_shortr", sig_shortr},
      {"sm2_att_0x200_padded", sig_shortr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const Bytes der = SdFixture(name + ".der");
    const Parsed m = ParseMemory(der);
    ASSERT_EQ(m.result, VESK_OK);
    EXPECT_EQ(m.signature, c.raw);
    EXPECT_EQ(m.cert, cert);
    EXPECT_EQ(m.digest_oid, std::string(kSM3));
    EXPECT_EQ(m.digest_enc_oid, std::string(kSM2WithSM3PKCS7));
    // Attached or detached is taken from the case name. Detached messages are only memory-parsed,
    // since the file parser refuses them.
    const bool attached = name.find("_att_") != std::string::npos;
    if (attached) {
      EXPECT_EQ(m.content, msg);
      // Only the attached forms are file-parsed; the signature must come back in the same raw form
      // as from memory.
      const Parsed f = ParseFile(der, 0);
      ASSERT_EQ(f.result, VESK_OK);
      EXPECT_EQ(f.content, msg);
      EXPECT_EQ(f.signature, c.raw);
      EXPECT_EQ(f.cert, cert);
    } else {
      EXPECT_EQ(m.content, std::nullopt);
    }
  }
}

// The parts of a message of chosen shape; Message() assembles them.
struct Parts {
  // The defaults build a valid SM2 message around msg.bin, the SM2 signing certificate and its
  // tool signature. Each case below changes one field and leaves the rest valid.
  Bytes content_type = OidTlv(kSM2SignedData);
  Bytes version = HexBytes("020101");
  Bytes digest_algs = Tlv(0x31, AlgorithmId(kSM3));
  Bytes content_info =
      Tlv(0x30, Concat(OidTlv(kSM2Data), Tlv(0xA0, Tlv(0x04, SdFixture("msg.bin")))));
  Bytes certs = Tlv(0xA0, SdFixture("sm2_sign.der"));
  // Lets a case give signerInfos a tag other than SET.
  unsigned char signer_infos_tag = 0x31;
  // When set, signerInfos is written as an empty SET (31 00) instead of holding the SignerInfo.
  bool no_signer_info = false;
  Bytes si_version = HexBytes("020101");
  Bytes si_ias = Tlv(0x30, IssuerAndSerial(SdFixture("sm2_sign.der")));
  Bytes si_digest = AlgorithmId(kSM3);
  // Empty by default, so Concat adds nothing and the SignerInfo has five children. Setting it
  // makes six, with the signature at child 5.
  Bytes si_signed_attrs;
  Bytes si_enc = AlgorithmId(kSM2WithSM3PKCS7);
  // This SEQUENCE placed directly in the SignerInfo is the form the parser must read back as
  // sig_z.
  Bytes si_signature = SdFixture("msg.sig_z.der");  // an SM2Q1: the 0x200 form
  Bytes si_unsigned_attrs;
  unsigned char signed_data_tag = 0x30;

  // Children in order: version, issuerAndSerialNumber, digest algorithm, optional signed
  // attributes, encryption algorithm, signature, optional unsigned attributes. A field cleared to
  // empty drops out, which shortens the child count.
  Bytes SignerInfo() const {
    Bytes v = Concat(Concat(Concat(si_version, si_ias), si_digest), si_signed_attrs);
    v = Concat(Concat(Concat(v, si_enc), si_signature), si_unsigned_attrs);
    return Tlv(0x30, v);
  }
  // Five children: version, digestAlgorithms, content info, certificates and signerInfos. Cases
  // clear or append to certs to make four or six.
  Bytes SignedData() const {
    const Bytes infos = Tlv(signer_infos_tag, no_signer_info ? Bytes() : SignerInfo());
    return Tlv(signed_data_tag,
               Concat(Concat(Concat(Concat(version, digest_algs), content_info), certs), infos));
  }
  // Outer ContentInfo: the content type OID followed by the SignedData under an explicit [0].
  Bytes Message() const { return Tlv(0x30, Concat(content_type, Tlv(0xA0, SignedData()))); }
};

// Puts r and s into INTEGERs exactly as given, with no sign octet added and no leading zeros
// trimmed. This lets cases build over-long, negative or short INTEGERs.
Bytes SM2Q1Of(const Bytes& r, const Bytes& s) {
  return Tlv(0x30, Concat(Tlv(0x02, r), Tlv(0x02, s)));
}

// One walk over the shapes of the layout: what is read and what is refused, the same in memory
// and from a file. Nodes that may be empty are checked before their first child is taken.
TEST(SignedDataParse, ShapesReadOrRefused) {
  const Bytes sig_z = RawFromSM2Q1(SdFixture("msg.sig_z.der"));
  // Two 32-byte values used as r and s. Several cases trim or prefix them to make INTEGERs of
  // other lengths.
  const Bytes r32 = PatternBytes(32, 3, 0x11), s32 = PatternBytes(32, 5, 0x22);
  // attrs0 is a [0] signed-attribute block holding one attribute whose value SET holds a data OID.
  // attrs1 is a [1] unsigned block whose value is NULL.
  const Bytes attrs0 =
      Tlv(0xA0, Tlv(0x30, Concat(OidTlv("1.2.840.113549.1.9.3"), Tlv(0x31, OidTlv(kSM2Data)))));
  const Bytes attrs1 = Tlv(0xA1, Tlv(0x30, Concat(OidTlv("1.2.3.4"), Tlv(0x31, HexBytes("0500")))));
  // change edits a default Parts. check runs on both parse results, and only when the expected
  // result is VESK_OK, so refused cases pass nullptr.
  struct Case {
    const char* name;
    std::function<void(Parts&)> change;
    VESK_RESULT expected;
    std::function<void(const Parsed&)> check;
  };
  const Case cases[] = {
      {"layout as built", [](Parts&) {}, VESK_OK,
       [&](const Parsed& p) { EXPECT_EQ(p.signature, sig_z); }},
      {"signed attributes move the signature to child 5",
       [&](Parts& p) { p.si_signed_attrs = attrs0; }, VESK_OK,
       [&](const Parsed& p) {
         EXPECT_EQ(p.signed_attrs, attrs0);
         EXPECT_EQ(p.digest_enc_oid, std::string(kSM2WithSM3PKCS7));
         EXPECT_EQ(p.signature, sig_z);
       }},
      {"unsigned attributes after the signature",
       [&](Parts& p) {
         // The tool's SM2Q1 wrapped in an OCTET STRING. It is unwrapped and decoded to the same
         // raw bytes, and here it is followed by unsigned attributes.
         p.si_signature = Tlv(0x04, SdFixture("msg.sig_z.der"));
         p.si_unsigned_attrs = attrs1;
       },
       VESK_OK,
       [&](const Parsed& p) {
         EXPECT_EQ(p.unsigned_attrs, attrs1);
         EXPECT_EQ(p.signature, sig_z);
       }},
      {"r of 33 octets, s of 31",
       [&](Parts& p) {
         // r gets a sign octet (33 octets) and s loses its first octet (31). Both are
         // right-aligned to 32 bytes, so the leading zero of r is dropped and s gains a zero in
         // front.
         p.si_signature = SM2Q1Of(Concat(HexBytes("00"), r32), Bytes(s32.begin() + 1, s32.end()));
       },
       VESK_OK,
       [&](const Parsed& p) {
         Bytes want = Concat(r32, Concat(HexBytes("00"), Bytes(s32.begin() + 1, s32.end())));
         EXPECT_EQ(p.signature, want);
       }},
      {"two INTEGERs (0x100)",
       [&](Parts& p) { p.si_signature = Concat(Tlv(0x02, r32), Tlv(0x02, s32)); }, VESK_OK,
       [&](const Parsed& p) { EXPECT_EQ(p.signature, Concat(r32, s32)); }},
      {"SEQUENCE (0x200) under signedData",
       [&](Parts& p) { p.content_type = OidTlv(kRSASignedData); }, VESK_OK,
       [&](const Parsed& p) { EXPECT_EQ(p.signature, sig_z); }},
      {"r at 32 octets behind a zero octet, s with a sign octet",
       [&](Parts& p) {
         Bytes r_short = r32;
         r_short[0] = 0;
         Bytes s_high = s32;
         s_high[0] |= 0x80;
         // Setting the top bit forces a 00 sign octet in front of s, and clearing bit 6 keeps it
         // below the order. A first byte of 0x5A becomes 0xDA, then 0x9A.
         s_high[0] &= 0xBF;  // below the curve order
         p.si_signature = SM2Q1Of(r_short, Concat(HexBytes("00"), s_high));
       },
       VESK_OK,
       [&](const Parsed& p) {
         // r keeps its zero first byte at index 0 (a non-minimal 32-octet INTEGER is accepted),
         // and s's altered first byte lands at index 32.
         Bytes want = Concat(r32, s32);
         want[0] = 0;
         want[32] = static_cast<unsigned char>((s32[0] | 0x80) & 0xBF);
         EXPECT_EQ(p.signature, want);
       }},
      {"several certificates: the one the SignerInfo names",
       [&](Parts& p) {
         // The RSA certificate comes first. The parser must pick the SM2 one that the SignerInfo's
         // issuerAndSerialNumber names, not the first in the list.
         p.certs = Tlv(0xA0, Concat(SdFixture("rsa_sign.der"), SdFixture("sm2_sign.der")));
       },
       VESK_OK, [&](const Parsed& p) { EXPECT_EQ(p.cert, SdFixture("sm2_sign.der")); }},
      {"revocation lists [1] after the certificates",
       [&](Parts& p) { p.certs = Concat(p.certs, Tlv(0xA1, {})); }, VESK_OK,
       [&](const Parsed& p) { EXPECT_EQ(p.cert, SdFixture("sm2_sign.der")); }},
      {"RSA OCTET STRING of any length",
       [&](Parts& p) {
         p.content_type = OidTlv(kRSASignedData);
         // Under the plain signedData type, an OCTET STRING signature is returned as it stands,
         // with no SM2Q1 decoding or length rule.
         p.si_signature = Tlv(0x04, HexBytes("0102030405"));
       },
       VESK_OK, [&](const Parsed& p) { EXPECT_EQ(p.signature, HexBytes("0102030405")); }},
      {"empty attached content",
       [&](Parts& p) {
         // An empty OCTET STRING must give empty content rather than nullopt, which would mean
         // detached.
         p.content_info = Tlv(0x30, Concat(OidTlv(kSM2Data), Tlv(0xA0, Tlv(0x04, {}))));
       },
       VESK_OK, [&](const Parsed& p) { EXPECT_EQ(p.content, Bytes()); }},
      {"no certificates [0] in place 3", [&](Parts& p) { p.certs = Tlv(0xA1, HexBytes("0500")); },
       VESK_OK, [&](const Parsed& p) { EXPECT_EQ(p.cert, std::nullopt); }},
      // Refused.
      {"certificates missing: four children", [](Parts& p) { p.certs.clear(); },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"attached [0] without content",
       [&](Parts& p) { p.content_info = Tlv(0x30, Concat(OidTlv(kSM2Data), Tlv(0xA0, {}))); },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"signerInfos not a SET", [](Parts& p) { p.signer_infos_tag = 0x30; }, VESK_ERR_PKCS7_INVALID,
       nullptr},
      {"signerInfos empty", [](Parts& p) { p.no_signer_info = true; }, VESK_ERR_PKCS7_INVALID,
       nullptr},
      {"SignerInfo of four children", [](Parts& p) { p.si_enc.clear(); }, VESK_ERR_PKCS7_INVALID,
       nullptr},
      {"digestAlgorithm 30 00", [](Parts& p) { p.si_digest = HexBytes("3000"); },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"digestEncryptionAlgorithm 30 00", [](Parts& p) { p.si_enc = HexBytes("3000"); },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"digestEncryptionAlgorithm 30 00 after signed attributes",
       [&](Parts& p) {
         p.si_signed_attrs = attrs0;
         p.si_enc = HexBytes("3000");
       },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"digest algorithm that is not an OID",
       [](Parts& p) { p.si_digest = Tlv(0x30, HexBytes("04020102")); }, VESK_ERR_FAILED, nullptr},
      {"r of 27 octets",
       [&](Parts& p) { p.si_signature = SM2Q1Of(Bytes(r32.begin() + 5, r32.end()), s32); },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"SEQUENCE of three INTEGERs",
       [&](Parts& p) {
         p.si_signature = Tlv(0x30, Concat(Concat(Tlv(2, r32), Tlv(2, s32)), Tlv(2, s32)));
       },
       VESK_ERR_PKCS7_INVALID, nullptr},
      // The outer type is signedData or SM signedData whatever the signature's form.
      {"two INTEGERs (0x100) under another content type",
       [&](Parts& p) {
         // An unknown content type is refused even for the two-INTEGER form.
         p.content_type = OidTlv("1.2.3.4");
         p.si_signature = Concat(Tlv(0x02, r32), Tlv(0x02, s32));
       },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"SEQUENCE (0x200) under the data content type",
       [&](Parts& p) { p.content_type = OidTlv(kSM2Data); }, VESK_ERR_PKCS7_INVALID, nullptr},
      {"a content type that only begins with signedData",
       [&](Parts& p) { p.content_type = OidTlv("1.2.840.113549.1.7.2.1"); }, VESK_ERR_PKCS7_INVALID,
       nullptr},
      // r and s: INTEGERs of at most 33 octets, non-negative, below the curve order.
      {"r as an OCTET STRING",
       [&](Parts& p) { p.si_signature = Tlv(0x30, Concat(Tlv(0x04, r32), Tlv(0x02, s32))); },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"negative s", [&](Parts& p) { p.si_signature = SM2Q1Of(r32, Concat(HexBytes("FF"), s32)); },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"r of 34 octets",
       [&](Parts& p) { p.si_signature = SM2Q1Of(Concat(HexBytes("0000"), r32), s32); },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"r equal to the curve order",
       [&](Parts& p) {
         p.si_signature = SM2Q1Of(
             HexBytes("00FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123"), s32);
       },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"two INTEGERs (0x100) with s an OCTET STRING",
       [&](Parts& p) { p.si_signature = Concat(Tlv(0x02, r32), Tlv(0x04, s32)); },
       VESK_ERR_PKCS7_INVALID, nullptr},
      // Every element where the layout has it, with its tag, and nothing beside.
      {"SignedData as a SET", [&](Parts& p) { p.signed_data_tag = 0x31; }, VESK_ERR_PKCS7_INVALID,
       nullptr},
      {"SignerInfo version not an INTEGER", [](Parts& p) { p.si_version = HexBytes("040101"); },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"issuerAndSerialNumber without the serial",
       [&](Parts& p) { p.si_ias = Tlv(0x30, ParseDer(p.si_ias).kids.at(0).Encode()); },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"an element after the signature", [&](Parts& p) { p.si_unsigned_attrs = HexBytes("0500"); },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"an element between the certificates and signerInfos",
       [&](Parts& p) { p.certs = Concat(p.certs, HexBytes("0500")); }, VESK_ERR_PKCS7_INVALID,
       nullptr},
      {"content [0] of two elements",
       [&](Parts& p) {
         p.content_info =
             Tlv(0x30, Concat(OidTlv(kSM2Data), Tlv(0xA0, Concat(Tlv(0x04, {}), Tlv(0x04, {})))));
       },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"content as an OCTET STRING in pieces",
       [&](Parts& p) {
         // A constructed OCTET STRING (tag 0x24) holding the content in a piece is refused; only
         // the primitive form is read.
         p.content_info = Tlv(
             0x30, Concat(OidTlv(kSM2Data), Tlv(0xA0, Tlv(0x24, Tlv(0x04, SdFixture("msg.bin"))))));
       },
       VESK_ERR_PKCS7_INVALID, nullptr},
      // The signer's certificate.
      {"a certificate [0] holding an OCTET STRING beside the certificate",
       [&](Parts& p) {
         // The certificates [0] may hold only certificates; a PEM copy wrapped as an OCTET STRING
         // beside it makes the message refused.
         p.certs =
             Tlv(0xA0, Concat(SdFixture("sm2_sign.der"), Tlv(0x04, SdFixture("sm2_sign.pem"))));
       },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"no certificate the SignerInfo names",
       [&](Parts& p) { p.certs = Tlv(0xA0, SdFixture("rsa_sign.der")); }, VESK_ERR_PKCS7_INVALID,
       nullptr},
      {"OCTET STRING under the data content type",
       [&](Parts& p) {
         p.content_type = OidTlv(kSM2Data);
         p.si_signature = Tlv(0x04, SdFixture("msg.sig_z.der"));
       },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"OCTET STRING under a content type shorter than the OIDs",
       [&](Parts& p) {
         p.content_type = HexBytes("06032A8648");
         p.si_signature = Tlv(0x04, SdFixture("msg.sig_z.der"));
       },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"SM2Q1 of 65 bytes under SM signedData",
       [&](Parts& p) {
         // Under SM signedData, an OCTET STRING is decoded as an SM2Q1. This 65-byte one fails
         // with VESK_ERR_FAILED, as in DecodeSM2Q1 below.
         p.si_signature = Tlv(
             0x04, SM2Q1Of(Bytes(r32.begin() + 3, r32.end()), Bytes(s32.begin() + 2, s32.end())));
       },
       VESK_ERR_FAILED, nullptr},
      {"raw 64 bytes under SM signedData",
       [&](Parts& p) { p.si_signature = Tlv(0x04, Concat(r32, s32)); }, VESK_ERR_FAILED, nullptr},
      {"BIT STRING signature", [&](Parts& p) { p.si_signature = Tlv(0x03, r32); },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"INTEGER r without s", [&](Parts& p) { p.si_signature = Tlv(0x02, r32); },
       VESK_ERR_PKCS7_INVALID, nullptr},
      {"INTEGERs followed by unsigned attributes",
       [&](Parts& p) {
         // The two-INTEGER form may not be followed by unsigned attributes.
         p.si_signature = Concat(Tlv(0x02, r32), Tlv(0x02, s32));
         p.si_unsigned_attrs = attrs1;
       },
       VESK_ERR_PKCS7_INVALID, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parts parts;
    c.change(parts);
    const Bytes der = parts.Message();
    // Every shape goes through both parsers, and both must give the expected result.
    const Parsed m = ParseMemory(der);
    const Parsed f = ParseFile(der);
    EXPECT_EQ(m.result, c.expected);
    EXPECT_EQ(f.result, c.expected);
    if (c.expected != VESK_OK) continue;
    c.check(m);
    c.check(f);
    // The file parser's content must match the memory parser's, here including the empty-content
    // case.
    EXPECT_EQ(f.content, m.content);
  }

  // The root and [0] levels, and detached messages, which the file parser refuses.
  const Bytes ct = OidTlv(kSM2SignedData);
  Parts detached;
  // Without its [0], the content info makes the message detached: read in memory, refused from a
  // file.
  detached.content_info = Tlv(0x30, OidTlv(kSM2Data));
  // A content type alone, an empty [0], an empty SEQUENCE and a truncated OID header. Any error is
  // accepted here, not one particular code.
  for (const Bytes& der : {Tlv(0x30, ct), Tlv(0x30, Concat(ct, Tlv(0xA0, {}))), HexBytes("3000"),
                           HexBytes("30050603")}) {
    EXPECT_NE(ParseMemory(der).result, VESK_OK) << LowerHex(der);
    EXPECT_NE(ParseFile(der).result, VESK_OK) << LowerHex(der);
  }
  const Parsed m = ParseMemory(detached.Message());
  EXPECT_EQ(m.result, VESK_OK);
  EXPECT_EQ(m.content, std::nullopt);
  EXPECT_EQ(ParseFile(detached.Message()).result, VESK_ERR_PKCS7_INVALID);

  // The message the tool made, with the SignerInfo's digestAlgorithm emptied.
  EXPECT_EQ(ParseMemory(SdFixture("rsa_det_emptydigestalg.der")).result, VESK_ERR_PKCS7_INVALID);

  // Only DER decodes: nothing after the message, definite lengths in their shortest form.
  const Bytes message = Parts().Message();
  // The default message is long enough to use the 82 length form, with two length bytes. The
  // ASSERT guards that, so inner starts right after the four header bytes.
  const Bytes inner = Bytes(message.begin() + 4, message.end());  // after 30 82 xx xx
  ASSERT_EQ(message[1], 0x82);
  // A trailing byte, the indefinite-length form closed by 00 00, and a length with a needless
  // leading zero byte (83 00 ..). Each is BER but not DER, and all must fail with VESK_ERR_FAILED.
  const Bytes wrong_ders[] = {
      Concat(message, HexBytes("00")),
      Concat(Concat(HexBytes("3080"), inner), HexBytes("0000")),
      Concat(HexBytes("308300"), Bytes(message.begin() + 2, message.end())),
  };
  for (const Bytes& der : wrong_ders) {
    EXPECT_EQ(ParseMemory(der).result, VESK_ERR_FAILED);
    EXPECT_EQ(ParseFile(der).result, VESK_ERR_FAILED);
  }
}

// The header of a TLV whose value is n bytes long.
Bytes Header(unsigned char tag, uint64_t n) {
  // Builds the DER header without the value so that a 2 GiB value need not exist in memory.
  Bytes out{tag};
  if (n < 128) {
    out.push_back(static_cast<unsigned char>(n));
    return out;
  }
  Bytes len;
  // Length octets in big-endian order, shortest form. n = 200 gives tag 81 C8, and n = 0x80000000
  // gives tag 84 80 00 00 00.
  for (uint64_t m = n; m > 0; m >>= 8) len.insert(len.begin(), static_cast<unsigned char>(m));
  out.push_back(static_cast<unsigned char>(0x80 | len.size()));
  return Concat(out, len);
}

// Attached content of 2 GiB (a sparse file) is refused by the file parser: its length does not
// fit the int it is handed out in. One byte less is read.
TEST(SignedDataParse, FileContentBeyondInt) {
  // 0x80000000 is one more than the largest int, 0x7FFFFFFF. The two cases sit on either side of
  // that limit.
  for (uint64_t content_size : {uint64_t{0x80000000}, uint64_t{0x7FFFFFFF}}) {
    SCOPED_TRACE(content_size);
    Parts parts;
    const Bytes data_type = OidTlv(kSM2Data);
    const Bytes octets = Header(0x04, content_size);
    // Sizes are built from the OCTET STRING outward; each level's size is its children's headers
    // plus their values.
    const uint64_t context_size = octets.size() + content_size;
    const Bytes context = Header(0xA0, context_size);
    const uint64_t info_size = data_type.size() + context.size() + context_size;
    const Bytes before_info = Concat(parts.version, parts.digest_algs);
    const Bytes after = Concat(parts.certs, Tlv(0x31, parts.SignerInfo()));
    const Bytes info = Header(0x30, info_size);
    // SignedData holds version and digestAlgorithms, the content info, then certificates and
    // signerInfos taken unchanged from the default Parts.
    const uint64_t sd_size = before_info.size() + info.size() + info_size + after.size();
    const Bytes sd = Header(0x30, sd_size);
    const Bytes outer_context = Header(0xA0, sd.size() + sd_size);
    const uint64_t root_size =
        parts.content_type.size() + outer_context.size() + sd.size() + sd_size;
    Bytes prefix = Concat(Header(0x30, root_size), parts.content_type);
    // The prefix ends right before the content bytes, so the content offset the parser must report
    // equals prefix.size().
    for (const Bytes* b :
         {&outer_context, &sd, &before_info, &info, &data_type, &context, &octets}) {
      prefix = Concat(prefix, *b);
    }

    TempDir dir;
    const std::string path = dir.File("big.der");
    FILE* fp = fopen(path.c_str(), "w+b");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fwrite(prefix.data(), 1, prefix.size(), fp), prefix.size());
    // Seeking past the end before writing the tail leaves the content bytes unwritten. They read
    // back as zeros and need not take disk space.
    ASSERT_EQ(fseeko(fp, static_cast<off_t>(prefix.size() + content_size), SEEK_SET), 0);
    ASSERT_EQ(fwrite(after.data(), 1, after.size(), fp), after.size());
    // The stream is rewound before being handed over, so the parser starts reading at the root.
    ASSERT_EQ(fseeko(fp, 0, SEEK_SET), 0);
    long long offset = -1;
    int length = -1;
    // Only the content offset and length are asked for; every other output is nullptr.
    const VESK_RESULT result = ParsePKCS7AttachedSignatureFile(
        fp, nullptr, nullptr, nullptr, nullptr, &offset, &length, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr);
    fclose(fp);
    if (content_size > 0x7FFFFFFF) {
      EXPECT_EQ(result, VESK_ERR_PKCS7_INVALID);
      // On refusal the length output is left at -1, untouched.
      EXPECT_EQ(length, -1);
    } else {
      EXPECT_EQ(result, VESK_OK);
      EXPECT_EQ(offset, static_cast<long long>(prefix.size()));
      EXPECT_EQ(length, 0x7FFFFFFF);
    }
  }
}

// Outputs are optional; a data pointer without its size is refused.
TEST(SignedDataParse, OptionalOutputs) {
  const Bytes der = SdFixture("sm2_att_0x400.der");
  // With every output nullptr the message is still parsed and accepted.
  EXPECT_EQ(ParsePKCS7Signature(der.data(), static_cast<int>(der.size()), nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
            VESK_OK);
  unsigned char* sig = nullptr;
  // Asking for the signature without a place for its size is refused with VESK_ERR_INVALID_ARG,
  // and the signature pointer is left unset.
  EXPECT_EQ(ParsePKCS7Signature(der.data(), static_cast<int>(der.size()), nullptr, nullptr, &sig,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(sig, nullptr);
  // A zero input length is refused as an argument error before any decoding.
  EXPECT_EQ(
      ParsePKCS7Signature(der.data(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      VESK_ERR_INVALID_ARG);
  // A truncated message does not decode.
  EXPECT_EQ(ParseMemory(Bytes(der.begin(), der.end() - 1)).result, VESK_ERR_FAILED);
}

TEST(SignedDataParse, DecodeSM2Q1) {
  const Bytes r32 = PatternBytes(32, 7, 0x81), s32 = PatternBytes(32, 9, 0x12);
  struct Case {
    const char* name;
    Bytes der;
    VESK_RESULT expected;
    Bytes raw;
  };
  const Bytes tool = SdFixture("msg.sig_z.der");
  const Bytes shortr = SdFixture("msg.sig_shortr.der");
  // The byte counts: r of 29 and s of 30 octets give 2+31+32 = 65; r of 34 and s of 33 give
  // 2+36+35 = 73; two 31-octet INTEGERs and a NULL give 2+33+33+2 = 70. Each is refused.
  const Case cases[] = {
      {"the tool's signature", tool, VESK_OK, RawFromSM2Q1(tool)},
      {"the tool's signature with a 31-byte r", shortr, VESK_OK, RawFromSM2Q1(shortr)},
      {"r with a sign octet", SM2Q1Of(Concat(HexBytes("00"), r32), s32), VESK_OK, Concat(r32, s32)},
      {"65 bytes",
       SM2Q1Of(Bytes(r32.begin() + 3, r32.end()), Bytes(s32.begin() + 2, s32.end())),
       VESK_ERR_FAILED,
       {}},
      {"73 bytes",
       SM2Q1Of(Concat(HexBytes("0000"), r32), Concat(HexBytes("00"), s32)),
       VESK_ERR_FAILED,
       {}},
      {"three children in 70 bytes",
       Tlv(0x30, Concat(Concat(Tlv(2, Bytes(r32.begin(), r32.begin() + 31)),
                               Tlv(2, Bytes(s32.begin(), s32.begin() + 31))),
                        HexBytes("0500"))),
       VESK_ERR_FAILED,
       {}},
      {"does not decode", Concat(HexBytes("3045"), PatternBytes(68, 1, 0)), VESK_ERR_FAILED, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char* out = nullptr;
    int n = -1;
    EXPECT_EQ(Decode_SM2Q1(c.der.data(), static_cast<int>(c.der.size()), &out, &n), c.expected);
    if (c.expected == VESK_OK) {
      EXPECT_EQ(vesk_test::TakeBytes(out, n), c.raw);
    } else {
      // On failure both outputs stay as they were: the pointer nullptr and the size -1.
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(n, -1);
    }
  }
  // These checks pin the built encodings to the byte counts the case names state.
  EXPECT_EQ(cases[3].der.size(), 65u);
  EXPECT_EQ(cases[4].der.size(), 73u);
  EXPECT_EQ(cases[5].der.size(), 70u);
}

// The attribute look-up over the signed attributes the openssl tool wrote.
TEST(SignedDataParse, AttributeLookUp) {
  const Bytes attrs = SdFixture("rsa_det_attr.signedattrs.der");
  const Bytes data = SdFixture("data.txt");
  // SHA-256 of data.txt, to compare with the message-digest attribute the tool wrote.
  Bytes digest(32);
  unsigned int digest_size = 0;
  ASSERT_EQ(
      EVP_Digest(data.data(), data.size(), digest.data(), &digest_size, EVP_sha256(), nullptr), 1);

  // Looks up one attribute by its dotted OID and returns the bytes of its value. On any failure
  // the output pointer must stay nullptr.
  auto lookup = [](const Bytes& in, const char* oid, Bytes* out) {
    unsigned char* p = nullptr;
    int n = -1;
    const VESK_RESULT result =
        ParseSignedUnsignedAttributes(in.data(), static_cast<int>(in.size()), oid, &p, &n);
    if (result == VESK_OK)
      *out = vesk_test::TakeBytes(p, n);
    else
      EXPECT_EQ(p, nullptr);
    return result;
  };
  Bytes value;
  // The found value is the contents of the attribute's SET. Here that is the data OID, and below
  // the OCTET STRING holding the digest.
  EXPECT_EQ(lookup(attrs, "1.2.840.113549.1.9.3", &value), VESK_OK);
  EXPECT_EQ(value, OidTlv(kRSAData));
  EXPECT_EQ(lookup(attrs, "1.2.840.113549.1.9.4", &value), VESK_OK);
  EXPECT_EQ(value, Tlv(0x04, digest));
  // An OID that is absent gives VESK_ERR_INVALID_FORMAT, while text that is not an OID fails
  // earlier with VESK_ERR_FAILED.
  EXPECT_EQ(lookup(attrs, "1.2.3.4", &value), VESK_ERR_INVALID_FORMAT);
  EXPECT_EQ(lookup(attrs, "not an oid", &value), VESK_ERR_FAILED);

  const Bytes wanted = Tlv(0x30, Concat(OidTlv("1.2.3.4"), Tlv(0x31, HexBytes("0500"))));
  const Bytes empty_set = Tlv(0x30, Concat(OidTlv("1.2.3.4"), Tlv(0x31, {})));
  const Bytes bad_first = Tlv(0x30, OidTlv("1.2.3.5"));
  const Bytes bad_type =
      Tlv(0x30, Concat(Tlv(0x04, HexBytes("2a03")), Tlv(0x31, HexBytes("0500"))));
  // A malformed attribute before the wanted one makes the whole look-up fail, whether its type is
  // not an OID or its value SET is missing.
  EXPECT_EQ(lookup(Tlv(0xA1, Concat(bad_type, wanted)), "1.2.3.4", &value),
            VESK_ERR_INVALID_FORMAT);
  EXPECT_EQ(lookup(Tlv(0xA1, Concat(bad_first, wanted)), "1.2.3.4", &value),
            VESK_ERR_INVALID_FORMAT);
  // The search stops at the first match, so a malformed attribute after it is never reached, and
  // the value is the SET's contents, 05 00.
  EXPECT_EQ(lookup(Tlv(0xA1, Concat(wanted, bad_first)), "1.2.3.4", &value), VESK_OK);
  EXPECT_EQ(value, HexBytes("0500"));
  // An attribute whose value SET is empty, and an empty block, both give VESK_ERR_INVALID_FORMAT.
  EXPECT_EQ(lookup(Tlv(0xA1, empty_set), "1.2.3.4", &value), VESK_ERR_INVALID_FORMAT);
  EXPECT_EQ(lookup(Tlv(0xA1, {}), "1.2.3.4", &value), VESK_ERR_INVALID_FORMAT);
}

// The template parsers on the form they describe (0x100 without attributes).
TEST(SignedDataParse, TemplateParsers) {
  const Bytes der = SdFixture("sm2_att_0x100.der");
  const Bytes cert = SdFixture("sm2_sign.der");
  const Bytes raw = RawFromSM2Q1(SdFixture("msg.sig_z.der"));
  // The fixture holds the two INTEGERs of the tool's SM2Q1 as they are.
  const Bytes q1 = SdFixture("msg.sig_z.der");
  Parts parts;
  // Drops the two-byte SEQUENCE header of the tool's SM2Q1, leaving its two INTEGERs. This is the
  // signature form the 0x100 fixture uses, so Parts rebuilds the fixture's pieces.
  parts.si_signature = Bytes(q1.begin() + 2, q1.end());

  char* type = nullptr;
  unsigned char* signed_data = nullptr;
  int type_len = -1, signed_data_len = -1;
  ASSERT_EQ(ParseSM2P7(der.data(), static_cast<int>(der.size()), &type, &type_len, &signed_data,
                       &signed_data_len),
            VESK_OK);
  EXPECT_EQ(TakeText(type, type_len), std::string("SM-pkcs7-signed"));
  const Bytes sd = vesk_test::TakeBytes(signed_data, signed_data_len);
  // The SignedData output must equal the last bytes of the message, since the SignedData is the
  // message's final element.
  const Bytes tail(der.end() - static_cast<long>(sd.size()), der.end());
  EXPECT_EQ(sd, tail);

  unsigned char *md = nullptr, *contents = nullptr, *cert_out = nullptr, *si = nullptr;
  int n[4] = {-1, -1, -1, -1};
  // Hands back the digest algorithm without its SET, the whole content info, the certificate and
  // the single SignerInfo, each as DER bytes.
  ASSERT_EQ(ParseSM2P7SignedData(sd.data(), static_cast<int>(sd.size()), &md, &n[0], &contents,
                                 &n[1], &cert_out, &n[2], &si, &n[3]),
            VESK_OK);
  EXPECT_EQ(vesk_test::TakeBytes(md, n[0]), AlgorithmId(kSM3));
  EXPECT_EQ(vesk_test::TakeBytes(contents, n[1]), parts.content_info);
  EXPECT_EQ(vesk_test::TakeBytes(cert_out, n[2]), cert);
  const Bytes signer_info = vesk_test::TakeBytes(si, n[3]);
  EXPECT_EQ(signer_info, parts.SignerInfo());

  unsigned char *ias = nullptr, *dalg = nullptr, *ealg = nullptr, *r = nullptr, *s = nullptr;
  int m[5] = {-1, -1, -1, -1, -1};
  ASSERT_EQ(ParseSM2P7SignerInfo(signer_info.data(), static_cast<int>(signer_info.size()), &ias,
                                 &m[0], &dalg, &m[1], &ealg, &m[2], &r, &m[3], &s, &m[4]),
            VESK_OK);
  EXPECT_EQ(vesk_test::TakeBytes(ias, m[0]), parts.si_ias);
  EXPECT_EQ(vesk_test::TakeBytes(dalg, m[1]), AlgorithmId(kSM3));
  EXPECT_EQ(vesk_test::TakeBytes(ealg, m[2]), AlgorithmId(kSM2WithSM3PKCS7));
  // r and s come back separately; joined, they must equal the raw form the full parser returns.
  EXPECT_EQ(Concat(vesk_test::TakeBytes(r, m[3]), vesk_test::TakeBytes(s, m[4])), raw);

  unsigned char *c2 = nullptr, *sig = nullptr, *content = nullptr;
  char *oid1 = nullptr, *oid2 = nullptr;
  int k[5] = {-1, -1, -1, -1, -1};
  ASSERT_EQ(ParseSM2PKCS7Signature(der.data(), static_cast<int>(der.size()), &c2, &k[0], &sig,
                                   &k[1], &content, &k[2], &oid1, &k[3], &oid2, &k[4]),
            VESK_OK);
  EXPECT_EQ(vesk_test::TakeBytes(c2, k[0]), cert);
  EXPECT_EQ(vesk_test::TakeBytes(sig, k[1]), raw);
  EXPECT_EQ(vesk_test::TakeBytes(content, k[2]), SdFixture("msg.bin"));
  EXPECT_EQ(TakeText(oid1, k[3]), std::string(kSM3));
  EXPECT_EQ(TakeText(oid2, k[4]), std::string(kSM2WithSM3PKCS7));

  // Detached: no content.
  const Bytes det = SdFixture("sm2_det_0x100.der");
  // kUntouched is a sentinel, so the check below shows the pointer was actually set to nullptr and
  // the size set to 0.
  content = kUntouched;
  k[2] = -1;
  ASSERT_EQ(
      ParseSM2PKCS7Signature(det.data(), static_cast<int>(det.size()), nullptr, nullptr, nullptr,
                             nullptr, &content, &k[2], nullptr, nullptr, nullptr, nullptr),
      VESK_OK);
  EXPECT_EQ(content, nullptr);
  EXPECT_EQ(k[2], 0);
}

// A message of the content type alone, and empty sets, are refused where their parts are
// asked for, instead of being read through a NULL pointer.
TEST(SignedDataParse, TemplateParsersRefuseMissingParts) {
  const Bytes oid_only = Tlv(0x30, OidTlv(kSM2SignedData));
  unsigned char* out = nullptr;
  int n = -1;
  // A message of the content type alone fails when the certificate is asked for, and in the next
  // call even with no outputs asked.
  EXPECT_EQ(
      ParseSM2PKCS7Signature(oid_only.data(), static_cast<int>(oid_only.size()), &out, &n, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      VESK_ERR_FAILED);
  EXPECT_EQ(ParseSM2PKCS7Signature(oid_only.data(), static_cast<int>(oid_only.size()), nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
            VESK_ERR_FAILED);
  EXPECT_EQ(
      ParseSM2P7(oid_only.data(), static_cast<int>(oid_only.size()), nullptr, nullptr, &out, &n),
      VESK_ERR_FAILED);
  char* type = nullptr;
  // Asking only for the type succeeds, since the type is present; the SignedData output stays
  // unset.
  EXPECT_EQ(
      ParseSM2P7(oid_only.data(), static_cast<int>(oid_only.size()), &type, &n, nullptr, nullptr),
      VESK_OK);
  EXPECT_EQ(TakeText(type, n), std::string("SM-pkcs7-signed"));
  EXPECT_EQ(out, nullptr);

  // Empty digestAlgorithms and signerInfos sets.
  Parts parts;
  // Both sets are empty: digestAlgorithms written as 31 00, and signerInfos emptied through
  // no_signer_info.
  parts.digest_algs = Tlv(0x31, {});
  parts.no_signer_info = true;
  const Bytes message = parts.Message();
  const Bytes sd = parts.SignedData();
  // Asking for the first digest algorithm (which 0) or the SignerInfo (which 1) from an empty set
  // must fail with out left nullptr.
  for (int which = 0; which < 2; ++which) {
    out = nullptr;
    EXPECT_EQ(ParseSM2P7SignedData(sd.data(), static_cast<int>(sd.size()),
                                   which == 0 ? &out : nullptr, &n, nullptr, nullptr, nullptr,
                                   nullptr, which == 1 ? &out : nullptr, &n),
              VESK_ERR_FAILED);
    EXPECT_EQ(out, nullptr);
  }
  // Asking only for the content info still succeeds; the returned buffer is released with
  // delete[].
  EXPECT_EQ(ParseSM2P7SignedData(sd.data(), static_cast<int>(sd.size()), nullptr, nullptr, &out, &n,
                                 nullptr, nullptr, nullptr, nullptr),
            VESK_OK);
  delete[] out;
  // The full parser also refuses a message whose signerInfos is empty and leaves the signature
  // unset.
  unsigned char* sig = nullptr;
  EXPECT_EQ(
      ParseSM2PKCS7Signature(message.data(), static_cast<int>(message.size()), nullptr, nullptr,
                             &sig, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      VESK_ERR_FAILED);
  EXPECT_EQ(sig, nullptr);
}

// The library's own PKCS#7 reader, with the SM signedData type read as signedData and the SM3
// digest number given in the system's numbering.
TEST(SignedDataParse, DecodeRSAPKCS7Signature) {
  struct Case {
    const char* name;
    const char* cert;
    int digest_nid;
    const char* signature;  // fixture holding the signature bytes
    const char* content;    // nullptr when detached
  };
  const Case cases[] = {
      {"rsa_att_noattr.der", "rsa_sign.der", NID_sha256, "rsa_att_noattr.sig.bin", "data.txt"},
      {"rsa_det_attr.der", "rsa_sign.der", NID_sha256, "rsa_det_attr.sig.bin", nullptr},
      {"cms_att_noattr.der", "rsa_sign.der", NID_sha1, "cms_att_noattr.sig.bin", "data.txt"},
      {"sm2_att_0x400.der", "sm2_sign.der", 922, "msg.sig_z.der", "msg.bin"},
      {"sm2_det_0x400.der", "sm2_sign.der", 922, "msg.sig_z.der", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes der = SdFixture(c.name);
    // The certificate comes back as an X509 object, which the caller re-encodes and frees.
    X509* cert = nullptr;
    int nid = -1, sig_size = -1, content_size = -1;
    // content starts at kUntouched so that detached cases show it was really set to nullptr.
    unsigned char *sig = nullptr, *content = kUntouched;
    ASSERT_EQ(DecodeRSAPKCS7Signature(der.data(), static_cast<int>(der.size()), &cert, &nid, &sig,
                                      &sig_size, &content, &content_size),
              VESK_OK);
    ASSERT_NE(cert, nullptr);
    unsigned char* cert_der = nullptr;
    // The returned certificate is re-encoded with i2d_X509 and compared with the fixture bytes.
    const int cert_size = i2d_X509(cert, &cert_der);
    EXPECT_EQ(Bytes(cert_der, cert_der + cert_size), SdFixture(c.cert));
    OPENSSL_free(cert_der);
    X509_free(cert);
    EXPECT_EQ(nid, c.digest_nid);
    // For the SM2 messages the signature comes back as the DER SM2Q1 the tool made, not as raw
    // r||s.
    EXPECT_EQ(vesk_test::TakeBytes(sig, sig_size), SdFixture(c.signature));
    if (c.content != nullptr) {
      EXPECT_EQ(vesk_test::TakeBytes(content, content_size), SdFixture(c.content));
    } else {
      EXPECT_EQ(content, nullptr);
      EXPECT_EQ(content_size, 0);
    }
  }

  // A message of another type fails the type check, whose reason is the plain condition.
  {
    // Captures the library's log so that the exact failure line can be checked.
    LogCapture log;
    ASSERT_TRUE(log.ok());
    const Bytes data_message =
        Tlv(0x30, Concat(OidTlv(kRSAData), Tlv(0xA0, Tlv(0x04, HexBytes("616263")))));
    EXPECT_EQ(DecodeRSAPKCS7Signature(data_message.data(), static_cast<int>(data_message.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              VESK_ERR_PKCS7_INVALID);
    const std::string lines = log.Text();
    // The expected line gives the function, the failed check, the result code and the reason in
    // this exact layout.
    EXPECT_NE(lines.find("(DecodeRSAPKCS7Signature -- PKCS7_type_is_signed)\t\t--Failed:"
                         "(0xa0071104) [Reason:!PKCS7_type_is_signed(pPKCS7)]\n"),
              std::string::npos)
        << lines;
  }

  // Signatures as INTEGERs, a bundle without signer, other types and bytes that do not decode.
  Parts not_signed;
  not_signed.content_type = OidTlv(kRSAData);
  // The two SM2 fixtures with INTEGER or SEQUENCE signatures, a data-type message and a bare
  // SEQUENCE holding an INTEGER. Each must be refused with the digest number left at -1.
  for (const Bytes& der : {SdFixture("sm2_att_0x100.der"), SdFixture("sm2_att_0x200.der"),
                           not_signed.Message(), HexBytes("3003020101")}) {
    int nid = -1;
    EXPECT_EQ(DecodeRSAPKCS7Signature(der.data(), static_cast<int>(der.size()), nullptr, &nid,
                                      nullptr, nullptr, nullptr, nullptr),
              VESK_ERR_PKCS7_INVALID);
    EXPECT_EQ(nid, -1);
  }
}

}  // namespace
