// Small certificate helpers on libcrypto's objects, for applications:
// - X509_PUBKEY_DOUBLE, a version and an EC public key held as a fixed 136-byte key blob;
// - X509_ATTRIBUTE_DOUBLE, a request attribute whose value is a SET of values (as the
//   library's attributes) or one bare value: a PrintableString text or the key blob;
// - compact printers of certificate times, as stored (_gz) or in the local zone (_sys);
// - finders of the encryption certificate in a list that mixes a signing certificate's issuer
//   chain with one more certificate.
// They follow the library's conventions: 1 for success and 0 for failure (the finders give an
// index or -1), objects freed with their _free functions.
#ifndef VESK_CRYPTOEXT_X509_HELPERS_H
#define VESK_CRYPTOEXT_X509_HELPERS_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace cryptoext {

// ---------------------------------------------------------------------------------------
// X509_PUBKEY_DOUBLE ::= SEQUENCE { version INTEGER, tmppubkey OCTET STRING }
// (indefinite length allowed on output).
//
// The key blob in tmppubkey, 136 bytes, all other bytes zero:
//   0   4  0x0000B400, little-endian      4  4  256 (the key's bits), little-endian
//   8  32  X, big-endian (a 64-byte field, value first, then 32 zero bytes)
//  72  32  Y, big-endian (likewise)
struct X509_PUBKEY_DOUBLE {
  ASN1_INTEGER *version;
  ASN1_OCTET_STRING *tmppubkey;
};
DECLARE_ASN1_FUNCTIONS(X509_PUBKEY_DOUBLE)

constexpr int kPubkeyDoubleBlobLength = 136;
constexpr unsigned long kPubkeyDoubleBlobMagic = 0x0000B400;
constexpr int kPubkeyDoubleBlobXOffset = 8;
constexpr int kPubkeyDoubleBlobYOffset = 72;

// X509_PUBKEY_DOUBLE_set builds the object of an EC or SM2 key whose uncompressed public point
// is 65 bytes (a 256-bit curve): version 1 and the key blob. On success *out receives it (an
// object already there is freed first). 0 for NULL arguments, keys of other types (RSA, ...),
// other point sizes and failed allocations; *out is then left alone.
int X509_PUBKEY_DOUBLE_set(X509_PUBKEY_DOUBLE **out, const EVP_PKEY *key);

// ---------------------------------------------------------------------------------------
// Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, value CHOICE }, where the value is
// selector 0 a SET OF ANY, 1 a single ANY, 2 a PrintableString, 3 an OCTET STRING; the last
// three are written bare (no SET around them). Reading gives selector 0 for a SET and 1 for
// any other value, never 2 or 3. Selector -1 means no value: such an attribute is not a valid
// Attribute, and i2d_X509_ATTRIBUTE_DOUBLE refuses it (-1).
enum : int {
  kAttributeNoValue = -1,
  kAttributeSet = 0,
  kAttributeSingle = 1,
  kAttributeChallengePassword = 2,
  kAttributeTmpPubkey = 3,
};

struct X509_ATTRIBUTE_DOUBLE_VALUE {
  int single;  // the selector above
  union {
    char *ptr;
    STACK_OF(ASN1_TYPE) *set;
    ASN1_TYPE *single;
    ASN1_PRINTABLESTRING *challege_password;
    ASN1_OCTET_STRING *tmppubkey;
  } value;
};

struct X509_ATTRIBUTE_DOUBLE {
  ASN1_OBJECT *object;
  X509_ATTRIBUTE_DOUBLE_VALUE choice;
};

