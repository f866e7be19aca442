// Double public key, bare-valued attributes, time printers and encryption-certificate finders.
// See x509_helpers.h.
#include "x509_helpers.h"

#include <openssl/asn1t.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <time.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <new>

#include "ossl_ptr.h"

namespace cryptoext {

// ---------------------------------------------------------------------------------------
// X509_PUBKEY_DOUBLE

ASN1_NDEF_SEQUENCE(X509_PUBKEY_DOUBLE) = {
    ASN1_SIMPLE(X509_PUBKEY_DOUBLE, version, ASN1_INTEGER),
    ASN1_SIMPLE(X509_PUBKEY_DOUBLE, tmppubkey, ASN1_OCTET_STRING),
} ASN1_NDEF_SEQUENCE_END(X509_PUBKEY_DOUBLE)

IMPLEMENT_ASN1_FUNCTIONS(X509_PUBKEY_DOUBLE)

namespace {

using PubkeyDoublePtr = OsslPtr<X509_PUBKEY_DOUBLE, X509_PUBKEY_DOUBLE_free>;

// Writes the low 32 bits of v least significant byte first; for example, 256 becomes the bytes 00
// 01 00 00.
void PutLe32(unsigned char *p, unsigned long v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// Fills a zeroed blob with the two header words and the point's coordinates, then builds the
// object, and replaces *out only at the end, so every early return leaves the caller's object
// untouched.
int X509_PUBKEY_DOUBLE_set(X509_PUBKEY_DOUBLE **out, const EVP_PKEY *key) {
  if (out == nullptr || key == nullptr) return 0;
  if (!EVP_PKEY_is_a(key, "EC") && !EVP_PKEY_is_a(key, "SM2")) return 0;
  const EC_KEY *ec = EVP_PKEY_get0_EC_KEY(key);
  if (ec == nullptr || EC_KEY_get0_public_key(ec) == nullptr) return 0;
  unsigned char *point = nullptr;
  const size_t point_len =
      EC_KEY_key2buf(ec, POINT_CONVERSION_UNCOMPRESSED, &point, nullptr);
  OpenSslBytesPtr owned_point(point);
  // An uncompressed point of a 256-bit curve is the 0x04 marker followed by 32 bytes of X and 32
  // bytes of Y. Any other length or leading byte is refused here, and owned_point frees the buffer
  // on every path.
  if (point_len != 65 || point == nullptr || point[0] != 0x04) return 0;

  // The zero initialiser supplies the 32 zero bytes that follow each coordinate in its 64-byte
  // field, and the zero bytes between the fields.
  unsigned char blob[kPubkeyDoubleBlobLength] = {};
  PutLe32(blob, kPubkeyDoubleBlobMagic);
  PutLe32(blob + 4, 256);
  // point + 1 skips the marker byte. point + 33 (below) is the start of Y, since 1 + 32 = 33.
  std::memcpy(blob + kPubkeyDoubleBlobXOffset, point + 1, 32);
  std::memcpy(blob + kPubkeyDoubleBlobYOffset, point + 33, 32);

  PubkeyDoublePtr made(X509_PUBKEY_DOUBLE_new());
  if (!made || !ASN1_INTEGER_set(made->version, 1)) return 0;
  if (made->tmppubkey == nullptr) made->tmppubkey = ASN1_OCTET_STRING_new();
  if (made->tmppubkey == nullptr ||
      !ASN1_OCTET_STRING_set(made->tmppubkey, blob, kPubkeyDoubleBlobLength)) {
    return 0;
  }
  // The old object is freed only after the new one is complete; freeing it earlier would leave
  // *out dangling if a later step failed.
  X509_PUBKEY_DOUBLE_free(*out);
  *out = made.release();
  return 1;
}

// ---------------------------------------------------------------------------------------
// X509_ATTRIBUTE_DOUBLE: written through templates, read by hand (a CHOICE template with an
// ANY alternative cannot be read by the library's decoder).

ASN1_CHOICE(X509_ATTRIBUTE_DOUBLE_VALUE) = {
    ASN1_SET_OF(X509_ATTRIBUTE_DOUBLE_VALUE, value.set, ASN1_ANY),
    ASN1_SIMPLE(X509_ATTRIBUTE_DOUBLE_VALUE, value.single, ASN1_ANY),
    ASN1_SIMPLE(X509_ATTRIBUTE_DOUBLE_VALUE, value.challege_password, ASN1_PRINTABLESTRING),
    ASN1_SIMPLE(X509_ATTRIBUTE_DOUBLE_VALUE, value.tmppubkey, ASN1_OCTET_STRING),
} ASN1_CHOICE_END_selector(X509_ATTRIBUTE_DOUBLE_VALUE, X509_ATTRIBUTE_DOUBLE_VALUE, single)

ASN1_SEQUENCE(X509_ATTRIBUTE_DOUBLE) = {
    ASN1_SIMPLE(X509_ATTRIBUTE_DOUBLE, object, ASN1_OBJECT),
    ASN1_EMBED(X509_ATTRIBUTE_DOUBLE, choice, X509_ATTRIBUTE_DOUBLE_VALUE),
} ASN1_SEQUENCE_END(X509_ATTRIBUTE_DOUBLE)

namespace {

// What the reader takes from the input first: the type and the value as one ANY.
struct AttributeRaw {
  // Both fields are owned by the AttributeRaw and are freed with it unless the reader nulls them
  // after taking them over.
  ASN1_OBJECT *object;
  ASN1_TYPE *value;
};

ASN1_SEQUENCE(AttributeRaw) = {
    ASN1_SIMPLE(AttributeRaw, object, ASN1_OBJECT),
    ASN1_SIMPLE(AttributeRaw, value, ASN1_ANY),
} ASN1_SEQUENCE_END(AttributeRaw)

// SET OF ANY, for the contents of a SET-valued attribute.
ASN1_ITEM_TEMPLATE(AttributeValueSet) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SET_OF, 0, AttributeValueSet, ASN1_ANY)
ASN1_ITEM_TEMPLATE_END(AttributeValueSet)

void FreeAttributeRaw(AttributeRaw *raw) {
  // The template frees both fields, so a field that has been moved out must be set to NULL first.
  ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(raw), ASN1_ITEM_rptr(AttributeRaw));
}
using AttributeRawPtr = OsslPtr<AttributeRaw, FreeAttributeRaw>;
using AttributePtr = OsslPtr<X509_ATTRIBUTE_DOUBLE, X509_ATTRIBUTE_DOUBLE_free>;

// Frees every ASN1_TYPE in the stack as well as the stack itself.
void FreeTypeStack(STACK_OF(ASN1_TYPE) *set) { sk_ASN1_TYPE_pop_free(set, ASN1_TYPE_free); }
using TypeStackPtr = OsslPtr<STACK_OF(ASN1_TYPE), FreeTypeStack>;

// The library's ANY reader takes a tag 0 element (a high-tag-number form of the end-of-contents
// marker) as a value of type 0; written again it is an end-of-contents marker, which no reader
// takes back. Such a value is refused.
[[nodiscard]] bool IsValue(const ASN1_TYPE *v) {
  return v != nullptr && ASN1_TYPE_get(v) != V_ASN1_EOC;
}

}  // namespace

X509_ATTRIBUTE_DOUBLE *X509_ATTRIBUTE_DOUBLE_new() {
  return reinterpret_cast<X509_ATTRIBUTE_DOUBLE *>(
      ASN1_item_new(ASN1_ITEM_rptr(X509_ATTRIBUTE_DOUBLE)));
}

void X509_ATTRIBUTE_DOUBLE_free(X509_ATTRIBUTE_DOUBLE *a) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(a), ASN1_ITEM_rptr(X509_ATTRIBUTE_DOUBLE));
}

