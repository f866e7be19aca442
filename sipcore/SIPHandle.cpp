// SIPHandle: construction, storage cipher, editing, reading back and regular-expression checks.
// The release formats are in SIPHandleRelease.cpp, the DRUV operations in SIPHandleDRUV.cpp.
#include "SIPHandle.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <thread>

#include "Base64Utility.h"
#include "SIPCryptoUtility.h"
#include "SIPHandleSteps.h"
#include "SIPRegexMatch.h"
#include "SIPResultCode.h"
#include "SIPTrace.h"
#include "VeskResultCodes.h"
#include "wiped_memory.h"

namespace {

using cryptoext::WipedBuffer;
using Clock = std::chrono::steady_clock;

// Exactly this many key bytes are required by GetTempRandomdData and IsReady; m_nSessionKeySize
// starts at this value and is set to 0 on every constructor failure path.
constexpr int kSessionKeySize = 32;
// The constructor draws this many non-zero random bytes and keeps only their storage-cipher form:
// with PKCS#7 padding, 16 plain bytes become 32 cipher bytes, so m_nClientRandomSize is the cipher
// size, not 16.
constexpr int kClientRandomSize = 16;
// SetServerRandom accepts only a Base64 text that decodes to exactly this many bytes, e.g. a
// 24-character text ending in "==".
constexpr int kServerRandomSize = 16;
// Room that the storage cipher's padding adds to a value.
constexpr int kStoragePaddingRoom = 16;

// The first steps of both expression checks: "Check pIsMatch" (VESK_ERR_INVALID_ARG), then
// something entered (SIP_ERR_NO_VALUE).
[[nodiscard]] unsigned int CheckMatchPreconditions(const char *pszOperation, const bool *pIsMatch,
                                                   const SIPHandle &handle) {
  // SIPTraceCheck yields VESK_OK when the condition holds, else the given code.
  const unsigned int nResult =
      SIPTraceCheck(pszOperation, "Check pIsMatch", pIsMatch != nullptr, VESK_ERR_INVALID_ARG);
  // The value check runs only after the pointer check passes, so a null pIsMatch writes no trace
  // line for the value step.
  return nResult != VESK_OK ? nResult : sipstep::CheckValueEntered(pszOperation, handle);
}

}  // namespace

// Each buffer field starts null with size 0, except the session key size. Any failure leaves the
// object not ready without throwing, and the destructor can run on it either way.
SIPHandle::SIPHandle()
    : m_pbySessionKey(nullptr),
      m_nSessionKeySize(kSessionKeySize),
      m_pbyServerRandom(nullptr),
      m_nServerRandomSize(0),
      m_pbyClientRandom(nullptr),
      m_nClientRandomSize(0),
      m_pbyTempEncryptedValue(nullptr),
      m_nTempEncryptedValueSize(0),
      m_pszMatchReg(nullptr),
      m_nInputCharactersLength(0) {
  // A nothrow, zero-initialised allocation: on failure the key stays null and the size drops to 0,
  // so IsReady is false.
  unsigned char *pbyKey = new (std::nothrow) unsigned char[kSessionKeySize]();
  if (pbyKey == nullptr) {
    m_nSessionKeySize = 0;
    SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
    return;
  }
  SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_OK);
  // bNonZero asks the generator to replace every zero byte, so the finished key has no zero byte.
  if (GenRandomData(pbyKey, kSessionKeySize, true) != VESK_OK) {
    // No handle may work under a partly or wholly zero key: the key stays unset and the
    // object reports itself not ready.
    SIPWipeDelete(pbyKey, kSessionKeySize);
    m_nSessionKeySize = 0;
    SIP_TRACE_STEP("GenRandomData for session key", VESK_ERR_FAILED);
    return;
  }
  // The key must be stored before the client random is encrypted: SymEncryptValue derives its
  // storage key from m_pbySessionKey through GetTempRandomdData.
  m_pbySessionKey = pbyKey;

  // The plain client random exists only in this stack array, which is cleansed below whether
  // generation or encryption failed or not.
  unsigned char byClientRandom[kClientRandomSize] = {0};
  unsigned int nResult = GenRandomData(byClientRandom, kClientRandomSize, true);
  if (nResult == VESK_OK) {
    nResult = SymEncryptValue(byClientRandom, kClientRandomSize, &m_pbyClientRandom,
                              &m_nClientRandomSize);
  }
  OPENSSL_cleanse(byClientRandom, sizeof(byClientRandom));
  // One trace line covers both steps, so a failure here may come from the generator or from the
  // cipher.
  SIP_TRACE_STEP("GenRandomData for client random", nResult);
  // With no client random, IsReady stays false even though the session key is set.
  if (nResult != VESK_OK) {
    m_pbyClientRandom = nullptr;
    m_nClientRandomSize = 0;
  }
}

