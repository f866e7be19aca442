// RSA-2048 SHA-256 PKCS#1 signature of a 64 MiB file: the toolkit's
// RSA_SignFile_PKCS1_ByPrivateKey beside the stock `openssl dgst -sha256 -sign` run on the same
// file with the same key, in the pair BM_RSAFileSign_Ours / BM_RSAFileSign_OpenSSL. Both are
// timed in wall-clock time (the command runs in a process of its own, so its start-up is part
// of its time) and report the file's bytes per second. The signatures are deterministic: the
// pair checks that both sides wrote the same one.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RSADataSigning.h"
#include "ossl_ptr.h"

namespace {

constexpr int64_t kFileSize = 64 << 20;
constexpr int kSha256 = 672;

struct FileCloser {
  void operator()(FILE *fp) const { fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The file, the key (in memory and as PEM for the command) and the two signature outputs, in a
// private temporary directory removed at exit.
struct Fixture {
  std::string dir, file, key_pem, cli_sig;
  cryptoext::PkeyPtr pkey;
  cryptoext::RsaPtr rsa;
  std::vector<unsigned char> our_sig;

  Fixture() {
    const char *base = getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/vesk-bench-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) abort();
    dir = tmpl;
    file = dir + "/data.bin";
    key_pem = dir + "/key.pem";
    cli_sig = dir + "/data.sig";

    std::vector<unsigned char> block(1 << 20);
    FilePtr out(fopen(file.c_str(), "wb"));
    if (!out) abort();
    for (int64_t done = 0; done < kFileSize; done += static_cast<int64_t>(block.size())) {
      if (RAND_bytes(block.data(), static_cast<int>(block.size())) != 1 ||
          fwrite(block.data(), 1, block.size(), out.get()) != block.size()) {
        abort();
      }
    }
    out.reset();

    pkey.reset(EVP_RSA_gen(2048));
    rsa.reset(pkey ? EVP_PKEY_get1_RSA(pkey.get()) : nullptr);
    FilePtr pem(fopen(key_pem.c_str(), "wb"));
    if (!rsa || !pem ||
        PEM_write_PrivateKey(pem.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      abort();
    }
  }
  ~Fixture() {
    unlink(file.c_str());
    unlink(key_pem.c_str());
    unlink(cli_sig.c_str());
    rmdir(dir.c_str());
  }
};

Fixture &F() {
  static Fixture f;
  return f;
}

std::vector<unsigned char> ReadAll(const std::string &path) {
  std::vector<unsigned char> out;
  if (FilePtr fp{fopen(path.c_str(), "rb")}) {
    int ch;
    while ((ch = fgetc(fp.get())) != EOF) out.push_back(static_cast<unsigned char>(ch));
  }
  return out;
}

void BM_RSAFileSign_Ours(benchmark::State &state) {
  Fixture &f = F();
  for (auto _ : state) {
    FilePtr fp(fopen(f.file.c_str(), "rb"));
    unsigned char *sig = nullptr;
    unsigned int sig_len = 0;
    if (!fp || RSA_SignFile_PKCS1_ByPrivateKey(fp.get(), f.rsa.get(), kSha256, &sig, &sig_len) !=
                   VESK_OK) {
      state.SkipWithError("signing failed");
      break;
    }
    f.our_sig.assign(sig, sig + sig_len);
    delete[] sig;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_RSAFileSign_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RSAFileSign_OpenSSL(benchmark::State &state) {
  Fixture &f = F();
  const std::string command =
      "openssl dgst -sha256 -sign '" + f.key_pem + "' -out '" + f.cli_sig + "' '" + f.file + "'";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) {
      state.SkipWithError("openssl dgst -sign failed");
      break;
    }
  }
  if (!f.our_sig.empty() && ReadAll(f.cli_sig) != f.our_sig) {
    state.SkipWithError("the two signatures differ");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_RSAFileSign_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