int i2d_X509_ATTRIBUTE_DOUBLE(const X509_ATTRIBUTE_DOUBLE *a, unsigned char **out) {
  return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE *>(a), out,
                       ASN1_ITEM_rptr(X509_ATTRIBUTE_DOUBLE));
}

X509_ATTRIBUTE_DOUBLE *d2i_X509_ATTRIBUTE_DOUBLE(X509_ATTRIBUTE_DOUBLE **a,
                                                 const unsigned char **in, long len) {
  // A NULL or empty input gives NULL at once, and *in stays where it was.
  if (in == nullptr || *in == nullptr || len <= 0) return nullptr;
  const unsigned char *p = *in;
  AttributeRawPtr raw(reinterpret_cast<AttributeRaw *>(
      ASN1_item_d2i(nullptr, &p, len, ASN1_ITEM_rptr(AttributeRaw))));
  if (!raw) return nullptr;
  AttributePtr attr(X509_ATTRIBUTE_DOUBLE_new());
  if (!attr) return nullptr;
  // A SET value is parsed again, this time as its members. Any other value is kept whole as
  // selector 1, so reading never produces selector 2 or 3.
  if (ASN1_TYPE_get(raw->value) == V_ASN1_SET) {
    // The ANY holds the whole SET encoding (tag and length included): read its members.
    const ASN1_STRING *set_der = raw->value->value.set;
    const unsigned char *q = ASN1_STRING_get0_data(set_der);
    const long set_len = ASN1_STRING_length(set_der);
    TypeStackPtr set(reinterpret_cast<STACK_OF(ASN1_TYPE) *>(
        ASN1_item_d2i(nullptr, &q, set_len, ASN1_ITEM_rptr(AttributeValueSet))));
    // Besides a failed parse, this rejects bytes left over inside the SET's encoding after its
    // members, because q must end exactly at the string's end.
    if (!set || q != ASN1_STRING_get0_data(set_der) + set_len) return nullptr;
    for (int i = 0; i < sk_ASN1_TYPE_num(set.get()); ++i) {
      if (!IsValue(sk_ASN1_TYPE_value(set.get(), i))) return nullptr;
    }
    // The parsed stack is new; raw->value still holds the SET's bytes and is freed along with raw.
    attr->choice.single = kAttributeSet;
    attr->choice.value.set = set.release();
  } else {
    if (!IsValue(raw->value)) return nullptr;
    attr->choice.single = kAttributeSingle;
    // Moves ownership of the value: it is set to NULL in raw so that raw's free does not release
    // what the attribute now holds.
    attr->choice.value.single = raw->value;
    raw->value = nullptr;
  }
  // A new attribute may already hold an object of its own. It is freed before raw's object is
  // moved in, and raw's pointer is cleared for the same ownership reason as the value.
  ASN1_OBJECT_free(attr->object);
  attr->object = raw->object;
  raw->object = nullptr;
  *in = p;
  // *a and the return value are the same object; attr still owns it until the release below, so
  // ownership passes just once.
  if (a != nullptr) {
    X509_ATTRIBUTE_DOUBLE_free(*a);
    *a = attr.get();
  }
  return attr.release();
}

