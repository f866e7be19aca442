// RSADataEncryption.cpp: symmetric ciphers by NID for data and files, random keys, RSA PKCS#1,
// and the RSA envelopes with the streamed decryption of envelope files.
#include "RSADataEncryption.h"

// First: libcrypto's object header defines macros named like some of the system's constants.
#include "sm_objects.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include <memory>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "Base64Utility.h"
#include "CMSEnvelopeOperations.h"
#include "CertificateOperations.h"
#include "Misc.h"
#include "OperationHelpers.h"
#include "RSAKeyBlock.h"
#include "SMFileCertOperations.h"
#include "TraceStep.h"
#include "ossl_ptr.h"
#include "sm4.h"
#include "vesk_zlog.h"
#include "wiped_memory.h"

namespace {

// The ciphers by the crypto library's numbers.
constexpr int NID_RC4 = NID_rc4;
// Both triple DES modes are kept as separate numbers: CheckSymKey, GetEVPCipherbyNID and
// ContentCipherNID each decide per NID which of the two they accept.
constexpr int NID_DES3_ECB = NID_des_ede3_ecb;
constexpr int NID_DES3_CBC = NID_des_ede3_cbc;
// Cast to int so it compares directly with the int key lengths the callers pass in CheckSymKey.
constexpr int SM4_KEY_LEN = static_cast<int>(cryptoext::kSm4KeyLength);

// Files are read in chunks of this many bytes; a chunk's cipher output may exceed it by up to
// one block.
constexpr unsigned int FILE_CHUNK_SIZE = 16384;
// One update call can return up to the bytes it was given plus what it held back from earlier
// calls, which is less than one block. A chunk-sized input buffer and an output buffer one maximal
// block larger therefore never overflow. The same size serves both the encrypting loop and the
// envelope-decrypting loop.
constexpr size_t kFileOutputBufferSize = FILE_CHUNK_SIZE + EVP_MAX_BLOCK_LENGTH;

using cryptoext::CipherCtxPtr;
using cryptoext::PkeyCtxPtr;
using cryptoext::WipedBuffer;

// Which operation checks a key: each accepts its own set of ciphers.
enum class KeyUse { kEncrypt, kFileEncrypt, kDecrypt };

// Checks the key length of nSymAlgNID and, for the CBC ciphers, the presence of an IV, with
// the step lines of the calling operation. Ciphers that the operation does not accept give
// "Unsupported Algorithm.". pszKeySizeName is the operation's name of the key-length argument
// (it appears in the reason text).
[[nodiscard]] VESK_RESULT CheckSymKey(const char* pszOperation, KeyUse use, int nSymAlgNID,
                                      int nKeySize, const char* pszKeySizeName,
                                      const unsigned char* pbyIV) {
  // Each accepted cipher branch below fills these four values. One shared tail then checks the key
  // length, traces the step and checks the IV, so every cipher produces the same sequence of step
  // lines.
  const char* pszStep = NULL;
  const char* pszConstant = NULL;
  int nExpectedKeySize = 0;
  bool bNeedsIV = false;
  // RC4 is accepted by every KeyUse and never asks for an IV.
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
    // Any other NID, or a cipher the caller's KeyUse excludes, ends here with VESK_ERR_INVALID_ARG
    // and the reason text "true". The length and IV checks below are never reached.
    return TraceStepFailed(__FILE__, __LINE__, pszOperation, "Unsupported Algorithm.",
                           VESK_ERR_INVALID_ARG, "true");
  }

  // The length must match exactly; a longer key is refused as well. For example, 3DES CBC with
  // nKeySize 16 fails here with the reason "DES3_KEY_LEN != nKeyDataSize".
  if (nExpectedKeySize != nKeySize) {
    char szReason[64];
    // The longest reason this can build is the SM4 constant name paired with the file-key argument
    // name, about 33 characters. That fits the 64-byte buffer without truncation.
    snprintf(szReason, sizeof(szReason), "%s != %s", pszConstant, pszKeySizeName);
    return TraceStepFailed(__FILE__, __LINE__, pszOperation, pszStep, VESK_ERR_INVALID_ARG,
                           szReason);
  }
  // The OK line for the length step is written before the IV is checked. A missing IV therefore
  // shows as one passed step followed by a failed "Check IV".
  TraceStepOK(__FILE__, __LINE__, pszOperation, pszStep);

  // The IV is checked only for CBC ciphers. For RC4 and ECB, pbyIV is never looked at, and a NULL
  // one is passed on to the library unchanged.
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

// One direction of the file operations: its library calls, and the step names, failure codes,
// size names and reason texts of the lines that its operation writes.
struct FileCipherDirection {
  // This selects which ciphers CheckSymKey accepts. File encryption refuses 3DES ECB and SM4,
  // while decryption accepts SM4 CBC.
  KeyUse keyUse;
  const char* pszCipherStep;
  VESK_RESULT nSetUpFailed;  // of the context and its initialisation
  // The signature shared by EVP_EncryptInit_ex and EVP_DecryptInit_ex. The ENGINE argument is
  // always passed as NULL by CipherFile.
  int (*pfnInit)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*,
                 const unsigned char*);
  const char* pszInitStep;
  int (*pfnUpdate)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
  int (*pfnFinal)(EVP_CIPHER_CTX*, unsigned char*, int*);
  const char* pszUpdateStep;
  // Encryption reports VESK_ERR_FAILED for an update failure, whereas decryption reports
  // VESK_ERR_DECRYPT_FAILED. The two tables differ here, as they do for the final step.
  VESK_RESULT nUpdateFailed;
  const char* pszFinalStep;
  VESK_RESULT nFinalFailed;
  const char* pszInputSizeName;   // traced with the input file's size
  const char* pszOutputSizeName;  // traced with the output's total size
  // The reason texts name the variables of each direction. The shared loop then traces the same
  // wording as a dedicated encrypt or decrypt loop would.
  const char* pszInputBufferReason;
  const char* pszOutputBufferReason;
  const char* pszReadReason;
  const char* pszWriteReason;
  const char* pszFinalWriteReason;
};

// Used only by SymFileEncrypt. The plain file is the input and the cipher text is the output.
const FileCipherDirection kFileEncryption = {
    KeyUse::kFileEncrypt, "GetEVPCipherbyNID.", VESK_ERR_ENCRYPT_FAILED, EVP_EncryptInit_ex,
    "EVP_EncryptInit", EVP_EncryptUpdate, EVP_EncryptFinal_ex, "EVP_EncryptUpdate",
    VESK_ERR_FAILED, "EVP_EncryptFinal_ex", VESK_ERR_FAILED, "nPlainFileSize",
    "nEncrytpedFileSize",
    "NULL == plainBuffer.get()", "NULL == encryptedBuffer.get()",
    "nPlainDataBufferSize != nBytesOfRead || ferror(fpPlainFile)",
    "!WriteAll(fpEncryptedFile, encryptedBuffer.get(), nEncryptedDataSize)",
    "!WriteAll(fpEncryptedFile, encryptedBuffer.get(), nFinalSize)"};

// Used only by SymFileDecrypt. Its KeyUse::kDecrypt lets SM4 CBC files through CheckSymKey.
const FileCipherDirection kFileDecryption = {
    KeyUse::kDecrypt, "GetEVPCipherbyNID", VESK_ERR_DECRYPT_FAILED, EVP_DecryptInit_ex,
    "EVP_DecryptInit", EVP_DecryptUpdate, EVP_DecryptFinal_ex, "EVP_DecryptUpdate",
    VESK_ERR_DECRYPT_FAILED, "EVP_DecryptFinal", VESK_ERR_DECRYPT_FAILED, "nEncryptedFileSize",
    "nTotalPlainDataSize",
    "NULL == encryptedBuffer.get()", "NULL == plainBuffer.get()",
    "nEncryptedDataSize != nBytesOfRead || ferror(fpEncryptedFile)",
    "!WriteAll(fpPlainFile, plainBuffer.get(), nPlainDataSize)",
    "!WriteAll(fpPlainFile, plainBuffer.get(), nFinalSize)"};

