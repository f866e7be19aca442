// RSADataSigning.cpp: digests by NID of data and files, the digest OID table, and RSA
// signatures (PKCS#1 v1.5 and PKCS#7 SignedData) of data and files.
#include "RSADataSigning.h"

#include <limits.h>
#include <string.h>

#include <memory>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "Base64Utility.h"
#include "CertificateOperations.h"
#include "CertificateReading.h"
#include "Misc.h"
#include "PKCS7SignedDataOperations.h"
#include "SignedDataReader.h"
#include "TraceStep.h"
#include "ossl_ptr.h"
#include "sm_content_types.h"
#include "vesk_zlog.h"
#include "wiped_memory.h"

namespace {

// Files are digested in blocks of this many bytes from one reused buffer.
constexpr unsigned int BLOCK_SIZE = 16384;

// rsaEncryption: the digest-encryption OID of every row when the caller does not ask for the
// accurate one, and of the SHA-1 row even then.
const char kRsaEncryptionOID[] = "1.2.840.113549.1.1.1";

// One row of the digest table. FindHashAlgorithm picks a row by NID, LookUpDigest turns it into
// the library digest, and GetAlgOIDbyHashNID copies its two OID texts out.
struct HashAlgorithm {
  // The library object number that callers pass as nHashNID. It is matched by equality, and no two
  // rows share one.
  int nNID;
  // The text that LookUpDigest logs at info level each time this row is chosen.
  const char* pszTrace;
  // The dotted digest-algorithm OID that GetAlgOIDbyHashNID hands out.
  const char* pszDigestOID;
  // The digest-encryption OID handed out when the caller asks for the accurate one. The SHA-1 row
  // holds plain rsaEncryption here as well.
  const char* pszDigestEncryptionOID;
  // Returns the library's digest object. It is called at every lookup, and what it returns is not
  // released.
  const EVP_MD* (*pfnDigest)(void);
};

// Five rows: MD5, SHA-1, SHA-256, SHA-384 and SHA-512. Any other NID is refused wherever this
// table is consulted. The library PKCS#7 signer uses SignedDataDigest instead, which has no MD5
// entry.
const HashAlgorithm kHashAlgorithms[] = {
    {NID_md5, "Hash algorithm:MD5", "1.2.840.113549.2.5", "1.2.840.113549.1.1.4", EVP_md5},
    {NID_sha1, "Hash algorithm:SHA1", "1.3.14.3.2.26", kRsaEncryptionOID, EVP_sha1},
    {NID_sha256, "Hash algorithm:SHA256", "2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11",
     EVP_sha256},
    {NID_sha384, "Hash algorithm:SHA384", "2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.12",
     EVP_sha384},
    {NID_sha512, "Hash algorithm:SHA512", "2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13",
     EVP_sha512},
};

// A linear scan that returns a pointer into the static table, never to be freed, or NULL when no
// row has the NID.
const HashAlgorithm* FindHashAlgorithm(int nHashNID) {
  for (const HashAlgorithm& row : kHashAlgorithms) {
    if (row.nNID == nHashNID) return &row;
  }
  return NULL;
}

// The digest of nHashNID, with the trace lines of pszOperation; an NID outside the table fails
// with nUnsupported.
[[nodiscard]] VESK_RESULT LookUpDigest(const char* pszOperation, int nHashNID,
                                       VESK_RESULT nUnsupported, const EVP_MD** ppEvpMD) {
  // The same table decides support for GetEVPMDbyNID, CalculateDataHash and, through them, every
  // signer and verifier.
  const HashAlgorithm* pAlgorithm = FindHashAlgorithm(nHashNID);
  if (NULL == pAlgorithm) {
    TRACE(TRACE_LEVEL_INFO, "Unsupported hash algorithm NID:%d", nHashNID);
    // The caller chooses the failure code: GetEVPMDbyNID passes VESK_ERR_BAD_HASH_ALG and
    // CalculateDataHash passes VESK_ERR_INVALID_ARG, so the same unknown NID yields different
    // codes.
    return TraceStepFailed(__FILE__, __LINE__, pszOperation, "Invalid hash NID", nUnsupported,
                           "true");
  }
  TRACE(TRACE_LEVEL_INFO, "%s", pAlgorithm->pszTrace);
  *ppEvpMD = pAlgorithm->pfnDigest();
  // *ppEvpMD is written only on this path; on failure it stays as the caller left it.
  return VESK_OK;
}

using cryptoext::MdCtxPtr;
using cryptoext::WipedBuffer;

}  // namespace

// Hands out two new NUL-terminated array-new texts, the digest OID and the digest-encryption OID,
// for a table NID. Both are released by the caller with delete[] and are written only when the
// call returns VESK_OK.
VESK_RESULT GetAlgOIDbyHashNID(int nHashNID, char** ppszDigestOID,
                               char** ppszDigestEncryptionOID, bool bAccurate) {
  VESK_CHECK_STEP(NULL == ppszDigestOID || NULL == ppszDigestEncryptionOID, "Check parameter",
                  VESK_ERR_INVALID_ARG);

  // Both buffers are allocated before the NID is checked. The unique_ptrs free them on every early
  // return, so a failure leaks nothing and leaves both outputs untouched.
  std::unique_ptr<char[]> pszDigestOID(NewZeroedArray<char>(HASH_OID_BUFFER_SIZE));
  VESK_CHECK_STEP(NULL == pszDigestOID, "New memory", VESK_ERR_FAILED);
  std::unique_ptr<char[]> pszDigestEncryptionOID(NewZeroedArray<char>(HASH_OID_BUFFER_SIZE));
  VESK_CHECK_STEP(NULL == pszDigestEncryptionOID, "New memory", VESK_ERR_FAILED);

  const HashAlgorithm* pAlgorithm = FindHashAlgorithm(nHashNID);
  if (NULL == pAlgorithm) {
    TRACE(TRACE_LEVEL_ERROR, "The algorithm is not supported");
    // An unknown NID returns VESK_ERR_BAD_HASH_ALG directly, without the step trace that the
    // parameter checks write.
    return VESK_ERR_BAD_HASH_ALG;
  }
  // The texts are far shorter than the buffers, which stay NUL-terminated.
  strncpy(pszDigestOID.get(), pAlgorithm->pszDigestOID, HASH_OID_BUFFER_SIZE - 1);
  strncpy(pszDigestEncryptionOID.get(), pAlgorithm->pszDigestEncryptionOID,
          HASH_OID_BUFFER_SIZE - 1);

  // With bAccurate false every row reports rsaEncryption. For SHA-256 the accurate text is
  // 1.2.840.113549.1.1.11 and the inaccurate one is 1.2.840.113549.1.1.1.
  if (!bAccurate) {
    TRACE(TRACE_LEVEL_INFO, "User defines unaccurate digest encryption algorithm");
    // The row's own text is wiped before the shorter rsaEncryption text is copied in, so no tail
    // of it can remain.
    memset(pszDigestEncryptionOID.get(), 0, HASH_OID_BUFFER_SIZE);
    strncpy(pszDigestEncryptionOID.get(), kRsaEncryptionOID, HASH_OID_BUFFER_SIZE - 1);
  }

  *ppszDigestOID = pszDigestOID.release();
  *ppszDigestEncryptionOID = pszDigestEncryptionOID.release();
  return VESK_OK;
}

// Stores the library's static digest object; the caller holds no reference and releases nothing.
VESK_RESULT GetEVPMDbyNID(int nHashNID, const EVP_MD** ppEvpMD) {
  VESK_CHECK_STEP(NULL == ppEvpMD, "Check parameter", VESK_ERR_INVALID_ARG);
  // An NID outside the table is reported as VESK_ERR_BAD_HASH_ALG.
  return LookUpDigest(__func__, nHashNID, VESK_ERR_BAD_HASH_ALG, ppEvpMD);
}

