// File envelope throughput on one 64 MiB file of random bytes: our file writers and readers
// beside the stock openssl command line on the same file, in pairs named
// BM_Envelope_*_Ours / _OpenSSL:
//   RSA + triple DES  RSA_EncryptFileToCMSEnvelope / RSA_DecryptFileFromCMSEnvelope beside
//                     openssl cms -encrypt -des3 / cms -decrypt (which opens our envelope)
//   SM2 + SM4-CBC     EncryptFileToDerCMSEnvelope / DecryptDerCMSEnvelopeFile beside
//                     openssl enc -sm4-cbc / enc -d -sm4-cbc (no stock tool writes the
//                     envelope; the SM4 content is the work)
// Each iteration is one whole file, files in and out on the temporary directory; the CLI runs
// as a child process, so real time is measured, its start-up included (a few milliseconds
// against seconds of work). Keys and certificates are the envelope test fixtures.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "DURuriveInit.h"
#include "DataEncryption.h"
#include "RSADataEncryption.h"
#include "bench_files.h"

namespace {

using bench_files::Run;

constexpr size_t kFileSize = size_t{64} << 20;
const char kPassword[] = "test123";
const char kPin[] = "123456";

std::string Fixture(const char* name) {
  return std::string(VESK_SOURCE_DIR) + "/tests/dururive/data/envelope/" + name;
}

// The files of the whole run: the plain file and the inputs of the decryption benchmarks,
// made once, removed at exit.
class Workspace {
 public:
  static Workspace& Get() {
    static Workspace workspace;
    return workspace;
  }
  bool ok() const { return ok_; }
  std::string File(const char* name) const { return dir_ / name; }
  const std::vector<unsigned char>& rsa_cert() const { return rsa_cert_; }
  const std::vector<unsigned char>& sm2_cert() const { return sm2_cert_; }
  const char* sm4_key_hex() const { return "00112233445566778899aabbccddeeff"; }
  const char* sm4_iv_hex() const { return "0f0e0d0c0b0a09080706050403020100"; }

 private:
  Workspace() {
    if (DURuriveInitialize() != VESK_OK || dir_.path().empty()) return;
    rsa_cert_ = bench_files::ReadBytes(Fixture("rsa_enc.pem"));
    sm2_cert_ = bench_files::ReadBytes(Fixture("sm2_enc.pem"));
    if (!bench_files::WriteRandomFile(File("plain"), static_cast<int64_t>(kFileSize))) return;
    // Inputs of the readers: our envelopes of the plain file, and the CLI's SM4 content.
    ok_ = Seal(true, File("rsa_env")) && Seal(false, File("sm2_env")) &&
          Run(std::string("openssl enc -sm4-cbc -K ") + sm4_key_hex() + " -iv " + sm4_iv_hex() +
              " -in " + File("plain") + " -out " + File("sm4_content"));
  }

 public:
  // Our envelope of the plain file: RSA + triple DES, or SM2 + SM4.
  bool Seal(bool rsa, const std::string& out_path) {
    FILE* in = fopen(File("plain").c_str(), "rb");
    FILE* out = fopen(out_path.c_str(), "wb");
    std::vector<unsigned char> cert = rsa ? rsa_cert_ : sm2_cert_;
    const VESK_RESULT result =
        (in == nullptr || out == nullptr)
            ? VESK_ERR_FAILED
            : rsa ? RSA_EncryptFileToCMSEnvelope(in, cert.data(), static_cast<int>(cert.size()),
                                                 44, out)
                  : EncryptFileToDerCMSEnvelope(in, cert.data(), static_cast<int>(cert.size()),
                                                SM2_ENCRYPTED_KEY_SM2CIPHER, out);
    if (in != nullptr) fclose(in);
    if (out != nullptr) fclose(out);
    return result == VESK_OK;
  }
  // Our reader of an envelope file into out_path.
  bool Open(bool rsa, const std::string& envelope_path, const std::string& out_path) {
    FILE* env = fopen(envelope_path.c_str(), "rb");
    FILE* key = fopen(Fixture(rsa ? "rsa_enc.p12" : "sm2_enc_container.b64").c_str(), "rb");
    FILE* out = fopen(out_path.c_str(), "wb");
    const VESK_RESULT result =
        (env == nullptr || key == nullptr || out == nullptr)
            ? VESK_ERR_FAILED
            : rsa ? RSA_DecryptFileFromCMSEnvelope(env, key, const_cast<char*>(kPassword), out)
                  : DecryptDerCMSEnvelopeFile(env, key, const_cast<char*>(kPin),
                                              SM2_ENCRYPTED_KEY_SM2CIPHER, out);
    for (FILE* fp : {env, key, out}) {
      if (fp != nullptr) fclose(fp);
    }
    return result == VESK_OK;
  }

