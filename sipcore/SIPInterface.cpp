// The flat function interface of the secure input core: every call checks its handle against
// the registry, forwards to the SIPHandle member and traces the member's result.
#include "SIPInterface.h"

#include <new>

#include "DURuriveInit.h"
#include "GlobalData.h"
#include "SIPCryptoUtility.h"
#include "SIPHandle.h"
#include "SIPTrace.h"
#include "VeskResultCodes.h"

namespace {

// Every entry that takes a single handle uses this one step name, so a rejected handle leaves the
// same trace line whichever operation was called.
constexpr const char *kStepCheckHandle = "Check pSIPHandle invalid";

// CheckHandle: the step pszStep of pszOperation, SIP_ERR_INVALID_HANDLE unless pSIPHandle is a
// live handle of the registry.
[[nodiscard]] unsigned int CheckHandle(const char *pszOperation, const char *pszStep,
                                       void *pSIPHandle) {
  // Only pointers the registry knows get through. A null, foreign or already removed pointer
  // yields SIP_ERR_INVALID_HANDLE before any caller casts it and uses it.
  return SIPTraceCheck(pszOperation, pszStep,
                       IsKnownSIPHandle(static_cast<SIPHandle *>(pSIPHandle)),
                       SIP_ERR_INVALID_HANDLE);
}

// TraceCall runs call and writes the step line pszStep of pszOperation with its result. No C++
// exception leaves: one is reported as VESK_ERR_FAILED.
template <class Call>
[[nodiscard]] unsigned int TraceCall(const char *pszOperation, const char *pszStep,
                                     Call call) noexcept {
  // If call throws, for example std::bad_alloc from inside a member, the step line is written with
  // VESK_ERR_FAILED and that code is returned. This keeps C++ exceptions from crossing the extern
  // "C" functions below.
  try {
    return SIPTraceStep(pszOperation, pszStep, call());
  } catch (...) {
    return SIPTraceStep(pszOperation, pszStep, VESK_ERR_FAILED);
  }
}

// Checks the handle, runs the member and writes the step line named after the member.
template <class Member>
[[nodiscard]] unsigned int ForwardToMember(const char *pszOperation, void *pSIPHandle,
                                           const char *pszMember, Member member) noexcept {
  // The handle check comes first, so the member never runs on an unregistered pointer. The lambda
  // captures by reference because TraceCall runs it before ForwardToMember returns.
  const unsigned int nResult = CheckHandle(pszOperation, kStepCheckHandle, pSIPHandle);
  if (nResult != VESK_OK) return nResult;
  return TraceCall(pszOperation, pszMember,
                   [&] { return member(static_cast<SIPHandle *>(pSIPHandle)); });
}

}  // namespace

