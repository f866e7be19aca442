// Steps that several SIPHandle operations share.
#include "SIPHandleSteps.h"

#include <climits>
#include <cstring>

#include "Base64Utility.h"
#include "SIPHandle.h"
#include "SIPResultCode.h"
#include "SIPTrace.h"
#include "VeskResultCodes.h"

namespace sipstep {

using cryptoext::WipedBuffer;

// strlen needs pszText to be non-null. A text longer than INT_MAX gives -1, and GetValueText then
// refuses it just as it refuses an empty text, because it tests nLength <= 0.
int TextLength(const char *pszText) {
  const size_t nLength = strlen(pszText);
  return nLength > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(nLength);
}

// Both conditions are needed: a set pointer with a size of 0 still counts as nothing entered, so
// CheckValueEntered fails with SIP_ERR_NO_VALUE.
bool HasValue(const SIPHandle &handle) {
  return handle.m_pbyTempEncryptedValue != nullptr && handle.m_nTempEncryptedValueSize > 0;
}

bool HasServerRandom(const SIPHandle &handle) {
  return handle.m_pbyServerRandom != nullptr && handle.m_nServerRandomSize > 0;
}

unsigned int CheckValueEntered(const char *pszOperation, const SIPHandle &handle) {
  return SIPTraceCheck(pszOperation, kStepCheckValue, HasValue(handle), SIP_ERR_NO_VALUE);
}

unsigned int CheckServerRandomSet(const char *pszOperation, const char *pszStep,
                                  const SIPHandle &handle) {
  return SIPTraceCheck(pszOperation, pszStep, HasServerRandom(handle), SIP_ERR_NO_SERVER_RANDOM);
}

unsigned int GetValueText(const char *pszOperation, SIPHandle *pHandle,
                          WipedBuffer<char> *pValue, int *pnValueLength) {
  // A success code from GetSrcValue is not enough on its own. A null buffer gives length 0, and an
  // overlong text gives -1; both are turned into SIP_ERR_NO_VALUE below. *pnValueLength is written
  // only when the length is positive and is left unchanged on every failure.
  unsigned int nResult = pHandle->GetSrcValue(pValue->text_out());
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

unsigned int DecryptHeld(const char *pszOperation, const char *pszStep, SIPHandle *pHandle,
                         unsigned char *pbyHeld, int nHeldSize, WipedBuffer<> *pPlain) {
  // SymDecryptValue writes through the buffer's out() and size_out(), so pPlain holds the plain
  // bytes afterwards. Its code goes into the step line unchanged.
  return SIPTraceStep(pszOperation, pszStep,
                      pHandle->SymDecryptValue(pbyHeld, nHeldSize, pPlain->out(),
                                               pPlain->size_out()));
}

void MixStorageKey(const unsigned char *pbyKey, int nKeySize, unsigned char *pbyMixed) {
  // Worked example: with k[0] = 0x0F, k[n-1] = 0xF0 and k[n/2] = 0x3C, m = (0xF0 | 0x0F) & 0x3C =
  // 0x3C, so byte 0 becomes 0x0F ^ 0x3C = 0x33. For a one-byte key all three indices are 0, so m =
  // k[0] and the single mixed byte is always 0.
  const unsigned char m = static_cast<unsigned char>(
      (pbyKey[nKeySize - 1] | pbyKey[0]) & pbyKey[nKeySize / 2]);
  for (int i = 0; i < nKeySize; ++i) pbyMixed[i] = static_cast<unsigned char>(pbyKey[i] ^ m);
}

unsigned int CheckSM2PublicKeySize(const char *pszOperation, bool bSM2, const OwnedBytes &key) {
  if (!bSM2) return VESK_OK;
  return SIPTraceCheck(pszOperation, "Check SM2 public key size", key.nSize >= kSM2PublicKeySize,
                       VESK_ERR_INVALID_ARG);
}

unsigned int DecodeHex(const char *pszOperation, const char *pszStep, char *pszText,
                       OwnedBytes *pBytes) {
  return SIPTraceStep(pszOperation, pszStep,
                      ConvertStringToBinaryData(pszText, &pBytes->pbyData, &pBytes->nSize, false));
}

unsigned int EncryptUnderPublicKey(const char *pszOperation, bool bSM2, const char *pszSM2Step,
                                   const char *pszRSAStep, int nRSAPadding, const OwnedBytes &key,
                                   unsigned char *pbyPlain, int nPlainSize,
                                   OwnedBytes *pEncrypted) {
  // The SM2 branch reads X from offset 0 and Y from offset kSM2CoordinateSize, which is 2 *
  // kSM2CoordinateSize bytes in all. The key should therefore first pass CheckSM2PublicKeySize,
  // and any bytes past that are not used. The RSA branch below passes the whole key with its size.
  if (bSM2) {
    return SIPTraceStep(
        pszOperation, pszSM2Step,
        SM2_Encrypt_C1C3C2(pbyPlain, nPlainSize, key.pbyData, kSM2CoordinateSize,
                           key.pbyData + kSM2CoordinateSize, kSM2CoordinateSize,
                           &pEncrypted->pbyData, &pEncrypted->nSize));
  }
  return SIPTraceStep(pszOperation, pszRSAStep,
                      RSA_Encrypt_ByPubKey(key.pbyData, key.nSize, pbyPlain, nPlainSize,
                                           &pEncrypted->pbyData, &pEncrypted->nSize, nRSAPadding));
}

unsigned int HandOutBase64(const char *pszOperation, const char *pszStep, const OwnedBytes &bytes,
                           char **ppszText) {
  // ATL_BASE64_FLAG_NOCRLF keeps the text on one line, and the length out-parameter is passed as
  // nullptr.
  return SIPTraceStep(pszOperation, pszStep,
                      Base64EncodeEx(bytes.pbyData, bytes.nSize, ppszText, nullptr,
                                     ATL_BASE64_FLAG_NOCRLF));
}

}  // namespace sipstep
