// Helpers of the toolkit tests: the shared byte-string and temporary-directory helpers under
// the names these tests use, byte concatenation and whole-file reads.
#ifndef VESK_TESTS_DURURIVE_TEST_UTIL_H
#define VESK_TESTS_DURURIVE_TEST_UTIL_H

#include <stdio.h>

#include <string>
#include <vector>

#include "temp_dir.h"
#include "test_bytes.h"

using Bytes = vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::TempDir;

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes ReadWholeFile(const std::string& path) {
  Bytes out;
  if (FILE* fp = fopen(path.c_str(), "rb")) {
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), fp)) > 0) out.insert(out.end(), chunk, chunk + n);
    fclose(fp);
  }
  return out;
}

#endif  // VESK_TESTS_DURURIVE_TEST_UTIL_H
