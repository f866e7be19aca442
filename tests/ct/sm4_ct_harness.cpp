// Constant-time check of one SM4 implementation (chosen at build time with
// -DVESK_CT_KERNELS=<Kernels object>): the key and the plain text are marked secret
// (undefined for valgrind memcheck, poisoned for MemorySanitizer), then the key schedule, one
// block, the word-level S-box, CBC encryption and CBC decryption (separate and in place, over
// enough blocks for every group size and a tail, and of a single block) run on them. Any branch or memory address
// that depends on a secret is reported by the tool and fails the run. The results are made
// public only afterwards, then checked against the standard's example and the round trip.
// Built and run by scripts/ct_check.sh; needs no libcrypto.
#include <cstdio>
#include <cstring>

#include "sm4_impl.h"

#if defined(VESK_CT_MSAN)
#include <sanitizer/msan_interface.h>
#define VESK_CT_SECRET(p, n) __msan_poison((p), (n))
#define VESK_CT_PUBLIC(p, n) __msan_unpoison((p), (n))
#else
#include <valgrind/memcheck.h>
#define VESK_CT_SECRET(p, n) VALGRIND_MAKE_MEM_UNDEFINED((p), (n))
#define VESK_CT_PUBLIC(p, n) VALGRIND_MAKE_MEM_DEFINED((p), (n))
#endif

namespace cryptoext {
namespace sm4impl {

extern const Kernels VESK_CT_KERNELS;  // the implementation under check

void Sm4Wipe(void *p, size_t n) {
  volatile uint8_t *q = static_cast<volatile uint8_t *>(p);
  for (size_t i = 0; i < n; ++i) q[i] = 0;
}

}  // namespace sm4impl
}  // namespace cryptoext

namespace {

using cryptoext::sm4impl::Be32;
using cryptoext::sm4impl::Kernels;

// 85 blocks: 64 + 16 + 5 for zmm lanes, 2 x 32 + 2 x 8 + 5 for ymm lanes, 42 pairs + 1 for
// the portable code.
constexpr size_t kBlocks = 85;

// GB/T 32907 example 1: key = plain text = 0123456789abcdeffedcba9876543210.
constexpr uint8_t kExample[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                  0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
constexpr uint32_t kExampleCipher[4] = {0x681edf34, 0xd206965e, 0x86b3e94f, 0x536e4246};

}  // namespace

int main() {
  const Kernels &k = cryptoext::sm4impl::VESK_CT_KERNELS;
  uint8_t key[16], pt[16 * kBlocks], ct[16 * kBlocks], back[16 * kBlocks], iv[16], iv2[16];
  std::memcpy(key, kExample, 16);
  for (size_t i = 0; i < sizeof pt; ++i) pt[i] = static_cast<uint8_t>(i * 131 + 7);
  std::memcpy(pt, kExample, 16);
  for (int i = 0; i < 16; ++i) iv[i] = iv2[i] = static_cast<uint8_t>(0xf0 + i);

  VESK_CT_SECRET(key, sizeof key);
  VESK_CT_SECRET(pt, sizeof pt);

  uint32_t mk[4], rk[32], words[4], one[4];
  for (int i = 0; i < 4; ++i) mk[i] = Be32(key + 4 * i);
  for (int i = 0; i < 4; ++i) words[i] = Be32(pt + 4 * i);
  k.expand_key(mk, rk);
  k.block(words, rk, one);
  uint32_t tau = k.tau(mk[0] ^ words[1]);
  k.cbc_encrypt(rk, iv, pt, ct, kBlocks);
  for (int i = 0; i < 16; ++i) {  // the decryption schedule
    const uint32_t t = rk[i];
    rk[i] = rk[31 - i];
    rk[31 - i] = t;
  }
  k.cbc_decrypt(rk, iv2, ct, back, kBlocks);
  uint8_t iv3[16];
  for (int i = 0; i < 16; ++i) iv3[i] = static_cast<uint8_t>(0xf0 + i);
  uint8_t inplace[16 * kBlocks];
  std::memcpy(inplace, ct, sizeof inplace);
  k.cbc_decrypt(rk, iv3, inplace, inplace, kBlocks);
  uint8_t first[16], iv4[16];
  for (int i = 0; i < 16; ++i) iv4[i] = static_cast<uint8_t>(0xf0 + i);
  k.cbc_decrypt(rk, iv4, ct, first, 1);  // a single block takes the one-block path

  // Declassify the results (not the key) before looking at them.
  VESK_CT_PUBLIC(one, sizeof one);
  VESK_CT_PUBLIC(&tau, sizeof tau);
  VESK_CT_PUBLIC(pt, sizeof pt);
  VESK_CT_PUBLIC(ct, sizeof ct);
  VESK_CT_PUBLIC(back, sizeof back);
  VESK_CT_PUBLIC(inplace, sizeof inplace);
  VESK_CT_PUBLIC(iv, sizeof iv);
  VESK_CT_PUBLIC(iv2, sizeof iv2);
  VESK_CT_PUBLIC(iv3, sizeof iv3);
  VESK_CT_PUBLIC(first, sizeof first);

  int bad = 0;
  if (std::memcmp(one, kExampleCipher, sizeof one) != 0) bad |= 1;
  if (std::memcmp(back, pt, sizeof pt) != 0 || std::memcmp(inplace, pt, sizeof pt) != 0 ||
      std::memcmp(first, pt, 16) != 0) {
    bad |= 2;
  }
  if (std::memcmp(iv, ct + sizeof ct - 16, 16) != 0 || std::memcmp(iv2, iv, 16) != 0 ||
      std::memcmp(iv3, iv, 16) != 0) {
    bad |= 4;
  }
  if (tau == 0 && ct[0] == 0) bad |= 8;  // keeps tau and ct observable
  std::printf("%s: %s\n", k.name, bad == 0 ? "results correct" : "WRONG RESULTS");
  return bad == 0 ? 0 : 1;
}
