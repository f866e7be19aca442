// RSADataEncryption.cpp: symmetric ciphers by NID for data and files, random keys, RSA PKCS#1.
#include "RSADataEncryption.h"

// First: libcrypto's object header defines macros named like some of the system's constants.
#include "sm_objects.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "Misc.h"
#include "TraceStep.h"
#include "sm4.h"
#include "vesk_zlog.h"

namespace {

constexpr int NID_RC4 = 5;
constexpr int NID_DES3_ECB = 33;
constexpr int NID_DES3_CBC = 44;
constexpr int SM4_KEY_LEN = 16;

// Files are read in chunks of this many bytes; a chunk's cipher output may exceed it by up to
// one block.
constexpr unsigned int FILE_CHUNK_SIZE = 16384;
constexpr size_t kFileOutputBufferSize = FILE_CHUNK_SIZE + EVP_MAX_BLOCK_LENGTH;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct RsaFree {
  void operator()(RSA* p) const { RSA_free(p); }
};
using RsaPtr = std::unique_ptr<RSA, RsaFree>;

// An array-new byte buffer wiped before release: keys, plain texts and file chunks pass
// through these.
class WipedBytes {
 public:
  explicit WipedBytes(size_t n) : p_(NewZeroedArray<unsigned char>(n)), n_(n) {}
  ~WipedBytes() {
    if (p_) OPENSSL_cleanse(p_, n_);
    delete[] p_;
  }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  unsigned char* get() const { return p_; }
  unsigned char* release() {
    unsigned char* p = p_;
    p_ = NULL;
    return p;
  }

 private:
  unsigned char* p_;
  size_t n_;
};

// A stand-in for a NULL input of zero bytes: the cipher calls are never handed NULL.
const unsigned char kNoData[1] = {0};

// Which operation checks a key: each accepts its own set of ciphers.
enum class KeyUse { kEncrypt, kFileEncrypt, kDecrypt };

// Checks the key length of nSymAlgNID and, for the CBC ciphers, the presence of an IV, with
// the step lines of the calling operation. Ciphers that the operation does not accept give
// "Unsupported Algorithm.". pszKeySizeName is the operation's name of the key-length argument
// (it appears in the reason text).
VESK_RESULT CheckSymKey(const char* pszOperation, KeyUse use, int nSymAlgNID, int nKeySize,
                        const char* pszKeySizeName, const unsigned char* pbyIV) {
  const char* pszStep = NULL;
  const char* pszConstant = NULL;
  int nExpectedKeySize = 0;
  bool bNeedsIV = false;
  if (NID_RC4 == nSymAlgNID) {
    pszStep = "Check RC4 key length.";
    pszConstant = "RC4_KEY_LEN";
    nExpectedKeySize = RC4_KEY_LEN;
  } else if (NID_DES3_ECB == nSymAlgNID && KeyUse::kFileEncrypt != use) {
    pszStep = "Check 3DES_ECB key length.";
    pszConstant = "DES3_KEY_LEN";
    nExpectedKeySize = DES3_KEY_LEN;
  } else if (NID_DES3_CBC == nSymAlgNID) {
    pszStep = "Check 3DES key length.";
    pszConstant = "DES3_KEY_LEN";
    nExpectedKeySize = DES3_KEY_LEN;
    bNeedsIV = true;
  } else if (NID_ChinaSM4_CBC == nSymAlgNID && KeyUse::kDecrypt == use) {
    pszStep = "Check SM4 key length.";
    pszConstant = "SM4_KEY_LEN";
    nExpectedKeySize = SM4_KEY_LEN;
    bNeedsIV = true;
  } else {
    return TraceStepFailed(__FILE__, __LINE__, pszOperation, "Unsupported Algorithm.",
                           VESK_ERR_INVALID_ARG, "true");
  }

  if (nExpectedKeySize != nKeySize) {
    char szReason[64];
    snprintf(szReason, sizeof(szReason), "%s != %s", pszConstant, pszKeySizeName);
    return TraceStepFailed(__FILE__, __LINE__, pszOperation, pszStep, VESK_ERR_INVALID_ARG,
                           szReason);
  }
  TraceStepOK(__FILE__, __LINE__, pszOperation, pszStep);

  if (bNeedsIV) {
    // A CBC cipher reads a whole block of IV: there must be one.
    if (NULL == pbyIV) {
      return TraceStepFailed(__FILE__, __LINE__, pszOperation, "Check IV", VESK_ERR_INVALID_ARG,
                             "NULL == pbyIV");
    }
    TraceStepOK(__FILE__, __LINE__, pszOperation, "Check IV");
  }
  return VESK_OK;
}

// Writes nSize bytes to fp; true when all of them were written.
bool WriteAll(FILE* fp, const unsigned char* pbyData, int nSize) {
  if (nSize <= 0) return true;
  return fwrite(pbyData, 1, static_cast<size_t>(nSize), fp) == static_cast<size_t>(nSize);
}

}  // namespace

