// SIPRegexTranslation: the scanner that keeps page expressions within the ECMAScript grammar
// and writes them out for PCRE2 (see SIPRegexGrammar.h).
#include "SIPRegexGrammar.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The largest count a quantifier may have (PCRE2's own limit).
constexpr uint32_t kMaxRepeat = 65535;
// The most bytes the translation writes per byte of the page's text (\1 becomes \g{1}).
constexpr size_t kGrowth = 3;
// The class names accepted in [: :].
constexpr const char *kClassNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                       "lower", "print", "punct", "space", "upper", "xdigit"};

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLetter(unsigned char c) { return (c | 0x20U) >= 'a' && (c | 0x20U) <= 'z'; }
bool IsHex(unsigned char c) { return IsDigit(c) || ((c | 0x20U) >= 'a' && (c | 0x20U) <= 'f'); }
// An ASCII character that a back-slash makes literal, in ECMAScript and in PCRE2 alike.
bool IsEscapableSymbol(unsigned char c) {
  return c != 0 && c < 0x80 && !IsDigit(c) && !IsLetter(c);
}

// Reads the expression once, left to right, and writes the translation as it goes. Nothing is
// recursive: nested groups are kept on a stack as long as the expression at most.
class Scanner {
 public:
  Scanner(const char *pszIn, size_t nIn, char *pszOut, size_t nOutRoom, SIPRegexItemCost *pCosts)
      : m_pIn(reinterpret_cast<const unsigned char *>(pszIn)),
        m_nIn(nIn),
        m_pOut(pszOut),
        m_nOutRoom(nOutRoom),
        m_pCosts(pCosts) {
    m_vGroups.reserve(nIn);
  }

  // True when the whole expression is in the grammar; the translation is then Length() bytes.
  bool Run() {
    while (m_nPos < m_nIn) {
      if (!Term()) return false;
    }
    return m_vGroups.empty() && !m_bOverflow;
  }
  size_t Length() const { return m_nOut; }

 private:
  // What the last term was: what a quantifier may follow.
  enum class Last { kNothing, kAtom, kAssertion, kQuantified };
  // What the last atom was: what its quantifier costs.
  enum class Atom { kGroup, kCharacter, kBackReference };
  enum class Group : unsigned char { kCapture, kPlain, kLookAhead };
  // What an escape stands for.
  enum class Escape { kRefused, kCharacter, kAssertion, kBackReference };

  unsigned char Peek(size_t nAhead) const {
    return m_nPos + nAhead < m_nIn ? m_pIn[m_nPos + nAhead] : 0;
  }
  void Emit(const char *pszText, size_t nLength) {
    if (nLength > m_nOutRoom - m_nOut) {
      m_bOverflow = true;
      return;
    }
    memcpy(m_pOut + m_nOut, pszText, nLength);
    m_nOut += nLength;
  }
  void Emit(const char *pszText) { Emit(pszText, strlen(pszText)); }
  void EmitInput(size_t nLength) {
    Emit(reinterpret_cast<const char *>(m_pIn + m_nPos), nLength);
    m_nPos += nLength;
  }

  void BeginAtom() { m_nAtomStart = m_nOut; }
  void EndAtom(Atom atom) {
    m_nAtomLast = m_nOut > 0 ? m_nOut - 1 : 0;
    m_atom = atom;
    m_last = Last::kAtom;
  }

  bool Term() {
    const unsigned char c = m_pIn[m_nPos];
    switch (c) {
      case '|':
        EmitInput(1);
        m_last = Last::kNothing;
        return true;
      case '(':
        return OpenGroup();
      case ')':
        return CloseGroup();
      case '*':
      case '?':
        return Quantifier(1, 0);
      case '+':
        return Quantifier(1, 1);
      case '{':
        return Braces();
      case '^':
      case '$':
        EmitInput(1);
        m_last = Last::kAssertion;
        return true;
      case '[':
        return Class();
      case '\\':
        return EscapeOutsideClass();
      default:
        break;
    }
    // A literal character: a UTF-8 sequence is one character when the expression is read as
    // characters, its last byte the one a quantifier repeats when it is read as bytes.
    BeginAtom();
    size_t nLength = 1;
    if (c >= 0xC0) {
      while (nLength < 4 && m_nPos + nLength < m_nIn && (m_pIn[m_nPos + nLength] & 0xC0U) == 0x80U)
        ++nLength;
    }
    EmitInput(nLength);
    EndAtom(Atom::kCharacter);
    return true;
  }

