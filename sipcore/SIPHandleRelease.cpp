// The release formats of a SIPHandle: the only forms in which the held value leaves the object.
//
// The value (or the Base64 of its SHA-1 digest) encrypted under a key and IV mixed from the
// server random Rs and the client random Rc; the client random encrypted under a server public
// key; the PIN block; the salted SM3 digest; and the comparison of two handles' values.
//
// Mixed key material, for the page's server to rebuild from both randoms:
//   SM4:        key = Rs[0..8)  || Rc[0..8)    IV = Rs[8..16)  || Rc[8..16)
//   triple DES: key = Rs[0..12) || Rc[0..12)   IV = Rs[12..16) || Rc[12..16)
//
// Every plain copy made here (the value, the randoms, the mixed key and IV, the PIN block, the
// digests of the value) is wiped before it is released, on every path.
#include <openssl/crypto.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include <cstring>

#include "Base64Utility.h"
#include "DataEncryption.h"
#include "DataSigning.h"
#include "RSADataEncryption.h"
#include "RSADataSigning.h"
#include "SIPCryptoUtility.h"
#include "SIPHandle.h"
#include "SIPHandleSteps.h"
#include "SIPResultCode.h"
#include "SIPTrace.h"
#include "VeskResultCodes.h"
#include "sm3.h"
#include "sm4.h"
#include "vesk_zlog.h"
#include "wiped_memory.h"