// new/free/i2d as the library's item functions. d2i_X509_ATTRIBUTE_DOUBLE reads one attribute
// (BER) and advances *in past it; on success an object in *a (when a is not NULL) is freed and
// replaced. NULL for malformed input.
X509_ATTRIBUTE_DOUBLE *X509_ATTRIBUTE_DOUBLE_new();
void X509_ATTRIBUTE_DOUBLE_free(X509_ATTRIBUTE_DOUBLE *a);
int i2d_X509_ATTRIBUTE_DOUBLE(const X509_ATTRIBUTE_DOUBLE *a, unsigned char **out);
X509_ATTRIBUTE_DOUBLE *d2i_X509_ATTRIBUTE_DOUBLE(X509_ATTRIBUTE_DOUBLE **a,
                                                 const unsigned char **in, long len);

DEFINE_STACK_OF(X509_ATTRIBUTE_DOUBLE)

// X509_ATTRIBUTE_set1_data_double pushes a new attribute with a copy of obj and, for type
// B_ASN1_OCTET_STRING (0x200), selector 3 with an OCTET STRING of the len bytes of data, for
// type B_ASN1_PRINTABLESTRING (2), selector 2 with a PrintableString of them; any other type
// leaves the attribute without a value. The list is made when *list is NULL (and handed out
// only on success). 0 for NULL list pointer, object or data, a negative len or a failed
// allocation; the list is then unchanged.
int X509_ATTRIBUTE_set1_data_double(STACK_OF(X509_ATTRIBUTE_DOUBLE) **list,
                                    const ASN1_OBJECT *obj, int type, const unsigned char *data,
                                    int len);

// ---------------------------------------------------------------------------------------
// Time printers. UTCTime: at least 10 characters, the first 10 digits, YY below 50 is 20YY,
// month 1 to 12, seconds from characters 11 and 12 when both are digits (else 0).
// GeneralizedTime: at least 12 characters, the first 12 digits, a four-digit year, seconds
// from characters 13 and 14; fractions and offsets are not printed.
//
// The _gz printers write "YYYYMMDDhhmmss" followed by "Z" when the text ends in 'Z'. The _sys
// printers take the stored fields as UTC (whatever the suffix) and write the same instant in
// the local zone (TZ), with the zone's offset at that instant (daylight saving included),
// without suffix; they give 0 without output when the local year falls outside 1900..9999.
// A text that fails the checks, or a time of another type for the ASN1_TIME_ forms, writes
// "Bad time value" and gives 0. 1 when output was written.
int ASN1_TIME_print_gz(BIO *bp, const ASN1_TIME *tm);
int ASN1_UTCTIME_print_gz(BIO *bp, const ASN1_UTCTIME *tm);
int ASN1_GENERALIZEDTIME_print_gz(BIO *bp, const ASN1_GENERALIZEDTIME *tm);
int ASN1_TIME_print_sys(BIO *bp, const ASN1_TIME *tm);
int ASN1_UTCTIME_print_sys(BIO *bp, const ASN1_UTCTIME *tm);
int ASN1_GENERALIZEDTIME_print_sys(BIO *bp, const ASN1_GENERALIZEDTIME *tm);

// ---------------------------------------------------------------------------------------
// Encryption-certificate finders. Starting from the signing certificate, the walk goes from
// certificate to issuer (the library's issuer check: names, key identifiers and the issuer's
// key usage) and marks every issuer it finds in the list, until a self-issued certificate, a
// certificate whose issuer is not in the list, or an issuer the walk has already visited (two
// certificates issued by each other). The result is the lowest unmarked index, or -1.

// st_x509_get_enc_cert_index: the signing certificate is entry 0 (marked); issuers are
// searched among entries 1 and up. -1 for an empty list or a NULL first entry; a NULL list
// or a failed allocation pushes the library's out-of-memory error (X509 library) and gives -1.
int st_x509_get_enc_cert_index(STACK_OF(X509) *certs);

// x509_get_enc_cert_index: the same walk from the context's certificate over its untrusted
// list, with the context's own issuer check and issuers searched among all entries; index 0
// counts as marked from the start. -1 without a context, certificate or untrusted entries; a
// failed allocation pushes the out-of-memory error and gives -1.
int x509_get_enc_cert_index(X509_STORE_CTX *ctx);

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_X509_HELPERS_H