// Hands out the one-shot digest of a memory buffer in a new WipedBuffer-owned array of exactly the
// digest's size. Empty data is digested too: NULL with length 0 passes the check and is replaced
// by NonNullInput for the library.
VESK_RESULT CalculateDataHash(unsigned char* pbySourceData, int nSourceDataSize, int nHashNID,
                              unsigned char** ppbyHashValue, int* pnHashValueSize) {
  // A negative size, or NULL data with a positive size, is refused before any lookup, so the cast
  // to size_t below never sees a negative value.
  VESK_CHECK_STEP(NULL == ppbyHashValue || NULL == pnHashValueSize || nSourceDataSize < 0 ||
                      (NULL == pbySourceData && nSourceDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const EVP_MD* pEvpMD = NULL;
  // Here an unsupported NID comes back as VESK_ERR_INVALID_ARG, not VESK_ERR_BAD_HASH_ALG.
  const VESK_RESULT nRet = LookUpDigest(__func__, nHashNID, VESK_ERR_INVALID_ARG, &pEvpMD);
  if (VESK_OK != nRet) return nRet;

  // The size comes from the digest itself, for example 32 bytes for SHA-256 or 64 for SHA-512. The
  // same number is reported to the caller.
  const int nHashSize = EVP_MD_get_size(pEvpMD);
  VESK_CHECK_STEP_SSL(nHashSize <= 0, "EVP_MD_size", VESK_ERR_FAILED);

  // The output buffer is released through WipedBuffer on every failure below; release() hands it
  // over only after EVP_Digest has succeeded.
  WipedBuffer hashValue(static_cast<size_t>(nHashSize));
  VESK_CHECK_STEP(NULL == hashValue.get(), "New memory", VESK_ERR_FAILED);
  TRACE(TRACE_LEVEL_INFO, "Source data size : %d", nSourceDataSize);

  unsigned int nDigestSize = 0;
  const int nResult =
      EVP_Digest(NonNullInput(pbySourceData), static_cast<size_t>(nSourceDataSize),
                 hashValue.get(), &nDigestSize, pEvpMD, NULL);
  // EVP_Digest returns 1 on success. Any other value leaves both outputs unset.
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_Digest", VESK_ERR_FAILED);

  TRACE(TRACE_LEVEL_INFO, "Hash value size : %d", nHashSize);
  *ppbyHashValue = hashValue.release();
  *pnHashValueSize = nHashSize;
  return VESK_OK;
}

// Digests a whole file in 16384-byte blocks through one EVP_MD_CTX, reading as many bytes as
// GetFileSize_Ex reports. It hands out a new buffer of the digest's size.
VESK_RESULT CalculateFileHash(FILE* fpSourceFile, int nHashNID, unsigned char** ppbyHashValue,
                              int* pnHashValueSize) {
  VESK_CHECK_STEP(NULL == fpSourceFile || NULL == ppbyHashValue || NULL == pnHashValueSize,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const EVP_MD* pEvpMD = NULL;
  VESK_RESULT nRet = GetEVPMDbyNID(nHashNID, &pEvpMD);
  // Passes on GetEVPMDbyNID's own code, so an unknown NID is VESK_ERR_BAD_HASH_ALG here.
  VESK_CHECK_CALL_SSL(nRet, "GetEVPMDbyNID", nRet);

  // The context is freed by MdCtxPtr on every return, including mid-loop failures.
  MdCtxPtr pMDCtx(EVP_MD_CTX_new());
  VESK_CHECK_STEP_SSL(NULL == pMDCtx, "EVP_MD_CTX_create", VESK_ERR_FAILED);

  int nResult = EVP_DigestInit_ex(pMDCtx.get(), pEvpMD, NULL);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DigestInit_ex", VESK_ERR_FAILED);

  unsigned int nFileSize = 0;
  // The size is taken once, before reading. The loop then digests exactly that many bytes, and any
  // bytes past that count are not digested.
  nRet = GetFileSize_Ex(fpSourceFile, &nFileSize);
  VESK_CHECK_CALL(nRet, "GetFileSize_Ex", nRet);
  TRACE(TRACE_LEVEL_INFO, "SourceFile size: %u", nFileSize);

  // One block buffer is reused for every read; it is wiped and freed when the function returns.
  WipedBuffer readBuffer(BLOCK_SIZE);
  VESK_CHECK_STEP(NULL == readBuffer.get(), "New memory", VESK_ERR_FAILED);

  // The count is unsigned: every size that GetFileSize_Ex reports (below 4 GiB) is digested.
  unsigned int nTotalRead = 0;
  // Example: a 40000-byte file is read as 16384, 16384 and 7232 bytes. An empty file runs no
  // iteration and yields the digest of empty input.
  while (nTotalRead < nFileSize) {
    const unsigned int nBytesToAsk =
        (nFileSize - nTotalRead < BLOCK_SIZE) ? nFileSize - nTotalRead : BLOCK_SIZE;
    // fread may return fewer bytes than asked. A short but positive read is digested and counted,
    // and the next iteration asks for the rest.
    const long nBytesOfRead = static_cast<long>(fread(readBuffer.get(), 1, nBytesToAsk, fpSourceFile));
    // A read of 0 bytes means the file ended before its reported size, or the stream failed.
    // Either case is VESK_ERR_READ_FAULT, and the partial digest is discarded with the context.
    VESK_CHECK_STEP(nBytesOfRead <= 0 || ferror(fpSourceFile), "fread", VESK_ERR_READ_FAULT);
    nResult = EVP_DigestUpdate(pMDCtx.get(), readBuffer.get(), static_cast<size_t>(nBytesOfRead));
    VESK_CHECK_STEP_SSL(1!= nResult, "EVP_DigestUpdate", VESK_ERR_FAILED);
    // Adding at most BLOCK_SIZE per step cannot pass nFileSize, because each request is capped at
    // the bytes that remain.
    nTotalRead += static_cast<unsigned int>(nBytesOfRead);
  }

  const int nHashSize = EVP_MD_get_size(pEvpMD);
  VESK_CHECK_STEP_SSL(nHashSize <= 0, "EVP_MD_size", VESK_ERR_FAILED);

  WipedBuffer hashValue(static_cast<size_t>(nHashSize));
  VESK_CHECK_STEP(NULL == hashValue.get(), "New memory", VESK_ERR_FAILED);

  unsigned int nDigestSize = 0;
  // nDigestSize is filled by the library, but the size reported to the caller is the one from
  // EVP_MD_get_size.
  nResult = EVP_DigestFinal_ex(pMDCtx.get(), hashValue.get(), &nDigestSize);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DigestFinal_ex", VESK_ERR_FAILED);

  *ppbyHashValue = hashValue.release();
  *pnHashValueSize = nHashSize;
  return VESK_OK;
}

// ---- Signatures ----

namespace {

using cryptoext::BioPtr;
using cryptoext::Pkcs7Ptr;
using cryptoext::PkeyPtr;
using cryptoext::RsaPtr;
using cryptoext::X509Ptr;
using Bytes = std::unique_ptr<unsigned char[]>;

// A stack of certificates that the library lent out: the stack is freed, its members are not.
void FreeStackOnly(STACK_OF(X509)* pStack) { sk_X509_free(pStack); }
using X509StackView = cryptoext::OsslPtr<STACK_OF(X509), FreeStackOnly>;

// The library's PKCS#7 flags the operations use.
// Signing of data in binary mode: the content is signed as given, never rewritten as text.
constexpr int kSignAttachedFlags = PKCS7_NOATTR | PKCS7_BINARY;                   // 0x180
// Like the attached flags, plus PKCS7_DETACHED: the message carries the signature only, and the
// verifier must be given the content separately.
constexpr int kSignDetachedFlags = PKCS7_NOATTR | PKCS7_BINARY | PKCS7_DETACHED;  // 0x1C0
// Verification never checks the signer's chain. A detached check given a message that carries
// content itself fails ("content and data present") instead of ignoring the caller's data.
constexpr int kVerifyAttachedFlags = PKCS7_NOATTR | PKCS7_NOVERIFY;  // 0x120
// PKCS7_NO_DUAL_CONTENT makes a detached check refuse a message that embeds content.
// PKCS7_NOVERIFY skips the signer's certificate chain.
constexpr int kVerifyDetachedFlags =
    PKCS7_NO_DUAL_CONTENT | PKCS7_NOATTR | PKCS7_DETACHED | PKCS7_NOVERIFY;  // 0x10160

// What is signed or verified: bytes in memory or a whole file.
struct SignedInput {
  // Selects which members are meaningful: fpFile when true, pbyData and nDataSize when false.
  bool bFile;
  // Borrowed from the caller and never freed here.
  const unsigned char* pbyData;
  // Checked by InputGiven before use: it must not be negative.
  int nDataSize;
  // A stdio handle owned by the caller, who also closes it.
  FILE* fpFile;
};

// Wraps caller memory without copying; the SignedInput must not outlive the bytes.
SignedInput DataInput(const unsigned char* pbyData, int nDataSize) {
  return SignedInput{false, pbyData, nDataSize, NULL};
}
// Wraps a caller's file. Its reading is left to CalculateFileHash, which is its only reader here.
SignedInput FileInput(FILE* fpFile) { return SignedInput{true, NULL, 0, fpFile}; }

// True when the input can be read: a file, or a length of 0 or more whose bytes are there (a
// negative length is never handed on: the library's memory streams would measure it with
// strlen).
[[nodiscard]] bool InputGiven(const SignedInput& in) {
  // A file input needs only a handle; whether it can be read shows later, in the digest.
  if (in.bFile) return NULL != in.fpFile;
  // Examples: (NULL, 0) is accepted as empty data, (NULL, 5) is refused, and (p, -1) is refused.
  return in.nDataSize >= 0 && (NULL != in.pbyData || 0 == in.nDataSize);
}

// The PKCS#1 members of data and of files run the same procedures; they differ in the names of
// the members that call one another, which are also the step names of their callers' lines.
struct Pkcs1Family {
  // The name used as the operation of the inner PKCS#1 signer, so its trace lines carry the public
  // member's name.
  const char* pszSignByPrivateKey;
  // The name under which the Base64 signers report the PKCS#12 signing step.
  const char* pszSignByPFX;
  // The operation name given to VerifyPkcs1 when a certificate object is at hand.
  const char* pszVerifyByX509;
  // The operation name given to VerifyPkcs1ByDERCert from the Base64 verifier.
  const char* pszVerifyByDERCert;
  const char* pszVerifyByDERCertStep;  // the step of the Base64 verifier that calls it
  // The step name logged when the Base64 certificate text does not decode.
  const char* pszCertTextStep;
  // The step name logged when the Base64 signature text does not decode.
  const char* pszSignatureTextStep;
};

// For data, the DER verifier's operation name and step name are the same text.
const Pkcs1Family kDataFamily = {"RSA_SignData_PKCS1_ByPrivateKey",
                                 "RSA_SignData_PKCS1_ByPFX",
                                 "RSA_VerifyDataSignature_PKCS1_ByX509",
                                 "RSA_VerifyDataSignature_DERPKCS1_ByDERCert",
                                 "RSA_VerifyDataSignature_DERPKCS1_ByDERCert",
                                 "Base64DecodeEx(pszBase64CertContent)",
                                 "Base64DecodeEx(pszBase64Signature)"};
// For files, the step differs from the DER verifier's operation name: "ByCertContent" against
// "ByDERCertContent".
const Pkcs1Family kFileFamily = {"RSA_SignFile_PKCS1_ByPrivateKey",
                                 "RSA_SignFile_PKCS1_ByPFX",
                                 "RSA_VerifyFileSignature_PKCS1_ByX509",
                                 "RSA_VerifyFileSignature_PKCS1_ByDERCertContent",
                                 "RSA_VerifyFileSignature_PKCS1_ByCertContent",
                                 "Base64DecodeEx(CertContent)",
                                 "Base64DecodeEx(Signature)"};

// The family follows the kind of input alone, so a helper that takes a SignedInput picks the right
// names without a further argument.
const Pkcs1Family& FamilyOf(const SignedInput& in) { return in.bFile ? kFileFamily : kDataFamily; }

// The length of a NUL-terminated text as the int the Base64 decoder takes; -1 (which the decoder
// refuses) for a text too long to count.
[[nodiscard]] int TextLength(const char* pszText) {
  // The strlen result is checked against INT_MAX before narrowing, so a huge text becomes -1
  // rather than a wrapped length.
  const size_t nLength = strlen(pszText);
  return nLength > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(nLength);
}

// The nHashNID digest of the input. A verifier of data reports every digest failure as
// VESK_ERR_FAILED; the other callers pass the digest's own code on.
[[nodiscard]] VESK_RESULT DigestInput(const char* pszOperation, const SignedInput& in, int nHashNID,
                                      bool bVerifyingData, WipedBuffer<>* pDigest) {
  // A file is digested block by block from the caller's handle.
  if (in.bFile) {
    const VESK_RESULT nResult =
        CalculateFileHash(in.fpFile, nHashNID, pDigest->out(), pDigest->size_out());
    // The digest's own code is returned for file inputs, whatever bVerifyingData says.
    VESK_CHECK_OP_CALL(pszOperation, nResult, "CalculateFileHash", nResult);
    return VESK_OK;
  }
  const VESK_RESULT nResult =
      CalculateDataHash(const_cast<unsigned char*>(in.pbyData), in.nDataSize, nHashNID,
                        pDigest->out(), pDigest->size_out());
  // Only verifiers of in-memory data collapse digest errors into VESK_ERR_FAILED. Signers, and the
  // detached PKCS#7 file checker, see the digest's own code.
  VESK_CHECK_OP_CALL(pszOperation, nResult, "CalculateDataHash",
                     bVerifyingData ? VESK_ERR_FAILED : nResult);
  return VESK_OK;
}

// PKCS#1 signing: RSA_sign over the input's digest.
template <class SizeT>
[[nodiscard]] VESK_RESULT SignPkcs1(const char* pszOperation, const SignedInput& in,
                                    RSA* pRsaPrivKey, int nHashNID, unsigned char** ppbySignature,
                                    SizeT* pnSignatureSize) {
  // A key with no modulus is refused here, before RSA_size would be asked about it.
  VESK_CHECK_OP_STEP(pszOperation,
                     !InputGiven(in) || NULL == pRsaPrivKey || NULL == RSA_get0_n(pRsaPrivKey) ||
                         NULL == ppbySignature || NULL == pnSignatureSize,
                     "Check parameter", VESK_ERR_INVALID_ARG);

  WipedBuffer<> digest;
  // The digest is computed before any signature memory is allocated, so a bad NID or unreadable
  // file fails without touching the key.
  const VESK_RESULT nRet = DigestInput(pszOperation, in, nHashNID, false, &digest);
  if (VESK_OK != nRet) return nRet;

  // The signature is as long as the modulus: 256 bytes for a 2048-bit key. A non-positive size
  // leaves the buffer NULL and fails at the "New memory" step.
  const int nKeySize = RSA_size(pRsaPrivKey);
  Bytes signature(nKeySize > 0 ? NewZeroedArray<unsigned char>(static_cast<size_t>(nKeySize))
                               : NULL);
  VESK_CHECK_OP_STEP(pszOperation, NULL == signature, "New memory", VESK_ERR_FAILED);

  unsigned int nSignatureSize = 0;
  // RSA_sign wraps the digest in a DigestInfo for nHashNID before PKCS#1 v1.5 padding, so the NID
  // must be the one the digest was made with.
  const int nResult = RSA_sign(nHashNID, digest.get(), static_cast<unsigned int>(digest.size()),
                               signature.get(), &nSignatureSize, pRsaPrivKey);
  VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, "RSA_sign", VESK_ERR_FAILED);

  *ppbySignature = signature.release();
  *pnSignatureSize = static_cast<SizeT>(nSignatureSize);
  return VESK_OK;
}

// PKCS#1 verification: RSA_verify of the input's digest under the certificate's RSA key.
[[nodiscard]] VESK_RESULT VerifyPkcs1(const char* pszOperation, const SignedInput& in,
                                      X509* pX509Cert, int nHashNID,
                                      const unsigned char* pbySignature, int nSignatureSize) {
  // A signature of length 0 passes this check and is left for the verification to refuse.
  VESK_CHECK_OP_STEP(
      pszOperation,
      !InputGiven(in) || NULL == pX509Cert || NULL == pbySignature || nSignatureSize < 0,
      "Check parameter", VESK_ERR_INVALID_ARG);

  WipedBuffer<> digest;
  // The digest comes first, so an unsupported NID or unreadable input is reported before the
  // certificate's key is read.
  const VESK_RESULT nRet = DigestInput(pszOperation, in, nHashNID, true, &digest);
  if (VESK_OK != nRet) return nRet;

  // X509_get_pubkey hands out its own reference, which PkeyPtr releases.
  PkeyPtr pEvpPubKey(X509_get_pubkey(pX509Cert));
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == pEvpPubKey, "X509_get_pubkey", VESK_ERR_FAILED);
  // The steps keep the names of the library calls they stood for.
  const bool bRsaKey = EVP_PKEY_RSA == EVP_PKEY_get_base_id(pEvpPubKey.get());
  // Raising an error puts a reason on the queue, so the SSL trace of the step below logs it as the
  // library would have.
  if (!bRsaKey) ERR_raise(ERR_LIB_EVP, EVP_R_EXPECTING_AN_RSA_KEY);
  VESK_CHECK_OP_STEP_SSL_AS(pszOperation, !bRsaKey, "EVP_PKEY_get1_RSA", VESK_ERR_FAILED,
                            "NULL == pRsaPubKey");

  // RSAVerifyDigestPKCS1 returns 1 for a matching signature. Any other result, a mismatch or a
  // malformed signature alike, is VESK_ERR_BAD_SIGNATURE.
  const int nResult =
      RSAVerifyDigestPKCS1(pEvpPubKey.get(), nHashNID, digest.get(), digest.size(), pbySignature,
                           static_cast<size_t>(nSignatureSize));
  VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, "RSA_verify", VESK_ERR_BAD_SIGNATURE);
  return VESK_OK;
}

// PKCS#1 verification with the certificate as DER: d2i_X509, then the X509 member.
[[nodiscard]] VESK_RESULT VerifyPkcs1ByDERCert(const char* pszOperation, const SignedInput& in,
                                               const unsigned char* pbyCert, int nCertSize,
                                               int nHashNID, const unsigned char* pbySignature,
                                               int nSignatureSize) {
  // A size of 0 passes this check; ReadX509Der then decides whether the bytes hold a certificate.
  VESK_CHECK_OP_STEP(pszOperation, NULL == pbyCert || nCertSize < 0, "Check parameter",
                     VESK_ERR_INVALID_ARG);

  // Exactly one DER certificate and nothing after it: the bytes that verify are read as the
  // same certificate by every reader of the toolkit.
  X509Ptr pPubCert(ReadX509Der(pbyCert, static_cast<size_t>(nCertSize)));
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == pPubCert, "d2i_X509", VESK_ERR_FAILED);

  const Pkcs1Family& family = FamilyOf(in);
  // The inner call runs under the X509 member's name, and its failure is logged again under this
  // operation with that name as the step.
  const VESK_RESULT nResult = VerifyPkcs1(family.pszVerifyByX509, in, pPubCert.get(), nHashNID,
                                          pbySignature, nSignatureSize);
  VESK_CHECK_OP_CALL(pszOperation, nResult, family.pszVerifyByX509, nResult);
  return VESK_OK;
}