// Each buffer is wiped with the size recorded for it; the match expression is wiped up to its NUL.
// The entries of m_vAnswers are released when the vector goes and wipe themselves in RegexAnswer's
// destructor.
SIPHandle::~SIPHandle() {
  SIPWipeDelete(m_pbySessionKey, m_nSessionKeySize);
  SIPWipeDeleteText(m_pszMatchReg);
  SIPWipeDelete(m_pbyClientRandom, m_nClientRandomSize);
  SIPWipeDelete(m_pbyServerRandom, m_nServerRandomSize);
  SIPWipeDelete(m_pbyTempEncryptedValue, m_nTempEncryptedValueSize);
}

// True only when both constructor steps succeeded: a whole 32-byte key and a stored client random.
bool SIPHandle::IsReady() const {
  return m_pbySessionKey != nullptr && m_nSessionKeySize == kSessionKeySize &&
         m_pbyClientRandom != nullptr && m_nClientRandomSize > 0;
}

// Takes ownership of an array-new cipher text, or null to mean no value. The earlier cipher text
// is wiped and released first, and a null pointer forces the size to 0 whatever size is passed.
void SIPHandle::ReplaceEncryptedValue(unsigned char *pbyEncryptedValue, int nEncryptedValueSize) {
  // Answers are reused only on the value they were given for; they are wiped as they go.
  m_vAnswers.clear();
  SIPWipeDelete(m_pbyTempEncryptedValue, m_nTempEncryptedValueSize);
  m_pbyTempEncryptedValue = pbyEncryptedValue;
  m_nTempEncryptedValueSize = pbyEncryptedValue != nullptr ? nEncryptedValueSize : 0;
}

// Pointer and size are reset after the release so a later call or the destructor never frees the
// same buffer twice.
void SIPHandle::RemoveServerRandom() {
  SIPWipeDelete(m_pbyServerRandom, m_nServerRandomSize);
  m_pbyServerRandom = nullptr;
  m_nServerRandomSize = 0;
}

// *pnLength is always written, 0 for a null text. A null or empty text also drops any stored
// server random, so a rejected call leaves no earlier random behind.
unsigned int SIPHandle::CheckServerRandomText(const char *pszOperation,
                                              const char *pszServerRandom, int *pnLength) {
  *pnLength = pszServerRandom != nullptr ? sipstep::TextLength(pszServerRandom) : 0;
  const unsigned int nResult = SIPTraceCheck(pszOperation, "Check pszServerRandom", *pnLength > 0,
                                             VESK_ERR_INVALID_ARG);
  if (nResult != VESK_OK) RemoveServerRandom();
  return nResult;
}

// The old random is removed whatever the encryption result: on failure the handle ends with no
// server random, on success it holds only the new cipher text.
unsigned int SIPHandle::StoreServerRandom(const char *pszOperation, unsigned char *pbyServerRandom,
                                          int nServerRandomSize) {
  unsigned char *pbyEncrypted = nullptr;
  int nEncryptedSize = 0;
  const unsigned int nResult =
      SymEncryptValue(pbyServerRandom, nServerRandomSize, &pbyEncrypted, &nEncryptedSize);
  SIPTraceStep(pszOperation, "EncryptSrcValue for server key", nResult);
  RemoveServerRandom();
  if (nResult != VESK_OK) return nResult;
  m_pbyServerRandom = pbyEncrypted;
  m_nServerRandomSize = nEncryptedSize;
  return VESK_OK;
}

