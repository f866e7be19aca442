// SM4-CBC encryption and decryption throughput over 1 KiB, 64 KiB and 16 MiB: our EVP record
// beside OpenSSL 3's own SM4-CBC (fetched from the default provider), both driven through the
// same EVP cipher calls (key set once, IV reset and whole blocks ciphered per iteration), in
// pairs named BM_SM4_CBC_{Encrypt,Decrypt}_Ours / _OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ossl_ptr.h"
#include "sm4.h"

namespace {

using cryptoext::CipherCtxPtr;

void CbcLoop(benchmark::State &state, const EVP_CIPHER *cipher, int enc) {
  if (cipher == nullptr) {
    state.SkipWithError("cipher not available");
    return;
  }
  const size_t len = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(len, 0xa5), out(len + 16);
  const uint8_t key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                           0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  const uint8_t iv[16] = {0};
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, enc) != 1 ||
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

void BM_SM4_CBC_Encrypt_Ours(benchmark::State &state) {
  CbcLoop(state, cryptoext::EVP_sm4_cbc(), 1);
}
void BM_SM4_CBC_Encrypt_OpenSSL(benchmark::State &state) { CbcLoop(state, TheirSm4Cbc(), 1); }
void BM_SM4_CBC_Decrypt_Ours(benchmark::State &state) {
  CbcLoop(state, cryptoext::EVP_sm4_cbc(), 0);
}
void BM_SM4_CBC_Decrypt_OpenSSL(benchmark::State &state) { CbcLoop(state, TheirSm4Cbc(), 0); }

BENCHMARK(BM_SM4_CBC_Encrypt_Ours)->Arg(1 << 10)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_SM4_CBC_Encrypt_OpenSSL)->Arg(1 << 10)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_SM4_CBC_Decrypt_Ours)->Arg(1 << 10)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_SM4_CBC_Decrypt_OpenSSL)->Arg(1 << 10)->Arg(64 << 10)->Arg(16 << 20);

}  // namespace
