// CheckRegexMatch and SIPRegexMatcher: the whole-string regular-expression match of the input
// core, on PCRE2's backtracking interpreter with a bound on its work (see SIPRegexMatch.h).
#define PCRE2_CODE_UNIT_WIDTH 8
#include "SIPRegexMatch.h"

#include <openssl/crypto.h>
#include <pcre2.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "SIPCryptoUtility.h"
#include "SIPResultCode.h"
#include "SIPTrace.h"
#include "VeskResultCodes.h"

namespace {

constexpr const char *kOperation = "CheckRegexMatch";
// The failure line of an expression that does not compile or a match that fails.
constexpr const char *kStepFailed = "std::regex_match throw exception, maybe regex is invalid";
// The failure line of a match that reached the work bound.
constexpr const char *kStepWorkLimit = "Check regex match work limit";
// The failure line of an expression beyond the grammar.
constexpr const char *kStepGrammar = "Check regex grammar";

// Whole match only (as if wrapped in ^(?: )$) and the ECMAScript meaning of \u, \x, "$", [] and
// of back-references to unset groups; \C could split a character and is refused. A callout
// before every item counts the work.
constexpr uint32_t kCompileOptions = PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_ALT_BSUX |
                                     PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF |
                                     PCRE2_ALLOW_EMPTY_CLASS | PCRE2_NEVER_BACKSLASH_C |
                                     PCRE2_AUTO_CALLOUT;

// The engine's memory: each block carries its size in front, so that all of it is wiped when it
// is freed (the compiled expression, the backtracking frames with their capture offsets).
constexpr size_t kBlockHeader = alignof(std::max_align_t);

void *WipingAlloc(PCRE2_SIZE nSize, void * /*data*/) {
  if (nSize > SIZE_MAX - kBlockHeader) return nullptr;
  auto *pBlock = static_cast<unsigned char *>(malloc(nSize + kBlockHeader));
  if (pBlock == nullptr) return nullptr;
  memcpy(pBlock, &nSize, sizeof nSize);
  return pBlock + kBlockHeader;
}

void WipingFree(void *pData, void * /*data*/) {
  if (pData == nullptr) return;
  unsigned char *pBlock = static_cast<unsigned char *>(pData) - kBlockHeader;
  PCRE2_SIZE nSize = 0;
  memcpy(&nSize, pBlock, sizeof nSize);
  OPENSSL_cleanse(pBlock, nSize + kBlockHeader);
  free(pBlock);
}

// The work count of one match, kept by the callout the engine makes before each item.
struct WorkCount {
  const SIPRegexItemCost *pCosts;
  size_t nCosts;
  unsigned long long nItemUnits;  // what trying one item counts
  unsigned long long nWork;
  size_t nLastPosition;
};

// The engine copies its capture offsets at each backtracking point, so an item costs more the
// more groups the expression has: one more unit per kCapturesPerUnit groups.
constexpr uint32_t kCapturesPerUnit = 64;

// One item tried: its units, the characters passed over since the item before, and what the
// item itself may test before it fails (never more than the rest of the text).
int CountWork(pcre2_callout_block *pBlock, void *pData) {
  WorkCount &count = *static_cast<WorkCount *>(pData);
  const size_t nPosition = pBlock->current_position;
  unsigned long long nStep =
      count.nItemUnits + (nPosition > count.nLastPosition ? nPosition - count.nLastPosition
                                                          : count.nLastPosition - nPosition);
  count.nLastPosition = nPosition;
  if (pBlock->pattern_position < count.nCosts && nPosition <= pBlock->subject_length) {
    const SIPRegexItemCost &cost = count.pCosts[pBlock->pattern_position];
    unsigned long long nItem = cost.nMinRepeat;
    if (cost.nBackReference != 0) {
      size_t nCaptured = 0;
      if (cost.nBackReference < pBlock->capture_top) {
        const size_t nSlot = 2 * static_cast<size_t>(cost.nBackReference);
        const PCRE2_SIZE nStart = pBlock->offset_vector[nSlot];
        const PCRE2_SIZE nEnd = pBlock->offset_vector[nSlot + 1];
        if (nStart != PCRE2_UNSET && nEnd != PCRE2_UNSET && nEnd > nStart) nCaptured = nEnd - nStart;
      }
      nItem = static_cast<unsigned long long>(nCaptured) * std::max<uint32_t>(cost.nMinRepeat, 1);
    }
    nStep += std::min<unsigned long long>(nItem, pBlock->subject_length - nPosition + 1);
  }
  count.nWork += nStep;
  return count.nWork > SIP_REGEX_WORK_LIMIT ? PCRE2_ERROR_CALLOUT : 0;
}

struct CompileContextFree {
  void operator()(pcre2_compile_context *p) const { pcre2_compile_context_free(p); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context *p) const { pcre2_match_context_free(p); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data *p) const { pcre2_match_data_free(p); }
};

[[nodiscard]] bool IsUTF8Error(int nError) {
  return nError <= PCRE2_ERROR_UTF8_ERR1 && nError >= PCRE2_ERROR_UTF8_ERR21;
}

[[nodiscard]] bool IsWorkLimit(int nError) {
  return nError == PCRE2_ERROR_CALLOUT || nError == PCRE2_ERROR_MATCHLIMIT ||
         nError == PCRE2_ERROR_DEPTHLIMIT || nError == PCRE2_ERROR_HEAPLIMIT;
}

}  // namespace

SIPRegexMatcher::~SIPRegexMatcher() {
  Release();
  pcre2_general_context_free(m_pMemory);
}

void SIPRegexMatcher::Release() {
  pcre2_code_free(m_pCode);
  m_pCode = nullptr;
}

