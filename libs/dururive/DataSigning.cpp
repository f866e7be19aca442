// DataSigning.cpp: SM3 digests of data and files, with or without the SM2 Z prefix, and the SM2
// signing and verification operations built on them.
//
// The signing and verification operations are thin entries over a few procedures: the message
// digest (of a buffer or of a whole file), raw signing, key container loading, PKCS#1 and
// PKCS#7 encoding, raw verification, the PKCS#1 size gate and the public key of a
// certificate. Where members differ only in the texts of their step lines, those texts come
// from a row of constants.
#include "DataSigning.h"

// First: libcrypto's object header defines macros named like some of the system's constants.
#include "sm_objects.h"

#include <limits.h>
#include <string.h>

#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/x509v3.h>

#include "Base64Utility.h"
#include "CertificateOperations.h"
#include "CertificateReading.h"
#include "Misc.h"
#include "OperationHelpers.h"
#include "PKCS7SignedDataOperations.h"
#include "SMFileCertOperations.h"
#include "SignedDataReader.h"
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
// Z is itself an SM3 digest, so its buffer takes the digest length; it is an int so that it can
// size stack arrays and match the int-typed sizes used elsewhere.
constexpr int kZValueSize = static_cast<int>(cryptoext::kSm3DigestLength);
// Each public key coordinate is read as a big-endian field of exactly this many bytes, so every X
// or Y buffer given to this file must hold at least that many.
constexpr int kCoordinateSize = cryptoext::kSm2FieldSize;

// Parameters of the SM2 recommended curve (GB/T 32918.5) that enter Z.
const char kSm2CurveA[] = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
const char kSm2CurveB[] = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
const char kSm2CurveGx[] = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
const char kSm2CurveGy[] = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";

// Turns exactly kCoordinateSize bytes into a new BIGNUM through _SM2_Bytes2BN. It hands back an
// empty pointer when allocation or conversion fails, so callers only test the result with !bn.
BnPtr BnFromField(const unsigned char* field) {
  BnPtr bn(BN_new());
  // A number whose conversion did not return 1 is freed here, so a half-filled value never reaches
  // the caller.
  if (bn && 1 != cryptoext::_SM2_Bytes2BN(field, kCoordinateSize, bn.get())) bn.reset();
  return bn;
}

// Wipes a digest context (it may hold the tail of secret input) on every path out.
class Sm3Context {
 public:
  // The context is zeroed at construction, so the destructor cleanses a defined object even when
  // SM3_Init is never reached.
  Sm3Context() { memset(&ctx_, 0, sizeof(ctx_)); }
  // OPENSSL_cleanse is used rather than memset, which a compiler may drop on an object that is
  // about to die.
  ~Sm3Context() { OPENSSL_cleanse(&ctx_, sizeof(ctx_)); }
  // Copying is deleted because a copy would be a second context holding the same state with no
  // cleanse tied to it.
  Sm3Context(const Sm3Context&) = delete;
  Sm3Context& operator=(const Sm3Context&) = delete;
  SM3_CTX* get() { return &ctx_; }

 private:
  SM3_CTX ctx_;
};

// True when X, Y is a point of the SM2 recommended curve. Every point of the curve is a valid
// public key, whatever its first bytes; the all-zero field pair is not a point.
[[nodiscard]] bool IsPublicKeyOnCurve(const unsigned char* pbyPubkeyX,
                                      const unsigned char* pbyPubkeyY) {
  // Both coordinates are converted before either is tested. A failed allocation therefore counts
  // as a key off the curve, and StartSM3 reports it as VESK_ERR_FAILED rather than as a memory
  // error.
  BnPtr x = BnFromField(pbyPubkeyX);
  BnPtr y = BnFromField(pbyPubkeyY);
  if (!x || !y) return false;
  // Only a result of exactly 1 counts as on the curve, so an error return from the primitive also
  // rejects the key.
  return 1 == cryptoext::_SM2_point_is_on_curve(x.get(), y.get(), cryptoext::NID_ChinaSM2256);
}

// The steps that the data and file digests share: start the context and, with withZ, check
// the key and feed Z. Step lines carry the calling operation's name.
[[nodiscard]] VESK_RESULT StartSM3(const char* pszOperation, SM3_CTX* pCtx,
                                   const unsigned char* pbyPubkeyX, const unsigned char* pbyPubkeyY,
                                   bool withZ) {
  // The context is initialised first on both paths, so a digest without Z starts as fresh as one
  // with Z.
  int nResult = cryptoext::SM3_Init(pCtx);
  VESK_CHECK_OP_STEP(pszOperation, nResult != 1, "SM3_Init", VESK_ERR_FAILED);
  // Without Z the key pointers are never read, which is why the callers accept NULL X and Y when
  // withZ is false.
  if (!withZ) return VESK_OK;

  // The key is checked before Z is computed. A pair that is not a point of the curve stops here
  // with VESK_ERR_FAILED instead of yielding a digest under it.
  VESK_CHECK_OP_STEP(pszOperation, false == IsPublicKeyOnCurve(pbyPubkeyX, pbyPubkeyY),
                     "Check public key X/Y on curve", VESK_ERR_FAILED);

  // Z is computed from the key alone, with no caller-given identity, and takes the full 32 bytes
  // of an SM3 digest.
  unsigned char byZValue[kZValueSize] = {0};
  nResult = cryptoext::_SM2_CalculateDefaultZValue(pbyPubkeyX, pbyPubkeyY, byZValue);
  VESK_CHECK_OP_STEP(pszOperation, nResult != 1, "_SM2_CalculateDefaultZValue", VESK_ERR_FAILED);

  // Z enters the context before any message byte, so the final value is e = SM3(Z || M); feeding
  // it later would give a different digest that no SM2 verifier would match.
  nResult = cryptoext::SM3_Update(pCtx, byZValue, sizeof(byZValue));
  VESK_CHECK_OP_STEP(pszOperation, nResult != 1, "SM3_Update(Z)", VESK_ERR_FAILED);
  return VESK_OK;
}

// Reads the next ulSize bytes (one block at most) of fpSourceFile into pbyBlock and digests
// them, with the step lines of pszOperation; pszReadReason and pszUpdateStep tell a whole block
// from the last, shorter one.
[[nodiscard]] VESK_RESULT DigestNextFileBlock(const char* pszOperation, FILE* fpSourceFile,
                                              SM3_CTX* pCtx, unsigned char* pbyBlock,
                                              unsigned long ulSize, const char* pszReadReason,
                                              const char* pszUpdateStep) {
  // The whole block is cleared before each read, so a short read leaves zeroes rather than the
  // previous block's bytes. Only the bytes actually read are digested in any case.
  memset(pbyBlock, 0, BLOCK_SIZE);
  // ulSize never exceeds BLOCK_SIZE because the callers pass either BLOCK_SIZE or the smaller
  // remainder.
  const unsigned long ulOnceReadSize = fread(pbyBlock, 1, ulSize, fpSourceFile);
  TRACE(TRACE_LEVEL_INFO, "Once read file size: %ld\n", static_cast<long>(ulOnceReadSize));
  // Reaching end of file before ulSize bytes counts as a short read. The file must therefore hold
  // at least the requested bytes from its current position, or the digest fails with
  // VESK_ERR_READ_FAULT.
  VESK_CHECK_OP_STEP_AS(pszOperation, ulOnceReadSize != ulSize || ferror(fpSourceFile) != 0,
                        "fread(fpSourceFile)", VESK_ERR_READ_FAULT, pszReadReason);
  // On this path ulOnceReadSize equals ulSize, so exactly the requested bytes enter the digest.
  const int nResult = cryptoext::SM3_Update(pCtx, pbyBlock, ulOnceReadSize);
  VESK_CHECK_OP_STEP(pszOperation, nResult != 1, pszUpdateStep, VESK_ERR_FAILED);
  return VESK_OK;
}

}  // namespace

// Uses the 1/0 convention of the cryptoext primitives rather than a VESK code. The identity may be
// NULL only when its length is 0. The four curve numbers are rebuilt from their hex text on every
// call, and 32 bytes are read from each of X and Y.
int SM2_CalculateZValue(unsigned char* pbyUserID, int nUserIDSize, unsigned char* pbyPubkeyX,
                        unsigned char* pbyPubkeyY, unsigned char* pbyZValue) {
  // ENTL is the identity's length in bits in 16 bits: longer identities would wrap it.
  if (nUserIDSize < 0 || nUserIDSize > SM2_MAX_USER_ID_SIZE ||
      (NULL == pbyUserID && nUserIDSize > 0) || NULL == pbyPubkeyX || NULL == pbyPubkeyY ||
      NULL == pbyZValue) {
    // Every argument fault returns 0 before anything is allocated, and pbyZValue is left
    // untouched.
    return 0;
  }
  BnPtr a = BnFromHex(kSm2CurveA);
  BnPtr b = BnFromHex(kSm2CurveB);
  BnPtr gx = BnFromHex(kSm2CurveGx);
  BnPtr gy = BnFromHex(kSm2CurveGy);
  BnPtr x = BnFromField(pbyPubkeyX);
  BnPtr y = BnFromField(pbyPubkeyY);
  // Any of the six numbers missing, for example after a failed allocation, gives 0; the ones
  // already built are freed by their BnPtr.
  if (!a || !b || !gx || !gy || !x || !y) return 0;
  // The identity goes through NonNullInput because a NULL one with length 0 passes the check
  // above. The length is cast to unsigned only after the range test, so it cannot wrap.
  const int nResult = cryptoext::_SM2_CalculateZValue(
      NonNullInput(pbyUserID), static_cast<unsigned>(nUserIDSize), a.get(), b.get(), gx.get(),
      gy.get(), x.get(), y.get(), pbyZValue);
  // Any nonzero result from the primitive counts as success and is reported as exactly 1.
  return (0 != nResult) ? 1 : 0;
}

