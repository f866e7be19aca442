// SM2 signature, Z value, KDF and encryption. See sm2.h.
#include "sm2.h"

#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <new>

#include "error_mark.h"
#include "ossl_ptr.h"
#include "sm2_ec.h"
#include "sm2_params.h"
#include "sm3.h"
#include "sm_objects.h"
#include "wiped_memory.h"

namespace cryptoext {

const u8 kSm2DefaultUserId[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                  '1', '2', '3', '4', '5', '6', '7', '8'};

namespace {

using detail::BnToField;
using detail::Declassify;
using detail::ErrorMark;
using detail::Fe;
using detail::SmCurve;
using detail::ZeroBytesMask;

// Declared first in a routine that computes with secrets, so that it goes last: wipes the
// frames of what the routine called once everything else is done.
struct CalleeFramesWipe {
  CalleeFramesWipe() = default;
  ~CalleeFramesWipe() { WipeCalleeFrames(); }
  CalleeFramesWipe(const CalleeFramesWipe &) = delete;
  CalleeFramesWipe &operator=(const CalleeFramesWipe &) = delete;
};

// Signing and verification run on 920 and 921 only.
bool IsSmSignCurve(int nid) { return (nid & ~1) == NID_ChinaSM2256; }

// Scalar arithmetic modulo n with the curve's Montgomery field for n.
struct ScalarOps {
  const detail::MontField &fn;
  // Any 32-byte value, reduced modulo n: values below 2^256 are below 2n for both SM2 curves
  // (n > 2^255), so one conditional subtraction does it.
  void FromBytes(Fe *r, const u8 b[32]) const {
    Fe t;
    detail::FeFromBytes(&t, b);
    fn.ReduceOnce(r, t);
  }
  void MulPlain(Fe *r, const Fe &a, const Fe &b) const {  // a * b mod n, plain in and out
    Fe am;
    fn.ToMont(&am, a);
    fn.Mul(r, am, b);
    OPENSSL_cleanse(&am, sizeof am);
  }
};

// The fast arithmetic of a signing curve (920 or 921); raises EC_R_INVALID_CURVE when it
// cannot be had.
const SmCurve *SignCurve(int nid) {
  const SmCurve *curve = SmCurve::Get(nid);
  if (curve == nullptr) ERR_raise(ERR_LIB_EC, EC_R_INVALID_CURVE);
  return curve;
}

enum class SignError { kNone, kRandom, kInternal };

// GB/T 32918.2 A3..A7 on validated fields: e any 32-byte value, d in [1, n - 2]. On failure
// raises EC_R_RANDOM_NUMBER_GENERATION_FAILED when the random source failed, ERR_R_EC_LIB
// otherwise. Out of line, for the constant-time check's allow list (Declassify).
__attribute__((noinline)) bool SignFields(const SmCurve &curve, const u8 e_bytes[32],
                                          const u8 d_bytes[32], u8 r_out[32], u8 s_out[32]) {
  const ScalarOps ops{curve.fn()};
  const Fe one_plain = {{1, 0, 0, 0}};
  Fe e, d, dp1, dp1_inv;
  ops.FromBytes(&e, e_bytes);
  detail::FeFromBytes(&d, d_bytes);
  curve.fn().Add(&dp1, d, one_plain);
  curve.fn().ToMont(&dp1, dp1);
  curve.fn().Inv(&dp1_inv, dp1);  // (1 + d)^-1 in Montgomery form
  SignError result = SignError::kInternal;
  // Each round fails with probability about 3/n; the bound only guards against a broken
  // random source. A round that is drawn again shows only that its nonce was unusable.
  for (int attempt = 0; attempt < 64; ++attempt) {
    u8 k_bytes[32];
    const ScopedCleanse wipe_k_bytes(k_bytes, sizeof k_bytes);
    u8 x1_bytes[32];
    const ScopedCleanse wipe_x1_bytes(x1_bytes, sizeof x1_bytes);
    if (!detail::RandomScalar(curve.order(), 1, k_bytes)) {
      result = SignError::kRandom;
      break;
    }
    if (!curve.MulBase(k_bytes, x1_bytes, nullptr)) continue;
    Fe k, x1, r, rk, rd, t, s;
    detail::FeFromBytes(&k, k_bytes);
    ops.FromBytes(&x1, x1_bytes);
    curve.fn().Add(&r, e, x1);
    curve.fn().Add(&rk, r, k);
    // r is published; r + k = n would make s independent of k.
    bool retry = Declassify(detail::FeZeroMask(r) | detail::FeZeroMask(rk));
    if (!retry) {
      ops.MulPlain(&rd, r, d);
      curve.fn().Sub(&t, k, rd);
      curve.fn().Mul(&s, dp1_inv, t);  // Montgomery times plain gives plain
      retry = Declassify(detail::FeZeroMask(s));  // s is published too
      if (!retry) {
        detail::FeToBytes(r_out, r);
        detail::FeToBytes(s_out, s);
        result = SignError::kNone;
      }
    }
    // r and s are public: k, r + k, r d and k - r d each give d away with them.
    OPENSSL_cleanse(&k, sizeof k);
    OPENSSL_cleanse(&rk, sizeof rk);
    OPENSSL_cleanse(&rd, sizeof rd);
    OPENSSL_cleanse(&t, sizeof t);
    if (!retry) break;
  }
  OPENSSL_cleanse(&d, sizeof d);
  OPENSSL_cleanse(&dp1, sizeof dp1);
  OPENSSL_cleanse(&dp1_inv, sizeof dp1_inv);
  switch (result) {
    case SignError::kNone:
      return true;
    case SignError::kRandom:
      ERR_raise(ERR_LIB_ECDSA, EC_R_RANDOM_NUMBER_GENERATION_FAILED);
      return false;
    case SignError::kInternal:
      break;
  }
  ERR_raise(ERR_LIB_ECDSA, ERR_R_EC_LIB);
  return false;
}

// GB/T 32918.2 B3..B7 on fields: r and s already checked to lie in [1, n - 1]. R = (e + x1)
// mod n equals r exactly when x1 mod n equals (r - e) mod n, which the curve checks on the
// projective sum without making it affine.
bool VerifyFields(const SmCurve &curve, const u8 r_bytes[32], const u8 s_bytes[32],
                  const u8 px[32], const u8 py[32], const u8 e_bytes[32]) {
  const ScalarOps ops{curve.fn()};
  Fe r, s, e, t, c;
  detail::FeFromBytes(&r, r_bytes);
  detail::FeFromBytes(&s, s_bytes);
  ops.FromBytes(&e, e_bytes);
  curve.fn().Add(&t, r, s);
  if (detail::FeIsZero(t)) return false;
  curve.fn().Sub(&c, r, e);
  u8 t_bytes[32], c_bytes[32];
  detail::FeToBytes(t_bytes, t);
  detail::FeToBytes(c_bytes, c);
  return curve.MulAddXModNIs(s_bytes, px, py, t_bytes, c_bytes);
}

// All ones when 1 <= d <= n - w (w = 1 or 2), in constant time.
uint64_t PrivateKeyInRangeMask(const Fe &n, uint64_t w, const Fe &d) {
  Fe limit = n;
  limit.v[0] -= w - 1;  // n is odd and far above w: no borrow
  return ~detail::FeZeroMask(d) & detail::FeLessMask(d, limit);
}

// Checks 1 <= d <= n - 2 for a 32-byte field. A key that is refused makes the operation fail,
// so the answer is public. Out of line, like SignFields, for the constant-time check's allow
// list (Declassify), and answered before the wipe, so that Declassify is called from here.
__attribute__((noinline)) bool IsValidPrivateField(const SmCurve &curve, const u8 d[32]) {
  Fe v;
  detail::FeFromBytes(&v, d);
  const bool valid = Declassify(PrivateKeyInRangeMask(curve.fn().modulus(), 2, v));
  OPENSSL_cleanse(&v, sizeof v);
  return valid;
}

// Checks 1 <= x <= n - 1 for a 32-byte field.
bool IsValidScalarField(const SmCurve &curve, const u8 x[32]) {
  Fe v;
  detail::FeFromBytes(&v, x);
  return !detail::FeIsZero(v) && detail::FeLessThan(v, curve.fn().modulus());
}

// e as a 32-byte field: numbers of up to 32 bytes as they are (reduced later), longer or
// negative ones reduced modulo n first.
bool HashToField(const SmCurve &curve, const BIGNUM *e, u8 out[32]) {
  if (BnToField(e, out)) return true;
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr t(BN_new());
  return ctx && t && BN_nnmod(t.get(), e, curve.order(), ctx.get()) && BnToField(t.get(), out);
}

// ---------------------------------------------------------------------------------------
// Curve access for key generation, point checks and encryption: the SM2 curves through the
// fast arithmetic, any other prime curve through the library's EC code.

class CurveOps {
 public:
  virtual ~CurveOps() = default;
  virtual const BIGNUM *order() const = 0;
  virtual bool IsOnCurve(const u8 x[32], const u8 y[32]) = 0;
  // k G for k in [1, n - 1].
  virtual bool MulBase(const u8 k[32], u8 x[32], u8 y[32]) = 0;
  // k P for a point P on the curve whose multiple by the cofactor is not at infinity.
  virtual bool Mul(const u8 px[32], const u8 py[32], const u8 k[32], u8 x[32], u8 y[32]) = 0;
};

class FastCurveOps : public CurveOps {
 public:
  explicit FastCurveOps(const SmCurve &curve) : curve_(curve) {}
  const BIGNUM *order() const override { return curve_.order(); }
  bool IsOnCurve(const u8 x[32], const u8 y[32]) override { return curve_.IsOnCurve(x, y); }
  bool MulBase(const u8 k[32], u8 x[32], u8 y[32]) override { return curve_.MulBase(k, x, y); }
  bool Mul(const u8 px[32], const u8 py[32], const u8 k[32], u8 x[32], u8 y[32]) override {
    return curve_.Mul(px, py, k, x, y);  // cofactor 1: every point of the curve qualifies
  }