// On a cipher failure the caller's nFailure code is returned, and the stored value and its length
// stay as they were. On success the length becomes the plain size in bytes.
unsigned int SIPHandle::StoreValue(const char *pszOperation, unsigned char *pbyValue,
                                   int nValueSize, unsigned int nFailure) {
  unsigned char *pbyEncrypted = nullptr;
  int nEncryptedSize = 0;
  if (SymEncryptValue(pbyValue, nValueSize, &pbyEncrypted, &nEncryptedSize) != VESK_OK)
    return SIPTraceStep(pszOperation, "EncryptSrcValue", nFailure);
  SIPTraceStep(pszOperation, "EncryptSrcValue", VESK_OK);
  ReplaceEncryptedValue(pbyEncrypted, nEncryptedSize);
  m_nInputCharactersLength = nValueSize;
  return VESK_OK;
}

// Hands out a fresh array-new storage key of 32 bytes, filled by MixStorageKey from the session
// key; the caller owns it and must wipe it. The out-parameters are written only on success.
unsigned int SIPHandle::GetTempRandomdData(unsigned char **ppbyTempRandomData,
                                           int *pnTempRandomDataSize) {
  if (ppbyTempRandomData == nullptr)
    return SIP_TRACE_STEP("Check ppbyTempRandomData", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check ppbyTempRandomData", VESK_OK);
  if (pnTempRandomDataSize == nullptr)
    return SIP_TRACE_STEP("Check pnTempRandomDataSize", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pnTempRandomDataSize", VESK_OK);
  // The mask reads bytes 0, 16 and 31: only a whole 32-byte key will do.
  if (m_pbySessionKey == nullptr || m_nSessionKeySize != kSessionKeySize)
    return SIP_TRACE_STEP("Check client session key", VESK_ERR_FAILED);
  SIP_TRACE_STEP("Check client session key", VESK_OK);

  // Zero-initialised, so nothing but mixed key bytes can reach the caller.
  unsigned char *pbyStorageKey = new (std::nothrow) unsigned char[kSessionKeySize]();
  if (pbyStorageKey == nullptr) return SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
  SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_OK);
  sipstep::MixStorageKey(m_pbySessionKey, kSessionKeySize, pbyStorageKey);
  *ppbyTempRandomData = pbyStorageKey;
  *pnTempRandomDataSize = kSessionKeySize;
  return VESK_OK;
}

// Null data of size 0 is accepted and encrypts the empty value; under PKCS#7 that is one 16-byte
// block. The storage key is fetched anew on each call and wiped when storageKey leaves scope.
// Because the cipher is deterministic, the same value under the same session key always gives the
// same cipher text.
unsigned int SIPHandle::SymEncryptValue(unsigned char *pbySrcValue, int nSrcValueSize,
                                        unsigned char **ppbyEncryptedValue,
                                        int *pnEncryptedValueSize) {
  if ((pbySrcValue == nullptr && nSrcValueSize != 0) || nSrcValueSize < 0)
    return SIP_TRACE_STEP("Check pbySrcValue and nSrcValueSize", VESK_ERR_INVALID_ARG);
  if (ppbyEncryptedValue == nullptr || pnEncryptedValueSize == nullptr)
    return SIP_TRACE_STEP("Check ppbyEncryptedValue and pnEncryptedValueSize",
                          VESK_ERR_INVALID_ARG);

  WipedBuffer storageKey;
  unsigned int nResult = GetTempRandomdData(storageKey.out(), storageKey.size_out());
  SIP_TRACE_STEP("GetTempRandomdData", nResult);
  if (nResult != VESK_OK) return nResult;
  nResult = SM4EncryptByPin_CBC(pbySrcValue, nSrcValueSize, storageKey.get(),
                                static_cast<int>(storageKey.size()),
                                ppbyEncryptedValue, pnEncryptedValueSize);
  // Every SM4 failure is reported as VESK_ERR_ENCRYPT_FAILED, whatever code the cipher returned.
  if (nResult != VESK_OK) return SIP_TRACE_STEP("sm4 encrypt", VESK_ERR_ENCRYPT_FAILED);
  return SIP_TRACE_STEP("sm4 encrypt", VESK_OK);
}

// Unlike SymEncryptValue, every argument fault here returns VESK_ERR_FAILED, and an empty cipher
// text is refused because a stored value is never empty.
unsigned int SIPHandle::SymDecryptValue(unsigned char *pbyEncryptedValue, int nEncryptedValueSize,
                                        unsigned char **ppbySrcValue, int *pnSrcValueSize) {
  if (pbyEncryptedValue == nullptr) return SIP_TRACE_STEP("Check pbyEncryptedValue", VESK_ERR_FAILED);
  SIP_TRACE_STEP("Check pbyEncryptedValue", VESK_OK);
  if (nEncryptedValueSize < 1) return SIP_TRACE_STEP("Check nEncryptedValueSize", VESK_ERR_FAILED);
  SIP_TRACE_STEP("Check nEncryptedValueSize", VESK_OK);
  if (ppbySrcValue == nullptr) return SIP_TRACE_STEP("Check ppbySrcValue", VESK_ERR_FAILED);
  SIP_TRACE_STEP("Check ppbySrcValue", VESK_OK);
  if (pnSrcValueSize == nullptr) return SIP_TRACE_STEP("Check pnSrcValueSize", VESK_ERR_FAILED);
  SIP_TRACE_STEP("Check pnSrcValueSize", VESK_OK);

  WipedBuffer storageKey;
  if (GetTempRandomdData(storageKey.out(), storageKey.size_out()) != VESK_OK)
    return SIP_TRACE_STEP("GetTempRandomdData", VESK_ERR_FAILED);
  SIP_TRACE_STEP("GetTempRandomdData", VESK_OK);
  // A wrong key or bad padding in the cipher text surfaces here as VESK_ERR_DECRYPT_FAILED.
  if (SM4DecryptByPin_CBC(pbyEncryptedValue, nEncryptedValueSize, storageKey.get(),
                          static_cast<int>(storageKey.size()), ppbySrcValue,
                          pnSrcValueSize) != VESK_OK)
    return SIP_TRACE_STEP("sm4 decrypt", VESK_ERR_DECRYPT_FAILED);
  return SIP_TRACE_STEP("sm4 decrypt", VESK_OK);
}

// The text is checked, decoded from Base64, held to 16 bytes, and then stored under the storage
// cipher. Every failure after the text check also drops the earlier server random.
unsigned int SIPHandle::SetServerRandom(char *pszServerRandom) {
  int nTextLength = 0;
  unsigned int nResult = CheckServerRandomText(__func__, pszServerRandom, &nTextLength);
  if (nResult != VESK_OK) return nResult;

  // The decoder's buffer has the text's length; all of it is wiped on release.
  unsigned char *pbyDecoded = nullptr;
  int nDecodedSize = 0;
  // The Base64 text is decoded from exactly nTextLength characters.
  nResult = Base64DecodeEx(pszServerRandom, nTextLength, &pbyDecoded, &nDecodedSize);
  SIP_TRACE_STEP("Base64DecodeEx for base64 server random", nResult);
  if (nResult != VESK_OK) {
    RemoveServerRandom();
    return nResult;
  }
  // The decoded buffer is released with the text's length, not the decoded size, so the whole
  // allocation is wiped.
  if (nDecodedSize != kServerRandomSize) {
    SIPWipeDelete(pbyDecoded, nTextLength);
    RemoveServerRandom();
    return SIP_TRACE_STEP("Check server random size is 16", SIP_ERR_SERVER_RANDOM_SIZE);
  }
  SIP_TRACE_STEP("Check server random size is 16", VESK_OK);

  // The plain decoded random is wiped whether storing succeeded or not.
  nResult = StoreServerRandom(__func__, pbyDecoded, nDecodedSize);
  SIPWipeDelete(pbyDecoded, nTextLength);
  return nResult;
}

// A null or empty expression clears the stored one; the result is always VESK_OK.
unsigned int SIPHandle::SetMatchReg(char *pszMatchReg) {
  // The copy is made before the old expression is released: the argument may be that text.
  char *pszCopy = nullptr;
  if (pszMatchReg != nullptr && pszMatchReg[0] != '\0') {
    const size_t nLength = strlen(pszMatchReg);
    // nothrow: if this fails, pszCopy stays null and the old expression is still cleared below.
    pszCopy = new (std::nothrow) char[nLength + 1];
    if (pszCopy != nullptr) {
      SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_OK);
      memcpy(pszCopy, pszMatchReg, nLength + 1);
    } else {
      // The expression is then cleared; the call itself has no failure result.
      SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
    }
  }
  // Releasing only now keeps the copy above valid when pszMatchReg is m_pszMatchReg itself.
  SIPWipeDeleteText(m_pszMatchReg);
  m_pszMatchReg = pszCopy;
  return VESK_OK;
}

