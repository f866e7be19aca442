// SMFileCertOperations.h: the SM2 key container, the key pair opened from it, the certificate
// getters of the envelope and signature builders, and the EC private-key encoder.
//
// Key container (DER):
//   SM2_PFX ::= SEQUENCE {
//     version      INTEGER (1),
//     privateData  SEQUENCE { dataID OID (1.2.156.10197.6.1.4.2.1),
//                             dataEncryptedAlg OID (1.2.156.10197.1.104, SM4-CBC),
//                             encryptedSM2PrivateKey OCTET STRING },
//     publicData   SEQUENCE { dataID OID (1.2.156.10197.6.1.4.2.1),
//                             SM2Certificate OCTET STRING } }
// encryptedSM2PrivateKey is SM4EncryptByPin (DataEncryption.h) of the raw 32-byte private key d
// under the PIN: 48 bytes. SM2Certificate holds the certificate bytes as given (DER or PEM).
// No salt, count or check value is stored; opening a container therefore checks the decrypted
// key itself: 32 bytes, and for a key pair d G equal to the certificate's public key.
//
// Container files hold the Base64 text of the DER (Base64DecodeEx skips the line breaks); the
// operations here take and return DER bytes.
//
// Outputs are array-new buffers handed over through out-parameters and released by the caller
// with delete[]; on failure no output is written. Certificate bytes given to the getters are
// PEM when they begin with a PEM header line and otherwise exactly one DER certificate
// (ReadX509Bytes).
#ifndef VESK_DURURIVE_SM_FILE_CERT_OPERATIONS_H
#define VESK_DURURIVE_SM_FILE_CERT_OPERATIONS_H

#include <openssl/asn1.h>

#include "ASN1EngineEx.h"
#include "VeskResultCodes.h"

// ---- ASN.1 items of the container ----

typedef struct SM2_PRIVATE_DATA_st {
  ASN1_OBJECT* dataID;
  ASN1_OBJECT* dataEncryptedAlg;
  ASN1_OCTET_STRING* encryptedSM2PrivateKey;
} SM2_PRIVATE_DATA;

typedef struct SM2_PUBLIC_DATA_st {
  ASN1_OBJECT* dataID;
  ASN1_OCTET_STRING* SM2Certificate;
} SM2_PUBLIC_DATA;

typedef struct SM2_PFX_st {
  ASN1_INTEGER* version;
  SM2_PRIVATE_DATA* privateData;
  SM2_PUBLIC_DATA* publicData;
} SM2_PFX;

// Each type has its item (X_it), X_new, X_free, d2i_X (trailing bytes after the structure are
// left unread) and i2d_X, in the crypto library's form.
DECLARE_ASN1_FUNCTIONS(SM2_PRIVATE_DATA)
DECLARE_ASN1_FUNCTIONS(SM2_PUBLIC_DATA)
DECLARE_ASN1_FUNCTIONS(SM2_PFX)

// ---- Key pair ----

// SM2_KEY_PAIR_st: a key opened from a container. Start from a zeroed record (the members
// below start zeroed); release the buffers with CleanupSM2KeyPair.
struct SM2_KEY_PAIR_st {
  unsigned char* pbyPrivateKey = nullptr;  // d, 32 bytes big-endian
  int nPrivateKeySize = 0;
  unsigned char* pbyPublicKeyX = nullptr;  // X, 32 bytes big-endian, left-padded with zeros
  int nPublicKeyXSize = 0;
  unsigned char* pbyPublicKeyY = nullptr;  // Y, 32 bytes likewise
  int nPublicKeyYSize = 0;
};

// Size of a private key and of each public coordinate.
inline constexpr int SM2_KEY_FIELD_SIZE = 32;
// The container's object identifiers and version.
inline constexpr const char* SM2_PFX_DATA_OID = "1.2.156.10197.6.1.4.2.1";
inline constexpr const char* SM2_PFX_SM4_CBC_OID = "1.2.156.10197.1.104";
inline constexpr long SM2_PFX_VERSION = 1;

// ---- Records ----

