// SM2 key agreement (GB/T 32918.3). See sm2_kep.h.
#include "sm2_kep.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "error_mark.h"
#include "ossl_ptr.h"
#include "sm2_ec.h"
#include "sm2_params.h"
#include "sm_objects.h"
#include "wiped_memory.h"

namespace cryptoext {

namespace {

using detail::BnToField;
using detail::ErrorMark;
using detail::Fe;
using detail::SmCurve;

// A field element wiped when it goes out of scope.
struct SecretFe {
  Fe v{};
  ~SecretFe() { OPENSSL_cleanse(&v, sizeof v); }
};

// The key agreement runs on the two SM2 curves only (w = 127 is theirs).
const SmCurve *KepCurve(int curve_nid) {
  if (curve_nid != NID_ChinaSM2256 && curve_nid != NID_ChinaSM2TEST256) return nullptr;
  return SmCurve::Get(curve_nid);
}

// x bar = 2^127 + (x AND (2^127 - 1)) of a 32-byte field: bits 0..126 kept, bit 127 set, the
// rest cleared.
void XBarField(const u8 x[32], u8 out[32]) {
  std::memset(out, 0, 16);
  out[16] = static_cast<u8>(0x80 | (x[16] & 0x7F));
  std::memcpy(out + 17, x + 17, 15);
}

// Any 32-byte value reduced modulo the order n: values below 2^256 are below 2n on both SM2
// curves (n > 2^255), so one conditional subtraction does it, in fixed time.
void ScalarFromField(const SmCurve &curve, Fe *r, const u8 b[32]) {
  Fe t;
  detail::FeFromBytes(&t, b);
  curve.fn().ReduceOnce(r, t);
  OPENSSL_cleanse(&t, sizeof t);
}

// (a + b c) mod n for plain residues, in fixed time; the product is wiped.
void ScalarMulAdd(const SmCurve &curve, Fe *r, const Fe &a, const Fe &b, const Fe &c) {
  SecretFe bm, bc;
  curve.fn().ToMont(&bm.v, b);
  curve.fn().Mul(&bc.v, bm.v, c);  // Montgomery times plain gives plain
  curve.fn().Add(r, a, bc.v);
}

// S = PB + x2bar R2 (x2bar as a 32-byte field): every input is public. Both points must lie on
// the curve; false also when S is the point at infinity.
[[nodiscard]] bool PublicSum(const SmCurve &curve, const u8 xB[32], const u8 yB[32],
                             const u8 x2[32], const u8 y2[32], const u8 x2bar[32], u8 sx[32],
                             u8 sy[32]) {
  return curve.MulPlus(x2, y2, x2bar, xB, yB, sx, sy);
}

// V = k S for the secret scalar k (a residue modulo n), with the curve's fixed-time scalar
// multiplication. false when k = 0, which puts V at infinity and fails the agreement.
[[nodiscard]] bool SecretMul(const SmCurve &curve, const Fe &k, const u8 sx[32], const u8 sy[32],
                             u8 v[64]) {
  u8 kb[32] = {};
  const ScopedCleanse wipe_kb(kb, sizeof kb);
  detail::FeToBytes(kb, k);
  return curve.Mul(sx, sy, kb, v, v + 32);
}

// The key length in bits must be a whole, non-zero number of bytes: the KDF writes only whole
// bytes, so other lengths would lose their last bits (1 to 7 bits would give no key at all).
bool IsKeyLengthUsable(unsigned klen) { return klen != 0 && klen % 8 == 0; }

// GB/T 32918.3 A4..A8 (B3..B7) on validated fields; K goes to out. Wipes t, x1bar r, V and
// the KDF input on every path.
[[nodiscard]] bool KepFields(const SmCurve &curve, const u8 x1[32], const u8 r[32],
                             const u8 d[32], const u8 Z1[32], const u8 x2[32], const u8 y2[32],
                             const u8 xB[32], const u8 yB[32], const u8 Z2[32], unsigned klen,
                             u8 *out) {
  // S = PB + x2bar R2 first: it checks both peer points on the curve before any secret is
  // touched.
  u8 x2bar_field[32], sx[32], sy[32];
  XBarField(x2, x2bar_field);
  if (!PublicSum(curve, xB, yB, x2, y2, x2bar_field, sx, sy)) return false;

  u8 x1bar_field[32];
  XBarField(x1, x1bar_field);
  SecretFe rr, dd, t;
  Fe x1bar;
  ScalarFromField(curve, &rr.v, r);
  ScalarFromField(curve, &dd.v, d);
  detail::FeFromBytes(&x1bar, x1bar_field);  // below 2^128 < n
  ScalarMulAdd(curve, &t.v, dd.v, x1bar, rr.v);

  // The KDF input xV || yV || Z1 || Z2, with V written straight into it.
  u8 z[128] = {};
  const ScopedCleanse wipe_z(z, sizeof z);
  if (!SecretMul(curve, t.v, sx, sy, z)) return false;
  std::memcpy(z + 64, Z1, 32);
  std::memcpy(z + 96, Z2, 32);
  return _SM2_KDF(z, sizeof z, klen, out) == 1;
}

// Reason texts for the ECDH library, which OpenSSL 3 carries no texts for.
void LoadKepErrorStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    static ERR_STRING_DATA strings[] = {
        {ERR_PACK(ERR_LIB_ECDH, 0, kSm2KepReasonNoPrivateValue), "no private value"},
        {ERR_PACK(ERR_LIB_ECDH, 0, kSm2KepReasonPointArithmeticFailure),
         "point arithmetic failure"},
        {ERR_PACK(ERR_LIB_ECDH, 0, kSm2KepReasonKdfFailed), "KDF failed"},
        {0, nullptr}};
    ERR_load_strings(ERR_LIB_ECDH, strings);
  });
}

