/*
 * Classifies the script in a "javascript:" URL without running it. parsePageScript strips the
 * scheme and percent-decodes the rest into PageScript::code. It then tries the exact key-blocker
 * text first and a single call with literal arguments second, and marks anything else Other.
 * Key-blocker matching reverses keyBlockerScript using the same head and tail constants, and
 * recovers the element id through unescapeScriptString, which the call parser also uses for string
 * literals. describe turns the result back into one readable line, re-quoting strings with quoted.
 */
#include "PageScript.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace npbrowser {

namespace {

// Compared with the URL's start case-sensitively, so "JavaScript:" yields Kind::None.
constexpr char kJavascriptScheme[] = "javascript:";

// The key blocker around its element id.
constexpr char kKeyBlockerHead[] = "var plugin=document.getElementById('";
// Any change to this text or to the head also changes what parsePageScript recognises, because it
// matches both byte for byte against the decoded script.
constexpr char kKeyBlockerTail[] =
    "');if (plugin) {var keyFunc=function(e){var keycode;if(window.event){keycode=event.keyCode;"
    "}else if(e.which){keycode=event.which;}if(keycode!=9&&keycode!=13&&keycode!=27){e."
    "stopPropagation();}};plugin.onkeydown = keyFunc;plugin.onkeyup = keyFunc;plugin.onkeypress "
    "= keyFunc;}";

// Gives the value of one hex digit in either case, or -1, which callers treat as "not hex".
[[nodiscard]] int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as 1 to 4 UTF-8 bytes chosen by its range; for example 0xE9 becomes C3 A9
// and 0x1F600 becomes F0 9F 98 80.
void appendUTF8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads `count` hex digits at text[pos]; -1 when they are not all hex digits.
long readHex(const std::string &text, size_t pos, size_t count) {
  // Rejects a run that would reach past the end, so a "\x4" at the end of a body fails instead of
  // reading out of range.
  if (pos + count > text.size()) return -1;
  long value = 0;
  for (size_t i = 0; i < count; ++i) {
    const int digit = hexValue(text[pos + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Identifiers as the call parser accepts them: a letter, '_' or '$' first, with digits allowed
// after that.
[[nodiscard]] bool isIdentifierStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}
[[nodiscard]] bool isIdentifierPart(char c) {
  return isIdentifierStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

void skipBlanks(const std::string &s, size_t &pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
}

// One literal argument at s[pos]: a quoted string or a decimal number.
[[nodiscard]] bool readArgument(const std::string &s, size_t &pos, ScriptArgument *arg) {
  if (pos >= s.size()) return false;
  const char c = s[pos];
  if (c == '\'' || c == '"') {
    // The scan skips the character after each backslash, so an escaped quote does not end the
    // literal; the body is then unescaped, which also rejects raw line breaks.
    size_t end = pos + 1;
    while (end < s.size() && s[end] != c) {
      if (s[end] == '\\') ++end;
      ++end;
    }
    // There is no closing quote before the end of the call text.
    if (end >= s.size()) return false;
    auto value = unescapeScriptString(s.substr(pos + 1, end - pos - 1), c);
    if (!value) return false;
    arg->isString = true;
    arg->text = *value;
    pos = end + 1;
    return true;
  }
  // A number is an optional sign followed by digits and dots, and strtod must consume exactly that
  // text: "1.5" gives 1.5, while "1.2.3", a lone "." or a lone "-" fails.
  size_t end = pos;
  if (end < s.size() && (s[end] == '-' || s[end] == '+')) ++end;
  const size_t digits = end;
  while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == '.'))
    ++end;
  if (end == digits) return false;
  arg->isString = false;
  // text keeps the number as written, such as "+3", so describe prints it unchanged.
  arg->text = s.substr(pos, end - pos);
  char *parsedEnd = nullptr;
  arg->number = std::strtod(arg->text.c_str(), &parsedEnd);
  if (parsedEnd != arg->text.c_str() + arg->text.size()) return false;
  pos = end;
  return true;
}

// name(arg, arg, ...) with an optional ';' and blanks around.
[[nodiscard]] bool parseFunctionCall(const std::string &code, PageScript *script) {
  // The name is one or more identifiers joined by dots, such as "window.onChange"; a dot that is
  // not followed by an identifier start fails.
  size_t pos = 0;
  skipBlanks(code, pos);
  const size_t nameStart = pos;
  while (pos < code.size()) {
    if (!isIdentifierStart(code[pos])) return false;
    while (pos < code.size() && isIdentifierPart(code[pos])) ++pos;
    if (pos < code.size() && code[pos] == '.') {
      ++pos;
      continue;
    }
    break;
  }
  if (pos == nameStart) return false;
  std::string name = code.substr(nameStart, pos - nameStart);
  skipBlanks(code, pos);
  if (pos >= code.size() || code[pos] != '(') return false;
  ++pos;
  std::vector<ScriptArgument> args;
  skipBlanks(code, pos);
  // "f()" gives an empty argument list; otherwise each argument must be followed by ',' or ')', so
  // "f(1,)" and "f(1 2)" both fail.
  if (pos < code.size() && code[pos] == ')') {
    ++pos;
  } else {
    for (;;) {
      skipBlanks(code, pos);
      ScriptArgument arg;
      if (!readArgument(code, pos, &arg)) return false;
      args.push_back(std::move(arg));
      skipBlanks(code, pos);
      if (pos < code.size() && code[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < code.size() && code[pos] == ')') {
        ++pos;
        break;
      }
      return false;
    }
  }
  skipBlanks(code, pos);
  if (pos < code.size() && code[pos] == ';') ++pos;
  skipBlanks(code, pos);
  // Anything after the call and its optional ';' rejects the whole text, so "f(1); g(2)" ends as
  // Other.
  if (pos != code.size()) return false;
  // script is written only on success, so a failed parse leaves function and arguments empty.
  script->function = std::move(name);
  script->arguments = std::move(args);
  return true;
}

// Renders text as a single-quoted literal for describe. A quote or backslash gets a backslash, and
// control bytes and DEL become \xHH, so a newline shows as \x0A. Bytes from 0x80 up pass through
// unchanged.
std::string quoted(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace

// Decodes only a '%' followed by two hex digits, so "%41" gives "A" while "%4G" and a trailing
// "%4" are copied as they are; '+' stays '+'.
std::string percentDecode(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> unescapeScriptString(const std::string &body, char quote) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // A raw quote of the same kind or a raw line break cannot appear inside a literal, so it
    // rejects the whole body.
    if (c == quote || c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A lone backslash at the end of the body is malformed.
    if (++i >= body.size()) return std::nullopt;
    const char e = body[i];
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'v': out.push_back('\v'); break;
      case '0': out.push_back('\0'); break;
      case 'x': {
        // \xHH is taken as a code point, not as a byte: "\xE9" becomes the two UTF-8 bytes C3 A9.
        const long v = readHex(body, i + 1, 2);
        if (v < 0) return std::nullopt;
        appendUTF8(out, static_cast<char32_t>(v));
        i += 2;
        break;
      }
      case 'u': {
        long v;
        if (i + 1 < body.size() && body[i + 1] == '{') {
          const size_t close = body.find('}', i + 2);
          if (close == std::string::npos || close == i + 2 || close - (i + 2) > 6)
            return std::nullopt;
          v = readHex(body, i + 2, close - (i + 2));
          if (v < 0 || v > 0x10FFFF) return std::nullopt;
          i = close;
        } else {
          v = readHex(body, i + 1, 4);
          if (v < 0) return std::nullopt;
          i += 4;
          // A surrogate pair written as two escapes.
          if (v >= 0xD800 && v <= 0xDBFF && i + 6 < body.size() && body[i + 1] == '\\' &&
              body[i + 2] == 'u') {
            const long low = readHex(body, i + 3, 4);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            }
          }
          // A half surrogate still unpaired after the pairing step is rejected.
          if (v >= 0xD800 && v <= 0xDFFF) return std::nullopt;
        }
        appendUTF8(out, static_cast<char32_t>(v));
        break;
      }
      default:
        out.push_back(e);  // \\, \', \" and any other character stand for themselves
        break;
    }
  }
  return out;
}

std::string keyBlockerScript(const std::string &elementId) {
  // The id is inserted as given, without escaping.
  return kKeyBlockerHead + elementId + kKeyBlockerTail;
}

PageScript parsePageScript(const std::string &url) {
  PageScript script;
  const size_t schemeLength = std::strlen(kJavascriptScheme);
  // A URL that does not start with the scheme returns Kind::None with every other field left
  // empty.
  if (url.compare(0, schemeLength, kJavascriptScheme) != 0) return script;
  script.code = percentDecode(url.substr(schemeLength));
  const std::string &code = script.code;

  const size_t headLength = std::strlen(kKeyBlockerHead);
  const size_t tailLength = std::strlen(kKeyBlockerTail);
  // The decoded script must start with the head and end with the tail exactly, and the part
  // between must unescape as a single-quoted body; for example, keyBlockerScript("pwd")
  // round-trips to elementId "pwd".
  if (code.size() >= headLength + tailLength && code.compare(0, headLength, kKeyBlockerHead) == 0 &&
      code.compare(code.size() - tailLength, tailLength, kKeyBlockerTail) == 0) {
    const std::string body = code.substr(headLength, code.size() - headLength - tailLength);
    // If the id does not unescape, the script falls through to the call parser and normally ends
    // as Other.
    if (auto id = unescapeScriptString(body, '\'')) {
      script.kind = PageScript::Kind::KeyBlocker;
      script.elementId = *id;
      return script;
    }
  }
  if (parseFunctionCall(code, &script)) {
    script.kind = PageScript::Kind::FunctionCall;
    return script;
  }
  script.kind = PageScript::Kind::Other;
  return script;
}

std::string PageScript::describe() const {
  switch (kind) {
    case Kind::None:
      return "(not a script)";
    case Kind::KeyBlocker:
      return "key blocker for element " + quoted(elementId) +
             " (only Tab, Enter and Escape reach the page)";
    case Kind::FunctionCall: {
      std::string out = function + "(";
      for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) out += ", ";
        out += arguments[i].isString ? quoted(arguments[i].text) : arguments[i].text;
      }
      return out + ")";
    }
    case Kind::Other:
      break;
  }
  // Reached for Other, and it shows the decoded script text.
  return "script: " + code;
}

}  // namespace npbrowser