// Runs the whole of fpInput, read from its start in FILE_CHUNK_SIZE chunks, through the
// initialised context pCTX into fpOutput, with the step lines of pszOperation.
[[nodiscard]] VESK_RESULT CipherWholeFile(const char* pszOperation,
                                          const FileCipherDirection& direction,
                                          EVP_CIPHER_CTX* pCTX, FILE* fpInput, FILE* fpOutput) {
  unsigned int nInputFileSize = 0;
  // The loop below reads exactly the size measured here. Input of any other length is a failure,
  // not something the loop adapts to.
  VESK_RESULT nRet = GetFileSize_Ex(fpInput, &nInputFileSize);
  VESK_CHECK_OP_CALL(pszOperation, nRet, "GetFileSize_Ex", nRet);
  TRACE(TRACE_LEVEL_INFO, "%s: %u", direction.pszInputSizeName, nInputFileSize);

  // The input buffer is allocated once and refilled for each chunk. Its null check comes before
  // any byte is read.
  WipedBuffer inputBuffer(FILE_CHUNK_SIZE);
  VESK_CHECK_OP_STEP_AS(pszOperation, NULL == inputBuffer.get(), "New memory", VESK_ERR_FAILED,
                        direction.pszInputBufferReason);
  // The output buffer is a chunk plus one maximal block long, so every update result fits, as does
  // the final block.
  WipedBuffer outputBuffer(kFileOutputBufferSize);
  VESK_CHECK_OP_STEP_AS(pszOperation, NULL == outputBuffer.get(), "New memory", VESK_ERR_FAILED,
                        direction.pszOutputBufferReason);

  unsigned long long nOutputTotal = 0;
  // For example, a 40000-byte input is read as chunks of 16384, 16384 and 7232 bytes.
  unsigned int nRemaining = nInputFileSize;
  while (nRemaining > 0) {
    const size_t nChunkSize = (nRemaining < FILE_CHUNK_SIZE) ? nRemaining : FILE_CHUNK_SIZE;
    const size_t nBytesOfRead = fread(inputBuffer.get(), 1, nChunkSize, fpInput);
    // A short read fails instead of retrying. If the file shrank after its size was measured, the
    // loop would otherwise never reach zero.
    VESK_CHECK_OP_STEP_AS(pszOperation, nChunkSize != nBytesOfRead || ferror(fpInput), "fread",
                          VESK_ERR_READ_FAULT, direction.pszReadReason);
    // The cast cannot lose bits, because nBytesOfRead equals nChunkSize here, and that is at most
    // FILE_CHUNK_SIZE.
    nRemaining -= static_cast<unsigned int>(nBytesOfRead);

    int nOutputSize = 0;
    // With a block cipher, nOutputSize can fall short of the bytes read, because a partial block
    // is held back. It can also exceed them by carried-over bytes. It may be 0 for a short chunk.
    const int nResult = direction.pfnUpdate(pCTX, outputBuffer.get(), &nOutputSize,
                                            inputBuffer.get(), static_cast<int>(nBytesOfRead));
    VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, direction.pszUpdateStep,
                           direction.nUpdateFailed);
    // The write uses only the bytes this update reported, which may be zero, so the output buffer
    // is free for reuse on the next chunk.
    VESK_CHECK_OP_STEP_AS(pszOperation, !WriteAll(fpOutput, outputBuffer.get(), nOutputSize),
                          "fwrite", VESK_ERR_WRITE_FAULT, direction.pszWriteReason);
    // Counted in 64 bits only for the trace line; nothing below checks this total.
    nOutputTotal += static_cast<unsigned int>(nOutputSize);
  }

  // Even an empty input skips the loop and still reaches the final call. For triple DES
  // encryption, that writes one full padding block, 8 bytes, as the whole output.
  int nFinalSize = 0;
  // The final call writes to the start of outputBuffer. The last update's output has already been
  // written, so nothing is overwritten that is still needed.
  const int nResult = direction.pfnFinal(pCTX, outputBuffer.get(), &nFinalSize);
  VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, direction.pszFinalStep,
                         direction.nFinalFailed);
  VESK_CHECK_OP_STEP_AS(pszOperation, !WriteAll(fpOutput, outputBuffer.get(), nFinalSize),
                        "fwrite", VESK_ERR_WRITE_FAULT, direction.pszFinalWriteReason);
  nOutputTotal += static_cast<unsigned int>(nFinalSize);

  // Traced only. The caller gets no size back, and RSA_EncryptFileToCMSEnvelope measures the
  // written length itself through the file position.
  TRACE(TRACE_LEVEL_INFO, "%s: %llu", direction.pszOutputSizeName, nOutputTotal);
  return VESK_OK;
}

// Sets up the cipher nSymAlgNID in one direction, checks the key (and IV) and runs the whole of
// fpInput through it into fpOutput, with the step lines of pszOperation.
[[nodiscard]] VESK_RESULT CipherFile(const char* pszOperation, const FileCipherDirection& direction,
                                     int nSymAlgNID, const unsigned char* pbyIV,
                                     const unsigned char* pbySymKey, int nbySymKeyDataSize,
                                     FILE* fpInput, FILE* fpOutput) {
  const EVP_CIPHER* pEvpCipher = NULL;
  // The cipher is looked up before the key check. An unknown NID therefore fails under the
  // direction's lookup step name, not under "Unsupported Algorithm." from CheckSymKey.
  VESK_RESULT nRet = GetEVPCipherbyNID(nSymAlgNID, &pEvpCipher);
  VESK_CHECK_OP_CALL(pszOperation, nRet, direction.pszCipherStep, nRet);

  // CipherCtxPtr frees the context on every return path below, including a failed key check.
  CipherCtxPtr pCTX(EVP_CIPHER_CTX_new());
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == pCTX, "EVP_CIPHER_CTX_new",
                         direction.nSetUpFailed);

  // The cipher reads its own key length (and a block of IV) from the buffers: check them.
  nRet = CheckSymKey(pszOperation, direction.keyUse, nSymAlgNID, nbySymKeyDataSize,
                     "nbySymKeyDataSize", pbyIV);
  // CheckSymKey has already traced its own failed step, so its code is returned without another
  // trace line.
  if (VESK_OK != nRet) return nRet;

  // The check above must run first: init reads the cipher's own key length from pbySymKey, and for
  // CBC a block from pbyIV, whatever sizes the caller had.
  const int nResult = direction.pfnInit(pCTX.get(), pEvpCipher, NULL, pbySymKey, pbyIV);
  VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, direction.pszInitStep,
                         direction.nSetUpFailed);

  // The context stays owned here. CipherWholeFile only uses it, and it is freed when this call
  // returns.
  return CipherWholeFile(pszOperation, direction, pCTX.get(), fpInput, fpOutput);
}

// The modulus size in bytes of the RSA key pEvpKey, with the step lines of pszOperation (the
// steps keep the names of the library calls they stood for); keys that are not RSA and moduli
// shorter than 1024 bits fail with nFailed. pszKeyReason is the reason text of a key that is
// not RSA.
[[nodiscard]] VESK_RESULT GetRsaKeySize(const char* pszOperation, EVP_PKEY* pEvpKey,
                                        VESK_RESULT nFailed, const char* pszKeyReason,
                                        int* pnKeyBytes) {
  // Only keys whose base type is EVP_PKEY_RSA pass. Any other key type fails with nFailed and the
  // caller's pszKeyReason.
  if (EVP_PKEY_RSA != EVP_PKEY_get_base_id(pEvpKey)) {
    // This puts an "expecting an RSA key" entry on the library's error queue before the failure
    // line is traced with TraceStepFailedOpenssl.
    ERR_raise(ERR_LIB_EVP, EVP_R_EXPECTING_AN_RSA_KEY);
    return TraceStepFailedOpenssl(__FILE__, __LINE__, pszOperation, "EVP_PKEY_get1_RSA", nFailed,
                                  pszKeyReason);
  }
  VESK_OP_STEP_OK(pszOperation, "EVP_PKEY_get1_RSA");

  // For an RSA key this is the modulus length in bytes; for example, a 2048-bit key gives 256.
  const int nKeyBytes = EVP_PKEY_get_size(pEvpKey);
  // 128 bytes is 1024 bits. A 512-bit key gives 64 and fails here, as does any non-positive size.
  VESK_CHECK_OP_STEP_SSL(pszOperation, nKeyBytes < 128, "RSA_size", nFailed);
  TRACE(TRACE_LEVEL_INFO, "RSA Key Bytes: %d", nKeyBytes);
  *pnKeyBytes = nKeyBytes;
  return VESK_OK;
}

}  // namespace

// The key is returned in a fresh buffer that the caller owns. Only triple DES CBC and RC4 keys are
// made, which are the two content ciphers that MakeContentCipherParams also accepts.
VESK_RESULT GenerateSymKey(int nSymAlgNID, unsigned char** ppbySymKey, int* pnSymKeySize) {
  TRACE(TRACE_LEVEL_INFO, "nSymAlgNID: %d", nSymAlgNID);
  // The output pointers are checked before the algorithm, so NULL outputs fail with "Check
  // parameter" even for an unsupported NID.
  VESK_CHECK_STEP(NULL == ppbySymKey || NULL == pnSymKeySize, "Check parameter",
                  VESK_ERR_INVALID_ARG);

  if (NID_DES3_CBC == nSymAlgNID) {
    // The loop fills three 8-byte DES keys at offsets 0, 8 and 16 of this buffer.
    WipedBuffer symKey(DES3_KEY_LEN);
    VESK_CHECK_STEP(NULL == symKey.get(), "New memory", VESK_ERR_FAILED);
    for (size_t i = 0; i < 3; ++i) {
      DES_cblock* pDesKey = reinterpret_cast<DES_cblock*>(symKey.get() + 8 * i);
      // DES_random_key draws a random key with odd parity and returns 0 on failure. That is why
      // the check here tests for 0 and not for 1.
      const int nResult = DES_random_key(pDesKey);
      VESK_CHECK_STEP_SSL(0 == nResult, "DES_random_key", VESK_ERR_FAILED);
    }
    *ppbySymKey = symKey.release();
    *pnSymKeySize = DES3_KEY_LEN;
    return VESK_OK;
  }

  // RC4 has no key structure, so its key is plain random bytes.
  if (NID_RC4 == nSymAlgNID) {
    WipedBuffer symKey(RC4_KEY_LEN);
    VESK_CHECK_STEP(NULL == symKey.get(), "New memory", VESK_ERR_FAILED);
    // RAND_bytes returns 1 only on success, so any other value, including 0 or -1, fails the step.
    const int nResult = RAND_bytes(symKey.get(), RC4_KEY_LEN);
    VESK_CHECK_STEP_SSL(1 != nResult, "RAND_bytes", VESK_ERR_FAILED);
    *ppbySymKey = symKey.release();
    *pnSymKeySize = RC4_KEY_LEN;
    return VESK_OK;
  }

  // Every other NID, including 3DES ECB and SM4, is refused with VESK_ERR_INVALID_ARG and the
  // reason "true".
  return VESK_STEP_FAILED("Unsupported Algorithm.", VESK_ERR_INVALID_ARG, "true");
}

