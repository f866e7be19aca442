// SM2 sign, verify, encrypt (32 bytes) and decrypt: ours beside OpenSSL 3's own SM2 (EVP_PKEY
// from the default provider), on the SM2 curve, in pairs named BM_SM2<Op>_Ours / _OpenSSL.
// Each reports operations per second as items. Both sides sign and verify a ready 32-byte hash
// with a key that is set up once.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ossl_ptr.h"
#include "sm2.h"
#include "sm_objects.h"

namespace {

using cryptoext::BnPtr;
using cryptoext::PkeyCtxPtr;
using cryptoext::PkeyPtr;
using cryptoext::u8;

// One key pair and one message hash, shared by both sides.
struct Fixture {
  u8 d[32], x[32], y[32], e[32];
  u8 msg[32];
  BnPtr bd{BN_new()}, bx{BN_new()}, by{BN_new()}, be{BN_new()};
  PkeyPtr pkey;

  Fixture() {
    if (!cryptoext::_SM2_generate_keypair(d, x, y)) std::abort();
    RAND_bytes(e, sizeof e);
    RAND_bytes(msg, sizeof msg);
    BN_bin2bn(d, 32, bd.get());
    BN_bin2bn(x, 32, bx.get());
    BN_bin2bn(y, 32, by.get());
    BN_bin2bn(e, 32, be.get());
    // The same key as an OpenSSL SM2 key.
    u8 pub[65] = {0x04};
    std::copy(x, x + 32, pub + 1);
    std::copy(y, y + 32, pub + 33);
    // OSSL_PARAM_construct_BN takes the number's bytes in native (little-endian) order.
    u8 d_le[32];
    for (int i = 0; i < 32; ++i) d_le[i] = d[31 - i];
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string("group", const_cast<char *>("SM2"), 0),
        OSSL_PARAM_construct_octet_string("pub", pub, sizeof pub),
        OSSL_PARAM_construct_BN("priv", d_le, sizeof d_le), OSSL_PARAM_construct_end()};
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *made = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_KEYPAIR, params) <= 0) {
      std::abort();
    }
    pkey.reset(made);
  }
};

Fixture &F() {
  static Fixture f;
  return f;
}

// A key context of the fixture's OpenSSL key.
PkeyCtxPtr KeyContext(const Fixture &f) {
  return PkeyCtxPtr(EVP_PKEY_CTX_new(f.pkey.get(), nullptr));
}

// True when an initialised context runs OpenSSL's own SM2 (a provider's). Once the toolkit is
// started in a process, its SM2 key method answers for the SM2 key type instead and the
// comparison would be with ourselves: this program never starts it (the toolkit's benchmarks
// are another program), and the OpenSSL side refuses to run if it were started.
bool RunsLibrarySm2(benchmark::State &state, const EVP_PKEY_CTX *c) {
  if (EVP_PKEY_CTX_get0_provider(c) != nullptr) return true;
  state.SkipWithError("OpenSSL's own SM2 is not in use: the SM2 key method is registered");
  return false;
}

