// Misc.cpp: trace functions and step lines, file size, string splitting, hexadecimal text.
#include "Misc.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <memory>

#include <openssl/err.h>

#include "vesk_zlog.h"

namespace {

#ifndef VESK_SOURCE_ROOT
#define VESK_SOURCE_ROOT ""
#endif

struct FreeDeleter {
  void operator()(char* p) const { free(p); }
};
using MallocString = std::unique_ptr<char, FreeDeleter>;

// Formats one step line into a zero-filled buffer and hands it to the facade. While logging is
// off the facade writes nothing, and the formatting is skipped: it is most of the cost of a
// short operation (a success still clears the error queue, as below; clearing an empty queue
// is skipped too, it costs several times a look at it).
void WriteStepLine(bool failed, bool withLibraryError, const char* file, int line,
                   const char* operation, const char* step, VESK_RESULT code,
                   const char* reason) {
  if (NULL == g_ptr_zlogCategory) {
    if (!failed && 0 != ERR_peek_error()) ERR_clear_error();
    return;
  }
  char szLine[VESK_TRACE_LINE_SIZE];
  memset(szLine, 0, sizeof(szLine));
  const char* pszFile = TraceSourceFile(file);
  if (NULL == operation) operation = "";
  if (NULL == step) step = "";
  if (NULL == reason) reason = "";
  if (!failed) {
    snprintf(szLine, sizeof(szLine), "[%s(%d)]:(%s -- %s)\t\t--OK\n", pszFile, line, operation,
             step);
    TraceInfo(szLine);
    // A step that succeeded leaves nothing to report: whatever the queue still holds (a failed
    // attempt the step recovered from, an earlier caller's error) is stale. Clearing it here,
    // before the next step's call, leaves on the queue only what that call pushes.
    ERR_clear_error();
    return;
  }
  // The library text is the newest entry of the queue; a call that failed without pushing one
  // gets none (no text of an older, unrelated error).
  const unsigned long nLibraryError = withLibraryError ? ERR_peek_last_error() : 0;
  if (0 != nLibraryError) {
    // A local buffer: the library's own static buffer is shared by every thread.
    char szLibraryError[256];
    memset(szLibraryError, 0, sizeof(szLibraryError));
    ERR_error_string_n(nLibraryError, szLibraryError, sizeof(szLibraryError));
    snprintf(szLine, sizeof(szLine),
             "[%s(%d):](%s -- %s)\t\t--Failed:(0x%08x) [Reason:%s] Openssl %s\n", pszFile, line,
             operation, step, static_cast<unsigned int>(code), reason, szLibraryError);
  } else {
    snprintf(szLine, sizeof(szLine), "[%s(%d):](%s -- %s)\t\t--Failed:(0x%08x) [Reason:%s]\n",
             pszFile, line, operation, step, static_cast<unsigned int>(code), reason);
  }
  TraceError(szLine);
}

}  // namespace

int TraceInfo(const char* text) { return TRACE(TRACE_LEVEL_INFO, "%s", text ? text : ""); }

int TraceError(const char* text) { return TRACE(TRACE_LEVEL_ERROR, "%s", text ? text : ""); }

const char* TraceSourceFile(const char* file) {
  if (NULL == file) return "";
  static const char kRoot[] = VESK_SOURCE_ROOT;
  const size_t nRootLength = sizeof(kRoot) - 1;
  if (nRootLength > 0 && strncmp(file, kRoot, nRootLength) == 0) return file + nRootLength;
  return file;
}

void TraceStepOK(const char* file, int line, const char* operation, const char* step) {
  WriteStepLine(false, false, file, line, operation, step, VESK_OK, NULL);
}

void TraceStepWriteFailed(const char* file, int line, const char* operation, const char* step,
                          VESK_RESULT code, const char* reason, bool withLibraryError) {
  WriteStepLine(true, withLibraryError, file, line, operation, step, code, reason);
}