namespace {

using sipstep::CheckServerRandomSet;
using sipstep::CheckValueEntered;
using sipstep::kRandomSize;
using sipstep::kStepCheckServerRandom;
using sipstep::OwnedBytes;
using sipstep::OwnedText;
using cryptoext::ScopedCleanse;
using cryptoext::WipedBuffer;

// Sizes of the mixed key material.
constexpr int kSM4KeySize = static_cast<int>(cryptoext::kSm4KeyLength);
constexpr int kSM4IVSize = static_cast<int>(cryptoext::kSm4BlockSize);
constexpr int kDES3KeySize = 24;
constexpr int kDES3IVSize = 8;
// The PIN block and the most PIN characters it carries.
constexpr int kPinBlockSize = 8;
constexpr int kPinMaxDigits = 12;
// SM3 digests.
constexpr int kSM3HashSize = static_cast<int>(cryptoext::kSm3DigestLength);

// The salt of the salted SM3 digest, hashed without a terminator.
constexpr char kHashSalt[] = "wbrx_mesh_tolk";

// DecryptRandoms decrypts the server random into pRs and the client random into pRc, tracing
// the two steps under pszOperation; both must be 16 bytes (a server random of another length
// can be stored through DRUV_SetServerRandom, and the mixed keys read 16 bytes of each):
// VESK_ERR_INVALID_ARG otherwise.
[[nodiscard]] unsigned int DecryptRandoms(const char *pszOperation, SIPHandle *pHandle,
                                          WipedBuffer<> *pRs, WipedBuffer<> *pRc) {
  unsigned int nResult;
  if ((nResult = sipstep::DecryptHeld(pszOperation, "SymDecryptValue for server random", pHandle,
                                      pHandle->m_pbyServerRandom, pHandle->m_nServerRandomSize,
                                      pRs)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = sipstep::DecryptHeld(pszOperation, "SymDecryptValue for client random", pHandle,
                                      pHandle->m_pbyClientRandom, pHandle->m_nClientRandomSize,
                                      pRc)) != VESK_OK) {
    return nResult;
  }
  return SIPTraceCheck(pszOperation, "Check server random and client random size",
                       pRs->size() == kRandomSize && pRc->size() == kRandomSize,
                       VESK_ERR_INVALID_ARG);
}

// Each random gives half of the key and half of the IV; the buffers below hold either cipher's.
static_assert(kSM4KeySize / 2 + kSM4IVSize / 2 == kRandomSize &&
                  kDES3KeySize / 2 + kDES3IVSize / 2 == kRandomSize,
              "key and IV halves must take each random whole");
static_assert(kSM4KeySize <= kDES3KeySize && kDES3IVSize <= kSM4IVSize, "buffer sizes");

// MixKeyAndIV writes key = Rs[0..n) || Rc[0..n) and IV = Rs[n..16) || Rc[n..16).
void MixKeyAndIV(const unsigned char *pbyRs, const unsigned char *pbyRc, int n,
                 unsigned char *pbyKey, unsigned char *pbyIV) {
  const int nIVHalf = kRandomSize - n;
  memcpy(pbyKey, pbyRs, static_cast<size_t>(n));
  memcpy(pbyKey + n, pbyRc, static_cast<size_t>(n));
  memcpy(pbyIV, pbyRs + n, static_cast<size_t>(nIVHalf));
  memcpy(pbyIV + nIVHalf, pbyRc + n, static_cast<size_t>(nIVHalf));
}

// EncryptWithMixedKey encrypts nPlainSize bytes under the key and IV mixed from the two
// 16-byte randoms: SM4-CBC when bSM4, else triple-DES-CBC (both with PKCS#7 padding). The step
// is traced under pszOperation with the name pszStep; the callee's code is passed on.
[[nodiscard]] unsigned int EncryptWithMixedKey(const char *pszOperation, const char *pszStep,
                                               bool bSM4, const unsigned char *pbyRs,
                                               const unsigned char *pbyRc, unsigned char *pbyPlain,
                                               int nPlainSize, OwnedBytes *pEncrypted) {
  // Room for either cipher's key and IV.
  unsigned char key[kDES3KeySize], iv[kSM4IVSize];
  const ScopedCleanse wipeKey(key, sizeof(key)), wipeIV(iv, sizeof(iv));
  unsigned int nResult;
  if (bSM4) {
    MixKeyAndIV(pbyRs, pbyRc, kSM4KeySize / 2, key, iv);
    nResult = SM4_Encrypt_CBC(pbyPlain, nPlainSize, iv, kSM4IVSize, key, kSM4KeySize,
                              &pEncrypted->pbyData, &pEncrypted->nSize);
  } else {
    MixKeyAndIV(pbyRs, pbyRc, kDES3KeySize / 2, key, iv);
    nResult = SymEncrypt(NID_des_ede3_cbc, iv, key, kDES3KeySize, pbyPlain, nPlainSize,
                         &pEncrypted->pbyData, &pEncrypted->nSize);
  }
  return SIPTraceStep(pszOperation, pszStep, nResult);
}

// BuildPinBlock writes the 8-byte PIN block of the text: byte 0 the count n = min(length, 12),
// then the low four bits of each of the first n characters as nibbles (high nibble first),
// every other nibble 0xF. The PIN field of an ISO 9564-1 format-0 block, without the XOR with
// an account number.
void BuildPinBlock(const char *pszValue, int nValueLength, unsigned char pbyBlock[kPinBlockSize]) {
  const int n = nValueLength < kPinMaxDigits ? nValueLength : kPinMaxDigits;
  memset(pbyBlock, 0xFF, kPinBlockSize);
  pbyBlock[0] = static_cast<unsigned char>(n);
  for (int i = 0; i < n; ++i) {
    const unsigned char nibble = static_cast<unsigned char>(pszValue[i]) & 0x0F;
    unsigned char &byte = pbyBlock[1 + i / 2];
    if (i % 2 == 0) {
      byte = static_cast<unsigned char>((nibble << 4) | (byte & 0x0F));
    } else {
      byte = static_cast<unsigned char>((byte & 0xF0) | nibble);
    }
  }
}

}  // namespace

