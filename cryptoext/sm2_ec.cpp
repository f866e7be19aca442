// Field and point arithmetic of the SM2 curves. See sm2_ec.h.
#include "sm2_ec.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "ossl_ptr.h"
#include "sm2_params.h"

namespace cryptoext {
namespace detail {
namespace {

using field::Adc;
using field::Sbb;
using field::SubtractIfNotBelow;
using field::kSm2Prime;
using field::u128;

// All ones when x == y, else 0, without a branch (through the value barrier).
inline uint64_t EqMask(uint64_t x, uint64_t y) { return field::MaskIfEqual(x, y); }

inline void Select(Fe *r, const Fe &a, const Fe &b, uint64_t mask) {  // mask ? a : b
  const uint64_t mask_a = field::ValueBarrier(mask);
  r->v[0] = (a.v[0] & mask_a) | (b.v[0] & ~mask_a);
  r->v[1] = (a.v[1] & mask_a) | (b.v[1] & ~mask_a);
  r->v[2] = (a.v[2] & mask_a) | (b.v[2] & ~mask_a);
  r->v[3] = (a.v[3] & mask_a) | (b.v[3] & ~mask_a);
}

inline void SelectJac(JacPoint *r, const JacPoint &a, const JacPoint &b, uint64_t mask_a) {
  Select(&r->X, a.X, b.X, mask_a);
  Select(&r->Y, a.Y, b.Y, mask_a);
  Select(&r->Z, a.Z, b.Z, mask_a);
}

// Jacobian addition (2007 Bernstein-Lange) in two halves, so that AddAny and AddMixedAny can
// look at H = U2 - U1 and R = S2 - S1 between them: AddBegin computes H and R (and what the
// second half needs), AddFinish the sum from them. Both are field operations only, without a
// branch, so Add and AddMixed stay constant time.
struct AddTerms {
  Fe z1z1, z2z2, u1, s1, h, rr;
};

VESK_FIELD_INLINE inline void AddBegin(const MontField &fp, const JacPoint &p, const JacPoint &q,
                                       AddTerms *t) {
  Fe u2, s2;
  fp.Sqr(&t->z1z1, p.Z);
  fp.Sqr(&t->z2z2, q.Z);
  fp.Mul(&t->u1, p.X, t->z2z2);
  fp.Mul(&u2, q.X, t->z1z1);
  fp.Mul(&t->s1, p.Y, q.Z);
  fp.Mul(&t->s1, t->s1, t->z2z2);
  fp.Mul(&s2, q.Y, p.Z);
  fp.Mul(&s2, s2, t->z1z1);
  fp.Sub(&t->h, u2, t->u1);
  fp.Sub(&t->rr, s2, t->s1);
}

// With Z2 = 1: U1 = X1 and S1 = Y1.
struct AddMixedTerms {
  Fe z1z1, h, rr;
};

VESK_FIELD_INLINE inline void AddMixedBegin(const MontField &fp, const JacPoint &p,
                                            const AffPoint &q, AddMixedTerms *t) {
  Fe u2, s2;
  fp.Sqr(&t->z1z1, p.Z);
  fp.Mul(&u2, q.x, t->z1z1);
  fp.Mul(&s2, q.y, p.Z);
  fp.Mul(&s2, s2, t->z1z1);
  fp.Sub(&t->h, u2, p.X);
  fp.Sub(&t->rr, s2, p.Y);
}

// The part common to both ends: from H, I = 4 H^2, R, U1 and S1 it computes J = H I, V = U1 I,
// X3 = (2R)^2 - J - 2V and Y3 = 2R (V - X3) - 2 S1 J.
VESK_FIELD_INLINE inline void AddXY(const MontField &fp, Fe *x3, Fe *y3, const Fe &h, const Fe &i,
                                    const Fe &rr, const Fe &u1, const Fe &s1) {
  Fe j, rr2, v, t;
  fp.Mul(&j, h, i);
  fp.Add(&rr2, rr, rr);
  fp.Mul(&v, u1, i);
  fp.Sqr(x3, rr2);
  fp.Sub(x3, *x3, j);
  fp.Sub(x3, *x3, v);
  fp.Sub(x3, *x3, v);
  fp.Sub(y3, v, *x3);
  fp.Mul(y3, *y3, rr2);
  fp.Mul(&t, s1, j);
  fp.Add(&t, t, t);
  fp.Sub(y3, *y3, t);
}

// r may be p or q: every coordinate is read before r is written.
VESK_FIELD_INLINE inline void AddFinish(const MontField &fp, JacPoint *r, const JacPoint &p,
                                        const JacPoint &q, const AddTerms &t) {
  Fe i, x3, y3, z3;
  fp.Add(&i, t.h, t.h);
  fp.Sqr(&i, i);  // I = (2H)^2
  AddXY(fp, &x3, &y3, t.h, i, t.rr, t.u1, t.s1);
  fp.Add(&z3, p.Z, q.Z);
  fp.Sqr(&z3, z3);
  fp.Sub(&z3, z3, t.z1z1);
  fp.Sub(&z3, z3, t.z2z2);
  fp.Mul(&z3, z3, t.h);  // Z3 = ((Z1 + Z2)^2 - Z1Z1 - Z2Z2) H
  r->X = x3;
  r->Y = y3;
  r->Z = z3;
}

VESK_FIELD_INLINE inline void AddMixedFinish(const MontField &fp, JacPoint *r, const JacPoint &p,
                                             const AddMixedTerms &t) {
  Fe hh, i, x3, y3, z3;
  fp.Sqr(&hh, t.h);
  fp.Add(&i, hh, hh);
  fp.Add(&i, i, i);  // I = 4 HH
  AddXY(fp, &x3, &y3, t.h, i, t.rr, p.X, p.Y);
  fp.Add(&z3, p.Z, t.h);
  fp.Sqr(&z3, z3);
  fp.Sub(&z3, z3, t.z1z1);
  fp.Sub(&z3, z3, hh);  // Z3 = (Z1 + H)^2 - Z1Z1 - HH
  r->X = x3;
  r->Y = y3;
  r->Z = z3;
}

// One constant-time step of a windowed multiplication, after sum = acc + sel: acc becomes sel
// while it is still the point at infinity, stays as it is when the digit d is zero, and takes
// the sum otherwise.
inline void AccumulateDigit(JacPoint *acc, uint64_t *acc_is_inf, const JacPoint &sel,
                            JacPoint *sum, unsigned d) {
  const uint64_t d_is_zero = EqMask(d, 0);
  SelectJac(sum, sel, *sum, *acc_is_inf);
  SelectJac(acc, *acc, *sum, d_is_zero);
  *acc_is_inf &= d_is_zero;
}

// Nibble i (0 = least significant) of a 32-byte big-endian scalar.
inline unsigned Nibble(const uint8_t k[32], int i) {
  return (k[31 - i / 2] >> (4 * (i & 1))) & 0xf;
}

bool BnToFe(Fe *r, const BIGNUM *bn) {
  uint8_t buf[32];
  if (BN_is_negative(bn) || BN_bn2binpad(bn, buf, sizeof buf) != 32) return false;
  FeFromBytes(r, buf);
  return true;
}

}  // namespace

// Out of line, so that the branch on the flag is taken here and nowhere else. Each arm returns
// a value the compiler cannot see (a constant through an empty asm), so it can neither fold the
// arms into a set-on-condition nor hand the flag's value on: the answer leaves as a constant
// chosen by the branch.
__attribute__((noinline)) bool Declassify(uint64_t mask) {
  int answer;
  if (mask != 0) {
    answer = 1;
    __asm__ volatile("" : "+r"(answer));
  } else {
    answer = 0;
    __asm__ volatile("" : "+r"(answer));
  }
  return answer != 0;
}

bool BnToField(const BIGNUM *bn, uint8_t out[32]) {
  // BN_bn2binpad refuses (-1) a number that does not fit; its length test is the one branch.
  return bn != nullptr && !BN_is_negative(bn) && BN_bn2binpad(bn, out, 32) == 32;
}

// Rejection sampling: 32 bytes from the generator, cut to the bit length of n - w, taken when
// they lie in [1, n - w] by a comparison without a branch. Only whether a draw is taken is
// branched on, which says nothing about the draw that is kept. Each draw is taken with
// probability above 1/2, so the bound only guards against a broken generator.
bool RandomScalar(const BIGNUM *n, BN_ULONG w, uint8_t out[32]) {
  BnPtr max_bn(BN_dup(n));
  uint8_t max_bytes[32];
  if (!max_bn || !BN_sub_word(max_bn.get(), w) || BN_is_zero(max_bn.get()) ||
      !BnToField(max_bn.get(), max_bytes)) {
    return false;
  }
  Fe max;
  FeFromBytes(&max, max_bytes);
  const int bits = BN_num_bits(max_bn.get());
  Fe top_mask = {{~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}}};
  for (int i = 0; i < 4; ++i) {
    const int keep = bits - 64 * i;
    if (keep <= 0) {
      top_mask.v[i] = 0;
    } else if (keep < 64) {
      top_mask.v[i] = (uint64_t{1} << keep) - 1;
    }
  }
  Fe c;
  bool taken = false;
  for (int attempt = 0; attempt < 128 && !taken; ++attempt) {
    if (RAND_priv_bytes(out, 32) != 1) break;
    FeFromBytes(&c, out);
    for (int i = 0; i < 4; ++i) c.v[i] &= top_mask.v[i];
    taken = Declassify(~FeZeroMask(c) & ~FeLessMask(max, c));
  }
  if (taken) FeToBytes(out, c);
  else OPENSSL_cleanse(out, 32);
  OPENSSL_cleanse(&c, sizeof c);
  return taken;
}

bool SecretBytesToBn(const uint8_t *in, size_t len, BIGNUM *out) {
  if (in == nullptr || out == nullptr || len == 0 || len > 32) return false;
  uint8_t buf[33];
  buf[0] = 1;
  std::memcpy(buf + 1, in, len);
  const bool ok = BN_bin2bn(buf, static_cast<int>(len + 1), out) != nullptr &&
                  BN_clear_bit(out, static_cast<int>(8 * len)) == 1;
  OPENSSL_cleanse(buf, sizeof buf);
  if (!ok) {
    BN_clear(out);
    return false;
  }
  BN_set_flags(out, BN_FLG_CONSTTIME);
  return true;
}

void FeFromBytes(Fe *r, const uint8_t in[32]) {
  for (int i = 0; i < 4; ++i) {
    uint64_t w = 0;
    for (int j = 0; j < 8; ++j) w = (w << 8) | in[(3 - i) * 8 + j];
    r->v[i] = w;
  }
}

void FeToBytes(uint8_t out[32], const Fe &a) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 8; ++j) out[(3 - i) * 8 + j] = static_cast<uint8_t>(a.v[i] >> (56 - 8 * j));
  }
}

