// Base64 text: required lengths, encoding with its line layout and flags, the skipping decoder
// and the allocating wrappers' argument checks.
#include "Base64Utility.h"

#include <limits.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "dururive_test_util.h"

namespace {

using vesk_test::Bytes;

// Encodes through the allocating call and returns the text, or "<failed>" with the result code
// stored when result is given. An empty vector's data() may be null, so the address of count is
// passed instead to keep the pointer non-null for zero-length input.
std::string EncodeEx(const std::string& data, unsigned long flags, VESK_RESULT* result = nullptr) {
  Bytes bytes(data.begin(), data.end());
  char* text = nullptr;
  int count = -1;
  const VESK_RESULT r = Base64EncodeEx(bytes.empty() ? reinterpret_cast<unsigned char*>(&count)
                                                     : bytes.data(),
                                       static_cast<int>(bytes.size()), &text, &count, flags);
  if (result) *result = r;
  if (r != VESK_OK) return "<failed>";
  std::string out(text);
  // The returned count must equal the NUL-terminated length, so it excludes the terminator. The
  // buffer is released with delete[].
  EXPECT_EQ(count, static_cast<int>(out.size()));
  delete[] text;
  return out;
}

// Decodes through the allocating call and builds the string from count bytes, so embedded NULs
// survive. Empty text is refused by Base64DecodeEx (see the zero-length case further down), so it
// yields "<failed>".
std::string DecodeEx(const std::string& text) {
  unsigned char* data = nullptr;
  int count = -1;
  const VESK_RESULT r = Base64DecodeEx(text.data(), static_cast<int>(text.size()), &data, &count);
  if (r != VESK_OK) return "<failed>";
  std::string out(reinterpret_cast<char*>(data), count);
  delete[] data;
  return out;
}

// The required length is a capacity bound, not the exact output. For example, 57 bytes need 80,
// while the encoder writes 78 characters (76 plus one CRLF). Without line breaks, 0 bytes need 0
// and 1 byte needs 4. NOPAD does not shrink the bound: 1 byte needs 6 either way. A negative
// input, or a result past INT_MAX, gives -1.
TEST(Base64EncodeGetRequiredLength, FollowsTheLineLayoutAndRefusesOverflow) {
  struct Case {
    int length;
    unsigned long flags;
    int required;
  };
  // 1610612733 is 536870911 groups of three bytes, giving 536870911 * 4 = 2147483644 characters,
  // three short of INT_MAX.
  const Case cases[] = {
      {0, ATL_BASE64_FLAG_NONE, 2},     {1, ATL_BASE64_FLAG_NONE, 6},
      {3, ATL_BASE64_FLAG_NONE, 6},     {57, ATL_BASE64_FLAG_NONE, 80},
      {0, ATL_BASE64_FLAG_NOCRLF, 0},   {1, ATL_BASE64_FLAG_NOCRLF, 4},
      {1, ATL_BASE64_FLAG_NOPAD, 6},    {-1, ATL_BASE64_FLAG_NONE, -1},
      {INT_MAX, ATL_BASE64_FLAG_NONE, -1}, {INT_MAX, ATL_BASE64_FLAG_NOCRLF, -1},
      // Largest input whose text still fits an int without line breaks.
      {1610612733, ATL_BASE64_FLAG_NOCRLF, 2147483644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " flags " << c.flags);
    EXPECT_EQ(Base64EncodeGetRequiredLength(c.length, c.flags), c.required);
  }
}

// Line breaks follow only a full 76-character line, so these short texts end without CRLF even
// under ATL_BASE64_FLAG_NONE. The last vector reaches the top of the alphabet: ff fe fd splits
// into the six-bit values 63, 63, 59, 61.
TEST(Base64EncodeEx, EncodesKnownVectorsWithEachFlag) {
  struct Case {
    const char* data;
    unsigned long flags;
    const char* text;
  };
  const Case cases[] = {
      // RFC 4648 section 10.
      {"", ATL_BASE64_FLAG_NONE, ""},
      {"f", ATL_BASE64_FLAG_NONE, "Zg=="},
      {"fo", ATL_BASE64_FLAG_NONE, "Zm8="},
      {"foo", ATL_BASE64_FLAG_NONE, "Zm9v"},
      {"foob", ATL_BASE64_FLAG_NOCRLF, "Zm9vYg=="},
      {"fooba", ATL_BASE64_FLAG_NOCRLF, "Zm9vYmE="},
      {"foobar", ATL_BASE64_FLAG_NOCRLF, "Zm9vYmFy"},
      {"", ATL_BASE64_FLAG_NOPAD, ""},
      {"f", ATL_BASE64_FLAG_NOPAD, "Zg"},
      {"fo", ATL_BASE64_FLAG_NOPAD, "Zm8"},
      {"\xff\xfe\xfd", ATL_BASE64_FLAG_NONE, "//79"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeEx(c.data, c.flags), c.text);
  }
}

// 57 bytes fill exactly one 76-character line, and a full line gets its CRLF even when nothing
// follows, giving 78 characters. One more byte starts a second line: 76 + 2 + 4 ("eQ==") makes 82.
TEST(Base64EncodeEx, BreaksLinesAfter76Characters) {
  const std::string line57(57, 'x');  // exactly one line of text
  const std::string text57 = EncodeEx(line57, ATL_BASE64_FLAG_NONE);
  ASSERT_EQ(text57.size(), 78u);
  EXPECT_EQ(text57.substr(76), "\r\n");

  const std::string text58 = EncodeEx(line57 + "y", ATL_BASE64_FLAG_NONE);
  ASSERT_EQ(text58.size(), 82u);
  EXPECT_EQ(text58.substr(0, 76), text57.substr(0, 76));
  EXPECT_EQ(text58.substr(76), "\r\neQ==");

  // With NOCRLF the same characters run on unbroken.
  EXPECT_EQ(EncodeEx(line57 + "y", ATL_BASE64_FLAG_NOCRLF), text57.substr(0, 76) + "eQ==");
}

// Every length around the line and group boundaries, with each combination of the two bits:
// the text fits the required length exactly, has the promised layout, and decodes back.
TEST(Base64Encode, RoundTripsEveryLengthWithinTheRequiredCapacity) {
  // Flags 0 to 3 cover every combination of the two bits. Value 3 is accepted here by
  // Base64Encode, although Base64EncodeEx refuses it in the argument test. Lengths up to 240 cross
  // the line boundaries at 57, 114, 171 and 228 bytes.
  for (unsigned long flags = 0; flags <= 3; ++flags) {
    for (int length = 0; length <= 240; ++length) {
      SCOPED_TRACE(testing::Message() << "length " << length << " flags " << flags);
      Bytes data(length);
      // Each length gets a different byte pattern, wrapped to 0..255 by the cast.
      for (int i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(i * 37 + length);
      const int required = Base64EncodeGetRequiredLength(length, flags);
      // Eight '#' guard characters past the capacity expose any write beyond the required length.
      std::string text(required + 8, '#');
      // count goes in as the capacity and comes back as the number of characters written, which
      // may be below required because the bound is loose.
      int count = required;
      // A non-NULL pointer for the empty input too.
      ASSERT_TRUE(Base64Encode(vesk_test::NonNullData(data), length, &text[0], &count, flags));
      ASSERT_LE(count, required);
      EXPECT_EQ(text[required], '#');  // nothing written past the capacity
      text.resize(count);

      std::string bare;
      // Walks the text in strides of 78 (76 characters of text, then CRLF), collecting the text
      // without its breaks in bare. For NOCRLF, the whole text counts as bare once no CR is found.
      for (size_t pos = 0; pos < text.size(); pos += 78) {
        const std::string line = text.substr(pos, 76);
        bare += line;
        if (flags & ATL_BASE64_FLAG_NOCRLF) {
          EXPECT_EQ(text.find('\r'), std::string::npos);
          bare = text;
          break;
        }
        // Only a full 76-character chunk is followed by CRLF; a shorter last line ends the text.
        if (pos + 76 < text.size()) {
          EXPECT_EQ(text.substr(pos + 76, 2), "\r\n");
        }
      }
      // Padded output uses four characters per started group of three bytes, e.g. 4 bytes give 2
      // groups and 8 characters.
      const size_t groups = (length + 2) / 3;
      if (flags & ATL_BASE64_FLAG_NOPAD) {
        EXPECT_EQ(bare.find('='), std::string::npos);
        // Unpadded, a leftover of r bytes takes r + 1 characters, so 4 bytes give 4 + 2 = 6.
        EXPECT_EQ(bare.size(), static_cast<size_t>(length / 3 * 4 + (length % 3 ? length % 3 + 1 : 0)));
      } else {
        EXPECT_EQ(bare.size(), groups * 4);
      }

      // One spare byte beyond the text size, since the decoded data is shorter than its text.
      Bytes decoded(text.size() + 1);
      int decoded_count = static_cast<int>(decoded.size());
      ASSERT_TRUE(Base64Decode(text.data(), static_cast<int>(text.size()), decoded.data(),
                               &decoded_count));
      decoded.resize(decoded_count);
      EXPECT_EQ(decoded, data);
    }
  }
}

// The decoder ignores bytes outside the alphabet, including '=', CR, LF, spaces, '*' and bytes
// from 0x80 up. Four alphabet characters give three bytes, and a lone trailing character gives
// none, as "Z" shows.
TEST(Base64Decode, SkipsCharactersOutsideTheAlphabet) {
  struct Case {
    std::string text;
    std::string data;
  };
  // In "Zg==Zg==" the letters Z, g, Z, g (25, 32, 25, 32) join into one group, producing 0x66,
  // 0x06, 0x60.
  const Case cases[] = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\r\nYmFy\r\n", "foobar"},
      {" Zm 9v\tYm=F*y", "foobar"},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      // Groups form across padding: two padded groups give one group of four characters.
      {"Zg==Zg==", "f\x06\x60"},
      // A NUL inside a group is skipped; at the start of a group it ends the text.
      {std::string("Zm\0" "9v", 5), "foo"},
      {std::string("Zm9v\0YmFy", 9), "foo"},
      {"Z", ""},
      {"\r\n==", ""},
      {"\x80\xff" "Zm9v", "foo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeEx(c.text), c.data);
  }
}

// With a capacity of 4 the call fails and reports the 6 bytes needed. Only the whole group "foo"
// is written and the fourth byte keeps 0xEE, so output goes out three bytes at a time.
TEST(Base64Decode, NeverWritesPastTheCapacityAndReportsTheNeededCount) {
  const char text[] = "Zm9vYmFy";
  unsigned char dest[8];
  memset(dest, 0xEE, sizeof(dest));
  int count = 4;
  EXPECT_FALSE(Base64Decode(text, 8, dest, &count));
  EXPECT_EQ(count, 6);
  EXPECT_EQ(memcmp(dest, "foo\xEE", 4), 0);

  // A null destination with count 0 acts as a size query; the call still returns false.
  count = 0;
  EXPECT_FALSE(Base64Decode(text, 8, nullptr, &count));
  EXPECT_EQ(count, 6);

  // Zero-length text succeeds with count 0, while a null text or a null count fails.
  count = 5;
  EXPECT_TRUE(Base64Decode(text, 0, dest, &count));
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(Base64Decode(nullptr, 8, dest, &count));
  EXPECT_FALSE(Base64Decode(text, 8, dest, nullptr));
}

// Values run to 0x1FF, so inputs wider than a byte are checked too. NUL and anything from 0x80 up
// must map to -1, and each alphabet character to its index, exactly 64 in all.
TEST(DecodeBase64Char, MapsTheAlphabetAndNothingElse) {
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  int mapped = 0;
  for (unsigned int ch = 0; ch < 0x200; ++ch) {
    // strchr would match the terminator for 0, so ch 0 is kept out.
    const char* at = ch != 0 && ch < 0x80 ? strchr(alphabet, static_cast<int>(ch)) : nullptr;
    const int expected = at ? static_cast<int>(at - alphabet) : -1;
    EXPECT_EQ(DecodeBase64Char(ch), expected) << ch;
    mapped += expected >= 0;
  }
  EXPECT_EQ(mapped, 64);
}

// Each refused call must leave text and count at their sentinel values. A null text pointer, flags
// 3 or 4, or a negative length gives VESK_ERR_INVALID_ARG. An overflowing length, empty input with
// NOCRLF, or null data gives VESK_ERR_BASE64_ENCODE.
TEST(Base64EncodeEx, RefusesBadArgumentsAndLeavesOutputsUnset) {
  unsigned char byte = 'a';
  struct Case {
    unsigned char* data;
    int length;
    bool null_text;
    unsigned long flags;
    VESK_RESULT expected;
  };
  const Case cases[] = {
      {&byte, 1, true, ATL_BASE64_FLAG_NONE, VESK_ERR_INVALID_ARG},
      {&byte, 1, false, 3, VESK_ERR_INVALID_ARG},
      {&byte, 1, false, 4, VESK_ERR_INVALID_ARG},
      {&byte, -1, false, ATL_BASE64_FLAG_NONE, VESK_ERR_INVALID_ARG},
      {&byte, INT_MIN, false, ATL_BASE64_FLAG_NOCRLF, VESK_ERR_INVALID_ARG},
      // Too long for an int of text: refused before anything is read or allocated.
      {&byte, INT_MAX, false, ATL_BASE64_FLAG_NONE, VESK_ERR_BASE64_ENCODE},
      {&byte, 0, false, ATL_BASE64_FLAG_NOCRLF, VESK_ERR_BASE64_ENCODE},
      {nullptr, 1, false, ATL_BASE64_FLAG_NONE, VESK_ERR_BASE64_ENCODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " flags " << c.flags);
    char* text = reinterpret_cast<char*>(&byte);
    int count = 77;
    EXPECT_EQ(Base64EncodeEx(c.data, c.length, c.null_text ? nullptr : &text, &count, c.flags),
              c.expected);
    EXPECT_EQ(text, reinterpret_cast<char*>(&byte));
    EXPECT_EQ(count, 77);
  }
}

// A null count pointer is accepted, and the text is still NUL-terminated.
TEST(Base64EncodeEx, CountIsOptional) {
  unsigned char data[] = {'f', 'o'};
  char* text = nullptr;
  ASSERT_EQ(Base64EncodeEx(data, 2, &text, nullptr, ATL_BASE64_FLAG_NONE), VESK_OK);
  EXPECT_STREQ(text, "Zm8=");
  delete[] text;
}

// Null output pointers are argument errors, while zero or negative length and null text are decode
// errors. Neither kind of failure touches data or count.
TEST(Base64DecodeEx, RefusesBadArgumentsAndLeavesOutputsUnset) {
  unsigned char sentinel = 0;
  struct Case {
    const char* text;
    int length;
    bool null_data;
    bool null_count;
    VESK_RESULT expected;
  };
  const Case cases[] = {
      {"Zm9v", 4, true, false, VESK_ERR_INVALID_ARG},
      {"Zm9v", 4, false, true, VESK_ERR_INVALID_ARG},
      {"Zm9v", 0, false, false, VESK_ERR_BASE64_DECODE},
      {"Zm9v", -4, false, false, VESK_ERR_BASE64_DECODE},
      {nullptr, 4, false, false, VESK_ERR_BASE64_DECODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    unsigned char* data = &sentinel;
    int count = 77;
    EXPECT_EQ(Base64DecodeEx(c.text, c.length, c.null_data ? nullptr : &data,
                             c.null_count ? nullptr : &count),
              c.expected);
    EXPECT_EQ(data, &sentinel);
    EXPECT_EQ(count, 77);
  }
}

// The buffer is as long as the text (8 bytes here) while count is 1, and every byte after the
// decoded one must be zero.
TEST(Base64DecodeEx, HandsOutABufferAsLongAsTheTextZeroFilledBeyondTheData) {
  const char text[] = "Zg==\r\n\r\n";
  unsigned char* data = nullptr;
  int count = 0;
  ASSERT_EQ(Base64DecodeEx(text, 8, &data, &count), VESK_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(data[0], 'f');
  for (int i = 1; i < 8; ++i) EXPECT_EQ(data[i], 0) << i;
  delete[] data;
}

}  // namespace
