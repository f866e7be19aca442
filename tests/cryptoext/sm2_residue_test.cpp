// What SM2 signing, encryption and decryption leave behind on the stack they ran on. Each call
// runs on a thread whose stack is a zero-filled mapping of the test's own; after the thread has
// ended, the whole mapping is searched for the secrets of the call: the private key, the nonce
// k, (r + k) mod n and the other values from which the public signature gives the key away,
// and the shared point of an encryption. Every value is searched as 32 big-endian bytes, in
// the field code's limb layout (four 64-bit words, least significant first) and limb by limb,
// in plain and in Montgomery form. The nonce is not injected: it follows exactly from the
// signature and the key, k = s + (r + s) d mod n.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ossl_ptr.h"
#include "sm2.h"
#include "sm2_ec.h"
#include "sm_objects.h"

namespace cryptoext {
namespace {

using Bytes = std::vector<u8>;

#if defined(__SANITIZE_ADDRESS__)
#define VESK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(VESK_ADDRESS_SANITIZER)
// Set when AddressSanitizer keeps locals in frames of its own on the heap, to catch their use
// after return.
extern "C" int __asan_option_detect_stack_use_after_return;
bool LocalsLiveOnTheStack() { return __asan_option_detect_stack_use_after_return == 0; }
#else
bool LocalsLiveOnTheStack() { return true; }
#endif
constexpr char kLocalsOnTheHeap[] =
    "AddressSanitizer keeps locals on the heap (detect_stack_use_after_return): the stack "
    "holds nothing to search";

constexpr size_t kStackSize = 256 * 1024;

// Runs call in a frame of its own (not inlined into the thread's entry).
__attribute__((noinline)) void CallOnThisStack(const std::function<void()> &call) {
  call();
  __asm__ __volatile__("" ::: "memory");
}

// A thread stack of the test's own: zero-filled at the start, readable after the thread ends.
class OwnStack {
 public:
  OwnStack() {
    void *p = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<u8 *>(p);
  }
  ~OwnStack() {
    if (base_ != nullptr) munmap(base_, kStackSize);
  }
  OwnStack(const OwnStack &) = delete;
  OwnStack &operator=(const OwnStack &) = delete;

  // Runs call on a thread that uses this stack, in a frame of its own, and waits for it to
  // end. The call runs once on the calling thread first: the dynamic linker binds a library
  // function on its first call in the process, and its resolver saves the vector registers,
  // whatever they hold, on the stack of that call; the search is about what the code under
  // test leaves itself.
  bool Run(const std::function<void()> &call) {
    if (base_ == nullptr) return false;
    call();
    const std::function<void()> body = [&call] { CallOnThisStack(call); };
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    const bool started = pthread_attr_setstack(&attr, base_, kStackSize) == 0 &&
                         pthread_create(&thread, &attr, &Start,
                                        const_cast<std::function<void()> *>(&body)) == 0;
    pthread_attr_destroy(&attr);
    return started && pthread_join(thread, nullptr) == 0;
  }

  // Offsets at which needle occurs in the stack, at any byte alignment.
  std::vector<size_t> Find(const Bytes &needle) const {
    std::vector<size_t> at;
    const u8 *end = base_ + kStackSize;
    for (const u8 *p = base_; p + needle.size() <= end; ++p) {
      p = std::search(p, end, needle.begin(), needle.end());
      if (p == end) break;
      at.push_back(static_cast<size_t>(p - base_));
    }
    return at;
  }

 private:
  static void *Start(void *body) {
    (*static_cast<std::function<void()> *>(body))();
    return nullptr;
  }
  u8 *base_ = nullptr;
};

Bytes Field(const BIGNUM *bn) {
  Bytes out(32);
  EXPECT_EQ(32, BN_bn2binpad(bn, out.data(), 32));
  return out;
}

BnPtr BnOf(const u8 *b, size_t len) { return BnPtr(BN_bin2bn(b, static_cast<int>(len), nullptr)); }

// The values to look for, each under a name for the failure message.
class Secrets {
 public:
  explicit Secrets(const BIGNUM *n, const BIGNUM *p) : n_(n), p_(p), ctx_(BN_CTX_new()) {}

  // x in plain and Montgomery form (modulo m, R = 2^256), both byte layouts.
  void Add(const std::string &name, const BIGNUM *x, const BIGNUM *m) {
    AddForms(name, Field(x));
    BnPtr mont(BN_new());
    BN_lshift(mont.get(), x, 256);
    BN_nnmod(mont.get(), mont.get(), m, ctx_.get());
    AddForms(name + " (Montgomery form)", Field(mont.get()));
  }
  void AddModN(const std::string &name, const BIGNUM *x) { Add(name, x, n_); }
  void AddModP(const std::string &name, const BIGNUM *x) { Add(name, x, p_); }

