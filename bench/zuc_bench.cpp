// ZUC key-stream throughput over 64 KiB: through our EVP record (the implementation chosen at
// start-up) and through each S-box implementation this processor runs, word by word. OpenSSL 3
// has no ZUC, so there is no pair to rate against; compare with BM_SM4_CBC_*_Ours in MB/s.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "ossl_ptr.h"
#include "zuc.h"
#include "zuc_internal.h"

namespace {

using cryptoext::detail::ZucImpl;

const uint8_t kKey[16] = {0x3d, 0x4c, 0x4b, 0xe9, 0x6a, 0x82, 0xfd, 0xae,
                          0xb5, 0x8f, 0x64, 0x1d, 0xb1, 0x7b, 0x45, 0x5b};
const uint8_t kIv[16] = {0x84, 0x31, 0x9a, 0xa8, 0xde, 0x69, 0x15, 0xca,
                         0x1f, 0x6b, 0xda, 0x6b, 0xfb, 0xd8, 0xc7, 0x66};

// EVP_zuc: key and IV set once, the buffer enciphered per iteration.
void BM_ZUC_Evp(benchmark::State &state) {
  const size_t len = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(len, 0xa5), out(len);
  cryptoext::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (EVP_EncryptInit_ex(ctx.get(), cryptoext::EVP_zuc(), nullptr, kKey, kIv) != 1) {
    state.SkipWithError("cipher set-up failed");
    return;
  }
  for (auto _ : state) {
    if (EVP_Cipher(ctx.get(), out.data(), in.data(), static_cast<unsigned>(len)) != 1) {
      state.SkipWithError("cipher failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
  state.SetLabel(cryptoext::detail::ZucActiveKernel().name);
}

// One implementation's key-stream words (argument: ZucImpl as an integer).
void BM_ZUC_KeyStream(benchmark::State &state) {
  const auto impl = static_cast<ZucImpl>(state.range(0));
  const cryptoext::detail::ZucKernel &kernel = cryptoext::detail::ZucKernelFor(impl);
  state.SetLabel(kernel.name);
  if (!cryptoext::detail::ZucImplSupported(impl)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  const size_t words = static_cast<size_t>(state.range(1)) / 4;
  std::vector<uint32_t> out(words);
  cryptoext::detail::ZucState st;
  kernel.initialize(&st, kKey, kIv);
  for (auto _ : state) {
    kernel.generate(&st, out.data(), words);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(words * 4));
}

BENCHMARK(BM_ZUC_Evp)->Arg(64 << 10);
BENCHMARK(BM_ZUC_KeyStream)
    ->Args({static_cast<int>(ZucImpl::kGfni), 64 << 10})
    ->Args({static_cast<int>(ZucImpl::kAesni), 64 << 10})
    ->Args({static_cast<int>(ZucImpl::kPortable), 64 << 10});

}  // namespace
