// Files in tests: an owner of a stdio file, and whole files read into memory (fixtures and what
// the code under test or the openssl command line wrote). A file that cannot be read gives empty
// bytes or text.
#ifndef VESK_TESTS_TEST_FILES_H
#define VESK_TESTS_TEST_FILES_H

#include <stdio.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vesk_test {

// Closes a stdio file when its owner goes.
struct FileCloser {
  void operator()(FILE *fp) const { fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

inline std::vector<unsigned char> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vesk_test

#endif  // VESK_TESTS_TEST_FILES_H
