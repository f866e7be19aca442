// The system's object table, its mapping onto the library's numbers, the signature row, the two
// SM2 curves and the registration of our algorithms under their names.
#include "ossl_ptr.h"
#include "sm_objects.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sm3.h"
#include "sm4.h"
#include "zuc.h"

namespace cryptoext {
namespace {


// The last argument 1 makes OBJ_obj2txt write the dotted numbers and never a name, so rows are
// compared by OID. A non-positive return gives an empty string, which then fails the comparison.
std::string OidText(const ASN1_OBJECT *obj) {
  char buf[80];
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// One row of the system's object table: the system number, the short name, the long name and the
// dotted OID that each lookup must agree on.
struct Row {
  int nid;
  const char *sn, *ln, *oid;
};
// Number 929 has no row here; EmptyRowUnknownNumbersAndLibraryNumbers checks that it resolves to
// nothing.
const Row kRows[] = {
    {920, "ChinaSM2256", "prime256v1SM2", "1.2.156.10197.1.301"},
    {921, "ChinaSM2TEST256", "prime256v1SM2TEST", "1.2.156.10197.1.888"},
    {922, "sm3", "ChinaSM3", "1.2.156.10197.1.401"},
    {923, "sm4-cbc", "ChinaSM4-CBC", "1.2.156.10197.1.104"},
    {924, "sm2-sm3", "ChinaSM2withSM3", "1.2.156.10197.1.501"},
    {925, "sm1-cbc", "ChinaSM1-CBC", "1.2.156.10197.1.102"},
    {926, "zuc", "ChinaZUC", "1.2.156.10197.1.105"},
    {927, "sm2-sm3-pkcs7", "ChinaSM2withSM3PKCS7", "1.2.156.10197.1.301.1"},
    {928, "sm-pkcs7-data", "SM-pkcs7-data", "1.2.156.10197.6.1.4.2.1"},
    {930, "sm-pkcs7-signedData", "SM-pkcs7-signed", "1.2.156.10197.6.1.4.2.2"},
};

// For every row, each direction is checked: the number gives the names and the object, and the
// object, its DER content and each of the three texts give the number back.
TEST(ObjectTable, RowsResolveBothWays) {
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.nid);
    EXPECT_STREQ(row.sn, ObjNid2Sn(row.nid));
    EXPECT_STREQ(row.ln, ObjNid2Ln(row.nid));
    const ASN1_OBJECT *obj = ObjNid2Obj(row.nid);
    ASSERT_NE(nullptr, obj);
    EXPECT_EQ(row.oid, OidText(obj));
    EXPECT_EQ(row.nid, ObjObj2Nid(obj));
    // OBJ_get0_data and OBJ_length give the encoded OID bytes, so ObjOidDer2Nid is checked on raw
    // bytes without going through an object.
    EXPECT_EQ(row.nid, ObjOidDer2Nid(OBJ_get0_data(obj), static_cast<size_t>(OBJ_length(obj))));
    EXPECT_EQ(row.nid, ObjTxt2Nid(row.oid));
    EXPECT_EQ(row.nid, ObjTxt2Nid(row.sn));
    EXPECT_EQ(row.nid, ObjTxt2Nid(row.ln));
    // The library object carries a library number that maps back, never the system's.
    const int library_nid = ToLibraryNid(row.nid);
    // No row may share its number with the library, so a lookup that skipped the translation would
    // fail here.
    EXPECT_NE(row.nid, library_nid);
    EXPECT_EQ(library_nid, OBJ_obj2nid(obj));
    EXPECT_EQ(row.nid, FromLibraryNid(library_nid));
  }
}

TEST(ObjectTable, EmptyRowUnknownNumbersAndLibraryNumbers) {
  ERR_clear_error();  // what earlier tests of this process left: these lookups push nothing
  // 929 lies inside the system's range but has no row, so each lookup gives null or 0, like an
  // unknown number.
  EXPECT_EQ(nullptr, ObjNid2Sn(929));
  EXPECT_EQ(nullptr, ObjNid2Ln(929));
  EXPECT_EQ(nullptr, ObjNid2Obj(929));
  EXPECT_EQ(0, ToLibraryNid(929));
  // A negative number and one far beyond the table are both refused with null.
  for (int nid : {-1, 100000}) {
    EXPECT_EQ(nullptr, ObjNid2Sn(nid));
    EXPECT_EQ(nullptr, ObjNid2Obj(nid));
  }
  // None of the failed lookups above may leave an entry on the library's error queue.
  EXPECT_EQ(0u, ERR_peek_error());
  struct Case {
    const char *text;
    int nid;
  } cases[] = {
      {"1.2.156.10197.1.301", 920},  // the library's 1172
      {"SM2", 920},                  // the library's name of the same OID
      {"SM3", 922},
      {"sha256", 672},
      {"1.2.840.113549.1.1.11", 668},
      {"1.2.156.10197.1.104.2", 1134},  // the library's SM4-CBC, not ours
      {"SM4-CBC", 1134},
      {"sm3WithRSAEncryption", 1144},
      {"1.2.3.4.5.6.7.8", 0},
      {"no-such-name", 0},
      {"", 0},
  };
  // Our OIDs resolve to the system's numbers even under the library's names, such as "SM2".
  // Objects only the library knows keep the library's number. Unknown or empty text gives 0.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.nid, ObjTxt2Nid(c.text));
  }
  // Null input of each kind gives 0.
  EXPECT_EQ(0, ObjTxt2Nid(nullptr));
  EXPECT_EQ(0, ObjOidDer2Nid(nullptr, 4));
  EXPECT_EQ(0, ObjObj2Nid(nullptr));
  // The library's numbers pass unchanged, except its own 920..930, which the system cannot name.
  EXPECT_EQ(1172, ToLibraryNid(920));
  // Traced: the system's SM3, 922, becomes the library's 1143, and SM2-with-SM3, 924, becomes
  // 1204.
  EXPECT_EQ(1143, ToLibraryNid(922));
  EXPECT_EQ(1204, ToLibraryNid(924));
  EXPECT_EQ(415, ToLibraryNid(415));
  EXPECT_EQ(415, FromLibraryNid(415));
  // The library's 921 falls inside the system's own range, so it has no system number and maps to
  // 0.
  EXPECT_EQ(0, FromLibraryNid(921));  // brainpoolP160r1 in the library
  // A library number outside 920..930 is also a system number: 672 still names SHA256.
  EXPECT_STREQ("SHA256", ObjNid2Sn(672));
}