 private:
  const SmCurve &curve_;
};

class LibraryCurveOps : public CurveOps {
 public:
  // Takes ownership of group.
  LibraryCurveOps(EC_GROUP *group, BN_CTX *ctx) : group_(group), ctx_(ctx) {}
  bool Usable() {
    if (!group_ || !ctx_) return false;
    p_.reset(BN_new());
    if (!p_ || !EC_GROUP_get_curve(group_.get(), p_.get(), nullptr, nullptr, ctx_.get())) {
      return false;
    }
    const BIGNUM *n = EC_GROUP_get0_order(group_.get());
    return BN_num_bytes(p_.get()) <= 32 && n != nullptr && BN_num_bytes(n) <= 32 &&
           BN_cmp(n, BN_value_one()) > 0;
  }
  const BIGNUM *order() const override { return EC_GROUP_get0_order(group_.get()); }
  bool IsOnCurve(const u8 x[32], const u8 y[32]) override {
    SecretEcPointPtr p(EC_POINT_new(group_.get()));
    return p && SetPoint(p.get(), x, y);
  }
  bool MulBase(const u8 k[32], u8 x[32], u8 y[32]) override {
    return MulPoint(nullptr, k, x, y);
  }
  bool Mul(const u8 px[32], const u8 py[32], const u8 k[32], u8 x[32], u8 y[32]) override {
    SecretEcPointPtr p(EC_POINT_new(group_.get()));
    if (!p || !SetPoint(p.get(), px, py)) return false;
    const BIGNUM *h = EC_GROUP_get0_cofactor(group_.get());
    if (h != nullptr && !BN_is_one(h)) {
      SecretEcPointPtr hp(EC_POINT_new(group_.get()));
      if (!hp || !EC_POINT_mul(group_.get(), hp.get(), nullptr, p.get(), h, ctx_.get()) ||
          EC_POINT_is_at_infinity(group_.get(), hp.get())) {
        return false;
      }
    }
    return MulPoint(p.get(), k, x, y);
  }

