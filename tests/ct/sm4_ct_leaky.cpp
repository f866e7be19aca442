// Negative control of the constant-time check: SM4 whose key schedule and rounds look up the
// S-box in a table indexed by secret bytes (what table-driven SM4 does). scripts/ct_check.sh
// builds it into the same harness and requires the check to FAIL, which shows that the tools
// see a secret-indexed load when there is one.
#include <cstdint>

#include "sm4_impl.h"

namespace cryptoext {
namespace sm4impl {
namespace {

struct Table {
  uint8_t s[256];
};

// Filled from the portable S-box on public values before any secret is touched.
const Table &Sbox() {
  static const Table table = [] {
    Table t{};
    for (uint32_t x = 0; x < 256; ++x) t.s[x] = static_cast<uint8_t>(kPortable.tau(x));
    return t;
  }();
  return table;
}

uint32_t TableTau(uint32_t a) {
  const uint8_t *s = Sbox().s;
  return uint32_t{s[a >> 24]} << 24 | uint32_t{s[(a >> 16) & 0xff]} << 16 |
         uint32_t{s[(a >> 8) & 0xff]} << 8 | uint32_t{s[a & 0xff]};
}

void ExpandKey(const uint32_t mk[4], uint32_t rk[32]) { ExpandKeyWith(TableTau, mk, rk); }

void Block(const uint32_t in[4], const uint32_t rk[32], uint32_t out[4]) {
  uint32_t x[4] = {in[0], in[1], in[2], in[3]};
  for (int r = 0; r < 32; ++r) {
    x[r % 4] ^= LinearL(TableTau(x[(r + 1) % 4] ^ x[(r + 2) % 4] ^ x[(r + 3) % 4] ^ rk[r]));
  }
  for (int i = 0; i < 4; ++i) out[i] = x[3 - i];
}

}  // namespace

extern const Kernels kLeaky;
const Kernels kLeaky = {"table-lookup (negative control)", ExpandKey, Block,
                        kPortable.cbc_encrypt, kPortable.cbc_decrypt, TableTau};

}  // namespace sm4impl
}  // namespace cryptoext
