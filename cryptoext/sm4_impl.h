// SM4 kernels without secret-dependent memory access or branch: the interface that the
// implementation files (portable, AES-NI + AVX2, GFNI + AVX-512) share with the dispatcher in
// sm4.cpp. Nothing here needs libcrypto, so each kernel file also compiles on its own (the
// constant-time check harnesses build them directly); the includer supplies Sm4Wipe.
#ifndef VESK_CRYPTOEXT_SM4_IMPL_H
#define VESK_CRYPTOEXT_SM4_IMPL_H

#include <cstddef>
#include <cstdint>

namespace cryptoext {
namespace sm4impl {

// One implementation of SM4. Every function takes the 32 round keys as they are to be used
// (a reversed schedule decrypts) and touches memory only at addresses that depend on the
// lengths and pointers it is given, never on key, state or data values.
struct Kernels {
  const char *name;
  // Encryption key schedule from the four key words.
  void (*expand_key)(const uint32_t mk[4], uint32_t rk[32]);
  // The 32 rounds and the reverse transform R on one block of words; |out| may be |in|.
  void (*block)(const uint32_t in[4], const uint32_t rk[32], uint32_t out[4]);
  // CBC over |nblocks| 16-byte blocks; |iv| ends holding the last cipher-text block and
  // |in| == |out| is allowed in both directions.
  void (*cbc_encrypt)(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                      size_t nblocks);
  void (*cbc_decrypt)(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                      size_t nblocks);
  // tau: the S-box on each byte of a word.
  uint32_t (*tau)(uint32_t a);
};

// Plain C++ (64-bit SWAR arithmetic); runs everywhere.
extern const Kernels kPortable;
// AES-NI S-box with SSSE3 shuffles, AVX2 lanes for decryption; needs aes, ssse3, avx2.
extern const Kernels kAesni;
// GFNI S-box, AVX-512 lanes for decryption; needs gfni, avx512f, avx512bw, avx512vl.
extern const Kernels kGfni;
// GFNI S-box, AVX2 lanes (VEX only); needs gfni, avx2.
extern const Kernels kGfniAvx2;

// Sm4Wipe overwrites |n| bytes at |p| in a way the compiler does not remove (OPENSSL_cleanse
// in the library).
void Sm4Wipe(void *p, size_t n);

// The helpers below have internal linkage: each kernel file is built for its own instruction
// set, and no copy of them may be shared across files.
namespace {

// The key schedule's fixed parameters: FK, and CK[i] whose byte j is (4i + j) * 7 mod 256.
constexpr uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

constexpr uint32_t Ck(int i) {
  uint32_t w = 0;
  for (int j = 0; j < 4; ++j) w = (w << 8) | (((4u * static_cast<uint32_t>(i) + j) * 7u) & 0xffu);
  return w;
}

constexpr uint32_t Rotl32(uint32_t x, unsigned n) { return (x << n) | (x >> ((32u - n) & 31u)); }

constexpr uint32_t LinearL(uint32_t b) {
  return b ^ Rotl32(b, 2) ^ Rotl32(b, 10) ^ Rotl32(b, 18) ^ Rotl32(b, 24);
}

constexpr uint32_t LinearLDash(uint32_t b) { return b ^ Rotl32(b, 13) ^ Rotl32(b, 23); }

inline uint32_t Be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void PutBe32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// R: the four words in reverse order, (X0, X1, X2, X3) to (X3, X2, X1, X0).
template <typename W>
inline void ReverseWords(W (&x)[4]) {
  W t = x[0];
  x[0] = x[3];
  x[3] = t;
  t = x[1];
  x[1] = x[2];
  x[2] = t;
}

// The key schedule over a given tau (constant time when tau is).
template <typename Tau>
inline void ExpandKeyWith(Tau tau, const uint32_t mk[4], uint32_t rk[32]) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = mk[i] ^ kFk[i];
  for (int i = 0; i < 32; ++i) {
    const uint32_t next =
        k[i % 4] ^ LinearLDash(tau(k[(i + 1) % 4] ^ k[(i + 2) % 4] ^ k[(i + 3) % 4] ^ Ck(i)));
    k[i % 4] = next;
    rk[i] = next;
  }
  Sm4Wipe(k, sizeof k);
}

}  // namespace
}  // namespace sm4impl
}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM4_IMPL_H
