// RSADataSigning.cpp: digests by NID of data and files, and the digest OID table.
#include "RSADataSigning.h"

#include <string.h>

#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "Misc.h"
#include "TraceStep.h"
#include "ossl_ptr.h"
#include "vesk_zlog.h"
#include "wiped_memory.h"

namespace {

// Files are digested in blocks of this many bytes from one reused buffer.
constexpr unsigned int BLOCK_SIZE = 16384;

// rsaEncryption: the digest-encryption OID of every row when the caller does not ask for the
// accurate one, and of the SHA-1 row even then.
const char kRsaEncryptionOID[] = "1.2.840.113549.1.1.1";

struct HashAlgorithm {
  int nNID;
  const char* pszTrace;
  const char* pszDigestOID;
  const char* pszDigestEncryptionOID;
  const EVP_MD* (*pfnDigest)(void);
};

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

const HashAlgorithm* FindHashAlgorithm(int nHashNID) {
  for (const HashAlgorithm& row : kHashAlgorithms) {
    if (row.nNID == nHashNID) return &row;
  }
  return NULL;
}

// The digest of nHashNID, with the trace lines of pszOperation; an NID outside the table fails
// with nUnsupported.
VESK_RESULT LookUpDigest(const char* pszOperation, int nHashNID, VESK_RESULT nUnsupported,
                         const EVP_MD** ppEvpMD) {
  const HashAlgorithm* pAlgorithm = FindHashAlgorithm(nHashNID);
  if (NULL == pAlgorithm) {
    TRACE(TRACE_LEVEL_INFO, "Unsupported hash algorithm NID:%d", nHashNID);
    return TraceStepFailed(__FILE__, __LINE__, pszOperation, "Invalid hash NID", nUnsupported,
                           "true");
  }
  TRACE(TRACE_LEVEL_INFO, "%s", pAlgorithm->pszTrace);
  *ppEvpMD = pAlgorithm->pfnDigest();
  return VESK_OK;
}

using cryptoext::MdCtxPtr;
using cryptoext::WipedBuffer;

}  // namespace

VESK_RESULT GetAlgOIDbyHashNID(int nHashNID, char** ppszDigestOID,
                               char** ppszDigestEncryptionOID, bool bAccurate) {
  VESK_CHECK_STEP(NULL == ppszDigestOID || NULL == ppszDigestEncryptionOID, "Check parameter",
                  VESK_ERR_INVALID_ARG);

  std::unique_ptr<char[]> pszDigestOID(NewZeroedArray<char>(HASH_OID_BUFFER_SIZE));
  VESK_CHECK_STEP(NULL == pszDigestOID, "New memory", VESK_ERR_FAILED);
  std::unique_ptr<char[]> pszDigestEncryptionOID(NewZeroedArray<char>(HASH_OID_BUFFER_SIZE));
  VESK_CHECK_STEP(NULL == pszDigestEncryptionOID, "New memory", VESK_ERR_FAILED);

  const HashAlgorithm* pAlgorithm = FindHashAlgorithm(nHashNID);
  if (NULL == pAlgorithm) {
    TRACE(TRACE_LEVEL_ERROR, "The algorithm is not supported");
    return VESK_ERR_BAD_HASH_ALG;
  }
  // The texts are far shorter than the buffers, which stay NUL-terminated.
  strncpy(pszDigestOID.get(), pAlgorithm->pszDigestOID, HASH_OID_BUFFER_SIZE - 1);
  strncpy(pszDigestEncryptionOID.get(), pAlgorithm->pszDigestEncryptionOID,
          HASH_OID_BUFFER_SIZE - 1);

  if (!bAccurate) {
    TRACE(TRACE_LEVEL_INFO, "User defines unaccurate digest encryption algorithm");
    memset(pszDigestEncryptionOID.get(), 0, HASH_OID_BUFFER_SIZE);
    strncpy(pszDigestEncryptionOID.get(), kRsaEncryptionOID, HASH_OID_BUFFER_SIZE - 1);
  }

  *ppszDigestOID = pszDigestOID.release();
  *ppszDigestEncryptionOID = pszDigestEncryptionOID.release();
  return VESK_OK;
}

VESK_RESULT GetEVPMDbyNID(int nHashNID, const EVP_MD** ppEvpMD) {
  VESK_CHECK_STEP(NULL == ppEvpMD, "Check parameter", VESK_ERR_INVALID_ARG);
  return LookUpDigest(__func__, nHashNID, VESK_ERR_BAD_HASH_ALG, ppEvpMD);
}

