// Base64Utility.h: Base64 text of the standard alphabet (RFC 4648), with optional '=' padding
// and optional CR LF line breaks after every 76 characters.
#ifndef VESK_DURURIVE_BASE64_UTILITY_H
#define VESK_DURURIVE_BASE64_UTILITY_H

#include "VeskResultCodes.h"

// Flags of the encoder. The core routines test the two bits separately; Base64EncodeEx takes
// exactly one of the three values.
inline constexpr unsigned long ATL_BASE64_FLAG_NONE = 0;    // padding and line breaks
inline constexpr unsigned long ATL_BASE64_FLAG_NOPAD = 1;   // no '=' padding
inline constexpr unsigned long ATL_BASE64_FLAG_NOCRLF = 2;  // no line breaks

// Base64EncodeGetRequiredLength returns the capacity in characters (no terminating NUL) that
// Base64Encode needs for nSrcLen bytes, or -1 when nSrcLen is negative or the capacity would
// exceed INT_MAX.
int Base64EncodeGetRequiredLength(int nSrcLen, unsigned long dwFlags);

// Base64Encode writes the text of the nSrcLen bytes at pbSrcData to szDest. On entry *pnDestLen
// is the capacity of szDest, on return the number of characters written (no NUL is written).
// Returns false for a NULL pointer, a negative nSrcLen or a capacity below the required length.
bool Base64Encode(const unsigned char* pbSrcData, int nSrcLen, char* szDest, int* pnDestLen,
                  unsigned long dwFlags);

// Base64DecodeGetRequiredLength returns the capacity that Base64Decode needs: nSrcLen.
int Base64DecodeGetRequiredLength(int nSrcLen);

// DecodeBase64Char returns the 6-bit value of an alphabet character, -1 for any other.
int DecodeBase64Char(unsigned int ch);

// Base64Decode decodes nSrcLen characters of szSrc (characters outside the alphabet are
// skipped; a NUL where a group of four would begin ends the text) into pbDest. On entry
// *pnDestLen is the capacity of pbDest, on return the number of bytes the text holds. Returns
// false for a NULL szSrc or pnDestLen, or when pbDest is NULL or too small (nothing beyond the
// capacity is written).
bool Base64Decode(const char* szSrc, int nSrcLen, unsigned char* pbDest, int* pnDestLen);

// Base64EncodeEx hands out in *ppBase64EncodedStr the NUL-terminated text of the nSourceDataSize
// bytes at pbySourceData (array new; release with delete[]) and, when pnBase64EncodedSize is not
// NULL, its character count. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL
// ppBase64EncodedStr, a negative size or flags other than 0, 1 and 2; VESK_ERR_BASE64_ENCODE
// when the text would be empty with ATL_BASE64_FLAG_NOCRLF, too long, or the data is NULL;
// VESK_ERR_FAILED when memory runs out. Out-parameters are set only on success.
VESK_RESULT Base64EncodeEx(unsigned char* pbySourceData, int nSourceDataSize,
                           char** ppBase64EncodedStr, int* pnBase64EncodedSize,
                           unsigned long dwFlags);

// Base64DecodeEx hands out in *ppbyDecodedData an array-new buffer of nBase64Length bytes
// (zero-filled beyond the decoded bytes; release with delete[]) and the decoded byte count in
// *pnDecodedDataSize. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL out-parameter;
// VESK_ERR_BASE64_DECODE for a length of 0 or less or a NULL text; VESK_ERR_FAILED when memory
// runs out. Out-parameters are set only on success.
VESK_RESULT Base64DecodeEx(const char* pszBase64Str, int nBase64Length,
                           unsigned char** ppbyDecodedData, int* pnDecodedDataSize);

#endif  // VESK_DURURIVE_BASE64_UTILITY_H