void RaiseKep(int reason) {
  LoadKepErrorStrings();
  ERR_raise(ERR_LIB_ECDH, reason);
}

// The affine coordinates of a point of the group; false for NULL or the point at infinity.
[[nodiscard]] bool ReadPoint(const EC_GROUP *group, const EC_POINT *p, BIGNUM *x, BIGNUM *y,
                             BN_CTX *ctx) {
  return p != nullptr && !EC_POINT_is_at_infinity(group, p) &&
         EC_POINT_get_affine_coordinates(group, p, x, y, ctx) == 1;
}

}  // namespace

int sm2kep_compute_key(u8 *out, unsigned klen, const EC_POINT *peerTemp,
                       const EC_POINT *peerStatic, const EC_KEY *ownTemp, const EC_KEY *ownStatic,
                       int initiator) {
  const BIGNUM *r = ownTemp != nullptr ? EC_KEY_get0_private_key(ownTemp) : nullptr;
  const BIGNUM *d = ownStatic != nullptr ? EC_KEY_get0_private_key(ownStatic) : nullptr;
  if (r == nullptr || d == nullptr) {
    RaiseKep(kSm2KepReasonNoPrivateValue);
    return 0;
  }
  BnCtxPtr ctx(BN_CTX_new());
  if (!ctx) return 0;
  BN_CTX_start(ctx.get());
  struct CtxEnd {
    BN_CTX *c;
    ~CtxEnd() { BN_CTX_end(c); }
  } end{ctx.get()};
  BIGNUM *x1 = BN_CTX_get(ctx.get()), *y1 = BN_CTX_get(ctx.get());
  BIGNUM *xa = BN_CTX_get(ctx.get()), *ya = BN_CTX_get(ctx.get());
  BIGNUM *x2 = BN_CTX_get(ctx.get()), *y2 = BN_CTX_get(ctx.get());
  BIGNUM *xb = BN_CTX_get(ctx.get()), *yb = BN_CTX_get(ctx.get());
  if (yb == nullptr) return 0;
  // Every point is read in the group of the own static key; the agreement itself then runs on
  // curve 920 and refuses points that are not on it.
  const EC_GROUP *group = EC_KEY_get0_group(ownStatic);
  const bool read = group != nullptr &&
                    ReadPoint(group, EC_KEY_get0_public_key(ownTemp), x1, y1, ctx.get()) &&
                    ReadPoint(group, EC_KEY_get0_public_key(ownStatic), xa, ya, ctx.get()) &&
                    ReadPoint(group, peerTemp, x2, y2, ctx.get()) &&
                    ReadPoint(group, peerStatic, xb, yb, ctx.get());
  if (!read) {
    RaiseKep(kSm2KepReasonPointArithmeticFailure);
    return 0;
  }
  u8 own_x[32], own_y[32], peer_x[32], peer_y[32], own_z[32], peer_z[32];
  if (!BnToField(xa, own_x) || !BnToField(ya, own_y) || !BnToField(xb, peer_x) ||
      !BnToField(yb, peer_y) || !_SM2_CalculateDefaultZValue(own_x, own_y, own_z) ||
      !_SM2_CalculateDefaultZValue(peer_x, peer_y, peer_z)) {
    return 0;
  }
  const u8 *za = initiator == 1 ? own_z : peer_z;
  const u8 *zb = initiator == 1 ? peer_z : own_z;
  if (!_SM2_KEP(NID_ChinaSM2256, x1, nullptr, r, nullptr, nullptr, d, za, x2, y2, xb, yb, zb,
                klen, out)) {
    RaiseKep(kSm2KepReasonKdfFailed);
    return 0;
  }
  return 1;
}