bool FeIsZero(const Fe &a) { return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0; }

bool FeEqual(const Fe &a, const Fe &b) {
  return a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2] && a.v[3] == b.v[3];
}

bool FeLessThan(const Fe &a, const Fe &b) {
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) Sbb(a.v[i], b.v[i], &borrow);
  return borrow != 0;
}

// ---------------------------------------------------------------------------------------
// MontField

bool MontField::Init(const BIGNUM *m) {
  if (!BN_is_odd(m) || BN_num_bits(m) > 256 || !BnToFe(&m_, m)) return false;
  // -m^-1 mod 2^64 by Newton iteration: each step doubles the number of correct bits.
  uint64_t inv = 1;
  for (int i = 0; i < 6; ++i) inv *= 2 - m_.v[0] * inv;
  m0inv_ = 0 - inv;

  BnCtxPtr ctx(BN_CTX_new());
  BnPtr t(BN_new());
  if (!ctx || !t) return false;
  if (!BN_set_bit(t.get(), 256) || !BN_mod(t.get(), t.get(), m, ctx.get()) ||
      !BnToFe(&one_, t.get()))
    return false;
  BN_zero(t.get());
  if (!BN_set_bit(t.get(), 512) || !BN_mod(t.get(), t.get(), m, ctx.get()) ||
      !BnToFe(&rr_, t.get()))
    return false;
  if (!BN_copy(t.get(), m) || !BN_sub_word(t.get(), 2) || !BnToFe(&exp_inv_, t.get()))
    return false;
  sm2_prime_ = FeEqual(m_, kSm2Prime);
  return true;
}