VESK_RESULT GenerateSymKey(int nSymAlgNID, unsigned char** ppbySymKey, int* pnSymKeySize) {
  TRACE(TRACE_LEVEL_INFO, "nSymAlgNID: %d", nSymAlgNID);
  VESK_CHECK_STEP(NULL == ppbySymKey || NULL == pnSymKeySize, "Check parameter",
                  VESK_ERR_INVALID_ARG);

  if (NID_DES3_CBC == nSymAlgNID) {
    WipedBytes symKey(DES3_KEY_LEN);
    VESK_CHECK_STEP(NULL == symKey.get(), "New memory", VESK_ERR_FAILED);
    for (int i = 0; i < 3; ++i) {
      DES_cblock* pDesKey = reinterpret_cast<DES_cblock*>(symKey.get() + 8 * i);
      const int nResult = DES_random_key(pDesKey);
      VESK_CHECK_STEP_SSL(0 == nResult, "DES_random_key", VESK_ERR_FAILED);
    }
    *ppbySymKey = symKey.release();
    *pnSymKeySize = DES3_KEY_LEN;
    return VESK_OK;
  }

  if (NID_RC4 == nSymAlgNID) {
    WipedBytes symKey(RC4_KEY_LEN);
    VESK_CHECK_STEP(NULL == symKey.get(), "New memory", VESK_ERR_FAILED);
    const int nResult = RAND_bytes(symKey.get(), RC4_KEY_LEN);
    VESK_CHECK_STEP_SSL(1 != nResult, "RAND_bytes", VESK_ERR_FAILED);
    *ppbySymKey = symKey.release();
    *pnSymKeySize = RC4_KEY_LEN;
    return VESK_OK;
  }

  return VESK_STEP_FAILED("Unsupported Algorithm.", VESK_ERR_INVALID_ARG, "true");
}

VESK_RESULT GetEVPCipherbyNID(int nSymAlgNID, const EVP_CIPHER** ppEvpCipher) {
  VESK_CHECK_STEP(NULL == ppEvpCipher, "Check parameter", VESK_ERR_INVALID_ARG);

  const EVP_CIPHER* pEvpCipher = NULL;
  const char* pszStep = NULL;
  switch (nSymAlgNID) {
    case NID_RC4:
      pEvpCipher = EVP_rc4();
      pszStep = "EVP_rc4";
      break;
    case NID_DES3_ECB:
      pEvpCipher = EVP_des_ede3_ecb();
      pszStep = "EVP_des_ede3_ecb";
      break;
    case NID_DES3_CBC:
      pEvpCipher = EVP_des_ede3_cbc();
      pszStep = "EVP_des_ede3_cbc";
      break;
    case NID_ChinaSM4_CBC:
      // The system's own SM4 record (the library's SM4 object has another number).
      pEvpCipher = cryptoext::EVP_sm4_cbc();
      pszStep = "NID_ChinaSM4_CBC";
      break;
    default:
      return VESK_STEP_FAILED("Unsupported Algorithm.", VESK_ERR_INVALID_ARG, "true");
  }
  VESK_CHECK_STEP_SSL(NULL == pEvpCipher, pszStep, VESK_ERR_FAILED);
  *ppEvpCipher = pEvpCipher;
  return VESK_OK;
}