 private:
  bench_files::TempDir dir_;
  bool ok_ = false;
  std::vector<unsigned char> rsa_cert_, sm2_cert_;
};

// Runs step once per iteration over the whole file.
template <class Step>
void FileLoop(benchmark::State& state, Step step) {
  Workspace& ws = Workspace::Get();
  if (!ws.ok()) {
    state.SkipWithError("workspace set-up failed (toolkit, fixtures or openssl CLI)");
    return;
  }
  bench_files::TimeEachIteration(state, static_cast<int64_t>(kFileSize), "operation failed",
                                 [&ws, &step] { return step(ws); });
}

void BM_Envelope_RSA_DES3_Encrypt_Ours(benchmark::State& state) {
  FileLoop(state, [](Workspace& ws) { return ws.Seal(true, ws.File("out")); });
}
void BM_Envelope_RSA_DES3_Encrypt_OpenSSL(benchmark::State& state) {
  FileLoop(state, [](Workspace& ws) {
    return Run("openssl cms -encrypt -binary -keyid -des3 -in " + ws.File("plain") +
               " -outform DER -out " + ws.File("out") + " " + Fixture("rsa_enc.pem"));
  });
}
void BM_Envelope_RSA_DES3_Decrypt_Ours(benchmark::State& state) {
  FileLoop(state, [](Workspace& ws) { return ws.Open(true, ws.File("rsa_env"), ws.File("out")); });
}
void BM_Envelope_RSA_DES3_Decrypt_OpenSSL(benchmark::State& state) {
  FileLoop(state, [](Workspace& ws) {
    return Run("openssl cms -decrypt -inform DER -in " + ws.File("rsa_env") + " -recip " +
               Fixture("rsa_enc.pem") + " -inkey " + Fixture("rsa_enc.key") + " -out " +
               ws.File("out"));
  });
}
void BM_Envelope_SM4_Encrypt_Ours(benchmark::State& state) {
  FileLoop(state, [](Workspace& ws) { return ws.Seal(false, ws.File("out")); });
}
void BM_Envelope_SM4_Encrypt_OpenSSL(benchmark::State& state) {
  FileLoop(state, [](Workspace& ws) {
    return Run(std::string("openssl enc -sm4-cbc -K ") + ws.sm4_key_hex() + " -iv " +
               ws.sm4_iv_hex() + " -in " + ws.File("plain") + " -out " + ws.File("out"));
  });
}
void BM_Envelope_SM4_Decrypt_Ours(benchmark::State& state) {
  FileLoop(state, [](Workspace& ws) { return ws.Open(false, ws.File("sm2_env"), ws.File("out")); });
}
void BM_Envelope_SM4_Decrypt_OpenSSL(benchmark::State& state) {
  FileLoop(state, [](Workspace& ws) {
    return Run(std::string("openssl enc -d -sm4-cbc -K ") + ws.sm4_key_hex() + " -iv " +
               ws.sm4_iv_hex() + " -in " + ws.File("sm4_content") + " -out " + ws.File("out"));
  });
}

#define ENVELOPE_BENCHMARK(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)
ENVELOPE_BENCHMARK(BM_Envelope_RSA_DES3_Encrypt_Ours);
ENVELOPE_BENCHMARK(BM_Envelope_RSA_DES3_Encrypt_OpenSSL);
ENVELOPE_BENCHMARK(BM_Envelope_RSA_DES3_Decrypt_Ours);
ENVELOPE_BENCHMARK(BM_Envelope_RSA_DES3_Decrypt_OpenSSL);
ENVELOPE_BENCHMARK(BM_Envelope_SM4_Encrypt_Ours);
ENVELOPE_BENCHMARK(BM_Envelope_SM4_Encrypt_OpenSSL);
ENVELOPE_BENCHMARK(BM_Envelope_SM4_Decrypt_Ours);
ENVELOPE_BENCHMARK(BM_Envelope_SM4_Decrypt_OpenSSL);

}  // namespace
