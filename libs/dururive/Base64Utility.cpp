// Base64Utility.cpp: Base64 text, core routines with caller buffers and allocating wrappers.
#include "Base64Utility.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>


#include "Misc.h"
#include "TraceStep.h"
#include "wiped_memory.h"

namespace {

// Each character stands at the index of its 6-bit value; DecodeBase64Char maps the characters back
// in the same order.
const char s_chBase64EncodingTable[64] = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
    'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
    'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
    'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};

// 19 groups of four characters (57 input bytes) per line.
constexpr int kCharsPerLine = 76;
// 76 / 4 gives 19 full groups per line, each made from 3 input bytes.
constexpr int kGroupsPerLine = kCharsPerLine / 4;

// A bounded writer over the caller's buffer: nothing is written past its capacity.
class TextWriter {
 public:
  TextWriter(char* pDest, int nCapacity) : m_pDest(pDest), m_nCapacity(nCapacity) {}
  // Returns false once the buffer is full, so each caller checks the result and stops instead of
  // writing past m_nCapacity.
  bool Put(char ch) {
    if (m_nCount >= m_nCapacity) return false;
    m_pDest[m_nCount++] = ch;
    return true;
  }
  // Has no bounds check: the caller may drop only characters it has already written.
  void Drop(int n) { m_nCount -= n; }
  int Count() const { return m_nCount; }

 private:
  char* m_pDest;
  int m_nCapacity;
  int m_nCount = 0;
};

}  // namespace

// Gives an upper bound, not the exact length. For example, nSrcLen = 5 without flags: 20 / 3 = 6,
// plus 5 % 3 gives 8, which is already a multiple of 4, and one CR LF adds 2, so 10. Base64Encode
// then writes 8.
int Base64EncodeGetRequiredLength(int nSrcLen, unsigned long dwFlags) {
  if (nSrcLen < 0) return -1;
  // 64-bit arithmetic: 4 * INT_MAX does not fit an int.
  int64_t nRet = (int64_t{4} * nSrcLen) / 3;
  if ((dwFlags & ATL_BASE64_FLAG_NOPAD) == 0) nRet += nSrcLen % 3;
  // Counts one CR LF per full line plus one more, so the bound stays large enough.
  const int64_t nCRLFs = nRet / kCharsPerLine + 1;
  const int64_t nOnLastLine = nRet % kCharsPerLine;
  // Rounds a partial last group up to 4 characters. This also happens with NOPAD, so the bound is
  // never short.
  if (nOnLastLine != 0 && nOnLastLine % 4 != 0) nRet += 4 - (nOnLastLine % 4);
  if ((dwFlags & ATL_BASE64_FLAG_NOCRLF) == 0) nRet += 2 * nCRLFs;
  if (nRet > INT_MAX) return -1;
  return static_cast<int>(nRet);
}

