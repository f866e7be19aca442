// String: UTF-8 and UTF-16 acceptance, the integer value rule and "%@" formatting.
#include "platform/text.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <string>

namespace platform {
namespace {

// One row of the UTF-8 table; units is only checked for rows that are valid.
struct Utf8Case {
  const char *name;
  std::string bytes;
  bool valid;
  size_t units;  // UTF-16 length when valid
};

// Each accepted row must also come back byte for byte from utf8(), so acceptance may not alter the
// bytes. Overlong forms, surrogate code points, code points above the range, truncation and bad or
// stray continuation bytes are all refused.
TEST(StringTest, FromUTF8AcceptsWellFormedAndRefusesEverythingElse) {
  const Utf8Case cases[] = {
      {"ascii", "abc", true, 3},
      {"two-byte", "\xC3\xA9", true, 1},
      {"three-byte", "\xE2\x82\xAC", true, 1},
      {"four-byte becomes a surrogate pair", "\xF0\x9F\x98\x80", true, 2},
      {"embedded NUL is a character", std::string("a\0b", 3), true, 3},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, 2},
      {"overlong NUL", "\xC0\x80", false, 0},
      {"overlong three-byte", "\xE0\x80\xAF", false, 0},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false, 0},
      {"surrogate code point", "\xED\xA0\x80", false, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0},
      {"truncated at the end", "ab\xC3", false, 0},
      {"truncated four-byte", "\xF0\x9F\x98", false, 0},
      {"stray continuation byte", "a\x80", false, 0},
      {"bad continuation byte", "\xE2\x82\x41", false, 0},
      {"byte FF", "\xFF", false, 0},
  };
  for (const Utf8Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<String> s = String::fromUTF8(c.bytes);
    ASSERT_EQ(s.has_value(), c.valid);
    // A refused row has no length and no round trip to check.
    if (!c.valid) continue;
    // The length is counted in UTF-16 units, so a four-byte sequence counts as 2 and every shorter
    // one as 1.
    EXPECT_EQ(s->length(), c.units);
    EXPECT_EQ(s->utf8(), c.bytes);  // round trip
  }
}

TEST(StringTest, FromUTF16RefusesUnpairedSurrogates) {
  EXPECT_FALSE(String::fromUTF16(u"\xD800").has_value());
  EXPECT_FALSE(String::fromUTF16(std::u16string{0xDC00, 'a'}).has_value());
  EXPECT_FALSE(String::fromUTF16(std::u16string{'a', 0xD83D}).has_value());
  std::optional<String> pair = String::fromUTF16(std::u16string{0xD83D, 0xDE00});
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->utf8(), "\xF0\x9F\x98\x80");
  // An index past the end (2 in a string of 2 units) gives 0 rather than failing.
  EXPECT_EQ(pair->characterAtIndex(1), 0xDE00);
  EXPECT_EQ(pair->characterAtIndex(2), 0);
  // A null C string gives no value rather than an empty string.
  EXPECT_FALSE(String::fromUTF8CString(nullptr).has_value());
}

// Blanks are skipped, one sign must touch the digits, and parsing stops at the first non-digit, so
// "0x10" reads its leading 0 and stops at 'x'. Values that overflow clamp to the int64_t limits in
// their sign's direction.
TEST(StringTest, IntegerValueTakesLeadingDigitsAfterBlanksAndSign) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const struct {
    const char *text;
    int64_t value;
  } cases[] = {
      {"42", 42},
      {"  42abc", 42},
      {"\t\n 7", 7},
      {"-7", -7},
      {"+5", 5},
      {"1 2", 1},
      {"12.9", 12},
      {"007", 7},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"- 5", 0},
      {"+-5", 0},
      {"0x10", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-99999999999999999999999", kMin},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(String::fromASCII(c.text).integerValue(), c.value);
  }
}

// "%@" takes a const String pointer and writes its UTF-8, or "(null)" for a null pointer; every
// other conversion follows printf, with its length modifiers.
TEST(StringTest, FormatStringTakesStringsForAtSignAndPrintfForTheRest) {
  const String id = String::fromASCII("theId");
  const String accented = *String::fromUTF8("caf\xC3\xA9");
  const int32_t count = 3;
  EXPECT_EQ(formatString("%@('%@', %d)", &accented, &id, count), "caf\xC3\xA9('theId', 3)");
  EXPECT_EQ(formatString("id %@", static_cast<const String *>(nullptr)), "id (null)");
  EXPECT_EQ(formatString("nResult 0x%08X", 0xE0010001u), "nResult 0xE0010001");
  EXPECT_EQ(
      formatString("%zi|%zu|%ld|%lld", static_cast<ssize_t>(-5), static_cast<size_t>(7), -8L, 9LL),
      "-5|7|-8|9");
  // The narrowing modifiers truncate the promoted int: 300 - 256 gives 44 and 70000 - 65536 gives
  // 4464.
  EXPECT_EQ(formatString("%hhd %hu", 300, 70000), "44 4464");
  EXPECT_EQ(formatString("%.*s|%-4s|%s", 2, "abcdef", "x", static_cast<const char *>(nullptr)),
            "ab|x   |(null)");
  EXPECT_EQ(formatString("%*d|%5.2f|%c|%%", 4, 7, 3.14159, 'z'), "   7| 3.14|z|%");
  // The float is promoted to double as it passes through the variable arguments: 1.666… rounds to
  // 1.67.
  EXPECT_EQ(formatString("%.2f", 10.0f / 6.0f), "1.67");
  int written = -1;
  // "%n" produces no output and leaves the int it points to unchanged, so written stays -1.
  EXPECT_EQ(formatString("a%nb", &written), "ab");
  EXPECT_EQ(written, -1);
  // An unknown conversion is written as it stands and takes no argument.
  EXPECT_EQ(formatString("%y %d", 5), "%y 5");
  // A lone '%' at the end of the format is copied out as it stands.
  EXPECT_EQ(formatString("end %"), "end %");
  // The output has no fixed length limit: a 500-character argument comes back whole.
  const std::string longText(500, 'x');
  EXPECT_EQ(formatString("[%s]", longText.c_str()), "[" + longText + "]");
}

}  // namespace
}  // namespace platform