int X509_ATTRIBUTE_set1_data_double(STACK_OF(X509_ATTRIBUTE_DOUBLE) **list,
                                    const ASN1_OBJECT *obj, int type, const unsigned char *data,
                                    int len) {
  if (list == nullptr || obj == nullptr || data == nullptr || len < 0) return 0;
  AttributePtr attr(X509_ATTRIBUTE_DOUBLE_new());
  if (!attr) return 0;
  // Frees any object the new attribute holds before storing the copy, so that neither leaks.
  ASN1_OBJECT_free(attr->object);
  attr->object = OBJ_dup(obj);
  if (attr->object == nullptr) return 0;
  // For any other type this block is skipped and the attribute keeps the selector given by
  // X509_ATTRIBUTE_DOUBLE_new.
  if (type == B_ASN1_OCTET_STRING || type == B_ASN1_PRINTABLESTRING) {
    ASN1_STRING *value = ASN1_STRING_type_new(type == B_ASN1_OCTET_STRING
                                                  ? V_ASN1_OCTET_STRING
                                                  : V_ASN1_PRINTABLESTRING);
    if (value == nullptr) return 0;
    // The string is attached to the attribute before its bytes are set, so if ASN1_STRING_set
    // fails, freeing attr also frees value.
    if (type == B_ASN1_OCTET_STRING) {
      attr->choice.single = kAttributeTmpPubkey;
      attr->choice.value.tmppubkey = value;
    } else {
      attr->choice.single = kAttributeChallengePassword;
      attr->choice.value.challege_password = value;
    }
    if (!ASN1_STRING_set(value, data, len)) return 0;
  }
  // A list is created only when the caller has none. If the push fails, made frees the empty
  // stack, and *list stays NULL.
  OsslPtr<STACK_OF(X509_ATTRIBUTE_DOUBLE), sk_X509_ATTRIBUTE_DOUBLE_free> made;
  STACK_OF(X509_ATTRIBUTE_DOUBLE) *target = *list;
  if (target == nullptr) {
    made.reset(sk_X509_ATTRIBUTE_DOUBLE_new_null());
    target = made.get();
    if (target == nullptr) return 0;
  }
  // The push returns the new element count, and 0 on failure. In that case attr still owns the
  // attribute and frees it.
  if (sk_X509_ATTRIBUTE_DOUBLE_push(target, attr.get()) <= 0) return 0;
  // The stack now owns the attribute, so the smart pointer lets go without freeing it.
  static_cast<void>(attr.release());
  if (made) *list = made.release();
  return 1;
}

