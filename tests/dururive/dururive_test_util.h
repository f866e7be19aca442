// Helpers of the toolkit tests: the shared byte-string and temporary-directory helpers under
// the names these tests use, byte concatenation, DER length octets, whole-file and fixture
// reads.
#ifndef VESK_TESTS_DURURIVE_TEST_UTIL_H
#define VESK_TESTS_DURURIVE_TEST_UTIL_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "temp_dir.h"
#include "test_bytes.h"
#include "test_files.h"

using Bytes = vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::TempDir;

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The DER length octets of n.
inline Bytes DerLength(uint64_t n) {
  if (n < 128) return Bytes{static_cast<unsigned char>(n)};
  Bytes octets;
  for (; n != 0; n >>= 8) octets.insert(octets.begin(), static_cast<unsigned char>(n));
  octets.insert(octets.begin(), static_cast<unsigned char>(0x80 | octets.size()));
  return octets;
}

inline Bytes ReadWholeFile(const std::string& path) { return vesk_test::ReadBytes(path); }

// The bytes of a fixture file; a missing or empty one fails the test.
inline Bytes FixtureFile(const std::string& path) {
  Bytes bytes = ReadWholeFile(path);
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << path;
  return bytes;
}

#endif  // VESK_TESTS_DURURIVE_TEST_UTIL_H