void BM_SM2Sign_Ours(benchmark::State &state) {
  Fixture &f = F();
  for (auto _ : state) {
    ECDSA_SIG *sig = cryptoext::_SM2_sign(f.be.get(), f.bd.get(), cryptoext::NID_ChinaSM2256);
    benchmark::DoNotOptimize(sig);
    ECDSA_SIG_free(sig);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SM2Sign_Ours);

void BM_SM2Sign_OpenSSL(benchmark::State &state) {
  Fixture &f = F();
  PkeyCtxPtr c = KeyContext(f);
  if (EVP_PKEY_sign_init(c.get()) <= 0) std::abort();
  if (!RunsLibrarySm2(state, c.get())) return;
  u8 sig[80];
  for (auto _ : state) {
    size_t len = sizeof sig;
    if (EVP_PKEY_sign(c.get(), sig, &len, f.e, sizeof f.e) <= 0) std::abort();
    benchmark::DoNotOptimize(sig);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SM2Sign_OpenSSL);

void BM_SM2Verify_Ours(benchmark::State &state) {
  Fixture &f = F();
  ECDSA_SIG *sig = cryptoext::_SM2_sign(f.be.get(), f.bd.get(), cryptoext::NID_ChinaSM2256);
  for (auto _ : state) {
    int ok = cryptoext::_SM2_verify(sig, f.bx.get(), f.by.get(), f.be.get(),
                                    cryptoext::NID_ChinaSM2256);
    if (ok != 1) std::abort();
  }
  ECDSA_SIG_free(sig);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SM2Verify_Ours);

void BM_SM2Verify_OpenSSL(benchmark::State &state) {
  Fixture &f = F();
  PkeyCtxPtr s = KeyContext(f), v = KeyContext(f);
  u8 sig[80];
  size_t len = sizeof sig;
  if (EVP_PKEY_sign_init(s.get()) <= 0 ||
      EVP_PKEY_sign(s.get(), sig, &len, f.e, sizeof f.e) <= 0 ||
      EVP_PKEY_verify_init(v.get()) <= 0) {
    std::abort();
  }
  if (!RunsLibrarySm2(state, v.get())) return;
  for (auto _ : state) {
    if (EVP_PKEY_verify(v.get(), sig, len, f.e, sizeof f.e) != 1) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SM2Verify_OpenSSL);

void BM_SM2Encrypt_Ours(benchmark::State &state) {
  Fixture &f = F();
  u8 out[32 + 97];
  for (auto _ : state) {
    if (!cryptoext::_SM2_encrypt(cryptoext::NID_ChinaSM2256, f.msg, 32, f.bx.get(), f.by.get(),
                                 out)) {
      std::abort();
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SM2Encrypt_Ours);

void BM_SM2Encrypt_OpenSSL(benchmark::State &state) {
  Fixture &f = F();
  PkeyCtxPtr c = KeyContext(f);
  if (EVP_PKEY_encrypt_init(c.get()) <= 0) std::abort();
  if (!RunsLibrarySm2(state, c.get())) return;
  u8 out[256];
  for (auto _ : state) {
    size_t len = sizeof out;
    if (EVP_PKEY_encrypt(c.get(), out, &len, f.msg, sizeof f.msg) <= 0) std::abort();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SM2Encrypt_OpenSSL);

void BM_SM2Decrypt_Ours(benchmark::State &state) {
  Fixture &f = F();
  u8 cipher[32 + 97], plain[32];
  if (!cryptoext::_SM2_encrypt(cryptoext::NID_ChinaSM2256, f.msg, 32, f.bx.get(), f.by.get(),
                               cipher)) {
    std::abort();
  }
  for (auto _ : state) {
    if (!cryptoext::_SM2_decrypt(cryptoext::NID_ChinaSM2256, cipher, sizeof cipher, f.bd.get(),
                                 plain)) {
      std::abort();
    }
    benchmark::DoNotOptimize(plain);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SM2Decrypt_Ours);

void BM_SM2Decrypt_OpenSSL(benchmark::State &state) {
  Fixture &f = F();
  PkeyCtxPtr e = KeyContext(f), d = KeyContext(f);
  u8 cipher[256], plain[256];
  size_t clen = sizeof cipher;
  if (EVP_PKEY_encrypt_init(e.get()) <= 0 ||
      EVP_PKEY_encrypt(e.get(), cipher, &clen, f.msg, sizeof f.msg) <= 0 ||
      EVP_PKEY_decrypt_init(d.get()) <= 0) {
    std::abort();
  }
  if (!RunsLibrarySm2(state, d.get())) return;
  for (auto _ : state) {
    size_t len = sizeof plain;
    if (EVP_PKEY_decrypt(d.get(), plain, &len, cipher, clen) <= 0) std::abort();
    benchmark::DoNotOptimize(plain);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SM2Decrypt_OpenSSL);

}  // namespace
