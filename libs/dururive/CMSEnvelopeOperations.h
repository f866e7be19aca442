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

#endif  // VESK_DURURIVE_CMS_ENVELOPE_OPERATIONS_H
