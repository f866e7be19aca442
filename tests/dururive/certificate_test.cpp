// Certificate reading, fields and verification, against certificates made by the stock CLI and
// the CLI's own answers about them (data/certs/make_fixtures.sh writes both; oracle.txt holds
// the answers: names, key identifiers, validity seconds, verification verdicts).
#include "CertificateOperations.h"

#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include "DURuriveInit.h"
#include "dururive_test_util.h"
#include "log_capture.h"
#include "ossl_ptr.h"
#include "scoped_time_zone.h"
#include "temp_dir.h"

namespace {

using cryptoext::X509Ptr;
using cryptoext::X509StorePtr;
using vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::ScopedTimeZone;
using vesk_test::TempDir;
using vesk_test::UpperHex;

// Every fixture path, oracle.txt included, is built here under VESK_TEST_DATA_DIR/certs, so
// "rsa/both.pem" names VESK_TEST_DATA_DIR/certs/rsa/both.pem.
std::string DataPath(const std::string& name) {
  return std::string(VESK_TEST_DATA_DIR) + "/certs/" + name;
}

// Reads the whole fixture into memory through FixtureFile; every byte-based call in these tests
// starts from this buffer.
Bytes Fixture(const std::string& name) { return FixtureFile(DataPath(name)); }

// A certificate fixture read through the code under test.
X509Ptr Cert(const std::string& name) {
  // The read is only a nonfatal expectation: on failure the test goes on, cert is still nullptr,
  // and the returned owner is empty, so a later ASSERT_NE or a getter's null check reports it.
  const Bytes bytes = Fixture(name);
  X509* cert = nullptr;
  EXPECT_EQ(ConvertCertDataToX509(bytes.data(), static_cast<int>(bytes.size()), &cert), VESK_OK)
      << name;
  // The owner frees the certificate when the caller's X509Ptr goes, so no test frees these by
  // hand.
  return X509Ptr(cert);
}

// The same read by the library alone (no distinguishing id set).
X509Ptr LibraryCert(const std::string& name) {
  // Accepts only DER fixtures: d2i_X509 gives null for PEM text. These certificates skip the code
  // under test, so no SM2 identity is attached to them, which the identity and thread tests rely
  // on.
  const Bytes der = Fixture(name);
  const unsigned char* p = der.data();
  // d2i_X509 moves p past the bytes it read; only the returned certificate is used, so the moved
  // pointer is dropped.
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;
// unique_ptr does not call fclose on a null pointer, so a file that fails to open gives an empty
// FilePtr that needs no cleanup.
FilePtr Open(const std::string& path) { return FilePtr(fopen(path.c_str(), "rb"), fclose); }
FilePtr OpenFixture(const std::string& name) {
  FilePtr file = Open(DataPath(name));
  // A missing fixture is reported but not fatal; the null FILE* then goes on to the code under
  // test, whose own failure shows up next.
  EXPECT_NE(file, nullptr) << name;
  return file;
}

// One answer of the CLI from oracle.txt: "<what>\t<file>\t<value>".
std::string Oracle(const std::string& what, const std::string& file) {
  // The map is built once, on the first call, and kept for the rest of the run. Its key is the
  // pair (what, file). Its value is everything after the second tab, so a value may itself hold
  // tabs. If a key appears twice, the later line wins.
  static const std::map<std::pair<std::string, std::string>, std::string> answers = [] {
    std::map<std::pair<std::string, std::string>, std::string> all;
    std::ifstream in(DataPath("oracle.txt"));
    std::string line;
    while (std::getline(in, line)) {
      // Worked line "verify\trsa/both.pem\tOK": a is 6, b is 19, the key is {"verify",
      // "rsa/both.pem"} and the value is substr(20), "OK". With no tab at all, a + 1 wraps to 0
      // and b is npos too, so the line is skipped.
      const size_t a = line.find('\t'), b = line.find('\t', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      all[{line.substr(0, a), line.substr(a + 1, b - a - 1)}] = line.substr(b + 1);
    }
    return all;
  }();
  const auto it = answers.find({what, file});
  // A missing answer fails the test but returns a placeholder, so the caller's comparison prints a
  // readable mismatch instead of reading through end().
  EXPECT_NE(it, answers.end()) << what << " " << file;
  return it == answers.end() ? std::string("<missing>") : it->second;
}

// The code the chain check must give for the CLI's verdict.
VESK_RESULT ChainCodeOf(const std::string& verdict) {
  // The mapping is coarse: "OK" passes, the two verdicts "9" and "10" become the time code, and
  // every other verdict is a chain failure. That is why an expired certificate's chain check is
  // expected to give VESK_ERR_CERT_TIME.
  if (verdict == "OK") return VESK_OK;
  if (verdict == "9" || verdict == "10") return VESK_ERR_CERT_TIME;
  return VESK_ERR_CERT_CHAIN;
}

// Takes ownership of a string handed out by a getter and frees it with delete[], so the getters'
// out-strings are released the way these tests assume they were allocated. A null pointer becomes
// "<null>" so a comparison still prints something, and delete[] on null does nothing.
std::string TakeText(char* text) {
  std::string out = text != nullptr ? text : "<null>";
  delete[] text;
  return out;
}

// Counts every object the store holds, not only certificates. The bundle tests use it to see
// duplicates merged and empty bundles adding nothing.
int StoreCount(X509_STORE* store) { return sk_X509_OBJECT_num(X509_STORE_get0_objects(store)); }

// Each time test repeats its work under all of these zones. The offsets differ, and some zones
// have summer time, so any use of local time would shift a result in at least one of them.
const char* const kZones[] = {"UTC", "Europe/Berlin", "America/New_York", "Europe/Moscow"};

// The toolkit is started for these tests (RC2 PKCS#12 files need its legacy algorithms).
class Certificates : public ::testing::Test {
 protected:
  // An ASSERT in SetUp ends the test before its body runs, so no fixture test runs against an
  // uninitialised toolkit. The PKCS#12 legacy test below is a plain TEST because it switches the
  // toolkit off and on itself.
  void SetUp() override { ASSERT_EQ(DURuriveInitialize(), VESK_OK); }
};

// ---------------------------------------------------------------- time text

cryptoext::OsslPtr<ASN1_TIME, ASN1_TIME_free> Time(int type, const char* text) {
  // Builds a time object of the chosen type around raw text with no validation, so malformed text
  // can be handed to the converter; strlen means the text cannot contain a NUL.
  cryptoext::OsslPtr<ASN1_TIME, ASN1_TIME_free> t(ASN1_STRING_type_new(type));
  ASN1_STRING_set(t.get(), text, static_cast<int>(strlen(text)));
  return t;
}

constexpr int kUtc = V_ASN1_UTCTIME, kGen = V_ASN1_GENERALIZEDTIME;

TEST(CertificateTime, InstantsDoNotDependOnTheLocalZone) {
  struct Row {
    int type;
    const char* text;
    int64_t seconds;
  };
  // Worked rows: two-digit UTCTime years 49 and 50 fall in 2049 and 1950. "240101000000+0800" is
  // midnight at UTC+8, which is 2023-12-31 16:00 UTC: 1704067200 - 28800 = 1704038400. The "-0130"
  // row adds 5400 instead, giving 1704072600.
  const Row kRows[] = {
      {kUtc, "491231235959Z", 2524607999},
      {kUtc, "500101000000Z", -631152000},
      {kUtc, "0912312359Z", 1262303940},  // no seconds
      {kGen, "20240229120000.123Z", 1709208000},
      {kUtc, "240101000000+0800", 1704038400},
      {kUtc, "240101000000-0130", 1704072600},
      {kUtc, "120701120000Z", 1341144000},  // Moscow kept +4 all year then
      {kUtc, "240715120000Z", 1721044800},  // summer time in Berlin and New York
      {kGen, "202407151200+0200", 1721037600},
      {kUtc, "691231235959Z", -1},  // one second before the epoch
      {kGen, "19700101000000Z", 0},
      {kGen, "20510101000000Z", 2556144000},
      {kGen, "21000228235959Z", 4107542399},
  };
  // The zones are in force (a zone name without its data would silently mean UTC): their
  // offsets in summer 2024 and in summer 2012 (Moscow).
  const std::pair<const char*, long> kSummerOffsets[] = {
      {"UTC", 0}, {"Europe/Berlin", 7200}, {"America/New_York", -14400}, {"Europe/Moscow", 14400}};
  // This precondition is fatal because, without zone data, every zone would act as UTC and the
  // loop below would pass without testing anything.
  for (const auto& zone : kSummerOffsets) {
    ScopedTimeZone scope(zone.first);
    // Moscow is probed at the 2012 instant of its row above, and the other zones at 2024-07-15
    // 12:00 UTC.
    const time_t summer = strcmp(zone.first, "Europe/Moscow") == 0 ? 1341144000 : 1721044800;
    struct tm local = {};
    // tm_gmtoff holds the zone's offset east of UTC in seconds, for example 7200 in Berlin's
    // summer.
    ASSERT_NE(localtime_r(&summer, &local), nullptr);
    ASSERT_EQ(local.tm_gmtoff, zone.second) << zone.first << ": is tzdata installed?";
  }

  for (const char* zone : kZones) {
    ScopedTimeZone scope(zone);
    for (const Row& row : kRows) {
      const auto t = Time(row.type, row.text);
      // The seed 12345 matches no row, so a converter that returned VESK_OK without writing its
      // output would be caught.
      int64_t seconds = 12345;
      EXPECT_EQ(ASN1_TIME_To_UTCTime(t.get(), &seconds), VESK_OK) << zone << " " << row.text;
      EXPECT_EQ(seconds, row.seconds) << zone << " " << row.text;
      // The library's own reading agrees.
      struct tm tm_value = {};
      // A second oracle: the library's own parse, turned into seconds by timegm, which reads the
      // fields as UTC whatever TZ says. The row table is checked against both readings.
      ASSERT_EQ(ASN1_TIME_to_tm(t.get(), &tm_value), 1) << row.text;
      EXPECT_EQ(static_cast<int64_t>(timegm(&tm_value)), row.seconds) << row.text;
    }
  }
}

TEST(CertificateTime, MalformedTextIsRefusedWithinItsLength) {
  struct Row {
    int type;
    const char* text;
    const char* step;
  };
  // The step text is the part of the failure log line that names which check refused the input.
  // The rows are grouped so that only the wrong length reaches the length step, and everything
  // else reaches the format step.
  const char* kLength = "Check ASN1TIME length.";
  const char* kFormat = "Check ASN1TIME format.";
  const Row kRows[] = {
      {kUtc, "2401010000", kLength},  // 10 characters
      {kUtc, "240101000000+08000", kLength},
      {kGen, "202401010000", kFormat},  // 12 characters
      {kUtc, "240101000000+", kFormat},  // the offset would be read past the end
      {kUtc, "2401010000+01", kFormat},
      {kUtc, "24010100000Z", kFormat},
      {kUtc, "240101000000", kFormat},
      {kUtc, "240101000000X", kFormat},
      {kUtc, "240101000000Z1", kFormat},
      {kUtc, "AB0101000000Z", kFormat},
      {kUtc, "24 101000000Z", kFormat},
      {kUtc, "241301000000Z", kFormat},
      {kUtc, "240001000000Z", kFormat},
      {kUtc, "230229000000Z", kFormat},  // not a leap year
      {kUtc, "240431000000Z", kFormat},
      {kUtc, "240101240000Z", kFormat},
      {kUtc, "240101006000Z", kFormat},
      {kUtc, "240101000060Z", kFormat},
      {kUtc, "240101000000+2400", kFormat},
      {kUtc, "240101000000-0060", kFormat},
      {kUtc, "240101000000+08:0", kFormat},
      {kUtc, "491231235959.5Z", kFormat},  // fractions belong to GeneralizedTime only
      {kGen, "20240101000000.Z", kFormat},
      {kGen, "20240101000000.12", kFormat},
      {kGen, "2024010100000+0100", kFormat},
  };
  LogCapture log;
  for (const Row& row : kRows) {
    log.Clear();
    const auto t = Time(row.type, row.text);
    int64_t seconds = 12345;
    // Each row must fail and also write 0 to the output. The validity getters below behave
    // differently: they leave their output as it was.
    EXPECT_EQ(ASN1_TIME_To_UTCTime(t.get(), &seconds), VESK_ERR_FAILED) << row.text;
    EXPECT_EQ(seconds, 0) << row.text;
    // The log line has the form "(function -- step)\t\t--Failed", so finding it pins down which
    // step refused the text.
    const std::string failed =
        std::string("(ASN1_TIME_To_UTCTime -- ") + row.step + ")\t\t--Failed";
    EXPECT_NE(log.Text().find(failed), std::string::npos) << row.text << "\n" << log.Text();
  }
  int64_t seconds = 1;
  // A null time object follows the same rule: failure, and the output set to 0.
  EXPECT_EQ(ASN1_TIME_To_UTCTime(nullptr, &seconds), VESK_ERR_FAILED);
  EXPECT_EQ(seconds, 0);
}

// The library accepts certificates whose times are not time text at all; the validity getters
// refuse them.
TEST(CertificateTime, MalformedTimesInAnAcceptedCertificate) {
  // The certificate's notBefore text is located inside the raw DER, so it can be overwritten in
  // place with text the library still parses as a certificate.
  const Bytes der = Fixture("rsa/both.der");
  X509Ptr original = LibraryCert("rsa/both.der");
  ASSERT_NE(original, nullptr);
  const ASN1_TIME* not_before = X509_get0_notBefore(original.get());
  ASSERT_EQ(ASN1_STRING_type(not_before), V_ASN1_UTCTIME);
  const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(not_before)),
                         static_cast<size_t>(ASN1_STRING_length(not_before)));
  ASSERT_EQ(text.size(), 13u);
  // The bytes 0x17 and 0x0D are the UTCTime tag and the length 13, followed by the 13 characters.
  // The search finds this exact encoding in the DER.
  Bytes tlv = {0x17, 0x0D};
  tlv.insert(tlv.end(), text.begin(), text.end());
  const auto at = std::search(der.begin(), der.end(), tlv.begin(), tlv.end());
  ASSERT_NE(at, der.end());
  // The offset adds 2 to skip the tag and length bytes and land on the first character of the time
  // text.
  const size_t offset = static_cast<size_t>(at - der.begin()) + 2;

  // Both replacements are exactly 13 characters, so the patch leaves every length in the DER
  // unchanged and the bytes still parse.
  for (const char* bad : {"261212000000+", "AB1212000000Z"}) {
    Bytes patched = der;
    memcpy(patched.data() + offset, bad, 13);
    X509* cert = nullptr;
    // Reading must still succeed, even with the patched time and a signature that no longer
    // matches the content; only the time getters below are expected to refuse it.
    ASSERT_EQ(ConvertCertDataToX509(patched.data(), static_cast<int>(patched.size()), &cert),
              VESK_OK)
        << bad;
    X509Ptr owner(cert);
    int64_t seconds = 7;
    EXPECT_EQ(GetX509NotBefore(cert, &seconds), VESK_ERR_FAILED) << bad;
    // On failure the getter leaves the output untouched, so the 7 survives, unlike
    // ASN1_TIME_To_UTCTime, which writes 0.
    EXPECT_EQ(seconds, 7);
    // An unreadable time makes the time check report VESK_ERR_FAILED, not VESK_ERR_CERT_TIME: the
    // time could not be read, which is not the same as being out of range.
    EXPECT_EQ(VerifyCertTime(cert), VESK_ERR_FAILED) << bad;
  }

  // A UTCTime with a fraction of a second, which only GeneralizedTime may carry: the library
  // cannot read it either, so the certificate passes neither its check nor ours.
  X509Ptr fraction(X509_dup(original.get()));
  ASSERT_NE(fraction, nullptr);
  const auto utc_fraction = Time(kUtc, "491231235959.5Z");
  ASSERT_EQ(X509_set1_notAfter(fraction.get(), utc_fraction.get()), 1);
  ASSERT_EQ(ASN1_STRING_type(X509_get0_notAfter(fraction.get())), V_ASN1_UTCTIME);
  struct tm library_tm = {};
  // The library's own parse returns 0 here, which confirms the fraction is rejected on both sides.
  EXPECT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(fraction.get()), &library_tm), 0);
  int64_t seconds = 7;
  EXPECT_EQ(GetX509NotAfter(fraction.get(), &seconds), VESK_ERR_FAILED);
  EXPECT_EQ(seconds, 7);
  EXPECT_EQ(VerifyCertTime(fraction.get()), VESK_ERR_FAILED);
}

