// Constant-time check of the SM2 code under valgrind memcheck, on the libraries exactly as the
// project builds them. The private keys, the nonces (every byte the random generator hands
// out), the plain text of an encryption and the PIN of a key container are marked undefined;
// memcheck then reports every branch and every memory address that depends on them. What the
// operation publishes (signatures, cipher texts, public keys, the decrypted text, the agreed
// key) is marked defined on return, and checked against the expected value, so that each run
// shows the operation really ran.
//
// scripts/ct_check.sh runs it under valgrind with tests/ct/sm2_ct.supp, the short list of
// branches whose outcome is public (each with its reason), for a GCC and a clang Release build:
//   sm2_ct [operation...]   runs the named operations (all of them by default): keygen, sign,
//                           encrypt, decrypt, mul, mulbase, kep, container, container-sign;
//                           exit 0 when every result is right
//   sm2_ct leak-load        negative control: a table read at an index made from the key
//   sm2_ct leak-branch      negative control: a branch on a bit of the key
// Outside valgrind the marks do nothing and the operations run as usual (CTest runs it so).
#include <valgrind/memcheck.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DURuriveInit.h"
#include "DataEncryption.h"
#include "DataSigning.h"
#include "SMFileCertOperations.h"
#include "ossl_ptr.h"
#include "sm2.h"
#include "sm2_ec.h"
#include "sm2_kep.h"
#include "sm_objects.h"

