// CertificateOperations.cpp: certificate reading, fields and verification.
#include "CertificateOperations.h"

// First: libcrypto's object header defines macros named like some of the system's constants.
#include "sm_objects.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "ASN1EngineEx.h"
#include "CertificateReading.h"
#include "Misc.h"
#include "TraceStep.h"
#include "ossl_ptr.h"
#include "sm2.h"
#include "sm_content_types.h"
#include "vesk_zlog.h"

namespace {

using cryptoext::Asn1OctetStringPtr;
using cryptoext::BioPtr;
using cryptoext::BnPtr;
using cryptoext::OpenSslBytesPtr;
using cryptoext::PkeyPtr;
using cryptoext::Pkcs12Ptr;
using cryptoext::Pkcs7Ptr;
using cryptoext::X509CrlPtr;
using cryptoext::X509Ptr;
using cryptoext::X509StackPtr;
using cryptoext::X509StoreCtxPtr;
using cryptoext::X509StorePtr;

// A step of operation op with the reason given as text: the failure line (with the library's
// error text in the _SSL form) returns code; otherwise the OK line.
#define CERT_CHECK(op, failed, step, code, reason) \
  VESK_CHECK_OP_STEP_AS(op, failed, step, code, reason)
// The _SSL form is used after a call into the crypto library, whose queued error text adds to the
// line; the plain form is used after checks the code makes itself.
#define CERT_CHECK_SSL(op, failed, step, code, reason) \
  VESK_CHECK_OP_STEP_SSL_AS(op, failed, step, code, reason)
// An argument check that writes a line only when it fails.
#define CERT_REFUSE(op, failed, step, reason)                                                \
  do {                                                                                       \
    if (failed)                                                                              \
      return TraceStepFailed(__FILE__, __LINE__, (op), (step), VESK_ERR_FAILED, (reason));   \
  } while (0)

// Signature algorithms of RSA certificates (library numbers).
constexpr int NID_SHA1_WITH_RSA = 65;
// These four numbers are matched in GetX509CertType against the outer signature algorithm. A
// certificate signed with any RSA algorithm not listed here reaches the unsupported branch.
constexpr int NID_SHA256_WITH_RSA = 668;
constexpr int NID_SHA384_WITH_RSA = 669;
constexpr int NID_SHA512_WITH_RSA = 670;

// Texts of the distinguished-name getters: 1024 characters of budget in a 1025-byte buffer.
constexpr int DN_BUFFER_SIZE = 1025;
// GetX509NameText always keeps at least one byte of this budget unwritten, so a name text holds at
// most 1023 characters and the zeroed buffer always ends in a NUL.
constexpr int DN_BUDGET = DN_BUFFER_SIZE - 1;
// Dotted OID text of GetX509CertAlg.
constexpr int OID_BUFFER_SIZE = 512;

// The PEM pass-phrase callback of every PEM read: there is never a pass phrase, so encrypted
// PEM fails at once instead of prompting on the terminal.
[[nodiscard]] int NoPassPhrase(char*, int, int, void*) { return -1; }

// A PEM read that may fail: its errors (a "no start line" at least) are taken off the queue
// again, so that the lines of the DER attempt that follows show the DER reader's error.
template <class T>
T* ReadPem(BIO* pBIO, T* (*pfnRead)(BIO*, T**, pem_password_cb*, void*)) {
  // The mark lets a failed read drop only the errors it queued itself, leaving older entries of
  // the thread's error queue in place.
  ERR_set_mark();
  T* pObject = pfnRead(pBIO, NULL, NoPassPhrase, NULL);
  if (NULL == pObject) {
    ERR_pop_to_mark();
  } else {
    // On success only the mark is removed; nothing below it is popped.
    ERR_clear_last_mark();
  }
  return pObject;
}

// Whether the bytes begin, after optional white space, with a PEM header line.
[[nodiscard]] bool StartsWithPemHeader(const unsigned char* pbyData, size_t nSize) {
  static const char kPemHeader[] = "-----BEGIN ";
  // The length of the header without the literal's terminating NUL, 11 bytes.
  const size_t nHeaderSize = sizeof(kPemHeader) - 1;
  size_t i = 0;
  while (i < nSize && (' ' == pbyData[i] || '\t' == pbyData[i] || '\r' == pbyData[i] ||
                       '\n' == pbyData[i])) {
    ++i;
  }
  // i never passes nSize, so the subtraction cannot wrap. Input of only white space, or with fewer
  // than 11 bytes after it, is not taken as PEM.
  return nSize - i >= nHeaderSize && 0 == memcmp(pbyData + i, kPemHeader, nHeaderSize);
}

// Certificate files hold one certificate or a short list: more than this is refused.
constexpr size_t kMaxCertificateInput = size_t{16} * 1024 * 1024;

// Reads a BIO from its position to its end, at most kMaxCertificateInput bytes.
[[nodiscard]] bool ReadWholeBio(BIO* pBIO, std::vector<unsigned char>* pvetOut) {
  if (NULL == pBIO) return false;
  unsigned char byChunk[4096];
  for (;;) {
    const int nRead = BIO_read(pBIO, byChunk, sizeof(byChunk));
    // BIO_read gives 0 at the end and a negative value on error; both end the loop, and the bytes
    // gathered so far are handed out as the whole input.
    if (nRead <= 0) break;
    // Checked before inserting, so input longer than 16 MiB is refused as a whole rather than cut
    // to a prefix that might still parse.
    if (pvetOut->size() + static_cast<size_t>(nRead) > kMaxCertificateInput) return false;
    // A failed allocation inside insert throws; it becomes false so that no exception leaves the
    // function.
    try {
      pvetOut->insert(pvetOut->end(), byChunk, byChunk + nRead);
    } catch (...) {
      return false;
    }
  }
  return true;
}

// The outer signature algorithm in the system's numbering (SM2-with-SM3 is 924).
int SignatureAlgorithmNid(const X509* pX509Cert, const ASN1_OBJECT** ppObject) {
  const X509_ALGOR* pAlgorithm = NULL;
  // This is the outer signatureAlgorithm beside the signature, not the copy inside the signed
  // part; the signature itself is not wanted.
  X509_get0_signature(NULL, &pAlgorithm, pX509Cert);
  const ASN1_OBJECT* pObject = NULL;
  if (NULL != pAlgorithm) X509_ALGOR_get0(&pObject, NULL, NULL, pAlgorithm);
  if (NULL != ppObject) *ppObject = pObject;
  return cryptoext::ObjObj2Nid(pObject);
}

// Gives the certificate its SM2 distinguishing id, with a failure line of operation op.
[[nodiscard]] VESK_RESULT SetDistinguishingIdStep(const char* op, X509* pX509Cert) {
  // SetSM2DistinguishingID returns true unchanged for certificates that are not SM2-signed, so
  // this step fails only when attaching the id fails.
  if (!SetSM2DistinguishingID(pX509Cert)) {
    return TraceStepFailedOpenssl(__FILE__, __LINE__, op, "X509_set0_distinguishing_id",
                                  VESK_ERR_FAILED, "false == SetSM2DistinguishingID(pX509Cert)");
  }
  return VESK_OK;
}

// ---------------------------------------------------------------- time text

// Days from 1970-01-01 to the given civil date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t nYear, int nMonth, int nDay) {
  // Years are counted from March, so the leap day falls at the end of a counting year: January and
  // February belong to the year before.
  nYear -= nMonth <= 2 ? 1 : 0;
  // C++ division truncates toward zero, so 399 is taken away first to floor negative years; e.g.
  // year -1 gives era -1, not 0.
  const int64_t nEra = (nYear >= 0 ? nYear : nYear - 399) / 400;
  // Always 0..399.
  const int64_t nYearOfEra = nYear - nEra * 400;
  // The day of the March-based year, 0..365: (153*m+2)/5 counts the days before month m from
  // March; e.g. March 1 gives 0 and January 1 (m = 10) gives 1532/5 = 306.
  const int64_t nDayOfYear = (153 * (nMonth > 2 ? nMonth - 3 : nMonth + 9) + 2) / 5 + nDay - 1;
  // 0..146096: one leap day every four years, except in the years of a century.
  const int64_t nDayOfEra = nYearOfEra * 365 + nYearOfEra / 4 - nYearOfEra / 100 + nDayOfYear;
  // 719468 is 1970-01-01 counted from 0000-03-01: 1970-01-01 gives era 4, yoe 369, doy 306, doe
  // 135080, and 584388 + 135080 - 719468 = 0. 2000-03-01 gives 730485 - 719468 = 11017.
  return nEra * 146097 + nDayOfEra - 719468;
}