// PKCS#1 verification with the certificate's DER and the signature as Base64 texts.
[[nodiscard]] VESK_RESULT VerifyPkcs1Text(const char* pszOperation, const SignedInput& in,
                                          const char* pszBase64CertContent, int nHashNID,
                                          const char* pszBase64Signature) {
  VESK_CHECK_OP_STEP(pszOperation, NULL == pszBase64CertContent || NULL == pszBase64Signature,
                     "Check parameter", VESK_ERR_INVALID_ARG);
  const Pkcs1Family& family = FamilyOf(in);

  // Each decoded buffer is wrapped in Bytes before its result is checked, so whatever the decoder
  // handed out is freed on every return.
  unsigned char* pbyCert = NULL;
  int nCertSize = 0;
  VESK_RESULT nResult =
      Base64DecodeEx(pszBase64CertContent, TextLength(pszBase64CertContent), &pbyCert, &nCertSize);
  Bytes cert(pbyCert);
  VESK_CHECK_OP_CALL(pszOperation, nResult, family.pszCertTextStep, nResult);

  unsigned char* pbySignature = NULL;
  int nSignatureSize = 0;
  nResult = Base64DecodeEx(pszBase64Signature, TextLength(pszBase64Signature), &pbySignature,
                           &nSignatureSize);
  Bytes signature(pbySignature);
  VESK_CHECK_OP_CALL(pszOperation, nResult, family.pszSignatureTextStep, nResult);

  // The decoded certificate and signature stay owned here and are released after the DER verifier
  // returns.
  nResult = VerifyPkcs1ByDERCert(family.pszVerifyByDERCert, in, cert.get(), nCertSize, nHashNID,
                                 signature.get(), nSignatureSize);
  VESK_CHECK_OP_CALL(pszOperation, nResult, family.pszVerifyByDERCertStep, nResult);
  return VESK_OK;
}

// The key and certificate of a PKCS#12 file, with the "ParsePFXFile" step line of pszOperation.
[[nodiscard]] VESK_RESULT ParsePFXKeyAndCert(const char* pszOperation, FILE* fpPFXFile,
                                             const char* pszPassword, PkeyPtr* pKey,
                                             X509Ptr* pCert) {
  // ParsePFXFile fills these, and the smart pointers take them before the result is checked, so a
  // partial result on failure is still freed. The chain output is not asked for.
  EVP_PKEY* pEvpKey = NULL;
  X509* pX509Cert = NULL;
  const VESK_RESULT nResult = ParsePFXFile(fpPFXFile, pszPassword, &pEvpKey, &pX509Cert, NULL);
  pKey->reset(pEvpKey);
  pCert->reset(pX509Cert);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "ParsePFXFile", nResult);
  return VESK_OK;
}

// PKCS#12 key loading of the PKCS#1 signers: the file's key and certificate, the certificate
// allowed to sign, its RSA key.
[[nodiscard]] VESK_RESULT LoadPFXSigningKey(const char* pszOperation, FILE* fpPFXFile,
                                            const char* pszPassword, RsaPtr* pRsaKey,
                                            X509Ptr* pCert) {
  PkeyPtr key;
  X509Ptr cert;
  VESK_RESULT nResult = ParsePFXKeyAndCert(pszOperation, fpPFXFile, pszPassword, &key, &cert);
  if (VESK_OK != nResult) return nResult;

  // The certificate must allow digitalSignature before its key is used to sign.
  nResult = CheckX509KeyUsage(cert.get(), KU_DIGITAL_SIGNATURE, true);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "CheckX509KeyUsage", nResult);

  // EVP_PKEY_get1_RSA takes a new reference, held by RsaPtr, and returns NULL for a key that is
  // not RSA. Only after this step are both outputs moved to the caller; on any failure they are
  // left as given.
  RsaPtr pRsaPrivKey(EVP_PKEY_get1_RSA(key.get()));
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == pRsaPrivKey, "EVP_PKEY_get1_RSA", VESK_ERR_FAILED);
  *pRsaKey = std::move(pRsaPrivKey);
  *pCert = std::move(cert);
  return VESK_OK;
}

