// Whole files read into memory by tests: fixtures and what the code under test or the openssl
// command line wrote. A file that cannot be read gives empty bytes or text.
#ifndef VESK_TESTS_TEST_FILES_H
#define VESK_TESTS_TEST_FILES_H

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vesk_test {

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
