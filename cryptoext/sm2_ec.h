// Arithmetic on the two SM2 curves (920 and 921) for the SM2 routines: 256-bit Montgomery
// field arithmetic on four 64-bit limbs, Jacobian points, a precomputed comb for multiples of
// the generator and a fixed-window ladder for other points. Secret scalars go through code
// whose memory accesses and branches do not depend on them. Internal to cryptoext.
#ifndef VESK_CRYPTOEXT_SM2_EC_H
#define VESK_CRYPTOEXT_SM2_EC_H

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cryptoext {
namespace detail {

// A residue as four little-endian 64-bit limbs.
struct Fe {
  uint64_t v[4];
};

// Arithmetic modulo an odd number m < 2^256 in Montgomery form (R = 2^256). Every operation
// takes and gives fully reduced values and runs in time independent of the values.
class MontField {
 public:
  bool Init(const BIGNUM *m);
  void Mul(Fe *r, const Fe &a, const Fe &b) const;  // a * b / R
  void Sqr(Fe *r, const Fe &a) const { Mul(r, a, a); }
  void Add(Fe *r, const Fe &a, const Fe &b) const;
  void Sub(Fe *r, const Fe &a, const Fe &b) const;
  void ToMont(Fe *r, const Fe &a) const { Mul(r, a, rr_); }
  void FromMont(Fe *r, const Fe &a) const;
  // Inv: a^(m - 2) in Montgomery form, the inverse when m is prime (0 gives 0).
  void Inv(Fe *r, const Fe &a) const;
  // ReduceOnce maps a value below 2m into [0, m).
  void ReduceOnce(Fe *r, const Fe &a) const;
  const Fe &one() const { return one_; }  // 1 in Montgomery form
  const Fe &modulus() const { return m_; }

 private:
  Fe m_{};
  Fe rr_{};   // R^2 mod m
  Fe one_{};  // R mod m
  Fe exp_inv_{};
  uint64_t m0inv_ = 0;  // -m^-1 mod 2^64
};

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
  // MulBase: (x, y) = k G for k in [1, n - 1]; constant time in k.
  bool MulBase(const uint8_t k[32], uint8_t x[32], uint8_t y[32]) const;
  // Mul: (x, y) = k P for a point P on the curve and k in [1, n - 1]; constant time in k.
  bool Mul(const uint8_t px[32], const uint8_t py[32], const uint8_t k[32], uint8_t x[32],
           uint8_t y[32]) const;
  // MulAddX: x = the x coordinate of u G + v P, for P on the curve and u, v in [1, n - 1].
  // false when the sum is the point at infinity.
  bool MulAddX(const uint8_t u[32], const uint8_t px[32], const uint8_t py[32],
               const uint8_t v[32], uint8_t x[32]) const;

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
  void MulBaseJac(JacPoint *r, const uint8_t k[32]) const;
  void MulJac(JacPoint *r, const AffPoint &p, const uint8_t k[32]) const;
  bool ToAffineBytes(const JacPoint &p, uint8_t x[32], uint8_t y[32]) const;
  bool LoadPoint(AffPoint *p, const uint8_t x[32], const uint8_t y[32]) const;

  MontField fp_, fn_;
  Fe a_{}, b_{};  // Montgomery form
  bool a_is_minus_3_ = false;
  AffPoint g_{};
  // comb_[15 * i + j - 1] = j * 16^i * G, for the 64 nibbles i of a scalar and j = 1..15.
  std::vector<AffPoint> comb_;
  BIGNUM *order_bn_ = nullptr;
  BIGNUM *p_bn_ = nullptr;
};

}  // namespace detail
}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM2_EC_H