// The oracle holds notBefore and notAfter as decimal epoch seconds, so they are compared as text.
// Repeating the comparison in every zone shows the getters ignore TZ.
TEST(CertificateTime, ValidityAsTheCliReadsIt) {
  for (const char* zone : kZones) {
    ScopedTimeZone scope(zone);
    for (const char* name : {"rsa/expired.pem", "rsa/notyet.pem", "rsa/gentime.pem",
                             "rsa/dsttime.pem", "rsa/both.pem"}) {
      X509Ptr cert = Cert(name);
      int64_t not_before = 0, not_after = 0;
      ASSERT_EQ(GetX509NotBefore(cert.get(), &not_before), VESK_OK) << name;
      ASSERT_EQ(GetX509NotAfter(cert.get(), &not_after), VESK_OK) << name;
      EXPECT_EQ(std::to_string(not_before), Oracle("notbefore", name)) << zone << " " << name;
      EXPECT_EQ(std::to_string(not_after), Oracle("notafter", name)) << zone << " " << name;
    }
  }
}

TEST(CertificateTime, BothEndsOfTheValidityAreIncluded) {
  {
    // The verdicts of the four fixtures depend on how their validity windows, as the fixture
    // script wrote them, lie relative to the moment the test runs.
    ScopedTimeZone scope("Europe/Berlin");
    EXPECT_EQ(VerifyCertTime(Cert("rsa/both.pem").get()), VESK_OK);
    EXPECT_EQ(VerifyCertTime(Cert("rsa/dsttime.pem").get()), VESK_OK);
    EXPECT_EQ(VerifyCertTime(Cert("rsa/expired.pem").get()), VESK_ERR_CERT_TIME);
    EXPECT_EQ(VerifyCertTime(Cert("rsa/notyet.pem").get()), VESK_ERR_CERT_TIME);
  }
  // Valid from this second on; and expired one second ago.
  X509Ptr starts_now(X509_dup(Cert("rsa/both.pem").get()));
  // X509_gmtime_adj with 0 sets notBefore to the current second. The check passing then shows that
  // the first second of the window is accepted.
  ASSERT_NE(X509_gmtime_adj(X509_getm_notBefore(starts_now.get()), 0), nullptr);
  EXPECT_EQ(VerifyCertTime(starts_now.get()), VESK_OK);
  X509Ptr ended(X509_dup(starts_now.get()));
  // The end is moved to one second in the past, and the start to an hour before it, so the window
  // is still well formed but already over.
  ASSERT_NE(X509_gmtime_adj(X509_getm_notBefore(ended.get()), -3600), nullptr);
  ASSERT_NE(X509_gmtime_adj(X509_getm_notAfter(ended.get()), -1), nullptr);
  EXPECT_EQ(VerifyCertTime(ended.get()), VESK_ERR_CERT_TIME);
  // A null certificate gives the generic failure, not the time verdict.
  EXPECT_EQ(VerifyCertTime(nullptr), VESK_ERR_FAILED);
}

