// Misc.h: the toolkit's trace functions, file and string helpers and hexadecimal text.
#ifndef VESK_DURURIVE_MISC_H
#define VESK_DURURIVE_MISC_H

#include <stddef.h>
#include <stdio.h>

#include <new>
#include <vector>

#include "TraceStep.h"
#include "VeskResultCodes.h"

// TraceInfo writes text unchanged through the logging facade at level 3 (information);
// returns what the facade returns (callers ignore it).
int TraceInfo(const char* text);
// TraceError writes text unchanged through the logging facade at level 1 (error).
int TraceError(const char* text);

// GetFileSize_Ex stores the size in bytes of the open stdio file fpFile in *pnFileSize and
// leaves the file positioned at its start. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL
// argument; VESK_ERR_FAILED when the file cannot be sized (not seekable, ftell failed) or is
// 4 GiB or larger. *pnFileSize is set only on success.
VESK_RESULT GetFileSize_Ex(FILE* fpFile, unsigned int* pnFileSize);

// SplitString appends to vetStrings a strdup copy of every non-empty piece of pszStr between
// occurrences of pszSplit; entries already in the vector stay. Returns VESK_OK, or
// VESK_ERR_FAILED for a NULL or empty text, a NULL or empty separator, or lack of memory (the
// vector is then as it was). Release the pieces with CleanupStringVector.
VESK_RESULT SplitString(const char* pszStr, const char* pszSplit, std::vector<char*>& vetStrings);

// CleanupStringVector frees every piece (NULL entries are skipped) and empties the vector.
void CleanupStringVector(std::vector<char*>& vetStrings);

// ConvertBinaryDataToString hands out in *ppszString the NUL-terminated upper-case hexadecimal
// text of the nDataSize bytes at pbyData (two digits per byte, in reversed byte order when
// bReverse is true), in an array-new buffer of 2 * nDataSize + 1 characters that the caller
// releases with delete[]. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL ppszString, a
// negative nDataSize or NULL data of a positive size; VESK_ERR_FAILED when memory runs out.
VESK_RESULT ConvertBinaryDataToString(unsigned char* pbyData, int nDataSize, char** ppszString,
                                      bool bReverse);

// NewZeroedArray returns an array-new buffer of n zero-filled elements (release with delete[]),
// or NULL when memory runs out; it never throws.
template <class T>
T* NewZeroedArray(size_t n) {
  return new (std::nothrow) T[n]();
}

// NonNullInput returns pbyData, or a valid pointer to no bytes in place of NULL: the crypto
// library's calls are never handed NULL, even for zero bytes.
inline const unsigned char* NonNullInput(const unsigned char* pbyData) {
  static const unsigned char kNoData[1] = {0};
  return NULL != pbyData ? pbyData : kNoData;
}

#endif  // VESK_DURURIVE_MISC_H