// nMonth must be 1..12: ParseTimeText checks the month range first, and || stops before this call
// when it fails.
[[nodiscard]] int DaysInMonth(int nYear, int nMonth) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The Gregorian rule: 1900 is not a leap year, 2000 is.
  const bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
  return (2 == nMonth && bLeap) ? 29 : kDays[nMonth - 1];
}

// The fields of a certificate time, read by a cursor that never passes the text's length.
struct TimeFields {
  int nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0;
  int nOffsetSeconds = 0;  // east of UTC
};

// Keeps a position in a text of known length, so a time string that is not NUL-terminated is read
// without passing its end. m_nAt only grows and never passes m_nLength, because every Skip follows
// an AtEnd or IsDigit check.
class TimeCursor {
 public:
  TimeCursor(const char* pszText, size_t nLength) : m_pszText(pszText), m_nLength(nLength) {}
  bool AtEnd() const { return m_nAt == m_nLength; }
  char Peek() const { return m_pszText[m_nAt]; }  // only when !AtEnd()
  void Skip() { ++m_nAt; }
  bool IsDigit() const { return !AtEnd() && Peek() >= '0' && Peek() <= '9'; }
  // Reads nCount decimal digits; false when the text ends first or a character is no digit.
  bool TakeDigits(size_t nCount, int* pnValue) {
    // Written as a comparison with the remaining length; since m_nAt <= m_nLength the subtraction
    // cannot wrap.
    if (nCount > m_nLength - m_nAt) return false;
    int nValue = 0;
    for (size_t i = 0; i < nCount; ++i) {
      const char c = m_pszText[m_nAt + i];
      if (c < '0' || c > '9') return false;
      // Callers take at most 4 digits at a time, so the value stays below 10000 and cannot
      // overflow.
      nValue = nValue * 10 + (c - '0');
    }
    // The position moves only after every digit has been checked, so a failed read leaves the
    // cursor where it was.
    m_nAt += nCount;
    *pnValue = nValue;
    return true;
  }

 private:
  const char* m_pszText;
  size_t m_nLength;
  size_t m_nAt = 0;
};

// Reads a whole UTCTime or GeneralizedTime text: date and time digits, optional seconds (in a
// GeneralizedTime with an optional fraction of at least one digit, which is skipped; a UTCTime
// has no fraction), then Z or a signed hhmm offset that ends the text. Fields must lie in their
// ranges.
[[nodiscard]] bool ParseTimeText(const char* pszText, size_t nLength, bool bUTCTime,
                                 TimeFields* pFields) {
  TimeCursor cursor(pszText, nLength);
  TimeFields f;
  if (bUTCTime) {
    int nYY = 0;
    if (!cursor.TakeDigits(2, &nYY)) return false;
    // 50..99 give 1950..1999 and 00..49 give 2000..2049; e.g. 49 gives 2049 and 50 gives 1950.
    f.nYear = nYY >= 50 ? 1900 + nYY : 2000 + nYY;
  } else if (!cursor.TakeDigits(4, &f.nYear)) {
    return false;
  }
  if (!cursor.TakeDigits(2, &f.nMonth) || !cursor.TakeDigits(2, &f.nDay) ||
      !cursor.TakeDigits(2, &f.nHour) || !cursor.TakeDigits(2, &f.nMinute)) {
    return false;
  }
  // The minutes must be followed by seconds or a zone: a text that ends after the minutes is
  // refused.
  if (cursor.AtEnd()) return false;
  // Seconds are optional: a character that is not a digit here is taken as the zone suffix.
  if (cursor.IsDigit()) {
    if (!cursor.TakeDigits(2, &f.nSecond)) return false;
    // Only a GeneralizedTime may have a fraction. In a UTCTime a '.' falls through to the suffix
    // check and is refused there.
    if (!bUTCTime && !cursor.AtEnd() && '.' == cursor.Peek()) {
      cursor.Skip();
      // A '.' with no digit after it is refused. The digits are skipped, so the time counts whole
      // seconds.
      if (!cursor.IsDigit()) return false;
      while (cursor.IsDigit()) cursor.Skip();
    }
  }
  if (cursor.AtEnd()) return false;
  const char cSuffix = cursor.Peek();
  cursor.Skip();
  // An offset of +0800 gives 28800 seconds east. It is subtracted from the written time later, so
  // 12:00+0800 becomes 04:00 UTC.
  if ('+' == cSuffix || '-' == cSuffix) {
    int nOffsetHours = 0, nOffsetMinutes = 0;
    if (!cursor.TakeDigits(2, &nOffsetHours) || !cursor.TakeDigits(2, &nOffsetMinutes) ||
        nOffsetHours > 23 || nOffsetMinutes > 59) {
      return false;
    }
    f.nOffsetSeconds = nOffsetHours * 3600 + nOffsetMinutes * 60;
    if ('-' == cSuffix) f.nOffsetSeconds = -f.nOffsetSeconds;
  } else if ('Z' != cSuffix) {
    return false;
  }
  // Nothing may follow Z or the four offset digits.
  if (!cursor.AtEnd()) return false;
  // The day is checked against its month's length, so 0230, or 0229 of a year that is not a leap
  // year, fails. A second of 60 is refused.
  if (f.nMonth < 1 || f.nMonth > 12 || f.nDay < 1 || f.nDay > DaysInMonth(f.nYear, f.nMonth) ||
      f.nHour > 23 || f.nMinute > 59 || f.nSecond > 59) {
    return false;
  }
  *pFields = f;
  return true;
}

// ---------------------------------------------------------------- files and names

// True when the n bytes at p hold a NUL byte.
[[nodiscard]] bool HasNul(const unsigned char* p, int n) {
  // n must not be negative: every caller has already refused a length of 0 or less.
  return NULL != memchr(p, 0, static_cast<size_t>(n));
}

// Reads fp from its position to its end, at most MAX_ASN1_DATA_MEMORY_SIZE bytes.
[[nodiscard]] bool ReadRestOfFile(FILE* fp, std::vector<unsigned char>* pvetData) {
  unsigned char byChunk[16384];
  size_t nRead = 0;
  while ((nRead = fread(byChunk, 1, sizeof(byChunk), fp)) > 0) {
    // Refused before inserting, so an over-large file is reported as a read failure and its rest
    // is not read.
    if (pvetData->size() + nRead > MAX_ASN1_DATA_MEMORY_SIZE) return false;
    pvetData->insert(pvetData->end(), byChunk, byChunk + nRead);
  }
  // fread gives 0 both at the end and on an error; ferror tells the two apart.
  return 0 == ferror(fp);
}

