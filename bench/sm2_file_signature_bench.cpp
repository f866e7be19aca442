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
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DataSigning.h"

namespace {

constexpr int64_t kFileSize = int64_t{64} << 20;
const char kDistId[] = "distid:1234567812345678";

struct FileCloser {
  void operator()(FILE* fp) const {
    if (fp != nullptr) fclose(fp);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool Run(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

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
  std::string dir, file, key, pub, toolSig;
  std::vector<unsigned char> d = std::vector<unsigned char>(32), x = d, y = d;
  SM2_KEY_PAIR_st keyPair;
  std::vector<unsigned char> ourSig;

  Fixture() {
    char tmpl[] = "/tmp/vesk-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    dir = tmpl;
    file = dir + "/data.bin";
    key = dir + "/key.pem";
    pub = dir + "/pub.pem";
    toolSig = dir + "/tool.sig";
    std::vector<unsigned char> block(1 << 20);
    File out(fopen(file.c_str(), "wb"));
    for (int64_t done = 0; out && done < kFileSize; done += static_cast<int64_t>(block.size())) {
      RAND_bytes(block.data(), static_cast<int>(block.size()));
      if (fwrite(block.data(), 1, block.size(), out.get()) != block.size()) abort();
    }
    out.reset();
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
  ~Fixture() {
    for (const std::string* path : {&file, &key, &pub, &toolSig}) remove(path->c_str());
    rmdir(dir.c_str());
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
  for (auto _ : state) {
    if (f.Sign().size() != 64) {
      state.SkipWithError("signing failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_SM2SignFile64MiB_OpenSSL(benchmark::State& state) {
  Fixture& f = F();
  const std::string command = f.SignCommand();
  for (auto _ : state) {
    if (!Run(command)) {
      state.SkipWithError("openssl dgst -sign failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_SM2VerifyFile64MiB_Ours(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    if (!f.Verify()) {
      state.SkipWithError("verification failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_SM2VerifyFile64MiB_OpenSSL(benchmark::State& state) {
  Fixture& f = F();
  const std::string command = f.VerifyCommand();
  for (auto _ : state) {
    if (!Run(command)) {
      state.SkipWithError("openssl dgst -verify failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

BENCHMARK(BM_SM2SignFile64MiB_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SM2SignFile64MiB_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SM2VerifyFile64MiB_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SM2VerifyFile64MiB_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
