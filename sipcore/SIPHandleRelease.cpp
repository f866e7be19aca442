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

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "Base64Utility.h"
#include "DataEncryption.h"
#include "DataSigning.h"
#include "RSADataEncryption.h"
#include "RSADataSigning.h"
#include "SIPCryptoUtility.h"
#include "SIPHandle.h"
#include "SIPResultCode.h"
#include "SIPTrace.h"
#include "VeskResultCodes.h"
#include "vesk_zlog.h"

namespace {

// Sizes of the randoms and of the mixed key material.
constexpr int kRandomSize = 16;
constexpr int kSM4KeySize = 16;
constexpr int kSM4IVSize = 16;
constexpr int kDES3KeySize = 24;
constexpr int kDES3IVSize = 8;
// An SM2 public key is X || Y, 32 bytes each.
constexpr int kSM2CoordinateSize = 32;
constexpr int kSM2PublicKeySize = 2 * kSM2CoordinateSize;
// The PIN block and the most PIN characters it carries.
constexpr int kPinBlockSize = 8;
constexpr int kPinMaxDigits = 12;
// SM3 digests.
constexpr int kSM3HashSize = 32;
// Crypto-library numbers of the digests and the cipher used here.
constexpr int kNidSHA1 = 64;
constexpr int kNidDES3CBC = 44;
// Padding argument of RSA_Encrypt_ByPubKey: PKCS#1 v1.5.
constexpr int kRSAPkcs1Padding = 1;

// The salt of the salted SM3 digest, hashed without a terminator.
constexpr char kHashSalt[] = "wbrx_mesh_tolk";

// A fixed-size stack buffer for secrets, wiped when it goes out of scope.
template <size_t N>
struct SecretArray {
  unsigned char data[N] = {};
  ~SecretArray() { OPENSSL_cleanse(data, N); }
};

// A growable buffer for secrets, wiped when it goes out of scope. Sized once, never grown
// after secrets are in it (a reallocation would leave an unwiped copy).
class SecretVector {
 public:
  explicit SecretVector(size_t n) : m_vtrData(n) {}
  ~SecretVector() {
    if (!m_vtrData.empty()) OPENSSL_cleanse(m_vtrData.data(), m_vtrData.size());
  }
  SecretVector(const SecretVector &) = delete;
  SecretVector &operator=(const SecretVector &) = delete;
  unsigned char *data() { return m_vtrData.data(); }
  int size() const { return static_cast<int>(m_vtrData.size()); }

