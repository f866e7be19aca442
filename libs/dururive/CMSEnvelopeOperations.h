// CMSEnvelopeOperations.h: object and algorithm identifier blocks of the toolkit's DER writers,
// the SM2Cipher encoding and the CMS EnvelopedData layout of the envelopes.
//
// OIDs travel as dotted text ("1.2.156.10197.1.104"). Object numbers 920..930 are the system's
// own rows (SM2 curve, SM3, SM4-CBC, ...); every other number is the crypto library's.
#ifndef VESK_DURURIVE_CMS_ENVELOPE_OPERATIONS_H
#define VESK_DURURIVE_CMS_ENVELOPE_OPERATIONS_H

#include <stdio.h>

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
// in an array-new buffer. The input must be exactly one SEQUENCE of INTEGER, INTEGER, OCTET
// STRING (32 bytes), OCTET STRING (at least 1 byte), with DER lengths (definite, shortest form)
// and nothing after it. A coordinate is 32 bytes as Encode_SM2Cipher writes it, 33 bytes of a
// 0x00 before the 32-byte field (whatever its top bit), or a shorter minimal non-negative
// INTEGER as other encoders write it; it is right-aligned into its 32-byte field (left-padded
// with zero bytes). Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL pointer or a size of 0 or
// less; VESK_ERR_FAILED for bytes that do not decode; VESK_ERR_INVALID_FORMAT for every other
// deviation (field count, tags, sizes, INTEGER forms, length forms, trailing bytes). On failure
// nothing is handed out.
VESK_RESULT Decode_SM2Cipher(unsigned char* pbySM2Cipher, int nSM2CipherSize,
                             unsigned char** ppbyC1C2C3, int* pnC1C2C3Size);

// ---- CMS EnvelopedData ----
// ContentInfo ::= SEQUENCE { contentType OID, content [0] EXPLICIT EnvelopedData }
// EnvelopedData ::= SEQUENCE { version INTEGER (2), recipientInfos SET { one
//     KeyTransRecipientInfo }, encryptedContentInfo EncryptedContentInfo }
// KeyTransRecipientInfo ::= SEQUENCE { version INTEGER (2), rid [0] IMPLICIT subject key
//     identifier, keyEncryptionAlgorithm (OID, NULL), encryptedKey OCTET STRING }
// EncryptedContentInfo ::= SEQUENCE { contentType OID, contentEncryptionAlgorithm (OID and
//     the caller's DER parameters), encryptedContent [0] IMPLICIT OCTET STRING }
// No originator information, no unprotected attributes, exactly one recipient. Both envelope
// families (SM2 key transport with SM4-CBC, RSA key transport with RC4 or triple-DES) use this
// one layout with their own identifiers; readers compare no identifier and no version.

// ConstructNode_KeyTransRecipientInfo hands out a new KeyTransRecipientInfo tree (the caller
// deletes the root): INTEGER nVersion (0 to 127), rid [0] with a copy of the nRidLength bytes
// at pbyRid, the algorithm identifier (pszKeyEncryptionAlgOid followed by the DER parameter
// bytes, e.g. 05 00) and the encrypted key. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL
// out-parameter or OID, a negative length, NULL bytes of a positive length or a version out of
// range; the identifier encoders' codes otherwise.
VESK_RESULT ConstructNode_KeyTransRecipientInfo(int nVersion, unsigned char* pbyRid, int nRidLength,
                                                const char* pszKeyEncryptionAlgOid,
                                                unsigned char* pbyKeyEncryptionAlgParam,
                                                int nKeyEncryptionAlgParamLength,
                                                unsigned char* pbyEncryptedKey,
                                                int nEncryptedKeyLength, NodeEx** ppNode);

// ConstructNode_EncryptedContentInfo hands out a new EncryptedContentInfo tree: the data type
// OID, the algorithm identifier (OID and nParamLength DER parameter bytes) and encryptedContent
// [0]. With pbyEncryptedContent the content is copied; with NULL the [0] node is header-only:
// it declares nEncryptedContentLength bytes that the caller writes after the encoded headers.
// Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL out-parameter or OID, a negative length or
// NULL parameters of a positive length; the identifier encoders' codes otherwise.
VESK_RESULT ConstructNode_EncryptedContentInfo(const char* pszDataTypeOid,
                                               const char* pszContentEncryptionAlgOid,
                                               unsigned char* pbyParam, int nParamLength,
                                               unsigned char* pbyEncryptedContent,
                                               int nEncryptedContentLength, NodeEx** ppNode);

// ConstructNode_EnvelopedData hands out a new EnvelopedData SEQUENCE: INTEGER nVersion (0 to
// 127), then pRecipientInfos and pEncryptedContentInfo, which the new node owns from then on.
// Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL argument or a version out of range;
// VESK_ERR_FAILED when memory runs out. On failure both nodes stay the caller's.
VESK_RESULT ConstructNode_EnvelopedData(int nVersion, NodeEx* pRecipientInfos,
                                        NodeEx* pEncryptedContentInfo, NodeEx** ppNode);

// ConstructNode_ContentInfo hands out a new ContentInfo SEQUENCE: the OID pszContentTypeOid,
// then [0] holding pContent, which the new node owns from then on. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for a NULL argument; the OID encoder's codes otherwise. On failure
// pContent stays the caller's.
VESK_RESULT ConstructNode_ContentInfo(const char* pszContentTypeOid, NodeEx* pContent,
                                      NodeEx** ppNode);

