// Base64 text in tests, made and read by the crypto library's own coder: one line with '='
// padding, the form the code under test hands out to a page.
#ifndef VESK_TESTS_BASE64_TEXT_H
#define VESK_TESTS_BASE64_TEXT_H

#include <openssl/evp.h>

#include <string>

#include "test_bytes.h"

namespace vesk_test {

// The Base64 text of the bytes, with padding and without line breaks.
inline std::string Base64Text(const Bytes &bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// The bytes of one line of Base64 text; empty when the text is empty, not whole groups of four
// characters, or not Base64.
inline Bytes Base64Bytes(const std::string &text) {
  if (text.empty() || text.size() % 4 != 0) return {};
  Bytes out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t padding = 0;
  if (text[text.size() - 1] == '=') ++padding;
  if (text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

}  // namespace vesk_test

#endif  // VESK_TESTS_BASE64_TEXT_H
