// DataEncryption.cpp: SM2 encryption and decryption (own C1C3C2 primitives and the C1C2C3
// wrappers over the national-algorithm library), SM4-CBC with and without padding, SM4-CBC
// keyed from a PIN text, and the SM2/SM4 envelopes.
#include "DataEncryption.h"

// First: libcrypto's object header defines macros named like some of the system's constants.
#include "sm_objects.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "Base64Utility.h"
#include "CMSEnvelopeOperations.h"
#include "CertificateOperations.h"
#include "Misc.h"
#include "OperationHelpers.h"
#include "RSADataEncryption.h"
#include "SMFileCertOperations.h"
#include "TraceStep.h"
#include "ossl_ptr.h"
#include "sm2.h"
#include "sm3.h"
#include "sm4.h"
#include "sm4_internal.h"
#include "wiped_memory.h"

namespace {

// The curve number that every SM2 call of this file hands to the national-algorithm library;
// SM2_Encrypt also checks the recipient's point against this curve before any encryption.
constexpr int kCurveSM2 = cryptoext::NID_ChinaSM2256;
// One coordinate or scalar as a big-endian field; the SM3 digest C3.
constexpr size_t kFieldSize = cryptoext::kSm2FieldSize;
// C3 is one SM3 digest (32 bytes), which is also the length that the reordering copies below move
// as one piece.
constexpr size_t kHashSize = cryptoext::kSm3DigestLength;
// With 32-byte coordinates and a 32-byte digest, 96 is 2 x 32 + 32. A plain text of n bytes
// therefore becomes n + 96 bytes in SM2_Encrypt's form: 16 bytes give 112.
constexpr int kC1C2C3Overhead = 96;      // X1, Y1 and C3 without the 0x04 marker
constexpr int kSM4BlockSize = static_cast<int>(cryptoext::kSm4BlockSize);
constexpr int kSM4KeySize = static_cast<int>(cryptoext::kSm4KeyLength);
// SM4 runs 32 rounds, so its key schedule holds 32 words. SM4_Init_Key allocates them, and
// RunSM4CBCNopadding wipes them.
constexpr size_t kRoundKeyCount = 32;
constexpr size_t kPinMaterialSize = 32;  // IV || key derived from a PIN

using cryptoext::CipherCtxPtr;
// Key numbers are cleared when freed.
using cryptoext::SecretBnPtr;
// Buffers and locals that hold keys, key streams, plain texts and round keys.
using cryptoext::ScopedCleanse;
using cryptoext::WipedBuffer;

// The raw cipher text of the national-algorithm library puts C2 before C3; the toolkit's own
// form puts C3 first. Both begin with 0x04 || X1 || Y1.
constexpr size_t kC1End = 1 + 2 * kFieldSize;

}  // namespace

// The own primitives are layouts over the national-algorithm library's SM2 encryption (its
// constant-time arithmetic, its key range): only the order of C2 and C3 differs.
int _SM2_encrypt_v2(int nCurveNID, unsigned char* pbyPlainData, unsigned int nPlainDataSize,
                    const BIGNUM* pbnPubKeyX, const BIGNUM* pbnPubKeyY,
                    unsigned char* pbyEncryptedData) {
  // Lengths of 2^29 bytes and more would wrap the key stream's bit count.
  if (NULL == pbyPlainData || NULL == pbnPubKeyX || NULL == pbnPubKeyY ||
      NULL == pbyEncryptedData || 0 == nPlainDataSize ||
      nPlainDataSize > SM2_MAX_PLAIN_DATA_SIZE) {
    // Returns 0 for failure, as the library's own primitives do. An empty plain text is refused as
    // well, so C2 always has at least one byte.
    return 0;
  }
  // 0x04 || C1 || C2 || C3; the plain text is fully read into it before the output is written,
  // so the output may be the plain-text buffer itself.
  std::unique_ptr<unsigned char[]> pbyRaw(
      NewZeroedArray<unsigned char>(nPlainDataSize + SM2_CIPHER_OVERHEAD));
  // pbyRaw receives the library's layout, so it must hold n + SM2_CIPHER_OVERHEAD bytes. The
  // caller's output buffer must be the same size, because the three copies below fill exactly that
  // many bytes.
  if (NULL == pbyRaw ||
      1 != cryptoext::_SM2_encrypt(nCurveNID, pbyPlainData, nPlainDataSize, pbnPubKeyX,
                                   pbnPubKeyY, pbyRaw.get())) {
    return 0;
  }
  // The marker and the two coordinates, bytes 0..64 with 32-byte fields, stay in place.
  memcpy(pbyEncryptedData, pbyRaw.get(), kC1End);
  // C3 moves in front of C2. For n = 5 the raw form has C2 at bytes 65..69 and C3 at 70..101, so
  // this copy takes bytes 70..101 to output 65..96.
  memcpy(pbyEncryptedData + kC1End, pbyRaw.get() + kC1End + nPlainDataSize, kHashSize);
  // C2 then fills the tail. For n = 5, raw bytes 65..69 go to output 97..101, and the total stays
  // n + SM2_CIPHER_OVERHEAD.
  memcpy(pbyEncryptedData + kC1End + kHashSize, pbyRaw.get() + kC1End, nPlainDataSize);
  return 1;
}

// The inverse of _SM2_encrypt_v2. It takes 0x04 || C1 || C3 || C2, swaps C2 and C3 back into the
// library's order and lets the library recompute and compare C3 while decrypting.
int _SM2_decrypt_v2(int nCurveNID, unsigned char* pbyEncryptedData,
                    unsigned int nEncryptedDataSize, const BIGNUM* pbnPrivateKey,
                    unsigned char* pbyPlainData) {
  // The length is checked before it is subtracted or anything is read.
  if (NULL == pbyEncryptedData || NULL == pbnPrivateKey || NULL == pbyPlainData ||
      nEncryptedDataSize <= SM2_CIPHER_OVERHEAD ||
      nEncryptedDataSize - SM2_CIPHER_OVERHEAD > SM2_MAX_PLAIN_DATA_SIZE ||
      0x04 != pbyEncryptedData[0]) {
    // The length must exceed the overhead, so at least one byte of C2 exists, and the first byte
    // must be the uncompressed-point marker. Input that fails either check is rejected before any
    // copy.
    return 0;
  }
  // This subtraction is safe because the check above guarantees that nEncryptedDataSize >
  // SM2_CIPHER_OVERHEAD.
  const unsigned int nPlainDataSize = nEncryptedDataSize - SM2_CIPHER_OVERHEAD;
  // 0x04 || C1 || C2 || C3 for the library.
  std::unique_ptr<unsigned char[]> pbyRaw(NewZeroedArray<unsigned char>(nEncryptedDataSize));
  // On an allocation failure the output is left untouched and 0 is returned.
  if (NULL == pbyRaw) return 0;
  // The marker and C1 are copied unchanged.
  memcpy(pbyRaw.get(), pbyEncryptedData, kC1End);
  // C2 starts after C3 in the toolkit's form. For a 102-byte input, C2 sits at bytes 97..101 and
  // goes to raw bytes 65..69.
  memcpy(pbyRaw.get() + kC1End, pbyEncryptedData + kC1End + kHashSize, nPlainDataSize);
  // C3, taken from bytes 65..96 of the input, goes after C2 at raw bytes 70..101, the place where
  // the library expects the digest.
  memcpy(pbyRaw.get() + kC1End + nPlainDataSize, pbyEncryptedData + kC1End, kHashSize);
  // The full nEncryptedDataSize is passed, because the raw buffer has the same length as the
  // input; only the order of its parts differs.
  if (1 != cryptoext::_SM2_decrypt(nCurveNID, pbyRaw.get(), nEncryptedDataSize, pbnPrivateKey,
                                   pbyPlainData)) {
    // The library writes nothing unverified; a cipher text that does not open leaves a zeroed
    // output, so that no earlier content is mistaken for a plain text.
    OPENSSL_cleanse(pbyPlainData, nPlainDataSize);
    // Returns 0 after the wipe, so the caller can tell a failed opening from a plain text of zeros
    // only by this result.
    return 0;
  }
  // Returns 1 only when the library accepted C3, so the plain text at pbyPlainData has been
  // verified.
  return 1;
}

