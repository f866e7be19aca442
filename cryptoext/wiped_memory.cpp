// Stack wiping after secret computations. See wiped_memory.h.
#include "wiped_memory.h"

namespace cryptoext {

namespace {

// The deepest SM2 computation (a decryption: point multiplication, inversion and the KDF) uses
// about 3.5 KiB of stack in an optimised build; twice that and more is wiped.
constexpr size_t kCalleeFrameWipeSize = size_t{8} * 1024;

}  // namespace

__attribute__((noinline)) void WipeCalleeFrames() {
  unsigned char area[kCalleeFrameWipeSize];
  OPENSSL_cleanse(area, sizeof area);
  // The area must be where the callees' frames were: keep the compiler from moving or
  // dropping it.
  __asm__ __volatile__("" : : "r"(area) : "memory");
#if defined(__x86_64__)
  // The registers a call may change can still hold words of the computation's values; the
  // caller's later calls (or the C library's, at thread exit) may save them on the stack above
  // the wiped area. Clear them: the general ones and xmm0..xmm15 (the SM2 code uses no wider
  // vectors).
  __asm__ __volatile__(
      "xorl %%eax, %%eax\n\txorl %%ecx, %%ecx\n\txorl %%edx, %%edx\n\t"
      "xorl %%esi, %%esi\n\txorl %%edi, %%edi\n\txorl %%r8d, %%r8d\n\t"
      "xorl %%r9d, %%r9d\n\txorl %%r10d, %%r10d\n\txorl %%r11d, %%r11d\n\t"
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
      "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
      "pxor %%xmm15, %%xmm15"
      :
      :
      : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2",
        "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "xmm13", "xmm14", "xmm15", "cc", "memory");
#endif
}

}  // namespace cryptoext