// PKCS#1 signing with the key of a PKCS#12 file.
template <class SizeT>
[[nodiscard]] VESK_RESULT SignPkcs1ByPFX(const char* pszOperation, const SignedInput& in,
                                         FILE* fpPFXFile, const char* pszPassword, int nHashNID,
                                         unsigned char** ppbySignature, SizeT* pnSignatureSize) {
  // Arguments are checked before the PKCS#12 file is read, so a bad call does not consume the
  // caller's file position.
  VESK_CHECK_OP_STEP(pszOperation,
                     !InputGiven(in) || NULL == ppbySignature || NULL == pnSignatureSize,
                     "Check parameter", VESK_ERR_INVALID_ARG);
  RsaPtr key;
  X509Ptr cert;
  const VESK_RESULT nRet = LoadPFXSigningKey(pszOperation, fpPFXFile, pszPassword, &key, &cert);
  if (VESK_OK != nRet) return nRet;

  const Pkcs1Family& family = FamilyOf(in);
  // The signature comes from the family's ByPrivateKey member, so the PFX signer and the direct
  // signer share one procedure.
  const VESK_RESULT nResult = SignPkcs1(family.pszSignByPrivateKey, in, key.get(), nHashNID,
                                        ppbySignature, pnSignatureSize);
  VESK_CHECK_OP_CALL(pszOperation, nResult, family.pszSignByPrivateKey, nResult);
  return VESK_OK;
}

// The Base64 text of a signature or message, with the caller's flags.
[[nodiscard]] VESK_RESULT EncodeSignedText(const char* pszOperation, const unsigned char* pbyBinary,
                                           int nBinarySize, unsigned long ulBase64Flags,
                                           char** ppszText, int* pnTextLength) {
  // Base64EncodeEx takes a non-const pointer; the bytes are only read.
  const VESK_RESULT nResult = Base64EncodeEx(const_cast<unsigned char*>(pbyBinary), nBinarySize,
                                             ppszText, pnTextLength, ulBase64Flags);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "Base64EncodeEx", nResult);
  return VESK_OK;
}

// Hands out the library's DER of an object (i2d) in a new array-new buffer.
template <class T>
[[nodiscard]] VESK_RESULT EncodeToArray(const char* pszOperation, const char* pszStep,
                                        const char* pszReason,
                                        int (*pfnEncode)(const T*, unsigned char**),
                                        const T* pObject, Bytes* pDer, int* pnDerSize) {
  // A first pass with a NULL cursor only measures. A result of 0 or less is a failure, logged with
  // pszReason.
  const int nSize = pfnEncode(pObject, NULL);
  VESK_CHECK_OP_STEP_SSL_AS(pszOperation, nSize <= 0, pszStep, VESK_ERR_FAILED, pszReason);
  Bytes der(NewZeroedArray<unsigned char>(static_cast<size_t>(nSize)));
  VESK_CHECK_OP_STEP(pszOperation, NULL == der, "New memory", VESK_ERR_FAILED);
  unsigned char* pbyCursor = der.get();
  // The library advances pbyCursor past what it wrote; der keeps the start of the buffer.
  const int nWritten = pfnEncode(pObject, &pbyCursor);
  // The second pass must write exactly the measured length; otherwise the buffer is dropped and
  // nothing is handed out.
  VESK_CHECK_OP_STEP_SSL_AS(pszOperation, nWritten != nSize, pszStep, VESK_ERR_FAILED,
                            pszReason);
  *pDer = std::move(der);
  *pnDerSize = nSize;
  return VESK_OK;
}

// The DER of the message's first signer's certificate.
[[nodiscard]] VESK_RESULT SignerCertificateDer(const char* pszOperation, PKCS7* p7, Bytes* pCert,
                                               int* pnCertSize) {
  // With no extra certificates and flags 0, the library looks for every signer's certificate among
  // those in the message itself, and fails when one is missing.
  X509StackView pSigners(PKCS7_get0_signers(p7, NULL, 0));
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == pSigners, "PKCS7_get0_signers", VESK_ERR_FAILED);
  // Only the first signer's certificate is handed out, even for a message with several signers.
  X509* pSignerCert = sk_X509_value(pSigners.get(), 0);
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == pSignerCert, "sk_X509_value", VESK_ERR_FAILED);
  return EncodeToArray<X509>(pszOperation, "i2d_X509", "nDERSignCertSize <= 0", i2d_X509,
                             pSignerCert, pCert, pnCertSize);
}

// True when every signer that signed attributes names the content's type in exactly one
// contentType attribute of one value. The library's verification checks the messageDigest
// attribute, not this one.
[[nodiscard]] bool SignedContentTypesMatch(PKCS7* p7) {
  // A SignedData without content info, or a message with no sign member, fails the check outright.
  const PKCS7* pContents = NULL != p7->d.sign ? p7->d.sign->contents : NULL;
  if (NULL == pContents) return false;
  STACK_OF(PKCS7_SIGNER_INFO)* pSignerInfos = PKCS7_get_signer_info(p7);
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(pSignerInfos); ++i) {
    const STACK_OF(X509_ATTRIBUTE)* pAttributes =
        PKCS7_get_signed_attributes(sk_PKCS7_SIGNER_INFO_value(pSignerInfos, i));
    // Signers without signed attributes are skipped. Messages made by SignLibraryPkcs7, with
    // PKCS7_NOATTR, therefore pass by this path.
    if (sk_X509_ATTRIBUTE_num(pAttributes) <= 0) continue;
    // The second search starts after the first hit. Any further contentType attribute makes the
    // signer fail, so a signer passes only with exactly one.
    const int nPosition = X509at_get_attr_by_NID(pAttributes, NID_pkcs9_contentType, -1);
    if (nPosition < 0 ||
        X509at_get_attr_by_NID(pAttributes, NID_pkcs9_contentType, nPosition) >= 0) {
      return false;
    }
    X509_ATTRIBUTE* pAttribute = X509at_get_attr(pAttributes, nPosition);
    // An attribute whose SET holds zero values, or more than one, yields NULL and fails.
    const ASN1_TYPE* pValue =
        1 == X509_ATTRIBUTE_count(pAttribute) ? X509_ATTRIBUTE_get0_type(pAttribute, 0) : NULL;
    // The value must be an OBJECT IDENTIFIER equal to the type of the signed content.
    if (NULL == pValue || V_ASN1_OBJECT != pValue->type ||
        0 != OBJ_cmp(pValue->value.object, pContents->type)) {
      return false;
    }
  }
  // Also true when the message has no signer infos at all: the loop does not run.
  return true;
}

// True when the digests of a SignedData can be set up. libcrypto 3.0's PKCS7_verify copies
// memory input into a BIO of its own and does not free it when this fails (a digest algorithm
// it does not know): the set-up is tried here first, over a BIO that nothing reads.
[[nodiscard]] bool DigestsCanBeSetUp(PKCS7* p7) {
  // For a type other than signedData there is no copy to protect, so the check answers true and
  // leaves the refusal to PKCS7_verify.
  if (!PKCS7_type_is_signed(p7)) return true;  // PKCS7_verify refuses it before any copy
  BIO* pNullBio = BIO_new(BIO_s_null());
  if (NULL == pNullBio) return false;
  // PKCS7_dataInit pushes one digest BIO per digest algorithm in front of pNullBio, and fails for
  // an unknown one.
  BIO* pChain = PKCS7_dataInit(p7, pNullBio);
  if (NULL == pChain) {
    // On failure the null BIO is not part of any chain and is freed alone.
    BIO_free(pNullBio);
    return false;
  }
  // On success the whole chain is freed, the null BIO at its end included; nothing was read
  // through it.
  BIO_free_all(pChain);
  return true;
}

// PKCS#7 verification of data through the library: detached over the caller's bytes
// (pDetachedSource given) or attached over the content inside, with the optional outputs.
[[nodiscard]] VESK_RESULT VerifyLibraryPkcs7(const char* pszOperation,
                                             const unsigned char* pbyPKCS7, int nPKCS7Size,
                                             const SignedInput* pDetachedSource,
                                             unsigned char** ppbySourceData, int* pnSourceDataSize,
                                             unsigned char** ppbySignCert, int* pnSignCertSize) {
  // pDetachedSource selects the mode: with it, the message must not carry content and the caller's
  // bytes are verified; without it, the content inside is verified and may be handed out.
  VESK_CHECK_OP_STEP(pszOperation,
                     NULL == pbyPKCS7 || nPKCS7Size < 0 ||
                         (NULL != pDetachedSource && !InputGiven(*pDetachedSource)),
                     "Check parameter", VESK_ERR_INVALID_ARG);

  // A message of the SM signedData type is read as signedData: the library does not know the
  // type, and only the outer OID differs.
  std::vector<unsigned char> mapped;
  // By default the caller's bytes are parsed in place. When the message is of the SM type, a
  // rewritten copy held in mapped is parsed instead, for as long as this function runs.
  const unsigned char* pbyCursor = pbyPKCS7;
  long nDerSize = nPKCS7Size;
  if (cryptoext::MapSmSignedDataToSignedData(pbyPKCS7, static_cast<size_t>(nPKCS7Size), &mapped)) {
    pbyCursor = mapped.data();
    nDerSize = static_cast<long>(mapped.size());
  }
  // The end is taken from the buffer actually parsed, which may be the mapped copy.
  const unsigned char* const pbyEnd = pbyCursor + nDerSize;
  Pkcs7Ptr p7(d2i_PKCS7(NULL, &pbyCursor, nDerSize));
  // Nothing may follow the message.
  if (NULL != p7 && pbyCursor != pbyEnd) {
    ERR_raise(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
    p7.reset();
  }
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == p7, "d2i_PKCS7", VESK_ERR_FAILED);

  BioPtr pBioSourceData;
  int nResult = 0;
  // A detached check reads the caller's bytes through a read-only memory BIO, whose pointer the
  // library never changes.
  if (NULL != pDetachedSource) {
    pBioSourceData.reset(
        BIO_new_mem_buf(NonNullInput(pDetachedSource->pbyData), pDetachedSource->nDataSize));
    VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == pBioSourceData, "BIO_new_mem_buf",
                           VESK_ERR_FAILED);
    // When the digests cannot be set up, PKCS7_verify is not called at all. nResult stays 0, and
    // the failure is reported at the PKCS7_verify step as VESK_ERR_BAD_SIGNATURE.
    if (DigestsCanBeSetUp(p7.get())) {
      nResult =
          PKCS7_verify(p7.get(), NULL, NULL, pBioSourceData.get(), NULL, kVerifyDetachedFlags);
    }
  } else {
    // For an attached check, the library writes the verified content into this writable memory
    // BIO.
    pBioSourceData.reset(BIO_new(BIO_s_mem()));
    VESK_CHECK_OP_STEP(pszOperation, NULL == pBioSourceData, "BIO_new", VESK_ERR_FAILED);
    nResult = PKCS7_verify(p7.get(), NULL, NULL, NULL, pBioSourceData.get(), kVerifyAttachedFlags);
  }
  VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, "PKCS7_verify", VESK_ERR_BAD_SIGNATURE);
  // Checked only after the signature has verified, so a message that does not verify always
  // reports PKCS7_verify.
  VESK_CHECK_OP_STEP(pszOperation, !SignedContentTypesMatch(p7.get()),
                     "Check contentType attribute", VESK_ERR_BAD_SIGNATURE);

  Bytes content;
  int nContentSize = 0;
  // The content is copied out only for an attached check whose caller asked for it.
  if (NULL == pDetachedSource && NULL != ppbySourceData) {
    char* pbyVerified = NULL;
    const long nVerifiedSize = BIO_get_mem_data(pBioSourceData.get(), &pbyVerified);
    // The BIO's length is a long; sizes above INT_MAX cannot be reported as an int and are
    // refused.
    VESK_CHECK_OP_STEP(pszOperation, nVerifiedSize < 0 || nVerifiedSize > INT_MAX,
                       "Check content size", VESK_ERR_FAILED);
    // At least one byte is allocated, so empty content still hands out a non-NULL buffer, with a
    // length of 0.
    content.reset(
        NewZeroedArray<unsigned char>(nVerifiedSize > 0 ? static_cast<size_t>(nVerifiedSize) : 1));
    VESK_CHECK_OP_STEP(pszOperation, NULL == content, "New memory", VESK_ERR_FAILED);
    if (nVerifiedSize > 0) memcpy(content.get(), pbyVerified, static_cast<size_t>(nVerifiedSize));
    nContentSize = static_cast<int>(nVerifiedSize);
  }

  Bytes cert;
  int nCertSize = 0;
  // The signer certificate is encoded only when asked for. A failure there discards the content
  // already copied.
  if (NULL != ppbySignCert) {
    const VESK_RESULT nRet = SignerCertificateDer(pszOperation, p7.get(), &cert, &nCertSize);
    if (VESK_OK != nRet) return nRet;
  }

  // The outputs are written only after every step has succeeded. A detached check never touches
  // the content outputs.
  if (NULL == pDetachedSource) {
    if (NULL != ppbySourceData) *ppbySourceData = content.release();
    if (NULL != pnSourceDataSize) *pnSourceDataSize = nContentSize;
  }
  if (NULL != ppbySignCert) *ppbySignCert = cert.release();
  // The certificate length is written even when ppbySignCert is NULL; it is then 0.
  if (NULL != pnSignCertSize) *pnSignCertSize = nCertSize;
  return VESK_OK;
}

