// Constant-time check of the ZUC generator under valgrind memcheck. The key and IV are marked
// undefined, so every value derived from them (the LFSR, R1, R2, the key stream) is undefined
// too; memcheck then reports any branch or memory address that depends on them. The key stream
// is declared defined again only at the end, to compare it with the published test set.
//
// Built directly from the generator's sources (no libcrypto) by scripts/ct_check.sh:
//   zuc_ct portable|aesni|gfni   runs that implementation; exit 0 when memcheck is quiet
//   zuc_ct table                 negative control: the S-boxes read from the published tables by
//                                the state, as the generator once did; memcheck must report it
//   zuc_ct branch                control of the tracking: a branch on the undeclared key stream;
//                                memcheck must report it
// The GFNI implementation runs only in the build that force-includes gfni_shim.h, since
// valgrind cannot execute GFNI instructions.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

// The generator's own source, so the negative control below reuses its LFSR and F around a
// table lookup.
#include "zuc.h"
#include "zuc_core.cpp"  // NOLINT(bugprone-suspicious-include)

namespace cryptoext {
namespace detail {
namespace {
namespace table {
#define VESK_ZUC_TARGET
uint64_t Sbox(uint64_t x) {
  uint64_t r = 0;
  for (int k = 0; k < 8; ++k) {
    const uint8_t *box = k % 2 ? g_sbox0_ZUC : g_sbox1_ZUC;
    r |= uint64_t{box[(x >> (8 * k)) & 0xff]} << (8 * k);
  }
  return r;
}
#include "zuc_kernel.inc"
#undef VESK_ZUC_TARGET
}  // namespace table
}  // namespace
}  // namespace detail
}  // namespace cryptoext

namespace {

using cryptoext::detail::ZucKernel;
using cryptoext::detail::ZucImpl;

const ZucKernel kTableKernel = {ZucImpl::kPortable, "table", cryptoext::detail::table::Initialize,
                                cryptoext::detail::table::Generate, cryptoext::detail::table::F,
                                cryptoext::detail::table::SboxWords};

// The fourth published key-stream set: key, IV, z1, z2 and z2000.
constexpr uint8_t kKey[16] = {0x4d, 0x32, 0x0b, 0xfa, 0xd4, 0xc2, 0x85, 0xbf,
                              0xd6, 0xb8, 0xbd, 0x00, 0xf3, 0x9d, 0x8b, 0x41};
constexpr uint8_t kIv[16] = {0x52, 0x95, 0x9d, 0xab, 0xa0, 0xbf, 0x17, 0x6e,
                             0xce, 0x2d, 0xc3, 0x15, 0x04, 0x9e, 0xb5, 0x74};

int Run(const ZucKernel &kernel, bool branch_on_secret) {
  uint8_t key[16], iv[16];
  std::memcpy(key, kKey, sizeof key);
  std::memcpy(iv, kIv, sizeof iv);
  VALGRIND_MAKE_MEM_UNDEFINED(key, sizeof key);
  VALGRIND_MAKE_MEM_UNDEFINED(iv, sizeof iv);

  cryptoext::detail::ZucState st;
  kernel.initialize(&st, key, iv);
  static uint32_t z[2000];
  kernel.generate(&st, z, 2000);
  uint32_t w = kernel.f(&st);  // F alone, on the secret state
  uint64_t s = kernel.sbox(uint64_t{z[0]} << 32 | z[1]);

  if (branch_on_secret && (z[0] & 1) != 0) std::puts("odd");  // must be reported

  VALGRIND_MAKE_MEM_DEFINED(z, sizeof z);
  VALGRIND_MAKE_MEM_DEFINED(&w, sizeof w);
  VALGRIND_MAKE_MEM_DEFINED(&s, sizeof s);
  if (z[0] != 0xed4400e7u || z[1] != 0x0633e5c5u || z[1999] != 0x7a574cdbu) {
    std::fprintf(stderr, "zuc_ct: %s gives a wrong key stream\n", kernel.name);
    return 1;
  }
  std::printf("zuc_ct: %s key stream correct (w %08x, s %016llx)\n", kernel.name, w,
              static_cast<unsigned long long>(s));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  using cryptoext::detail::ZucKernelFor;
  if (std::strcmp(mode, "table") == 0) return Run(kTableKernel, false);
  if (std::strcmp(mode, "branch") == 0) return Run(ZucKernelFor(ZucImpl::kPortable), true);
  const ZucImpl impls[] = {ZucImpl::kPortable, ZucImpl::kAesni, ZucImpl::kGfni};
  for (ZucImpl impl : impls) {
    if (std::strcmp(mode, ZucKernelFor(impl).name) == 0) return Run(ZucKernelFor(impl), false);
  }
  std::fprintf(stderr, "usage: zuc_ct portable|aesni|gfni|table|branch\n");
  return 2;
}
