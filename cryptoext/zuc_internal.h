// ZUC generator state as one record; not part of the exported interface.
#ifndef VESK_CRYPTOEXT_ZUC_INTERNAL_H
#define VESK_CRYPTOEXT_ZUC_INTERNAL_H

#include <cstdint>

namespace cryptoext {
namespace detail {

// The 22 words of the generator, in the order the EVP context keeps them.
struct ZucState {
  uint32_t s[16];  // LFSR cells s0..s15, 31-bit values
  uint32_t r1, r2;
  uint32_t x0, x1, x2, x3;
};

// ZucInitialize loads |key| and |iv| and runs the initialisation; returns the discarded F
// output of the first working step.
uint32_t ZucInitialize(ZucState *st, const uint8_t key[16], const uint8_t iv[16]);

// ZucNextKey returns the next 32-bit key word.
uint32_t ZucNextKey(ZucState *st);

}  // namespace detail
}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_ZUC_INTERNAL_H