// The Base64 form of a library PKCS#7 verifier: decode, then the DER member.
[[nodiscard]] VESK_RESULT VerifyLibraryPkcs7Text(
    const char* pszOperation, const char* pszDERMember, const char* pszBase64PKCS7,
    const SignedInput* pDetachedSource, unsigned char** ppbySourceData, int* pnSourceDataSize,
    unsigned char** ppbySignCert, int* pnSignCertSize) {
  // The Base64 verifiers of both modes use this one path, differing only in pDetachedSource and
  // the member name.
  VESK_CHECK_OP_STEP(pszOperation, NULL == pszBase64PKCS7, "Check parameter", VESK_ERR_INVALID_ARG);
  unsigned char* pbyPKCS7 = NULL;
  int nPKCS7Size = 0;
  VESK_RESULT nResult =
      Base64DecodeEx(pszBase64PKCS7, TextLength(pszBase64PKCS7), &pbyPKCS7, &nPKCS7Size);
  // The decoded DER is freed when this function returns, so outputs handed out by the DER member
  // must not point into it.
  Bytes p7Der(pbyPKCS7);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "Base64DecodeEx", nResult);

  // The DER member's name becomes the inner operation, so its trace lines name that public
  // function.
  nResult = VerifyLibraryPkcs7(pszDERMember, p7Der.get(), nPKCS7Size, pDetachedSource,
                               ppbySourceData, pnSourceDataSize, ppbySignCert, pnSignCertSize);
  VESK_CHECK_OP_CALL(pszOperation, nResult, pszDERMember, nResult);
  return VESK_OK;
}

// PKCS#7 signing of data through the library, in binary mode: the content is signed as given.
[[nodiscard]] VESK_RESULT SignLibraryPkcs7(const char* pszOperation, const SignedInput& in,
                                           X509* pX509Cert, EVP_PKEY* pEvpKey, int nHashNID,
                                           bool bAttached, unsigned char** ppbyPKCS7,
                                           int* pnPKCS7Size) {
  // Only the certificate and key are checked here; whether the key matches the certificate shows
  // at signing.
  VESK_CHECK_OP_STEP(pszOperation,
                     !InputGiven(in) || NULL == pX509Cert || NULL == pEvpKey || NULL == ppbyPKCS7 ||
                         NULL == pnPKCS7Size,
                     "Check parameter", VESK_ERR_INVALID_ARG);

  // A certificate that does not allow digitalSignature is refused before any signing work.
  const VESK_RESULT nResult = CheckX509KeyUsage(pX509Cert, KU_DIGITAL_SIGNATURE, true);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "CheckX509KeyUsage", nResult);

  // Only data inputs reach this function, so pbyData and nDataSize describe the content.
  BioPtr pBioSourceData(BIO_new_mem_buf(NonNullInput(in.pbyData), in.nDataSize));
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == pBioSourceData, "BIO_new_mem_buf", VESK_ERR_FAILED);

  TRACE(TRACE_LEVEL_INFO, "%s",
        bAttached ? "It's PKCS7 attached signature." : "It's PKCS7 detached signature.");
  // dururive::PKCS7_sign_ex reads the whole BIO and finishes the message. With PKCS7_NOATTR the
  // signer has no signed attributes, and with PKCS7_DETACHED the content is left out.
  Pkcs7Ptr p7(dururive::PKCS7_sign_ex(pX509Cert, pEvpKey, NULL, pBioSourceData.get(), nHashNID,
                                      bAttached ? kSignAttachedFlags : kSignDetachedFlags));
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == p7, "PKCS7_sign_ex", VESK_ERR_FAILED);

  Bytes der;
  int nDERSignatureSize = 0;
  // The reason text names the size check that is logged for a failed encoding.
  const VESK_RESULT nRet = EncodeToArray<PKCS7>(pszOperation, "i2d_PKCS7", "0 == nDERSignatureSize",
                                                i2d_PKCS7, p7.get(), &der, &nDERSignatureSize);
  if (VESK_OK != nRet) return nRet;
  TRACE(TRACE_LEVEL_INFO, "DER encoded PKCS7 signature data size : %d", nDERSignatureSize);

  *ppbyPKCS7 = der.release();
  *pnPKCS7Size = nDERSignatureSize;
  return VESK_OK;
}

// PKCS#7 signing of data with the key and certificate of a PKCS#12 file.
[[nodiscard]] VESK_RESULT SignLibraryPkcs7ByPFX(const char* pszOperation, const SignedInput& in,
                                                FILE* fpPFXFile, const char* pszPassword,
                                                int nHashNID, bool bAttached,
                                                unsigned char** ppbyPKCS7, int* pnPKCS7Size) {
  // Checked before the PKCS#12 file is read, as in SignPkcs1ByPFX.
  VESK_CHECK_OP_STEP(pszOperation, !InputGiven(in) || NULL == ppbyPKCS7 || NULL == pnPKCS7Size,
                     "Check parameter", VESK_ERR_INVALID_ARG);
  PkeyPtr key;
  X509Ptr cert;
  VESK_RESULT nResult = ParsePFXKeyAndCert(pszOperation, fpPFXFile, pszPassword, &key, &cert);
  if (VESK_OK != nResult) return nResult;

  // The key-pair member's name is the inner operation, so its trace lines read as that public
  // function's.
  static const char kByKeyPair[] = "RSA_SignData_PKCS7_ByKeyPair";
  nResult = SignLibraryPkcs7(kByKeyPair, in, cert.get(), key.get(), nHashNID, bAttached, ppbyPKCS7,
                             pnPKCS7Size);
  VESK_CHECK_OP_CALL(pszOperation, nResult, kByKeyPair, nResult);
  return VESK_OK;
}

// The content types of the SignedData that the toolkit's builder writes for files.
const char kSignedDataOID[] = "1.2.840.113549.1.7.2";
// id-data: the type of the content that the detached file signature covers.
const char kDataOID[] = "1.2.840.113549.1.7.1";

