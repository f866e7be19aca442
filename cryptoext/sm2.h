// SM2 public-key algorithms of GB/T 32918 (GM/T 0003): point check, key generation, digital
// signature (GB/T 32918.2), the signer-identity hash Z, the key-derivation function KDF and
// public-key encryption (GB/T 32918.4), on the system's curves 920 (the SM2 recommended curve)
// and 921 (the standard's 256-bit example curve); see sm_objects.h for the numbers.
//
// Numbers travel as 32-byte big-endian fields, left-padded with zero bytes, in the byte
// routines. All routines return 1 for success and 0 for failure unless stated. Signing and
// verification push entries on the library's error queue (ECDSA and EC library codes); every
// other routine fails without error entries. No routine keeps state between calls except the
// curves' precomputed tables, built once per process.
//
// Raw cipher text, 97 + n bytes for an n-byte message:
//   0x04 || x1 (32) || y1 (32) || C2 = M XOR t (n) || C3 = SM3(x2 || M || y2) (32)
#ifndef VESK_CRYPTOEXT_SM2_H
#define VESK_CRYPTOEXT_SM2_H

#include <openssl/bn.h>
#include <openssl/ec.h>

namespace cryptoext {

using u8 = unsigned char;

// The 16-byte default user identity "1234567812345678" (ENTL 128 bits).
extern const u8 kSm2DefaultUserId[16];
constexpr unsigned kSm2DefaultUserIdLength = 16;

// An identity must be shorter than this many bytes: ENTL is its length in bits in 16 bits.
constexpr unsigned kSm2MaxUserIdLength = 8191;

// The longest message _SM2_encrypt / _SM2_decrypt take: its length in bits must fit the
// KDF's 32-bit klen.
constexpr unsigned kSm2MaxMessageLength = 0x1FFFFFFF;

// Cipher-text overhead of the raw form: the marker, x1, y1 and C3.
constexpr unsigned kSm2CipherOverhead = 97;

// _SM2_point_is_on_curve: 1 when (x, y) lies on the named curve (920, 921 or a library curve
// number), with both coordinates in [0, p). 0 also when the curve or point cannot be built.
int _SM2_point_is_on_curve(const BIGNUM *x, const BIGNUM *y, int curve_nid);

// _SM2_generate_key: a new key pair on the named curve (any prime curve whose numbers fit 32
// bytes): d in [1, n - 2] and the public point (x, y) = d G. d, x and y are caller-allocated.
int _SM2_generate_key(BIGNUM *d, BIGNUM *x, BIGNUM *y, int curve_nid);

// _SM2_generate_keypair: a key pair on curve 920 as three 32-byte fields.
int _SM2_generate_keypair(u8 d[32], u8 x[32], u8 y[32]);

// _SM2_sign signs the hash e = SM3(Z || M) (as a number) with the private key d, which must lie
// in [1, n - 2], on curve 920 or 921. Returns a new signature that the caller frees with
// ECDSA_SIG_free, or nullptr.
ECDSA_SIG *_SM2_sign(const BIGNUM *e, const BIGNUM *d, int curve_nid);

// _SM2_verify: 1 when sig is a valid signature of e under the public key (xA, yA) on curve 920
// or 921, 0 otherwise (also for a public key that is not a point of the curve).
int _SM2_verify(const ECDSA_SIG *sig, const BIGNUM *xA, const BIGNUM *yA, const BIGNUM *e,
                int curve_nid);

// _SM2_sign_ex / _SM2_verify_ex: the same on curve 920 with 32-byte fields. Note the order of
// _SM2_verify_ex: signature, public key, hash last.
int _SM2_sign_ex(const u8 e[32], const u8 d[32], u8 r[32], u8 s[32]);
int _SM2_verify_ex(const u8 r[32], const u8 s[32], const u8 xA[32], const u8 yA[32],
                   const u8 e[32]);

// Sm2PrivateKeyMatchesPublicKey: 1 when the 32-byte private key d lies in [1, n - 1] of curve
// 920 and d G is the public key (x, y), given as 32-byte fields; else 0. Constant time in d: the
// range check and the comparison are masks and d G is the curve's own comb, so only the answer
// is branched on. For the key check of a key container.
int Sm2PrivateKeyMatchesPublicKey(const u8 d[32], const u8 x[32], const u8 y[32]);

// _SM2_GetBNBytes clears out, then writes bn left-padded to 32 bytes. 0 (out all zero) for a
// number that needs more than 32 bytes, a negative number or NULL arguments.
int _SM2_GetBNBytes(const BIGNUM *bn, u8 out[32]);

// _SM2_Bytes2BN reads big-endian bytes into out, at most the first 32 of them (the size of
// curve 920's order).
int _SM2_Bytes2BN(const u8 *bytes, unsigned len, BIGNUM *out);

// _SM2_CalculateZValue: Z = SM3(ENTL || ID || a || b || Gx || Gy || xA || yA), idlen in BYTES
// (below 8192 so that ENTL, the length in bits, fits 16 bits); each number as a 32-byte field.
int _SM2_CalculateZValue(const u8 *id, unsigned idlen, const BIGNUM *a, const BIGNUM *b,
                         const BIGNUM *Gx, const BIGNUM *Gy, const BIGNUM *xA, const BIGNUM *yA,
                         u8 Z[32]);

// _SM2_CalculateDefaultZValue: Z with the default identity and curve 920's parameters.
int _SM2_CalculateDefaultZValue(const u8 xA[32], const u8 yA[32], u8 Z[32]);

// _SM2_KDF writes floor(klen / 8) bytes of KDF(Z) to out: zlen in BYTES, klen in BITS.
// 0 for klen 0.
int _SM2_KDF(const u8 *Z, unsigned zlen, unsigned klen, u8 *out);

// _SM2_IsAllZero: 1 when len < 1 or every byte of buf is 0, else 0.
int _SM2_IsAllZero(const u8 *buf, int len);

// _SM2_encrypt writes the 97 + mlen bytes of the raw cipher text of M (1 to
// kSm2MaxMessageLength bytes) for the public key (xB, yB) on the named curve (920, 921 or a
// library prime curve whose numbers fit 32 bytes). The key must be a point of the curve. out
// may be M itself; it is written only on success.
int _SM2_encrypt(int curve_nid, const u8 *M, unsigned mlen, const BIGNUM *xB, const BIGNUM *yB,
                 u8 *out);

// _SM2_decrypt writes the clen - 97 bytes of plain text of a raw cipher text (98 bytes or more)
// with the private key dB (in [1, n - 2]). out is written only when the check value C3
// matches; on failure it is left untouched.
int _SM2_decrypt(int curve_nid, const u8 *cipher, unsigned clen, const BIGNUM *dB, u8 *out);

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM2_H
