// PKCS7SignedDataOperations.cpp: PKCS#7 SignedData building and parsing, SM2Q1.
#include "PKCS7SignedDataOperations.h"

// First: libcrypto's object header defines macros named like some of the system's constants.
#include "sm_objects.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include <memory>
#include <new>
#include <vector>

#include <openssl/asn1t.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "CMSEnvelopeOperations.h"
#include "CertificateOperations.h"
#include "CertificateReading.h"
#include "DerReader.h"
#include "SignedDataReader.h"
#include "SMFileCertOperations.h"
#include "Misc.h"
#include "OperationHelpers.h"
#include "TraceStep.h"
#include "ossl_ptr.h"
#include "sm_content_types.h"
#include "vesk_zlog.h"

// ---- ASN.1 items ----

ASN1_SEQUENCE(SM2PKCS7_CONTENT) = {
    ASN1_SIMPLE(SM2PKCS7_CONTENT, type, ASN1_OBJECT),
    ASN1_EXP_OPT(SM2PKCS7_CONTENT, content, ASN1_OCTET_STRING, 0),
} ASN1_SEQUENCE_END(SM2PKCS7_CONTENT)
IMPLEMENT_ASN1_FUNCTIONS(SM2PKCS7_CONTENT)

ASN1_SEQUENCE(SM2PKCS7_SIGNER_INFO) = {
    ASN1_SIMPLE(SM2PKCS7_SIGNER_INFO, version, ASN1_INTEGER),
    ASN1_SIMPLE(SM2PKCS7_SIGNER_INFO, issuer_and_serial, PKCS7_ISSUER_AND_SERIAL),
    ASN1_SIMPLE(SM2PKCS7_SIGNER_INFO, digest_alg, X509_ALGOR),
    ASN1_SIMPLE(SM2PKCS7_SIGNER_INFO, digest_enc_alg, X509_ALGOR),
    ASN1_SIMPLE(SM2PKCS7_SIGNER_INFO, enc_digest_r, ASN1_INTEGER),
    ASN1_SIMPLE(SM2PKCS7_SIGNER_INFO, enc_digest_s, ASN1_INTEGER),
} ASN1_SEQUENCE_END(SM2PKCS7_SIGNER_INFO)
IMPLEMENT_ASN1_FUNCTIONS(SM2PKCS7_SIGNER_INFO)

ASN1_NDEF_SEQUENCE(SM2PKCS7_SIGNED) = {
    ASN1_SIMPLE(SM2PKCS7_SIGNED, version, ASN1_INTEGER),
    ASN1_SET_OF(SM2PKCS7_SIGNED, md_algs, X509_ALGOR),
    ASN1_SIMPLE(SM2PKCS7_SIGNED, contents, SM2PKCS7_CONTENT),
    ASN1_EXP_OPT(SM2PKCS7_SIGNED, cert, X509, 0),
    ASN1_SET_OF(SM2PKCS7_SIGNED, signer_info, SM2PKCS7_SIGNER_INFO),
} ASN1_NDEF_SEQUENCE_END(SM2PKCS7_SIGNED)
IMPLEMENT_ASN1_FUNCTIONS(SM2PKCS7_SIGNED)

ASN1_NDEF_SEQUENCE(SM2PKCS7) = {
    ASN1_SIMPLE(SM2PKCS7, SM2PKCS7SignedDataType, ASN1_OBJECT),
    ASN1_NDEF_EXP_OPT(SM2PKCS7, SM2PKCS7SignedData, SM2PKCS7_SIGNED, 0),
} ASN1_NDEF_SEQUENCE_END(SM2PKCS7)
IMPLEMENT_ASN1_FUNCTIONS(SM2PKCS7)