  bool OpenGroup() {
    Group group = Group::kCapture;
    if (Peek(1) == '?') {
      const unsigned char kind = Peek(2);
      if (kind == ':') {
        group = Group::kPlain;
      } else if (kind == '=' || kind == '!') {
        group = Group::kLookAhead;
      } else {
        return false;  // every other (? form is PCRE2's own
      }
      EmitInput(3);
    } else {
      ++m_nGroups;
      EmitInput(1);
    }
    m_vGroups.push_back(group);
    m_last = Last::kNothing;
    return true;
  }

  bool CloseGroup() {
    if (m_vGroups.empty()) return false;
    const Group group = m_vGroups.back();
    m_vGroups.pop_back();
    EmitInput(1);
    if (group == Group::kLookAhead) {
      m_last = Last::kAssertion;  // not quantifiable
    } else {
      EndAtom(Atom::kGroup);
    }
    return true;
  }

  // A quantifier of nLength bytes at the current position with the least count nMin, and its
  // optional lazy "?". Only an atom may be quantified, and only once.
  bool Quantifier(size_t nLength, uint32_t nMin) {
    if (m_last != Last::kAtom) return false;
    EmitInput(nLength);
    if (Peek(0) == '?') EmitInput(1);
    if (m_atom == Atom::kCharacter && nMin >= 2) {
      m_pCosts[m_nAtomStart].nMinRepeat = nMin;
      m_pCosts[m_nAtomLast].nMinRepeat = nMin;
    } else if (m_atom == Atom::kBackReference) {
      m_pCosts[m_nAtomStart].nMinRepeat = nMin;
    }
    m_last = Last::kQuantified;
    return true;
  }

  // Reads a decimal count of at most kMaxRepeat at *pnAt; false when there is none.
  bool Count(size_t *pnAt, uint32_t *pnCount) const {
    size_t nAt = *pnAt;
    uint32_t nCount = 0;
    while (nAt < m_nIn && IsDigit(m_pIn[nAt])) {
      nCount = nCount * 10 + (m_pIn[nAt] - '0');
      if (nCount > kMaxRepeat) return false;
      ++nAt;
    }
    if (nAt == *pnAt) return false;
    *pnAt = nAt;
    *pnCount = nCount;
    return true;
  }

  // {n}, {n,} or {n,m} with n <= m; any other "{" is refused.
  bool Braces() {
    size_t nAt = m_nPos + 1;
    uint32_t nMin = 0;
    if (!Count(&nAt, &nMin)) return false;
    if (nAt < m_nIn && m_pIn[nAt] == ',') {
      ++nAt;
      uint32_t nMax = 0;
      if (nAt < m_nIn && IsDigit(m_pIn[nAt]) && (!Count(&nAt, &nMax) || nMax < nMin)) return false;
    }
    if (nAt >= m_nIn || m_pIn[nAt] != '}') return false;
    return Quantifier(nAt + 1 - m_nPos, nMin);
  }

  // The escape at the current position ("\" and what follows), inside a class or not; writes
  // its translation.
  Escape TranslateEscape(bool bInClass) {
    const unsigned char e = Peek(1);
    if (m_nPos + 1 >= m_nIn) return Escape::kRefused;
    switch (e) {
      case 'b':
        EmitInput(2);  // a word boundary, in a class the backspace
        return bInClass ? Escape::kCharacter : Escape::kAssertion;
      case 'B':
        if (bInClass) return Escape::kRefused;
        EmitInput(2);
        return Escape::kAssertion;
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        EmitInput(2);
        return Escape::kCharacter;
      case 'v':  // the vertical tab; PCRE2's \v is a class
        Emit("\\x0B");
        m_nPos += 2;
        return Escape::kCharacter;
      case '0':  // NUL; PCRE2 would read following digits as octal
        if (IsDigit(Peek(2))) return Escape::kRefused;
        Emit("\\x00");
        m_nPos += 2;
        return Escape::kCharacter;
      case 'c':
        if (!IsLetter(Peek(2))) return Escape::kRefused;
        EmitInput(3);
        return Escape::kCharacter;
      case 'x':
        if (!IsHex(Peek(2)) || !IsHex(Peek(3))) return Escape::kRefused;
        EmitInput(4);
        return Escape::kCharacter;
      case 'u':
        if (!IsHex(Peek(2)) || !IsHex(Peek(3)) || !IsHex(Peek(4)) || !IsHex(Peek(5)))
          return Escape::kRefused;
        EmitInput(6);
        return Escape::kCharacter;
      default:
        break;
    }
    if (IsDigit(e)) {
      if (bInClass) return Escape::kRefused;
      size_t nAt = m_nPos + 1;
      uint32_t nGroup = 0;
      if (!Count(&nAt, &nGroup) || nGroup > m_nGroups) return Escape::kRefused;
      char szReference[16];
      snprintf(szReference, sizeof szReference, "\\g{%u}", static_cast<unsigned int>(nGroup));
      m_pCosts[m_nOut].nBackReference = nGroup;
      Emit(szReference);
      m_nPos = nAt;
      return Escape::kBackReference;
    }
    if (!IsEscapableSymbol(e)) return Escape::kRefused;  // other letters are PCRE2's own
    EmitInput(2);
    return Escape::kCharacter;
  }

