// SM3 throughput over 1 KiB, 16 KiB, 64 KiB and 16 MiB: our EVP record beside OpenSSL 3's own SM3
// (fetched from the default provider), both driven through the same EVP digest calls, in
// pairs named BM_SM3_Ours / BM_SM3_OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ossl_ptr.h"
#include "sm3.h"

namespace {

using cryptoext::MdCtxPtr;

void DigestLoop(benchmark::State &state, const EVP_MD *md) {
  if (md == nullptr) {
    state.SkipWithError("digest not available");
    return;
  }
  const size_t len = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> data(len, 0x5a);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  uint8_t out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out, nullptr) != 1) {
      state.SkipWithError("digest failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

void BM_SM3_Ours(benchmark::State &state) { DigestLoop(state, cryptoext::EVP_sm3()); }

void BM_SM3_OpenSSL(benchmark::State &state) {
  static EVP_MD *md = EVP_MD_fetch(nullptr, "SM3", nullptr);  // kept for the whole run
  DigestLoop(state, md);
}

BENCHMARK(BM_SM3_Ours)->Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_SM3_OpenSSL)->Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 10)->Arg(16 << 20);

}  // namespace