// Writes the 32-byte SM3 digest of the buffer to pbyHashValue, optionally prefixed by Z under X,
// Y. Empty input (NULL with length 0 is allowed) gives the digest of Z alone, or of nothing when
// withZ is false.
VESK_RESULT CalculateSM3Hash(unsigned char* pbySourceData, int nSourceDataSize,
                             unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                             unsigned char* pbyHashValue, bool withZ) {
  // X and Y are required only when withZ is set, matching StartSM3, which reads them only then.
  VESK_CHECK_STEP(NULL == pbyHashValue || nSourceDataSize < 0 ||
                      (NULL == pbySourceData && nSourceDataSize > 0) ||
                      (withZ && (NULL == pbyPubkeyX || NULL == pbyPubkeyY)),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  // The Sm3Context wrapper cleanses the context on every return below, failures included.
  Sm3Context ctx;
  VESK_RESULT nRet = StartSM3(__func__, ctx.get(), pbyPubkeyX, pbyPubkeyY, withZ);
  if (VESK_OK != nRet) return nRet;

  // The cast to size_t follows the negative-length check above, so it cannot turn -1 into a huge
  // count; a length of 0 feeds nothing.
  int nResult = cryptoext::SM3_Update(ctx.get(), pbySourceData, static_cast<size_t>(nSourceDataSize));
  VESK_CHECK_STEP(nResult != 1, "SM3_Update(Source)", VESK_ERR_FAILED);

  // SM3_Final writes kSm3DigestLength bytes, so pbyHashValue must have room for 32.
  nResult = cryptoext::SM3_Final(pbyHashValue, ctx.get());
  VESK_CHECK_STEP(nResult != 1, "SM3_Final", VESK_ERR_FAILED);
  return VESK_OK;
}

// Digests exactly ulBytesToRead bytes from the file's current position; it never seeks, which lets
// the attached verifier position the file first. For example, 40000 bytes are read as two whole
// blocks of 16384 and a tail of 7232.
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
  // The guard wipes the block on every return, including a read fault in the middle of the file.
  const cryptoext::ScopedCleanse blockGuard(byBlock, sizeof(byBlock));
  unsigned long ulTotalReadSize = 0;

  // Each pass consumes one whole block: with 40000 bytes the loop runs twice and leaves 7232.
  while (ulBytesToRead >= BLOCK_SIZE) {
    nRet = DigestNextFileBlock(__func__, fpSourceFile, ctx.get(), byBlock, BLOCK_SIZE,
                               "ulOnceReadSize != BLOCK_SIZE || ferror(fpSourceFile) != 0",
                               "SM3_Update(file block)");
    if (VESK_OK != nRet) return nRet;
    ulBytesToRead -= BLOCK_SIZE;
    ulTotalReadSize += BLOCK_SIZE;
  }

  // The tail read happens only when bytes remain, so a size that is a multiple of 16384 (or 0)
  // makes no extra read. A size of 0 digests only Z, or nothing at all.
  if (ulBytesToRead > 0) {
    nRet = DigestNextFileBlock(__func__, fpSourceFile, ctx.get(), byBlock, ulBytesToRead,
                               "ulOnceReadSize != ulBytesToRead || ferror(fpSourceFile) != 0",
                               "SM3_Update(final block)");
    if (VESK_OK != nRet) return nRet;
    ulTotalReadSize += ulBytesToRead;
  }

  TRACE(TRACE_LEVEL_INFO, "Total read file size: %ld\n", static_cast<long>(ulTotalReadSize));
  // The digest is finished only after every requested byte was read in full; any short read
  // returned earlier with VESK_ERR_READ_FAULT.
  const int nResult = cryptoext::SM3_Final(pbyHashValue, ctx.get());
  VESK_CHECK_STEP(nResult != 1, "SM3_Final", VESK_ERR_FAILED);
  return VESK_OK;
}

// The number of bytes digested is the size that GetFileSize_Ex reports, held in an unsigned int.
// CalculateSM3FileHash then reads that many bytes from wherever the file stands after the size
// call.
VESK_RESULT CalculateSM3FileHashEx(FILE* fpSourceFile, unsigned char* pbyPubkeyX,
                                   unsigned char* pbyPubkeyY, unsigned char* pbyHashValue,
                                   bool withZ) {
  unsigned int nFileSize = 0;
  VESK_RESULT nResult = GetFileSize_Ex(fpSourceFile, &nFileSize);
  // A failure of the size query is returned with its own code, and nothing is digested.
  VESK_CHECK_CALL(nResult, "GetFileSize", nResult);

  nResult = CalculateSM3FileHash(fpSourceFile, nFileSize, pbyPubkeyX, pbyPubkeyY, pbyHashValue,
                                 withZ);
  VESK_CHECK_CALL(nResult, "CalculateSM3FileHash", nResult);
  return VESK_OK;
}

// ---- SM2 signatures ----

namespace {

// Size of each half of a raw signature r || s.
constexpr int kRawHalfSize = SM2_RAW_RS_SIZE / 2;
constexpr int kDigestSize = static_cast<int>(cryptoext::kSm3DigestLength);

// What a signer or verifier digests: nDataSize bytes at pbyData, or (fpFile given) the whole
// file from its start. The memory and file forms of a procedure also differ in the texts of some
// step lines, which the source chooses.
struct MessageSource {
  // This is read only when fpFile is NULL; for a file source it stays NULL.
  unsigned char* pbyData;
  int nDataSize;
  FILE* fpFile;

  // The file form wins whenever fpFile is set; pbyData and nDataSize are then ignored.
  bool IsFile() const { return NULL != fpFile; }
  const char* DigestStep() const {
    // The step text names the digest function that actually runs, so log lines point at the right
    // callee.
    return IsFile() ? "CalculateSM3FileHashEx" : "CalculateSM3Hash";
  }
  // Reason of a failed signing or verification primitive.
  const char* PrimitiveReason() const { return IsFile() ? "1 != nResult" : "nResult != 1"; }
};

MessageSource DataSource(unsigned char* pbyData, int nDataSize) {
  return MessageSource{pbyData, nDataSize, NULL};
}
// A file source carries no buffer, so every procedure given it takes the file branch.
MessageSource FileSource(FILE* fpFile) { return MessageSource{NULL, 0, fpFile}; }

// The message digest: e = SM3([Z ||] M) of the source under the public key X, Y.
[[nodiscard]] VESK_RESULT DigestSource(const char* pszOperation, const MessageSource& source,
                                       unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                                       unsigned char* pbyDigest, bool withZ,
                                       const char* pszMemoryReason) {
  // nDataSize reaches CalculateSM3Hash without a check of its own; that function rejects a
  // negative length and NULL data of a positive length with VESK_ERR_INVALID_ARG.
  const VESK_RESULT nResult =
      source.IsFile()
          ? CalculateSM3FileHashEx(source.fpFile, pbyPubkeyX, pbyPubkeyY, pbyDigest, withZ)
          : CalculateSM3Hash(source.pbyData, source.nDataSize, pbyPubkeyX, pbyPubkeyY, pbyDigest,
                             withZ);
  // The digest's own code is passed on unchanged. Only the logged reason differs: for files it is
  // fixed, for memory the caller chooses it.
  VESK_CHECK_OP_STEP_AS(pszOperation, VESK_OK != nResult, source.DigestStep(), nResult,
                        source.IsFile() ? VESK_REASON_CALLEE_FAILED : pszMemoryReason);
  return VESK_OK;
}

// True when the key pair holds the three 32-byte fields that signing reads.
[[nodiscard]] bool IsUsableKeyPair(const SM2_KEY_PAIR_st* pstKeyPair) {
  // Each of the three fields must be exactly 32 bytes (kRawHalfSize, half of the 64-byte r || s).
  // A 33-byte private key, for example, is refused rather than truncated.
  return NULL != pstKeyPair && NULL != pstKeyPair->pbyPrivateKey &&
         kRawHalfSize == pstKeyPair->nPrivateKeySize && NULL != pstKeyPair->pbyPublicKeyX &&
         kRawHalfSize == pstKeyPair->nPublicKeyXSize && NULL != pstKeyPair->pbyPublicKeyY &&
         kRawHalfSize == pstKeyPair->nPublicKeyYSize;
}

// Raw signing: the raw signature of the source under the key pair, handed out in a
// new[64] buffer. The caller has checked its arguments.
[[nodiscard]] VESK_RESULT SignSource(const char* pszOperation, const MessageSource& source,
                                     SM2_KEY_PAIR_st* pstKeyPair,
                                     unsigned char** ppbyRawSignatureRS, int* pnRawSignatureRSSize,
                                     bool withZ) {
  unsigned char byDigest[kDigestSize] = {0};
  // Z is taken from the key pair's own X and Y, so the signature verifies under the public key of
  // that same pair.
  VESK_RESULT nRet =
      DigestSource(pszOperation, source, pstKeyPair->pbyPublicKeyX, pstKeyPair->pbyPublicKeyY,
                   byDigest, withZ, VESK_REASON_CALLEE_FAILED);
  if (VESK_OK != nRet) return nRet;

  unsigned char byRS[SM2_RAW_RS_SIZE] = {0};
  // r goes to bytes 0-31 and s to bytes 32-63 of byRS. This is the r || s layout that VerifySource
  // splits again at kRawHalfSize.
  const int nResult =
      cryptoext::_SM2_sign_ex(byDigest, pstKeyPair->pbyPrivateKey, byRS, byRS + kRawHalfSize);
  VESK_CHECK_OP_STEP_AS(pszOperation, 1 != nResult, "_SM2_sign_ex", VESK_ERR_FAILED,
                        source.PrimitiveReason());

  // The output buffer is allocated only after signing succeeded, so on any failure the caller's
  // outputs are left unset.
  unsigned char* pbySignature = NewZeroedArray<unsigned char>(SM2_RAW_RS_SIZE);
  VESK_CHECK_OP_STEP(pszOperation, NULL == pbySignature, "New memory", VESK_ERR_FAILED);
  // The whole 64-byte signature is copied; the caller frees it with delete[].
  memcpy(pbySignature, byRS, sizeof(byRS));
  *ppbyRawSignatureRS = pbySignature;
  *pnRawSignatureRSSize = SM2_RAW_RS_SIZE;
  return VESK_OK;
}

// Raw verification: checks the raw signature of the source under X, Y.
[[nodiscard]] VESK_RESULT VerifySource(const char* pszOperation, const MessageSource& source,
                                       unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                                       const unsigned char* pbyRawSignatureRS,
                                       int nRawSignatureRSSize, bool withZ) {
  // The size is checked before any digest, so a malformed signature costs no file read. Only
  // exactly 64 bytes are accepted here, since SM2Q1 is decoded by the callers.
  VESK_CHECK_OP_STEP_AS(pszOperation,
                        NULL == pbyRawSignatureRS || SM2_RAW_RS_SIZE != nRawSignatureRSSize,
                        "Check SM2 raw signature size", VESK_ERR_INVALID_ARG,
                        "(NULL == pbyRawSignatureRS || SM2_RAW_RS_SIZE != nRawSignatureRSSize)");

  unsigned char byDigest[kDigestSize] = {0};
  const VESK_RESULT nRet = DigestSource(pszOperation, source, pbyPubkeyX, pbyPubkeyY, byDigest,
                                        withZ, "nResult != VESK_OK");
  if (VESK_OK != nRet) return nRet;

  // The signature is split at its middle: r is bytes 0-31 and s is bytes 32-63.
  const int nResult = cryptoext::_SM2_verify_ex(pbyRawSignatureRS, pbyRawSignatureRS + kRawHalfSize,
                                                pbyPubkeyX, pbyPubkeyY, byDigest);
  // The failure code is VESK_ERR_FAILED either way; only the logged step name differs between the
  // memory and file forms.
  VESK_CHECK_OP_STEP_AS(pszOperation, 1 != nResult,
                        source.IsFile() ? "_SM2_verify_ex" : "SM2_verify_ex", VESK_ERR_FAILED,
                        source.PrimitiveReason());
  return VESK_OK;
}

}  // namespace