void MontField::ReduceOnce(Fe *r, const Fe &a) const {
  SubtractIfNotBelow(r, a.v[0], a.v[1], a.v[2], a.v[3], 0, m_);
}

void MontField::FromMont(Fe *r, const Fe &a) const {
  const Fe one_plain = {{1, 0, 0, 0}};
  Mul(r, a, one_plain);
}

void MontField::MulGeneric(Fe *r, const Fe &a, const Fe &b) const {
  uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
  const uint64_t m0 = m_.v[0], m1 = m_.v[1], m2 = m_.v[2], m3 = m_.v[3];
  const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3];
  for (int i = 0; i < 4; ++i) {
    const uint64_t bi = b.v[i];
    u128 c = static_cast<u128>(a0) * bi + t0;
    t0 = static_cast<uint64_t>(c);
    c = static_cast<u128>(a1) * bi + t1 + (c >> 64);
    t1 = static_cast<uint64_t>(c);
    c = static_cast<u128>(a2) * bi + t2 + (c >> 64);
    t2 = static_cast<uint64_t>(c);
    c = static_cast<u128>(a3) * bi + t3 + (c >> 64);
    t3 = static_cast<uint64_t>(c);
    c = static_cast<u128>(t4) + (c >> 64);
    t4 = static_cast<uint64_t>(c);
    const uint64_t t5 = static_cast<uint64_t>(c >> 64);

    const uint64_t q = t0 * m0inv_;
    c = static_cast<u128>(q) * m0 + t0;  // low word becomes zero
    c = static_cast<u128>(q) * m1 + t1 + (c >> 64);
    t0 = static_cast<uint64_t>(c);
    c = static_cast<u128>(q) * m2 + t2 + (c >> 64);
    t1 = static_cast<uint64_t>(c);
    c = static_cast<u128>(q) * m3 + t3 + (c >> 64);
    t2 = static_cast<uint64_t>(c);
    c = static_cast<u128>(t4) + (c >> 64);
    t3 = static_cast<uint64_t>(c);
    t4 = t5 + static_cast<uint64_t>(c >> 64);
  }
  // t < 2m: subtract m once unless that borrows.
  SubtractIfNotBelow(r, t0, t1, t2, t3, t4, m_);
}

// a^(2^n) * b.
void MontField::SqrNMul(Fe *r, const Fe &a, int n, const Fe &b) const {
  Fe t = a;
  for (int i = 0; i < n; ++i) Sqr(&t, t);
  Mul(r, t, b);
  OPENSSL_cleanse(&t, sizeof t);
}

void MontField::Inv(Fe *r, const Fe &a) const {
  if (sm2_prime_) {
    // p - 2 = 1^31 0 1^128 0^32 1^32 1^30 0 1 (runs of bits from the top), from the powers
    // xk = a^(2^k - 1).
    Fe x2, x3, x6, x12, x15, x30, x31, x32, t;
    SqrNMul(&x2, a, 1, a);
    SqrNMul(&x3, x2, 1, a);
    SqrNMul(&x6, x3, 3, x3);
    SqrNMul(&x12, x6, 6, x6);
    SqrNMul(&x15, x12, 3, x3);
    SqrNMul(&x30, x15, 15, x15);
    SqrNMul(&x31, x30, 1, a);
    SqrNMul(&x32, x31, 1, a);
    Sqr(&t, x31);                                     // 1^31 0
    for (int i = 0; i < 4; ++i) SqrNMul(&t, t, 32, x32);  // 1^128
    for (int i = 0; i < 32; ++i) Sqr(&t, t);          // 0^32
    SqrNMul(&t, t, 32, x32);                          // 1^32
    SqrNMul(&t, t, 30, x30);                          // 1^30
    Sqr(&t, t);                                       // 0
    SqrNMul(r, t, 1, a);                              // 1
    // Powers of a are as secret as a.
    for (Fe *f : {&x2, &x3, &x6, &x12, &x15, &x30, &x31, &x32, &t}) OPENSSL_cleanse(f, sizeof *f);
    return;
  }
  // Fixed 4-bit windows over the public exponent m - 2.
  Fe table[16];
  table[0] = one_;
  table[1] = a;
  for (int i = 2; i < 16; ++i) Mul(&table[i], table[i - 1], a);
  Fe acc = one_;
  for (int i = 63; i >= 0; --i) {
    for (int s = 0; s < 4; ++s) Sqr(&acc, acc);
    const unsigned nibble = (exp_inv_.v[i / 16] >> (4 * (i % 16))) & 0xf;
    if (nibble != 0) Mul(&acc, acc, table[nibble]);
  }
  *r = acc;
  // The powers of a (and a^-1 itself) are as secret as a.
  OPENSSL_cleanse(table, sizeof table);
  OPENSSL_cleanse(&acc, sizeof acc);
}

