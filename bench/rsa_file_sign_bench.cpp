// RSA-2048 SHA-256 PKCS#1 signature of a 64 MiB file: the toolkit's
// RSA_SignFile_PKCS1_ByPrivateKey beside the stock `openssl dgst -sha256 -sign` run on the same
// file with the same key, in the pair BM_RSAFileSign_Ours / BM_RSAFileSign_OpenSSL. Both are
// timed in wall-clock time (the command runs in a process of its own, so its start-up is part
// of its time) and report the file's bytes per second. The signatures are deterministic: the
// pair checks that both sides wrote the same one.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RSADataSigning.h"
#include "bench_files.h"
#include "ossl_ptr.h"

namespace {

using bench_files::FilePtr;

constexpr int64_t kFileSize = 64 << 20;
constexpr int kSha256 = 672;

// The file, the key (in memory and as PEM for the command) and the two signature outputs, in a
// private temporary directory removed at exit.
struct Fixture {
  bench_files::TempDir dir;
  std::string file = dir / "data.bin", key_pem = dir / "key.pem", cli_sig = dir / "data.sig";
  cryptoext::PkeyPtr pkey;
  cryptoext::RsaPtr rsa;
  std::vector<unsigned char> our_sig;

  Fixture() {
    if (dir.path().empty() || !bench_files::WriteRandomFile(file, kFileSize)) abort();

    pkey.reset(EVP_RSA_gen(2048));
    rsa.reset(pkey ? EVP_PKEY_get1_RSA(pkey.get()) : nullptr);
    FilePtr pem(fopen(key_pem.c_str(), "wb"));
    if (!rsa || !pem ||
        PEM_write_PrivateKey(pem.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      abort();
    }
  }
};

Fixture &F() {
  static Fixture f;
  return f;
}

void BM_RSAFileSign_Ours(benchmark::State &state) {
  Fixture &f = F();
  bench_files::TimeEachIteration(state, kFileSize, "signing failed", [&f] {
    FilePtr fp(fopen(f.file.c_str(), "rb"));
    unsigned char *sig = nullptr;
    unsigned int sig_len = 0;
    if (!fp || RSA_SignFile_PKCS1_ByPrivateKey(fp.get(), f.rsa.get(), kSha256, &sig, &sig_len) !=
                   VESK_OK) {
      return false;
    }
    f.our_sig.assign(sig, sig + sig_len);
    delete[] sig;
    return true;
  });
}
BENCHMARK(BM_RSAFileSign_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RSAFileSign_OpenSSL(benchmark::State &state) {
  Fixture &f = F();
  const std::string command =
      "openssl dgst -sha256 -sign '" + f.key_pem + "' -out '" + f.cli_sig + "' '" + f.file + "'";
  bench_files::TimeEachIteration(state, kFileSize, "openssl dgst -sign failed",
                                 [&command] { return system(command.c_str()) == 0; });
  if (!f.our_sig.empty() && bench_files::ReadBytes(f.cli_sig) != f.our_sig) {
    state.SkipWithError("the two signatures differ");
  }
}
BENCHMARK(BM_RSAFileSign_OpenSSL)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