// Detached PKCS#7 of a whole file through the toolkit's SignedData builder: the PKCS#1
// signature of the file's digest as an OCTET STRING, the signer's certificate, no attributes.
[[nodiscard]] VESK_RESULT SignFilePkcs7Detached(const char* pszOperation, FILE* fpSourceFile,
                                                FILE* fpPFXFile, const char* pszPassword,
                                                int nHashNID, bool bAccurate,
                                                unsigned char** ppbyPKCS7, int* pnPKCS7Size) {
  // Each argument is checked as its own step, so the log names which file was missing.
  VESK_CHECK_OP_STEP(pszOperation, NULL == fpSourceFile, "check parameters(SourceFile).",
                     VESK_ERR_INVALID_ARG);
  VESK_CHECK_OP_STEP(pszOperation, NULL == fpPFXFile, "check parameters(PFXFile).",
                     VESK_ERR_INVALID_ARG);
  VESK_CHECK_OP_STEP(pszOperation, NULL == ppbyPKCS7 || NULL == pnPKCS7Size, "Check parameter",
                     VESK_ERR_INVALID_ARG);

  // Checked at once: an unsupported digest is refused before the key is read and the file
  // digested.
  char* pszDigestOID = NULL;
  char* pszDigestEncryptionOID = NULL;
  VESK_RESULT nResult =
      GetAlgOIDbyHashNID(nHashNID, &pszDigestOID, &pszDigestEncryptionOID, bAccurate);
  std::unique_ptr<char[]> digestOID(pszDigestOID);
  std::unique_ptr<char[]> digestEncryptionOID(pszDigestEncryptionOID);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "GetAlgorithmIdentifiersbyHashID", nResult);

  RsaPtr key;
  X509Ptr cert;
  // The same PKCS#12 loading and digitalSignature check as the PKCS#1 signers.
  nResult = LoadPFXSigningKey(pszOperation, fpPFXFile, pszPassword, &key, &cert);
  if (VESK_OK != nResult) return nResult;

  unsigned char* pbySignature = NULL;
  unsigned int nSignatureSize = 0;
  // The PKCS#1 v1.5 signature of the file's digest, sized to the modulus. It goes into the
  // SignerInfo as an OCTET STRING.
  nResult = SignPkcs1(kFileFamily.pszSignByPrivateKey, FileInput(fpSourceFile), key.get(), nHashNID,
                      &pbySignature, &nSignatureSize);
  Bytes signature(pbySignature);
  VESK_CHECK_OP_CALL(pszOperation, nResult, kFileFamily.pszSignByPrivateKey, nResult);

  Bytes certDer;
  int nDERPubCertSize = 0;
  // The signer's certificate is placed in the message as DER.
  nResult = EncodeToArray<X509>(pszOperation, "i2d_X509", "nDERPubCertSize <= 0", i2d_X509,
                                cert.get(), &certDer, &nDERPubCertSize);
  if (VESK_OK != nResult) return nResult;

  unsigned char* pbyPKCS7 = NULL;
  int nPKCS7Size = 0;
  // The builder is given the certificate, the signedData and data OIDs, the two algorithm OIDs and
  // the signature. There are no attributes, no content, and the remaining optional inputs are
  // NULL.
  nResult = Encode_PKCS7Signature(certDer.get(), nDERPubCertSize, NULL, 0, NULL, false,
                                  kSignedDataOID, kDataOID, digestOID.get(), NULL,
                                  digestEncryptionOID.get(), signature.get(),
                                  static_cast<int>(nSignatureSize), SIGNATURE_ENCODED_OCTET_STRING,
                                  NULL, &pbyPKCS7, &nPKCS7Size, NULL, NULL);
  // The message is owned before the result is checked, so a partial encoding is freed on failure.
  Bytes p7(pbyPKCS7);
  VESK_CHECK_OP_STEP(pszOperation, nResult != VESK_OK, "Encode_PKCS7Signature", nResult);

  *ppbyPKCS7 = p7.release();
  *pnPKCS7Size = nPKCS7Size;
  return VESK_OK;
}

// Detached PKCS#7 of a whole file, checked through the toolkit's SignedData parser: the digest
// named by the message, the signer's certificate it holds. With signed attributes the
// signature covers them; they must hold the file's digest and the content's type.
[[nodiscard]] VESK_RESULT VerifyFilePkcs7Detached(const char* pszOperation,
                                                  const unsigned char* pbyPKCS7, int nPKCS7Size,
                                                  FILE* fpSourceFile, unsigned char** ppbySignCert,
                                                  int* pnSignCertSize) {
  // The message bytes themselves are checked by ReadSignedDataMemory.
  VESK_CHECK_OP_STEP(pszOperation, NULL == fpSourceFile, "Check parameter", VESK_ERR_INVALID_ARG);
  SignedDataMessage message;
  VESK_RESULT nResult = ReadSignedDataMemory(pbyPKCS7, nPKCS7Size, VerifierRequest(), &message);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "ParsePKCS7Signature", nResult);

  // Only detached messages are accepted; one carrying content is VESK_ERR_PKCS7_INVALID.
  VESK_CHECK_OP_STEP(pszOperation, message.bAttached, "Check PKCS7 attached signature",
                     VESK_ERR_PKCS7_INVALID);

  // The digest is the message's, within the toolkit's table (an SM3 message gets the library's
  // own number for SM3, which the table refuses).
  const int nHashID = OBJ_txt2nid(message.digestAlgOid.get());
  VESK_CHECK_OP_STEP_SSL(pszOperation, NID_undef == nHashID, "OBJ_txt2nid", VESK_ERR_PKCS7_INVALID);

  // The signer's certificate, read once: its key verifies and its DER is handed out.
  X509Ptr pSignerCert(NULL != message.cert
                          ? ReadX509Der(message.cert.get(), static_cast<size_t>(message.nCertSize))
                          : NULL);
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == pSignerCert, "d2i_X509", VESK_ERR_FAILED);

  if (NULL == message.signedAttributes) {
    // Without signed attributes, the signature covers the file's digest directly, and VerifyPkcs1
    // digests the file itself.
    nResult = VerifyPkcs1(kFileFamily.pszVerifyByX509, FileInput(fpSourceFile), pSignerCert.get(),
                          nHashID, message.signature.get(), message.nSignatureSize);
    VESK_CHECK_OP_CALL(pszOperation, nResult, kFileFamily.pszVerifyByDERCertStep, nResult);
  } else {
    WipedBuffer<> digest;
    // With signed attributes, the file's digest is taken first. CheckSignedAttributes compares it
    // with the messageDigest attribute and checks the content type.
    nResult = DigestInput(pszOperation, FileInput(fpSourceFile), nHashID, false, &digest);
    if (VESK_OK != nResult) return nResult;
    ByteArray signedBytes;
    int nSignedBytesSize = 0;
    nResult = CheckSignedAttributes(pszOperation, message, digest.get(),
                                    static_cast<int>(digest.size()), VESK_ERR_BAD_SIGNATURE,
                                    &signedBytes, &nSignedBytesSize);
    if (VESK_OK != nResult) return nResult;
    // The signature is then checked over the bytes that CheckSignedAttributes handed back, with
    // the same digest NID, as data.
    nResult = VerifyPkcs1(kDataFamily.pszVerifyByX509, DataInput(signedBytes.get(), nSignedBytesSize),
                          pSignerCert.get(), nHashID, message.signature.get(),
                          message.nSignatureSize);
    VESK_CHECK_OP_CALL(pszOperation, nResult, kDataFamily.pszVerifyByX509, nResult);
  }

  Bytes cert;
  int nCertSize = 0;
  // The certificate is re-encoded from the object that verified, and only when either output was
  // asked for.
  if (NULL != ppbySignCert || NULL != pnSignCertSize) {
    nResult = EncodeToArray<X509>(pszOperation, "i2d_X509", "nDERSignCertSize <= 0", i2d_X509,
                                  pSignerCert.get(), &cert, &nCertSize);
    if (VESK_OK != nResult) return nResult;
  }
  if (NULL != ppbySignCert) *ppbySignCert = cert.release();
  // Written after the encoding succeeded; with only pnSignCertSize given, the certificate is
  // encoded and then freed, and only its length is written.
  if (NULL != pnSignCertSize) *pnSignCertSize = nCertSize;
  return VESK_OK;
}

// Pushes a PKCS7 error that names pszFunction, as the library's own PKCS#7 code does.
void RaisePkcs7Error(const char* pszFunction, int nReason, const char* pszText = NULL) {
  // ERR_new starts a new entry, ERR_set_debug records this file and pszFunction as its origin, and
  // ERR_set_error adds the reason.
  ERR_new();
  ERR_set_debug(OPENSSL_FILE, OPENSSL_LINE, pszFunction);
  if (NULL != pszText) {
    // The text goes through "%s", so a percent sign in it is never read as a format.
    ERR_set_error(ERR_LIB_PKCS7, nReason, "%s", pszText);
  } else {
    ERR_set_error(ERR_LIB_PKCS7, nReason, NULL);
  }
}

// The digests that PKCS7_sign_ex accepts.
const EVP_MD* SignedDataDigest(int nHashNID) {
  // Only the SHA family is accepted: MD5, although it is in the table, and any other NID give
  // NULL.
  switch (nHashNID) {
    case NID_sha1:
      return EVP_sha1();
    case NID_sha256:
      return EVP_sha256();
    case NID_sha384:
      return EVP_sha384();
    case NID_sha512:
      return EVP_sha512();
    default:
      return NULL;
  }
}

// The digest BIO chain of PKCS7_dataDecode, released down to (not including) the caller's
// input BIO at its end; the whole chain when the content came from the message itself.
class DecodeChain {
 public:
  // Takes over the chain from PKCS7_dataDecode. pCallersBio marks where freeing stops; it may be
  // NULL.
  DecodeChain(BIO* pHead, BIO* pCallersBio) : m_pHead(pHead), m_pCallersBio(pCallersBio) {}
  ~DecodeChain() {
    // Each BIO_pop detaches the head and returns the rest, which is freed one link at a time. A
    // NULL pCallersBio is never met before the end of the chain, so then every link is freed.
    while (NULL != m_pHead && m_pHead != m_pCallersBio) {
      BIO* pNext = BIO_pop(m_pHead);
      BIO_free(m_pHead);
      m_pHead = pNext;
    }
  }
  // Copying would free the same chain twice, so it is forbidden.
  DecodeChain(const DecodeChain&) = delete;
  DecodeChain& operator=(const DecodeChain&) = delete;
  BIO* get() const { return m_pHead; }

 private:
  // The first BIO of the chain, or NULL when decoding failed.
  BIO* m_pHead;
  // The caller's input, which the destructor leaves alone.
  BIO* m_pCallersBio;
};

}  // namespace

// The public in-memory PKCS#1 signer; SignPkcs1 does all checks and hands out a modulus-sized
// signature with an int length.
VESK_RESULT RSA_SignData_PKCS1_ByPrivateKey(const unsigned char* pbySourceData, int nSourceDataSize,
                                            RSA* pRsaPrivKey, int nHashNID,
                                            unsigned char** ppbySignature, int* pnSignatureSize) {
  return SignPkcs1(__func__, DataInput(pbySourceData, nSourceDataSize), pRsaPrivKey, nHashNID,
                   ppbySignature, pnSignatureSize);
}

// The file form of the PKCS#1 signer. The signature size is reported as unsigned int.
VESK_RESULT RSA_SignFile_PKCS1_ByPrivateKey(FILE* fpSourceFile, RSA* pRsaPrivKey, int nHashNID,
                                            unsigned char** ppbySignature,
                                            unsigned int* pnSignatureSize) {
  return SignPkcs1(__func__, FileInput(fpSourceFile), pRsaPrivKey, nHashNID, ppbySignature,
                   pnSignatureSize);
}

// Signs memory with the RSA key of a PKCS#12 file whose certificate allows digitalSignature.
VESK_RESULT RSA_SignData_PKCS1_ByPFX(const unsigned char* pbySourceData, int nSourceDataSize,
                                     FILE* fpPFXFile, const char* pszPassword, int nHashNID,
                                     unsigned char** ppbySignature, int* pnSignatureSize) {
  return SignPkcs1ByPFX(__func__, DataInput(pbySourceData, nSourceDataSize), fpPFXFile, pszPassword,
                        nHashNID, ppbySignature, pnSignatureSize);
}