 private:
  bool SetPoint(EC_POINT *p, const u8 x[32], const u8 y[32]) {
    BnPtr bx(BN_bin2bn(x, 32, nullptr)), by(BN_bin2bn(y, 32, nullptr));
    return bx && by && BN_cmp(bx.get(), p_.get()) < 0 && BN_cmp(by.get(), p_.get()) < 0 &&
           EC_POINT_set_affine_coordinates(group_.get(), p, bx.get(), by.get(), ctx_.get()) &&
           EC_POINT_is_on_curve(group_.get(), p, ctx_.get()) == 1;
  }
  bool MulPoint(const EC_POINT *p, const u8 k[32], u8 x[32], u8 y[32]) {
    SecretBnPtr bk(BN_secure_new());
    SecretEcPointPtr r(EC_POINT_new(group_.get()));
    SecretBnPtr bx(BN_secure_new()), by(BN_secure_new());
    if (!bk || !r || !bx || !by || !detail::SecretBytesToBn(k, 32, bk.get())) return false;
    const bool ok = p == nullptr
                        ? EC_POINT_mul(group_.get(), r.get(), bk.get(), nullptr, nullptr, ctx_.get())
                        : EC_POINT_mul(group_.get(), r.get(), nullptr, p, bk.get(), ctx_.get());
    return ok && !EC_POINT_is_at_infinity(group_.get(), r.get()) &&
           EC_POINT_get_affine_coordinates(group_.get(), r.get(), bx.get(), by.get(), ctx_.get()) &&
           BnToField(bx.get(), x) && BnToField(by.get(), y);
  }