// ---------------------------------------------------------------- reading

TEST_F(Certificates, PemAndDerGiveTheSameCertificate) {
  // Each name has a PEM and a DER fixture of the same certificate, and both go through
  // ConvertCertDataToX509.
  for (const char* name : {"rsa/both", "sm2/sign", "sm2/leaf"}) {
    X509Ptr from_pem = Cert(std::string(name) + ".pem");
    X509Ptr from_der = Cert(std::string(name) + ".der");
    ASSERT_NE(from_pem, nullptr);
    ASSERT_NE(from_der, nullptr);
    unsigned char* der = nullptr;
    // With *der null, i2d_X509 allocates the output buffer itself. That buffer is released with
    // OPENSSL_free below.
    const int n = i2d_X509(from_pem.get(), &der);
    ASSERT_GT(n, 0);
    // Re-encoding the certificate read from PEM must give back the DER fixture byte for byte, not
    // just a certificate that compares equal.
    EXPECT_EQ(Bytes(der, der + n), Fixture(std::string(name) + ".der")) << name;
    OPENSSL_free(der);
    EXPECT_EQ(X509_cmp(from_pem.get(), from_der.get()), 0) << name;
  }
}

TEST_F(Certificates, BytesThatHoldNoCertificateAreRefused) {
  const Bytes pem = Fixture("rsa/both.pem");
  Bytes pem_text = pem;
  pem_text.push_back('\0');
  const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x05};
  // cert starts out pointing at itself, a value no read produces, so the check at the end shows
  // that none of the failing calls wrote to the out-pointer.
  X509* cert = reinterpret_cast<X509*>(&cert);  // must stay as it is
  X509* const untouched = cert;
  EXPECT_EQ(ConvertCertDataToX509(garbage.data(), static_cast<int>(garbage.size()), &cert),
            VESK_ERR_FAILED);
  // A null buffer is refused even though a non-zero length is given.
  EXPECT_EQ(ConvertCertDataToX509(nullptr, 100, &cert), VESK_ERR_FAILED);
  EXPECT_EQ(ConvertCertDataToX509(pem.data(), 0, &cert), VESK_ERR_FAILED);
  // A negative length would have the library take the bytes as a C string: a whole PEM
  // certificate here, which must not be read.
  EXPECT_EQ(ConvertCertDataToX509(pem_text.data(), -1, &cert), VESK_ERR_FAILED);
  EXPECT_EQ(cert, untouched);
  // A valid certificate is still refused when there is nowhere to put the result.
  EXPECT_EQ(ConvertCertDataToX509(pem.data(), static_cast<int>(pem.size()), nullptr),
            VESK_ERR_FAILED);
  // Cut short: neither form.
  const Bytes der = Fixture("rsa/both.der");
  // Dropping the last DER byte makes the input neither complete DER nor PEM text.
  EXPECT_EQ(ConvertCertDataToX509(der.data(), static_cast<int>(der.size()) - 1, &cert),
            VESK_ERR_FAILED);
}

TEST_F(Certificates, FailedPemAttemptsLeaveNoErrorBehind) {
  LogCapture log;
  // The queue is emptied first, so an error found afterwards can only come from this read. A DER
  // input fails the PEM attempt first, and that failure must not stay queued after the DER read
  // succeeds.
  ERR_clear_error();
  const Bytes der = Fixture("rsa/both.der");
  X509* cert = nullptr;
  ASSERT_EQ(ConvertCertDataToX509(der.data(), static_cast<int>(der.size()), &cert), VESK_OK);
  X509_free(cert);
  EXPECT_EQ(ERR_peek_error(), 0u);

  // A file that is neither PEM nor DER: the failure line carries the DER reader's error.
  TempDir dir;
  // Sixty-four 'x' bytes are neither PEM nor DER, so both readers inside LoadCertsToStore fail on
  // this file.
  FilePtr junk = Open(dir.Write("junk.bin", std::string(64, 'x')));
  X509_STORE* store = nullptr;
  log.Clear();
  EXPECT_EQ(LoadCertsToStore({junk.get()}, &store), VESK_ERR_FAILED);
  EXPECT_EQ(store, nullptr);
  const std::string text = log.Text();
  const size_t line = text.find("(LoadCertsToStore -- d2i_X509_bio)\t\t--Failed");
  ASSERT_NE(line, std::string::npos) << text;
  // Only the failure line is kept, up to its newline. If there is no newline, the count npos -
  // line runs past the end and substr stops at the end of the text.
  const std::string failure = text.substr(line, text.find('\n', line) - line);
  EXPECT_NE(failure.find(" Openssl "), std::string::npos) << failure;
  // "no start line" is the PEM reader's error text, so its absence shows that the DER reader's
  // error is the one reported.
  EXPECT_EQ(failure.find("no start line"), std::string::npos) << failure;
  // Errors left on this thread's queue are cleared, so they cannot leak into later tests.
  ERR_clear_error();
}

// An encrypted PEM block asks the library's default callback for a pass phrase, which waits on
// the terminal. Run the PEM readers under a terminal of their own: they must fail at once.
TEST_F(Certificates, EncryptedPemIsRefusedWithoutAskingForAPassPhrase) {
  // Only the Proc-Type and DEK-Info headers matter: they mark the block as encrypted. The body is
  // never decrypted, because the readers are expected to give up before asking for a pass phrase.
  const std::string head = "Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CBC,0123456789ABCDEF\n\n";
  const std::string body = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n";
  const std::string cert_pem = "-----BEGIN CERTIFICATE-----\n" + head + body +
                               "-----END CERTIFICATE-----\n";
  const std::string crl_pem = "-----BEGIN X509 CRL-----\n" + head + body +
                              "-----END X509 CRL-----\n";
  TempDir dir;
  const std::string cert_path = dir.Write("cert.pem", cert_pem);
  const std::string crl_path = dir.Write("crl.pem", crl_pem);
  // The certificate is read in the parent before the fork, so the child's copy of memory already
  // holds it.
  X509Ptr both = Cert("rsa/both.pem");

  int terminal = -1;
  // forkpty makes a new pseudo-terminal the child's controlling terminal and standard streams.
  // Anything a pass-phrase prompt writes then arrives on the parent's end, terminal, instead of
  // blocking the test runner's own terminal.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_NE(child, -1);
  if (child == 0) {
    X509* cert = nullptr;
    // The checks are chained with &&, so once one reader fails to refuse, the later ones are
    // skipped and the exit status is 1.
    bool refused = ConvertCertDataToX509(reinterpret_cast<const unsigned char*>(cert_pem.data()),
                                         static_cast<int>(cert_pem.size()),
                                         &cert) == VESK_ERR_FAILED;
    FILE* cert_file = fopen(cert_path.c_str(), "rb");
    X509_STORE* store = nullptr;
    refused = refused && LoadCertsToStore({cert_file}, &store) == VESK_ERR_FAILED;
    FILE* crl_file = fopen(crl_path.c_str(), "rb");
    refused = refused && VerifyCertCRL(crl_file, both.get()) == VESK_ERR_FAILED;
    // _exit ends the child without running atexit handlers, static destructors or stdio flushes,
    // so buffers and test state copied from the parent are not written or torn down twice.
    _exit(refused ? 0 : 1);
  }
  // Whatever the readers write to the terminal, until they end or the time is up.
  std::string seen;
  bool waited_too_long = false;
  // Twenty seconds is how long the child gets. A reader stuck on a prompt would otherwise hang the
  // test for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline passes, the child is killed and the loop stops. The waitpid below then
    // reaps it, and the verdict is reported as waiting too long.
    if (left.count() <= 0) {
      waited_too_long = true;
      kill(child, SIGKILL);
      break;
    }
    pollfd ready = {terminal, POLLIN, 0};
    // The poll timeout is the time still left. Each timeout goes round the loop again, which
    // recomputes the remaining time and ends at the deadline branch above.
    const int n = poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buffer[256];
    const ssize_t got = read(terminal, buffer, sizeof(buffer));
    // A read of zero bytes or less is taken as the child having ended and closed its side of the
    // terminal.
    if (got <= 0) break;  // the child has ended
    seen.append(buffer, static_cast<size_t>(got));
  }
  close(terminal);
  int status = 0;
  // The child is reaped whether it exited or was killed, so no zombie is left. Its exit status
  // then carries the three readers' combined verdict.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(waited_too_long) << "the readers are waiting; terminal: " << seen;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The library's default pass-phrase prompt contains "pass phrase", so this text on the terminal
  // would mean a reader asked for one.
  EXPECT_EQ(seen.find("pass phrase"), std::string::npos) << seen;
}

