// The system's object table (rows 920..930), its mapping onto the library's numbers, the
// SM2-with-SM3 signature row and the two SM2 curves.
#include "sm_objects.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "ossl_ptr.h"
#include "sm2_params.h"

namespace cryptoext {
namespace {

// One row per system object: its system number, names, dotted text and OID content octets.
// FindRowByDer compares only the first der_len octets of der, so der_len must match the real
// encoding, and a nonzero fixed_library_nid makes CreateLibraryObject return it without touching
// the library's tables.
struct ObjectRow {
  int nid;
  const char *sn;
  const char *ln;
  const char *oid_text;
  unsigned char der[10];  // DER content octets of the OID
  unsigned char der_len;  // at most sizeof(der)
  int fixed_library_nid;  // the library's number when 3.0 already knows the OID, else 0
};

// 1.2.156.10197 is 2A 81 1C CF 55.
const ObjectRow kRows[] = {
    {NID_ChinaSM2256, "ChinaSM2256", "prime256v1SM2", "1.2.156.10197.1.301",
     {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D}, 8, 1172},
    {NID_ChinaSM2TEST256, "ChinaSM2TEST256", "prime256v1SM2TEST", "1.2.156.10197.1.888",
     {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x86, 0x78}, 8, 0},
    {NID_sm3, "sm3", "ChinaSM3", "1.2.156.10197.1.401",
     {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11}, 8, 1143},
    {NID_sm4_cbc, "sm4-cbc", "ChinaSM4-CBC", "1.2.156.10197.1.104",
     {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x68}, 7, 0},
    {NID_sm2_sm3, "sm2-sm3", "ChinaSM2withSM3", "1.2.156.10197.1.501",
     {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75}, 8, 1204},
    {NID_sm1_cbc, "sm1-cbc", "ChinaSM1-CBC", "1.2.156.10197.1.102",
     {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x66}, 7, 0},
    {NID_zuc, "zuc", "ChinaZUC", "1.2.156.10197.1.105",
     {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x69}, 7, 0},
    {NID_sm2_sm3_pkcs7, "sm2-sm3-pkcs7", "ChinaSM2withSM3PKCS7", "1.2.156.10197.1.301.1",
     {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D, 0x01}, 9, 0},
    {NID_sm_pkcs7_data, "sm-pkcs7-data", "SM-pkcs7-data", "1.2.156.10197.6.1.4.2.1",
     {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x06, 0x01, 0x04, 0x02, 0x01}, 10, 0},
    {NID_sm_pkcs7_signedData, "sm-pkcs7-signedData", "SM-pkcs7-signed", "1.2.156.10197.6.1.4.2.2",
     {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x06, 0x01, 0x04, 0x02, 0x02}, 10, 0},
};

constexpr int kNidUndef = 0;
constexpr int kNidX9_62_idEcPublicKey = 408;
constexpr int kLibraryNidPrime256v1 = 415;

// Linear search by system number. 929 has no row, so it yields nullptr, which NameOfNid passes on
// as a null name.
const ObjectRow *FindRow(int nid) {
  for (const ObjectRow &row : kRows) {
    if (row.nid == nid) return &row;
  }
  return nullptr;
}

// The length is compared first, so memcmp never reads past either buffer. ObjOidDer2Nid calls this
// before any library lookup, so a system OID that the library also numbers comes back as the
// system number.
const ObjectRow *FindRowByDer(const unsigned char *der, size_t len) {
  for (const ObjectRow &row : kRows) {
    if (row.der_len == len && std::memcmp(row.der, der, len) == 0) return &row;
  }
  return nullptr;
}

// The library's number of each row, filled once. Rows whose OID 3.0 does not know get an
// object from OBJ_create, named with the system's names when those are free in the library.
struct LibraryNids {
  // by_row[i] is the library number of kRows[i]. It starts at zero, and a zero left after filling
  // means the object could not be created, which ToLibraryNid returns as NID_undef.
  int by_row[sizeof(kRows) / sizeof(kRows[0])] = {};
};

// Tries in order: the fixed number, then a number already registered for the OID in the process,
// then OBJ_create with the system's names, then OBJ_create without names. Returns 0 only when all
// of these fail.
[[nodiscard]] int CreateLibraryObject(const ObjectRow &row) {
  if (row.fixed_library_nid != 0) return row.fixed_library_nid;
  // Someone in the process may have created the OID already: reuse its number.
  Asn1ObjectPtr existing(OBJ_txt2obj(row.oid_text, 1));
  if (existing) {
    const int nid = OBJ_obj2nid(existing.get());
    if (nid != kNidUndef) return nid;
  }
  int nid = OBJ_create(row.oid_text, row.sn, row.ln);
  if (nid == kNidUndef) nid = OBJ_create(row.oid_text, nullptr, nullptr);  // a name is taken
  return nid;
}

// call_once fills the table exactly once, even with concurrent first callers, and later callers
// read it without further locking. The error mark discards whatever OBJ_txt2obj or a failed
// OBJ_create pushed, so callers find the error queue as they left it.
const LibraryNids &GetLibraryNids() {
  static LibraryNids nids;
  static std::once_flag once;
  std::call_once(once, [] {
    ERR_set_mark();
    for (size_t i = 0; i < sizeof(kRows) / sizeof(kRows[0]); ++i) {
      nids.by_row[i] = CreateLibraryObject(kRows[i]);
    }
    ERR_pop_to_mark();
  });
  return nids;
}

// A library number that stands for one of the rows, or nullptr.
const ObjectRow *FindRowByLibraryNid(int library_nid) {
  // Returns early for 0 because a row whose creation failed also holds 0 in by_row, and NID_undef
  // must not match it.
  if (library_nid == kNidUndef) return nullptr;
  const LibraryNids &nids = GetLibraryNids();
  for (size_t i = 0; i < sizeof(kRows) / sizeof(kRows[0]); ++i) {
    if (nids.by_row[i] == library_nid) return &kRows[i];
  }
  return nullptr;
}

// The short or long name of a number: the system's row for 920..930, otherwise the library's
// name (its error entries for unknown numbers are dropped).
const char *NameOfNid(int nid, const char *ObjectRow::*row_name,
                      const char *(*library_name)(int)) {
  // For 920..930 the names come only from the table, and the library is never asked, since it uses
  // these numbers for other objects.
  if (IsSystemNid(nid)) {
    const ObjectRow *row = FindRow(nid);
    return row != nullptr ? row->*row_name : nullptr;
  }
  ERR_set_mark();
  const char *name = library_name(nid);
  ERR_pop_to_mark();
  return name;
}

// Accepts text that starts with a digit and holds only digits and dots, such as
// "1.2.156.10197.1.401". Empty text fails the first check. ObjTxt2Nid uses this to choose between
// the OID path and the name path.
[[nodiscard]] bool IsDottedOid(const char *text) {
  if (*text < '0' || *text > '9') return false;
  for (const char *c = text; *c != '\0'; ++c) {
    if ((*c < '0' || *c > '9') && *c != '.') return false;
  }
  return true;
}

}  // namespace

const char *ObjNid2Sn(int nid) { return NameOfNid(nid, &ObjectRow::sn, OBJ_nid2sn); }

const char *ObjNid2Ln(int nid) { return NameOfNid(nid, &ObjectRow::ln, OBJ_nid2ln); }

// Translates first, so OBJ_nid2obj only ever sees a library number. An object without OID octets
// (length 0) counts as missing.
const ASN1_OBJECT *ObjNid2Obj(int nid) {
  if (nid == kNidUndef) return nullptr;
  const int library_nid = ToLibraryNid(nid);
  if (library_nid == kNidUndef) return nullptr;
  ERR_set_mark();
  const ASN1_OBJECT *obj = OBJ_nid2obj(library_nid);
  ERR_pop_to_mark();
  if (obj == nullptr || OBJ_length(obj) == 0) return nullptr;
  return obj;
}

// Lengths above 0x7fffffff are refused because ASN1_OBJECT_create takes an int. The system rows
// are searched first, so the octets of 1.2.156.10197.1.301 give 920 rather than the library's
// 1172.
int ObjOidDer2Nid(const unsigned char *der_content, size_t len) {
  if (der_content == nullptr || len == 0 || len > 0x7fffffff) return kNidUndef;
  if (const ObjectRow *row = FindRowByDer(der_content, len)) return row->nid;
  // ASN1_OBJECT_create copies the bytes into a new object carrying no number of its own, so
  // OBJ_obj2nid looks the OID up in the library's tables.
  Asn1ObjectPtr obj(ASN1_OBJECT_create(kNidUndef, const_cast<unsigned char *>(der_content),
                                       static_cast<int>(len), nullptr, nullptr));
  if (!obj) return kNidUndef;
  ERR_set_mark();
  const int library_nid = OBJ_obj2nid(obj.get());
  ERR_pop_to_mark();
  // FromLibraryNid turns objects created for the rows back into system numbers, and the library's
  // own 920..930 into 0.
  return FromLibraryNid(library_nid);
}

// An object with content octets is resolved by those bytes. Only an object without data falls back
// to OBJ_obj2nid on the object itself.
int ObjObj2Nid(const ASN1_OBJECT *obj) {
  if (obj == nullptr) return kNidUndef;
  const size_t len = OBJ_length(obj);
  if (len > 0) return ObjOidDer2Nid(OBJ_get0_data(obj), len);
  ERR_set_mark();
  const int library_nid = OBJ_obj2nid(obj);
  ERR_pop_to_mark();
  return FromLibraryNid(library_nid);
}

// The system's names are compared first with exact case, so a name shared with the library
// resolves to the system number.
int ObjTxt2Nid(const char *text) {
  if (text == nullptr || *text == '\0') return kNidUndef;
  for (const ObjectRow &row : kRows) {
    if (std::strcmp(row.sn, text) == 0 || std::strcmp(row.ln, text) == 0) return row.nid;
  }
  // The second argument 1 makes OBJ_txt2obj parse numbers only, without name lookup. The result is
  // then resolved by its bytes, so system OIDs are found even before their library objects exist.
  if (IsDottedOid(text)) {
    ERR_set_mark();
    Asn1ObjectPtr obj(OBJ_txt2obj(text, 1));
    ERR_pop_to_mark();
    return obj ? ObjObj2Nid(obj.get()) : kNidUndef;
  }
  // Otherwise the library's short names are tried, then its long names. A match on an object
  // created for a row maps back to its system number.
  ERR_set_mark();
  int library_nid = OBJ_sn2nid(text);
  if (library_nid == kNidUndef) library_nid = OBJ_ln2nid(text);
  ERR_pop_to_mark();
  return FromLibraryNid(library_nid);
}

// Library numbers pass through untouched. A system number is looked up in kRows, which creates the
// library objects on first use.
int ToLibraryNid(int system_nid) {
  if (!IsSystemNid(system_nid)) return system_nid;
  const LibraryNids &nids = GetLibraryNids();
  for (size_t i = 0; i < sizeof(kRows) / sizeof(kRows[0]); ++i) {
    if (kRows[i].nid == system_nid) return nids.by_row[i];
  }
  return kNidUndef;  // 929
}

// The order matters: a number the library gave one of the rows is checked first. Only after that
// is a number in 920..930 rejected, because it is then the library's own object, which has no
// system number.
int FromLibraryNid(int library_nid) {
  if (const ObjectRow *row = FindRowByLibraryNid(library_nid)) return row->nid;
  if (IsSystemNid(library_nid)) return kNidUndef;
  return library_nid;
}

namespace {

// A number in the system's view: system numbers stay, library numbers of the system's OIDs
// become system numbers.
[[nodiscard]] int SystemView(int nid) { return IsSystemNid(nid) ? nid : FromLibraryNid(nid); }

}  // namespace

// Through SystemView, both 924 and the library's 1204 take the first branch and get digest 922
// with key type 408. Other system numbers are refused before the library's table is searched,
// since the library would read them as its own objects.
bool FindSigid(int sig_nid, int *digest_nid, int *pkey_nid) {
  sig_nid = SystemView(sig_nid);
  int digest = kNidUndef, pkey = kNidUndef;
  if (sig_nid == NID_sm2_sm3) {
    digest = NID_sm3;
    pkey = kNidX9_62_idEcPublicKey;
  } else {
    if (sig_nid == kNidUndef || IsSystemNid(sig_nid)) return false;
    if (!OBJ_find_sigid_algs(sig_nid, &digest, &pkey)) return false;
    digest = FromLibraryNid(digest);
    pkey = FromLibraryNid(pkey);
  }
  // The outputs are written only on success, and each only when its pointer is non-null.
  if (digest_nid != nullptr) *digest_nid = digest;
  if (pkey_nid != nullptr) *pkey_nid = pkey;
  return true;
}

// The reverse lookup: digest 922 with id-ecPublicKey gives 924 without asking the library.
// Otherwise both inputs are translated to library numbers, and a library result that maps to 0
// counts as not found.
bool FindSigidByAlgs(int *sig_nid, int digest_nid, int pkey_nid) {
  digest_nid = SystemView(digest_nid);
  pkey_nid = SystemView(pkey_nid);
  int sig = kNidUndef;
  if (digest_nid == NID_sm3 && pkey_nid == kNidX9_62_idEcPublicKey) {
    sig = NID_sm2_sm3;
  } else {
    const int library_digest = ToLibraryNid(digest_nid);
    const int library_pkey = ToLibraryNid(pkey_nid);
    if (library_digest == kNidUndef || library_pkey == kNidUndef) return false;
    if (!OBJ_find_sigid_by_algs(&sig, library_digest, library_pkey)) return false;
    sig = FromLibraryNid(sig);
    if (sig == kNidUndef) return false;
  }
  if (sig_nid != nullptr) *sig_nid = sig;
  return true;
}

namespace detail {

// Returns pointers to function-local statics that live for the whole process, so callers must not
// free them. Only 920 and 921 have parameters.
const SmCurveParams *FindSmCurveParams(int nid) {
  // GB/T 32918.5 recommended curve.
  static const SmCurveParams kSm2 = {
      NID_ChinaSM2256,
      "China SM2 curve over a 256 bit prime field",
      "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF",
      "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
      "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
      "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
      "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0",
      "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123",
  };
  // The 256-bit prime-field example curve of the SM2 standard's worked examples.
  static const SmCurveParams kSm2Test = {
      NID_ChinaSM2TEST256,
      "China SM2 Test curve over a 256 bit prime field",
      "8542D69E4C044F18E8B92435BF6FF7DE457283915C45517D722EDB8B08F1DFC3",
      "787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498",
      "63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A",
      "421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D",
      "0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2",
      "8542D69E4C044F18E8B92435BF6FF7DD297720630485628D5AE74EE7C32E79B7",
  };
  if (nid == NID_ChinaSM2256) return &kSm2;
  if (nid == NID_ChinaSM2TEST256) return &kSm2Test;
  return nullptr;
}

}  // namespace detail

// Any failed step returns nullptr, and the owning pointers free whatever was built. The curve name
// is the library's number for the OID and is set only when the translation succeeds.
// OPENSSL_EC_NAMED_CURVE asks encoders to write that OID instead of explicit parameters. release
// hands the group to the caller.
EC_GROUP *NewSmGroup(int system_nid) {
  const detail::SmCurveParams *params = detail::FindSmCurveParams(system_nid);
  if (params == nullptr) return nullptr;
  BnPtr p = BnFromHex(params->p), a = BnFromHex(params->a), b = BnFromHex(params->b),
        gx = BnFromHex(params->gx), gy = BnFromHex(params->gy), n = BnFromHex(params->n),
        h = BnFromHex("1");
  BnCtxPtr ctx(BN_CTX_new());
  if (!p || !a || !b || !gx || !gy || !n || !h || !ctx) return nullptr;
  EcGroupPtr group(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx.get()));
  if (!group) return nullptr;
  EcPointPtr g(EC_POINT_new(group.get()));
  if (!g || !EC_POINT_set_affine_coordinates(group.get(), g.get(), gx.get(), gy.get(), ctx.get()) ||
      !EC_GROUP_set_generator(group.get(), g.get(), n.get(), h.get())) {
    return nullptr;
  }
  const int library_nid = ToLibraryNid(system_nid);
  if (library_nid != kNidUndef) EC_GROUP_set_curve_name(group.get(), library_nid);
  EC_GROUP_set_asn1_flag(group.get(), OPENSSL_EC_NAMED_CURVE);
  return group.release();
}