// Signs a buffer with a key pair held in memory. Only the key pair and the outputs are checked
// here; the data arguments are checked by CalculateSM3Hash inside SignSource.
VESK_RESULT SignData_Raw_ByKeyPair(unsigned char* pbySourceData, int nSourceDataSize,
                                   SM2_KEY_PAIR_st* pstKeyPair, unsigned char** ppbyRawSignatureRS,
                                   int* pnRawSignatureRSSize, bool withZ) {
  VESK_CHECK_STEP(false == IsUsableKeyPair(pstKeyPair) || NULL == ppbyRawSignatureRS ||
                      NULL == pnRawSignatureRSSize,
                  "check key pair and outputs.", VESK_ERR_INVALID_ARG);
  return SignSource(__func__, DataSource(pbySourceData, nSourceDataSize), pstKeyPair,
                    ppbyRawSignatureRS, pnRawSignatureRSSize, withZ);
}

// The file is checked before the key pair, so a missing file is reported first even when the key
// pair is also unusable.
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

// Checks nothing itself. VerifySource checks the signature's size, and CalculateSM3Hash checks the
// data and, only when withZ is set, the key pointers.
VESK_RESULT VerifySignature_Raw(unsigned char* pbySourceData, int nSourceDataSize,
                                unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                                unsigned char* pbyRawSignatureRS, int nRawSignatureRSSize,
                                bool withZ) {
  return VerifySource(__func__, DataSource(pbySourceData, nSourceDataSize), pbyPubkeyX, pbyPubkeyY,
                      pbyRawSignatureRS, nRawSignatureRSSize, withZ);
}

// Verifies over the file's size as GetFileSize_Ex reports it, read from the file's position after
// that call.
VESK_RESULT VerifyFileSignature_Raw(FILE* fpSourceFile, unsigned char* pbyPubkeyX,
                                    unsigned char* pbyPubkeyY, unsigned char* pbyRawSignatureRS,
                                    int nRawSignatureRSSize, bool withZ) {
  VESK_CHECK_STEP(NULL == fpSourceFile, "Check file handle", VESK_ERR_INVALID_ARG);
  return VerifySource(__func__, FileSource(fpSourceFile), pbyPubkeyX, pbyPubkeyY, pbyRawSignatureRS,
                      nRawSignatureRSSize, withZ);
}

namespace {

// The SM object identifiers that every SM2 SignedData carries.
const char kSmSignedDataOid[] = "1.2.156.10197.6.1.4.2.2";
// This is the content type of the enclosed or detached data inside every SignedData built here.
const char kSmDataOid[] = "1.2.156.10197.6.1.4.2.1";
// SM3 is the digest algorithm named in each SignedData. The digest encryption OID, by contrast,
// comes from the caller.
const char kSm3Oid[] = "1.2.156.10197.1.401";

// ---- Key container loading ----

// The step texts by which the key-container signers' loading differs: one row per member.
struct ContainerLoadRow {
  const char* pszSourceCheckStep;  // NULL: the member signs a buffer, no source file
  // The step text logged when the container file is NULL.
  const char* pszContainerCheckStep;
  // The reason logged with that step; the two rows for raw file signing use the parameter's name,
  // pfSM2PFXFile.
  const char* pszContainerReason;
  bool bOutputFile;  // the member writes to fpOutASN1PKCS7SignatureFile, checked last
  // The name under which a failing GetFileSize_Ex on the container is logged.
  const char* pszSizeStep;
  bool bShortReadFails;  // memory signers fail on ferror only
  // The reason logged with a failed read of the container text.
  const char* pszReadReason;
  // When set, the certificate must carry digitalSignature before the PIN is ever tried.
  bool bCheckKeyUsage;
  const char* pszKeyPairStep;  // NULL: no step line for the key pair record
};

// Raw signing of a buffer: no source file, only a stream error fails the read, key usage is
// checked and no key-pair step line is written.
const ContainerLoadRow kSignDataRawRow = {NULL,
                                          "check parameters.",
                                          "NULL == fpSM2PFXFile",
                                          false,
                                          "GetFileSize_Ex",
                                          false,
                                          "ferror(fpSM2PFXFile)",
                                          true,
                                          NULL};
// PKCS#7 signing of a buffer. It loads like kSignDataRawRow, and only the text of the container
// check differs.
const ContainerLoadRow kSignDataPKCS7Row = {NULL,
                                            "check parameter.",
                                            "NULL == fpSM2PFXFile",
                                            false,
                                            "GetFileSize_Ex",
                                            false,
                                            "ferror(fpSM2PFXFile)",
                                            true,
                                            NULL};
// Raw signing of a file. A short read of the container also fails, and the key-pair step line is
// logged as "SM2_KEY_PAIR()".
const ContainerLoadRow kSignFileRawRow = {
    "check parameter.",
    "check parameters.",
    "NULL == pfSM2PFXFile",
    false,
    "GetFileSize",
    true,
    "nBase64PFXDataSize != nBase64PFXDataSizeRead || ferror(pfSM2PFXFile)",
    true,
    "SM2_KEY_PAIR()"};
// Detached PKCS#7 signing of a file. It matches kSignFileRawRow except for the parameter name in
// the texts and the key-pair step text.
const ContainerLoadRow kSignFilePKCS7DetachedRow = {
    "check parameters.",
    "check parameters.",
    "NULL == fpSM2PFXFile",
    false,
    "GetFileSize",
    true,
    "nBase64PFXDataSize != nBase64PFXDataSizeRead || ferror(fpSM2PFXFile)",
    true,
    "new SM2_KEY_PAIR()"};
// The attached file signer signs whatever the certificate's key usage.
const ContainerLoadRow kSignFilePKCS7AttachedRow = {
    "check parameters.",
    "check parameters.",
    "NULL == fpSM2PFXFile",
    true,
    "GetFileSize",
    true,
    "nBase64PFXDataSize != nBase64PFXDataSizeRead || ferror(fpSM2PFXFile)",
    false,
    "new SM2_KEY_PAIR()"};

// The certificate and the key pair opened from a key container; the key is wiped and released
// with the record.
struct ContainerSigner {
  // Owns the DER certificate handed out by ParseSM2PFX. It becomes the certificate carried in the
  // SignedData that EncodePKCS7 builds.
  ByteArray pbyCert;
  int nCertSize = 0;
  // Filled by DecryptKeyPairFromSM2PFX; the signers pass its address to the key-pair signing
  // functions.
  SM2_KEY_PAIR_st stKeyPair;

