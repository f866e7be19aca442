// String conversions and the "%@"-aware formatter.
#include "platform/text.h"

#include <wchar.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace platform {

namespace {

// As code units, 0xD800..0xDBFF open a surrogate pair and 0xDC00..0xDFFF close one; as decoded
// code points both ranges are refused.
[[nodiscard]] bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
[[nodiscard]] bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Code points below 0x10000 take one unit; higher ones are offset by 0x10000 and split into ten
// high and ten low bits. Example: U+1F600 leaves 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00
// + 0x200 = 0xDE00.
void appendUTF16(std::u16string *out, char32_t cp) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Chooses one to four bytes by range: the lead byte carries the top bits behind its length marker,
// each following byte six bits behind 10. Example: U+00E9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
// 0xA9.
void appendUTF8(std::string *out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// decodeUTF8 hands each code point of utf8 to put, in order; false (after the code points
// before it) at the first byte sequence that fromUTF8 refuses.
template <class Put>
[[nodiscard]] bool decodeUTF8(std::string_view utf8, Put put) {
  size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    size_t extra;
    char32_t cp, minimum;
    if (lead < 0x80) {
      put(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // minimum is the smallest value that needs this many bytes, so a smaller result is an
      // overlong form; C0 and C1 are refused as leads, but E0 and F0 can still start overlong
      // forms, which the minimum check after the loop catches.
      extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
      return false;  // continuation byte, C0/C1 overlong lead or F5..FF
    }
    // Written as a difference so that nothing wraps: i < size holds here, so size - i - 1 counts
    // the bytes left after the lead.
    if (utf8.size() - i - 1 < extra) return false;  // truncated sequence
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      // Every following byte must look like 10xxxxxx; an ASCII or lead byte inside the sequence is
      // refused.
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // The lead ranges alone let some values through: F4 90 80 80 decodes to 0x110000, above the
    // limit, and ED A0 80 to 0xD800, a surrogate; both are refused here by value.
    if (cp < minimum || cp > 0x10FFFF || isHighSurrogate(cp) || isLowSurrogate(cp)) return false;
    put(cp);
    i += extra + 1;
  }
  return true;
}

}  // namespace

// Reserving the byte count is enough: each code point gives no more UTF-16 units than it had bytes
// (one byte gives one unit, four bytes give two).
std::optional<String> String::fromUTF8(std::string_view utf8) {
  std::u16string units;
  units.reserve(utf8.size());
  if (!decodeUTF8(utf8, [&units](char32_t cp) { appendUTF16(&units, cp); })) return std::nullopt;
  return String(std::move(units));
}

std::optional<size_t> String::lengthOfUTF8(std::string_view utf8) {
  size_t length = 0;
  // Counts the units appendUTF16 would add, one below 0x10000 and two above, so the result equals
  // length() of fromUTF8 on the same bytes.
  if (!decodeUTF8(utf8, [&length](char32_t cp) { length += cp < 0x10000 ? 1 : 2; }))
    return std::nullopt;
  return length;
}

std::optional<String> String::fromUTF8CString(const char *utf8) {
  if (utf8 == nullptr) return std::nullopt;
  return fromUTF8(std::string_view(utf8));
}

std::optional<String> String::fromUTF16(std::u16string_view units) {
  // A high surrogate must be followed by a low one, which is then skipped; a low surrogate met on
  // its own is refused. Only a text that passes is copied.
  for (size_t i = 0; i < units.size(); ++i) {
    if (isHighSurrogate(units[i])) {
      if (i + 1 >= units.size() || !isLowSurrogate(units[i + 1])) return std::nullopt;
      ++i;
    } else if (isLowSurrogate(units[i])) {
      return std::nullopt;
    }
  }
  return String(std::u16string(units));
}

String String::fromASCII(std::string_view ascii) {
  std::u16string units;
  units.reserve(ascii.size());
  for (char c : ascii) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // One unit per byte, so the length equals the byte count: a two-byte UTF-8 character gives two
    // U+FFFD.
    units.push_back(byte < 0x80 ? byte : char16_t(0xFFFD));
  }
  return String(std::move(units));
}