// Appends the bytes to the end of the value. The whole value is decrypted, joined with the new
// bytes in a fresh buffer, and encrypted again, so the value is held in plain form only inside
// WipedBuffers.
unsigned int SIPHandle::InsertCharacter(unsigned char *pbyInsertedContent,
                                        int nInsertedContentSize) {
  if (pbyInsertedContent == nullptr || nInsertedContentSize < 1)
    return SIP_TRACE_STEP("Check pbyInsertedContent and nInsertedContentSize",
                          VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pbyInsertedContent and nInsertedContentSize", VESK_OK);
  // The released forms read the value as text, up to its first zero byte: a zero byte would
  // silently cut what is released.
  if (memchr(pbyInsertedContent, 0, static_cast<size_t>(nInsertedContentSize)) != nullptr)
    return SIP_TRACE_STEP("Check pbyInsertedContent has no zero byte", VESK_ERR_INVALID_ARG);

  // With no value yet, GetSrcValue gives a null pointer and size 0, so the first insert starts
  // from empty.
  WipedBuffer oldValue;
  unsigned int nResult = GetSrcValue(oldValue.out(), oldValue.size_out());
  SIP_TRACE_STEP("GetSrcValue", nResult);
  if (nResult != VESK_OK) return nResult;
  // Keeps the new size plus the cipher's padding within int: with 1 inserted byte, an old size of
  // INT_MAX - 16 is refused.
  if (oldValue.size() > static_cast<size_t>(INT_MAX - kStoragePaddingRoom - nInsertedContentSize))
    return SIP_TRACE_STEP("Check nInsertedContentSize", VESK_ERR_INVALID_ARG);

  const int nNewSize = static_cast<int>(oldValue.size()) + nInsertedContentSize;
  WipedBuffer newValue;
  *newValue.out() = new (std::nothrow) unsigned char[nNewSize];
  // On allocation failure the old value stays stored unchanged.
  if (newValue.get() == nullptr) return SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
  *newValue.size_out() = nNewSize;
  SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_OK);
  // The copy is skipped for an empty value, whose pointer is null.
  if (oldValue.size() > 0) memcpy(newValue.get(), oldValue.get(), static_cast<size_t>(oldValue.size()));
  memcpy(newValue.get() + oldValue.size(), pbyInsertedContent,
         static_cast<size_t>(nInsertedContentSize));
  // The old plain copy is wiped before encryption, so only the new one is live while the cipher
  // runs.
  oldValue.reset();
  // On a cipher failure the stored value stays the old one, and VESK_ERR_ENCRYPT_FAILED is
  // returned.
  return StoreValue(__func__, newValue.get(), nNewSize, VESK_ERR_ENCRYPT_FAILED);
}

