// Helpers shared by the SM3, SM4 and ZUC sources; not part of the exported interface.
#ifndef VESK_CRYPTOEXT_SM3_INTERNAL_H
#define VESK_CRYPTOEXT_SM3_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace cryptoext {

struct SM3_CTX;

namespace detail {

// Rotation with the count reduced modulo 32, so counts 0 and 32 are defined.
constexpr uint32_t Rotl(uint32_t x, unsigned n) {
  n &= 31u;
  return (x << n) | (x >> ((32u - n) & 31u));
}

// Big-endian word access through single bytes: no alignment or aliasing assumptions (the
// compiler fuses these into one load or store plus a byte swap).
inline uint32_t LoadBe32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBe32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The standard's initial value.
constexpr uint32_t kSm3Iv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                                0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

// Sm3CompressBlocks runs the compression function over |nblocks| consecutive 64-byte blocks
// at |data|, updating the chaining value |v| in place.
void Sm3CompressBlocks(uint32_t v[8], const uint8_t *data, size_t nblocks);

// Sm3ImplementationName names the compression code in use, chosen once for this CPU:
// "avx512" (AVX-512VL with BMI2), "bmi2" or "portable" (VESK_SM3_IMPL forces "bmi2" or
// "portable" where the CPU runs it).
const char *Sm3ImplementationName();

// Sm3FinalKeepingContext is SM3_Final without the wipe of |ctx| at the end, for a caller that
// wipes the context itself right after (the EVP layer wipes a digest's data after its final
// call). Same results as SM3_Final.
int Sm3FinalKeepingContext(uint8_t md[32], SM3_CTX *ctx);

}  // namespace detail
}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM3_INTERNAL_H
