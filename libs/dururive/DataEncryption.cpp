// DataEncryption.cpp: SM2 encryption and decryption (own C1C3C2 primitives and the C1C2C3
// wrappers over the national-algorithm library), SM4-CBC with and without padding, and SM4-CBC
// keyed from a PIN text.
#include "DataEncryption.h"

// First: libcrypto's object header defines macros named like some of the system's constants.
#include "sm_objects.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "Misc.h"
#include "TraceStep.h"
#include "ossl_ptr.h"
#include "sm2.h"
#include "sm3.h"
#include "sm4.h"
#include "wiped_memory.h"

namespace {

constexpr int kCurveSM2 = cryptoext::NID_ChinaSM2256;
constexpr size_t kFieldSize = 32;        // one coordinate or scalar as a big-endian field
constexpr size_t kHashSize = 32;         // SM3 digest, C3
constexpr int kC1C2C3Overhead = 96;      // X1, Y1 and C3 without the 0x04 marker
constexpr int kSM4BlockSize = 16;
constexpr int kSM4KeySize = 16;
constexpr size_t kRoundKeyCount = 32;
constexpr size_t kPinMaterialSize = 32;  // IV || key derived from a PIN
// A fresh k is drawn while the key stream comes out all zero; 64 draws in a row that all give
// a zero key stream do not happen with a working random generator, so the loop is bounded.
constexpr int kMaxKeyStreamAttempts = 64;

// Numbers and points of the SM2 primitives hold secrets: they are cleared when freed.
using cryptoext::BnCtxPtr;
using cryptoext::CipherCtxPtr;
using cryptoext::EcGroupPtr;
using cryptoext::SecretBnPtr;
using cryptoext::SecretEcPointPtr;
// Buffers and locals that hold keys, key streams, plain texts and round keys.
using cryptoext::ScopedCleanse;
using cryptoext::WipedBuffer;

// C3 = SM3(x2 || M || y2) with the library's streaming interface.
bool CheckValue(const unsigned char byX2Y2[2 * kFieldSize], const unsigned char* pbyMessage,
                size_t nMessageSize, unsigned char byHash[kHashSize]) {
  cryptoext::SM3_CTX ctx;
  const bool bDone = 1 == cryptoext::SM3_Init(&ctx) &&
                     1 == cryptoext::SM3_Update(&ctx, byX2Y2, kFieldSize) &&
                     1 == cryptoext::SM3_Update(&ctx, pbyMessage, nMessageSize) &&
                     1 == cryptoext::SM3_Update(&ctx, byX2Y2 + kFieldSize, kFieldSize) &&
                     1 == cryptoext::SM3_Final(byHash, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return bDone;
}

// The affine coordinates of a point as two 32-byte fields; false at infinity or for numbers
// that do not fit 32 bytes.
bool PointToFields(const EC_GROUP* pGroup, const EC_POINT* pPoint, BN_CTX* pCtx,
                   unsigned char byXY[2 * kFieldSize]) {
  SecretBnPtr pbnX(BN_new());
  SecretBnPtr pbnY(BN_new());
  if (NULL == pbnX || NULL == pbnY) return false;
  if (1 != EC_POINT_get_affine_coordinates(pGroup, pPoint, pbnX.get(), pbnY.get(), pCtx)) {
    return false;
  }
  return 1 == cryptoext::_SM2_GetBNBytes(pbnX.get(), byXY) &&
         1 == cryptoext::_SM2_GetBNBytes(pbnY.get(), byXY + kFieldSize);
}

// The curve of nCurveNID with its order and cofactor, and a point (x, y) on it.
struct CurveAndPoint {
  EcGroupPtr pGroup;
  BnCtxPtr pCtx;
  SecretEcPointPtr pPoint;
};

bool LoadCurvePoint(int nCurveNID, const BIGNUM* pbnX, const BIGNUM* pbnY, CurveAndPoint* pOut) {
  pOut->pGroup.reset(cryptoext::EcGroupNewByCurveName(nCurveNID));
  if (NULL == pOut->pGroup) return false;
  pOut->pCtx.reset(BN_CTX_secure_new());
  if (NULL == pOut->pCtx) return false;
  pOut->pPoint.reset(EC_POINT_new(pOut->pGroup.get()));
  if (NULL == pOut->pPoint) return false;
  EC_GROUP* pGroup = pOut->pGroup.get();
  if (1 != EC_POINT_set_affine_coordinates(pGroup, pOut->pPoint.get(), pbnX, pbnY,
                                           pOut->pCtx.get()) ||
      1 != EC_POINT_is_on_curve(pGroup, pOut->pPoint.get(), pOut->pCtx.get())) {
    return false;
  }
  // S = h P must not be the point at infinity.
  SecretEcPointPtr pS(EC_POINT_new(pGroup));
  if (NULL == pS ||
      1 != EC_POINT_mul(pGroup, pS.get(), NULL, pOut->pPoint.get(),
                        EC_GROUP_get0_cofactor(pGroup), pOut->pCtx.get())) {
    return false;
  }
  return 1 != EC_POINT_is_at_infinity(pGroup, pS.get());
}

}  // namespace

int _SM2_encrypt_v2(int nCurveNID, unsigned char* pbyPlainData, unsigned int nPlainDataSize,
                    const BIGNUM* pbnPubKeyX, const BIGNUM* pbnPubKeyY,
                    unsigned char* pbyEncryptedData) {
  // Lengths of 2^29 bytes and more would wrap the key stream's bit count.
  if (NULL == pbyPlainData || NULL == pbnPubKeyX || NULL == pbnPubKeyY ||
      NULL == pbyEncryptedData || 0 == nPlainDataSize ||
      nPlainDataSize > SM2_MAX_PLAIN_DATA_SIZE) {
    return 0;
  }
  WipedBuffer keyStream(nPlainDataSize);  // t, then C2
  if (NULL == keyStream) return 0;

  CurveAndPoint pb;
  if (!LoadCurvePoint(nCurveNID, pbnPubKeyX, pbnPubKeyY, &pb)) return 0;
  EC_GROUP* pGroup = pb.pGroup.get();
  BN_CTX* pCtx = pb.pCtx.get();
  const BIGNUM* pbnOrder = EC_GROUP_get0_order(pGroup);

  SecretBnPtr pbnK(BN_secure_new());
  SecretEcPointPtr pC1(EC_POINT_new(pGroup));
  SecretEcPointPtr pX2Y2(EC_POINT_new(pGroup));
  if (NULL == pbnK || NULL == pC1 || NULL == pX2Y2) return 0;

  unsigned char byC1[2 * kFieldSize];
  unsigned char byX2Y2[2 * kFieldSize];
  ScopedCleanse x2y2Guard(byX2Y2, sizeof(byX2Y2));
  bool bKeyStreamReady = false;
  for (int nAttempt = 0; nAttempt < kMaxKeyStreamAttempts && !bKeyStreamReady; ++nAttempt) {
    // k uniform in [1, n - 1].
    do {
      if (1 != BN_priv_rand_range(pbnK.get(), pbnOrder)) return 0;
    } while (BN_is_zero(pbnK.get()));
    if (1 != EC_POINT_mul(pGroup, pC1.get(), pbnK.get(), NULL, NULL, pCtx) ||
        !PointToFields(pGroup, pC1.get(), pCtx, byC1) ||
        1 != EC_POINT_mul(pGroup, pX2Y2.get(), NULL, pb.pPoint.get(), pbnK.get(), pCtx) ||
        !PointToFields(pGroup, pX2Y2.get(), pCtx, byX2Y2) ||
        1 != cryptoext::_SM2_KDF(byX2Y2, sizeof(byX2Y2), nPlainDataSize * 8u, keyStream.get())) {
      return 0;
    }
    bKeyStreamReady =
        0 == cryptoext::_SM2_IsAllZero(keyStream.get(), static_cast<int>(nPlainDataSize));
  }
  if (!bKeyStreamReady) return 0;

  unsigned char byC3[kHashSize];
  if (!CheckValue(byX2Y2, pbyPlainData, nPlainDataSize, byC3)) return 0;
  unsigned char* pbyC2 = keyStream.get();
  for (unsigned int i = 0; i < nPlainDataSize; ++i) pbyC2[i] ^= pbyPlainData[i];

  // The plain text is fully read by now, so the output may be the plain-text buffer itself.
  pbyEncryptedData[0] = 0x04;
  memmove(pbyEncryptedData + SM2_CIPHER_OVERHEAD, pbyC2, nPlainDataSize);
  memcpy(pbyEncryptedData + 1, byC1, sizeof(byC1));
  memcpy(pbyEncryptedData + 1 + sizeof(byC1), byC3, sizeof(byC3));
  return 1;
}

int _SM2_decrypt_v2(int nCurveNID, unsigned char* pbyEncryptedData,
                    unsigned int nEncryptedDataSize, const BIGNUM* pbnPrivateKey,
                    unsigned char* pbyPlainData) {
  // The length is checked before it is subtracted or anything is read.
  if (NULL == pbyEncryptedData || NULL == pbnPrivateKey || NULL == pbyPlainData ||
      nEncryptedDataSize <= SM2_CIPHER_OVERHEAD ||
      nEncryptedDataSize - SM2_CIPHER_OVERHEAD > SM2_MAX_PLAIN_DATA_SIZE) {
    return 0;
  }
  const unsigned int nPlainDataSize = nEncryptedDataSize - SM2_CIPHER_OVERHEAD;
  if (0x04 != pbyEncryptedData[0]) return 0;
  const unsigned char* pbyC1 = pbyEncryptedData + 1;
  const unsigned char* pbyC3 = pbyC1 + 2 * kFieldSize;
  const unsigned char* pbyC2 = pbyEncryptedData + SM2_CIPHER_OVERHEAD;

  SecretBnPtr pbnX1(BN_bin2bn(pbyC1, kFieldSize, NULL));
  SecretBnPtr pbnY1(BN_bin2bn(pbyC1 + kFieldSize, kFieldSize, NULL));
  if (NULL == pbnX1 || NULL == pbnY1) return 0;
  CurveAndPoint c1;
  if (!LoadCurvePoint(nCurveNID, pbnX1.get(), pbnY1.get(), &c1)) return 0;
  EC_GROUP* pGroup = c1.pGroup.get();
  BN_CTX* pCtx = c1.pCtx.get();
  if (BN_is_negative(pbnPrivateKey) || BN_is_zero(pbnPrivateKey) ||
      BN_cmp(pbnPrivateKey, EC_GROUP_get0_order(pGroup)) >= 0) {
    return 0;
  }

  SecretEcPointPtr pX2Y2(EC_POINT_new(pGroup));
  if (NULL == pX2Y2) return 0;
  unsigned char byX2Y2[2 * kFieldSize];
  ScopedCleanse x2y2Guard(byX2Y2, sizeof(byX2Y2));
  if (1 != EC_POINT_mul(pGroup, pX2Y2.get(), NULL, c1.pPoint.get(), pbnPrivateKey, pCtx) ||
      !PointToFields(pGroup, pX2Y2.get(), pCtx, byX2Y2)) {
    return 0;
  }

  WipedBuffer plain(nPlainDataSize);  // t, then M'
  if (NULL == plain) return 0;
  if (1 != cryptoext::_SM2_KDF(byX2Y2, sizeof(byX2Y2), nPlainDataSize * 8u, plain.get()) ||
      1 == cryptoext::_SM2_IsAllZero(plain.get(), static_cast<int>(nPlainDataSize))) {
    return 0;
  }
  unsigned char* pbyPlain = plain.get();
  for (unsigned int i = 0; i < nPlainDataSize; ++i) pbyPlain[i] ^= pbyC2[i];

  unsigned char byU[kHashSize];
  if (!CheckValue(byX2Y2, pbyPlain, nPlainDataSize, byU)) return 0;
  if (0 != CRYPTO_memcmp(byU, pbyC3, kHashSize)) {
    // Unverified plain text never reaches the caller: the output is wiped instead.
    OPENSSL_cleanse(pbyPlainData, nPlainDataSize);
    return 0;
  }
  memmove(pbyPlainData, pbyPlain, nPlainDataSize);
  return 1;
}

VESK_RESULT SM2_Encrypt(unsigned char* pbyPlainData, int nPlainDataSize, unsigned char* pbyPubKeyX,
                        int nPubKeyXSize, unsigned char* pbyPubKeyY, int nPubKeyYSize,
                        unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize) {
  VESK_CHECK_STEP(NULL == pbyPlainData || NULL == pbyPubKeyX || NULL == pbyPubKeyY ||
                      NULL == ppbyEncryptedData || NULL == pnEncryptedDataSize ||
                      nPubKeyXSize <= 0 || nPubKeyYSize <= 0,
                  "Check parameter", VESK_ERR_INVALID_ARG);
  // Refused before any size is computed: n + 97 must not wrap, nor the key stream's bit count.
  VESK_CHECK_STEP(nPlainDataSize < 0 ||
                      static_cast<unsigned int>(nPlainDataSize) > SM2_MAX_PLAIN_DATA_SIZE,
                  "Check nPlainDataSize", VESK_ERR_INVALID_ARG);

  SecretBnPtr pbnPubKeyX(BN_new());
  VESK_CHECK_STEP_SSL(NULL == pbnPubKeyX, "BN_new(PubKeyX)", VESK_ERR_FAILED);
  int nResult = cryptoext::_SM2_Bytes2BN(pbyPubKeyX, static_cast<unsigned int>(nPubKeyXSize),
                                         pbnPubKeyX.get());
  VESK_CHECK_STEP(1 != nResult, "_SM2_Bytes2BN(PubKeyX)", VESK_ERR_FAILED);

  SecretBnPtr pbnPubKeyY(BN_new());
  VESK_CHECK_STEP_SSL(NULL == pbnPubKeyY, "BN_new(PubKeyY)", VESK_ERR_FAILED);
  nResult = cryptoext::_SM2_Bytes2BN(pbyPubKeyY, static_cast<unsigned int>(nPubKeyYSize),
                                     pbnPubKeyY.get());
  VESK_CHECK_STEP(1 != nResult, "_SM2_Bytes2BN(PubKeyY)", VESK_ERR_FAILED);

  const size_t nPlainSize = static_cast<size_t>(nPlainDataSize);
  WipedBuffer scratch(nPlainSize + SM2_CIPHER_OVERHEAD);
  VESK_CHECK_STEP(NULL == scratch, "New memory", VESK_ERR_FAILED);

  nResult = cryptoext::_SM2_point_is_on_curve(pbnPubKeyX.get(), pbnPubKeyY.get(), kCurveSM2);
  VESK_CHECK_STEP(1 != nResult, "_SM2_point_is_on_curve", VESK_ERR_FAILED);

  nResult = cryptoext::_SM2_encrypt(kCurveSM2, pbyPlainData,
                                    static_cast<unsigned int>(nPlainDataSize), pbnPubKeyX.get(),
                                    pbnPubKeyY.get(), scratch.get());
  VESK_CHECK_STEP(1 != nResult, "_SM2_encrypt", VESK_ERR_FAILED);

  std::unique_ptr<unsigned char[]> pbyEncryptedData(
      NewZeroedArray<unsigned char>(nPlainSize + kC1C2C3Overhead));
  VESK_CHECK_STEP(NULL == pbyEncryptedData, "New memory", VESK_ERR_FAILED);
  memcpy(pbyEncryptedData.get(), scratch.get() + 1, nPlainSize + kC1C2C3Overhead);

  *ppbyEncryptedData = pbyEncryptedData.release();
  *pnEncryptedDataSize = nPlainDataSize + kC1C2C3Overhead;
  return VESK_OK;
}

VESK_RESULT SM2_Decrypt(unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                        unsigned char* pbyPrivateKey, int nPrivateKeySize,
                        unsigned char** ppbyPlainData, int* pnPlainDataSize) {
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
  std::unique_ptr<unsigned char[]> pbyRawCipher(NewZeroedArray<unsigned char>(nCipherSize + 1));
  VESK_CHECK_STEP(NULL == pbyRawCipher, "New memory", VESK_ERR_FAILED);
  pbyRawCipher[0] = 0x04;
  memcpy(pbyRawCipher.get() + 1, pbyEncryptedData, nCipherSize);

  SecretBnPtr pbnPrivateKey(BN_secure_new());
  VESK_CHECK_STEP_SSL(NULL == pbnPrivateKey, "BN_new(PrivateKey)", VESK_ERR_FAILED);
  int nResult = cryptoext::_SM2_Bytes2BN(
      pbyPrivateKey, static_cast<unsigned int>(nPrivateKeySize), pbnPrivateKey.get());
  VESK_CHECK_STEP(1 != nResult, "_SM2_Bytes2BN(PrivateKey)", VESK_ERR_FAILED);

  const int nPlainSize = nEncryptedDataSize - kC1C2C3Overhead;
  WipedBuffer plain(static_cast<size_t>(nPlainSize));
  VESK_CHECK_STEP(NULL == plain, "New memory", VESK_ERR_FAILED);

  nResult = cryptoext::_SM2_decrypt(kCurveSM2, pbyRawCipher.get(),
                                    static_cast<unsigned int>(nCipherSize + 1),
                                    pbnPrivateKey.get(), plain.get());
  VESK_CHECK_STEP(1 != nResult, "_SM2_decrypt", VESK_ERR_FAILED);

  *ppbyPlainData = plain.release();
  *pnPlainDataSize = nPlainSize;
  return VESK_OK;
}

// ---- SM4-CBC with PKCS#7 padding ----

namespace {

// One direction of the padded pair: its library calls and step names.
struct CipherCalls {
  int (*pfnInit)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*,
                 const unsigned char*);
  int (*pfnUpdate)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
  int (*pfnFinal)(EVP_CIPHER_CTX*, unsigned char*, int*);
  const char* pszInitStep;
  const char* pszUpdateStep;
  const char* pszFinalStep;
};

const CipherCalls kSM4Encryption = {EVP_EncryptInit_ex, EVP_EncryptUpdate, EVP_EncryptFinal_ex,
                                    "EVP_EncryptInit_ex", "EVP_EncryptUpdate",
                                    "EVP_EncryptFinal_ex"};
const CipherCalls kSM4Decryption = {EVP_DecryptInit_ex, EVP_DecryptUpdate, EVP_DecryptFinal_ex,
                                    "EVP_DecryptInit_ex", "EVP_DecryptUpdate",
                                    "EVP_DecryptFinal_ex"};

// Runs SM4-CBC with padding over the nInputSize bytes at pbyInput (NULL for none) into
// pbyOutput, which has room for the input and one more block, with the step lines of
// pszOperation; *pnOutputSize is set to the output's length.
VESK_RESULT RunSM4CBC(const char* pszOperation, const CipherCalls& calls,
                      const unsigned char* pbyInput, int nInputSize, const unsigned char* pbyIV,
                      const unsigned char* pbySymKey, unsigned char* pbyOutput,
                      int* pnOutputSize) {
  CipherCtxPtr pCtx(EVP_CIPHER_CTX_new());
  int nResult = NULL == pCtx ? 0
                             : calls.pfnInit(pCtx.get(), cryptoext::EVP_sm4_cbc(), NULL,
                                             pbySymKey, pbyIV);
  VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, calls.pszInitStep, VESK_ERR_FAILED);

