// SIPRegexMatch.h: the whole-string regular-expression match of the input core, in two steps.
//
// CheckRegexMatch (SIPCryptoUtility.h) compiles and matches in one call. A SIPHandle answers
// page expressions about its value and counts only the answers that depend on the value; an
// expression that does not compile tells nothing about the value, so the handle compiles first
// (SIPRegexMatcher::Compile, which never sees the text) and matches afterwards
// (SIPRegexMatcher::Match).
//
// The page writes the expression, so every match is bounded in work, whatever the expression
// and the text: the backtracking engine (PCRE2's interpreter; its JIT is not used) stops after
// SIP_REGEX_MATCH_LIMIT steps, at a backtracking depth of SIP_REGEX_DEPTH_LIMIT and at
// SIP_REGEX_HEAP_LIMIT_KIB of memory for its backtracking frames, and answers SIP_ERR_REGEX
// instead. The engine keeps its backtracking state on the heap, so the caller's stack does not
// grow with the text; compilation recurses only per nesting level of the expression, which the
// engine caps at SIP_REGEX_NEST_LIMIT.
//
// Grammar: the expression is read with the meaning that page script gives the escapes and
// anchors ordinary strength rules use (ECMAScript): \d \w \s are ASCII classes, \uHHHH and \xHH
// are code points, "$" matches only at the very end, "." matches any character but CR and LF,
// [] matches nothing, a back-reference to a group that took part in no match matches the empty
// text. The whole text must match (as if the expression were wrapped in ^(?: )$). When both the
// expression and the text are valid UTF-8 they are read as characters ("." takes one whole
// character, "é" is one code point); otherwise as bytes. The engine also accepts its own
// extensions (look-behind, atomic groups, \A, \z, named groups, inline options); the single-byte
// escape \C is refused.
#ifndef SIP_REGEX_MATCH_H
#define SIP_REGEX_MATCH_H

#include <string>

// The longest expression and the longest text that are matched; longer ones give SIP_ERR_REGEX.
#define SIP_REGEX_MAX_PATTERN_LENGTH 512
#define SIP_REGEX_MAX_TEXT_LENGTH 1024
// The work bound of one match. An ordinary strength rule on a 100-character value takes a few
// hundred steps; an expression that backtracks exponentially reaches the limit within 30 or so
// characters and is refused in a few milliseconds.
#define SIP_REGEX_MATCH_LIMIT 100000U
#define SIP_REGEX_DEPTH_LIMIT 10000U
#define SIP_REGEX_HEAP_LIMIT_KIB 4096U
// The deepest nesting of groups an expression may have.
#define SIP_REGEX_NEST_LIMIT 250U

struct pcre2_real_code_8;

// SIPRegexMatcher holds one compiled expression. Each step writes its step trace lines under the
// operation name "CheckRegexMatch" and returns 0 or SIP_ERR_REGEX.
class SIPRegexMatcher {
 public:
  SIPRegexMatcher() = default;
  ~SIPRegexMatcher();
  SIPRegexMatcher(const SIPRegexMatcher &) = delete;
  SIPRegexMatcher &operator=(const SIPRegexMatcher &) = delete;

  // Compile compiles the NUL-terminated expression; SIP_ERR_REGEX when it is longer than
  // SIP_REGEX_MAX_PATTERN_LENGTH or does not compile. Depends on the expression alone.
  unsigned int Compile(const char *pszReg);
  // Match sets *pIsMatch to whether the whole NUL-terminated text matches the compiled
  // expression; SIP_ERR_REGEX, *pIsMatch unchanged, when nothing is compiled, the text is longer
  // than SIP_REGEX_MAX_TEXT_LENGTH, the work bound is reached or the match fails otherwise.
  unsigned int Match(const char *pszText, bool *pIsMatch);

 private:
  // Compiles m_strReg in character (UTF-8) or byte mode into m_pCode; 0 or the engine's error
  // code.
  int CompileAs(bool bUTF);
  void Release();

  std::string m_strReg;                  // the expression compiled
  pcre2_real_code_8 *m_pCode = nullptr;  // null until Compile succeeds
  bool m_bUTF = false;                   // m_pCode reads characters rather than bytes
};

#endif  // SIP_REGEX_MATCH_H
