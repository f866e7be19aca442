// RSADataSigning.h: digests chosen by the crypto library's object number (NID) and the object
// identifiers of those digests and of their RSA digest-encryption algorithms.
//
// Accepted hash NIDs (the library's own numbers): 4 MD5, 64 SHA-1, 672 SHA-256, 673 SHA-384,
// 674 SHA-512. Digests are handed back in array-new buffers of exactly the digest's size,
// released by the caller with delete[]; on failure the out-parameters stay unset.
#ifndef VESK_DURURIVE_RSA_DATA_SIGNING_H
#define VESK_DURURIVE_RSA_DATA_SIGNING_H

#include <stdio.h>

#include <openssl/evp.h>

#include "VeskResultCodes.h"

// Size of each OID text buffer that GetAlgOIDbyHashNID hands out.
inline constexpr int HASH_OID_BUFFER_SIZE = 512;

// GetAlgOIDbyHashNID hands out the dotted OID of the digest nHashNID and that of its RSA
// digest-encryption algorithm, each NUL-terminated in a new zero-filled 512-byte buffer (char
// array new; the caller releases both with delete[]). With bAccurate false the second is always
// rsaEncryption, "1.2.840.113549.1.1.1"; with it true it names the digest-with-RSA algorithm
// (SHA-1 excepted, which also gives rsaEncryption). Returns VESK_OK; VESK_ERR_INVALID_ARG for a
// NULL out-parameter; VESK_ERR_BAD_HASH_ALG for an NID outside the table.
VESK_RESULT GetAlgOIDbyHashNID(int nHashNID, char** ppszDigestOID,
                               char** ppszDigestEncryptionOID, bool bAccurate);

// GetEVPMDbyNID stores the library's digest for nHashNID in *ppEvpMD. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for a NULL out-parameter; VESK_ERR_BAD_HASH_ALG for an NID outside the
// table (*ppEvpMD unchanged).
VESK_RESULT GetEVPMDbyNID(int nHashNID, const EVP_MD** ppEvpMD);

// CalculateDataHash hands out the nHashNID digest of the nSourceDataSize bytes at
// pbySourceData. Returns VESK_OK; VESK_ERR_INVALID_ARG for an NID outside the table, a NULL
// out-parameter, a negative size or NULL data of a positive size; VESK_ERR_FAILED when the
// library fails or memory runs out.
VESK_RESULT CalculateDataHash(unsigned char* pbySourceData, int nSourceDataSize, int nHashNID,
                              unsigned char** ppbyHashValue, int* pnHashValueSize);

// CalculateFileHash hands out the nHashNID digest of the whole file fpSourceFile, read from its
// start (GetFileSize_Ex rewinds it) in blocks of 16384 bytes. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for a NULL argument; VESK_ERR_BAD_HASH_ALG for an NID outside the
// table; the codes of GetFileSize_Ex; VESK_ERR_READ_FAULT when a read gives nothing or the file
// reports an error; VESK_ERR_FAILED when the library fails or memory runs out.
VESK_RESULT CalculateFileHash(FILE* fpSourceFile, int nHashNID, unsigned char** ppbyHashValue,
                              int* pnHashValueSize);

#endif  // VESK_DURURIVE_RSA_DATA_SIGNING_H