namespace {

using Bytes = std::unique_ptr<unsigned char[]>;
using Text = std::unique_ptr<char[]>;
using cryptoext::Asn1ObjectPtr;

constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagOctetString = 0x04;
constexpr unsigned char kTagSequence = ASN1_TAG_C_SEQUENCE;
constexpr unsigned char kTagSet = ASN1_TAG_C_SET_OF;
// kTagContext0 tags the SignedData's certificate leaf, the wrapper of attached content and the
// signed attributes; kTagContext1 tags the unsigned attributes.
constexpr unsigned char kTagContext0 = 0xA0;
constexpr unsigned char kTagContext1 = 0xA1;

// r fills the first kSM2FieldSize bytes of a raw signature and s the rest; the readers and
// builders split or fill an SM2_RAW_RS_SIZE buffer at this offset.
constexpr size_t kSM2FieldSize = SM2_RAW_RS_SIZE / 2;
// r and s of the SM2 forms read by position must have at least this many content octets.
constexpr uint64_t kMinRSSize = 28;
// Decode_SM2Q1 rejects any input whose total size is outside this inclusive range before it
// decodes anything.
constexpr int kMinSM2Q1Size = 66;
constexpr int kMaxSM2Q1Size = 72;

// Content octets of the two signedData OIDs that an OCTET STRING signature is told apart by.
const unsigned char bytesRSASignedDataOID[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                               0x0D, 0x01, 0x07, 0x02};
// DerEquals compares these with the value octets of ContentInfo's contentType, with no tag or
// length. WalkSignedData tests the other OID first, so bSM2Type is set only when that test fails.
const unsigned char bytesSM2SignedDataOID[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55,
                                               0x06, 0x01, 0x04, 0x02, 0x02};

// The parameters of every AlgorithmIdentifier written here: NULL.
unsigned char kNullParameters[] = {0x05, 0x00};

// A failure line in the library's shape with a reason of the caller's, for the steps whose
// operation or reason text is chosen at run time.
#define OP_STEP_FAILED_SSL(operation, step, code, reason) \
  TraceStepFailedOpenssl(__FILE__, __LINE__, (operation), (step), (code), (reason))
#define OP_STEP_FAILED(operation, step, code, reason) \
  TraceStepFailed(__FILE__, __LINE__, (operation), (step), (code), (reason))
// VESK_CHECK_STEP with the reason text given instead of the condition's source text.
#define CHECK_STEP_AS(failed, step, code, reason) \
  VESK_CHECK_OP_STEP_AS(__func__, failed, step, code, reason)

// An output pair: both pointers or neither. A data pointer alone would leave its size unknown.
template <class T>
[[nodiscard]] bool PairValid(T** ppData, const int* pnSize) {
  // Either ppData is NULL, so the piece is not wanted and pnSize is ignored, or both are set. For
  // example (NULL, NULL) and (&p, &n) pass, while (&p, NULL) fails.
  return NULL == ppData || NULL != pnSize;
}

// Right-aligns the nSize content octets of an INTEGER into a 32-byte field: a shorter content
// is zero-filled in front, of a longer one only the last 32 octets are used.
void RightAlign(const unsigned char* pbyContent, size_t nSize, unsigned char* pbyField) {
  // Example: a 33-octet content 00 followed by 32 octets gives nTake 32, so nothing is zero-filled
  // and the leading 00 is dropped. A 31-octet content gives one zero byte followed by the 31
  // octets.
  const size_t nTake = nSize < kSM2FieldSize ? nSize : kSM2FieldSize;
  memset(pbyField, 0, kSM2FieldSize - nTake);
  // With nSize 0, nTake is 0, so the memset clears the whole field and nothing is copied.
  if (nTake > 0) memcpy(pbyField + (kSM2FieldSize - nTake), pbyContent + (nSize - nTake), nTake);
}

// Dotted text of an OID given as its whole DER, with the step names and reason of the caller.
[[nodiscard]] VESK_RESULT OidDerToText(
    const char* pszOperation, const unsigned char* pbyOid, long nOidSize, const char* pszDecodeStep,
    const char* pszDecodeReason, const char* pszSizeStep, const char* pszTextStep,
    const char* pszTextReason, Text* pText, int* pnTextLength) {
  // d2i advances the cursor it is given, so a copy is passed and pbyOid itself is left at the
  // OID's start.
  const unsigned char* pbyCursor = pbyOid;
  Asn1ObjectPtr pstOid(d2i_ASN1_OBJECT(NULL, &pbyCursor, nOidSize));
  if (NULL == pstOid) {
    return OP_STEP_FAILED_SSL(pszOperation, pszDecodeStep, VESK_ERR_FAILED, pszDecodeReason);
  }
  VESK_OP_STEP_OK(pszOperation, pszDecodeStep);

  // The first call has no buffer and returns the text length without the terminator. The buffer
  // then gets nLength + 1 zeroed bytes.
  const int nLength = OBJ_obj2txt(NULL, 0, pstOid.get(), 1);
  if (nLength <= 0) {
    return OP_STEP_FAILED_SSL(pszOperation, pszSizeStep, VESK_ERR_FAILED, pszTextReason);
  }
  VESK_OP_STEP_OK(pszOperation, pszSizeStep);

  Text pszText(NewZeroedArray<char>(static_cast<size_t>(nLength) + 1));
  VESK_CHECK_OP_STEP(pszOperation, NULL == pszText, "New memory", VESK_ERR_FAILED);
  // The second call must report the same length as the first, otherwise the text did not fit. The
  // last argument 1 asks for dotted digits rather than a name, so both calls measure the same
  // form.
  if (OBJ_obj2txt(pszText.get(), nLength + 1, pstOid.get(), 1) != nLength) {
    return OP_STEP_FAILED_SSL(pszOperation, pszTextStep, VESK_ERR_FAILED, pszTextReason);
  }
  VESK_OP_STEP_OK(pszOperation, pszTextStep);

  *pText = std::move(pszText);
  *pnTextLength = nLength;
  return VESK_OK;
}

// ---- Reading a SignedData ----

using dururive::DerCursor;
using dururive::DerElement;
using dururive::DerSource;

// The step lines of the reader name the public parser it serves.
const char kMemoryParser[] = "ParsePKCS7Signature";
const char kFileParser[] = "ParsePKCS7AttachedSignatureFile";

// Most elements read in one list: certificates of a message, SignerInfos of the set.
constexpr size_t kMaxListedElements = 256;
// The BER form of an OCTET STRING in pieces, which DER does not allow.
constexpr unsigned char kTagConstructedOctetString = 0x24;

// A shape check of the reader: the failure line with the reason "true" and
// VESK_ERR_PKCS7_INVALID, or the OK line.
#define SHAPE_CHECK(failed, step) \
  VESK_CHECK_OP_STEP_AS(pszOperation, failed, step, VESK_ERR_PKCS7_INVALID, "true")

// Copies the bytes of a cursor into a new buffer, with a "New memory" step line.
[[nodiscard]] VESK_RESULT CopyPiece(const char* pszOperation, const DerCursor& bytes,
                                    ByteArray* pOut, int* pnSize) {
  // DerCopy copies from whatever source the cursor refers to. A failure with a file source is
  // reported as VESK_ERR_READ_FAULT and one with a memory source as VESK_ERR_FAILED.
  const bool bCopied = dururive::DerCopy(bytes, pOut);
  VESK_CHECK_OP_STEP_AS(pszOperation, !bCopied, "New memory",
                        bytes.pSource->IsFile() ? VESK_ERR_READ_FAULT : VESK_ERR_FAILED,
                        "NULL == pbyPiece");
  *pnSize = static_cast<int>(bytes.nLength);
  return VESK_OK;
}

// The dotted text of the OID that is the first element of an AlgorithmIdentifier.
[[nodiscard]] VESK_RESULT AlgorithmOidToText(const char* pszOperation,
                                             const DerElement& algorithm, bool bDigest,
                                             Text* pText, int* pnTextLength) {
  // Only a copy of the cursor is advanced, so the element is unchanged. Only the first child, the
  // OID, is read, and any parameters are ignored.
  DerCursor in = algorithm.contents;
  DerElement oid;
  if (!dururive::DerRead(&in, &oid)) {
    return OP_STEP_FAILED(pszOperation, "Check PKCS#7 'signerInfo' nodes", VESK_ERR_PKCS7_INVALID,
                          "true");
  }
  // The OID is copied out as its whole TLV because d2i_ASN1_OBJECT reads contiguous memory, while
  // a file source's bytes are reached only through the cursor.
  ByteArray pbyOid;
  int nOidSize = 0;
  const VESK_RESULT nResult = CopyPiece(pszOperation, oid.Whole(), &pbyOid, &nOidSize);
  if (VESK_OK != nResult) return nResult;
  // The two branches differ only in step names and reasons, which keep the digest OID and the
  // digest-encryption OID apart in the trace.
  if (bDigest) {
    return OidDerToText(pszOperation, pbyOid.get(), nOidSize, "d2i_ASN1_OBJECT(DigestAlgOid)",
                        "NULL == pstDigestAlgOid", "OBJ_obj2txt(1)", "OBJ_obj2txt(2)",
                        "0 == nDigestAlgOidLength", pText, pnTextLength);
  }
  return OidDerToText(pszOperation, pbyOid.get(), nOidSize,
                      "d2i_ASN1_OBJECT(DigestEncryptionAlgOid)",
                      "NULL == pstDigestEncryptionAlgOid", "OBJ_obj2txt(3)", "OBJ_obj2txt(4)",
                      "0 == nDigestEncryptionAlgOidLength", pText, pnTextLength);
}

// The elements of a constructed element, at most nMax, each with the tag byTag (0: any tag).
[[nodiscard]] bool ListOf(const DerElement& element, size_t nMax, unsigned char byTag,
                          std::vector<DerElement>* pElements) {
  // A primitive element is refused before reading. nMax bounds how many children DerReadAll may
  // read from the contents.
  if (!element.IsConstructed() || !dururive::DerReadAll(element.contents, nMax, pElements)) {
    return false;
  }
  // A byTag of 0 accepts any child; otherwise a single child with another tag fails the whole
  // list.
  for (const DerElement& item : *pElements) {
    if (0 != byTag && item.byTag != byTag) return false;
  }
  return true;
}

// AlgorithmIdentifier: SEQUENCE { algorithm, parameters OPTIONAL }.
[[nodiscard]] bool IsAlgorithmIdentifier(const DerElement& element) {
  // At most two children and at least one: the OID alone, or the OID with its parameters. The
  // first child's tag is not checked here; d2i_ASN1_OBJECT refuses a non-OID when the text is
  // asked for.
  std::vector<DerElement> parts;
  return dururive::kDerSequence == element.byTag && ListOf(element, 2, 0, &parts) &&
         !parts.empty();
}

// IssuerAndSerialNumber: SEQUENCE { issuer Name (a SEQUENCE), serialNumber INTEGER }.
[[nodiscard]] bool IsIssuerAndSerial(const DerElement& element) {
  // Only the shape is checked here. SelectSignerCertificate later decodes the same element fully
  // when certificates are present.
  std::vector<DerElement> parts;
  return dururive::kDerSequence == element.byTag && ListOf(element, 2, 0, &parts) &&
         2 == parts.size() && dururive::kDerSequence == parts[0].byTag &&
         dururive::kDerInteger == parts[1].byTag;
}

// r and s of an SM2 signature from the INTEGER elements that hold them (two elements of one
// cursor), as 64 raw bytes. Each must be an INTEGER below the curve order with at least 28
// value octets.
[[nodiscard]] VESK_RESULT RawSignatureFromIntegers(const char* pszOperation, DerCursor integers,
                                                   SignedDataMessage* pOut) {
  // r is written to the first half and s to the second. DerAtEnd then requires that the cursor
  // held exactly these two INTEGERs and nothing more.
  unsigned char byRaw[SM2_RAW_RS_SIZE] = {0};
  uint64_t nROctets = 0, nSOctets = 0;
  const bool bIntegers = dururive::DerReadSm2Integer(&integers, byRaw, &nROctets) &&
                         dururive::DerReadSm2Integer(&integers, byRaw + kSM2FieldSize, &nSOctets) &&
                         dururive::DerAtEnd(integers);
  SHAPE_CHECK(!bIntegers, "Check R/S INTEGER");
  // The failure reason uses the file parser's wording for file sources and the memory parser's
  // wording otherwise.
  const char* pszReason = integers.pSource->IsFile()
                              ? "(ValueLen_RawSingatureR < 28 || ValueLen_RawSingatureS < 28)"
                              : "(nRawSingatureRSize < 28 || nRawSingatureSSize < 28)";
  // DerReadSm2Integer reports the octet counts. An r of 27 value octets fails here even though it
  // is a readable INTEGER below the order.
  VESK_CHECK_OP_STEP_AS(pszOperation, nROctets < kMinRSSize || nSOctets < kMinRSSize,
                        "Check R/S size >= 28", VESK_ERR_PKCS7_INVALID, pszReason);
  // The 64 stack bytes are copied to an array-new buffer because SignedDataMessage owns its
  // signature as one.
  Bytes pbyRaw(NewCopy(byRaw, sizeof(byRaw)));
  VESK_CHECK_OP_STEP(pszOperation, NULL == pbyRaw, "New memory", VESK_ERR_FAILED);
  pOut->signature = std::move(pbyRaw);
  pOut->nSignatureSize = SM2_RAW_RS_SIZE;
  return VESK_OK;
}

// The certificate of the message that the SignerInfo's issuerAndSerialNumber names; every
// element of the certificates [0] must be a certificate read as strict DER.
[[nodiscard]] VESK_RESULT SelectSignerCertificate(const char* pszOperation,
                                                  const std::vector<DerElement>& certificates,
                                                  const DerElement& issuerAndSerial,
                                                  const SignedDataRequest& request,
                                                  SignedDataMessage* pOut) {
  ByteArray pbyIssuerAndSerial;
  int nIssuerAndSerialSize = 0;
  VESK_RESULT nResult =
      CopyPiece(pszOperation, issuerAndSerial.Whole(), &pbyIssuerAndSerial, &nIssuerAndSerialSize);
  if (VESK_OK != nResult) return nResult;
  // The SignerInfo's issuerAndSerialNumber is decoded as a library structure so that X509_NAME_cmp
  // and ASN1_INTEGER_cmp can compare it with each certificate.
  const unsigned char* pbyCursor = pbyIssuerAndSerial.get();
  cryptoext::OsslPtr<PKCS7_ISSUER_AND_SERIAL, PKCS7_ISSUER_AND_SERIAL_free> pIssuerAndSerial(
      d2i_PKCS7_ISSUER_AND_SERIAL(NULL, &pbyCursor, nIssuerAndSerialSize));
  // The cursor must stop exactly at the copy's end, so a decode that leaves bytes over is refused
  // as a shape failure.
  SHAPE_CHECK(NULL == pIssuerAndSerial ||
                  pbyCursor != pbyIssuerAndSerial.get() + nIssuerAndSerialSize,
              "Check PKCS#7 'signerInfo' nodes");

  ByteArray pbySigner;
  int nSignerSize = 0;
  // Every certificate is copied and parsed, even after a match, so one unreadable certificate
  // fails the whole message. The first certificate that matches is kept and later matches are
  // ignored.
  for (const DerElement& certificate : certificates) {
    ByteArray pbyCert;
    int nCertSize = 0;
    nResult = CopyPiece(pszOperation, certificate.Whole(), &pbyCert, &nCertSize);
    if (VESK_OK != nResult) return nResult;
    // ReadX509Der works on the in-memory copy, since from a file source the bytes exist only
    // behind the cursor.
    const cryptoext::X509Ptr pX509Cert(ReadX509Der(pbyCert.get(), static_cast<size_t>(nCertSize)));
    SHAPE_CHECK(NULL == pX509Cert, "Check PKCS#7 'certificates' nodes");
    if (NULL == pbySigner &&
        0 == X509_NAME_cmp(X509_get_issuer_name(pX509Cert.get()), pIssuerAndSerial->issuer) &&
        0 == ASN1_INTEGER_cmp(X509_get0_serialNumber(pX509Cert.get()), pIssuerAndSerial->serial)) {
      pbySigner = std::move(pbyCert);
      nSignerSize = nCertSize;
    }
  }
  // If certificates are present but none matches the SignerInfo, the read fails even when the
  // caller did not ask for the certificate.
  SHAPE_CHECK(NULL == pbySigner, "Check PKCS#7 signer certificate");
  // Without bCert, the matched copy is dropped when the function returns.
  if (request.bCert) {
    pOut->cert = std::move(pbySigner);
    pOut->nCertSize = nSignerSize;
  }
  return VESK_OK;
}

// Reads a SignedData whose outermost element (checked as strict DER) is root. File sources
// must carry their content.
[[nodiscard]] VESK_RESULT WalkSignedData(const char* pszOperation, const DerElement& root,
                                         const SignedDataRequest& request,
                                         SignedDataMessage* pOut) {
  using namespace dururive;
  // bFile decides two things below: a detached message is refused, and attached content is
  // reported by its position and is never copied.
  const bool bFile = root.contents.pSource->IsFile();

  // ContentInfo: SEQUENCE { contentType, [0] SignedData }, nothing else.
  std::vector<DerElement> outer;
  // outer[0] and outer[1] are read only after the size test earlier in the same condition has
  // passed, so these reads stay in range.
  SHAPE_CHECK(kDerSequence != root.byTag || !ListOf(root, 2, 0, &outer) || 2 != outer.size() ||
                  kDerObjectIdentifier != outer[0].byTag || kDerContext0 != outer[1].byTag,
              "Check PKCS#7 nodes");
  // signedData or SM signedData, whatever form the signature has.
  const bool bRSAType =
      DerEquals(outer[0].contents, bytesRSASignedDataOID, sizeof(bytesRSASignedDataOID));
  // This is tested only when the signedData OID did not match.
  const bool bSM2Type =
      !bRSAType && DerEquals(outer[0].contents, bytesSM2SignedDataOID, sizeof(bytesSM2SignedDataOID));
  SHAPE_CHECK(!bRSAType && !bSM2Type, "Check PKCS#7 'contentType' nodes");
  std::vector<DerElement> wrapped;
  // nMax 1 together with the empty check means the [0] wrapper must hold exactly one SEQUENCE.
  SHAPE_CHECK(!ListOf(outer[1], 1, kDerSequence, &wrapped) || wrapped.empty(),
              "Check PKCS#7 'content [0]' nodes");

  // SignedData: version, digestAlgorithms, contentInfo, certificates [0] OPTIONAL,
  // crls [1] OPTIONAL, signerInfos; one of the optional two at least.
  std::vector<DerElement> sd;
  // Up to six children are allowed: five when exactly one of certificates and crls is present, and
  // six when both are.
  bool bSignedData = ListOf(wrapped[0], 6, 0, &sd) && sd.size() >= 5 &&
                     kDerInteger == sd[0].byTag && kDerSet == sd[1].byTag &&
                     kDerSequence == sd[2].byTag;
  const DerElement* pCertificates = NULL;
  if (bSignedData) {
    // Example: [INTEGER, SET, SEQ, [0], SET] leaves i at 4, and 4 + 1 == 5 passes. With [1] added
    // before the last SET, i ends at 5 and the size is 6. A [1] in the last place is not skipped,
    // because i + 1 < size fails there.
    size_t i = 3;
    if (kDerContext0 == sd[i].byTag) pCertificates = &sd[i++];
    if (i + 1 < sd.size() && kDerContext1 == sd[i].byTag) ++i;
    // The element at i must be the last one. Its SET tag is checked below through sd.back()
    // together with the signerInfos.
    bSignedData = i + 1 == sd.size();
  }
  SHAPE_CHECK(!bSignedData, "Check PKCS#7 'signedData' nodes");

  // contentInfo: SEQUENCE { contentType, [0] content OPTIONAL }.
  std::vector<DerElement> info;
  // A third child, or a second child that is not [0], is refused.
  SHAPE_CHECK(!ListOf(sd[2], 2, 0, &info) || info.empty() ||
                  kDerObjectIdentifier != info[0].byTag ||
                  (2 == info.size() && kDerContext0 != info[1].byTag),
              "Check PKCS#7 'contentInfo' nodes");
  const bool bAttached = 2 == info.size();
  if (bFile) {
    SHAPE_CHECK(!bAttached, "Check PKCS#7 signature attached source data");
  } else {
    TRACE(TRACE_LEVEL_INFO, bAttached ? "It's a PKCS#7 attached signature"
                                      : "It's a PKCS#7 detached signature");
  }
  DerElement content;
  if (bAttached) {
    // One element, whose value octets are the content; not an OCTET STRING in BER pieces.
    std::vector<DerElement> inner;
    // The content is later reported as one position and length of value octets, which a
    // constructed OCTET STRING in pieces cannot give.
    SHAPE_CHECK(!ListOf(info[1], 1, 0, &inner) || inner.empty() ||
                    kTagConstructedOctetString == inner[0].byTag,
                "Check PKCS#7 nodes");
    // content is a copy of the element; its contents cursor carries the position and length used
    // at the end.
    content = inner[0];
  }

  std::vector<DerElement> certificates;
  if (NULL != pCertificates) {
    // Every certificate must be a SEQUENCE, and at most kMaxListedElements are read.
    SHAPE_CHECK(!ListOf(*pCertificates, kMaxListedElements, kDerSequence, &certificates),
                "Check PKCS#7 'certificates' nodes");
  }

  std::vector<DerElement> signerInfos;
  // sd.back() is the element the loop above left in the last place; it must be a non-empty SET of
  // SEQUENCEs.
  SHAPE_CHECK(kDerSet != sd.back().byTag ||
                  !ListOf(sd.back(), kMaxListedElements, kDerSequence, &signerInfos) ||
                  signerInfos.empty(),
              "Check PKCS#7 'signerInfos' nodes");

  // The first SignerInfo: version, issuerAndSerialNumber, digestAlgorithm, [0] signedAttrs
  // OPTIONAL, digestEncryptionAlgorithm, signature, [1] unsignedAttrs OPTIONAL.
  std::vector<DerElement> si;
  // Only the first SignerInfo is read. Any others are checked only as SEQUENCEs by the list above.
  const bool bSignerInfo = ListOf(signerInfos[0], 8, 0, &si) && si.size() >= 5;
  // The si.size() >= 6 test keeps si[5] in range once the signed attributes shift the signature
  // one place along.
  const bool bSignedAttributes = bSignerInfo && si.size() >= 6 && kDerContext0 == si[3].byTag;
  // S is the index of the signature and S - 1 that of the digestEncryptionAlgorithm. Without
  // signed attributes these are 4 and 3; with them they are 5 and 4.
  const size_t S = bSignedAttributes ? 5 : 4;
  SHAPE_CHECK(!bSignerInfo || kDerInteger != si[0].byTag || !IsIssuerAndSerial(si[1]) ||
                  !IsAlgorithmIdentifier(si[2]) || !IsAlgorithmIdentifier(si[S - 1]),
              "Check PKCS#7 'signerInfo' nodes");

  // The signature's form; after it only unsigned attributes may follow.
  const DerElement& signature = si[S];
  // A second element after the signature counts as unsigned attributes only when it is [1] and is
  // the last element.
  const bool bUnsignedAttributes = si.size() == S + 2 && kDerContext1 == si[S + 1].byTag;
  const bool bAlone = si.size() == S + 1 || bUnsignedAttributes;
  SignedDataMessage signatureOnly;
  VESK_RESULT nResult = VESK_OK;
  // SEQUENCE form: an SM2 r and s inside one SEQUENCE, read in place.
  if (kDerSequence == signature.byTag && bAlone) {
    nResult = RawSignatureFromIntegers(pszOperation, signature.contents, &signatureOnly);
    if (VESK_OK != nResult) return nResult;
  } else if (kDerOctetString == signature.byTag && bAlone) {
    ByteArray pbyOctets;
    int nOctetsSize = 0;
    nResult = CopyPiece(pszOperation, signature.contents, &pbyOctets, &nOctetsSize);
    if (VESK_OK != nResult) return nResult;
    if (bRSAType) {
      signatureOnly.signature = std::move(pbyOctets);
      signatureOnly.nSignatureSize = nOctetsSize;
    } else {
      unsigned char* pbyRaw = NULL;
      int nRawSize = 0;
      // Decode_SM2Q1 reads contiguous memory, which is why the octets were copied first.
      nResult = Decode_SM2Q1(pbyOctets.get(), nOctetsSize, &pbyRaw, &nRawSize);
      // The buffer is taken before the result is checked, so anything Decode_SM2Q1 handed out is
      // owned either way.
      signatureOnly.signature.reset(pbyRaw);
      signatureOnly.nSignatureSize = nRawSize;
      VESK_CHECK_OP_CALL(pszOperation, nResult, "Decode_SM2Q1", nResult);
    }
  } else if (kDerInteger == signature.byTag && si.size() == S + 2 &&
             kDerInteger == si[S + 1].byTag) {
    // Two INTEGERs directly in the SignerInfo. The cursor starts at the first INTEGER's first byte
    // and spans both whole elements, so RawSignatureFromIntegers reads them as if they shared a
    // parent. In this form s is the last element, leaving no room for [1].
    const DerCursor integers{signature.contents.pSource, signature.nStart,
                             signature.Length() + si[S + 1].Length()};
    nResult = RawSignatureFromIntegers(pszOperation, integers, &signatureOnly);
    if (VESK_OK != nResult) return nResult;
  } else {
    // Any other tag, or unexpected elements after the signature, ends the read here.
    return OP_STEP_FAILED(pszOperation, "Check PKCS#7 'signature' nodes", VESK_ERR_PKCS7_INVALID,
                          "true");
  }
  VESK_OP_STEP_OK(pszOperation, "Check PKCS#7 'signature' nodes");

  // Certificates are matched only when present. Without them pOut->cert stays empty even if bCert
  // is set.
  if (NULL != pCertificates) {
    nResult = SelectSignerCertificate(pszOperation, certificates, si[1], request, pOut);
    if (VESK_OK != nResult) return nResult;
  }

  // The pieces asked for.
  if (request.bSignature) {
    // signatureOnly is filled whatever the request, so the signature's form is always checked; it
    // is moved out only if asked for.
    pOut->signature = std::move(signatureOnly.signature);
    pOut->nSignatureSize = signatureOnly.nSignatureSize;
  }
  if (bSignedAttributes && request.bSignedAttributes) {
    // The signed attributes are copied whole, tag and length included, which is the [0] element
    // that CheckSignedAttributes decodes.
    nResult = CopyPiece(pszOperation, si[3].Whole(), &pOut->signedAttributes,
                        &pOut->nSignedAttributesSize);
    if (VESK_OK != nResult) return nResult;
  }
  if (bUnsignedAttributes && request.bUnsignedAttributes) {
    nResult = CopyPiece(pszOperation, si[S + 1].Whole(), &pOut->unsignedAttributes,
                        &pOut->nUnsignedAttributesSize);
    if (VESK_OK != nResult) return nResult;
  }
  if (request.bDigestAlgOid) {
    nResult = AlgorithmOidToText(pszOperation, si[2], true, &pOut->digestAlgOid,
                                 &pOut->nDigestAlgOidLength);
    if (VESK_OK != nResult) return nResult;
  }
  if (request.bDigestEncryptionAlgOid) {
    nResult = AlgorithmOidToText(pszOperation, si[S - 1], false, &pOut->digestEncryptionAlgOid,
                                 &pOut->nDigestEncryptionAlgOidLength);
    if (VESK_OK != nResult) return nResult;
  }
  if (request.bContentType) {
    // These are the value octets of the contentInfo's type OID, without tag or length;
    // CheckSignedAttributes compares them with the contentType attribute's value.
    nResult = CopyPiece(pszOperation, info[0].contents, &pOut->contentType,
                        &pOut->nContentTypeSize);
    if (VESK_OK != nResult) return nResult;
  }
  pOut->bAttached = bAttached;
  if (bAttached) {
    // The caller digests a file's content in place: its position and length travel as long
    // long and int.
    VESK_CHECK_OP_STEP(pszOperation, content.contents.nLength > INT_MAX, "Check source data size",
                       VESK_ERR_PKCS7_INVALID);
    // nPosition is the offset of the content's value octets within the source: within the file for
    // file sources, within the buffer for memory sources.
    pOut->llContentOffset = static_cast<long long>(content.contents.nPosition);
    pOut->nContentSize = static_cast<int>(content.contents.nLength);
    // Memory sources copy the content when asked. File sources never do, and their callers read
    // the content from the reported offset.
    if (request.bContent && !bFile) {
      nResult = CopyPiece(pszOperation, content.contents, &pOut->content, &pOut->nContentSize);
      if (VESK_OK != nResult) return nResult;
    }
  }
  return VESK_OK;
}

#undef SHAPE_CHECK

// Hands a piece to an optional output pair: the buffer (NULL when the piece is absent) and its
// size.
template <class T>
void HandOver(std::unique_ptr<T[]>* pPiece, int nSize, T** ppOut, int* pnOutSize) {
  if (NULL == ppOut) return;
  *ppOut = pPiece->release();
  *pnOutSize = NULL != *ppOut ? nSize : 0;
}

// The OID content octets of the two attributes that a verifier checks.
const unsigned char kContentTypeAttributeOID[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                  0x0D, 0x01, 0x09, 0x03};
const unsigned char kMessageDigestAttributeOID[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                    0x0D, 0x01, 0x09, 0x04};

}  // namespace