// Removes the last byte, not a multi-byte character. With no value it succeeds without doing
// anything.
unsigned int SIPHandle::DeleteLastCharacter() {
  if (!sipstep::HasValue(*this)) return VESK_OK;

  WipedBuffer value;
  if (GetSrcValue(value.out(), value.size_out()) != VESK_OK || value.get() == nullptr)
    return SIP_TRACE_STEP("GetSrcValue", VESK_ERR_FAILED);
  SIP_TRACE_STEP("GetSrcValue", VESK_OK);

  // Removing the only byte clears the value to the no-value state instead of storing an encrypted
  // empty value.
  if (value.size() <= 1) {
    ReplaceEncryptedValue(nullptr, 0);
    m_nInputCharactersLength = 0;
    return VESK_OK;
  }
  // Re-encrypts all but the last byte; a cipher failure keeps the old value and returns
  // VESK_ERR_FAILED.
  return StoreValue(__func__, value.get(), static_cast<int>(value.size() - 1), VESK_ERR_FAILED);
}

// Wipes the cipher text and the remembered regex answers and resets the length; this always
// succeeds.
unsigned int SIPHandle::ClearAllCharacter() {
  ReplaceEncryptedValue(nullptr, 0);
  m_nInputCharactersLength = 0;
  return VESK_OK;
}

