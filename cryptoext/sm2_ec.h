// Arithmetic on the two SM2 curves (920 and 921) for the SM2 routines: 256-bit Montgomery
// field arithmetic on four 64-bit limbs (with a multiplication-free reduction for the prime of
// curve 920), Jacobian points, a precomputed comb for multiples of the generator, a signed
// fixed-window multiplication for other points, and an interleaved wNAF multiplication of two
// public scalars for verification. Secret scalars go through code whose memory accesses and
// branches do not depend on them. Internal to cryptoext.
#ifndef VESK_CRYPTOEXT_SM2_EC_H
#define VESK_CRYPTOEXT_SM2_EC_H

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sm2_field.h"

namespace cryptoext {
namespace detail {

struct JacPoint {
  Fe X, Y, Z;  // Montgomery form; Z == 0 at infinity
};

struct AffPoint {
  Fe x, y;  // Montgomery form
};

// Field helpers on 32-byte big-endian fields.
void FeFromBytes(Fe *r, const uint8_t in[32]);
void FeToBytes(uint8_t out[32], const Fe &a);
bool FeIsZero(const Fe &a);                         // not constant time
bool FeEqual(const Fe &a, const Fe &b);             // not constant time
bool FeLessThan(const Fe &a, const Fe &b);          // not constant time

// The same comparisons in constant time, as masks (all ones when true, else zero).
inline uint64_t FeZeroMask(const Fe &a) {
  return field::MaskIfZero(a.v[0] | a.v[1] | a.v[2] | a.v[3]);
}
inline uint64_t FeEqualMask(const Fe &a, const Fe &b) {
  return field::MaskIfZero((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) |
                           (a.v[3] ^ b.v[3]));
}
inline uint64_t FeLessMask(const Fe &a, const Fe &b) {  // a < b
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) field::Sbb(a.v[i], b.v[i], &borrow);
  return field::MaskFromBit(borrow);
}

// ZeroBytesMask: all ones when the len bytes at b are all zero, else zero; in time that does
// not depend on them.
inline uint64_t ZeroBytesMask(const uint8_t *b, size_t len) {
  uint64_t acc = 0;
  for (size_t i = 0; i < len; ++i) acc |= b[i];
  return field::MaskIfZero(acc);
}

// Declassify turns a mask made from secret data into a bool that the caller then branches on.
// It is for flags that are public by what they decide: a product at infinity, a check value
// that does not match, a random draw that is drawn again, a key that is refused. Nothing else
// in the SM2 code branches on data derived from a secret; the constant-time check
// (scripts/ct_check.sh) lets branches through here, for the callers its allow list names.
bool Declassify(uint64_t mask);

// BnToField writes a non-negative number of at most 32 bytes as a left-padded field, for public
// numbers and at the boundary of the interfaces that take secrets as BIGNUMs: BN_bn2binpad
// reads the number's words without a branch on their values, but the number's word count and
// its fit in 32 bytes (the same answer for every valid key) are branched on.
bool BnToField(const BIGNUM *bn, uint8_t out[32]);

// SecretBytesToBn reads len (1 to 32) big-endian secret bytes into out without BN_bin2bn's
// loop over leading zero bytes: the bytes are read behind a one bit that is cleared afterwards.
// What OpenSSL still derives from the value is the number's word count (its top 64 bits are
// all zero with probability 2^-64 for a uniform 256-bit value). out gets BN_FLG_CONSTTIME.
bool SecretBytesToBn(const uint8_t *in, size_t len, BIGNUM *out);

// RandomScalar draws a uniformly random scalar in [1, n - w] (n - w >= 1, n of at most 32
// bytes) as a 32-byte field, from the generator's private bytes without BIGNUM.
bool RandomScalar(const BIGNUM *n, BN_ULONG w, uint8_t out[32]);

class SmCurve {
 public:
  // Get gives the curve 920 or 921, built on first use (thread-safe); nullptr for other
  // numbers or when it cannot be built.
  static const SmCurve *Get(int nid);

  const MontField &fp() const { return fp_; }
  const MontField &fn() const { return fn_; }
  const BIGNUM *order() const { return order_bn_; }
  const BIGNUM *prime() const { return p_bn_; }

