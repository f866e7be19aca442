// SM2 key agreement of GB/T 32918.3: two parties, each with a static and a temporary key pair,
// derive the same shared key K of klen bits. Only K is computed; the optional confirmation
// hashes S1, S2, SA and SB are not.
//
// The agreement runs on curve 920 (the SM2 recommended curve) and, through the low-level
// routines, on curve 921 (the standard's 256-bit example curve); every other curve number is
// refused. Numbers are the library's big numbers or 32-byte big-endian fields (the _ex forms);
// klen is in BITS and must be a non-zero multiple of 8 (a key of whole bytes: the KDF writes
// no partial byte, so any other length is refused); out receives klen / 8 bytes, for which the
// caller provides room.
//
// Party A (the initiator) uses x1 = RA.x, r = rA, d = dA, (x2, y2) = RB, (xB, yB) = PB; party B
// uses x1 = RB.x, r = rB, d = dB, (x2, y2) = RA, (xB, yB) = PA. Both pass Z1 = ZA (the
// initiator's Z) and Z2 = ZB, so that both derive K = KDF(xV || yV || ZA || ZB, klen).
//
// The secret scalar t = (d + x1bar r) mod n is computed with the curve's fixed-time Montgomery
// arithmetic and V = t S with its fixed-time scalar multiplication; t, x1bar r, V and the KDF
// input are wiped before the routines return. Secrets given as BIGNUMs are read as 32-byte
// fields (BN_bn2binpad), secrets handed out as BIGNUMs are written without BN_bin2bn's loop
// over leading zero bytes. All routines return 1 for success and 0 for failure; only
// sm2kep_compute_key pushes error entries.
#ifndef VESK_CRYPTOEXT_SM2_KEP_H
#define VESK_CRYPTOEXT_SM2_KEP_H

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "sm2.h"