  ContainerSigner() = default;
  // CleanupSM2KeyPair runs on every path out of a signer, including a failure after the key
  // opened, so the private key never outlives the call.
  ~ContainerSigner() { CleanupSM2KeyPair(&stKeyPair); }
  // Copying is deleted so the key pair is cleaned up exactly once.
  ContainerSigner(const ContainerSigner&) = delete;
  ContainerSigner& operator=(const ContainerSigner&) = delete;
};

// Checks the member's files, reads the whole container file, decodes its Base64
// text and DER, checks the certificate's digitalSignature key usage (as the row says) and opens
// the key pair under the PIN. Any failure to open the key, a wrong PIN above all, is
// VESK_ERR_SM2PFX_DECRYPT: the container accepts only a 32-byte d whose d G is the
// certificate's key, so a wrong PIN whose padding happens to check never reaches the signer.
[[nodiscard]] VESK_RESULT LoadContainerSigner(const char* pszOperation, const ContainerLoadRow& row,
                                              FILE* fpSourceFile, FILE* fpSM2PFXFile,
                                              FILE* fpOutFile, char* pszPin,
                                              ContainerSigner* pSigner) {
  // Only the file signers name a source file; the buffer rows carry NULL and skip this check.
  if (NULL != row.pszSourceCheckStep) {
    VESK_CHECK_OP_STEP_AS(pszOperation, NULL == fpSourceFile, row.pszSourceCheckStep,
                          VESK_ERR_INVALID_ARG, "NULL == fpSourceFile");
  }
  VESK_CHECK_OP_STEP_AS(pszOperation, NULL == fpSM2PFXFile, row.pszContainerCheckStep,
                        VESK_ERR_INVALID_ARG, row.pszContainerReason);
  // The output file is checked after the container, and only for the attached file signer.
  if (row.bOutputFile) {
    VESK_CHECK_OP_STEP_AS(pszOperation, NULL == fpOutFile, "check parameters.",
                          VESK_ERR_INVALID_ARG, "NULL == fpOutASN1PKCS7SignatureFile");
  }

  unsigned int nBase64PFXDataSize = 0;
  VESK_RESULT nResult = GetFileSize_Ex(fpSM2PFXFile, &nBase64PFXDataSize);
  // A failing size query is returned with its own code, under the row's step name.
  VESK_CHECK_OP_CALL(pszOperation, nResult, row.pszSizeStep, nResult);

  // A container is a few kilobytes; its text length must fit the decoder's int.
  cryptoext::WipedBuffer<char> base64PFXData;
  // A size above INT_MAX leaves the buffer empty, so the "New memory" check fails with
  // VESK_ERR_FAILED before the int cast further down could wrap. For example, a reported
  // 3,000,000,000 bytes stops here.
  if (nBase64PFXDataSize <= static_cast<unsigned int>(INT_MAX)) {
    base64PFXData = cryptoext::WipedBuffer<char>(nBase64PFXDataSize);
  }
  VESK_CHECK_OP_STEP(pszOperation, nullptr == base64PFXData, "New memory", VESK_ERR_FAILED);

  // The text is read from the container file's position after GetFileSize_Ex.
  const size_t nBase64PFXDataSizeRead =
      fread(base64PFXData.get(), 1, nBase64PFXDataSize, fpSM2PFXFile);
  // A stream error always fails the load. A read shorter than the reported size fails only for
  // rows with bShortReadFails set.
  const bool bReadFailed = 0 != ferror(fpSM2PFXFile) ||
                           (row.bShortReadFails && nBase64PFXDataSizeRead != nBase64PFXDataSize);
  VESK_CHECK_OP_STEP_AS(pszOperation, bReadFailed, "fread", VESK_ERR_READ_FAULT, row.pszReadReason);

  // The decoded DER is held in a wiped buffer because it carries the encrypted key.
  cryptoext::WipedBuffer<> pfxDER;
  nResult = Base64DecodeEx(base64PFXData.get(), static_cast<int>(nBase64PFXDataSize), pfxDER.out(),
                           pfxDER.size_out());
  VESK_CHECK_OP_CALL(pszOperation, nResult, "Base64DecodeEx", nResult);
  // The decoded DER is never longer than the Base64 text, which was capped at INT_MAX above, so
  // this cast keeps its value.
  const int nPFXDERSize = static_cast<int>(pfxDER.size());

  unsigned char* pbyCert = NULL;
  int nCertSize = 0;
  // Only the certificate output is requested here; the two NULL arguments ask for nothing.
  nResult = ParseSM2PFX(pfxDER.get(), nPFXDERSize, NULL, NULL, &pbyCert, &nCertSize);
  // The certificate is owned before the result is checked, so it is freed on failure as well.
  ByteArray cert(pbyCert);
  VESK_CHECK_OP_STEP_AS(pszOperation, VESK_OK != nResult, "ParseSM2PFX", nResult,
                        "nResult != VESK_OK");

  if (row.bCheckKeyUsage) {
    // The key-usage test comes before the key is opened, so a certificate without digitalSignature
    // fails without the PIN ever being used.
    nResult = CheckCertKeyUsage(cert.get(), nCertSize, KU_DIGITAL_SIGNATURE, true);
    VESK_CHECK_OP_CALL(pszOperation, nResult, "CheckCertKeyUsage", nResult);
  }
  if (NULL != row.pszKeyPairStep) VESK_OP_STEP_OK(pszOperation, row.pszKeyPairStep);

  // Every failure to open the key, whatever code the callee returned, becomes
  // VESK_ERR_SM2PFX_DECRYPT.
  nResult = DecryptKeyPairFromSM2PFX(pfxDER.get(), nPFXDERSize, pszPin, &pSigner->stKeyPair);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "DecryptKeyPairFromSM2PFX", VESK_ERR_SM2PFX_DECRYPT);

  // The certificate moves into the record only when everything succeeded. On failure the record
  // holds no certificate, and its key pair is cleaned by the destructor.
  pSigner->pbyCert = std::move(cert);
  pSigner->nCertSize = nCertSize;
  return VESK_OK;
}

// ---- PKCS#1 text and PKCS#7 SignedData ----

// PKCS#1 text: the Base64 text of the raw signature (type 1) or of its SM2Q1 DER (type 2).
[[nodiscard]] VESK_RESULT EncodePKCS1Text(const char* pszOperation,
                                          unsigned char* pbyRawSignatureRS,
                                          unsigned long fSignatureEncodedType,
                                          unsigned long base64Flags, char** ppszPKCS1Signature,
                                          int* pnPKCS1SignatureSize) {
  TRACE(TRACE_LEVEL_INFO, "fSignatureEncodedType = 0x%04x",
        static_cast<unsigned int>(fSignatureEncodedType));
  ByteArray sm2Q1;
  // This defaults to the 64 raw bytes in place; it is replaced only for the SM2Q1 type.
  unsigned char* pbyEncoded = pbyRawSignatureRS;
  int nEncodedSize = SM2_RAW_RS_SIZE;
  if (SM2_PKCS1_SIGNATURE_SM2Q1 == fSignatureEncodedType) {
    unsigned char* pbySM2Q1 = NULL;
    const VESK_RESULT nResult =
        Encode_SM2Q1(pbyRawSignatureRS, kRawHalfSize, pbyRawSignatureRS + kRawHalfSize,
                     kRawHalfSize, &pbySM2Q1, &nEncodedSize);
    // The encoder's buffer is owned before the check, so it is freed even when encoding fails.
    sm2Q1.reset(pbySM2Q1);
    VESK_CHECK_OP_CALL(pszOperation, nResult, "Encode_SM2Q1", nResult);
    pbyEncoded = sm2Q1.get();
  } else if (SM2_PKCS1_SIGNATURE_RAW_RS != fSignatureEncodedType) {
    return TraceStepFailed(__FILE__, __LINE__, pszOperation, "Invalid SM2 signature encoded type",
                           VESK_ERR_INVALID_ARG, "true");
  }
  // The text handed out encodes either 64 raw bytes or the SM2Q1 DER, with the caller's Base64
  // flags.
  const VESK_RESULT nResult = Base64EncodeEx(pbyEncoded, nEncodedSize, ppszPKCS1Signature,
                                             pnPKCS1SignatureSize, base64Flags);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "Base64EncodeEx", nResult);
  return VESK_OK;
}

// PKCS#1 text after one of the raw signers, whose result and step name are given.
[[nodiscard]] VESK_RESULT PKCS1FromRawSigner(const char* pszOperation, const char* pszRawSigner,
                                             VESK_RESULT nRawResult,
                                             unsigned char* pbyRawSignatureRS,
                                             unsigned long fSignatureEncodedType,
                                             unsigned long base64Flags, char** ppszPKCS1Signature,
                                             int* pnPKCS1SignatureSize) {
  // The raw buffer is owned from the start, so it is released whether the raw signer failed
  // (leaving it NULL) or the encoding fails later.
  const ByteArray rawSignature(pbyRawSignatureRS);
  // A failed raw signer's own code is returned unchanged, and nothing is encoded.
  VESK_CHECK_OP_CALL(pszOperation, nRawResult, pszRawSigner, nRawResult);
  return EncodePKCS1Text(pszOperation, rawSignature.get(), fSignatureEncodedType, base64Flags,
                         ppszPKCS1Signature, pnPKCS1SignatureSize);
}

// What a PKCS#7 signer puts in its message and where the message goes: Base64 text handed
// out (ppszText given) or DER written to fpOutFile.
struct PKCS7Output {
  // True: the content is enclosed in the SignedData, from pbySourceData or streamed from
  // fpSourceFile.
  bool bAttached;
  unsigned char* pbySourceData;  // attached content in memory, or
  int nSourceDataSize;
  FILE* fpSourceFile;  // attached content streamed from the whole file
  // Non-NULL selects the memory form, Base64 text with its length in pnTextSize; NULL selects DER
  // written to fpOutFile.
  char** ppszText;
  int* pnTextSize;
  unsigned long base64Flags;
  // This is read only when ppszText is NULL.
  FILE* fpOutFile;
};

// PKCS#7: the SM2 SignedData around the raw signature, with the container's certificate
// (written as DER whatever form the container holds), the SM content types and SM3, no
// attributes, the caller's digest encryption OID and signature encoding.
[[nodiscard]] VESK_RESULT EncodePKCS7(const char* pszOperation, const ContainerSigner& signer,
                                      unsigned char* pbyRawSignatureRS,
                                      unsigned long fSignatureEncodedType,
                                      const char* pszDigestEncryptionOid,
                                      const PKCS7Output& output) {
  // Memory or file output is chosen by ppszText alone; in the memory form fpOutFile is never
  // passed on.
  const bool bToMemory = NULL != output.ppszText;
  unsigned char* pbyPKCS7 = NULL;
  int nPKCS7Size = 0;
  // The encoder is given either the memory outputs or the output file, never both. Certificate,
  // content types, digest OID and the 64-byte signature are the same for every signer here.
  VESK_RESULT nResult = Encode_PKCS7Signature(
      signer.pbyCert.get(), signer.nCertSize, output.pbySourceData, output.nSourceDataSize,
      output.fpSourceFile, output.bAttached, kSmSignedDataOid, kSmDataOid, kSm3Oid, NULL,
      pszDigestEncryptionOid, pbyRawSignatureRS, SM2_RAW_RS_SIZE, fSignatureEncodedType, NULL,
      bToMemory ? &pbyPKCS7 : NULL, bToMemory ? &nPKCS7Size : NULL,
      bToMemory ? NULL : output.fpOutFile, NULL);
  // The encoder's buffer is owned before the result check, so it is freed on every path; in the
  // file form it stays NULL.
  const ByteArray pkcs7(pbyPKCS7);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "Encode_PKCS7Signature", nResult);
  // In the file form the encoder has already written the DER to fpOutFile, so no Base64 step
  // follows.
  if (!bToMemory) return VESK_OK;

  // The DER is freed when this function returns; the caller receives only the Base64 text.
  nResult = Base64EncodeEx(pkcs7.get(), nPKCS7Size, output.ppszText, output.pnTextSize,
                           output.base64Flags);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "Base64EncodeEx", nResult);
  return VESK_OK;
}