  // IsOnCurve: x and y below p and y^2 = x^3 + a x + b.
  bool IsOnCurve(const uint8_t x[32], const uint8_t y[32]) const;
  // MulBase: (x, y) = k G for any 32-byte k, taken modulo n; false when k = 0 mod n (the
  // point at infinity). Constant time in k; only the answer at infinity is branched on.
  bool MulBase(const uint8_t k[32], uint8_t x[32], uint8_t y[32]) const;
  // Mul: (x, y) = k P for a point P on the curve and any 32-byte k, taken modulo n; false
  // when P is not on the curve or k = 0 mod n. Constant time in k, as MulBase.
  bool Mul(const uint8_t px[32], const uint8_t py[32], const uint8_t k[32], uint8_t x[32],
           uint8_t y[32]) const;
  // MulPlus: (x, y) = k P + Q for points P and Q on the curve and any 32-byte k; false when
  // P or Q is not on the curve or the sum is the point at infinity. For public k and points
  // (the key agreement's PB + x2bar R2).
  bool MulPlus(const uint8_t px[32], const uint8_t py[32], const uint8_t k[32],
               const uint8_t qx[32], const uint8_t qy[32], uint8_t x[32], uint8_t y[32]) const;
  // MulAdd: (x, y) = u G + v P for P on the curve and any 32-byte u, v. y may be nullptr.
  // false when P is not on the curve or the sum is the point at infinity. Variable time:
  // for public scalars only (verification).
  bool MulAdd(const uint8_t u[32], const uint8_t px[32], const uint8_t py[32],
              const uint8_t v[32], uint8_t x[32], uint8_t y[32]) const;
  bool MulAddX(const uint8_t u[32], const uint8_t px[32], const uint8_t py[32],
               const uint8_t v[32], uint8_t x[32]) const {
    return MulAdd(u, px, py, v, x, nullptr);
  }
  // MulAddXModNIs: true when u G + v P is finite and its x coordinate modulo n equals c
  // (c below n). Compares in projective coordinates, without an inversion. Variable time,
  // like MulAdd.
  bool MulAddXModNIs(const uint8_t u[32], const uint8_t px[32], const uint8_t py[32],
                     const uint8_t v[32], const uint8_t c[32]) const;

  SmCurve() = default;
  ~SmCurve();
  SmCurve(const SmCurve &) = delete;
  SmCurve &operator=(const SmCurve &) = delete;

 private:
  bool Build(int nid);
  void Double(JacPoint *r, const JacPoint &a) const;
  void Add(JacPoint *r, const JacPoint &a, const JacPoint &b) const;      // a != +-b, both finite
  void AddMixed(JacPoint *r, const JacPoint &a, const AffPoint &b) const;  // a != +-b, a finite
  void AddAny(JacPoint *r, const JacPoint &a, const JacPoint &b) const;    // every case
  void AddMixedAny(JacPoint *r, const JacPoint &a, const AffPoint &b) const;  // every case
  // k reduced modulo n (constant time) for the secret multiplications.
  void ReduceScalar(uint8_t out[32], const uint8_t k[32]) const;
  void MulBaseJac(JacPoint *r, const uint8_t k[32]) const;             // k below n
  void MulJac(JacPoint *r, const AffPoint &p, const uint8_t k[32]) const;  // k below n
  bool MulAddJac(JacPoint *r, const uint8_t u[32], const uint8_t px[32], const uint8_t py[32],
                 const uint8_t v[32]) const;
  bool ToAffineBytes(const JacPoint &p, uint8_t x[32], uint8_t y[32]) const;
  bool LoadPoint(AffPoint *p, const uint8_t x[32], const uint8_t y[32]) const;
  // Affine forms of finite points with one shared inversion; false when one is at infinity.
  bool ToAffineBatch(const std::vector<JacPoint> &jac, std::vector<AffPoint> *out) const;

  static constexpr int kGWindow = 10;  // wNAF window over the odd multiples of G (16 KiB)

  MontField fp_, fn_;
  Fe a_{}, b_{};  // Montgomery form
  bool a_is_minus_3_ = false;
  AffPoint g_{};
  // comb_[15 * i + j - 1] = j * 16^i * G, for the 64 nibbles i of a scalar and j = 1..15.
  std::vector<AffPoint> comb_;
  // g_odd_[i] = (2 i + 1) G for the wNAF digits of u in u G + v P.
  std::vector<AffPoint> g_odd_;
  BIGNUM *order_bn_ = nullptr;
  BIGNUM *p_bn_ = nullptr;
};

}  // namespace detail
}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM2_EC_H
