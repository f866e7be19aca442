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
#include "ossl_ptr.h"
#include "sm4.h"
#include "vesk_zlog.h"
#include "wiped_memory.h"

namespace {

constexpr int NID_RC4 = 5;
constexpr int NID_DES3_ECB = 33;
constexpr int NID_DES3_CBC = 44;
constexpr int SM4_KEY_LEN = 16;

// Files are read in chunks of this many bytes; a chunk's cipher output may exceed it by up to
// one block.
constexpr unsigned int FILE_CHUNK_SIZE = 16384;
constexpr size_t kFileOutputBufferSize = FILE_CHUNK_SIZE + EVP_MAX_BLOCK_LENGTH;

using cryptoext::CipherCtxPtr;
using cryptoext::RsaPtr;
using cryptoext::WipedBuffer;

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

// One direction of the file operations: its library calls, and the step names, failure codes,
// size names and reason texts of the lines that its operation writes.
struct FileCipherDirection {
  int (*pfnUpdate)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
  int (*pfnFinal)(EVP_CIPHER_CTX*, unsigned char*, int*);
  const char* pszUpdateStep;
  VESK_RESULT nUpdateFailed;
  const char* pszFinalStep;
  VESK_RESULT nFinalFailed;
  const char* pszInputSizeName;   // traced with the input file's size
  const char* pszOutputSizeName;  // traced with the output's total size
  const char* pszInputBufferReason;
  const char* pszOutputBufferReason;
  const char* pszReadReason;
  const char* pszWriteReason;
  const char* pszFinalWriteReason;
};

const FileCipherDirection kFileEncryption = {
    EVP_EncryptUpdate, EVP_EncryptFinal_ex, "EVP_EncryptUpdate", VESK_ERR_FAILED,
    "EVP_EncryptFinal_ex", VESK_ERR_FAILED, "nPlainFileSize", "nEncrytpedFileSize",
    "NULL == plainBuffer.get()", "NULL == encryptedBuffer.get()",
    "nPlainDataBufferSize != nBytesOfRead || ferror(fpPlainFile)",
    "!WriteAll(fpEncryptedFile, encryptedBuffer.get(), nEncryptedDataSize)",
    "!WriteAll(fpEncryptedFile, encryptedBuffer.get(), nFinalSize)"};

const FileCipherDirection kFileDecryption = {
    EVP_DecryptUpdate, EVP_DecryptFinal_ex, "EVP_DecryptUpdate", VESK_ERR_DECRYPT_FAILED,
    "EVP_DecryptFinal", VESK_ERR_DECRYPT_FAILED, "nEncryptedFileSize", "nTotalPlainDataSize",
    "NULL == encryptedBuffer.get()", "NULL == plainBuffer.get()",
    "nEncryptedDataSize != nBytesOfRead || ferror(fpEncryptedFile)",
    "!WriteAll(fpPlainFile, plainBuffer.get(), nPlainDataSize)",
    "!WriteAll(fpPlainFile, plainBuffer.get(), nFinalSize)"};

// Runs the whole of fpInput, read from its start in FILE_CHUNK_SIZE chunks, through the
// initialised context pCTX into fpOutput, with the step lines of pszOperation.
VESK_RESULT CipherWholeFile(const char* pszOperation, const FileCipherDirection& direction,
                            EVP_CIPHER_CTX* pCTX, FILE* fpInput, FILE* fpOutput) {
  unsigned int nInputFileSize = 0;
  VESK_RESULT nRet = GetFileSize_Ex(fpInput, &nInputFileSize);
  VESK_CHECK_OP_STEP(pszOperation, VESK_OK != nRet, "GetFileSize_Ex", nRet);
  TRACE(TRACE_LEVEL_INFO, "%s: %u", direction.pszInputSizeName, nInputFileSize);

  WipedBuffer inputBuffer(FILE_CHUNK_SIZE);
  VESK_CHECK_OP_STEP_AS(pszOperation, NULL == inputBuffer.get(), "New memory", VESK_ERR_FAILED,
                        direction.pszInputBufferReason);
  WipedBuffer outputBuffer(kFileOutputBufferSize);
  VESK_CHECK_OP_STEP_AS(pszOperation, NULL == outputBuffer.get(), "New memory", VESK_ERR_FAILED,
                        direction.pszOutputBufferReason);

  unsigned long long nOutputTotal = 0;
  unsigned int nRemaining = nInputFileSize;
  while (nRemaining > 0) {
    const size_t nChunkSize = (nRemaining < FILE_CHUNK_SIZE) ? nRemaining : FILE_CHUNK_SIZE;
    const size_t nBytesOfRead = fread(inputBuffer.get(), 1, nChunkSize, fpInput);
    VESK_CHECK_OP_STEP_AS(pszOperation, nChunkSize != nBytesOfRead || ferror(fpInput), "fread",
                          VESK_ERR_READ_FAULT, direction.pszReadReason);
    nRemaining -= static_cast<unsigned int>(nBytesOfRead);

    int nOutputSize = 0;
    const int nResult = direction.pfnUpdate(pCTX, outputBuffer.get(), &nOutputSize,
                                            inputBuffer.get(), static_cast<int>(nBytesOfRead));
    VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, direction.pszUpdateStep,
                           direction.nUpdateFailed);
    VESK_CHECK_OP_STEP_AS(pszOperation, !WriteAll(fpOutput, outputBuffer.get(), nOutputSize),
                          "fwrite", VESK_ERR_WRITE_FAULT, direction.pszWriteReason);
    nOutputTotal += static_cast<unsigned int>(nOutputSize);
  }

