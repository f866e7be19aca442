// SM4 block cipher (GB/T 32907): 128-bit blocks, 128-bit key, 32 rounds.
//
// Word-level primitives (key schedule, schedule inversion, the round transforms, one CBC step)
// and the EVP cipher record EVP_sm4_cbc. A block or key is handled as four words X0..X3, each
// the big-endian reading of four consecutive bytes. Padding is never done here: everything
// works on whole 16-byte blocks. Everything lives in namespace cryptoext so that nothing here
// collides with or interposes on libcrypto's own EVP_sm4_cbc.
//
// Results: 1 for success, 0 for a NULL pointer. Nothing is pushed on the error queue.
#ifndef VESK_CRYPTOEXT_SM4_H
#define VESK_CRYPTOEXT_SM4_H

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

namespace cryptoext {

constexpr size_t kSm4BlockSize = 16;
constexpr size_t kSm4KeyLength = 16;

// The standard's S-box and its fixed parameters CK (FK is written into the key schedule).
extern const uint8_t G_SBOX[256];
extern const uint32_t G_CK[32];

// _SM4_ExtendKey computes the encryption round keys |rk| from the key words |mk|.
int _SM4_ExtendKey(const uint32_t mk[4], uint32_t rk[32]);

// _SM4_InvertRoundKey reverses the 32 round keys in place (encryption <-> decryption).
int _SM4_InvertRoundKey(uint32_t rk[32]);

// _SM4_CipherPlaintextTransform runs the 32 rounds and the reverse transform R on one block:
// it encrypts with an encryption schedule and decrypts with a reversed one. |out| may be |in|.
int _SM4_CipherPlaintextTransform(const uint32_t in[4], const uint32_t rk[32], uint32_t out[4]);

// SM4_cbc_encrypt runs ONE block of CBC. enc != 0: out = E(in XOR iv). enc == 0:
// out = D(in) XOR iv, where D uses |rk| as given (pass the reversed schedule; it is never
// reversed here). Either way |iv| then holds this block's cipher text, so a message is chained
// by calling once per block with the same |iv|. |in| and |out| may be the same buffer.
int SM4_cbc_encrypt(const uint8_t in[16], const uint32_t rk[32], uint8_t iv[16], uint8_t out[16],
                    int enc);

// _SM4_encrypt is the same CBC step on host-order words.
int _SM4_encrypt(const uint32_t in[4], const uint32_t rk[32], uint32_t iv[4], uint32_t out[4],
                 int enc);

// The round building blocks: tau (the S-box on each byte), L, L' (key schedule), T = L(tau),
// T' = L'(tau) and the round function F = X0 ^ T(X1 ^ X2 ^ X3 ^ rk).
int _SM4_NLTransform(uint32_t a, uint32_t *out);
int _SM4_LTransform(uint32_t b, uint32_t *out);
int _SM4_LDashTransform(uint32_t b, uint32_t *out);
int _SM4_TTransform(uint32_t a, uint32_t *out);
int _SM4_TDashTransform(uint32_t a, uint32_t *out);
int _SM4_FTransform(const uint32_t X[4], uint32_t rk, uint32_t *out);

// The implementation in use, chosen once at first use: "gfni" (GFNI + AVX-512), "gfni-avx2",
// "aesni" (AES-NI + AVX2) or "portable", the fastest this CPU runs unless the environment
// variable VESK_SM4_IMPL names another one the CPU runs. None of them indexes memory or
// branches by a key, state or data value.
const char *Sm4ImplementationName();

// Sm4ImplementationSupported tells whether this CPU can run the implementation |name|.
bool Sm4ImplementationSupported(const char *name);

// EVP_sm4_cbc returns the EVP cipher record of SM4 in CBC mode (built once, never freed):
// 16-byte blocks, key and IV, CBC mode flag. It works with EVP_CipherInit_ex directly and is
// what the algorithm registration files under "sm4-cbc". Its cipher callback takes whole
// blocks only (the EVP layer pads), fails before a key is set, and decrypts in place.
// Returns NULL only when the record cannot be built.
const EVP_CIPHER *EVP_sm4_cbc();

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM4_H