bool Base64Encode(const unsigned char* pbSrcData, int nSrcLen, char* szDest, int* pnDestLen,
                  unsigned long dwFlags) {
  if (NULL == pbSrcData || NULL == szDest || NULL == pnDestLen || nSrcLen < 0) return false;
  const int nRequired = Base64EncodeGetRequiredLength(nSrcLen, dwFlags);
  // Capacity is checked up front. The writer still bounds every character.
  if (nRequired < 0 || *pnDestLen < nRequired) return false;

  const bool bLineBreaks = (dwFlags & ATL_BASE64_FLAG_NOCRLF) == 0;
  TextWriter writer(szDest, *pnDestLen);
  // Only whole 3-byte groups go into the lines; the 1 or 2 leftover bytes are handled after the
  // loop.
  const int nFullChars = (nSrcLen / 3) * 4;
  const int nLines = nFullChars / kCharsPerLine;

  // The pass where i == nLines writes the partial last line, which may hold no groups. With line
  // breaks on, every pass ends with CR LF.
  for (int i = 0; i <= nLines; ++i) {
    const int nGroups = (i < nLines) ? kGroupsPerLine : (nFullChars % kCharsPerLine) / 4;
    for (int j = 0; j < nGroups; ++j) {
      // Packs three bytes big-endian into 24 bits; k from 3 down to 0 then takes the 6-bit slices
      // from the top.
      const uint32_t dwValue = (uint32_t{pbSrcData[0]} << 16) | (uint32_t{pbSrcData[1]} << 8) |
                               uint32_t{pbSrcData[2]};
      pbSrcData += 3;
      for (int k = 3; k >= 0; --k) {
        if (!writer.Put(s_chBase64EncodingTable[(dwValue >> (6 * k)) & 0x3F])) return false;
      }
    }
    if (bLineBreaks && !(writer.Put('\r') && writer.Put('\n'))) return false;
  }
  // No line break after the last line: take back the one just written.
  if (bLineBreaks && writer.Count() > 0) writer.Drop(2);

  // One leftover byte gives 2 characters and two '='; two leftover bytes give 3 characters and one
  // '='.
  const int nRemainder = nSrcLen % 3;
  if (nRemainder != 0) {
    uint32_t dwValue = uint32_t{pbSrcData[0]} << 16;
    if (nRemainder == 2) dwValue |= uint32_t{pbSrcData[1]} << 8;
    for (int k = 0; k <= nRemainder; ++k) {
      // Shifts of 18, 12 and 6 take the top slices of the zero-filled 24-bit value.
      if (!writer.Put(s_chBase64EncodingTable[(dwValue >> (18 - 6 * k)) & 0x3F])) return false;
    }
    if ((dwFlags & ATL_BASE64_FLAG_NOPAD) == 0) {
      for (int k = 0; k < 3 - nRemainder; ++k) {
        if (!writer.Put('=')) return false;
      }
    }
  }
  *pnDestLen = writer.Count();
  return true;
}

// Every 4 characters give at most 3 bytes, so nSrcLen bytes always suffice. A negative length is
// returned unchanged.
int Base64DecodeGetRequiredLength(int nSrcLen) { return nSrcLen; }

int DecodeBase64Char(unsigned int ch) {
  if (ch >= 'A' && ch <= 'Z') return static_cast<int>(ch - 'A');
  if (ch >= 'a' && ch <= 'z') return static_cast<int>(ch - 'a') + 26;
  if (ch >= '0' && ch <= '9') return static_cast<int>(ch - '0') + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  return -1;
}

bool Base64Decode(const char* szSrc, int nSrcLen, unsigned char* pbDest, int* pnDestLen) {
  if (NULL == szSrc || NULL == pnDestLen) return false;
  // Empty input decodes to 0 bytes and succeeds only when a destination was given.
  if (nSrcLen < 1) {
    *pnDestLen = 0;
    return NULL != pbDest;
  }

  const char* pSrc = szSrc;
  const char* const pEnd = szSrc + nSrcLen;
  // With no destination the call only counts bytes and returns false, while *pnDestLen still gets
  // the full count.
  bool bOverflow = (NULL == pbDest);
  int64_t nWritten = 0;

  while (pSrc < pEnd && *pSrc != '\0') {
    uint32_t dwValue = 0;
    int nBits = 0;
    // Collects up to four alphabet characters. '=', CR, LF and any other character are skipped
    // without ending the group.
    while (nBits < 24 && pSrc < pEnd) {
      const int nDigit = DecodeBase64Char(static_cast<unsigned char>(*pSrc++));
      if (nDigit < 0) continue;
      dwValue = (dwValue << 6) | static_cast<uint32_t>(nDigit);
      nBits += 6;
    }
    // 4 characters give 24 bits and 3 bytes, 3 give 2 bytes, 2 give 1 byte, and a single character
    // gives none.
    const int nBytes = nBits / 8;
    // After the first overflow nothing more is written, but counting goes on so the needed size is
    // reported.
    if (!bOverflow && nWritten + nBytes > *pnDestLen) bOverflow = true;
    dwValue <<= 24 - nBits;
    if (!bOverflow) {
      for (int i = 0; i < nBytes; ++i) {
        pbDest[nWritten + i] = static_cast<unsigned char>(dwValue >> (16 - 8 * i));
      }
    }
    nWritten += nBytes;
  }
  // Three bytes per four characters: the count stays below nSrcLen.
  *pnDestLen = static_cast<int>(nWritten);
  return !bOverflow;
}

