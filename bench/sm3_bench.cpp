// SM3 throughput over 64 B, 1 KiB, 16 KiB, 64 KiB and 16 MiB: our EVP record beside OpenSSL 3's
// own SM3 (fetched from the default provider), both driven through the same EVP digest calls,
// and beside libgcrypt's SM3 (a digest handle reset, written and read per iteration) in builds
// that found libgcrypt: rows named BM_SM3_Ours / _OpenSSL / _Libgcrypt. A peer whose digest of
// the benchmark's message differs from ours is not timed. Each benchmark's label names the
// code that ran.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ossl_ptr.h"
#include "peer_paths.h"
#include "sm3.h"
#include "sm3_internal.h"

namespace {

using cryptoext::MdCtxPtr;

// The message of |len| bytes that every side digests, and our digest of it.
std::vector<uint8_t> Message(size_t len) { return std::vector<uint8_t>(len, 0x5a); }

bool MatchesOurs(const std::vector<uint8_t> &data, const uint8_t *digest) {
  uint8_t ours[32];
  return cryptoext::SM3(data.data(), data.size(), ours) != nullptr &&
         std::memcmp(ours, digest, sizeof ours) == 0;
}

void DigestLoop(benchmark::State &state, const EVP_MD *md, const std::string &path) {
  if (md == nullptr) {
    state.SkipWithError("digest not available");
    return;
  }
  const size_t len = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> data = Message(len);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int out_len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &out_len, md, nullptr) != 1 || out_len != 32 ||
      !MatchesOurs(data, out)) {
    state.SkipWithError("digest differs from ours");
    return;
  }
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
  state.SetLabel(path);
}

void BM_SM3_Ours(benchmark::State &state) {
  DigestLoop(state, cryptoext::EVP_sm3(),
             std::string("ours, ") + cryptoext::detail::Sm3ImplementationName());
}

void BM_SM3_OpenSSL(benchmark::State &state) {
  static EVP_MD *md = EVP_MD_fetch(nullptr, "SM3", nullptr);  // kept for the whole run
  DigestLoop(state, md, vesk_bench::OpenSslPath());
}

#define VESK_SM3_SIZES Arg(64)->Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 10)->Arg(16 << 20)
BENCHMARK(BM_SM3_Ours)->VESK_SM3_SIZES;
BENCHMARK(BM_SM3_OpenSSL)->VESK_SM3_SIZES;

#ifdef VESK_BENCH_LIBGCRYPT
void BM_SM3_Libgcrypt(benchmark::State &state) {
  gcry_md_hd_t hd = nullptr;
  if (vesk_bench::LibgcryptVersion() == nullptr || gcry_md_open(&hd, GCRY_MD_SM3, 0) != 0) {
    state.SkipWithError("libgcrypt's SM3 not available");
    return;
  }
  const size_t len = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> data = Message(len);
  uint8_t out[32];
  gcry_md_write(hd, data.data(), data.size());
  const unsigned char *digest = gcry_md_read(hd, GCRY_MD_SM3);
  if (digest == nullptr || !MatchesOurs(data, digest)) {
    gcry_md_close(hd);
    state.SkipWithError("digest differs from ours");
    return;
  }
  for (auto _ : state) {
    gcry_md_reset(hd);
    gcry_md_write(hd, data.data(), data.size());
    std::memcpy(out, gcry_md_read(hd, GCRY_MD_SM3), sizeof out);
    benchmark::DoNotOptimize(out);
  }
  gcry_md_close(hd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
  state.SetLabel(vesk_bench::LibgcryptPath(vesk_bench::LibgcryptOp::kSm3));
}

BENCHMARK(BM_SM3_Libgcrypt)->VESK_SM3_SIZES;
#endif

}  // namespace
