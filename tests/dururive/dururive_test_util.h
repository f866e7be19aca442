// Helpers of the toolkit tests: byte concatenation, DER length octets and fixture reads.
#ifndef VESK_TESTS_DURURIVE_TEST_UTIL_H
#define VESK_TESTS_DURURIVE_TEST_UTIL_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "test_bytes.h"
#include "test_files.h"

inline vesk_test::Bytes Concat(vesk_test::Bytes a, const vesk_test::Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The DER length octets of n.
inline vesk_test::Bytes DerLength(uint64_t n) {
  if (n < 128) return vesk_test::Bytes{static_cast<unsigned char>(n)};
  vesk_test::Bytes octets;
  for (; n != 0; n >>= 8) octets.insert(octets.begin(), static_cast<unsigned char>(n));
  octets.insert(octets.begin(), static_cast<unsigned char>(0x80 | octets.size()));
  return octets;
}

// The bytes of a fixture file; a missing or empty one fails the test.
inline vesk_test::Bytes FixtureFile(const std::string& path) {
  vesk_test::Bytes bytes = vesk_test::ReadBytes(path);
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << path;
  return bytes;
}

#endif  // VESK_TESTS_DURURIVE_TEST_UTIL_H