unsigned int SIPHandle::GetEncryptedValue(int nCipherType, int nOutputValueType,
                                          char **ppszEncryptedValue) {
  static const char *const kOp = "GetEncryptedValue";
  unsigned int nResult;
  if ((nResult = SIPTraceCheck(kOp, "Check ppszEncryptedValue", ppszEncryptedValue != nullptr,
                               VESK_ERR_INVALID_ARG)) != VESK_OK ||
      (nResult = CheckValueEntered(kOp, *this)) != VESK_OK ||
      (nResult = CheckServerRandomSet(kOp, kStepCheckServerRandom, *this)) != VESK_OK) {
    return nResult;
  }

  WipedBuffer<char> value;
  int nValueLength = 0;
  if ((nResult = sipstep::GetValueText(kOp, this, &value, &nValueLength)) != VESK_OK) {
    return nResult;
  }
  WipedBuffer rs, rc;
  if ((nResult = DecryptRandoms(kOp, this, &rs, &rc)) != VESK_OK) return nResult;

  // The plain text P: the value itself, or the Base64 text of its SHA-1 digest.
  WipedBuffer digest;
  WipedBuffer<char> digestText;
  unsigned char *pbyPlain = nullptr;
  int nPlainSize = 0;
  if (nOutputValueType == 1) {
    pbyPlain = reinterpret_cast<unsigned char *>(value.get());
    nPlainSize = nValueLength;
  } else if (nOutputValueType == 2) {
    nResult = CalculateDataHash(reinterpret_cast<unsigned char *>(value.get()), nValueLength,
                                NID_sha1, digest.out(), digest.size_out());
    if (SIPTraceStep(kOp, "CalculateDataHash", nResult) != VESK_OK) return nResult;
    nResult = Base64EncodeEx(digest.get(), static_cast<int>(digest.size()), digestText.text_out(),
                             nullptr, ATL_BASE64_FLAG_NOCRLF);
    if (SIPTraceStep(kOp, "Base64EncodeEx for sha1 src value", nResult) != VESK_OK) {
      return nResult;
    }
    pbyPlain = reinterpret_cast<unsigned char *>(digestText.get());
    nPlainSize = static_cast<int>(strlen(digestText.get()));
  } else {
    return SIPTraceStep(kOp, "Unknown output value type", SIP_ERR_OUTPUT_VALUE_TYPE);
  }

  OwnedBytes encrypted;
  const bool bSM4 = nCipherType != 0;
  if ((nResult = EncryptWithMixedKey(
           kOp, bSM4 ? "SM4_Encrypt_CBC for plain data" : "SymEncrypt for plain data", bSM4,
           rs.get(), rc.get(), pbyPlain, nPlainSize, &encrypted)) != VESK_OK) {
    return nResult;
  }
  return sipstep::HandOutBase64(kOp, "Base64EncodeEx", encrypted, ppszEncryptedValue);
}

unsigned int SIPHandle::GetEncryptedClientRandom(int nCipherType, char *pszBase64PublicKey,
                                                 int nStringType,
                                                 char **ppszEncryptedClientRandom) {
  static const char *const kOp = "GetEncryptedClientRandom";
  unsigned int nResult;
  if ((nResult = SIPTraceCheck(kOp, "Check pszBase64PublicKey", pszBase64PublicKey != nullptr,
                               VESK_ERR_INVALID_ARG)) != VESK_OK ||
      (nResult = SIPTraceCheck(kOp, "Check ppszEncryptedClientRandom",
                               ppszEncryptedClientRandom != nullptr, VESK_ERR_INVALID_ARG)) !=
          VESK_OK) {
    return nResult;
  }

  // The key bytes K, from hexadecimal or Base64 text.
  const bool bSM2 = nCipherType != 0;
  OwnedBytes key;
  if (nStringType != 0) {
    nResult = ConvertStringToBinaryData(pszBase64PublicKey, &key.pbyData, &key.nSize, false);
  } else {
    const int nTextLength = sipstep::TextLength(pszBase64PublicKey);
    nResult = nTextLength < 0 ? VESK_ERR_INVALID_ARG
                              : Base64DecodeEx(pszBase64PublicKey, nTextLength, &key.pbyData,
                                               &key.nSize);
  }
  TRACE(TRACE_LEVEL_INFO, "nStringType is %d", nStringType);
  if (SIPTraceStep(kOp,
                   "convert pszPublicKey to pbyPublicKey for serverPublicKey(string)'",
                   nResult) != VESK_OK ||
      (nResult = sipstep::CheckSM2PublicKeySize(kOp, bSM2, key)) != VESK_OK) {
    return nResult;
  }

  WipedBuffer rc;
  OwnedBytes encrypted;
  if ((nResult = sipstep::DecryptHeld(kOp, "SymDecryptValue for client random data", this,
                                      m_pbyClientRandom, m_nClientRandomSize, &rc)) != VESK_OK ||
      (nResult = sipstep::EncryptUnderPublicKey(
           kOp, bSM2, "SM2_Encrypt_C1C3C2 for client Random", "RSA_Encrypt for client Random",
           RSA_PKCS1_PADDING, key, rc.get(), static_cast<int>(rc.size()), &encrypted)) != VESK_OK) {
    return nResult;
  }
  return sipstep::HandOutBase64(kOp, "Base64EncodeEx for encrypted client Random", encrypted,
                                ppszEncryptedClientRandom);
}