// ---------------------------------------------------------------------------------------
// Time printers

namespace {

// BadTime writes the text without its terminating NUL.
const char kBadTimeValue[] = "Bad time value";

struct TimeFields {
  int year, month, day, hour, minute, second;
  bool zulu;  // the text ends in 'Z'
};

[[nodiscard]] bool AllDigits(const unsigned char *v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isdigit(v[i])) return false;
  }
  return true;
}

// The caller has already checked that both bytes are digits; for example, "07" gives 7.
[[nodiscard]] int TwoDigits(const unsigned char *v) { return (v[0] - '0') * 10 + (v[1] - '0'); }

// The fields of a UTCTime text (generalized == false) or of a GeneralizedTime text.
[[nodiscard]] bool ParseTime(const ASN1_STRING *tm, bool generalized, TimeFields *f) {
  if (tm == nullptr) return false;
  const unsigned char *v = ASN1_STRING_get0_data(tm);
  const int len = ASN1_STRING_length(tm);
  // UTCTime has a two-digit year and GeneralizedTime a four-digit one, so the digits up to the
  // minutes number 10 or 12.
  const int head = generalized ? 12 : 10;  // digits up to the minutes
  if (v == nullptr || len < head || !AllDigits(v, head)) return false;
  int i = 0;
  if (generalized) {
    // For example, "2024..." gives 20 * 100 + 24 = 2024.
    f->year = TwoDigits(v) * 100 + TwoDigits(v + 2);
    i = 4;
  } else {
    const int yy = TwoDigits(v);
    // The UTCTime pivot: "49" gives 2049 and "50" gives 1950.
    f->year = yy < 50 ? 2000 + yy : 1900 + yy;
    i = 2;
  }
  f->month = TwoDigits(v + i);
  f->day = TwoDigits(v + i + 2);
  f->hour = TwoDigits(v + i + 4);
  f->minute = TwoDigits(v + i + 6);
  // The month is the only field checked against a range; day, hour and minute are printed as they
  // were read.
  if (f->month < 1 || f->month > 12) return false;
  // The seconds are read only when two digits follow the head. "2401011230Z" (11 characters, 'Z'
  // after the minutes) gives second 0.
  f->second = len >= head + 2 && AllDigits(v + head, 2) ? TwoDigits(v + head) : 0;
  // Only the last character is tested, so a text with a fraction still ending in 'Z' counts as
  // zulu.
  f->zulu = v[len - 1] == 'Z';
  return true;
}

