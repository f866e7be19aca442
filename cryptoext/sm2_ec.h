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

// BnToField writes a non-negative number of at most 32 bytes as a left-padded field.
inline bool BnToField(const BIGNUM *bn, uint8_t out[32]) {
  if (bn == nullptr || BN_is_negative(bn) || BN_num_bytes(bn) > 32) return false;
  return BN_bn2binpad(bn, out, 32) == 32;
}

// IsZeroField tells whether the len bytes at b are all zero, in time that does not depend on
// them.
inline bool IsZeroField(const uint8_t *b, size_t len) {
  uint8_t acc = 0;
  for (size_t i = 0; i < len; ++i) acc |= b[i];
  return acc == 0;
}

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
  // point at infinity). Constant time in k.
  bool MulBase(const uint8_t k[32], uint8_t x[32], uint8_t y[32]) const;
  // Mul: (x, y) = k P for a point P on the curve and any 32-byte k, taken modulo n; false
  // when P is not on the curve or k = 0 mod n. Constant time in k.
  bool Mul(const uint8_t px[32], const uint8_t py[32], const uint8_t k[32], uint8_t x[32],
           uint8_t y[32]) const;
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