unsigned int SIPHandle::GetEncryptedValueWithPinPublicKey(int nCipherType, char *pszPinPublicKey,
                                                          char **ppszEncryptedValue) {
  static const char *const kOp = "GetEncryptedValueWithPinPublicKey";
  unsigned int nResult;
  if ((nResult = SIPTraceCheck(kOp, "Check pszPinPublicKey", pszPinPublicKey != nullptr,
                               VESK_ERR_INVALID_ARG)) != VESK_OK ||
      (nResult = SIPTraceCheck(kOp, "Check ppszEncryptedValue", ppszEncryptedValue != nullptr,
                               VESK_ERR_INVALID_ARG)) != VESK_OK ||
      (nResult = CheckValueEntered(kOp, *this)) != VESK_OK ||
      (nResult = CheckServerRandomSet(kOp, kStepCheckServerRandom, *this)) != VESK_OK) {
    return nResult;
  }

  // SM2 and SM4 only for cipher type 1; every other type takes RSA and triple DES.
  const bool bSM2 = nCipherType == 1;
  OwnedBytes key;
  if ((nResult = sipstep::DecodeHex(kOp, "ConvertStringToBinaryData for pinPublicKey",
                                    pszPinPublicKey, &key)) != VESK_OK ||
      (nResult = sipstep::CheckSM2PublicKeySize(kOp, bSM2, key)) != VESK_OK) {
    return nResult;
  }

  WipedBuffer<char> value;
  int nValueLength = 0;
  WipedBuffer rs, rc;
  if ((nResult = sipstep::GetValueText(kOp, this, &value, &nValueLength)) != VESK_OK ||
      (nResult = DecryptRandoms(kOp, this, &rs, &rc)) != VESK_OK) {
    return nResult;
  }

  unsigned char pinBlock[kPinBlockSize];
  const ScopedCleanse wipePinBlock(pinBlock, sizeof(pinBlock));
  BuildPinBlock(value.get(), nValueLength, pinBlock);

  OwnedBytes encryptedPin;
  if ((nResult = sipstep::EncryptUnderPublicKey(kOp, bSM2, "SM2_Encrypt_C1C3C2 pin Mode",
                                                "RSA_Encrypt Pin Mode", RSA_PKCS1_PADDING, key,
                                                pinBlock, kPinBlockSize, &encryptedPin)) !=
      VESK_OK) {
    return nResult;
  }

  OwnedText pinText;
  nResult = ConvertBinaryDataToString(encryptedPin.pbyData, encryptedPin.nSize, true, false,
                                      &pinText.pszText);
  if (SIPTraceStep(kOp, "ConvertBinaryDataToString for encrypted pin string", nResult) !=
      VESK_OK) {
    return nResult;
  }

  OwnedBytes encrypted;
  if ((nResult = EncryptWithMixedKey(
           kOp, bSM2 ? "SM4_Encrypt_CBC for PIN encrypted data" : "SymEncrypt for plain data",
           bSM2, rs.get(), rc.get(), reinterpret_cast<unsigned char *>(pinText.pszText),
           static_cast<int>(strlen(pinText.pszText)), &encrypted)) != VESK_OK) {
    return nResult;
  }
  return sipstep::HandOutBase64(kOp, "Base64EncodeEx", encrypted, ppszEncryptedValue);
}