// ---- Verification helpers ----

// The PKCS#1 size gate: a signature of 64 bytes is raw r || s and is used in place; one of 66 to
// 72 bytes is SM2Q1 and is decoded into *pRawOwner. Any other size is no SM2 signature.
[[nodiscard]] VESK_RESULT GatePKCS1Signature(const char* pszOperation, unsigned char* pbySignature,
                                             int nSignatureSize, ByteArray* pRawOwner,
                                             unsigned char** ppbyRawSignatureRS) {
  TRACE(TRACE_LEVEL_INFO, "SM2 PKCS#1 signature size:%d", nSignatureSize);
  // Exactly 64 bytes are used in place, with no copy, and pRawOwner stays empty.
  if (SM2_RAW_RS_SIZE == nSignatureSize) {
    TRACE(TRACE_LEVEL_INFO, "It's SM2 raw RS signature.");
    *ppbyRawSignatureRS = pbySignature;
    return VESK_OK;
  }
  // DER of two INTEGERs of 32 bytes with the top bit clear takes a 2-byte SEQUENCE header plus 2 +
  // 32 bytes each, 70 in all. A leading 00 added to a high r or s raises this to 72, and shorter
  // integers lower it to 66.
  if (nSignatureSize >= 66 && nSignatureSize <= 72) {
    TRACE(TRACE_LEVEL_INFO, "It's SM2 ASN.1 encoded Q1 signature.");
    unsigned char* pbyRaw = NULL;
    int nRawSize = 0;
    const VESK_RESULT nResult = Decode_SM2Q1(pbySignature, nSignatureSize, &pbyRaw, &nRawSize);
    // Ownership is taken before the check, so the decoded bytes are freed on failure too.
    pRawOwner->reset(pbyRaw);
    VESK_CHECK_OP_CALL(pszOperation, nResult, "Decode_SM2Q1", nResult);
    *ppbyRawSignatureRS = pRawOwner->get();
    return VESK_OK;
  }
  // Any other size, such as 65 or 73, is VESK_ERR_BAD_SIGNATURE without any parsing.
  return TraceStepFailed(__FILE__, __LINE__, pszOperation, "Invalid SM2 PKCS#1 signature size.",
                         VESK_ERR_BAD_SIGNATURE, "true");
}

// X and Y of a certificate's public key.
struct PublicKeyXY {
  ByteArray x, y;
};

// The lengths that come back are not kept; the verifiers read 32 bytes from each of X and Y.
[[nodiscard]] VESK_RESULT GetCertPublicKey(const char* pszOperation, const unsigned char* pbyCert,
                                           int nCertSize, PublicKeyXY* pKey) {
  unsigned char* pbyX = NULL;
  unsigned char* pbyY = NULL;
  int nXSize = 0;
  int nYSize = 0;
  const VESK_RESULT nResult =
      GetPublicKeyXYFromSM2Cert(pbyCert, nCertSize, &pbyX, &nXSize, &pbyY, &nYSize);
  // Both buffers are owned before the check, so either one is freed if the other call step fails.
  pKey->x.reset(pbyX);
  pKey->y.reset(pbyY);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "GetPublicKeyXYFromSM2Cert", nResult);
  return VESK_OK;
}

// Base64 text decoded under the step name given.
struct Decoded {
  ByteArray data;
  int nSize = 0;
};

// The decoded bytes and their length go into *pOut. On failure the callee's code is returned,
// logged under pszStep.
[[nodiscard]] VESK_RESULT DecodeBase64(const char* pszOperation, const char* pszStep,
                                       const char* pszText, int nTextLength, Decoded* pOut) {
  unsigned char* pbyData = NULL;
  const VESK_RESULT nResult = Base64DecodeEx(pszText, nTextLength, &pbyData, &pOut->nSize);
  // Ownership is taken before the check, so a partial result is freed as well.
  pOut->data.reset(pbyData);
  VESK_CHECK_OP_CALL(pszOperation, nResult, pszStep, nResult);
  return VESK_OK;
}

// An SM2 SignedData as the verifiers use it: its pieces, the signer's certificate read once
// from them, and that certificate's public key. The certificate is the object whose key checks
// the signature and whose DER is handed out; it is trusted as it stands: no chain, validity or
// key usage check. The OIDs are not looked at (SM3 is always used).
struct ParsedPKCS7 {
  SignedDataMessage message;
  // Set only when the certificate's public key was read. It is the certificate that SignerDer
  // encodes for the caller.
  cryptoext::X509Ptr signer;
  PublicKeyXY key;
};

// Only parses the message. The signer is read later by ReadSigner, after the attached or detached
// test, so a message of the wrong kind fails before its certificate is touched.
[[nodiscard]] VESK_RESULT ParsePKCS7(const char* pszOperation, const char* pszParseStep,
                                     unsigned char* pbyP7, int nP7Size, ParsedPKCS7* pOut) {
  const VESK_RESULT nResult =
      ReadSignedDataMemory(pbyP7, nP7Size, VerifierRequest(), &pOut->message);
  VESK_CHECK_OP_CALL(pszOperation, nResult, pszParseStep, nResult);
  return VESK_OK;
}

// Reads the signer's certificate of a parsed message (strict DER) and its public key.
[[nodiscard]] VESK_RESULT ReadSigner(const char* pszOperation, ParsedPKCS7* pParsed) {
  const SignedDataMessage& message = pParsed->message;
  // A message without a certificate leaves signer NULL. The key step below then fails with
  // VESK_ERR_FAILED, logged as GetPublicKeyXYFromSM2Cert.
  cryptoext::X509Ptr signer(
      NULL != message.cert
          ? ReadX509Der(message.cert.get(), static_cast<size_t>(message.nCertSize))
          : NULL);
  unsigned char* pbyX = NULL;
  unsigned char* pbyY = NULL;
  int nXSize = 0;
  int nYSize = 0;
  const VESK_RESULT nResult =
      NULL != signer ? GetPublicKeyXYFromX509(signer.get(), &pbyX, &nXSize, &pbyY, &nYSize)
                     : VESK_ERR_FAILED;
  // The key buffers are owned by the parsed record even on failure, so they are freed with it.
  pParsed->key.x.reset(pbyX);
  pParsed->key.y.reset(pbyY);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "GetPublicKeyXYFromSM2Cert", nResult);
  // The certificate is kept only when its key was read.
  pParsed->signer = std::move(signer);
  return VESK_OK;
}

// The detached check of the verifiers that digest the caller's data: a message with content
// (even empty content) is an attached one.
[[nodiscard]] VESK_RESULT CheckDetached(const char* pszOperation, ParsedPKCS7* pParsed,
                                        const char* pszReason) {
  // Any message that carries content, even empty content, is VESK_ERR_PKCS7_INVALID here, before
  // its certificate is read.
  VESK_CHECK_OP_STEP_AS(pszOperation, pParsed->message.bAttached, "Check P7 is source detached?",
                        VESK_ERR_PKCS7_INVALID, pszReason);
  return ReadSigner(pszOperation, pParsed);
}

// With signed attributes the signature covers them, not the content: they must hold the
// content's SM3 digest (without Z: Z belongs to the signature) and its type, and the raw
// signature is checked over their DER. pbyContentDigest is SM3 of the content.
[[nodiscard]] VESK_RESULT VerifyOverAttributes(const char* pszOperation, const ParsedPKCS7& parsed,
                                               const unsigned char* pbyContentDigest, bool withZ) {
  ByteArray signedBytes;
  int nSignedBytesSize = 0;
  // CheckSignedAttributes compares the attributes with the content digest and hands out the bytes
  // that the signature covers; its code is returned unchanged.
  VESK_RESULT nResult =
      CheckSignedAttributes(pszOperation, parsed.message, pbyContentDigest, kDigestSize,
                            VESK_ERR_FAILED, &signedBytes, &nSignedBytesSize);
  if (VESK_OK != nResult) return nResult;
  // The signature is checked over the attribute bytes, not the content, with withZ applied to that
  // check.
  nResult = VerifySignature_Raw(signedBytes.get(), nSignedBytesSize, parsed.key.x.get(),
                                parsed.key.y.get(), parsed.message.signature.get(),
                                parsed.message.nSignatureSize, withZ);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "VerifySignature_Raw", nResult);
  return VESK_OK;
}

// Checks the signature of a parsed message over data in memory (its own content or the
// caller's), directly or through its signed attributes.
[[nodiscard]] VESK_RESULT VerifyOverData(const char* pszOperation, const ParsedPKCS7& parsed,
                                         unsigned char* pbyData, int nDataSize, bool withZ) {
  // Signed attributes decide which bytes the signature covers.
  if (NULL != parsed.message.signedAttributes) {
    unsigned char byDigest[kDigestSize] = {0};
    // The content digest is taken without Z and without a key, as the messageDigest attribute
    // holds it.
    const VESK_RESULT nResult =
        CalculateSM3Hash(pbyData, nDataSize, NULL, NULL, byDigest, false);
    VESK_CHECK_OP_CALL(pszOperation, nResult, "CalculateSM3Hash", nResult);
    return VerifyOverAttributes(pszOperation, parsed, byDigest, withZ);
  }
  // Without attributes the signature covers the data itself, with Z when withZ is set.
  const VESK_RESULT nResult =
      VerifySignature_Raw(pbyData, nDataSize, parsed.key.x.get(), parsed.key.y.get(),
                          parsed.message.signature.get(), parsed.message.nSignatureSize, withZ);
  VESK_CHECK_OP_CALL(pszOperation, nResult, "VerifySignature_Raw", nResult);
  return VESK_OK;
}