namespace {

using Bytes = std::vector<unsigned char>;
using cryptoext::BnPtr;
using cryptoext::u8;

void Secret(const void *p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void Public(const void *p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

// A BIGNUM's words, to mark them secret: OpenSSL 3 keeps the layout of struct bignum_st
// (crypto/bn/bn_local.h) private, and it has not changed since 1.1.0. Checked against the
// number's bit length before use.
struct BignumLayout {
  BN_ULONG *d;
  int top, dmax, neg, flags;
};

bool SecretBn(BIGNUM *bn) {
  const auto *layout = reinterpret_cast<const BignumLayout *>(bn);
  const int words = (BN_num_bits(bn) + BN_BITS2 - 1) / BN_BITS2;
  if (layout->top != words || layout->dmax < words) {
    std::fprintf(stderr, "sm2_ct: unexpected BIGNUM layout\n");
    return false;
  }
  Secret(layout->d, sizeof(BN_ULONG) * static_cast<size_t>(words));
  return true;
}

// A BIGNUM that the operation published (a signature's r and s).
void PublicBn(const BIGNUM *bn) {
  const auto *layout = reinterpret_cast<const BignumLayout *>(bn);
  Public(layout->d, sizeof(BN_ULONG) * static_cast<size_t>(layout->top));
}

BnPtr BnOf(const Bytes &b) {
  return BnPtr(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

Bytes ReadFile(const std::string &path) {
  Bytes out;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    unsigned char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

std::string Fixture(const char *name) {
  return std::string(VESK_SOURCE_DIR) + "/tests/dururive/data/container/" + name;
}

// Every byte of the generator's output is secret: the random method hands out the default
// generator's bytes, marked undefined.
int SecretRandomBytes(unsigned char *buf, int num) {
  EVP_RAND_CTX *drbg = RAND_get0_private(nullptr);
  for (int done = 0; done < num;) {
    const int part = num - done < 4096 ? num - done : 4096;
    if (drbg == nullptr ||
        EVP_RAND_generate(drbg, buf + done, static_cast<size_t>(part), 0, 0, nullptr, 0) != 1) {
      return 0;
    }
    done += part;
  }
  Secret(buf, static_cast<size_t>(num));
  return 1;
}
int RandomStatus() { return 1; }
const RAND_METHOD kSecretRandom = {nullptr, SecretRandomBytes, nullptr, nullptr,
                                   SecretRandomBytes, RandomStatus};

// The key of the container fixture (PIN 123456) and its public key.
struct Fixtures {
  Bytes d = ReadFile(Fixture("sign.d.bin"));
  Bytes xy = ReadFile(Fixture("sign.xy.bin"));
  Bytes container = ReadFile(Fixture("sign_container.der"));
  bool ok() const { return d.size() == 32 && xy.size() == 64 && !container.empty(); }
  const u8 *x() const { return xy.data(); }
  const u8 *y() const { return xy.data() + 32; }
};

bool Fail(const char *what) {
  std::fprintf(stderr, "sm2_ct: %s: wrong result\n", what);
  return false;
}

const u8 kHash[32] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a,
                      0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                      0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f};

// Key generation, then a signature with the new key (which shows it belongs to its public key).
bool KeyGen(const Fixtures &) {
  u8 d[32], x[32], y[32], r[32], s[32];
  if (cryptoext::_SM2_generate_keypair(d, x, y) != 1) return Fail("keygen");
  Public(x, 32);
  Public(y, 32);
  if (cryptoext::_SM2_sign_ex(kHash, d, r, s) != 1) return Fail("keygen: sign");
  Public(r, 32);
  Public(s, 32);
  return cryptoext::_SM2_verify_ex(r, s, x, y, kHash) == 1 || Fail("keygen: verify");
}

// Signing in both forms: 32-byte fields and BIGNUMs.
bool Sign(const Fixtures &f) {
  Bytes d = f.d;
  Secret(d.data(), d.size());
  u8 r[32], s[32];
  if (cryptoext::_SM2_sign_ex(kHash, d.data(), r, s) != 1) return Fail("sign_ex");
  Public(r, 32);
  Public(s, 32);
  if (cryptoext::_SM2_verify_ex(r, s, f.x(), f.y(), kHash) != 1) return Fail("sign_ex: verify");

  BnPtr bd = BnOf(f.d), e(BN_bin2bn(kHash, 32, nullptr));
  if (!bd || !e || !SecretBn(bd.get())) return false;
  ECDSA_SIG *sig = cryptoext::_SM2_sign(e.get(), bd.get(), cryptoext::NID_ChinaSM2256);
  if (sig == nullptr) return Fail("sign");
  const BIGNUM *sr = nullptr, *ss = nullptr;
  ECDSA_SIG_get0(sig, &sr, &ss);
  PublicBn(sr);
  PublicBn(ss);
  const bool ok = BN_bn2binpad(sr, r, 32) == 32 && BN_bn2binpad(ss, s, 32) == 32;
  ECDSA_SIG_free(sig);
  Public(r, 32);
  Public(s, 32);
  return (ok && cryptoext::_SM2_verify_ex(r, s, f.x(), f.y(), kHash) == 1) || Fail("sign: verify");
}

// A secret message to the fixture's key: the cipher text is public, and decrypts back.
bool Encrypt(const Fixtures &f) {
  const Bytes message(48, 0x5a);
  Bytes m = message;
  Secret(m.data(), m.size());
  BnPtr bx(BN_bin2bn(f.x(), 32, nullptr)), by(BN_bin2bn(f.y(), 32, nullptr));
  Bytes cipher(m.size() + cryptoext::kSm2CipherOverhead);
  if (!bx || !by ||
      cryptoext::_SM2_encrypt(cryptoext::NID_ChinaSM2256, m.data(), static_cast<unsigned>(m.size()),
                              bx.get(), by.get(), cipher.data()) != 1) {
    return Fail("encrypt");
  }
  Public(cipher.data(), cipher.size());
  BnPtr bd = BnOf(f.d);
  Bytes plain(message.size());
  return (bd && cryptoext::_SM2_decrypt(cryptoext::NID_ChinaSM2256, cipher.data(),
                                        static_cast<unsigned>(cipher.size()), bd.get(),
                                        plain.data()) == 1 &&
          plain == message) ||
         Fail("encrypt: decrypt");
}

// Decryption with the key as a BIGNUM (the library form) and as bytes (the toolkit's).
bool Decrypt(const Fixtures &f) {
  const Bytes message(40, 0xa5);
  BnPtr bx(BN_bin2bn(f.x(), 32, nullptr)), by(BN_bin2bn(f.y(), 32, nullptr)), bd = BnOf(f.d);
  Bytes cipher(message.size() + cryptoext::kSm2CipherOverhead);
  if (!bx || !by || !bd ||
      cryptoext::_SM2_encrypt(cryptoext::NID_ChinaSM2256, message.data(),
                              static_cast<unsigned>(message.size()), bx.get(), by.get(),
                              cipher.data()) != 1) {
    return Fail("decrypt: encrypt");
  }
  Public(cipher.data(), cipher.size());  // made before the check: its nonce was marked too
  if (!SecretBn(bd.get())) return false;
  Bytes plain(message.size());
  if (cryptoext::_SM2_decrypt(cryptoext::NID_ChinaSM2256, cipher.data(),
                              static_cast<unsigned>(cipher.size()), bd.get(), plain.data()) != 1) {
    return Fail("decrypt");
  }
  Public(plain.data(), plain.size());
  if (plain != message) return Fail("decrypt: plain text");

  // The toolkit: C1 || C2 || C3 without the marker, the key as 32 bytes.
  Bytes c1c2c3(cipher.begin() + 1, cipher.end());
  Bytes d = f.d;
  Secret(d.data(), d.size());
  unsigned char *out = nullptr;
  int out_len = 0;
  if (SM2_Decrypt(c1c2c3.data(), static_cast<int>(c1c2c3.size()), d.data(),
                  static_cast<int>(d.size()), &out, &out_len) != VESK_OK) {
    return Fail("SM2_Decrypt");
  }
  Public(out, static_cast<size_t>(out_len));
  const bool ok = Bytes(out, out + out_len) == message;
  delete[] out;
  return ok || Fail("SM2_Decrypt: plain text");
}

// k P and k G on both curves for secret k, with k = n - 6 among them (the scalar whose last
// window adds equal points on curve 920); the answers are compared with the same products for
// a public k.
bool Multiply(bool base) {
  for (int nid : {cryptoext::NID_ChinaSM2256, cryptoext::NID_ChinaSM2TEST256}) {
    const cryptoext::detail::SmCurve *curve = cryptoext::detail::SmCurve::Get(nid);
    if (curve == nullptr) return Fail("curve");
    u8 px[32], py[32], seven[32] = {};
    seven[31] = 7;
    if (!curve->MulBase(seven, px, py)) return Fail("7 G");
    BnPtr n_minus_6(BN_dup(curve->order()));
    u8 scalars[2][32];
    if (!n_minus_6 || !BN_sub_word(n_minus_6.get(), 6) ||
        BN_bn2binpad(n_minus_6.get(), scalars[0], 32) != 32) {
      return false;
    }
    std::memcpy(scalars[1], kHash, 32);
    for (const u8 *k : scalars) {
      u8 want_x[32], want_y[32], x[32], y[32], ks[32];
      const bool want = base ? curve->MulBase(k, want_x, want_y)
                             : curve->Mul(px, py, k, want_x, want_y);
      std::memcpy(ks, k, 32);
      Secret(ks, 32);
      const bool got = base ? curve->MulBase(ks, x, y) : curve->Mul(px, py, ks, x, y);
      Public(x, 32);
      Public(y, 32);
      if (!want || !got || std::memcmp(x, want_x, 32) != 0 || std::memcmp(y, want_y, 32) != 0) {
        return Fail(base ? "MulBase" : "Mul");
      }
    }
  }
  return true;
}
bool Mul(const Fixtures &) { return Multiply(false); }
bool MulBase(const Fixtures &) { return Multiply(true); }

// Key agreement on curve 920: both parties' static keys and temporary keys secret (the
// temporary ones straight from the generator), each side's key public on return; they agree.
bool Kep(const Fixtures &f) {
  struct Party {
    u8 d[32], px[32], py[32], r[32], rx[32], ry[32], z[32];
  } a, b;
  std::memcpy(a.d, f.d.data(), 32);
  std::memcpy(a.px, f.x(), 32);
  std::memcpy(a.py, f.y(), 32);
  Secret(a.d, 32);
  if (cryptoext::_SM2_generate_keypair(b.d, b.px, b.py) != 1 ||
      cryptoext::_SM2_generate_keypair(a.r, a.rx, a.ry) != 1 ||
      cryptoext::_SM2_generate_keypair(b.r, b.rx, b.ry) != 1) {
    return Fail("kep: keys");
  }
  for (Party *p : {&a, &b}) {
    Public(p->px, 32);
    Public(p->py, 32);
    Public(p->rx, 32);
    Public(p->ry, 32);
    if (cryptoext::_SM2_CalculateDefaultZValue(p->px, p->py, p->z) != 1) return Fail("kep: Z");
  }
  const u8 unused[32] = {};
  u8 ka[16], kb[16];
  if (cryptoext::_SM2_KEP_ex(cryptoext::NID_ChinaSM2256, a.rx, a.ry, a.r, unused, unused, a.d,
                             a.z, b.rx, b.ry, b.px, b.py, b.z, 128, ka) != 1 ||
      cryptoext::_SM2_KEP_ex(cryptoext::NID_ChinaSM2256, b.rx, b.ry, b.r, unused, unused, b.d,
                             a.z, a.rx, a.ry, a.px, a.py, b.z, 128, kb) != 1) {
    return Fail("kep");
  }
  Public(ka, sizeof ka);
  Public(kb, sizeof kb);
  return std::memcmp(ka, kb, sizeof ka) == 0 || Fail("kep: keys differ");
}

// The PIN, as a caller holds it: its characters secret, its terminating NUL not.
struct Pin {
  char text[7] = "123456";
  Pin() { Secret(text, 6); }
};

// Opening the container: the PIN decrypts d, which is checked against the certificate.
bool Container(const Fixtures &f) {
  Pin pin;
  SM2_KEY_PAIR_st pair = {};
  if (DecryptKeyPairFromSM2PFX(f.container.data(), static_cast<int>(f.container.size()),
                               pin.text, &pair) != VESK_OK) {
    return Fail("container");
  }
  Public(pair.pbyPrivateKey, static_cast<size_t>(pair.nPrivateKeySize));
  const bool ok = pair.nPrivateKeySize == 32 &&
                  std::memcmp(pair.pbyPrivateKey, f.d.data(), 32) == 0 &&
                  std::memcmp(pair.pbyPublicKeyX, f.x(), 32) == 0;
  CleanupSM2KeyPair(&pair);
  return ok || Fail("container: key");
}

// A signature by key container (the container file holds the Base64 text).
bool ContainerSign(const Fixtures &f) {
  Pin pin;
  FILE *file = std::fopen(Fixture("sign_container.b64").c_str(), "rb");
  if (file == nullptr) return Fail("container-sign: fixture");
  unsigned char data[] = "signed by key container";
  unsigned char *sig = nullptr;
  int sig_len = 0;
  const VESK_RESULT rc = SignData_Raw_BySM2PFX(data, sizeof data - 1, file, pin.text, &sig,
                                               &sig_len, true);
  std::fclose(file);
  if (rc != VESK_OK) return Fail("container-sign");
  Public(sig, static_cast<size_t>(sig_len));
  Bytes x(f.x(), f.x() + 32), y(f.y(), f.y() + 32);
  const bool ok = VerifySignature_Raw(data, sizeof data - 1, x.data(), y.data(), sig, sig_len,
                                      true) == VESK_OK;
  delete[] sig;
  return ok || Fail("container-sign: verify");
}

// The negative controls: each must be reported.
int LeakLoad(const Fixtures &f) {
  Bytes d = f.d;
  Secret(d.data(), d.size());
  static volatile unsigned char table[256];
  return table[d[0]] == 0xff ? 3 : 0;
}

int LeakBranch(const Fixtures &f) {
  Bytes d = f.d;
  Secret(d.data(), d.size());
  if ((d[1] & 1) != 0) std::puts("sm2_ct: odd");
  return 0;
}

struct Operation {
  const char *name;
  bool (*run)(const Fixtures &);
};
const Operation kOperations[] = {
    {"keygen", KeyGen}, {"sign", Sign},     {"encrypt", Encrypt},     {"decrypt", Decrypt},
    {"mul", Mul},       {"mulbase", MulBase}, {"kep", Kep},           {"container", Container},
    {"container-sign", ContainerSign},
};

}  // namespace

int main(int argc, char **argv) {
  const Fixtures f;
  if (!f.ok() || DURuriveInitialize() != VESK_OK) {
    std::fprintf(stderr, "sm2_ct: fixtures or toolkit start-up missing\n");
    return 2;
  }
  // Before the generator's output turns secret: build both curves' tables.
  if (cryptoext::detail::SmCurve::Get(cryptoext::NID_ChinaSM2256) == nullptr ||
      cryptoext::detail::SmCurve::Get(cryptoext::NID_ChinaSM2TEST256) == nullptr ||
      RAND_set_rand_method(&kSecretRandom) != 1) {
    return 2;
  }
  std::vector<std::string> names(argv + 1, argv + argc);
  if (names.size() == 1 && names[0] == "leak-load") return LeakLoad(f);
  if (names.size() == 1 && names[0] == "leak-branch") return LeakBranch(f);
  if (names.empty()) {
    for (const Operation &op : kOperations) names.emplace_back(op.name);
  }
  int failures = 0;
  for (const std::string &name : names) {
    const Operation *op = nullptr;
    for (const Operation &o : kOperations) {
      if (name == o.name) op = &o;
    }
    if (op == nullptr) {
      std::fprintf(stderr, "sm2_ct: no operation %s\n", name.c_str());
      return 2;
    }
    if (!op->run(f)) ++failures;
  }
  std::printf("sm2_ct: %zu operations, %d wrong results\n", names.size(), failures);
  return failures == 0 ? 0 : 1;
}