// The text of a subject or issuer name for GetX509SubjectDN / GetX509IssuerDN (op).
[[nodiscard]] VESK_RESULT GetX509NameText(const char* op, const X509_NAME* pX509Name,
                                          const char* pszNameStep, const char* pszTracePrefix,
                                          char** ppszDN, int* pnDNLen) {
  CERT_CHECK_SSL(op, NULL == pX509Name, pszNameStep, VESK_ERR_FAILED, "NULL == pX509Name");
  const int nEntryNum = X509_NAME_entry_count(pX509Name);
  CERT_CHECK_SSL(op, nEntryNum <= 0, "sk_X509_NAME_ENTRY_num", VESK_ERR_FAILED, "nEntryNum <= 0");

  std::unique_ptr<char[]> pszDN(NewZeroedArray<char>(DN_BUFFER_SIZE));
  CERT_CHECK(op, NULL == pszDN, "New memory", VESK_ERR_FAILED, "NULL == pszDN");

  int nBufferLeftBytes = DN_BUDGET;
  int nWritten = 0;
  // Entries are written from the last to the first, so a name stored as C, O, CN reads "CN=...,
  // O=..., C=...".
  for (int i = nEntryNum - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* pNameEntry = X509_NAME_get_entry(pX509Name, i);
    CERT_CHECK_SSL(op, NULL == pNameEntry, "sk_X509_NAME_ENTRY_value", VESK_ERR_FAILED,
                   "NULL == pNameEntry");
    // An attribute type without a library number fails the whole name rather than being left out.
    const int nNID = OBJ_obj2nid(X509_NAME_ENTRY_get_object(pNameEntry));
    CERT_CHECK_SSL(op, NID_undef == nNID, "OBJ_obj2nid", VESK_ERR_FAILED, "NID_undef == nNID");
    const char* pszNameEntryShortName = OBJ_nid2sn(nNID);
    CERT_CHECK_SSL(op, NULL == pszNameEntryShortName, "OBJ_nid2sn", VESK_ERR_FAILED,
                   "NULL == pszNameEntryShortName");

    const int nShortNameLength = static_cast<int>(strlen(pszNameEntryShortName));
    CERT_CHECK(op, nBufferLeftBytes <= nShortNameLength, "Check buffer size", VESK_ERR_FAILED,
               "nBufferLeftBytes <= (int)strlen(pszNameEntryShortName)");
    memcpy(pszDN.get() + nWritten, pszNameEntryShortName, static_cast<size_t>(nShortNameLength));
    nWritten += nShortNameLength;
    // Two bytes must remain after the short name: one for '=' and one that stays unwritten.
    CERT_CHECK(op, nBufferLeftBytes - nShortNameLength <= 1, "Check buffer size",
               VESK_ERR_FAILED, "nBufferLeftBytes <= 1");
    pszDN[nWritten++] = '=';

    unsigned char* pbyValue = NULL;
    // Any string type of the entry is converted to UTF-8; the length counts bytes, so a multi-byte
    // name uses more of the budget than its character count.
    const int nValueLength =
        ASN1_STRING_to_UTF8(&pbyValue, X509_NAME_ENTRY_get_data(pNameEntry));
    OpenSslBytesPtr value(pbyValue);
    // An empty value is refused along with a failed conversion.
    CERT_CHECK(op, nValueLength <= 0, "ASN1_STRING_to_UTF8", VESK_ERR_FAILED,
               "nValueLength <= 0");
    // The text is handed out NUL-terminated: a value with a NUL inside would be read cut
    // short ("CN=a.example\0.b.example" as "CN=a.example").
    CERT_REFUSE(op, HasNul(value.get(), nValueLength), "Check name value",
                "NULL != memchr(pbyValue, 0, nValueLength)");
    // The value must leave at least one byte of budget unwritten after it.
    CERT_CHECK(op, nBufferLeftBytes - nShortNameLength - 1 <= nValueLength, "Check buffer size",
               VESK_ERR_FAILED, "nBufferLeftBytes <= nValueLength");
    memcpy(pszDN.get() + nWritten, value.get(), static_cast<size_t>(nValueLength));
    nWritten += nValueLength;
    nBufferLeftBytes -= nShortNameLength + 1 + nValueLength;

    // No separator follows the last entry written, which is the first one in the certificate.
    if (0 == i) break;
    CERT_CHECK(op, nBufferLeftBytes <= 2, "Check buffer size", VESK_ERR_FAILED,
               "nBufferLeftBytes <= 2");
    pszDN[nWritten++] = ',';
    pszDN[nWritten++] = ' ';
    nBufferLeftBytes -= 2;
  }

  TRACE(TRACE_LEVEL_INFO, "%s%s", pszTracePrefix, pszDN.get());
  *ppszDN = pszDN.release();
  // The length excludes the NUL. The buffer is always DN_BUFFER_SIZE bytes and is released with
  // delete[].
  if (NULL != pnDNLen) *pnDNLen = nWritten;
  return VESK_OK;
}

// Adds the certificates of one DER bundle to the store, with the lines of step pszStep.
[[nodiscard]] VESK_RESULT AddBundleToStore(const char* op, const char* pszStep,
                                           const unsigned char* pbyP7b, int nP7bLen,
                                           X509_STORE* pX509Store) {
  if (nP7bLen <= 0) {
    return TraceStepFailed(__FILE__, __LINE__, op, pszStep, VESK_ERR_FAILED, "nP7bLen <= 0");
  }
  std::vector<unsigned char> vetMapped;
  const unsigned char* pbyDER = pbyP7b;
  long nDERLength = nP7bLen;
  // A bundle of the SM signedData type is rewritten to a standard signedData copy that the PKCS#7
  // reader accepts; any other bundle is parsed as it stands.
  if (cryptoext::MapSmSignedDataToSignedData(pbyP7b, static_cast<size_t>(nP7bLen), &vetMapped)) {
    TRACE(TRACE_LEVEL_INFO, "Bundle of type SM signedData read as signedData");
    // vetMapped must outlive the parse below, because pbyDER then points into it.
    pbyDER = vetMapped.data();
    nDERLength = static_cast<long>(vetMapped.size());
  }
  Pkcs7Ptr pP7b(d2i_PKCS7(NULL, &pbyDER, nDERLength));
  if (NULL == pP7b) {
    return TraceStepFailedOpenssl(__FILE__, __LINE__, op, pszStep, VESK_ERR_FAILED,
                                  "NULL == pP7b");
  }
  // Any other content type decodes to another member of the structure's union, and a
  // signedData without its content has none: only a signedData body holds a certificate set.
  CERT_CHECK(op, !PKCS7_type_is_signed(pP7b.get()) || NULL == pP7b->d.sign, pszStep,
             VESK_ERR_FAILED, "!PKCS7_type_is_signed(pP7b) || NULL == pP7b->d.sign");

  STACK_OF(X509)* pCerts = pP7b->d.sign->cert;
  const int nCertCount = sk_X509_num(pCerts);  // -1 for a bundle without a certificate set
  // A negative count skips the loop, so a signedData without certificates adds nothing and still
  // succeeds.
  for (int i = 0; i < nCertCount; ++i) {
    X509* pX509Cert = sk_X509_value(pCerts, i);
    // Each certificate gets its id before it enters the store; the first failure returns and ends
    // the whole load.
    const VESK_RESULT nIdResult = SetDistinguishingIdStep(op, pX509Cert);
    if (VESK_OK != nIdResult) return nIdResult;
    // The store takes its own reference, so the certificate lives on after pP7b frees the bundle.
    const int nResult = X509_STORE_add_cert(pX509Store, pX509Cert);
    CERT_CHECK_SSL(op, nResult <= 0, "X509_STORE_add_cert", VESK_ERR_FAILED, "1 != nResult");
  }
  return VESK_OK;
}

// GetX509Validity: one end of the validity period (GetX509NotBefore / GetX509NotAfter).
[[nodiscard]] VESK_RESULT GetX509Validity(const char* op, X509* pX509Cert, bool bNotBefore,
                                          int64_t* ptOut) {
  CERT_REFUSE(op, NULL == pX509Cert || NULL == ptOut, "Check parameter",
              "NULL == pX509Cert || NULL == ptOut");
  const ASN1_TIME* pASN1Time =
      bNotBefore ? X509_get0_notBefore(pX509Cert) : X509_get0_notAfter(pX509Cert);
  CERT_CHECK_SSL(op, NULL == pASN1Time, bNotBefore ? "X509_get_notBefore" : "X509_get_notAfter",
                 VESK_ERR_FAILED, "NULL == pASN1Time");
  int64_t tTime = 0;
  // The file's own parser does the conversion, so the result is seconds since 1970 in UTC,
  // whatever the local time zone.
  const VESK_RESULT nResult = ASN1_TIME_To_UTCTime(pASN1Time, &tTime);
  VESK_CHECK_OP_CALL(op, nResult, "ASN1_TIME_To_UTCTime", nResult);
  TRACE(TRACE_LEVEL_INFO, "Certificate validity not %s(time_t):%lld",
        bNotBefore ? "before" : "after", static_cast<long long>(tTime));
  *ptOut = tTime;
  return VESK_OK;
}

}  // namespace

bool SetSM2DistinguishingID(X509* pX509Cert) {
  if (NULL == pX509Cert) return false;
  // Only SM2-with-SM3 certificates get an id; any other certificate is left as it is and counts as
  // a success.
  if (cryptoext::NID_sm2_sm3 != SignatureAlgorithmNid(pX509Cert, NULL)) return true;
  // An id already set is kept, so calling again on the same certificate changes nothing.
  if (NULL != X509_get0_distinguishing_id(pX509Cert)) return true;
  Asn1OctetStringPtr pId(ASN1_OCTET_STRING_new());
  if (NULL == pId || 1 != ASN1_OCTET_STRING_set(pId.get(), cryptoext::kSm2DefaultUserId,
                                                cryptoext::kSm2DefaultUserIdLength)) {
    return false;
  }
  // set0 hands the string to the certificate, which frees it from then on; hence the release.
  X509_set0_distinguishing_id(pX509Cert, pId.release());
  return true;
}