extern "C" {

unsigned int InitializeSIPHandle(void **ppSIPHandle) {
  // A null out-pointer is refused before anything is allocated, so nothing has to be released on
  // this path.
  if (ppSIPHandle == nullptr) return SIP_TRACE_STEP("Check ppSIPHandle", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check ppSIPHandle", VESK_OK);

  // The nothrow form returns null on allocation failure, which is reported as VESK_ERR_FAILED
  // instead of an exception leaving the C interface.
  SIPHandle *pHandle = new (std::nothrow) SIPHandle();
  if (pHandle == nullptr) return SIP_TRACE_STEP(SIP_STEP_ALLOCATE_OBJECT, VESK_ERR_FAILED);
  SIP_TRACE_STEP(SIP_STEP_ALLOCATE_OBJECT, VESK_OK);
  // A handle whose key or client random could not be made is never handed out.
  if (!pHandle->IsReady()) {
    delete pHandle;
    return SIP_TRACE_STEP("Check session key and client random", VESK_ERR_FAILED);
  }
  SIP_TRACE_STEP("Check session key and client random", VESK_OK);
  // If registration fails, the new handle is deleted here, because no one else holds it and the
  // caller receives nothing.
  if (!AddSIPHandle(pHandle)) {
    delete pHandle;
    return SIP_TRACE_STEP("AddSIPHandle", VESK_ERR_FAILED);
  }
  // AddSIPHandle runs before the counter is read, so the count includes this handle. The first
  // handle sees 1 and starts the toolkit, while a second sees 2 and does not.
  SIP_TRACE_STEP("AddSIPHandle", VESK_OK);
  // The first live handle starts the toolkit; a repeated start-up is harmless.
  if (GetSIPHandleCounter() == 1) (void)DURuriveInitialize();
  *ppSIPHandle = pHandle;
  // *ppSIPHandle has been written just above; every earlier return leaves the caller's pointer
  // unchanged.
  return VESK_OK;
}

// The name is spelled as it stands. An unregistered pointer is rejected before RemoveSIPHandle, so
// the registry and the toolkit are not touched.
unsigned int UninitializeSIPHadle(void *pSIPHandle) {
  const unsigned int nResult = CheckHandle(__func__, kStepCheckHandle, pSIPHandle);
  if (nResult != VESK_OK) return nResult;
  // The counter is read after removal, so when the only handle goes the count is 0 and the toolkit
  // is shut down. With two handles it drops to 1 and the toolkit stays up.
  RemoveSIPHandle(static_cast<SIPHandle *>(pSIPHandle));
  // The last handle gone, the toolkit is shut down.
  if (GetSIPHandleCounter() == 0) (void)DURuriveUninitialize();
  return VESK_OK;
}

unsigned int SetServerRandom(void *pSIPHandle, char *pszServerRandom) {
  // Each forwarder passes __func__ as the operation and the member's name as the step. One call
  // therefore writes the handle-check line and then the member's line, both under the C function's
  // name.
  return ForwardToMember(__func__, pSIPHandle, "SetServerRandom", [&](SIPHandle *h) {
    return h->SetServerRandom(pszServerRandom);
  });
}

unsigned int SetMatchReg(void *pSIPHandle, char *pszMatchReg) {
  return ForwardToMember(__func__, pSIPHandle, "SetMatchReg",
                         [&](SIPHandle *h) { return h->SetMatchReg(pszMatchReg); });
}

unsigned int InsertCharacter(void *pSIPHandle, unsigned char *pbyInsertedContent,
                             int nInsertedContentSize) {
  return ForwardToMember(__func__, pSIPHandle, "InsertCharacter", [&](SIPHandle *h) {
    return h->InsertCharacter(pbyInsertedContent, nInsertedContentSize);
  });
}

// The step is named after the member DeleteLastCharacter, not after this function, so its trace
// lines carry that name.
unsigned int DeleteCharacter(void *pSIPHandle) {
  return ForwardToMember(__func__, pSIPHandle, "DeleteLastCharacter",
                         [&](SIPHandle *h) { return h->DeleteLastCharacter(); });
}

unsigned int ClearAllCharacters(void *pSIPHandle) {
  return ForwardToMember(__func__, pSIPHandle, "ClearAllCharacter",
                         [&](SIPHandle *h) { return h->ClearAllCharacter(); });
}

unsigned int GetInputCharacterLength(void *pSIPHandle, int *pnInputCharactersLength) {
  unsigned int nResult;
  // The assignments chain the two checks: the handle is tested before the out-pointer, and the
  // code of the first check that fails is returned.
  if ((nResult = CheckHandle(__func__, kStepCheckHandle, pSIPHandle)) != VESK_OK ||
      (nResult = SIPTraceCheck(__func__, "Check pnInputCharactersLength",
                               pnInputCharactersLength != nullptr, VESK_ERR_INVALID_ARG)) !=
          VESK_OK) {
    return nResult;
  }
  *pnInputCharactersLength = static_cast<SIPHandle *>(pSIPHandle)->m_nInputCharactersLength;
  return VESK_OK;
}

unsigned int GetEncryptedValue(void *pSIPHandle, int nCipherType, int nOutputValueType,
                               char **ppszEncryptedValue) {
  return ForwardToMember(__func__, pSIPHandle, "GetEncryptedValue", [&](SIPHandle *h) {
    return h->GetEncryptedValue(nCipherType, nOutputValueType, ppszEncryptedValue);
  });
}

unsigned int GetEncryptedValueWithPinPublicKey(void *pSIPHandle, int nCipherType,
                                               char *pszPinPublicKey, char **ppszEncryptedValue) {
  return ForwardToMember(__func__, pSIPHandle, "GetEncryptedValueWithPinPublicKey",
                         [&](SIPHandle *h) {
                           return h->GetEncryptedValueWithPinPublicKey(
                               nCipherType, pszPinPublicKey, ppszEncryptedValue);
                         });
}

unsigned int GetEncryptedClientRandom(void *pSIPHandle, int nCipherType,
                                      char *pszBase64PublicKey, int nStringType,
                                      char **ppszEncryptedClientRandom) {
  return ForwardToMember(__func__, pSIPHandle, "GetEncryptedClientRandom", [&](SIPHandle *h) {
    return h->GetEncryptedClientRandom(nCipherType, pszBase64PublicKey, nStringType,
                                       ppszEncryptedClientRandom);
  });
}

unsigned int GetBase64InputHashValue(void *pSIPHandle, char *pszPinPublicKey,
                                     int nPinPublicKeySize, char **ppszBase64HashValue) {
  return ForwardToMember(__func__, pSIPHandle, "GetBase64HashValue", [&](SIPHandle *h) {
    // The key text is handed over as bytes together with the caller's count nPinPublicKeySize.
    return h->GetBase64HashValue(reinterpret_cast<unsigned char *>(pszPinPublicKey),
                                 nPinPublicKeySize, ppszBase64HashValue);
  });
}

unsigned int CheckCharactersMatchReg(void *pSIPHandle, char *pszMatchReg, bool *pIsMatch) {
  return ForwardToMember(__func__, pSIPHandle, "CheckCurrentValueMatchReg", [&](SIPHandle *h) {
    return h->CheckCurrentValueMatchReg(pszMatchReg, pIsMatch);
  });
}

unsigned int CheckCharactersMatchSelfReg(void *pSIPHandle, bool *pIsMatch) {
  return ForwardToMember(__func__, pSIPHandle, "CheckCurrentValueMatchSelfReg",
                         [&](SIPHandle *h) { return h->CheckCurrentValueMatchSelfReg(pIsMatch); });
}

unsigned int CheckStringMatchRegex(char *pszString, char *pszMatchReg, bool *pIsMatch) {
  // No handle is involved, so there is no registry check. TraceCall still turns any exception into
  // VESK_ERR_FAILED.
  return TraceCall(__func__, "CheckRegexMatch",
                   [&] { return CheckRegexMatch(pszMatchReg, pszString, pIsMatch); });
}

unsigned int CheckInputValueMatch(void *pSrcSIPHandle, void *pDstSIPHandle,
                                  unsigned char *pIsMatch) {
  unsigned int nResult;
  // The source handle is checked before the destination handle, and each check has its own step
  // name, so the trace shows which of the two was rejected.
  if ((nResult = CheckHandle(__func__, "Check pSrcSIPHandle invalid", pSrcSIPHandle)) !=
          VESK_OK ||
      (nResult = CheckHandle(__func__, "Check pDstSIPHandle invalid", pDstSIPHandle)) != VESK_OK) {
    return nResult;
  }
  return TraceCall(__func__, "CheckInputValueMatch", [&] {
    return static_cast<SIPHandle *>(pSrcSIPHandle)
        ->CheckInputValueMatch(static_cast<SIPHandle *>(pDstSIPHandle), pIsMatch);
  });
}

// This calls a static member that needs no handle, so only the exception guard of TraceCall
// applies.
unsigned int DRUV_VerifyPublicKey(char *pszProductVerifyPublicKey, char *pszTestVerifyPublicKey,
                                  char *pszPublicKey, char *pbyPublicKeySig) {
  return TraceCall(__func__, "DRUV_VerifyPublicKey", [&] {
    return SIPHandle::DRUV_VerifyPublicKey(pszProductVerifyPublicKey, pszTestVerifyPublicKey,
                                           pszPublicKey, pbyPublicKeySig);
  });
}

unsigned int DRUV_SetServerRandom(void *pSIPHandle, char *pszServerRandom) {
  return ForwardToMember(__func__, pSIPHandle, "DRUV_SetServerRandom", [&](SIPHandle *h) {
    return h->DRUV_SetServerRandom(pszServerRandom);
  });
}

unsigned int DRUV_GetRSAEncryptedValue(void *pSIPHandle, char *pszPublicKey,
                                       char **ppszEncryptedValue) {
  return ForwardToMember(__func__, pSIPHandle, "DRUV_GetEncryptedValue", [&](SIPHandle *h) {
    // The RSA entry passes 0 and the SM2 entry below passes 1. Both write the same step name, so
    // their trace lines differ only in the operation name taken from __func__.
    return h->DRUV_GetEncryptedValue(0, pszPublicKey, ppszEncryptedValue);
  });
}

unsigned int DRUV_GetSM2EncryptedValue(void *pSIPHandle, char *pszPublicKey,
                                       char **ppszEncryptedValue) {
  return ForwardToMember(__func__, pSIPHandle, "DRUV_GetEncryptedValue", [&](SIPHandle *h) {
    return h->DRUV_GetEncryptedValue(1, pszPublicKey, ppszEncryptedValue);
  });
}

unsigned int DRUV_GetPasswordHashWithSalt(void *pSIPHandle, char *pszSalt, char **ppszHashValue) {
  // As in every forwarder, the member's code, failure codes included, is traced once and returned
  // as it is.
  return ForwardToMember(__func__, pSIPHandle, "DRUV_GetPasswordHashWithSalt", [&](SIPHandle *h) {
    return h->DRUV_GetPasswordHashWithSalt(pszSalt, ppszHashValue);
  });
}

unsigned int DRUV_GetPasswordStrength(void *pSIPHandle, int *pnPasswordStrength) {
  return ForwardToMember(__func__, pSIPHandle, "DRUV_GetPasswordStrength", [&](SIPHandle *h) {
    return h->DRUV_GetPasswordStrength(pnPasswordStrength);
  });
}

}  // extern "C"