 private:
  std::vector<unsigned char> m_vtrData;
};

// Public (non-secret) bytes handed out by a callee through an out-parameter.
struct OwnedBytes {
  unsigned char *pbyData = nullptr;
  int nSize = 0;
  ~OwnedBytes() { delete[] pbyData; }
};

// A text handed out by a callee through an out-parameter.
struct OwnedText {
  char *pszText = nullptr;
  ~OwnedText() { delete[] pszText; }
};

// TraceCheck writes the line of a checking step of pszOperation: success when bPassed, else
// the failure line with nFailure. Returns 0 or nFailure.
unsigned int TraceCheck(const char *pszOperation, const char *pszStep, bool bPassed,
                        unsigned int nFailure) {
  return SIPTraceStep(pszOperation, pszStep, bPassed ? VESK_OK : nFailure);
}

// GetValueText hands out the value as text (up to its first zero byte) with its length.
// Absent or empty: SIP_ERR_NO_VALUE, so that no release format is ever made of an empty
// value and reported as success. Traced as step "GetSrcValue" of pszOperation.
unsigned int GetValueText(const char *pszOperation, SIPHandle *pHandle, SIPSecretText *pValue,
                          int *pnValueLength) {
  unsigned int nResult = pHandle->GetSrcValue(pValue->out());
  if (nResult == VESK_OK) {
    const size_t nLength = pValue->get() != nullptr ? strlen(pValue->get()) : 0;
    if (nLength == 0 || nLength > static_cast<size_t>(INT_MAX)) {
      nResult = SIP_ERR_NO_VALUE;
    } else {
      *pnValueLength = static_cast<int>(nLength);
    }
  }
  return SIPTraceStep(pszOperation, "GetSrcValue", nResult);
}

// DecryptRandoms decrypts the server random into pRs and the client random into pRc, tracing
// the two steps under pszOperation; both must be 16 bytes (a server random of another length
// can be stored through DRUV_SetServerRandom, and the mixed keys read 16 bytes of each):
// VESK_ERR_INVALID_ARG otherwise.
unsigned int DecryptRandoms(const char *pszOperation, SIPHandle *pHandle, SIPSecretBytes *pRs,
                            SIPSecretBytes *pRc) {
  unsigned int nResult = pHandle->SymDecryptValue(
      pHandle->m_pbyServerRandom, pHandle->m_nServerRandomSize, pRs->out(), pRs->size_out());
  if (SIPTraceStep(pszOperation, "SymDecryptValue for server random", nResult) != VESK_OK) {
    return nResult;
  }
  nResult = pHandle->SymDecryptValue(pHandle->m_pbyClientRandom, pHandle->m_nClientRandomSize,
                                     pRc->out(), pRc->size_out());
  if (SIPTraceStep(pszOperation, "SymDecryptValue for client random", nResult) != VESK_OK) {
    return nResult;
  }
  return TraceCheck(pszOperation, "Check server random and client random size",
                    pRs->size() == kRandomSize && pRc->size() == kRandomSize,
                    VESK_ERR_INVALID_ARG);
}

// EncryptWithMixedKey encrypts nPlainSize bytes under the key and IV mixed from the two
// 16-byte randoms: SM4-CBC when bSM4, else triple-DES-CBC (both with PKCS#7 padding). The step
// is traced under pszOperation with the name pszStep; the callee's code is passed on.
unsigned int EncryptWithMixedKey(const char *pszOperation, const char *pszStep, bool bSM4,
                                 const unsigned char *pbyRs, const unsigned char *pbyRc,
                                 unsigned char *pbyPlain, int nPlainSize,
                                 unsigned char **ppbyEncrypted, int *pnEncryptedSize) {
  unsigned int nResult;
  if (bSM4) {
    SecretArray<kSM4KeySize> key;
    SecretArray<kSM4IVSize> iv;
    memcpy(key.data, pbyRs, 8);
    memcpy(key.data + 8, pbyRc, 8);
    memcpy(iv.data, pbyRs + 8, 8);
    memcpy(iv.data + 8, pbyRc + 8, 8);
    nResult = SM4_Encrypt_CBC(pbyPlain, nPlainSize, iv.data, kSM4IVSize, key.data, kSM4KeySize,
                              ppbyEncrypted, pnEncryptedSize);
  } else {
    SecretArray<kDES3KeySize> key;
    SecretArray<kDES3IVSize> iv;
    memcpy(key.data, pbyRs, 12);
    memcpy(key.data + 12, pbyRc, 12);
    memcpy(iv.data, pbyRs + 12, 4);
    memcpy(iv.data + 4, pbyRc + 12, 4);
    nResult = SymEncrypt(kNidDES3CBC, iv.data, key.data, kDES3KeySize, pbyPlain, nPlainSize,
                         ppbyEncrypted, pnEncryptedSize);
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

// TextLength: strlen as an int, or -1 when the text is too long for an int count.
int TextLength(const char *pszText) {
  const size_t nLength = strlen(pszText);
  return nLength > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(nLength);
}

}  // namespace

unsigned int SIPHandle::GetEncryptedValue(int nCipherType, int nOutputValueType,
                                          char **ppszEncryptedValue) {
  static const char *const kOp = "GetEncryptedValue";
  unsigned int nResult;
  if ((nResult = TraceCheck(kOp, "Check ppszEncryptedValue", ppszEncryptedValue != nullptr,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check m_pbyTempEncryptedValue and m_nTempEncryptedValueSize",
                            m_pbyTempEncryptedValue != nullptr && m_nTempEncryptedValueSize > 0,
                            SIP_ERR_NO_VALUE)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check m_pbyServerRandom and m_nServerRandomSize",
                            m_pbyServerRandom != nullptr && m_nServerRandomSize > 0,
                            SIP_ERR_NO_SERVER_RANDOM)) != VESK_OK) {
    return nResult;
  }

  SIPSecretText value;
  int nValueLength = 0;
  if ((nResult = GetValueText(kOp, this, &value, &nValueLength)) != VESK_OK) return nResult;
  SIPSecretBytes rs, rc;
  if ((nResult = DecryptRandoms(kOp, this, &rs, &rc)) != VESK_OK) return nResult;

  // The plain text P: the value itself, or the Base64 text of its SHA-1 digest.
  SIPSecretBytes digest;
  SIPSecretText digestText;
  unsigned char *pbyPlain = nullptr;
  int nPlainSize = 0;
  if (nOutputValueType == 1) {
    pbyPlain = reinterpret_cast<unsigned char *>(value.get());
    nPlainSize = nValueLength;
  } else if (nOutputValueType == 2) {
    nResult = CalculateDataHash(reinterpret_cast<unsigned char *>(value.get()), nValueLength,
                                kNidSHA1, digest.out(), digest.size_out());
    if (SIPTraceStep(kOp, "CalculateDataHash", nResult) != VESK_OK) return nResult;
    nResult = Base64EncodeEx(digest.get(), digest.size(), digestText.out(), nullptr,
                             ATL_BASE64_FLAG_NOCRLF);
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
           rs.get(), rc.get(), pbyPlain, nPlainSize, &encrypted.pbyData, &encrypted.nSize)) !=
      VESK_OK) {
    return nResult;
  }

  nResult = Base64EncodeEx(encrypted.pbyData, encrypted.nSize, ppszEncryptedValue, nullptr,
                           ATL_BASE64_FLAG_NOCRLF);
  return SIPTraceStep(kOp, "Base64EncodeEx", nResult);
}