// Maps the four NIDs this file uses to cipher records. The records returned are not owned by the
// caller and are never freed here.
VESK_RESULT GetEVPCipherbyNID(int nSymAlgNID, const EVP_CIPHER** ppEvpCipher) {
  // Only the output pointer is checked; the NID is judged by the switch below.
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
      // The step name here is the NID's name rather than a library call's name. It appears only if
      // the lookup returns NULL.
      pszStep = "NID_ChinaSM4_CBC";
      break;
    default:
      // An unknown NID writes nothing through ppEvpCipher.
      return VESK_STEP_FAILED("Unsupported Algorithm.", VESK_ERR_INVALID_ARG, "true");
  }
  // A getter that returns NULL fails the step named after it with VESK_ERR_FAILED, and
  // *ppEvpCipher stays unchanged.
  VESK_CHECK_STEP_SSL(NULL == pEvpCipher, pszStep, VESK_ERR_FAILED);
  *ppEvpCipher = pEvpCipher;
  return VESK_OK;
}

// Encrypts a buffer in one pass into a newly allocated cipher text sized in advance. It accepts
// RC4, 3DES ECB and 3DES CBC, the ciphers that KeyUse::kEncrypt allows.
VESK_RESULT SymEncrypt(int nSymAlgNID, const unsigned char* pbyIV, unsigned char* pbySymKey,
                       int nKeyDataSize, unsigned char* pbyData, int nDataSize,
                       unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize) {
  TRACE(TRACE_LEVEL_INFO, "nSymAlgNID: %d", nSymAlgNID);
  // pbyData may be NULL only when nDataSize is 0. An empty plain text is allowed, and under triple
  // DES it becomes one 8-byte padding block.
  VESK_CHECK_STEP(NULL == pbySymKey || NULL == ppbyEncryptedData || NULL == pnEncryptedDataSize ||
                      nDataSize < 0 || (NULL == pbyData && nDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const EVP_CIPHER* pEvpCipher = NULL;
  // The lookup knows SM4, but SM4 is then refused by the KeyUse::kEncrypt check that follows.
  VESK_RESULT nRet = GetEVPCipherbyNID(nSymAlgNID, &pEvpCipher);
  VESK_CHECK_CALL(nRet, "GetEVPCipherbyNID.", nRet);

  nRet = CheckSymKey(__func__, KeyUse::kEncrypt, nSymAlgNID, nKeyDataSize, "nKeyDataSize", pbyIV);
  if (VESK_OK != nRet) return nRet;

  // RC4 keeps the length; triple DES pads to the next multiple of 8 (a full block when the
  // length already is one).
  const int64_t nOutputSize =
      (NID_RC4 == nSymAlgNID) ? int64_t{nDataSize} : (int64_t{nDataSize} / 8 + 1) * 8;
  // For example, 20 bytes become (20/8+1)*8 = 24, and 16 bytes become 24 as well. A size within 8
  // of INT_MAX would exceed INT_MAX after padding and is refused before anything is allocated.
  VESK_CHECK_STEP(nOutputSize > INT_MAX, "Check nDataSize", VESK_ERR_INVALID_ARG);

  // The buffer is exactly the predicted cipher text length. The update and final calls below
  // together write that many bytes.
  WipedBuffer encryptedData(static_cast<size_t>(nOutputSize));
  VESK_CHECK_STEP(NULL == encryptedData.get(), "New memory", VESK_ERR_FAILED);

  CipherCtxPtr pCTX(EVP_CIPHER_CTX_new());
  VESK_CHECK_STEP_SSL(NULL == pCTX, "EVP_CIPHER_CTX_new", VESK_ERR_ENCRYPT_FAILED);

  // The ENGINE argument is NULL. The key and IV were checked above, because init reads the
  // cipher's key length, and a block of IV for CBC.
  int nResult = EVP_EncryptInit_ex(pCTX.get(), pEvpCipher, NULL, pbySymKey, pbyIV);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_EncryptInit", VESK_ERR_ENCRYPT_FAILED);

  int nUpdateSize = 0;
  // The whole input goes through one update call. For 20 bytes under 3DES, it writes 16 and keeps
  // 4 bytes back.
  nResult = EVP_EncryptUpdate(pCTX.get(), encryptedData.get(), &nUpdateSize,
                              NonNullInput(pbyData), nDataSize);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_EncryptUpdate", VESK_ERR_ENCRYPT_FAILED);

  int nFinalSize = 0;
  // The final call writes after the update's output. Continuing the 20-byte example, it adds the
  // last 8-byte padded block for 24 in all; RC4 adds 0.
  nResult = EVP_EncryptFinal_ex(pCTX.get(), encryptedData.get() + nUpdateSize, &nFinalSize);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_EncryptFinal_ex", VESK_ERR_ENCRYPT_FAILED);

  *ppbyEncryptedData = encryptedData.release();
  *pnEncryptedDataSize = nUpdateSize + nFinalSize;
  // On every failure path the WipedBuffer still owns the cipher text and releases it, and the
  // output pointers stay untouched.
  return VESK_OK;
}

// The decrypting counterpart of SymEncrypt. It returns the plain text with one NUL after it, and
// it also accepts SM4 CBC through KeyUse::kDecrypt.
VESK_RESULT SymDecrypt(int nSymAlgNID, unsigned char* pbyIV, unsigned char* pbySymKey,
                       int nKeyDataSize, unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                       unsigned char** ppbyPlainData, int* pnPlainDataSize) {
  // pbyEncryptedData may be NULL only with a zero length. Under a block cipher, that empty input
  // then fails at the final call.
  VESK_CHECK_STEP(NULL == pbySymKey || NULL == ppbyPlainData || NULL == pnPlainDataSize ||
                      nEncryptedDataSize < 0 ||
                      (NULL == pbyEncryptedData && nEncryptedDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const EVP_CIPHER* pEvpCipher = NULL;
  VESK_RESULT nRet = GetEVPCipherbyNID(nSymAlgNID, &pEvpCipher);
  VESK_CHECK_CALL(nRet, "GetEVPCipherbyNID", nRet);

  // The cipher reads its own key length (and a block of IV) from the buffers: check them.
  nRet = CheckSymKey(__func__, KeyUse::kDecrypt, nSymAlgNID, nKeyDataSize, "nKeyDataSize", pbyIV);
  // CheckSymKey has already traced its failure, so only its code is returned.
  if (VESK_OK != nRet) return nRet;

  CipherCtxPtr pCTX(EVP_CIPHER_CTX_new());
  VESK_CHECK_STEP_SSL(NULL == pCTX, "EVP_CIPHER_CTX_new", VESK_ERR_DECRYPT_FAILED);

  // The context is set up before the output buffer is allocated, and both are released on any
  // later failure.
  int nResult = EVP_DecryptInit_ex(pCTX.get(), pEvpCipher, NULL, pbySymKey, pbyIV);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DecryptInit", VESK_ERR_DECRYPT_FAILED);

  // One decryption call never writes more than the cipher text's length; one more byte for the
  // NUL after the plain text.
  WipedBuffer plainData(static_cast<size_t>(nEncryptedDataSize) + 1);
  // The buffer size comes from the cipher text length, not from the cipher, so it is fixed before
  // the data is processed.
  VESK_CHECK_STEP(NULL == plainData.get(), "New memory", VESK_ERR_FAILED);

  int nUpdateSize = 0;
  // With padding, the update call holds the last block back, so nUpdateSize is at most the input
  // length minus one block.
  nResult = EVP_DecryptUpdate(pCTX.get(), plainData.get(), &nUpdateSize,
                              NonNullInput(pbyEncryptedData), nEncryptedDataSize);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DecryptUpdate", VESK_ERR_DECRYPT_FAILED);

  int nFinalSize = 0;
  // The final call checks and strips the padding. A wrong key or a damaged last block usually
  // fails here with VESK_ERR_DECRYPT_FAILED. RC4 has no padding, so a wrong RC4 key returns
  // garbage without failing.
  nResult = EVP_DecryptFinal_ex(pCTX.get(), plainData.get() + nUpdateSize, &nFinalSize);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DecryptFinal", VESK_ERR_DECRYPT_FAILED);

  // For example, 24 cipher bytes of a 20-byte plain text give 16 from the update and 4 from the
  // final call, so nPlainDataSize is 20.
  const int nPlainDataSize = nUpdateSize + nFinalSize;
  // The NUL lets callers read the result as a C string. It sits inside the extra byte allocated
  // above and is not counted in *pnPlainDataSize.
  plainData.get()[nPlainDataSize] = '\0';
  *ppbyPlainData = plainData.release();
  *pnPlainDataSize = nPlainDataSize;
  return VESK_OK;
}

// Streams a whole plain file through RC4 or 3DES CBC. 3DES ECB and SM4 are refused by
// kFileEncryption's KeyUse, and the IV is checked inside CipherFile only for CBC.
VESK_RESULT SymFileEncrypt(int nSymAlgNID, const unsigned char* pbyIV, unsigned char* pbySymKey,
                           int nbySymKeyDataSize, FILE* fpPlainFile, FILE* fpEncryptedFile) {
  TRACE(TRACE_LEVEL_INFO, "nSymAlgNID: %d", nSymAlgNID);
  // pbyIV is not checked here, because RC4 needs none. CheckSymKey checks it once the cipher is
  // known.
  VESK_CHECK_STEP(NULL == pbySymKey || NULL == fpPlainFile || NULL == fpEncryptedFile,
                  "Check parameter", VESK_ERR_INVALID_ARG);
  return CipherFile(__func__, kFileEncryption, nSymAlgNID, pbyIV, pbySymKey, nbySymKeyDataSize,
                    fpPlainFile, fpEncryptedFile);
}

// Streams a cipher file through RC4, 3DES ECB, 3DES CBC or SM4 CBC into fpPlainFile. The padding
// is checked only by the final call, after the earlier output has already been written.
VESK_RESULT SymFileDecrypt(int nSymAlgNID, unsigned char* pbyIV, unsigned char* pbySymKey,
                           int nbySymKeyDataSize, FILE* fpEncryptedFile, FILE* fpPlainFile) {
  VESK_CHECK_STEP(NULL == pbySymKey || NULL == fpEncryptedFile || NULL == fpPlainFile,
                  "Check parameter", VESK_ERR_INVALID_ARG);
  return CipherFile(__func__, kFileDecryption, nSymAlgNID, pbyIV, pbySymKey, nbySymKeyDataSize,
                    fpEncryptedFile, fpPlainFile);
}

// Encrypts one short buffer with an RSA public key using PKCS#1 v1.5 padding. The cipher text is
// always exactly the modulus size.
VESK_RESULT RSAEncrypt(EVP_PKEY* pEvpPubKey, unsigned char* pbyPlainData, int nPlainDataSize,
                       unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize) {
  VESK_CHECK_STEP(NULL == pEvpPubKey, "Check parameter(EvpPubKey)", VESK_ERR_INVALID_ARG);
  // The plain text pointer is checked separately from its length. The length is judged below,
  // where an empty one fails the encryption step.
  VESK_CHECK_STEP(NULL == pbyPlainData, "Check parameter(pbyPlainData)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL == ppbyEncryptedData || NULL == pnEncryptedDataSize,
                  "Check parameter(ppbyEncryptedData)", VESK_ERR_INVALID_ARG);

  int nKeyBytes = 0;
  // This refuses keys that are not RSA and moduli under 1024 bits before any buffer is allocated.
  const VESK_RESULT nRet = GetRsaKeySize(__func__, pEvpPubKey, VESK_ERR_ENCRYPT_FAILED,
                                         "NULL == pRsaPubKey", &nKeyBytes);
  if (VESK_OK != nRet) return nRet;

  // RSA cipher text is exactly as long as the modulus, so the buffer is sized from the key and not
  // from the input.
  WipedBuffer encryptedData(static_cast<size_t>(nKeyBytes));
  VESK_CHECK_STEP(NULL == encryptedData.get(), "New memory", VESK_ERR_FAILED);

  // The library refuses a plain text longer than the modulus size - 11 (PKCS#1 v1.5 padding
  // takes 11 bytes). An empty or negative length fails the same step without the call: the
  // cipher text of an empty plain text would never decrypt (RSADecrypt takes an empty plain
  // text for a failure).
  const int nEncryptedDataSize =
      nPlainDataSize < 1 ? -1
                         : RSAPublicKeyEncrypt(pEvpPubKey, RSA_PKCS1_PADDING, pbyPlainData,
                                               nPlainDataSize, encryptedData.get());
  // Only a result equal to the modulus size counts as success. For a 2048-bit key that means 256
  // output bytes from at most 245 input bytes; any other result, including the -1 chosen above,
  // fails.
  VESK_CHECK_STEP_SSL(nEncryptedDataSize != nKeyBytes, "RSA_public_encrypt",
                      VESK_ERR_ENCRYPT_FAILED);

  *ppbyEncryptedData = encryptedData.release();
  *pnEncryptedDataSize = nKeyBytes;
  return VESK_OK;
}

// Decrypts one RSA PKCS#1 v1.5 block with a private key. The buffer it returns is the modulus
// size, and the plain text length is reported separately.
VESK_RESULT RSADecrypt(EVP_PKEY* pEvpPriKey, unsigned char* pbyEncryptedData,
                       int nEncryptedDataSize, unsigned char** ppbyPlainData,
                       int* pnPlainDataSize) {
  VESK_CHECK_STEP(NULL == pEvpPriKey, "Check parameter(EvpPriKey)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL == pbyEncryptedData, "Check parameter(pbyEncryptedData)",
                  VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL == ppbyPlainData || NULL == pnPlainDataSize,
                  "Check parameter(ppbyPlainData)", VESK_ERR_INVALID_ARG);

  int nKeyBytes = 0;
  const VESK_RESULT nRet = GetRsaKeySize(__func__, pEvpPriKey, VESK_ERR_DECRYPT_FAILED,
                                         "NULL == pRSAKey", &nKeyBytes);
  if (VESK_OK != nRet) return nRet;

  // PKCS#1 v1.5 plain text is shorter than the modulus, so a buffer of nKeyBytes is always large
  // enough.
  WipedBuffer plainData(static_cast<size_t>(nKeyBytes));
  VESK_CHECK_STEP(NULL == plainData.get(), "New memory", VESK_ERR_FAILED);

  // PKCS#1 v1.5 private-key decryption (the step keeps the name of the library call it was).
  // The library refuses a cipher text longer than the modulus; an empty or negative length
  // fails the same step without the call.
  PkeyCtxPtr pCtx(EVP_PKEY_CTX_new_from_pkey(NULL, pEvpPriKey, NULL));
  // On input this is the buffer's capacity. On success the library replaces it with the plain text
  // length.
  size_t nPlainSize = static_cast<size_t>(nKeyBytes);
  // The && chain stops at the first false step: a positive length, then a context, init, the
  // padding setting and the decryption. Any failure leaves bDecrypted false and the size at -1.
  const bool bDecrypted =
      nEncryptedDataSize > 0 && NULL != pCtx && 1 == EVP_PKEY_decrypt_init(pCtx.get()) &&
      EVP_PKEY_CTX_set_rsa_padding(pCtx.get(), RSA_PKCS1_PADDING) > 0 &&
      1 == EVP_PKEY_decrypt(pCtx.get(), plainData.get(), &nPlainSize, pbyEncryptedData,
                            static_cast<size_t>(nEncryptedDataSize));
  const int nPlainDataSize = bDecrypted ? static_cast<int>(nPlainSize) : -1;
  // A zero-length plain text counts as a failure, just as a failed call does. This pairs with
  // RSAEncrypt, which never makes an empty one.
  VESK_CHECK_STEP_SSL(nPlainDataSize <= 0, "RSA_private_decrypt", VESK_ERR_DECRYPT_FAILED);

  *ppbyPlainData = plainData.release();
  *pnPlainDataSize = nPlainDataSize;
  return VESK_OK;
}

// ---- RSA envelopes ----

namespace {

// Written as the content type of every envelope that this file encodes, whether in one buffer or
// as a file header.
constexpr const char kRsaEnvelopeContentTypeOid[] = "1.2.840.113549.1.7.3";
constexpr const char kRsaKeyEncryptionAlgOid[] = "1.2.840.113549.1.1.1";
constexpr const char kRsaDataTypeOid[] = "1.2.840.113549.1.7.1";
// The triple DES block size. A CBC IV is one block, so it is drawn and encoded with this length.
constexpr int DES3_IV_LEN = 8;
// The DER tag under which the 3DES IV is encoded as the content cipher's parameter.
constexpr unsigned char kTagOctetString = 0x04;
// RC4 takes no parameters: the envelope carries NULL.
constexpr unsigned char kNullParam[] = {0x05, 0x00};

using cryptoext::PkeyPtr;
using cryptoext::X509Ptr;

// The IV and the DER parameters of the content cipher of a new envelope.
struct ContentCipherParams {
  // An empty buffer for RC4. Its get() then gives the NULL IV that SymEncrypt and SymFileEncrypt
  // accept for RC4.
  WipedBuffer<> iv;  // triple DES only
  // The DER bytes placed into the envelope as the content cipher's parameter.
  ByteArray param;
  int nParamLength = 0;
};

// Draws the IV of nSymAlgNID and encodes the parameters, with the step lines of pszOperation.
[[nodiscard]] VESK_RESULT MakeContentCipherParams(const char* pszOperation, int nSymAlgNID,
                                                  ContentCipherParams* pParams) {
  // A fresh random IV is drawn for each envelope, separate from the content key drawn afterwards.
  if (NID_DES3_CBC == nSymAlgNID) {
    WipedBuffer iv(DES3_IV_LEN);
    VESK_CHECK_OP_STEP(pszOperation, NULL == iv.get(), "New memory", VESK_ERR_FAILED);
    const int nResult = RAND_bytes(iv.get(), DES3_IV_LEN);
    VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, "RAND_bytes", VESK_ERR_FAILED);
    unsigned char* pbyParam = NULL;
    int nParamLength = 0;
    const VESK_RESULT nRet =
        ASN1Encode(kTagOctetString, iv.get(), DES3_IV_LEN, &pbyParam, &nParamLength);
    // Ownership is taken before the result is checked, so whatever ASN1Encode allocated is
    // released even if it failed.
    pParams->param.reset(pbyParam);
    VESK_CHECK_OP_CALL(pszOperation, nRet, "ASN1Encode", nRet);
    // The IV is moved into pParams only after a successful encoding. On any failure, pParams->iv
    // stays empty.
    pParams->iv = std::move(iv);
    pParams->nParamLength = nParamLength;
    return VESK_OK;
  }
  if (NID_RC4 == nSymAlgNID) {
    // The constant NULL parameter is copied into owned memory, so param is always a ByteArray the
    // struct can release.
    pParams->param.reset(NewZeroedArray<unsigned char>(sizeof(kNullParam)));
    VESK_CHECK_OP_STEP(pszOperation, NULL == pParams->param, "New memory", VESK_ERR_FAILED);
    memcpy(pParams->param.get(), kNullParam, sizeof(kNullParam));
    pParams->nParamLength = static_cast<int>(sizeof(kNullParam));
    return VESK_OK;
  }
  // 3DES ECB and SM4 are refused for new envelopes, as they are by GenerateSymKey.
  return TraceStepFailed(__FILE__, __LINE__, pszOperation, "Unsupported Algorithm.",
                         VESK_ERR_INVALID_ARG, "true");
}

// What a new envelope says about its recipient: the content key encrypted to the certificate,
// the rid, and the content cipher's OID.
struct RecipientFields {
  // The content key encrypted to the certificate's RSA key, as RSAEncryptByX509 returns it.
  ByteArray encryptedKey;
  int nEncryptedKeyLength = 0;
  // The certificate's subject key identifier, which identifies the recipient in the envelope.
  ByteArray subjectKeyID;
  int nSubjectKeyIDLength = 0;
  // The text OID of the content cipher, looked up from its NID.
  TextArray contentEncryptionAlgOid;
};

// Fills pFields in three steps: the key is encrypted, the cipher OID is looked up, and the subject
// key ID is read. Each output is moved into pFields before its result is checked, so a failure
// partway leaves earlier fields for the struct to release.
[[nodiscard]] VESK_RESULT SealForRecipient(const char* pszOperation, unsigned char* pbyX509CertData,
                                           int nX509CertDataSize, int nSymAlgNID,
                                           const WipedBuffer<>& symKey, RecipientFields* pFields) {
  X509* pCert = NULL;
  VESK_RESULT nRet = ConvertCertDataToX509(pbyX509CertData, nX509CertDataSize, &pCert);
  X509Ptr pX509Cert(pCert);
  // A failed conversion and a NULL certificate both fail the same "d2i_X509" step with
  // VESK_ERR_FAILED.
  VESK_CHECK_OP_STEP_SSL_AS(pszOperation, VESK_OK != nRet || NULL == pX509Cert, "d2i_X509",
                            VESK_ERR_FAILED, "NULL == pX509Cert");

  unsigned char* pbyEncryptedKey = NULL;
  // RSAEncryptByX509 also checks that the certificate allows key encipherment. The key sent is
  // exactly the generated content key, for example 24 bytes for 3DES.
  nRet = RSAEncryptByX509(pX509Cert.get(), symKey.get(), static_cast<int>(symKey.size()),
                          &pbyEncryptedKey, &pFields->nEncryptedKeyLength);
  pFields->encryptedKey.reset(pbyEncryptedKey);
  VESK_CHECK_OP_CALL(pszOperation, nRet, "RSAEncryptByX509", nRet);

  char* pszOid = NULL;
  int nOidLength = 0;
  nRet = GetOIDFromNID(nSymAlgNID, &pszOid, &nOidLength);
  pFields->contentEncryptionAlgOid.reset(pszOid);
  VESK_CHECK_OP_CALL(pszOperation, nRet, "GetOIDFromNID", nRet);

  unsigned char* pbySubjectKeyID = NULL;
  // The subject key ID is read again from the DER bytes, not from the X509 decoded above.
  nRet = GetSubjectKeyIDFromCert(pbyX509CertData, nX509CertDataSize, &pbySubjectKeyID,
                                 &pFields->nSubjectKeyIDLength);
  pFields->subjectKeyID.reset(pbySubjectKeyID);
  VESK_CHECK_OP_CALL(pszOperation, nRet, "GetSubjectKeyIDFromCert", nRet);
  return VESK_OK;
}

// The content cipher's NID of a decoded envelope: only RC4 and triple DES are RSA envelope
// ciphers.
[[nodiscard]] VESK_RESULT ContentCipherNID(const char* pszOperation,
                                           const char* pszContentEncryptionAlgOid,
                                           int* pnContentEncryptionAlgNID) {
  const int nContentEncryptionAlgNID = cryptoext::ObjTxt2Nid(pszContentEncryptionAlgOid);
  TRACE(TRACE_LEVEL_INFO, "nContentEncryptionAlgNID: %d", nContentEncryptionAlgNID);
  // 3DES ECB is accepted here although new envelopes never use it. Its zero IV length then goes
  // through CheckContentKeyAndIV like the other ciphers.
  VESK_CHECK_OP_STEP_AS(pszOperation,
                        nContentEncryptionAlgNID != NID_RC4 &&
                            nContentEncryptionAlgNID != NID_DES3_CBC &&
                            nContentEncryptionAlgNID != NID_DES3_ECB,
                        "nContentEncryptionAlgNID", VESK_ERR_DECRYPT_FAILED,
                        "(nContentEncryptionAlgNID != NID_rc4 && nContentEncryptionAlgNID != "
                        "NID_des_ede3_cbc && nContentEncryptionAlgNID != NID_des_ede3_ecb)");
  *pnContentEncryptionAlgNID = nContentEncryptionAlgNID;
  return VESK_OK;
}

// The content key and IV come from the envelope, whose maker chose their lengths: the cipher
// reads its own key length and IV length from them, so both must be exactly that long.
[[nodiscard]] VESK_RESULT CheckContentKeyAndIV(const char* pszOperation, int nSymAlgNID,
                                               int nKeyLength, int nIVLength) {
  // The expected lengths come from the cipher record, not from constants. For example, 3DES CBC
  // needs a 24-byte key and an 8-byte IV, while RC4 and 3DES ECB need an IV length of 0.
  const EVP_CIPHER* pEvpCipher = NULL;
  const VESK_RESULT nRet = GetEVPCipherbyNID(nSymAlgNID, &pEvpCipher);
  VESK_CHECK_OP_CALL(pszOperation, nRet, "GetEVPCipherbyNID", nRet);
  // The envelope's parameter length is compared as the IV length. An RC4 envelope must therefore
  // carry a zero-length parameter, or it is rejected as VESK_ERR_CMS_ENVELOPE_INVALID.
  VESK_CHECK_OP_STEP_AS(pszOperation,
                        EVP_CIPHER_get_iv_length(pEvpCipher) != nIVLength ||
                            EVP_CIPHER_get_key_length(pEvpCipher) != nKeyLength,
                        "Check IV and Key size", VESK_ERR_CMS_ENVELOPE_INVALID,
                        "nIVLength != nContentEncryptionAlgParameter || nKeyLength != "
                        "nSymKeyLength");
  return VESK_OK;
}

// The content key of an envelope, as long as its content cipher nSymAlgNID takes, decrypted
// with the private key pEvpPriKey. A key block that does not hold such a key gives a synthetic
// one (RSADecryptKeyBlock): the content decryption then fails or succeeds as with any wrong
// key, so that no answer of the reader tells a bad block from a good one.
[[nodiscard]] VESK_RESULT DecryptContentKey(const char* pszOperation, EVP_PKEY* pEvpPriKey,
                                            int nSymAlgNID, unsigned char* pbyEncryptedKey,
                                            int nEncryptedKeyLength, WipedBuffer<>* pSymKey) {
  const EVP_CIPHER* pEvpCipher = NULL;
  VESK_RESULT nRet = GetEVPCipherbyNID(nSymAlgNID, &pEvpCipher);
  VESK_CHECK_OP_CALL(pszOperation, nRet, "GetEVPCipherbyNID", nRet);
  // The length the key block is asked for: 24 bytes for 3DES and the cipher's default length for
  // RC4.
  const int nKeyLength = EVP_CIPHER_get_key_length(pEvpCipher);
  // A cipher that reports no key length fails here before any RSA work.
  VESK_CHECK_OP_STEP(pszOperation, nKeyLength < 1, "EVP_CIPHER_get_key_length",
                     VESK_ERR_DECRYPT_FAILED);
  nRet = dururive::RSADecryptKeyBlock(pEvpPriKey, pbyEncryptedKey, nEncryptedKeyLength,
                                      static_cast<size_t>(nKeyLength), pSymKey);
  // The step keeps the name "RSADecrypt" for the trace. The code from RSADecryptKeyBlock passes
  // through unchanged.
  VESK_CHECK_OP_CALL(pszOperation, nRet, "RSADecrypt", nRet);
  return VESK_OK;
}

// The content's length of a plain file of nPlainFileSize bytes, counted in 64 bits: RC4 keeps
// the length, triple DES pads to the next multiple of 8.
long long EncryptedFileSize(int nSymAlgNID, unsigned int nPlainFileSize) {
  const long long nSize = static_cast<long long>(nPlainFileSize);
  // (n + 8) & ~7 rounds up to the next multiple of 8 and adds a full block when n already is one.
  // For example, 20 gives 24, 16 gives 24 and 0 gives 8, matching SymEncrypt's formula.
  return NID_RC4 == nSymAlgNID ? nSize : (nSize + 8) & ~7LL;
}

}  // namespace

// Encrypts data to the RSA key of a certificate after checking that its key usage allows key
// encipherment. The result is RSAEncrypt's PKCS#1 block.
VESK_RESULT RSAEncryptByX509(X509* pX509Cert, unsigned char* pbyData, int nDataSize,
                             unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize) {
  VESK_CHECK_STEP(NULL == pX509Cert, "Check parameter(pX509Cert).", VESK_ERR_INVALID_ARG);

  // The key usage is checked before the public key is extracted, so a certificate without key
  // encipherment fails with the code returned by CheckX509KeyUsage.
  VESK_RESULT nRet = CheckX509KeyUsage(pX509Cert, KU_KEY_ENCIPHERMENT, true);
  VESK_CHECK_CALL(nRet, "CheckX509KeyUsage", nRet);

  // X509_get_pubkey returns a new reference, which PkeyPtr releases on return.
  PkeyPtr pEvpPubKey(X509_get_pubkey(pX509Cert));
  VESK_CHECK_STEP_SSL(NULL == pEvpPubKey, "X509_get_pubkey", VESK_ERR_FAILED);

  nRet = RSAEncrypt(pEvpPubKey.get(), pbyData, nDataSize, ppbyEncryptedData, pnEncryptedDataSize);
  // RSAEncrypt's code is kept and traced under a step name of its own.
  if (VESK_OK != nRet) return VESK_STEP_FAILED("RSAEncyrpt", nRet, VESK_REASON_CALLEE_FAILED);
  VESK_STEP_OK("RSAEncyrpt");
  return VESK_OK;
}

// Builds a complete DER envelope in memory. The order is: cipher parameters and IV, a fresh
// content key, encryption of the content, sealing of the key for the certificate, then one
// Encode_CMSEnvelope call.
VESK_RESULT RSA_EncryptDataToDERCMSEnvelope(unsigned char* pbyPlainData, int nPlainDataSize,
                                            unsigned char* pbyX509CertData, int nX509CertDataSize,
                                            int nSymAlgNID, unsigned char** ppbyDERCMSEnvelope,
                                            int* pnDERCMSEnvelopeSize) {
  TRACE(TRACE_LEVEL_INFO, "nSymAlgNID: %d", nSymAlgNID);
  // An empty plain text passes here, and under 3DES it becomes one padding block in the envelope.
  VESK_CHECK_STEP(NULL == ppbyDERCMSEnvelope || NULL == pnDERCMSEnvelopeSize ||
                      nPlainDataSize < 0 || (NULL == pbyPlainData && nPlainDataSize > 0) ||
                      NULL == pbyX509CertData || nX509CertDataSize <= 0,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  ContentCipherParams params;
  // The parameters come first, so an unsupported NID fails before a key is generated or the
  // certificate is parsed.
  VESK_RESULT nRet = MakeContentCipherParams(__func__, nSymAlgNID, &params);
  if (VESK_OK != nRet) return nRet;

  WipedBuffer symKey;
  // This can only succeed for 3DES CBC and RC4, the same two ciphers that MakeContentCipherParams
  // just accepted.
  nRet = GenerateSymKey(nSymAlgNID, symKey.out(), symKey.size_out());
  VESK_CHECK_CALL(nRet, "GenerateSymKey", nRet);

  unsigned char* pbyEncryptedData = NULL;
  int nEncryptedDataSize = 0;
  // params.iv.get() is NULL for RC4, which SymEncrypt accepts because RC4 needs no IV.
  nRet = SymEncrypt(nSymAlgNID, params.iv.get(), symKey.get(), static_cast<int>(symKey.size()),
                    pbyPlainData, nPlainDataSize, &pbyEncryptedData, &nEncryptedDataSize);
  ByteArray encryptedData(pbyEncryptedData);
  VESK_CHECK_CALL(nRet, "SymEncrypt", nRet);

  RecipientFields recipient;
  // The same content key that encrypted the data is encrypted to the certificate here. A
  // certificate failure occurs after the content has already been encrypted.
  nRet = SealForRecipient(__func__, pbyX509CertData, nX509CertDataSize, nSymAlgNID, symKey,
                          &recipient);
  if (VESK_OK != nRet) return nRet;

  unsigned char* pbyDERCMSEnvelope = NULL;
  int nDERCMSEnvelopeSize = 0;
  nRet = Encode_CMSEnvelope(kRsaEnvelopeContentTypeOid, recipient.subjectKeyID.get(),
                            recipient.nSubjectKeyIDLength, kRsaKeyEncryptionAlgOid,
                            recipient.encryptedKey.get(), recipient.nEncryptedKeyLength,
                            kRsaDataTypeOid, recipient.contentEncryptionAlgOid.get(),
                            params.param.get(), params.nParamLength, encryptedData.get(),
                            nEncryptedDataSize, &pbyDERCMSEnvelope, &nDERCMSEnvelopeSize);
  ByteArray derCMSEnvelope(pbyDERCMSEnvelope);
  // Encode_CMSEnvelope's own code is replaced by VESK_ERR_FAILED, and the ByteArray above releases
  // any partial output.
  if (VESK_OK != nRet) {
    return VESK_STEP_FAILED("Encode_CMSEnvelope", VESK_ERR_FAILED, VESK_REASON_CALLEE_FAILED);
  }
  VESK_STEP_OK("Encode_CMSEnvelope");

  *ppbyDERCMSEnvelope = derCMSEnvelope.release();
  *pnDERCMSEnvelopeSize = nDERCMSEnvelopeSize;
  return VESK_OK;
}

// The Base64 form of RSA_EncryptDataToDERCMSEnvelope. The DER buffer is freed after encoding, and
// the Base64 text goes to the caller.
VESK_RESULT RSA_EncryptDataToCMSEnvelope(unsigned char* pbyPlainData, int nPlainDataSize,
                                         unsigned char* pbyX509CertData, int nX509CertDataSize,
                                         int nSymAlgNID, unsigned long dwBase64Flags,
                                         char** ppszBase64CMSEnvelope,
                                         int* pnBase64CMSEnvelopeSize) {
  // This is stricter than the DER function: an empty plain text is refused here.
  VESK_CHECK_STEP(NULL == pbyPlainData || nPlainDataSize <= 0, "Check parameter(pbyPlainData)",
                  VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL == ppszBase64CMSEnvelope, "Check parameter(ppszBase64CMSEnvelope)",
                  VESK_ERR_INVALID_ARG);

  unsigned char* pbyDERCMSEnvelope = NULL;
  int nDERCMSEnvelopeSize = 0;
  VESK_RESULT nRet =
      RSA_EncryptDataToDERCMSEnvelope(pbyPlainData, nPlainDataSize, pbyX509CertData,
                                      nX509CertDataSize, nSymAlgNID, &pbyDERCMSEnvelope,
                                      &nDERCMSEnvelopeSize);
  // Ownership of the DER buffer is taken before the result is checked, so it is released on both
  // paths.
  ByteArray derCMSEnvelope(pbyDERCMSEnvelope);
  VESK_CHECK_CALL(nRet, "RSA_EncryptDataToDERCMSEnvelope", nRet);

  // dwBase64Flags is passed straight to Base64EncodeEx, which writes the caller's outputs.
  nRet = Base64EncodeEx(derCMSEnvelope.get(), nDERCMSEnvelopeSize, ppszBase64CMSEnvelope,
                        pnBase64CMSEnvelopeSize, dwBase64Flags);
  VESK_CHECK_CALL(nRet, "Base64EncodeEx", nRet);
  return VESK_OK;
}

// Writes an envelope file in two parts. First come the DER headers, which declare the content
// length computed from the plain file's size. Then the content is streamed by SymFileEncrypt with
// the same key and IV. The file position is used afterwards to check the declared length.
VESK_RESULT RSA_EncryptFileToCMSEnvelope(FILE* fpPlainFile, unsigned char* pbyX509CertData,
                                         int nX509CertDataSize, int nSymAlgNID,
                                         FILE* fpCMSEnvelope) {
  TRACE(TRACE_LEVEL_INFO, "nSymAlgNID: %d", nSymAlgNID);
  VESK_CHECK_STEP(NULL == fpPlainFile || NULL == fpCMSEnvelope || NULL == pbyX509CertData ||
                      nX509CertDataSize <= 0,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  unsigned int nPlainFileSize = 0;
  // The size is measured before anything is written. The declared content length depends on it,
  // and the check at the end compares against it.
  VESK_RESULT nRet = GetFileSize_Ex(fpPlainFile, &nPlainFileSize);
  VESK_CHECK_CALL(nRet, "GetFileSize_Ex", nRet);
  TRACE(TRACE_LEVEL_INFO, "Source plain file size:[%u]", nPlainFileSize);

  // The declared length is counted in 64 bits: files of 2 GiB and more do not fit an int.
  ContentCipherParams params;
  nRet = MakeContentCipherParams(__func__, nSymAlgNID, &params);
  if (VESK_OK != nRet) return nRet;
  // For example, a 20-byte file under 3DES declares 24 bytes of content, while under RC4 it
  // declares 20.
  const long long nSymEncryptedFileSize = EncryptedFileSize(nSymAlgNID, nPlainFileSize);
  TRACE(TRACE_LEVEL_INFO, "Symmetric encrypted file size:[%lld]", nSymEncryptedFileSize);

  WipedBuffer symKey;
  // The key is generated after the parameters, so an unsupported NID has already been refused by
  // MakeContentCipherParams.
  nRet = GenerateSymKey(nSymAlgNID, symKey.out(), symKey.size_out());
  VESK_CHECK_CALL(nRet, "GenerateSymKey", nRet);

  RecipientFields recipient;
  nRet = SealForRecipient(__func__, pbyX509CertData, nX509CertDataSize, nSymAlgNID, symKey,
                          &recipient);
  if (VESK_OK != nRet) return nRet;

  unsigned char* pbyDERCMSEnvelope = NULL;
  int nDERCMSEnvelopeSize = 0;
  // The headers carry everything except the content bytes, and they end where the content is to
  // start.
  nRet = Encode_CMSEnvelopeHeader(kRsaEnvelopeContentTypeOid, recipient.subjectKeyID.get(),
                                  recipient.nSubjectKeyIDLength, kRsaKeyEncryptionAlgOid,
                                  recipient.encryptedKey.get(), recipient.nEncryptedKeyLength,
                                  kRsaDataTypeOid, recipient.contentEncryptionAlgOid.get(),
                                  params.param.get(), params.nParamLength, nSymEncryptedFileSize,
                                  &pbyDERCMSEnvelope, &nDERCMSEnvelopeSize);
  ByteArray derCMSEnvelope(pbyDERCMSEnvelope);
  VESK_CHECK_CALL(nRet, "Encode_CMSEnvelope", nRet);
  TRACE(TRACE_LEVEL_INFO, "CMS envelope(without EncryptedContent node) data size:[%d]",
        nDERCMSEnvelopeSize);

  // Where the headers start, to count what follows them (unknown for an unseekable output).
  const off_t nHeaderPosition = ftello(fpCMSEnvelope);
  // The headers are written with a plain fwrite and checked by count. ftello is read just before,
  // so the end position can be measured from here.
  const size_t sizeWrite = fwrite(derCMSEnvelope.get(), 1, static_cast<size_t>(nDERCMSEnvelopeSize),
                                  fpCMSEnvelope);
  VESK_CHECK_OP_STEP_AS(__func__, sizeWrite != static_cast<size_t>(nDERCMSEnvelopeSize), "fwrite",
                        VESK_ERR_WRITE_FAULT, "sizeWrite != nDERCMSEnvelopeSize");

  // The content is appended right after the headers, using kFileEncryption's loop, the generated
  // key and the same IV that the parameters encode.
  nRet = SymFileEncrypt(nSymAlgNID, params.iv.get(), symKey.get(), static_cast<int>(symKey.size()),
                        fpPlainFile, fpCMSEnvelope);
  VESK_CHECK_CALL(nRet, "SymFileEncrypt", nRet);

  // The headers declared the size measured above; a plain file that changed since then gives
  // content of another length, and an envelope that no reader can open.
  if (nHeaderPosition >= 0) {
    const off_t nEndPosition = ftello(fpCMSEnvelope);
    // For example, headers of 500 bytes starting at 0 followed by 24 content bytes end at 524,
    // giving 524 - 0 - 500 = 24, which matches the 3DES size of a 20-byte file.
    const long long nWrittenSize =
        static_cast<long long>(nEndPosition - nHeaderPosition) - nDERCMSEnvelopeSize;
    // A failed ftello at the end also fails the step, but only when the start position was known.
    VESK_CHECK_STEP(nEndPosition < 0 || nWrittenSize != nSymEncryptedFileSize,
                    "Check total encrypted data size", VESK_ERR_FAILED);
  }
  return VESK_OK;
}

// Decrypts a DER envelope in memory. The private key is taken from a PFX, the envelope is decoded,
// the cipher is accepted, the content key is decrypted, its and the IV's lengths are checked, and
// SymDecrypt runs last.
VESK_RESULT RSA_DecryptDataFromDERCMSEnvelope(unsigned char* pbyDERCMSEnvelope,
                                              int nDERCMSEnvelopeSize, FILE* fpPFX,
                                              char* pszPFXPwd, unsigned char** ppbyPlainData,
                                              int* pnPlainDataSize) {
  VESK_CHECK_STEP(NULL == ppbyPlainData || NULL == pnPlainDataSize, "Check parameter",
                  VESK_ERR_INVALID_ARG);

  EVP_PKEY* pKey = NULL;
  // The PFX is parsed before the envelope is decoded, so a wrong password fails before the
  // envelope is looked at. Only the private key is requested.
  VESK_RESULT nRet = ParsePFXFile(fpPFX, pszPFXPwd, &pKey, NULL, NULL);
  PkeyPtr pEvpPriKey(pKey);
  VESK_CHECK_CALL(nRet, "ParsePFXFile", nRet);

  EnvelopeParts envelope;
  // The envelope bytes are checked inside DecodeEnvelopeData, not here.
  nRet = DecodeEnvelopeData(__func__, VESK_REASON_CALLEE_FAILED, pbyDERCMSEnvelope,
                            nDERCMSEnvelopeSize, &envelope);
  if (VESK_OK != nRet) return nRet;

  int nContentEncryptionAlgNID = 0;
  nRet = ContentCipherNID(__func__, envelope.contentEncryptionAlgOid.get(),
                          &nContentEncryptionAlgNID);
  if (VESK_OK != nRet) return nRet;

  WipedBuffer symKey;
  // The key block is decrypted before the lengths are checked. DecryptContentKey already asks for
  // the cipher's key length, so the following check mainly tests the IV.
  nRet = DecryptContentKey(__func__, pEvpPriKey.get(), nContentEncryptionAlgNID,
                           envelope.encryptedKey.get(), envelope.nEncryptedKeyLength, &symKey);
  if (VESK_OK != nRet) return nRet;
  nRet = CheckContentKeyAndIV(__func__, nContentEncryptionAlgNID,
                              static_cast<int>(symKey.size()), envelope.nParamLength);
  if (VESK_OK != nRet) return nRet;

  // envelope.param is used directly as the IV, as the length check above requires. The result is
  // NUL-terminated by SymDecrypt.
  nRet = SymDecrypt(nContentEncryptionAlgNID, envelope.param.get(), symKey.get(),
                    static_cast<int>(symKey.size()), envelope.encryptedContent.get(),
                    envelope.nEncryptedContentLength, ppbyPlainData, pnPlainDataSize);
  VESK_CHECK_CALL(nRet, "SymDecrypt", nRet);
  return VESK_OK;
}

// The Base64 counterpart of RSA_DecryptDataFromDERCMSEnvelope. It also checks the PFX handle and
// rejects an empty password before decoding.
VESK_RESULT RSA_DecryptDataFromCMSEnvelope(char* pszBase64CMSEnvelope, FILE* fpPFX,
                                           char* pszPFXPwd, unsigned char** ppbyPlainData,
                                           int* pnPlainDataSize) {
  VESK_CHECK_STEP(NULL == pszBase64CMSEnvelope, "Check parameter(pszBase64CMSEnvelope)",
                  VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL == fpPFX, "Check parameter(fpPFX)", VESK_ERR_INVALID_ARG);
  // An empty password is refused here, though the DER function passes whatever password it gets to
  // ParsePFXFile.
  VESK_CHECK_STEP(NULL == pszPFXPwd || 0 == strlen(pszPFXPwd), "Check parameter(pszPFXwd)",
                  VESK_ERR_INVALID_ARG);
  // Base64DecodeEx counts characters in an int.
  const size_t nBase64Length = strlen(pszBase64CMSEnvelope);
  VESK_CHECK_STEP(nBase64Length > INT_MAX, "Check parameter(pszBase64CMSEnvelope)",
                  VESK_ERR_INVALID_ARG);

  unsigned char* pbyDERCMSEnvelope = NULL;
  int nDERCMSEnvelopeSize = 0;
  // The length was checked against INT_MAX just above, so this cast cannot wrap.
  VESK_RESULT nRet = Base64DecodeEx(pszBase64CMSEnvelope, static_cast<int>(nBase64Length),
                                    &pbyDERCMSEnvelope, &nDERCMSEnvelopeSize);
  ByteArray derCMSEnvelope(pbyDERCMSEnvelope);
  VESK_CHECK_CALL(nRet, "Base64DecodeEx", nRet);

  // The decoded DER buffer is borrowed for the call and released by its ByteArray afterwards.
  nRet = RSA_DecryptDataFromDERCMSEnvelope(derCMSEnvelope.get(), nDERCMSEnvelopeSize, fpPFX,
                                           pszPFXPwd, ppbyPlainData, pnPlainDataSize);
  VESK_CHECK_CALL(nRet, "RSA_DecryptDataFromDERCMSEnvelope", nRet);
  return VESK_OK;
}

// Decrypts an envelope file without loading its content. The headers are decoded into nodes, the
// key is obtained as in the in-memory path, and the content is then read back from the same file
// by position.
VESK_RESULT RSA_DecryptFileFromCMSEnvelope(FILE* fpCMSEnvelope, FILE* fpPFX, char* pszPFXPwd,
                                           FILE* fpPlainFile) {
  VESK_CHECK_STEP(NULL == fpCMSEnvelope || NULL == fpPlainFile, "Check parameter",
                  VESK_ERR_INVALID_ARG);

  EnvelopeParts envelope;
  // Decoding comes before the PFX is parsed, the reverse of the in-memory path. A malformed
  // envelope fails before any key work.
  VESK_RESULT nRet = DecodeEnvelopeFile(__func__, fpCMSEnvelope, &envelope);
  if (VESK_OK != nRet) return nRet;

  EVP_PKEY* pKey = NULL;
  nRet = ParsePFXFile(fpPFX, pszPFXPwd, &pKey, NULL, NULL);
  PkeyPtr pEvpPriKey(pKey);
  VESK_CHECK_CALL(nRet, "ParsePFXFile", nRet);

  int nContentEncryptionAlgNID = 0;
  nRet = ContentCipherNID(__func__, envelope.contentEncryptionAlgOid.get(),
                          &nContentEncryptionAlgNID);
  if (VESK_OK != nRet) return nRet;

  WipedBuffer symKey;
  nRet = DecryptContentKey(__func__, pEvpPriKey.get(), nContentEncryptionAlgNID,
                           envelope.encryptedKey.get(), envelope.nEncryptedKeyLength, &symKey);
  if (VESK_OK != nRet) return nRet;
  nRet = CheckContentKeyAndIV(__func__, nContentEncryptionAlgNID,
                              static_cast<int>(symKey.size()), envelope.nParamLength);
  if (VESK_OK != nRet) return nRet;

  // fpCMSEnvelope is the file the node positions were decoded from, and it is read again by
  // seeking to them.
  nRet = DecryptFileEnvelopeContent(nContentEncryptionAlgNID, symKey.get(), envelope.param.get(),
                                    fpCMSEnvelope, envelope.encryptedContentNode.get(),
                                    fpPlainFile);
  VESK_CHECK_CALL(nRet, "DecryptFileEnvelopeContent", nRet);
  return VESK_OK;
}

// Sets up one decryption context for the whole content. Each part is streamed through it via
// ProcessOneNode, and only then is the padding checked with the final block.
VESK_RESULT DecryptFileEnvelopeContent(int nSymAlgNID, unsigned char* pbySymKey,
                                       unsigned char* pbyIV, FILE* fpCMSEnvelope, NodeEx* pNode,
                                       FILE* fpPlainFile) {
  VESK_CHECK_STEP(NULL == pbySymKey || NULL == fpCMSEnvelope || NULL == pNode ||
                      NULL == fpPlainFile,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  // The context is created before the cipher lookup. It is released on every return, including an
  // unsupported NID.
  CipherCtxPtr pCTX(EVP_CIPHER_CTX_new());
  VESK_CHECK_STEP_SSL(NULL == pCTX, "EVP_CIPHER_CTX_new", VESK_ERR_FAILED);

  const EVP_CIPHER* pEvpCipher = NULL;
  VESK_RESULT nRet = GetEVPCipherbyNID(nSymAlgNID, &pEvpCipher);
  VESK_CHECK_CALL(nRet, "GetEVPCipherbyNID", nRet);
  // A cipher with an IV reads a whole one.
  VESK_CHECK_STEP(EVP_CIPHER_get_iv_length(pEvpCipher) > 0 && NULL == pbyIV, "Check IV",
                  VESK_ERR_INVALID_ARG);

  // The content is the node's own value, or its chunks' values; a chunk's value holds content
  // only when the chunk has no children (their headers would be decrypted as content). All are
  // checked before anything is written.
  for (const NodeEx* pChild : pNode->vetNodes) {
    // Each child must be a non-NULL leaf. This is checked before the context is initialised or any
    // byte reaches fpPlainFile, so a malformed chunk list writes nothing.
    VESK_CHECK_STEP(NULL == pChild || !pChild->vetNodes.empty(), "Check CMS envelope nodes",
                    VESK_ERR_CMS_ENVELOPE_INVALID);
  }

  // The ENGINE argument is NULL. For ciphers without an IV, pbyIV may be NULL.
  const int nResult = EVP_DecryptInit_ex(pCTX.get(), pEvpCipher, NULL, pbySymKey, pbyIV);
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_DecryptInit_ex", VESK_ERR_FAILED);

  std::vector<NodeEx*> parts;
  // A node without children is a single part holding the whole content. Otherwise its children are
  // the parts, processed in order.
  if (pNode->vetNodes.empty()) {
    parts.push_back(pNode);
  } else {
    // This copies the list of pointers. The nodes themselves stay owned by pNode.
    parts = pNode->vetNodes;
  }
  for (NodeEx* pPart : parts) {
    nRet = DecryptFileEnvelopeContent_ProcessOneNode(pCTX.get(), fpCMSEnvelope, pPart,
                                                     fpPlainFile);
    VESK_CHECK_CALL(nRet, "DecryptFileEnvelopeContent_ProcessOneNode", nRet);
  }

  // The final block is kept on the stack and wiped by ScopedCleanse when this function returns.
  unsigned char byFinalBlock[EVP_MAX_BLOCK_LENGTH];
  cryptoext::ScopedCleanse wipeFinalBlock(byFinalBlock, sizeof(byFinalBlock));
  int nFinalBlockSize = 0;
  // This checks the padding of the last block only after the earlier plain text has already been
  // written to fpPlainFile.
  const int nFinalResult = EVP_DecryptFinal_ex(pCTX.get(), byFinalBlock, &nFinalBlockSize);
  VESK_CHECK_STEP_SSL(1 != nFinalResult, "EVP_DecryptFinal_ex", VESK_ERR_FAILED);
  // A zero-length final block, as with RC4, skips the write and compares 0 with 0.
  const size_t nWriteBytes = nFinalBlockSize > 0
                                 ? fwrite(byFinalBlock, 1, static_cast<size_t>(nFinalBlockSize),
                                          fpPlainFile)
                                 : 0;
  VESK_CHECK_OP_STEP_AS(__func__, nWriteBytes != static_cast<size_t>(nFinalBlockSize),
                        "Check write bytes", VESK_ERR_FAILED, "nWriteBytes != nFinalBlockSize");
  return VESK_OK;
}

// Decrypts one leaf's value straight from the envelope file into fpPlainFile, using the caller's
// context and continuing its state from the earlier parts.
VESK_RESULT DecryptFileEnvelopeContent_ProcessOneNode(EVP_CIPHER_CTX* pCTX, FILE* fpCMSEnvelope,
                                                      NodeEx* pNode, FILE* fpPlainFile) {
  // The caller's context must already be initialised. This function never initialises or finalises
  // it.
  VESK_CHECK_STEP(NULL == pCTX || NULL == fpCMSEnvelope || NULL == pNode || NULL == fpPlainFile,
                  "Check parameter", VESK_ERR_INVALID_ARG);
  // Only a leaf's value is content: a node with children holds their headers as well.
  VESK_CHECK_STEP(!pNode->vetNodes.empty() || pNode->StartPosition < 0,
                  "Check CMS envelope nodes", VESK_ERR_CMS_ENVELOPE_INVALID);
  // An empty part writes nothing and does not move the file position.
  if (0 == pNode->ValueLength) return VESK_OK;

  // StartPosition is the offset of the value's first byte, so reading begins at the content
  // itself.
  const int nResult = fseeko(fpCMSEnvelope, static_cast<off_t>(pNode->StartPosition), SEEK_SET);
  VESK_CHECK_STEP(0 != nResult, "fseek", VESK_ERR_FAILED);

  WipedBuffer encryptedBuffer(FILE_CHUNK_SIZE);
  VESK_CHECK_STEP(NULL == encryptedBuffer.get(), "New memory", VESK_ERR_FAILED);
  WipedBuffer plainBuffer(kFileOutputBufferSize);
  VESK_CHECK_STEP(NULL == plainBuffer.get(), "New memory", VESK_ERR_FAILED);

  // The remaining count is kept in 64 bits, following ValueLength.
  uint64_t nRemaining = pNode->ValueLength;
  while (nRemaining > 0) {
    // For example, a 40000-byte value is read as chunks of 16384, 16384 and 7232 bytes.
    const size_t nBytesToRead = nRemaining < FILE_CHUNK_SIZE ? static_cast<size_t>(nRemaining)
                                                             : FILE_CHUNK_SIZE;
    // The read is checked twice: ferror first, then the byte count.
    const size_t nBytesOfRead = fread(encryptedBuffer.get(), 1, nBytesToRead, fpCMSEnvelope);
    if (ferror(fpCMSEnvelope)) {
      return VESK_STEP_FAILED("fread", VESK_ERR_READ_FAULT, "ferror(fpCMSEnvelope)");
    }
    // The node lies inside the file it was decoded from: a read that ends early means the file
    // changed underneath, and reading on would never finish.
    VESK_CHECK_STEP(nBytesToRead != nBytesOfRead, "fread", VESK_ERR_READ_FAULT);

    int nDecryptedDataSize = 0;
    // The cast is within range because nBytesOfRead is at most FILE_CHUNK_SIZE.
    const int nUpdateResult =
        EVP_DecryptUpdate(pCTX, plainBuffer.get(), &nDecryptedDataSize, encryptedBuffer.get(),
                          static_cast<int>(nBytesOfRead));
    VESK_CHECK_STEP_SSL(1 != nUpdateResult, "EVP_DecryptUpdate", VESK_ERR_FAILED);

    // The update may return nothing while it holds back a block. In that case the write is
    // skipped, and 0 is compared with 0.
    const size_t nWriteBytes =
        nDecryptedDataSize > 0
            ? fwrite(plainBuffer.get(), 1, static_cast<size_t>(nDecryptedDataSize), fpPlainFile)
            : 0;
    VESK_CHECK_OP_STEP_AS(__func__, nWriteBytes != static_cast<size_t>(nDecryptedDataSize),
                          "Check write bytes", VESK_ERR_FAILED,
                          "nWriteBytes != nDecryptedDataSize");
    // This is decremented only after the chunk has been decrypted and written, so a failure leaves
    // the remaining count unused.
    nRemaining -= nBytesOfRead;
  }
  return VESK_OK;
}