// ---------------------------------------------------------------- PKCS#12

VESK_RESULT Parse(const std::string& name, const char* password, cryptoext::PkeyPtr* key = nullptr,
                  X509Ptr* cert = nullptr, cryptoext::X509StackPtr* chain = nullptr) {
  // A missing fixture gives a null FILE*, so the parse below then fails as well.
  FilePtr file = OpenFixture(name);
  EVP_PKEY* k = nullptr;
  X509* c = nullptr;
  STACK_OF(X509)* ca = nullptr;
  // An out-pointer is passed only when the caller wants that part, so the optional-output paths of
  // ParsePFXFile are exercised as they are.
  const VESK_RESULT result = ParsePFXFile(file.get(), password, key ? &k : nullptr,
                                          cert ? &c : nullptr, chain ? &ca : nullptr);
  // Each holder is reset even after a failure, so a failed parse that handed something out would
  // show up as a non-null holder in the checks that follow.
  if (key) key->reset(k);
  if (cert) cert->reset(c);
  if (chain) chain->reset(ca);
  return result;
}

TEST_F(Certificates, Pkcs12FilesOfTheCli) {
  struct Row {
    const char* file;
    const char* password;
    VESK_RESULT code;
    // The DER fixture of the certificate expected inside the file, read by the library alone for
    // comparison.
    const char* cert;  // the certificate inside
    int chain;
  };
  const Row kRows[] = {
      {"rsa/both.p12", "test123", VESK_OK, "rsa/both.der", 1},  // AES, PBKDF2, SHA-256 MAC
      {"rsa/both_3des.p12", "test123", VESK_OK, "rsa/both.der", 0},
      {"rsa/both_rc2.p12", "test123", VESK_OK, "rsa/both.der", 0},
      {"rsa/both_emptypw.p12", "", VESK_OK, "rsa/both.der", 0},
      {"rsa/both_smdata.p12", "test123", VESK_OK, "rsa/both.der", 0},  // authSafe of SM data
      {"sm2/sign.p12", "test123", VESK_OK, "sm2/sign.der", 0},
      {"rsa/both.p12", "wrong", VESK_ERR_FAILED, nullptr, 0},
      {"rsa/both.p12", nullptr, VESK_ERR_FAILED, nullptr, 0},
      {"rsa/both_3des.p12", "", VESK_ERR_FAILED, nullptr, 0},
      {"rsa/both_nomac.p12", "test123", VESK_ERR_FAILED, nullptr, 0},
      {"rsa/both.der", "test123", VESK_ERR_FAILED, nullptr, 0},
  };
  for (const Row& row : kRows) {
    cryptoext::PkeyPtr key;
    X509Ptr cert;
    cryptoext::X509StackPtr chain;
    ASSERT_EQ(Parse(row.file, row.password, &key, &cert, &chain), row.code) << row.file;
    if (row.code != VESK_OK) {
      EXPECT_EQ(key, nullptr);
      EXPECT_EQ(cert, nullptr);
      EXPECT_EQ(chain, nullptr);
      continue;
    }
    ASSERT_NE(key, nullptr);
    ASSERT_NE(cert, nullptr);
    // The certificate from the PKCS#12 file must equal the separate DER fixture.
    EXPECT_EQ(X509_cmp(cert.get(), LibraryCert(row.cert).get()), 0) << row.file;
    // The private key must belong to that certificate, not just be some key that parsed.
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1) << row.file;
    // sk_X509_num gives -1 for a null stack, so a file without extra certificates counts as 0.
    EXPECT_EQ(sk_X509_num(chain.get()) < 0 ? 0 : sk_X509_num(chain.get()), row.chain) << row.file;
  }
  // Each out-pointer may be left out.
  EXPECT_EQ(Parse("rsa/both.p12", "test123"), VESK_OK);
  cryptoext::X509StackPtr chain;
  // Only the chain is asked for. It must still be filled, with the CA certificate as its one
  // entry.
  EXPECT_EQ(Parse("rsa/both.p12", "test123", nullptr, nullptr, &chain), VESK_OK);
  ASSERT_EQ(sk_X509_num(chain.get()), 1);
  EXPECT_EQ(X509_cmp(sk_X509_value(chain.get(), 0), LibraryCert("rsa/ca.der").get()), 0);
  EXPECT_EQ(ParsePFXFile(nullptr, "test123", nullptr, nullptr, nullptr), VESK_ERR_FAILED);
}

TEST(Pkcs12, Rc2FileNeedsTheToolkitsLegacyAlgorithms) {
  // The toolkit's current state is recorded so it can be put back after the test switches the
  // toolkit off and on.
  const bool was_started = g_InitState == DURURIVE_STATE_STARTED;
  ASSERT_EQ(DURuriveUninitialize(), VESK_OK);
  // Without the toolkit, the RC2-encrypted file gives VESK_ERR_INVALID_FORMAT, which is a
  // different code from the VESK_ERR_FAILED that a wrong password gives.
  EXPECT_EQ(Parse("rsa/both_rc2.p12", "test123"), VESK_ERR_INVALID_FORMAT);
  ASSERT_EQ(DURuriveInitialize(), VESK_OK);
  EXPECT_EQ(Parse("rsa/both_rc2.p12", "test123"), VESK_OK);
  // The toolkit is switched off again only if it was off when the test began, so later tests see
  // the state they expect.
  if (!was_started) DURuriveUninitialize();
}

// ---------------------------------------------------------------- fields

TEST_F(Certificates, TypeAndSignatureAlgorithm) {
  struct Row {
    const char* cert;
    VESK_RESULT code;
    int type;
    const char* oid;
  };
  const Row kRows[] = {
      {"sm2/sign.pem", VESK_OK, CERT_TYPE_SM2, "1.2.156.10197.1.501"},
      {"rsa/both.pem", VESK_OK, CERT_TYPE_RSA, "1.2.840.113549.1.1.11"},
      {"rsa/alg_sha1.pem", VESK_OK, CERT_TYPE_RSA, "1.2.840.113549.1.1.5"},
      {"rsa/alg_sha512.pem", VESK_OK, CERT_TYPE_RSA, "1.2.840.113549.1.1.13"},
      {"rsa/alg_md5.pem", VESK_ERR_FAILED, CERT_TYPE_UNKNOWN, "1.2.840.113549.1.1.4"},
      {"rsa/alg_sha224.pem", VESK_ERR_FAILED, CERT_TYPE_UNKNOWN, "1.2.840.113549.1.1.14"},
  };
  // The type follows the signature algorithm. For the last two rows the call fails and overwrites
  // the 99 with CERT_TYPE_UNKNOWN, while the dotted OID of the algorithm can still be read.
  for (const Row& row : kRows) {
    X509Ptr cert = Cert(row.cert);
    int type = 99;
    EXPECT_EQ(GetX509CertType(cert.get(), &type), row.code) << row.cert;
    EXPECT_EQ(type, row.type) << row.cert;
    char* oid = nullptr;
    // The algorithm comes back as dotted OID text that the caller owns, so TakeText frees it.
    ASSERT_EQ(GetX509CertAlg(cert.get(), &oid), VESK_OK) << row.cert;
    EXPECT_EQ(TakeText(oid), row.oid);
    // A null out-pointer is accepted and still returns VESK_OK.
    EXPECT_EQ(GetX509CertAlg(cert.get(), nullptr), VESK_OK);
  }
}