unsigned int SIPHandle::GetEncryptedClientRandom(int nCipherType, char *pszBase64PublicKey,
                                                 int nStringType,
                                                 char **ppszEncryptedClientRandom) {
  static const char *const kOp = "GetEncryptedClientRandom";
  unsigned int nResult;
  if ((nResult = TraceCheck(kOp, "Check pszBase64PublicKey", pszBase64PublicKey != nullptr,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check ppszEncryptedClientRandom",
                            ppszEncryptedClientRandom != nullptr, VESK_ERR_INVALID_ARG)) !=
      VESK_OK) {
    return nResult;
  }

  // The key bytes K, from hexadecimal or Base64 text.
  OwnedBytes key;
  if (nStringType != 0) {
    nResult = ConvertStringToBinaryData(pszBase64PublicKey, &key.pbyData, &key.nSize, false);
  } else {
    const int nTextLength = TextLength(pszBase64PublicKey);
    nResult = nTextLength < 0 ? VESK_ERR_INVALID_ARG
                              : Base64DecodeEx(pszBase64PublicKey, nTextLength, &key.pbyData,
                                               &key.nSize);
  }
  TRACE(TRACE_LEVEL_INFO, "nStringType is %d", nStringType);
  if (SIPTraceStep(kOp,
                   "convert pszPublicKey to pbyPublicKey for serverPublicKey(string)'",
                   nResult) != VESK_OK) {
    return nResult;
  }
  // The SM2 path reads X and Y, 32 bytes each: a shorter key is refused.
  if (nCipherType != 0 &&
      (nResult = TraceCheck(kOp, "Check SM2 public key size", key.nSize >= kSM2PublicKeySize,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }

  SIPSecretBytes rc;
  nResult = SymDecryptValue(m_pbyClientRandom, m_nClientRandomSize, rc.out(), rc.size_out());
  if (SIPTraceStep(kOp, "SymDecryptValue for client random data", nResult) != VESK_OK) {
    return nResult;
  }

  OwnedBytes encrypted;
  if (nCipherType != 0) {
    nResult = SM2_Encrypt_C1C3C2(rc.get(), rc.size(), key.pbyData, kSM2CoordinateSize,
                                 key.pbyData + kSM2CoordinateSize, kSM2CoordinateSize,
                                 &encrypted.pbyData, &encrypted.nSize);
    if (SIPTraceStep(kOp, "SM2_Encrypt_C1C3C2 for client Random", nResult) != VESK_OK) {
      return nResult;
    }
  } else {
    nResult = RSA_Encrypt_ByPubKey(key.pbyData, key.nSize, rc.get(), rc.size(),
                                   &encrypted.pbyData, &encrypted.nSize, kRSAPkcs1Padding);
    if (SIPTraceStep(kOp, "RSA_Encrypt for client Random", nResult) != VESK_OK) return nResult;
  }

  nResult = Base64EncodeEx(encrypted.pbyData, encrypted.nSize, ppszEncryptedClientRandom,
                           nullptr, ATL_BASE64_FLAG_NOCRLF);
  return SIPTraceStep(kOp, "Base64EncodeEx for encrypted client Random", nResult);
}

unsigned int SIPHandle::GetEncryptedValueWithPinPublicKey(int nCipherType, char *pszPinPublicKey,
                                                          char **ppszEncryptedValue) {
  static const char *const kOp = "GetEncryptedValueWithPinPublicKey";
  unsigned int nResult;
  if ((nResult = TraceCheck(kOp, "Check pszPinPublicKey", pszPinPublicKey != nullptr,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check ppszEncryptedValue", ppszEncryptedValue != nullptr,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check m_pbyTempEncryptedValue and m_nTempEncryptedValueSize",
                            m_pbyTempEncryptedValue != nullptr && m_nTempEncryptedValueSize > 0,
                            SIP_ERR_NO_VALUE)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check m_pbyServerRandom and m_nServerRandomSize",
                            m_pbyServerRandom != nullptr && m_nServerRandomSize > 0,
                            SIP_ERR_NO_SERVER_RANDOM)) != VESK_OK) {
    return nResult;
  }

  // SM2 and SM4 only for cipher type 1; every other type takes RSA and triple DES.
  const bool bSM2 = nCipherType == 1;
  OwnedBytes key;
  nResult = ConvertStringToBinaryData(pszPinPublicKey, &key.pbyData, &key.nSize, false);
  if (SIPTraceStep(kOp, "ConvertStringToBinaryData for pinPublicKey", nResult) != VESK_OK) {
    return nResult;
  }
  if (bSM2 && (nResult = TraceCheck(kOp, "Check SM2 public key size",
                                    key.nSize >= kSM2PublicKeySize, VESK_ERR_INVALID_ARG)) !=
                  VESK_OK) {
    return nResult;
  }

  SIPSecretText value;
  int nValueLength = 0;
  if ((nResult = GetValueText(kOp, this, &value, &nValueLength)) != VESK_OK) return nResult;
  SIPSecretBytes rs, rc;
  if ((nResult = DecryptRandoms(kOp, this, &rs, &rc)) != VESK_OK) return nResult;

  SecretArray<kPinBlockSize> pinBlock;
  BuildPinBlock(value.get(), nValueLength, pinBlock.data);

  OwnedBytes encryptedPin;
  if (bSM2) {
    nResult = SM2_Encrypt_C1C3C2(pinBlock.data, kPinBlockSize, key.pbyData, kSM2CoordinateSize,
                                 key.pbyData + kSM2CoordinateSize, kSM2CoordinateSize,
                                 &encryptedPin.pbyData, &encryptedPin.nSize);
    if (SIPTraceStep(kOp, "SM2_Encrypt_C1C3C2 pin Mode", nResult) != VESK_OK) return nResult;
  } else {
    nResult = RSA_Encrypt_ByPubKey(key.pbyData, key.nSize, pinBlock.data, kPinBlockSize,
                                   &encryptedPin.pbyData, &encryptedPin.nSize, kRSAPkcs1Padding);
    if (SIPTraceStep(kOp, "RSA_Encrypt Pin Mode", nResult) != VESK_OK) return nResult;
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
           static_cast<int>(strlen(pinText.pszText)), &encrypted.pbyData, &encrypted.nSize)) !=
      VESK_OK) {
    return nResult;
  }

  nResult = Base64EncodeEx(encrypted.pbyData, encrypted.nSize, ppszEncryptedValue, nullptr,
                           ATL_BASE64_FLAG_NOCRLF);
  return SIPTraceStep(kOp, "Base64EncodeEx", nResult);
}