[[nodiscard]] int BadTime(BIO *bp) {
  // The write's result is ignored: a bad time gives 0 whether or not the text reached the BIO.
  BIO_write(bp, kBadTimeValue, sizeof kBadTimeValue - 1);
  return 0;
}

[[nodiscard]] int PrintGz(BIO *bp, const ASN1_STRING *tm, bool generalized) {
  if (bp == nullptr) return 0;
  TimeFields f;
  if (!ParseTime(tm, generalized, &f)) return BadTime(bp);
  // BIO_printf returns the number of characters written, so a positive count means success.
  return BIO_printf(bp, "%d%02d%02d%02d%02d%02d%s", f.year, f.month, f.day, f.hour, f.minute,
                    f.second, f.zulu ? "Z" : "") > 0
             ? 1
             : 0;
}

// The fields, taken as UTC, moved into the local zone with the zone's offset at that instant
// (not the offset of now: a July time printed in winter keeps its summer offset).
[[nodiscard]] int PrintSys(BIO *bp, const ASN1_STRING *tm, bool generalized) {
  if (bp == nullptr) return 0;
  TimeFields f;
  if (!ParseTime(tm, generalized, &f)) return BadTime(bp);
  struct tm fields = {};
  fields.tm_year = f.year - 1900;
  fields.tm_mon = f.month - 1;
  fields.tm_mday = f.day;
  fields.tm_hour = f.hour;
  fields.tm_min = f.minute;
  fields.tm_sec = f.second;
  // timegm may normalise the structure it is given, so it works on a copy and fields keeps the
  // exact values read from the text.
  struct tm normalized = fields;
  const time_t instant = timegm(&normalized);
  tzset();  // follow the current TZ, also when it changed since the last call
  struct tm local;
  // tm_gmtoff is the local offset east of UTC, in seconds, in effect at that instant.
  if (localtime_r(&instant, &local) == nullptr) return 0;
  // The library's Julian-day arithmetic: 0 for a negative day or a year outside 1900..9999.
  if (!OPENSSL_gmtime_adj(&fields, 0, local.tm_gmtoff)) return 0;
  return BIO_printf(bp, "%d%02d%02d%02d%02d%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                    fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec) > 0
             ? 1
             : 0;
}

}  // namespace

int ASN1_UTCTIME_print_gz(BIO *bp, const ASN1_UTCTIME *tm) { return PrintGz(bp, tm, false); }

int ASN1_GENERALIZEDTIME_print_gz(BIO *bp, const ASN1_GENERALIZEDTIME *tm) {
  return PrintGz(bp, tm, true);
}

int ASN1_TIME_print_gz(BIO *bp, const ASN1_TIME *tm) {
  if (bp == nullptr) return 0;
  // A NULL time gets type 0, which matches neither branch and prints "Bad time value".
  const int type = tm != nullptr ? ASN1_STRING_type(tm) : 0;
  if (type == V_ASN1_GENERALIZEDTIME) return PrintGz(bp, tm, true);
  if (type == V_ASN1_UTCTIME) return PrintGz(bp, tm, false);
  return BadTime(bp);
}

int ASN1_UTCTIME_print_sys(BIO *bp, const ASN1_UTCTIME *tm) { return PrintSys(bp, tm, false); }

int ASN1_GENERALIZEDTIME_print_sys(BIO *bp, const ASN1_GENERALIZEDTIME *tm) {
  return PrintSys(bp, tm, true);
}

int ASN1_TIME_print_sys(BIO *bp, const ASN1_TIME *tm) {
  if (bp == nullptr) return 0;
  const int type = tm != nullptr ? ASN1_STRING_type(tm) : 0;
  if (type == V_ASN1_GENERALIZEDTIME) return PrintSys(bp, tm, true);
  if (type == V_ASN1_UTCTIME) return PrintSys(bp, tm, false);
  return BadTime(bp);
}