  int nFinalSize = 0;
  const int nResult = direction.pfnFinal(pCTX, outputBuffer.get(), &nFinalSize);
  VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, direction.pszFinalStep,
                         direction.nFinalFailed);
  VESK_CHECK_OP_STEP_AS(pszOperation, !WriteAll(fpOutput, outputBuffer.get(), nFinalSize),
                        "fwrite", VESK_ERR_WRITE_FAULT, direction.pszFinalWriteReason);
  nOutputTotal += static_cast<unsigned int>(nFinalSize);

  TRACE(TRACE_LEVEL_INFO, "%s: %llu", direction.pszOutputSizeName, nOutputTotal);
  return VESK_OK;
}

// The RSA key of pEvpKey and its modulus size in bytes, with the step lines of pszOperation;
// keys that are not RSA and moduli shorter than 1024 bits fail with nFailed. pszKeyReason is
// the reason text of a key that is not RSA.
VESK_RESULT GetRsaKey(const char* pszOperation, EVP_PKEY* pEvpKey, VESK_RESULT nFailed,
                      const char* pszKeyReason, RsaPtr* pRsaKey, int* pnKeyBytes) {
  pRsaKey->reset(EVP_PKEY_get1_RSA(pEvpKey));
  if (NULL == *pRsaKey) {
    return TraceStepFailedOpenssl(__FILE__, __LINE__, pszOperation, "EVP_PKEY_get1_RSA", nFailed,
                                  pszKeyReason);
  }
  VESK_OP_STEP_OK(pszOperation, "EVP_PKEY_get1_RSA");

  const int nKeyBytes = RSA_size(pRsaKey->get());
  VESK_CHECK_OP_STEP_SSL(pszOperation, nKeyBytes < 128, "RSA_size", nFailed);
  TRACE(TRACE_LEVEL_INFO, "RSA Key Bytes: %d", nKeyBytes);
  *pnKeyBytes = nKeyBytes;
  return VESK_OK;
}

}  // namespace