EC_GROUP *EcGroupNewByCurveName(int nid) {
  // 920 and 921 never reach EC_GROUP_new_by_curve_name, which would read them as the library's own
  // objects with those numbers. The other system numbers and 0 are refused.
  if (nid == NID_ChinaSM2256 || nid == NID_ChinaSM2TEST256) return NewSmGroup(nid);
  if (IsSystemNid(nid) || nid == kNidUndef) return nullptr;
  ERR_set_mark();
  EC_GROUP *group = EC_GROUP_new_by_curve_name(nid);
  ERR_pop_to_mark();
  return group;
}

const char *SmCurveComment(int nid) {
  const detail::SmCurveParams *params = detail::FindSmCurveParams(nid);
  return params != nullptr ? params->comment : nullptr;
}

// This is a function-try-block, so a bad_alloc from either vector gives 0, an empty list. For
// example, a library list of three curves, one of them its SM2 (mapped to 920 and dropped) and one
// prime256v1, yields four entries, with 920 and 921 right after prime256v1.
size_t EcGetBuiltinCurves(EC_builtin_curve *r, size_t nitems) try {
  const size_t library_count = EC_get_builtin_curves(nullptr, 0);
  std::vector<EC_builtin_curve> library(library_count);
  EC_get_builtin_curves(library.data(), library.size());
  std::vector<EC_builtin_curve> curves;
  curves.reserve(library_count + 2);
  for (const EC_builtin_curve &curve : library) {
    const int nid = FromLibraryNid(curve.nid);
    if (nid == kNidUndef || IsSystemNid(nid)) continue;  // the library's SM2, its 920..930
    curves.push_back(curve);
    if (curve.nid == kLibraryNidPrime256v1) {
      curves.push_back({NID_ChinaSM2256, SmCurveComment(NID_ChinaSM2256)});
      curves.push_back({NID_ChinaSM2TEST256, SmCurveComment(NID_ChinaSM2TEST256)});
    }
  }
  // Copies at most nitems entries but returns the full count, so a first call with nullptr gives
  // the size to allocate.
  if (r != nullptr) {
    for (size_t i = 0; i < nitems && i < curves.size(); ++i) r[i] = curves[i];
  }
  return curves.size();
} catch (const std::bad_alloc &) {
  return 0;
}

}  // namespace cryptoext
