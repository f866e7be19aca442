// SIPHandleSteps.h: steps that several SIPHandle operations share, inside the input core.
//
// Each step writes its trace line under the name of the operation that runs it (pszOperation)
// and with the step name that operation uses, so that every operation keeps its own lines.
// Steps return a result code: 0, or the code the operation returns at once.
#ifndef SIP_HANDLE_STEPS_H
#define SIP_HANDLE_STEPS_H

#include "SIPCryptoUtility.h"
#include "sm_objects.h"
#include "wiped_memory.h"

class SIPHandle;

namespace sipstep {

// Sizes of the randoms and of an SM2 public key (X || Y, 32 bytes each).
constexpr int kRandomSize = 16;
constexpr int kSM2CoordinateSize = cryptoext::kSm2FieldSize;
constexpr int kSM2PublicKeySize = 2 * kSM2CoordinateSize;

// The step names of the two state checks.
constexpr const char *kStepCheckValue =
    "Check m_pbyTempEncryptedValue and m_nTempEncryptedValueSize";
constexpr const char *kStepCheckServerRandom = "Check m_pbyServerRandom and m_nServerRandomSize";

// Public (non-secret) bytes handed out by a callee through an out-parameter.
struct OwnedBytes {
  OwnedBytes() = default;
  ~OwnedBytes() { delete[] pbyData; }
  OwnedBytes(const OwnedBytes &) = delete;
  OwnedBytes &operator=(const OwnedBytes &) = delete;
  unsigned char *pbyData = nullptr;
  int nSize = 0;
};

// A text handed out by a callee through an out-parameter.
struct OwnedText {
  OwnedText() = default;
  ~OwnedText() { delete[] pszText; }
  OwnedText(const OwnedText &) = delete;
  OwnedText &operator=(const OwnedText &) = delete;
  char *pszText = nullptr;
};

// TextLength: strlen as an int, or -1 when the text is too long for an int count.
int TextLength(const char *pszText);

// HasValue: something is entered. HasServerRandom: a server random is stored.
[[nodiscard]] bool HasValue(const SIPHandle &handle);
[[nodiscard]] bool HasServerRandom(const SIPHandle &handle);

// CheckValueEntered: step kStepCheckValue, SIP_ERR_NO_VALUE when nothing is entered.
[[nodiscard]] unsigned int CheckValueEntered(const char *pszOperation, const SIPHandle &handle);
// CheckServerRandomSet: step pszStep, SIP_ERR_NO_SERVER_RANDOM when no server random is stored.
[[nodiscard]] unsigned int CheckServerRandomSet(const char *pszOperation, const char *pszStep,
                                                const SIPHandle &handle);

// GetValueText hands out the value as text (up to its first zero byte) with its length, step
// "GetSrcValue". Absent or empty: SIP_ERR_NO_VALUE, so that nothing is ever made of an empty
// value and reported as success.
[[nodiscard]] unsigned int GetValueText(const char *pszOperation, SIPHandle *pHandle,
                                        cryptoext::WipedBuffer<char> *pValue, int *pnValueLength);

// DecryptHeld decrypts one held item (a random) with the handle's storage cipher, step pszStep.
[[nodiscard]] unsigned int DecryptHeld(const char *pszOperation, const char *pszStep,
                                       SIPHandle *pHandle, unsigned char *pbyHeld, int nHeldSize,
                                       cryptoext::WipedBuffer<> *pPlain);

// MixStorageKey writes the storage key mixed from the nKeySize bytes of a random key k (nKeySize
// at least 1): byte i = k[i] XOR m, with the mask byte m = (k[n-1] | k[0]) & k[n/2]; for a
// 32-byte key, m = (k[31] | k[0]) & k[16].
void MixStorageKey(const unsigned char *pbyKey, int nKeySize, unsigned char *pbyMixed);

// CheckSM2PublicKeySize: when bSM2, step "Check SM2 public key size": the SM2 path reads X and
// Y, 32 bytes each, so a shorter key is refused with VESK_ERR_INVALID_ARG.
unsigned int CheckSM2PublicKeySize(const char *pszOperation, bool bSM2, const OwnedBytes &key);

// DecodeHex decodes hexadecimal text (a key, a signature) with ConvertStringToBinaryData, step
// pszStep.
[[nodiscard]] unsigned int DecodeHex(const char *pszOperation, const char *pszStep, char *pszText,
                                     OwnedBytes *pBytes);

// EncryptUnderPublicKey encrypts nPlainSize bytes under the public key: SM2 C1C3C2 under X || Y
// when bSM2 (step pszSM2Step), else RSA under the DER RSAPublicKey with nRSAPadding (step
// pszRSAStep). The callee's code is passed on.
[[nodiscard]] unsigned int EncryptUnderPublicKey(const char *pszOperation, bool bSM2,
                                                 const char *pszSM2Step, const char *pszRSAStep,
                                                 int nRSAPadding, const OwnedBytes &key,
                                                 unsigned char *pbyPlain, int nPlainSize,
                                                 OwnedBytes *pEncrypted);

// HandOutBase64 writes the bytes as one line of Base64 text (with padding) into
// *ppszText, step pszStep.
unsigned int HandOutBase64(const char *pszOperation, const char *pszStep, const OwnedBytes &bytes,
                           char **ppszText);

}  // namespace sipstep

#endif  // SIP_HANDLE_STEPS_H
