// SM4-CBC encryption and decryption throughput: our EVP record (the implementation chosen for
// this CPU) beside OpenSSL 3's own SM4-CBC (fetched from the default provider), both driven
// through the same EVP cipher calls (key set once, IV reset and whole blocks ciphered per
// iteration), in pairs named BM_SM4_CBC_{Encrypt,Decrypt}_Ours / _OpenSSL over 1, 16 and
// 64 KiB. Then each SM4 implementation this CPU runs, called directly over 64 KiB, beside the
// same OpenSSL run: BM_SM4_CBC_{Encrypt,Decrypt}_64K_<Impl>_Ours / _OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ossl_ptr.h"
#include "sm4.h"
#include "sm4_impl.h"
#include "sm4_internal.h"

namespace {

using cryptoext::CipherCtxPtr;

constexpr uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                              0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

void CbcLoop(benchmark::State &state, const EVP_CIPHER *cipher, int enc, size_t len) {
  if (cipher == nullptr) {
    state.SkipWithError("cipher not available");
    return;
  }
  std::vector<uint8_t> in(len, 0xa5), out(len + 16);
  const uint8_t iv[16] = {0};
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, kKey, iv, enc) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    state.SkipWithError("cipher set-up failed");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv, enc) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(len)) != 1) {
      state.SkipWithError("cipher failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

const EVP_CIPHER *TheirSm4Cbc() {
  static EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);  // whole run
  return cipher;
}

size_t Length(const benchmark::State &state) { return static_cast<size_t>(state.range(0)); }

void BM_SM4_CBC_Encrypt_Ours(benchmark::State &state) {
  CbcLoop(state, cryptoext::EVP_sm4_cbc(), 1, Length(state));
}
void BM_SM4_CBC_Encrypt_OpenSSL(benchmark::State &state) {
  CbcLoop(state, TheirSm4Cbc(), 1, Length(state));
}
void BM_SM4_CBC_Decrypt_Ours(benchmark::State &state) {
  CbcLoop(state, cryptoext::EVP_sm4_cbc(), 0, Length(state));
}
void BM_SM4_CBC_Decrypt_OpenSSL(benchmark::State &state) {
  CbcLoop(state, TheirSm4Cbc(), 0, Length(state));
}

BENCHMARK(BM_SM4_CBC_Encrypt_Ours)->Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_SM4_CBC_Encrypt_OpenSSL)->Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_SM4_CBC_Decrypt_Ours)->Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 10);
BENCHMARK(BM_SM4_CBC_Decrypt_OpenSSL)->Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 10);

// One implementation's CBC over 64 KiB, key schedule once, IV reset per iteration.
void ImplLoop(benchmark::State &state, const char *name, int enc) {
  const cryptoext::sm4impl::Kernels *k = cryptoext::detail::Sm4KernelsNamed(name);
  if (k == nullptr) {
    state.SkipWithError("implementation not supported by this CPU");
    return;
  }
  constexpr size_t kLen = 64 << 10;
  std::vector<uint8_t> in(kLen, 0xa5), out(kLen);
  uint32_t mk[4], rk[32];
  for (size_t i = 0; i < 4; ++i) mk[i] = cryptoext::sm4impl::Be32(kKey + 4 * i);
  k->expand_key(mk, rk);
  for (auto _ : state) {
    uint8_t iv[16] = {0};
    (enc != 0 ? k->cbc_encrypt : k->cbc_decrypt)(rk, iv, in.data(), out.data(), kLen / 16);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLen));
}

#define VESK_SM4_IMPL_BENCH(Impl, name)                                                     \
  void BM_SM4_CBC_Encrypt_64K_##Impl##_Ours(benchmark::State &state) {                     \
    ImplLoop(state, name, 1);                                                              \
  }                                                                                        \
  void BM_SM4_CBC_Encrypt_64K_##Impl##_OpenSSL(benchmark::State &state) {                  \
    CbcLoop(state, TheirSm4Cbc(), 1, 64 << 10);                                            \
  }                                                                                        \
  void BM_SM4_CBC_Decrypt_64K_##Impl##_Ours(benchmark::State &state) {                     \
    ImplLoop(state, name, 0);                                                              \
  }                                                                                        \
  void BM_SM4_CBC_Decrypt_64K_##Impl##_OpenSSL(benchmark::State &state) {                  \
    CbcLoop(state, TheirSm4Cbc(), 0, 64 << 10);                                            \
  }                                                                                        \
  BENCHMARK(BM_SM4_CBC_Encrypt_64K_##Impl##_Ours);                                         \
  BENCHMARK(BM_SM4_CBC_Encrypt_64K_##Impl##_OpenSSL);                                      \
  BENCHMARK(BM_SM4_CBC_Decrypt_64K_##Impl##_Ours);                                         \
  BENCHMARK(BM_SM4_CBC_Decrypt_64K_##Impl##_OpenSSL)

VESK_SM4_IMPL_BENCH(Gfni, "gfni");
VESK_SM4_IMPL_BENCH(GfniAvx2, "gfni-avx2");
VESK_SM4_IMPL_BENCH(Aesni, "aesni");
VESK_SM4_IMPL_BENCH(Portable, "portable");

}  // namespace
