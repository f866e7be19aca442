// Constant-time check of the key-block check of RSA envelope decryption (RSAKeyBlock.h) under
// valgrind memcheck. Each decrypted block is marked undefined, so the mask computed from it and
// the key chosen with that mask are undefined too; memcheck then reports any branch or memory
// address that depends on the block. Mask and key are declared defined again only to compare
// them with the expected answers.
//
// Built from the header alone (no libcrypto) by scripts/ct_check.sh, with g++ and clang++:
//   rsa_pkcs1_ct check    runs the check on good and bad blocks; exit 0 when memcheck is quiet
//   rsa_pkcs1_ct branch   negative control: the padding check with an early exit, as a library
//                         without implicit rejection does it; memcheck must report it
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "RSAKeyBlock.h"

namespace {

constexpr size_t kModulusSize = 256;
constexpr size_t kKeyLength = 24;

std::vector<unsigned char> Block(unsigned char b0, unsigned char b1, size_t ps_len,
                                 size_t message_len) {
  std::vector<unsigned char> block = {b0, b1};
  for (size_t i = 0; i < ps_len; ++i) block.push_back(static_cast<unsigned char>(1 + i % 254));
  block.push_back(0);
  for (size_t i = 0; i < message_len; ++i) block.push_back(static_cast<unsigned char>(0xA0 + i));
  block.resize(kModulusSize, 0x11);
  return block;
}

// The check as it must not be written: it stops at the first bad octet.
size_t LeakyMask(const unsigned char* block, size_t n, size_t key_length) {
  if (block[0] != 0 || block[1] != 2) return 0;
  size_t i = 2;
  while (i < n && block[i] != 0) ++i;
  if (i == n || i < 10 || n - 1 - i != key_length) return 0;
  return ~size_t{0};
}

}  // namespace

int main(int argc, char** argv) {
  const bool leaky = argc > 1 && std::strcmp(argv[1], "branch") == 0;
  const size_t ps = kModulusSize - 3 - kKeyLength;
  struct Case {
    const char* name;
    std::vector<unsigned char> block;
    bool good;
  } cases[] = {
      {"good", Block(0, 2, ps, kKeyLength), true},
      {"type 1", Block(0, 1, ps, kKeyLength), false},
      {"leading octet", Block(1, 2, ps, kKeyLength), false},
      {"7 octets of padding", Block(0, 2, 7, kModulusSize - 10), false},
      {"short key", Block(0, 2, ps + 5, kKeyLength - 5), false},
      {"long key", Block(0, 2, ps - 1, kKeyLength + 1), false},
      {"no separator", std::vector<unsigned char>(kModulusSize, 0x5A), false},
  };
  cases[6].block[0] = 0;
  cases[6].block[1] = 2;
  const unsigned char synthetic[kKeyLength] = {0x5C};
  int wrong = 0;
  for (Case& c : cases) {
    VALGRIND_MAKE_MEM_UNDEFINED(c.block.data(), c.block.size());
    size_t mask = leaky ? LeakyMask(c.block.data(), c.block.size(), kKeyLength)
                        : dururive::Pkcs1Type2KeyMask(c.block.data(), c.block.size(), kKeyLength);
    unsigned char key[kKeyLength];
    dururive::CtSelectBytes(mask, c.block.data() + kModulusSize - kKeyLength, synthetic, key,
                            kKeyLength);
    VALGRIND_MAKE_MEM_DEFINED(&mask, sizeof(mask));
    VALGRIND_MAKE_MEM_DEFINED(key, sizeof(key));
    VALGRIND_MAKE_MEM_DEFINED(c.block.data(), c.block.size());
    const unsigned char* want = c.good ? c.block.data() + kModulusSize - kKeyLength : synthetic;
    if ((mask != 0) != c.good || std::memcmp(key, want, kKeyLength) != 0) {
      std::printf("%s: wrong answer\n", c.name);
      ++wrong;
    }
  }
  std::printf("%d of %zu results correct\n", static_cast<int>(sizeof(cases) / sizeof(cases[0])) - wrong,
              sizeof(cases) / sizeof(cases[0]));
  return wrong == 0 ? 0 : 1;
}