int _SM2_KEP(int curve_nid, const BIGNUM *x1, const BIGNUM * /*y1*/, const BIGNUM *r,
             const BIGNUM * /*unused1*/, const BIGNUM * /*unused2*/, const BIGNUM *d,
             const u8 Z1[32], const BIGNUM *x2, const BIGNUM *y2, const BIGNUM *xB,
             const BIGNUM *yB, const u8 Z2[32], unsigned klen, u8 *out) {
  if (Z1 == nullptr || Z2 == nullptr || out == nullptr || !IsKeyLengthUsable(klen)) return 0;
  ErrorMark mark;
  const SmCurve *curve = KepCurve(curve_nid);
  if (curve == nullptr) return 0;
  u8 fr[32] = {}, fd[32] = {};
  const ScopedCleanse wipe_fr(fr, sizeof fr), wipe_fd(fd, sizeof fd);
  u8 fx1[32], fx2[32], fy2[32], fxb[32], fyb[32];
  if (!BnToField(x1, fx1) || !BnToField(r, fr) || !BnToField(d, fd) ||
      !BnToField(x2, fx2) || !BnToField(y2, fy2) || !BnToField(xB, fxb) ||
      !BnToField(yB, fyb)) {
    return 0;
  }
  return KepFields(*curve, fx1, fr, fd, Z1, fx2, fy2, fxb, fyb, Z2, klen, out)
             ? 1
             : 0;
}

int _SM2_KEP_ex(int curve_nid, const u8 x1[32], const u8 y1[32], const u8 r[32],
                const u8 unused1[32], const u8 unused2[32], const u8 d[32], const u8 Z1[32],
                const u8 x2[32], const u8 y2[32], const u8 xB[32], const u8 yB[32],
                const u8 Z2[32], unsigned klen, u8 *out) {
  const u8 *fields[] = {x1, y1, r, unused1, unused2, d, x2, y2, xB, yB};
  for (const u8 *f : fields) {
    if (f == nullptr) return 0;
  }
  if (Z1 == nullptr || Z2 == nullptr || out == nullptr || !IsKeyLengthUsable(klen)) return 0;
  ErrorMark mark;
  const SmCurve *curve = KepCurve(curve_nid);
  if (curve == nullptr) return 0;
  return KepFields(*curve, x1, r, d, Z1, x2, y2, xB, yB, Z2, klen, out) ? 1 : 0;
}

int _SM2_generate_temp_keypair(BIGNUM *r, BIGNUM *x, BIGNUM *y, int curve_nid) {
  if (r == nullptr || x == nullptr || y == nullptr) return 0;
  ErrorMark mark;
  const SmCurve *curve = KepCurve(curve_nid);
  if (curve == nullptr) return 0;
  u8 fk[32] = {};
  const ScopedCleanse wipe_fk(fk, sizeof fk);
  u8 fx[32], fy[32];
  if (!detail::RandomScalar(curve->order(), 1, fk) || !curve->MulBase(fk, fx, fy)) return 0;
  if (!detail::SecretBytesToBn(fk, 32, r) || BN_bin2bn(fx, 32, x) == nullptr ||
      BN_bin2bn(fy, 32, y) == nullptr) {
    BN_clear(r);
    return 0;
  }
  return 1;
}