// ---------------------------------------------------------------------------------------
// SmCurve

SmCurve::~SmCurve() {
  BN_free(order_bn_);
  BN_free(p_bn_);
}

const SmCurve *SmCurve::Get(int nid) {
  struct Slot {
    std::once_flag once;
    std::unique_ptr<SmCurve> curve;
  };
  static Slot slots[2];
  const SmCurveParams *params = FindSmCurveParams(nid);
  if (params == nullptr) return nullptr;
  Slot &slot = slots[nid == 921 ? 1 : 0];
  std::call_once(slot.once, [&slot, nid]() noexcept {
    try {
      auto curve = std::make_unique<SmCurve>();
      if (curve->Build(nid)) slot.curve = std::move(curve);
    } catch (const std::bad_alloc &) {
      // The curve stays unavailable; its users fail cleanly.
    }
  });
  return slot.curve.get();
}

bool SmCurve::Build(int nid) {
  const SmCurveParams *params = FindSmCurveParams(nid);
  if (params == nullptr) return false;
  BnPtr p = BnFromHex(params->p), a = BnFromHex(params->a), b = BnFromHex(params->b),
        gx = BnFromHex(params->gx), gy = BnFromHex(params->gy), n = BnFromHex(params->n);
  if (!p || !a || !b || !gx || !gy || !n) return false;
  if (!fp_.Init(p.get()) || !fn_.Init(n.get())) return false;
  Fe t;
  if (!BnToFe(&t, a.get())) return false;
  fp_.ToMont(&a_, t);
  {
    const Fe three = {{3, 0, 0, 0}};
    Fe p_minus_3;
    fp_.Sub(&p_minus_3, Fe{}, three);
    a_is_minus_3_ = FeEqual(t, p_minus_3);
  }
  if (!BnToFe(&t, b.get())) return false;
  fp_.ToMont(&b_, t);
  if (!BnToFe(&t, gx.get())) return false;
  fp_.ToMont(&g_.x, t);
  if (!BnToFe(&t, gy.get())) return false;
  fp_.ToMont(&g_.y, t);

  // Comb table: row i holds j * 16^i * G for j = 1..15, made affine with one shared inversion.
  std::vector<JacPoint> jac(size_t{64} * 15);
  JacPoint base = {g_.x, g_.y, fp_.one()};
  for (size_t i = 0; i < 64; ++i) {
    JacPoint *row = &jac[15 * i];
    row[0] = base;
    Double(&row[1], base);
    for (int j = 2; j < 15; ++j) Add(&row[j], row[j - 1], base);
    Double(&base, row[7]);  // 16 * base = 2 * (8 * base)
  }
  if (!ToAffineBatch(jac, &comb_)) return false;
  // Odd multiples of G for the wNAF of verification, affine with one shared inversion.
  std::vector<JacPoint> odd(size_t{1} << (kGWindow - 2));
  JacPoint g2;
  odd[0] = {g_.x, g_.y, fp_.one()};
  Double(&g2, odd[0]);
  for (size_t i = 1; i < odd.size(); ++i) Add(&odd[i], odd[i - 1], g2);
  if (!ToAffineBatch(odd, &g_odd_)) return false;
  order_bn_ = n.release();
  p_bn_ = p.release();
  return true;
}

bool SmCurve::ToAffineBatch(const std::vector<JacPoint> &jac, std::vector<AffPoint> *out) const {
  // Montgomery's batch inversion of all Z.
  std::vector<Fe> prefix(jac.size());
  Fe acc = fp_.one();
  for (size_t i = 0; i < jac.size(); ++i) {
    if (FeIsZero(jac[i].Z)) return false;
    prefix[i] = acc;
    fp_.Mul(&acc, acc, jac[i].Z);
  }
  Fe inv;
  fp_.Inv(&inv, acc);
  out->resize(jac.size());
  for (size_t i = jac.size(); i-- > 0;) {
    Fe zinv, zinv2, zinv3;
    fp_.Mul(&zinv, inv, prefix[i]);
    fp_.Mul(&inv, inv, jac[i].Z);
    fp_.Sqr(&zinv2, zinv);
    fp_.Mul(&zinv3, zinv2, zinv);
    fp_.Mul(&(*out)[i].x, jac[i].X, zinv2);
    fp_.Mul(&(*out)[i].y, jac[i].Y, zinv3);
  }
  return true;
}