// Encode_CMSEnvelope hands out the DER ContentInfo of an envelope (versions 2, key-encryption
// parameters 05 00) in an array-new buffer. pbyParam holds the content-encryption parameters
// as DER (an OCTET STRING holding the IV, or 05 00, or nothing). With pbyEncryptedContent NULL
// the output ends with the length octets of encryptedContent, which declare
// nEncryptedContentLength bytes: the caller writes exactly that many bytes right after it.
// Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL output or OID, a negative length or NULL
// rid, key or parameters of a positive length; VESK_ERR_ASN1_TOO_LARGE for an output above
// MAX_ASN1_DATA_MEMORY_SIZE; the builders' codes otherwise. Nothing is handed out on failure.
VESK_RESULT Encode_CMSEnvelope(const char* pszContentTypeOid, unsigned char* pbyRid, int nRidLength,
                               const char* pszKeyEncryptionAlgOid, unsigned char* pbyEncryptedKey,
                               int nEncryptedKeyLength, const char* pszDataTypeOid,
                               const char* pszContentEncryptionAlgOid, unsigned char* pbyParam,
                               int nParamLength, unsigned char* pbyEncryptedContent,
                               int nEncryptedContentLength, unsigned char** ppbyCMSEnvelope,
                               int* pnCMSEnvelopeLength);

// Encode_CMSEnvelopeHeader is Encode_CMSEnvelope without content for file envelopes: the
// headers up to and including the length octets of encryptedContent, which declare
// nEncryptedContentLength bytes counted in 64 bits (files of 2 GiB and more). The whole
// envelope, headers and declared content, must stay below 2^63 bytes (the largest file
// offset): a larger or negative length is VESK_ERR_INVALID_ARG, refused before anything is
// handed out. Other results as Encode_CMSEnvelope.
VESK_RESULT Encode_CMSEnvelopeHeader(const char* pszContentTypeOid, unsigned char* pbyRid,
                                     int nRidLength, const char* pszKeyEncryptionAlgOid,
                                     unsigned char* pbyEncryptedKey, int nEncryptedKeyLength,
                                     const char* pszDataTypeOid,
                                     const char* pszContentEncryptionAlgOid,
                                     unsigned char* pbyParam, int nParamLength,
                                     long long nEncryptedContentLength,
                                     unsigned char** ppbyCMSEnvelope, int* pnCMSEnvelopeLength);

// Decode_CMSEnvelopeData reads an envelope from the nDerCMSEnvelopeSize bytes at
// pbyDerCMSEnvelope (DER or BER). Every output pair is optional (skipped when its pointer is
// NULL) and set only on success; buffers are array-new copies for the caller (delete[]):
// - rid and encryptedKey: their values;
// - encryptedContent: the value of a primitive [0]; for a constructed [0] (content written as a
//   stream) the values of its chunks joined in order, each chunk a primitive OCTET STRING;
// - the two algorithm OIDs as NUL-terminated dotted text (length without the NUL);
// - param: the value inside the content-encryption parameters (the IV of an OCTET STRING), or
//   NULL with length 0 when that value is empty.
// Returns VESK_OK; VESK_ERR_FAILED for NULL or empty input, bytes that do not decode or an OID
// that does not convert; VESK_ERR_CMS_ENVELOPE_INVALID for any other shape (child counts, a
// recipient not identified by [0], a second recipient, a chunk that is not a primitive OCTET
// STRING, algorithm identifiers without parameters).
VESK_RESULT Decode_CMSEnvelopeData(unsigned char* pbyDerCMSEnvelope, int nDerCMSEnvelopeSize,
                                   unsigned char** ppbyRid, int* pnRidLength,
                                   unsigned char** ppbyEncryptedKey, int* pnEncryptedKeyLength,
                                   unsigned char** ppbyEncryptedContent,
                                   int* pnEncryptedContentLength,
                                   char** ppszKeyEncryptionAlgOid, int* pnKeyEncryptionAlgOidLength,
                                   char** ppszContentEncryptionAlgOid,
                                   int* pnContentEncryptionAlgOidLength, unsigned char** ppbyParam,
                                   int* pnParamLength);

// Decode_CMSEnvelopeFile reads an envelope that fills fpCMSEnvelope from offset 0, with the same
// checks and outputs as Decode_CMSEnvelopeData except for the content, which is not read: the
// caller gets in *ppEncryptedContentNode its own copy of the encryptedContent node (delete it),
// which refers to regions of fpCMSEnvelope (keep the file open and unchanged while using it):
// - a node without children: the content is its own region, ValueLength bytes at
//   StartPosition (0 bytes for a constructed [0] without chunks);
// - a node with children (content written as a stream): the content is the children's regions
//   joined in order; every child is a primitive OCTET STRING without children, its region
//   ValueLength bytes at StartPosition. Regions are 64-bit: the content may exceed 2 GiB.
// An empty parameters value is handed out as an empty buffer with length 0. The file position
// is the caller's again on every return. Returns the codes of Decode_CMSEnvelopeData and
// VESK_ERR_FAILED for a NULL or unseekable file; VESK_ERR_READ_FAULT when a value cannot be
// read in full (nothing partly filled is handed out); VESK_ERR_CMS_ENVELOPE_INVALID for a value
// other than the content longer than INT_MAX bytes.
VESK_RESULT Decode_CMSEnvelopeFile(FILE* fpCMSEnvelope, unsigned char** ppbyRid, int* pnRidLength,
                                   unsigned char** ppbyEncryptedKey, int* pnEncryptedKeyLength,
                                   NodeEx** ppEncryptedContentNode, char** ppszKeyEncryptionAlgOid,
                                   int* pnKeyEncryptionAlgOidLength,
                                   char** ppszContentEncryptionAlgOid,
                                   int* pnContentEncryptionAlgOidLength, unsigned char** ppbyParam,
                                   int* pnParamLength);

#endif  // VESK_DURURIVE_CMS_ENVELOPE_OPERATIONS_H
