// A timing test of SM2 decryption and signing in the manner of dudect: measurements of two
// classes, interleaved in random order, compared with Welch's t-test. The class "fixed" always
// uses the same private key, the class "random" a fresh one each time; everything else is drawn
// fresh for both (the cipher text is made beforehand for the class's key, the nonce inside
// signing is the generator's). A private key that shows in the time gives |t| far above 10
// (the usual threshold) once enough measurements are in. Not run by CI: it needs a quiet, pinned
// CPU and minutes.
//
//   taskset -c 3 build-clang/tests/ct/sm2_dudect decrypt|sign [per-class [fixed]]
//
// per-class is the number of measurements of each class (default 1000000); fixed is the fixed
// class's key: "ordinary" (default, a key read from the container fixture) or "one" (d = 1, a
// key of one set bit). It prints t for all measurements and for those below several
// percentiles of the first 10000 (dudect's cropping, which removes interrupts and the like),
// and the largest |t|.
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/rand.h>
#include <x86intrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ossl_ptr.h"
#include "sm2.h"
#include "sm_objects.h"

namespace {

using cryptoext::BnPtr;
using cryptoext::u8;

// Cycle count around the operation, the reads fenced so they do not drift into it.
inline uint64_t Cycles() {
  _mm_lfence();
  const uint64_t t = __rdtsc();
  _mm_lfence();
  return t;
}

// Welch's t-test, kept as running means and squared deviations (Welford).
struct Welch {
  double n[2] = {0, 0}, mean[2] = {0, 0}, m2[2] = {0, 0};
  void Add(int cls, double x) {
    n[cls] += 1;
    const double delta = x - mean[cls];
    mean[cls] += delta / n[cls];
    m2[cls] += delta * (x - mean[cls]);
  }
  double T() const {
    if (n[0] < 2 || n[1] < 2) return 0;
    const double v0 = m2[0] / (n[0] - 1), v1 = m2[1] / (n[1] - 1);
    return (mean[0] - mean[1]) / std::sqrt(v0 / n[0] + v1 / n[1]);
  }
};

struct Key {
  u8 d[32], x[32], y[32];
};

Key FixedKey(const std::string &which) {
  Key k{};
  if (which == "one") {
    k.d[31] = 1;
  } else {
    // An ordinary key: fixed, so that reruns measure the same thing.
    const char *hex = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";
    BnPtr bn;
    BIGNUM *raw = nullptr;
    BN_hex2bn(&raw, hex);
    bn.reset(raw);
    BN_bn2binpad(bn.get(), k.d, 32);
  }
  // x, y = d G through a signature-free route: generate from d with the library's own EC code.
  EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_sm2);
  EC_POINT *p = EC_POINT_new(group);
  BnPtr d(BN_bin2bn(k.d, 32, nullptr)), x(BN_new()), y(BN_new());
  EC_POINT_mul(group, p, d.get(), nullptr, nullptr, nullptr);
  EC_POINT_get_affine_coordinates(group, p, x.get(), y.get(), nullptr);
  BN_bn2binpad(x.get(), k.x, 32);
  BN_bn2binpad(y.get(), k.y, 32);
  EC_POINT_free(p);
  EC_GROUP_free(group);
  return k;
}

Key RandomKey() {
  Key k{};
  if (cryptoext::_SM2_generate_keypair(k.d, k.x, k.y) != 1) std::abort();
  return k;
}

constexpr size_t kMessage = 16;  // a client random
constexpr size_t kBatch = 1000;

// One measurement's input, made before the timed part.
struct Input {
  int cls;
  BnPtr d;
  u8 digest[32];
  std::vector<u8> cipher;
};