unsigned int SIPHandle::GetBase64HashValue(unsigned char *pbyPinPublicKey, int nPinPublicKeySize,
                                           char **ppszBase64HashValue) {
  static const char *const kOp = "GetBase64HashValue";
  unsigned int nResult;
  if ((nResult = TraceCheck(kOp, "Check pszPinPublicKey",
                            pbyPinPublicKey != nullptr && nPinPublicKeySize > 0,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check ppszBase64HashValue", ppszBase64HashValue != nullptr,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }

  SIPSecretText value;
  int nValueLength = 0;
  if ((nResult = GetValueText(kOp, this, &value, &nValueLength)) != VESK_OK) return nResult;

  // h = SM3(SM3(key bytes) || SM3(value) || SM3(salt)).
  SecretArray<3 * kSM3HashSize> parts;
  SecretArray<kSM3HashSize> hash;
  unsigned char *const pbyParts[] = {pbyPinPublicKey, reinterpret_cast<unsigned char *>(value.get()),
                                     reinterpret_cast<unsigned char *>(const_cast<char *>(kHashSalt))};
  const int nPartSizes[] = {nPinPublicKeySize, nValueLength,
                            static_cast<int>(sizeof(kHashSalt) - 1)};
  for (int i = 0; i < 3; ++i) {
    nResult = CalculateSM3Hash(pbyParts[i], nPartSizes[i], nullptr, nullptr,
                               parts.data + i * kSM3HashSize, false);
    if (SIPTraceStep(kOp, "CalculateSM3Hash", nResult) != VESK_OK) return nResult;
  }
  nResult = CalculateSM3Hash(parts.data, 3 * kSM3HashSize, nullptr, nullptr, hash.data, false);
  if (SIPTraceStep(kOp, "CalculateSM3Hash", nResult) != VESK_OK) return nResult;

  nResult = Base64EncodeEx(hash.data, kSM3HashSize, ppszBase64HashValue, nullptr,
                           ATL_BASE64_FLAG_NONE);
  return SIPTraceStep(kOp, "Base64EncodeEx", nResult);
}

unsigned int SIPHandle::GetTempEncryptValueWithRandomKey(unsigned char *pbyRandom,
                                                         int nRandomSize,
                                                         unsigned char **ppbyTempEncryptedValue,
                                                         int *pnTempEncryptedValueSize) {
  static const char *const kOp = "GetTempEncryptValueWithRandomKey";
  unsigned int nResult;
  if ((nResult = TraceCheck(kOp, "Check pbyRandom and nRandomSize",
                            pbyRandom != nullptr && nRandomSize > 0, VESK_ERR_INVALID_ARG)) !=
      VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check ppbyTempEncryptedValue and pnTempEncryptedValueSize",
                            ppbyTempEncryptedValue != nullptr &&
                                pnTempEncryptedValueSize != nullptr,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check m_pbyTempEncryptedValue and m_nTempEncryptedValueSize",
                            m_pbyTempEncryptedValue != nullptr && m_nTempEncryptedValueSize > 0,
                            SIP_ERR_NO_VALUE)) != VESK_OK) {
    return nResult;
  }

  SIPSecretBytes value;
  nResult = GetSrcValue(value.out(), value.size_out());
  if (nResult == VESK_OK && value.get() == nullptr) nResult = SIP_ERR_NO_VALUE;
  if (SIPTraceStep(kOp, "GetSrcValue", nResult) != VESK_OK) return nResult;

  // The storage key mixed from the foreign key, as GetTempRandomdData mixes a handle's own:
  // m = (r[n-1] | r[0]) & r[n/2], every byte XOR m.
  SecretVector mixedKey(static_cast<size_t>(nRandomSize));
  const unsigned char m = static_cast<unsigned char>(
      (pbyRandom[nRandomSize - 1] | pbyRandom[0]) & pbyRandom[nRandomSize / 2]);
  for (int i = 0; i < nRandomSize; ++i) {
    mixedKey.data()[i] = static_cast<unsigned char>(pbyRandom[i] ^ m);
  }

  nResult = SM4EncryptByPin_CBC(value.get(), value.size(), mixedKey.data(), mixedKey.size(),
                                ppbyTempEncryptedValue, pnTempEncryptedValueSize);
  return SIPTraceStep(kOp, "SM4EncryptByPin_CBC",
                      nResult == VESK_OK ? VESK_OK : VESK_ERR_ENCRYPT_FAILED);
}

unsigned int SIPHandle::CheckInputValueMatch(SIPHandle *pSrcSIPHandle, unsigned char *pIsMatch) {
  static const char *const kOp = "CheckInputValueMatch";
  unsigned int nResult;
  if ((nResult = TraceCheck(kOp, "Check pSrcSIPHandle", pSrcSIPHandle != nullptr,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check pIsMatch", pIsMatch != nullptr, VESK_ERR_INVALID_ARG)) !=
      VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check m_pbyTempEncryptedValue and m_nTempEncryptedValueSize",
                            m_pbyTempEncryptedValue != nullptr && m_nTempEncryptedValueSize > 0,
                            SIP_ERR_NO_VALUE)) != VESK_OK) {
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
