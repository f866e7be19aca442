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
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include "PassStrengthCheck.h"
#include "RSADataSigning.h"
#include "SIPCryptoUtility.h"
#include "SIPHandle.h"
#include "SIPHandleSteps.h"
#include "SIPResultCode.h"
#include "SIPTrace.h"
#include "VeskResultCodes.h"
#include "vesk_zlog.h"
#include "wiped_memory.h"

namespace {

using sipstep::CheckServerRandomSet;
using sipstep::CheckValueEntered;
using sipstep::OwnedBytes;
using cryptoext::WipedBuffer;

// The block and its fixed bytes: 0x00 0x02 in front, the 0x00 before the value.
constexpr int kDRUVBlockSize = 128;
constexpr int kDRUVFixedBytes = 3;
// The highest strength rating.
constexpr int kMaxStrength = 3;

// CharacterClass: the first of the four classes of the default POSIX locale that the byte
// belongs to (0 lower-case letter, 1 upper-case letter, 2 digit, 3 other printable, blank
// included), or -1 for none (control characters, bytes above 127). Fixed ranges, so that the
// rating does not change with the process's locale.
[[nodiscard]] int CharacterClass(unsigned char c) {
  if (c >= 'a' && c <= 'z') return 0;
  if (c >= 'A' && c <= 'Z') return 1;
  if (c >= '0' && c <= '9') return 2;
  if (c >= 0x20 && c <= 0x7E) return 3;
  return -1;
}

}  // namespace

unsigned int SIPHandle::DRUV_SetServerRandom(char *pszServerRandom) {
  static const char *const kOp = "DRUV_SetServerRandom";
  int nLength = 0;
  const unsigned int nResult = CheckServerRandomText(kOp, pszServerRandom, &nLength);
  if (nResult != VESK_OK) return nResult;
  // The text's bytes themselves: no decoding and no size rule.
  return StoreServerRandom(kOp, reinterpret_cast<unsigned char *>(pszServerRandom), nLength);
}

