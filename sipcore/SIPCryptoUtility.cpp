// The input-crypto utilities of the secure input core (the regular-expression match lives in
// SIPRegexMatch.cpp).
#include "SIPCryptoUtility.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <new>

#include "CMSEnvelopeOperations.h"
#include "DataEncryption.h"
#include "Misc.h"
#include "RSADataEncryption.h"
#include "RSADataSigning.h"
#include "SIPResultCode.h"
#include "SIPTrace.h"
#include "VeskResultCodes.h"
#include "ossl_ptr.h"
#include "sm2.h"
#include "sm4.h"
#include "sm_objects.h"
#include "vesk_zlog.h"
#include "wiped_memory.h"

namespace {

// The SM2 recommended curve and the size of its coordinates.
constexpr int kSM2CurveNID = cryptoext::NID_ChinaSM2256;
constexpr int kSM2CoordinateSize = cryptoext::kSm2FieldSize;
// The storage cipher's IV and key, derived from the pin as IV || key.
constexpr int kSM4IVSize = static_cast<int>(cryptoext::kSm4BlockSize);
constexpr int kSM4KeySize = static_cast<int>(cryptoext::kSm4KeyLength);
// With SM4's 16-byte block and 16-byte key this is 32 bytes, which SM4ByPin asks of the KDF as 256
// bits: bytes 0 to 15 become the IV and bytes 16 to 31 the key.
constexpr int kPinDerivedSize = kSM4IVSize + kSM4KeySize;
// The smallest RSA modulus accepted, in bytes (1024 bits).
constexpr int kMinRSAModulusSize = 128;
// Rounds of fresh draws that may replace zero bytes before the generator is deemed broken: a
// sound generator leaves a zero byte after 16 rounds with probability 256^-16 per byte.
constexpr int kNonZeroRounds = 16;

using cryptoext::PkeyPtr;
using cryptoext::ScopedCleanse;
using cryptoext::SecretBnPtr;
using cryptoext::WipedBuffer;

// Maps a hexadecimal character of either case to 0..15 and anything else to -1.
// ConvertStringToBinaryData checks every character with it before decoding, so its decode loop
// never adds a -1.
[[nodiscard]] int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ParseRSAPublicKey parses a DER RSAPublicKey (PKCS#1) into *pKey through the toolkit: the step
// "d2i_RSAPublicKey" of pszOperation (named after the call it stood for), VESK_ERR_FAILED when
// the key does not parse.
[[nodiscard]] unsigned int ParseRSAPublicKey(const char *pszOperation,
                                             const unsigned char *pbyPubKey, int nPubKeySize,
                                             PkeyPtr *pKey) {
  pKey->reset(RSAPublicKeyFromDER(pbyPubKey, nPubKeySize));
  if (!*pKey) {
    // The toolkit's per-thread error queue is emptied so that this parse failure is not reported
    // later by an unrelated call that reads the queue.
    ERR_clear_error();
    return SIPTraceStep(pszOperation, "d2i_RSAPublicKey", VESK_ERR_FAILED);
  }
  return SIPTraceStep(pszOperation, "d2i_RSAPublicKey", VESK_OK);
}

// CoordinateToBN makes the number of one 32-byte public-key coordinate into *pBN, tracing the
// steps pszNewStep and pszBytesStep of pszOperation.
[[nodiscard]] unsigned int CoordinateToBN(const char *pszOperation, const char *pszNewStep,
                                          const char *pszBytesStep, unsigned char *pbyCoordinate,
                                          SecretBnPtr *pBN) {
  pBN->reset(BN_new());
  if (!*pBN) return SIPTraceStep(pszOperation, pszNewStep, VESK_ERR_FAILED);
  SIPTraceStep(pszOperation, pszNewStep, VESK_OK);
  // Returns nonzero when _SM2_Bytes2BN does not answer 1. SM2_Encrypt_C1C3C2 converts X before Y
  // and stops at the first failure, so Y is then never built.
  return SIPTraceCheck(pszOperation, pszBytesStep,
                       cryptoext::_SM2_Bytes2BN(pbyCoordinate, kSM2CoordinateSize, pBN->get()) == 1,
                       VESK_ERR_FAILED);
}

// The storage cipher in one direction.
[[nodiscard]] unsigned int SM4ByPin(bool bEncrypt, unsigned char *pbyData, int nDataSize,
                                    unsigned char *pbyPin, int nPinSize,
                                    unsigned char **ppbyOutData, int *pnOutDataSize,
                                    const char *pszOperation) {
  // A null data pointer is allowed only with size 0, so empty input still reaches the cipher. A
  // pin needs at least one byte because the IV and key are derived from it alone.
  if (pbyData == nullptr && nDataSize != 0)
    return SIPTraceStep(pszOperation, "Check pbyData", VESK_ERR_INVALID_ARG);
  if (nDataSize < 0) return SIPTraceStep(pszOperation, "Check nDataSize", VESK_ERR_INVALID_ARG);
  if (pbyPin == nullptr || nPinSize < 1)
    return SIPTraceStep(pszOperation, "Check pbyPin and nPinSize", VESK_ERR_INVALID_ARG);
  if (ppbyOutData == nullptr || pnOutDataSize == nullptr)
    return SIPTraceStep(pszOperation, "Check ppbyOutData and pnOutDataSize", VESK_ERR_INVALID_ARG);

  unsigned char byDerived[kPinDerivedSize] = {0};
  const ScopedCleanse wipeDerived(byDerived, sizeof(byDerived));
  const char *pszKdfStep = bEncrypt ? "Get session key for encrypt" : "Get session key for decrypt";
  // The derivation depends only on the pin, so decryption with the same pin rebuilds exactly the
  // IV and key that encryption used.
  if (cryptoext::_SM2_KDF(pbyPin, static_cast<unsigned>(nPinSize), kPinDerivedSize * 8,
                          byDerived) != 1)
    return SIPTraceStep(pszOperation, pszKdfStep, VESK_ERR_FAILED);
  SIPTraceStep(pszOperation, pszKdfStep, VESK_OK);

  unsigned int nResult;
  if (bEncrypt) {
    // byDerived is split in place: its first kSM4IVSize bytes serve as the IV and the next
    // kSM4KeySize bytes as the key, with no copy.
    nResult = SM4_Encrypt_CBC(pbyData, nDataSize, byDerived, kSM4IVSize, byDerived + kSM4IVSize,
                              kSM4KeySize, ppbyOutData, pnOutDataSize);
  } else {
    nResult = SM4_Decrypt_CBC(pbyData, nDataSize, byDerived, kSM4IVSize, byDerived + kSM4IVSize,
                              kSM4KeySize, ppbyOutData, pnOutDataSize);
  }
  // The cipher's own result code is passed back through the trace, so the caller sees the code of
  // SM4_Encrypt_CBC or SM4_Decrypt_CBC unchanged.
  return SIPTraceStep(pszOperation, bEncrypt ? "SM4_Encrypt_CBC" : "SM4_Decrypt_CBC", nResult);
}

}  // namespace

// Wipes and then frees an array-new buffer. A size of zero or less skips the wipe but still frees,
// and null does nothing.
void SIPWipeDelete(unsigned char *pbyData, int nSize) {
  if (pbyData == nullptr) return;
  if (nSize > 0) OPENSSL_cleanse(pbyData, static_cast<size_t>(nSize));
  delete[] pbyData;
}

void SIPWipeDeleteText(char *pszText) {
  if (pszText == nullptr) return;
  // The wipe covers the characters up to the terminating NUL, then the array is freed, so the text
  // must come from array new.
  OPENSSL_cleanse(pszText, strlen(pszText));
  delete[] pszText;
}

void SwapByteOrder(unsigned char *pbyData, int nDataSize) {
  if (pbyData == nullptr || nDataSize < 2) return;
  // Reverses in place by swapping from both ends toward the middle. With an odd size the middle
  // byte stays, e.g. {1,2,3} becomes {3,2,1}.
  for (int i = 0, j = nDataSize - 1; i < j; ++i, --j) {
    const unsigned char b = pbyData[i];
    pbyData[i] = pbyData[j];
    pbyData[j] = b;
  }
}

unsigned int ConvertStringToBinaryData(char *pszString, unsigned char **ppbyBinaryData,
                                       int *pnBinaryDataSize, bool bReverse) {
  // Each check traces its outcome, success included, so the trace shows how far the arguments got.
  if (pszString == nullptr) return SIP_TRACE_STEP("Check pszString", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pszString", VESK_OK);
  if (ppbyBinaryData == nullptr) return SIP_TRACE_STEP("Check ppbyBinaryData", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check ppbyBinaryData", VESK_OK);
  if (pnBinaryDataSize == nullptr)
    return SIP_TRACE_STEP("Check pnBinaryDataSize", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pnBinaryDataSize", VESK_OK);

  const size_t nLength = strlen(pszString);
  // Every character is checked before anything is allocated, so a bad digit anywhere returns
  // without writing the outputs.
  for (size_t i = 0; i < nLength; ++i) {
    if (HexDigitValue(pszString[i]) < 0)
      return SIP_TRACE_STEP("Check pszString format", VESK_ERR_INVALID_ARG);
  }
  if (nLength / 2 > static_cast<size_t>(INT_MAX))
    return SIP_TRACE_STEP("Check pszString format", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pszString format", VESK_OK);

  // An odd length drops its last digit after it has been checked: "ABC" gives the single byte
  // 0xAB.
  const int nBytes = static_cast<int>(nLength / 2);
  // An empty string still allocates one byte, so the caller always gets a non-null buffer to free,
  // with size 0.
  unsigned char *pbyOut = new (std::nothrow) unsigned char[nBytes == 0 ? 1 : nBytes]();
  if (pbyOut == nullptr) return SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
  SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_OK);
  for (int i = 0; i < nBytes; ++i) {
    // With bReverse the pairs are taken from the end, so "0A0B" gives {0x0B,0x0A} instead of
    // {0x0A,0x0B}. Each pair is read high nibble first.
    const size_t nPair = bReverse ? static_cast<size_t>(nBytes - 1 - i) : static_cast<size_t>(i);
    pbyOut[i] = static_cast<unsigned char>(HexDigitValue(pszString[2 * nPair]) * 16 +
                                           HexDigitValue(pszString[2 * nPair + 1]));
  }
  *ppbyBinaryData = pbyOut;
  *pnBinaryDataSize = nBytes;
  return VESK_OK;
}

unsigned int ConvertBinaryDataToString(unsigned char *pbyData, int nDataSize, bool bUpperCase,
                                       bool bReverse, char **ppszString) {
  if (ppszString == nullptr) return SIP_TRACE_STEP("Check ppszString", VESK_ERR_INVALID_ARG);
  if (pbyData == nullptr && nDataSize > 0)
    return SIP_TRACE_STEP("Check pbyData", VESK_ERR_INVALID_ARG);
  // A negative size counts as empty, and the null check above lets a null pointer through only in
  // that case.
  const int nBytes = nDataSize > 0 ? nDataSize : 0;
  // Each byte takes two characters plus one terminator overall, so (INT_MAX-1)/2 is the largest
  // size whose text length 2n+1 still fits an int.
  if (nBytes > (INT_MAX - 1) / 2) return SIP_TRACE_STEP("Check nDataSize", VESK_ERR_INVALID_ARG);

  // The toolkit's hexadecimal text (upper case), in lower case when asked.
  char *pszOut = nullptr;
  // This call has four arguments, so it resolves to the toolkit overload and not to this function.
  // Its failure is traced under the allocation step.
  const unsigned int nResult = ConvertBinaryDataToString(pbyData, nBytes, &pszOut, bReverse);
  if (nResult != VESK_OK) return SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, nResult);
  SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_OK);
  // Only 'A' to 'F' occur as letters, so shifting them is enough: byte 0xAB yields "AB", or "ab"
  // here.
  if (!bUpperCase) {
    for (char *p = pszOut; *p != '\0'; ++p) {
      if (*p >= 'A' && *p <= 'F') *p = static_cast<char>(*p - 'A' + 'a');
    }
  }
  *ppszString = pszOut;
  return VESK_OK;
}

unsigned int GenRandomData(unsigned char *pbyRandomData, int nRandomDataSize, bool bNonZero) {
  if (pbyRandomData == nullptr) return SIP_TRACE_STEP("Check pbyRandomData", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pbyRandomData", VESK_OK);
  if (nRandomDataSize < 1) return SIP_TRACE_STEP("Check nRandomDataSize", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check nRandomDataSize", VESK_OK);

  // The library seeds its generator from the operating system; nothing is added here.
  if (RAND_status() != 1) return SIP_TRACE_STEP("RAND_status", VESK_ERR_FAILED);
  SIP_TRACE_STEP("RAND_status", VESK_OK);
  if (RAND_bytes(pbyRandomData, nRandomDataSize) != 1) {
    // A failed draw wipes the buffer, so a caller that ignores the result does not get partly
    // random bytes.
    OPENSSL_cleanse(pbyRandomData, static_cast<size_t>(nRandomDataSize));
    return SIP_TRACE_STEP("RAND_bytes", VESK_ERR_FAILED);
  }
  SIP_TRACE_STEP("RAND_bytes", VESK_OK);
  // Without bNonZero the draw is returned as it is, zeros included.
  if (!bNonZero) return VESK_OK;

  // Every zero byte is replaced by a fresh draw of the same generator, drawn again while it is
  // zero: the bytes stay uniform over 1..255 and unpredictable.
  unsigned char byFresh[64];
  const ScopedCleanse wipeFresh(byFresh, sizeof(byFresh));
  // Each round counts the remaining zeros, draws at most 64 fresh bytes and puts them into the
  // zero positions in order; a fresh zero is counted again next round. Example: 100 bytes with 70
  // zeros get 64 replaced in the first round and the other 6 in the next.
  for (int nRound = 0; nRound < kNonZeroRounds; ++nRound) {
    int nZeros = 0;
    for (int i = 0; i < nRandomDataSize; ++i) nZeros += pbyRandomData[i] == 0 ? 1 : 0;
    if (nZeros == 0) return VESK_OK;
    const int nDraw = nZeros < static_cast<int>(sizeof(byFresh)) ? nZeros : static_cast<int>(sizeof(byFresh));
    // A failed draw leaves the loop and falls through to the wipe and failure below.
    if (RAND_bytes(byFresh, nDraw) != 1) break;
    int nNext = 0;
    for (int i = 0; i < nRandomDataSize && nNext < nDraw; ++i) {
      if (pbyRandomData[i] == 0) pbyRandomData[i] = byFresh[nNext++];
    }
  }
  // Reached after 16 rounds that still leave a zero, or after a failed draw. The buffer is wiped
  // so that output holding zeros or partial replacements is not used.
  OPENSSL_cleanse(pbyRandomData, static_cast<size_t>(nRandomDataSize));
  return SIP_TRACE_STEP("RAND_bytes for non-zero bytes", VESK_ERR_FAILED);
}

unsigned int RSA_Encrypt_ByPubKey(unsigned char *pbyPubKey, int nPubKeySize,
                                  unsigned char *pbyPlainData, int nPlainDataSize,
                                  unsigned char **ppbyEncryptedData, int *pnEncryptedDataSize,
                                  int nPadding) {
  // A zero-length plaintext is accepted as long as its pointer is not null.
  if (pbyPlainData == nullptr || nPlainDataSize < 0)
    return SIP_TRACE_STEP("Check pbyPlainData", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pbyPlainData", VESK_OK);
  if (ppbyEncryptedData == nullptr || pnEncryptedDataSize == nullptr)
    return SIP_TRACE_STEP("Check ppbyEncryptedData", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check ppbyEncryptedData", VESK_OK);
  if (pbyPubKey == nullptr || nPubKeySize < 1)
    return SIP_TRACE_STEP("Check pbyPubKey", VESK_ERR_INVALID_ARG);

  PkeyPtr pKey;
  // ParseRSAPublicKey has already traced the failure, so this return adds no trace line.
  if (ParseRSAPublicKey(__func__, pbyPubKey, nPubKeySize, &pKey) != VESK_OK) return VESK_ERR_FAILED;
  // For an RSA key this is the modulus size in bytes, which is also the ciphertext size. A
  // 1024-bit key gives 128 and passes; a 512-bit key gives 64 and is refused.
  const int nKeyBytes = EVP_PKEY_get_size(pKey.get());
  if (nKeyBytes < kMinRSAModulusSize) return SIP_TRACE_STEP("RSA_size", VESK_ERR_FAILED);
  SIP_TRACE_STEP("RSA_size", VESK_OK);

  // The output is sized to the modulus because RSA public encryption writes a whole modulus-length
  // block.
  WipedBuffer output(static_cast<size_t>(nKeyBytes));
  if (output.get() == nullptr) return SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
  SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_OK);
  // The toolkit's RSA public-key operation; the lines keep the name of the call it stood for.
  const int nResult =
      RSAPublicKeyEncrypt(pKey.get(), nPadding, pbyPlainData, nPlainDataSize, output.get());
  TRACE(TRACE_LEVEL_INFO, "RSA_public_encrypt, nResult is %d", nResult);
  // Any result other than a full block is a failure, and the error queue is cleared so that it
  // does not surface in later calls.
  if (nResult != nKeyBytes) {
    ERR_clear_error();
    return SIP_TRACE_STEP("RSA_public_encrypt", VESK_ERR_ENCRYPT_FAILED);
  }
  SIP_TRACE_STEP("RSA_public_encrypt", VESK_OK);

  *ppbyEncryptedData = output.release();
  *pnEncryptedDataSize = nKeyBytes;
  return VESK_OK;
}

unsigned int SM4EncryptByPin_CBC(unsigned char *pbyData, int nDataSize, unsigned char *pbyPin,
                                 int nPinSize, unsigned char **ppbyOutData, int *pnOutDataSize) {
  // __func__ passes this function's name, so the shared helper traces under the public operation's
  // name.
  return SM4ByPin(true, pbyData, nDataSize, pbyPin, nPinSize, ppbyOutData, pnOutDataSize, __func__);
}

unsigned int SM4DecryptByPin_CBC(unsigned char *pbyData, int nDataSize, unsigned char *pbyPin,
                                 int nPinSize, unsigned char **ppbyOutData, int *pnOutDataSize) {
  return SM4ByPin(false, pbyData, nDataSize, pbyPin, nPinSize, ppbyOutData, pnOutDataSize,
                  __func__);
}

unsigned int SM2_Encrypt_C1C3C2(unsigned char *pbyPlainData, int nPlainDataSize,
                                unsigned char *pbyPubKeyX, int nPubKeyXSize,
                                unsigned char *pbyPubKeyY, int nPubKeyYSize,
                                unsigned char **ppbyEncryptedData, int *pnEncryptedDataSize) {
  // The raw encryption writes 97 + n bytes for n plain bytes and reads 32 bytes of each
  // coordinate: sizes are checked before anything is allocated.
  if (pbyPlainData == nullptr || nPlainDataSize < 1 ||
      static_cast<unsigned int>(nPlainDataSize) > SM2_MAX_PLAIN_DATA_SIZE)
    return SIP_TRACE_STEP("Check pbyPlainData and nPlainDataSize", VESK_ERR_INVALID_ARG);
  // Each coordinate must be exactly 32 bytes because CoordinateToBN reads kSM2CoordinateSize bytes
  // whatever size is given.
  if (pbyPubKeyX == nullptr || nPubKeyXSize != kSM2CoordinateSize || pbyPubKeyY == nullptr ||
      nPubKeyYSize != kSM2CoordinateSize)
    return SIP_TRACE_STEP("Check public key X and Y", VESK_ERR_INVALID_ARG);
  if (ppbyEncryptedData == nullptr || pnEncryptedDataSize == nullptr)
    return SIP_TRACE_STEP("Check ppbyEncryptedData and pnEncryptedDataSize", VESK_ERR_INVALID_ARG);

  SecretBnPtr pX, pY;
  unsigned int nResult;
  if ((nResult = CoordinateToBN(__func__, "BN_new(PubKeyX)", "_SM2_Bytes2BN(PubKeyX)", pbyPubKeyX,
                                &pX)) != VESK_OK ||
      (nResult = CoordinateToBN(__func__, "BN_new(PubKeyY)", "_SM2_Bytes2BN(PubKeyY)", pbyPubKeyY,
                                &pY)) != VESK_OK)
    return nResult;
  // The point must lie on the SM2 curve before it is used as a public key, so coordinates that
  // form no curve point are refused before encryption.
  if (cryptoext::_SM2_point_is_on_curve(pX.get(), pY.get(), kSM2CurveNID) != 1)
    return SIP_TRACE_STEP("_SM2_point_is_on_curve", VESK_ERR_FAILED);
  SIP_TRACE_STEP("_SM2_point_is_on_curve", VESK_OK);

  const size_t nPlain = static_cast<size_t>(nPlainDataSize);
  // For 16 plain bytes the raw output is 16 + 97 = 113 bytes: 0x04, then x1 and y1 (32 bytes
  // each), C3 (32) and C2 (16).
  WipedBuffer raw(nPlain + SM2_CIPHER_OVERHEAD);
  if (raw.get() == nullptr) return SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
  SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_OK);
  if (_SM2_encrypt_v2(kSM2CurveNID, pbyPlainData, static_cast<unsigned int>(nPlainDataSize),
                      pX.get(), pY.get(), raw.get()) != 1)
    return SIP_TRACE_STEP("_SM2_encrypt_v2(C1C3C2)", VESK_ERR_FAILED);
  SIP_TRACE_STEP("_SM2_encrypt_v2(C1C3C2)", VESK_OK);

  // Drop the leading 0x04: x1 || y1 || C3 || C2.
  WipedBuffer output(nPlain + SM2_CIPHER_OVERHEAD - 1);
  if (output.get() == nullptr) return SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
  SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_OK);
  // All but the first byte are copied, so the 16-byte example returns 112 bytes.
  memcpy(output.get(), raw.get() + 1, nPlain + SM2_CIPHER_OVERHEAD - 1);
  *ppbyEncryptedData = output.release();
  *pnEncryptedDataSize = nPlainDataSize + static_cast<int>(SM2_CIPHER_OVERHEAD) - 1;
  return VESK_OK;
}

unsigned int SM2_Encrypt_C1C3C2_ASN1(unsigned char *pbyPlainData, int nPlainDataSize,
                                     unsigned char *pbyPubKeyX, int nPubKeyXSize,
                                     unsigned char *pbyPubKeyY, int nPubKeyYSize,
                                     unsigned char **ppbyEncryptedData, int *pnEncryptedDataSize) {
  // Only the outputs are checked here; the other arguments go to SM2_Encrypt as they are.
  if (ppbyEncryptedData == nullptr || pnEncryptedDataSize == nullptr)
    return SIP_TRACE_STEP("Check ppbyEncryptedData and pnEncryptedDataSize", VESK_ERR_INVALID_ARG);
  unsigned char *pbyRaw = nullptr;
  int nRawSize = 0;
  // By its trace text, SM2_Encrypt gives the C1C2C3 form, which Encode_SM2Cipher then turns into
  // the ASN.1 C1C3C2 encoding written to the outputs.
  unsigned int nResult = SM2_Encrypt(pbyPlainData, nPlainDataSize, pbyPubKeyX, nPubKeyXSize,
                                     pbyPubKeyY, nPubKeyYSize, &pbyRaw, &nRawSize);
  SIP_TRACE_STEP("SM2_Encrypt C1C2C3 for src data.", nResult);
  if (nResult != VESK_OK) return nResult;
  nResult = Encode_SM2Cipher(pbyRaw, nRawSize, ppbyEncryptedData, pnEncryptedDataSize);
  // The raw ciphertext is wiped and freed whether or not the encoding succeeded, before the result
  // is returned.
  SIPWipeDelete(pbyRaw, nRawSize);
  return SIP_TRACE_STEP("Encode_SM2Cipher C1C2C3 to C1C3C2 ASN1 DATA.", nResult);
}

unsigned int RSA_VerifyPKCS1SignatureByPublicKey(unsigned char *pbySrcData, int nSrcDataSize,
                                                 unsigned char *pbyPubKey, int nPubKeySize,
                                                 int nHashNID, unsigned char *pbySignature,
                                                 int nSignatureSize) {
  // Empty data is refused here, unlike in RSA_Encrypt_ByPubKey, which accepts a zero-length
  // plaintext.
  if (pbySrcData == nullptr || nSrcDataSize < 1)
    return SIP_TRACE_STEP("Check pbySrcData and nSrcDataSize", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pbySrcData and nSrcDataSize", VESK_OK);
  if (pbyPubKey == nullptr || nPubKeySize < 1)
    return SIP_TRACE_STEP("Check pbyPubKey and nPubKeySize", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pbyPubKey and nPubKeySize", VESK_OK);
  if (pbySignature == nullptr || nSignatureSize < 1)
    return SIP_TRACE_STEP("Check pbySignature and nSignatureSize", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pbySignature and nSignatureSize", VESK_OK);

  PkeyPtr pKey;
  // The key is parsed before hashing, so a bad key fails without the whole input being hashed.
  if (ParseRSAPublicKey(__func__, pbyPubKey, nPubKeySize, &pKey) != VESK_OK) return VESK_ERR_FAILED;

  unsigned char *pbyHash = nullptr;
  int nHashSize = 0;
  // The data is hashed once with nHashNID, and the same NID tells the verification which digest
  // algorithm the signature must name.
  unsigned int nResult = CalculateDataHash(pbySrcData, nSrcDataSize, nHashNID, &pbyHash, &nHashSize);
  SIP_TRACE_STEP("CalculateDataHash", nResult);
  if (nResult != VESK_OK) return nResult;
  const int nVerified =
      RSAVerifyDigestPKCS1(pKey.get(), nHashNID, pbyHash, static_cast<size_t>(nHashSize),
                           pbySignature, static_cast<size_t>(nSignatureSize));
  // The digest is freed before the outcome is checked, so both outcomes release it.
  delete[] pbyHash;
  // Every verification failure, whether a wrong key, a wrong hash choice or a damaged signature,
  // reports VESK_ERR_BAD_SIGNATURE after the error queue is cleared.
  if (nVerified != 1) {
    ERR_clear_error();
    return SIP_TRACE_STEP("RSA_verify", VESK_ERR_BAD_SIGNATURE);
  }
  return SIP_TRACE_STEP("RSA_verify", VESK_OK);
}