// CreateSM2PrivateData hands out a new record with the two OIDs (dotted numeric text only) and
// a copy of the nEncryptedKeySize bytes. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL OID
// text or output, NULL bytes of a positive size or a size above INT_MAX; VESK_ERR_FAILED when
// an OID does not parse or the library fails. Release the record with SM2_PRIVATE_DATA_free.
VESK_RESULT CreateSM2PrivateData(const char* pszDataID, const char* pszEncryptedAlg,
                                 const unsigned char* pbyEncryptedKey,
                                 unsigned int nEncryptedKeySize,
                                 SM2_PRIVATE_DATA_st** ppstPrivateData);

// CreateSM2PublicData: the same for the public-data record holding a copy of the certificate.
VESK_RESULT CreateSM2PublicData(const char* pszDataID, const unsigned char* pbyCert,
                                unsigned int nCertSize, SM2_PUBLIC_DATA_st** ppstPublicData);

// CreateSM2PFX hands out a new container record with version nVersion. On success it takes over
// both records and sets the caller's pointers to NULL; on failure they stay with the caller.
// Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL record or output; VESK_ERR_FAILED when the
// library fails. Release the record with SM2_PFX_free.
VESK_RESULT CreateSM2PFX(long nVersion, SM2_PRIVATE_DATA_st*& pstPrivateData,
                         SM2_PUBLIC_DATA_st*& pstPublicData, SM2_PFX_st** ppstSM2PFX);

// ---- Container ----

// EncapsulateSM2PFX hands out the DER of a new container (version 1) holding the private key
// encrypted under pszPin and the certificate bytes as given. The same inputs always give the
// same bytes. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL pointer or a size of 0 or less;
// the codes of the steps otherwise (see the .cpp).
VESK_RESULT EncapsulateSM2PFX(const unsigned char* pbyCert, int nCertSize,
                              const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                              const char* pszPin, unsigned char** ppbySM2PFX, int* pnSM2PFXSize);

// ParseSM2PFX decodes a container (bytes after it are ignored; version and OIDs are not checked)
// and hands out copies of the encrypted key and of the certificate. Each pair of outputs is
// optional: a NULL data pointer skips that output. Returns VESK_OK; VESK_ERR_SM2PFX_DECODE for
// NULL data, a size of 0 or less or bytes that do not decode as a container;
// VESK_ERR_INVALID_ARG for a data pointer given without its size pointer; VESK_ERR_FAILED when
// memory runs out.
VESK_RESULT ParseSM2PFX(const unsigned char* pbySM2PFX, int nSM2PFXSize,
                        unsigned char** ppbyEncryptedKey, int* pnEncryptedKeySize,
                        unsigned char** ppbyCert, int* pnCertSize);

// DecryptSM2PFX hands out the private key decrypted under pszPin (always 32 bytes) and the
// certificate bytes. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL PIN or output; the codes
// of ParseSM2PFX; VESK_ERR_SM2PFX_DECRYPT when the key does not decrypt under the PIN or the
// result is not 32 bytes (a wrong PIN whose padding happens to check).
VESK_RESULT DecryptSM2PFX(const unsigned char* pbySM2PFX, int nSM2PFXSize, const char* pszPin,
                          unsigned char** ppbyPrivateKey, int* pnPrivateKeySize,
                          unsigned char** ppbyCert, int* pnCertSize);

// DecryptKeyPairFromSM2PFX fills all six fields of *pstKeyPair: d decrypted under pszPin and X,
// Y of the container's certificate. The key is accepted only when d G equals (X, Y)
// (CheckSM2PrivateKeyMatchesPublicKey). The key pair is written only on success. Returns
// VESK_OK; VESK_ERR_INVALID_ARG for a NULL PIN or key pair; the codes of DecryptSM2PFX and
// GetPublicKeyXYFromSM2Cert; VESK_ERR_SM2PFX_DECRYPT when d does not belong to the certificate.
VESK_RESULT DecryptKeyPairFromSM2PFX(const unsigned char* pbySM2PFX, int nSM2PFXSize,
                                     const char* pszPin, SM2_KEY_PAIR_st* pstKeyPair);

// CleanupSM2KeyPair wipes the private key and releases the three buffers, setting each to NULL;
// the sizes stay as they are. A NULL record or NULL buffers are skipped, so it may run twice or
// on a key pair that was never filled.
void CleanupSM2KeyPair(SM2_KEY_PAIR_st* pstKeyPair);

