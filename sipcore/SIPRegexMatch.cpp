// CheckRegexMatch: the whole-string regular-expression match of the input core.
//
// The page supplies both the expression and (by typing) the text, so the match must not be
// able to exhaust the stack. The standard library's matcher recurses: its backtracking mode
// once per character of the text and per element of the expression on that character's path,
// its compiler per nesting level and per alternative, and its polynomial mode per state of one
// epsilon closure. The match is therefore made safe in four ways:
//   1. the expression and the text are bounded in length (SIP_REGEX_MAX_PATTERN_LENGTH,
//      SIP_REGEX_MAX_TEXT_LENGTH) and the compiled automaton in states (kMaxRegexStates);
//   2. expressions without back-references run in the library's polynomial mode, whose
//      recursion does not grow with the text (and whose time is linear in it); a whole match
//      has the same answer in both modes;
//   3. expressions with back-references need backtracking; they are run only against texts
//      of at most kMaxBackrefTextLength bytes;
//   4. compilation and match run on a worker thread with a stack of kRegexStackSize bytes,
//      which holds the deepest recursion those bounds allow, whatever stack the caller has
//      left. The caller waits for the worker; nothing outlives the call.
// Anything refused or thrown gives SIP_ERR_REGEX.

// The automaton's state limit must be set before the library's regex header is read. It is
// applied to the traits type below, which nothing else uses, so this limit cannot leak into
// other users of the library's regular expressions.
#define _GLIBCXX_REGEX_STATE_LIMIT 4096

#include <pthread.h>

#include <cstring>

// GCC 12 reports a false maybe-uninitialized inside the library's regex automaton when
// optimising with the sanitizers; the library code is not ours to change.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "SIPCryptoUtility.h"
#include "SIPResultCode.h"
#include "SIPTrace.h"
#include "VeskResultCodes.h"

namespace {

constexpr size_t kMaxRegexStates = _GLIBCXX_REGEX_STATE_LIMIT;
// Longest text that an expression with back-references is run against.
constexpr size_t kMaxBackrefTextLength = 64;
// Stack of the worker thread: address space only, pages are touched as the recursion needs.
constexpr size_t kRegexStackSize = static_cast<size_t>(256) * 1024 * 1024;

static_assert(kMaxRegexStates <= 4096, "the stack size is chosen for at most 4096 states");

// A traits type of our own, so the instantiations (and their state limit) are ours alone.
struct SIPRegexTraits : std::regex_traits<char> {};
using SIPRegex = std::basic_regex<char, SIPRegexTraits>;

struct RegexJob {
  const char *pszReg;
  size_t nRegLength;
  const char *pszText;
  size_t nTextLength;
  bool bMatch;
  unsigned int nResult;
};

void *RunRegexJob(void *pArg) noexcept {
  RegexJob *pJob = static_cast<RegexJob *>(pArg);
  pJob->nResult = SIP_ERR_REGEX;
  try {
    SIPRegex regex;
    try {
      regex.assign(pJob->pszReg, pJob->nRegLength,
                   std::regex_constants::ECMAScript | std::regex_constants::__polynomial);
    } catch (const std::regex_error &e) {
      // Polynomial mode refuses back-references with error_complexity; such an expression is
      // compiled again for backtracking and run only against a short text.
      if (e.code() != std::regex_constants::error_complexity) return nullptr;
      if (pJob->nTextLength > kMaxBackrefTextLength) return nullptr;
      regex.assign(pJob->pszReg, pJob->nRegLength, std::regex_constants::ECMAScript);
    }
    pJob->bMatch = std::regex_match(pJob->pszText, pJob->pszText + pJob->nTextLength, regex);
    pJob->nResult = VESK_OK;
  } catch (...) {
    pJob->nResult = SIP_ERR_REGEX;
  }
  return nullptr;
}

// Runs the job on a worker thread with the big stack; false when no thread could be made.
bool RunOnRegexThread(RegexJob *pJob) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool bRan = false;
  pthread_t thread;
  if (pthread_attr_setstacksize(&attr, kRegexStackSize) == 0 &&
      pthread_create(&thread, &attr, RunRegexJob, pJob) == 0) {
    bRan = pthread_join(thread, nullptr) == 0;
  }
  pthread_attr_destroy(&attr);
  return bRan;
}

}  // namespace

unsigned int CheckRegexMatch(char *pszReg, char *pszString, bool *pIsMatch) {
  if (pszReg == nullptr) return SIP_TRACE_STEP("Check pszReg", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pszReg", VESK_OK);
  if (pszString == nullptr) return SIP_TRACE_STEP("Check pszString", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pszString", VESK_OK);
  if (pIsMatch == nullptr) return SIP_TRACE_STEP("Check pIsMatch", VESK_ERR_INVALID_ARG);
  SIP_TRACE_STEP("Check pIsMatch", VESK_OK);

  RegexJob job{pszReg, strlen(pszReg), pszString, strlen(pszString), false, SIP_ERR_REGEX};
  if (job.nRegLength > SIP_REGEX_MAX_PATTERN_LENGTH)
    return SIP_TRACE_STEP("Check pszReg length", SIP_ERR_REGEX);
  if (job.nTextLength > SIP_REGEX_MAX_TEXT_LENGTH)
    return SIP_TRACE_STEP("Check pszString length", SIP_ERR_REGEX);
  if (!RunOnRegexThread(&job)) return SIP_TRACE_STEP("Start regex worker thread", SIP_ERR_REGEX);
  if (job.nResult != VESK_OK)
    return SIP_TRACE_STEP("std::regex_match throw exception, maybe regex is invalid", job.nResult);
  *pIsMatch = job.bMatch;
  return VESK_OK;
}
