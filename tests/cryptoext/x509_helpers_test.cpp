// The double public key and its blob, bare-valued attributes against bytes of the openssl CLI,
// the time printers against GNU date under several zones, and the encryption-certificate
// finders on lists with cross-issued CAs. Fixtures: data/x509_helpers/make_fixtures.sh.
#include "x509_helpers.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "openssl_cli.h"
#include "ossl_ptr.h"
#include "scoped_time_zone.h"
#include "test_bytes.h"
#include "test_files.h"

namespace cryptoext {
namespace {

using Bytes = std::vector<unsigned char>;
using vesk_test::HexBytes;
using vesk_test::ScopedTimeZone;

// The trailing slash lets ReadFile and Cert append fixture names directly, e.g. kDataDir +
// "a.pem".
const std::string kDataDir = std::string(VESK_TEST_DATA_DIR) + "/x509_helpers/";

// An empty read records a nonfatal failure naming the file but still returns, so the calling test
// goes on and fails at the comparison that uses the bytes.
Bytes ReadFile(const std::string &name) {
  Bytes bytes = vesk_test::ReadBytes(kDataDir + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

using PubkeyDoublePtr = OsslPtr<X509_PUBKEY_DOUBLE, X509_PUBKEY_DOUBLE_free>;
using AttributePtr = OsslPtr<X509_ATTRIBUTE_DOUBLE, X509_ATTRIBUTE_DOUBLE_free>;

// Encode follows the i2d convention: with *der null it allocates the output and returns its
// length. The bytes are copied into a vector and the allocation is released. A non-positive length
// records a failure and yields an empty vector.
template <class T, class Encode>
Bytes Der(const T *object, Encode encode) {
  unsigned char *der = nullptr;
  const int len = encode(object, &der);
  EXPECT_GT(len, 0);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// ---------------------------------------------------------------------------------------
// X509_PUBKEY_DOUBLE

// The uncompressed point at the end of the key's SubjectPublicKeyInfo.
Bytes PointOf(EVP_PKEY *key) {
  // The lambda adapts i2d_PUBKEY to the signature Der expects. For a 256-bit curve the key's BIT
  // STRING ends the encoding with 04 || X || Y, 1 + 32 + 32 = 65 bytes, so the last 65 bytes are
  // the point. The caller checks the 0x04 prefix.
  const Bytes spki = Der(key, [](const EVP_PKEY *k, unsigned char **out) { return i2d_PUBKEY(k, out); });
  return Bytes(spki.end() - 65, spki.end());
}

// Built through the EC_KEY interface on the SM2 curve, so the EVP_PKEY is EC-typed rather than
// SM2-typed. The blob code must recognise the curve, not just the key type. Failures are recorded
// but the key is still returned.
PkeyPtr LegacySm2CurveKey() {
  OsslPtr<EC_KEY, EC_KEY_free> ec(EC_KEY_new_by_curve_name(NID_sm2));
  EXPECT_EQ(1, EC_KEY_generate_key(ec.get()));
  PkeyPtr key(EVP_PKEY_new());
  EXPECT_EQ(1, EVP_PKEY_set1_EC_KEY(key.get(), ec.get()));
  return key;
}

TEST(PubkeyDouble, BlobOfEcAndSm2KeysRoundTripsThroughDer) {
  struct {
    const char *name;
    PkeyPtr key;
  } keys[] = {{"SM2", PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"))},
              {"P-256", PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"))},
              {"EC_KEY on the SM2 curve", LegacySm2CurveKey()}};
  for (auto &k : keys) {
    SCOPED_TRACE(k.name);
    ASSERT_NE(nullptr, k.key);
    const Bytes point = PointOf(k.key.get());
    ASSERT_EQ(0x04, point[0]);

    // Passing the address lets the setter swap in a new object, so ownership is taken only after
    // the call, on whatever raw points to then.
    X509_PUBKEY_DOUBLE *raw = X509_PUBKEY_DOUBLE_new();  // replaced and freed by the call
    ASSERT_EQ(1, X509_PUBKEY_DOUBLE_set(&raw, k.key.get()));
    PubkeyDoublePtr pd(raw);
    EXPECT_EQ(1, ASN1_INTEGER_get(pd->version));
    // Expected blob: an 8-byte header, X at offset 8 (bytes 8..39), Y at offset 72 (bytes
    // 72..103), every other byte zero. The DER below gives its length as 0x88 = 136 bytes.
    Bytes want(kPubkeyDoubleBlobLength, 0);
    const Bytes head = HexBytes("00 B4 00 00 00 01 00 00");
    std::copy(head.begin(), head.end(), want.begin());
    std::copy(point.begin() + 1, point.begin() + 33, want.begin() + 8);
    std::copy(point.begin() + 33, point.end(), want.begin() + 72);
    const Bytes blob(ASN1_STRING_get0_data(pd->tmppubkey),
                     ASN1_STRING_get0_data(pd->tmppubkey) + ASN1_STRING_length(pd->tmppubkey));
    EXPECT_EQ(want, blob);

    const Bytes der = Der(pd.get(), i2d_X509_PUBKEY_DOUBLE);
    // Outer SEQUENCE length 0x8E = 142: the INTEGER version is 3 bytes, the OCTET STRING header is
    // 3 bytes and its content is 136 bytes. Both lengths exceed 127, so each uses the 0x81 long
    // form.
    Bytes want_der = HexBytes("30 81 8E 02 01 01 04 81 88");
    want_der.insert(want_der.end(), want.begin(), want.end());
    EXPECT_EQ(want_der, der);
    // Decoding and encoding again must reproduce the same bytes, so the reader accepts what the
    // writer produces.
    const unsigned char *p = der.data();
    PubkeyDoublePtr back(d2i_X509_PUBKEY_DOUBLE(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(der, Der(back.get(), i2d_X509_PUBKEY_DOUBLE));
  }
}

// P-384, RSA, Ed25519 and a null key are all refused. The output pointer must stay the object it
// was, neither replaced nor freed, which is why held can still free it safely.
TEST(PubkeyDouble, RefusesOtherKeysAndLeavesTheOutputAlone) {
  PkeyPtr p384(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
  PkeyPtr rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
  PkeyPtr ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_TRUE(p384 && rsa && ed);
  PubkeyDoublePtr held(X509_PUBKEY_DOUBLE_new());
  X509_PUBKEY_DOUBLE *out = held.get();
  for (const EVP_PKEY *key : {p384.get(), rsa.get(), ed.get(), static_cast<EVP_PKEY *>(nullptr)}) {
    EXPECT_EQ(0, X509_PUBKEY_DOUBLE_set(&out, key));
    EXPECT_EQ(held.get(), out);
  }
  EXPECT_EQ(0, X509_PUBKEY_DOUBLE_set(nullptr, rsa.get()));
  // The refused calls may leave errors queued; clearing them keeps later ERR checks in other tests
  // from seeing them.
  ERR_clear_error();
}

// ---------------------------------------------------------------------------------------
// Attributes with a bare value

using AttributeStack = STACK_OF(X509_ATTRIBUTE_DOUBLE);
// Frees the stack and every attribute in it, so the list owns its entries.
void FreeAttributes(AttributeStack *list) {
  sk_X509_ATTRIBUTE_DOUBLE_pop_free(list, X509_ATTRIBUTE_DOUBLE_free);
}
using AttributeStackPtr = OsslPtr<AttributeStack, FreeAttributes>;

const ASN1_OBJECT *ChallengePassword() { return OBJ_nid2obj(NID_pkcs9_challengePassword); }

TEST(AttributeDouble, BareValuesEncodeAsTheCliWritesThem) {
  AttributeStack *list = nullptr;
  const unsigned char abc[] = {'a', 'b', 'c'}, bytes[] = {0x01, 0x02};
  ASSERT_EQ(1, X509_ATTRIBUTE_set1_data_double(&list, ChallengePassword(), B_ASN1_PRINTABLESTRING,
                                               abc, 3));
  AttributeStackPtr owned(list);
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(1, X509_ATTRIBUTE_set1_data_double(&list, ChallengePassword(), B_ASN1_OCTET_STRING,
                                               bytes, 2));
  ASSERT_EQ(1, X509_ATTRIBUTE_set1_data_double(&list, ChallengePassword(), V_ASN1_UTF8STRING,
                                               abc, 3));
  EXPECT_EQ(owned.get(), list);
  ASSERT_EQ(3, sk_X509_ATTRIBUTE_DOUBLE_num(list));

  // The writer records a per-type selector: challenge password for the PrintableString, tmp pubkey
  // for the OCTET STRING. The reader test below reports kAttributeSingle for these same fixture
  // bytes.
  const struct {
    int selector;
    Bytes der;
  } want[] = {{kAttributeChallengePassword, ReadFile("attr_printable.der")},
              {kAttributeTmpPubkey, ReadFile("attr_octet.der")}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const X509_ATTRIBUTE_DOUBLE *attr = sk_X509_ATTRIBUTE_DOUBLE_value(list, i);
    EXPECT_EQ(want[i].selector, attr->choice.single);
    EXPECT_EQ(want[i].der, Der(attr, i2d_X509_ATTRIBUTE_DOUBLE));
  }
  // Without a value the attribute is not a valid Attribute: it is not written.
  const X509_ATTRIBUTE_DOUBLE *empty = sk_X509_ATTRIBUTE_DOUBLE_value(list, 2);
  EXPECT_EQ(kAttributeNoValue, empty->choice.single);
  EXPECT_EQ(NID_pkcs9_challengePassword, OBJ_obj2nid(empty->object));
  unsigned char *der = nullptr;
  // Encoding fails with -1 and allocates nothing, so no buffer needs freeing here.
  EXPECT_EQ(-1, i2d_X509_ATTRIBUTE_DOUBLE(empty, &der));
  EXPECT_EQ(nullptr, der);
  ERR_clear_error();

  // Refused arguments change nothing and make no list.
  AttributeStack *none = nullptr;
  // Each call is refused for one argument: no list pointer, no object, no data, and a negative
  // length. The new list stays unmade, and the existing list keeps its 3 entries.
  EXPECT_EQ(0, X509_ATTRIBUTE_set1_data_double(nullptr, ChallengePassword(), 2, abc, 3));
  EXPECT_EQ(0, X509_ATTRIBUTE_set1_data_double(&none, nullptr, 2, abc, 3));
  EXPECT_EQ(0, X509_ATTRIBUTE_set1_data_double(&none, ChallengePassword(), 2, nullptr, 3));
  EXPECT_EQ(0, X509_ATTRIBUTE_set1_data_double(&none, ChallengePassword(), 2, abc, -1));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(3, sk_X509_ATTRIBUTE_DOUBLE_num(list));
}

TEST(AttributeDouble, ReaderGivesSetOrSingleAndRefusesMalformedInput) {
  const struct {
    const char *name;
    Bytes der;
    // value_type is unused for refused cases.
    int selector;  // -2: refused
    int value_type;
  } cases[] = {
      {"bare PrintableString", ReadFile("attr_printable.der"), kAttributeSingle,
       V_ASN1_PRINTABLESTRING},
      {"bare OCTET STRING", ReadFile("attr_octet.der"), kAttributeSingle, V_ASN1_OCTET_STRING},
      {"SET", ReadFile("attr_set.der"), kAttributeSet, V_ASN1_PRINTABLESTRING},
      {"SET, indefinite lengths",
       HexBytes("30 80 06 09 2A 86 48 86 F7 0D 01 09 07 31 80 13 03 61 62 63 00 00 00 00"),
       kAttributeSet, V_ASN1_PRINTABLESTRING},
      {"no value", HexBytes("30 0B 06 09 2A 86 48 86 F7 0D 01 09 07"), -2, 0},
      {"truncated", HexBytes("30 10 06 09 2A 86 48 86 F7 0D 01 09 07 13 03 61 62"), -2, 0},
      {"two values", HexBytes("30 0C 06 03 55 04 03 13 01 61 13 01 62"), -2, 0},
      {"SET holding a broken value", HexBytes("30 0C 06 03 55 04 03 31 05 13 04 61 62 63"), -2, 0},
      {"no object", HexBytes("30 05 13 03 61 62 63"), -2, 0},
      // Tag 0 in the long form: read by the library as a value, written as end-of-contents.
      {"tag 0 value", HexBytes("30 80 06 03 55 04 03 3F 00 00 00 00"), -2, 0},
      {"tag 0 in a SET", HexBytes("30 0A 06 03 55 04 03 31 03 3F 00 00"), -2, 0},
      {"empty", Bytes(), -2, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned char *p = c.der.data();
    AttributePtr attr(d2i_X509_ATTRIBUTE_DOUBLE(nullptr, &p, static_cast<long>(c.der.size())));
    // A refused decode must return null without advancing p, so a caller can retry or report from
    // the original position.
    if (c.selector == -2) {
      EXPECT_EQ(nullptr, attr);
      EXPECT_EQ(c.der.data(), p);
      continue;
    }
    ASSERT_NE(nullptr, attr);
    // A successful decode consumes the whole input, trailing end-of-contents octets of the
    // indefinite form included.
    EXPECT_EQ(c.der.data() + c.der.size(), p);
    EXPECT_EQ(NID_pkcs9_challengePassword, OBJ_obj2nid(attr->object));
    ASSERT_EQ(c.selector, attr->choice.single);
    // A SET keeps its values in a stack, and the first is the one checked. A bare value is stored
    // directly.
    const ASN1_TYPE *value = c.selector == kAttributeSet
                                 ? sk_ASN1_TYPE_value(attr->choice.value.set, 0)
                                 : attr->choice.value.single;
    ASSERT_NE(nullptr, value);
    EXPECT_EQ(c.value_type, ASN1_TYPE_get(value));
    // Written again in DER: the fixtures come back byte for byte.
    const Bytes again = Der(attr.get(), i2d_X509_ATTRIBUTE_DOUBLE);
    // Bare fixtures come back unchanged. Both SET cases, definite and indefinite, must re-encode
    // to the definite-length attr_set.der.
    EXPECT_EQ(c.selector == kAttributeSet ? ReadFile("attr_set.der") : c.der, again);
  }
  ERR_clear_error();
}

// ---------------------------------------------------------------------------------------
// Time printers

using TimePrinter = int (*)(BIO *, const ASN1_STRING *);

// The text is stored as given, without validation, so malformed times reach the printers
// unchanged.
OsslPtr<ASN1_STRING, ASN1_STRING_free> TimeText(int type, const std::string &text) {
  OsslPtr<ASN1_STRING, ASN1_STRING_free> s(ASN1_STRING_type_new(type));
  EXPECT_EQ(1, ASN1_STRING_set(s.get(), text.data(), static_cast<int>(text.size())));
  return s;
}

// The printer's return code and everything it wrote, so refusals can be checked for both.
struct Printed {
  int result;
  std::string text;
};

// A memory BIO captures the output. The pointer from BIO_get_mem_data points into the BIO's
// buffer, so the text is copied before the BIO is freed on return.
Printed Print(TimePrinter printer, const ASN1_STRING *tm) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Printed out;
  out.result = printer(bio.get(), tm);
  char *data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  out.text.assign(data, static_cast<size_t>(len));
  return out;
}

// The compact printers give YYYYMMDDhhmmss, keeping Z only when the input had it. A two-digit
// UTCTime year below 50 gets 20 and 50 or above gets 19. Missing seconds print as 00, a fraction
// is dropped, and an offset is printed without converting. Refused input returns 0 with "Bad time
// value".
TEST(TimePrint, CompactTextAsStored) {
  const struct {
    int type;
    const char *text;
    int result;
    const char *printed;
  } cases[] = {
      {V_ASN1_UTCTIME, "240101123000Z", 1, "20240101123000Z"},
      {V_ASN1_UTCTIME, "991231235959", 1, "19991231235959"},
      {V_ASN1_UTCTIME, "491231235959Z", 1, "20491231235959Z"},  // the century pivot
      {V_ASN1_UTCTIME, "500101000000Z", 1, "19500101000000Z"},
      {V_ASN1_UTCTIME, "2401011230Z", 1, "20240101123000Z"},  // no seconds
      {V_ASN1_UTCTIME, "240101123", 0, "Bad time value"},     // too short
      {V_ASN1_UTCTIME, "24010112x0Z", 0, "Bad time value"},
      {V_ASN1_UTCTIME, "241301000000Z", 0, "Bad time value"},
      {V_ASN1_UTCTIME, "240001000000Z", 0, "Bad time value"},
      {V_ASN1_GENERALIZEDTIME, "20240229120000.5Z", 1, "20240229120000Z"},
      {V_ASN1_GENERALIZEDTIME, "20240229120000+0800", 1, "20240229120000"},
      {V_ASN1_GENERALIZEDTIME, "202402291200", 1, "20240229120000"},
      {V_ASN1_GENERALIZEDTIME, "2024022912Z", 0, "Bad time value"},
      {V_ASN1_GENERALIZEDTIME, "20241329120000Z", 0, "Bad time value"},
      {V_ASN1_OCTET_STRING, "20240229120000Z", 0, "Bad time value"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const auto tm = TimeText(c.type, c.text);
    const Printed any = Print(ASN1_TIME_print_gz, tm.get());
    EXPECT_EQ(c.result, any.result);
    EXPECT_EQ(c.printed, any.text);
    // A non-time string goes only through the generic printer, since neither typed printer fits
    // it.
    if (c.type != V_ASN1_OCTET_STRING) {
      const Printed typed = Print(c.type == V_ASN1_UTCTIME ? ASN1_UTCTIME_print_gz
                                                           : ASN1_GENERALIZEDTIME_print_gz,
                                  tm.get());
      EXPECT_EQ(c.result, typed.result);
      EXPECT_EQ(c.printed, typed.text);
    }
  }
}

// GNU date's local time in zone for a UTC instant "YYYY-MM-DD hh:mm:ss".
std::string DateIn(const std::string &zone, const std::string &utc) {
  // Quoting keeps the zone and instant as single shell words. The appended Z makes date read the
  // instant as UTC, and the format yields the same 14-digit layout the printer writes.
  const std::string command = "TZ='" + zone + "' date -d '" + utc + "Z' +%Y%m%d%H%M%S";
  const vesk_test::CliResult date = vesk_test::RunCli(command);
  EXPECT_TRUE(date.ok()) << command;
  std::string out = date.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(TimePrint, LocalTimeMatchesGnuDateInEachZone) {
  const struct {
    const char *zone;
    int type;
    const char *text;
    const char *utc;    // the same instant for date
    const char *known;  // the expected text where it is fixed, else nullptr
  } cases[] = {
      {"Asia/Shanghai", V_ASN1_UTCTIME, "241231200000Z", "2024-12-31 20:00:00", "20250101040000"},
      {"EST5", V_ASN1_UTCTIME, "240301020000Z", "2024-03-01 02:00:00", "20240229210000"},
      // Daylight saving: the offset of the printed instant, whatever the season now.
      {"America/New_York", V_ASN1_UTCTIME, "240701120000Z", "2024-07-01 12:00:00",
       "20240701080000"},
      {"America/New_York", V_ASN1_GENERALIZEDTIME, "20240115120000Z", "2024-01-15 12:00:00",
       "20240115070000"},
      {"America/New_York", V_ASN1_UTCTIME, "240310065959Z", "2024-03-10 06:59:59", nullptr},
      {"America/New_York", V_ASN1_UTCTIME, "240310070000Z", "2024-03-10 07:00:00", nullptr},
      {"Europe/Berlin", V_ASN1_GENERALIZEDTIME, "20241027005959Z", "2024-10-27 00:59:59",
       nullptr},
      {"Europe/Berlin", V_ASN1_GENERALIZEDTIME, "20241027010000Z", "2024-10-27 01:00:00",
       nullptr},
      {"Asia/Kolkata", V_ASN1_UTCTIME, "991231200000", "1999-12-31 20:00:00", "20000101013000"},
      {"Australia/Lord_Howe", V_ASN1_GENERALIZEDTIME, "20240101000000Z", "2024-01-01 00:00:00",
       nullptr},
      {"Australia/Lord_Howe", V_ASN1_GENERALIZEDTIME, "20240701000000Z", "2024-07-01 00:00:00",
       nullptr},
      {"UTC", V_ASN1_UTCTIME, "240229235959Z", "2024-02-29 23:59:59", "20240229235959"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.text);
    const std::string want = DateIn(c.zone, c.utc);
    // Any other length means date failed or printed something else, and the comparisons below
    // would be meaningless.
    ASSERT_EQ(14u, want.size()) << want;
    // Where the offset is fixed, this checks the installed zone data first. For example, Shanghai
    // at +8: 2024-12-31 20:00 UTC gives 2025-01-01 04:00. EST5: 2024-03-01 02:00 UTC gives 21:00
    // on the leap day Feb 29.
    if (c.known != nullptr) {
      EXPECT_EQ(c.known, want);  // the zone data is installed
    }
    // The _sys printers convert to the process's current zone, so it must be set before printing
    // and restored after each case. The pairs one second apart in New York and Berlin would show
    // any offset change between them as a jump.
    ScopedTimeZone tz(c.zone);
    const auto tm = TimeText(c.type, c.text);
    const Printed any = Print(ASN1_TIME_print_sys, tm.get());
    EXPECT_EQ(1, any.result);
    EXPECT_EQ(want, any.text);
    const Printed typed = Print(
        c.type == V_ASN1_UTCTIME ? ASN1_UTCTIME_print_sys : ASN1_GENERALIZEDTIME_print_sys,
        tm.get());
    // Only the text is compared here; the result code was already checked for the generic printer.
    EXPECT_EQ(want, typed.text);
  }
}

// A local year out of range gives result 0 and no text at all, unlike bad input, which prints "Bad
// time value". Shanghai: 9999-12-31 20:00 UTC becomes year 10000 at 04:00. EST5: 1900-01-01 00:00
// UTC becomes 1899-12-31 19:00.
TEST(TimePrint, LocalTimeOutsideTheLibraryYearsOrBadTextGivesNothing) {
  const struct {
    const char *zone;
    int type;
    const char *text;
    const char *printed;
  } cases[] = {
      {"Asia/Shanghai", V_ASN1_GENERALIZEDTIME, "99991231200000Z", ""},  // year 10000 locally
      {"EST5", V_ASN1_GENERALIZEDTIME, "19000101000000Z", ""},           // 1899 locally
      {"EST5", V_ASN1_UTCTIME, "241301000000Z", "Bad time value"},
      {"EST5", V_ASN1_BIT_STRING, "240101000000Z", "Bad time value"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    ScopedTimeZone tz(c.zone);
    const auto tm = TimeText(c.type, c.text);
    const Printed out = Print(ASN1_TIME_print_sys, tm.get());
    EXPECT_EQ(0, out.result);
    EXPECT_EQ(c.printed, out.text);
  }
  // Inside the range at its edge: 9999-12-31 in a zone west of UTC.
  ScopedTimeZone tz("EST5");
  // EST5 moves 20:00 back five hours to 15:00 on the same day, so the year stays 9999 and printing
  // succeeds.
  const auto tm = TimeText(V_ASN1_GENERALIZEDTIME, "99991231200000Z");
  const Printed out = Print(ASN1_TIME_print_sys, tm.get());
  EXPECT_EQ(1, out.result);
  EXPECT_EQ("99991231150000", out.text);
}

// ---------------------------------------------------------------------------------------
// Encryption-certificate finders

X509Ptr Cert(const char *name) {
  // A missing or unparsable file records a failure naming it and returns null.
  const Bytes pem = ReadFile(name);
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  EXPECT_NE(nullptr, cert) << name;
  return cert;
}

// Only the stack is freed; the Fixtures members own the certificates, so a list must not outlive
// them.
void FreeCertList(STACK_OF(X509) *list) { sk_X509_free(list); }  // the certificates stay
using CertStackPtr = OsslPtr<STACK_OF(X509), FreeCertList>;

// Entries are pushed without taking a reference, and null pointers are pushed as they are, as the
// "NULL first entry" case needs.
CertStackPtr List(std::initializer_list<X509 *> certs) {
  CertStackPtr list(sk_X509_new_null());
  for (X509 *c : certs) sk_X509_push(list.get(), c);
  return list;
}

// Loaded afresh for each test that builds one, and freed at its end.
struct Fixtures {
  X509Ptr a0 = Cert("a0.pem"), b0 = Cert("b0.pem");
  X509Ptr a = Cert("a.pem"), b = Cert("b.pem");  // issued by each other
  X509Ptr e = Cert("e.pem"), f = Cert("f.pem");  // both issued by A0
};

// Per the cases, the finder walks issuers from entry 0 and stops at a self-signed or cross-issued
// CA. It returns the index of the entry just past that chain. It returns -1 when nothing follows
// the chain, for a single entry, an empty list, or a null first entry.
TEST(EncCertIndex, WalksTheChainAndStopsAtCrossIssuedCas) {
  const Fixtures x;
  const struct {
    const char *name;
    CertStackPtr list;
    int index;
  } cases[] = {
      {"cross-issued pair", List({x.e.get(), x.a.get(), x.b.get(), x.f.get()}), 3},
      {"self-signed CA", List({x.e.get(), x.a0.get(), x.f.get()}), 2},
      {"encryption certificate before the CA", List({x.e.get(), x.f.get(), x.a0.get()}), 1},
      {"chain only", List({x.e.get(), x.a0.get()}), -1},
      {"cross-issued pair only", List({x.e.get(), x.a.get(), x.b.get()}), -1},
      {"issuer not in the list", List({x.e.get(), x.b0.get()}), 1},
      {"one entry", List({x.e.get()}), -1},
      {"empty", List({}), -1},
      {"NULL first entry", List({nullptr, x.f.get()}), -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.index, st_x509_get_enc_cert_index(c.list.get()));
  }
  // Earlier errors are cleared so the check below sees the one the null-list call queues,
  // attributed to the X509 library.
  ERR_clear_error();
  EXPECT_EQ(-1, st_x509_get_enc_cert_index(nullptr));
  EXPECT_EQ(ERR_LIB_X509, ERR_GET_LIB(ERR_peek_last_error()));
  ERR_clear_error();
}

// Here the leaf is the context's certificate and the untrusted list holds the rest. The
// cross-issued case therefore gives 2 where the list form gave 3. Repeating the leaf at the head
// of the list gives 3, the same as the list form.
TEST(EncCertIndex, ContextFormWalksTheUntrustedList) {
  const Fixtures x;
  OsslPtr<X509_STORE, X509_STORE_free> store(X509_STORE_new());
  const struct {
    const char *name;
    X509 *leaf;
    CertStackPtr untrusted;
    int index;
  } cases[] = {
      {"cross-issued pair", x.e.get(), List({x.a.get(), x.b.get(), x.f.get()}), 2},
      {"leaf in the list", x.e.get(), List({x.e.get(), x.a.get(), x.b.get(), x.f.get()}), 3},
      {"self-signed CA", x.e.get(), List({x.a0.get(), x.f.get()}), 1},
      {"chain only", x.e.get(), List({x.a0.get()}), -1},
      {"empty", x.e.get(), List({}), -1},
      {"no untrusted list", x.e.get(), CertStackPtr(), -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
    // The empty store is enough: the finder reads only the leaf and the untrusted list. A null
    // untrusted list is accepted and gives -1.
    ASSERT_EQ(1, X509_STORE_CTX_init(ctx.get(), store.get(), c.leaf, c.untrusted.get()));
    EXPECT_EQ(c.index, x509_get_enc_cert_index(ctx.get()));
  }
  EXPECT_EQ(-1, x509_get_enc_cert_index(nullptr));
}

}  // namespace
}  // namespace cryptoext