namespace cryptoext {

// w = ceil(ceil(log2 n) / 2) - 1 for the 256-bit curves.
constexpr unsigned kSm2KepW = 127;

// Reasons that sm2kep_compute_key raises under the library's ECDH library (ERR_LIB_ECDH, 43);
// their texts are registered with the library on first use.
constexpr int kSm2KepReasonNoPrivateValue = 100;        // "no private value"
constexpr int kSm2KepReasonPointArithmeticFailure = 101;  // "point arithmetic failure"
constexpr int kSm2KepReasonKdfFailed = 102;             // "KDF failed"

// sm2kep_compute_key derives klen / 8 bytes of K into out on curve 920 with the default
// identity's Z values. ownTemp gives r and x1 (its private key and public x), ownStatic gives d
// and its public point for the own Z, peerTemp is R2 and peerStatic is PB (and gives the
// peer's Z). initiator is 1 for party A; any other value means party B. Failures push, under
// ERR_LIB_ECDH: no private value (an own key without private key or a NULL key), point
// arithmetic failure (a point or public key missing, at infinity or unreadable), KDF failed
// (the agreement fails: a peer point that is not on curve 920, V at infinity, klen 0 or not a
// multiple of 8, or out NULL). A coordinate longer than 32 bytes or a failed allocation returns 0 without an entry.
int sm2kep_compute_key(u8 *out, unsigned klen, const EC_POINT *peerTemp,
                       const EC_POINT *peerStatic, const EC_KEY *ownTemp, const EC_KEY *ownStatic,
                       int initiator);

// _SM2_KEP: K = KDF(xV || yV || Z1 || Z2, klen) with V = t (PB + x2bar R2),
// t = (d + x1bar r) mod n, on curve 920 or 921. y1, unused1 and unused2 are not read (they may
// be NULL). Fails when R2 = (x2, y2) or PB = (xB, yB) is not a point of the curve, when V is
// the point at infinity (t = 0 included), for NULL arguments, numbers that are negative or
// longer than 32 bytes, klen 0 or not a multiple of 8, and other curves.
int _SM2_KEP(int curve_nid, const BIGNUM *x1, const BIGNUM *y1, const BIGNUM *r,
             const BIGNUM *unused1, const BIGNUM *unused2, const BIGNUM *d, const u8 Z1[32],
             const BIGNUM *x2, const BIGNUM *y2, const BIGNUM *xB, const BIGNUM *yB,
             const u8 Z2[32], unsigned klen, u8 *out);

// _SM2_KEP_ex is _SM2_KEP on 32-byte fields; all ten fields must be present (non-NULL), the
// three unused ones included; klen as for _SM2_KEP.
int _SM2_KEP_ex(int curve_nid, const u8 x1[32], const u8 y1[32], const u8 r[32],
                const u8 unused1[32], const u8 unused2[32], const u8 d[32], const u8 Z1[32],
                const u8 x2[32], const u8 y2[32], const u8 xB[32], const u8 yB[32],
                const u8 Z2[32], unsigned klen, u8 *out);

// _SM2_generate_temp_keypair: r uniform in [1, n - 1] and (x, y) = r G on curve 920 or 921.
// r, x and y are caller-allocated; r is cleared on failure.
int _SM2_generate_temp_keypair(BIGNUM *r, BIGNUM *x, BIGNUM *y, int curve_nid);

// _SM2_KEP_calculate_xDash: out = 2^w + (x AND (2^w - 1)) for a non-negative x. out may be x.
int _SM2_KEP_calculate_xDash(BIGNUM *out, const BIGNUM *x, unsigned w);

// _SM2_BNBitAND: out = a AND b (bits of the magnitudes; the result is never longer than the
// shorter number). out may be a or b. 0 only for NULL arguments or a failed allocation.
int _SM2_BNBitAND(BIGNUM *out, const BIGNUM *a, const BIGNUM *b);

// _SM2_KEP_calculate_t: t = (a + b c) mod n for n >= 2. For an odd n of at most 256 bits and
// non-negative a, b, c of at most 32 bytes (an SM2 order and scalars) it runs on the field
// code's Montgomery arithmetic in fixed time; other numbers take the library's big-number
// arithmetic with its constant-time flags. _SM2_KEP does not use it.
int _SM2_KEP_calculate_t(BIGNUM *t, const BIGNUM *a, const BIGNUM *b, const BIGNUM *c,
                         const BIGNUM *n);

// _SM2_KEP_calculate_point_V: V = (h t) (PB + x2bar R2) on curve 920 or 921, written to xV and
// yV. 0 when PB or R2 is not a point of the curve, when V is the point at infinity, or when any
// number is negative or longer than 32 bytes.
int _SM2_KEP_calculate_point_V(BIGNUM *xV, BIGNUM *yV, const BIGNUM *xB, const BIGNUM *yB,
                               const BIGNUM *x2, const BIGNUM *y2, const BIGNUM *h,
                               const BIGNUM *t, const BIGNUM *x2bar, int curve_nid);

// _SM2_log2n: *k = the smallest k >= 1 with 2^k >= n; 1 when n >= 2, else 0 with *k = 1.
int _SM2_log2n(const BIGNUM *n, unsigned *k);

// _SM2_CalculateZValue_byCurve: Z of the identity (idlen in BYTES) and public key (xA, yA)
// with the a, b, Gx, Gy of curve 920 or 921; 0 for any other curve.
int _SM2_CalculateZValue_byCurve(int curve_nid, const u8 *id, unsigned idlen, const BIGNUM *xA,
                                 const BIGNUM *yA, u8 Z[32]);

// _SM2_CalculateZValue_byCurve_ex: the same with the public key as 32-byte fields.
int _SM2_CalculateZValue_byCurve_ex(int curve_nid, const u8 *id, unsigned idlen,
                                    const u8 xA[32], const u8 yA[32], u8 Z[32]);

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM2_KEP_H