unsigned int SIPHandle::GetBase64HashValue(unsigned char *pbyPinPublicKey, int nPinPublicKeySize,
                                           char **ppszBase64HashValue) {
  static const char *const kOp = "GetBase64HashValue";
  unsigned int nResult;
  if ((nResult = SIPTraceCheck(kOp, "Check pszPinPublicKey",
                               pbyPinPublicKey != nullptr && nPinPublicKeySize > 0,
                               VESK_ERR_INVALID_ARG)) != VESK_OK ||
      (nResult = SIPTraceCheck(kOp, "Check ppszBase64HashValue", ppszBase64HashValue != nullptr,
                               VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }

  WipedBuffer<char> value;
  int nValueLength = 0;
  if ((nResult = sipstep::GetValueText(kOp, this, &value, &nValueLength)) != VESK_OK) {
    return nResult;
  }

  // h = SM3(SM3(key bytes) || SM3(value) || SM3(salt)).
  unsigned char parts[3 * kSM3HashSize], hash[kSM3HashSize];
  const ScopedCleanse wipeParts(parts, sizeof(parts)), wipeHash(hash, sizeof(hash));
  unsigned char *const pbyParts[] = {pbyPinPublicKey, reinterpret_cast<unsigned char *>(value.get()),
                                     reinterpret_cast<unsigned char *>(const_cast<char *>(kHashSalt))};
  const int nPartSizes[] = {nPinPublicKeySize, nValueLength,
                            static_cast<int>(sizeof(kHashSalt) - 1)};
  for (size_t i = 0; i < 3; ++i) {
    nResult = CalculateSM3Hash(pbyParts[i], nPartSizes[i], nullptr, nullptr,
                               parts + static_cast<ptrdiff_t>(i) * kSM3HashSize, false);
    if (SIPTraceStep(kOp, "CalculateSM3Hash", nResult) != VESK_OK) return nResult;
  }
  nResult = CalculateSM3Hash(parts, 3 * kSM3HashSize, nullptr, nullptr, hash, false);
  if (SIPTraceStep(kOp, "CalculateSM3Hash", nResult) != VESK_OK) return nResult;

  nResult = Base64EncodeEx(hash, kSM3HashSize, ppszBase64HashValue, nullptr, ATL_BASE64_FLAG_NONE);
  return SIPTraceStep(kOp, "Base64EncodeEx", nResult);
}

unsigned int SIPHandle::GetTempEncryptValueWithRandomKey(unsigned char *pbyRandom,
                                                         int nRandomSize,
                                                         unsigned char **ppbyTempEncryptedValue,
                                                         int *pnTempEncryptedValueSize) {
  static const char *const kOp = "GetTempEncryptValueWithRandomKey";
  unsigned int nResult;
  if ((nResult = SIPTraceCheck(kOp, "Check pbyRandom and nRandomSize",
                               pbyRandom != nullptr && nRandomSize > 0, VESK_ERR_INVALID_ARG)) !=
          VESK_OK ||
      (nResult = SIPTraceCheck(kOp, "Check ppbyTempEncryptedValue and pnTempEncryptedValueSize",
                               ppbyTempEncryptedValue != nullptr &&
                                   pnTempEncryptedValueSize != nullptr,
                               VESK_ERR_INVALID_ARG)) != VESK_OK ||
      (nResult = CheckValueEntered(kOp, *this)) != VESK_OK) {
    return nResult;
  }

  WipedBuffer value;
  nResult = GetSrcValue(value.out(), value.size_out());
  if (nResult == VESK_OK && value.get() == nullptr) nResult = SIP_ERR_NO_VALUE;
  if (SIPTraceStep(kOp, "GetSrcValue", nResult) != VESK_OK) return nResult;

  // The storage key mixed from the foreign key, as GetTempRandomdData mixes a handle's own.
  WipedBuffer mixedKey(static_cast<size_t>(nRandomSize));
  if (mixedKey == nullptr) return SIPTraceStep(kOp, SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
  sipstep::MixStorageKey(pbyRandom, nRandomSize, mixedKey.get());

  nResult = SM4EncryptByPin_CBC(value.get(), static_cast<int>(value.size()), mixedKey.get(),
                                nRandomSize, ppbyTempEncryptedValue, pnTempEncryptedValueSize);
  return SIPTraceStep(kOp, "SM4EncryptByPin_CBC",
                      nResult == VESK_OK ? VESK_OK : VESK_ERR_ENCRYPT_FAILED);
}

unsigned int SIPHandle::CheckInputValueMatch(SIPHandle *pSrcSIPHandle, unsigned char *pIsMatch) {
  static const char *const kOp = "CheckInputValueMatch";
  unsigned int nResult;
  if ((nResult = SIPTraceCheck(kOp, "Check pSrcSIPHandle", pSrcSIPHandle != nullptr,
                               VESK_ERR_INVALID_ARG)) != VESK_OK ||
      (nResult = SIPTraceCheck(kOp, "Check pIsMatch", pIsMatch != nullptr,
                               VESK_ERR_INVALID_ARG)) != VESK_OK ||
      (nResult = CheckValueEntered(kOp, *this)) != VESK_OK) {
    return nResult;
  }

  // The source's value under this handle's key: equal cipher texts mean equal values, as the
  // storage cipher is deterministic for one key.
  OwnedBytes encrypted;
  nResult = pSrcSIPHandle->GetTempEncryptValueWithRandomKey(
      m_pbySessionKey, m_nSessionKeySize, &encrypted.pbyData, &encrypted.nSize);
  if (SIPTraceStep(kOp, "GetTempEncryptValueWithRandomKey", nResult) != VESK_OK) return nResult;

  *pIsMatch = (encrypted.nSize == m_nTempEncryptedValueSize &&
               CRYPTO_memcmp(encrypted.pbyData, m_pbyTempEncryptedValue,
                             static_cast<size_t>(m_nTempEncryptedValueSize)) == 0)
                  ? 1
                  : 0;
  return VESK_OK;
}