// The DER of the certificate whose key verified, when the caller asks for it.
[[nodiscard]] VESK_RESULT SignerDer(const char* pszOperation, X509* pSigner, bool bWanted,
                                    ByteArray* pDer, int* pnDerSize) {
  // Nothing is encoded when the caller does not want the certificate, and *pDer stays empty.
  if (!bWanted) return VESK_OK;
  unsigned char* pbyDer = NULL;
  // With pbyDer NULL, i2d_X509 allocates the DER itself; derOwner frees that buffer with OpenSSL's
  // allocator.
  const int nDerSize = i2d_X509(pSigner, &pbyDer);
  const cryptoext::OpenSslBytesPtr derOwner(pbyDer);
  VESK_CHECK_OP_STEP_SSL(pszOperation, nDerSize <= 0 || NULL == pbyDer, "i2d_X509",
                         VESK_ERR_FAILED);
  // The DER is copied into an array-new buffer, so the caller releases it with delete[] like every
  // other output here.
  ByteArray copy(NewZeroedArray<unsigned char>(static_cast<size_t>(nDerSize)));
  VESK_CHECK_OP_STEP(pszOperation, NULL == copy, "New memory", VESK_ERR_FAILED);
  memcpy(copy.get(), pbyDer, static_cast<size_t>(nDerSize));
  *pDer = std::move(copy);
  *pnDerSize = nDerSize;
  return VESK_OK;
}

// Hands an optional buffer and its length to the caller.
void HandOut(ByteArray* pData, int nSize, unsigned char** ppbyOut, int* pnOutSize) {
  // With no output pointer the data stays in the ByteArray and is freed with it, so a buffer the
  // caller did not ask for does not leak.
  if (NULL == ppbyOut) return;
  *ppbyOut = pData->release();
  *pnOutSize = nSize;
}

}  // namespace

// ---- Signers ----

VESK_RESULT SignData_Raw_BySM2PFX(unsigned char* pbySourceData, int nSourceDataSize,
                                  FILE* fpSM2PFXFile, char* pszPin,
                                  unsigned char** ppbyRawSignatureRS, int* pnRawSignatureRSSize,
                                  bool withZ) {
  // The outputs are checked before the container is touched, so a NULL output never costs a PIN
  // attempt.
  VESK_CHECK_STEP(NULL == ppbyRawSignatureRS || NULL == pnRawSignatureRSSize, "check outputs.",
                  VESK_ERR_INVALID_ARG);
  ContainerSigner signer;
  // A buffer signer passes no source or output file; the row skips both of those checks.
  VESK_RESULT nResult =
      LoadContainerSigner(__func__, kSignDataRawRow, NULL, fpSM2PFXFile, NULL, pszPin, &signer);
  if (VESK_OK != nResult) return nResult;
  // The key pair passes IsUsableKeyPair inside this call, so a container key whose fields are not
  // 32 bytes fails here with VESK_ERR_INVALID_ARG.
  nResult = SignData_Raw_ByKeyPair(pbySourceData, nSourceDataSize, &signer.stKeyPair,
                                   ppbyRawSignatureRS, pnRawSignatureRSSize, withZ);
  VESK_CHECK_CALL(nResult, "SignData_Raw_ByKeyPair", nResult);
  return VESK_OK;
}

VESK_RESULT SignFile_Raw_BySM2PFX(FILE* fpSourceFile, FILE* pfSM2PFXFile, char* pszPin,
                                  unsigned char** ppbyRawSignatureRS, int* pnRawSignatureRSSize,
                                  bool withZ) {
  VESK_CHECK_STEP(NULL == ppbyRawSignatureRS || NULL == pnRawSignatureRSSize, "check outputs.",
                  VESK_ERR_INVALID_ARG);
  ContainerSigner signer;
  // The source file is checked inside the loader, before the container is read.
  VESK_RESULT nResult = LoadContainerSigner(__func__, kSignFileRawRow, fpSourceFile, pfSM2PFXFile,
                                            NULL, pszPin, &signer);
  if (VESK_OK != nResult) return nResult;
  // The file is digested after the container has been read in full.
  nResult = SignFile_Raw_ByKeyPair(fpSourceFile, &signer.stKeyPair, ppbyRawSignatureRS,
                                   pnRawSignatureRSSize, withZ);
  VESK_CHECK_CALL(nResult, "SignFile_Raw_ByKeyPair", nResult);
  return VESK_OK;
}

VESK_RESULT SignData_PKCS1_ByKeyPair(unsigned char* pbySourceData, int nSourceDataSize,
                                     SM2_KEY_PAIR_st* pstKeyPair, char** ppszPKCS1Signature,
                                     int* pnPKCS1SignatureSize, unsigned long base64Flags,
                                     bool withZ, unsigned long fSignatureEncodedType) {
  VESK_CHECK_STEP(NULL == ppszPKCS1Signature || NULL == pnPKCS1SignatureSize, "check outputs.",
                  VESK_ERR_INVALID_ARG);
  unsigned char* pbyRaw = NULL;
  int nRawSize = 0;
  // The raw signer's result and buffer go unchecked to PKCS1FromRawSigner, which takes ownership
  // and returns a failing code unchanged.
  const VESK_RESULT nResult =
      SignData_Raw_ByKeyPair(pbySourceData, nSourceDataSize, pstKeyPair, &pbyRaw, &nRawSize, withZ);
  return PKCS1FromRawSigner(__func__, "SignData_Raw_ByKeyPair", nResult, pbyRaw,
                            fSignatureEncodedType, base64Flags, ppszPKCS1Signature,
                            pnPKCS1SignatureSize);
}

VESK_RESULT SignData_PKCS1_BySM2PFX(unsigned char* pbySourceData, int nSourceDataSize,
                                    FILE* fpSM2PFXFile, char* pszPin, char** ppszPKCS1Signature,
                                    int* pnPKCS1SignatureSize, unsigned long base64Flags,
                                    bool withZ, unsigned long fSignatureEncodedType) {
  VESK_CHECK_STEP(NULL == ppszPKCS1Signature || NULL == pnPKCS1SignatureSize, "check outputs.",
                  VESK_ERR_INVALID_ARG);
  unsigned char* pbyRaw = NULL;
  int nRawSize = 0;
  // Loads the container, signs and hands back 64 raw bytes; the encoding type is examined only
  // afterwards.
  const VESK_RESULT nResult = SignData_Raw_BySM2PFX(pbySourceData, nSourceDataSize, fpSM2PFXFile,
                                                    pszPin, &pbyRaw, &nRawSize, withZ);
  return PKCS1FromRawSigner(__func__, "SignData_Raw_BySM2PFX", nResult, pbyRaw,
                            fSignatureEncodedType, base64Flags, ppszPKCS1Signature,
                            pnPKCS1SignatureSize);
}

VESK_RESULT SignFile_PKCS1_ByKeyPair(FILE* fpSourceFile, SM2_KEY_PAIR_st* pstKeyPair,
                                     char** ppszPKCS1Signature, int* pnPKCS1SignatureSize,
                                     unsigned long base64Flags, bool withZ,
                                     unsigned long fSignatureEncodedType) {
  // The file is checked before the outputs, so a NULL file is reported first.
  VESK_CHECK_STEP(NULL == fpSourceFile, "check parameters.", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL == ppszPKCS1Signature || NULL == pnPKCS1SignatureSize, "check outputs.",
                  VESK_ERR_INVALID_ARG);
  unsigned char* pbyRaw = NULL;
  int nRawSize = 0;
  const VESK_RESULT nResult =
      SignFile_Raw_ByKeyPair(fpSourceFile, pstKeyPair, &pbyRaw, &nRawSize, withZ);
  return PKCS1FromRawSigner(__func__, "SignFile_Raw_ByKeyPair", nResult, pbyRaw,
                            fSignatureEncodedType, base64Flags, ppszPKCS1Signature,
                            pnPKCS1SignatureSize);
}

VESK_RESULT SignFile_PKCS1_BySM2PFX(FILE* fpSourceFile, FILE* pfSM2PFXFile, char* pszPin,
                                    char** ppszPKCS1Signature, int* pnPKCS1SignatureSize,
                                    unsigned long base64Flags, bool withZ,
                                    unsigned long fSignatureEncodedType) {
  VESK_CHECK_STEP(NULL == ppszPKCS1Signature || NULL == pnPKCS1SignatureSize, "check outputs.",
                  VESK_ERR_INVALID_ARG);
  unsigned char* pbyRaw = NULL;
  int nRawSize = 0;
  // The container signer checks the file and the container; this function checks only the outputs.
  const VESK_RESULT nResult =
      SignFile_Raw_BySM2PFX(fpSourceFile, pfSM2PFXFile, pszPin, &pbyRaw, &nRawSize, withZ);
  return PKCS1FromRawSigner(__func__, "SignFile_Raw_BySM2PFX", nResult, pbyRaw,
                            fSignatureEncodedType, base64Flags, ppszPKCS1Signature,
                            pnPKCS1SignatureSize);
}

VESK_RESULT SignData_PKCS7_BySM2PFX(unsigned char* pbySourceData, int nSourceDataSize,
                                    FILE* fpSM2PFXFile, char* pszPin, bool bAttached,
                                    char** ppszPKCS7Signature, int* pnPKCS7SignatureSize,
                                    unsigned long base64Flags, bool withZ,
                                    unsigned long fSignatureEncodedType,
                                    const char* pszDigestEncryptionOid) {
  VESK_CHECK_STEP(NULL == ppszPKCS7Signature || NULL == pnPKCS7SignatureSize, "check outputs.",
                  VESK_ERR_INVALID_ARG);
  ContainerSigner signer;
  // The certificate is loaded together with the key because the SignedData must carry it.
  VESK_RESULT nResult =
      LoadContainerSigner(__func__, kSignDataPKCS7Row, NULL, fpSM2PFXFile, NULL, pszPin, &signer);
  if (VESK_OK != nResult) return nResult;

  unsigned char* pbyRaw = NULL;
  int nRawSize = 0;
  // Z comes from the key pair's X and Y, which the container guarantees to be the certificate's
  // key.
  nResult = SignData_Raw_ByKeyPair(pbySourceData, nSourceDataSize, &signer.stKeyPair, &pbyRaw,
                                   &nRawSize, withZ);
  // The raw signature is owned before the check, so it is freed on every path.
  const ByteArray rawSignature(pbyRaw);
  VESK_CHECK_CALL(nResult, "SignData_Raw_ByKeyPair", nResult);

  // Empty data signs like any other, and is enclosed as empty content.
  const PKCS7Output output = {
      bAttached,          const_cast<unsigned char*>(NonNullInput(pbySourceData)),
      nSourceDataSize,    NULL,
      ppszPKCS7Signature, pnPKCS7SignatureSize,
      base64Flags,        NULL};
  // bAttached alone decides whether the data is enclosed; the signature is the same either way.
  return EncodePKCS7(__func__, signer, rawSignature.get(), fSignatureEncodedType,
                     pszDigestEncryptionOid, output);
}