// Encrypts to raw public-key coordinates. The output is C1 || C2 || C3 without the leading 0x04, n
// + 96 bytes in a new array-new buffer. SealContentKey uses it to seal envelope content keys.
VESK_RESULT SM2_Encrypt(unsigned char* pbyPlainData, int nPlainDataSize, unsigned char* pbyPubKeyX,
                        int nPubKeyXSize, unsigned char* pbyPubKeyY, int nPubKeyYSize,
                        unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize) {
  // Both coordinate buffers must be non-empty. Their byte lengths are not compared with the field
  // size here; the conversion and the curve check below judge the numbers.
  VESK_CHECK_STEP(NULL == pbyPlainData || NULL == pbyPubKeyX || NULL == pbyPubKeyY ||
                      NULL == ppbyEncryptedData || NULL == pnEncryptedDataSize ||
                      nPubKeyXSize <= 0 || nPubKeyYSize <= 0,
                  "Check parameter", VESK_ERR_INVALID_ARG);
  // Refused before any size is computed: n + 97 must not wrap, nor the key stream's bit count.
  VESK_CHECK_STEP(nPlainDataSize < 0 ||
                      static_cast<unsigned int>(nPlainDataSize) > SM2_MAX_PLAIN_DATA_SIZE,
                  "Check nPlainDataSize", VESK_ERR_INVALID_ARG);

  // The coordinates are public, but they go into self-clearing numbers all the same. Each number
  // is released on every return path by its owner.
  SecretBnPtr pbnPubKeyX(BN_new());
  VESK_CHECK_STEP_SSL(NULL == pbnPubKeyX, "BN_new(PubKeyX)", VESK_ERR_FAILED);
  // The coordinate bytes are turned into a number; a conversion failure ends the call with
  // VESK_ERR_FAILED.
  int nResult = cryptoext::_SM2_Bytes2BN(pbyPubKeyX, static_cast<unsigned int>(nPubKeyXSize),
                                         pbnPubKeyX.get());
  VESK_CHECK_STEP(1 != nResult, "_SM2_Bytes2BN(PubKeyX)", VESK_ERR_FAILED);

  // The Y coordinate gets the same treatment as X: its own number, then the same conversion and
  // failure rule.
  SecretBnPtr pbnPubKeyY(BN_new());
  VESK_CHECK_STEP_SSL(NULL == pbnPubKeyY, "BN_new(PubKeyY)", VESK_ERR_FAILED);
  nResult = cryptoext::_SM2_Bytes2BN(pbyPubKeyY, static_cast<unsigned int>(nPubKeyYSize),
                                     pbnPubKeyY.get());
  VESK_CHECK_STEP(1 != nResult, "_SM2_Bytes2BN(PubKeyY)", VESK_ERR_FAILED);

  // The size is widened here, and the range check above keeps it within SM2_MAX_PLAIN_DATA_SIZE,
  // so the additions below cannot wrap.
  const size_t nPlainSize = static_cast<size_t>(nPlainDataSize);
  // The scratch buffer takes the library's form, 0x04 || C1 || C2 || C3, which is one byte longer
  // than the output. It is wiped when this call returns.
  WipedBuffer scratch(nPlainSize + SM2_CIPHER_OVERHEAD);
  VESK_CHECK_STEP(NULL == scratch, "New memory", VESK_ERR_FAILED);

  // A point off the curve is refused before encryption, so no cipher text is ever made for an
  // invalid key.
  nResult = cryptoext::_SM2_point_is_on_curve(pbnPubKeyX.get(), pbnPubKeyY.get(), kCurveSM2);
  VESK_CHECK_STEP(1 != nResult, "_SM2_point_is_on_curve", VESK_ERR_FAILED);

  // The library writes into the scratch buffer in its C1 || C2 || C3 order, and that order is kept
  // in the output.
  nResult = cryptoext::_SM2_encrypt(kCurveSM2, pbyPlainData,
                                    static_cast<unsigned int>(nPlainDataSize), pbnPubKeyX.get(),
                                    pbnPubKeyY.get(), scratch.get());
  VESK_CHECK_STEP(1 != nResult, "_SM2_encrypt", VESK_ERR_FAILED);

  // The handed-out buffer is n + 96 bytes: the scratch buffer without its marker byte.
  std::unique_ptr<unsigned char[]> pbyEncryptedData(
      NewZeroedArray<unsigned char>(nPlainSize + kC1C2C3Overhead));
  VESK_CHECK_STEP(NULL == pbyEncryptedData, "New memory", VESK_ERR_FAILED);
  // The copy starts one byte in, dropping the 0x04 marker. For n = 16, bytes 1..112 of the
  // 113-byte scratch buffer become the 112-byte output.
  memcpy(pbyEncryptedData.get(), scratch.get() + 1, nPlainSize + kC1C2C3Overhead);

  *ppbyEncryptedData = pbyEncryptedData.release();
  *pnEncryptedDataSize = nPlainDataSize + kC1C2C3Overhead;
  // The caller owns *ppbyEncryptedData from here on.
  return VESK_OK;
}

// The inverse of SM2_Encrypt. It takes C1 || C2 || C3 without the marker and hands out the n - 96
// byte plain text in a buffer that is wiped on every failure before it is handed out.
VESK_RESULT SM2_Decrypt(unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                        unsigned char* pbyPrivateKey, int nPrivateKeySize,
                        unsigned char** ppbyPlainData, int* pnPlainDataSize) {
  // Only the private key's byte length is checked here; its value is judged by the conversion and
  // the library.
  VESK_CHECK_STEP(NULL == pbyEncryptedData || NULL == pbyPrivateKey || NULL == ppbyPlainData ||
                      NULL == pnPlainDataSize || nPrivateKeySize <= 0,
                  "Check parameter", VESK_ERR_INVALID_ARG);
  // A cipher text shorter than C1 and C3 is refused before any size is computed from it.
  VESK_CHECK_STEP(nEncryptedDataSize < kC1C2C3Overhead ||
                      static_cast<unsigned int>(nEncryptedDataSize - kC1C2C3Overhead) >
                          SM2_MAX_PLAIN_DATA_SIZE,
                  "Check nEncryptedDataSize", VESK_ERR_FAILED);

  // The library's form: 0x04 followed by the cipher text.
  const size_t nCipherSize = static_cast<size_t>(nEncryptedDataSize);
  // The buffer is one byte longer than the input, which leaves room for the marker that
  // SM2_Encrypt dropped.
  std::unique_ptr<unsigned char[]> pbyRawCipher(NewZeroedArray<unsigned char>(nCipherSize + 1));
  VESK_CHECK_STEP(NULL == pbyRawCipher, "New memory", VESK_ERR_FAILED);
  // The marker is restored so that the library sees an uncompressed point.
  pbyRawCipher[0] = 0x04;
  memcpy(pbyRawCipher.get() + 1, pbyEncryptedData, nCipherSize);

  // The private key goes into a number from the library's secure heap, and that number is cleared
  // when it is freed.
  SecretBnPtr pbnPrivateKey(BN_secure_new());
  VESK_CHECK_STEP_SSL(NULL == pbnPrivateKey, "BN_new(PrivateKey)", VESK_ERR_FAILED);
  // The private key bytes are converted the same way as the public coordinates.
  int nResult = cryptoext::_SM2_Bytes2BN(
      pbyPrivateKey, static_cast<unsigned int>(nPrivateKeySize), pbnPrivateKey.get());
  VESK_CHECK_STEP(1 != nResult, "_SM2_Bytes2BN(PrivateKey)", VESK_ERR_FAILED);

  // Cannot go below zero: the size check above requires at least 96 bytes.
  const int nPlainSize = nEncryptedDataSize - kC1C2C3Overhead;
  // The plain text is written straight into this wiped buffer. If the library refuses the cipher
  // text, the buffer's contents are wiped and freed at return.
  WipedBuffer plain(static_cast<size_t>(nPlainSize));
  VESK_CHECK_STEP(NULL == plain, "New memory", VESK_ERR_FAILED);

  // The library receives the marker plus the cipher text, nCipherSize + 1 bytes, and checks C3
  // while it decrypts.
  nResult = cryptoext::_SM2_decrypt(kCurveSM2, pbyRawCipher.get(),
                                    static_cast<unsigned int>(nCipherSize + 1),
                                    pbnPrivateKey.get(), plain.get());
  // Any refusal by the library is reported as VESK_ERR_FAILED, with no distinction made between a
  // wrong key and tampered data.
  VESK_CHECK_STEP(1 != nResult, "_SM2_decrypt", VESK_ERR_FAILED);

  *ppbyPlainData = plain.release();
  *pnPlainDataSize = nPlainSize;
  // The caller owns *ppbyPlainData from here on.
  return VESK_OK;
}

// ---- SM4-CBC with PKCS#7 padding ----

namespace {

// One direction of the padded pair: its library calls and step names.
struct CipherCalls {
  // The shared shape of EVP_EncryptInit_ex and EVP_DecryptInit_ex. RunSM4CBC always passes a NULL
  // engine and gives the key before the IV.
  int (*pfnInit)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*,
                 const unsigned char*);
  // EVP_EncryptUpdate and EVP_DecryptUpdate share this shape, so one loop-free helper serves both
  // directions.
  int (*pfnUpdate)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
  // The final call writes the last block. In encryption that block holds the padding; in
  // decryption the padding is checked and stripped.
  int (*pfnFinal)(EVP_CIPHER_CTX*, unsigned char*, int*);
  // The three texts name the library step in each trace line, so that a failure report shows which
  // call refused.
  const char* pszInitStep;
  const char* pszUpdateStep;
  const char* pszFinalStep;
};

// The encryption direction of RunSM4CBC.
const CipherCalls kSM4Encryption = {EVP_EncryptInit_ex, EVP_EncryptUpdate, EVP_EncryptFinal_ex,
                                    "EVP_EncryptInit_ex", "EVP_EncryptUpdate",
                                    "EVP_EncryptFinal_ex"};
// The decryption direction of RunSM4CBC. Its final call fails on bad padding, and RunSM4CBC
// reports that failure as the final step.
const CipherCalls kSM4Decryption = {EVP_DecryptInit_ex, EVP_DecryptUpdate, EVP_DecryptFinal_ex,
                                    "EVP_DecryptInit_ex", "EVP_DecryptUpdate",
                                    "EVP_DecryptFinal_ex"};

// Runs SM4-CBC with padding over the nInputSize bytes at pbyInput (NULL for none) into
// pbyOutput, which has room for the input and one more block, with the step lines of
// pszOperation; *pnOutputSize is set to the output's length.
[[nodiscard]] VESK_RESULT RunSM4CBC(const char* pszOperation, const CipherCalls& calls,
                                    const unsigned char* pbyInput, int nInputSize,
                                    const unsigned char* pbyIV, const unsigned char* pbySymKey,
                                    unsigned char* pbyOutput, int* pnOutputSize) {
  // The context is freed by its owner on every return.
  CipherCtxPtr pCtx(EVP_CIPHER_CTX_new());
  // A context that could not be allocated is reported as a failure of the init step, so no call
  // below runs on a NULL context.
  int nResult = NULL == pCtx ? 0
                             : calls.pfnInit(pCtx.get(), cryptoext::EVP_sm4_cbc(), NULL,
                                             pbySymKey, pbyIV);
  VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, calls.pszInitStep, VESK_ERR_FAILED);

  int nUpdateSize = 0;
  // An empty input still goes through update and final. When encrypting, that yields one block
  // made of padding only.
  nResult = calls.pfnUpdate(pCtx.get(), pbyOutput, &nUpdateSize, NonNullInput(pbyInput),
                            nInputSize);
  VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, calls.pszUpdateStep, VESK_ERR_FAILED);

  int nFinalSize = 0;
  // The final output is written directly after the update output. The caller's buffer has room for
  // the input plus one block, which covers both parts.
  nResult = calls.pfnFinal(pCtx.get(), pbyOutput + nUpdateSize, &nFinalSize);
  VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, calls.pszFinalStep, VESK_ERR_FAILED);

  *pnOutputSize = nUpdateSize + nFinalSize;
  // The output size is what the library wrote, update plus final, and not the size of the buffer.
  return VESK_OK;
}

}  // namespace