TEST_F(Certificates, NamesAsTheCliWritesThem) {
  for (const char* name : {"sm2/ca.pem", "sm2/sign.pem", "sm2/leaf.pem", "rsa/ca.pem",
                           "rsa/both.pem", "rsa/expired.pem", "rsa/dn_utf8.pem"}) {
    X509Ptr cert = Cert(name);
    char* text = nullptr;
    int length = -1;
    ASSERT_EQ(GetX509SubjectDN(cert.get(), &text, &length), VESK_OK) << name;
    // The reported length is the byte length without the terminating NUL.
    EXPECT_EQ(length, static_cast<int>(strlen(text)));
    EXPECT_EQ(TakeText(text), Oracle("subject", name)) << name;
    // Passing a null length pointer is allowed.
    ASSERT_EQ(GetX509IssuerDN(cert.get(), &text, nullptr), VESK_OK) << name;
    EXPECT_EQ(TakeText(text), Oracle("issuer", name)) << name;
  }
  X509Ptr utf8 = Cert("rsa/dn_utf8.pem");
  char* cn = nullptr;
  int length = 0;
  ASSERT_EQ(GetX509SubjectCN(utf8.get(), &cn, &length), VESK_OK);
  // The length counts bytes, not characters: two CJK characters of three UTF-8 bytes each give 6.
  EXPECT_EQ(length, 6);  // two characters of three bytes each
  EXPECT_EQ(TakeText(cn), "张三");
}

TEST_F(Certificates, NameTextBudgetAndMissingParts) {
  // A subject of one CN of n characters gives "CN=" and n characters: at most 1023 in all.
  auto with_cn = [](int n) {
    X509Ptr cert(X509_new());
    const std::string value(static_cast<size_t>(n), 'a');
    X509_NAME_add_entry_by_NID(X509_get_subject_name(cert.get()), NID_commonName,
                               V_ASN1_UTF8STRING,
                               reinterpret_cast<const unsigned char*>(value.data()), n, -1, 0);
    return cert;
  };
  char* text = nullptr;
  int length = 0;
  // 1020 characters plus "CN=" gives 1023, the most that is accepted. With one more character, the
  // 1024 total is refused and no text is handed out.
  ASSERT_EQ(GetX509SubjectDN(with_cn(1020).get(), &text, &length), VESK_OK);
  EXPECT_EQ(length, 1023);
  EXPECT_EQ(TakeText(text), "CN=" + std::string(1020, 'a'));
  // text is reset before each failing call, so the null check after it shows the call handed
  // nothing out.
  text = nullptr;
  EXPECT_EQ(GetX509SubjectDN(with_cn(1021).get(), &text, &length), VESK_ERR_FAILED);
  EXPECT_EQ(text, nullptr);

  // A value with a NUL inside would be read as a shorter name.
  X509Ptr nul_inside(X509_new());
  // The 21 bytes include a NUL right after "a.example". Both the CN and the DN getter must refuse
  // the value rather than return the part before that NUL.
  X509_NAME_add_entry_by_NID(X509_get_subject_name(nul_inside.get()), NID_commonName,
                             V_ASN1_UTF8STRING,
                             reinterpret_cast<const unsigned char*>("a.example\0.b.example"), 21,
                             -1, 0);
  EXPECT_EQ(GetX509SubjectCN(nul_inside.get(), &text, &length), VESK_ERR_FAILED);
  EXPECT_EQ(GetX509SubjectDN(nul_inside.get(), &text, &length), VESK_ERR_FAILED);
  EXPECT_EQ(text, nullptr);

  X509Ptr no_cn(X509_new());
  // MBSTRING_ASC with length -1 takes the length from strlen, so the subject is one O entry,
  // "Org".
  X509_NAME_add_entry_by_txt(X509_get_subject_name(no_cn.get()), "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Org"), -1, -1, 0);
  // Without a CN the CN getter fails, but the full DN is still readable.
  EXPECT_EQ(GetX509SubjectCN(no_cn.get(), &text, &length), VESK_ERR_FAILED);
  ASSERT_EQ(GetX509SubjectDN(no_cn.get(), &text, &length), VESK_OK);
  EXPECT_EQ(TakeText(text), "O=Org");
  text = nullptr;
  // An empty name.
  EXPECT_EQ(GetX509IssuerDN(no_cn.get(), &text, &length), VESK_ERR_FAILED);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(GetX509SubjectDN(nullptr, &text, &length), VESK_ERR_FAILED);
}

TEST_F(Certificates, SerialNumbers) {
  // The hex is uppercase and comes in whole bytes. A 00 byte is put in front when the top bit is
  // set: 0x80 gives "0080", but 0x7F gives "7F". The negative serial -5 comes out as "05", its
  // magnitude. The serial 1001 of sm2/sign.pem comes back in the revocation test.
  const std::pair<const char*, const char*> kRows[] = {
      {"rsa/serial_0x80.pem", "0080"},   {"rsa/serial_0x7F.pem", "7F"},
      {"rsa/serial_0x80AB.pem", "0080AB"}, {"rsa/serial_-5.pem", "05"},
      {"sm2/sign.pem", "1001"},          {"sm2/enc.pem", "0080AB"},
  };
  for (const auto& row : kRows) {
    char* text = nullptr;
    int length = 0;
    ASSERT_EQ(GetX509SerialNumber(Cert(row.first).get(), &text, &length), VESK_OK) << row.first;
    EXPECT_EQ(length, static_cast<int>(strlen(row.second)));
    EXPECT_EQ(TakeText(text), row.second);
  }
  char* text = nullptr;
  // A serial of zero is refused, and text stays null.
  EXPECT_EQ(GetX509SerialNumber(Cert("rsa/serial_0.pem").get(), &text, nullptr), VESK_ERR_FAILED);
  EXPECT_EQ(text, nullptr);
}

// The certificate with its subjectKeyIdentifier value replaced by |value| (no signature check
// reads it).
X509Ptr WithKeyIdValue(const Bytes& value) {
  X509Ptr cert(X509_dup(LibraryCert("rsa/both.der").get()));
  // The old extension is removed first, so the certificate ends up with a single
  // subjectKeyIdentifier, the new one.
  const int at = X509_get_ext_by_NID(cert.get(), NID_subject_key_identifier, -1);
  X509_EXTENSION_free(X509_delete_ext(cert.get(), at));
  cryptoext::Asn1OctetStringPtr data(ASN1_OCTET_STRING_new());
  ASN1_OCTET_STRING_set(data.get(), value.data(), static_cast<int>(value.size()));
  X509_EXTENSION* ext =
      X509_EXTENSION_create_by_NID(nullptr, NID_subject_key_identifier, 0, data.get());
  X509_add_ext(cert.get(), ext, -1);
  X509_EXTENSION_free(ext);
  return cert;
}

TEST_F(Certificates, SubjectKeyIdentifiers) {
  for (const char* name : {"sm2/sign.pem", "sm2/ca.pem", "rsa/both.pem", "rsa/decipher.pem",
                           "rsa/skid_long.pem"}) {
    char* text = nullptr;
    int length = 0;
    ASSERT_EQ(GetX509SubjectKeyID(Cert(name).get(), &text, &length), VESK_OK) << name;
    // The oracle holds the identifier in the form the getter must produce, and the reported length
    // must equal its size.
    const std::string expected = Oracle("skid", name);
    EXPECT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_EQ(TakeText(text), expected) << name;
  }
  // This guards the fixture itself: an identifier of 260 characters must pass through the getter
  // whole.
  EXPECT_EQ(Oracle("skid", "rsa/skid_long.pem").size(), 260u);

  char* text = nullptr;
  EXPECT_EQ(GetX509SubjectKeyID(Cert("rsa/noski.pem").get(), &text, nullptr), VESK_ERR_FAILED);
  EXPECT_EQ(GetX509SubjectKeyID(Cert("rsa/skid_notoctets.pem").get(), &text, nullptr),
            VESK_ERR_FAILED);
  // The four payloads are empty, a lone tag, a length longer than the bytes that follow, and a
  // trailing byte after the content. Each must be refused.
  for (const Bytes& value : {Bytes{}, Bytes{0x04}, Bytes{0x04, 0x05, 0xAA},
                             Bytes{0x04, 0x01, 0xAA, 0x00}}) {
    EXPECT_EQ(GetX509SubjectKeyID(WithKeyIdValue(value).get(), &text, nullptr), VESK_ERR_FAILED)
        << UpperHex(value);
  }
  EXPECT_EQ(text, nullptr);
  // A well-formed inner octet string of two bytes comes back as their uppercase hex.
  ASSERT_EQ(GetX509SubjectKeyID(WithKeyIdValue({0x04, 0x02, 0xAB, 0xCD}).get(), &text, nullptr),
            VESK_OK);
  EXPECT_EQ(TakeText(text), "ABCD");
}

