// SM4 key schedule, block transform and CBC: the exported word-level interface over the
// implementation chosen once for this CPU (GFNI with AVX-512 or AVX2, AES-NI with AVX2, or
// portable C++). None of them loads from an address or branches on a key, state or data value.
#include "sm4.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "sm4_impl.h"
#include "sm4_internal.h"

namespace cryptoext {

// The standard's table, exported as data. The ciphers never index it: every implementation
// computes the S-box arithmetically (see sm4_impl_*.cpp).
const uint8_t G_SBOX[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

const uint32_t G_CK[32] = {
    0x00070e15, 0x1c232a31, 0x383f464d, 0x545b6269, 0x70777e85, 0x8c939aa1, 0xa8afb6bd, 0xc4cbd2d9,
    0xe0e7eef5, 0xfc030a11, 0x181f262d, 0x343b4249, 0x50575e65, 0x6c737a81, 0x888f969d, 0xa4abb2b9,
    0xc0c7ced5, 0xdce3eaf1, 0xf8ff060d, 0x141b2229, 0x30373e45, 0x4c535a61, 0x686f767d, 0x848b9299,
    0xa0a7aeb5, 0xbcc3cad1, 0xd8dfe6ed, 0xf4fb0209, 0x10171e25, 0x2c333a41, 0x484f565d, 0x646b7279,
};

namespace sm4impl {

// Defined here rather than in sm4_impl.h because that header leaves Sm4Wipe to the includer, so
// the kernel files can build without libcrypto; this file links it and uses OPENSSL_cleanse.
void Sm4Wipe(void *p, size_t n) { OPENSSL_cleanse(p, n); }

}  // namespace sm4impl

namespace {

using sm4impl::Kernels;

// Each check reads the feature bits that __builtin_cpu_init sets up; Choose and Sm4KernelsNamed
// call that first.
bool CpuHasGfniAvx512() {
  return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}
bool CpuHasGfniAvx2() { return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx2"); }
bool CpuHasAesniAvx2() {
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3") &&
         __builtin_cpu_supports("avx2");
}
// The portable entry's test, which always passes, so a scan of kCandidates always ends on a match.
bool CpuHasNothing() { return true; }

// The implementations, fastest first, with what each needs from the CPU.
struct Candidate {
  const Kernels *kernels;
  bool (*supported)();
};
// Order matters: the second loop in Choose returns the first entry whose test passes, so entries
// stay fastest first, and kPortable with CpuHasNothing stays last so that loop always returns.
const Candidate kCandidates[] = {
    {&sm4impl::kGfni, CpuHasGfniAvx512},
    {&sm4impl::kGfniAvx2, CpuHasGfniAvx2},
    {&sm4impl::kAesni, CpuHasAesniAvx2},
    {&sm4impl::kPortable, CpuHasNothing},
};

// Chosen once: the implementation that VESK_SM4_IMPL names when this CPU can run it,
// otherwise the fastest one it can run.
const Kernels *Choose() {
  __builtin_cpu_init();
  // The forced name must match a kernel's name exactly and pass its CPU test; an unknown name or
  // one the CPU cannot run is ignored without error. For example, VESK_SM4_IMPL=gfni on a CPU with
  // GFNI and AVX2 but no AVX-512 falls through to the scan, which picks "gfni-avx2".
  const char *forced = std::getenv("VESK_SM4_IMPL");
  if (forced != nullptr) {
    for (const Candidate &c : kCandidates) {
      if (std::strcmp(forced, c.kernels->name) == 0 && c.supported()) return c.kernels;
    }
  }
  for (const Candidate &c : kCandidates) {
    if (c.supported()) return c.kernels;
  }
  return &sm4impl::kPortable;
}

const Kernels &Impl() {
  // A function-local static, so Choose runs once, at first use. C++ makes that initialisation
  // thread-safe, and later changes to VESK_SM4_IMPL have no effect.
  static const Kernels *const kernels = Choose();
  return *kernels;
}

// Goes through the chosen kernel, so the word-level transforms below use that kernel's S-box.
uint32_t Tau(uint32_t a) { return Impl().tau(a); }

}  // namespace

const char *Sm4ImplementationName() { return Impl().name; }

// Only checks the CPU for |name|; it does not change or report which implementation Impl() chose.
// NULL and unknown names give false.
bool Sm4ImplementationSupported(const char *name) {
  return detail::Sm4KernelsNamed(name) != nullptr;
}

namespace detail {

const sm4impl::Kernels *Sm4KernelsNamed(const char *name) {
  if (name == nullptr) return nullptr;
  __builtin_cpu_init();
  for (const Candidate &c : kCandidates) {
    // The first name match decides: a known name whose CPU test fails returns NULL at once.
    if (std::strcmp(name, c.kernels->name) == 0) return c.supported() ? c.kernels : nullptr;
  }
  return nullptr;
}

void Sm4CbcEncrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                   size_t nblocks) {
  // One dispatched call covers all |nblocks|; |iv| comes back as the last cipher-text block, ready
  // to chain the next call.
  Impl().cbc_encrypt(rk, iv, in, out, nblocks);
}

void Sm4CbcDecrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                   size_t nblocks) {
  Impl().cbc_decrypt(rk, iv, in, out, nblocks);
}

}  // namespace detail

// Always yields the encryption schedule; decryption needs _SM4_InvertRoundKey on |rk| afterwards.
int _SM4_ExtendKey(const uint32_t mk[4], uint32_t rk[32]) {
  if (mk == nullptr || rk == nullptr) return 0;
  Impl().expand_key(mk, rk);
  return 1;
}

int _SM4_InvertRoundKey(uint32_t rk[32]) {
  if (rk == nullptr) return 0;
  // Swaps rk[i] with rk[31 - i] for i = 0..15 (rk[0]<->rk[31], ..., rk[15]<->rk[16]), so a second
  // call restores the original order.
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = rk[i];
    rk[i] = rk[31 - i];
    rk[31 - i] = t;
  }
  return 1;
}