VESK_RESULT GenerateSymKey(int nSymAlgNID, unsigned char** ppbySymKey, int* pnSymKeySize) {
  TRACE(TRACE_LEVEL_INFO, "nSymAlgNID: %d", nSymAlgNID);
  VESK_CHECK_STEP(NULL == ppbySymKey || NULL == pnSymKeySize, "Check parameter",
                  VESK_ERR_INVALID_ARG);

  if (NID_DES3_CBC == nSymAlgNID) {
    WipedBuffer symKey(DES3_KEY_LEN);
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
    WipedBuffer symKey(RC4_KEY_LEN);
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

  WipedBuffer encryptedData(static_cast<size_t>(nOutputSize));
  VESK_CHECK_STEP(NULL == encryptedData.get(), "New memory", VESK_ERR_FAILED);

  CipherCtxPtr pCTX(EVP_CIPHER_CTX_new());
  VESK_CHECK_STEP_SSL(NULL == pCTX, "EVP_CIPHER_CTX_new", VESK_ERR_ENCRYPT_FAILED);

  int nResult = EVP_EncryptInit_ex(pCTX.get(), pEvpCipher, NULL, pbySymKey, pbyIV);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_EncryptInit", VESK_ERR_ENCRYPT_FAILED);

  int nUpdateSize = 0;
  nResult = EVP_EncryptUpdate(pCTX.get(), encryptedData.get(), &nUpdateSize,
                              NonNullInput(pbyData), nDataSize);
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
  WipedBuffer plainData(static_cast<size_t>(nEncryptedDataSize) + 1);
  VESK_CHECK_STEP(NULL == plainData.get(), "New memory", VESK_ERR_FAILED);

  int nUpdateSize = 0;
  nResult = EVP_DecryptUpdate(pCTX.get(), plainData.get(), &nUpdateSize,
                              NonNullInput(pbyEncryptedData), nEncryptedDataSize);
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

  const int nResult = EVP_EncryptInit_ex(pCTX.get(), pEvpCipher, NULL, pbySymKey, pbyIV);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_EncryptInit", VESK_ERR_ENCRYPT_FAILED);

  return CipherWholeFile(__func__, kFileEncryption, pCTX.get(), fpPlainFile, fpEncryptedFile);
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

  const int nResult = EVP_DecryptInit_ex(pCTX.get(), pEvpCipher, NULL, pbySymKey, pbyIV);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DecryptInit", VESK_ERR_DECRYPT_FAILED);

  return CipherWholeFile(__func__, kFileDecryption, pCTX.get(), fpEncryptedFile, fpPlainFile);
}

VESK_RESULT RSAEncrypt(EVP_PKEY* pEvpPubKey, unsigned char* pbyPlainData, int nPlainDataSize,
                       unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize) {
  VESK_CHECK_STEP(NULL == pEvpPubKey, "Check parameter(EvpPubKey)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL == pbyPlainData, "Check parameter(pbyPlainData)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL == ppbyEncryptedData || NULL == pnEncryptedDataSize,
                  "Check parameter(ppbyEncryptedData)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(nPlainDataSize < 1, "Check parameter(nPlainDataSize)", VESK_ERR_INVALID_ARG);

  RsaPtr pRsaPubKey;
  int nKeyBytes = 0;
  const VESK_RESULT nRet = GetRsaKey(__func__, pEvpPubKey, VESK_ERR_ENCRYPT_FAILED,
                                     "NULL == pRsaPubKey", &pRsaPubKey, &nKeyBytes);
  if (VESK_OK != nRet) return nRet;

  // PKCS#1 v1.5 padding takes at least 11 bytes of the modulus.
  VESK_CHECK_STEP(nPlainDataSize > nKeyBytes - RSA_PKCS1_PADDING_SIZE, "Check plain data size",
                  VESK_ERR_INVALID_ARG);

  WipedBuffer encryptedData(static_cast<size_t>(nKeyBytes));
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

  RsaPtr pRSAKey;
  int nKeyBytes = 0;
  const VESK_RESULT nRet = GetRsaKey(__func__, pEvpPriKey, VESK_ERR_DECRYPT_FAILED,
                                     "NULL == pRSAKey", &pRSAKey, &nKeyBytes);
  if (VESK_OK != nRet) return nRet;

  // A cipher text is a number below the modulus: never longer than the modulus size.
  VESK_CHECK_STEP(nEncryptedDataSize > nKeyBytes, "Check cipher data size",
                  VESK_ERR_INVALID_ARG);

  WipedBuffer plainData(static_cast<size_t>(nKeyBytes));
  VESK_CHECK_STEP(NULL == plainData.get(), "New memory", VESK_ERR_FAILED);

  const int nPlainDataSize = RSA_private_decrypt(nEncryptedDataSize, pbyEncryptedData,
                                                 plainData.get(), pRSAKey.get(),
                                                 RSA_PKCS1_PADDING);
  VESK_CHECK_STEP_SSL(nPlainDataSize <= 0, "RSA_private_decrypt", VESK_ERR_DECRYPT_FAILED);

  *ppbyPlainData = plainData.release();
  *pnPlainDataSize = nPlainDataSize;
  return VESK_OK;
}