// ---------------------------------------------------------------- key usage

TEST_F(Certificates, KeyUsage) {
  struct Row {
    const char* cert;
    unsigned bits;
    bool all;
    VESK_RESULT code;
  };
  // With all set, every bit of the mask must be present; without it, one present bit is enough. A
  // mask of 0 therefore passes with all, because nothing is required, and fails without it,
  // because no bit can match. A certificate without keyUsage fails even a mask of 0.
  const Row kRows[] = {
      {"rsa/both.pem", 0xA0, true, VESK_OK},
      {"rsa/sign.pem", 0x80, true, VESK_OK},
      {"rsa/sign.pem", 0xA0, true, VESK_ERR_KEY_USAGE},
      {"rsa/sign.pem", 0xA0, false, VESK_OK},
      {"rsa/enc.pem", 0x80, true, VESK_ERR_KEY_USAGE},
      {"rsa/sign.pem", 0, true, VESK_OK},
      {"rsa/sign.pem", 0, false, VESK_ERR_KEY_USAGE},
      {"rsa/noku.pem", 0x80, false, VESK_ERR_KEY_USAGE},
      {"sm2/noku.pem", 0, true, VESK_ERR_KEY_USAGE},
      {"sm2/enc.pem", 0x20, true, VESK_OK},
      {"sm2/sign.pem", 0x20, true, VESK_ERR_KEY_USAGE},
      {"rsa/decipher.pem", 0x8088, true, VESK_OK},  // decipherOnly is 0x8000
      {"rsa/decipher.pem", 0x8000, true, VESK_OK},
      {"rsa/decipher.pem", 0x8020, true, VESK_ERR_KEY_USAGE},
      {"rsa/ku_invalid.pem", 0x80, false, VESK_ERR_FAILED},  // keyUsage is not a BIT STRING
  };
  for (const Row& row : kRows) {
    // The same row is run on a certificate object and on the raw fixture bytes, and both entry
    // points must give the same code.
    EXPECT_EQ(CheckX509KeyUsage(Cert(row.cert).get(), row.bits, row.all), row.code)
        << row.cert << " " << row.bits << " " << row.all;
    const Bytes pem = Fixture(row.cert);
    EXPECT_EQ(CheckCertKeyUsage(pem.data(), static_cast<int>(pem.size()), row.bits, row.all),
              row.code)
        << row.cert;
  }
  const Bytes der = Fixture("rsa/enc.der");
  EXPECT_EQ(CheckCertKeyUsage(der.data(), static_cast<int>(der.size()), 0x20, true), VESK_OK);
  // A buffer cut to 10 bytes holds no certificate, so the answer is the generic failure rather
  // than a key-usage verdict.
  EXPECT_EQ(CheckCertKeyUsage(der.data(), 10, 0x20, true), VESK_ERR_FAILED);
  EXPECT_EQ(CheckX509KeyUsage(nullptr, 0x20, true), VESK_ERR_FAILED);
}

// ---------------------------------------------------------------- stores and chains

// VerifyCertChain with fixture files as the trusted list.
VESK_RESULT ChainWithFiles(X509* cert, const std::vector<std::string>& trusted) {
  // The FilePtr holders keep the files open until VerifyCertChain returns. Moving them while the
  // vector grows does not change the FILE* values already copied into list.
  std::vector<FilePtr> files;
  std::vector<FILE*> list;
  for (const std::string& name : trusted) {
    // A missing fixture puts a null FILE* into the list, and the chain call is then expected to
    // fail.
    files.push_back(OpenFixture(name));
    list.push_back(files.back().get());
  }
  return VerifyCertChain(list, cert);
}

TEST_F(Certificates, ChainVerdictsOfTheCli) {
  struct Row {
    const char* cert;
    std::vector<std::string> trusted;
    // Several rows share an answer key: the DER and PEM forms of a certificate share the PEM's
    // key, and cross-algorithm rows have a suffix of their own.
    const char* verdict;  // oracle key
  };
  const Row kRows[] = {
      {"rsa/both.pem", {"rsa/ca.pem"}, "rsa/both.pem"},
      {"rsa/expired.pem", {"rsa/ca.pem"}, "rsa/expired.pem"},
      {"rsa/notyet.der", {"rsa/ca.der"}, "rsa/notyet.pem"},
      {"rsa/both.pem", {"sm2/ca.pem"}, "rsa/both.pem-sm2-ca"},
      {"sm2/sign.pem", {"sm2/ca.pem"}, "sm2/sign.pem"},
      {"sm2/sign.der", {"sm2/ca.der"}, "sm2/sign.pem"},
      {"sm2/int.pem", {"sm2/ca.pem"}, "sm2/int.pem"},
      // RSA and SM2 side by side in one store.
      {"rsa/both.pem", {"sm2/ca.pem", "rsa/ca.pem"}, "rsa/both.pem"},
      {"sm2/sign.pem", {"rsa/ca.pem", "sm2/ca.pem"}, "sm2/sign.pem"},
  };
  for (const Row& row : kRows) {
    const std::string verdict = Oracle("verify", row.verdict);
    // The CLI's verdict is turned into the code the chain check must give, so an expired
    // certificate is expected to give the time code, not the chain code.
    EXPECT_EQ(ChainWithFiles(Cert(row.cert).get(), row.trusted), ChainCodeOf(verdict))
        << row.cert << " (CLI: " << verdict << ")";
  }
  // The CLI checks the SM2 levels one at a time only; both links pass there.
  ASSERT_EQ(Oracle("verify", "sm2/int.pem"), "OK");
  ASSERT_EQ(Oracle("verify", "sm2/leaf.pem-partial"), "OK");
  // Given both the CA and the intermediate as trusted files, in either order and in either form,
  // the three-level SM2 chain verifies in one call.
  EXPECT_EQ(ChainWithFiles(Cert("sm2/leaf.pem").get(), {"sm2/ca.pem", "sm2/int.pem"}), VESK_OK);
  EXPECT_EQ(ChainWithFiles(Cert("sm2/leaf.der").get(), {"sm2/int.der", "sm2/ca.der"}), VESK_OK);
  // With the intermediate missing from the trusted list, the leaf has no path to the CA.
  EXPECT_EQ(ChainWithFiles(Cert("sm2/leaf.pem").get(), {"sm2/ca.pem"}), VESK_ERR_CERT_CHAIN);
  // An empty trusted list verifies nothing and gives the chain code, not a generic failure.
  EXPECT_EQ(ChainWithFiles(Cert("sm2/leaf.pem").get(), {}), VESK_ERR_CERT_CHAIN);
}

// SM2 signatures are checked over the default identity; the library's own default is empty.
TEST_F(Certificates, Sm2IdentityOnlyOnSm2SignedCertificates) {
  // The CLI's verdict without the identity is a failure. The checks below show the code under test
  // does not need the identity attached to the certificates it is given.
  ASSERT_EQ(Oracle("verify", "sm2/sign.pem-without-id"), "7");
  X509Ptr sm2 = Cert("sm2/sign.pem"), rsa = Cert("rsa/both.pem");
  // Reading through ConvertCertDataToX509 attaches the identity to the SM2 certificate, and the
  // RSA certificate gets none.
  const ASN1_OCTET_STRING* id = X509_get0_distinguishing_id(sm2.get());
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id)),
                        static_cast<size_t>(ASN1_STRING_length(id))),
            "1234567812345678");
  EXPECT_EQ(X509_get0_distinguishing_id(rsa.get()), nullptr);

  // Certificates that the library read alone, in a store filled by the library alone.
  X509StorePtr store(X509_STORE_new());
  ASSERT_EQ(X509_STORE_add_cert(store.get(), LibraryCert("sm2/ca.der").get()), 1);
  ASSERT_EQ(X509_STORE_add_cert(store.get(), LibraryCert("sm2/int.der").get()), 1);
  ASSERT_EQ(X509_STORE_add_cert(store.get(), LibraryCert("rsa/ca.der").get()), 1);
  // Every certificate here comes from LibraryCert, so none carries an identity. The leaf and the
  // intermediate still verify, so the chain check supplies the identity itself. RSA and SM2
  // issuers share this store.
  EXPECT_EQ(VerifyCertChainByTrustedStore(store.get(), LibraryCert("sm2/leaf.der").get()),
            VESK_OK);
  EXPECT_EQ(VerifyCertChainByTrustedStore(store.get(), LibraryCert("sm2/int.der").get()),
            VESK_OK);
  EXPECT_EQ(VerifyCertChainByTrustedStore(store.get(), LibraryCert("rsa/both.der").get()),
            VESK_OK);
  // A null certificate or a null store is a generic failure, not a chain verdict.
  EXPECT_EQ(VerifyCertChainByTrustedStore(store.get(), nullptr), VESK_ERR_FAILED);
  EXPECT_EQ(VerifyCertChainByTrustedStore(nullptr, Cert("rsa/both.pem").get()), VESK_ERR_FAILED);

  // A leaf with another identity does not verify: the identity is part of the signature.
  X509Ptr other(LibraryCert("sm2/sign.der"));
  cryptoext::Asn1OctetStringPtr other_id(ASN1_OCTET_STRING_new());
  ASN1_OCTET_STRING_set(other_id.get(), reinterpret_cast<const unsigned char*>("1234"), 4);
  // X509_set0_distinguishing_id takes ownership of the id, so the holder gives it up with
  // release().
  X509_set0_distinguishing_id(other.get(), other_id.release());
  X509StorePtr sm2_store(X509_STORE_new());
  ASSERT_EQ(X509_STORE_add_cert(sm2_store.get(), LibraryCert("sm2/ca.der").get()), 1);
  // An identity of "1234" attached to the leaf is used instead of the default one, and the
  // signature check then fails.
  EXPECT_EQ(VerifyCertChainByTrustedStore(sm2_store.get(), other.get()), VESK_ERR_CERT_CHAIN);
}