// A NULL buffer or a non-positive size fails with VESK_ERR_INVALID_ARG before any parsing.
// pMessage then gets the requested parts, plus the attachment flag and content position that every
// successful read sets.
VESK_RESULT ReadSignedDataMemory(const unsigned char* pbyPKCS7, int nSize,
                                 const SignedDataRequest& request, SignedDataMessage* pMessage) {
  const char* pszOperation = kMemoryParser;
  VESK_CHECK_OP_STEP(pszOperation, NULL == pbyPKCS7 || nSize <= 0, "Check parameter",
                     VESK_ERR_INVALID_ARG);
  // The whole message is strict DER: one element, definite minimal lengths, nothing after it.
  const DerSource source(pbyPKCS7, static_cast<uint64_t>(nSize));
  DerElement root;
  // DerCheckTree checks the whole buffer and yields the root element that the walk starts from.
  VESK_CHECK_OP_STEP_AS(pszOperation, !dururive::DerCheckTree(source, &root), "DecodeASN1MemoryEx",
                        VESK_ERR_FAILED, "VESK_OK != nResult || NULL == pPKCS7");
  return WalkSignedData(pszOperation, root, request, pMessage);
}

VESK_RESULT ReadSignedDataFile(FILE* fpPKCS7File, const SignedDataRequest& request,
                               SignedDataMessage* pMessage) {
  const char* pszOperation = kFileParser;
  VESK_CHECK_OP_STEP(pszOperation, NULL == fpPKCS7File, "Check parameter", VESK_ERR_INVALID_ARG);
  // The caller's position is recorded before anything moves it. The guard below puts it back on
  // every return, failures included.
  const off_t nFilePosition = ftello(fpPKCS7File);
  VESK_CHECK_OP_STEP(pszOperation, nFilePosition < 0, "ftell", VESK_ERR_FAILED);
  const FilePositionGuard positionGuard(fpPKCS7File, nFilePosition);

  // The whole file, whatever its position was, is one strict DER element.
  const bool bSized = 0 == fseeko(fpPKCS7File, 0, SEEK_END);
  // A file that cannot be seeked to its end gives -1. Any size of 0 or less then fails at the tree
  // check without reading.
  const off_t nFileSize = bSized ? ftello(fpPKCS7File) : -1;
  const DerSource source(fpPKCS7File, nFileSize > 0 ? static_cast<uint64_t>(nFileSize) : 0);
  DerElement root;
  VESK_CHECK_OP_STEP_AS(pszOperation, nFileSize <= 0 || !dururive::DerCheckTree(source, &root),
                        "DecodeASN1FileEx", VESK_ERR_FAILED,
                        "VESK_OK != nResult || NULL == pPKCS7");
  return WalkSignedData(pszOperation, root, request, pMessage);
}

// Checks the message's signed attributes against a digest the caller computed, and hands back the
// bytes the signature covers. nMismatch is returned for a wrong digest or content type, so the
// caller chooses how a mismatch is reported; a bad shape gives VESK_ERR_PKCS7_INVALID.
VESK_RESULT CheckSignedAttributes(const char* pszOperation, const SignedDataMessage& message,
                                  const unsigned char* pbyDigest, int nDigestSize,
                                  VESK_RESULT nMismatch, ByteArray* pSignedBytes,
                                  int* pnSignedBytesSize) {
  using namespace dururive;
  // [0] IMPLICIT SET OF Attribute; Attribute ::= SEQUENCE { attrType, attrValues SET }.
  const DerSource source(message.signedAttributes.get(),
                         static_cast<uint64_t>(message.nSignedAttributesSize));
  DerElement attributes;
  std::vector<DerElement> list;
  // A message without signed attributes fails here, with bShape false.
  bool bShape = NULL != message.signedAttributes && DerCheckTree(source, &attributes) &&
                kDerContext0 == attributes.byTag &&
                ListOf(attributes, kMaxListedElements, kDerSequence, &list) && !list.empty();
  const DerElement* pMessageDigest = NULL;
  const DerElement* pContentType = NULL;
  int nMessageDigests = 0, nContentTypes = 0;
  // values is sized once to list.size() and never resized, so the pointers taken into its inner
  // vectors stay valid after the loop.
  std::vector<std::vector<DerElement>> values(list.size());
  for (size_t i = 0; bShape && i < list.size(); ++i) {
    std::vector<DerElement> parts;
    bShape = ListOf(list[i], 2, 0, &parts) && 2 == parts.size() &&
             kDerObjectIdentifier == parts[0].byTag && kDerSet == parts[1].byTag &&
             ListOf(parts[1], kMaxListedElements, 0, &values[i]) && !values[i].empty();
    if (!bShape) break;
    // Each of the two checked attributes holds exactly one value of its type.
    if (DerEquals(parts[0].contents, kMessageDigestAttributeOID,
                  sizeof(kMessageDigestAttributeOID))) {
      ++nMessageDigests;
      // Other attributes are only shape-checked. A second messageDigest overwrites the pointer,
      // but the count check below refuses it; the same holds for contentType.
      bShape = 1 == values[i].size() && kDerOctetString == values[i][0].byTag;
      pMessageDigest = &values[i][0];
    } else if (DerEquals(parts[0].contents, kContentTypeAttributeOID,
                         sizeof(kContentTypeAttributeOID))) {
      ++nContentTypes;
      bShape = 1 == values[i].size() && kDerObjectIdentifier == values[i][0].byTag;
      pContentType = &values[i][0];
    }
  }
  // With bShape true and both counts at 1, both pointers are set, so the dereferences below are in
  // range.
  VESK_CHECK_OP_STEP_AS(pszOperation, !bShape || 1 != nMessageDigests || 1 != nContentTypes,
                        "Check signed attributes", VESK_ERR_PKCS7_INVALID,
                        "!bShape || 1 != nMessageDigests || 1 != nContentTypes");

  // The signature covers the attributes, and they must name this content.
  const bool bDigest = DerEquals(pMessageDigest->contents, pbyDigest, static_cast<size_t>(nDigestSize));
  VESK_CHECK_OP_STEP_AS(pszOperation, !bDigest, "Check messageDigest attribute", nMismatch,
                        "messageDigest != digest of the content");
  // A message read without bContentType has no contentType and fails here, so the read must have
  // asked for it.
  const bool bType = NULL != message.contentType &&
                     DerEquals(pContentType->contents, message.contentType.get(),
                               static_cast<size_t>(message.nContentTypeSize));
  VESK_CHECK_OP_STEP_AS(pszOperation, !bType, "Check contentType attribute", nMismatch,
                        "contentType != type of the content");

  // What was signed: the attributes as a DER SET OF, the [0] tag read as SET.
  ByteArray pbySigned(NewCopy(message.signedAttributes.get(),
                              static_cast<size_t>(message.nSignedAttributesSize)));
  VESK_CHECK_OP_STEP(pszOperation, NULL == pbySigned, "New memory", VESK_ERR_FAILED);
  // Only the first byte changes: the [0] tag becomes kDerSet while the length and contents stay,
  // so the size is the same as the attributes'.
  pbySigned[0] = kDerSet;
  *pSignedBytes = std::move(pbySigned);
  *pnSignedBytesSize = message.nSignedAttributesSize;
  return VESK_OK;
}

namespace {

// The output pairs that both position parsers take, as the caller gave them.
struct ParserOutputs {
  unsigned char** ppbyCert;
  int* pnCertSize;
  unsigned char** ppbySignature;
  int* pnSignatureSize;
  char** ppszDigestAlgOid;
  int* pnDigestAlgOidLength;
  char** ppszDigestEncryptionAlgOid;
  int* pnDigestEncryptionAlgOidLength;
  unsigned char** ppbySignedAttributes;
  int* pnSignedAttributesSize;
  unsigned char** ppbyUnsignedAttributes;
  int* pnUnsignedAttributesSize;

  // Valid is checked before any reading, so a bad pair fails with VESK_ERR_INVALID_ARG and nothing
  // is handed out.
  bool Valid() const {
    return PairValid(ppbyCert, pnCertSize) && PairValid(ppbySignature, pnSignatureSize) &&
           PairValid(ppszDigestAlgOid, pnDigestAlgOidLength) &&
           PairValid(ppszDigestEncryptionAlgOid, pnDigestEncryptionAlgOidLength) &&
           PairValid(ppbySignedAttributes, pnSignedAttributesSize) &&
           PairValid(ppbyUnsignedAttributes, pnUnsignedAttributesSize);
  }
  // Each flag is set exactly when the caller gave a place for that piece. bContent is left for the
  // memory parser to set, since the file parser reports content by position.
  SignedDataRequest Request() const {
    SignedDataRequest request;
    request.bCert = NULL != ppbyCert;
    request.bSignature = NULL != ppbySignature;
    request.bDigestAlgOid = NULL != ppszDigestAlgOid;
    request.bDigestEncryptionAlgOid = NULL != ppszDigestEncryptionAlgOid;
    request.bSignedAttributes = NULL != ppbySignedAttributes;
    request.bUnsignedAttributes = NULL != ppbyUnsignedAttributes;
    return request;
  }
  // Each HandOver moves a buffer out and leaves the message's member empty. Pieces that were not
  // asked for stay in the message and are freed with it.
  void HandOverTo(SignedDataMessage* pMessage) const {
    HandOver(&pMessage->cert, pMessage->nCertSize, ppbyCert, pnCertSize);
    HandOver(&pMessage->signature, pMessage->nSignatureSize, ppbySignature, pnSignatureSize);
    HandOver(&pMessage->digestAlgOid, pMessage->nDigestAlgOidLength, ppszDigestAlgOid,
             pnDigestAlgOidLength);
    HandOver(&pMessage->digestEncryptionAlgOid, pMessage->nDigestEncryptionAlgOidLength,
             ppszDigestEncryptionAlgOid, pnDigestEncryptionAlgOidLength);
    HandOver(&pMessage->signedAttributes, pMessage->nSignedAttributesSize, ppbySignedAttributes,
             pnSignedAttributesSize);
    HandOver(&pMessage->unsignedAttributes, pMessage->nUnsignedAttributesSize,
             ppbyUnsignedAttributes, pnUnsignedAttributesSize);
  }
};

}  // namespace

