// SM2 ASN.1 types on the library's item templates, and the SM2 private key's DER and PEM forms.
//
// SM2_PRIVATEKEY ::= SEQUENCE {
//   version     INTEGER,                        -- 1
//   privateKey  INTEGER,                        -- d, a positive INTEGER (not an OCTET STRING)
//   parameters  [0] EXPLICIT ECPKParameters OPTIONAL,
//   publicKey   [1] EXPLICIT BIT STRING OPTIONAL }
// It is the library's EC private key with the private key as an INTEGER, so the library's EC
// decoder refuses it and d2i_SM2PrivateKey refuses a standard EC private key.
//
// SM2Cipher ::= SEQUENCE {
//   XCoordinate INTEGER, YCoordinate INTEGER,   -- C1, minimal INTEGERs
//   HASH        OCTET STRING,                   -- C3, 32 bytes
//   cipherText  OCTET STRING }                  -- C2, as long as the message
// The coordinates are written as minimal INTEGERs: when a coordinate begins with a zero byte the
// item's encoding is shorter than the toolkit's own Encode_SM2Cipher (which keeps 32 bytes), so
// the two agree field by field, not byte for byte. Reading accepts both.
//
// Everything here lives in namespace cryptoext; none of these names is a libcrypto export.
#ifndef VESK_CRYPTOEXT_SM2_ASN1_H
#define VESK_CRYPTOEXT_SM2_ASN1_H

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>

namespace cryptoext {

using u8 = unsigned char;

struct SM2_PRIVATEKEY {
  int32_t version;
  ASN1_INTEGER *privateKey;
  ASN1_TYPE *parameters;  // ECPKParameters: a named curve's OID, or explicit parameters
  ASN1_BIT_STRING *publicKey;
};

struct SM2Cipher {
  BIGNUM *XCoordinate;  // freed with BN_clear_free
  BIGNUM *YCoordinate;
  ASN1_OCTET_STRING *HASH;
  ASN1_OCTET_STRING *cipherText;
};

// Item functions with the library's usual meaning: SM2_PRIVATEKEY_new / _free,
// d2i_SM2_PRIVATEKEY (advancing *in; reusing *out when given) and i2d_SM2_PRIVATEKEY (length,
// advancing *out, or only the length when out is NULL); likewise for SM2Cipher. Freeing an
// SM2_PRIVATEKEY wipes its private key first, also inside the library's decoder when a
// decode fails halfway.
DECLARE_ASN1_FUNCTIONS(SM2_PRIVATEKEY)
DECLARE_ASN1_FUNCTIONS(SM2Cipher)

// d2i_SM2PrivateKey reads an SM2_PRIVATEKEY into an EC key, in the manner of d2i_ECPrivateKey:
// *key is filled when key and *key are given, else a new key is made (and stored in *key when
// key is given); *in advances past the structure. The group comes from parameters (curves 920
// and 921 through the system's object table, other curves through the library) or, when they
// are absent, from *key. A key without publicKey has no public point. Refused, with NULL and
// nothing changed (a supplied *key is left as it was): undecodable DER, no group, a missing or
// non-positive private key, a public point that is not a point of the group. Errors go on the
// queue under the EC library: ERR_R_EC_LIB, EC_R_MISSING_PRIVATE_KEY, EC_R_INVALID_PRIVATE_KEY
// (d <= 0), ERR_R_BN_LIB, ERR_R_MALLOC_FAILURE.
EC_KEY *d2i_SM2PrivateKey(EC_KEY **key, const u8 **in, long len);

// i2d_SM2PrivateKey writes the key as an SM2_PRIVATEKEY: version 1, the private key, the
// parameters unless the key's encoding flags carry EC_PKEY_NO_PARAMETERS, the public point in
// the key's conversion form unless they carry EC_PKEY_NO_PUBKEY or the key has no public
// point. Returns the length (advancing *out, allocating it when *out is NULL, as i2d functions
// do), or 0: ERR_R_PASSED_NULL_PARAMETER for a NULL key or a key without group or private key,
// ERR_R_BN_LIB, ERR_R_ASN1_LIB, ERR_R_EC_LIB, ERR_R_MALLOC_FAILURE.
int i2d_SM2PrivateKey(const EC_KEY *key, u8 **out);

// PEM_write_bio_SM2PrivateKey / PEM_write_SM2PrivateKey write i2d_SM2PrivateKey under the label
// "EC PRIVATE KEY" (the label of standard EC private keys), encrypted with the library's
// traditional PEM encryption when enc is given (key from kstr/klen, else from cb/u). 1 or 0.
int PEM_write_bio_SM2PrivateKey(BIO *bp, EC_KEY *key, const EVP_CIPHER *enc, u8 *kstr, int klen,
                                pem_password_cb *cb, void *u);
int PEM_write_SM2PrivateKey(FILE *fp, EC_KEY *key, const EVP_CIPHER *enc, u8 *kstr, int klen,
                            pem_password_cb *cb, void *u);

// PemReadBioPrivateKey reads the next private key of the BIO, as PEM_read_bio_PrivateKey does
// (same arguments; *x, when x is given, is freed and replaced), and also reads "EC PRIVATE KEY"
// blocks that hold an SM2_PRIVATEKEY, encrypted or not. Such a block is first read as a
// standard EC private key and then as an SM2_PRIVATEKEY; both give an EC_KEY-backed key (type
// SM2 on curve 920). The errors of a first attempt that failed are taken off the queue again;
// older entries stay. When neither form reads, EC_R_DECODE_ERROR. Other blocks are handed to
// the library's reader. The library's own PEM_read_bio_PrivateKey cannot read SM2_PRIVATEKEY.
EVP_PKEY *PemReadBioPrivateKey(BIO *bp, EVP_PKEY **x, pem_password_cb *cb, void *u);

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM2_ASN1_H
