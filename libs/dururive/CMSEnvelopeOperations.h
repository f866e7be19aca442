// CMSEnvelopeOperations.h: object and algorithm identifier blocks of the toolkit's DER writers.
//
// OIDs travel as dotted text ("1.2.156.10197.1.104"). Object numbers 920..930 are the system's
// own rows (SM2 curve, SM3, SM4-CBC, ...); every other number is the crypto library's.
#ifndef VESK_DURURIVE_CMS_ENVELOPE_OPERATIONS_H
#define VESK_DURURIVE_CMS_ENVELOPE_OPERATIONS_H

#include "ASN1EngineEx.h"
#include "VeskResultCodes.h"

// GetOIDFromNID hands out the dotted OID text of object nNID, NUL-terminated in an array-new
// buffer (release with delete[]), and its length without the NUL in *pnOIDLength. Returns
// VESK_OK; VESK_ERR_INVALID_ARG for a NULL out-parameter; VESK_ERR_FAILED for an unknown
// object or a library failure.
VESK_RESULT GetOIDFromNID(int nNID, char** ppszOID, int* pnOIDLength);

// Encode_ObjectIdentifier hands out the DER content octets of the dotted OID pszOID, or with
// bWithHeader the whole OBJECT IDENTIFIER TLV (tag 0x06), in an array-new buffer. Returns
// VESK_OK; VESK_ERR_INVALID_ARG for a NULL argument; VESK_ERR_FAILED for text that is not a
// dotted OID.
VESK_RESULT Encode_ObjectIdentifier(const char* pszOID, unsigned char** ppbyEncodedData,
                                    int* pnEncodedDataSize, bool bWithHeader);

// Encode_AlgorithmIdentifier hands out the OBJECT IDENTIFIER TLV of pszOID followed by the
// nParamLength bytes of pbyParam (already DER; 0 bytes for none), wrapped in a SEQUENCE when
// bWithHeader is true, in an array-new buffer. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL
// argument, a negative nParamLength or NULL parameters of a positive length; the codes of
// Encode_ObjectIdentifier otherwise.
VESK_RESULT Encode_AlgorithmIdentifier(const char* pszOID, unsigned char* pbyParam,
                                       int nParamLength, unsigned char** ppbyEncodedData,
                                       int* pnEncodedDataSize, bool bWithHeader);

// ConstructNode_ObjectIdentifier hands out a new leaf (Tag 0x06) holding the OID's content
// octets. Same results as Encode_ObjectIdentifier; the caller deletes the node.
VESK_RESULT ConstructNode_ObjectIdentifier(const char* pszOID, NodeEx** ppNode);

// ConstructNode_AlgorithmIdentifier hands out a new leaf (Tag 0x30) whose Value holds the OID
// TLV followed by the parameters: it encodes as a complete AlgorithmIdentifier SEQUENCE. Same
// results as Encode_AlgorithmIdentifier; the caller deletes the node.
VESK_RESULT ConstructNode_AlgorithmIdentifier(const char* pszOID, unsigned char* pbyParam,
                                              int nParamLength, NodeEx** ppNode);

// ---- SM2Cipher ----
// SM2Cipher ::= SEQUENCE { XCoordinate INTEGER, YCoordinate INTEGER, HASH OCTET STRING (C3),
//                          CipherText OCTET STRING (C2) }
// Each INTEGER holds its 32-byte coordinate as it stands (leading zero bytes are kept), with a
// 0x00 in front when the first byte is 0x80 or above: its content is always 32 or 33 bytes.

// ConstructNode_SM2Cipher hands out in *ppNode_SM2Cipher a new SM2Cipher tree (the caller
// deletes the root) from the 32-byte X, Y and HASH fields and the nCipherTextSize bytes of C2.
// Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL pointer (C2 may be NULL when its size is 0)
// or a negative size; VESK_ERR_FAILED when memory runs out.
VESK_RESULT ConstructNode_SM2Cipher(unsigned char* pbyXCoordinate, unsigned char* pbyYCoordinate,
                                    unsigned char* pbyHash, unsigned char* pbyCipherText,
                                    int nCipherTextSize, NodeEx** ppNode_SM2Cipher);

// Encode_SM2Cipher hands out the DER SM2Cipher of a C1 || C2 || C3 cipher text (X 32, Y 32, C2,
// C3 32 bytes) in an array-new buffer. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL pointer,
// a negative size or a cipher text without C2 (fewer than 97 bytes); the encoder's codes
// otherwise (VESK_ERR_ASN1_TOO_LARGE above MAX_ASN1_DATA_MEMORY_SIZE).
VESK_RESULT Encode_SM2Cipher(unsigned char* pbyC1C2C3, int nC1C2C3Size,
                             unsigned char** ppbySM2Cipher, int* pnSM2CipherSize);

// Decode_SM2Cipher hands out the C1 || C2 || C3 cipher text (96 + C2 bytes) of a DER SM2Cipher
// in an array-new buffer. The four fields are taken by position; each coordinate is
// right-aligned into its 32-byte field (a shorter one is left-padded with zero bytes, the first
// byte of a 33-byte one is dropped). Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL pointer or
// a size of 0 or less; VESK_ERR_FAILED for bytes that do not decode; VESK_ERR_INVALID_FORMAT
// for other than four fields, a coordinate over 33 bytes or a HASH other than 32 bytes.
VESK_RESULT Decode_SM2Cipher(unsigned char* pbySM2Cipher, int nSM2CipherSize,
                             unsigned char** ppbyC1C2C3, int* pnC1C2C3Size);

#endif  // VESK_DURURIVE_CMS_ENVELOPE_OPERATIONS_H