// Verification is safe to run on many threads over the same objects, because it changes none
// of them: 8 threads verify one SM2 leaf that the library read alone (no distinguishing id)
// against one shared store, and through the file-based entries. The sanitizer build reported a
// double free here when the identity was written onto the shared certificate.
TEST_F(Certificates, ThreadsVerifyOneCertificateWithoutChangingIt) {
  X509Ptr leaf = LibraryCert("sm2/leaf.der");
  X509Ptr ca = LibraryCert("sm2/ca.der"), intermediate = LibraryCert("sm2/int.der");
  X509StorePtr store(X509_STORE_new());
  ASSERT_EQ(X509_STORE_add_cert(store.get(), ca.get()), 1);
  ASSERT_EQ(X509_STORE_add_cert(store.get(), intermediate.get()), 1);

  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  // Each thread counts into its own slot, so no counter is shared between threads while they run.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread reads its own trusted files: a stdio file has one position.
      FilePtr ca_file = Open(DataPath("sm2/ca.pem")), int_file = Open(DataPath("sm2/int.der"));
      for (int i = 0; i < kRounds; ++i) {
        if (VerifyCertChainByTrustedStore(store.get(), leaf.get()) != VESK_OK) ++failures[t];
        // Only rounds 0, 8, 16, 24 and 32 also run the file-based check, five per thread, which
        // keeps file work small next to the store checks.
        if (i % 8 != 0) continue;
        // The readers start at the file's current position, so both files go back to their start
        // before every file-based check.
        rewind(ca_file.get());
        rewind(int_file.get());
        const std::vector<FILE*> trusted = {ca_file.get(), int_file.get()};
        // The file-based entry is called with only the chain flag and no revocation file.
        if (VerifyX509(leaf.get(), CERT_VERIFY_CHAIN, nullptr, trusted) != VESK_OK) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  // After all threads finish, none of the shared certificates has an identity attached. That shows
  // verification wrote nothing onto them.
  EXPECT_EQ(X509_get0_distinguishing_id(leaf.get()), nullptr);
  EXPECT_EQ(X509_get0_distinguishing_id(ca.get()), nullptr);
  EXPECT_EQ(X509_get0_distinguishing_id(intermediate.get()), nullptr);
  ERR_clear_error();
}

// The library's check may end without success and without an error code, or with -1.
int FailWithoutErrorCode(X509_STORE_CTX*) { return 0; }
int FailToRun(X509_STORE_CTX*) { return -1; }

TEST_F(Certificates, AChainCheckThatDoesNotSucceedIsAFailure) {
  // A fresh store is built on each pass, so the callback of the first pass cannot carry over into
  // the second.
  for (auto verify : {FailWithoutErrorCode, FailToRun}) {
    X509StorePtr store(X509_STORE_new());
    ASSERT_EQ(X509_STORE_add_cert(store.get(), LibraryCert("rsa/ca.der").get()), 1);
    X509Ptr cert = Cert("rsa/both.pem");
    // The same certificate first verifies with the normal step, so the failure after the swap
    // comes from the callback alone.
    ASSERT_EQ(VerifyCertChainByTrustedStore(store.get(), cert.get()), VESK_OK);
    X509_STORE_set_verify(store.get(), verify);
    EXPECT_EQ(VerifyCertChainByTrustedStore(store.get(), cert.get()), VESK_ERR_CERT_CHAIN);
  }
}

TEST_F(Certificates, StoresFromFiles) {
  X509_STORE* raw = nullptr;
  // An empty list of files is not an error: it gives an empty store.
  ASSERT_EQ(LoadCertsToStore({}, &raw), VESK_OK);
  X509StorePtr empty(raw);
  EXPECT_EQ(StoreCount(empty.get()), 0);

  FilePtr pem = OpenFixture("sm2/ca.pem"), der = OpenFixture("rsa/ca.der");
  raw = nullptr;
  // PEM and DER files can be mixed in one list, and each adds one certificate.
  ASSERT_EQ(LoadCertsToStore({pem.get(), der.get()}, &raw), VESK_OK);
  X509StorePtr two(raw);
  EXPECT_EQ(StoreCount(two.get()), 2);
  // The files stay open and usable.
  EXPECT_EQ(fseek(pem.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(fgetc(pem.get()), '-');

  raw = nullptr;
  // One null entry fails the whole load, and no store is handed out, even though the first file is
  // good.
  EXPECT_EQ(LoadCertsToStore({pem.get(), nullptr}, &raw), VESK_ERR_FAILED);
  EXPECT_EQ(raw, nullptr);
  // A revocation list as the trusted file fails the load, so the result is the generic failure
  // rather than a chain verdict.
  EXPECT_EQ(ChainWithFiles(Cert("rsa/both.pem").get(), {"rsa/crl.pem"}), VESK_ERR_FAILED);
  EXPECT_EQ(VerifyCertChain({nullptr}, Cert("rsa/both.pem").get()), VESK_ERR_FAILED);
}

VESK_RESULT LoadBundles(const Bytes* root, const Bytes* intermediate, X509StorePtr* store,
                        int root_len_change = 0) {
  // A null bundle is passed as a null pointer with length 0. root_len_change shifts the root
  // length so that zero and negative lengths with real data can be tried.
  X509_STORE* raw = nullptr;
  const VESK_RESULT result = LoadP7bToStore(
      root ? root->data() : nullptr, root ? static_cast<int>(root->size()) + root_len_change : 0,
      intermediate ? intermediate->data() : nullptr,
      intermediate ? static_cast<int>(intermediate->size()) : 0, &raw);
  // Whatever was handed out, even nothing, replaces the caller's store, so a failed load leaves
  // the holder empty.
  store->reset(raw);
  return result;
}

TEST_F(Certificates, StoresFromBundles) {
  const Bytes root = Fixture("rsa/root.p7b"), sm_root = Fixture("rsa/root_smtype.p7b");
  const Bytes empty = Fixture("rsa/empty.p7b");
  // An SM signedData bundle with an indefinite outer length.
  const Bytes sm_root_ber =
      Concat(Concat(Bytes{0x30, 0x80}, Bytes(sm_root.begin() + 4, sm_root.end())), {0x00, 0x00});
  X509StorePtr store;

  // Two null bundles are accepted and give an empty store.
  ASSERT_EQ(LoadBundles(nullptr, nullptr, &store), VESK_OK);
  EXPECT_EQ(StoreCount(store.get()), 0);
  // The plain, SM-typed and indefinite-length forms of the root bundle each yield one certificate,
  // and the RSA leaf verifies against it.
  for (const Bytes* bundle : {&root, &sm_root, &sm_root_ber}) {
    ASSERT_EQ(LoadBundles(bundle, nullptr, &store), VESK_OK);
    ASSERT_EQ(StoreCount(store.get()), 1);
    EXPECT_EQ(VerifyCertChainByTrustedStore(store.get(), Cert("rsa/both.pem").get()), VESK_OK);
  }
  // A bundle without a certificate set gives nothing; the same certificate twice is one.
  ASSERT_EQ(LoadBundles(&empty, &root, &store), VESK_OK);
  EXPECT_EQ(StoreCount(store.get()), 1);
  ASSERT_EQ(LoadBundles(&root, &sm_root, &store), VESK_OK);
  EXPECT_EQ(StoreCount(store.get()), 1);

  // SM2 three levels: root bundle and an SM signedData intermediate bundle.
  const Bytes sm2_root = Fixture("sm2/root.p7b"), sm2_int = Fixture("sm2/int_smtype.p7b");
  // The root and the intermediate come from different bundle types and together make a two-entry
  // store. The RSA leaf has no issuer there and gives the chain code.
  ASSERT_EQ(LoadBundles(&sm2_root, &sm2_int, &store), VESK_OK);
  EXPECT_EQ(StoreCount(store.get()), 2);
  EXPECT_EQ(VerifyCertChainByTrustedStore(store.get(), Cert("sm2/leaf.pem").get()), VESK_OK);
  EXPECT_EQ(VerifyCertChainByTrustedStore(store.get(), Cert("rsa/both.pem").get()),
            VESK_ERR_CERT_CHAIN);

  // Not signedData with a body: refused, nothing handed out.
  const Bytes kRefused[] = {
      HexBytes("30 0B 06 09 2A864886F70D010702"),      // signedData without content
      HexBytes("30 0C 06 0A 2A811CCF550601040202"),    // SM signedData without content
      HexBytes("30 0B 06 09 2A864886F70D010701"),      // data
      HexBytes("30 0F 06 09 2A864886F70D010701 A0 02 04 00"),
      HexBytes("30 03 02 01 05"),
      Fixture("rsa/both.der"),
      Fixture("rsa/both_3des.p12"),
  };
  for (const Bytes& bytes : kRefused) {
    // A fresh store is put in the holder first. LoadBundles overwrites it, so the null check after
    // the call shows that the loader handed nothing out.
    store.reset(X509_STORE_new());
    EXPECT_EQ(LoadBundles(&bytes, nullptr, &store), VESK_ERR_FAILED) << UpperHex(bytes);
    EXPECT_EQ(store, nullptr);
    // A bad second bundle fails the whole load, even beside a good root.
    EXPECT_EQ(LoadBundles(&root, &bytes, &store), VESK_ERR_FAILED) << UpperHex(bytes);
  }
  // The real root bytes with length 0 are refused, unlike null with length 0 above. A length of -1
  // is refused as well.
  EXPECT_EQ(LoadBundles(&root, nullptr, &store, -static_cast<int>(root.size())), VESK_ERR_FAILED);
  EXPECT_EQ(LoadBundles(&root, nullptr, &store, -static_cast<int>(root.size()) - 1),
            VESK_ERR_FAILED);
  // A good bundle with nowhere to put the store is refused.
  EXPECT_EQ(LoadP7bToStore(root.data(), static_cast<int>(root.size()), nullptr, 0, nullptr),
            VESK_ERR_FAILED);
}

// ---------------------------------------------------------------- revocation and all checks

TEST_F(Certificates, RevocationListsInBothForms) {
  // These two answers are preconditions of the fixtures: the CLI must find rsa/enc.pem revoked and
  // rsa/both.pem not revoked before the checks below mean anything.
  ASSERT_EQ(Oracle("verify", "rsa/enc.pem-crl"), "23");  // revoked
  ASSERT_EQ(Oracle("verify", "rsa/both.pem-crl"), "OK");
  // PEM is read from the file's position: each check gets the file at its start.
  for (const char* list : {"rsa/crl.pem", "rsa/crl.der"}) {
    FilePtr file = OpenFixture(list);
    // Each form of the list gives the same verdicts. A revoked certificate gets its own code,
    // distinct from the generic failure.
    EXPECT_EQ(VerifyCertCRL(file.get(), Cert("rsa/enc.pem").get()), VESK_ERR_CERT_REVOKED) << list;
    rewind(file.get());
    EXPECT_EQ(VerifyCertCRL(file.get(), Cert("rsa/both.pem").get()), VESK_OK) << list;
    rewind(file.get());
    // Serial numbers only: another issuer's certificate of the revoked serial 1001 counts too.
    EXPECT_EQ(VerifyCertCRL(file.get(), Cert("sm2/sign.pem").get()), VESK_ERR_CERT_REVOKED)
        << list;
  }
  FilePtr not_a_list = OpenFixture("rsa/both.pem");
  // A certificate file where a list is expected is a generic failure, not a revocation verdict.
  EXPECT_EQ(VerifyCertCRL(not_a_list.get(), Cert("rsa/both.pem").get()), VESK_ERR_FAILED);
  EXPECT_EQ(VerifyCertCRL(nullptr, Cert("rsa/both.pem").get()), VESK_ERR_FAILED);
}

TEST_F(Certificates, SelectedChecksInTheirOrder) {
  FilePtr crl = OpenFixture("rsa/crl.pem"), ca = OpenFixture("rsa/ca.pem");
  const Bytes enc = Fixture("rsa/enc.pem"), both = Fixture("rsa/both.der");
  const Bytes expired = Fixture("rsa/expired.pem");
  // The lambda rewinds every file it is given before calling VerifyCertificate, so each check
  // reads the files from their start.
  auto verify = [&](const Bytes& cert, uint32_t flags, FILE* list, std::vector<FILE*> trusted) {
    // PEM files are read from their position: each check gets them at their start.
    if (list != nullptr) rewind(list);
    for (FILE* file : trusted) {
      if (file != nullptr) rewind(file);
    }
    return VerifyCertificate(cert.data(), static_cast<int>(cert.size()), flags, list, trusted);
  };
  // All three checks are requested at once. The rows that follow show which failing check decides
  // the code.
  const uint32_t kAll = CERT_VERIFY_TIME | CERT_VERIFY_CRL | CERT_VERIFY_CHAIN;
  EXPECT_EQ(verify(both, kAll, crl.get(), {ca.get()}), VESK_OK);
  EXPECT_EQ(verify(enc, kAll, crl.get(), {ca.get()}), VESK_ERR_CERT_REVOKED);
  // The same revoked certificate passes when the revocation check is not asked for.
  EXPECT_EQ(verify(enc, CERT_VERIFY_TIME | CERT_VERIFY_CHAIN, nullptr, {ca.get()}), VESK_OK);
  EXPECT_EQ(verify(expired, kAll, crl.get(), {ca.get()}), VESK_ERR_CERT_TIME);
  // The chain check alone also reports an expired certificate with the time code.
  EXPECT_EQ(verify(expired, CERT_VERIFY_CHAIN, nullptr, {ca.get()}), VESK_ERR_CERT_TIME);
  // Flags 0 and unknown bits check nothing; the time check alone touches no file.
  EXPECT_EQ(verify(expired, 0, nullptr, {nullptr}), VESK_OK);
  EXPECT_EQ(verify(expired, 0x10000, nullptr, {nullptr}), VESK_OK);
  EXPECT_EQ(verify(both, CERT_VERIFY_TIME, nullptr, {nullptr}), VESK_OK);
  // Even the time check alone needs a readable certificate, and these two bytes hold none.
  EXPECT_EQ(verify(Bytes{0x30, 0x00}, CERT_VERIFY_TIME, nullptr, {}), VESK_ERR_FAILED);

  // The revocation list is read before the chain is looked at.
  LogCapture log;
  // With the revocation check asked for but a null list, the call fails at the revocation step. No
  // trusted-store load is ever logged, which shows the list is read before the chain.
  EXPECT_EQ(verify(both, CERT_VERIFY_CRL | CERT_VERIFY_CHAIN, nullptr, {nullptr}),
            VESK_ERR_FAILED);
  const std::string text = log.Text();
  EXPECT_NE(text.find("(VerifyX509 -- VerifyCertCRL)\t\t--Failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("LoadCertsToStore"), std::string::npos) << text;
  // A null certificate is refused whatever flags are given.
  EXPECT_EQ(VerifyX509(nullptr, CERT_VERIFY_TIME, nullptr, {}), VESK_ERR_FAILED);

  // The time is checked before the revocation list: an expired certificate whose serial the
  // list revokes (0x1001, as rsa/enc.pem's) gives the time's code, and the list is not read.
  X509Ptr expired_revoked(X509_dup(Cert("rsa/expired.pem").get()));
  ASSERT_NE(expired_revoked, nullptr);
  // X509_get_serialNumber returns the copy's own serial, so the copy can be changed in place.
  ASN1_INTEGER* serial = X509_get_serialNumber(expired_revoked.get());
  ASSERT_EQ(ASN1_INTEGER_set(serial, 0x1001), 1);
  rewind(crl.get());
  // First it is confirmed that the list alone revokes this copy. The combined check below could
  // otherwise pass for the wrong reason.
  ASSERT_EQ(VerifyCertCRL(crl.get(), expired_revoked.get()), VESK_ERR_CERT_REVOKED);
  rewind(crl.get());
  log.Clear();
  // With time and revocation both asked for, the time code wins, and the log shows the revocation
  // check was never started.
  EXPECT_EQ(VerifyX509(expired_revoked.get(), CERT_VERIFY_TIME | CERT_VERIFY_CRL, crl.get(), {}),
            VESK_ERR_CERT_TIME);
  const std::string order = log.Text();
  EXPECT_NE(order.find("(VerifyX509 -- VerifyCertTime)\t\t--Failed"), std::string::npos) << order;
  EXPECT_EQ(order.find("VerifyCertCRL"), std::string::npos) << order;
}

}  // namespace