bool SmCurve::IsOnCurve(const uint8_t x[32], const uint8_t y[32]) const {
  Fe fx, fy;
  FeFromBytes(&fx, x);
  FeFromBytes(&fy, y);
  if (!FeLessThan(fx, fp_.modulus()) || !FeLessThan(fy, fp_.modulus())) return false;
  Fe mx, my, lhs, rhs, t;
  fp_.ToMont(&mx, fx);
  fp_.ToMont(&my, fy);
  fp_.Sqr(&lhs, my);
  fp_.Sqr(&t, mx);
  fp_.Add(&t, t, a_);
  fp_.Mul(&rhs, t, mx);
  fp_.Add(&rhs, rhs, b_);
  return FeEqual(lhs, rhs);
}

bool SmCurve::LoadPoint(AffPoint *p, const uint8_t x[32], const uint8_t y[32]) const {
  if (!IsOnCurve(x, y)) return false;
  Fe t;
  FeFromBytes(&t, x);
  fp_.ToMont(&p->x, t);
  FeFromBytes(&t, y);
  fp_.ToMont(&p->y, t);
  return true;
}

// Jacobian doubling; for any a (2007 Bernstein-Lange): 1M + 8S + one multiplication by a.
// The point at infinity (Z = 0) stays at infinity.
void SmCurve::Double(JacPoint *r, const JacPoint &p) const {
  if (a_is_minus_3_) {
    // a = -3 (2001 Bernstein, with Z3 = 2 Y Z: a product costs about a square here and saves
    // two subtractions): 4M + 4S.
    Fe delta, gamma, beta, alpha, t, u;
    fp_.Sqr(&delta, p.Z);
    fp_.Sqr(&gamma, p.Y);
    fp_.Mul(&beta, p.X, gamma);
    fp_.Sub(&t, p.X, delta);
    fp_.Add(&u, p.X, delta);
    fp_.Mul(&alpha, t, u);
    fp_.Add(&t, alpha, alpha);
    fp_.Add(&alpha, t, alpha);  // alpha = 3 (X - delta)(X + delta)
    Fe z3;
    fp_.Mul(&z3, p.Y, p.Z);
    fp_.Add(&z3, z3, z3);  // Z3 = 2 Y Z
    Fe beta4, x3;
    fp_.Add(&beta4, beta, beta);
    fp_.Add(&beta4, beta4, beta4);
    fp_.Sqr(&x3, alpha);
    fp_.Sub(&x3, x3, beta4);
    fp_.Sub(&x3, x3, beta4);  // X3 = alpha^2 - 8 beta
    Fe y3;
    fp_.Sub(&y3, beta4, x3);
    fp_.Mul(&y3, y3, alpha);
    fp_.Sqr(&t, gamma);
    fp_.Add(&t, t, t);
    fp_.Add(&t, t, t);
    fp_.Add(&t, t, t);
    fp_.Sub(&y3, y3, t);  // Y3 = alpha (4 beta - X3) - 8 gamma^2
    r->X = x3;
    r->Y = y3;
    r->Z = z3;
    return;
  }
  Fe xx, yy, yyyy, zz, s, m, t, u;
  fp_.Sqr(&xx, p.X);
  fp_.Sqr(&yy, p.Y);
  fp_.Sqr(&yyyy, yy);
  fp_.Sqr(&zz, p.Z);
  fp_.Add(&t, p.X, yy);
  fp_.Sqr(&t, t);
  fp_.Sub(&t, t, xx);
  fp_.Sub(&t, t, yyyy);
  fp_.Add(&s, t, t);  // S = 2((X + YY)^2 - XX - YYYY)
  fp_.Sqr(&u, zz);
  fp_.Mul(&u, u, a_);
  fp_.Add(&m, xx, xx);
  fp_.Add(&m, m, xx);
  fp_.Add(&m, m, u);  // M = 3 XX + a ZZ^2
  Fe z3;
  fp_.Add(&z3, p.Y, p.Z);
  fp_.Sqr(&z3, z3);
  fp_.Sub(&z3, z3, yy);
  fp_.Sub(&z3, z3, zz);  // Z3 = (Y + Z)^2 - YY - ZZ
  Fe x3;
  fp_.Sqr(&x3, m);
  fp_.Sub(&x3, x3, s);
  fp_.Sub(&x3, x3, s);  // X3 = M^2 - 2S
  Fe y3;
  fp_.Sub(&y3, s, x3);
  fp_.Mul(&y3, y3, m);
  fp_.Add(&t, yyyy, yyyy);
  fp_.Add(&t, t, t);
  fp_.Add(&t, t, t);
  fp_.Sub(&y3, y3, t);  // Y3 = M(S - X3) - 8 YYYY
  r->X = x3;
  r->Y = y3;
  r->Z = z3;
}

// Jacobian addition of two finite points that are neither equal nor opposite; other inputs
// give an unspecified result, which callers mask away.
void SmCurve::Add(JacPoint *r, const JacPoint &p, const JacPoint &q) const {
  AddTerms t;
  AddBegin(fp_, p, q, &t);
  AddFinish(fp_, r, p, q, t);
}

// Mixed addition (Z2 = 1) with the same restrictions as Add.
void SmCurve::AddMixed(JacPoint *r, const JacPoint &p, const AffPoint &q) const {
  AddMixedTerms t;
  AddMixedBegin(fp_, p, q, &t);
  AddMixedFinish(fp_, r, p, t);
}