// ---------------------------------------------------------------------------------------
// Encryption-certificate finders

namespace {

// The walk of both finders. start is the signing certificate, at start_index in the list (-1
// when it is not an entry); issuers are searched from first_search on; entry 0 is marked from
// the start. Every step visits an entry not visited before, so the walk ends after at most as
// many steps as the list has entries.
template <class Issued>
[[nodiscard]] int FindEncCert(STACK_OF(X509) *list, X509 *start, int start_index, int first_search,
                              Issued issued) {
  // Both callers return before calling when the list has no entries, so n is at least 1 and
  // marked[0] stays in bounds.
  const int n = sk_X509_num(list);
  std::unique_ptr<bool[]> marked(new (std::nothrow) bool[n]());
  std::unique_ptr<bool[]> visited(new (std::nothrow) bool[n]());
  if (!marked || !visited) {
    ERR_raise(ERR_LIB_X509, ERR_R_MALLOC_FAILURE);
    return -1;
  }
  marked[0] = true;
  if (start_index >= 0) visited[start_index] = true;
  X509 *current = start;
  // The walk stops at a self-issued certificate, which is taken as the end of the chain.
  while (!issued(current, current)) {
    int found = -1;
    // Only the first matching candidate is taken. If that candidate has already been visited, the
    // walk stops, even when a later entry could also issue the current certificate.
    for (int i = first_search; i < n && found < 0; ++i) {
      X509 *candidate = sk_X509_value(list, i);
      if (candidate != nullptr && issued(current, candidate)) found = i;
    }
    if (found < 0 || visited[found]) break;  // no issuer here, or back to a visited one
    visited[found] = marked[found] = true;
    current = sk_X509_value(list, found);
  }
  // For example, with the list [signer, enc, CA], where CA issued signer and is self-issued: entry
  // 0 is marked, CA at 2 is found and marked, the walk stops at CA, and 1 is returned.
  for (int i = 0; i < n; ++i) {
    if (!marked[i]) return i;
  }
  return -1;
}

}  // namespace

int st_x509_get_enc_cert_index(STACK_OF(X509) *certs) {
  if (certs == nullptr) {
    ERR_raise(ERR_LIB_X509, ERR_R_MALLOC_FAILURE);
    return -1;
  }
  if (sk_X509_num(certs) < 1 || sk_X509_value(certs, 0) == nullptr) return -1;
  // The signer is entry 0, so the search starts at 1, and entry 0 is never taken as an issuer.
  return FindEncCert(certs, sk_X509_value(certs, 0), 0, 1, [](X509 *x, X509 *issuer) {
    return X509_check_issued(issuer, x) == X509_V_OK;
  });
}

int x509_get_enc_cert_index(X509_STORE_CTX *ctx) {
  if (ctx == nullptr) return -1;
  STACK_OF(X509) *untrusted = X509_STORE_CTX_get0_untrusted(ctx);
  X509 *cert = X509_STORE_CTX_get0_cert(ctx);
  if (untrusted == nullptr || sk_X509_num(untrusted) < 1 || cert == nullptr) return -1;
  const X509_STORE_CTX_check_issued_fn check = X509_STORE_CTX_get_check_issued(ctx);
  int start_index = -1;
  // The signer is found by pointer identity. If it is not in the list, start_index stays -1 and no
  // entry is visited at the start.
  for (int i = 0; i < sk_X509_num(untrusted) && start_index < 0; ++i) {
    if (sk_X509_value(untrusted, i) == cert) start_index = i;
  }
  return FindEncCert(untrusted, cert, start_index, 0, [ctx, check](X509 *x, X509 *issuer) {
    // The context's check function is used when one is set; its result 1 means "issued". Otherwise
    // the library's plain issuer check is used.
    return check != nullptr ? check(ctx, x, issuer) == 1
                            : X509_check_issued(issuer, x) == X509_V_OK;
  });
}

}  // namespace cryptoext
