// The peers of the SM3 and SM4 benchmarks and the code paths each side runs on this CPU, for
// the benchmarks' labels: ours (the implementation chosen at start-up), OpenSSL 3's default
// provider and, in builds that found it (VESK_BENCH_LIBGCRYPT), libgcrypt. libgcrypt is
// initialised on first use (no secure memory: the benchmarks hold no secrets).
#ifndef VESK_BENCH_PEER_PATHS_H
#define VESK_BENCH_PEER_PATHS_H

#include <openssl/crypto.h>

#include <string>

#ifdef VESK_BENCH_LIBGCRYPT
#include <gcrypt.h>
#endif

namespace vesk_bench {

// OpenSSL 3.0 has SM3 and SM4 in C only on x86-64 (assembly for them came later and for other
// processors); for another version only the version is named.
inline std::string OpenSslPath() {
  const unsigned long v = OpenSSL_version_num();
  std::string name = "OpenSSL ";
  name += OpenSSL_version(OPENSSL_VERSION_STRING);
  if ((v >> 20) == 0x300) name += ", C";
  return name;
}

#ifdef VESK_BENCH_LIBGCRYPT
// libgcrypt's version, after initialising it once; nullptr when it does not start.
inline const char *LibgcryptVersion() {
  static const char *const version = [] {
    const char *v = gcry_check_version(nullptr);
    if (v == nullptr) return static_cast<const char *>(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return v;
  }();
  return version;
}

// Whether libgcrypt uses the hardware feature |name| ("intel-avx2"...) on this CPU.
inline bool LibgcryptHas(const char *name) {
  static const std::string features = [] {
    char *list = gcry_get_config(0, "hwflist");
    std::string s = list != nullptr ? std::string(":") + list : std::string();
    gcry_free(list);
    return s;
  }();
  return features.find(std::string(":") + name + ":") != std::string::npos;
}

// The code libgcrypt 1.10 runs for SM3 and SM4-CBC (as its sources select it from the
// hardware features); for another version only the version is named.
enum class LibgcryptOp { kSm3, kSm4CbcEncrypt, kSm4CbcDecrypt };

inline std::string LibgcryptPath(LibgcryptOp op) {
  const char *version = LibgcryptVersion();
  std::string name = std::string("libgcrypt ") + (version != nullptr ? version : "?");
  if (version == nullptr || std::string(version).rfind("1.10.", 0) != 0) return name;
  switch (op) {
    case LibgcryptOp::kSm3:
      return name + (LibgcryptHas("intel-avx2") && LibgcryptHas("intel-bmi2")
                         ? ", AVX/BMI2 assembly"
                         : ", C");
    case LibgcryptOp::kSm4CbcEncrypt:
      return name + ", C (one block at a time)";
    case LibgcryptOp::kSm4CbcDecrypt:
      if (LibgcryptHas("intel-aesni") && LibgcryptHas("intel-avx2")) {
        return name + ", AES-NI/AVX2 assembly (16 blocks at a time)";
      }
      if (LibgcryptHas("intel-aesni") && LibgcryptHas("intel-avx")) {
        return name + ", AES-NI/AVX assembly (8 blocks at a time)";
      }
      return name + ", C";
  }
  return name;
}
#endif

}  // namespace vesk_bench

#endif  // VESK_BENCH_PEER_PATHS_H