int _SM2_KEP_calculate_xDash(BIGNUM *out, const BIGNUM *x, unsigned w) {
  if (out == nullptr || x == nullptr || BN_is_negative(x) || w >= INT_MAX) return 0;
  ErrorMark mark;
  const int bits = static_cast<int>(w);
  if (BN_copy(out, x) == nullptr) return 0;
  if (BN_num_bits(out) > bits && !BN_mask_bits(out, bits)) return 0;
  return BN_set_bit(out, bits) ? 1 : 0;
}

int _SM2_BNBitAND(BIGNUM *out, const BIGNUM *a, const BIGNUM *b) {
  if (out == nullptr || a == nullptr || b == nullptr) return 0;
  ErrorMark mark;
  const int len = BN_num_bytes(a) < BN_num_bytes(b) ? BN_num_bytes(a) : BN_num_bytes(b);
  if (len == 0) {
    BN_zero(out);
    return 1;
  }
  // Both magnitudes as big-endian bytes of the shorter length: the longer one's higher bytes
  // meet zeros in the shorter and drop out.
  std::unique_ptr<u8[]> fa(new (std::nothrow) u8[len]), fb(new (std::nothrow) u8[len]);
  if (!fa || !fb) return 0;
  BnPtr ta(BN_dup(a)), tb(BN_dup(b));
  if (!ta || !tb) return 0;
  const int mask_bits = len * 8;
  if ((BN_num_bits(ta.get()) > mask_bits && !BN_mask_bits(ta.get(), mask_bits)) ||
      (BN_num_bits(tb.get()) > mask_bits && !BN_mask_bits(tb.get(), mask_bits)) ||
      BN_bn2binpad(ta.get(), fa.get(), len) != len ||
      BN_bn2binpad(tb.get(), fb.get(), len) != len) {
    return 0;
  }
  for (int i = 0; i < len; ++i) fa[i] &= fb[i];
  return BN_bin2bn(fa.get(), len, out) != nullptr ? 1 : 0;
}

int _SM2_KEP_calculate_t(BIGNUM *t, const BIGNUM *a, const BIGNUM *b, const BIGNUM *c,
                         const BIGNUM *n) {
  if (t == nullptr || a == nullptr || b == nullptr || c == nullptr || n == nullptr ||
      BN_is_negative(n) || BN_cmp(n, BN_value_one()) <= 0) {
    return 0;
  }
  ErrorMark mark;
  // The usual case, an odd n of at most 256 bits and a, b, c of at most 32 bytes each: the
  // field code's Montgomery arithmetic modulo n, in fixed time.
  {
    u8 fa[32], fb[32], fc[32], ft[32];
    const ScopedCleanse wipe_fa(fa, sizeof fa), wipe_fb(fb, sizeof fb), wipe_fc(fc, sizeof fc),
        wipe_ft(ft, sizeof ft);
    detail::MontField fn;
    if (BN_is_odd(n) && BN_num_bits(n) <= 256 && fn.Init(n) && BnToField(a, fa) &&
        BnToField(b, fb) && BnToField(c, fc)) {
      SecretFe am, bm, cm, bc;
      detail::FeFromBytes(&am.v, fa);
      detail::FeFromBytes(&bm.v, fb);
      detail::FeFromBytes(&cm.v, fc);
      // ToMont reduces any 256-bit value: a R mod n, and so on.
      fn.ToMont(&am.v, am.v);
      fn.ToMont(&bm.v, bm.v);
      fn.ToMont(&cm.v, cm.v);
      fn.Mul(&bc.v, bm.v, cm.v);
      fn.Add(&am.v, am.v, bc.v);
      fn.FromMont(&am.v, am.v);
      detail::FeToBytes(ft, am.v);
      return detail::SecretBytesToBn(ft, sizeof ft, t) ? 1 : 0;
    }
  }
  // Anything else (negative or longer numbers, an even or longer n): the library's numbers,
  // with its constant-time flags.
  BnCtxPtr ctx(BN_CTX_secure_new());
  SecretBnPtr ta(BN_dup(a)), tb(BN_dup(b)), tc(BN_dup(c)), bc(BN_secure_new()),
      sum(BN_secure_new());
  if (!ctx || !ta || !tb || !tc || !bc || !sum) return 0;
  for (BIGNUM *v : {ta.get(), tb.get(), tc.get(), bc.get(), sum.get()}) {
    BN_set_flags(v, BN_FLG_CONSTTIME);
  }
  if (!BN_mod_mul(bc.get(), tb.get(), tc.get(), n, ctx.get()) ||
      !BN_nnmod(ta.get(), ta.get(), n, ctx.get()) ||
      !BN_mod_add(sum.get(), ta.get(), bc.get(), n, ctx.get())) {
    return 0;
  }
  return BN_copy(t, sum.get()) != nullptr ? 1 : 0;
}

