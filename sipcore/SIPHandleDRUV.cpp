// The DRUV operations of a SIPHandle: a server random taken as raw text, the value wrapped in a
// 128-byte block with the server random and encrypted with raw RSA or SM2, a salted MD5
// digest, a strength rating, and the check of a server key against an RSA signature.
//
// The DRUV block has the layout of a PKCS#1 v1.5 type-2 encryption block for a 128-byte
// modulus, so that the server can take the value out with an ordinary PKCS#1 unpadding:
//   0x00 0x02 || P || r random non-zero bytes || 0x00 || V       (r = 125 - |P| - |V|)
// where P is the decimal length of the server random ("%02d") followed by its bytes, and V the
// value as text. The padding string P || random must hold no zero byte.
//
// Every plain copy made here (the value, the server random, P, the block, salt || value, the
// digest of the value) is wiped before it is released, on every path.
#include <openssl/crypto.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "Base64Utility.h"
#include "PassStrengthCheck.h"
#include "RSADataSigning.h"
#include "SIPCryptoUtility.h"
#include "SIPHandle.h"
#include "SIPResultCode.h"
#include "SIPTrace.h"
#include "VeskResultCodes.h"
#include "vesk_zlog.h"

namespace {

// The block and its fixed bytes: 0x00 0x02 in front, the 0x00 before the value.
constexpr int kDRUVBlockSize = 128;
constexpr int kDRUVFixedBytes = 3;
// An SM2 public key is X || Y, 32 bytes each.
constexpr int kSM2CoordinateSize = 32;
constexpr int kSM2PublicKeySize = 2 * kSM2CoordinateSize;
// Crypto-library numbers of the digests used here.
constexpr int kNidMD5 = 4;
constexpr int kNidSHA1 = 64;
// Padding argument of RSA_Encrypt_ByPubKey: none (the block carries its own).
constexpr int kRSANoPadding = 3;
// The highest strength rating.
constexpr int kMaxStrength = 3;

// A buffer for secrets, wiped when it goes out of scope. Sized once, never grown after
// secrets are in it (a reallocation would leave an unwiped copy).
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

// TraceCheck writes the line of a checking step of pszOperation: success when bPassed, else
// the failure line with nFailure. Returns 0 or nFailure.
unsigned int TraceCheck(const char *pszOperation, const char *pszStep, bool bPassed,
                        unsigned int nFailure) {
  return SIPTraceStep(pszOperation, pszStep, bPassed ? VESK_OK : nFailure);
}

// TextLength: strlen as an int, or -1 when the text is too long for an int count.
int TextLength(const char *pszText) {
  const size_t nLength = strlen(pszText);
  return nLength > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(nLength);
}

// GetValueText hands out the value as text (up to its first zero byte) with its length.
// Absent or empty: SIP_ERR_NO_VALUE, so that nothing is ever made of an empty value and
// reported as success. Traced as step "GetSrcValue" of pszOperation.
unsigned int GetValueText(const char *pszOperation, SIPHandle *pHandle, SIPSecretText *pValue,
                          int *pnValueLength) {
  unsigned int nResult = pHandle->GetSrcValue(pValue->out());
  if (nResult == VESK_OK) {
    const int nLength = pValue->get() != nullptr ? TextLength(pValue->get()) : 0;
    if (nLength <= 0) {
      nResult = SIP_ERR_NO_VALUE;
    } else {
      *pnValueLength = nLength;
    }
  }
  return SIPTraceStep(pszOperation, "GetSrcValue", nResult);
}

// CharacterClass: the first of the four classes of the default POSIX locale that the byte
// belongs to (0 lower-case letter, 1 upper-case letter, 2 digit, 3 other printable, blank
// included), or -1 for none (control characters, bytes above 127). Fixed ranges, so that the
// rating does not change with the process's locale.
int CharacterClass(unsigned char c) {
  if (c >= 'a' && c <= 'z') return 0;
  if (c >= 'A' && c <= 'Z') return 1;
  if (c >= '0' && c <= '9') return 2;
  if (c >= 0x20 && c <= 0x7E) return 3;
  return -1;
}

}  // namespace

