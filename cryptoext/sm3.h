// SM3 digest (GB/T 32905): 256-bit digest over 512-bit blocks.
//
// Streaming context (SM3_Init / SM3_Update / SM3_Final), one-shot SM3 and the EVP digest
// record EVP_sm3. Everything lives in namespace cryptoext so that nothing here collides with
// or interposes on the symbols libcrypto 3 exports under the same names (EVP_sm3).
// The older block-level interface is in sm3_block.h.
//
// Results: 1 for success, 0 for failure. Nothing is pushed on the library's error queue.
#ifndef VESK_CRYPTOEXT_SM3_H
#define VESK_CRYPTOEXT_SM3_H

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

namespace cryptoext {

constexpr size_t kSm3DigestLength = 32;
constexpr size_t kSm3BlockSize = 64;

// SM3_CTX is the streaming context. The block counter is 64 bits wide so that messages of any
// length the standard allows (below 2^64 bits) give the right digest.
struct SM3_CTX {
  uint32_t digest[8];  // chaining value A..H as host-order words
  uint64_t nblocks;    // 64-byte blocks compressed so far
  uint8_t block[64];   // input bytes not yet compressed
  int num;             // bytes held in block, 0..63 between calls
};

// SM3_Init loads the initial value into |ctx|. Returns 1, or 0 when |ctx| is NULL.
int SM3_Init(SM3_CTX *ctx);

// SM3_Update absorbs |len| bytes at |data|. Whole blocks are compressed straight from |data|.
// Returns 1; 0 (and |ctx| unchanged) when |ctx| is NULL, or |data| is NULL with |len| > 0.
int SM3_Update(SM3_CTX *ctx, const void *data, size_t len);

// SM3_Final writes the 32-byte digest to |md| (digest first, context second) and then wipes
// |ctx|: call SM3_Init again before reusing it. Returns 1, or 0 (nothing written, |ctx|
// unchanged) when either pointer is NULL.
int SM3_Final(uint8_t md[32], SM3_CTX *ctx);

// SM3 digests |len| bytes at |data| into |md| in one call and returns |md|. Returns NULL,
// writing nothing, when |md| is NULL or |data| is NULL with |len| > 0. The working context is
// wiped before returning.
uint8_t *SM3(const uint8_t *data, size_t len, uint8_t md[32]);

// EVP_sm3 returns the EVP digest record of this implementation (built once, never freed):
// the library's SM3 object as its type, SM2-with-SM3 as its key type, 32-byte digest, 64-byte
// blocks. It works with EVP_DigestInit_ex directly and is what the algorithm registration
// files under "sm3" and its aliases. Returns NULL only when the record cannot be built.
const EVP_MD *EVP_sm3();

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM3_H