unsigned int SIPHandle::DRUV_GetServerRandomPaddingValue(unsigned char **ppbyPaddingValue,
                                                         int *pnPaddingValueSize) {
  static const char *const kOp = "DRUV_GetServerRandomPaddingValue";
  unsigned int nResult;
  WipedBuffer random;
  if ((nResult = SIPTraceCheck(kOp, "Check ppbyPaddingValue and pnPaddingValueSize",
                               ppbyPaddingValue != nullptr && pnPaddingValueSize != nullptr,
                               VESK_ERR_INVALID_ARG)) != VESK_OK ||
      (nResult = CheckServerRandomSet(kOp, sipstep::kStepCheckServerRandom, *this)) != VESK_OK ||
      (nResult = sipstep::DecryptHeld(kOp, "SymDecryptValue for server random", this,
                                      m_pbyServerRandom, m_nServerRandomSize, &random)) !=
          VESK_OK) {
    return nResult;
  }

  // P = the decimal length, at least two digits, then the random's bytes.
  char szLength[16] = {0};
  const int nDigits = snprintf(szLength, sizeof(szLength), "%02zu", random.size());
  const int nPaddingSize = nDigits + static_cast<int>(random.size());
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
  if ((nResult = CheckValueEntered(kOp, *this)) != VESK_OK ||
      (nResult = CheckServerRandomSet(kOp, "Check m_pbyServerRandom", *this)) != VESK_OK ||
      (nResult = SIPTraceCheck(kOp, "Check publicKey", pszPublicKey != nullptr,
                               SIP_ERR_NO_PUBLIC_KEY)) != VESK_OK ||
      (nResult = SIPTraceCheck(kOp, "Encrypted value is null", ppszEncryptedValue != nullptr,
                               VESK_ERR_INVALID_ARG)) != VESK_OK ||
      // 0 is raw RSA, 1 is SM2; nothing else is defined.
      (nResult = SIPTraceCheck(kOp, "Check nCipherType", nCipherType == 0 || nCipherType == 1,
                               VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }

  const bool bSM2 = nCipherType == 1;
  OwnedBytes key;
  WipedBuffer<char> value;
  int nValueLength = 0;
  if ((nResult = sipstep::DecodeHex(kOp, "ConvertStringToBinaryData for public key",
                                    pszPublicKey, &key)) != VESK_OK ||
      (nResult = sipstep::CheckSM2PublicKeySize(kOp, bSM2, key)) != VESK_OK ||
      (nResult = sipstep::GetValueText(kOp, this, &value, &nValueLength)) != VESK_OK) {
    return nResult;
  }

  WipedBuffer padding;
  nResult = DRUV_GetServerRandomPaddingValue(padding.out(), padding.size_out());
  if (SIPTraceCheck(kOp, "GetServerRandomPaddingValue", nResult == VESK_OK, VESK_ERR_FAILED) !=
      VESK_OK) {
    return VESK_ERR_FAILED;
  }

  // The block must hold 0x00 0x02, P, at least the random part's place, 0x00 and V.
  const int nPaddingSize = static_cast<int>(padding.size());
  if ((nResult = SIPTraceCheck(kOp, "Check server random padding length",
                               nPaddingSize + 2 <= kDRUVBlockSize &&
                                   nValueLength <= kDRUVBlockSize - kDRUVFixedBytes - nPaddingSize,
                               SIP_ERR_SERVER_RANDOM_TOO_LONG)) != VESK_OK ||
      // A zero byte in P (a server random of random bytes may hold one) would end the padding
      // string there: the receiver's unpadding would hand out the rest of P and the block as
      // the value. Such a block is never made.
      (nResult = SIPTraceCheck(kOp, "Check server random padding has no zero byte",
                               memchr(padding.get(), 0, static_cast<size_t>(nPaddingSize)) ==
                                   nullptr,
                               SIP_ERR_SERVER_RANDOM_TOO_LONG)) != VESK_OK) {
    return nResult;
  }

  const int nRandomSize = kDRUVBlockSize - kDRUVFixedBytes - nPaddingSize - nValueLength;
  WipedBuffer block(kDRUVBlockSize);
  if (block == nullptr) return SIPTraceStep(kOp, SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
  unsigned char *pbyBlock = block.get();
  // r = 0 fails here: the generator refuses an empty request.
  nResult = GenRandomData(pbyBlock + 2 + nPaddingSize, nRandomSize, true);
  if (SIPTraceCheck(kOp, "GenRandomData", nResult == VESK_OK, VESK_ERR_FAILED) != VESK_OK) {
    return VESK_ERR_FAILED;
  }
  pbyBlock[0] = 0x00;
  pbyBlock[1] = 0x02;
  memcpy(pbyBlock + 2, padding.get(), static_cast<size_t>(nPaddingSize));
  pbyBlock[kDRUVBlockSize - 1 - nValueLength] = 0x00;
  memcpy(pbyBlock + kDRUVBlockSize - nValueLength, value.get(),
         static_cast<size_t>(nValueLength));

  OwnedBytes encrypted;
  if ((nResult = sipstep::EncryptUnderPublicKey(
           kOp, bSM2, "SM2_Encrypt_C1C3C2 for client Random",
           "RSA_Encrypt_ByPubKey for padding value", RSA_NO_PADDING, key, pbyBlock, kDRUVBlockSize,
           &encrypted)) != VESK_OK) {
    return nResult;
  }
  return sipstep::HandOutBase64(kOp, "Base64EncodeEx", encrypted, ppszEncryptedValue);
}

unsigned int SIPHandle::DRUV_GetPasswordHashWithSalt(char *pszSalt, char **ppszHashValue) {
  static const char *const kOp = "DRUV_GetPasswordHashWithSalt";
  unsigned int nResult;
  const int nSaltLength = pszSalt != nullptr ? sipstep::TextLength(pszSalt) : 0;
  if ((nResult = SIPTraceCheck(kOp, "Check pszSalt", nSaltLength > 0,
                               SIP_ERR_NO_SERVER_RANDOM)) != VESK_OK ||
      (nResult = SIPTraceCheck(kOp, "Check ppszHashValue", ppszHashValue != nullptr,
                               SIP_ERR_NO_SERVER_RANDOM)) != VESK_OK ||
      (nResult = CheckValueEntered(kOp, *this)) != VESK_OK) {
    return nResult;
  }

  WipedBuffer<char> value;
  int nValueLength = 0;
  if ((nResult = sipstep::GetValueText(kOp, this, &value, &nValueLength)) != VESK_OK ||
      (nResult = SIPTraceCheck(kOp, "Check salt and value length",
                               nSaltLength <= INT_MAX - nValueLength, VESK_ERR_INVALID_ARG)) !=
          VESK_OK) {
    return nResult;
  }

  // MD5 over the salt's characters followed directly by the value's.
  const int nSaltedSize = nSaltLength + nValueLength;
  WipedBuffer salted(static_cast<size_t>(nSaltedSize));
  if (salted == nullptr) return SIPTraceStep(kOp, SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
  memcpy(salted.get(), pszSalt, static_cast<size_t>(nSaltLength));
  memcpy(salted.get() + nSaltLength, value.get(), static_cast<size_t>(nValueLength));
  WipedBuffer digest;
  nResult = CalculateDataHash(salted.get(), nSaltedSize, NID_md5, digest.out(), digest.size_out());
  if (SIPTraceStep(kOp, "CalculateDataHash for src value", nResult) != VESK_OK) return nResult;

  nResult = ConvertBinaryDataToString(digest.get(), static_cast<int>(digest.size()), true, false,
                                      ppszHashValue);
  return SIPTraceStep(kOp, "ConvertBinaryDataToString for password hash", nResult);
}

unsigned int SIPHandle::DRUV_GetPasswordStrength(int *pnPasswordStrength) {
  static const char *const kOp = "DRUV_GetPasswordStrength";
  unsigned int nResult;
  WipedBuffer<char> value;
  int nValueLength = 0;
  if ((nResult = SIPTraceCheck(kOp, "Check pnPasswordStrength", pnPasswordStrength != nullptr,
                               VESK_ERR_INVALID_ARG)) != VESK_OK ||
      (nResult = CheckValueEntered(kOp, *this)) != VESK_OK ||
      (nResult = sipstep::GetValueText(kOp, this, &value, &nValueLength)) != VESK_OK) {
    return nResult;
  }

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
  const int nKeyTextLength = pszPublicKey != nullptr ? sipstep::TextLength(pszPublicKey) : -1;
  if ((nResult = SIPTraceCheck(kOp, "Check pszProductVerifyPublicKey",
                               pszProductVerifyPublicKey != nullptr, VESK_ERR_INVALID_ARG)) !=
          VESK_OK ||
      (nResult = SIPTraceCheck(kOp, "Check pszTestVerifyPublicKey",
                               pszTestVerifyPublicKey != nullptr, VESK_ERR_INVALID_ARG)) !=
          VESK_OK ||
      (nResult = SIPTraceCheck(kOp, "Check pszPublicKey", nKeyTextLength >= 0,
                               VESK_ERR_INVALID_ARG)) != VESK_OK ||
      (nResult = SIPTraceCheck(kOp, "Check pbyPublicKeySig", pbyPublicKeySig != nullptr,
                               VESK_ERR_INVALID_ARG)) != VESK_OK) {
    return nResult;
  }

  // A PKCS#1 SHA-1 signature of the key text's characters (no terminator) under the key.
  OwnedBytes signature;
  auto verify = [&](const OwnedBytes &key) {
    return RSA_VerifyPKCS1SignatureByPublicKey(reinterpret_cast<unsigned char *>(pszPublicKey),
                                               nKeyTextLength, key.pbyData, key.nSize,
                                               NID_sha1, signature.pbyData,
                                               signature.nSize);
  };
  if ((nResult = sipstep::DecodeHex(kOp, "ConvertStringToBinaryData for publickey sig",
                                    pbyPublicKeySig, &signature)) != VESK_OK) {
    return nResult;
  }

  // The product key first: a signature valid under it is accepted at once.
  OwnedBytes productKey;
  if ((nResult = sipstep::DecodeHex(kOp, "ConvertStringToBinaryData for RSA_VERIFY_PUBLIC_KEY",
                                    pszProductVerifyPublicKey, &productKey)) != VESK_OK) {
    return nResult;
  }
  if (verify(productKey) == VESK_OK) {
    TRACE(TRACE_LEVEL_INFO, "%s",
          "RSA_VerifyFileSignature_PKCS1 with RSA_VERIFY_PUBLIC_KEY_PRODUCT success");
    return VESK_OK;
  }
  TRACE(TRACE_LEVEL_INFO, "%s",
        "RSA_VerifyFileSignature_PKCS1 with RSA_VERIFY_PUBLIC_KEY_PRODUCT failed");

  // Then the test key.
  OwnedBytes testKey;
  if ((nResult = sipstep::DecodeHex(kOp, "ConvertStringToBinaryData for RSA_VERIFY_PUBLIC_KEY_TEST",
                                    pszTestVerifyPublicKey, &testKey)) != VESK_OK) {
    return nResult;
  }
  return SIPTraceStep(kOp, "RSA_VerifyFileSignature_PKCS1 with RSA_VERIFY_PUBLIC_KEY_TEST",
                      verify(testKey));
}
