// Multi-block SM4-CBC used by the EVP record and by the toolkit's SM4-CBC without padding;
// not part of the public headers (the shared library exports the two CBC calls for the
// toolkit's library).
#ifndef VESK_CRYPTOEXT_SM4_INTERNAL_H
#define VESK_CRYPTOEXT_SM4_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace cryptoext {
namespace sm4impl {
struct Kernels;
}  // namespace sm4impl

namespace detail {

// Sm4KernelsNamed returns the SM4 implementation |name| ("gfni", "gfni-avx2", "aesni",
// "portable") when this CPU runs it, otherwise NULL. For benchmarks and tests that compare
// the implementations within one process.
const sm4impl::Kernels *Sm4KernelsNamed(const char *name);


// Sm4CbcEncrypt encrypts |nblocks| 16-byte blocks from |in| to |out| with the encryption
// schedule |rk|, chaining through |iv|, which ends holding the last cipher-text block.
void Sm4CbcEncrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                   size_t nblocks);

// Sm4CbcDecrypt decrypts |nblocks| blocks with the reversed schedule |rk|; |iv| ends holding
// the last cipher-text block. |in| == |out| is allowed: every cipher-text block is read
// before the output that overwrites it is written.
void Sm4CbcDecrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                   size_t nblocks);

}  // namespace detail
}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM4_INTERNAL_H