void Prepare(bool decrypt, const Key &fixed, Input *in) {
  u8 coin;
  RAND_bytes(&coin, 1);
  in->cls = coin & 1;
  const Key key = in->cls == 0 ? fixed : RandomKey();
  in->d.reset(BN_bin2bn(key.d, 32, nullptr));
  RAND_bytes(in->digest, sizeof in->digest);
  if (decrypt) {
    u8 message[kMessage];
    RAND_bytes(message, sizeof message);
    BnPtr x(BN_bin2bn(key.x, 32, nullptr)), y(BN_bin2bn(key.y, 32, nullptr));
    in->cipher.resize(kMessage + cryptoext::kSm2CipherOverhead);
    if (cryptoext::_SM2_encrypt(cryptoext::NID_ChinaSM2256, message, kMessage, x.get(), y.get(),
                                in->cipher.data()) != 1) {
      std::abort();
    }
  }
}

uint64_t Measure(bool decrypt, const Input &in, BIGNUM *e) {
  if (decrypt) {
    u8 plain[kMessage];
    const uint64_t t0 = Cycles();
    const int ok = cryptoext::_SM2_decrypt(cryptoext::NID_ChinaSM2256, in.cipher.data(),
                                           static_cast<unsigned>(in.cipher.size()), in.d.get(),
                                           plain);
    const uint64_t t1 = Cycles();
    if (ok != 1) std::abort();
    return t1 - t0;
  }
  BN_bin2bn(in.digest, 32, e);
  const uint64_t t0 = Cycles();
  ECDSA_SIG *sig = cryptoext::_SM2_sign(e, in.d.get(), cryptoext::NID_ChinaSM2256);
  const uint64_t t1 = Cycles();
  if (sig == nullptr) std::abort();
  ECDSA_SIG_free(sig);
  return t1 - t0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  if (op != "decrypt" && op != "sign") {
    std::fprintf(stderr, "usage: %s decrypt|sign [per-class [ordinary|one]]\n", argv[0]);
    return 2;
  }
  const bool decrypt = op == "decrypt";
  const long per_class = argc > 2 ? std::atol(argv[2]) : 1000000;
  const Key fixed = FixedKey(argc > 3 ? argv[3] : "ordinary");

  // Percentile thresholds from a first, discarded run.
  constexpr double kCrops[] = {0.5, 0.75, 0.9, 0.95, 0.99};
  constexpr size_t kCropCount = sizeof kCrops / sizeof kCrops[0];
  BnPtr e(BN_new());
  std::vector<double> first;
  std::vector<Input> batch(kBatch);
  while (first.size() < 10000) {
    for (Input &in : batch) Prepare(decrypt, fixed, &in);
    for (const Input &in : batch) first.push_back(static_cast<double>(Measure(decrypt, in, e.get())));
  }
  std::sort(first.begin(), first.end());
  double limit[kCropCount];
  for (size_t i = 0; i < kCropCount; ++i) {
    limit[i] = first[static_cast<size_t>(kCrops[i] * static_cast<double>(first.size() - 1))];
  }

  Welch all, cropped[kCropCount];
  long counts[2] = {0, 0};
  while (counts[0] < per_class || counts[1] < per_class) {
    for (Input &in : batch) Prepare(decrypt, fixed, &in);
    for (const Input &in : batch) {
      if (counts[in.cls] >= per_class) continue;
      const double x = static_cast<double>(Measure(decrypt, in, e.get()));
      ++counts[in.cls];
      all.Add(in.cls, x);
      for (size_t i = 0; i < kCropCount; ++i) {
        if (x < limit[i]) cropped[i].Add(in.cls, x);
      }
    }
  }
  double max_t = std::fabs(all.T());
  std::printf("%s, fixed key %s, %ld measurements per class\n", op.c_str(),
              argc > 3 ? argv[3] : "ordinary", per_class);
  std::printf("  all:          t = %8.3f  (mean fixed %.0f, random %.0f cycles)\n", all.T(),
              all.mean[0], all.mean[1]);
  for (size_t i = 0; i < kCropCount; ++i) {
    std::printf("  below p%-4.0f  t = %8.3f  (%.0f / %.0f measurements)\n", kCrops[i] * 100,
                cropped[i].T(), cropped[i].n[0], cropped[i].n[1]);
    max_t = std::max(max_t, std::fabs(cropped[i].T()));
  }
  std::printf("  max |t| = %.3f: %s\n", max_t, max_t < 10 ? "no leak found" : "LEAK");
  return max_t < 10 ? 0 : 1;
}