VESK_RESULT SignFile_PKCS7Detached_BySM2PFX(FILE* fpSourceFile, FILE* fpSM2PFXFile, char* pszPin,
                                            char** ppszPKCS7Signature, int* pnPKCS7SignatureSize,
                                            unsigned long base64Flags, bool withZ,
                                            unsigned long fSignatureEncodedType,
                                            const char* pszDigestEncryptionOid) {
  VESK_CHECK_STEP(NULL == ppszPKCS7Signature || NULL == pnPKCS7SignatureSize, "check outputs.",
                  VESK_ERR_INVALID_ARG);
  ContainerSigner signer;
  VESK_RESULT nResult = LoadContainerSigner(__func__, kSignFilePKCS7DetachedRow, fpSourceFile,
                                            fpSM2PFXFile, NULL, pszPin, &signer);
  if (VESK_OK != nResult) return nResult;

  unsigned char* pbyRaw = NULL;
  int nRawSize = 0;
  // The file is digested once here; the detached SignedData carries no content.
  nResult = SignFile_Raw_ByKeyPair(fpSourceFile, &signer.stKeyPair, &pbyRaw, &nRawSize, withZ);
  const ByteArray rawSignature(pbyRaw);
  VESK_CHECK_CALL(nResult, "SignFile_Raw_ByKeyPair", nResult);

  // With no content and no source file the encoder builds a detached message; the result is Base64
  // text.
  const PKCS7Output output = {false,       NULL, 0, NULL, ppszPKCS7Signature, pnPKCS7SignatureSize,
                              base64Flags, NULL};
  return EncodePKCS7(__func__, signer, rawSignature.get(), fSignatureEncodedType,
                     pszDigestEncryptionOid, output);
}

VESK_RESULT SignFile_PKCS7Attached_BySM2PFX(FILE* fpSourceFile, FILE* fpSM2PFXFile, char* pszPin,
                                            FILE* fpOutASN1PKCS7SignatureFile, bool withZ,
                                            unsigned long fSignatureEncodedType,
                                            const char* pszDigestEncryptionOid) {
  ContainerSigner signer;
  // The output file is checked by the loader's row, so this signer needs no output check of its
  // own.
  VESK_RESULT nResult =
      LoadContainerSigner(__func__, kSignFilePKCS7AttachedRow, fpSourceFile, fpSM2PFXFile,
                          fpOutASN1PKCS7SignatureFile, pszPin, &signer);
  if (VESK_OK != nResult) return nResult;

  unsigned char* pbyRaw = NULL;
  int nRawSize = 0;
  // The source is read here for the digest and is read again by the encoder to enclose its
  // content.
  nResult = SignFile_Raw_ByKeyPair(fpSourceFile, &signer.stKeyPair, &pbyRaw, &nRawSize, withZ);
  const ByteArray rawSignature(pbyRaw);
  VESK_CHECK_CALL(nResult, "SignFile_Raw_ByKeyPair", nResult);

  // The DER goes to the output file and no Base64 text is produced; base64Flags is 0 and unused.
  const PKCS7Output output = {true, NULL, 0, fpSourceFile,
                              NULL, NULL, 0, fpOutASN1PKCS7SignatureFile};
  return EncodePKCS7(__func__, signer, rawSignature.get(), fSignatureEncodedType,
                     pszDigestEncryptionOid, output);
}

// ---- PKCS#1 verifiers ----

VESK_RESULT VerifySignature_DERPKCS1_ByCert(unsigned char* pbySourceData, int nSourceDataSize,
                                            unsigned char* pbyCert, int nCertSize,
                                            unsigned char* pbyPKCS1Signature,
                                            int nPKCS1SignatureSize, bool withZ) {
  ByteArray rawOwner;
  unsigned char* pbyRaw = NULL;
  // The size is tested first, so a signature of the wrong size fails before the certificate is
  // parsed.
  VESK_RESULT nResult =
      GatePKCS1Signature(__func__, pbyPKCS1Signature, nPKCS1SignatureSize, &rawOwner, &pbyRaw);
  if (VESK_OK != nResult) return nResult;
  PublicKeyXY key;
  nResult = GetCertPublicKey(__func__, pbyCert, nCertSize, &key);
  if (VESK_OK != nResult) return nResult;
  // SM2_RAW_RS_SIZE is passed because the gate yields 64 raw bytes on both of its paths.
  nResult = VerifySignature_Raw(pbySourceData, nSourceDataSize, key.x.get(), key.y.get(), pbyRaw,
                                SM2_RAW_RS_SIZE, withZ);
  VESK_CHECK_CALL(nResult, "VerifySignature_Raw", nResult);
  return VESK_OK;
}

VESK_RESULT VerifySignature_PKCS1_ByCert(unsigned char* pbySourceData, int nSourceDataSize,
                                         char* pszBase64Cert, int nBase64CertLength,
                                         char* pszBase64PKCS1Signature,
                                         int nBase64PKCS1SignatureLength, bool withZ) {
  Decoded cert;
  Decoded signature;
  // The certificate is decoded before the signature, so a bad certificate text is reported first.
  VESK_RESULT nResult = DecodeBase64(__func__, "Base64DecodeEx(pszBase64Cert)", pszBase64Cert,
                                     nBase64CertLength, &cert);
  if (VESK_OK != nResult) return nResult;
  nResult = DecodeBase64(__func__, "Base64DecodeEx(pszBase64PKCS1Signature)",
                         pszBase64PKCS1Signature, nBase64PKCS1SignatureLength, &signature);
  if (VESK_OK != nResult) return nResult;
  // The decoded buffers stay owned by cert and signature, which free them after the DER verifier
  // returns.
  nResult =
      VerifySignature_DERPKCS1_ByCert(pbySourceData, nSourceDataSize, cert.data.get(), cert.nSize,
                                      signature.data.get(), signature.nSize, withZ);
  VESK_CHECK_CALL(nResult, "VerifySignature_DERPKCS1_ByCert", nResult);
  return VESK_OK;
}

VESK_RESULT VerifyFileSignature_PKCS1_ByCert(FILE* fpSourceFile, char* pszBase64Cert,
                                             int nBase64CertLength, char* pszBase64PKCS1Signature,
                                             int nBase64PKCS1SignatureLength, bool withZ) {
  VESK_CHECK_STEP(NULL == fpSourceFile, "check parameters.", VESK_ERR_INVALID_ARG);
  Decoded cert;
  Decoded signature;
  VESK_RESULT nResult =
      DecodeBase64(__func__, "Base64DecodeEx", pszBase64Cert, nBase64CertLength, &cert);
  if (VESK_OK != nResult) return nResult;
  nResult = DecodeBase64(__func__, "Base64DecodeEx", pszBase64PKCS1Signature,
                         nBase64PKCS1SignatureLength, &signature);
  if (VESK_OK != nResult) return nResult;

  ByteArray rawOwner;
  unsigned char* pbyRaw = NULL;
  // The same gate as the memory verifier, applied to the decoded signature.
  nResult = GatePKCS1Signature(__func__, signature.data.get(), signature.nSize, &rawOwner, &pbyRaw);
  if (VESK_OK != nResult) return nResult;
  PublicKeyXY key;
  nResult = GetCertPublicKey(__func__, cert.data.get(), cert.nSize, &key);
  if (VESK_OK != nResult) return nResult;
  // The file's digest is taken only after the signature and certificate have both passed.
  nResult = VerifyFileSignature_Raw(fpSourceFile, key.x.get(), key.y.get(), pbyRaw, SM2_RAW_RS_SIZE,
                                    withZ);
  VESK_CHECK_CALL(nResult, "VerifyFileSignature_Raw", nResult);
  return VESK_OK;
}

// ---- PKCS#7 verifiers ----

VESK_RESULT VerifySignature_DERPKCS7Attached(unsigned char* pbyP7, int nP7Size,
                                             unsigned char** ppbySourceData, int* pnSourceDataSize,
                                             unsigned char** ppbyCert, int* pnCertSize,
                                             bool withZ) {
  // Each optional output must come with its size pointer; leaving both members of a pair NULL is
  // accepted.
  VESK_CHECK_STEP((NULL != ppbySourceData && NULL == pnSourceDataSize) ||
                      (NULL != ppbyCert && NULL == pnCertSize),
                  "check outputs.", VESK_ERR_INVALID_ARG);
  ParsedPKCS7 parsed;
  VESK_RESULT nResult = ParsePKCS7(__func__, "ParsePKCS7Signature", pbyP7, nP7Size, &parsed);
  if (VESK_OK != nResult) return nResult;
  SignedDataMessage& message = parsed.message;
  // Here empty content counts as absent, so the message must enclose at least one byte.
  VESK_CHECK_OP_STEP_AS(__func__, nullptr == message.content || 0 == message.nContentSize,
                        "Check P7 is source attached?", VESK_ERR_PKCS7_INVALID,
                        "NULL == pbySourceData || 0 == nSourceDataSize");
  nResult = ReadSigner(__func__, &parsed);
  if (VESK_OK != nResult) return nResult;
  // The signature is checked over the message's own enclosed content.
  nResult = VerifyOverData(__func__, parsed, message.content.get(), message.nContentSize, withZ);
  if (VESK_OK != nResult) return nResult;
  ByteArray cert;
  int nCertSize = 0;
  // The certificate DER is produced before anything is handed out, so a failure leaves every
  // output unset.
  nResult = SignerDer(__func__, parsed.signer.get(), NULL != ppbyCert, &cert, &nCertSize);
  if (VESK_OK != nResult) return nResult;

  // The content buffer moves to the caller only on full success; without ppbySourceData it is
  // freed with the record.
  HandOut(&message.content, message.nContentSize, ppbySourceData, pnSourceDataSize);
  HandOut(&cert, nCertSize, ppbyCert, pnCertSize);
  return VESK_OK;
}