// ---------------------------------------------------------------- reading and fields

VESK_RESULT ASN1_TIME_To_UTCTime(const ASN1_TIME* pASN1Time, int64_t* ptUTCTime) {
  // Zeroed first, so the output has a defined value on every failure.
  if (NULL != ptUTCTime) *ptUTCTime = 0;
  CERT_REFUSE(__func__, NULL == pASN1Time || NULL == ptUTCTime, "Check parameter",
              "NULL == pASN1Time || NULL == ptUTCTime");

  const int nASN1TimeLength = ASN1_STRING_length(pASN1Time);
  const unsigned char* pbyText = ASN1_STRING_get0_data(pASN1Time);
  // The text need not be NUL-terminated: the trace prints at most the string's own length, and
  // nothing when there is no data.
  const char* pszText = NULL != pbyText ? reinterpret_cast<const char*>(pbyText) : "";
  const int nTraceLength = NULL != pbyText && nASN1TimeLength > 0 ? nASN1TimeLength : 0;
  TRACE(TRACE_LEVEL_INFO, "ASN1TIME value:%.*s", nTraceLength, pszText);

  // Any type other than UTCTime is parsed as GeneralizedTime.
  const bool bUTCTime = V_ASN1_UTCTIME == ASN1_STRING_type(pASN1Time);
  if (bUTCTime) {
    TRACE(TRACE_LEVEL_INFO, "ASN1TIME type:V_ASN1_UTCTIME");
    // These are quick bounds only: 11 is YYMMDDhhmmZ and 17 is YYMMDDhhmmss+hhmm. ParseTimeText
    // decides the exact form.
    CERT_CHECK(__func__, (nASN1TimeLength < 11) || (nASN1TimeLength > 17),
               "Check ASN1TIME length.", VESK_ERR_FAILED,
               "((nASN1TimeLength < 11) || (nASN1TimeLength > 17))");
  } else {
    TRACE(TRACE_LEVEL_INFO, "ASN1TIME type:V_ASN1_GENERALIZEDTIME");
    // 13 is YYYYMMDDhhmmZ, the shortest form. There is no upper bound because the fraction may
    // have any length.
    CERT_CHECK(__func__, nASN1TimeLength < 13, "Check ASN1TIME format.", VESK_ERR_FAILED,
               "nASN1TimeLength < 13");
  }
  if (NULL == pbyText) {
    return TraceStepFailed(__FILE__, __LINE__, __func__, "Check ASN1TIME format.",
                           VESK_ERR_FAILED, "NULL == pszASN1Time");
  }

  TimeFields fields;
  if (!ParseTimeText(pszText, static_cast<size_t>(nASN1TimeLength), bUTCTime, &fields)) {
    return TraceStepFailed(__FILE__, __LINE__, __func__, "Check ASN1TIME format.",
                           VESK_ERR_FAILED, "true");
  }
  TRACE(TRACE_LEVEL_INFO, "Broken-down time: %04d/%02d/%02d %02d:%02d:%02d", fields.nYear,
        fields.nMonth, fields.nDay, fields.nHour, fields.nMinute, fields.nSecond);

  // The date and time are those of the text's own zone: count them without any local zone,
  // then take the zone's offset away.
  const int64_t tUTCTime = DaysFromCivil(fields.nYear, fields.nMonth, fields.nDay) * 86400 +
                           int64_t{fields.nHour} * 3600 + int64_t{fields.nMinute} * 60 +
                           fields.nSecond -
                           fields.nOffsetSeconds;
  *ptUTCTime = tUTCTime;
  return VESK_OK;
}

VESK_RESULT ParsePFXFile(FILE* fpPFXFile, const char* pszPassword, EVP_PKEY** ppPrivateKey,
                         X509** ppX509Cert, STACK_OF(X509)** ppCA) {
  CERT_REFUSE(__func__, NULL == fpPFXFile, "Check parameter", "NULL == fpPFXFile");

  // Reads from the current position to the end, so the caller places fpPFXFile at the start of the
  // data. Files above MAX_ASN1_DATA_MEMORY_SIZE fail here.
  std::vector<unsigned char> vetPFX;
  CERT_CHECK(__func__, !ReadRestOfFile(fpPFXFile, &vetPFX), "fread", VESK_ERR_FAILED,
             "!ReadRestOfFile(fpPFXFile, &vetPFX)");
  std::vector<unsigned char> vetMapped;
  // An authenticated safe of the SM data type is rewritten to the standard data type before
  // decoding; any other file goes in unchanged.
  if (cryptoext::MapSmDataAuthSafeToData(vetPFX.data(), vetPFX.size(), &vetMapped)) {
    TRACE(TRACE_LEVEL_INFO, "PKCS#12 authenticated safe of type SM data read as data");
    vetPFX.swap(vetMapped);
  }
  const unsigned char* pbyDER = vetPFX.data();
  // An empty file skips the decoder and is reported as a failed decode.
  Pkcs12Ptr pPKCS12(vetPFX.empty() ? NULL
                                   : d2i_PKCS12(NULL, &pbyDER, static_cast<long>(vetPFX.size())));
  CERT_CHECK_SSL(__func__, NULL == pPKCS12, "d2i_PKCS12_fp", VESK_ERR_FAILED, "NULL == pPKCS12");

  // -1 tells the library the password is NUL-terminated. The MAC is checked before parsing, so a
  // wrong password fails at this point.
  int nResult = PKCS12_verify_mac(pPKCS12.get(), pszPassword, -1);
  CERT_CHECK_SSL(__func__, 1 != nResult, "PKCS12_verify_mac", VESK_ERR_FAILED, "0 == nResult");

  EVP_PKEY* pPrivateKey = NULL;
  X509* pX509Cert = NULL;
  STACK_OF(X509)* pCA = NULL;
  nResult = PKCS12_parse(pPKCS12.get(), pszPassword, &pPrivateKey, &pX509Cert, &pCA);
  // The parse results are placed in owners at once, so each one is freed on any later failure,
  // including a failed parse.
  PkeyPtr key(pPrivateKey);
  X509Ptr cert(pX509Cert);
  X509StackPtr chain(pCA);
  CERT_CHECK_SSL(__func__, 1 != nResult, "PKCS12_parse", VESK_ERR_INVALID_FORMAT,
                 "0 == nResult");

  // A file may carry no end-entity certificate; then only the chain is handled.
  if (NULL != cert) {
    const VESK_RESULT nIdResult = SetDistinguishingIdStep(__func__, cert.get());
    if (VESK_OK != nIdResult) return nIdResult;
  }
  // sk_X509_num of a NULL stack is -1, so a file without a chain skips the loop.
  for (int i = 0; i < sk_X509_num(chain.get()); ++i) {
    const VESK_RESULT nIdResult = SetDistinguishingIdStep(__func__, sk_X509_value(chain.get(), i));
    if (VESK_OK != nIdResult) return nIdResult;
  }

  // Every output is optional: an object the caller did not ask for is freed by its owner on
  // return.
  if (NULL != ppPrivateKey) *ppPrivateKey = key.release();
  if (NULL != ppX509Cert) *ppX509Cert = cert.release();
  if (NULL != ppCA) *ppCA = chain.release();
  return VESK_OK;
}

