// SM4-CBC encryption and decryption throughput.
//  - BM_SM4_CBC_{Encrypt,Decrypt}_Ours / _OpenSSL over 1, 16 and 64 KiB: our EVP record (the
//    implementation chosen for this CPU) beside OpenSSL 3's own SM4-CBC (fetched from the
//    default provider), both driven through the same EVP cipher calls (key set once, IV reset
//    and whole blocks ciphered per iteration), and _Libgcrypt, libgcrypt's SM4-CBC (IV set and
//    whole blocks ciphered per iteration) in builds that found libgcrypt.
//  - BM_SM4_CBC_{Encrypt,Decrypt}_<Impl>_Ours over 1 and 64 KiB: each SM4 implementation this
//    CPU runs, called directly as the toolkit's unpadded SM4-CBC calls it (no EVP layer), beside
//    the same OpenSSL and libgcrypt runs (_OpenSSL, _Libgcrypt).
// A peer whose output differs from ours is not timed. Each benchmark's label names the code
// that ran.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ossl_ptr.h"
#include "peer_paths.h"
#include "sm4.h"
#include "sm4_impl.h"
#include "sm4_internal.h"

namespace {

using cryptoext::CipherCtxPtr;

// The key every side uses, so their outputs can be compared byte for byte; ImplLoop reads it as
// four words with Be32 at offsets 0, 4, 8 and 12.
constexpr uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                              0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
// The IV each pass starts from: the EVP and libgcrypt loops set it again before every iteration,
// so every timed pass ciphers the same chain.
constexpr uint8_t kIv[16] = {0};

// The blocks every side ciphers (as plain text or as cipher text).
std::vector<uint8_t> Input(size_t len) { return std::vector<uint8_t>(len, 0xa5); }

// One EVP pass without padding; empty on failure.
std::vector<uint8_t> EvpPass(const EVP_CIPHER *cipher, int enc, const std::vector<uint8_t> &in) {
  // A fresh context per call, so this untimed check shares no state with the context the timing
  // loop keeps.
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // One spare block beyond the input for whatever Final writes; with padding off and whole blocks
  // nothing is expected there, and the resize below trims it (1024 bytes in: 1040 allocated, n =
  // 1024, fin = 0, 1024 kept).
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0, fin = 0;
  // Any failed step, a null cipher or a failed context allocation gives an empty result, which
  // callers read as "does not match".
  if (cipher == nullptr || !ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, kKey, kIv, enc) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &fin) != 1) {
    return {};
  }
  out.resize(static_cast<size_t>(n + fin));
  return out;
}

// Our result of the same pass, through our EVP record.
std::vector<uint8_t> Ours(int enc, const std::vector<uint8_t> &in) {
  // The reference for every comparison in this file; it goes through the same EvpPass, so only the
  // cipher record differs from a peer's check.
  return EvpPass(cryptoext::EVP_sm4_cbc(), enc, in);
}

// CbcLoop first checks, untimed, that cipher's output equals ours, then times only the reset of
// the IV and the Update call on the same input.
void CbcLoop(benchmark::State &state, const EVP_CIPHER *cipher, int enc, size_t len,
             const std::string &path) {
  if (cipher == nullptr) {
    state.SkipWithError("cipher not available");
    return;
  }
  const std::vector<uint8_t> in = Input(len);
  // An empty expected result means our own record failed; that case is skipped as well instead of
  // being compared.
  const std::vector<uint8_t> expected = Ours(enc, in);
  if (expected.empty() || EvpPass(cipher, enc, in) != expected) {
    state.SkipWithError("output differs from ours");
    return;
  }
  // Same spare block as in EvpPass, since Update may write up to one block more than it is given.
  std::vector<uint8_t> out(len + 16);
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // Cipher and key are set once here, so the key schedule stays out of the timed loop.
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, kKey, kIv, enc) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    state.SkipWithError("cipher set-up failed");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    // Passing null cipher and key keeps the key schedule and only resets the IV; without this,
    // each iteration would continue the chain from the last block of the one before. Final is
    // never called: with padding off and whole blocks it has nothing to write.
    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, kIv, enc) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(len)) != 1) {
      state.SkipWithError("cipher failed");
      break;
    }
    // The two calls keep the compiler from dropping the writes to out as unused.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Throughput counts input bytes: 1000 iterations at 64 KiB give 65,536,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
  state.SetLabel(path);
}

// Fetched on first call and never freed; null when the default provider has no SM4-CBC, which
// CbcLoop reports as "cipher not available".
const EVP_CIPHER *TheirSm4Cbc() {
  static EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);  // whole run
  return cipher;
}

