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
}

}  // namespace cryptoext