// Signs a whole file with the RSA key of a PKCS#12 file.
VESK_RESULT RSA_SignFile_PKCS1_ByPFX(FILE* fpSourceFile, FILE* fpPFXFile, const char* pszPassword,
                                     int nHashNID, unsigned char** ppbySignature,
                                     unsigned int* pnSignatureSize) {
  return SignPkcs1ByPFX(__func__, FileInput(fpSourceFile), fpPFXFile, pszPassword, nHashNID,
                        ppbySignature, pnSignatureSize);
}

// The PFX PKCS#1 signature of memory, handed out as Base64 text with the caller's flags.
VESK_RESULT RSA_SignData_PKCS1(const unsigned char* pbySourceData, int nSourceDataSize,
                               FILE* fpPFXFile, const char* pszPassword, int nHashNID,
                               unsigned long ulBase64Flags, char** ppszBase64Signature,
                               int* pnBase64SignatureLength) {
  // Only the text pointer is checked here; the length pointer goes to Base64EncodeEx as given.
  VESK_CHECK_STEP(NULL == ppszBase64Signature, "Check parameter", VESK_ERR_INVALID_ARG);
  unsigned char* pbySignature = NULL;
  int nSignatureSize = 0;
  const VESK_RESULT nResult =
      SignPkcs1ByPFX(kDataFamily.pszSignByPFX, DataInput(pbySourceData, nSourceDataSize), fpPFXFile,
                     pszPassword, nHashNID, &pbySignature, &nSignatureSize);
  // The binary signature is freed after encoding, so only the text reaches the caller.
  Bytes signature(pbySignature);
  VESK_CHECK_CALL(nResult, kDataFamily.pszSignByPFX, nResult);
  return EncodeSignedText(__func__, signature.get(), nSignatureSize, ulBase64Flags,
                          ppszBase64Signature, pnBase64SignatureLength);
}

// The PFX PKCS#1 signature of a whole file as Base64 text. No length is asked of the encoder.
VESK_RESULT RSA_SignFile_PKCS1(FILE* fpSourceFile, FILE* fpPFXFile, const char* pszPassword,
                               int nHashNID, unsigned long ulBase64Flags,
                               char** ppszBase64Signature) {
  VESK_CHECK_STEP(NULL == ppszBase64Signature, "Check parameter", VESK_ERR_INVALID_ARG);
  unsigned char* pbySignature = NULL;
  unsigned int nSignatureSize = 0;
  const VESK_RESULT nResult =
      SignPkcs1ByPFX(kFileFamily.pszSignByPFX, FileInput(fpSourceFile), fpPFXFile, pszPassword,
                     nHashNID, &pbySignature, &nSignatureSize);
  Bytes signature(pbySignature);
  VESK_CHECK_CALL(nResult, kFileFamily.pszSignByPFX, nResult);
  // A signature is the size of the key's modulus: far below INT_MAX.
  return EncodeSignedText(__func__, signature.get(), static_cast<int>(nSignatureSize),
                          ulBase64Flags, ppszBase64Signature, NULL);
}

// Attached or detached PKCS#7 over memory with a caller's certificate and key, which stay owned by
// the caller.
VESK_RESULT RSA_SignData_PKCS7_ByKeyPair(const unsigned char* pbySourceData, int nSourceDataSize,
                                         X509* pX509Cert, EVP_PKEY* pEvpKey, int nHashNID,
                                         bool bAttached, unsigned char** ppbyPKCS7,
                                         int* pnPKCS7Size) {
  return SignLibraryPkcs7(__func__, DataInput(pbySourceData, nSourceDataSize), pX509Cert, pEvpKey,
                          nHashNID, bAttached, ppbyPKCS7, pnPKCS7Size);
}

// As the key-pair signer, with key and certificate read from a PKCS#12 file.
VESK_RESULT RSA_SignData_PKCS7_ByPFX(const unsigned char* pbySourceData, int nSourceDataSize,
                                     FILE* fpPFXFile, const char* pszPassword, int nHashNID,
                                     bool bAttached, unsigned char** ppbyPKCS7, int* pnPKCS7Size) {
  return SignLibraryPkcs7ByPFX(__func__, DataInput(pbySourceData, nSourceDataSize), fpPFXFile,
                               pszPassword, nHashNID, bAttached, ppbyPKCS7, pnPKCS7Size);
}

// The PFX PKCS#7 message of memory as Base64 text. The binary message is freed after encoding.
VESK_RESULT RSA_SignData_PKCS7(const unsigned char* pbySourceData, int nSourceDataSize,
                               FILE* fpPFXFile, const char* pszPassword, int nHashNID,
                               bool bAttached, unsigned long ulBase64Flags, char** ppszBase64PKCS7,
                               int* pnBase64PKCS7Length) {
  VESK_CHECK_STEP(NULL == ppszBase64PKCS7, "Check parameter", VESK_ERR_INVALID_ARG);
  static const char kByPFX[] = "RSA_SignData_PKCS7_ByPFX";
  unsigned char* pbyPKCS7 = NULL;
  int nPKCS7Size = 0;
  const VESK_RESULT nResult =
      SignLibraryPkcs7ByPFX(kByPFX, DataInput(pbySourceData, nSourceDataSize), fpPFXFile,
                            pszPassword, nHashNID, bAttached, &pbyPKCS7, &nPKCS7Size);
  Bytes p7(pbyPKCS7);
  VESK_CHECK_CALL(nResult, kByPFX, nResult);
  return EncodeSignedText(__func__, p7.get(), nPKCS7Size, ulBase64Flags, ppszBase64PKCS7,
                          pnBase64PKCS7Length);
}

// Detached PKCS#7 of a whole file as DER, built by the toolkit's SignedData encoder.
VESK_RESULT RSA_SignFile_PKCS7Detached_ByPFX(FILE* fpSourceFile, FILE* fpPFXFile,
                                             const char* pszPassword, int nHashNID, bool bAccurate,
                                             unsigned char** ppbyPKCS7, int* pnPKCS7Size) {
  return SignFilePkcs7Detached(__func__, fpSourceFile, fpPFXFile, pszPassword, nHashNID, bAccurate,
                               ppbyPKCS7, pnPKCS7Size);
}

// The same checks as the inner function, made here first, so the caller's log shows this
// operation's steps.
VESK_RESULT RSA_SignFile_PKCS7Detached(FILE* fpSourceFile, FILE* fpPFXFile, const char* pszPassword,
                                       int nHashNID, bool bAccurate, unsigned long ulBase64Flags,
                                       char** ppszBase64PKCS7) {
  VESK_CHECK_STEP(NULL == fpSourceFile, "check parameters(SourceFile).", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL == fpPFXFile, "check parameters(PFXFile).", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL == ppszBase64PKCS7, "Check parameter", VESK_ERR_INVALID_ARG);
  unsigned char* pbyPKCS7 = NULL;
  int nPKCS7Size = 0;
  const VESK_RESULT nResult =
      SignFilePkcs7Detached("RSA_SignFile_PKCS7Detached_ByPFX", fpSourceFile, fpPFXFile,
                            pszPassword, nHashNID, bAccurate, &pbyPKCS7, &nPKCS7Size);
  Bytes p7(pbyPKCS7);
  // The step keeps the name this operation has always written for it.
  VESK_CHECK_CALL(nResult, "RSA_SignFile_PKCS1_ByPFX", nResult);
  // The DER message is freed after encoding; no text length is handed out.
  return EncodeSignedText(__func__, p7.get(), nPKCS7Size, ulBase64Flags, ppszBase64PKCS7, NULL);
}

// Checks a detached DER message against a whole file and can hand out the signer's certificate as
// DER.
VESK_RESULT RSA_VerifyFileSignature_DERPKCS7Detached(const unsigned char* pbyPKCS7, int nPKCS7Size,
                                                     FILE* fpSourceFile,
                                                     unsigned char** ppbySignCert,
                                                     int* pnSignCertSize) {
  return VerifyFilePkcs7Detached(__func__, pbyPKCS7, nPKCS7Size, fpSourceFile, ppbySignCert,
                                 pnSignCertSize);
}

// The Base64 form of the detached file check.
VESK_RESULT RSA_VerifyFileSignature_PKCS7Detached(const char* pszBase64PKCS7DetachedSignature,
                                                  FILE* fpSourceFile, unsigned char** ppbySignCert,
                                                  int* pnSignCertSize) {
  VESK_CHECK_STEP(NULL == pszBase64PKCS7DetachedSignature || NULL == fpSourceFile,
                  "Check parameter", VESK_ERR_INVALID_ARG);
  unsigned char* pbyPKCS7 = NULL;
  int nPKCS7Size = 0;
  // A text longer than INT_MAX is passed as -1, which the decoder refuses.
  VESK_RESULT nResult =
      Base64DecodeEx(pszBase64PKCS7DetachedSignature, TextLength(pszBase64PKCS7DetachedSignature),
                     &pbyPKCS7, &nPKCS7Size);
  // Owned before the check, so a partial decoding is freed.
  Bytes p7(pbyPKCS7);
  VESK_CHECK_CALL(nResult, "Base64DecodeEx(pszBase64PKCS7DetachedSignature)", nResult);
  static const char kDERMember[] = "RSA_VerifyFileSignature_DERPKCS7Detached";
  nResult = VerifyFilePkcs7Detached(kDERMember, p7.get(), nPKCS7Size, fpSourceFile, ppbySignCert,
                                    pnSignCertSize);
  VESK_CHECK_CALL(nResult, kDERMember, nResult);
  return VESK_OK;
}

// Direct PKCS#1 check of memory under a caller's certificate, which stays owned by the caller.
VESK_RESULT RSA_VerifyDataSignature_PKCS1_ByX509(const unsigned char* pbySourceData,
                                                 int nSourceDataSize, X509* pX509Cert, int nHashNID,
                                                 const unsigned char* pbySignature,
                                                 int nSignatureSize) {
  return VerifyPkcs1(__func__, DataInput(pbySourceData, nSourceDataSize), pX509Cert, nHashNID,
                     pbySignature, nSignatureSize);
}

// The same check with the certificate as DER bytes.
VESK_RESULT RSA_VerifyDataSignature_DERPKCS1_ByDERCert(
    const unsigned char* pbySourceData, int nSourceDataSize, const unsigned char* pbyCert,
    int nCertSize, int nHashNID, const unsigned char* pbySignature, int nSignatureSize) {
  return VerifyPkcs1ByDERCert(__func__, DataInput(pbySourceData, nSourceDataSize), pbyCert,
                              nCertSize, nHashNID, pbySignature, nSignatureSize);
}

