// DataSigning.cpp: SM3 digests of data and files, with or without the SM2 Z prefix, and the SM2
// signing and verification operations built on them.
//
// The signing and verification operations are thin entries over a few procedures: the message
// digest (of a buffer or of a whole file), raw signing, raw verification, ... Where members
// differ only in the texts of their step lines, those texts come from a row of constants.
#include "DataSigning.h"

// First: libcrypto's object header defines macros named like some of the system's constants.
#include "sm_objects.h"

#include <string.h>

#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "Misc.h"
#include "TraceStep.h"
#include "ossl_ptr.h"
#include "sm2.h"
#include "sm3.h"
#include "vesk_zlog.h"
#include "wiped_memory.h"

namespace {

using cryptoext::BnFromHex;
using cryptoext::BnPtr;
using cryptoext::SM3_CTX;

// Files are digested in blocks of this many bytes from one reused buffer.
constexpr unsigned long BLOCK_SIZE = 16384;
constexpr int kZValueSize = 32;
constexpr int kCoordinateSize = 32;

// Parameters of the SM2 recommended curve (GB/T 32918.5) that enter Z.
const char kSm2CurveA[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
const char kSm2CurveB[] = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
const char kSm2CurveGx[] = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
const char kSm2CurveGy[] = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";

BnPtr BnFromField(const unsigned char* field) {
  BnPtr bn(BN_new());
  if (bn && 1 != cryptoext::_SM2_Bytes2BN(field, kCoordinateSize, bn.get())) bn.reset();
  return bn;
}

// Wipes a digest context (it may hold the tail of secret input) on every path out.
class Sm3Context {
 public:
  Sm3Context() { memset(&ctx_, 0, sizeof(ctx_)); }
  ~Sm3Context() { OPENSSL_cleanse(&ctx_, sizeof(ctx_)); }
  Sm3Context(const Sm3Context&) = delete;
  Sm3Context& operator=(const Sm3Context&) = delete;
  SM3_CTX* get() { return &ctx_; }

 private:
  SM3_CTX ctx_;
};

// True when X, Y is a point of the SM2 recommended curve. Every point of the curve is a valid
// public key, whatever its first bytes; the all-zero field pair is not a point.
bool IsPublicKeyOnCurve(const unsigned char* pbyPubkeyX, const unsigned char* pbyPubkeyY) {
  BnPtr x = BnFromField(pbyPubkeyX);
  BnPtr y = BnFromField(pbyPubkeyY);
  if (!x || !y) return false;
  return 1 == cryptoext::_SM2_point_is_on_curve(x.get(), y.get(), cryptoext::NID_ChinaSM2256);
}

// The steps that the data and file digests share: start the context and, with withZ, check
// the key and feed Z. Step lines carry the calling operation's name.
VESK_RESULT StartSM3(const char* pszOperation, SM3_CTX* pCtx, const unsigned char* pbyPubkeyX,
                     const unsigned char* pbyPubkeyY, bool withZ) {
  int nResult = cryptoext::SM3_Init(pCtx);
  VESK_CHECK_OP_STEP(pszOperation, nResult != 1, "SM3_Init", VESK_ERR_FAILED);
  if (!withZ) return VESK_OK;

  VESK_CHECK_OP_STEP(pszOperation, false == IsPublicKeyOnCurve(pbyPubkeyX, pbyPubkeyY),
                     "Check public key X/Y on curve", VESK_ERR_FAILED);

  unsigned char byZValue[kZValueSize] = {0};
  nResult = cryptoext::_SM2_CalculateDefaultZValue(pbyPubkeyX, pbyPubkeyY, byZValue);
  VESK_CHECK_OP_STEP(pszOperation, nResult != 1, "_SM2_CalculateDefaultZValue", VESK_ERR_FAILED);

  nResult = cryptoext::SM3_Update(pCtx, byZValue, sizeof(byZValue));
  VESK_CHECK_OP_STEP(pszOperation, nResult != 1, "SM3_Update(Z)", VESK_ERR_FAILED);
  return VESK_OK;
}

// Reads the next ulSize bytes (one block at most) of fpSourceFile into pbyBlock and digests
// them, with the step lines of pszOperation; pszReadReason and pszUpdateStep tell a whole block
// from the last, shorter one.
VESK_RESULT DigestNextFileBlock(const char* pszOperation, FILE* fpSourceFile, SM3_CTX* pCtx,
                                unsigned char* pbyBlock, unsigned long ulSize,
                                const char* pszReadReason, const char* pszUpdateStep) {
  memset(pbyBlock, 0, BLOCK_SIZE);
  const unsigned long ulOnceReadSize = fread(pbyBlock, 1, ulSize, fpSourceFile);
  TRACE(TRACE_LEVEL_INFO, "Once read file size: %ld\n", static_cast<long>(ulOnceReadSize));
  VESK_CHECK_OP_STEP_AS(pszOperation, ulOnceReadSize != ulSize || ferror(fpSourceFile) != 0,
                        "fread(fpSourceFile)", VESK_ERR_READ_FAULT, pszReadReason);
  const int nResult = cryptoext::SM3_Update(pCtx, pbyBlock, ulOnceReadSize);
  VESK_CHECK_OP_STEP(pszOperation, nResult != 1, pszUpdateStep, VESK_ERR_FAILED);
  return VESK_OK;
}

}  // namespace

int SM2_CalculateZValue(unsigned char* pbyUserID, int nUserIDSize, unsigned char* pbyPubkeyX,
                        unsigned char* pbyPubkeyY, unsigned char* pbyZValue) {
  // ENTL is the identity's length in bits in 16 bits: longer identities would wrap it.
  if (nUserIDSize < 0 || nUserIDSize > SM2_MAX_USER_ID_SIZE ||
      (NULL == pbyUserID && nUserIDSize > 0) || NULL == pbyPubkeyX || NULL == pbyPubkeyY ||
      NULL == pbyZValue) {
    return 0;
  }
  BnPtr a = BnFromHex(kSm2CurveA);
  BnPtr b = BnFromHex(kSm2CurveB);
  BnPtr gx = BnFromHex(kSm2CurveGx);
  BnPtr gy = BnFromHex(kSm2CurveGy);
  BnPtr x = BnFromField(pbyPubkeyX);
  BnPtr y = BnFromField(pbyPubkeyY);
  if (!a || !b || !gx || !gy || !x || !y) return 0;
  const int nResult = cryptoext::_SM2_CalculateZValue(
      NonNullInput(pbyUserID), static_cast<unsigned>(nUserIDSize), a.get(), b.get(), gx.get(),
      gy.get(), x.get(), y.get(), pbyZValue);
  return (0 != nResult) ? 1 : 0;
}

VESK_RESULT CalculateSM3Hash(unsigned char* pbySourceData, int nSourceDataSize,
                             unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                             unsigned char* pbyHashValue, bool withZ) {
  VESK_CHECK_STEP(NULL == pbyHashValue || nSourceDataSize < 0 ||
                      (NULL == pbySourceData && nSourceDataSize > 0) ||
                      (withZ && (NULL == pbyPubkeyX || NULL == pbyPubkeyY)),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  Sm3Context ctx;
  VESK_RESULT nRet = StartSM3(__func__, ctx.get(), pbyPubkeyX, pbyPubkeyY, withZ);
  if (VESK_OK != nRet) return nRet;

  int nResult = cryptoext::SM3_Update(ctx.get(), pbySourceData, static_cast<size_t>(nSourceDataSize));
  VESK_CHECK_STEP(nResult != 1, "SM3_Update(Source)", VESK_ERR_FAILED);

  nResult = cryptoext::SM3_Final(pbyHashValue, ctx.get());
  VESK_CHECK_STEP(nResult != 1, "SM3_Final", VESK_ERR_FAILED);
  return VESK_OK;
}

VESK_RESULT CalculateSM3FileHash(FILE* fpSourceFile, unsigned long ulBytesToRead,
                                 unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                                 unsigned char* pbyHashValue, bool withZ) {
  VESK_CHECK_STEP(NULL == fpSourceFile || NULL == pbyHashValue ||
                      (withZ && (NULL == pbyPubkeyX || NULL == pbyPubkeyY)),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  TRACE(TRACE_LEVEL_INFO, "Bytes to read from file: %lu\n", ulBytesToRead);

  Sm3Context ctx;
  VESK_RESULT nRet = StartSM3(__func__, ctx.get(), pbyPubkeyX, pbyPubkeyY, withZ);
  if (VESK_OK != nRet) return nRet;

  // The block may hold secret file content: wiped on every path out.
  unsigned char byBlock[BLOCK_SIZE];
  const cryptoext::ScopedCleanse blockGuard(byBlock, sizeof(byBlock));
  unsigned long ulTotalReadSize = 0;

  while (ulBytesToRead >= BLOCK_SIZE) {
    nRet = DigestNextFileBlock(__func__, fpSourceFile, ctx.get(), byBlock, BLOCK_SIZE,
                               "ulOnceReadSize != BLOCK_SIZE || ferror(fpSourceFile) != 0",
                               "SM3_Update(file block)");
    if (VESK_OK != nRet) return nRet;
    ulBytesToRead -= BLOCK_SIZE;
    ulTotalReadSize += BLOCK_SIZE;
  }

  if (ulBytesToRead > 0) {
    nRet = DigestNextFileBlock(__func__, fpSourceFile, ctx.get(), byBlock, ulBytesToRead,
                               "ulOnceReadSize != ulBytesToRead || ferror(fpSourceFile) != 0",
                               "SM3_Update(final block)");
    if (VESK_OK != nRet) return nRet;
    ulTotalReadSize += ulBytesToRead;
  }

  TRACE(TRACE_LEVEL_INFO, "Total read file size: %ld\n", static_cast<long>(ulTotalReadSize));
  const int nResult = cryptoext::SM3_Final(pbyHashValue, ctx.get());
  VESK_CHECK_STEP(nResult != 1, "SM3_Final", VESK_ERR_FAILED);
  return VESK_OK;
}

VESK_RESULT CalculateSM3FileHashEx(FILE* fpSourceFile, unsigned char* pbyPubkeyX,
                                   unsigned char* pbyPubkeyY, unsigned char* pbyHashValue,
                                   bool withZ) {
  unsigned int nFileSize = 0;
  VESK_RESULT nResult = GetFileSize_Ex(fpSourceFile, &nFileSize);
  VESK_CHECK_STEP(VESK_OK != nResult, "GetFileSize", nResult);

  nResult = CalculateSM3FileHash(fpSourceFile, nFileSize, pbyPubkeyX, pbyPubkeyY, pbyHashValue,
                                 withZ);
  VESK_CHECK_STEP(VESK_OK != nResult, "CalculateSM3FileHash", nResult);
  return VESK_OK;
}

// ---- SM2 signatures ----

namespace {

// Size of a raw signature r || s and of each of its halves.
constexpr int kRawSignatureSize = 64;
constexpr int kRawHalfSize = 32;
constexpr int kDigestSize = 32;

// What a signer or verifier digests: nDataSize bytes at pbyData, or (fpFile given) the whole
// file from its start. The memory and file forms of a procedure also differ in the texts of some
// step lines, which the source chooses.
struct MessageSource {
  unsigned char* pbyData;
  int nDataSize;
  FILE* fpFile;

  bool IsFile() const { return NULL != fpFile; }
  const char* DigestStep() const { return IsFile() ? "CalculateSM3FileHashEx" : "CalculateSM3Hash"; }
  // Reason of a failed signing or verification primitive.
  const char* PrimitiveReason() const { return IsFile() ? "1 != nResult" : "nResult != 1"; }
};

MessageSource DataSource(unsigned char* pbyData, int nDataSize) {
  return MessageSource{pbyData, nDataSize, NULL};
}
MessageSource FileSource(FILE* fpFile) { return MessageSource{NULL, 0, fpFile}; }

// Procedure D: e = SM3([Z ||] M) of the source under the public key X, Y.
VESK_RESULT DigestSource(const char* pszOperation, const MessageSource& source,
                         unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                         unsigned char* pbyDigest, bool withZ, const char* pszMemoryReason) {
  const VESK_RESULT nResult =
      source.IsFile()
          ? CalculateSM3FileHashEx(source.fpFile, pbyPubkeyX, pbyPubkeyY, pbyDigest, withZ)
          : CalculateSM3Hash(source.pbyData, source.nDataSize, pbyPubkeyX, pbyPubkeyY, pbyDigest,
                             withZ);
  VESK_CHECK_OP_STEP_AS(pszOperation, VESK_OK != nResult, source.DigestStep(), nResult,
                        source.IsFile() ? "VESK_OK != nResult" : pszMemoryReason);
  return VESK_OK;
}

// True when the key pair holds the three 32-byte fields that signing reads.
bool IsUsableKeyPair(const SM2_KEY_PAIR_st* pstKeyPair) {
  return NULL != pstKeyPair && NULL != pstKeyPair->pbyPrivateKey &&
         kRawHalfSize == pstKeyPair->nPrivateKeySize && NULL != pstKeyPair->pbyPublicKeyX &&
         kRawHalfSize == pstKeyPair->nPublicKeyXSize && NULL != pstKeyPair->pbyPublicKeyY &&
         kRawHalfSize == pstKeyPair->nPublicKeyYSize;
}

// Procedure S (with D): the raw signature of the source under the key pair, handed out in a
// new[64] buffer. The caller has checked its arguments.
VESK_RESULT SignSource(const char* pszOperation, const MessageSource& source,
                       SM2_KEY_PAIR_st* pstKeyPair, unsigned char** ppbyRawSignatureRS,
                       int* pnRawSignatureRSSize, bool withZ) {
  unsigned char byDigest[kDigestSize] = {0};
  VESK_RESULT nRet = DigestSource(pszOperation, source, pstKeyPair->pbyPublicKeyX,
                                  pstKeyPair->pbyPublicKeyY, byDigest, withZ,
                                  "VESK_OK != nResult");
  if (VESK_OK != nRet) return nRet;

  unsigned char byRS[kRawSignatureSize] = {0};
  const int nResult = cryptoext::_SM2_sign_ex(byDigest, pstKeyPair->pbyPrivateKey, byRS,
                                              byRS + kRawHalfSize);
  VESK_CHECK_OP_STEP_AS(pszOperation, 1 != nResult, "_SM2_sign_ex", VESK_ERR_FAILED,
                        source.PrimitiveReason());

  unsigned char* pbySignature = NewZeroedArray<unsigned char>(kRawSignatureSize);
  VESK_CHECK_OP_STEP(pszOperation, NULL == pbySignature, "New memory", VESK_ERR_FAILED);
  memcpy(pbySignature, byRS, sizeof(byRS));
  *ppbyRawSignatureRS = pbySignature;
  *pnRawSignatureRSSize = kRawSignatureSize;
  return VESK_OK;
}

// Procedure V (with D): checks the raw signature of the source under X, Y.
VESK_RESULT VerifySource(const char* pszOperation, const MessageSource& source,
                         unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                         const unsigned char* pbyRawSignatureRS, int nRawSignatureRSSize,
                         bool withZ) {
  VESK_CHECK_OP_STEP_AS(pszOperation,
                        NULL == pbyRawSignatureRS || kRawSignatureSize != nRawSignatureRSSize,
                        "Check SM2 raw signature size", VESK_ERR_INVALID_ARG,
                        "(NULL == pbyRawSignatureRS || SM2_RAW_RS_SIZE != nRawSignatureRSSize)");

  unsigned char byDigest[kDigestSize] = {0};
  const VESK_RESULT nRet = DigestSource(pszOperation, source, pbyPubkeyX, pbyPubkeyY, byDigest,
                                        withZ, "nResult != VESK_OK");
  if (VESK_OK != nRet) return nRet;

  const int nResult = cryptoext::_SM2_verify_ex(pbyRawSignatureRS,
                                                pbyRawSignatureRS + kRawHalfSize, pbyPubkeyX,
                                                pbyPubkeyY, byDigest);
  VESK_CHECK_OP_STEP_AS(pszOperation, 1 != nResult,
                        source.IsFile() ? "_SM2_verify_ex" : "SM2_verify_ex", VESK_ERR_FAILED,
                        source.PrimitiveReason());
  return VESK_OK;
}

}  // namespace

VESK_RESULT SignData_Raw_ByKeyPair(unsigned char* pbySourceData, int nSourceDataSize,
                                   SM2_KEY_PAIR_st* pstKeyPair, unsigned char** ppbyRawSignatureRS,
                                   int* pnRawSignatureRSSize, bool withZ) {
  VESK_CHECK_STEP(false == IsUsableKeyPair(pstKeyPair) || NULL == ppbyRawSignatureRS ||
                      NULL == pnRawSignatureRSSize,
                  "check key pair and outputs.", VESK_ERR_INVALID_ARG);
  return SignSource(__func__, DataSource(pbySourceData, nSourceDataSize), pstKeyPair,
                    ppbyRawSignatureRS, pnRawSignatureRSSize, withZ);
}

VESK_RESULT SignFile_Raw_ByKeyPair(FILE* fpSourceFile, SM2_KEY_PAIR_st* pstKeyPair,
                                   unsigned char** ppbyRawSignatureRS, int* pnRawSignatureRSSize,
                                   bool withZ) {
  VESK_CHECK_STEP(NULL == fpSourceFile, "check parameters.", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(false == IsUsableKeyPair(pstKeyPair) || NULL == ppbyRawSignatureRS ||
                      NULL == pnRawSignatureRSSize,
                  "check key pair and outputs.", VESK_ERR_INVALID_ARG);
  return SignSource(__func__, FileSource(fpSourceFile), pstKeyPair, ppbyRawSignatureRS,
                    pnRawSignatureRSSize, withZ);
}

VESK_RESULT VerifySignature_Raw(unsigned char* pbySourceData, int nSourceDataSize,
                                unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                                unsigned char* pbyRawSignatureRS, int nRawSignatureRSSize,
                                bool withZ) {
  return VerifySource(__func__, DataSource(pbySourceData, nSourceDataSize), pbyPubkeyX,
                      pbyPubkeyY, pbyRawSignatureRS, nRawSignatureRSSize, withZ);
}

VESK_RESULT VerifyFileSignature_Raw(FILE* fpSourceFile, unsigned char* pbyPubkeyX,
                                    unsigned char* pbyPubkeyY, unsigned char* pbyRawSignatureRS,
                                    int nRawSignatureRSSize, bool withZ) {
  VESK_CHECK_STEP(NULL == fpSourceFile, "Check file handle", VESK_ERR_INVALID_ARG);
  return VerifySource(__func__, FileSource(fpSourceFile), pbyPubkeyX, pbyPubkeyY,
                      pbyRawSignatureRS, nRawSignatureRSSize, withZ);
}