  int nUpdateSize = 0;
  nResult = calls.pfnUpdate(pCtx.get(), pbyOutput, &nUpdateSize, NonNullInput(pbyInput),
                            nInputSize);
  VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, calls.pszUpdateStep, VESK_ERR_FAILED);

  int nFinalSize = 0;
  nResult = calls.pfnFinal(pCtx.get(), pbyOutput + nUpdateSize, &nFinalSize);
  VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResult, calls.pszFinalStep, VESK_ERR_FAILED);

  *pnOutputSize = nUpdateSize + nFinalSize;
  return VESK_OK;
}

}  // namespace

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

  const int nOutputSize = (nPlainDataSize / kSM4BlockSize + 1) * kSM4BlockSize;
  WipedBuffer encrypted(static_cast<size_t>(nOutputSize));
  VESK_CHECK_STEP(NULL == encrypted, "New memory", VESK_ERR_FAILED);

  int nEncryptedDataSize = 0;
  const VESK_RESULT nResult = RunSM4CBC(__func__, kSM4Encryption, pbyPlainData, nPlainDataSize,
                                        pbyIV, pbySymKey, encrypted.get(), &nEncryptedDataSize);
  if (VESK_OK != nResult) return nResult;

  *ppbyEncryptedData = encrypted.release();
  *pnEncryptedDataSize = nEncryptedDataSize;
  return VESK_OK;
}