// Addition for public points, handling infinity, equal and opposite inputs: the formulas of
// Add, with the special cases found from H = U2 - U1 and R = S2 - S1 on the way.
void SmCurve::AddAny(JacPoint *r, const JacPoint &p, const JacPoint &q) const {
  if (FeIsZero(p.Z)) {
    *r = q;
    return;
  }
  if (FeIsZero(q.Z)) {
    *r = p;
    return;
  }
  AddTerms t;
  AddBegin(fp_, p, q, &t);
  if (FeIsZero(t.h)) {
    if (FeIsZero(t.rr)) {
      Double(r, p);
    } else {
      *r = JacPoint{};  // P + (-P)
    }
    return;
  }
  AddFinish(fp_, r, p, q, t);
}

// Mixed addition for public points, handling infinity, equal and opposite inputs, as AddAny.
void SmCurve::AddMixedAny(JacPoint *r, const JacPoint &p, const AffPoint &q) const {
  if (FeIsZero(p.Z)) {
    *r = {q.x, q.y, fp_.one()};
    return;
  }
  AddMixedTerms t;
  AddMixedBegin(fp_, p, q, &t);
  if (FeIsZero(t.h)) {
    if (FeIsZero(t.rr)) {
      Double(r, p);
    } else {
      *r = JacPoint{};  // P + (-P)
    }
    return;
  }
  AddMixedFinish(fp_, r, p, t);
}

void SmCurve::ReduceScalar(uint8_t out[32], const uint8_t k[32]) const {
  // 2^256 < 2n for both curves, so one conditional subtraction reduces any 32-byte value.
  Fe t;
  FeFromBytes(&t, k);
  fn_.ReduceOnce(&t, t);
  FeToBytes(out, t);
  OPENSSL_cleanse(&t, sizeof t);
}

void SmCurve::MulBaseJac(JacPoint *r, const uint8_t k[32]) const {
  JacPoint acc{};  // infinity
  JacPoint sum;
  AffPoint sel;
  JacPoint sel_jac;
  uint64_t acc_is_inf = ~uint64_t{0};
  for (int i = 0; i < 64; ++i) {
    const unsigned d = Nibble(k, i);
    // Read every entry of the row so the access pattern does not show d.
    const AffPoint *row = &comb_[size_t{15} * static_cast<size_t>(i)];
    uint64_t x0 = 0, x1 = 0, x2 = 0, x3 = 0, y0 = 0, y1 = 0, y2 = 0, y3 = 0;
    for (unsigned j = 1; j <= 15; ++j) {
      const uint64_t mask = EqMask(j, d);
      const AffPoint &e = row[j - 1];
      x0 |= e.x.v[0] & mask;
      x1 |= e.x.v[1] & mask;
      x2 |= e.x.v[2] & mask;
      x3 |= e.x.v[3] & mask;
      y0 |= e.y.v[0] & mask;
      y1 |= e.y.v[1] & mask;
      y2 |= e.y.v[2] & mask;
      y3 |= e.y.v[3] & mask;
    }
    sel = {{{x0, x1, x2, x3}}, {{y0, y1, y2, y3}}};
    AddMixed(&sum, acc, sel);
    sel_jac = {sel.x, sel.y, fp_.one()};
    AccumulateDigit(&acc, &acc_is_inf, sel_jac, &sum, d);
  }
  *r = acc;
  // Partial sums reveal the low digits of k, the entries picked its digits (the last one the
  // top digit).
  OPENSSL_cleanse(&acc, sizeof acc);
  OPENSSL_cleanse(&sum, sizeof sum);
  OPENSSL_cleanse(&sel, sizeof sel);
  OPENSSL_cleanse(&sel_jac, sizeof sel_jac);
}