  bool EscapeOutsideClass() {
    BeginAtom();
    switch (TranslateEscape(false)) {
      case Escape::kRefused:
        return false;
      case Escape::kAssertion:
        m_last = Last::kAssertion;
        return true;
      case Escape::kCharacter:
        EndAtom(Atom::kCharacter);
        return true;
      case Escape::kBackReference:
        EndAtom(Atom::kBackReference);
        return true;
    }
    return false;
  }

  bool Class() {
    BeginAtom();
    EmitInput(1);
    if (Peek(0) == '^' && m_nPos < m_nIn) EmitInput(1);
    // [] matches nothing and [^] any character, as in ECMAScript: a "]" always closes.
    while (true) {
      if (m_nPos >= m_nIn) return false;
      const unsigned char c = m_pIn[m_nPos];
      if (c == ']') {
        EmitInput(1);
        break;
      }
      if (c == '\\') {
        if (TranslateEscape(true) != Escape::kCharacter) return false;
      } else if (c == '[') {
        const unsigned char k = Peek(1);
        if (k == '.' || k == '=') return false;
        if (k == ':') {
          if (!ClassName()) return false;
        } else {
          Emit("\\[");  // so that PCRE2 never reads a name of its own here
          ++m_nPos;
        }
      } else {
        EmitInput(1);
      }
    }
    EndAtom(Atom::kCharacter);
    return true;
  }

  // [:name:] inside a class, with one of kClassNames.
  bool ClassName() {
    size_t nEnd = m_nPos + 2;
    while (nEnd < m_nIn && IsLetter(m_pIn[nEnd])) ++nEnd;
    if (nEnd + 1 >= m_nIn || m_pIn[nEnd] != ':' || m_pIn[nEnd + 1] != ']') return false;
    const size_t nName = nEnd - (m_nPos + 2);
    bool bKnown = false;
    for (const char *pszName : kClassNames) {
      if (strlen(pszName) == nName && memcmp(pszName, m_pIn + m_nPos + 2, nName) == 0)
        bKnown = true;
    }
    if (!bKnown) return false;
    EmitInput(nEnd + 2 - m_nPos);
    return true;
  }

  const unsigned char *m_pIn;
  size_t m_nIn;
  size_t m_nPos = 0;
  char *m_pOut;
  size_t m_nOutRoom;
  size_t m_nOut = 0;
  bool m_bOverflow = false;
  SIPRegexItemCost *m_pCosts;
  std::vector<Group> m_vGroups;
  uint32_t m_nGroups = 0;
  Last m_last = Last::kNothing;
  Atom m_atom = Atom::kGroup;
  size_t m_nAtomStart = 0;
  size_t m_nAtomLast = 0;
};

}  // namespace

SIPRegexTranslation::~SIPRegexTranslation() { Clear(); }

void SIPRegexTranslation::Clear() {
  if (!m_vText.empty()) OPENSSL_cleanse(m_vText.data(), m_vText.size());
  std::vector<char>().swap(m_vText);
  std::vector<SIPRegexItemCost>().swap(m_vCosts);
  m_nLength = 0;
}

bool SIPRegexTranslation::Scan(const char *pszReg, size_t nLength) {
  Clear();
  if (pszReg == nullptr) return false;
  try {
    const size_t nRoom = nLength * kGrowth + 1;
    m_vText.assign(nRoom, '\0');
    m_vCosts.assign(nRoom, SIPRegexItemCost{});
    Scanner scanner(pszReg, nLength, m_vText.data(), nRoom - 1, m_vCosts.data());
    if (!scanner.Run()) {
      Clear();
      return false;
    }
    m_nLength = scanner.Length();
    return true;
  } catch (const std::bad_alloc &) {
    Clear();
    return false;
  }
}
