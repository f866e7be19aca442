// Byte-level mappings between the SM content types (928 SM data, 930 SM signedData, OIDs under
// 1.2.156.10197.6.1.4.2) and the PKCS#7 types the library knows (data, signedData).
//
// libcrypto 3 decodes a PKCS#7 ContentInfo of a type it does not know as an opaque value, and
// PKCS#12's authenticated safe has no accessor at all, so structures that carry an SM type
// are rewritten in their DER before the library decodes them: the one OID TLV is replaced and
// the lengths of the SEQUENCEs around it are encoded again. Nothing else changes, so a PKCS#12
// MAC (computed over the authSafe's OCTET STRING content only) still verifies.
//
// Content types are given as numbers in the system's numbering (920..930 are the system's rows,
// every other number the library's; see sm_objects.h), so the same calls map in either
// direction: ReplaceContentInfoType(der, len, 22, 930, &out) writes an SM signedData bundle.
#ifndef VESK_CRYPTOEXT_SM_CONTENT_TYPES_H
#define VESK_CRYPTOEXT_SM_CONTENT_TYPES_H

#include <stddef.h>

#include <vector>

namespace cryptoext {

// ReplaceContentInfoType: |der| (|len| bytes) starts with a ContentInfo, SEQUENCE { contentType
// OBJECT IDENTIFIER, ... }. When its contentType is |from_nid|, *out receives the same bytes
// with the type |to_nid|: the outer SEQUENCE's definite length is encoded again (an indefinite
// outer length stays indefinite); bytes after the ContentInfo are copied unchanged. Returns
// true then. Returns false, leaving *out untouched, when the type is another one, when the
// bytes do not start with such a SEQUENCE (lengths beyond the input included), or when either
// number has no OID.
[[nodiscard]] bool ReplaceContentInfoType(const unsigned char *der, size_t len, int from_nid,
                                          int to_nid, std::vector<unsigned char> *out);

// ReplacePfxAuthSafeType: the same for a PKCS#12 PFX, SEQUENCE { version INTEGER, authSafe
// ContentInfo, macData OPTIONAL }: the authSafe's contentType |from_nid| becomes |to_nid|; the
// definite lengths of the authSafe and of the PFX are encoded again; version, the authSafe's
// content and macData are copied unchanged.
[[nodiscard]] bool ReplacePfxAuthSafeType(const unsigned char *der, size_t len, int from_nid,
                                          int to_nid, std::vector<unsigned char> *out);

// MapSmSignedDataToSignedData: a PKCS#7 bundle whose outer type is SM signedData (930,
// 1.2.156.10197.6.1.4.2.2) becomes the same bundle of type signedData (1.2.840.113549.1.7.2).
// false (and *out untouched) for any other bundle: use the original bytes then.
[[nodiscard]] bool MapSmSignedDataToSignedData(const unsigned char *der, size_t len,
                                               std::vector<unsigned char> *out);

// MapSmDataAuthSafeToData: a PKCS#12 file whose authSafe has the SM data type (928,
// 1.2.156.10197.6.1.4.2.1) becomes the same file with type data (1.2.840.113549.1.7.1); its
// MAC still verifies. false (and *out untouched) for any other file: use the original bytes.
[[nodiscard]] bool MapSmDataAuthSafeToData(const unsigned char *der, size_t len,
                                           std::vector<unsigned char> *out);

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM_CONTENT_TYPES_H