// Signed 5-bit windows (Booth recoding): k = sum d_i 32^i over 52 windows with d_i in
// [-16, 16], so the table holds 1 P .. 16 P and each window costs five doublings and one
// addition. A digit is read from the six bits 5i - 1 .. 5i + 4 of k; its magnitude selects the
// entry by a full scan, its sign negates y by a mask. The point at infinity and zero digits are
// handled by masks.
//
// Before window i is added the accumulator is A P with A = sum_{j > i} d_j 32^(j - i), a
// multiple of 32. For i > 0, |A| < n / 16, so A = +-d_i (mod n) only when both are zero: those
// additions never meet equal or opposite points. The last one can: there A = k - d_0 lies in
// (-16, n + 16), and A = d_0 + n (k = n + 2 d_0, A a multiple of 32) happens for the one
// k = n - 2c with c = n mod 32 when c <= 16: curve 920 has n = 3 (mod 32), so k = n - 6 with
// d_0 = -3 (curve 921 has n = 23 (mod 32) and no such k). The last window therefore also
// doubles the accumulator and takes the doubling, by mask, when the addition's H and R are
// both zero (k = n + 2 d_0 needs d_0 < 0, so the opposite case A = -d_0 + n, k = n, never
// arises for k below n).
void SmCurve::MulJac(JacPoint *r, const AffPoint &p, const uint8_t k[32]) const {
  constexpr int kWindows = 52;
  JacPoint table[16];  // table[j] = (j + 1) P: multiples of the public P
  table[0] = {p.x, p.y, fp_.one()};
  for (int j = 1; j < 16; ++j) {
    if ((j & 1) != 0) {
      Double(&table[j], table[j / 2]);  // (j + 1) P = 2 ((j + 1) / 2) P
    } else {
      Add(&table[j], table[j - 1], table[0]);
    }
  }
  uint64_t kw[5];
  {
    Fe kf;
    FeFromBytes(&kf, k);
    for (int i = 0; i < 4; ++i) kw[i] = kf.v[i];
    kw[4] = 0;
    OPENSSL_cleanse(&kf, sizeof kf);
  }
  JacPoint acc{}, sel, sum, twice;
  Fe neg_y;
  AddTerms terms;
  uint64_t acc_is_inf = ~uint64_t{0};
  for (int i = kWindows - 1; i >= 0; --i) {
    if (i != kWindows - 1) {
      for (int s = 0; s < 5; ++s) Double(&acc, acc);
    }
    // Bits 5i - 1 .. 5i + 4 (bit -1 is zero).
    const int low = 5 * i - 1;
    uint64_t window;
    if (low < 0) {
      window = (kw[0] << 1) & 0x3f;
    } else {
      const int word = low / 64, shift = low % 64;
      window = kw[word] >> shift;
      if (shift > 58) window |= kw[word + 1] << (64 - shift);
      window &= 0x3f;
    }
    // Booth digit: magnitude (window + 1) / 2 for a clear top bit, (64 - window) / 2 for a set
    // one, which is then negative.
    const uint64_t negative = field::MaskFromBit(window >> 5);
    const uint64_t folded = ((63 - window) & negative) | (window & ~negative);
    const unsigned d = static_cast<unsigned>((folded >> 1) + (folded & 1));
    // Read every entry so the access pattern does not show d.
    uint64_t *out = &sel.X.v[0];
    for (int l = 0; l < 12; ++l) out[l] = 0;
    for (unsigned j = 0; j < 16; ++j) {
      const uint64_t mask = EqMask(j + 1, d);
      const uint64_t *e = &table[j].X.v[0];
      for (int l = 0; l < 12; ++l) out[l] |= e[l] & mask;
    }
    fp_.Sub(&neg_y, Fe{}, sel.Y);
    Select(&sel.Y, neg_y, sel.Y, negative);
    AddBegin(fp_, acc, sel, &terms);
    if (i == 0) {
      // acc = sel: the sum is the doubling (see above). Meaningless H = R = 0 from an
      // accumulator at infinity or a zero digit is masked out.
      const uint64_t equal = FeZeroMask(terms.h) & FeZeroMask(terms.rr) & ~acc_is_inf &
                             ~EqMask(d, 0);
      Double(&twice, acc);
      AddFinish(fp_, &sum, acc, sel, terms);
      SelectJac(&sum, twice, sum, equal);
    } else {
      AddFinish(fp_, &sum, acc, sel, terms);
    }
    AccumulateDigit(&acc, &acc_is_inf, sel, &sum, d);
  }
  *r = acc;
  // Partial results reveal the high digits of k, the selected entries its digits.
  OPENSSL_cleanse(&acc, sizeof acc);
  OPENSSL_cleanse(&sel, sizeof sel);
  OPENSSL_cleanse(&sum, sizeof sum);
  OPENSSL_cleanse(&twice, sizeof twice);
  OPENSSL_cleanse(&terms, sizeof terms);
  OPENSSL_cleanse(&neg_y, sizeof neg_y);
  OPENSSL_cleanse(kw, sizeof kw);
}

// Without a branch on the point: the inversion maps Z = 0 to 0, and whether the point is at
// infinity is answered last, through Declassify (it is the caller's result). Out of line, as
// every caller of Declassify that the constant-time check's allow list names, so that the
// check finds it by name in every build.
__attribute__((noinline)) bool SmCurve::ToAffineBytes(const JacPoint &p, uint8_t x[32], uint8_t y[32]) const {
  Fe zinv, zinv2, t;
  fp_.Inv(&zinv, p.Z);
  fp_.Sqr(&zinv2, zinv);
  fp_.Mul(&t, p.X, zinv2);
  fp_.FromMont(&t, t);
  FeToBytes(x, t);
  if (y != nullptr) {
    fp_.Mul(&zinv2, zinv2, zinv);
    fp_.Mul(&t, p.Y, zinv2);
    fp_.FromMont(&t, t);
    FeToBytes(y, t);
  }
  // Answered before the wipes, so that Declassify is called from here, not jumped to.
  const bool finite = Declassify(~FeZeroMask(p.Z));
  // Z of a multiple of a secret scalar tells about the scalar; the coordinates may be secret.
  OPENSSL_cleanse(&zinv, sizeof zinv);
  OPENSSL_cleanse(&zinv2, sizeof zinv2);
  OPENSSL_cleanse(&t, sizeof t);
  return finite;
}

bool SmCurve::MulBase(const uint8_t k[32], uint8_t x[32], uint8_t y[32]) const {
  uint8_t kr[32];
  ReduceScalar(kr, k);
  JacPoint r;
  MulBaseJac(&r, kr);
  const bool ok = ToAffineBytes(r, x, y);
  OPENSSL_cleanse(&r, sizeof r);
  OPENSSL_cleanse(kr, sizeof kr);
  return ok;
}

bool SmCurve::Mul(const uint8_t px[32], const uint8_t py[32], const uint8_t k[32], uint8_t x[32],
                  uint8_t y[32]) const {
  AffPoint p;
  if (!LoadPoint(&p, px, py)) return false;
  uint8_t kr[32];
  ReduceScalar(kr, k);
  JacPoint r;
  MulJac(&r, p, kr);
  const bool ok = ToAffineBytes(r, x, y);
  OPENSSL_cleanse(&r, sizeof r);
  OPENSSL_cleanse(kr, sizeof kr);
  return ok;
}