// The source-data pair is checked separately from the shared outputs because the file parser
// reports content as an offset instead.
VESK_RESULT ParsePKCS7Signature(const unsigned char* pbyPKCS7, int nPKCS7Size,
                                unsigned char** ppbyCert, int* pnCertSize,
                                unsigned char** ppbySignature, int* pnSignatureSize,
                                unsigned char** ppbySourceData, int* pnSourceDataSize,
                                char** ppszDigestAlgOid, int* pnDigestAlgOidLength,
                                char** ppszDigestEncryptionAlgOid,
                                int* pnDigestEncryptionAlgOidLength,
                                unsigned char** ppbySignedAttributes, int* pnSignedAttributesSize,
                                unsigned char** ppbyUnsignedAttributes,
                                int* pnUnsignedAttributesSize) {
  const ParserOutputs outputs{ppbyCert,
                              pnCertSize,
                              ppbySignature,
                              pnSignatureSize,
                              ppszDigestAlgOid,
                              pnDigestAlgOidLength,
                              ppszDigestEncryptionAlgOid,
                              pnDigestEncryptionAlgOidLength,
                              ppbySignedAttributes,
                              pnSignedAttributesSize,
                              ppbyUnsignedAttributes,
                              pnUnsignedAttributesSize};
  // No output is written before the whole read succeeds, so on any failure the caller's pointers
  // are unchanged.
  VESK_CHECK_STEP(NULL == pbyPKCS7 || nPKCS7Size <= 0 || !outputs.Valid() ||
                      !PairValid(ppbySourceData, pnSourceDataSize),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  SignedDataRequest request = outputs.Request();
  // For a detached message the content stays empty, and HandOver then gives NULL and size 0.
  request.bContent = NULL != ppbySourceData;
  SignedDataMessage message;
  const VESK_RESULT nResult = ReadSignedDataMemory(pbyPKCS7, nPKCS7Size, request, &message);
  if (VESK_OK != nResult) return nResult;

  outputs.HandOverTo(&message);
  HandOver(&message.content, message.nContentSize, ppbySourceData, pnSourceDataSize);
  return VESK_OK;
}

// The offset and size pointers must be both given or both NULL. The offset is where the content's
// value octets start, measured from the file's beginning whatever the caller's position, so the
// caller can digest them in place.
VESK_RESULT ParsePKCS7AttachedSignatureFile(FILE* fpPKCS7File, unsigned char** ppbyCert,
                                            int* pnCertSize, unsigned char** ppbySignature,
                                            int* pnSignatureSize, long long* pllSourceDataOffset,
                                            int* pnSourceDataSize, char** ppszDigestAlgOid,
                                            int* pnDigestAlgOidLength,
                                            char** ppszDigestEncryptionAlgOid,
                                            int* pnDigestEncryptionAlgOidLength,
                                            unsigned char** ppbySignedAttributes,
                                            int* pnSignedAttributesSize,
                                            unsigned char** ppbyUnsignedAttributes,
                                            int* pnUnsignedAttributesSize) {
  const ParserOutputs outputs{ppbyCert,
                              pnCertSize,
                              ppbySignature,
                              pnSignatureSize,
                              ppszDigestAlgOid,
                              pnDigestAlgOidLength,
                              ppszDigestEncryptionAlgOid,
                              pnDigestEncryptionAlgOidLength,
                              ppbySignedAttributes,
                              pnSignedAttributesSize,
                              ppbyUnsignedAttributes,
                              pnUnsignedAttributesSize};
  VESK_CHECK_STEP(NULL == fpPKCS7File || !outputs.Valid() ||
                      (NULL == pllSourceDataOffset) != (NULL == pnSourceDataSize),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  SignedDataMessage message;
  // The walk refuses a detached message from a file, so on success the offset and size are always
  // filled.
  const VESK_RESULT nResult = ReadSignedDataFile(fpPKCS7File, outputs.Request(), &message);
  if (VESK_OK != nResult) return nResult;

  outputs.HandOverTo(&message);
  if (NULL != pllSourceDataOffset) {
    *pllSourceDataOffset = message.llContentOffset;
    *pnSourceDataSize = message.nContentSize;
  }
  return VESK_OK;
}

// Turns a DER SEQUENCE of two INTEGERs into 64 raw bytes, r then s, in an array-new buffer the
// caller frees. No minimum octet count is checked here, as the counters are passed as NULL.
VESK_RESULT Decode_SM2Q1(const unsigned char* pbySM2Q1, int nSM2Q1Size,
                         unsigned char** ppbyRawSignature, int* pnRawSignatureSize) {
  VESK_CHECK_STEP(NULL == pbySM2Q1 || NULL == ppbyRawSignature || NULL == pnRawSignatureSize,
                  "Check parameter", VESK_ERR_INVALID_ARG);
  if (nSM2Q1Size < kMinSM2Q1Size || nSM2Q1Size > kMaxSM2Q1Size) {
    return VESK_STEP_FAILED("Invalid SM2 Q1 signature size.", VESK_ERR_FAILED, "true");
  }
  // The OK line reuses the failure's step text, so both outcomes share one step name.
  VESK_STEP_OK("Invalid SM2 Q1 signature size.");

  // SEQUENCE { INTEGER r, INTEGER s } and nothing after it.
  const DerSource source(pbySM2Q1, static_cast<uint64_t>(nSM2Q1Size));
  DerElement root;
  VESK_CHECK_OP_STEP_AS(__func__, !dururive::DerCheckTree(source, &root), "DecodeASN1MemoryEx",
                     VESK_ERR_FAILED, "VESK_OK != nResult || NULL == pNodeSM2Q1");
  std::vector<DerElement> parts;
  // The root must be a SEQUENCE of exactly two children; DerReadSm2Integer reads each of them as
  // an INTEGER.
  if (dururive::kDerSequence != root.byTag || !ListOf(root, 2, 0, &parts) || 2 != parts.size()) {
    return VESK_STEP_FAILED("Invalid SM2 Q1 signature nodes number.", VESK_ERR_FAILED, "true");
  }
  VESK_STEP_OK("Invalid SM2 Q1 signature nodes number.");

  unsigned char byRaw[SM2_RAW_RS_SIZE] = {0};
  DerCursor integers = root.contents;
  const bool bIntegers = dururive::DerReadSm2Integer(&integers, byRaw, NULL) &&
                         dururive::DerReadSm2Integer(&integers, byRaw + kSM2FieldSize, NULL);
  VESK_CHECK_OP_STEP_AS(__func__, !bIntegers, "Check R/S INTEGER", VESK_ERR_FAILED, "true");
  Bytes pbyRaw(NewCopy(byRaw, sizeof(byRaw)));
  VESK_CHECK_STEP(NULL == pbyRaw, "New memory", VESK_ERR_FAILED);

  *ppbyRawSignature = pbyRaw.release();
  *pnRawSignatureSize = SM2_RAW_RS_SIZE;
  return VESK_OK;
}

// Finds the first attribute whose type is pszAttrTypeOid and copies out its SET's value octets.
// The outputs are optional, but the search and its checks run either way.
VESK_RESULT ParseSignedUnsignedAttributes(const unsigned char* pbyAttributes, int nAttributesSize,
                                          const char* pszAttrTypeOid,
                                          unsigned char** ppbyAttrValues, int* pnAttrValuesSize) {
  VESK_CHECK_STEP(NULL == pbyAttributes || nAttributesSize <= 0 || NULL == pszAttrTypeOid,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  // DecodeASN1MemoryEx builds a node tree whose positions index into pbyAttributes. The tree is
  // owned at once, so every return frees it.
  NodeEx* pNodeAttributes = NULL;
  VESK_RESULT nResult =
      DecodeASN1MemoryEx(const_cast<unsigned char*>(pbyAttributes),
                         static_cast<unsigned long>(nAttributesSize), &pNodeAttributes);
  NodePtr pNodeOwner(pNodeAttributes);
  if (VESK_OK != nResult || NULL == pNodeAttributes) {
    return VESK_STEP_FAILED("DecodeASN1MemoryEx", VESK_ERR_INVALID_FORMAT,
                            VESK_REASON_CALLEE_FAILED);
  }
  VESK_STEP_OK("DecodeASN1MemoryEx");
  // The root's children are the attributes. The root's own tag is not checked, so a [0] and a SET
  // both pass.
  VESK_CHECK_STEP(pNodeAttributes->vetNodes.size() < 1, "Check child nodes number",
                  VESK_ERR_INVALID_FORMAT);

  unsigned char* pbyWantedOid = NULL;
  int nWantedOidSize = 0;
  // The dotted OID is encoded into the form compared below with each attrType's ValueLength bytes
  // from StartPosition.
  nResult = Encode_ObjectIdentifier(pszAttrTypeOid, &pbyWantedOid, &nWantedOidSize, false);
  Bytes pbyWantedOidOwner(pbyWantedOid);
  VESK_CHECK_CALL(nResult, "Encode_ObjectIdentifier", nResult);

  // Attributes are checked in order up to the wanted one.
  const NodeEx* pNode_AttrValues = NULL;
  // Attributes are walked in order. Each one up to the match must be a two-child SEQUENCE with a
  // primitive OID first; the first match ends the walk, so later attributes are not checked.
  for (const NodeEx* pNodeCursor : pNodeAttributes->vetNodes) {
    CHECK_STEP_AS(
        pNodeCursor->vetNodes.size() != 2 || pNodeCursor->Tag != ASN1_TAG_C_SEQUENCE,
        "Check attribute node", VESK_ERR_INVALID_FORMAT,
        "(pNodeCursor->vetNodes.size() != 2 || pNodeCursor->Tag != ASN1_TAG_C_SEQUENCE)");
    const NodeEx* pNode_AttrType = pNodeCursor->vetNodes[0];
    CHECK_STEP_AS(pNode_AttrType->vetNodes.size() != 0 ||
                           pNode_AttrType->Tag != ASN1_TAG_P_OBJECT_IDENTIFIER,
                       "Check attrType node", VESK_ERR_INVALID_FORMAT,
                       "(pNodeCursor->vetNodes.size() != 0 || pNodeCursor->Tag != "
                       "ASN1_TAG_P_OBJECT_IDENTIFIER)");
    // A different length skips memcmp, so the compare never reads past a shorter attrType.
    if (pNode_AttrType->ValueLength != static_cast<uint64_t>(nWantedOidSize) ||
        0 != memcmp(pbyAttributes + pNode_AttrType->StartPosition, pbyWantedOid,
                    static_cast<size_t>(nWantedOidSize))) {
      continue;
    }
    const NodeEx* pNode_Values = pNodeCursor->vetNodes[1];
    // The matching attribute's values must be a non-empty SET. Otherwise the call fails rather
    // than moving on to a later attribute of the same type.
    CHECK_STEP_AS(pNode_Values->vetNodes.size() < 1 || pNode_Values->Tag != ASN1_TAG_C_SET_OF,
                       "Check attrValues node", VESK_ERR_INVALID_FORMAT,
                       "(pNodeCursor->vetNodes.size() < 1 || pNodeCursor->Tag != "
                       "ASN1_TAG_C_SET_OF)");
    pNode_AttrValues = pNode_Values;
    break;
  }
  const bool bFoundAttribute = NULL != pNode_AttrValues;
  CHECK_STEP_AS(!bFoundAttribute, "Have found the target attribute?",
                     VESK_ERR_INVALID_FORMAT, "!bFoundAttribute");

  // Both output pointers are needed. With either one NULL nothing is copied, and VESK_OK only says
  // that the attribute exists.
  if (NULL != ppbyAttrValues && NULL != pnAttrValuesSize) {
    const uint64_t nValuesSize = pNode_AttrValues->ValueLength;
    // The copy is the SET's value octets without the SET's own tag and length. For a SET holding
    // one OCTET STRING, this is that OCTET STRING's full TLV.
    Bytes pbyValues(NewCopy(pbyAttributes + pNode_AttrValues->StartPosition, nValuesSize));
    VESK_CHECK_STEP(NULL == pbyValues, "New memory", VESK_ERR_FAILED);
    *ppbyAttrValues = pbyValues.release();
    *pnAttrValuesSize = static_cast<int>(nValuesSize);
  }
  return VESK_OK;
}

// ---- Parsing with the crypto library's templates ----

namespace {

using SM2PKCS7Ptr = cryptoext::OsslPtr<SM2PKCS7, SM2PKCS7_free>;
using SM2PKCS7SignedPtr = cryptoext::OsslPtr<SM2PKCS7_SIGNED, SM2PKCS7_SIGNED_free>;
using SM2PKCS7SignerInfoPtr = cryptoext::OsslPtr<SM2PKCS7_SIGNER_INFO, SM2PKCS7_SIGNER_INFO_free>;
using X509AlgorPtr = cryptoext::OsslPtr<X509_ALGOR, X509_ALGOR_free>;

// Hands out the DER of a library value (NULL when it is missing) as an array-new copy. The
// step's failure line carries the library's error text when bLibraryText is set.
template <class T>
[[nodiscard]] VESK_RESULT I2dToNew(const char* pszOperation, const char* pszStep,
                                   const char* pszReason, bool bLibraryText,
                                   int (*pfnI2d)(const T*, unsigned char**), const T* pValue,
                                   unsigned char** ppbyOut, int* pnOutSize) {
  // The library allocates the DER into pbyDer and it is freed with OPENSSL_free. The caller gets
  // an array-new copy instead, released with delete[] like the other outputs.
  unsigned char* pbyDer = NULL;
  // A missing value gives size 0 and fails the step with the caller's reason, just as an encoder
  // error does.
  const int nDerSize = NULL != pValue ? pfnI2d(pValue, &pbyDer) : 0;
  if (nDerSize <= 0 || NULL == pbyDer) {
    OPENSSL_free(pbyDer);
    return bLibraryText ? OP_STEP_FAILED_SSL(pszOperation, pszStep, VESK_ERR_FAILED, pszReason)
                        : OP_STEP_FAILED(pszOperation, pszStep, VESK_ERR_FAILED, pszReason);
  }
  VESK_OP_STEP_OK(pszOperation, pszStep);
  Bytes pbyCopy(NewCopy(pbyDer, static_cast<size_t>(nDerSize)));
  OPENSSL_free(pbyDer);
  VESK_CHECK_OP_STEP(pszOperation, NULL == pbyCopy, "New memory", VESK_ERR_FAILED);
  *ppbyOut = pbyCopy.release();
  *pnOutSize = nDerSize;
  return VESK_OK;
}

// A 32-byte field holding an INTEGER's value, right-aligned.
[[nodiscard]] VESK_RESULT IntegerToField(const char* pszOperation, const ASN1_INTEGER* pInteger,
                                         Bytes* pOut) {
  // The field is always kSM2FieldSize bytes whatever the INTEGER's length; a longer value keeps
  // only its last 32 octets.
  Bytes pbyField(NewZeroedArray<unsigned char>(kSM2FieldSize));
  VESK_CHECK_OP_STEP(pszOperation, NULL == pbyField, "New memory", VESK_ERR_FAILED);
  RightAlign(ASN1_STRING_get0_data(pInteger), static_cast<size_t>(ASN1_STRING_length(pInteger)),
             pbyField.get());
  *pOut = std::move(pbyField);
  return VESK_OK;
}

// Dotted text of a library object, with the two step names and the reason of the caller.
[[nodiscard]] VESK_RESULT ObjectToText(const char* pszOperation, const ASN1_OBJECT* pObject,
                                       const char* pszSizeStep, const char* pszTextStep,
                                       const char* pszReason, Text* pText, int* pnTextLength) {
  // This is the same two-call pattern as OidDerToText, starting from a decoded object instead of
  // DER.
  const int nLength = OBJ_obj2txt(NULL, 0, pObject, 1);
  if (nLength <= 0) {
    return OP_STEP_FAILED_SSL(pszOperation, pszSizeStep, VESK_ERR_FAILED, pszReason);
  }
  VESK_OP_STEP_OK(pszOperation, pszSizeStep);
  Text pszText(NewZeroedArray<char>(static_cast<size_t>(nLength) + 1));
  VESK_CHECK_OP_STEP(pszOperation, NULL == pszText, "New memory", VESK_ERR_FAILED);
  if (OBJ_obj2txt(pszText.get(), nLength + 1, pObject, 1) != nLength) {
    return OP_STEP_FAILED_SSL(pszOperation, pszTextStep, VESK_ERR_FAILED, pszReason);
  }
  VESK_OP_STEP_OK(pszOperation, pszTextStep);
  *pText = std::move(pszText);
  *pnTextLength = nLength;
  return VESK_OK;
}

}  // namespace

// Decodes the outer message and returns its type as text and its SignedData re-encoded as DER.
// Both outputs are optional and are written only after every requested step succeeds.
VESK_RESULT ParseSM2P7(const unsigned char* pbySM2P7, int nSM2P7Size, char** ppszContentType,
                       int* pnContentTypeLength, unsigned char** ppbySignedData,
                       int* pnSignedDataSize) {
  VESK_CHECK_STEP(NULL == pbySM2P7 || nSM2P7Size <= 0 ||
                      !PairValid(ppszContentType, pnContentTypeLength) ||
                      !PairValid(ppbySignedData, pnSignedDataSize),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const unsigned char* pbyCursor = pbySM2P7;
  SM2PKCS7Ptr pstP7(d2i_SM2PKCS7(NULL, &pbyCursor, nSM2P7Size));
  VESK_CHECK_STEP_SSL(NULL == pstP7, "d2i_SM2PKCS7", VESK_ERR_FAILED);

  Text pszContentType;
  int nContentTypeLen = 0;
  if (NULL != ppszContentType) {
    // The object's long name, whether or not the toolkit's start-up has added the system's
    // objects to the library's table; dotted digits for an OID without a name.
    const ASN1_OBJECT* pstType = pstP7->SM2PKCS7SignedDataType;
    const int nNID = cryptoext::ObjObj2Nid(pstType);
    const char* pszLongName = NID_undef != nNID ? cryptoext::ObjNid2Ln(nNID) : NULL;
    // Example: a known object gives its long name's strlen. An unknown one gives OBJ_obj2txt's
    // dotted length, and the text is then written into nContentTypeLen + 1 zeroed bytes.
    nContentTypeLen = NULL != pszLongName ? static_cast<int>(strlen(pszLongName))
                                          : OBJ_obj2txt(NULL, 0, pstType, 1);
    if (nContentTypeLen <= 0) {
      return VESK_STEP_FAILED_SSL("i2d_ASN1_OBJECT(1)", VESK_ERR_FAILED, "0 == nContentTypeLen");
    }
    VESK_STEP_OK("i2d_ASN1_OBJECT(1)");
    pszContentType.reset(NewZeroedArray<char>(static_cast<size_t>(nContentTypeLen) + 1));
    VESK_CHECK_STEP(NULL == pszContentType, "New memory", VESK_ERR_FAILED);
    if (NULL != pszLongName) {
      memcpy(pszContentType.get(), pszLongName, static_cast<size_t>(nContentTypeLen));
    } else if (OBJ_obj2txt(pszContentType.get(), nContentTypeLen + 1, pstType, 1) !=
               nContentTypeLen) {
      return VESK_STEP_FAILED_SSL("i2d_ASN1_OBJECT(2)", VESK_ERR_FAILED, "0 == nContentTypeLen");
    }
    VESK_STEP_OK("i2d_ASN1_OBJECT(2)");
  }

  unsigned char* pbySignedData = NULL;
  int nSignedDataSize = 0;
  if (NULL != ppbySignedData) {
    // The SignedData is OPTIONAL in the template. When it is absent the member is NULL, and
    // I2dToNew fails the step.
    const VESK_RESULT nResult =
        I2dToNew(__func__, "i2d_SM2PKCS7_SIGNED", "NULL == pSM2P7SignedData", true,
                 i2d_SM2PKCS7_SIGNED, pstP7->SM2PKCS7SignedData, &pbySignedData, &nSignedDataSize);
    if (VESK_OK != nResult) return nResult;
  }

  if (NULL != ppszContentType) {
    *ppszContentType = pszContentType.release();
    *pnContentTypeLength = nContentTypeLen;
  }
  if (NULL != ppbySignedData) {
    *ppbySignedData = pbySignedData;
    *pnSignedDataSize = nSignedDataSize;
  }
  return VESK_OK;
}

// Decodes a SignedData and hands out the DER of up to four parts, each optional and each produced
// only when asked for.
VESK_RESULT ParseSM2P7SignedData(const unsigned char* pbySignedData, int nSignedDataSize,
                                 unsigned char** ppbyDigestAlg, int* pnDigestAlgSize,
                                 unsigned char** ppbyContents, int* pnContentsSize,
                                 unsigned char** ppbyCert, int* pnCertSize,
                                 unsigned char** ppbySignerInfo, int* pnSignerInfoSize) {
  VESK_CHECK_STEP(NULL == pbySignedData || nSignedDataSize <= 0 ||
                      !PairValid(ppbyDigestAlg, pnDigestAlgSize) ||
                      !PairValid(ppbyContents, pnContentsSize) ||
                      !PairValid(ppbyCert, pnCertSize) ||
                      !PairValid(ppbySignerInfo, pnSignerInfoSize),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const unsigned char* pbyCursor = pbySignedData;
  SM2PKCS7SignedPtr pstSignedData(d2i_SM2PKCS7_SIGNED(NULL, &pbyCursor, nSignedDataSize));
  VESK_CHECK_STEP_SSL(NULL == pstSignedData, "d2i_SM2PKCS7_SIGNED", VESK_ERR_FAILED);

  // Each output is made only when asked for; all are handed over together at the end.
  unsigned char* pbyOut[4] = {NULL, NULL, NULL, NULL};
  int nOutSize[4] = {0, 0, 0, 0};
  // Owners deletes every buffer still in pbyOut on any return. A buffer handed to the caller is
  // set to NULL first, so the destructor skips it.
  struct Owners {
    unsigned char** pp;
    ~Owners() {
      for (int i = 0; i < 4; ++i) delete[] pp[i];
    }
  } owners{pbyOut};
  VESK_RESULT nResult = VESK_OK;

  if (NULL != ppbyDigestAlg) {
    // The last digest algorithm of the set (the set may be empty).
    X509AlgorPtr pMdAlg(sk_X509_ALGOR_pop(pstSignedData->md_algs));
    nResult = I2dToNew(__func__, "i2d_X509_ALGOR", "NULL == pMdAlg", true, i2d_X509_ALGOR,
                       static_cast<const X509_ALGOR*>(pMdAlg.get()), &pbyOut[0], &nOutSize[0]);
    if (VESK_OK != nResult) return nResult;
  }
  if (NULL != ppbyContents) {
    nResult = I2dToNew(__func__, "i2d_SM2PKCS7_CONTENT", "NULL == pContents", true,
                       i2d_SM2PKCS7_CONTENT,
                       static_cast<const SM2PKCS7_CONTENT*>(pstSignedData->contents), &pbyOut[1],
                       &nOutSize[1]);
    if (VESK_OK != nResult) return nResult;
  }
  if (NULL != ppbyCert) {
    // The certificate is [0] OPTIONAL. When it is absent the member is NULL, and the step fails
    // only when the certificate is asked for.
    nResult = I2dToNew(__func__, "i2d_X509", "NULL == pCert", true, i2d_X509,
                       static_cast<const X509*>(pstSignedData->cert), &pbyOut[2], &nOutSize[2]);
    if (VESK_OK != nResult) return nResult;
  }
  if (NULL != ppbySignerInfo) {
    // This is the last SignerInfo of the set, removed the same way as the digest algorithm above.
    SM2PKCS7SignerInfoPtr pSignerInfo(
        sk_SM2PKCS7_SIGNER_INFO_pop(pstSignedData->signer_info));
    nResult = I2dToNew(__func__, "i2d_SM2PKCS7_SIGNER_INFO", "NULL == pSignerInfo", true,
                       i2d_SM2PKCS7_SIGNER_INFO,
                       static_cast<const SM2PKCS7_SIGNER_INFO*>(pSignerInfo.get()), &pbyOut[3],
                       &nOutSize[3]);
    if (VESK_OK != nResult) return nResult;
  }

  // The targets share their index order with pbyOut: digest algorithm, contents, certificate,
  // signer info.
  unsigned char** ppbyTargets[4] = {ppbyDigestAlg, ppbyContents, ppbyCert, ppbySignerInfo};
  int* pnTargets[4] = {pnDigestAlgSize, pnContentsSize, pnCertSize, pnSignerInfoSize};
  for (int i = 0; i < 4; ++i) {
    if (NULL == ppbyTargets[i]) continue;
    *ppbyTargets[i] = pbyOut[i];
    *pnTargets[i] = nOutSize[i];
    pbyOut[i] = NULL;
  }
  return VESK_OK;
}

// Each output is optional. r and s come back as kSM2FieldSize-byte fields with the INTEGER's value
// right-aligned.
VESK_RESULT ParseSM2P7SignerInfo(const unsigned char* pbySignerInfo, int nSignerInfoSize,
                                 unsigned char** ppbyIssuerAndSerial, int* pnIssuerAndSerialSize,
                                 unsigned char** ppbyDigestAlg, int* pnDigestAlgSize,
                                 unsigned char** ppbyDigestEncAlg, int* pnDigestEncAlgSize,
                                 unsigned char** ppbyR, int* pnRSize, unsigned char** ppbyS,
                                 int* pnSSize) {
  VESK_CHECK_STEP(NULL == pbySignerInfo || nSignerInfoSize <= 0 ||
                      !PairValid(ppbyIssuerAndSerial, pnIssuerAndSerialSize) ||
                      !PairValid(ppbyDigestAlg, pnDigestAlgSize) ||
                      !PairValid(ppbyDigestEncAlg, pnDigestEncAlgSize) ||
                      !PairValid(ppbyR, pnRSize) || !PairValid(ppbyS, pnSSize),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const unsigned char* pbyCursor = pbySignerInfo;
  SM2PKCS7SignerInfoPtr pstSignerInfo(
      d2i_SM2PKCS7_SIGNER_INFO(NULL, &pbyCursor, nSignerInfoSize));
  VESK_CHECK_STEP_SSL(NULL == pstSignerInfo, "d2i_SM2PKCS7_SIGNER_INFO", VESK_ERR_FAILED);

  Bytes pbyIssuerAndSerial, pbyDigestAlg, pbyDigestEncAlg, pbyR, pbyS;
  int nIssuerAndSerialSize = 0, nDigestAlgSize = 0, nDigestEncAlgSize = 0;
  VESK_RESULT nResult = VESK_OK;
  // pbyDer is reused for each I2dToNew call and reset into its owner right after, so it never
  // carries a buffer from one call to the next.
  unsigned char* pbyDer = NULL;
  if (NULL != ppbyIssuerAndSerial) {
    nResult = I2dToNew(__func__, "i2d_PKCS7_ISSUER_AND_SERIA", "NULL == pIssuerAndSerial", true,
                       i2d_PKCS7_ISSUER_AND_SERIAL,
                       static_cast<const PKCS7_ISSUER_AND_SERIAL*>(
                           pstSignerInfo->issuer_and_serial),
                       &pbyDer, &nIssuerAndSerialSize);
    if (VESK_OK != nResult) return nResult;
    pbyIssuerAndSerial.reset(pbyDer);
  }
  if (NULL != ppbyDigestAlg) {
    nResult = I2dToNew(__func__, "i2d_X509_ALGOR", "NULL == pDigestAlg", true, i2d_X509_ALGOR,
                       static_cast<const X509_ALGOR*>(pstSignerInfo->digest_alg), &pbyDer,
                       &nDigestAlgSize);
    if (VESK_OK != nResult) return nResult;
    pbyDigestAlg.reset(pbyDer);
  }
  if (NULL != ppbyDigestEncAlg) {
    nResult = I2dToNew(__func__, "i2d_X509_ALGOR", "NULL == pDigestEncAlg", true, i2d_X509_ALGOR,
                       static_cast<const X509_ALGOR*>(pstSignerInfo->digest_enc_alg), &pbyDer,
                       &nDigestEncAlgSize);
    if (VESK_OK != nResult) return nResult;
    pbyDigestEncAlg.reset(pbyDer);
  }
  if (NULL != ppbyR) {
    nResult = IntegerToField(__func__, pstSignerInfo->enc_digest_r, &pbyR);
    if (VESK_OK != nResult) return nResult;
  }
  if (NULL != ppbyS) {
    nResult = IntegerToField(__func__, pstSignerInfo->enc_digest_s, &pbyS);
    if (VESK_OK != nResult) return nResult;
  }

  HandOver(&pbyIssuerAndSerial, nIssuerAndSerialSize, ppbyIssuerAndSerial, pnIssuerAndSerialSize);
  HandOver(&pbyDigestAlg, nDigestAlgSize, ppbyDigestAlg, pnDigestAlgSize);
  HandOver(&pbyDigestEncAlg, nDigestEncAlgSize, ppbyDigestEncAlg, pnDigestEncAlgSize);
  // R and S are always handed out at kSM2FieldSize bytes, whatever the length of their INTEGERs.
  HandOver(&pbyR, static_cast<int>(kSM2FieldSize), ppbyR, pnRSize);
  HandOver(&pbyS, static_cast<int>(kSM2FieldSize), ppbyS, pnSSize);
  return VESK_OK;
}

// Reads an SM2 PKCS#7 with the library templates: certificate DER, a 64-byte signature, the
// content and the two OIDs, each optional.
VESK_RESULT ParseSM2PKCS7Signature(const unsigned char* pbySM2PKCS7, int nSM2PKCS7Size,
                                   unsigned char** ppbyCert, int* pnCertSize,
                                   unsigned char** ppbySignature, int* pnSignatureSize,
                                   unsigned char** ppbySourceData, int* pnSourceDataSize,
                                   char** ppszDigestAlgOid, int* pnDigestAlgOidLength,
                                   char** ppszDigestEncryptionAlgOid,
                                   int* pnDigestEncryptionAlgOidLength) {
  VESK_CHECK_STEP(NULL == pbySM2PKCS7 || nSM2PKCS7Size <= 0 ||
                      !PairValid(ppbyCert, pnCertSize) ||
                      !PairValid(ppbySignature, pnSignatureSize) ||
                      !PairValid(ppbySourceData, pnSourceDataSize) ||
                      !PairValid(ppszDigestAlgOid, pnDigestAlgOidLength) ||
                      !PairValid(ppszDigestEncryptionAlgOid, pnDigestEncryptionAlgOidLength),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  // The SignedData is OPTIONAL in the type: a message of the content type alone decodes.
  const unsigned char* pbyCursor = pbySM2PKCS7;
  SM2PKCS7Ptr pstSM2PKCS7(d2i_SM2PKCS7(NULL, &pbyCursor, nSM2PKCS7Size));
  VESK_CHECK_STEP(NULL == pstSM2PKCS7 || NULL == pstSM2PKCS7->SM2PKCS7SignedData, "d2i_SM2PKCS7",
                  VESK_ERR_FAILED);
  SM2PKCS7_SIGNED* pstSignedData = pstSM2PKCS7->SM2PKCS7SignedData;

  Bytes pbyCert;
  int nCertSize = 0;
  if (NULL != ppbyCert) {
    unsigned char* pbyCertData = NULL;
    const VESK_RESULT nResult =
        I2dToNew(__func__, "i2d_X509", "NULL == pbyCertData", false, i2d_X509,
                 static_cast<const X509*>(pstSignedData->cert), &pbyCertData, &nCertSize);
    if (VESK_OK != nResult) return nResult;
    pbyCert.reset(pbyCertData);
  }

  // The last signer info of the set, for the signature and the two OIDs.
  SM2PKCS7SignerInfoPtr pstSignerInfo;
  Bytes pbySignature;
  Text pszDigestAlgOid, pszDigestEncryptionAlgOid;
  int nDigestAlgOidLength = 0, nDigestEncryptionAlgOidLength = 0;
  // The SignerInfo is popped once for all three outputs. A set without one fails only when one of
  // those outputs is asked for.
  if (NULL != ppbySignature || NULL != ppszDigestAlgOid || NULL != ppszDigestEncryptionAlgOid) {
    pstSignerInfo.reset(sk_SM2PKCS7_SIGNER_INFO_pop(pstSignedData->signer_info));
    VESK_CHECK_STEP(NULL == pstSignerInfo, "sk_SM2PKCS7_SIGNER_INFO_pop", VESK_ERR_FAILED);
  }
  VESK_RESULT nResult = VESK_OK;
  if (NULL != ppbySignature) {
    // r goes in the first half and s in the second, each right-aligned; an r of 31 octets, for
    // example, starts with one zero byte.
    pbySignature.reset(NewZeroedArray<unsigned char>(SM2_RAW_RS_SIZE));
    VESK_CHECK_STEP(NULL == pbySignature, "New memory", VESK_ERR_FAILED);
    RightAlign(ASN1_STRING_get0_data(pstSignerInfo->enc_digest_r),
               static_cast<size_t>(ASN1_STRING_length(pstSignerInfo->enc_digest_r)),
               pbySignature.get());
    RightAlign(ASN1_STRING_get0_data(pstSignerInfo->enc_digest_s),
               static_cast<size_t>(ASN1_STRING_length(pstSignerInfo->enc_digest_s)),
               pbySignature.get() + kSM2FieldSize);
  }
  if (NULL != ppszDigestAlgOid) {
    nResult = ObjectToText(__func__, pstSignerInfo->digest_alg->algorithm, "OBJ_obj2txt(1)",
                           "OBJ_obj2txt(2)", "0 == nDigestAlgOidLength", &pszDigestAlgOid,
                           &nDigestAlgOidLength);
    if (VESK_OK != nResult) return nResult;
  }
  if (NULL != ppszDigestEncryptionAlgOid) {
    nResult = ObjectToText(__func__, pstSignerInfo->digest_enc_alg->algorithm, "OBJ_obj2txt(3)",
                           "OBJ_obj2txt(4)", "0 == nDigestEncryptionAlgOidLength",
                           &pszDigestEncryptionAlgOid, &nDigestEncryptionAlgOidLength);
    if (VESK_OK != nResult) return nResult;
  }

  Bytes pbySourceData;
  int nSourceDataSize = 0;
  const ASN1_OCTET_STRING* pstContent =
      NULL != pstSignedData->contents ? pstSignedData->contents->content : NULL;
  // When the content is absent, as in a detached message, nSourceDataSize stays 0 and HandOver
  // sets the outputs to NULL and 0.
  if (NULL != ppbySourceData && NULL != pstContent) {
    nSourceDataSize = ASN1_STRING_length(pstContent);
    pbySourceData.reset(NewCopy(ASN1_STRING_get0_data(pstContent),
                                static_cast<size_t>(nSourceDataSize)));
    VESK_CHECK_STEP(NULL == pbySourceData, "New memory", VESK_ERR_FAILED);
  }

  HandOver(&pbyCert, nCertSize, ppbyCert, pnCertSize);
  HandOver(&pbySignature, SM2_RAW_RS_SIZE, ppbySignature, pnSignatureSize);
  HandOver(&pbySourceData, nSourceDataSize, ppbySourceData, pnSourceDataSize);
  HandOver(&pszDigestAlgOid, nDigestAlgOidLength, ppszDigestAlgOid, pnDigestAlgOidLength);
  HandOver(&pszDigestEncryptionAlgOid, nDigestEncryptionAlgOidLength, ppszDigestEncryptionAlgOid,
           pnDigestEncryptionAlgOidLength);
  return VESK_OK;
}

VESK_RESULT DecodeRSAPKCS7Signature(const unsigned char* pbyPKCS7, int nPKCS7Size,
                                    X509** ppX509Cert, int* pnDigestAlgNID,
                                    unsigned char** ppbySignature, int* pnSignatureSize,
                                    unsigned char** ppbySourceData, int* pnSourceDataSize) {
  VESK_CHECK_STEP(NULL == pbyPKCS7 || nPKCS7Size <= 0 ||
                      !PairValid(ppbySignature, pnSignatureSize) ||
                      !PairValid(ppbySourceData, pnSourceDataSize),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  // The library reads a bundle of the SM signedData type as an opaque value: it is read as
  // signedData, which it is in every other respect.
  std::vector<unsigned char> vetMapped;
  const unsigned char* pbyCursor = pbyPKCS7;
  long nSize = nPKCS7Size;
  // When the input is of the SM signedData type, the library parses vetMapped instead of the
  // caller's bytes; vetMapped lives until return.
  if (cryptoext::MapSmSignedDataToSignedData(pbyPKCS7, static_cast<size_t>(nPKCS7Size),
                                             &vetMapped)) {
    pbyCursor = vetMapped.data();
    nSize = static_cast<long>(vetMapped.size());
  }
  cryptoext::Pkcs7Ptr pPKCS7(d2i_PKCS7(NULL, &pbyCursor, nSize));
  VESK_CHECK_STEP_SSL(NULL == pPKCS7, "d2i_PKCS7", VESK_ERR_PKCS7_INVALID);
  VESK_CHECK_OP_STEP_AS(__func__, !PKCS7_type_is_signed(pPKCS7.get()), "PKCS7_type_is_signed",
                        VESK_ERR_PKCS7_INVALID, "!PKCS7_type_is_signed(pPKCS7)");

  STACK_OF(PKCS7_SIGNER_INFO)* pskSignerInfo = PKCS7_get_signer_info(pPKCS7.get());
  VESK_CHECK_STEP_SSL(NULL == pskSignerInfo, "PKCS7_get_signer_info", VESK_ERR_PKCS7_INVALID);
  // Only the first SignerInfo is used. An empty stack gives NULL and fails.
  PKCS7_SIGNER_INFO* pSignerInfo = sk_PKCS7_SIGNER_INFO_value(pskSignerInfo, 0);
  VESK_CHECK_STEP_SSL(NULL == pSignerInfo, "sk_PKCS7_SIGNER_INFO_value", VESK_ERR_PKCS7_INVALID);
  // The certificate belongs to pPKCS7 and goes with it, which is why the caller receives an
  // X509_dup copy below.
  X509* pX509Cert = PKCS7_cert_from_signer_info(pPKCS7.get(), pSignerInfo);
  VESK_CHECK_STEP_SSL(NULL == pX509Cert, "PKCS7_cert_from_signer_info", VESK_ERR_PKCS7_INVALID);

  // The system's numbers: SM3 is 922, not the library's number of the same OID.
  const int nDigestAlgNID = NULL != pSignerInfo->digest_alg
                                ? cryptoext::ObjObj2Nid(pSignerInfo->digest_alg->algorithm)
                                : NID_undef;
  VESK_CHECK_STEP_SSL(NID_undef == nDigestAlgNID, "OBJ_obj2nid", VESK_ERR_PKCS7_INVALID);

  Bytes pbySignature;
  int nSignatureSize = 0;
  if (NULL != ppbySignature) {
    const ASN1_OCTET_STRING* pEncDigest = pSignerInfo->enc_digest;
    // A missing enc_digest gives size 0. NewCopy still returns a one-byte buffer, so the caller
    // gets a non-NULL pointer with size 0.
    nSignatureSize = NULL != pEncDigest ? ASN1_STRING_length(pEncDigest) : 0;
    pbySignature.reset(NewCopy(NULL != pEncDigest ? ASN1_STRING_get0_data(pEncDigest) : NULL,
                               static_cast<size_t>(nSignatureSize)));
    VESK_CHECK_STEP(NULL == pbySignature, "New memory", VESK_ERR_FAILED);
  }
  Bytes pbySourceData;
  int nSourceDataSize = 0;
  // When no octet string is found, the source-data outputs become NULL and 0.
  PKCS7* pContents = NULL != pPKCS7->d.sign ? pPKCS7->d.sign->contents : NULL;
  const ASN1_OCTET_STRING* pContent = NULL != pContents ? PKCS7_get_octet_string(pContents) : NULL;
  if (NULL != ppbySourceData && NULL != pContent) {
    nSourceDataSize = ASN1_STRING_length(pContent);
    pbySourceData.reset(NewCopy(ASN1_STRING_get0_data(pContent),
                                static_cast<size_t>(nSourceDataSize)));
    VESK_CHECK_STEP(NULL == pbySourceData, "New memory", VESK_ERR_FAILED);
  }
  cryptoext::X509Ptr pCertCopy;
  if (NULL != ppX509Cert) {
    pCertCopy.reset(X509_dup(pX509Cert));
    VESK_CHECK_OP_STEP_SSL_AS(__func__, NULL == pCertCopy, "X509_dup", VESK_ERR_PKCS7_INVALID,
                              "NULL == *ppX509Cert");
  }

  // Outputs are written only after every step has passed. *ppX509Cert receives a copy that the
  // caller frees with X509_free.
  if (NULL != ppX509Cert) *ppX509Cert = pCertCopy.release();
  if (NULL != pnDigestAlgNID) *pnDigestAlgNID = nDigestAlgNID;
  HandOver(&pbySignature, nSignatureSize, ppbySignature, pnSignatureSize);
  HandOver(&pbySourceData, nSourceDataSize, ppbySourceData, pnSourceDataSize);
  return VESK_OK;
}

// ---- Building ----

namespace {

// A new leaf holding a copy of nSize bytes; NULL when memory runs out.
NodeEx* NewLeaf(unsigned char byTag, const unsigned char* pbyData, size_t nSize) {
  // The node is owned until its content is set, so a failed copy frees it.
  NodePtr pNode(NewNode(byTag));
  if (NULL == pNode) return NULL;
  // An empty leaf holds no buffer at all, unlike NewCopy's one-byte buffer for an empty copy.
  if (nSize > 0) {
    unsigned char* pbyContent = NewCopy(pbyData, nSize);
    if (NULL == pbyContent) return NULL;
    SetOwnedContent(pNode.get(), pbyContent, nSize);
  }
  return pNode.release();
}

// A new INTEGER leaf of one value octet: the low 8 bits of nVersion.
NodeEx* NewVersionNode(int nVersion) {
  // Example: nVersion 1 gives the content 01, and 257 also gives 01.
  const unsigned char byVersion = static_cast<unsigned char>(nVersion & 0xFF);
  return NewLeaf(kTagInteger, &byVersion, 1);
}

// A new leaf of the minimal INTEGER of an unsigned big-endian number: leading zero octets are
// dropped (one is kept for zero) and a 0x00 goes in front of a set top bit, as DER requires.
// NULL when memory runs out.
NodeEx* NewUnsignedIntegerNode(const unsigned char* pbyNumber, size_t nSize) {
  // The loop stops one short of the end, so at least one octet stays. For example 00 00 keeps 00,
  // while 00 00 80 01 skips two octets and keeps 80 01, which then gets a 00 in front: 00 80 01.
  size_t nSkip = 0;
  while (nSkip + 1 < nSize && 0 == pbyNumber[nSkip]) ++nSkip;
  const unsigned char* pbyDigits = nSize > 0 ? pbyNumber + nSkip : NULL;
  const size_t nDigits = nSize > 0 ? nSize - nSkip : 0;
  // nDigits is 0 only when nSize is 0. pbyDigits is then NULL, and the || stops before it is read.
  const bool bSignOctet = 0 == nDigits || 0 != (pbyDigits[0] & 0x80);
  const size_t nContentSize = nDigits + (bSignOctet ? 1 : 0);
  // For 0 given as no bytes at all the content is the single sign octet 00.
  const size_t nLead = 0 == nDigits ? 1 : (bSignOctet ? 1 : 0);

  NodePtr pNode(NewNode(kTagInteger));
  if (NULL == pNode) return NULL;
  // The zeroed content supplies the sign octet or the lone zero; the digits are copied in after
  // nLead bytes.
  unsigned char* pbyContent = NewZeroedArray<unsigned char>(nContentSize);
  if (NULL == pbyContent) return NULL;
  if (nDigits > 0) memcpy(pbyContent + nLead, pbyDigits, nDigits);
  SetOwnedContent(pNode.get(), pbyContent, nContentSize);
  return pNode.release();
}

// Adds the nodes to pParent in order (NULL entries are skipped). Room is made first, so either
// every node is taken or, when memory runs out, none is and false is returned.
[[nodiscard]] bool AddChildren(NodeEx* pParent, std::initializer_list<NodeEx*> children) {
  try {
    // Room is reserved for every entry, NULL ones included, so the AddChild calls below need no
    // allocation.
    pParent->vetNodes.reserve(pParent->vetNodes.size() + children.size());
  } catch (...) {
    // On failure the caller still owns every child, which is why callers release their owners only
    // after true.
    return false;
  }
  for (NodeEx* pChild : children) {
    if (!pParent->AddChild(pChild)) return false;  // cannot happen once room is made
  }
  return true;
}

// The SEQUENCE leaf of an AlgorithmIdentifier with NULL parameters, from
// Encode_AlgorithmIdentifier, with the caller's step names.
[[nodiscard]] VESK_RESULT NewAlgorithmIdentifierNode(const char* pszOperation, const char* pszOid,
                                                     const char* pszEncodeStep,
                                                     const char* pszNodeStep, NodePtr* pOut) {
  unsigned char* pbyValue = NULL;
  int nValueLength = 0;
  // The encoded value becomes the content of a SEQUENCE leaf, so the node encodes as the SEQUENCE
  // wrapped around it.
  const VESK_RESULT nResult = Encode_AlgorithmIdentifier(
      pszOid, kNullParameters, sizeof(kNullParameters), &pbyValue, &nValueLength, false);
  Bytes pbyValueOwner(pbyValue);
  VESK_CHECK_OP_CALL(pszOperation, nResult, pszEncodeStep, nResult);
  NodePtr pNode(NewNode(kTagSequence));
  VESK_CHECK_OP_STEP(pszOperation, NULL == pNode, pszNodeStep, VESK_ERR_FAILED);
  // Ownership of the value passes to the node only once the node exists; if NewNode fails,
  // pbyValueOwner frees it.
  SetOwnedContent(pNode.get(), pbyValueOwner.release(), static_cast<uint64_t>(nValueLength));
  *pOut = std::move(pNode);
  return VESK_OK;
}

// An A0 or A1 node holding every node of the list; the entries are set to NULL on success.
[[nodiscard]] VESK_RESULT WrapAttributes(const char* pszOperation, unsigned char byTag,
                                         const char* pszNodeStep,
                                         std::vector<NodeEx*>* pvetAttributes, NodeEx** ppNode) {
  VESK_CHECK_OP_STEP(pszOperation, NULL == pvetAttributes || NULL == ppNode, "Check parameter",
                     VESK_ERR_INVALID_ARG);
  NodePtr pNode(NewNode(byTag));
  VESK_CHECK_OP_STEP(pszOperation, NULL == pNode, pszNodeStep, VESK_ERR_FAILED);
  bool bSuccess = true;
  try {
    // Room is made before any entry is taken, so on failure the list is untouched and the caller
    // keeps every node.
    pNode->vetNodes.reserve(pvetAttributes->size());
  } catch (...) {
    bSuccess = false;
  }
  VESK_CHECK_OP_STEP(pszOperation, false == bSuccess, "AddChild", VESK_ERR_FAILED);
  for (NodeEx*& pAttribute : *pvetAttributes) {
    static_cast<void>(pNode->AddChild(pAttribute));  // room was made above: cannot fail
    // Clearing each entry leaves the caller's list with no pointers to nodes it no longer owns.
    pAttribute = NULL;
  }
  *ppNode = pNode.release();
  return VESK_OK;
}

}  // namespace

// Builds the SEQUENCE as one leaf whose content is the issuer bytes followed by the serial bytes,
// so both must be complete DER elements. The caller's buffers are copied, not taken.
VESK_RESULT ConstructNode_IssuerAndSerialNumber(const unsigned char* pbyIssuer, int nIssuerSize,
                                                const unsigned char* pbySerialNumber,
                                                int nSerialNumberSize,
                                                NodeEx** ppNode_IssuerAndSerialNumber) {
  VESK_CHECK_STEP(NULL == pbyIssuer || nIssuerSize <= 0 || NULL == pbySerialNumber ||
                      nSerialNumberSize <= 0 || NULL == ppNode_IssuerAndSerialNumber,
                  "Check parameter", VESK_ERR_INVALID_ARG);
  const size_t nSize = static_cast<size_t>(nIssuerSize) + static_cast<size_t>(nSerialNumberSize);
  Bytes pbyValue(NewZeroedArray<unsigned char>(nSize));
  VESK_CHECK_STEP(NULL == pbyValue, "New memory", VESK_ERR_FAILED);
  memcpy(pbyValue.get(), pbyIssuer, static_cast<size_t>(nIssuerSize));
  memcpy(pbyValue.get() + nIssuerSize, pbySerialNumber, static_cast<size_t>(nSerialNumberSize));

  // If NewNode fails, pbyValue frees the value, since it is released only when the node takes it.
  NodeEx* pNode = NewNode(kTagSequence);
  VESK_CHECK_STEP(NULL == pNode, "new NodeEx(pNode_IssuerAndSerialNumber)", VESK_ERR_FAILED);
  SetOwnedContent(pNode, pbyValue.release(), nSize);
  *ppNode_IssuerAndSerialNumber = pNode;
  return VESK_OK;
}

// r and s are unsigned big-endian numbers of any length, each made minimal by
// NewUnsignedIntegerNode. A size of 0 encodes as INTEGER 0.
VESK_RESULT ConstructNode_SM2Q1(const unsigned char* pbyR, int nRSize, const unsigned char* pbyS,
                                int nSSize, NodeEx** ppNode_SM2Q1) {
  VESK_CHECK_STEP(NULL == ppNode_SM2Q1 || nRSize < 0 || nSSize < 0 ||
                      (NULL == pbyR && nRSize > 0) || (NULL == pbyS && nSSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);
  NodePtr pNode_R(NewUnsignedIntegerNode(pbyR, static_cast<size_t>(nRSize)));
  VESK_CHECK_STEP(NULL == pNode_R, "new NodeEx(Raw signature R)", VESK_ERR_FAILED);
  NodePtr pNode_S(NewUnsignedIntegerNode(pbyS, static_cast<size_t>(nSSize)));
  VESK_CHECK_STEP(NULL == pNode_S, "new NodeEx(Raw signature S)", VESK_ERR_FAILED);
  NodePtr pNode_SM2Q1(NewNode(kTagSequence));
  VESK_CHECK_STEP(NULL == pNode_SM2Q1, "new NodeEx(SM2Q1)", VESK_ERR_FAILED);
  const bool bSuccess = AddChildren(pNode_SM2Q1.get(), {pNode_R.get(), pNode_S.get()});
  VESK_CHECK_STEP(false == bSuccess, "AddChild", VESK_ERR_FAILED);
  // These are released only after AddChildren succeeded; on failure the owners free r and s.
  static_cast<void>(pNode_R.release());
  static_cast<void>(pNode_S.release());
  *ppNode_SM2Q1 = pNode_SM2Q1.release();
  return VESK_OK;
}

VESK_RESULT Encode_SM2Q1(const unsigned char* pbyR, int nRSize, const unsigned char* pbyS,
                         int nSSize, unsigned char** ppbySM2Q1, int* pnSM2Q1Size) {
  VESK_CHECK_STEP(NULL == ppbySM2Q1 || NULL == pnSM2Q1Size, "Check parameter",
                  VESK_ERR_INVALID_ARG);
  NodeEx* pNode_SM2Q1 = NULL;
  VESK_RESULT nResult = ConstructNode_SM2Q1(pbyR, nRSize, pbyS, nSSize, &pNode_SM2Q1);
  // The tree is owned at once so that it is freed after encoding; the caller receives only the
  // bytes.
  NodePtr pNodeOwner(pNode_SM2Q1);
  VESK_CHECK_CALL(nResult, "ConstructNode_SM2Q1", nResult);

  unsigned char* pbySM2Q1 = NULL;
  int nSM2Q1Size = 0;
  int nCurrentDeepLevel = 0;
  nResult = EncodeASN1ToMemory(pNode_SM2Q1, &pbySM2Q1, &nSM2Q1Size, &nCurrentDeepLevel);
  Bytes pbySM2Q1Owner(pbySM2Q1);
  VESK_CHECK_CALL(nResult, "EncodeASN1ToMemory", nResult);

  *ppbySM2Q1 = pbySM2Q1Owner.release();
  *pnSM2Q1Size = nSM2Q1Size;
  return VESK_OK;
}

// The values are the SET's content as given: the caller passes the encoded values back to back
// without the SET's tag. A size of 0 gives an empty SET.
VESK_RESULT ConstructNode_Attribute(const char* pszAttrTypeOid, const unsigned char* pbyAttrValues,
                                    int nAttrValuesSize, NodeEx** ppNode_Attribute) {
  VESK_CHECK_STEP(NULL == ppNode_Attribute || nAttrValuesSize < 0 ||
                      (NULL == pbyAttrValues && nAttrValuesSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);
  NodeEx* pNode_AttrType = NULL;
  const VESK_RESULT nResult = ConstructNode_ObjectIdentifier(pszAttrTypeOid, &pNode_AttrType);
  NodePtr pNode_AttrTypeOwner(pNode_AttrType);
  VESK_CHECK_CALL(nResult, "ConstructNode_ObjectIdentifier", nResult);

  NodePtr pNode_AttrValues(
      NewLeaf(kTagSet, pbyAttrValues, static_cast<size_t>(nAttrValuesSize)));
  VESK_CHECK_STEP(NULL == pNode_AttrValues, "new NodeEx(attrValues)", VESK_ERR_FAILED);
  NodePtr pNode_Attribute(NewNode(kTagSequence));
  VESK_CHECK_STEP(NULL == pNode_Attribute, "new NodeEx(Attribute)", VESK_ERR_FAILED);
  const bool bSuccess =
      AddChildren(pNode_Attribute.get(), {pNode_AttrTypeOwner.get(), pNode_AttrValues.get()});
  VESK_CHECK_STEP(false == bSuccess, "AddChild", VESK_ERR_FAILED);
  static_cast<void>(pNode_AttrTypeOwner.release());
  static_cast<void>(pNode_AttrValues.release());
  *ppNode_Attribute = pNode_Attribute.release();
  return VESK_OK;
}

VESK_RESULT ConstructNode_SignedAttributes(std::vector<NodeEx*>* pvetAttributes,
                                           NodeEx** ppNode_SignedAttributes) {
  // On success every entry of the list is NULL and the returned [0] node owns the attributes; on
  // failure the caller still owns them.
  return WrapAttributes(__func__, kTagContext0, "new NodeEx(SignedAttributes)", pvetAttributes,
                        ppNode_SignedAttributes);
}

VESK_RESULT ConstructNode_UnsignedAttributes(std::vector<NodeEx*>* pvetAttributes,
                                             NodeEx** ppNode_UnsignedAttributes) {
  return WrapAttributes(__func__, kTagContext1, "new NodeEx(UnsignedAttributes)", pvetAttributes,
                        ppNode_UnsignedAttributes);
}

namespace {

// One attribute wrapped by pfnWrap, with the step lines of pszOperation.
[[nodiscard]] VESK_RESULT SingleAttribute(const char* pszOperation,
                                          VESK_RESULT (*pfnWrap)(std::vector<NodeEx*>*, NodeEx**),
                                          const char* pszWrapStep, const char* pszAttrTypeOid,
                                          const unsigned char* pbyAttrValues, int nAttrValuesSize,
                                          NodeEx** ppNode) {
  VESK_CHECK_OP_STEP(pszOperation, NULL == ppNode, "Check parameter", VESK_ERR_INVALID_ARG);
  NodeEx* pNode_Attribute = NULL;
  VESK_RESULT nResult =
      ConstructNode_Attribute(pszAttrTypeOid, pbyAttrValues, nAttrValuesSize, &pNode_Attribute);
  NodePtr pNode_AttributeOwner(pNode_Attribute);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "ConstructNode_Attribute", nResult);

  bool bSuccess = true;
  std::vector<NodeEx*> vetAttributes;
  try {
    // The attribute stays owned by pNode_AttributeOwner while the vector only points to it, so a
    // failure here or in pfnWrap frees it.
    vetAttributes.push_back(pNode_Attribute);
  } catch (...) {
    bSuccess = false;
  }
  VESK_CHECK_OP_STEP(pszOperation, false == bSuccess, "New memory", VESK_ERR_FAILED);
  nResult = pfnWrap(&vetAttributes, ppNode);
  VESK_CHECK_OP_CALL(pszOperation, nResult, pszWrapStep, nResult);
  // On success pfnWrap's node holds the attribute, so its owner lets go of it.
  static_cast<void>(pNode_AttributeOwner.release());
  return VESK_OK;
}

}  // namespace

VESK_RESULT ConstructNode_SignedAttributes_SingleItem(const char* pszAttrTypeOid,
                                                      const unsigned char* pbyAttrValues,
                                                      int nAttrValuesSize,
                                                      NodeEx** ppNode_SignedAttributes) {
  return SingleAttribute(__func__, ConstructNode_SignedAttributes,
                         "ConstructNode_SignedAttributes", pszAttrTypeOid, pbyAttrValues,
                         nAttrValuesSize, ppNode_SignedAttributes);
}

VESK_RESULT ConstructNode_UnsignedAttributes_SingleItem(const char* pszAttrTypeOid,
                                                        const unsigned char* pbyAttrValues,
                                                        int nAttrValuesSize,
                                                        NodeEx** ppNode_UnsignedAttributes) {
  return SingleAttribute(__func__, ConstructNode_UnsignedAttributes,
                         "ConstructNode_UnsignedAttributes", pszAttrTypeOid, pbyAttrValues,
                         nAttrValuesSize, ppNode_UnsignedAttributes);
}

// Builds one SignerInfo. The caller's issuerAndSerialNumber, signed-attribute and
// unsigned-attribute nodes are taken only when VESK_OK is returned and stay the caller's on every
// failure.
VESK_RESULT ConstructNode_SignerInfo(int nVersion, NodeEx* pNode_IssuerAndSerialNumber,
                                     const char* pszDigestAlgOid,
                                     NodeEx* pNode_SignedAttributes,
                                     const char* pszDigestEncryptionAlgOid,
                                     const unsigned char* pbySignature, int nSignatureSize,
                                     unsigned long fSignatureEncodedType,
                                     NodeEx* pNode_UnsignedAttributes,
                                     NodeEx** ppNode_SignerInfo) {
  VESK_CHECK_STEP(NULL == pNode_IssuerAndSerialNumber || NULL == pszDigestAlgOid ||
                      NULL == pszDigestEncryptionAlgOid || NULL == ppNode_SignerInfo ||
                      nSignatureSize < 0 || (NULL == pbySignature && nSignatureSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  // Type and size first: nothing of the caller's is taken before they pass.
  switch (fSignatureEncodedType) {
    // The OCTET STRING form takes signature bytes of any size, such as an RSA PKCS#1 signature.
    case SIGNATURE_ENCODED_OCTET_STRING:
      break;
    // Every SM2 form splits a 64-byte r followed by s, so any other size is refused before a node
    // is made.
    case SIGNATURE_ENCODED_RAW_INTEGERS:
    case SIGNATURE_ENCODED_SM2Q1_SEQUENCE:
    case SIGNATURE_ENCODED_SM2Q1_OCTET_STRING:
      CHECK_STEP_AS(SM2_RAW_RS_SIZE != nSignatureSize, "Check SM2 raw signature size",
                    VESK_ERR_INVALID_ARG, "SM2_RAW_RS_SIZE != nRawSignatureSize");
      break;
    default:
      TRACE(TRACE_LEVEL_INFO, "fSignatureEncodedType = 0x%04x",
            static_cast<unsigned int>(fSignatureEncodedType));
      return VESK_STEP_FAILED("Invalid signature type.", VESK_ERR_INVALID_ARG, "true");
  }
  // r and s as the SignerInfo's own last children leave no place for unsigned attributes that
  // a reader would find.
  VESK_CHECK_STEP(SIGNATURE_ENCODED_RAW_INTEGERS == fSignatureEncodedType &&
                      NULL != pNode_UnsignedAttributes,
                  "Check unsigned attributes", VESK_ERR_INVALID_ARG);

  NodePtr pNode_Version(NewVersionNode(nVersion));
  VESK_CHECK_STEP(NULL == pNode_Version, "new NodeEx(version)", VESK_ERR_FAILED);
  VESK_STEP_OK("New memory");

  NodePtr pNode_DigestAlgorithm, pNode_DigestEncryptionAlgorithm;
  VESK_RESULT nResult = NewAlgorithmIdentifierNode(
      __func__, pszDigestAlgOid, "Encode_AlgorithmIdentifier(digestAlgorithm)",
      "new NodeEx(digestAlgorithm)", &pNode_DigestAlgorithm);
  if (VESK_OK != nResult) return nResult;
  nResult = NewAlgorithmIdentifierNode(
      __func__, pszDigestEncryptionAlgOid, "Encode_AlgorithmIdentifier(digestEncryptionAlgorithm)",
      "new NodeEx(digestEncryptionAlgorithm)", &pNode_DigestEncryptionAlgorithm);
  if (VESK_OK != nResult) return nResult;

  // The signature: one node, or r and s for type 0x100.
  NodePtr pNode_Signature, pNode_SignatureS;
  // pbyR and pbyS point into the caller's 64 bytes; the OCTET STRING form does not use them.
  const unsigned char* pbyR = pbySignature;
  const unsigned char* pbyS = NULL != pbySignature ? pbySignature + kSM2FieldSize : NULL;
  switch (fSignatureEncodedType) {
    case SIGNATURE_ENCODED_OCTET_STRING:
      pNode_Signature.reset(
          NewLeaf(kTagOctetString, pbySignature, static_cast<size_t>(nSignatureSize)));
      VESK_CHECK_STEP(NULL == pNode_Signature, "new NodeEx(RSA PKCS#1)", VESK_ERR_FAILED);
      break;
    case SIGNATURE_ENCODED_RAW_INTEGERS:
      // Each half becomes a minimal INTEGER, and the two INTEGERs are added as separate children
      // of the SignerInfo.
      pNode_Signature.reset(NewUnsignedIntegerNode(pbyR, kSM2FieldSize));
      VESK_CHECK_STEP(NULL == pNode_Signature, "new NodeEx(Raw signature R)", VESK_ERR_FAILED);
      pNode_SignatureS.reset(NewUnsignedIntegerNode(pbyS, kSM2FieldSize));
      VESK_CHECK_STEP(NULL == pNode_SignatureS, "new NodeEx(Raw signature S)", VESK_ERR_FAILED);
      break;
    case SIGNATURE_ENCODED_SM2Q1_SEQUENCE: {
      NodeEx* pNode_SM2Q1 = NULL;
      // ConstructNode_SM2Q1 gives the SEQUENCE of r and s, which is added as one child.
      nResult = ConstructNode_SM2Q1(pbyR, static_cast<int>(kSM2FieldSize), pbyS,
                                    static_cast<int>(kSM2FieldSize), &pNode_SM2Q1);
      pNode_Signature.reset(pNode_SM2Q1);
      VESK_CHECK_CALL(nResult, "ConstructNode_SM2Q1", nResult);
      break;
    }
    // The SM2Q1 is encoded to bytes and carried as an OCTET STRING's content, the form
    // WalkSignedData decodes with Decode_SM2Q1 under the SM content type.
    default: {  // SIGNATURE_ENCODED_SM2Q1_OCTET_STRING
      unsigned char* pbySM2Q1 = NULL;
      int nSM2Q1Size = 0;
      nResult = Encode_SM2Q1(pbyR, static_cast<int>(kSM2FieldSize), pbyS,
                             static_cast<int>(kSM2FieldSize), &pbySM2Q1, &nSM2Q1Size);
      Bytes pbySM2Q1Owner(pbySM2Q1);
      VESK_CHECK_CALL(nResult, "Encode_SM2Q1", nResult);
      pNode_Signature.reset(NewNode(kTagOctetString));
      VESK_CHECK_STEP(NULL == pNode_Signature, "new NodeEx(SM2 OCTET STRING Q1)", VESK_ERR_FAILED);
      SetOwnedContent(pNode_Signature.get(), pbySM2Q1Owner.release(),
                      static_cast<uint64_t>(nSM2Q1Size));
      break;
    }
  }

  NodePtr pNode_SignerInfo(NewNode(kTagSequence));
  VESK_CHECK_STEP(NULL == pNode_SignerInfo, "new NodeEx(SM2P7SignerInfo)", VESK_ERR_FAILED);
  // NULL entries are left out: no signed attributes, no s node, no unsigned attributes. The result
  // keeps the reader's order: version, issuerAndSerialNumber, digestAlgorithm, [0],
  // digestEncryptionAlgorithm, signature, s, [1].
  const bool bSuccess = AddChildren(
      pNode_SignerInfo.get(),
      {pNode_Version.get(), pNode_IssuerAndSerialNumber, pNode_DigestAlgorithm.get(),
       pNode_SignedAttributes, pNode_DigestEncryptionAlgorithm.get(), pNode_Signature.get(),
       pNode_SignatureS.get(), pNode_UnsignedAttributes});
  VESK_CHECK_STEP(false == bSuccess, "AddChild", VESK_ERR_FAILED);
  // From here the SignerInfo owns every node, the caller's included.
  static_cast<void>(pNode_Version.release());
  static_cast<void>(pNode_DigestAlgorithm.release());
  static_cast<void>(pNode_DigestEncryptionAlgorithm.release());
  static_cast<void>(pNode_Signature.release());
  static_cast<void>(pNode_SignatureS.release());
  *ppNode_SignerInfo = pNode_SignerInfo.release();
  return VESK_OK;
}

// Builds SignedData from a version, a SET of one digestAlgorithm, a contentInfo, a [0] certificate
// and the caller's signerInfos node, which is taken only on success.
VESK_RESULT ConstructNode_SignedData(int nVersion, const char* pszDigestAlgOid,
                                     const char* pszDataTypeOid,
                                     const unsigned char* pbySourceData, int nSourceDataSize,
                                     FILE* fpSourceFile, bool bAttached,
                                     const unsigned char* pbyCert, int nCertSize,
                                     NodeEx* pNode_SignerInfos, NodeEx** ppNode_SignedData) {
  VESK_CHECK_STEP(NULL == pszDigestAlgOid || NULL == pszDataTypeOid || NULL == pbyCert ||
                      nCertSize <= 0 || NULL == pNode_SignerInfos || NULL == ppNode_SignedData ||
                      (bAttached && nSourceDataSize < 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  NodePtr pNode_Version(NewVersionNode(nVersion));
  VESK_CHECK_STEP(NULL == pNode_Version, "new NodeEx(version)", VESK_ERR_FAILED);
  VESK_STEP_OK("New memory");

  NodeEx* pNode_DigestAlgorithm = NULL;
  // The digest algorithm carries NULL parameters, as in the SignerInfo.
  VESK_RESULT nResult = ConstructNode_AlgorithmIdentifier(
      pszDigestAlgOid, kNullParameters, sizeof(kNullParameters), &pNode_DigestAlgorithm);
  NodePtr pNode_DigestAlgorithmOwner(pNode_DigestAlgorithm);
  VESK_CHECK_CALL(nResult, "ConstructNode_ObjectIdentifier(digestAlgorithm)", nResult);
  NodePtr pNode_DigestAlgorithmSet(NewNode(kTagSet));
  VESK_CHECK_STEP(NULL == pNode_DigestAlgorithmSet, "new NodeEx(digestAlgorithmSet)",
                  VESK_ERR_FAILED);
  bool bSuccess = AddChildren(pNode_DigestAlgorithmSet.get(), {pNode_DigestAlgorithm});
  VESK_CHECK_STEP(false == bSuccess, "AddChild", VESK_ERR_FAILED);
  static_cast<void>(pNode_DigestAlgorithmOwner.release());

  NodeEx* pNode_DataType = NULL;
  nResult = ConstructNode_ObjectIdentifier(pszDataTypeOid, &pNode_DataType);
  NodePtr pNode_DataTypeOwner(pNode_DataType);
  VESK_CHECK_CALL(nResult, "ConstructNode_ObjectIdentifier", nResult);

  NodePtr pNode_ContentInfoContext;
  if (bAttached) {
    // An attached message needs bytes or a file; when both are given, the bytes are used.
    CHECK_STEP_AS(NULL == pbySourceData && NULL == fpSourceFile,
                  "Check source data or file is not NUL", VESK_ERR_FAILED,
                  "NULL == pbySourceData && NULL == fpSourceFile");
    NodePtr pNode_SourceData;
    if (NULL != pbySourceData) {
      pNode_SourceData.reset(
          NewLeaf(kTagOctetString, pbySourceData, static_cast<size_t>(nSourceDataSize)));
    } else {
      // The whole file from offset 0, wherever the caller left its position; a file that
      // cannot be sized (a pipe) is refused rather than declared at a wrong length.
      unsigned int nSourceFileSize = 0;
      nResult = GetFileSize_Ex(fpSourceFile, &nSourceFileSize);
      VESK_CHECK_CALL(nResult, "GetFileSize_Ex", nResult);
      // Every length of the message is counted in an int when it is written.
      VESK_CHECK_STEP(nSourceFileSize > static_cast<unsigned int>(INT_MAX),
                      "Check source file size", VESK_ERR_FAILED);
      pNode_SourceData.reset(NewNode(kTagOctetString));
      if (NULL != pNode_SourceData) {
        // The node holds no buffer. Its content is given as the file and a span of nSourceFileSize
        // bytes starting at offset 0.
        pNode_SourceData->File = fpSourceFile;
        pNode_SourceData->StartPosition = 0;
        pNode_SourceData->ValueLength = nSourceFileSize;
        pNode_SourceData->ValueSize = nSourceFileSize;
      }
    }
    VESK_CHECK_STEP(NULL == pNode_SourceData, "new NodeEx(sourceData)", VESK_ERR_FAILED);
    pNode_ContentInfoContext.reset(NewNode(kTagContext0));
    VESK_CHECK_STEP(NULL == pNode_ContentInfoContext, "new NodeEx(contentInfoContext)",
                    VESK_ERR_FAILED);
    bSuccess = AddChildren(pNode_ContentInfoContext.get(), {pNode_SourceData.get()});
    VESK_CHECK_STEP(false == bSuccess, "AddChild", VESK_ERR_FAILED);
    static_cast<void>(pNode_SourceData.release());
  }
  NodePtr pNode_ContentInfo(NewNode(kTagSequence));
  VESK_CHECK_STEP(NULL == pNode_ContentInfo, "new NodeEx(contentInfo)", VESK_ERR_FAILED);
  // When detached, pNode_ContentInfoContext is NULL, so the contentInfo holds only the type OID.
  bSuccess = AddChildren(pNode_ContentInfo.get(),
                         {pNode_DataTypeOwner.get(), pNode_ContentInfoContext.get()});
  VESK_CHECK_STEP(false == bSuccess, "AddChild", VESK_ERR_FAILED);
  static_cast<void>(pNode_DataTypeOwner.release());
  static_cast<void>(pNode_ContentInfoContext.release());

  // The certificate's DER becomes the [0] leaf's content, so certificates [0] holds exactly one
  // certificate element.
  NodePtr pNode_ContextCert(NewLeaf(kTagContext0, pbyCert, static_cast<size_t>(nCertSize)));
  VESK_CHECK_STEP(NULL == pNode_ContextCert, "new NodeEx(contextCert)", VESK_ERR_FAILED);

  NodePtr pNode_SignedData(NewNode(kTagSequence));
  VESK_CHECK_STEP(NULL == pNode_SignedData, "new NodeEx(signedData)", VESK_ERR_FAILED);
  // No crls are written. The order matches what WalkSignedData reads: version, SET, contentInfo,
  // [0], signerInfos.
  bSuccess = AddChildren(pNode_SignedData.get(),
                         {pNode_Version.get(), pNode_DigestAlgorithmSet.get(),
                          pNode_ContentInfo.get(), pNode_ContextCert.get(), pNode_SignerInfos});
  VESK_CHECK_STEP(false == bSuccess, "AddChild", VESK_ERR_FAILED);
  static_cast<void>(pNode_Version.release());
  static_cast<void>(pNode_DigestAlgorithmSet.release());
  static_cast<void>(pNode_ContentInfo.release());
  static_cast<void>(pNode_ContextCert.release());
  *ppNode_SignedData = pNode_SignedData.release();
  return VESK_OK;
}

namespace {

// The DER of certificate bytes, PEM or strict DER as ReadX509PemOrDer reads them. A key
// container may hold its certificate as PEM text, which nothing could read inside a SignedData.
[[nodiscard]] VESK_RESULT CertificateDer(const char* pszOperation, const unsigned char* pbyCert,
                                         int nCertSize, Bytes* pOut, int* pnOutSize) {
  // The BIO reads the caller's bytes in place, and nothing of them is kept after return.
  cryptoext::BioPtr pBioCert(BIO_new_mem_buf(pbyCert, nCertSize));
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == pBioCert, "BIO_new_mem_buf", VESK_ERR_FAILED);
  cryptoext::X509Ptr pX509Cert(ReadX509PemOrDer(pBioCert.get(), NULL));
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == pX509Cert, "d2i_X509_bio", VESK_ERR_FAILED);

  unsigned char* pbyDer = NULL;
  int nDerSize = 0;
  const VESK_RESULT nResult =
      I2dToNew(pszOperation, "i2d_X509", "nCertDerSize <= 0", true, i2d_X509,
               static_cast<const X509*>(pX509Cert.get()), &pbyDer, &nDerSize);
  if (VESK_OK != nResult) return nResult;
  pOut->reset(pbyDer);
  *pnOutSize = nDerSize;
  return VESK_OK;
}

}  // namespace

// Builds the whole ContentInfo and writes it to memory when ppbyPKCS7 is set, otherwise to
// fpOutFile. With neither, the message is built, freed and VESK_OK is returned. The attribute
// nodes are freed on every failure.
VESK_RESULT Encode_PKCS7Signature(const unsigned char* pbyCert, int nCertSize,
                                  const unsigned char* pbySourceData, int nSourceDataSize,
                                  FILE* fpSourceFile, bool bAttached,
                                  const char* pszContentTypeOid, const char* pszDataTypeOid,
                                  const char* pszDigestAlgOid, NodeEx* pNode_SignedAttributes,
                                  const char* pszDigestEncryptionAlgOid,
                                  const unsigned char* pbySignature, int nSignatureSize,
                                  unsigned long fSignatureEncodedType,
                                  NodeEx* pNode_UnsignedAttributes, unsigned char** ppbyPKCS7,
                                  int* pnPKCS7Size, FILE* fpOutFile, int* pnOutFileSize) {
  // The attribute nodes are this call's from the start: the message takes them, or they go.
  NodePtr pNode_SignedAttributesOwner(pNode_SignedAttributes);
  NodePtr pNode_UnsignedAttributesOwner(pNode_UnsignedAttributes);
  VESK_CHECK_STEP(NULL == pbyCert || nCertSize <= 0 || NULL == pszContentTypeOid ||
                      NULL == pszDataTypeOid || NULL == pszDigestAlgOid ||
                      NULL == pszDigestEncryptionAlgOid ||
                      (NULL != ppbyPKCS7 && NULL == pnPKCS7Size),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  Bytes pbyCertDer;
  int nCertDerSize = 0;
  // The certificate is converted first: PEM input becomes DER, and the issuer, the serial and the
  // [0] certificate all come from that one DER.
  VESK_RESULT nResult = CertificateDer(__func__, pbyCert, nCertSize, &pbyCertDer, &nCertDerSize);
  if (VESK_OK != nResult) return nResult;

  unsigned char* pbyIssuer = NULL;
  int nIssuerSize = 0;
  nResult = GetIssuerFromCert(pbyCertDer.get(), nCertDerSize, &pbyIssuer, &nIssuerSize);
  Bytes pbyIssuerOwner(pbyIssuer);
  VESK_CHECK_CALL(nResult, "GetIssuerFromCert", nResult);
  unsigned char* pbySerialNumber = NULL;
  int nSerialNumberSize = 0;
  nResult = GetSerialNumberFromCert(pbyCertDer.get(), nCertDerSize, &pbySerialNumber,
                                    &nSerialNumberSize);
  Bytes pbySerialNumberOwner(pbySerialNumber);
  VESK_CHECK_CALL(nResult, "GetSerialNumberFromCert", nResult);

  NodeEx* pNode_IssuerAndSerialNumber = NULL;
  nResult = ConstructNode_IssuerAndSerialNumber(pbyIssuer, nIssuerSize, pbySerialNumber,
                                                nSerialNumberSize, &pNode_IssuerAndSerialNumber);
  NodePtr pNode_IssuerAndSerialNumberOwner(pNode_IssuerAndSerialNumber);
  VESK_CHECK_CALL(nResult, "ConstructNode_IssuerAndSerialNumber", nResult);

  NodeEx* pNode_SignerInfo = NULL;
  // SignerInfo version 1. On failure the three caller nodes are still held by this call's owners
  // and are freed at return.
  nResult = ConstructNode_SignerInfo(1, pNode_IssuerAndSerialNumber, pszDigestAlgOid,
                                     pNode_SignedAttributes, pszDigestEncryptionAlgOid,
                                     pbySignature, nSignatureSize, fSignatureEncodedType,
                                     pNode_UnsignedAttributes, &pNode_SignerInfo);
  VESK_CHECK_CALL(nResult, "ConstructNode_SignerInfo", nResult);
  NodePtr pNode_SignerInfoOwner(pNode_SignerInfo);
  // These owners are released only now, because the SignerInfo holds their nodes once the call has
  // succeeded.
  static_cast<void>(pNode_IssuerAndSerialNumberOwner.release());
  static_cast<void>(pNode_SignedAttributesOwner.release());
  static_cast<void>(pNode_UnsignedAttributesOwner.release());

  NodePtr pNode_SignerInfoSet(NewNode(kTagSet));
  VESK_CHECK_STEP(NULL == pNode_SignerInfoSet, "new NodeEx(SignerInfoSet)", VESK_ERR_FAILED);
  // The set holds this one SignerInfo.
  const bool bSuccess = AddChildren(pNode_SignerInfoSet.get(), {pNode_SignerInfo});
  VESK_CHECK_STEP(false == bSuccess, "AddChild", VESK_ERR_FAILED);
  static_cast<void>(pNode_SignerInfoOwner.release());

  NodeEx* pNode_SignedData = NULL;
  nResult = ConstructNode_SignedData(1, pszDigestAlgOid, pszDataTypeOid, pbySourceData,
                                     nSourceDataSize, fpSourceFile, bAttached, pbyCertDer.get(),
                                     nCertDerSize, pNode_SignerInfoSet.get(), &pNode_SignedData);
  VESK_CHECK_CALL(nResult, "ConstructNode_SignedData", nResult);
  NodePtr pNode_SignedDataOwner(pNode_SignedData);
  static_cast<void>(pNode_SignerInfoSet.release());

  NodeEx* pNode_ContentInfo = NULL;
  // The content type OID wraps the SignedData. The ContentInfo owns pNode_SignedData only on
  // success, so its owner is released after the check.
  nResult = ConstructNode_ContentInfo(pszContentTypeOid, pNode_SignedData, &pNode_ContentInfo);
  VESK_CHECK_CALL(nResult, "ConstructNode_ContentInfo", nResult);
  NodePtr pNode_ContentInfoOwner(pNode_ContentInfo);
  static_cast<void>(pNode_SignedDataOwner.release());

  if (NULL != ppbyPKCS7) {
    unsigned char* pbyPKCS7 = NULL;
    int nPKCS7Size = 0;
    int nCurrentDeepLevel = 0;
    nResult = EncodeASN1ToMemory(pNode_ContentInfo, &pbyPKCS7, &nPKCS7Size, &nCurrentDeepLevel);
    Bytes pbyPKCS7Owner(pbyPKCS7);
    VESK_CHECK_CALL(nResult, "EncodeASN1ToMemory", nResult);
    *ppbyPKCS7 = pbyPKCS7Owner.release();
    *pnPKCS7Size = nPKCS7Size;
  } else if (NULL != fpOutFile) {
    // The file encoder counts in an int and would fail only after writing 2 GiB.
    VESK_CHECK_STEP(pNode_ContentInfo->GetTotalRequiredSize() > static_cast<uint64_t>(INT_MAX),
                    "Check encoded size", VESK_ERR_FAILED);
    int nWritten = 0;
    int nCurrentDeepLevel = 0;
    // nWritten is reported only when pnOutFileSize is given.
    nResult = EncodeASN1ToFile(pNode_ContentInfo, fpOutFile, &nWritten, &nCurrentDeepLevel);
    VESK_CHECK_CALL(nResult, "EncodeASN1ToFile", nResult);
    if (NULL != pnOutFileSize) *pnOutFileSize = nWritten;
  }
  return VESK_OK;
}
