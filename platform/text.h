// String: an immutable text held as UTF-16 code units, the string type of the plug-in's
// controls and of key events. Every String is well-formed: the constructors from UTF-8 and
// UTF-16 refuse invalid input, so converting back to UTF-8 always succeeds.
// formatString: printf-style formatting that also takes "%@" for a String.
#ifndef VESK_PLATFORM_TEXT_H
#define VESK_PLATFORM_TEXT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace platform {

class String {
 public:
  // The empty text.
  String() = default;

  // fromUTF8 converts UTF-8 bytes (NUL bytes included as characters). Refuses overlong
  // forms, surrogate code points, values above U+10FFFF and truncated or stray bytes.
  static std::optional<String> fromUTF8(std::string_view utf8);
  // fromUTF8CString converts a NUL-terminated text; a null pointer gives nothing.
  static std::optional<String> fromUTF8CString(const char *utf8);
  // lengthOfUTF8: the length() that fromUTF8 would give, or nothing where it refuses the
  // text; makes no copy of the text (for texts that hold secrets).
  static std::optional<size_t> lengthOfUTF8(std::string_view utf8);
  // fromUTF16 takes code units as they are; refuses unpaired surrogates.
  static std::optional<String> fromUTF16(std::u16string_view units);
  // fromASCII is for texts known to be 7-bit ASCII (constants); other bytes become U+FFFD.
  static String fromASCII(std::string_view ascii);

  // Number of UTF-16 code units ("characters").
  size_t length() const { return units_.size(); }
  bool isEmpty() const { return units_.empty(); }
  // The code unit at index; 0 when index is out of range.
  char16_t characterAtIndex(size_t index) const {
    return index < units_.size() ? units_[index] : char16_t(0);
  }
  const std::u16string &units() const { return units_; }
  // The text as UTF-8.
  std::string utf8() const;

  // integerValue: the value of the leading decimal digits after optional white space and
  // one optional sign; 0 when there are no digits; saturates at the 64-bit limits.
  int64_t integerValue() const;

  bool operator==(const String &other) const { return units_ == other.units_; }
  bool operator!=(const String &other) const { return units_ != other.units_; }

 private:
  explicit String(std::u16string units) : units_(std::move(units)) {}
  std::u16string units_;
};

std::ostream &operator<<(std::ostream &out, const String &text);

// formatString formats like snprintf, with one addition: "%@" takes a const String*
// (a null pointer prints "(null)"). "%n" consumes its argument and writes nothing.
// The result is UTF-8 text.
std::string formatString(const char *format, ...);
std::string formatStringV(const char *format, va_list args);

}  // namespace platform

#endif  // VESK_PLATFORM_TEXT_H
