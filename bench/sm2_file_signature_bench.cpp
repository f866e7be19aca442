// SM2 signatures of a 64 MiB file, the digest streamed as SM3(Z || M) with the identity
// 1234567812345678: the toolkit's SignFile_Raw_ByKeyPair / VerifyFileSignature_Raw beside the
// stock tool's `openssl dgst -sm3 -sign / -verify -sigopt distid:1234567812345678` on the same
// file with the same key, in pairs named BM_SM2<Op>File64MiB_Ours / _OpenSSL. Wall-clock time
// (the tool runs as a child process, so its start and key loading are part of its figure; both
// read the file from the page cache after the first run). Bytes per second of file.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DataSigning.h"
#include "bench_files.h"

namespace {

using bench_files::Run;
using File = bench_files::FilePtr;

constexpr int64_t kFileSize = int64_t{64} << 20;
const char kDistId[] = "distid:1234567812345678";

bool Field(const EVP_PKEY* pkey, const char* name, std::vector<unsigned char>* out) {
  BIGNUM* bn = nullptr;
  const bool ok =
      EVP_PKEY_get_bn_param(pkey, name, &bn) == 1 && BN_bn2binpad(bn, out->data(), 32) == 32;
  BN_clear_free(bn);
  return ok;
}

// A temporary folder with the 64 MiB file, an SM2 key made by the tool (PEM, both halves) and
// the same key as the toolkit's key pair; removed at exit.
struct Fixture {
  bench_files::TempDir dir;
  std::string file = dir / "data.bin", key = dir / "key.pem", pub = dir / "pub.pem",
              toolSig = dir / "tool.sig";
  std::vector<unsigned char> d = std::vector<unsigned char>(32), x = d, y = d;
  SM2_KEY_PAIR_st keyPair;
  std::vector<unsigned char> ourSig;

  Fixture() {
    if (dir.path().empty() || !bench_files::WriteRandomFile(file, kFileSize)) abort();
    if (!Run("openssl genpkey -algorithm SM2 -out " + key) ||
        !Run("openssl pkey -in " + key + " -pubout -out " + pub)) {
      abort();
    }
    File in(fopen(key.c_str(), "r"));
    EVP_PKEY* pkey = in ? PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr;
    const bool ok = pkey != nullptr && Field(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) &&
                    Field(pkey, OSSL_PKEY_PARAM_EC_PUB_X, &x) &&
                    Field(pkey, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    EVP_PKEY_free(pkey);
    if (!ok) abort();
    keyPair.pbyPrivateKey = d.data();
    keyPair.nPrivateKeySize = 32;
    keyPair.pbyPublicKeyX = x.data();
    keyPair.nPublicKeyXSize = 32;
    keyPair.pbyPublicKeyY = y.data();
    keyPair.nPublicKeyYSize = 32;
    // One signature of each side for the verification runs.
    ourSig = Sign();
    if (ourSig.size() != 64 || !Run(SignCommand())) abort();
  }

  std::vector<unsigned char> Sign() {
    File fp(fopen(file.c_str(), "rb"));
    unsigned char* sig = nullptr;
    int len = 0;
    if (!fp || SignFile_Raw_ByKeyPair(fp.get(), &keyPair, &sig, &len, true) != VESK_OK) return {};
    std::vector<unsigned char> out(sig, sig + len);
    delete[] sig;
    return out;
  }
  bool Verify() {
    File fp(fopen(file.c_str(), "rb"));
    return fp && VerifyFileSignature_Raw(fp.get(), x.data(), y.data(), ourSig.data(),
                                         static_cast<int>(ourSig.size()), true) == VESK_OK;
  }
  std::string SignCommand() const {
    return std::string("openssl dgst -sm3 -sign ") + key + " -sigopt " + kDistId + " -out " +
           toolSig + " " + file;
  }
  std::string VerifyCommand() const {
    return std::string("openssl dgst -sm3 -verify ") + pub + " -sigopt " + kDistId +
           " -signature " + toolSig + " " + file;
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_SM2SignFile64MiB_Ours(benchmark::State& state) {
  Fixture& f = F();
  bench_files::TimeEachIteration(state, kFileSize, "signing failed",
                                 [&f] { return f.Sign().size() == 64; });
}

void BM_SM2SignFile64MiB_OpenSSL(benchmark::State& state) {
  const std::string command = F().SignCommand();
  bench_files::TimeEachIteration(state, kFileSize, "openssl dgst -sign failed",
                                 [&command] { return Run(command); });
}

void BM_SM2VerifyFile64MiB_Ours(benchmark::State& state) {
  Fixture& f = F();
  bench_files::TimeEachIteration(state, kFileSize, "verification failed",
                                 [&f] { return f.Verify(); });
}

void BM_SM2VerifyFile64MiB_OpenSSL(benchmark::State& state) {
  const std::string command = F().VerifyCommand();
  bench_files::TimeEachIteration(state, kFileSize, "openssl dgst -verify failed",
                                 [&command] { return Run(command); });
}

BENCHMARK(BM_SM2SignFile64MiB_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SM2SignFile64MiB_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SM2VerifyFile64MiB_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SM2VerifyFile64MiB_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