// CheckSM2PrivateKeyMatchesPublicKey: VESK_OK when the 32-byte private key d lies in
// [1, n - 1] of the SM2 curve and d G equals the public key (X, Y) given as 32-byte fields.
// VESK_ERR_INVALID_ARG for a NULL pointer or a size other than 32; VESK_ERR_FAILED when the key
// does not match or the arithmetic fails. For code that decrypts a container's key itself.
VESK_RESULT CheckSM2PrivateKeyMatchesPublicKey(const unsigned char* pbyPrivateKey,
                                               int nPrivateKeySize,
                                               const unsigned char* pbyPublicKeyX,
                                               int nPublicKeyXSize,
                                               const unsigned char* pbyPublicKeyY,
                                               int nPublicKeyYSize);

// ---- Certificate getters ----
// Each returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL output; VESK_ERR_FAILED for NULL
// certificate bytes, a size of 0 or less, bytes that are neither a PEM nor a DER certificate,
// or a field that is missing or malformed.

// GetPublicKeyXYFromSM2Cert hands out X and Y of the certificate's EC (or SM2) public key as
// 32-byte big-endian fields, left-padded with zeros. Other key types, and coordinates longer
// than 32 bytes, fail.
VESK_RESULT GetPublicKeyXYFromSM2Cert(const unsigned char* pbyCert, int nCertSize,
                                      unsigned char** ppbyPublicKeyX, int* pnPublicKeyXSize,
                                      unsigned char** ppbyPublicKeyY, int* pnPublicKeyYSize);

// GetIssuerFromCert hands out the DER of the issuer Name (the whole SEQUENCE).
VESK_RESULT GetIssuerFromCert(const unsigned char* pbyCert, int nCertSize,
                              unsigned char** ppbyIssuer, int* pnIssuerSize);

// GetSerialNumberFromCert hands out the DER of the serial number (tag 0x02, length, value).
VESK_RESULT GetSerialNumberFromCert(const unsigned char* pbyCert, int nCertSize,
                                    unsigned char** ppbySerialNumber, int* pnSerialNumberSize);

// GetSubjectKeyIDFromCert hands out the key identifier of the first subjectKeyIdentifier
// extension: the content of the OCTET STRING its value holds. A value that is not exactly one
// OCTET STRING, or an empty identifier, fails.
VESK_RESULT GetSubjectKeyIDFromCert(const unsigned char* pbyCert, int nCertSize,
                                    unsigned char** ppbySubjectKeyID, int* pnSubjectKeyIDSize);

// ---- EC private key ----
// ECPrivateKey ::= SEQUENCE { version INTEGER, privateKey INTEGER,
//                             [0] { curve OBJECT IDENTIFIER }, [1] { publicKey BIT STRING } }
// privateKey is the minimal INTEGER of the key bytes (leading zero octets dropped, a 0x00 put
// in front of a set top bit); publicKey is 0x04 || X || Y as given, no unused bits.

// ConstructNode_ECPrivateKey hands out the tree of that structure (the caller deletes it).
// Returns VESK_OK; VESK_ERR_INVALID_ARG for a version outside 0..127, a NULL output, NULL or
// empty private key bytes, NULL coordinates of a positive size or a negative size; the codes of
// ConstructNode_ObjectIdentifier for the curve OID; VESK_ERR_FAILED when memory runs out.
VESK_RESULT ConstructNode_ECPrivateKey(int nVersion, const char* pszCurveOID,
                                       const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                                       const unsigned char* pbyPublicKeyX, int nPublicKeyXSize,
                                       const unsigned char* pbyPublicKeyY, int nPublicKeyYSize,
                                       NodeEx** ppNode);

// EncodeECPrivateKey hands out the DER of the same structure. Same results, and the codes of
// EncodeASN1ToMemory; VESK_ERR_INVALID_ARG for a NULL output.
VESK_RESULT EncodeECPrivateKey(int nVersion, const char* pszCurveOID,
                               const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                               const unsigned char* pbyPublicKeyX, int nPublicKeyXSize,
                               const unsigned char* pbyPublicKeyY, int nPublicKeyYSize,
                               unsigned char** ppbyECPrivateKey, int* pnECPrivateKeySize);

#endif  // VESK_DURURIVE_SM_FILE_CERT_OPERATIONS_H