TEST(SignatureTable, SystemRowBothWaysAndLibraryTableUntouched) {
  int digest = 0, pkey = 0;
  // FindSigid splits a signature number into its digest and key-type numbers, both in the system's
  // numbering.
  ASSERT_TRUE(FindSigid(NID_sm2_sm3, &digest, &pkey));
  EXPECT_EQ(NID_sm3, digest);
  EXPECT_EQ(408, pkey);
  // It accepts the library's number of the same OID and gives the same answer as NID_sm2_sm3.
  ASSERT_TRUE(FindSigid(1204, &digest, &pkey));  // the library's number of the same OID
  EXPECT_EQ(NID_sm3, digest);
  EXPECT_EQ(408, pkey);
  int sig = 0;
  // The reverse lookup from digest and key type gives the system's signature number.
  ASSERT_TRUE(FindSigidByAlgs(&sig, NID_sm3, 408));
  EXPECT_EQ(NID_sm2_sm3, sig);
  // The library's rows, in the system's numbers.
  ASSERT_TRUE(FindSigid(668, &digest, &pkey));  // sha256WithRSAEncryption
  EXPECT_EQ(672, digest);
  EXPECT_EQ(6, pkey);
  ASSERT_TRUE(FindSigidByAlgs(&sig, 672, 6));
  EXPECT_EQ(668, sig);
  // 929 has no row, NID_sm3 is a digest and no signature, and SM4-CBC with key type 408 is no
  // signature pair. Each returns false.
  EXPECT_FALSE(FindSigid(929, &digest, &pkey));
  EXPECT_FALSE(FindSigid(NID_sm3, &digest, &pkey));
  EXPECT_FALSE(FindSigidByAlgs(&sig, NID_sm4_cbc, 408));
  // Our row is not in the library's table: adding it there would change the key type the
  // library reads for SM2-with-SM3 certificates.
  int library_sig = 0;
  // The library's own table, asked with the library's SM3 number and key type 408, finds no
  // signature.
  EXPECT_EQ(0, OBJ_find_sigid_by_algs(&library_sig, ToLibraryNid(NID_sm3), 408));
  // Asked for 1204, the library reports key type 1172, its own SM2 number, where the system's row
  // gives 408.
  ASSERT_EQ(1, OBJ_find_sigid_algs(1204, &digest, &pkey));
  EXPECT_EQ(1172, pkey);
}

// The expected parameters of one system curve: hex order and generator coordinates, and the
// comment text it is listed under.
struct CurveCase {
  int nid;
  const char *comment;
  const char *order, *gx, *gy;
};
const CurveCase kCurves[] = {
    {920, "China SM2 curve over a 256 bit prime field",
     "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123",
     "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
     "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"},
    {921, "China SM2 Test curve over a 256 bit prime field",
     "8542D69E4C044F18E8B92435BF6FF7DD297720630485628D5AE74EE7C32E79B7",
     "421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D",
     "0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2"},
};

// A test failure is recorded when the text does not parse, but the function still returns, so the
// test goes on.
BnPtr Hex(const char *text) {
  BnPtr bn = BnFromHex(text);
  EXPECT_NE(nullptr, bn);
  return bn;
}