X509* ReadX509Der(const unsigned char* pbyDer, size_t nSize) {
  // The library takes a long length, so sizes above LONG_MAX are refused instead of being cast to
  // a negative value.
  if (NULL == pbyDer || 0 == nSize || nSize > static_cast<size_t>(LONG_MAX)) return NULL;
  const unsigned char* pbyCursor = pbyDer;
  X509Ptr pX509Cert(d2i_X509(NULL, &pbyCursor, static_cast<long>(nSize)));
  if (NULL == pX509Cert) return NULL;
  // One certificate and nothing after it: other bytes beside it could be read as something
  // else (a PEM text, a second certificate) by another reader.
  if (pbyCursor != pbyDer + nSize) {
    // An error is queued so that callers logging the library's error text see why a decoded
    // certificate was refused.
    ERR_raise(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
    return NULL;
  }
  return pX509Cert.release();
}

X509* ReadX509Bytes(const unsigned char* pbyCert, size_t nSize, bool* pbTriedDer) {
  // Set to true first, so every early return reports a DER attempt; it becomes false only after a
  // PEM certificate is read.
  if (NULL != pbTriedDer) *pbTriedDer = true;
  if (NULL == pbyCert || 0 == nSize) return NULL;
  // Anything without a PEM header is taken as DER.
  if (!StartsWithPemHeader(pbyCert, nSize)) return ReadX509Der(pbyCert, nSize);
  // PEM: the first block, which must be a certificate, read as strict DER. A reader that
  // searched for the first certificate block would find one anywhere in the bytes.
  BioPtr pBIO(nSize <= static_cast<size_t>(INT_MAX) ? BIO_new_mem_buf(pbyCert, static_cast<int>(nSize))
                                                    : NULL);
  if (NULL == pBIO) return NULL;
  char* pszName = NULL;
  char* pszHeader = NULL;
  unsigned char* pbyData = NULL;
  long nDataSize = 0;
  // PEM_read_bio reads only the first block, of any type, and decodes its base64 body.
  const int nRead = PEM_read_bio(pBIO.get(), &pszName, &pszHeader, &pbyData, &nDataSize);
  // The owners are set up before the result is checked, so whatever the read handed out is freed
  // on every path.
  const OpenSslBytesPtr nameOwner(reinterpret_cast<unsigned char*>(pszName));
  const OpenSslBytesPtr headerOwner(reinterpret_cast<unsigned char*>(pszHeader));
  const OpenSslBytesPtr dataOwner(pbyData);
  if (1 != nRead) return NULL;
  // A block that carries header lines, as an encrypted PEM does, is not accepted.
  const bool bCertificate = (0 == strcmp(pszName, PEM_STRING_X509) ||
                             0 == strcmp(pszName, PEM_STRING_X509_OLD)) &&
                            '\0' == pszHeader[0];
  if (!bCertificate || nDataSize <= 0) {
    // Queues the error a PEM reader gives for input without a certificate block.
    ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
    return NULL;
  }
  // The body gets the same check as DER input: one certificate with no bytes after it. Blocks
  // after the first one are never read.
  X509* pX509Cert = ReadX509Der(pbyData, static_cast<size_t>(nDataSize));
  if (NULL != pX509Cert && NULL != pbTriedDer) *pbTriedDer = false;
  return pX509Cert;
}

X509* ReadX509PemOrDer(BIO* pBIO, bool* pbTriedDer) {
  if (NULL != pbTriedDer) *pbTriedDer = true;
  std::vector<unsigned char> vetCert;
  // The reset's result is not looked at: on a file it is a seek to the start, which gives 0
  // on success.
  BIO_reset(pBIO);
  // Input over 16 MiB, or an allocation that fails, returns NULL with *pbTriedDer still true.
  if (!ReadWholeBio(pBIO, &vetCert)) return NULL;
  return ReadX509Bytes(vetCert.data(), vetCert.size(), pbTriedDer);
}

VESK_RESULT ConvertCertDataToX509(const unsigned char* pbyCertData, int nCertDataLen,
                                  X509** ppX509Cert) {
  CERT_REFUSE(__func__, NULL == ppX509Cert, "Check parameter", "NULL == ppX509Cert");
  // A negative length would make the library measure the bytes as a C string.
  CERT_REFUSE(__func__, NULL == pbyCertData || nCertDataLen <= 0, "BIO_new_mem_buf",
              "NULL == pbyCertData || nCertDataLen <= 0");
  BioPtr pBIO_Cert(BIO_new_mem_buf(pbyCertData, nCertDataLen));
  if (NULL == pBIO_Cert) {
    return VESK_STEP_FAILED_SSL("BIO_new_mem_buf", VESK_ERR_FAILED, "NULL == pBIO_Cert");
  }

  bool bTriedDer = false;
  X509Ptr pX509Cert(ReadX509PemOrDer(pBIO_Cert.get(), &bTriedDer));
  // bTriedDer is false only after a PEM certificate was read, so every NULL result is caught here.
  if (bTriedDer) {
    CERT_CHECK(__func__, NULL == pX509Cert, "d2i_X509_bio", VESK_ERR_FAILED,
               "NULL == pX509Cert");
  }
  // The id is set before the certificate is handed out, so later SM2 checks with it use the
  // default identity.
  const VESK_RESULT nIdResult = SetDistinguishingIdStep(__func__, pX509Cert.get());
  if (VESK_OK != nIdResult) return nIdResult;
  *ppX509Cert = pX509Cert.release();
  return VESK_OK;
}

VESK_RESULT GetX509CertType(X509* pX509Cert, int* pnCertType) {
  // Set to unknown first, so the output has a defined value on every failure.
  if (NULL != pnCertType) *pnCertType = CERT_TYPE_UNKNOWN;
  CERT_REFUSE(__func__, NULL == pX509Cert || NULL == pnCertType, "Check parameter",
              "NULL == pX509Cert || NULL == pnCertType");
  const int nSigAlgNID = SignatureAlgorithmNid(pX509Cert, NULL);
  CERT_CHECK_SSL(__func__, NID_undef == nSigAlgNID, "OBJ_obj2nid", VESK_ERR_FAILED,
                 "NID_undef == nSigAlgNID");
  TRACE(TRACE_LEVEL_INFO, "Certificate signature algorithm NID:%d", nSigAlgNID);

  // The type follows the issuer's signature algorithm, not the type of the certificate's own key.
  switch (nSigAlgNID) {
    case NID_SHA1_WITH_RSA:
    case NID_SHA256_WITH_RSA:
    case NID_SHA384_WITH_RSA:
    case NID_SHA512_WITH_RSA:
      TRACE(TRACE_LEVEL_INFO, "Certificate type:RSA");
      *pnCertType = CERT_TYPE_RSA;
      return VESK_OK;
    case cryptoext::NID_sm2_sm3:
      TRACE(TRACE_LEVEL_INFO, "Certificate type:SM2");
      *pnCertType = CERT_TYPE_SM2;
      return VESK_OK;
    default:
      return VESK_STEP_FAILED("Unsupported certificate signature algorithm", VESK_ERR_FAILED,
                              "true");
  }
}

VESK_RESULT GetX509SubjectCN(X509* pX509Cert, char** ppszSubjectCN, int* pnSubjectCNLen) {
  CERT_REFUSE(__func__, NULL == pX509Cert || NULL == ppszSubjectCN || NULL == pnSubjectCNLen,
              "Check parameter",
              "NULL == pX509Cert || NULL == ppszSubjectCN || NULL == pnSubjectCNLen");
  const X509_NAME* pX509Name = X509_get_subject_name(pX509Cert);
  CERT_CHECK_SSL(__func__, NULL == pX509Name, "X509_get_subject_name", VESK_ERR_FAILED,
                 "NULL == pX509Name");
  // -1 searches from the start of the name, so when there are several CNs the first one is used.
  const int nCNIndex = X509_NAME_get_index_by_NID(pX509Name, NID_commonName, -1);
  CERT_CHECK_SSL(__func__, nCNIndex < 0, "X509_NAME_get_index_by_NID", VESK_ERR_FAILED,
                 "-1 == nCNIndex");
  const X509_NAME_ENTRY* pNameEntry = X509_NAME_get_entry(pX509Name, nCNIndex);
  CERT_CHECK_SSL(__func__, NULL == pNameEntry, "X509_NAME_get_entry", VESK_ERR_FAILED,
                 "NULL == pNameEntry");

  unsigned char* pbyValue = NULL;
  const int nSubjectCNLen = ASN1_STRING_to_UTF8(&pbyValue, X509_NAME_ENTRY_get_data(pNameEntry));
  OpenSslBytesPtr value(pbyValue);
  CERT_CHECK(__func__, nSubjectCNLen <= 0, "ASN1_STRING_to_UTF8", VESK_ERR_FAILED,
             "nSubjectCNLen <= 0");
  CERT_REFUSE(__func__, HasNul(value.get(), nSubjectCNLen), "Check name value",
              "NULL != memchr(pbyValue, 0, nSubjectCNLen)");
  // One extra zeroed byte ends the text; nSubjectCNLen does not count it.
  char* pszSubjectCN = NewZeroedArray<char>(static_cast<size_t>(nSubjectCNLen) + 1);
  CERT_CHECK(__func__, NULL == pszSubjectCN, "New memory", VESK_ERR_FAILED,
             "NULL == pszSubjectCN");
  memcpy(pszSubjectCN, value.get(), static_cast<size_t>(nSubjectCNLen));
  TRACE(TRACE_LEVEL_INFO, "Certificate subject CN:%s", pszSubjectCN);
  *ppszSubjectCN = pszSubjectCN;
  *pnSubjectCNLen = nSubjectCNLen;
  return VESK_OK;
}

VESK_RESULT GetX509SubjectDN(X509* pX509Cert, char** ppszSubjectDN, int* pnSubjectDNLen) {
  CERT_REFUSE(__func__, NULL == pX509Cert || NULL == ppszSubjectDN, "Check parameter",
              "NULL == pX509Cert || NULL == ppszSubjectDN");
  return GetX509NameText(__func__, X509_get_subject_name(pX509Cert), "X509_get_subject_name",
                         "Certificate subject DN:", ppszSubjectDN, pnSubjectDNLen);
}

VESK_RESULT GetX509IssuerDN(X509* pX509Cert, char** ppszIssuerDN, int* pnIssuerDNLen) {
  CERT_REFUSE(__func__, NULL == pX509Cert || NULL == ppszIssuerDN, "Check parameter",
              "NULL == pX509Cert || NULL == ppszIssuerDN");
  return GetX509NameText(__func__, X509_get_issuer_name(pX509Cert), "X509_get_issuer_name",
                         "Certificate issuer DN:", ppszIssuerDN, pnIssuerDNLen);
}

VESK_RESULT GetX509SerialNumber(X509* pX509Cert, char** ppszSerialNumber,
                                int* pnSerialNumberLen) {
  CERT_REFUSE(__func__, NULL == pX509Cert || NULL == ppszSerialNumber, "Check parameter",
              "NULL == pX509Cert || NULL == ppszSerialNumber");
  const ASN1_INTEGER* pASN1_INTEGER = X509_get0_serialNumber(pX509Cert);
  CERT_CHECK_SSL(__func__, NULL == pASN1_INTEGER, "X509_get_serialNumber", VESK_ERR_FAILED,
                 "NULL == pASN1_INTEGER");
  BnPtr pBN(ASN1_INTEGER_to_BN(pASN1_INTEGER, NULL));
  CERT_CHECK_SSL(__func__, NULL == pBN, "ASN1_INTEGER_to_BN", VESK_ERR_FAILED, "NULL == pBN");

  // The magnitude behind one zero byte, which is kept when the magnitude's first bit is set.
  const size_t nBufferSize = static_cast<size_t>((BN_num_bits(pBN.get()) + 7) / 8) + 1;
  std::unique_ptr<unsigned char[]> pbySerialNumber(NewZeroedArray<unsigned char>(nBufferSize));
  CERT_CHECK(__func__, NULL == pbySerialNumber, "New memory", VESK_ERR_FAILED,
             "NULL == pbySerialNumber");
  // Written after the first byte, which stays zero.
  const int nSerialNumberLen = BN_bn2bin(pBN.get(), pbySerialNumber.get() + 1);
  // A serial of zero has no bits, so BN_bn2bin writes nothing and the serial is refused.
  CERT_CHECK_SSL(__func__, 0 == nSerialNumberLen, "BN_bn2bin", VESK_ERR_FAILED,
                 "0 == nSerialNumberLen");
  // e.g. 80 01 keeps the zero and is handed out as 00 80 01; 7F 01 is handed out as 7F 01.
  const bool bLeadingZero = (pbySerialNumber[1] & 0x80) != 0;

  char* pszSerialNumber = NULL;
  const VESK_RESULT nResult = ConvertBinaryDataToString(
      pbySerialNumber.get() + (bLeadingZero ? 0 : 1), nSerialNumberLen + (bLeadingZero ? 1 : 0),
      &pszSerialNumber, false);
  VESK_CHECK_OP_CALL(__func__, nResult, "ConvertBinaryDataToString", nResult);
  *ppszSerialNumber = pszSerialNumber;
  // The length is measured on the converted text.
  if (NULL != pnSerialNumberLen) *pnSerialNumberLen = static_cast<int>(strlen(pszSerialNumber));
  return VESK_OK;
}

VESK_RESULT GetX509SubjectKeyID(X509* pX509Cert, char** ppszSubjectKeyID,
                                int* pnSubjectKeyIDLen) {
  CERT_REFUSE(__func__, NULL == pX509Cert || NULL == ppszSubjectKeyID, "Check parameter",
              "NULL == pX509Cert || NULL == ppszSubjectKeyID");
  // -1 searches from the start, so the first key identifier extension is used.
  const int nPosition = X509_get_ext_by_NID(pX509Cert, NID_subject_key_identifier, -1);
  CERT_CHECK_SSL(__func__, nPosition < 0, "X509_get_ext_by_NID", VESK_ERR_FAILED,
                 "-1 == nPosition");
  X509_EXTENSION* pX509Extension = X509_get_ext(pX509Cert, nPosition);
  CERT_CHECK_SSL(__func__, NULL == pX509Extension, "X509_get_ext", VESK_ERR_FAILED,
                 "NULL == pX509Extension");

  // The extension's value is the DER of an OCTET STRING holding the key identifier: decode
  // it, and it must be all of the value.
  const ASN1_OCTET_STRING* pExtensionValue = X509_EXTENSION_get_data(pX509Extension);
  const int nValueLength = ASN1_STRING_length(pExtensionValue);
  const unsigned char* pbyValue = ASN1_STRING_get0_data(pExtensionValue);
  const unsigned char* pbyRead = pbyValue;
  Asn1OctetStringPtr pKeyID(NULL == pbyValue || nValueLength <= 0
                                ? NULL
                                : d2i_ASN1_OCTET_STRING(NULL, &pbyRead, nValueLength));
  CERT_CHECK_SSL(__func__, NULL == pKeyID || pbyRead != pbyValue + nValueLength,
                 "d2i_ASN1_OCTET_STRING", VESK_ERR_FAILED,
                 "NULL == pKeyID || pbyRead != pbyValue + nValueLength");

  char* pszSubjectKeyID = NULL;
  const VESK_RESULT nResult = ConvertBinaryDataToString(
      const_cast<unsigned char*>(ASN1_STRING_get0_data(pKeyID.get())),
      ASN1_STRING_length(pKeyID.get()), &pszSubjectKeyID, false);
  VESK_CHECK_OP_CALL(__func__, nResult, "ConvertBinaryDataToString", nResult);
  TRACE(TRACE_LEVEL_INFO, "Certificate Subject Key ID:%s", pszSubjectKeyID);
  *ppszSubjectKeyID = pszSubjectKeyID;
  if (NULL != pnSubjectKeyIDLen) *pnSubjectKeyIDLen = static_cast<int>(strlen(pszSubjectKeyID));
  return VESK_OK;
}

VESK_RESULT GetX509CertAlg(X509* pX509Cert, char** ppszCertAlg) {
  CERT_REFUSE(__func__, NULL == pX509Cert, "Check parameter", "NULL == pX509Cert");
  const ASN1_OBJECT* pObject = NULL;
  // Only the object is wanted. The number is ignored, so an algorithm without a library number is
  // still handed out as dotted text.
  SignatureAlgorithmNid(pX509Cert, &pObject);
  char szAlgOID[OID_BUFFER_SIZE] = {0};
  // The last argument 1 asks for the dotted numeric form, never a name.
  const int nAlgOIDLen =
      NULL == pObject ? 0 : OBJ_obj2txt(szAlgOID, sizeof(szAlgOID), pObject, 1);
  // A text that does not fit the buffer would be handed out cut short.
  CERT_CHECK(__func__, nAlgOIDLen <= 0 || nAlgOIDLen >= OID_BUFFER_SIZE,
             "OBJ_obj2txt(sig_alg->algorithm)", VESK_ERR_FAILED,
             "0 == nAlgOIDLen || nAlgOIDLen >= OID_BUFFER_SIZE");
  char* pszCertAlg = NewZeroedArray<char>(static_cast<size_t>(nAlgOIDLen) + 1);
  CERT_CHECK(__func__, NULL == pszCertAlg, "New memory", VESK_ERR_FAILED, "NULL == pszCertAlg");
  memcpy(pszCertAlg, szAlgOID, static_cast<size_t>(nAlgOIDLen));
  // ppszCertAlg may be NULL: the text is still built and checked, then freed, so the call only
  // reports whether the algorithm converts.
  if (NULL != ppszCertAlg) {
    *ppszCertAlg = pszCertAlg;
  } else {
    delete[] pszCertAlg;
  }
  return VESK_OK;
}

// ---------------------------------------------------------------- verification

VESK_RESULT LoadCertsToStore(std::vector<FILE*> vetCertFiles, X509_STORE** ppX509Store) {
  CERT_REFUSE(__func__, NULL == ppX509Store, "Check parameter", "NULL == ppX509Store");
  X509StorePtr pX509_Store(X509_STORE_new());
  CERT_CHECK_SSL(__func__, NULL == pX509_Store, "X509_STORE_new", VESK_ERR_FAILED,
                 "NULL == pX509_Store");

  // Each file must hold one certificate. The first failure returns and the store built so far is
  // freed; an empty list gives an empty store.
  for (FILE* fpCertFile : vetCertFiles) {
    // The library would wrap a NULL file without complaint and crash on the first read.
    CERT_REFUSE(__func__, NULL == fpCertFile, "BIO_new_fp", "NULL == fpCertFile");
    // BIO_NOCLOSE: the files stay open and remain the caller's.
    BioPtr pBIO_Cert(BIO_new_fp(fpCertFile, BIO_NOCLOSE));
    CERT_CHECK_SSL(__func__, NULL == pBIO_Cert, "BIO_new_fp", VESK_ERR_FAILED,
                   "NULL == pBIO_Cert");

    bool bTriedDer = false;
    // ReadX509PemOrDer resets the BIO first, so each file is read from its start whatever its
    // position was.
    X509Ptr pX509(ReadX509PemOrDer(pBIO_Cert.get(), &bTriedDer));
    if (bTriedDer) {
      CERT_CHECK_SSL(__func__, NULL == pX509, "d2i_X509_bio", VESK_ERR_FAILED, "NULL == pX509");
    }
    const VESK_RESULT nIdResult = SetDistinguishingIdStep(__func__, pX509.get());
    if (VESK_OK != nIdResult) return nIdResult;
    // The store takes its own reference, so the certificate owned here is freed at the end of each
    // pass without harm.
    const int nResult = X509_STORE_add_cert(pX509_Store.get(), pX509.get());
    CERT_CHECK_SSL(__func__, nResult <= 0, "X509_STORE_add_cert", VESK_ERR_FAILED,
                   "1 != nResult");
  }
  *ppX509Store = pX509_Store.release();
  return VESK_OK;
}

VESK_RESULT LoadP7bToStore(const unsigned char* pbyRootP7b, int nRootP7bLen,
                           const unsigned char* pbyIntermediateP7b, int nIntermediateP7bLen,
                           X509_STORE** ppX509Store) {
  CERT_REFUSE(__func__, NULL == ppX509Store, "Check parameter", "NULL == ppX509Store");
  X509StorePtr pX509Store(X509_STORE_new());
  CERT_CHECK_SSL(__func__, NULL == pX509Store, "X509_STORE_new", VESK_ERR_FAILED,
                 "NULL == pX509Store");
  // Either bundle may be left out with NULL; with both NULL an empty store is still handed out.
  if (NULL != pbyRootP7b) {
    const VESK_RESULT nResult =
        AddBundleToStore(__func__, "d2i_PKCS7(root)", pbyRootP7b, nRootP7bLen, pX509Store.get());
    if (VESK_OK != nResult) return nResult;
  }
  if (NULL != pbyIntermediateP7b) {
    const VESK_RESULT nResult =
        AddBundleToStore(__func__, "d2i_PKCS7(intermediate)", pbyIntermediateP7b,
                         nIntermediateP7bLen, pX509Store.get());
    if (VESK_OK != nResult) return nResult;
  }
  *ppX509Store = pX509Store.release();
  return VESK_OK;
}

VESK_RESULT VerifyCertChainByTrustedStore(X509_STORE* pX509Store, X509* pX509Cert) {
  CERT_REFUSE(__func__, NULL == pX509Store || NULL == pX509Cert, "Check parameter",
              "NULL == pX509Store || NULL == pX509Cert");
  // The certificate and the store stay as the caller gave them: other threads may be verifying
  // them at the same time. An SM2-signed certificate without a distinguishing id is checked
  // over the default identity all the same, because the SM2 key method that checks every SM2
  // signature of the chain uses "1234567812345678" whenever the certificate names none.

  X509StoreCtxPtr pX509StoreCtx(X509_STORE_CTX_new());
  CERT_CHECK_SSL(__func__, NULL == pX509StoreCtx, "X509_STORE_CTX_new", VESK_ERR_FAILED,
                 "NULL == pX509StoreCtx");
  // No untrusted chain is passed: every intermediate certificate must already be in the store.
  int nResult = X509_STORE_CTX_init(pX509StoreCtx.get(), pX509Store, pX509Cert, NULL);
  CERT_CHECK_SSL(__func__, 1 != nResult, "X509_STORE_CTX_init", VESK_ERR_FAILED, "1 != nResult");

  // 1 is the only success: 0 is a failed check and -1 a failure to run it.
  nResult = X509_verify_cert(pX509StoreCtx.get());
  if (1 == nResult) return VESK_OK;

  const int nErrorCode = X509_STORE_CTX_get_error(pX509StoreCtx.get());
  TRACE(TRACE_LEVEL_INFO, "X509_verify_cert(ErrorCode:%d ErrorInfo:%s)", nErrorCode,
        X509_verify_cert_error_string(nErrorCode));
  // Time errors are reported apart from every other chain error, whichever certificate of the
  // chain they concern.
  const VESK_RESULT nCode =
      (X509_V_ERR_CERT_NOT_YET_VALID == nErrorCode || X509_V_ERR_CERT_HAS_EXPIRED == nErrorCode)
          ? VESK_ERR_CERT_TIME
          : VESK_ERR_CERT_CHAIN;
  return VESK_STEP_FAILED_SSL("X509_verify_cert", nCode, "true");
}

VESK_RESULT CheckX509KeyUsage(X509* pX509Cert, unsigned int uiCheckBits, bool bAll) {
  CERT_REFUSE(__func__, NULL == pX509Cert, "Check parameter", "NULL == pX509Cert");
  // Purpose -1 only fills the certificate's cached extension values; it fails when any
  // extension cannot be read.
  int nResult = X509_check_purpose(pX509Cert, -1, 0);
  CERT_CHECK_SSL(__func__, 1 != nResult, "X509_check_purpose fill data", VESK_ERR_FAILED,
                 "1 != nResult");
  const uint32_t uiExtensionFlags = X509_get_extension_flags(pX509Cert);
  TRACE(TRACE_LEVEL_INFO, "pX509->ex_flags(0x%08x)", uiExtensionFlags);
  // A certificate without a key usage extension is refused here, before X509_get_key_usage, which
  // reports every bit set for such a certificate.
  CERT_CHECK(__func__, !(uiExtensionFlags & EXFLAG_KUSAGE), "pX509->ex_flags & EXFLAG_KUSAGE",
             VESK_ERR_KEY_USAGE, "!(pX509->ex_flags & EXFLAG_KUSAGE)");

  const uint32_t uiKeyUsage = X509_get_key_usage(pX509Cert);
  TRACE(TRACE_LEVEL_INFO, "pX509->ex_kusage(0x%08x)", uiKeyUsage);
  TRACE(TRACE_LEVEL_INFO, "uiCheckBits(0x%08x)", uiCheckBits);
  if (bAll) {
    TRACE(TRACE_LEVEL_INFO, "All the check bits must be present.");
    // e.g. check bits 0x80|0x20 against a usage of 0x80: this mode fails, while the any-bit mode
    // below passes.
    nResult = (uiKeyUsage & uiCheckBits) == uiCheckBits ? 1 : 0;
  } else {
    TRACE(TRACE_LEVEL_INFO, "One of the check bit present is OK.");
    // With uiCheckBits 0 this mode always fails and the all-bits mode always passes.
    nResult = (uiKeyUsage & uiCheckBits) != 0 ? 1 : 0;
  }
  CERT_CHECK(__func__, 0 == nResult, "Check x509 key usage", VESK_ERR_KEY_USAGE, "0 == nResult");
  return VESK_OK;
}

VESK_RESULT CheckCertKeyUsage(const unsigned char* pbyCertData, int nCertDataLen,
                              unsigned int uiCheckBits, bool bAll) {
  X509* pCert = NULL;
  VESK_RESULT nResult = ConvertCertDataToX509(pbyCertData, nCertDataLen, &pCert);
  X509Ptr pX509Cert(pCert);
  // Any conversion failure becomes VESK_ERR_FAILED; the converter's own code is not passed on.
  CERT_CHECK(__func__, VESK_OK != nResult || NULL == pX509Cert, "ConvertCertDataToX509",
             VESK_ERR_FAILED, "NULL == pX509Cert");
  nResult = CheckX509KeyUsage(pX509Cert.get(), uiCheckBits, bAll);
  VESK_CHECK_OP_CALL(__func__, nResult, "CheckX509KeyUsage", nResult);
  return VESK_OK;
}

VESK_RESULT GetX509NotBefore(X509* pX509Cert, int64_t* ptNotBefore) {
  return GetX509Validity(__func__, pX509Cert, true, ptNotBefore);
}

VESK_RESULT GetX509NotAfter(X509* pX509Cert, int64_t* ptNotAfter) {
  return GetX509Validity(__func__, pX509Cert, false, ptNotAfter);
}

VESK_RESULT VerifyCertTime(X509* pX509Cert) {
  CERT_REFUSE(__func__, NULL == pX509Cert, "Check parameter", "NULL == pX509Cert");
  const time_t tNow = time(NULL);
  CERT_CHECK(__func__, static_cast<time_t>(-1) == tNow, "time", VESK_ERR_FAILED,
             "-1 == tCurrentTime");
  const int64_t tCurrentTime = static_cast<int64_t>(tNow);
  TRACE(TRACE_LEVEL_INFO, "Current time(time_t):%lld", static_cast<long long>(tCurrentTime));

  int64_t tNotBefore = 0;
  // Both ends are seconds since 1970 in UTC, the same scale as time().
  VESK_RESULT nResult = GetX509NotBefore(pX509Cert, &tNotBefore);
  VESK_CHECK_OP_CALL(__func__, nResult, "GetX509NotBefore", nResult);
  // Both ends are inclusive: a current time equal to notBefore or to notAfter passes.
  CERT_CHECK(__func__, tCurrentTime < tNotBefore, "Check certificate validity NotBefore",
             VESK_ERR_CERT_TIME, "(tCurrentTime < tNotBefore)");
  int64_t tNotAfter = 0;
  nResult = GetX509NotAfter(pX509Cert, &tNotAfter);
  VESK_CHECK_OP_CALL(__func__, nResult, "GetX509NotAfter", nResult);
  CERT_CHECK(__func__, tCurrentTime > tNotAfter, "Check certificate validity NotAfter",
             VESK_ERR_CERT_TIME, "(tCurrentTime > tNotAfter)");
  return VESK_OK;
}

VESK_RESULT VerifyCertCRL(FILE* fpCRLFile, X509* pX509Cert) {
  CERT_REFUSE(__func__, NULL == pX509Cert, "Check parameter", "NULL == pX509Cert");
  CERT_REFUSE(__func__, NULL == fpCRLFile, "BIO_new_fp", "NULL == fpCRLFile");
  BioPtr pBIO_CRL(BIO_new_fp(fpCRLFile, BIO_NOCLOSE));
  CERT_CHECK(__func__, NULL == pBIO_CRL, "BIO_new_fp", VESK_ERR_FAILED, "NULL == pBIO_CRL");

  // PEM is tried first; on failure the BIO is reset to the file's start and the file is read again
  // as DER.
  X509CrlPtr pX509CRL(ReadPem(pBIO_CRL.get(), PEM_read_bio_X509_CRL));
  if (NULL == pX509CRL) {
    BIO_reset(pBIO_CRL.get());
    pX509CRL.reset(d2i_X509_CRL_bio(pBIO_CRL.get(), NULL));
    CERT_CHECK(__func__, NULL == pX509CRL, "d2i_X509_CRL_bio", VESK_ERR_FAILED,
               "NULL == pX509CRL");
  }

  // Membership is decided by serial number alone, so the caller must supply the CRL of the
  // certificate's own issuer.
  const ASN1_INTEGER* pSerialNumber = X509_get0_serialNumber(pX509Cert);
  STACK_OF(X509_REVOKED)* pRevokedList = X509_CRL_get_REVOKED(pX509CRL.get());
  // A CRL without revoked entries gives a NULL stack whose count is -1, so the certificate passes.
  for (int i = 0; i < sk_X509_REVOKED_num(pRevokedList); ++i) {
    const X509_REVOKED* pRevoked = sk_X509_REVOKED_value(pRevokedList, i);
    if (0 == ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(pRevoked), pSerialNumber)) {
      return VESK_STEP_FAILED("Check the certificate is pRevoked?", VESK_ERR_CERT_REVOKED,
                              "true");
    }
  }
  return VESK_OK;
}

