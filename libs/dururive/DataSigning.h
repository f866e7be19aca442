// DataSigning.h: SM3 digests of data and of files, optionally prefixed by the SM2 signer
// identity value Z, and Z itself for a caller-given user identity; SM2 signatures of data and of
// files and their verification.
//
// With the withZ flag the digest is SM3(Z || M), Z taken from the public key X, Y (32-byte
// big-endian fields) on the SM2 recommended curve with the default user identity
// "1234567812345678"; without it, SM3(M). Digests are 32 bytes, written to a caller buffer,
// which is left untouched on failure. X and Y are read only with the flag.
#ifndef VESK_DURURIVE_DATA_SIGNING_H
#define VESK_DURURIVE_DATA_SIGNING_H

#include <stdio.h>

#include "SMFileCertOperations.h"
#include "VeskResultCodes.h"

// The longest user identity that SM2_CalculateZValue takes: its length in bits must fit the
// 16-bit ENTL field.
inline constexpr int SM2_MAX_USER_ID_SIZE = 8191;

// SM2_CalculateZValue writes to pbyZValue (32 bytes) the value
// Z = SM3(ENTL || ID || a || b || Gx || Gy || X || Y) for the nUserIDSize-byte identity
// pbyUserID and the public key X, Y (32 bytes each) on the SM2 recommended curve. Returns 1, or
// 0 (nothing written, no trace line) for a NULL pointer (the identity may be NULL when its size
// is 0), a negative size or an identity longer than SM2_MAX_USER_ID_SIZE bytes.
int SM2_CalculateZValue(unsigned char* pbyUserID, int nUserIDSize, unsigned char* pbyPubkeyX,
                        unsigned char* pbyPubkeyY, unsigned char* pbyZValue);

// CalculateSM3Hash writes the SM3 digest of the nSourceDataSize bytes at pbySourceData to
// pbyHashValue (32 bytes), prefixed by Z when withZ is true. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for a NULL digest buffer, a negative size, NULL data of a positive size,
// or (with withZ) a NULL X or Y; VESK_ERR_FAILED when (with withZ) X, Y is not a point of the
// SM2 curve, or a digest step fails.
VESK_RESULT CalculateSM3Hash(unsigned char* pbySourceData, int nSourceDataSize,
                             unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                             unsigned char* pbyHashValue, bool withZ);

// CalculateSM3FileHash writes the SM3 digest of the next ulBytesToRead bytes of fpSourceFile,
// read from its current position in blocks of 16384 bytes, to pbyHashValue, prefixed by Z when
// withZ is true; the file is left positioned after those bytes. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for a NULL file or digest buffer or (with withZ) a NULL X or Y;
// VESK_ERR_READ_FAULT when fewer bytes remain than asked for or the file reports an error;
// VESK_ERR_FAILED for a key off the SM2 curve or a failed digest step.
VESK_RESULT CalculateSM3FileHash(FILE* fpSourceFile, unsigned long ulBytesToRead,
                                 unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                                 unsigned char* pbyHashValue, bool withZ);

// CalculateSM3FileHashEx digests the whole file from its start (GetFileSize_Ex rewinds it),
// with the results of GetFileSize_Ex and CalculateSM3FileHash.
VESK_RESULT CalculateSM3FileHashEx(FILE* fpSourceFile, unsigned char* pbyPubkeyX,
                                   unsigned char* pbyPubkeyY, unsigned char* pbyHashValue,
                                   bool withZ);

// ---- SM2 signatures ----
//
// Every signer and verifier digests the message with SM3, as SM3(Z || M) with withZ true (Z of
// the signer's public key and the default user identity) and as SM3(M) without it; signer and
// verifier must agree on the flag. Signatures are:
// - raw: r || s, 64 bytes (two 32-byte big-endian fields);
// - PKCS#1 text: the Base64 of either the raw bytes or their SM2Q1 DER (SEQUENCE { INTEGER r,
//   INTEGER s }); verifiers tell the two apart by the decoded size (64 raw, 66 to 72 SM2Q1);
// - PKCS#7 SignedData under the SM content types, the signer's certificate inside.
// Files are read from their start in 16384-byte blocks, never held in memory whole; the file
// arguments are stdio files open for binary reading. Signing keys come from a key pair (32-byte
// d, X and Y; other sizes are refused) or from a key container file (the Base64 text of an
// SM2_PFX) and its PIN; the container's key is used only when it decrypts to 32 bytes whose
// d G is the container certificate's public key, any other outcome is VESK_ERR_SM2PFX_DECRYPT.
//
// Outputs are array-new buffers (texts NUL-terminated, lengths without the NUL) that pass to
// the caller, who releases them with delete[]; on failure no output is written. Signers'
// outputs are required (NULL gives VESK_ERR_INVALID_ARG before any work). A signature that does
// not verify gives VESK_ERR_FAILED in every form. Each operation writes the toolkit's step
// trace lines.

// SignData_Raw_ByKeyPair signs nSourceDataSize bytes (0 allowed) and hands out the 64-byte raw
// signature; a fresh random k is drawn each call, so two signatures of the same data differ.
// Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL key pair or output, a key pair field that is
// NULL or not 32 bytes, a negative size or NULL data of a positive size; the codes of
// CalculateSM3Hash; VESK_ERR_FAILED when signing fails (d outside [1, n - 2]).
VESK_RESULT SignData_Raw_ByKeyPair(unsigned char* pbySourceData, int nSourceDataSize,
                                   SM2_KEY_PAIR_st* pstKeyPair, unsigned char** ppbyRawSignatureRS,
                                   int* pnRawSignatureRSSize, bool withZ);

// SignFile_Raw_ByKeyPair signs the whole of fpSourceFile. Results as SignData_Raw_ByKeyPair,
// with the codes of CalculateSM3FileHashEx (files of 4 GiB or more are refused).
VESK_RESULT SignFile_Raw_ByKeyPair(FILE* fpSourceFile, SM2_KEY_PAIR_st* pstKeyPair,
                                   unsigned char** ppbyRawSignatureRS, int* pnRawSignatureRSSize,
                                   bool withZ);

// VerifySignature_Raw checks a 64-byte raw signature of nSourceDataSize bytes under the public
// key X, Y (32 bytes each). Returns VESK_OK when it verifies; VESK_ERR_INVALID_ARG for a NULL
// signature or one of another size (before any digest); the codes of CalculateSM3Hash;
// VESK_ERR_FAILED when the signature does not verify.
VESK_RESULT VerifySignature_Raw(unsigned char* pbySourceData, int nSourceDataSize,
                                unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                                unsigned char* pbyRawSignatureRS, int nRawSignatureRSSize,
                                bool withZ);

// VerifyFileSignature_Raw: the same over the whole of fpSourceFile (VESK_ERR_INVALID_ARG also for
// a NULL file), with the codes of CalculateSM3FileHashEx.
VESK_RESULT VerifyFileSignature_Raw(FILE* fpSourceFile, unsigned char* pbyPubkeyX,
                                    unsigned char* pbyPubkeyY, unsigned char* pbyRawSignatureRS,
                                    int nRawSignatureRSSize, bool withZ);

#endif  // VESK_DURURIVE_DATA_SIGNING_H
