// DataSigning.h: SM3 digests of data and of files, optionally prefixed by the SM2 signer
// identity value Z, and Z itself for a caller-given user identity.
//
// With the withZ flag the digest is SM3(Z || M), Z taken from the public key X, Y (32-byte
// big-endian fields) on the SM2 recommended curve with the default user identity
// "1234567812345678"; without it, SM3(M). Digests are 32 bytes, written to a caller buffer,
// which is left untouched on failure. X and Y are read only with the flag.
#ifndef VESK_DURURIVE_DATA_SIGNING_H
#define VESK_DURURIVE_DATA_SIGNING_H

#include <stdio.h>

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

#endif  // VESK_DURURIVE_DATA_SIGNING_H
