// RSADataEncryption.h: symmetric encryption chosen by the crypto library's object number (NID),
// for data in memory and for files, random keys for it, and RSA PKCS#1 v1.5 encryption.
//
// Ciphers (key bytes / IV bytes):
//   5   RC4 stream cipher          16 / none   SymEncrypt, SymFileEncrypt, decryption, keys
//   33  triple DES, ECB            24 / none   SymEncrypt, decryption
//   44  triple DES, CBC            24 / 8      SymEncrypt, SymFileEncrypt, decryption, keys
//   923 SM4, CBC (NID_ChinaSM4_CBC) 16 / 16    decryption only
// Block ciphers use PKCS#7 padding. The IV comes before the key in every symmetric operation;
// the CBC ciphers need one. Outputs are array-new buffers released by the caller with delete[],
// with an int length; on failure they stay unset. Files are stdio handles that the caller
// opened: the input file is read from its start, the output file written at its position.
#ifndef VESK_DURURIVE_RSA_DATA_ENCRYPTION_H
#define VESK_DURURIVE_RSA_DATA_ENCRYPTION_H

#include <stdio.h>

#include <openssl/evp.h>

#include "VeskResultCodes.h"

inline constexpr int RC4_KEY_LEN = 16;
inline constexpr int DES3_KEY_LEN = 24;
inline constexpr int NID_ChinaSM4_CBC = 923;

// GenerateSymKey hands out a new random key for nSymAlgNID: 24 bytes of three odd-parity,
// non-weak DES keys for 44, 16 random bytes for 5. Returns VESK_OK; VESK_ERR_INVALID_ARG for a
// NULL out-parameter or any other NID; VESK_ERR_FAILED when the random generator fails.
VESK_RESULT GenerateSymKey(int nSymAlgNID, unsigned char** ppbySymKey, int* pnSymKeySize);

// GetEVPCipherbyNID stores the library cipher for nSymAlgNID (5, 33, 44 or 923) in
// *ppEvpCipher. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL out-parameter or any other
// NID; VESK_ERR_FAILED when the cipher is missing.
VESK_RESULT GetEVPCipherbyNID(int nSymAlgNID, const EVP_CIPHER** ppEvpCipher);

// SymEncrypt hands out the cipher text of nDataSize bytes (0 or more) under NID 5, 33 or 44.
// Returns VESK_OK; VESK_ERR_INVALID_ARG for NULL arguments, a negative size, a key length that
// is not the cipher's, a missing IV for CBC, NID 923 or an unknown NID; VESK_ERR_ENCRYPT_FAILED
// when the library fails; VESK_ERR_FAILED when memory runs out.
VESK_RESULT SymEncrypt(int nSymAlgNID, const unsigned char* pbyIV, unsigned char* pbySymKey,
                       int nKeyDataSize, unsigned char* pbyData, int nDataSize,
                       unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize);

// SymDecrypt hands out the plain text of nDataSize bytes under NID 5, 33, 44 or 923, followed
// in the buffer by a NUL byte that the length does not count. The key length is checked as in
// SymEncrypt (16 bytes for 923). Returns VESK_OK; VESK_ERR_INVALID_ARG as SymEncrypt;
// VESK_ERR_DECRYPT_FAILED when the library fails (a wrong final block or padding among others:
// nothing of the plain text is then handed out); VESK_ERR_FAILED when memory runs out.
VESK_RESULT SymDecrypt(int nSymAlgNID, unsigned char* pbyIV, unsigned char* pbySymKey,
                       int nKeyDataSize, unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                       unsigned char** ppbyPlainData, int* pnPlainDataSize);

// SymFileEncrypt encrypts the whole of fpPlainFile under NID 5 or 44 into fpEncryptedFile,
// streaming in 16384-byte chunks. Returns VESK_OK; VESK_ERR_INVALID_ARG for NULL arguments, a
// wrong key length, a missing IV or another NID; VESK_ERR_ENCRYPT_FAILED when the cipher cannot
// be set up; VESK_ERR_READ_FAULT / VESK_ERR_WRITE_FAULT when a read or write comes up short;
// VESK_ERR_FAILED when the cipher fails part-way; the codes of GetFileSize_Ex. What was written
// before a failure stays in the output file.
VESK_RESULT SymFileEncrypt(int nSymAlgNID, const unsigned char* pbyIV, unsigned char* pbySymKey,
                           int nbySymKeyDataSize, FILE* fpPlainFile, FILE* fpEncryptedFile);

// SymFileDecrypt decrypts the whole of fpEncryptedFile under NID 5, 33, 44 or 923 into
// fpPlainFile, streaming in 16384-byte chunks; the key length is checked as in SymDecrypt.
// Returns VESK_OK; VESK_ERR_INVALID_ARG as SymDecrypt; VESK_ERR_DECRYPT_FAILED when the library
// fails (bad padding among others); VESK_ERR_READ_FAULT / VESK_ERR_WRITE_FAULT; the codes of
// GetFileSize_Ex. What was written before a failure stays in the output file.
VESK_RESULT SymFileDecrypt(int nSymAlgNID, unsigned char* pbyIV, unsigned char* pbySymKey,
                           int nbySymKeyDataSize, FILE* fpEncryptedFile, FILE* fpPlainFile);

// RSAEncrypt hands out the PKCS#1 v1.5 encryption of 1 to (modulus size - 11) bytes under the
// RSA public key pEvpPubKey, exactly the modulus size long. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for NULL arguments or a length outside that range;
// VESK_ERR_ENCRYPT_FAILED for a key that is not RSA, a modulus shorter than 1024 bits or a
// library failure.
VESK_RESULT RSAEncrypt(EVP_PKEY* pEvpPubKey, unsigned char* pbyPlainData, int nPlainDataSize,
                       unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize);

// RSADecrypt hands out the plain text of a PKCS#1 v1.5 cipher text of 1 to modulus-size bytes
// under the RSA private key pEvpPriKey (the buffer has the modulus size). Returns VESK_OK;
// VESK_ERR_INVALID_ARG for NULL arguments or a length outside that range;
// VESK_ERR_DECRYPT_FAILED for a key that is not RSA, a modulus shorter than 1024 bits, a
// cipher text that does not decrypt or an empty plain text.
VESK_RESULT RSADecrypt(EVP_PKEY* pEvpPriKey, unsigned char* pbyEncryptedData,
                       int nEncryptedDataSize, unsigned char** ppbyPlainData,
                       int* pnPlainDataSize);

#endif  // VESK_DURURIVE_RSA_DATA_ENCRYPTION_H