std::string String::utf8() const {
  std::string out;
  out.reserve(units_.size());
  for (size_t i = 0; i < units_.size(); ++i) {
    char32_t cp = units_[i];
    // Well-formed by construction: a high surrogate is always followed by a low one.
    if (isHighSurrogate(cp) && i + 1 < units_.size()) {
      // Joins the pair back into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600, and the low unit is skipped.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units_[i + 1] - 0xDC00);
      ++i;
    }
    appendUTF8(&out, cp);
  }
  return out;
}

int64_t String::integerValue() const {
  size_t i = 0;
  // White space is the space and the characters tab through carriage return (9 to 13).
  auto isSpace = [](char16_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < units_.size() && isSpace(units_[i])) ++i;
  bool negative = false;
  if (i < units_.size() && (units_[i] == '+' || units_[i] == '-')) {
    negative = units_[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so that the 64-bit minimum is reachable exactly.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  bool saturated = false;
  for (; i < units_.size() && units_[i] >= '0' && units_[i] <= '9'; ++i) {
    const int digit = units_[i] - '0';
    if (saturated) continue;
    // value * 10 - digit stays at or above kMin exactly when value is not below (kMin + digit) /
    // 10, tested without overflow. Example: at value -922337203685477580, digit 8 gives that same
    // bound, so kMin itself is reached; digit 9 gives -922337203685477579, and value saturates.
    if (value < (kMin + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (saturated) return negative ? kMin : kMax;
  if (negative) return value;
  // Negating kMin would overflow, so the positive text 9223372036854775808 is mapped to kMax.
  return value == kMin ? kMax : -value;
}

std::ostream &operator<<(std::ostream &out, const String &text) { return out << text.utf8(); }

namespace {

// Formats one conversion with snprintf, passing the '*' width and precision when present.
template <class T>
void appendOne(std::string *out, const std::string &directive, const int *width,
               const int *precision, T value) {
  // The '*' values must come before the converted value, width first then precision, the order in
  // which the directive asks for them.
  auto print = [&](char *buffer, size_t size) {
    if (width && precision)
      return snprintf(buffer, size, directive.c_str(), *width, *precision, value);
    if (width) return snprintf(buffer, size, directive.c_str(), *width, value);
    if (precision) return snprintf(buffer, size, directive.c_str(), *precision, value);
    return snprintf(buffer, size, directive.c_str(), value);
  };
  // A stack buffer serves most conversions; snprintf reports the full length even when it cuts the
  // output, so a second call with n + 1 bytes fits all of it.
  char small[128];
  const int n = print(small, sizeof small);
  // A negative result is an output error: the conversion adds nothing.
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out->append(small, static_cast<size_t>(n));
    return;
  }
  std::vector<char> large(static_cast<size_t>(n) + 1);
  if (print(large.data(), large.size()) >= 0) out->append(large.data(), static_cast<size_t>(n));
}

enum class Length { None, HH, H, L, LL, J, Z, T, LongDouble };

}  // namespace

// Walks the format, copying plain bytes, and cuts each directive out as its own string for
// appendOne, so every argument is read by va_arg with the type its conversion and length modifier
// name, one directive at a time and in order.
std::string formatStringV(const char *format, va_list args) {
  std::string out;
  if (format == nullptr) return out;
  va_list ap;
  // Reads from a copy, so the caller's va_list is not advanced by this call.
  va_copy(ap, args);
  const char *p = format;
  while (*p) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    const char *start = p++;
    while (*p && std::strchr("-+ #0'", *p)) ++p;
    // A field width or precision: '*' takes the next int argument into *value (and gives
    // value); written digits stay in the directive (and give nullptr).
    auto starOrDigits = [&p, &ap](int *value) -> const int * {
      if (*p == '*') {
        *value = va_arg(ap, int);
        ++p;
        return value;
      }
      while (*p >= '0' && *p <= '9') ++p;
      return nullptr;
    };
    int widthValue = 0, precisionValue = 0;
    // Width is read before precision, the order in which their '*' arguments are passed.
    const int *width = starOrDigits(&widthValue), *precision = nullptr;
    if (*p == '.') {
      ++p;
      precision = starOrDigits(&precisionValue);
    }
    Length length = Length::None;
    // Two-letter modifiers are tested first so that hh and ll are not taken as h and l.
    if (p[0] == 'h' && p[1] == 'h')
      length = Length::HH, p += 2;
    else if (p[0] == 'l' && p[1] == 'l')
      length = Length::LL, p += 2;
    else if (*p == 'h')
      length = Length::H, ++p;
    else if (*p == 'l')
      length = Length::L, ++p;
    else if (*p == 'j')
      length = Length::J, ++p;
    else if (*p == 'z')
      length = Length::Z, ++p;
    else if (*p == 't')
      length = Length::T, ++p;
    else if (*p == 'L')
      length = Length::LongDouble, ++p;
    if (*p == '\0') {  // a '%' at the end of the format is written as it stands
      // A '*' in the unfinished directive has already consumed its argument by now; the text from
      // '%' on is copied as it stands.
      out.append(start);
      break;
    }
    const char conversion = *p++;
    // The directive runs from '%' to the conversion character inclusive, with its flags, width,
    // precision and modifier, ready to hand to snprintf.
    const std::string directive(start, p);
    switch (conversion) {
      case '%':
        out.push_back('%');
        break;
      case '@': {
        const String *text = va_arg(ap, const String *);
        out += text ? text->utf8() : std::string("(null)");
        break;
      }
      case 'd':
      case 'i':
        switch (length) {
          case Length::L:
            appendOne(&out, directive, width, precision, va_arg(ap, long));
            break;
          case Length::LL:
            appendOne(&out, directive, width, precision, va_arg(ap, long long));
            break;
          // intmax_t, size_t and ptrdiff_t are one type on this platform but not on every one:
          // va_arg must read the type the length modifier names.
          case Length::J:  // NOLINT(bugprone-branch-clone)
            appendOne(&out, directive, width, precision, va_arg(ap, intmax_t));
            break;
          case Length::Z:
            // The signed type matching size_t is what a %zd argument is read as.
            appendOne(&out, directive, width, precision, va_arg(ap, std::make_signed_t<size_t>));
            break;
          case Length::T:
            appendOne(&out, directive, width, precision, va_arg(ap, ptrdiff_t));
            break;
          default:
            appendOne(&out, directive, width, precision, va_arg(ap, int));
            break;
        }
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        switch (length) {
          case Length::L:
            appendOne(&out, directive, width, precision, va_arg(ap, unsigned long));
            break;
          case Length::LL:
            appendOne(&out, directive, width, precision, va_arg(ap, unsigned long long));
            break;
          // intmax_t, size_t and ptrdiff_t are one type on this platform but not on every one:
          // va_arg must read the type the length modifier names.
          case Length::J:  // NOLINT(bugprone-branch-clone)
            appendOne(&out, directive, width, precision, va_arg(ap, uintmax_t));
            break;
          case Length::Z:
            appendOne(&out, directive, width, precision, va_arg(ap, size_t));
            break;
          case Length::T:
            appendOne(&out, directive, width, precision,
                      va_arg(ap, std::make_unsigned_t<ptrdiff_t>));
            break;
          default:
            appendOne(&out, directive, width, precision, va_arg(ap, unsigned int));
            break;
        }
        break;
      case 'c':
        // %lc reads a wint_t; any other %c reads an int, the type a char argument is promoted to.
        if (length == Length::L)
          appendOne(&out, directive, width, precision, va_arg(ap, wint_t));
        else
          appendOne(&out, directive, width, precision, va_arg(ap, int));
        break;
      case 's':
        if (length == Length::L) {
          const wchar_t *wide = va_arg(ap, const wchar_t *);
          appendOne(&out, directive, width, precision, wide ? wide : L"(null)");
        } else {
          const char *text = va_arg(ap, const char *);
          appendOne(&out, directive, width, precision, text ? text : "(null)");
        }
        break;
      case 'p':
        appendOne(&out, directive, width, precision, va_arg(ap, void *));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // Without L a float argument has already been promoted to double.
        if (length == Length::LongDouble)
          appendOne(&out, directive, width, precision, va_arg(ap, long double));
        else
          appendOne(&out, directive, width, precision, va_arg(ap, double));
        break;
      case 'n':
        (void)va_arg(ap, void *);  // never written through
        break;
      default:
        // Unknown conversion: its argument type is unknown too, so nothing is consumed.
        out.append(directive);
        break;
    }
  }
  va_end(ap);
  return out;
}

// Collects the variadic arguments and hands them to formatStringV, which reads only from its own
// copy.
std::string formatString(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = formatStringV(format, args);
  va_end(args);
  return out;
}

}  // namespace platform