  BN_CTX *ctx() { return ctx_.get(); }

  // Every value found in the stack, with its offsets.
  std::string FoundIn(const OwnStack &stack) const {
    std::string found;
    for (const auto &[name, bytes] : needles_) {
      for (size_t at : stack.Find(bytes)) found += name + " at offset " + std::to_string(at) + "\n";
    }
    return found;
  }

 private:
  void AddForms(const std::string &name, const Bytes &big_endian) {
    // Zero is nothing to tell apart from an unused stack.
    if (std::all_of(big_endian.begin(), big_endian.end(), [](u8 b) { return b == 0; })) return;
    const Bytes limbs(big_endian.rbegin(), big_endian.rend());  // x86-64 is little-endian
    needles_.push_back({name, big_endian});
    needles_.push_back({name + " (limbs)", limbs});
    // A single limb, as a register saved during the arithmetic holds it.
    for (size_t i = 0; i < 4; ++i) {
      needles_.push_back({name + " (limb " + std::to_string(i) + ")",
                          Bytes(limbs.begin() + 8 * i, limbs.begin() + 8 * i + 8)});
    }
  }

  const BIGNUM *n_, *p_;
  BnCtxPtr ctx_;
  std::vector<std::pair<std::string, Bytes>> needles_;
};

const detail::SmCurve &Curve(int nid) { return *detail::SmCurve::Get(nid); }

// The values from which a signature (r, s) with key d and nonce k gives away d: k, r + k,
// d, 1 + d and its inverse, r d and k - r d = s (1 + d); and the comb entry that the last
// (most significant) nibble of k picks, which gives away four bits of k.
Secrets SigningSecrets(int nid, const BIGNUM *d, const BIGNUM *r, const BIGNUM *s) {
  const detail::SmCurve &curve = Curve(nid);
  const BIGNUM *n = curve.order();
  Secrets secrets(n, curve.prime());
  BN_CTX *ctx = secrets.ctx();
  BnPtr k(BN_new()), rk(BN_new()), dp1(BN_new()), dp1_inv(BN_new()), rd(BN_new()),
      t(BN_new());
  BN_mod_add(t.get(), r, s, n, ctx);
  BN_mod_mul(t.get(), t.get(), d, n, ctx);
  BN_mod_add(k.get(), s, t.get(), n, ctx);  // k = s + (r + s) d
  BN_mod_add(rk.get(), r, k.get(), n, ctx);
  BN_mod_add(dp1.get(), d, BN_value_one(), n, ctx);
  BN_mod_inverse(dp1_inv.get(), dp1.get(), n, ctx);
  BN_mod_mul(rd.get(), r, d, n, ctx);
  BN_mod_sub(t.get(), k.get(), rd.get(), n, ctx);
  secrets.AddModN("k", k.get());
  secrets.AddModN("(r + k) mod n", rk.get());
  secrets.AddModN("d", d);
  secrets.AddModN("1 + d", dp1.get());
  secrets.AddModN("(1 + d)^-1", dp1_inv.get());
  secrets.AddModN("r d", rd.get());
  secrets.AddModN("k - r d", t.get());

  // (top nibble of k) 16^63 G, as the comb holds it.
  EcGroupPtr group(EcGroupNewByCurveName(nid));
  EcPointPtr point(EC_POINT_new(group.get()));
  BnPtr scalar(BN_new()), x(BN_new()), y(BN_new());
  BN_rshift(scalar.get(), k.get(), 252);
  BN_lshift(scalar.get(), scalar.get(), 252);
  if (!BN_is_zero(scalar.get()) &&
      EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, ctx) == 1 &&
      EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(), ctx) == 1) {
    secrets.AddModP("x of the comb entry of k's top nibble", x.get());
    secrets.AddModP("y of the comb entry of k's top nibble", y.get());
  }
  return secrets;
}

struct KeyPair {
  u8 d[32], x[32], y[32];
};

