// The SM2 key container as library items: PFX_SM2 and its two parts, with the library's item
// functions and a reader from a library BIO.
//
//   PFX_SM2 ::= SEQUENCE {
//     version      INTEGER,
//     privateData  PFX_SM2_PRIVATE_DATA ::= SEQUENCE {
//                    dataID OBJECT IDENTIFIER, dataEncryptedAlg OBJECT IDENTIFIER,
//                    encryptedSM2PrivateKey OCTET STRING },
//     publicData   PFX_SM2_PUBLIC_DATA ::= SEQUENCE {
//                    dataID OBJECT IDENTIFIER, SM2Certificate OCTET STRING } }
//
// The layout is the toolkit's key container (SM2_PFX in SMFileCertOperations.h), which sets the
// contents (version 1, the OIDs, the encryption of the key): the bytes of either read as the
// other. These items check nothing beyond the DER.
#ifndef VESK_CRYPTOEXT_PFX_SM2_H
#define VESK_CRYPTOEXT_PFX_SM2_H

#include <openssl/asn1.h>
#include <openssl/bio.h>

namespace cryptoext {

struct PFX_SM2_PRIVATE_DATA {
  ASN1_OBJECT *dataID;
  ASN1_OBJECT *dataEncryptedAlg;
  ASN1_OCTET_STRING *encryptedSM2PrivateKey;
};

struct PFX_SM2_PUBLIC_DATA {
  ASN1_OBJECT *dataID;
  ASN1_OCTET_STRING *SM2Certificate;
};

struct PFX_SM2 {
  ASN1_INTEGER *version;
  PFX_SM2_PRIVATE_DATA *privateData;
  PFX_SM2_PUBLIC_DATA *publicData;
};

// X_it, X_new, X_free, d2i_X (advancing *in; bytes after the structure are left unread) and
// i2d_X for each of the three types.
DECLARE_ASN1_FUNCTIONS(PFX_SM2_PRIVATE_DATA)
DECLARE_ASN1_FUNCTIONS(PFX_SM2_PUBLIC_DATA)
DECLARE_ASN1_FUNCTIONS(PFX_SM2)

// d2i_SM2_PFX_bio decodes one DER PFX_SM2 from a memory or file BIO. When pfx is given, *pfx
// receives the result (a structure already there is reused, as the library's readers do).
// NULL when the bytes do not decode.
PFX_SM2 *d2i_SM2_PFX_bio(BIO *bp, PFX_SM2 **pfx);

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_PFX_SM2_H