VESK_RESULT SymEncrypt(int nSymAlgNID, const unsigned char* pbyIV, unsigned char* pbySymKey,
                       int nKeyDataSize, unsigned char* pbyData, int nDataSize,
                       unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize) {
  TRACE(TRACE_LEVEL_INFO, "nSymAlgNID: %d", nSymAlgNID);
  VESK_CHECK_STEP(NULL == pbySymKey || NULL == ppbyEncryptedData || NULL == pnEncryptedDataSize ||
                      nDataSize < 0 || (NULL == pbyData && nDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const EVP_CIPHER* pEvpCipher = NULL;
  VESK_RESULT nRet = GetEVPCipherbyNID(nSymAlgNID, &pEvpCipher);
  VESK_CHECK_STEP(VESK_OK != nRet, "GetEVPCipherbyNID.", nRet);

  nRet = CheckSymKey(__func__, KeyUse::kEncrypt, nSymAlgNID, nKeyDataSize, "nKeyDataSize", pbyIV);
  if (VESK_OK != nRet) return nRet;

  // RC4 keeps the length; triple DES pads to the next multiple of 8 (a full block when the
  // length already is one).
  const int64_t nOutputSize =
      (NID_RC4 == nSymAlgNID) ? int64_t{nDataSize} : (int64_t{nDataSize} / 8 + 1) * 8;
  VESK_CHECK_STEP(nOutputSize > INT_MAX, "Check nDataSize", VESK_ERR_INVALID_ARG);

  WipedBytes encryptedData(static_cast<size_t>(nOutputSize));
  VESK_CHECK_STEP(NULL == encryptedData.get(), "New memory", VESK_ERR_FAILED);

  CipherCtxPtr pCTX(EVP_CIPHER_CTX_new());
  VESK_CHECK_STEP_SSL(NULL == pCTX, "EVP_CIPHER_CTX_new", VESK_ERR_ENCRYPT_FAILED);

  int nResult = EVP_EncryptInit_ex(pCTX.get(), pEvpCipher, NULL, pbySymKey, pbyIV);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_EncryptInit", VESK_ERR_ENCRYPT_FAILED);

  int nUpdateSize = 0;
  nResult = EVP_EncryptUpdate(pCTX.get(), encryptedData.get(), &nUpdateSize,
                              NULL != pbyData ? pbyData : kNoData, nDataSize);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_EncryptUpdate", VESK_ERR_ENCRYPT_FAILED);

  int nFinalSize = 0;
  nResult = EVP_EncryptFinal_ex(pCTX.get(), encryptedData.get() + nUpdateSize, &nFinalSize);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_EncryptFinal_ex", VESK_ERR_ENCRYPT_FAILED);

  *ppbyEncryptedData = encryptedData.release();
  *pnEncryptedDataSize = nUpdateSize + nFinalSize;
  return VESK_OK;
}

VESK_RESULT SymDecrypt(int nSymAlgNID, unsigned char* pbyIV, unsigned char* pbySymKey,
                       int nKeyDataSize, unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                       unsigned char** ppbyPlainData, int* pnPlainDataSize) {
  VESK_CHECK_STEP(NULL == pbySymKey || NULL == ppbyPlainData || NULL == pnPlainDataSize ||
                      nEncryptedDataSize < 0 ||
                      (NULL == pbyEncryptedData && nEncryptedDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const EVP_CIPHER* pEvpCipher = NULL;
  VESK_RESULT nRet = GetEVPCipherbyNID(nSymAlgNID, &pEvpCipher);
  VESK_CHECK_STEP(VESK_OK != nRet, "GetEVPCipherbyNID", nRet);

  // The cipher reads its own key length (and a block of IV) from the buffers: check them.
  nRet = CheckSymKey(__func__, KeyUse::kDecrypt, nSymAlgNID, nKeyDataSize, "nKeyDataSize", pbyIV);
  if (VESK_OK != nRet) return nRet;

  CipherCtxPtr pCTX(EVP_CIPHER_CTX_new());
  VESK_CHECK_STEP_SSL(NULL == pCTX, "EVP_CIPHER_CTX_new", VESK_ERR_DECRYPT_FAILED);

  int nResult = EVP_DecryptInit_ex(pCTX.get(), pEvpCipher, NULL, pbySymKey, pbyIV);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DecryptInit", VESK_ERR_DECRYPT_FAILED);

  // One decryption call never writes more than the cipher text's length; one more byte for the
  // NUL after the plain text.
  WipedBytes plainData(static_cast<size_t>(nEncryptedDataSize) + 1);
  VESK_CHECK_STEP(NULL == plainData.get(), "New memory", VESK_ERR_FAILED);

  int nUpdateSize = 0;
  nResult = EVP_DecryptUpdate(pCTX.get(), plainData.get(), &nUpdateSize,
                              NULL != pbyEncryptedData ? pbyEncryptedData : kNoData,
                              nEncryptedDataSize);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DecryptUpdate", VESK_ERR_DECRYPT_FAILED);

  int nFinalSize = 0;
  nResult = EVP_DecryptFinal_ex(pCTX.get(), plainData.get() + nUpdateSize, &nFinalSize);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DecryptFinal", VESK_ERR_DECRYPT_FAILED);

  const int nPlainDataSize = nUpdateSize + nFinalSize;
  plainData.get()[nPlainDataSize] = '\0';
  *ppbyPlainData = plainData.release();
  *pnPlainDataSize = nPlainDataSize;
  return VESK_OK;
}

VESK_RESULT SymFileEncrypt(int nSymAlgNID, const unsigned char* pbyIV, unsigned char* pbySymKey,
                           int nbySymKeyDataSize, FILE* fpPlainFile, FILE* fpEncryptedFile) {
  TRACE(TRACE_LEVEL_INFO, "nSymAlgNID: %d", nSymAlgNID);
  VESK_CHECK_STEP(NULL == pbySymKey || NULL == fpPlainFile || NULL == fpEncryptedFile,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const EVP_CIPHER* pEvpCipher = NULL;
  VESK_RESULT nRet = GetEVPCipherbyNID(nSymAlgNID, &pEvpCipher);
  VESK_CHECK_STEP(VESK_OK != nRet, "GetEVPCipherbyNID.", nRet);

  CipherCtxPtr pCTX(EVP_CIPHER_CTX_new());
  VESK_CHECK_STEP_SSL(NULL == pCTX, "EVP_CIPHER_CTX_new", VESK_ERR_ENCRYPT_FAILED);

  nRet = CheckSymKey(__func__, KeyUse::kFileEncrypt, nSymAlgNID, nbySymKeyDataSize,
                     "nbySymKeyDataSize", pbyIV);
  if (VESK_OK != nRet) return nRet;

  int nResult = EVP_EncryptInit_ex(pCTX.get(), pEvpCipher, NULL, pbySymKey, pbyIV);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_EncryptInit", VESK_ERR_ENCRYPT_FAILED);

  unsigned int nPlainFileSize = 0;
  nRet = GetFileSize_Ex(fpPlainFile, &nPlainFileSize);
  VESK_CHECK_STEP(VESK_OK != nRet, "GetFileSize_Ex", nRet);
  TRACE(TRACE_LEVEL_INFO, "nPlainFileSize: %u", nPlainFileSize);

  WipedBytes plainBuffer(FILE_CHUNK_SIZE);
  VESK_CHECK_STEP(NULL == plainBuffer.get(), "New memory", VESK_ERR_FAILED);
  WipedBytes encryptedBuffer(kFileOutputBufferSize);
  VESK_CHECK_STEP(NULL == encryptedBuffer.get(), "New memory", VESK_ERR_FAILED);

  unsigned long long nEncrytpedFileSize = 0;
  unsigned int nRemaining = nPlainFileSize;
  while (nRemaining > 0) {
    const size_t nPlainDataBufferSize = (nRemaining < FILE_CHUNK_SIZE) ? nRemaining : FILE_CHUNK_SIZE;
    const size_t nBytesOfRead = fread(plainBuffer.get(), 1, nPlainDataBufferSize, fpPlainFile);
    VESK_CHECK_STEP(nPlainDataBufferSize != nBytesOfRead || ferror(fpPlainFile), "fread",
                    VESK_ERR_READ_FAULT);
    nRemaining -= static_cast<unsigned int>(nBytesOfRead);

    int nEncryptedDataSize = 0;
    nResult = EVP_EncryptUpdate(pCTX.get(), encryptedBuffer.get(), &nEncryptedDataSize,
                                plainBuffer.get(), static_cast<int>(nBytesOfRead));
    VESK_CHECK_STEP_SSL(1 != nResult, "EVP_EncryptUpdate", VESK_ERR_FAILED);
    VESK_CHECK_STEP(!WriteAll(fpEncryptedFile, encryptedBuffer.get(), nEncryptedDataSize),
                    "fwrite", VESK_ERR_WRITE_FAULT);
    nEncrytpedFileSize += static_cast<unsigned int>(nEncryptedDataSize);
  }

  int nFinalSize = 0;
  nResult = EVP_EncryptFinal_ex(pCTX.get(), encryptedBuffer.get(), &nFinalSize);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_EncryptFinal_ex", VESK_ERR_FAILED);
  VESK_CHECK_STEP(!WriteAll(fpEncryptedFile, encryptedBuffer.get(), nFinalSize), "fwrite",
                  VESK_ERR_WRITE_FAULT);
  nEncrytpedFileSize += static_cast<unsigned int>(nFinalSize);

  TRACE(TRACE_LEVEL_INFO, "nEncrytpedFileSize: %llu", nEncrytpedFileSize);
  return VESK_OK;
}

VESK_RESULT SymFileDecrypt(int nSymAlgNID, unsigned char* pbyIV, unsigned char* pbySymKey,
                           int nbySymKeyDataSize, FILE* fpEncryptedFile, FILE* fpPlainFile) {
  VESK_CHECK_STEP(NULL == pbySymKey || NULL == fpEncryptedFile || NULL == fpPlainFile,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const EVP_CIPHER* pEvpCipher = NULL;
  VESK_RESULT nRet = GetEVPCipherbyNID(nSymAlgNID, &pEvpCipher);
  VESK_CHECK_STEP(VESK_OK != nRet, "GetEVPCipherbyNID", nRet);

  CipherCtxPtr pCTX(EVP_CIPHER_CTX_new());
  VESK_CHECK_STEP_SSL(NULL == pCTX, "EVP_CIPHER_CTX_new", VESK_ERR_DECRYPT_FAILED);

  // The cipher reads its own key length (and a block of IV) from the buffers: check them.
  nRet = CheckSymKey(__func__, KeyUse::kDecrypt, nSymAlgNID, nbySymKeyDataSize,
                     "nbySymKeyDataSize", pbyIV);
  if (VESK_OK != nRet) return nRet;

  int nResult = EVP_DecryptInit_ex(pCTX.get(), pEvpCipher, NULL, pbySymKey, pbyIV);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DecryptInit", VESK_ERR_DECRYPT_FAILED);

  unsigned int nEncryptedFileSize = 0;
  nRet = GetFileSize_Ex(fpEncryptedFile, &nEncryptedFileSize);
  VESK_CHECK_STEP(VESK_OK != nRet, "GetFileSize_Ex", nRet);
  TRACE(TRACE_LEVEL_INFO, "nEncryptedFileSize: %u", nEncryptedFileSize);

  WipedBytes encryptedBuffer(FILE_CHUNK_SIZE);
  VESK_CHECK_STEP(NULL == encryptedBuffer.get(), "New memory", VESK_ERR_FAILED);
  WipedBytes plainBuffer(kFileOutputBufferSize);
  VESK_CHECK_STEP(NULL == plainBuffer.get(), "New memory", VESK_ERR_FAILED);

  unsigned long long nTotalPlainDataSize = 0;
  unsigned int nRemaining = nEncryptedFileSize;
  while (nRemaining > 0) {
    const size_t nEncryptedDataSize =
        (nRemaining < FILE_CHUNK_SIZE) ? nRemaining : FILE_CHUNK_SIZE;
    const size_t nBytesOfRead =
        fread(encryptedBuffer.get(), 1, nEncryptedDataSize, fpEncryptedFile);
    VESK_CHECK_STEP(nEncryptedDataSize != nBytesOfRead || ferror(fpEncryptedFile), "fread",
                    VESK_ERR_READ_FAULT);
    nRemaining -= static_cast<unsigned int>(nBytesOfRead);

    int nPlainDataSize = 0;
    nResult = EVP_DecryptUpdate(pCTX.get(), plainBuffer.get(), &nPlainDataSize,
                                encryptedBuffer.get(), static_cast<int>(nBytesOfRead));
    VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DecryptUpdate", VESK_ERR_DECRYPT_FAILED);
    VESK_CHECK_STEP(!WriteAll(fpPlainFile, plainBuffer.get(), nPlainDataSize), "fwrite",
                    VESK_ERR_WRITE_FAULT);
    nTotalPlainDataSize += static_cast<unsigned int>(nPlainDataSize);
  }

  int nFinalSize = 0;
  nResult = EVP_DecryptFinal_ex(pCTX.get(), plainBuffer.get(), &nFinalSize);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DecryptFinal", VESK_ERR_DECRYPT_FAILED);
  VESK_CHECK_STEP(!WriteAll(fpPlainFile, plainBuffer.get(), nFinalSize), "fwrite",
                  VESK_ERR_WRITE_FAULT);
  nTotalPlainDataSize += static_cast<unsigned int>(nFinalSize);

  TRACE(TRACE_LEVEL_INFO, "nTotalPlainDataSize: %llu", nTotalPlainDataSize);
  return VESK_OK;
}

VESK_RESULT RSAEncrypt(EVP_PKEY* pEvpPubKey, unsigned char* pbyPlainData, int nPlainDataSize,
                       unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize) {
  VESK_CHECK_STEP(NULL == pEvpPubKey, "Check parameter(EvpPubKey)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL == pbyPlainData, "Check parameter(pbyPlainData)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL == ppbyEncryptedData || NULL == pnEncryptedDataSize,
                  "Check parameter(ppbyEncryptedData)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(nPlainDataSize < 1, "Check parameter(nPlainDataSize)", VESK_ERR_INVALID_ARG);

  RsaPtr pRsaPubKey(EVP_PKEY_get1_RSA(pEvpPubKey));
  VESK_CHECK_STEP_SSL(NULL == pRsaPubKey, "EVP_PKEY_get1_RSA", VESK_ERR_ENCRYPT_FAILED);

  const int nKeyBytes = RSA_size(pRsaPubKey.get());
  VESK_CHECK_STEP_SSL(nKeyBytes < 128, "RSA_size", VESK_ERR_ENCRYPT_FAILED);
  TRACE(TRACE_LEVEL_INFO, "RSA Key Bytes: %d", nKeyBytes);

  // PKCS#1 v1.5 padding takes at least 11 bytes of the modulus.
  VESK_CHECK_STEP(nPlainDataSize > nKeyBytes - RSA_PKCS1_PADDING_SIZE, "Check plain data size",
                  VESK_ERR_INVALID_ARG);

  WipedBytes encryptedData(static_cast<size_t>(nKeyBytes));
  VESK_CHECK_STEP(NULL == encryptedData.get(), "New memory", VESK_ERR_FAILED);

  const int nEncryptedDataSize = RSA_public_encrypt(nPlainDataSize, pbyPlainData,
                                                    encryptedData.get(), pRsaPubKey.get(),
                                                    RSA_PKCS1_PADDING);
  VESK_CHECK_STEP_SSL(nEncryptedDataSize != nKeyBytes, "RSA_public_encrypt",
                      VESK_ERR_ENCRYPT_FAILED);

  *ppbyEncryptedData = encryptedData.release();
  *pnEncryptedDataSize = nKeyBytes;
  return VESK_OK;
}

VESK_RESULT RSADecrypt(EVP_PKEY* pEvpPriKey, unsigned char* pbyEncryptedData,
                       int nEncryptedDataSize, unsigned char** ppbyPlainData,
                       int* pnPlainDataSize) {
  VESK_CHECK_STEP(NULL == pEvpPriKey, "Check parameter(EvpPriKey)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL == pbyEncryptedData, "Check parameter(pbyEncryptedData)",
                  VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL == ppbyPlainData || NULL == pnPlainDataSize,
                  "Check parameter(ppbyPlainData)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(nEncryptedDataSize < 1, "Check parameter(nEncryptedDataSize)",
                  VESK_ERR_INVALID_ARG);

  RsaPtr pRSAKey(EVP_PKEY_get1_RSA(pEvpPriKey));
  VESK_CHECK_STEP_SSL(NULL == pRSAKey, "EVP_PKEY_get1_RSA", VESK_ERR_DECRYPT_FAILED);

  const int nKeyBytes = RSA_size(pRSAKey.get());
  VESK_CHECK_STEP_SSL(nKeyBytes < 128, "RSA_size", VESK_ERR_DECRYPT_FAILED);
  TRACE(TRACE_LEVEL_INFO, "RSA Key Bytes: %d", nKeyBytes);

  // A cipher text is a number below the modulus: never longer than the modulus size.
  VESK_CHECK_STEP(nEncryptedDataSize > nKeyBytes, "Check cipher data size",
                  VESK_ERR_INVALID_ARG);

  WipedBytes plainData(static_cast<size_t>(nKeyBytes));
  VESK_CHECK_STEP(NULL == plainData.get(), "New memory", VESK_ERR_FAILED);

  const int nPlainDataSize = RSA_private_decrypt(nEncryptedDataSize, pbyEncryptedData,
                                                 plainData.get(), pRSAKey.get(),
                                                 RSA_PKCS1_PADDING);
  VESK_CHECK_STEP_SSL(nPlainDataSize <= 0, "RSA_private_decrypt", VESK_ERR_DECRYPT_FAILED);

  *ppbyPlainData = plainData.release();
  *pnPlainDataSize = nPlainDataSize;
  return VESK_OK;
}