VESK_RESULT VerifyCertChain(std::vector<FILE*> vetTrustedCertFiles, X509* pX509Cert) {
  X509_STORE* pStore = NULL;
  // The trusted files are loaded into a new store on each call, and the store is freed on return.
  VESK_RESULT nResult = LoadCertsToStore(vetTrustedCertFiles, &pStore);
  X509StorePtr pX509Store(pStore);
  VESK_CHECK_OP_CALL_SSL(__func__, nResult, "LoadCertsToStore", nResult);
  nResult = VerifyCertChainByTrustedStore(pX509Store.get(), pX509Cert);
  VESK_CHECK_OP_CALL_SSL(__func__, nResult, "VerifyCertChainByTrustedStore", nResult);
  return VESK_OK;
}

VESK_RESULT VerifyX509(X509* pX509Cert, uint32_t uiFlags, FILE* fpCRLFile,
                       std::vector<FILE*> vetTrustedCertFiles) {
  CERT_REFUSE(__func__, NULL == pX509Cert, "Check parameter", "NULL == pX509Cert");
  VESK_RESULT nResult = VESK_OK;
  // The checks run as time, then CRL, then chain, and the first failure returns. With no flag set
  // nothing is checked and VESK_OK is returned; fpCRLFile is read only with CERT_VERIFY_CRL.
  if (uiFlags & CERT_VERIFY_TIME) {
    nResult = VerifyCertTime(pX509Cert);
    VESK_CHECK_OP_CALL(__func__, nResult, "VerifyCertTime", nResult);
  }
  if (uiFlags & CERT_VERIFY_CRL) {
    nResult = VerifyCertCRL(fpCRLFile, pX509Cert);
    VESK_CHECK_OP_CALL(__func__, nResult, "VerifyCertCRL", nResult);
  }
  if (uiFlags & CERT_VERIFY_CHAIN) {
    nResult = VerifyCertChain(vetTrustedCertFiles, pX509Cert);
    VESK_CHECK_OP_CALL(__func__, nResult, "VerifyCertChain", nResult);
  }
  return VESK_OK;
}

VESK_RESULT VerifyCertificate(const unsigned char* pbyCertData, int nCertDataLen,
                              uint32_t uiFlags, FILE* fpCRLFile,
                              std::vector<FILE*> vetTrustedCertFiles) {
  X509* pCert = NULL;
  // The certificate parsed from the bytes carries the SM2 id that ConvertCertDataToX509 sets, and
  // it is freed on return.
  VESK_RESULT nResult = ConvertCertDataToX509(pbyCertData, nCertDataLen, &pCert);
  X509Ptr pX509Cert(pCert);
  VESK_CHECK_OP_CALL(__func__, nResult, "ConvertCertDataToX509", nResult);
  nResult = VerifyX509(pX509Cert.get(), uiFlags, fpCRLFile, vetTrustedCertFiles);
  VESK_CHECK_OP_CALL(__func__, nResult, "VerifyX509", nResult);
  return VESK_OK;
}