// The same check with certificate and signature as Base64 texts.
VESK_RESULT RSA_VerifyDataSignature_PKCS1(const unsigned char* pbySourceData, int nSourceDataSize,
                                          const char* pszBase64CertContent, int nHashNID,
                                          const char* pszBase64Signature) {
  return VerifyPkcs1Text(__func__, DataInput(pbySourceData, nSourceDataSize), pszBase64CertContent,
                         nHashNID, pszBase64Signature);
}

// PKCS#1 check of a whole file under a caller's certificate.
VESK_RESULT RSA_VerifyFileSignature_PKCS1_ByX509(FILE* fpSourceFile, X509* pX509Cert, int nHashNID,
                                                 const unsigned char* pbySignature,
                                                 int nSignatureSize) {
  return VerifyPkcs1(__func__, FileInput(fpSourceFile), pX509Cert, nHashNID, pbySignature,
                     nSignatureSize);
}

// The same check for a file with the certificate as DER bytes.
VESK_RESULT RSA_VerifyFileSignature_PKCS1_ByDERCertContent(FILE* fpSourceFile,
                                                           const unsigned char* pbyCert,
                                                           int nCertSize, int nHashNID,
                                                           const unsigned char* pbySignature,
                                                           int nSignatureSize) {
  return VerifyPkcs1ByDERCert(__func__, FileInput(fpSourceFile), pbyCert, nCertSize, nHashNID,
                              pbySignature, nSignatureSize);
}

// The same check for a file with Base64 texts.
VESK_RESULT RSA_VerifyFileSignature_PKCS1(FILE* fpSourceFile, const char* pszBase64CertContent,
                                          int nHashNID, const char* pszBase64Signature) {
  return VerifyPkcs1Text(__func__, FileInput(fpSourceFile), pszBase64CertContent, nHashNID,
                         pszBase64Signature);
}

// Verifies every signer of a SignedData against certificates carried in the message, without
// checking chains. Success is 0 and every failure is -1, with a PKCS7 error on the queue.
int PKCS7_verify_signature(PKCS7* p7, BIO* indata) {
  static const char kFunction[] = "PKCS7_verify";
  if (NULL == p7) {
    RaisePkcs7Error(kFunction, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  if (!PKCS7_type_is_signed(p7)) {
    RaisePkcs7Error(kFunction, PKCS7_R_WRONG_CONTENT_TYPE);
    return -1;
  }
  // Detached means no sign member, or no embedded content. Detached messages need indata, and the
  // others must not have it.
  const bool bDetached = NULL == p7->d.sign || 0 != PKCS7_get_detached(p7);
  if (bDetached && NULL == indata) {
    RaisePkcs7Error(kFunction, PKCS7_R_NO_CONTENT);
    return -1;
  }
  if (!bDetached && NULL != indata) {
    RaisePkcs7Error(kFunction, PKCS7_R_CONTENT_AND_DATA_PRESENT);
    return -1;
  }

  // PKCS7_dataDecode builds digest BIOs over indata, or over the message's own content when indata
  // is NULL. DecodeChain frees everything above indata on every return.
  DecodeChain chain(PKCS7_dataDecode(p7, NULL, indata, NULL), indata);
  if (NULL == chain.get()) {
    RaisePkcs7Error(kFunction, ERR_R_PKCS7_LIB, "decode error");
    return -1;
  }
  // Reading the content through the chain feeds every digest.
  unsigned char abyBuffer[4096];
  // The content is read to its end only so that the digests see every byte; what is read is
  // discarded. A read error ends the loop like the end of data.
  while (BIO_read(chain.get(), abyBuffer, sizeof(abyBuffer)) > 0) {
  }

  STACK_OF(PKCS7_SIGNER_INFO)* pSignerInfos = PKCS7_get_signer_info(p7);
  const int nSigners = NULL != pSignerInfos ? sk_PKCS7_SIGNER_INFO_num(pSignerInfos) : 0;
  // A message with no signer info at all fails rather than verifying vacuously.
  if (nSigners <= 0) {
    RaisePkcs7Error(kFunction, PKCS7_R_NO_SIGNERS);
    return -1;
  }
  for (int i = 0; i < nSigners; ++i) {
    PKCS7_SIGNER_INFO* pSignerInfo = sk_PKCS7_SIGNER_INFO_value(pSignerInfos, i);
    const PKCS7_ISSUER_AND_SERIAL* pIssuerAndSerial = pSignerInfo->issuer_and_serial;
    // The signer's certificate is found by issuer and serial among the message's certificates. A
    // signer without issuer and serial fails as if no certificate were found.
    X509* pSignerCert = NULL == pIssuerAndSerial ? NULL
                                                 : X509_find_by_issuer_and_serial(
                                                       p7->d.sign->cert, pIssuerAndSerial->issuer,
                                                       pIssuerAndSerial->serial);
    if (NULL == pSignerCert) {
      RaisePkcs7Error(kFunction, PKCS7_R_UNABLE_TO_FIND_CERTIFICATE);
      return -1;
    }
    // Each signer's signature is checked against the digests accumulated in the chain. The first
    // failing signer ends the check.
    if (PKCS7_signatureVerify(chain.get(), p7, pSignerInfo, pSignerCert) <= 0) {
      RaisePkcs7Error(kFunction, PKCS7_R_SIGNATURE_FAILURE);
      return -1;
    }
  }
  return 0;
}

// The detached check of memory. The content outputs are not used, and the certificate outputs are
// optional.
VESK_RESULT RSA_VerifyDataSignature_DERPKCS7Detached(const unsigned char* pbyPKCS7, int nPKCS7Size,
                                                     const unsigned char* pbySourceData,
                                                     int nSourceDataSize,
                                                     unsigned char** ppbySignCert,
                                                     int* pnSignCertSize) {
  const SignedInput source = DataInput(pbySourceData, nSourceDataSize);
  return VerifyLibraryPkcs7(__func__, pbyPKCS7, nPKCS7Size, &source, NULL, NULL, ppbySignCert,
                            pnSignCertSize);
}

// The Base64 form of the detached memory check.
VESK_RESULT RSA_VerifyDataSignature_PKCS7Detached(const char* pszBase64PKCS7,
                                                  const unsigned char* pbySourceData,
                                                  int nSourceDataSize, unsigned char** ppbySignCert,
                                                  int* pnSignCertSize) {
  const SignedInput source = DataInput(pbySourceData, nSourceDataSize);
  return VerifyLibraryPkcs7Text(__func__, "RSA_VerifyDataSignature_DERPKCS7Detached",
                                pszBase64PKCS7, &source, NULL, NULL, ppbySignCert, pnSignCertSize);
}

// The attached check of a DER message, which can hand out the verified content and the signer's
// certificate.
VESK_RESULT RSA_VerifyDataSignature_DERPKCS7Attached(const unsigned char* pbyPKCS7, int nPKCS7Size,
                                                     unsigned char** ppbySourceData,
                                                     int* pnSourceDataSize,
                                                     unsigned char** ppbySignCert,
                                                     int* pnSignCertSize) {
  return VerifyLibraryPkcs7(__func__, pbyPKCS7, nPKCS7Size, NULL, ppbySourceData, pnSourceDataSize,
                            ppbySignCert, pnSignCertSize);
}

// The Base64 form of the attached check.
VESK_RESULT RSA_VerifyDataSignature_PKCS7Attached(const char* pszBase64PKCS7,
                                                  unsigned char** ppbySourceData,
                                                  int* pnSourceDataSize,
                                                  unsigned char** ppbySignCert,
                                                  int* pnSignCertSize) {
  return VerifyLibraryPkcs7Text(__func__, "RSA_VerifyDataSignature_DERPKCS7Attached",
                                pszBase64PKCS7, NULL, ppbySourceData, pnSourceDataSize,
                                ppbySignCert, pnSignCertSize);
}

namespace dururive {

// Builds a SignedData of type data with one signer. The signer's digest is chosen by nHashNID
// rather than by the key's default. Unless PKCS7_STREAM or PKCS7_PARTIAL is set, the message is
// finished from data. Any failure frees the partial message through Pkcs7Ptr and returns NULL.
PKCS7* PKCS7_sign_ex(X509* signcert, EVP_PKEY* pkey, STACK_OF(X509)* certs, BIO* data,
                     int nHashNID, int flags) {
  static const char kFunction[] = "PKCS7_sign";
  Pkcs7Ptr p7(PKCS7_new());
  if (NULL == p7) {
    RaisePkcs7Error(kFunction, ERR_R_MALLOC_FAILURE);
    return NULL;
  }
  // These steps raise their own library errors, so they return without adding one.
  if (!PKCS7_set_type(p7.get(), NID_pkcs7_signed) || !PKCS7_content_new(p7.get(), NID_pkcs7_data)) {
    return NULL;
  }

  // The digest is checked before any signer is added, so MD5 or an unknown NID fails with an
  // unknown-digest reason.
  const EVP_MD* pDigest = SignedDataDigest(nHashNID);
  if (NULL == pDigest) {
    RaisePkcs7Error(kFunction, PKCS7_R_UNKNOWN_DIGEST_TYPE);
    return NULL;
  }
  // Without a key no signer is added. With one, the library adds the signer and, unless
  // PKCS7_NOCERTS is set, the signing certificate. PKCS7_NOATTR in flags leaves the signer without
  // signed attributes.
  if (NULL != pkey && NULL == PKCS7_sign_add_signer(p7.get(), signcert, pkey, pDigest, flags)) {
    RaisePkcs7Error(kFunction, PKCS7_R_PKCS7_ADD_SIGNER_ERROR);
    return NULL;
  }
  // Extra certificates are added only without PKCS7_NOCERTS. A NULL stack counts as empty, so the
  // loop does not run.
  if (0 == (flags & PKCS7_NOCERTS)) {
    for (int i = 0; i < sk_X509_num(certs); ++i) {
      if (!PKCS7_add_certificate(p7.get(), sk_X509_value(certs, i))) return NULL;
    }
  }
  if (0 != (flags & PKCS7_DETACHED)) PKCS7_set_detached(p7.get(), 1);
  // A streaming or partial message is handed out unfinished, for the caller to finish.
  if (0 != (flags & (PKCS7_STREAM | PKCS7_PARTIAL))) return p7.release();

  // Finishing reads the content from data: without it the message would sign nothing.
  if (NULL == data) {
    RaisePkcs7Error(kFunction, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  // PKCS7_final reads data to its end, computes each signer's signature over it, and embeds the
  // content unless the message is detached.
  if (!PKCS7_final(p7.get(), data, flags)) return NULL;
  return p7.release();
}

}  // namespace dururive