int _SM2_KEP_calculate_point_V(BIGNUM *xV, BIGNUM *yV, const BIGNUM *xB, const BIGNUM *yB,
                               const BIGNUM *x2, const BIGNUM *y2, const BIGNUM *h,
                               const BIGNUM *t, const BIGNUM *x2bar, int curve_nid) {
  if (xV == nullptr || yV == nullptr) return 0;
  ErrorMark mark;
  const SmCurve *curve = KepCurve(curve_nid);
  if (curve == nullptr) return 0;
  u8 fxb[32], fyb[32], fx2[32], fy2[32], fh[32], fx2bar[32], sx[32], sy[32];
  u8 ft[32] = {};
  const ScopedCleanse wipe_ft(ft, sizeof ft);
  if (!BnToField(xB, fxb) || !BnToField(yB, fyb) || !BnToField(x2, fx2) ||
      !BnToField(y2, fy2) || !BnToField(h, fh) || !BnToField(t, ft) ||
      !BnToField(x2bar, fx2bar) || !PublicSum(*curve, fxb, fyb, fx2, fy2, fx2bar, sx, sy)) {
    return 0;
  }
  // k = h t mod n in fixed time.
  SecretFe hh, tt, k;
  const Fe zero{};
  ScalarFromField(*curve, &hh.v, fh);
  ScalarFromField(*curve, &tt.v, ft);
  ScalarMulAdd(*curve, &k.v, zero, hh.v, tt.v);
  u8 v[64] = {};
  const ScopedCleanse wipe_v(v, sizeof v);
  if (!SecretMul(*curve, k.v, sx, sy, v)) return 0;
  // V is as secret as the key it gives.
  if (!detail::SecretBytesToBn(v, 32, xV) || !detail::SecretBytesToBn(v + 32, 32, yV)) {
    BN_clear(xV);
    return 0;
  }
  return 1;
}

int _SM2_log2n(const BIGNUM *n, unsigned *k) {
  if (k == nullptr) return 0;
  *k = 1;
  if (n == nullptr || BN_is_negative(n) || BN_cmp(n, BN_value_one()) <= 0) return 0;
  ErrorMark mark;
  BnPtr m(BN_dup(n));
  if (!m || !BN_sub_word(m.get(), 1)) return 0;
  // 2^k >= n exactly when k >= the bit length of n - 1.
  const int bits = BN_num_bits(m.get());
  *k = static_cast<unsigned>(bits < 1 ? 1 : bits);
  return 1;
}

int _SM2_CalculateZValue_byCurve(int curve_nid, const u8 *id, unsigned idlen, const BIGNUM *xA,
                                 const BIGNUM *yA, u8 Z[32]) {
  if (curve_nid != NID_ChinaSM2256 && curve_nid != NID_ChinaSM2TEST256) return 0;
  const detail::SmCurveParams *params = detail::FindSmCurveParams(curve_nid);
  if (params == nullptr) return 0;
  BnPtr a = BnFromHex(params->a), b = BnFromHex(params->b), gx = BnFromHex(params->gx),
        gy = BnFromHex(params->gy);
  if (!a || !b || !gx || !gy) return 0;
  return _SM2_CalculateZValue(id, idlen, a.get(), b.get(), gx.get(), gy.get(), xA, yA, Z);
}

int _SM2_CalculateZValue_byCurve_ex(int curve_nid, const u8 *id, unsigned idlen,
                                    const u8 xA[32], const u8 yA[32], u8 Z[32]) {
  if (xA == nullptr || yA == nullptr) return 0;
  BnPtr x(BN_bin2bn(xA, 32, nullptr)), y(BN_bin2bn(yA, 32, nullptr));
  if (!x || !y) return 0;
  return _SM2_CalculateZValue_byCurve(curve_nid, id, idlen, x.get(), y.get(), Z);
}

}  // namespace cryptoext