int _SM4_CipherPlaintextTransform(const uint32_t in[4], const uint32_t rk[32], uint32_t out[4]) {
  if (in == nullptr || rk == nullptr || out == nullptr) return 0;
  Impl().block(in, rk, out);
  return 1;
}

int SM4_cbc_encrypt(const uint8_t in[16], const uint32_t rk[32], uint8_t iv[16], uint8_t out[16],
                    int enc) {
  if (in == nullptr || rk == nullptr || iv == nullptr || out == nullptr) return 0;
  if (enc != 0) {
    detail::Sm4CbcEncrypt(rk, iv, in, out, 1);
  } else {
    detail::Sm4CbcDecrypt(rk, iv, in, out, 1);
  }
  return 1;
}

int _SM4_encrypt(const uint32_t in[4], const uint32_t rk[32], uint32_t iv[4], uint32_t out[4],
                 int enc) {
  if (in == nullptr || rk == nullptr || iv == nullptr || out == nullptr) return 0;
  uint32_t block[4];
  if (enc != 0) {
    // XORs into the local |block|, leaving |in| unchanged until the kernel writes |out|; |iv| then
    // takes that cipher text.
    for (int i = 0; i < 4; ++i) block[i] = in[i] ^ iv[i];
    Impl().block(block, rk, out);
    std::memcpy(iv, out, sizeof block);
  } else {
    // Copied first because the new |iv| must be this block's cipher text, and writing |out| may
    // overwrite |in| when they are the same buffer.
    const uint32_t saved[4] = {in[0], in[1], in[2], in[3]};  // |in| may be |out|
    Impl().block(saved, rk, block);
    for (int i = 0; i < 4; ++i) out[i] = block[i] ^ iv[i];
    std::memcpy(iv, saved, sizeof saved);
  }
  // |block| held plain text XORed with the IV (or the decrypted block before the IV XOR), so it is
  // wiped before returning.
  OPENSSL_cleanse(block, sizeof block);
  return 1;
}

int _SM4_NLTransform(uint32_t a, uint32_t *out) {
  if (out == nullptr) return 0;
  *out = Tau(a);
  return 1;
}

int _SM4_LTransform(uint32_t b, uint32_t *out) {
  if (out == nullptr) return 0;
  *out = sm4impl::LinearL(b);
  return 1;
}

int _SM4_LDashTransform(uint32_t b, uint32_t *out) {
  if (out == nullptr) return 0;
  *out = sm4impl::LinearLDash(b);
  return 1;
}

int _SM4_TTransform(uint32_t a, uint32_t *out) {
  if (out == nullptr) return 0;
  *out = sm4impl::LinearL(Tau(a));
  return 1;
}

int _SM4_TDashTransform(uint32_t a, uint32_t *out) {
  if (out == nullptr) return 0;
  *out = sm4impl::LinearLDash(Tau(a));
  return 1;
}

// The round function: for example, with X = (x0, x1, x2, x3) the result becomes the next state
// word that X0 is replaced by.
int _SM4_FTransform(const uint32_t X[4], uint32_t rk, uint32_t *out) {
  if (X == nullptr || out == nullptr) return 0;
  *out = X[0] ^ sm4impl::LinearL(Tau(X[1] ^ X[2] ^ X[3] ^ rk));
  return 1;
}

}  // namespace cryptoext
