// Byte strings in tests: hex text both ways, fixed patterns, random bytes, and owned toolkit
// outputs taken over into vectors.
#ifndef VESK_TESTS_TEST_BYTES_H
#define VESK_TESTS_TEST_BYTES_H

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace vesk_test {

using Bytes = std::vector<unsigned char>;

// Bytes from hex text of either case; blanks between digits are ignored ("30 03 02 01 05").
inline Bytes HexBytes(const std::string &text) {
  Bytes out;
  int high = -1;
  for (char ch : text) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    const int digit = std::isdigit(static_cast<unsigned char>(ch))
                          ? ch - '0'
                          : std::toupper(static_cast<unsigned char>(ch)) - 'A' + 10;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<unsigned char>(high * 16 + digit));
      high = -1;
    }
  }
  return out;
}

// Two hex digits per byte, in lower or upper case.
inline std::string HexText(const unsigned char *p, size_t n, bool upper) {
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
inline std::string LowerHex(const unsigned char *p, size_t n) { return HexText(p, n, false); }
inline std::string LowerHex(const Bytes &b) { return LowerHex(b.data(), b.size()); }
inline std::string UpperHex(const unsigned char *p, size_t n) { return HexText(p, n, true); }
inline std::string UpperHex(const Bytes &b) { return UpperHex(b.data(), b.size()); }

// The address of the bytes, never NULL: for calls that refuse a NULL input even with a zero
// length. An empty vector gives a byte of its own (never written: its length is zero).
inline unsigned char *NonNullData(Bytes &b) {
  static unsigned char no_bytes[1];
  return b.empty() ? no_bytes : b.data();
}

// n bytes counting up from first in steps of step (modulo 256): byte i is first + step * i.
inline Bytes PatternBytes(size_t n, unsigned step, unsigned first) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(first + step * i);
  return out;
}

// n bytes from the library's random generator.
inline Bytes RandomBytes(size_t n) {
  Bytes out(n);
  EXPECT_EQ(1, RAND_bytes(out.data(), static_cast<int>(n)));
  return out;
}

// n bytes from a seeded generator, for inputs that a failure can reproduce.
inline Bytes RandomBytes(std::mt19937 &rng, size_t n) {
  Bytes out(n);
  for (unsigned char &x : out) x = static_cast<unsigned char>(rng());
  return out;
}

// Takes over an array-new buffer of n bytes handed out by the code under test.
inline Bytes TakeBytes(unsigned char *p, int n) {
  Bytes out(p, p + n);
  delete[] p;
  return out;
}

}  // namespace vesk_test

#endif  // VESK_TESTS_TEST_BYTES_H