// Encrypts with PKCS#7 padding into a new buffer. Every length from 0 up to INT_MAX - 16 gives a
// whole number of blocks.
VESK_RESULT SM4_Encrypt_CBC(unsigned char* pbyPlainData, int nPlainDataSize, unsigned char* pbyIV,
                            int /*nIVSize*/, unsigned char* pbySymKey, int /*nSymKeySize*/,
                            unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize) {
  // The IV and key length arguments are not examined: the cipher reads 16 bytes of each.
  VESK_CHECK_STEP(NULL == pbyIV || NULL == pbySymKey || NULL == ppbyEncryptedData ||
                      NULL == pnEncryptedDataSize || nPlainDataSize < 0 ||
                      (NULL == pbyPlainData && nPlainDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);
  // (n / 16 + 1) x 16 must fit an int.
  VESK_CHECK_STEP(nPlainDataSize > INT_MAX - kSM4BlockSize, "Check nPlainDataSize",
                  VESK_ERR_INVALID_ARG);

  // At least one byte of padding is always added. For example 0 -> 16, 15 -> 16, 16 -> 32 and 33
  // -> 48. The check above keeps the result at most n + 16, which is at most INT_MAX.
  const int nOutputSize = (nPlainDataSize / kSM4BlockSize + 1) * kSM4BlockSize;
  // The output is wiped whenever the call fails after this point.
  WipedBuffer encrypted(static_cast<size_t>(nOutputSize));
  VESK_CHECK_STEP(NULL == encrypted, "New memory", VESK_ERR_FAILED);

  int nEncryptedDataSize = 0;
  const VESK_RESULT nResult = RunSM4CBC(__func__, kSM4Encryption, pbyPlainData, nPlainDataSize,
                                        pbyIV, pbySymKey, encrypted.get(), &nEncryptedDataSize);
  // On failure the buffer is released here and nothing is handed out.
  if (VESK_OK != nResult) return nResult;

  *ppbyEncryptedData = encrypted.release();
  *pnEncryptedDataSize = nEncryptedDataSize;
  return VESK_OK;
}

// Decrypts and strips PKCS#7 padding. Unlike encryption, it requires IV and key lengths of exactly
// 16.
VESK_RESULT SM4_Decrypt_CBC(unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                            unsigned char* pbyIV, int nIVSize, unsigned char* pbySymKey,
                            int nSymKeySize, unsigned char** ppbyPlainData, int* pnPlainDataSize) {
  // length + 16 must fit an int.
  VESK_CHECK_STEP(NULL == pbyIV || NULL == pbySymKey || NULL == ppbyPlainData ||
                      NULL == pnPlainDataSize || nEncryptedDataSize < 0 ||
                      nEncryptedDataSize > INT_MAX - kSM4BlockSize ||
                      (NULL == pbyEncryptedData && nEncryptedDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);
  // The IV must be exactly 16 bytes, since the cipher reads 16 bytes of it.
  VESK_CHECK_STEP(16 != nIVSize, "Check Parameters(IVSize)", VESK_ERR_INVALID_ARG);
  // The key must be exactly 16 bytes for the same reason.
  VESK_CHECK_STEP(16 != nSymKeySize, "Check Parameters(nSymKeySize)", VESK_ERR_INVALID_ARG);

  // Wiped on every failure, so that no unverified plain text is left behind.
  WipedBuffer plain(static_cast<size_t>(nEncryptedDataSize) + kSM4BlockSize);
  // The buffer is one block larger than the cipher text, as the library's decryption update may
  // need.
  VESK_CHECK_STEP(NULL == plain, "New memory", VESK_ERR_FAILED);

  int nPlainDataSize = 0;
  const VESK_RESULT nResult = RunSM4CBC(__func__, kSM4Decryption, pbyEncryptedData,
                                        nEncryptedDataSize, pbyIV, pbySymKey, plain.get(),
                                        &nPlainDataSize);
  // On failure the wiped plain-text buffer is released here and nothing is handed out.
  if (VESK_OK != nResult) return nResult;

  *ppbyPlainData = plain.release();
  *pnPlainDataSize = nPlainDataSize;
  // The plain text handed out is shorter than the cipher text by the 1..16 padding bytes that the
  // final call removed.
  return VESK_OK;
}

// ---- SM4-CBC without padding, over the key schedule and block function ----

namespace {

// SM4_Init_Key hands out the 32 round keys of the 16-byte key, reversed for decryption
// (nEncrypt 0). The key length argument is not used.
[[nodiscard]] VESK_RESULT SM4_Init_Key(const unsigned char* pbyKey, int /*nKeySize*/, int nEncrypt,
                                       unsigned int** ppRoundKeys) {
  // The four key words are read big-endian from the 16 key bytes, so bytes 01 23 45 67 give the
  // word 0x01234567. The words are wiped at scope end.
  uint32_t nKeyWords[4];
  ScopedCleanse keyWordsGuard(nKeyWords, sizeof(nKeyWords));
  // Reads exactly 16 bytes of pbyKey. The callers have already checked that the key length is 16.
  for (size_t i = 0; i < 4; ++i) {
    const unsigned char* p = pbyKey + 4 * i;
    nKeyWords[i] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
                   uint32_t{p[3]};
  }

  // The round keys live in a wiped buffer until ownership passes to the caller.
  WipedBuffer<unsigned int> pRoundKeys(kRoundKeyCount);
  VESK_CHECK_STEP(NULL == pRoundKeys, "New memory", VESK_ERR_FAILED);

  // Expands the four key words into the 32 round keys.
  int nResult = cryptoext::_SM4_ExtendKey(nKeyWords, pRoundKeys.get());
  VESK_CHECK_STEP(1 != nResult, "_SM4_ExtendKey", VESK_ERR_FAILED);
  // Decryption uses the round keys in reverse order. Any non-zero nEncrypt keeps them as they were
  // expanded.
  if (0 == nEncrypt) {
    nResult = cryptoext::_SM4_InvertRoundKey(pRoundKeys.get());
    VESK_CHECK_STEP(1 != nResult, "_SM4_InvertRoundKey", VESK_ERR_FAILED);
  }

  *ppRoundKeys = pRoundKeys.release();
  return VESK_OK;
}

// SM4_Encrypt runs CBC over the whole blocks of the data with its own copy of the IV as the
// chaining value (the caller's IV is not changed) and hands out an output of the same length.
// All blocks go to the SM4 implementation in one call, as SM4_cbc_encrypt would take them one
// by one: decryption then runs many blocks at once; the step line of every block is kept.
[[nodiscard]] VESK_RESULT SM4_Encrypt(const unsigned char* pbyData, int nDataSize,
                                      const unsigned char* pbyIV, const unsigned int* pRoundKeys,
                                      int nEncrypt, unsigned char** ppbyOutData,
                                      int* pnOutDataSize) {
  // The output has the same length as the input, because no padding is added or removed.
  WipedBuffer output(static_cast<size_t>(nDataSize));
  VESK_CHECK_STEP(NULL == output, "New memory", VESK_ERR_FAILED);

  // The chaining value starts as a copy of the IV, is wiped at scope end and is advanced by the
  // block calls in place of the caller's IV.
  unsigned char byChainingValue[kSM4BlockSize];
  ScopedCleanse chainingGuard(byChainingValue, sizeof(byChainingValue));
  memcpy(byChainingValue, pbyIV, sizeof(byChainingValue));
  // Only whole blocks are processed. Both callers require a multiple of 16, so every input byte is
  // covered: 48 bytes give 3 blocks.
  const size_t nBlocks = static_cast<size_t>(nDataSize) / kSM4BlockSize;
  // The same round-key buffer serves both directions. SM4_Init_Key has already reversed it for
  // decryption.
  if (0 != nEncrypt) {
    cryptoext::detail::Sm4CbcEncrypt(pRoundKeys, byChainingValue, pbyData, output.get(), nBlocks);
  } else {
    cryptoext::detail::Sm4CbcDecrypt(pRoundKeys, byChainingValue, pbyData, output.get(), nBlocks);
  }
  // Writes one step line per block; 48 bytes give three "SM4_cbc_encrypt" lines.
  for (size_t i = 0; i < nBlocks; ++i) VESK_STEP_OK("SM4_cbc_encrypt");

  *ppbyOutData = output.release();
  *pnOutDataSize = nDataSize;
  // The output is always exactly nDataSize bytes.
  return VESK_OK;
}

// Runs the unpadded CBC pair in one direction (nEncrypt 1 encrypts, 0 decrypts) over whole
// blocks, with the step lines of pszOperation.
[[nodiscard]] VESK_RESULT RunSM4CBCNopadding(const char* pszOperation, int nEncrypt,
                                             const unsigned char* pbyInput, int nInputSize,
                                             const unsigned char* pbyIV,
                                             const unsigned char* pbySymKey, int nSymKeySize,
                                             unsigned char** ppbyOutput, int* pnOutputSize) {
  // nEncrypt selects both the round-key order and the block direction, and also the step names
  // below.
  const bool bEncrypt = 0 != nEncrypt;
  unsigned int* pRoundKeys = NULL;
  // The round keys are expanded, and reversed when decrypting, before any block is processed.
  VESK_RESULT nResult = SM4_Init_Key(pbySymKey, nSymKeySize, nEncrypt, &pRoundKeys);
  // The owner takes the round keys before the result is checked, so they are wiped on every path.
  // If the schedule failed they are still NULL.
  WipedBuffer<unsigned int> pRoundKeysOwner;
  pRoundKeysOwner.reset(pRoundKeys, kRoundKeyCount);
  VESK_CHECK_OP_CALL(pszOperation, nResult,
                     bEncrypt ? "SM4_Init_Key(Encrypt)" : "SM4_Init_Key(Decrypt)", nResult);

  unsigned char* pbyOutput = NULL;
  int nOutputSize = 0;
  // The same nEncrypt that shaped the round keys selects the block direction, so the two always
  // agree.
  nResult = SM4_Encrypt(pbyInput, nInputSize, pbyIV, pRoundKeys, nEncrypt, &pbyOutput,
                        &nOutputSize);
  VESK_CHECK_OP_CALL(pszOperation, nResult,
                     bEncrypt ? "SM4_Encrypt(Encrypt)" : "SM4_Encrypt(Decrypt)", nResult);

  *ppbyOutput = pbyOutput;
  *pnOutputSize = nOutputSize;
  // Ownership of the output passes to the caller; the round keys are wiped by their owner at
  // return.
  return VESK_OK;
}

}  // namespace

// Encrypts without padding. The input must be a whole number of blocks, and an empty input is
// allowed.
VESK_RESULT SM4_Encrypt_CBC_Nopadding(unsigned char* pbyPlainData, int nPlainDataSize,
                                      unsigned char* pbyIV, int nIVSize, unsigned char* pbySymKey,
                                      int nSymKeySize, unsigned char** ppbyEncryptedData,
                                      int* pnEncryptedDataSize) {
  VESK_CHECK_STEP(NULL == pbyIV || NULL == pbySymKey || NULL == ppbyEncryptedData ||
                      NULL == pnEncryptedDataSize || nPlainDataSize < 0 ||
                      (NULL == pbyPlainData && nPlainDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);
  // A length that is not a multiple of 16 is refused: 32 passes and 33 is rejected with
  // VESK_ERR_INVALID_ARG.
  VESK_CHECK_STEP(0 != nPlainDataSize % 16, "Check Parameters(nPlainDataSize)",
                  VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(16 != nIVSize, "Check Parameters(IVSize)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(16 != nSymKeySize, "Check Parameters(nSymKeySize)", VESK_ERR_INVALID_ARG);

  // Passes 1, which keeps the round keys in schedule order and selects encryption.
  return RunSM4CBCNopadding(__func__, 1, pbyPlainData, nPlainDataSize, pbyIV, pbySymKey,
                            nSymKeySize, ppbyEncryptedData, pnEncryptedDataSize);
}

// Decrypts without padding, under the same block, IV and key rules as SM4_Encrypt_CBC_Nopadding.
VESK_RESULT SM4_Decrypt_CBC_Nopadding(unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                                      unsigned char* pbyIV, int nIVSize, unsigned char* pbySymKey,
                                      int nSymKeySize, unsigned char** ppbyPlainData,
                                      int* pnPlainDataSize) {
  VESK_CHECK_STEP(NULL == pbyIV || NULL == pbySymKey || NULL == ppbyPlainData ||
                      NULL == pnPlainDataSize || nEncryptedDataSize < 0 ||
                      (NULL == pbyEncryptedData && nEncryptedDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);
  // No padding check follows, so any whole-block cipher text decrypts to some output, whatever the
  // key.
  VESK_CHECK_STEP(0 != nEncryptedDataSize %16, "Check Parameters(nEncryptedDataSize)",
                  VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(16 != nIVSize, "Check Parameters(IVSize)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(16 != nSymKeySize, "Check Parameters(nSymKeySize)", VESK_ERR_INVALID_ARG);

  // Passes 0, which reverses the round keys and selects decryption.
  return RunSM4CBCNopadding(__func__, 0, pbyEncryptedData, nEncryptedDataSize, pbyIV, pbySymKey,
                            nSymKeySize, ppbyPlainData, pnPlainDataSize);
}

// ---- SM4-CBC keyed from a PIN ----

namespace {

// IV || key = KDF(PIN bytes without the NUL, 256 bits), with the step lines of pszOperation.
[[nodiscard]] VESK_RESULT DerivePinMaterial(const char* pszOperation, const char* pszPin,
                                            unsigned char byMaterial[kPinMaterialSize]) {
  // A NULL PIN is refused with VESK_ERR_INVALID_ARG before anything is derived.
  VESK_CHECK_OP_STEP(pszOperation, NULL == pszPin, "Check parameter", VESK_ERR_INVALID_ARG);
  // Only the PIN's characters are hashed, not the terminating NUL.
  const size_t nPinSize = strlen(pszPin);
  // The KDF takes an unsigned int length, so a longer text is reported as a KDF failure. Its
  // 256-bit output fills the IV and the key.
  const int nResult =
      nPinSize > UINT_MAX
          ? 0
          : cryptoext::_SM2_KDF(reinterpret_cast<const unsigned char*>(pszPin),
                                static_cast<unsigned int>(nPinSize), kPinMaterialSize * 8,
                                byMaterial);
  // The derivation takes no salt, so one PIN always gives the same IV and key. That is how
  // SM4DecryptByPin reopens what SM4EncryptByPin wrote.
  VESK_CHECK_OP_STEP(pszOperation, 1 != nResult, "_SM2_KDF", VESK_ERR_FAILED);
  return VESK_OK;
}

}  // namespace

// Encrypts with SM4-CBC and padding under an IV and key derived from pszPin, handing out a new
// buffer.
VESK_RESULT SM4EncryptByPin(unsigned char* pbyPlainData, int nPlainDataSize, const char* pszPin,
                            unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize) {
  // The derived IV and key are wiped on every return.
  unsigned char byMaterial[kPinMaterialSize];
  ScopedCleanse materialGuard(byMaterial, sizeof(byMaterial));
  VESK_RESULT nResult = DerivePinMaterial(__func__, pszPin, byMaterial);
  if (VESK_OK != nResult) return nResult;
  // Bytes 0..15 of the material are the IV and bytes 16..31 the key, each passed with length 16.
  nResult = SM4_Encrypt_CBC(pbyPlainData, nPlainDataSize, byMaterial, kSM4BlockSize,
                            byMaterial + kSM4BlockSize, kSM4KeySize, ppbyEncryptedData,
                            pnEncryptedDataSize);
  // The SM4 failure code is passed on unchanged.
  VESK_CHECK_CALL(nResult, "SM4_Encrypt_CBC", nResult);
  return VESK_OK;
}

// The inverse of SM4EncryptByPin. A wrong PIN usually fails the padding check;
// DecryptDerCMSEnvelopeFile adds its own check for the rest.
VESK_RESULT SM4DecryptByPin(unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                            const char* pszPin, unsigned char** ppbyPlainData,
                            int* pnPlainDataSize) {
  unsigned char byMaterial[kPinMaterialSize];
  ScopedCleanse materialGuard(byMaterial, sizeof(byMaterial));
  VESK_RESULT nResult = DerivePinMaterial(__func__, pszPin, byMaterial);
  if (VESK_OK != nResult) return nResult;
  // Uses the same split as encryption: the IV from bytes 0..15, the key from bytes 16..31.
  nResult = SM4_Decrypt_CBC(pbyEncryptedData, nEncryptedDataSize, byMaterial, kSM4BlockSize,
                            byMaterial + kSM4BlockSize, kSM4KeySize, ppbyPlainData,
                            pnPlainDataSize);
  // The SM4 decryption failure code is passed on unchanged.
  VESK_CHECK_CALL(nResult, "SM4_Decrypt_CBC", nResult);
  return VESK_OK;
}

// ---- SM2/SM4 envelopes ----

namespace {

// The envelope's content type, written by both envelope writers.
constexpr const char kSM2EnvelopeContentTypeOid[] = "1.2.156.10197.6.1.4.2.3";
// The key-encryption algorithm written into each envelope. DecryptDerCMSEnvelopeFile requires it.
constexpr const char kSM2KeyEncryptionAlgOid[] = "1.2.156.10197.1.301.3";
// The data content type, written into each envelope.
constexpr const char kSM2DataTypeOid[] = "1.2.156.10197.6.1.4.2.1";
// The content-encryption algorithm. DecryptDerCMSEnvelopeFile requires it as well.
constexpr const char kSM4CBCOid[] = "1.2.156.10197.1.104";
// Only bytes 16..31 are SM2-encrypted into the envelope. The IV travels openly as the algorithm
// parameter.
constexpr int kContentKeyMaterialSize = 32;  // IV || SM4 key
// An SM4-CBC IV is one 16-byte block.
constexpr int kSM4IVSize = kSM4BlockSize;
// The DER universal tag of an OCTET STRING.
constexpr unsigned char kTagOctetString = 0x04;
// The plain file is read in blocks of this size; one encryption call writes at most one block
// more than it reads.
constexpr size_t BLOCK_SIZE = 16384;
// 16384 + 16 = 16400 bytes, which is enough for one update's output.
constexpr size_t kEncryptedBlockBufferSize = BLOCK_SIZE + kSM4BlockSize;

// Wipes and releases a key pair at the end of the scope.
class KeyPairCleanup {
 public:
  // Holds the pair without owning its memory. The pair must outlive this object.
  explicit KeyPairCleanup(SM2_KEY_PAIR_st* pstKeyPair) : pstKeyPair_(pstKeyPair) {}
  // Runs CleanupSM2KeyPair on every way out of the scope, including failures after the pair was
  // filled.
  ~KeyPairCleanup() { CleanupSM2KeyPair(pstKeyPair_); }
  // Copying is deleted so that the cleanup runs exactly once.
  KeyPairCleanup(const KeyPairCleanup&) = delete;
  KeyPairCleanup& operator=(const KeyPairCleanup&) = delete;

 private:
  // The pair this object wipes and releases when it goes out of scope.
  SM2_KEY_PAIR_st* pstKeyPair_;
};

// Only the raw C1 || C2 || C3 form and the encoded SM2Cipher form are accepted; any other flag
// value is refused as an invalid argument.
[[nodiscard]] bool IsEncryptedKeyForm(unsigned long fSM2EncEncodedType) {
  return SM2_ENCRYPTED_KEY_RAW == fSM2EncEncodedType ||
         SM2_ENCRYPTED_KEY_SM2CIPHER == fSM2EncEncodedType;
}

// The recipient part of a new envelope: its rid, the content key material and the content key
// SM2-encrypted to the certificate in the asked form.
struct SealedContentKey {
  // The certificate's subject key identifier, written as the recipient's rid.
  ByteArray subjectKeyID;
  // The length of the rid in bytes.
  int nSubjectKeyIDLength = 0;
  // Set last by SealContentKey, so IV() and Key() are usable only after a successful seal.
  WipedBuffer<> keyMaterial;  // IV (bytes 0-15) || key (bytes 16-31)
  // The SM2-encrypted key in the chosen form.
  ByteArray encryptedKey;
  // The length of that encrypted key in bytes.
  int nEncryptedKeyLength = 0;
  // Bytes 0..15 of the key material: the IV.
  unsigned char* IV() const { return keyMaterial.get(); }
  // Bytes 16..31 of the key material: the SM4 key.
  unsigned char* Key() const { return keyMaterial.get() + kSM4IVSize; }
};

// Seals a fresh content key to the recipient certificate. It checks key usage, reads the rid and
// public key, draws 32 random bytes and SM2-encrypts the key half in the chosen form.
[[nodiscard]] VESK_RESULT SealContentKey(const char* pszOperation, unsigned char* pbyCert,
                                         int nCertSize, unsigned long fSM2EncEncodedType,
                                         SealedContentKey* pSealed) {
  // The certificate must allow keyEncipherment (0x20). A certificate without it, or bytes that are
  // no certificate, stop the seal before any key is drawn.
  VESK_RESULT nRet = CheckCertKeyUsage(pbyCert, nCertSize, KU_KEY_ENCIPHERMENT, true);
  VESK_CHECK_OP_CALL(pszOperation, nRet, "CheckCertKeyUsage", nRet);

  unsigned char* pbySubjectKeyID = NULL;
  // The rid buffer is taken over before the result is checked, so it is released on failure too.
  nRet = GetSubjectKeyIDFromCert(pbyCert, nCertSize, &pbySubjectKeyID,
                                 &pSealed->nSubjectKeyIDLength);
  pSealed->subjectKeyID.reset(pbySubjectKeyID);
  VESK_CHECK_OP_CALL(pszOperation, nRet, "GetSubjectKeyIDFromCert", nRet);

  unsigned char *pbyPublicKeyX = NULL, *pbyPublicKeyY = NULL;
  int nPublicKeyXSize = 0, nPublicKeyYSize = 0;
  // Reads the recipient's public coordinates, which become the SM2 encryption key below.
  nRet = GetPublicKeyXYFromSM2Cert(pbyCert, nCertSize, &pbyPublicKeyX, &nPublicKeyXSize,
                                   &pbyPublicKeyY, &nPublicKeyYSize);
  // The coordinate buffers are owned from here on, whether or not the call succeeded.
  ByteArray publicKeyX(pbyPublicKeyX), publicKeyY(pbyPublicKeyY);
  VESK_CHECK_OP_CALL(pszOperation, nRet, "GetPublicKeyXYFromSM2Cert", nRet);

  // Draws 32 bytes that serve as both IV and key. They sit in a wiped buffer until the seal
  // succeeds.
  WipedBuffer keyMaterial(kContentKeyMaterialSize);
  VESK_CHECK_OP_STEP(pszOperation, NULL == keyMaterial.get(), "New memory", VESK_ERR_FAILED);
  // RAND_bytes returns 1 only on success; any other value ends the seal with VESK_ERR_FAILED.
  const int nResult = RAND_bytes(keyMaterial.get(), kContentKeyMaterialSize);
  VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, "RAND_bytes", VESK_ERR_FAILED);

  unsigned char* pbyC1C2C3 = NULL;
  int nC1C2C3Size = 0;
  // Only the 16 key bytes are encrypted, giving 16 + 96 = 112 bytes of C1 || C2 || C3.
  nRet = SM2_Encrypt(keyMaterial.get() + kSM4IVSize, kSM4KeySize, publicKeyX.get(),
                     nPublicKeyXSize, publicKeyY.get(), nPublicKeyYSize, &pbyC1C2C3,
                     &nC1C2C3Size);
  ByteArray c1c2c3(pbyC1C2C3);
  VESK_CHECK_OP_CALL(pszOperation, nRet, "SM2_Encrypt", nRet);

  // The form is checked only after encrypting, so an unknown form costs one SM2 encryption before
  // it is refused.
  VESK_CHECK_OP_STEP_AS(pszOperation, !IsEncryptedKeyForm(fSM2EncEncodedType),
                        "Check fSM2EncEncodedType", VESK_ERR_INVALID_ARG, "true");
  if (SM2_ENCRYPTED_KEY_SM2CIPHER == fSM2EncEncodedType) {
    unsigned char* pbySM2Cipher = NULL;
    int nSM2CipherSize = 0;
    // Encodes the raw cipher text into the SM2Cipher structure. The raw copy is freed at return.
    nRet = Encode_SM2Cipher(c1c2c3.get(), nC1C2C3Size, &pbySM2Cipher, &nSM2CipherSize);
    pSealed->encryptedKey.reset(pbySM2Cipher);
    VESK_CHECK_OP_CALL(pszOperation, nRet, "Encode_SM2Cipher", nRet);
    pSealed->nEncryptedKeyLength = nSM2CipherSize;
  } else {
    // The raw form is handed over unchanged together with its length.
    pSealed->encryptedKey = std::move(c1c2c3);
    pSealed->nEncryptedKeyLength = nC1C2C3Size;
  }
  // The key material is moved in last, so a failed seal leaves no material in pSealed.
  pSealed->keyMaterial = std::move(keyMaterial);
  return VESK_OK;
}

// The content-encryption parameters: the IV as an OCTET STRING.
[[nodiscard]] VESK_RESULT EncodeIVParam(const char* pszOperation, const SealedContentKey& sealed,
                                        ByteArray* pParam, int* pnParamLength) {
  // Builds the content-encryption parameters from the IV alone.
  unsigned char* pbyParam = NULL;
  const VESK_RESULT nRet =
      ASN1Encode(kTagOctetString, sealed.IV(), kSM4IVSize, &pbyParam, pnParamLength);
  pParam->reset(pbyParam);
  // The buffer was taken over first, so it is released even when encoding fails.
  VESK_CHECK_OP_CALL(pszOperation, nRet, "ASN1Encode", nRet);
  return VESK_OK;
}

// The DER of a key container from its file, which holds the container's Base64 text. The file
// is read whole from its start; a read that comes up short hands nothing out.
[[nodiscard]] VESK_RESULT ReadSM2PFXFile(const char* pszOperation, FILE* fpSM2PFXFile,
                                         WipedBuffer<>* pSM2PFX) {
  // Gets the size of the key-container file, which fixes how much is read below.
  unsigned int nSM2PFXFileSize = 0;
  VESK_RESULT nRet = GetFileSize_Ex(fpSM2PFXFile, &nSM2PFXFileSize);
  VESK_CHECK_OP_CALL(pszOperation, nRet, "GetFileSize_Ex", nRet);
  // The Base64 decoder counts characters in an int.
  VESK_CHECK_OP_STEP(pszOperation, nSM2PFXFileSize > INT_MAX, "Check SM2PFX file size",
                     VESK_ERR_FAILED);

  // The Base64 text is kept in a wiped buffer.
  WipedBuffer<char> base64(nSM2PFXFileSize);
  VESK_CHECK_OP_STEP(pszOperation, NULL == base64.get(), "New memory", VESK_ERR_FAILED);
  // Asks for exactly the file's size in one read.
  const size_t nBytesOfRead = fread(base64.get(), 1, nSM2PFXFileSize, fpSM2PFXFile);
  VESK_CHECK_OP_STEP(pszOperation, nBytesOfRead != nSM2PFXFileSize || ferror(fpSM2PFXFile),
                     "fread", VESK_ERR_READ_FAULT);

  // The decoder writes the container's DER straight into the caller's wiped buffer.
  nRet = Base64DecodeEx(base64.get(), static_cast<int>(nSM2PFXFileSize), pSM2PFX->out(),
                        pSM2PFX->size_out());
  VESK_CHECK_OP_CALL(pszOperation, nRet, "Base64DecodeEx", nRet);
  return VESK_OK;
}

// The content key of an envelope: the encrypted key in its form, SM2-decrypted.
[[nodiscard]] VESK_RESULT OpenContentKey(const char* pszOperation, unsigned long fSM2EncEncodedType,
                                         unsigned char* pbyEncryptedKey, int nEncryptedKeyLength,
                                         unsigned char* pbyPrivateKey, int nPrivateKeySize,
                                         WipedBuffer<>* pContentKey) {
  // An unknown form is refused before any decoding or decryption.
  VESK_CHECK_OP_STEP_AS(pszOperation, !IsEncryptedKeyForm(fSM2EncEncodedType),
                        "Check fSM2EncEncodedType", VESK_ERR_INVALID_ARG, "true");
  // In the raw form the caller's bytes are decrypted in place without a copy; only the SM2Cipher
  // form gets a decoded copy owned here.
  ByteArray c1c2c3;
  int nC1C2C3Size = nEncryptedKeyLength;
  unsigned char* pbyC1C2C3 = pbyEncryptedKey;
  if (SM2_ENCRYPTED_KEY_SM2CIPHER == fSM2EncEncodedType) {
    unsigned char* pbyDecoded = NULL;
    // Decodes the SM2Cipher structure back into the raw form for SM2_Decrypt.
    const VESK_RESULT nRet =
        Decode_SM2Cipher(pbyEncryptedKey, nEncryptedKeyLength, &pbyDecoded, &nC1C2C3Size);
    c1c2c3.reset(pbyDecoded);
    VESK_CHECK_OP_CALL(pszOperation, nRet, "Decode_SM2Cipher", nRet);
    pbyC1C2C3 = c1c2c3.get();
  }

  // SM2_Decrypt hands its plain text into the caller's wiped buffer. The content key's length
  // follows from the cipher text (n - 96), and CheckIVAndKeySize judges it afterwards.
  const VESK_RESULT nRet = SM2_Decrypt(pbyC1C2C3, nC1C2C3Size, pbyPrivateKey, nPrivateKeySize,
                                       pContentKey->out(), pContentKey->size_out());
  // SM2_Decrypt's own code is passed on.
  VESK_CHECK_OP_STEP_AS(pszOperation, VESK_OK != nRet, "SM2_Decrypt", nRet,
                        "VESK_OK!= nResult");
  return VESK_OK;
}

// The envelope's maker chose the lengths of IV and key; SM4-CBC reads 16 bytes of each.
[[nodiscard]] VESK_RESULT CheckIVAndKeySize(const char* pszOperation,
                                            int nContentEncryptionAlgParameter, int nKeyLength) {
  // A 16-byte IV and a 16-byte key pass. A 24-byte key, or an 8-byte parameter, gives
  // VESK_ERR_CMS_ENVELOPE_INVALID before any content is decrypted.
  VESK_CHECK_OP_STEP_AS(pszOperation,
                        kSM4IVSize != nContentEncryptionAlgParameter || kSM4KeySize != nKeyLength,
                        "Check IV and Key size", VESK_ERR_CMS_ENVELOPE_INVALID,
                        "16 != nContentEncryptionAlgParameter || 16 != nKeyLength");
  return VESK_OK;
}

// Writes a progress line of the file writer.
void TraceProgress(const char* pszFormat, long long nValue) {
  // The format is filled into a line of VESK_TRACE_LINE_SIZE bytes; longer text is cut off.
  char szLine[VESK_TRACE_LINE_SIZE];
  snprintf(szLine, sizeof(szLine), pszFormat, nValue);
  TraceInfo(szLine);
}

}  // namespace

// Seals a content key to the certificate, encrypts the data with SM4-CBC under it and encodes the
// whole envelope into one new DER buffer.
VESK_RESULT EncryptDataToDerCMSEnvelope(unsigned char* pbyPlainData, int nPlainDataSize,
                                        unsigned char* pbyCert, int nCertSize,
                                        unsigned long fSM2EncEncodedType,
                                        unsigned char** ppbyDerCMSEnvelope,
                                        int* pnDerCMSEnvelopeSize) {
  // The certificate arguments are left to SealContentKey, whose key-usage check refuses bytes that
  // hold no certificate.
  VESK_CHECK_STEP(NULL == ppbyDerCMSEnvelope || NULL == pnDerCMSEnvelopeSize ||
                      nPlainDataSize < 0 || (NULL == pbyPlainData && nPlainDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  SealedContentKey sealed;
  // The seal draws new random key material on every call, so two envelopes of the same data
  // differ.
  VESK_RESULT nRet = SealContentKey(__func__, pbyCert, nCertSize, fSM2EncEncodedType, &sealed);
  if (VESK_OK != nRet) return nRet;

  unsigned char* pbyEncryptedData = NULL;
  int nEncryptedDataSize = 0;
  // The content is encrypted with the sealed IV and key; the plain text may be empty, which gives
  // one padding block.
  nRet = SM4_Encrypt_CBC(pbyPlainData, nPlainDataSize, sealed.IV(), kSM4IVSize, sealed.Key(),
                         kSM4KeySize, &pbyEncryptedData, &nEncryptedDataSize);
  // The cipher text is owned here, even when encryption failed.
  ByteArray encryptedData(pbyEncryptedData);
  if (VESK_OK != nRet) return VESK_STEP_FAILED("SM4_Encrypt_CBC", nRet, VESK_REASON_CALLEE_FAILED);
  VESK_STEP_OK("SM4_Encrypt_CBC");

  ByteArray param;
  int nParamLength = 0;
  // The IV parameter is encoded the same way for the data and the file writers.
  nRet = EncodeIVParam(__func__, sealed, &param, &nParamLength);
  if (VESK_OK != nRet) return nRet;

  unsigned char* pbyDerCMSEnvelope = NULL;
  int nDerCMSEnvelopeSize = 0;
  // The encoder receives the rid, the encrypted key, the algorithm identifiers, the IV parameter
  // and the cipher text; the key material itself never enters the envelope.
  nRet = Encode_CMSEnvelope(kSM2EnvelopeContentTypeOid, sealed.subjectKeyID.get(),
                            sealed.nSubjectKeyIDLength, kSM2KeyEncryptionAlgOid,
                            sealed.encryptedKey.get(), sealed.nEncryptedKeyLength,
                            kSM2DataTypeOid, kSM4CBCOid, param.get(), nParamLength,
                            encryptedData.get(), nEncryptedDataSize, &pbyDerCMSEnvelope,
                            &nDerCMSEnvelopeSize);
  // The encoded envelope is owned here, so a failed encode still releases it.
  ByteArray derCMSEnvelope(pbyDerCMSEnvelope);
  if (VESK_OK != nRet) {
    return VESK_STEP_FAILED("Encode_CMSEnvelope", nRet, VESK_REASON_CALLEE_FAILED);
  }
  VESK_STEP_OK("Encode_CMSEnvelope");

  *ppbyDerCMSEnvelope = derCMSEnvelope.release();
  *pnDerCMSEnvelopeSize = nDerCMSEnvelopeSize;
  // The caller owns the envelope from here on.
  return VESK_OK;
}

// Opens a DER envelope in memory. It decodes the envelope, opens the key pair in the container
// file with the PIN, SM2-decrypts the content key and decrypts the content.
VESK_RESULT DecryptDerCMSEnvelopeData(unsigned char* pbyDerCMSEnvelope, int nDerCMSEnvelopeSize,
                                      FILE* fpSM2PFXFile, char* pszPin,
                                      unsigned long fSM2EncEncodedType,
                                      unsigned char** ppbyPlainData, int* pnPlainDataSize) {
  // The envelope bytes and the container file are checked by DecodeEnvelopeData and
  // ReadSM2PFXFile.
  VESK_CHECK_STEP(NULL == ppbyPlainData || NULL == pnPlainDataSize || NULL == pszPin,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  EnvelopeParts envelope;
  // The envelope is decoded before the container file is read, so a malformed envelope fails
  // without touching the key file.
  VESK_RESULT nRet = DecodeEnvelopeData(__func__, VESK_REASON_CALLEE_FAILED, pbyDerCMSEnvelope,
                                        nDerCMSEnvelopeSize, &envelope);
  if (VESK_OK != nRet) return nRet;

  WipedBuffer sm2PFX;
  // Reads the key container file and decodes it from Base64.
  nRet = ReadSM2PFXFile(__func__, fpSM2PFXFile, &sm2PFX);
  if (VESK_OK != nRet) return nRet;

  // Opening the key pair checks that d G is the certificate's key: a wrong PIN whose padding
  // happens to check gives another d.
  SM2_KEY_PAIR_st stKeyPair;
  KeyPairCleanup cleanupKeyPair(&stKeyPair);
  // Opens the key pair in the container with the PIN.
  nRet = DecryptKeyPairFromSM2PFX(sm2PFX.get(), static_cast<int>(sm2PFX.size()), pszPin,
                                  &stKeyPair);
  if (VESK_OK != nRet) {
    // Any failure to open the pair, a wrong PIN included, is reported as VESK_ERR_SM2PFX_DECRYPT
    // instead of the callee's code.
    return VESK_STEP_FAILED("DecryptKeyPairFromSM2PFX", VESK_ERR_SM2PFX_DECRYPT,
                            VESK_REASON_CALLEE_FAILED);
  }
  VESK_STEP_OK("DecryptKeyPairFromSM2PFX");

  WipedBuffer contentKey;
  // The content key is opened with the pair's private key, in the form the caller names.
  nRet = OpenContentKey(__func__, fSM2EncEncodedType, envelope.encryptedKey.get(),
                        envelope.nEncryptedKeyLength, stKeyPair.pbyPrivateKey,
                        stKeyPair.nPrivateKeySize, &contentKey);
  if (VESK_OK != nRet) return nRet;

  // The parameter length stands for the IV length here.
  nRet = CheckIVAndKeySize(__func__, envelope.nParamLength, static_cast<int>(contentKey.size()));
  if (VESK_OK != nRet) return nRet;

  // The envelope's parameter is used directly as the IV, and CheckIVAndKeySize has just confirmed
  // that it is 16 bytes.
  nRet = SM4_Decrypt_CBC(envelope.encryptedContent.get(), envelope.nEncryptedContentLength,
                         envelope.param.get(), envelope.nParamLength, contentKey.get(),
                         static_cast<int>(contentKey.size()), ppbyPlainData, pnPlainDataSize);
  // Decryption failures, bad padding included, keep SM4_Decrypt_CBC's code.
  if (VESK_OK != nRet) return VESK_STEP_FAILED("SM4_Decrypt_CBC", nRet, "VESK_OK!=nResult");
  VESK_STEP_OK("SM4_Decrypt_CBC");
  return VESK_OK;
}

// Streams a file into a DER envelope. It seals a key, writes a header that already states the
// content's length, then encrypts the plain file in 16 KiB pieces straight after it.
VESK_RESULT EncryptFileToDerCMSEnvelope(FILE* fpPlainFile, unsigned char* pbyCert, int nCertSize,
                                        unsigned long fSM2EncEncodedType,
                                        FILE* fpDerCMSEnvelopeFile) {
  // The certificate arguments are left to SealContentKey.
  VESK_CHECK_STEP(NULL == fpPlainFile || NULL == fpDerCMSEnvelopeFile, "Check parameter",
                  VESK_ERR_INVALID_ARG);

  SealedContentKey sealed;
  VESK_RESULT nRet = SealContentKey(__func__, pbyCert, nCertSize, fSM2EncEncodedType, &sealed);
  if (VESK_OK != nRet) return nRet;

  // The file size is read before any content, because the header must state the cipher text's
  // length before that text is written.
  unsigned int nPlainFileSize = 0;
  nRet = GetFileSize_Ex(fpPlainFile, &nPlainFileSize);
  if (VESK_OK != nRet) return VESK_STEP_FAILED("GetFileSize_Ex", nRet, VESK_REASON_CALLEE_FAILED);
  VESK_STEP_OK("GetFileSize_Ex");
  // Counted in 64 bits: the padded size of a file of 2 GiB or more does not fit an int.
  const long long nSM4EncryptedContentSize =
      (static_cast<long long>(nPlainFileSize) + kSM4BlockSize) & ~(kSM4BlockSize - 1LL);
  // Traces the source file size.
  TraceProgress("EncryptFileToDerCMSEnvelope - Source plain file size:[%lld]\n", nPlainFileSize);
  TraceProgress("EncryptFileToDerCMSEnvelope - SM4 encrypted data size:[%lld]\n",
                nSM4EncryptedContentSize);

  ByteArray param;
  int nParamLength = 0;
  nRet = EncodeIVParam(__func__, sealed, &param, &nParamLength);
  if (VESK_OK != nRet) return nRet;

  unsigned char* pbyDerCMSEnvelope = NULL;
  int nDerCMSEnvelopeSize = 0;
  // The header is everything of the envelope except the content bytes, with
  // nSM4EncryptedContentSize as their declared length.
  nRet = Encode_CMSEnvelopeHeader(kSM2EnvelopeContentTypeOid, sealed.subjectKeyID.get(),
                                  sealed.nSubjectKeyIDLength, kSM2KeyEncryptionAlgOid,
                                  sealed.encryptedKey.get(), sealed.nEncryptedKeyLength,
                                  kSM2DataTypeOid, kSM4CBCOid, param.get(), nParamLength,
                                  nSM4EncryptedContentSize, &pbyDerCMSEnvelope,
                                  &nDerCMSEnvelopeSize);
  ByteArray derCMSEnvelope(pbyDerCMSEnvelope);
  if (VESK_OK != nRet) {
    return VESK_STEP_FAILED("Encode_CMSEnvelope", nRet, VESK_REASON_CALLEE_FAILED);
  }
  VESK_STEP_OK("Encode_CMSEnvelope");
  TraceProgress(
      "EncryptFileToDerCMSEnvelope - CMS envelope(without EncryptedContent node) data "
      "size:[%lld]\n",
      nDerCMSEnvelopeSize);

  // The header goes to the output file first; the content follows it with no gap.
  const size_t sizeWrite = fwrite(derCMSEnvelope.get(), 1,
                                  static_cast<size_t>(nDerCMSEnvelopeSize), fpDerCMSEnvelopeFile);
  // A short header write ends the call with VESK_ERR_WRITE_FAULT.
  VESK_CHECK_OP_STEP_AS(__func__, sizeWrite != static_cast<size_t>(nDerCMSEnvelopeSize),
                        "fwrite pbyDerCMSEnvelope error.", VESK_ERR_WRITE_FAULT,
                        "sizeWrite != nDerCMSEnvelopeSize");

  // The context is freed on every return.
  CipherCtxPtr pCTX(EVP_CIPHER_CTX_new());
  VESK_CHECK_STEP_SSL(NULL == pCTX, "EVP_CIPHER_CTX_new", VESK_ERR_FAILED);
  // The same key and IV that were sealed into the header.
  const int nResult = EVP_EncryptInit_ex(pCTX.get(), cryptoext::EVP_sm4_cbc(), NULL, sealed.Key(),
                                         sealed.IV());
  VESK_CHECK_STEP_SSL(1 != nResult, "EVP_EncryptInit_ex", VESK_ERR_FAILED);

  // Holds one piece of plain text read from the file.
  WipedBuffer plainBuffer(BLOCK_SIZE);
  VESK_CHECK_STEP(NULL == plainBuffer.get(), "New memory", VESK_ERR_FAILED);
  // Holds one update's output, which can be a block larger than the piece read.
  WipedBuffer encryptedBuffer(kEncryptedBlockBufferSize);
  VESK_CHECK_STEP(NULL == encryptedBuffer.get(), "New memory", VESK_ERR_FAILED);

  long long nTotalEncryptedDataSize = 0;
  // Counts down from the size taken earlier, so the loop reads exactly that many bytes, even if
  // the file has grown since.
  unsigned int nRemaining = nPlainFileSize;
  while (nRemaining > 0) {
    // Reads full 16384-byte pieces until the last, shorter piece: a 40000-byte file is read as
    // 16384, 16384 and 7232.
    const size_t nBytesToRead = nRemaining < BLOCK_SIZE ? nRemaining : BLOCK_SIZE;
    const size_t nBytesOfRead = fread(plainBuffer.get(), 1, nBytesToRead, fpPlainFile);
    // Both branches ask for the whole piece, so a file that shrank after its size was taken fails
    // here with VESK_ERR_READ_FAULT.
    if (BLOCK_SIZE == nBytesToRead) {
      VESK_CHECK_STEP(BLOCK_SIZE != nBytesOfRead || ferror(fpPlainFile), "fread",
                      VESK_ERR_READ_FAULT);
    } else {
      VESK_CHECK_STEP(nBytesToRead != nBytesOfRead || ferror(fpPlainFile), "fread",
                      VESK_ERR_READ_FAULT);
    }
    // Counts down by the bytes actually read.
    nRemaining -= static_cast<unsigned int>(nBytesOfRead);

    int nEncryptedDataSize = 0;
    // The update keeps any incomplete block inside the context, so its output is a multiple of 16
    // and fits the 16400-byte buffer.
    const int nUpdateResult =
        EVP_EncryptUpdate(pCTX.get(), encryptedBuffer.get(), &nEncryptedDataSize,
                          plainBuffer.get(), static_cast<int>(nBytesOfRead));
    VESK_CHECK_STEP_SSL(1 != nUpdateResult, "EVP_EncryptUpdate", VESK_ERR_FAILED);
    // Content that does not reach the file is lost: a short write is a failure.
    VESK_CHECK_STEP(
        !WriteAll(fpDerCMSEnvelopeFile, encryptedBuffer.get(), nEncryptedDataSize), "fwrite",
        VESK_ERR_WRITE_FAULT);
    // The running total of cipher bytes written, compared with the header's length at the end.
    nTotalEncryptedDataSize += nEncryptedDataSize;
  }

  int nFinalSize = 0;
  // The final call writes the last block with 1..16 padding bytes, and always 16 bytes when the
  // file's size is a multiple of 16.
  const int nFinalResult = EVP_EncryptFinal_ex(pCTX.get(), encryptedBuffer.get(), &nFinalSize);
  VESK_CHECK_STEP_SSL(1 != nFinalResult, "EVP_EncryptFinal_ex", VESK_ERR_FAILED);
  // The last block must reach the file in full, like every block before it.
  VESK_CHECK_STEP(!WriteAll(fpDerCMSEnvelopeFile, encryptedBuffer.get(), nFinalSize), "fwrite",
                  VESK_ERR_WRITE_FAULT);
  // Adds the last block to the running total of written bytes.
  nTotalEncryptedDataSize += nFinalSize;
  TraceProgress("EncryptFileToDerCMSEnvelope - Total encrypted data size:[%lld]\n",
                nTotalEncryptedDataSize);

  // The content written must match the length already declared in the header; otherwise the call
  // fails with VESK_ERR_FAILED.
  VESK_CHECK_STEP(nSM4EncryptedContentSize != nTotalEncryptedDataSize,
                  "Check total SM4 encrypted data size", VESK_ERR_FAILED);
  // The size reported is the header's size plus the content's size.
  TraceProgress("EncryptFileToDerCMSEnvelope - CMS envelope file size:[%lld]\n",
                nSM4EncryptedContentSize + nDerCMSEnvelopeSize);
  return VESK_OK;
}

// Opens a file envelope. It reads the key container and takes out its encrypted key and
// certificate, decrypts the key with the PIN and proves it against the certificate. Then it
// matches rid and algorithms, opens the content key and streams the content into fpPlainFile.
VESK_RESULT DecryptDerCMSEnvelopeFile(FILE* fpDerCMSEnvelopeFile, FILE* fpSM2PFXFile,
                                      char* pszPin, unsigned long fSM2EncEncodedType,
                                      FILE* fpPlainFile) {
  VESK_CHECK_STEP(NULL == fpDerCMSEnvelopeFile || NULL == fpPlainFile || NULL == pszPin,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  WipedBuffer sm2PFX;
  // The container is read before the envelope file is touched.
  VESK_RESULT nRet = ReadSM2PFXFile(__func__, fpSM2PFXFile, &sm2PFX);
  if (VESK_OK != nRet) return nRet;

  unsigned char *pbyEncryptedPrivateKey = NULL, *pbyCert = NULL;
  int nEncryptedPrivateKeySize = 0, nCertSize = 0;
  // Splits the container into its encrypted private key and its certificate.
  nRet = ParseSM2PFX(sm2PFX.get(), static_cast<int>(sm2PFX.size()), &pbyEncryptedPrivateKey,
                     &nEncryptedPrivateKeySize, &pbyCert, &nCertSize);
  // Both parts are owned from here on, on failure too.
  ByteArray encryptedPrivateKey(pbyEncryptedPrivateKey), cert(pbyCert);
  if (VESK_OK != nRet) return VESK_STEP_FAILED("ParseSM2PFX", nRet, VESK_REASON_CALLEE_FAILED);
  VESK_STEP_OK("ParseSM2PFX");

  WipedBuffer privateKey;
  // Decrypts the private key with the PIN-derived key; padding that does not check fails here.
  nRet = SM4DecryptByPin(encryptedPrivateKey.get(), nEncryptedPrivateKeySize, pszPin,
                         privateKey.out(), privateKey.size_out());
  if (VESK_OK != nRet) {
    // A wrong PIN and any other decryption failure are both reported as VESK_ERR_SM2PFX_DECRYPT.
    return VESK_STEP_FAILED("SM4DecryptByPin", VESK_ERR_SM2PFX_DECRYPT, VESK_REASON_CALLEE_FAILED);
  }
  VESK_STEP_OK("SM4DecryptByPin");

  // About one wrong PIN in 256 still gives valid padding: the key must also be 32 bytes and
  // d G the certificate's public key.
  unsigned char *pbyPublicKeyX = NULL, *pbyPublicKeyY = NULL;
  int nPublicKeyXSize = 0, nPublicKeyYSize = 0;
  // Reads the certificate's public key, which the check below compares with the decrypted private
  // key.
  nRet = GetPublicKeyXYFromSM2Cert(cert.get(), nCertSize, &pbyPublicKeyX, &nPublicKeyXSize,
                                   &pbyPublicKeyY, &nPublicKeyYSize);
  ByteArray publicKeyX(pbyPublicKeyX), publicKeyY(pbyPublicKeyY);
  // A failure to read the key and a key that does not match are reported under the same step and
  // code.
  if (VESK_OK == nRet) {
    // Confirms that the decrypted private key belongs to the container's certificate.
    nRet = CheckSM2PrivateKeyMatchesPublicKey(
        privateKey.get(), static_cast<int>(privateKey.size()), publicKeyX.get(), nPublicKeyXSize,
        publicKeyY.get(), nPublicKeyYSize);
  }
  if (VESK_OK != nRet) {
    return VESK_STEP_FAILED("Check SM2 private key", VESK_ERR_SM2PFX_DECRYPT,
                            VESK_REASON_CALLEE_FAILED);
  }
  VESK_STEP_OK("Check SM2 private key");

  unsigned char* pbySubjectKeyID = NULL;
  int nSubjectKeyIDLength = 0;
  // The certificate's subject key identifier, which the envelope's rid must match below.
  nRet = GetSubjectKeyIDFromCert(cert.get(), nCertSize, &pbySubjectKeyID, &nSubjectKeyIDLength);
  ByteArray subjectKeyID(pbySubjectKeyID);
  if (VESK_OK != nRet) {
    return VESK_STEP_FAILED("GetSubjectKeyIDFromCert", nRet, VESK_REASON_CALLEE_FAILED);
  }
  VESK_STEP_OK("GetSubjectKeyIDFromCert");

  EnvelopeParts envelope;
  // Only now is the envelope file read. Its content is decrypted later from the node that this
  // call records.
  nRet = DecodeEnvelopeFile(__func__, fpDerCMSEnvelopeFile, &envelope);
  if (VESK_OK != nRet) return nRet;

  // Compared over the rid's length. (The checks' source texts are their reasons.)
  const ByteArray& rid = envelope.rid;
  const int nRidLength = envelope.nRidLength;
  const TextArray& keyEncryptionAlgOid = envelope.keyEncryptionAlgOid;
  const TextArray& contentEncryptionAlgOid = envelope.contentEncryptionAlgOid;
  // A 20-byte rid equal to the certificate's 20-byte identifier passes. A 21-byte rid is refused
  // before memcmp, so the comparison never reads past the identifier.
  VESK_CHECK_STEP(nRidLength > nSubjectKeyIDLength ||
                      0 != memcmp(rid.get(), subjectKeyID.get(), static_cast<size_t>(nRidLength)),
                  "Check CMS envelope recipient subject key id", VESK_ERR_CMS_RECIPIENT);
  // The key-encryption algorithm must be exactly the one the writers use.
  VESK_CHECK_STEP(0 != strcmp(keyEncryptionAlgOid.get(), kSM2KeyEncryptionAlgOid),
                  "Check CMS envelope KeyEncryptionAlgOid", VESK_ERR_CMS_ENVELOPE_INVALID);
  // Any content algorithm other than SM4-CBC is refused before the content key is opened.
  VESK_CHECK_STEP(0 != strcmp(contentEncryptionAlgOid.get(), kSM4CBCOid),
                  "Check CMS envelope ContentEncryptionAlgOid", VESK_ERR_CMS_ENVELOPE_INVALID);

  WipedBuffer contentKey;
  // The content key is opened with the private key decrypted above, in the caller's form.
  nRet = OpenContentKey(__func__, fSM2EncEncodedType, envelope.encryptedKey.get(),
                        envelope.nEncryptedKeyLength, privateKey.get(),
                        static_cast<int>(privateKey.size()), &contentKey);
  if (VESK_OK != nRet) return nRet;

  // Applies the same 16-byte IV and key rule as the data path.
  nRet = CheckIVAndKeySize(__func__, envelope.nParamLength, static_cast<int>(contentKey.size()));
  if (VESK_OK != nRet) return nRet;

  // Streams the content from the envelope file into the plain file with SM4-CBC under the opened
  // key and the envelope's IV.
  nRet = DecryptFileEnvelopeContent(NID_ChinaSM4_CBC, contentKey.get(), envelope.param.get(),
                                    fpDerCMSEnvelopeFile, envelope.encryptedContentNode.get(),
                                    fpPlainFile);
  VESK_CHECK_CALL(nRet, "DecryptFileEnvelopeContent", nRet);
  return VESK_OK;
}

// Base64 form of EncryptDataToDerCMSEnvelope; dwBase64Flags goes to the encoder unchanged.
VESK_RESULT EncryptDataToBase64CMSEnvelope(unsigned char* pbyPlainData, int nPlainDataSize,
                                           unsigned char* pbyCert, int nCertSize,
                                           unsigned long fSM2EncEncodedType,
                                           char** ppszBase64CMSEnvelope,
                                           int* pnBase64CMSEnvelopeSize,
                                           unsigned long dwBase64Flags) {
  // The length pointer and the inputs are checked by the callees.
  VESK_CHECK_STEP(NULL == ppszBase64CMSEnvelope, "Check parameter", VESK_ERR_INVALID_ARG);

  unsigned char* pbyDerCMSEnvelope = NULL;
  int nDerCMSEnvelopeSize = 0;
  VESK_RESULT nRet =
      EncryptDataToDerCMSEnvelope(pbyPlainData, nPlainDataSize, pbyCert, nCertSize,
                                  fSM2EncEncodedType, &pbyDerCMSEnvelope, &nDerCMSEnvelopeSize);
  // The DER envelope is released after encoding, whether or not encoding succeeded.
  ByteArray derCMSEnvelope(pbyDerCMSEnvelope);
  VESK_CHECK_CALL(nRet, "EncryptDataToDerCMSEnvelope", nRet);

  // Base64-encodes the DER envelope into the caller's text pointer.
  nRet = Base64EncodeEx(derCMSEnvelope.get(), nDerCMSEnvelopeSize, ppszBase64CMSEnvelope,
                        pnBase64CMSEnvelopeSize, dwBase64Flags);
  VESK_CHECK_CALL(nRet, "Base64EncodeEx", nRet);
  return VESK_OK;
}

// Decodes the Base64 text and opens the DER envelope with DecryptDerCMSEnvelopeData.
VESK_RESULT DecryptBase64CMSEnvelopeData(char* pszBase64CMSEnvelope, int nBase64CMSEnvelopeSize,
                                         FILE* fpSM2PFXFile, char* pszPin,
                                         unsigned long fSM2EncEncodedType,
                                         unsigned char** ppbyPlainData, int* pnPlainDataSize) {
  unsigned char* pbyDerCMSEnvelope = NULL;
  int nDerCMSEnvelopeSize = 0;
  // The text and its length are checked by the decoder; nothing is checked here beforehand.
  VESK_RESULT nRet = Base64DecodeEx(pszBase64CMSEnvelope, nBase64CMSEnvelopeSize,
                                    &pbyDerCMSEnvelope, &nDerCMSEnvelopeSize);
  // The decoded DER envelope is owned here, on failure too.
  ByteArray derCMSEnvelope(pbyDerCMSEnvelope);
  if (VESK_OK != nRet) {
    return VESK_STEP_FAILED("Base64DecodeEx(pszBase64CMSEnvelope)", nRet, "VESK_OK!=nResult");
  }
  VESK_STEP_OK("Base64DecodeEx(pszBase64CMSEnvelope)");

  // The PIN, the container file and the outputs are checked by DecryptDerCMSEnvelopeData.
  nRet = DecryptDerCMSEnvelopeData(derCMSEnvelope.get(), nDerCMSEnvelopeSize, fpSM2PFXFile,
                                   pszPin, fSM2EncEncodedType, ppbyPlainData, pnPlainDataSize);
  VESK_CHECK_CALL(nRet, "DecryptDerCMSEnvelopeData(pbyPlainData)", nRet);
  return VESK_OK;
}