bool SmCurve::MulPlus(const uint8_t px[32], const uint8_t py[32], const uint8_t k[32],
                      const uint8_t qx[32], const uint8_t qy[32], uint8_t x[32],
                      uint8_t y[32]) const {
  AffPoint p, q;
  if (!LoadPoint(&p, px, py) || !LoadPoint(&q, qx, qy)) return false;
  uint8_t kr[32];
  ReduceScalar(kr, k);
  JacPoint r;
  MulJac(&r, p, kr);  // k = 0 leaves r at infinity, which AddMixedAny handles
  AddMixedAny(&r, r, q);
  return ToAffineBytes(r, x, y);
}

namespace {

// Width-w NAF of a 256-bit number: k = sum digits[i] 2^i with every non-zero digit odd and
// below 2^(w-1) in magnitude, and at least w - 1 zeros after each. Returns the number of
// digits (at most 257). Variable time: public scalars only.
int Wnaf(int digits[257], const uint8_t k[32], int w) {
  uint64_t kw[5];
  Fe kf;
  FeFromBytes(&kf, k);
  for (int i = 0; i < 4; ++i) kw[i] = kf.v[i];
  kw[4] = 0;
  auto bits = [&kw](int at, int count) -> uint64_t {  // count <= 32 bits from bit at
    const int word = at / 64, shift = at % 64;
    uint64_t v = kw[word] >> shift;
    if (shift + count > 64) v |= kw[word + 1] << (64 - shift);
    return v & ((uint64_t{1} << count) - 1);
  };
  int len = 0;
  uint64_t carry = 0;
  for (int bit = 0; bit < 257;) {
    if (bits(bit, 1) == carry) {
      digits[bit++] = 0;
      continue;
    }
    const int now = w < 257 - bit ? w : 257 - bit;
    int64_t word = static_cast<int64_t>(bits(bit, now) + carry);
    carry = (static_cast<uint64_t>(word) >> (w - 1)) & 1;
    word -= static_cast<int64_t>(carry << w);
    digits[bit] = static_cast<int>(word);
    for (int j = 1; j < now; ++j) digits[bit + j] = 0;
    bit += now;
    len = bit;
  }
  return len;
}

}  // namespace

// Interleaved wNAF: window kGWindow over the precomputed odd multiples of G for u, window 5
// over odd multiples of P made here for v, sharing one run of doublings. Both scalars are
// public (verification), so the digits may steer branches and table indices.
bool SmCurve::MulAddJac(JacPoint *r, const uint8_t u[32], const uint8_t px[32],
                        const uint8_t py[32], const uint8_t v[32]) const {
  constexpr int kPWindow = 5;
  AffPoint p;
  if (!LoadPoint(&p, px, py)) return false;
  JacPoint p_odd[1 << (kPWindow - 2)];  // (2 i + 1) P
  JacPoint p2;
  p_odd[0] = {p.x, p.y, fp_.one()};
  Double(&p2, p_odd[0]);
  for (int i = 1; i < (1 << (kPWindow - 2)); ++i) AddAny(&p_odd[i], p_odd[i - 1], p2);
  int du[257], dv[257];
  const int lu = Wnaf(du, u, kGWindow), lv = Wnaf(dv, v, kPWindow);
  JacPoint acc{};
  for (int i = (lu > lv ? lu : lv) - 1; i >= 0; --i) {
    if (!FeIsZero(acc.Z)) Double(&acc, acc);
    if (i < lu && du[i] != 0) {
      AffPoint q = g_odd_[static_cast<size_t>((du[i] < 0 ? -du[i] : du[i]) / 2)];
      if (du[i] < 0) fp_.Sub(&q.y, Fe{}, q.y);
      AddMixedAny(&acc, acc, q);
    }
    if (i < lv && dv[i] != 0) {
      JacPoint q = p_odd[(dv[i] < 0 ? -dv[i] : dv[i]) / 2];
      if (dv[i] < 0) fp_.Sub(&q.Y, Fe{}, q.Y);
      AddAny(&acc, acc, q);
    }
  }
  *r = acc;
  return true;
}

bool SmCurve::MulAdd(const uint8_t u[32], const uint8_t px[32], const uint8_t py[32],
                     const uint8_t v[32], uint8_t x[32], uint8_t y[32]) const {
  JacPoint sum;
  return MulAddJac(&sum, u, px, py, v) && ToAffineBytes(sum, x, y);
}

bool SmCurve::MulAddXModNIs(const uint8_t u[32], const uint8_t px[32], const uint8_t py[32],
                            const uint8_t v[32], const uint8_t c[32]) const {
  JacPoint sum;
  if (!MulAddJac(&sum, u, px, py, v) || FeIsZero(sum.Z)) return false;
  // x = X / Z^2 lies in [0, p); x mod n = c holds for x = c and, when it is below p, x = c + n.
  Fe zz, cand, want;
  fp_.Sqr(&zz, sum.Z);
  FeFromBytes(&cand, c);
  fp_.ToMont(&want, cand);
  fp_.Mul(&want, want, zz);
  if (FeEqual(want, sum.X)) return true;
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) cand.v[i] = Adc(cand.v[i], fn_.modulus().v[i], &carry);
  if (carry != 0 || !FeLessThan(cand, fp_.modulus())) return false;
  fp_.ToMont(&want, cand);
  fp_.Mul(&want, want, zz);
  return FeEqual(want, sum.X);
}

}  // namespace detail
}  // namespace cryptoext