VESK_RESULT Base64EncodeEx(unsigned char* pbySourceData, int nSourceDataSize,
                           char** ppBase64EncodedStr, int* pnBase64EncodedSize,
                           unsigned long dwFlags) {
  VESK_CHECK_STEP(NULL == ppBase64EncodedStr, "Check ppBase64EncodeStr", VESK_ERR_INVALID_ARG);
  // Only the single values 0, 1 or 2 pass here; 3 (both bits) is refused.
  VESK_CHECK_STEP(ATL_BASE64_FLAG_NONE != dwFlags && ATL_BASE64_FLAG_NOPAD != dwFlags &&
                      ATL_BASE64_FLAG_NOCRLF != dwFlags,
                  "Check Base64 flag parameter.", VESK_ERR_INVALID_ARG);
  VESK_CHECK_STEP(nSourceDataSize < 0, "Check nSourceDataSize", VESK_ERR_INVALID_ARG);

  const int nBase64Length = Base64EncodeGetRequiredLength(nSourceDataSize, dwFlags);
  // With NOCRLF, 0 bytes give a length of 0 and are refused here.
  VESK_CHECK_STEP(nBase64Length <= 0, "Base64EncodeGetRequiredLength", VESK_ERR_BASE64_ENCODE);

  // The text of secret bytes is as secret as they are: wiped when it is not handed out.
  cryptoext::WipedBuffer<char> pszBase64Str(static_cast<size_t>(nBase64Length) + 1);
  VESK_CHECK_STEP(NULL == pszBase64Str, "New memory", VESK_ERR_FAILED);

  int nWritten = nBase64Length;
  const bool bSuccess =
      Base64Encode(pbySourceData, nSourceDataSize, pszBase64Str.get(), &nWritten, dwFlags);
  VESK_CHECK_STEP(false == bSuccess, "Base64Encode", VESK_ERR_BASE64_ENCODE);

  // The buffer was sized nBase64Length + 1, so the NUL always fits after nWritten characters.
  pszBase64Str.get()[nWritten] = '\0';
  *ppBase64EncodedStr = pszBase64Str.release();
  if (NULL != pnBase64EncodedSize) *pnBase64EncodedSize = nWritten;
  return VESK_OK;
}

VESK_RESULT Base64DecodeEx(const char* pszBase64Str, int nBase64Length,
                           unsigned char** ppbyDecodedData, int* pnDecodedDataSize) {
  VESK_CHECK_STEP(NULL == ppbyDecodedData || NULL == pnDecodedDataSize, "Check parameter",
                  VESK_ERR_INVALID_ARG);

  const int nDecodeDataSize = Base64DecodeGetRequiredLength(nBase64Length);
  // Refuses a length of 0 or less before anything is allocated.
  VESK_CHECK_STEP(nDecodeDataSize <= 0, "Base64DecodeGetRequiredLength", VESK_ERR_BASE64_DECODE);

  // Decoded secrets (randoms, keys) are wiped when they are not handed out.
  cryptoext::WipedBuffer pbyDecodedData(static_cast<size_t>(nDecodeDataSize));
  VESK_CHECK_STEP(NULL == pbyDecodedData, "New memory", VESK_ERR_FAILED);

  // The capacity equals the text length, which Base64DecodeGetRequiredLength shows is enough.
  int nDecoded = nDecodeDataSize;
  const bool bSuccess =
      Base64Decode(pszBase64Str, nBase64Length, pbyDecodedData.get(), &nDecoded);
  VESK_CHECK_STEP(false == bSuccess, "Base64Decode", VESK_ERR_BASE64_DECODE);

  *ppbyDecodedData = pbyDecodedData.release();
  *pnDecodedDataSize = nDecoded;
  return VESK_OK;
}
