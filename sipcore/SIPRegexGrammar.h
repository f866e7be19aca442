// SIPRegexGrammar.h: the grammar of the page's expressions, and how each is handed to PCRE2.
//
// Pages write their expressions in the ECMAScript grammar (what std::regex accepts in its
// default mode). PCRE2 reads a much larger language, and none of its options turns the extra
// syntax off; so every expression is scanned here first, and only one that stays within the
// ECMAScript grammar is compiled. Accepted:
//   - characters, "." and the anchors ^ $ \b \B;
//   - classes [...] and [^...] with ranges, the escapes below and the names [:alnum:] [:alpha:]
//     [:blank:] [:cntrl:] [:digit:] [:graph:] [:lower:] [:print:] [:punct:] [:space:]
//     [:upper:] [:xdigit:]; [] matches nothing, [^] any character;
//   - escapes \d \D \s \S \w \W \f \n \r \t \v \0 \cA-\cZ (\ca-\cz), \xHH, \uHHHH, a back-slash
//     before any ASCII character that is not a letter or digit, and, outside classes,
//     back-references \1 to \N to groups opened before them;
//   - groups ( ), (?: ), look-aheads (?= ) (?! ) and alternation |;
//   - quantifiers * + ? {n} {n,} {n,m} (n and m at most 65535), each optionally lazy (?).
// Everything else is refused: PCRE2's verbs (*...), conditionals, recursion and subroutine
// calls, callouts, branch resets, atomic groups, possessive and doubled quantifiers, \K and the
// other escapes of letters, inline options, look-behind, named groups, comments, POSIX
// collating elements [. .] [= =], a quantifier on an assertion or on nothing, a "{" that does
// not open a quantifier, and unbalanced parentheses or brackets.
//
// The expression handed to PCRE2 is the page's with the few escapes whose PCRE2 meaning differs
// written out: \v as \x0B (PCRE2 reads \v as a class), \0 as \x00, a back-reference \N as \g{N}
// (PCRE2 reads some \NN as octal) and a "[" inside a class as \[.
#ifndef SIP_REGEX_GRAMMAR_H
#define SIP_REGEX_GRAMMAR_H

#include <cstddef>
#include <cstdint>
#include <vector>

// What the matcher's work count adds, beyond the step itself, when it reaches the item that
// starts at one offset of the translated expression: a repeated character item tests up to
// nMinRepeat characters before it can fail, a back-reference compares up to the length of what
// group nBackReference captured (times nMinRepeat when repeated).
struct SIPRegexItemCost {
  uint32_t nMinRepeat = 0;
  uint32_t nBackReference = 0;
};

// SIPRegexTranslation is one scanned expression: the text for PCRE2 (NUL-terminated, Length()
// bytes) and the cost of each item, indexed by the item's offset in that text. The text is
// wiped when the object is released or scans another expression.
class SIPRegexTranslation {
 public:
  SIPRegexTranslation() = default;
  ~SIPRegexTranslation();
  SIPRegexTranslation(const SIPRegexTranslation &) = delete;
  SIPRegexTranslation &operator=(const SIPRegexTranslation &) = delete;

  // Scan reads nLength bytes of pszReg; true when they are an expression of the grammar above,
  // which is then held translated. False, and nothing held, otherwise (or when memory runs out).
  bool Scan(const char *pszReg, size_t nLength);
  // Wipes and releases what is held.
  void Clear();

  const char *Text() const { return m_vText.data(); }
  size_t Length() const { return m_nLength; }
  const SIPRegexItemCost *Costs() const { return m_vCosts.data(); }
  size_t CostCount() const { return m_vCosts.size(); }

 private:
  std::vector<char> m_vText;  // the translated expression; sized once, never reallocated
  size_t m_nLength = 0;
  std::vector<SIPRegexItemCost> m_vCosts;
};

#endif  // SIP_REGEX_GRAMMAR_H
