// Object and algorithm identifier blocks: OID text of object numbers (the system's 920..930
// and the library's), OID and AlgorithmIdentifier DER, and the NodeEx leaves built from them.
#include "CMSEnvelopeOperations.h"

#include <string.h>

#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "dururive_test_util.h"

namespace {

using vesk_test::Bytes;
using vesk_test::HexBytes;
using NodePtr = std::unique_ptr<NodeEx>;

// Each number must give its dotted text and a length equal to strlen of that text, so the reported
// length counts no terminator; the caller owns the text and frees it with delete[].
TEST(GetOIDFromNID, GivesDottedTextOfSystemAndLibraryObjects) {
  struct Case {
    int nid;
    const char* oid;
  };
  const Case cases[] = {
      {920, "1.2.156.10197.1.301"},      {921, "1.2.156.10197.1.888"},
      {922, "1.2.156.10197.1.401"},      {923, "1.2.156.10197.1.104"},
      {924, "1.2.156.10197.1.501"},      {926, "1.2.156.10197.1.105"},
      {928, "1.2.156.10197.6.1.4.2.1"},  {930, "1.2.156.10197.6.1.4.2.2"},
      {672, "2.16.840.1.101.3.4.2.1"},   {6, "1.2.840.113549.1.1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nid);
    char* oid = nullptr;
    int length = 0;
    ASSERT_EQ(GetOIDFromNID(c.nid, &oid, &length), VESK_OK);
    EXPECT_STREQ(oid, c.oid);
    EXPECT_EQ(length, static_cast<int>(strlen(c.oid)));
    delete[] oid;
  }
}

// 929 falls among the system's numbers yet is refused, as are zero, a negative and a number no
// table holds; every failure, including a null output pointer, leaves oid as nullptr.
TEST(GetOIDFromNID, RefusesUnknownObjectsAndMissingOutputs) {
  char* oid = nullptr;
  int length = 0;
  for (int nid : {929, 0, -1, 999999}) {
    SCOPED_TRACE(nid);
    EXPECT_EQ(GetOIDFromNID(nid, &oid, &length), VESK_ERR_FAILED);
  }
  EXPECT_EQ(GetOIDFromNID(923, nullptr, &length), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(GetOIDFromNID(923, &oid, nullptr), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(oid, nullptr);
  // The refused lookups can leave entries on libcrypto's per-thread error queue; clearing it here
  // keeps them from carrying over into later tests.
  ERR_clear_error();
}

// Content octets follow X.690: arcs 1.2 become 40*1+2 = 0x2A, 156 = 1*128+28 becomes 81 1C, 10197
// = 79*128+85 becomes CF 55, then 01 and 68; with header true, tag 06 and length 07 precede those
// seven octets.
TEST(Encode_ObjectIdentifier, GivesContentOctetsOrTheWholeTLV) {
  struct Case {
    const char* oid;
    bool header;
    const char* der;
  };
  const Case cases[] = {
      {"1.2.156.10197.1.104", false, "2A 81 1C CF 55 01 68"},
      {"1.2.156.10197.1.104", true, "06 07 2A 81 1C CF 55 01 68"},
      {"1.2.840.113549.1.1.1", true, "06 09 2A 86 48 86 F7 0D 01 01 01"},
      {"2.5.4.3", false, "55 04 03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.der);
    unsigned char* der = nullptr;
    int length = 0;
    ASSERT_EQ(Encode_ObjectIdentifier(c.oid, &der, &length, c.header), VESK_OK);
    EXPECT_EQ(Bytes(der, der + length), HexBytes(c.der));
    delete[] der;
  }
}

TEST(Encode_ObjectIdentifier, RefusesTextThatIsNoOidAndMissingArguments) {
  unsigned char* der = nullptr;
  int length = 0;
  // Refused texts: empty, a non-numeric arc, a name rather than digits, a single arc, and a first
  // arc above 2, which the first-octet rule 40*a+b cannot hold.
  for (const char* text : {"", "1.2.x", "sha256", "1", "3.1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Encode_ObjectIdentifier(text, &der, &length, true), VESK_ERR_FAILED);
  }
  // Null arguments give VESK_ERR_INVALID_ARG, distinct from VESK_ERR_FAILED for text that is no
  // OID.
  EXPECT_EQ(Encode_ObjectIdentifier(nullptr, &der, &length, true), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(Encode_ObjectIdentifier("2.5.4.3", nullptr, &length, true), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(Encode_ObjectIdentifier("2.5.4.3", &der, nullptr, true), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(der, nullptr);
  ERR_clear_error();
}

// The parameter bytes are appended after the OID TLV as given; with header the pair is wrapped in
// tag 30 and a length, e.g. 0x0D = 11 octets of OID TLV plus 2 of 05 00, or 0x0B when nothing
// follows.
TEST(Encode_AlgorithmIdentifier, AppendsParametersAndWrapsInASequence) {
  struct Case {
    Bytes param;
    bool header;
    const char* der;
  };
  const Case cases[] = {
      {HexBytes("05 00"), true, "30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00"},
      {HexBytes("05 00"), false, "06 09 2A 86 48 86 F7 0D 01 01 01 05 00"},
      {Bytes(), true, "30 0B 06 09 2A 86 48 86 F7 0D 01 01 01"},
      {Bytes(), false, "06 09 2A 86 48 86 F7 0D 01 01 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.der);
    Bytes param = c.param;
    unsigned char* der = nullptr;
    int length = 0;
    // An empty parameter vector is passed as nullptr with length 0, which is accepted, while
    // nullptr with length 2 is refused in the next test.
    ASSERT_EQ(Encode_AlgorithmIdentifier("1.2.840.113549.1.1.1",
                                         param.empty() ? nullptr : param.data(),
                                         static_cast<int>(param.size()), &der, &length, c.header),
              VESK_OK);
    EXPECT_EQ(Bytes(der, der + length), HexBytes(c.der));
    delete[] der;
  }
}

// The parameters are copied by length: lengths that do not describe the bytes are refused
// before anything is copied.
TEST(Encode_AlgorithmIdentifier, RefusesParametersThatDoNotMatchTheirLength) {
  unsigned char param[2] = {0x05, 0x00};
  unsigned char* der = nullptr;
  int length = 0;
  EXPECT_EQ(Encode_AlgorithmIdentifier("2.5.4.3", param, -1, &der, &length, true),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(Encode_AlgorithmIdentifier("2.5.4.3", nullptr, 2, &der, &length, true),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(Encode_AlgorithmIdentifier(nullptr, param, 2, &der, &length, true),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(Encode_AlgorithmIdentifier("2.5.4.3", param, 2, nullptr, &length, true),
            VESK_ERR_INVALID_ARG);
  // Text that is not an OID passes the argument checks and fails during encoding, so it reports
  // VESK_ERR_FAILED; no refused call leaves der set.
  EXPECT_EQ(Encode_AlgorithmIdentifier("bad", param, 2, &der, &length, true), VESK_ERR_FAILED);
  EXPECT_EQ(der, nullptr);
  ERR_clear_error();
}

// The leaves encode inside a tree exactly as the encoders do, and libcrypto reads the
// AlgorithmIdentifier with its IV parameter back.
TEST(ConstructNode, LeavesEncodeAsTheBlocksTheyHold) {
  // iv_param is itself a DER OCTET STRING: tag 04, length 0x10 = 16, then content bytes 2..17
  // filled below; it is passed whole as the AlgorithmIdentifier's parameters.
  unsigned char iv_param[18] = {0x04, 0x10};
  for (int i = 2; i < 18; ++i) iv_param[i] = static_cast<unsigned char>(i);

  NodeEx* oid_node = nullptr;
  ASSERT_EQ(ConstructNode_ObjectIdentifier("1.2.156.10197.6.1.4.2.1", &oid_node), VESK_OK);
  NodePtr oid_owner(oid_node);
  EXPECT_EQ(oid_node->Tag, 0x06);
  NodeEx* alg_node = nullptr;
  ASSERT_EQ(ConstructNode_AlgorithmIdentifier("1.2.156.10197.1.104", iv_param, 18, &alg_node),
            VESK_OK);
  NodePtr alg_owner(alg_node);
  EXPECT_EQ(alg_node->Tag, 0x30);
  // The AlgorithmIdentifier leaf holds its encoding as one block rather than as child nodes, so
  // vetNodes stays empty though the tag is a SEQUENCE.
  EXPECT_TRUE(alg_node->vetNodes.empty());

  unsigned char* expected_oid = nullptr;
  unsigned char* expected_alg = nullptr;
  int oid_length = 0, alg_length = 0;
  ASSERT_EQ(Encode_ObjectIdentifier("1.2.156.10197.6.1.4.2.1", &expected_oid, &oid_length, true),
            VESK_OK);
  ASSERT_EQ(Encode_AlgorithmIdentifier("1.2.156.10197.1.104", iv_param, 18, &expected_alg,
                                       &alg_length, true),
            VESK_OK);
  // Each leaf, encoded through EncodeASN1ToMemory, must reproduce byte for byte the standalone
  // encoder's output with header.
  for (auto [node, expected, length] :
       {std::tuple{oid_node, expected_oid, oid_length}, std::tuple{alg_node, expected_alg, alg_length}}) {
    unsigned char* der = nullptr;
    int der_length = 0;
    ASSERT_EQ(EncodeASN1ToMemory(node, &der, &der_length, nullptr), VESK_OK);
    EXPECT_EQ(Bytes(der, der + der_length), Bytes(expected, expected + length));
    delete[] der;
  }

  const unsigned char* p = expected_alg;
  // d2i_X509_ALGOR advances p past the parsed bytes; the parse confirms the OID text and that the
  // parameter reads as an OCTET STRING of 16 bytes, matching iv_param's length octet.
  X509_ALGOR* algor = d2i_X509_ALGOR(nullptr, &p, alg_length);
  ASSERT_NE(algor, nullptr);
  const ASN1_OBJECT* obj = nullptr;
  int param_type = 0;
  const void* param = nullptr;
  X509_ALGOR_get0(&obj, &param_type, &param, algor);
  char text[64];
  OBJ_obj2txt(text, sizeof(text), obj, 1);
  EXPECT_STREQ(text, "1.2.156.10197.1.104");
  EXPECT_EQ(param_type, V_ASN1_OCTET_STRING);
  EXPECT_EQ(ASN1_STRING_length(static_cast<const ASN1_STRING*>(param)), 16);
  X509_ALGOR_free(algor);
  delete[] expected_oid;
  delete[] expected_alg;

  // ConstructNode refuses a null output and a null parameter with a nonzero length; a non-OID text
  // fails as it does with the encoders.
  EXPECT_EQ(ConstructNode_ObjectIdentifier("1.2.156.10197.1.104", nullptr), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(ConstructNode_AlgorithmIdentifier("1.2.156.10197.1.104", nullptr, 5, &alg_node),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(ConstructNode_ObjectIdentifier("not an oid", &oid_node), VESK_ERR_FAILED);
  ERR_clear_error();
}

}  // namespace