// Decrypts the stored value into a new array-new buffer that the caller owns. No value gives
// VESK_OK with a null pointer and size 0, so callers must test the pointer as well as the result.
unsigned int SIPHandle::GetSrcValue(unsigned char **ppbySrcValue, int *pnSrcValueSize) {
  if (ppbySrcValue == nullptr) return SIP_TRACE_STEP("Check ppbySrcValue", VESK_ERR_FAILED);
  SIP_TRACE_STEP("Check ppbySrcValue", VESK_OK);
  if (pnSrcValueSize == nullptr) return SIP_TRACE_STEP("Check pnSrcValueSize", VESK_ERR_FAILED);
  SIP_TRACE_STEP("Check pnSrcValueSize", VESK_OK);
  if (!sipstep::HasValue(*this)) {
    *ppbySrcValue = nullptr;
    *pnSrcValueSize = 0;
    return VESK_OK;
  }
  // SymDecryptValue's own code is returned unchanged and traced a second time under this step
  // name.
  return SIP_TRACE_STEP("SymDecryptValue for temp encrypted value",
                        SymDecryptValue(m_pbyTempEncryptedValue, m_nTempEncryptedValueSize,
                                        ppbySrcValue, pnSrcValueSize));
}

// The text form is a copy of the value with a NUL added; the decrypted bytes are wiped when value
// leaves scope. No value gives VESK_OK and a null text, and on failure *ppszSrcValue is left
// unchanged.
unsigned int SIPHandle::GetSrcValue(char **ppszSrcValue) {
  if (ppszSrcValue == nullptr) return SIP_TRACE_STEP("Check ppszSrcValue", VESK_ERR_FAILED);
  WipedBuffer value;
  const unsigned int nResult = GetSrcValue(value.out(), value.size_out());
  SIP_TRACE_STEP("GetSrcValue", nResult);
  if (nResult != VESK_OK) return nResult;
  if (value.get() == nullptr || value.size() < 1) {
    *ppszSrcValue = nullptr;
    return VESK_OK;
  }
  // One byte more than the value for the NUL; InsertCharacter keeps zero bytes out, so the text's
  // length is the value's size.
  char *pszText = new (std::nothrow) char[static_cast<size_t>(value.size()) + 1];
  if (pszText == nullptr) return SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
  SIP_TRACE_STEP(SIP_STEP_ALLOCATE_MEMORY, VESK_OK);
  memcpy(pszText, value.get(), static_cast<size_t>(value.size()));
  pszText[value.size()] = '\0';
  *ppszSrcValue = pszText;
  return VESK_OK;
}