unsigned int SIPHandle::DRUV_SetServerRandom(char *pszServerRandom) {
  static const char *const kOp = "DRUV_SetServerRandom";
  unsigned int nResult;
  const int nLength = pszServerRandom != nullptr ? TextLength(pszServerRandom) : 0;
  if ((nResult = TraceCheck(kOp, "Check pszServerRandom", nLength > 0, VESK_ERR_INVALID_ARG)) !=
      VESK_OK) {
    RemoveServerRandom();
    return nResult;
  }

  unsigned char *pbyEncrypted = nullptr;
  int nEncryptedSize = 0;
  nResult = SymEncryptValue(reinterpret_cast<unsigned char *>(pszServerRandom), nLength,
                            &pbyEncrypted, &nEncryptedSize);
  if (SIPTraceStep(kOp, "EncryptSrcValue for server key", nResult) != VESK_OK) {
    RemoveServerRandom();
    return nResult;
  }
  RemoveServerRandom();
  m_pbyServerRandom = pbyEncrypted;
  m_nServerRandomSize = nEncryptedSize;
  return VESK_OK;
}

unsigned int SIPHandle::DRUV_GetServerRandomPaddingValue(unsigned char **ppbyPaddingValue,
                                                         int *pnPaddingValueSize) {
  static const char *const kOp = "DRUV_GetServerRandomPaddingValue";
  unsigned int nResult;
  if ((nResult = TraceCheck(kOp, "Check ppbyPaddingValue and pnPaddingValueSize",
                            ppbyPaddingValue != nullptr && pnPaddingValueSize != nullptr,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check m_pbyServerRandom and m_nServerRandomSize",
                            m_pbyServerRandom != nullptr && m_nServerRandomSize > 0,
                            SIP_ERR_NO_SERVER_RANDOM)) != VESK_OK) {
    return nResult;
  }

  SIPSecretBytes random;
  nResult = SymDecryptValue(m_pbyServerRandom, m_nServerRandomSize, random.out(),
                            random.size_out());
  if (SIPTraceStep(kOp, "SymDecryptValue for server random", nResult) != VESK_OK) {
    return nResult;
  }

  // P = the decimal length, at least two digits, then the random's bytes.
  char szLength[16] = {0};
  const int nDigits = snprintf(szLength, sizeof(szLength), "%02d", random.size());
  const int nPaddingSize = nDigits + random.size();
  unsigned char *pbyPadding = new (std::nothrow) unsigned char[nPaddingSize];
  if (pbyPadding == nullptr) return SIPTraceStep(kOp, SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
  SIPTraceStep(kOp, SIP_STEP_ALLOCATE_MEMORY, VESK_OK);
  memcpy(pbyPadding, szLength, static_cast<size_t>(nDigits));
  memcpy(pbyPadding + nDigits, random.get(), static_cast<size_t>(random.size()));
  *ppbyPaddingValue = pbyPadding;
  *pnPaddingValueSize = nPaddingSize;
  return VESK_OK;
}

unsigned int SIPHandle::DRUV_GetEncryptedValue(int nCipherType, char *pszPublicKey,
                                               char **ppszEncryptedValue) {
  static const char *const kOp = "DRUV_GetEncryptedValue";
  unsigned int nResult;
  if ((nResult = TraceCheck(kOp, "Check m_pbyTempEncryptedValue and m_nTempEncryptedValueSize",
                            m_pbyTempEncryptedValue != nullptr && m_nTempEncryptedValueSize > 0,
                            SIP_ERR_NO_VALUE)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check m_pbyServerRandom",
                            m_pbyServerRandom != nullptr && m_nServerRandomSize > 0,
                            SIP_ERR_NO_SERVER_RANDOM)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check publicKey", pszPublicKey != nullptr,
                            SIP_ERR_NO_PUBLIC_KEY)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Encrypted value is null", ppszEncryptedValue != nullptr,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }
  // 0 is raw RSA, 1 is SM2; nothing else is defined.
  if ((nResult = TraceCheck(kOp, "Check nCipherType", nCipherType == 0 || nCipherType == 1,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }

  OwnedBytes key;
  nResult = ConvertStringToBinaryData(pszPublicKey, &key.pbyData, &key.nSize, false);
  if (SIPTraceStep(kOp, "ConvertStringToBinaryData for public key", nResult) != VESK_OK) {
    return nResult;
  }
  // The SM2 path reads X and Y, 32 bytes each: a shorter key is refused.
  if (nCipherType == 1 &&
      (nResult = TraceCheck(kOp, "Check SM2 public key size", key.nSize >= kSM2PublicKeySize,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }

  SIPSecretText value;
  int nValueLength = 0;
  if ((nResult = GetValueText(kOp, this, &value, &nValueLength)) != VESK_OK) return nResult;

  SIPSecretBytes padding;
  nResult = DRUV_GetServerRandomPaddingValue(padding.out(), padding.size_out());
  if (SIPTraceStep(kOp, "GetServerRandomPaddingValue",
                   nResult == VESK_OK ? VESK_OK : VESK_ERR_FAILED) != VESK_OK) {
    return VESK_ERR_FAILED;
  }

  // The block must hold 0x00 0x02, P, at least the random part's place, 0x00 and V.
  const int nPaddingSize = padding.size();
  if ((nResult = TraceCheck(kOp, "Check server random padding length",
                            nPaddingSize + 2 <= kDRUVBlockSize &&
                                nValueLength <= kDRUVBlockSize - kDRUVFixedBytes - nPaddingSize,
                            SIP_ERR_SERVER_RANDOM_TOO_LONG)) != VESK_OK) {
    return nResult;
  }
  // A zero byte in P (a server random of random bytes may hold one) would end the padding
  // string there: the receiver's unpadding would hand out the rest of P and the block as the
  // value. Such a block is never made.
  if ((nResult = TraceCheck(kOp, "Check server random padding has no zero byte",
                            memchr(padding.get(), 0, static_cast<size_t>(nPaddingSize)) ==
                                nullptr,
                            SIP_ERR_SERVER_RANDOM_TOO_LONG)) != VESK_OK) {
    return nResult;
  }

  const int nRandomSize = kDRUVBlockSize - kDRUVFixedBytes - nPaddingSize - nValueLength;
  SecretVector block(kDRUVBlockSize);
  unsigned char *pbyBlock = block.data();
  // r = 0 fails here: the generator refuses an empty request.
  nResult = GenRandomData(pbyBlock + 2 + nPaddingSize, nRandomSize, true);
  if (SIPTraceStep(kOp, "GenRandomData", nResult == VESK_OK ? VESK_OK : VESK_ERR_FAILED) !=
      VESK_OK) {
    return VESK_ERR_FAILED;
  }
  pbyBlock[0] = 0x00;
  pbyBlock[1] = 0x02;
  memcpy(pbyBlock + 2, padding.get(), static_cast<size_t>(nPaddingSize));
  pbyBlock[kDRUVBlockSize - 1 - nValueLength] = 0x00;
  memcpy(pbyBlock + kDRUVBlockSize - nValueLength, value.get(),
         static_cast<size_t>(nValueLength));

  OwnedBytes encrypted;
  if (nCipherType == 1) {
    nResult = SM2_Encrypt_C1C3C2(pbyBlock, kDRUVBlockSize, key.pbyData, kSM2CoordinateSize,
                                 key.pbyData + kSM2CoordinateSize, kSM2CoordinateSize,
                                 &encrypted.pbyData, &encrypted.nSize);
    if (SIPTraceStep(kOp, "SM2_Encrypt_C1C3C2 for client Random", nResult) != VESK_OK) {
      return nResult;
    }
  } else {
    nResult = RSA_Encrypt_ByPubKey(key.pbyData, key.nSize, pbyBlock, kDRUVBlockSize,
                                   &encrypted.pbyData, &encrypted.nSize, kRSANoPadding);
    if (SIPTraceStep(kOp, "RSA_Encrypt_ByPubKey for padding value", nResult) != VESK_OK) {
      return nResult;
    }
  }

  nResult = Base64EncodeEx(encrypted.pbyData, encrypted.nSize, ppszEncryptedValue, nullptr,
                           ATL_BASE64_FLAG_NOCRLF);
  return SIPTraceStep(kOp, "Base64EncodeEx", nResult);
}

unsigned int SIPHandle::DRUV_GetPasswordHashWithSalt(char *pszSalt, char **ppszHashValue) {
  static const char *const kOp = "DRUV_GetPasswordHashWithSalt";
  unsigned int nResult;
  const int nSaltLength = pszSalt != nullptr ? TextLength(pszSalt) : 0;
  if ((nResult = TraceCheck(kOp, "Check pszSalt", nSaltLength > 0, SIP_ERR_NO_SERVER_RANDOM)) !=
      VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check ppszHashValue", ppszHashValue != nullptr,
                            SIP_ERR_NO_SERVER_RANDOM)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check m_pbyTempEncryptedValue and m_nTempEncryptedValueSize",
                            m_pbyTempEncryptedValue != nullptr && m_nTempEncryptedValueSize > 0,
                            SIP_ERR_NO_VALUE)) != VESK_OK) {
    return nResult;
  }

  SIPSecretText value;
  int nValueLength = 0;
  if ((nResult = GetValueText(kOp, this, &value, &nValueLength)) != VESK_OK) return nResult;
  if ((nResult = TraceCheck(kOp, "Check salt and value length",
                            nSaltLength <= INT_MAX - nValueLength, VESK_ERR_INVALID_ARG)) !=
      VESK_OK) {
    return nResult;
  }

  // MD5 over the salt's characters followed directly by the value's.
  SecretVector salted(static_cast<size_t>(nSaltLength) + static_cast<size_t>(nValueLength));
  memcpy(salted.data(), pszSalt, static_cast<size_t>(nSaltLength));
  memcpy(salted.data() + nSaltLength, value.get(), static_cast<size_t>(nValueLength));
  SIPSecretBytes digest;
  nResult = CalculateDataHash(salted.data(), salted.size(), kNidMD5, digest.out(),
                              digest.size_out());
  if (SIPTraceStep(kOp, "CalculateDataHash for src value", nResult) != VESK_OK) return nResult;

  nResult = ConvertBinaryDataToString(digest.get(), digest.size(), true, false, ppszHashValue);
  return SIPTraceStep(kOp, "ConvertBinaryDataToString for password hash", nResult);
}

unsigned int SIPHandle::DRUV_GetPasswordStrength(int *pnPasswordStrength) {
  static const char *const kOp = "DRUV_GetPasswordStrength";
  unsigned int nResult;
  if ((nResult = TraceCheck(kOp, "Check pnPasswordStrength", pnPasswordStrength != nullptr,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check m_pbyTempEncryptedValue and m_nTempEncryptedValueSize",
                            m_pbyTempEncryptedValue != nullptr && m_nTempEncryptedValueSize > 0,
                            SIP_ERR_NO_VALUE)) != VESK_OK) {
    return nResult;
  }

  SIPSecretText value;
  int nValueLength = 0;
  if ((nResult = GetValueText(kOp, this, &value, &nValueLength)) != VESK_OK) return nResult;

  // k: how many of the four character classes the value uses.
  const int nRated = nValueLength < m_nInputCharactersLength ? nValueLength
                                                              : m_nInputCharactersLength;
  bool bClassPresent[4] = {false, false, false, false};
  for (int i = 0; i < nRated; ++i) {
    const int nClass = CharacterClass(static_cast<unsigned char>(value.get()[i]));
    if (nClass >= 0) bClassPresent[nClass] = true;
  }
  int nClasses = 0;
  for (bool bPresent : bClassPresent) nClasses += bPresent ? 1 : 0;

  // A weak pattern (dictionary word, alphabet or keyboard runs) rates 0 whatever its classes.
  if (PassStrengthCheck(value.get(), static_cast<unsigned int>(nValueLength)) == 1) {
    *pnPasswordStrength = 0;
  } else {
    *pnPasswordStrength = nClasses < kMaxStrength ? nClasses : kMaxStrength;
  }
  return VESK_OK;
}

unsigned int SIPHandle::DRUV_VerifyPublicKey(char *pszProductVerifyPublicKey,
                                             char *pszTestVerifyPublicKey, char *pszPublicKey,
                                             char *pbyPublicKeySig) {
  static const char *const kOp = "DRUV_VerifyPublicKey";
  unsigned int nResult;
  if ((nResult = TraceCheck(kOp, "Check pszProductVerifyPublicKey",
                            pszProductVerifyPublicKey != nullptr, VESK_ERR_INVALID_ARG)) !=
      VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check pszTestVerifyPublicKey", pszTestVerifyPublicKey != nullptr,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }
  const int nKeyTextLength = pszPublicKey != nullptr ? TextLength(pszPublicKey) : -1;
  if ((nResult = TraceCheck(kOp, "Check pszPublicKey", nKeyTextLength >= 0,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }
  if ((nResult = TraceCheck(kOp, "Check pbyPublicKeySig", pbyPublicKeySig != nullptr,
                            VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }

  OwnedBytes signature;
  nResult = ConvertStringToBinaryData(pbyPublicKeySig, &signature.pbyData, &signature.nSize, false);
  if (SIPTraceStep(kOp, "ConvertStringToBinaryData for publickey sig", nResult) != VESK_OK) {
    return nResult;
  }

  // The product key first: a signature valid under it is accepted at once.
  OwnedBytes productKey;
  nResult = ConvertStringToBinaryData(pszProductVerifyPublicKey, &productKey.pbyData,
                                      &productKey.nSize, false);
  if (SIPTraceStep(kOp, "ConvertStringToBinaryData for RSA_VERIFY_PUBLIC_KEY", nResult) !=
      VESK_OK) {
    return nResult;
  }
  nResult = RSA_VerifyPKCS1SignatureByPublicKey(
      reinterpret_cast<unsigned char *>(pszPublicKey), nKeyTextLength, productKey.pbyData,
      productKey.nSize, kNidSHA1, signature.pbyData, signature.nSize);
  if (nResult == VESK_OK) {
    TRACE(TRACE_LEVEL_INFO, "%s",
          "RSA_VerifyFileSignature_PKCS1 with RSA_VERIFY_PUBLIC_KEY_PRODUCT success");
    return VESK_OK;
  }
  TRACE(TRACE_LEVEL_INFO, "%s",
        "RSA_VerifyFileSignature_PKCS1 with RSA_VERIFY_PUBLIC_KEY_PRODUCT failed");

  // Then the test key.
  OwnedBytes testKey;
  nResult = ConvertStringToBinaryData(pszTestVerifyPublicKey, &testKey.pbyData, &testKey.nSize,
                                      false);
  if (SIPTraceStep(kOp, "ConvertStringToBinaryData for RSA_VERIFY_PUBLIC_KEY_TEST", nResult) !=
      VESK_OK) {
    return nResult;
  }
  nResult = RSA_VerifyPKCS1SignatureByPublicKey(
      reinterpret_cast<unsigned char *>(pszPublicKey), nKeyTextLength, testKey.pbyData,
      testKey.nSize, kNidSHA1, signature.pbyData, signature.nSize);
  return SIPTraceStep(kOp, "RSA_VerifyFileSignature_PKCS1 with RSA_VERIFY_PUBLIC_KEY_TEST",
                      nResult);
}
