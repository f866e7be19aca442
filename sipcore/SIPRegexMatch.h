// SIPRegexMatch.h: the whole-string regular-expression match of the input core, in two steps.
//
// CheckRegexMatch (SIPCryptoUtility.h) compiles and matches in one call. A SIPHandle answers
// page expressions about its value and counts only the answers that depend on the value; an
// expression that does not compile tells nothing about the value, so the handle compiles first
// (SIPRegexMatcher::Compile, which never sees the text) and matches afterwards
// (SIPRegexMatcher::Match).
//
// Grammar: ECMAScript only (SIPRegexGrammar.h lists what is accepted); everything beyond it,
// PCRE2's own syntax included, is refused before anything is compiled. The expression is read
// with the meaning page script gives it: \d \w \s are ASCII classes, \uHHHH and \xHH are code
// points, "$" matches only at the very end, "." matches any character but CR and LF, []
// matches nothing, a back-reference to a group that took part in no match matches the empty
// text. The whole text must match (as if the expression were wrapped in ^(?: )$). When both the
// expression and the text are valid UTF-8 they are read as characters ("." takes one whole
// character, "é" is one code point); otherwise as bytes.
//
// The page writes the expression, so every match is bounded in work, whatever the expression
// and the text. The work is counted as the backtracking engine (PCRE2's interpreter; its JIT is
// not used) does it: one unit for each item of the expression the engine tries (PCRE2's
// automatic callouts; one more per 64 groups of the expression, whose capture offsets the
// engine copies at each backtracking point), plus the characters it passes over between two
// items, plus, for an item that can test many characters before it fails, those characters (a
// repeated character's least count, a back-reference's captured length). At
// SIP_REGEX_WORK_LIMIT units the match stops and answers SIP_ERR_REGEX; so does the engine at a
// backtracking depth of SIP_REGEX_DEPTH_LIMIT or at SIP_REGEX_HEAP_LIMIT_KIB of memory for its
// backtracking frames. The engine keeps its backtracking state on the heap, so the caller's
// stack does not grow with the text; compilation recurses only per nesting level of the
// expression, which the engine caps at SIP_REGEX_NEST_LIMIT. Every block the engine allocates
// (the compiled expression, its backtracking frames) is wiped before it is released.
#ifndef SIP_REGEX_MATCH_H
#define SIP_REGEX_MATCH_H

#include "SIPRegexGrammar.h"

// The longest expression and the longest text that are matched; longer ones give SIP_ERR_REGEX.
#define SIP_REGEX_MAX_PATTERN_LENGTH 512
#define SIP_REGEX_MAX_TEXT_LENGTH 1024
// The work bound of one match, in the units above. An ordinary strength rule on a 16-character
// value takes about 150 units, a look-ahead rule on the longest text about 6,000, a rule
// comparing every pair of characters on a 64-character value about 9,000. The slowest hostile
// expressions found (bench/regex_bench.cpp) reach the bound, or the frame memory bound, in
// 1 to 4 ms on the development machine under heavy load.
#define SIP_REGEX_WORK_LIMIT 50000U
#define SIP_REGEX_DEPTH_LIMIT 10000U
// Frame memory costs time as well (fresh pages, copies as it grows): 2 MiB takes about 3 ms.
#define SIP_REGEX_HEAP_LIMIT_KIB 2048U
// The deepest nesting of groups an expression may have.
#define SIP_REGEX_NEST_LIMIT 250U

struct pcre2_real_code_8;
struct pcre2_real_general_context_8;

// SIPRegexMatcher holds one compiled expression. Each step writes its step trace lines under the
// operation name "CheckRegexMatch" and returns 0 or SIP_ERR_REGEX.
class SIPRegexMatcher {
 public:
  SIPRegexMatcher() = default;
  ~SIPRegexMatcher();
  SIPRegexMatcher(const SIPRegexMatcher &) = delete;
  SIPRegexMatcher &operator=(const SIPRegexMatcher &) = delete;

  // Compile compiles the NUL-terminated expression; SIP_ERR_REGEX when it is longer than
  // SIP_REGEX_MAX_PATTERN_LENGTH, goes beyond the grammar or does not compile. Depends on the
  // expression alone.
  unsigned int Compile(const char *pszReg);
  // Match sets *pIsMatch to whether the whole NUL-terminated text matches the compiled
  // expression; SIP_ERR_REGEX, *pIsMatch unchanged, when nothing is compiled, the text is longer
  // than SIP_REGEX_MAX_TEXT_LENGTH, the work bound is reached or the match fails otherwise.
  unsigned int Match(const char *pszText, bool *pIsMatch);
  // Work: the units the last Match counted (at most SIP_REGEX_WORK_LIMIT + 1, or a little
  // more when the engine stopped between two items).
  unsigned long long Work() const { return m_nWork; }

 private:
  // Compiles the translated expression in character (UTF-8) or byte mode into m_pCode; 0 or the
  // engine's error code.
  int CompileAs(bool bUTF);
  void Release();

  SIPRegexTranslation m_translation;  // the expression compiled, as handed to PCRE2
  // The engine's memory functions: every block wiped before it is freed.
  pcre2_real_general_context_8 *m_pMemory = nullptr;
  pcre2_real_code_8 *m_pCode = nullptr;  // null until Compile succeeds
  bool m_bUTF = false;                   // m_pCode reads characters rather than bytes
  unsigned long long m_nWork = 0;        // units counted by the last Match
};

#endif  // SIP_REGEX_MATCH_H