VESK_RESULT GetFileSize_Ex(FILE* fpFile, unsigned int* pnFileSize) {
  VESK_CHECK_STEP(NULL == fpFile || NULL == pnFileSize, "Check parameter", VESK_ERR_INVALID_ARG);

  int nRet = fseeko(fpFile, 0, SEEK_END);
  VESK_CHECK_STEP(0 != nRet, "fseek(SEEK_END)", VESK_ERR_FAILED);

  // ftell may fail without setting the error indicator (it then returns -1).
  const off_t nFileSize = ftello(fpFile);
  if (ferror(fpFile)) return VESK_STEP_FAILED("ftell", VESK_ERR_FAILED, "ferror(fpFile)");
  if (nFileSize < 0) return VESK_STEP_FAILED("ftell", VESK_ERR_FAILED, "nFileSize < 0");
  VESK_STEP_OK("ftell");

  nRet = fseeko(fpFile, 0, SEEK_SET);
  VESK_CHECK_STEP(0 != nRet, "fseek(SEEK_SET)", VESK_ERR_FAILED);

  // Sizes are unsigned 32-bit throughout the toolkit: larger files are refused.
  VESK_CHECK_STEP(static_cast<uint64_t>(nFileSize) > UINT_MAX, "Check file size",
                  VESK_ERR_FAILED);

  *pnFileSize = static_cast<unsigned int>(nFileSize);
  return VESK_OK;
}

VESK_RESULT SplitString(const char* pszStr, const char* pszSplit,
                        std::vector<char*>& vetStrings) {
  VESK_CHECK_STEP(NULL == pszStr || NULL == pszSplit || strlen(pszStr) == 0, "Check parameter",
                  VESK_ERR_FAILED);
  // An empty separator would never advance through the text.
  VESK_CHECK_STEP(strlen(pszSplit) == 0, "Check pszSplit", VESK_ERR_FAILED);

  MallocString pszCopy(strdup(pszStr));
  VESK_CHECK_STEP(NULL == pszCopy, "strdup(pszStr)", VESK_ERR_FAILED);

  const size_t nEntryCount = vetStrings.size();
  const size_t nSplitLength = strlen(pszSplit);
  // Appends a copy of one piece; on failure restores the vector as the caller gave it.
  auto append = [&](const char* pszPiece) -> bool {
    MallocString pszPieceCopy(strdup(pszPiece));
    bool bAdded = false;
    if (pszPieceCopy) {
      try {
        vetStrings.push_back(pszPieceCopy.get());
        static_cast<void>(pszPieceCopy.release());
        bAdded = true;
      } catch (...) {
      }
    }
    if (!bAdded) {
      for (size_t i = nEntryCount; i < vetStrings.size(); ++i) free(vetStrings[i]);
      vetStrings.resize(nEntryCount);
    }
    return bAdded;
  };

  char* pszPiece = pszCopy.get();
  for (char* pszFound = strstr(pszPiece, pszSplit); pszFound != NULL;
       pszFound = strstr(pszPiece, pszSplit)) {
    *pszFound = '\0';
    if (*pszPiece != '\0' && !append(pszPiece)) {
      return VESK_STEP_FAILED("strdup(pszPiece)", VESK_ERR_FAILED, "false == bAdded");
    }
    pszPiece = pszFound + nSplitLength;
  }
  if (*pszPiece != '\0' && !append(pszPiece)) {
    return VESK_STEP_FAILED("strdup(pszPiece)", VESK_ERR_FAILED, "false == bAdded");
  }
  return VESK_OK;
}

void CleanupStringVector(std::vector<char*>& vetStrings) {
  for (char* pszPiece : vetStrings) free(pszPiece);
  vetStrings.clear();
}

VESK_RESULT ConvertBinaryDataToString(unsigned char* pbyData, int nDataSize, char** ppszString,
                                      bool bReverse) {
  VESK_CHECK_STEP(NULL == ppszString || nDataSize < 0 || (NULL == pbyData && nDataSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const size_t nCount = static_cast<size_t>(nDataSize);
  char* pszString = NewZeroedArray<char>(2 * nCount + 1);
  VESK_CHECK_STEP(NULL == pszString, "New memory", VESK_ERR_FAILED);

  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < nCount; ++i) {
    const unsigned char byValue = bReverse ? pbyData[nCount - 1 - i] : pbyData[i];
    pszString[2 * i] = kDigits[byValue >> 4];
    pszString[2 * i + 1] = kDigits[byValue & 0x0F];
  }
  *ppszString = pszString;
  return VESK_OK;
}