int SIPRegexMatcher::CompileAs(bool bUTF) {
  Release();
  std::unique_ptr<pcre2_compile_context, CompileContextFree> context(
      pcre2_compile_context_create(m_pMemory));
  if (!context) return PCRE2_ERROR_NOMEMORY;
  // "." stops at CR and LF, the line terminators a value can hold.
  if (pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF) != 0 ||
      pcre2_set_parens_nest_limit(context.get(), SIP_REGEX_NEST_LIMIT) != 0)
    return PCRE2_ERROR_BADDATA;
  int nError = 0;
  PCRE2_SIZE nErrorOffset = 0;
  m_pCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(m_translation.Text()),
                          m_translation.Length(),
                          kCompileOptions | (bUTF ? PCRE2_UTF : PCRE2_NEVER_UTF), &nError,
                          &nErrorOffset, context.get());
  m_bUTF = bUTF;
  return m_pCode != nullptr ? 0 : (nError != 0 ? nError : PCRE2_ERROR_NOMEMORY);
}

unsigned int SIPRegexMatcher::Compile(const char *pszReg) {
  Release();
  m_translation.Clear();
  if (pszReg == nullptr) return SIPTraceStep(kOperation, "Check pszReg", SIP_ERR_REGEX);
  const size_t nLength = strlen(pszReg);
  if (nLength > SIP_REGEX_MAX_PATTERN_LENGTH)
    return SIPTraceStep(kOperation, "Check pszReg length", SIP_ERR_REGEX);
  if (!m_translation.Scan(pszReg, nLength))
    return SIPTraceStep(kOperation, kStepGrammar, SIP_ERR_REGEX);
  if (m_pMemory == nullptr) {
    m_pMemory = pcre2_general_context_create(WipingAlloc, WipingFree, nullptr);
    if (m_pMemory == nullptr) return SIPTraceStep(kOperation, kStepFailed, SIP_ERR_REGEX);
  }
  // Characters when the expression is UTF-8, bytes otherwise.
  int nError = CompileAs(true);
  if (IsUTF8Error(nError)) nError = CompileAs(false);
  return nError == 0 ? VESK_OK : SIPTraceStep(kOperation, kStepFailed, SIP_ERR_REGEX);
}

unsigned int SIPRegexMatcher::Match(const char *pszText, bool *pIsMatch) {
  if (m_pCode == nullptr || pszText == nullptr || pIsMatch == nullptr)
    return SIPTraceStep(kOperation, kStepFailed, SIP_ERR_REGEX);
  const size_t nLength = strlen(pszText);
  if (nLength > SIP_REGEX_MAX_TEXT_LENGTH)
    return SIPTraceStep(kOperation, "Check pszString length", SIP_ERR_REGEX);

  // The work is counted across both passes below. The engine's own match limit, which counts
  // its backtracking points, stays as a second bound at the same figure.
  uint32_t nCaptures = 0;
  if (pcre2_pattern_info(m_pCode, PCRE2_INFO_CAPTURECOUNT, &nCaptures) != 0)
    return SIPTraceStep(kOperation, kStepFailed, SIP_ERR_REGEX);
  WorkCount count{m_translation.Costs(), m_translation.CostCount(),
                  1 + nCaptures / kCapturesPerUnit, 0, 0};
  m_nWork = 0;
  std::unique_ptr<pcre2_match_context, MatchContextFree> context(
      pcre2_match_context_create(m_pMemory));
  if (!context || pcre2_set_match_limit(context.get(), SIP_REGEX_WORK_LIMIT) != 0 ||
      pcre2_set_depth_limit(context.get(), SIP_REGEX_DEPTH_LIMIT) != 0 ||
      pcre2_set_heap_limit(context.get(), SIP_REGEX_HEAP_LIMIT_KIB) != 0 ||
      pcre2_set_callout(context.get(), CountWork, &count) != 0)
    return SIPTraceStep(kOperation, kStepFailed, SIP_ERR_REGEX);

  int nResult = PCRE2_ERROR_NOMEMORY;
  // Twice at most: a text that is not UTF-8 is matched again by the expression read as bytes.
  for (int nPass = 0; nPass < 2; ++nPass) {
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(
        pcre2_match_data_create_from_pattern(m_pCode, m_pMemory));
    if (!data) return SIPTraceStep(kOperation, kStepFailed, SIP_ERR_REGEX);
    count.nLastPosition = 0;
    nResult = pcre2_match(m_pCode, reinterpret_cast<PCRE2_SPTR>(pszText), nLength, 0, 0,
                          data.get(), context.get());
    if (!(m_bUTF && IsUTF8Error(nResult))) break;
    if (CompileAs(false) != 0) return SIPTraceStep(kOperation, kStepFailed, SIP_ERR_REGEX);
  }
  m_nWork = count.nWork;
  if (IsWorkLimit(nResult)) return SIPTraceStep(kOperation, kStepWorkLimit, SIP_ERR_REGEX);
  if (nResult < 0 && nResult != PCRE2_ERROR_NOMATCH)
    return SIPTraceStep(kOperation, kStepFailed, SIP_ERR_REGEX);
  *pIsMatch = nResult >= 0;
  return VESK_OK;
}

unsigned int CheckRegexMatch(char *pszReg, char *pszString, bool *pIsMatch) {
  if (pszReg == nullptr) return SIP_TRACE_STEP("Check pszReg", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pszReg", VESK_OK);
  if (pszString == nullptr) return SIP_TRACE_STEP("Check pszString", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pszString", VESK_OK);
  if (pIsMatch == nullptr) return SIP_TRACE_STEP("Check pIsMatch", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pIsMatch", VESK_OK);

  SIPRegexMatcher matcher;
  const unsigned int nResult = matcher.Compile(pszReg);
  return nResult != VESK_OK ? nResult : matcher.Match(pszString, pIsMatch);
}
