// ZUC-128 stream cipher (GM/T 0001; the key-stream generator of 3GPP 128-EEA3).
//
// The generator state is sixteen 31-bit LFSR cells s0..s15, the memory cells R1 and R2 of the
// nonlinear function F, and the words X0..X3 of the last bit reorganisation. The word-level
// routines take these as separate pointers (the LFSR through a pointer to the array's
// pointer); the EVP record EVP_zuc keeps the same 22 words in its context. Everything lives
// in namespace cryptoext.
#ifndef VESK_CRYPTOEXT_ZUC_H
#define VESK_CRYPTOEXT_ZUC_H

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

namespace cryptoext {

constexpr size_t kZucKeyLength = 16;
constexpr size_t kZucIvLength = 16;

// The standard's S-boxes S0 and S1.
extern const uint8_t g_sbox0_ZUC[256];
extern const uint8_t g_sbox1_ZUC[256];

// F updates R1 and R2 and returns W = (X0 XOR R1) + R2 mod 2^32 (computed before the update).
// Returns 0, changing nothing, when |R1| or |R2| is NULL.
uint32_t F(uint32_t X0, uint32_t X1, uint32_t X2, uint32_t *R1, uint32_t *R2);

// _ZUC_Initialize loads |key| and |iv| into the LFSR, runs the 32 initialisation rounds and
// the first working step's bit reorganisation and F, and returns that F output (which is not
// key stream). Returns 0, changing nothing, when a pointer is NULL.
uint32_t _ZUC_Initialize(const uint8_t key[16], const uint8_t iv[16], uint32_t **lfsr, uint32_t *R1,
                         uint32_t *R2, uint32_t *X0, uint32_t *X1, uint32_t *X2, uint32_t *X3);

// _ZUC_NextKey steps the LFSR in working mode and returns the next key word
// Z = F(X0, X1, X2) XOR X3. Returns 0, changing nothing, when a pointer is NULL.
uint32_t _ZUC_NextKey(uint32_t **lfsr, uint32_t *R1, uint32_t *R2, uint32_t *X0, uint32_t *X1,
                      uint32_t *X2, uint32_t *X3);

// _ZUC_GenerateKeyStream writes |count| key words to (*out)[0..count-1] and returns |count|.
// Returns 0, changing nothing, when a pointer is NULL.
uint32_t _ZUC_GenerateKeyStream(uint32_t **lfsr, uint32_t *R1, uint32_t *R2, uint32_t *X0,
                                uint32_t *X1, uint32_t *X2, uint32_t *X3, uint32_t **out,
                                uint32_t count);

// _ZUC_ExtendtoIV builds the 128-EEA3 IV in the 16 bytes at *|iv|: COUNT big-endian,
// BEARER << 3 | DIRECTION << 2, three zero bytes, then the same 8 bytes again. Returns *|iv|.
// Returns NULL, writing nothing, for a NULL pointer, BEARER outside 0..31 or DIRECTION above 1
// (values the 8-bit field cannot hold would alias other IVs).
uint8_t *_ZUC_ExtendtoIV(uint32_t COUNT, int BEARER, unsigned DIRECTION, uint8_t **iv);

// The EVP callbacks of EVP_zuc.
// zuc_init_key starts the generator on the context's words from |key| and |iv| (both 16
// bytes, both required in the same call); the direction is ignored. Returns 1; 0 when the
// context has no private data or |key| or |iv| is NULL.
int zuc_init_key(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *iv, int enc);

// zuc_cipher_handler XORs |len| bytes of |in| with key stream into |out| (the same in both
// directions). Every call starts on a fresh key word, most significant byte first; the unused
// bytes of a call's last word are dropped, so decryption must split its input as encryption
// did. Returns 1; 0 when the context has no private data or no key was set, or |in| / |out|
// is NULL with |len| > 0.
int zuc_cipher_handler(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in,
                       size_t len);

// EVP_zuc returns the EVP cipher record of ZUC (built once, never freed): stream cipher,
// block size 1, fixed 16-byte key and 16-byte IV. Returns NULL only when the record cannot be
// built.
const EVP_CIPHER *EVP_zuc();

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_ZUC_H