VESK_RESULT VerifySignature_PKCS7Attached(char* pszBase64P7, int nBase64P7Length,
                                          unsigned char** ppbySourceData, int* pnSourceDataSize,
                                          unsigned char** ppbyCert, int* pnCertSize, bool withZ) {
  Decoded p7;
  // The decoded DER lives in p7 for the whole verification and is freed on return.
  VESK_RESULT nResult = DecodeBase64(__func__, "Base64DecodeEx", pszBase64P7, nBase64P7Length, &p7);
  if (VESK_OK != nResult) return nResult;
  nResult = VerifySignature_DERPKCS7Attached(p7.data.get(), p7.nSize, ppbySourceData,
                                             pnSourceDataSize, ppbyCert, pnCertSize, withZ);
  VESK_CHECK_CALL(nResult, "VerifySignature_DERPKCS7Attached", nResult);
  return VESK_OK;
}

VESK_RESULT VerifySignature_DERPKCS7Detached(unsigned char* pbyP7, int nP7Size,
                                             unsigned char* pbySourceData, int nSourceDataSize,
                                             unsigned char** ppbyCert, int* pnCertSize,
                                             bool withZ) {
  VESK_CHECK_STEP(NULL != ppbyCert && NULL == pnCertSize, "check outputs.", VESK_ERR_INVALID_ARG);
  ParsedPKCS7 parsed;
  VESK_RESULT nResult = ParsePKCS7(__func__, "ParsePKCS7Signature", pbyP7, nP7Size, &parsed);
  if (VESK_OK != nResult) return nResult;
  // Only the logged reason differs between this verifier and the file one.
  nResult = CheckDetached(__func__, &parsed, "NULL != pbyP7SourceData||0 != nP7SourceDataSize");
  if (VESK_OK != nResult) return nResult;
  // The caller's data is verified against the detached signature, through attributes when present.
  nResult = VerifyOverData(__func__, parsed, pbySourceData, nSourceDataSize, withZ);
  if (VESK_OK != nResult) return nResult;
  ByteArray cert;
  int nCertSize = 0;
  nResult = SignerDer(__func__, parsed.signer.get(), NULL != ppbyCert, &cert, &nCertSize);
  if (VESK_OK != nResult) return nResult;
  HandOut(&cert, nCertSize, ppbyCert, pnCertSize);
  return VESK_OK;
}

VESK_RESULT VerifySignature_PKCS7Detached(char* pszBase64P7, int nBase64P7Length,
                                          unsigned char* pbySourceData, int nSourceDataSize,
                                          unsigned char** ppbyCert, int* pnCertSize, bool withZ) {
  Decoded p7;
  VESK_RESULT nResult = DecodeBase64(__func__, "Base64DecodeEx", pszBase64P7, nBase64P7Length, &p7);
  if (VESK_OK != nResult) return nResult;
  nResult = VerifySignature_DERPKCS7Detached(p7.data.get(), p7.nSize, pbySourceData,
                                             nSourceDataSize, ppbyCert, pnCertSize, withZ);
  VESK_CHECK_CALL(nResult, "VerifySignature_DERPKCS7Detached", nResult);
  return VESK_OK;
}

VESK_RESULT SM2_VerifyFileSignature_PKCS7Detached(char* pszBase64P7, int nBase64P7Length,
                                                  FILE* fpSourceFile, unsigned char** ppbyCert,
                                                  int* pnCertSize, bool withZ) {
  // The file and the outputs are checked before any decoding.
  VESK_CHECK_STEP(NULL == fpSourceFile, "check parameters.", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(NULL != ppbyCert && NULL == pnCertSize, "check outputs.", VESK_ERR_INVALID_ARG);
  Decoded p7;
  VESK_RESULT nResult = DecodeBase64(__func__, "Base64DecodeEx", pszBase64P7, nBase64P7Length, &p7);
  if (VESK_OK != nResult) return nResult;
  ParsedPKCS7 parsed;
  nResult = ParsePKCS7(__func__, "ParseSM2PKCS7Signature", p7.data.get(), p7.nSize, &parsed);
  if (VESK_OK != nResult) return nResult;
  nResult = CheckDetached(__func__, &parsed, "NULL != pbySourceData||0 != nSourceDataSize");
  if (VESK_OK != nResult) return nResult;
  // This mirrors VerifyOverData, with the file digested in place of a buffer.
  if (NULL != parsed.message.signedAttributes) {
    unsigned char byDigest[kDigestSize] = {0};
    // The content digest is taken without Z and without a key, as for a buffer.
    nResult = CalculateSM3FileHashEx(fpSourceFile, NULL, NULL, byDigest, false);
    VESK_CHECK_CALL(nResult, "CalculateSM3FileHashEx", nResult);
    nResult = VerifyOverAttributes(__func__, parsed, byDigest, withZ);
    if (VESK_OK != nResult) return nResult;
  } else {
    // The signature's size is checked inside VerifySource before the file is read.
    nResult = VerifyFileSignature_Raw(fpSourceFile, parsed.key.x.get(), parsed.key.y.get(),
                                      parsed.message.signature.get(),
                                      parsed.message.nSignatureSize, withZ);
    VESK_CHECK_CALL(nResult, "VerifyFileSignature_Raw", nResult);
  }
  ByteArray cert;
  int nCertSize = 0;
  nResult = SignerDer(__func__, parsed.signer.get(), NULL != ppbyCert, &cert, &nCertSize);
  if (VESK_OK != nResult) return nResult;
  HandOut(&cert, nCertSize, ppbyCert, pnCertSize);
  return VESK_OK;
}

VESK_RESULT VerifyFileSignature_PKCS7Attached(FILE* fpP7File, long long* pllSourceDataOffset,
                                              int* pnSourceDataSize, unsigned char** ppbyCert,
                                              int* pnCertSize, bool withZ) {
  ParsedPKCS7 parsed;
  SignedDataMessage& message = parsed.message;
  // The message is parsed from the file; its content stays in the file, found at llContentOffset.
  VESK_RESULT nResult = ReadSignedDataFile(fpP7File, VerifierRequest(), &message);
  VESK_CHECK_CALL(nResult, "ParsePKCS7AttachedSignatureFile", nResult);
  nResult = ReadSigner(__func__, &parsed);
  if (VESK_OK != nResult) return nResult;

  // A message under PKCS#7's own content type hands back its OCTET STRING signature at its own
  // length: only 64 bytes are r || s. Checked where the raw verifier checks it for the memory
  // forms, so the same message gives the same code in both.
  VESK_CHECK_OP_STEP_AS(__func__,
                        nullptr == message.signature || SM2_RAW_RS_SIZE != message.nSignatureSize,
                        "Check SM2 raw signature size", VESK_ERR_INVALID_ARG,
                        "(NULL == pbyRawSignatureRS || SM2_RAW_RS_SIZE != nRawSignatureRSSize)");

  // A failed seek gives its -1 as the result.
  const int nSeek = fseeko(fpP7File, static_cast<off_t>(message.llContentOffset), SEEK_SET);
  // Content digests start from the content's offset; CalculateSM3FileHash reads from the current
  // position and never seeks.
  VESK_CHECK_STEP(0 != nSeek, "fseek", VESK_ERR_FAILED);

  // The declared content length becomes the exact byte count to digest; a file ending sooner fails
  // as a read fault.
  const unsigned long ulContentSize = static_cast<unsigned long>(message.nContentSize);
  unsigned char byDigest[kDigestSize] = {0};
  if (NULL != message.signedAttributes) {
    // The content's own digest, for the messageDigest attribute; the signature covers the
    // attributes.
    nResult = CalculateSM3FileHash(fpP7File, ulContentSize, NULL, NULL, byDigest, false);
    VESK_CHECK_CALL(nResult, "CalculateSM3FileHash", nResult);
    nResult = VerifyOverAttributes(__func__, parsed, byDigest, withZ);
    if (VESK_OK != nResult) return nResult;
  } else {
    // Without attributes, Z uses the signer's key, and exactly the content bytes follow it in the
    // digest.
    nResult = CalculateSM3FileHash(fpP7File, ulContentSize, parsed.key.x.get(), parsed.key.y.get(),
                                   byDigest, withZ);
    VESK_CHECK_CALL(nResult, "CalculateSM3FileHash", nResult);
    // Verified directly rather than through VerifySignature_Raw, because the content exists only
    // in the file; its size was checked above.
    const int nVerify =
        cryptoext::_SM2_verify_ex(message.signature.get(), message.signature.get() + kRawHalfSize,
                                  parsed.key.x.get(), parsed.key.y.get(), byDigest);
    VESK_CHECK_OP_STEP_AS(__func__, 1 != nVerify, "_SM2_verify_ex", VESK_ERR_FAILED,
                          "1 != nResult");
  }
  ByteArray cert;
  int nCertSize = 0;
  nResult = SignerDer(__func__, parsed.signer.get(), NULL != ppbyCert, &cert, &nCertSize);
  if (VESK_OK != nResult) return nResult;

  // Each output is optional and is written only on success. The content is not copied: the caller
  // reads it from fpP7File at this offset.
  if (NULL != pllSourceDataOffset) *pllSourceDataOffset = message.llContentOffset;
  if (NULL != pnSourceDataSize) *pnSourceDataSize = message.nContentSize;
  if (NULL != ppbyCert) *ppbyCert = cert.release();
  if (NULL != pnCertSize) *pnCertSize = nCertSize;
  return VESK_OK;
}