VESK_RESULT SM4_Decrypt_CBC(unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                            unsigned char* pbyIV, int nIVSize, unsigned char* pbySymKey,
                            int nSymKeySize, unsigned char** ppbyPlainData, int* pnPlainDataSize) {
  // length + 16 must fit an int.
  VESK_CHECK_STEP(NULL == pbyIV || NULL == pbySymKey || NULL == ppbyPlainData ||
                      NULL == pnPlainDataSize || nEncryptedDataSize < 0 ||
                      nEncryptedDataSize > INT_MAX - kSM4BlockSize ||
                      (NULL == pbyEncryptedData && nEncryptedDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(16 != nIVSize, "Check Parameters(IVSize)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(16 != nSymKeySize, "Check Parameters(nSymKeySize)", VESK_ERR_INVALID_ARG);

  // Wiped on every failure, so that no unverified plain text is left behind.
  WipedBuffer plain(static_cast<size_t>(nEncryptedDataSize) + kSM4BlockSize);
  VESK_CHECK_STEP(NULL == plain, "New memory", VESK_ERR_FAILED);

  int nPlainDataSize = 0;
  const VESK_RESULT nResult = RunSM4CBC(__func__, kSM4Decryption, pbyEncryptedData,
                                        nEncryptedDataSize, pbyIV, pbySymKey, plain.get(),
                                        &nPlainDataSize);
  if (VESK_OK != nResult) return nResult;

  *ppbyPlainData = plain.release();
  *pnPlainDataSize = nPlainDataSize;
  return VESK_OK;
}

// ---- SM4-CBC without padding, over the key schedule and block function ----

namespace {

// SM4_Init_Key hands out the 32 round keys of the 16-byte key, reversed for decryption
// (nEncrypt 0). The key length argument is not used.
VESK_RESULT SM4_Init_Key(const unsigned char* pbyKey, int /*nKeySize*/, int nEncrypt,
                         unsigned int** ppRoundKeys) {
  uint32_t nKeyWords[4];
  ScopedCleanse keyWordsGuard(nKeyWords, sizeof(nKeyWords));
  for (int i = 0; i < 4; ++i) {
    const unsigned char* p = pbyKey + 4 * i;
    nKeyWords[i] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
                   uint32_t{p[3]};
  }

  WipedBuffer<unsigned int> pRoundKeys(kRoundKeyCount);
  VESK_CHECK_STEP(NULL == pRoundKeys, "New memory", VESK_ERR_FAILED);

  int nResult = cryptoext::_SM4_ExtendKey(nKeyWords, pRoundKeys.get());
  VESK_CHECK_STEP(1 != nResult, "_SM4_ExtendKey", VESK_ERR_FAILED);
  if (0 == nEncrypt) {
    nResult = cryptoext::_SM4_InvertRoundKey(pRoundKeys.get());
    VESK_CHECK_STEP(1 != nResult, "_SM4_InvertRoundKey", VESK_ERR_FAILED);
  }

  *ppRoundKeys = pRoundKeys.release();
  return VESK_OK;
}

// SM4_Encrypt runs CBC over the whole blocks of the data with its own copy of the IV as the
// chaining value (the caller's IV is not changed) and hands out an output of the same length.
VESK_RESULT SM4_Encrypt(const unsigned char* pbyData, int nDataSize, const unsigned char* pbyIV,
                        const unsigned int* pRoundKeys, int nEncrypt,
                        unsigned char** ppbyOutData, int* pnOutDataSize) {
  WipedBuffer output(static_cast<size_t>(nDataSize));
  VESK_CHECK_STEP(NULL == output, "New memory", VESK_ERR_FAILED);

  unsigned char byChainingValue[kSM4BlockSize];
  ScopedCleanse chainingGuard(byChainingValue, sizeof(byChainingValue));
  memcpy(byChainingValue, pbyIV, sizeof(byChainingValue));
  for (int nOffset = 0; nOffset < nDataSize; nOffset += kSM4BlockSize) {
    const int nResult = cryptoext::SM4_cbc_encrypt(pbyData + nOffset, pRoundKeys,
                                                   byChainingValue, output.get() + nOffset,
                                                   nEncrypt);
    VESK_CHECK_STEP(1 != nResult, "SM4_cbc_encrypt", VESK_ERR_FAILED);
  }

  *ppbyOutData = output.release();
  *pnOutDataSize = nDataSize;
  return VESK_OK;
}

// Runs the unpadded CBC pair in one direction (nEncrypt 1 encrypts, 0 decrypts) over whole
// blocks, with the step lines of pszOperation.
VESK_RESULT RunSM4CBCNopadding(const char* pszOperation, int nEncrypt,
                               const unsigned char* pbyInput, int nInputSize,
                               const unsigned char* pbyIV, const unsigned char* pbySymKey,
                               int nSymKeySize, unsigned char** ppbyOutput, int* pnOutputSize) {
  const bool bEncrypt = 0 != nEncrypt;
  unsigned int* pRoundKeys = NULL;
  VESK_RESULT nResult = SM4_Init_Key(pbySymKey, nSymKeySize, nEncrypt, &pRoundKeys);
  WipedBuffer<unsigned int> pRoundKeysOwner;
  pRoundKeysOwner.reset(pRoundKeys, kRoundKeyCount);
  VESK_CHECK_OP_STEP(pszOperation, VESK_OK != nResult,
                     bEncrypt ? "SM4_Init_Key(Encrypt)" : "SM4_Init_Key(Decrypt)", nResult);

  unsigned char* pbyOutput = NULL;
  int nOutputSize = 0;
  nResult = SM4_Encrypt(pbyInput, nInputSize, pbyIV, pRoundKeys, nEncrypt, &pbyOutput,
                        &nOutputSize);
  VESK_CHECK_OP_STEP(pszOperation, VESK_OK != nResult,
                     bEncrypt ? "SM4_Encrypt(Encrypt)" : "SM4_Encrypt(Decrypt)", nResult);

  *ppbyOutput = pbyOutput;
  *pnOutputSize = nOutputSize;
  return VESK_OK;
}

}  // namespace

VESK_RESULT SM4_Encrypt_CBC_Nopadding(unsigned char* pbyPlainData, int nPlainDataSize,
                                      unsigned char* pbyIV, int nIVSize, unsigned char* pbySymKey,
                                      int nSymKeySize, unsigned char** ppbyEncryptedData,
                                      int* pnEncryptedDataSize) {
  VESK_CHECK_STEP(NULL == pbyIV || NULL == pbySymKey || NULL == ppbyEncryptedData ||
                      NULL == pnEncryptedDataSize || nPlainDataSize < 0 ||
                      (NULL == pbyPlainData && nPlainDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(0 != nPlainDataSize % 16, "Check Parameters(nPlainDataSize)",
                  VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(16 != nIVSize, "Check Parameters(IVSize)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(16 != nSymKeySize, "Check Parameters(nSymKeySize)", VESK_ERR_INVALID_ARG);

  return RunSM4CBCNopadding(__func__, 1, pbyPlainData, nPlainDataSize, pbyIV, pbySymKey,
                            nSymKeySize, ppbyEncryptedData, pnEncryptedDataSize);
}

VESK_RESULT SM4_Decrypt_CBC_Nopadding(unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                                      unsigned char* pbyIV, int nIVSize, unsigned char* pbySymKey,
                                      int nSymKeySize, unsigned char** ppbyPlainData,
                                      int* pnPlainDataSize) {
  VESK_CHECK_STEP(NULL == pbyIV || NULL == pbySymKey || NULL == ppbyPlainData ||
                      NULL == pnPlainDataSize || nEncryptedDataSize < 0 ||
                      (NULL == pbyEncryptedData && nEncryptedDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(0 != nEncryptedDataSize %16, "Check Parameters(nEncryptedDataSize)",
                  VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(16 != nIVSize, "Check Parameters(IVSize)", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(16 != nSymKeySize, "Check Parameters(nSymKeySize)", VESK_ERR_INVALID_ARG);

  return RunSM4CBCNopadding(__func__, 0, pbyEncryptedData, nEncryptedDataSize, pbyIV, pbySymKey,
                            nSymKeySize, ppbyPlainData, pnPlainDataSize);
}

// ---- SM4-CBC keyed from a PIN ----

namespace {

// IV || key = KDF(PIN bytes without the NUL, 256 bits), with the step lines of pszOperation.
VESK_RESULT DerivePinMaterial(const char* pszOperation, const char* pszPin,
                              unsigned char byMaterial[kPinMaterialSize]) {
  VESK_CHECK_OP_STEP(pszOperation, NULL == pszPin, "Check parameter", VESK_ERR_INVALID_ARG);
  const size_t nPinSize = strlen(pszPin);
  const int nResult =
      nPinSize > UINT_MAX
          ? 0
          : cryptoext::_SM2_KDF(reinterpret_cast<const unsigned char*>(pszPin),
                                static_cast<unsigned int>(nPinSize), kPinMaterialSize * 8,
                                byMaterial);
  VESK_CHECK_OP_STEP(pszOperation, 1 != nResult, "_SM2_KDF", VESK_ERR_FAILED);
  return VESK_OK;
}

}  // namespace

VESK_RESULT SM4EncryptByPin(unsigned char* pbyPlainData, int nPlainDataSize, const char* pszPin,
                            unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize) {
  unsigned char byMaterial[kPinMaterialSize];
  ScopedCleanse materialGuard(byMaterial, sizeof(byMaterial));
  VESK_RESULT nResult = DerivePinMaterial(__func__, pszPin, byMaterial);
  if (VESK_OK != nResult) return nResult;
  nResult = SM4_Encrypt_CBC(pbyPlainData, nPlainDataSize, byMaterial, kSM4BlockSize,
                            byMaterial + kSM4BlockSize, kSM4KeySize, ppbyEncryptedData,
                            pnEncryptedDataSize);
  VESK_CHECK_STEP(VESK_OK != nResult, "SM4_Encrypt_CBC", nResult);
  return VESK_OK;
}

VESK_RESULT SM4DecryptByPin(unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                            const char* pszPin, unsigned char** ppbyPlainData,
                            int* pnPlainDataSize) {
  unsigned char byMaterial[kPinMaterialSize];
  ScopedCleanse materialGuard(byMaterial, sizeof(byMaterial));
  VESK_RESULT nResult = DerivePinMaterial(__func__, pszPin, byMaterial);
  if (VESK_OK != nResult) return nResult;
  nResult = SM4_Decrypt_CBC(pbyEncryptedData, nEncryptedDataSize, byMaterial, kSM4BlockSize,
                            byMaterial + kSM4BlockSize, kSM4KeySize, ppbyPlainData,
                            pnPlainDataSize);
  VESK_CHECK_STEP(VESK_OK != nResult, "SM4_Decrypt_CBC", nResult);
  return VESK_OK;
}