// Checks the expression first, then pIsMatch and the value, so a null expression returns
// VESK_ERR_INVALID_ARG before any other check.
unsigned int SIPHandle::CheckCurrentValueMatchReg(char *pszMatchReg, bool *pIsMatch) {
  if (pszMatchReg == nullptr) return SIP_TRACE_STEP("Check pszMatchReg", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pszMatchReg", VESK_OK);
  const unsigned int nResult = CheckMatchPreconditions(__func__, pIsMatch, *this);
  if (nResult != VESK_OK) return nResult;
  return AnswerMatchReg(__func__, "Check CheckRegexMatch", pszMatchReg, pIsMatch);
}

// With no stored expression the call returns VESK_OK and leaves *pIsMatch unchanged.
unsigned int SIPHandle::CheckCurrentValueMatchSelfReg(bool *pIsMatch) {
  const unsigned int nResult = CheckMatchPreconditions(__func__, pIsMatch, *this);
  if (nResult != VESK_OK) return nResult;
  if (m_pszMatchReg == nullptr) return VESK_OK;
  return AnswerMatchReg(__func__, "CheckRegexMatch", m_pszMatchReg, pIsMatch);
}

// Cleanses the remembered code and result so no answer lingers in released memory.
SIPHandle::RegexAnswer::~RegexAnswer() {
  OPENSSL_cleanse(&nResult, sizeof nResult);
  OPENSSL_cleanse(&bMatch, sizeof bMatch);
}

// Steps in order: reuse an earlier answer, check the budget, compile, decrypt, count, match, check
// the duration, remember, and wait for the deadline. Reused answers, budget refusals, compile
// failures and decrypt failures return at once without waiting.
unsigned int SIPHandle::AnswerMatchReg(const char *pszOperation, const char *pszMatchStep,
                                       const char *pszMatchReg, bool *pIsMatch) {
  // A counted answer leaves at this time, whatever the match took.
  const Clock::time_point tAnswer =
      Clock::now() + std::chrono::milliseconds(SIP_REGEX_ANSWER_MILLISECONDS);

  // The same question on the same value: the earlier answer, which tells nothing new.
  for (const RegexAnswer &answer : m_vAnswers) {
    // Answers are keyed by the exact text of the expression; ReplaceEncryptedValue empties the
    // list whenever the value changes.
    if (strcmp(answer.pszMatchReg.get(), pszMatchReg) != 0) continue;
    SIPTraceStep(pszOperation, "Check earlier regex answer", VESK_OK);
    // A remembered failure comes back under the caller's match step name, exactly as the first
    // call reported it.
    if (answer.nResult != VESK_OK)
      return SIPTraceStep(pszOperation, pszMatchStep, answer.nResult);
    *pIsMatch = answer.bMatch;
    return VESK_OK;
  }

  // A new answer depends on the value: one of the handle's few.
  if (m_nRegexAnswerCount >= SIP_MAX_REGEX_ANSWERS)
    return SIPTraceStep(pszOperation, "Check regex answer budget", SIP_ERR_REGEX);
  // From here a new answer needs the expression to compile; a failure to compile is neither
  // counted nor remembered.
  SIPTraceStep(pszOperation, "Check regex answer budget", VESK_OK);
  // An expression beyond the grammar or that does not compile gives the same answer for every
  // value: not counted, and answered at once.
  SIPRegexMatcher matcher;
  if (matcher.Compile(pszMatchReg) != VESK_OK)
    return SIPTraceStep(pszOperation, pszMatchStep, SIP_ERR_REGEX);

  // The value is needed as NUL-terminated text for the matcher.
  WipedBuffer<char> value;
  unsigned int nResult = GetSrcValue(value.text_out());
  SIPTraceStep(pszOperation, "Check GetSrcValue", nResult);
  // A decrypt failure returns before the count goes up, so it uses up none of the budget.
  if (nResult != VESK_OK) return nResult;
  bool bMatch = false;
  // From here on the answer depends on the value, whether the match ends in an answer or at
  // its work bound (which the page sees as false too).
  ++m_nRegexAnswerCount;
  // Any matcher failure, its work bound included, becomes SIP_ERR_REGEX, and bMatch stays false.
  nResult = matcher.Match(value.get(), &bMatch) == VESK_OK ? VESK_OK : SIP_ERR_REGEX;
  // The plain text is wiped before the wait, not when the function returns.
  value.reset();
  SIPTraceStep(pszOperation, pszMatchStep, nResult);
  // Everything that depends on the value is done before the wait: after it, only the answer.
  if (SIPTraceCheck(pszOperation, "Check regex answer duration", Clock::now() <= tAnswer,
                    SIP_ERR_REGEX) != VESK_OK)
    nResult = SIP_ERR_REGEX;
  // Failures are remembered too, so asking the same expression again returns the same code and is
  // not counted again.
  RememberAnswer(pszMatchReg, nResult, bMatch);
  // If the deadline has already passed, this returns at once.
  std::this_thread::sleep_until(tAnswer);
  // *pIsMatch is written only on success, after the wait.
  if (nResult != VESK_OK) return nResult;
  *pIsMatch = bMatch;
  return VESK_OK;
}

// Stores a copy of the expression, including its NUL, with the answer for later reuse by
// AnswerMatchReg.
void SIPHandle::RememberAnswer(const char *pszMatchReg, unsigned int nResult, bool bMatch) {
  // The comparison with nullptr checks whether the copy could be allocated.
  WipedBuffer<char> matchReg(pszMatchReg, strlen(pszMatchReg) + 1);
  if (matchReg == nullptr) return;  // not remembered: asked again, it is counted again
  // emplace_back may throw std::bad_alloc; catching it lets the caller still return the answer it
  // has just computed.
  try {
    m_vAnswers.emplace_back(std::move(matchReg), nResult, bMatch);
  } catch (const std::bad_alloc &) {
    // Not remembered either.
  }
}