TEST(Sm2StackResidue, SigningLeavesNoKeyNonceOrDerivedValue) {
  if (!LocalsLiveOnTheStack()) GTEST_SKIP() << kLocalsOnTheHeap;
  const u8 e[32] = {0x5d, 0x1b, 0x73, 0x09, 0xa2, 0x44, 0x3c, 0xe8, 0x17, 0x6f, 0x91,
                    0x02, 0xbb, 0x48, 0x25, 0xd7, 0x60, 0x3e, 0x8a, 0xf4, 0x19, 0xc2,
                    0x57, 0x0d, 0x36, 0xe1, 0x7b, 0x94, 0x28, 0xaf, 0x83, 0x4c};
  BnPtr e_bn = BnOf(e, 32);

  // The byte form on curve 920 and the number form on the example curve 921 (whose a is not
  // -3, so its doubling runs other code).
  struct Case {
    const char *name;
    int nid;
  };
  for (const Case &c : {Case{"_SM2_sign_ex", NID_ChinaSM2256}, Case{"_SM2_sign", 921}}) {
    SCOPED_TRACE(c.name);
    BnPtr d(BN_new()), x(BN_new()), y(BN_new());
    ASSERT_EQ(1, _SM2_generate_key(d.get(), x.get(), y.get(), c.nid));
    const Bytes d_field = Field(d.get());
    OwnStack stack;
    u8 r[32] = {}, s[32] = {};
    EcdsaSigPtr sig;
    const bool byte_form = c.nid == NID_ChinaSM2256;
    ASSERT_TRUE(stack.Run([&] {
      if (byte_form) {
        if (_SM2_sign_ex(e, d_field.data(), r, s) != 1) std::memset(r, 0, sizeof r);
      } else {
        sig.reset(_SM2_sign(e_bn.get(), d.get(), c.nid));
      }
    }));
    if (!byte_form) {
      ASSERT_NE(nullptr, sig);
      const BIGNUM *sr = nullptr, *ss = nullptr;
      ECDSA_SIG_get0(sig.get(), &sr, &ss);
      ASSERT_EQ(32, BN_bn2binpad(sr, r, 32));
      ASSERT_EQ(32, BN_bn2binpad(ss, s, 32));
    }
    BnPtr r_bn = BnOf(r, 32), s_bn = BnOf(s, 32);
    ASSERT_FALSE(BN_is_zero(r_bn.get()));
    const Secrets secrets = SigningSecrets(c.nid, d.get(), r_bn.get(), s_bn.get());
    EXPECT_EQ("", secrets.FoundIn(stack));
  }
  ERR_clear_error();
}

TEST(Sm2StackResidue, EncryptionAndDecryptionLeaveNoKeyOrSharedPoint) {
  if (!LocalsLiveOnTheStack()) GTEST_SKIP() << kLocalsOnTheHeap;
  KeyPair key;
  ASSERT_EQ(1, _SM2_generate_keypair(key.d, key.x, key.y));
  BnPtr d = BnOf(key.d, 32), x = BnOf(key.x, 32), y = BnOf(key.y, 32);
  const std::string message = "a message of more than one key-stream block, to be sure";
  Bytes cipher(message.size() + kSm2CipherOverhead);
  OwnStack encryption_stack;
  int result = 0;
  ASSERT_TRUE(encryption_stack.Run([&] {
    result = _SM2_encrypt(NID_ChinaSM2256, reinterpret_cast<const u8 *>(message.data()),
                          static_cast<unsigned>(message.size()), x.get(), y.get(),
                          cipher.data());
  }));
  ASSERT_EQ(1, result);
  OwnStack decryption_stack;
  Bytes plain(message.size());
  ASSERT_TRUE(decryption_stack.Run([&] {
    result = _SM2_decrypt(NID_ChinaSM2256, cipher.data(), static_cast<unsigned>(cipher.size()),
                          d.get(), plain.data());
  }));
  ASSERT_EQ(1, result);
  ASSERT_EQ(message, std::string(plain.begin(), plain.end()));

  // The shared point (x2, y2) = d C1, which gives the key stream.
  const detail::SmCurve &curve = Curve(NID_ChinaSM2256);
  Secrets secrets(curve.order(), curve.prime());
  EcGroupPtr group(EcGroupNewByCurveName(NID_ChinaSM2256));
  EcPointPtr c1(EC_POINT_new(group.get())), shared(EC_POINT_new(group.get()));
  BnPtr c1x = BnOf(cipher.data() + 1, 32), c1y = BnOf(cipher.data() + 33, 32);
  BnPtr x2(BN_new()), y2(BN_new());
  ASSERT_EQ(1, EC_POINT_set_affine_coordinates(group.get(), c1.get(), c1x.get(), c1y.get(),
                                               secrets.ctx()));
  ASSERT_EQ(1, EC_POINT_mul(group.get(), shared.get(), nullptr, c1.get(), d.get(),
                            secrets.ctx()));
  ASSERT_EQ(1, EC_POINT_get_affine_coordinates(group.get(), shared.get(), x2.get(), y2.get(),
                                               secrets.ctx()));
  secrets.AddModN("d", d.get());
  secrets.AddModP("x2", x2.get());
  secrets.AddModP("y2", y2.get());
  EXPECT_EQ("", secrets.FoundIn(encryption_stack)) << "after the encryption";
  EXPECT_EQ("", secrets.FoundIn(decryption_stack)) << "after the decryption";
}

}  // namespace
}  // namespace cryptoext