  EcGroupPtr group_;
  BnCtxPtr ctx_;
  BnPtr p_;  // the field prime, set by Usable
};

// The curve operations of a curve number, or nullptr. Library failures leave no entries on the
// error queue (the caller holds an error mark).
std::unique_ptr<CurveOps> OpsForCurve(int curve_nid) {
  if (const SmCurve *curve = SmCurve::Get(curve_nid)) {
    return std::unique_ptr<CurveOps>(new (std::nothrow) FastCurveOps(*curve));
  }
  if (curve_nid == NID_ChinaSM2256 || curve_nid == NID_ChinaSM2TEST256) return nullptr;
  EcGroupPtr group(EcGroupNewByCurveName(curve_nid));
  if (!group || EC_GROUP_get_field_type(group.get()) != NID_X9_62_prime_field) return nullptr;
  BnCtxPtr ctx(BN_CTX_new());
  std::unique_ptr<LibraryCurveOps> ops(new (std::nothrow) LibraryCurveOps(group.get(), ctx.get()));
  if (!ops) return nullptr;
  static_cast<void>(group.release());  // now owned by ops
  static_cast<void>(ctx.release());
  if (!ops->Usable()) return nullptr;
  return ops;
}

// SM3 over the concatenation of up to three parts.
void Sm3Of(const u8 *a, size_t alen, const u8 *b, size_t blen, const u8 *c, size_t clen,
           u8 out[32]) {
  SM3_CTX ctx;
  SM3_Init(&ctx);
  SM3_Update(&ctx, a, alen);
  if (blen > 0) SM3_Update(&ctx, b, blen);
  if (clen > 0) SM3_Update(&ctx, c, clen);
  SM3_Final(out, &ctx);
  OPENSSL_cleanse(&ctx, sizeof ctx);
}

}  // namespace

int _SM2_point_is_on_curve(const BIGNUM *x, const BIGNUM *y, int curve_nid) {
  if (x == nullptr || y == nullptr) return 0;
  ErrorMark mark;
  u8 fx[32], fy[32];
  if (!BnToField(x, fx) || !BnToField(y, fy)) return 0;
  std::unique_ptr<CurveOps> ops = OpsForCurve(curve_nid);
  return ops && ops->IsOnCurve(fx, fy) ? 1 : 0;
}

int _SM2_generate_key(BIGNUM *d, BIGNUM *x, BIGNUM *y, int curve_nid) {
  if (d == nullptr || x == nullptr || y == nullptr) return 0;
  const CalleeFramesWipe wipe_frames;
  ErrorMark mark;
  std::unique_ptr<CurveOps> ops = OpsForCurve(curve_nid);
  if (!ops) return 0;
  u8 fd[32];
  const ScopedCleanse wipe_fd(fd, sizeof fd);
  u8 fx[32], fy[32];
  if (!detail::RandomScalar(ops->order(), 2, fd) || !ops->MulBase(fd, fx, fy)) return 0;
  if (!detail::SecretBytesToBn(fd, 32, d) || BN_bin2bn(fx, 32, x) == nullptr ||
      BN_bin2bn(fy, 32, y) == nullptr) {
    BN_clear(d);
    return 0;
  }
  return 1;
}

int _SM2_generate_keypair(u8 d[32], u8 x[32], u8 y[32]) {
  if (d == nullptr || x == nullptr || y == nullptr) return 0;
  const CalleeFramesWipe wipe_frames;
  ErrorMark mark;
  const SmCurve *curve = SmCurve::Get(NID_ChinaSM2256);
  if (curve == nullptr) return 0;
  u8 fd[32];
  const ScopedCleanse wipe_fd(fd, sizeof fd);
  u8 fx[32], fy[32];
  if (!detail::RandomScalar(curve->order(), 2, fd) || !curve->MulBase(fd, fx, fy)) return 0;
  std::memcpy(d, fd, 32);
  std::memcpy(x, fx, 32);
  std::memcpy(y, fy, 32);
  return 1;
}

ECDSA_SIG *_SM2_sign(const BIGNUM *e, const BIGNUM *d, int curve_nid) {
  if (e == nullptr || d == nullptr || !IsSmSignCurve(curve_nid)) {
    ERR_raise(ERR_LIB_ECDSA, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  const SmCurve *curve = SignCurve(curve_nid);
  if (curve == nullptr) return nullptr;
  const CalleeFramesWipe wipe_frames;
  u8 fd[32];
  const ScopedCleanse wipe_fd(fd, sizeof fd);
  u8 fe[32], fr[32], fs[32];
  if (!BnToField(d, fd) || !IsValidPrivateField(*curve, fd)) {
    ERR_raise(ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY);
    return nullptr;
  }
  if (!HashToField(*curve, e, fe)) {
    ERR_raise(ERR_LIB_ECDSA, ERR_R_BN_LIB);
    return nullptr;
  }
  if (!SignFields(*curve, fe, fd, fr, fs)) return nullptr;
  EcdsaSigPtr sig(ECDSA_SIG_new());
  BnPtr r(BN_bin2bn(fr, 32, nullptr)), s(BN_bin2bn(fs, 32, nullptr));
  if (!sig || !r || !s) {
    ERR_raise(ERR_LIB_ECDSA, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  ECDSA_SIG_set0(sig.get(), r.release(), s.release());
  return sig.release();
}

int _SM2_verify(const ECDSA_SIG *sig, const BIGNUM *xA, const BIGNUM *yA, const BIGNUM *e,
                int curve_nid) {
  if (sig == nullptr || xA == nullptr || yA == nullptr || e == nullptr ||
      !IsSmSignCurve(curve_nid)) {
    ERR_raise(ERR_LIB_ECDSA, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const SmCurve *curve = SignCurve(curve_nid);
  if (curve == nullptr) return 0;
  const BIGNUM *r = nullptr, *s = nullptr;
  ECDSA_SIG_get0(sig, &r, &s);
  u8 fr[32], fs[32], fx[32], fy[32], fe[32];
  if (r == nullptr || s == nullptr || !BnToField(r, fr) || !BnToField(s, fs) ||
      !IsValidScalarField(*curve, fr) || !IsValidScalarField(*curve, fs)) {
    ERR_raise(ERR_LIB_ECDSA, ERR_R_EC_LIB);
    return 0;
  }
  if (!BnToField(xA, fx) || !BnToField(yA, fy) || !curve->IsOnCurve(fx, fy)) {
    ERR_raise(ERR_LIB_EC, EC_R_POINT_IS_NOT_ON_CURVE);
    return 0;
  }
  if (!HashToField(*curve, e, fe)) {
    ERR_raise(ERR_LIB_ECDSA, ERR_R_BN_LIB);
    return 0;
  }
  if (!VerifyFields(*curve, fr, fs, fx, fy, fe)) {
    ERR_raise(ERR_LIB_ECDSA, ERR_R_EC_LIB);
    return 0;
  }
  return 1;
}

int _SM2_sign_ex(const u8 e[32], const u8 d[32], u8 r[32], u8 s[32]) {
  if (e == nullptr || d == nullptr || r == nullptr || s == nullptr) {
    ERR_raise(ERR_LIB_ECDSA, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const SmCurve *curve = SignCurve(NID_ChinaSM2256);
  if (curve == nullptr) return 0;
  const CalleeFramesWipe wipe_frames;
  if (!IsValidPrivateField(*curve, d)) {
    ERR_raise(ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY);
    return 0;
  }
  u8 fr[32], fs[32];
  if (!SignFields(*curve, e, d, fr, fs)) return 0;
  std::memcpy(r, fr, 32);
  std::memcpy(s, fs, 32);
  return 1;
}

int _SM2_verify_ex(const u8 r[32], const u8 s[32], const u8 xA[32], const u8 yA[32],
                   const u8 e[32]) {
  if (r == nullptr || s == nullptr || xA == nullptr || yA == nullptr || e == nullptr) {
    ERR_raise(ERR_LIB_ECDSA, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const SmCurve *curve = SignCurve(NID_ChinaSM2256);
  if (curve == nullptr) return 0;
  if (!IsValidScalarField(*curve, r) || !IsValidScalarField(*curve, s)) {
    ERR_raise(ERR_LIB_ECDSA, ERR_R_EC_LIB);
    return 0;
  }
  if (!curve->IsOnCurve(xA, yA)) {
    ERR_raise(ERR_LIB_EC, EC_R_POINT_IS_NOT_ON_CURVE);
    return 0;
  }
  if (!VerifyFields(*curve, r, s, xA, yA, e)) {
    ERR_raise(ERR_LIB_ECDSA, ERR_R_EC_LIB);
    return 0;
  }
  return 1;
}

int Sm2PrivateKeyMatchesPublicKey(const u8 d[32], const u8 x[32], const u8 y[32]) {
  if (d == nullptr || x == nullptr || y == nullptr) return 0;
  const SmCurve *curve = SmCurve::Get(NID_ChinaSM2256);
  if (curve == nullptr) return 0;
  const CalleeFramesWipe wipe_frames;
  u8 gx[32], gy[32];
  const ScopedCleanse wipe_gx(gx, sizeof gx), wipe_gy(gy, sizeof gy);
  // d = 0 mod n puts d G at infinity; such a d is out of range as well.
  if (!curve->MulBase(d, gx, gy)) return 0;
  Fe dv, px, py, qx, qy;
  detail::FeFromBytes(&dv, d);
  detail::FeFromBytes(&px, gx);
  detail::FeFromBytes(&py, gy);
  detail::FeFromBytes(&qx, x);
  detail::FeFromBytes(&qy, y);
  const uint64_t match = PrivateKeyInRangeMask(curve->fn().modulus(), 1, dv) &
                         detail::FeEqualMask(px, qx) & detail::FeEqualMask(py, qy);
  const bool matches = Declassify(match);
  OPENSSL_cleanse(&dv, sizeof dv);
  OPENSSL_cleanse(&px, sizeof px);
  OPENSSL_cleanse(&py, sizeof py);
  return matches ? 1 : 0;
}

int _SM2_GetBNBytes(const BIGNUM *bn, u8 out[32]) {
  if (out == nullptr) return 0;
  std::memset(out, 0, 32);
  if (!BnToField(bn, out)) {
    std::memset(out, 0, 32);
    return 0;
  }
  return 1;
}

int _SM2_Bytes2BN(const u8 *bytes, unsigned len, BIGNUM *out) {
  if (bytes == nullptr || out == nullptr) return 0;
  const unsigned n = len > 32 ? 32 : len;
  if (n == 0) {
    BN_zero(out);
    return 1;
  }
  // Private keys come this way: no loop over their leading zero bytes.
  return detail::SecretBytesToBn(bytes, n, out) ? 1 : 0;
}

int _SM2_CalculateZValue(const u8 *id, unsigned idlen, const BIGNUM *a, const BIGNUM *b,
                         const BIGNUM *Gx, const BIGNUM *Gy, const BIGNUM *xA, const BIGNUM *yA,
                         u8 Z[32]) {
  if (Z == nullptr || (id == nullptr && idlen > 0) || idlen > kSm2MaxUserIdLength) return 0;
  u8 fields[6][32];
  const BIGNUM *numbers[6] = {a, b, Gx, Gy, xA, yA};
  for (int i = 0; i < 6; ++i) {
    if (!BnToField(numbers[i], fields[i])) return 0;
  }
  const unsigned entl = idlen * 8;
  const u8 entl_bytes[2] = {static_cast<u8>(entl >> 8), static_cast<u8>(entl)};
  Sm3Of(entl_bytes, 2, id, idlen, &fields[0][0], sizeof fields, Z);
  return 1;
}

int _SM2_CalculateDefaultZValue(const u8 xA[32], const u8 yA[32], u8 Z[32]) {
  if (xA == nullptr || yA == nullptr || Z == nullptr) return 0;
  const detail::SmCurveParams *params = detail::FindSmCurveParams(NID_ChinaSM2256);
  // ENTL || ID || a || b || Gx || Gy, then xA || yA.
  u8 prefix[2 + 16 + 4 * 32];
  prefix[0] = 0x00;
  prefix[1] = 0x80;
  std::memcpy(prefix + 2, kSm2DefaultUserId, 16);
  const char *hex[4] = {params->a, params->b, params->gx, params->gy};
  for (size_t i = 0; i < 4; ++i) {
    BnPtr bn = BnFromHex(hex[i]);
    if (!bn || !BnToField(bn.get(), prefix + 18 + 32 * i)) return 0;
  }
  u8 key[64];
  std::memcpy(key, xA, 32);
  std::memcpy(key + 32, yA, 32);
  Sm3Of(prefix, sizeof prefix, key, sizeof key, nullptr, 0, Z);
  return 1;
}

int _SM2_KDF(const u8 *Z, unsigned zlen, unsigned klen, u8 *out) {
  if (klen == 0 || out == nullptr || (Z == nullptr && zlen > 0)) return 0;
  const CalleeFramesWipe wipe_frames;
  const size_t out_len = klen / 8;
  const uint64_t blocks = (static_cast<uint64_t>(klen) + 255) / 256;
  SM3_CTX base, ctx;
  SM3_Init(&base);
  SM3_Update(&base, Z, zlen);
  u8 block[32];
  const ScopedCleanse wipe_block(block, sizeof block);
  size_t done = 0;
  for (uint64_t ct = 1; ct <= blocks; ++ct) {
    const u8 counter[4] = {static_cast<u8>(ct >> 24), static_cast<u8>(ct >> 16),
                           static_cast<u8>(ct >> 8), static_cast<u8>(ct)};
    ctx = base;
    SM3_Update(&ctx, counter, sizeof counter);
    SM3_Final(block, &ctx);
    const size_t take = out_len - done < 32 ? out_len - done : 32;
    std::memcpy(out + done, block, take);
    done += take;
  }
  OPENSSL_cleanse(&base, sizeof base);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return 1;
}

int _SM2_IsAllZero(const u8 *buf, int len) {
  if (len < 1) return 1;
  if (buf == nullptr) return 1;
  return static_cast<int>(ZeroBytesMask(buf, static_cast<size_t>(len)) & 1);
}

int _SM2_encrypt(int curve_nid, const u8 *M, unsigned mlen, const BIGNUM *xB, const BIGNUM *yB,
                 u8 *out) {
  if (M == nullptr || xB == nullptr || yB == nullptr || out == nullptr || mlen == 0 ||
      mlen > kSm2MaxMessageLength) {
    return 0;
  }
  const CalleeFramesWipe wipe_frames;
  ErrorMark mark;
  std::unique_ptr<CurveOps> ops = OpsForCurve(curve_nid);
  u8 px[32], py[32];
  if (!ops || !BnToField(xB, px) || !BnToField(yB, py) || !ops->IsOnCurve(px, py)) return 0;
  WipedBuffer t(mlen);
  if (t == nullptr) return 0;
  u8 x2y2[64];
  const ScopedCleanse wipe_x2y2(x2y2, sizeof x2y2);
  u8 c1[64], c3[32];
  bool done = false;
  for (int attempt = 0; attempt < 64 && !done; ++attempt) {
    u8 k[32];
    const ScopedCleanse wipe_k(k, sizeof k);
    if (!detail::RandomScalar(ops->order(), 1, k) || !ops->MulBase(k, c1, c1 + 32) ||
        !ops->Mul(px, py, k, x2y2, x2y2 + 32) || !_SM2_KDF(x2y2, 64, mlen * 8, t.get())) {
      return 0;
    }
    // An all-zero key stream would publish M: a new nonce is drawn.
    done = !Declassify(ZeroBytesMask(t.get(), t.size()));
  }
  if (!done) return 0;
  Sm3Of(x2y2, 32, M, mlen, x2y2 + 32, 32, c3);
  for (size_t i = 0; i < mlen; ++i) t.get()[i] ^= M[i];  // t now holds C2
  out[0] = 0x04;
  std::memmove(out + 65, t.get(), mlen);  // before the other fields: out may be M
  std::memcpy(out + 1, c1, 64);
  std::memcpy(out + 65 + mlen, c3, 32);
  return 1;
}

int _SM2_decrypt(int curve_nid, const u8 *cipher, unsigned clen, const BIGNUM *dB, u8 *out) {
  if (cipher == nullptr || dB == nullptr || out == nullptr) return 0;
  if (clen < kSm2CipherOverhead + 1) return 0;  // checked before the subtraction
  const unsigned mlen = clen - kSm2CipherOverhead;
  if (mlen > kSm2MaxMessageLength || cipher[0] != 0x04) return 0;
  const CalleeFramesWipe wipe_frames;
  ErrorMark mark;
  std::unique_ptr<CurveOps> ops = OpsForCurve(curve_nid);
  if (!ops) return 0;
  u8 d[32], n_bytes[32];
  const ScopedCleanse wipe_d(d, sizeof d);
  if (!BnToField(ops->order(), n_bytes) || !BnToField(dB, d)) return 0;
  Fe n, dv;
  detail::FeFromBytes(&n, n_bytes);
  detail::FeFromBytes(&dv, d);
  // 1 <= dB <= n - 2, compared on the field (a key that is refused fails the call).
  const bool valid = BN_is_odd(ops->order()) && Declassify(PrivateKeyInRangeMask(n, 2, dv));
  OPENSSL_cleanse(&dv, sizeof dv);
  if (!valid) return 0;
  const u8 *c1 = cipher + 1;
  const u8 *c2 = cipher + 65;
  const u8 *c3 = cipher + 65 + mlen;
  u8 x2y2[64];
  const ScopedCleanse wipe_x2y2(x2y2, sizeof x2y2);
  if (!ops->IsOnCurve(c1, c1 + 32) || !ops->Mul(c1, c1 + 32, d, x2y2, x2y2 + 32)) return 0;
  WipedBuffer plain(mlen);
  if (plain == nullptr) return 0;
  // An all-zero key stream and a check value that does not match both fail the call.
  if (!_SM2_KDF(x2y2, 64, mlen * 8, plain.get()) ||
      Declassify(ZeroBytesMask(plain.get(), plain.size()))) {
    return 0;
  }
  for (size_t i = 0; i < mlen; ++i) plain.get()[i] ^= c2[i];
  u8 u[32];
  Sm3Of(x2y2, 32, plain.get(), mlen, x2y2 + 32, 32, u);
  const uint64_t differs = static_cast<uint64_t>(static_cast<unsigned>(CRYPTO_memcmp(u, c3, 32)));
  if (Declassify(~detail::field::MaskIfZero(differs))) return 0;
  std::memmove(out, plain.get(), mlen);
  return 1;
}

}  // namespace cryptoext