VESK_RESULT CalculateDataHash(unsigned char* pbySourceData, int nSourceDataSize, int nHashNID,
                              unsigned char** ppbyHashValue, int* pnHashValueSize) {
  VESK_CHECK_STEP(NULL == ppbyHashValue || NULL == pnHashValueSize || nSourceDataSize < 0 ||
                      (NULL == pbySourceData && nSourceDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const EVP_MD* pEvpMD = NULL;
  const VESK_RESULT nRet = LookUpDigest(__func__, nHashNID, VESK_ERR_INVALID_ARG, &pEvpMD);
  if (VESK_OK != nRet) return nRet;

  const int nHashSize = EVP_MD_get_size(pEvpMD);
  VESK_CHECK_STEP_SSL(nHashSize <= 0, "EVP_MD_size", VESK_ERR_FAILED);

  WipedBuffer hashValue(static_cast<size_t>(nHashSize));
  VESK_CHECK_STEP(NULL == hashValue.get(), "New memory", VESK_ERR_FAILED);
  TRACE(TRACE_LEVEL_INFO, "Source data size : %d", nSourceDataSize);

  unsigned int nDigestSize = 0;
  const int nResult =
      EVP_Digest(NonNullInput(pbySourceData), static_cast<size_t>(nSourceDataSize),
                 hashValue.get(), &nDigestSize, pEvpMD, NULL);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_Digest", VESK_ERR_FAILED);

  TRACE(TRACE_LEVEL_INFO, "Hash value size : %d", nHashSize);
  *ppbyHashValue = hashValue.release();
  *pnHashValueSize = nHashSize;
  return VESK_OK;
}

VESK_RESULT CalculateFileHash(FILE* fpSourceFile, int nHashNID, unsigned char** ppbyHashValue,
                              int* pnHashValueSize) {
  VESK_CHECK_STEP(NULL == fpSourceFile || NULL == ppbyHashValue || NULL == pnHashValueSize,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const EVP_MD* pEvpMD = NULL;
  VESK_RESULT nRet = GetEVPMDbyNID(nHashNID, &pEvpMD);
  VESK_CHECK_STEP_SSL(VESK_OK != nRet, "GetEVPMDbyNID", nRet);

  MdCtxPtr pMDCtx(EVP_MD_CTX_new());
  VESK_CHECK_STEP_SSL(NULL == pMDCtx, "EVP_MD_CTX_create", VESK_ERR_FAILED);

  int nResult = EVP_DigestInit_ex(pMDCtx.get(), pEvpMD, NULL);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DigestInit_ex", VESK_ERR_FAILED);

  unsigned int nFileSize = 0;
  nRet = GetFileSize_Ex(fpSourceFile, &nFileSize);
  VESK_CHECK_STEP(VESK_OK != nRet, "GetFileSize_Ex", nRet);
  TRACE(TRACE_LEVEL_INFO, "SourceFile size: %u", nFileSize);

  WipedBuffer readBuffer(BLOCK_SIZE);
  VESK_CHECK_STEP(NULL == readBuffer.get(), "New memory", VESK_ERR_FAILED);

  // The count is unsigned: every size that GetFileSize_Ex reports (below 4 GiB) is digested.
  unsigned int nTotalRead = 0;
  while (nTotalRead < nFileSize) {
    const unsigned int nBytesToAsk =
        (nFileSize - nTotalRead < BLOCK_SIZE) ? nFileSize - nTotalRead : BLOCK_SIZE;
    const long nBytesOfRead = static_cast<long>(fread(readBuffer.get(), 1, nBytesToAsk, fpSourceFile));
    VESK_CHECK_STEP(nBytesOfRead <= 0 || ferror(fpSourceFile), "fread", VESK_ERR_READ_FAULT);
    nResult = EVP_DigestUpdate(pMDCtx.get(), readBuffer.get(), static_cast<size_t>(nBytesOfRead));
    VESK_CHECK_STEP_SSL(1!= nResult, "EVP_DigestUpdate", VESK_ERR_FAILED);
    nTotalRead += static_cast<unsigned int>(nBytesOfRead);
  }

  const int nHashSize = EVP_MD_get_size(pEvpMD);
  VESK_CHECK_STEP_SSL(nHashSize <= 0, "EVP_MD_size", VESK_ERR_FAILED);

  WipedBuffer hashValue(static_cast<size_t>(nHashSize));
  VESK_CHECK_STEP(NULL == hashValue.get(), "New memory", VESK_ERR_FAILED);

  unsigned int nDigestSize = 0;
  nResult = EVP_DigestFinal_ex(pMDCtx.get(), hashValue.get(), &nDigestSize);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DigestFinal_ex", VESK_ERR_FAILED);

  *ppbyHashValue = hashValue.release();
  *pnHashValueSize = nHashSize;
  return VESK_OK;
}