TEST(Curves, OrderGeneratorCofactorAndComment) {
  BnCtxPtr ctx(BN_CTX_new());
  for (const CurveCase &c : kCurves) {
    SCOPED_TRACE(c.nid);
    // NewSmGroup builds the group from the system's curve number.
    EcGroupPtr group(NewSmGroup(c.nid));
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(1, EC_GROUP_check(group.get(), ctx.get()));  // G on the curve, n G = O
    EXPECT_EQ(0, BN_cmp(Hex(c.order).get(), EC_GROUP_get0_order(group.get())));
    EXPECT_TRUE(BN_is_one(EC_GROUP_get0_cofactor(group.get())));
    BnPtr x(BN_new()), y(BN_new());
    ASSERT_TRUE(EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()),
                                                x.get(), y.get(), ctx.get()));
    EXPECT_EQ(0, BN_cmp(Hex(c.gx).get(), x.get()));
    EXPECT_EQ(0, BN_cmp(Hex(c.gy).get(), y.get()));
    EXPECT_STREQ(c.comment, SmCurveComment(c.nid));
    // The group stores a library curve number. Mapping it back must give the case's system number.
    EXPECT_EQ(c.nid, FromLibraryNid(EC_GROUP_get_curve_name(group.get())));
    EcGroupPtr by_name(EcGroupNewByCurveName(c.nid));
    ASSERT_NE(nullptr, by_name);
    // EcGroupNewByCurveName takes the system number and must build the same group. EC_GROUP_cmp
    // returns 0 when the groups are equal.
    EXPECT_EQ(0, EC_GROUP_cmp(group.get(), by_name.get(), ctx.get()));
  }
  // Curve 920 is the library's SM2 curve.
  EcGroupPtr ours(NewSmGroup(920));
  // The library builds its SM2 curve under 1172.
  EcGroupPtr library(EC_GROUP_new_by_curve_name(1172));
  EXPECT_EQ(0, EC_GROUP_cmp(ours.get(), library.get(), ctx.get()));
  // 922 is no curve, 929 has no row, 930 is no curve, and 1172 is a library number. NewSmGroup
  // refuses all four.
  for (int nid : {922, 929, 930, 1172}) {
    EXPECT_EQ(nullptr, NewSmGroup(nid));
  }
  // 925 has an object row but names a cipher, so no group is built.
  EXPECT_EQ(nullptr, EcGroupNewByCurveName(925));
}

TEST(Curves, BuiltinListHoldsBothAfterPrime256v1) {
  // The first call, with null and 0, gives the count. The second call fills a buffer of that size
  // and must report the same count.
  const size_t count = EcGetBuiltinCurves(nullptr, 0);
  std::vector<EC_builtin_curve> curves(count);
  ASSERT_EQ(count, EcGetBuiltinCurves(curves.data(), curves.size()));
  size_t at = count;
  for (size_t i = 0; i < count; ++i) {
    // The library's SM2 curve is not listed under its own number, and no system number from 922 to
    // 930 is listed.
    EXPECT_NE(1172, curves[i].nid);
    EXPECT_FALSE(curves[i].nid > 921 && curves[i].nid <= 930);
    if (curves[i].nid == 415) at = i;
  }
  // If no entry is numbered 415, at stays at count and this assertion fails. It also ensures that
  // both following entries exist.
  ASSERT_LT(at + 2, count);
  EXPECT_EQ(920, curves[at + 1].nid);
  EXPECT_STREQ("China SM2 curve over a 256 bit prime field", curves[at + 1].comment);
  EXPECT_EQ(921, curves[at + 2].nid);
  EXPECT_STREQ("China SM2 Test curve over a 256 bit prime field", curves[at + 2].comment);
}

TEST(Registration, NamesFindOurRecordsFromAnyThread) {
  std::vector<std::thread> threads;
  bool results[4] = {};
  // Four threads register at once. Each call must report success, and a later call must succeed
  // again, so registering twice is accepted.
  for (bool &r : results) threads.emplace_back([&r] { r = RegisterAlgorithms(); });
  for (std::thread &t : threads) t.join();
  for (bool r : results) EXPECT_TRUE(r);
  EXPECT_TRUE(RegisterAlgorithms());

  // The system's short name, its long name and the library's name all lead to the same cipher
  // record.
  for (const char *name : {"sm4-cbc", "ChinaSM4-CBC", "SM4-CBC"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(EVP_sm4_cbc(), EVP_get_cipherbyname(name));
  }
  for (const char *name : {"zuc", "ChinaZUC"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(EVP_zuc(), EVP_get_cipherbyname(name));
  }
  // The TLS name and both signature names also resolve to the SM3 digest.
  for (const char *name : {"sm3", "ChinaSM3", "tls1-sm3", "sm2-sm3", "ChinaSM2withSM3"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(EVP_sm3(), EVP_get_digestbyname(name));
  }
  // Looking up the library number of our objects finds our records.
  EXPECT_EQ(EVP_sm3(), EVP_get_digestbynid(ToLibraryNid(NID_sm3)));
  EXPECT_EQ(EVP_sm4_cbc(), EVP_get_cipherbynid(ToLibraryNid(NID_sm4_cbc)));
  // SM1-CBC has an object row, but no cipher is registered under either of its names.
  EXPECT_EQ(nullptr, EVP_get_cipherbyname("sm1-cbc"));
  EXPECT_EQ(nullptr, EVP_get_cipherbyname("ChinaSM1-CBC"));
}

}  // namespace
}  // namespace cryptoext