// The row's byte count, set by Arg in the registrations below.
size_t Length(const benchmark::State &state) { return static_cast<size_t>(state.range(0)); }

// Shared by the plain OpenSSL rows and the ones repeated beside each implementation, so they all
// run the same code.
void OpenSslLoop(benchmark::State &state, int enc) {
  CbcLoop(state, TheirSm4Cbc(), enc, Length(state), vesk_bench::OpenSslPath());
}

#ifdef VESK_BENCH_LIBGCRYPT
void LibgcryptLoop(benchmark::State &state, int enc) {
  const size_t len = Length(state);
  gcry_cipher_hd_t hd = nullptr;
  if (vesk_bench::LibgcryptVersion() == nullptr ||
      gcry_cipher_open(&hd, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_CBC, 0) != 0) {
    state.SkipWithError("libgcrypt's SM4 not available");
    return;
  }
  const std::vector<uint8_t> in = Input(len);
  // Exactly len bytes, as libgcrypt is given equal output and input lengths of whole blocks.
  std::vector<uint8_t> out(len);
  // One pass as timed: reset the IV, then cipher the whole buffer in place of the chain; used once
  // for the check and then each iteration.
  auto pass = [&] {
    return gcry_cipher_setiv(hd, kIv, sizeof kIv) == 0 &&
           (enc != 0 ? gcry_cipher_encrypt(hd, out.data(), len, in.data(), len)
                     : gcry_cipher_decrypt(hd, out.data(), len, in.data(), len)) == 0;
  };
  // The key is set once outside the loop; the first pass doubles as the comparison with our EVP
  // result.
  if (gcry_cipher_setkey(hd, kKey, sizeof kKey) != 0 || !pass() || out != Ours(enc, in)) {
    // The handle is closed on every way out of this function, including this skip.
    gcry_cipher_close(hd);
    state.SkipWithError("output differs from ours");
    return;
  }
  for (auto _ : state) {
    if (!pass()) {
      state.SkipWithError("cipher failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  gcry_cipher_close(hd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
  state.SetLabel(vesk_bench::LibgcryptPath(enc != 0 ? vesk_bench::LibgcryptOp::kSm4CbcEncrypt
                                                    : vesk_bench::LibgcryptOp::kSm4CbcDecrypt));
}
#endif

// The label carries the name of the SM4 implementation the EVP record uses on this CPU.
void BM_SM4_CBC_Encrypt_Ours(benchmark::State &state) {
  CbcLoop(state, cryptoext::EVP_sm4_cbc(), 1, Length(state),
          std::string("ours, EVP, ") + cryptoext::Sm4ImplementationName());
}
void BM_SM4_CBC_Encrypt_OpenSSL(benchmark::State &state) { OpenSslLoop(state, 1); }
void BM_SM4_CBC_Decrypt_Ours(benchmark::State &state) {
  CbcLoop(state, cryptoext::EVP_sm4_cbc(), 0, Length(state),
          std::string("ours, EVP, ") + cryptoext::Sm4ImplementationName());
}
void BM_SM4_CBC_Decrypt_OpenSSL(benchmark::State &state) { OpenSslLoop(state, 0); }

// Every size is a whole number of 16-byte blocks, which the unpadded calls require.
#define VESK_SM4_SIZES Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 10)
BENCHMARK(BM_SM4_CBC_Encrypt_Ours)->VESK_SM4_SIZES;
BENCHMARK(BM_SM4_CBC_Encrypt_OpenSSL)->VESK_SM4_SIZES;
BENCHMARK(BM_SM4_CBC_Decrypt_Ours)->VESK_SM4_SIZES;
BENCHMARK(BM_SM4_CBC_Decrypt_OpenSSL)->VESK_SM4_SIZES;

#ifdef VESK_BENCH_LIBGCRYPT
void BM_SM4_CBC_Encrypt_Libgcrypt(benchmark::State &state) { LibgcryptLoop(state, 1); }
void BM_SM4_CBC_Decrypt_Libgcrypt(benchmark::State &state) { LibgcryptLoop(state, 0); }
BENCHMARK(BM_SM4_CBC_Encrypt_Libgcrypt)->VESK_SM4_SIZES;
BENCHMARK(BM_SM4_CBC_Decrypt_Libgcrypt)->VESK_SM4_SIZES;
#endif

// One implementation's CBC called directly: key schedule once, IV reset per iteration.
void ImplLoop(benchmark::State &state, const char *name, int enc) {
  // A null result means this CPU cannot run the named implementation; the row is then skipped, not
  // failed.
  const cryptoext::sm4impl::Kernels *k = cryptoext::detail::Sm4KernelsNamed(name);
  if (k == nullptr) {
    state.SkipWithError("implementation not supported by this CPU");
    return;
  }
  const size_t len = Length(state);
  const std::vector<uint8_t> in = Input(len);
  std::vector<uint8_t> out(len);
  uint32_t mk[4], rk[32];
  // The key schedule is made once, outside the timed loop.
  for (size_t i = 0; i < 4; ++i) mk[i] = cryptoext::sm4impl::Be32(kKey + 4 * i);
  k->expand_key(mk, rk);
  // Decryption gets the round keys passed through _SM4_InvertRoundKey first; the untimed
  // comparison below shows whether the result matches the EVP record.
  if (enc == 0) cryptoext::_SM4_InvertRoundKey(rk);
  const auto cbc = enc != 0 ? k->cbc_encrypt : k->cbc_decrypt;
  // cbc receives iv as writable, so it is zeroed again before every timed pass; 1 KiB gives len /
  // 16 = 64 blocks per call.
  uint8_t iv[16] = {0};
  cbc(rk, iv, in.data(), out.data(), len / 16);
  // The direct call must give the same bytes as the EVP record before it is timed.
  if (out != Ours(enc, in)) {
    state.SkipWithError("output differs from the EVP record's");
    return;
  }
  for (auto _ : state) {
    std::memset(iv, 0, sizeof iv);
    cbc(rk, iv, in.data(), out.data(), len / 16);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
  state.SetLabel(std::string("ours, called directly, ") + name);
}

#define VESK_SM4_IMPL_SIZES Arg(1 << 10)->Arg(64 << 10)
// Each implementation gets four rows of its own, plus the libgcrypt pair when built, with OpenSSL
// repeated beside it so the rows sort together.
#define VESK_SM4_IMPL_BENCH(Impl, name)                                                     \
  void BM_SM4_CBC_Encrypt_##Impl##_Ours(benchmark::State &state) {                         \
    ImplLoop(state, name, 1);                                                              \
  }                                                                                        \
  void BM_SM4_CBC_Encrypt_##Impl##_OpenSSL(benchmark::State &state) {                      \
    OpenSslLoop(state, 1);                                                                 \
  }                                                                                        \
  void BM_SM4_CBC_Decrypt_##Impl##_Ours(benchmark::State &state) {                         \
    ImplLoop(state, name, 0);                                                              \
  }                                                                                        \
  void BM_SM4_CBC_Decrypt_##Impl##_OpenSSL(benchmark::State &state) {                      \
    OpenSslLoop(state, 0);                                                                 \
  }                                                                                        \
  BENCHMARK(BM_SM4_CBC_Encrypt_##Impl##_Ours)->VESK_SM4_IMPL_SIZES;                        \
  BENCHMARK(BM_SM4_CBC_Encrypt_##Impl##_OpenSSL)->VESK_SM4_IMPL_SIZES;                     \
  BENCHMARK(BM_SM4_CBC_Decrypt_##Impl##_Ours)->VESK_SM4_IMPL_SIZES;                        \
  BENCHMARK(BM_SM4_CBC_Decrypt_##Impl##_OpenSSL)->VESK_SM4_IMPL_SIZES;                     \
  VESK_SM4_IMPL_LIBGCRYPT(Impl)

#ifdef VESK_BENCH_LIBGCRYPT
#define VESK_SM4_IMPL_LIBGCRYPT(Impl)                                                       \
  void BM_SM4_CBC_Encrypt_##Impl##_Libgcrypt(benchmark::State &state) {                    \
    LibgcryptLoop(state, 1);                                                               \
  }                                                                                        \
  void BM_SM4_CBC_Decrypt_##Impl##_Libgcrypt(benchmark::State &state) {                    \
    LibgcryptLoop(state, 0);                                                               \
  }                                                                                        \
  BENCHMARK(BM_SM4_CBC_Encrypt_##Impl##_Libgcrypt)->VESK_SM4_IMPL_SIZES;                   \
  BENCHMARK(BM_SM4_CBC_Decrypt_##Impl##_Libgcrypt)->VESK_SM4_IMPL_SIZES
#else
// Expands to a declaration that needs a semicolon, so each VESK_SM4_IMPL_BENCH(...); line stays
// valid without libgcrypt.
#define VESK_SM4_IMPL_LIBGCRYPT(Impl) static_assert(true, "")
#endif

// Every implementation is registered whatever the CPU; those it cannot run are skipped at run time
// by ImplLoop.
VESK_SM4_IMPL_BENCH(Gfni, "gfni");
VESK_SM4_IMPL_BENCH(GfniAvx2, "gfni-avx2");
VESK_SM4_IMPL_BENCH(Aesni, "aesni");
VESK_SM4_IMPL_BENCH(Portable, "portable");

}  // namespace
