// ZUC generator state as one record and the generator's kernels; not part of the exported
// interface. Nothing here needs libcrypto, so the kernels build on their own (the
// constant-time check compiles zuc_core.cpp directly).
#ifndef VESK_CRYPTOEXT_ZUC_INTERNAL_H
#define VESK_CRYPTOEXT_ZUC_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace cryptoext {
namespace detail {

// The 22 words of the generator, in the order the EVP context keeps them.
struct ZucState {
  uint32_t s[16];  // LFSR cells s0..s15, 31-bit values
  uint32_t r1, r2;
  uint32_t x0, x1, x2, x3;
};

// The ways the generator computes its S-boxes. None of them indexes memory or branches by the
// state:
//   kPortable  plain C++: S1 as an inversion in GF(2^8) plus an affine map, S0 from its nibble
//              structure, both on the eight bytes of a 64-bit word at once;
//   kAesni     SSSE3 + AES-NI: S1 through aesenclast between two nibble-shuffle affine maps,
//              S0 by three pshufb;
//   kGfni      SSSE3 + GFNI: S1 by gf2p8affineqb then gf2p8affineinvqb, S0 by three pshufb.
enum class ZucImpl { kPortable, kAesni, kGfni };

// The routines of one implementation.
struct ZucKernel {
  ZucImpl impl;
  const char *name;  // "portable", "aesni", "gfni"
  // Loads key and IV and runs the initialisation; returns the discarded F output of the first
  // working step.
  uint32_t (*initialize)(ZucState *st, const uint8_t key[16], const uint8_t iv[16]);
  // Writes |count| key words to |out|.
  void (*generate)(ZucState *st, uint32_t *out, size_t count);
  // F on the state's X0..X2: updates R1 and R2 and returns W.
  uint32_t (*f)(ZucState *st);
  // S applied to two words at once: S0 on bytes 3 and 1 and S1 on bytes 2 and 0 of each
  // 32-bit half.
  uint64_t (*sbox)(uint64_t words);
};

// ZucKernelFor returns the routines of |impl|, whether or not this processor can run them.
const ZucKernel &ZucKernelFor(ZucImpl impl);

// ZucImplSupported reports whether this processor runs |impl|.
bool ZucImplSupported(ZucImpl impl);

// ZucActiveKernel returns the implementation chosen on first use: the fastest one this
// processor runs (GFNI, then AES-NI, then portable), or the one named by the environment
// variable VESK_ZUC_IMPL ("gfni", "aesni" or "portable") when this processor runs it.
const ZucKernel &ZucActiveKernel();

// ZucInitialize loads |key| and |iv| and runs the initialisation; returns the discarded F
// output of the first working step.
uint32_t ZucInitialize(ZucState *st, const uint8_t key[16], const uint8_t iv[16]);

// ZucNextKey returns the next 32-bit key word.
uint32_t ZucNextKey(ZucState *st);

// ZucGenerate writes the next |count| key words to |out|.
void ZucGenerate(ZucState *st, uint32_t *out, size_t count);

// ZucF runs F on the state's X0..X2, updating R1 and R2; returns W.
uint32_t ZucF(ZucState *st);

}  // namespace detail
}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_ZUC_INTERNAL_H
