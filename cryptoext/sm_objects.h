// The system's object numbers for the national algorithms, its view of the whole object table,
// the SM2-with-SM3 signature row, the two SM2 curves and the registration of our algorithms.
//
// Numbers 920 to 930 are the system's own rows and always mean them. libcrypto 3 uses the
// same numbers for other objects (920 is dhpublicnumber, 921..930 are brainpool curves), so a
// system number is never handed to the library: ToLibraryNid translates (920 -> the library's
// SM2, 922 -> its SM3, 924 -> its SM2-with-SM3, the other rows -> numbers that OBJ_create
// assigns at run time). Every number outside 920..930 is the library's own.
#ifndef VESK_CRYPTOEXT_SM_OBJECTS_H
#define VESK_CRYPTOEXT_SM_OBJECTS_H

#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <cstddef>

// The library's object header defines NID_sm3 (1143) and NID_sm4_cbc (1134) as macros; here
// those names are the system's constants below, so the macros are removed (the header is
// include-guarded and does not define them again). The library's numbers are reached through
// ToLibraryNid.
#undef NID_sm3
#undef NID_sm4_cbc

namespace cryptoext {

// The system's rows, all under 1.2.156.10197. 929 is reserved and resolves to nothing.
constexpr int NID_ChinaSM2256 = 920;          // 1.2.156.10197.1.301, the SM2 curve
constexpr int NID_ChinaSM2TEST256 = 921;      // 1.2.156.10197.1.888, the standard's example curve
constexpr int NID_sm3 = 922;                  // 1.2.156.10197.1.401
constexpr int NID_sm4_cbc = 923;              // 1.2.156.10197.1.104
constexpr int NID_sm2_sm3 = 924;              // 1.2.156.10197.1.501, SM2 with SM3
constexpr int NID_sm1_cbc = 925;              // 1.2.156.10197.1.102, identifier only
constexpr int NID_zuc = 926;                  // 1.2.156.10197.1.105
constexpr int NID_sm2_sm3_pkcs7 = 927;        // 1.2.156.10197.1.301.1
constexpr int NID_sm_pkcs7_data = 928;        // 1.2.156.10197.6.1.4.2.1
constexpr int NID_sm_pkcs7_signedData = 930;  // 1.2.156.10197.6.1.4.2.2

// Size in bytes of the SM2 curve's numbers (NID_ChinaSM2256): a coordinate or a private key as
// a big-endian field.
constexpr int kSm2FieldSize = 32;

constexpr int kFirstSystemNid = 920;
constexpr int kLastSystemNid = 930;

// IsSystemNid reports whether |nid| is one of the system's numbers 920..930 (929 included:
// it is reserved, and never a library number either).
constexpr bool IsSystemNid(int nid) { return nid >= kFirstSystemNid && nid <= kLastSystemNid; }

// ObjNid2Sn / ObjNid2Ln give the short / long name of |nid|: the system's names for 920..930,
// the library's for every other number. nullptr when there is none (929, unknown numbers).
// Nothing is pushed on the error queue.
const char *ObjNid2Sn(int nid);
const char *ObjNid2Ln(int nid);

// ObjNid2Obj gives the OID of |nid| as a library object that the caller must not free (it
// carries the library's number for the OID, so it can go into any library structure).
// nullptr for 929, unknown numbers and numbers without an OID.
const ASN1_OBJECT *ObjNid2Obj(int nid);

// ObjOidDer2Nid maps the DER content octets of an OID (no tag, no length) to a number: the
// system's number for the system's OIDs (1.2.156.10197.1.301 gives 920, not the library's
// 1172), the library's number otherwise, 0 (NID_undef) when unknown or when |der| is NULL or
// |len| is 0.
int ObjOidDer2Nid(const unsigned char *der_content, size_t len);

// ObjObj2Nid is ObjOidDer2Nid for a library object. 0 for nullptr or unknown objects.
int ObjObj2Nid(const ASN1_OBJECT *obj);

// ObjTxt2Nid accepts a dotted OID ("1.2.156.10197.1.401"), a short name or a long name (exact
// case, the system's names first) and gives the number as ObjOidDer2Nid would. 0 when unknown.
int ObjTxt2Nid(const char *text);

// ToLibraryNid gives the library's number for a system number (920 -> 1172, 922 -> 1143,
// 924 -> 1204, 921/923/925..928/930 -> the numbers OBJ_create gave their OIDs, created on
// first use). Numbers outside 920..930 pass unchanged. 0 (NID_undef) for 929 or when an
// object cannot be created.
int ToLibraryNid(int system_nid);

// FromLibraryNid is the reverse: the system's number for a library number that stands for one
// of the system's OIDs, the number itself for the library's other objects, and 0 for the
// library's own 920..930 (dhpublicnumber and the brainpool curves), which the system's number
// space cannot name.
int FromLibraryNid(int library_nid);

// The signature-algorithm table as the system sees it: its own row (924 = SM2-with-SM3 =
// digest 922 with key type 408, id-ecPublicKey) first, then the library's rows, with the
// library's numbers mapped through FromLibraryNid (so its SM2-with-SM3 row also reads 924).
// FindSigid looks up a signature algorithm; FindSigidByAlgs the signature algorithm of a
// digest and key type. Either output pointer of FindSigid may be nullptr. false when not found.
bool FindSigid(int sig_nid, int *digest_nid, int *pkey_nid);
bool FindSigidByAlgs(int *sig_nid, int digest_nid, int pkey_nid);

// NewSmGroup builds the curve 920 (the SM2 recommended curve of GB/T 32918.5) or 921 (the
// 256-bit example curve of the SM2 standard's worked examples): prime field, cofactor 1, the
// library's Montgomery prime-field method, named by the library's number of its OID.
// Returns a new group that the caller frees with EC_GROUP_free, or nullptr for any other
// number or when the group cannot be built.
EC_GROUP *NewSmGroup(int system_nid);

// EcGroupNewByCurveName builds a group by the system's curve number: 920 and 921 through
// NewSmGroup, any library curve number through the library. nullptr for 922..930 and unknown
// curves. The caller frees the group.
EC_GROUP *EcGroupNewByCurveName(int nid);

// SmCurveComment gives the comment of curve 920 or 921 ("China SM2 curve over a 256 bit prime
// field", "China SM2 Test curve over a 256 bit prime field"), nullptr for other numbers.
const char *SmCurveComment(int nid);

// EcGetBuiltinCurves lists the built-in curves as EC_get_builtin_curves does, in the system's
// numbers: the library's list with 920 and 921 placed right after prime256v1 (415) and the
// library's own SM2 entry and its curves numbered 920..930 left out (they have no system
// number). Fills at most |nitems| entries of |r| (may be nullptr when |nitems| is 0) and
// returns the total count.
size_t EcGetBuiltinCurves(EC_builtin_curve *r, size_t nitems);

// RegisterAlgorithms adds our SM3, SM4-CBC and ZUC records to the library's name tables once
// per process (later calls return the first result; safe from any thread). It first runs the
// library's own registration of all ciphers and digests, so ours replace the library's
// entries under the same names: "sm4-cbc" / "ChinaSM4-CBC", "zuc" / "ChinaZUC" (ciphers);
// "sm3", "ChinaSM3" and the aliases "tls1-sm3", "sm2-sm3", "ChinaSM2withSM3" (digest).
// "sm1-cbc" names no cipher. Returns true when everything was registered.
bool RegisterAlgorithms();

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM_OBJECTS_H
