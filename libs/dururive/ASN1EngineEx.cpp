// ASN1EngineEx.cpp: building, encoding, decoding and duplicating NodeEx trees.
#include "ASN1EngineEx.h"

#include <limits.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>
#include <memory>

#include "Misc.h"
#include "TraceStep.h"
#include "vesk_zlog.h"

namespace {

// Step lines of an operation whose name is held in pszOperation (the recursive helpers trace
// under the name of the exported operation they serve).
#define OPERATION_STEP_OK(step) TraceStepOK(__FILE__, __LINE__, pszOperation, (step))
// Traces a failed step under the operation's name and evaluates to the code, so helpers can write
// "return OPERATION_STEP_FAILED(...)" and hand the code straight back up the recursion.
#define OPERATION_STEP_FAILED(step, code, reason) \
  TraceStepFailed(__FILE__, __LINE__, pszOperation, (step), (code), (reason))
// Free-form decoder messages that start with "[file(line)]".
#define SOURCE_POSITION TraceSourceFile(__FILE__), __LINE__

// One octet for the long-form count plus at most eight octets for a 64-bit length.
constexpr int kMaxLengthOctets = 9;

// Writes the DER length octets of nLength into byOctets; returns their count (1 to 9).
[[nodiscard]] int LengthOctets(uint64_t nLength, unsigned char byOctets[kMaxLengthOctets]) {
  // Short form: lengths 0 to 127 fit in a single octet, so 0x7F is written as 7F and the count is
  // 1.
  if (nLength < 0x80) {
    byOctets[0] = static_cast<unsigned char>(nLength);
    return 1;
  }
  int nBytes = 0;
  // Counts the significant bytes of the length; for example 300 (0x12C) has two, so the first
  // octet becomes 0x82 and the result is 82 01 2C with a count of 3.
  for (uint64_t n = nLength; n != 0; n >>= 8) ++nBytes;
  byOctets[0] = static_cast<unsigned char>(0x80 | nBytes);
  for (int i = 0; i < nBytes; ++i) {
    // Writes the bytes most significant first, as DER requires.
    byOctets[1 + i] = static_cast<unsigned char>(nLength >> (8 * (nBytes - 1 - i)));
  }
  return nBytes + 1;
}

// Only the count is wanted, so the octets go to a scratch array and are thrown away.
uint64_t LengthOctetsCount(uint64_t nLength) {
  unsigned char byOctets[kMaxLengthOctets];
  return static_cast<uint64_t>(LengthOctets(nLength, byOctets));
}

// Keeps the caller's level counter balanced: raised for one node, lowered on every return.
class LevelGuard {
 public:
  // The counter goes up when a node's encoding starts and down in the destructor, so every early
  // return inside the encoders lowers it again and the caller's count stays balanced.
  explicit LevelGuard(int* pnLevel) : m_pnLevel(pnLevel) { ++*m_pnLevel; }
  ~LevelGuard() { --*m_pnLevel; }
  LevelGuard(const LevelGuard&) = delete;
  LevelGuard& operator=(const LevelGuard&) = delete;

 private:
  int* m_pnLevel;
};

// True when the node's content range lies inside its decode buffer.
[[nodiscard]] bool BufferRangeValid(const NodeEx* pNode) {
  // A negative position cannot index the buffer, so it is refused before the cast to unsigned.
  if (pNode->StartPosition < 0) return false;
  const uint64_t nStart = static_cast<uint64_t>(pNode->StartPosition);
  // Written as ValueLength <= FileLength - nStart, after checking nStart <= FileLength, so that no
  // sum can wrap; with FileLength 10 and start 4, a length of 6 passes and 7 is refused.
  return nStart <= pNode->FileLength && pNode->ValueLength <= pNode->FileLength - nStart;
}

// The checks that start the encoding of every node: there is a node (pszMissingReason is the
// operation's reason text for a missing argument), and it is not nested deeper than
// MAX_RECURSIVE_DEEP_LEVEL.
[[nodiscard]] VESK_RESULT CheckNodeToEncode(const char* pszOperation, const NodeEx* pNode,
                                            const char* pszMissingReason, int nCurrentDeepLevel) {
  // pszMissingReason names every argument the exported call checked, so a missing child inside the
  // recursion is traced with the same text as a missing top-level argument.
  if (NULL == pNode) {
    return OPERATION_STEP_FAILED("Check parameter", VESK_ERR_FAILED, pszMissingReason);
  }
  OPERATION_STEP_OK("Check parameter");

  // The depth is checked before LevelGuard raises the counter, so a node at depth
  // MAX_RECURSIVE_DEEP_LEVEL - 1 is still encoded and its children are refused.
  if (nCurrentDeepLevel >= MAX_RECURSIVE_DEEP_LEVEL) {
    return OPERATION_STEP_FAILED("Check recursive deep level", VESK_ERR_ASN1_TOO_DEEP,
                                 "*pnCurrentDeepLevel > MAX_RECURSIVE_DEEP_LEVEL");
  }
  OPERATION_STEP_OK("Check recursive deep level");
  return VESK_OK;
}

// The level counter of an encoding: the caller's, or pnLocalLevel when the caller gave none
// (so that the depth is bounded all the same); a negative count starts again from 0.
int* EncodingLevelCounter(int* pnCallerLevel, int* pnLocalLevel) {
  // pnLocalLevel must outlive the whole encoding; both exported encoders pass a local variable of
  // their own frame.
  int* pnLevel = (NULL != pnCallerLevel) ? pnCallerLevel : pnLocalLevel;
  if (*pnLevel < 0) *pnLevel = 0;
  return pnLevel;
}

// Positions the node's file at the start of its content region.
[[nodiscard]] VESK_RESULT SeekToContent(const char* pszOperation, NodeEx* pNode) {
  // StartPosition is an absolute offset into File, where the node's content starts (after its tag
  // and length octets).
  const int nRet = fseeko(pNode->File, static_cast<off_t>(pNode->StartPosition), SEEK_SET);
  if (0 != nRet) return OPERATION_STEP_FAILED("fseek", VESK_ERR_READ_FAULT, "0 != nRet");
  OPERATION_STEP_OK("fseek");
  return VESK_OK;
}

// ---- Encoding to memory ----

struct MemoryOutput {
  // Left null by the exported call; the first node to be encoded sees the null, sizes the buffer
  // for the whole tree and allocates it, and every child then writes into the same buffer.
  unsigned char* pbyData = nullptr;  // allocated by the outermost node
  // Capacity and written count keep nWritten <= nCapacity, so the subtraction in fits cannot wrap.
  uint64_t nCapacity = 0;
  uint64_t nWritten = 0;
};

// Writes the node's tag and length octets, then its content: the children's encodings when it has
// children, else its Value bytes, else its region of the decode buffer, else its region of the
// file; a node with none of these gets only its header.
[[nodiscard]] VESK_RESULT EncodeNodeToMemory(NodeEx* pNode, MemoryOutput* pOutput,
                                             int* pnCurrentDeepLevel) {
  const char* const pszOperation = "EncodeASN1ToMemory";
  const VESK_RESULT nCheck = CheckNodeToEncode(
      pszOperation, pNode, "NULL == pNode || NULL == ppEncodedData || NULL == pnEncodedDataSize",
      *pnCurrentDeepLevel);
  if (VESK_OK != nCheck) return nCheck;
  LevelGuard level(pnCurrentDeepLevel);

  if (NULL == pOutput->pbyData) {
    // The outermost node's current required length sizes the buffer: tag, its length octets and
    // ValueSize, so the tree's ValueSize totals must hold the bytes the children will write.
    const uint64_t nCurrentRequiredLength = pNode->GetCurrentRequiredLength();
    if (MAX_ASN1_DATA_MEMORY_SIZE < nCurrentRequiredLength) {
      return OPERATION_STEP_FAILED("Check ASN.1 data size", VESK_ERR_ASN1_TOO_LARGE,
                                   "MAX_ASN1_DATA_MEMORY_SIZE < nCurrentRequiredLength");
    }
    OPERATION_STEP_OK("Check ASN.1 data size");
    pOutput->pbyData = NewZeroedArray<unsigned char>(nCurrentRequiredLength);
    if (NULL == pOutput->pbyData) {
      return OPERATION_STEP_FAILED("New memory", VESK_ERR_FAILED, "NULL == pbyEncodedData");
    }
    OPERATION_STEP_OK("New memory");
    pOutput->nCapacity = nCurrentRequiredLength;
    pOutput->nWritten = 0;
  }

  // Every write below stays inside the buffer: a tree whose counted sizes do not match its
  // content is refused instead of overrunning it.
  auto fits = [pOutput](uint64_t nBytes) {
    return nBytes <= pOutput->nCapacity - pOutput->nWritten;
  };

  unsigned char byLength[kMaxLengthOctets];
  // The length octets encode ValueLength, while the content written below may come from Value with
  // ValueSize bytes.
  const int nLengthOctets = LengthOctets(pNode->ValueLength, byLength);
  if (!fits(1 + static_cast<uint64_t>(nLengthOctets))) {
    return OPERATION_STEP_FAILED("EncodeASN1Length", VESK_ERR_FAILED,
                                 "nLengthOctets + 1 > nRemainingSize");
  }
  OPERATION_STEP_OK("EncodeASN1Length");
  pOutput->pbyData[pOutput->nWritten++] = pNode->Tag;
  memcpy(pOutput->pbyData + pOutput->nWritten, byLength, nLengthOctets);
  pOutput->nWritten += nLengthOctets;

  if (!pNode->vetNodes.empty()) {
    // Children are encoded in vector order, depth first, each appending to the shared output after
    // the parent's header.
    for (NodeEx* pChild : pNode->vetNodes) {
      const VESK_RESULT nResult = EncodeNodeToMemory(pChild, pOutput, pnCurrentDeepLevel);
      if (VESK_OK != nResult) {
        return OPERATION_STEP_FAILED("EncodeASN1Memory", nResult, VESK_REASON_CALLEE_FAILED);
      }
      OPERATION_STEP_OK("EncodeASN1Memory");
    }
  } else if (NULL != pNode->Value && 0 != pNode->ValueSize) {
    if (!fits(pNode->ValueSize)) {
      return OPERATION_STEP_FAILED("Check node content size", VESK_ERR_FAILED,
                                   "pNode->ValueSize > nRemainingSize");
    }
    memcpy(pOutput->pbyData + pOutput->nWritten, pNode->Value, pNode->ValueSize);
    pOutput->nWritten += pNode->ValueSize;
  } else if (NULL != pNode->Buffer && 0 != pNode->ValueLength) {
    // Both the node's range inside the decode buffer and the room left in the output are checked
    // before the copy.
    if (!BufferRangeValid(pNode) || !fits(pNode->ValueLength)) {
      return OPERATION_STEP_FAILED("Check node content size", VESK_ERR_FAILED,
                                   "pNode->ValueLength > nRemainingSize");
    }
    memcpy(pOutput->pbyData + pOutput->nWritten, pNode->Buffer + pNode->StartPosition,
           pNode->ValueLength);
    pOutput->nWritten += pNode->ValueLength;
  } else if (NULL != pNode->File && 0 != pNode->ValueLength) {
    if (!fits(pNode->ValueLength)) {
      return OPERATION_STEP_FAILED("Check node content size", VESK_ERR_FAILED,
                                   "pNode->ValueLength > nRemainingSize");
    }
    // The file is positioned on every file-backed node, since earlier reads of other nodes move
    // the shared file position.
    const VESK_RESULT nSeek = SeekToContent(pszOperation, pNode);
    if (VESK_OK != nSeek) return nSeek;
    const size_t nReadSize =
        fread(pOutput->pbyData + pOutput->nWritten, 1, pNode->ValueLength, pNode->File);
    // A region shorter than declared would leave zero bytes in the encoding.
    if (nReadSize != pNode->ValueLength) {
      return OPERATION_STEP_FAILED("fread", VESK_ERR_READ_FAULT,
                                   "nReadSize != pNode->ValueLength");
    }
    OPERATION_STEP_OK("fread");
    pOutput->nWritten += nReadSize;
  }
  return VESK_OK;
}

// ---- Encoding to a file ----

struct FileOutput {
  // fpOutFile receives the bytes; pnEncodedDataSize is the caller's running total that every write
  // adds to.
  FILE* fpOutFile;
  int* pnEncodedDataSize;
};

[[nodiscard]] VESK_RESULT WriteToFile(FileOutput* pOutput, const void* pData, size_t nSize) {
  const char* const pszOperation = "EncodeASN1ToFile";
  // The running total stays non-negative (the exported call refuses a negative start), so INT_MAX
  // minus it cannot overflow; a write that would push the total past INT_MAX is refused before
  // anything is written.
  if (nSize > static_cast<size_t>(INT_MAX - *pOutput->pnEncodedDataSize)) {
    return OPERATION_STEP_FAILED("Check encoded size", VESK_ERR_FAILED,
                                 "*pnEncodedDataSize + nSize > INT_MAX");
  }
  // A zero-length write skips fwrite, so an empty value never counts as a write failure.
  if (nSize > 0 && fwrite(pData, 1, nSize, pOutput->fpOutFile) != nSize) {
    return OPERATION_STEP_FAILED("fwrite", VESK_ERR_WRITE_FAULT, "nWriteSize != nSize");
  }
  *pOutput->pnEncodedDataSize += static_cast<int>(nSize);
  return VESK_OK;
}

[[nodiscard]] VESK_RESULT CopyFileRegion(NodeEx* pNode, FileOutput* pOutput) {
  const char* const pszOperation = "EncodeASN1ToFile";
  // The chunk is never larger than the region, so a short region allocates only what it needs;
  // callers pass only nodes with a non-zero ValueLength, so the chunk is never empty.
  const uint64_t nChunkSize = std::min<uint64_t>(pNode->ValueLength, ASN1_FILE_CHUNK_SIZE);
  std::unique_ptr<unsigned char[]> pbyChunk(NewZeroedArray<unsigned char>(nChunkSize));
  if (NULL == pbyChunk) return OPERATION_STEP_FAILED("New memory", VESK_ERR_FAILED, "NULL == pbyBuffer");
  OPERATION_STEP_OK("New memory");

  const VESK_RESULT nSeek = SeekToContent(pszOperation, pNode);
  if (VESK_OK != nSeek) return nSeek;

  uint64_t nRemaining = pNode->ValueLength;
  while (nRemaining > 0) {
    const size_t nPart = static_cast<size_t>(std::min(nRemaining, nChunkSize));
    // A read that falls short of the chunk ends the copy with a read fault; the chunks already
    // written stay in the output file.
    const size_t nReadSize = fread(pbyChunk.get(), 1, nPart, pNode->File);
    if (nReadSize != nPart) {
      return OPERATION_STEP_FAILED("fread", VESK_ERR_READ_FAULT, "nReadSize != nPartSize");
    }
    const VESK_RESULT nResult = WriteToFile(pOutput, pbyChunk.get(), nPart);
    if (VESK_OK != nResult) return nResult;
    nRemaining -= nPart;
  }
  return VESK_OK;
}

// Same layout and order of content sources as EncodeNodeToMemory, but each piece is written
// straight to the file and counted in the caller's total; a failure leaves the bytes already
// written in the file.
[[nodiscard]] VESK_RESULT EncodeNodeToFile(NodeEx* pNode, FileOutput* pOutput,
                                           int* pnCurrentDeepLevel) {
  const char* const pszOperation = "EncodeASN1ToFile";
  const VESK_RESULT nCheck = CheckNodeToEncode(
      pszOperation, pNode, "NULL == pNode || NULL == fpOutFile || NULL == pnEncodedDataSize",
      *pnCurrentDeepLevel);
  if (VESK_OK != nCheck) return nCheck;
  LevelGuard level(pnCurrentDeepLevel);

  // Tag and length octets go out in one write, at most 10 bytes.
  unsigned char byHeader[1 + kMaxLengthOctets];
  byHeader[0] = pNode->Tag;
  const int nLengthOctets = LengthOctets(pNode->ValueLength, byHeader + 1);
  OPERATION_STEP_OK("EncodeASN1Length");
  VESK_RESULT nResult = WriteToFile(pOutput, byHeader, 1 + static_cast<size_t>(nLengthOctets));
  if (VESK_OK != nResult) return nResult;

  // A node with children writes only the children's encodings as its content, even when it also
  // holds Value bytes.
  if (!pNode->vetNodes.empty()) {
    for (NodeEx* pChild : pNode->vetNodes) {
      nResult = EncodeNodeToFile(pChild, pOutput, pnCurrentDeepLevel);
      if (VESK_OK != nResult) {
        return OPERATION_STEP_FAILED("EncodeASN1ToFile", nResult, VESK_REASON_CALLEE_FAILED);
      }
      OPERATION_STEP_OK("EncodeASN1ToFile");
    }
    return VESK_OK;
  }
  if (NULL != pNode->Value && 0 != pNode->ValueSize) {
    return WriteToFile(pOutput, pNode->Value, pNode->ValueSize);
  }
  if (NULL != pNode->Buffer && 0 != pNode->ValueLength) {
    if (!BufferRangeValid(pNode)) {
      return OPERATION_STEP_FAILED("Check node content size", VESK_ERR_FAILED,
                                   "pNode->ValueLength > pNode->FileLength");
    }
    return WriteToFile(pOutput, pNode->Buffer + pNode->StartPosition, pNode->ValueLength);
  }
  // Large file regions are copied through a chunk buffer rather than read whole into memory.
  if (NULL != pNode->File && 0 != pNode->ValueLength) return CopyFileRegion(pNode, pOutput);
  return VESK_OK;
}

// ---- Decoding ----

// Bytes of a file source read at once: the decoder reads headers one byte at a time, mostly
// in order, so it reads them from this window of the file instead of seeking for every byte.
constexpr size_t kFileWindowSize = size_t{64} * 1024;

// The bytes being decoded: a memory buffer or a whole stdio file; and what is left of the
// decode's node budget.
struct DecodeSource {
  // Exactly one of pbyBuffer and fpFile is set; readers test pbyBuffer first to pick the path.
  const unsigned char* pbyBuffer = nullptr;
  FILE* fpFile = nullptr;
  uint64_t nSize = 0;
  // Set by DecodeSourceEx once the root header has been read, and lowered by one for every node
  // created.
  uint64_t nNodesLeft = 0;
  // The window of a file source: nWindowLength bytes of the file from nWindowStart.
  std::unique_ptr<unsigned char[]> window;
  uint64_t nWindowStart = 0;
  size_t nWindowLength = 0;
};

// The node budget of a decode from nSize bytes: what an honest encoding of that size may hold
// (a streamed file's chunks are about 1 KiB each), while a source packed with tiny nodes, every
// two bytes a node of about 150 bytes of memory, is refused before its tree costs far more
// memory than the source itself.
uint64_t NodeBudget(uint64_t nSize) {
  // The budget never falls below ASN1_MAX_DECODED_NODES and grows with the source once nSize /
  // ASN1_BYTES_PER_EXTRA_NODE passes that floor.
  return std::max<uint64_t>(ASN1_MAX_DECODED_NODES, nSize / ASN1_BYTES_PER_EXTRA_NODE);
}

// One TLV header as read by ParseASN1TLVEx.
struct TLVHeader {
  unsigned char byTag = 0;
  uint64_t nLengthOctetsSize = 0;
  uint64_t nValueLength = 0;
  uint64_t nValueStart = 0;
  // Set when the length octet is 0x80; nValueLength then holds ASN1_INFINITE_LENGTH until the end
  // of the contents is found.
  bool bInfinite = false;
};

// How reading a file source failed.
enum class FileRead { kOK, kSeekFailed, kReadFailed };

// Reads nCount bytes (at most the window's size) at nPosition of a file source through its
// window (the caller checked the range against the source's size).
[[nodiscard]] FileRead ReadFileBytes(DecodeSource& source, uint64_t nPosition,
                                     unsigned char* pbyOut, size_t nCount) {
  // The window is refilled when nPosition lies before it, past its end, or when fewer than nCount
  // bytes remain in it from nPosition; the first call always refills because the window starts
  // empty.
  if (nPosition < source.nWindowStart ||
      nPosition - source.nWindowStart > source.nWindowLength ||
      nCount > source.nWindowLength - (nPosition - source.nWindowStart)) {
    if (NULL == source.window) {
      // The window is allocated on the first refill and is freed together with the DecodeSource.
      source.window.reset(new (std::nothrow) unsigned char[kFileWindowSize]);
      if (NULL == source.window) return FileRead::kReadFailed;
    }
    source.nWindowStart = nPosition;
    // The length is cleared before seeking, so a failed seek leaves an empty window and the next
    // read refills it.
    source.nWindowLength = 0;
    if (0 != fseeko(source.fpFile, static_cast<off_t>(nPosition), SEEK_SET)) {
      return FileRead::kSeekFailed;
    }
    // Reads no further than the source's measured size, at most one window (64 KiB) from
    // nPosition.
    const uint64_t nLeft = source.nSize > nPosition ? source.nSize - nPosition : 0;
    source.nWindowLength =
        fread(source.window.get(), 1, static_cast<size_t>(std::min<uint64_t>(nLeft, kFileWindowSize)),
              source.fpFile);
    // A refill that came up short of nCount bytes (end of file or a read error) is reported as a
    // read failure.
    if (nCount > source.nWindowLength) return FileRead::kReadFailed;
  }
  memcpy(pbyOut, source.window.get() + (nPosition - source.nWindowStart), nCount);
  return FileRead::kOK;
}

[[nodiscard]] bool ReadSourceByte(DecodeSource& source, uint64_t nPosition,
                                  unsigned char* pbyOut, const char* pszSeekFailed,
                                  const char* pszReadFailed) {
  // A memory source is indexed without a range check here; every caller has already checked
  // nPosition against its end bound, and that bound never exceeds the source's size.
  if (NULL != source.pbyBuffer) {
    *pbyOut = source.pbyBuffer[nPosition];
    return true;
  }
  switch (ReadFileBytes(source, nPosition, pbyOut, 1)) {
    case FileRead::kOK:
      return true;
    case FileRead::kSeekFailed:
      TRACE(TRACE_LEVEL_ERROR, pszSeekFailed, static_cast<unsigned int>(nPosition));
      return false;
    case FileRead::kReadFailed:
      break;
  }
  TRACE(TRACE_LEVEL_ERROR, "%s", pszReadFailed);
  return false;
}

// Length octets of the TLV whose first length octet is at nPosition; nEnd bounds the range.
[[nodiscard]] bool GetASN1ValueLengthEx(DecodeSource& source, uint64_t nPosition,
                                        uint64_t nEnd, TLVHeader* pHeader) {
  // The first length octet must lie before nEnd.
  if (nPosition >= nEnd) {
    TRACE(TRACE_LEVEL_ERROR, "[%s(%d)]: start position is great than end position",
          SOURCE_POSITION);
    return false;
  }
  TRACE(TRACE_LEVEL_INFO, "Value length start position:0x%x", static_cast<unsigned int>(nPosition));
  unsigned char byFirst = 0;
  if (!ReadSourceByte(source, nPosition, &byFirst, "fsetpos failed:0x%x", "fread 1 bytes failed")) {
    return false;
  }
  TRACE(TRACE_LEVEL_INFO, "Value length first byte value:0x%x", byFirst);

  // Short form: for example a first octet of 0x05 gives a length of 5 and content starting at
  // nPosition + 1.
  if (byFirst < 0x80) {
    pHeader->nLengthOctetsSize = 1;
    pHeader->nValueLength = byFirst;
    pHeader->nValueStart = nPosition + 1;
  } else if (byFirst == 0x80) {
    pHeader->nLengthOctetsSize = 1;
    pHeader->nValueLength = ASN1_INFINITE_LENGTH;
    pHeader->nValueStart = nPosition + 1;
    pHeader->bInfinite = true;
    return true;
  } else {
    // Long form: for example 82 01 2C gives two length octets, a length of 300 and content from
    // nPosition + 3; a count larger than the bytes left before nEnd is refused before any of them
    // are read.
    const uint64_t nOctets = byFirst & 0x7F;
    if (nOctets > nEnd - nPosition - 1) {
      TRACE(TRACE_LEVEL_ERROR, "[%s(%d)]: value length is great than total length",
            SOURCE_POSITION);
      return false;
    }
    uint64_t nLength = 0;
    for (uint64_t i = 1; i <= nOctets; ++i) {
      unsigned char byOctet = 0;
      if (!ReadSourceByte(source, nPosition + i, &byOctet, "fsetpos failed:0x%x",
                          "fread 1 bytes failed")) {
        return false;
      }
      // More than 64 bits of length cannot describe anything inside the source.
      if (nLength > (UINT64_MAX >> 8)) {
        TRACE(TRACE_LEVEL_ERROR, "[%s(%d)]: value length is great than total length",
              SOURCE_POSITION);
        return false;
      }
      nLength = (nLength << 8) | byOctet;
    }
    pHeader->nLengthOctetsSize = 1 + nOctets;
    pHeader->nValueLength = nLength;
    pHeader->nValueStart = nPosition + 1 + nOctets;
    // The content must end by nEnd; written as a subtraction so the check cannot wrap.
    if (nLength > nEnd - pHeader->nValueStart) {
      TRACE(TRACE_LEVEL_ERROR, "[%s(%d)]: value length is great than total length",
            SOURCE_POSITION);
      return false;
    }
    TRACE(TRACE_LEVEL_INFO, "Value Length:0x%x ", static_cast<unsigned int>(nLength));
    return true;
  }
  // Only short-form lengths reach this check, since the other two forms have returned.
  if (pHeader->nValueLength > nEnd - pHeader->nValueStart) {
    TRACE(TRACE_LEVEL_ERROR, "[%s(%d)]: value end position is greater than end position",
          SOURCE_POSITION);
    return false;
  }
  TRACE(TRACE_LEVEL_INFO, "Value Length:0x%x ", static_cast<unsigned int>(pHeader->nValueLength));
  return true;
}

// Tag and length of the TLV at nPosition, inside the range that ends at nEnd (exclusive).
[[nodiscard]] bool ParseASN1TLVEx(DecodeSource& source, uint64_t nPosition, uint64_t nEnd,
                                  TLVHeader* pHeader) {
  // nEnd is the end of the parent's content (or of the whole source), so a child's header can
  // never be read from beyond its parent.
  if (nPosition >= nEnd) {
    TRACE(TRACE_LEVEL_ERROR, "[%s(%d)]: start position is great than end position",
          SOURCE_POSITION);
    return false;
  }
  if (!ReadSourceByte(source, nPosition, &pHeader->byTag,
                      "fsetpos failed startPosition value:0x%x", "fread read tag value failed")) {
    return false;
  }
  TRACE(TRACE_LEVEL_INFO, "Tag value:0x%x", pHeader->byTag);
  if (!GetASN1ValueLengthEx(source, nPosition + 1, nEnd, pHeader)) {
    TRACE(TRACE_LEVEL_ERROR, "GetASN1ValueLengthEx Failed");
    return false;
  }
  return true;
}

// Takes one node from the decode's budget; false, with the reason traced, when it is spent.
[[nodiscard]] bool TakeNodeFromBudget(DecodeSource& source) {
  // A spent budget is refused as invalid format rather than as a memory failure, so callers can
  // tell a hostile source from a lack of memory.
  if (0 == source.nNodesLeft) {
    TRACE(TRACE_LEVEL_ERROR, "[%s(%d)]: more than %llu nodes in %llu bytes", SOURCE_POSITION,
          static_cast<unsigned long long>(NodeBudget(source.nSize)),
          static_cast<unsigned long long>(source.nSize));
    return false;
  }
  --source.nNodesLeft;
  return true;
}

// A new node of the source from its header; NULL when memory runs out.
NodeEx* NewDecodedNode(DecodeSource& source, const TLVHeader& header, NodeEx* pParent) {
  // Decoded nodes point into the source (Buffer or File) rather than copying their content, so the
  // buffer or file must stay valid for as long as the tree is used.
  NodeEx* pNode = new (std::nothrow) NodeEx();
  if (NULL == pNode) {
    TRACE(TRACE_LEVEL_ERROR, "[%s(%d)]: new NodeEx failed", SOURCE_POSITION);
    return NULL;
  }
  pNode->File = source.fpFile;
  pNode->Buffer = source.pbyBuffer;
  pNode->FileLength = source.nSize;
  pNode->Tag = header.byTag;
  pNode->LengthOctetsSize = header.nLengthOctetsSize;
  pNode->ValueLength = header.nValueLength;
  pNode->StartPosition = static_cast<int64_t>(header.nValueStart);
  pNode->InfiniteLength = header.bInfinite ? 1 : 0;
  pNode->Parent = pParent;
  // Tag, length octets and content; an indefinite node keeps the sentinel until ParseNodeEx or
  // GetInfiniteLengthEx finds its end and replaces it.
  pNode->TotalLength =
      header.bInfinite ? ASN1_INFINITE_LENGTH : 1 + header.nLengthOctetsSize + header.nValueLength;
  return pNode;
}

[[nodiscard]] bool IsPrimitiveTag(unsigned char byTag) {
  // Tags 0x00 to 0x1F and context-specific 0x80 to 0x8F count as primitive; every other tag, for
  // example 0x30 or 0xA0, is parsed for children.
  return byTag <= 0x1F || (byTag >= 0x80 && byTag <= 0x8F);
}

// Finds the end of a primitive of indefinite length: the first two consecutive zero bytes.
[[nodiscard]] VESK_RESULT GetInfiniteLengthEx(DecodeSource& source, NodeEx* pNode) {
  if (1 != pNode->InfiniteLength) {
    TRACE(TRACE_LEVEL_ERROR, "The node is not infinite length node");
    return VESK_ERR_FAILED;
  }
  const uint64_t nStart = static_cast<uint64_t>(pNode->StartPosition);
  // -1 can never equal a byte, so the first byte alone can never end the search.
  int nPrevious = -1;
  for (uint64_t nPosition = nStart; nPosition < source.nSize; ++nPosition) {
    int nByte;
    if (NULL != source.pbyBuffer) {
      nByte = source.pbyBuffer[nPosition];
    } else {
      unsigned char byByte = 0;
      const FileRead read = ReadFileBytes(source, nPosition, &byByte, 1);
      if (FileRead::kSeekFailed == read) {
        TRACE(TRACE_LEVEL_ERROR, "fsetpos failed:0x%x", static_cast<unsigned int>(nPosition));
        return VESK_ERR_FAILED;
      }
      // A read failure past the window ends the search as a failure at the end of the function,
      // not as a seek error.
      if (FileRead::kOK != read) break;
      nByte = byByte;
    }
    if (0 == nByte && 0 == nPrevious) {
      // The two zero bytes are counted in the content; for example zeros at offsets 3 and 4 from
      // the start give a ValueLength of 5.
      pNode->ValueLength = nPosition + 1 - nStart;
      pNode->TotalLength = pNode->LengthOctetsSize + pNode->ValueLength + 1;
      pNode->InfiniteLength = 0;
      return VESK_OK;
    }
    nPrevious = nByte;
  }
  TRACE(TRACE_LEVEL_ERROR, "[%s(%d)]: position is not in file size range", SOURCE_POSITION);
  return VESK_ERR_FAILED;
}

// True when the two bytes at nPosition are the end-of-contents octets; false with
// *pbFailed set when they lie outside the source or cannot be read.
[[nodiscard]] bool AtEndOfContents(DecodeSource& source, uint64_t nPosition, bool* pbFailed) {
  *pbFailed = false;
  // Refuses a position past the end and a position with fewer than two bytes left, without a sum
  // that could wrap.
  if (nPosition > source.nSize || source.nSize - nPosition < 2) {
    TRACE(TRACE_LEVEL_ERROR, "[%s(%d)]: position is not in file size range", SOURCE_POSITION);
    *pbFailed = true;
    return false;
  }
  unsigned char byOctets[2] = {0, 0};
  if (NULL != source.pbyBuffer) {
    memcpy(byOctets, source.pbyBuffer + nPosition, 2);
  } else if (FileRead::kOK != ReadFileBytes(source, nPosition, byOctets, 2)) {
    TRACE(TRACE_LEVEL_ERROR, "fsetpos failed:0x%x", static_cast<unsigned int>(nPosition));
    *pbFailed = true;
    return false;
  }
  return 0 == byOctets[0] && 0 == byOctets[1];
}

// Parses the contents of pNode: children of a constructed node, the end of an indefinite
// primitive. The level counter bounds the recursion.
[[nodiscard]] VESK_RESULT ParseNodeEx(DecodeSource& source, NodeEx* pNode,
                                      unsigned int& nDepth) {
  // Raised on entry and lowered by the Lower destructor on every return, so nDepth counts only the
  // nodes on the current path.
  ++nDepth;
  struct Lower {
    unsigned int& n;
    ~Lower() { --n; }
  } lower{nDepth};
  TRACE(TRACE_LEVEL_INFO, "[%s(%d)]: CurrentDeepLevel =%d", SOURCE_POSITION,
        static_cast<int>(nDepth));
  // Counts this node too, so the root is at depth 1 and a tree nested MAX_RECURSIVE_DEEP_LEVEL
  // deep is refused.
  if (nDepth >= static_cast<unsigned int>(MAX_RECURSIVE_DEEP_LEVEL)) {
    TRACE(TRACE_LEVEL_ERROR, "Too deeply recursive calling(count):%u", nDepth);
    return VESK_ERR_FAILED;
  }

  if (IsPrimitiveTag(pNode->Tag)) {
    if (1 == pNode->InfiniteLength) return GetInfiniteLengthEx(source, pNode);
    return VESK_OK;
  }

  const bool bInfinite = (1 == pNode->InfiniteLength);
  const uint64_t nStart = static_cast<uint64_t>(pNode->StartPosition);
  // An indefinite node's children may run to the end of the source, since its end is known only
  // when its end-of-contents octets are reached.
  const uint64_t nEnd = bInfinite ? source.nSize : nStart + pNode->ValueLength;
  if (nEnd > pNode->FileLength) {
    TRACE(TRACE_LEVEL_ERROR, "[%s(%d)]: position is outof the file range: pNode->FileLength=%d; endPos=%d",
          SOURCE_POSITION, static_cast<int>(pNode->FileLength), static_cast<int>(nEnd));
    return VESK_ERR_FAILED;
  }

  uint64_t nOffset = 0;
  for (;;) {
    if (bInfinite) {
      // Checked before every child, so that empty contents (30 80 00 00) decode too.
      bool bFailed = false;
      if (AtEndOfContents(source, nStart + nOffset, &bFailed)) {
        // The two end-of-contents octets are counted in the node's content, and its total adds the
        // tag, its length octets and those two zeros.
        pNode->ValueLength = nOffset + 2;
        pNode->TotalLength = nOffset + pNode->LengthOctetsSize + 3;
        pNode->InfiniteLength = 0;
        break;
      }
      if (bFailed) return VESK_ERR_FAILED;
    } else if (nOffset >= pNode->ValueLength) {
      break;
    }

    TLVHeader header;
    // Each child header must lie inside the parent's range; for an indefinite parent that range is
    // the rest of the source.
    if (!ParseASN1TLVEx(source, nStart + nOffset, nEnd, &header)) {
      TRACE(TRACE_LEVEL_ERROR, "ParseASN1TLVEx failed");
      return VESK_ERR_FAILED;
    }
    if (!TakeNodeFromBudget(source)) return VESK_ERR_INVALID_FORMAT;
    // The unique_ptr owns the child until the parent's vector holds it, so every failure below
    // deletes it and its subtree.
    std::unique_ptr<NodeEx> pChild(NewDecodedNode(source, header, pNode));
    if (NULL == pChild) return VESK_ERR_FAILED;
    // The child is parsed before its length is used, because parsing replaces an indefinite
    // child's sentinel with its real total length.
    const VESK_RESULT nChildResult = ParseNodeEx(source, pChild.get(), nDepth);
    if (VESK_OK != nChildResult) {
      TRACE(TRACE_LEVEL_ERROR, "ParseNodeEx failed");
      return nChildResult;
    }
    const uint64_t nChildLength = pChild->TotalLength;
    try {
      pNode->vetNodes.push_back(pChild.get());
    } catch (...) {
      TRACE(TRACE_LEVEL_ERROR, "[%s(%d)]: new NodeEx failed", SOURCE_POSITION);
      return VESK_ERR_FAILED;
    }
    static_cast<void>(pChild.release());
    nOffset += nChildLength;
    // Children that run past the parent's declared length are refused, as in a parent of length 4
    // holding a child of total length 5.
    if (!bInfinite && nOffset > pNode->ValueLength) {
      TRACE(TRACE_LEVEL_ERROR,
            "[%s(%d): child nodes length(0x%08x) is larger than parent node length(0x%08x)]",
            SOURCE_POSITION, static_cast<unsigned int>(nOffset),
            static_cast<unsigned int>(pNode->ValueLength));
      return VESK_ERR_FAILED;
    }
  }
  return VESK_OK;
}

// Decodes the whole source into a tree; the root goes to *ppRootNode once its header is read.
[[nodiscard]] VESK_RESULT DecodeSourceEx(DecodeSource& source, NodeEx** ppRootNode,
                                         const char* pszRootFailed) {
  TLVHeader header;
  // The root's header is read against the whole source.
  if (!ParseASN1TLVEx(source, 0, source.nSize, &header)) {
    TRACE(TRACE_LEVEL_ERROR, "%s", pszRootFailed);
    return VESK_ERR_FAILED;
  }
  // The budget is set only here, so each decode starts from a full budget; the root itself takes
  // the first node from it.
  source.nNodesLeft = NodeBudget(source.nSize);
  if (!TakeNodeFromBudget(source)) return VESK_ERR_INVALID_FORMAT;
  NodeEx* pRoot = NewDecodedNode(source, header, NULL);
  if (NULL == pRoot) return VESK_ERR_FAILED;
  *ppRootNode = pRoot;

  unsigned int nDepth = 0;
  const VESK_RESULT nResult = ParseNodeEx(source, pRoot, nDepth);
  TRACE(TRACE_LEVEL_INFO, "Current recursive deep level:%u", nDepth);
  return nResult;
}

}  // namespace

// A node owns its Value array and its children and deletes them recursively; the Buffer and File
// it points into are not released here.
NodeEx::~NodeEx() {
  delete[] Value;
  for (NodeEx* pChild : vetNodes) delete pChild;
}

bool NodeEx::AddChild(NodeEx* child) {
  // A null child is accepted and changes nothing.
  if (NULL == child) return true;
  try {
    // The child is added first, so a failed push_back leaves the parent's counts and the child's
    // Parent unchanged.
    vetNodes.push_back(child);
  } catch (...) {
    return false;
  }
  child->Parent = this;
  // The parent's counts grow by the child's header and content once, at the time of the call; for
  // a child of length 300 the header is 4 bytes and the parent grows by 304. Changes to the child
  // after it was added are not counted.
  const uint64_t nHeaderSize = 1 + LengthOctetsCount(child->ValueLength);
  ValueLength += nHeaderSize + child->ValueLength;
  ValueSize += nHeaderSize + child->ValueSize;
  return true;
}

uint64_t NodeEx::GetTotalRequiredSize() const {
  // Tag, length octets and content as measured by ValueLength.
  return 1 + LengthOctetsCount(ValueLength) + ValueLength;
}

uint64_t NodeEx::GetCurrentRequiredLength() const {
  // The same header, but with ValueSize as the content; this is the size EncodeNodeToMemory
  // allocates for the outermost node.
  return 1 + LengthOctetsCount(ValueLength) + ValueSize;
}

int EncodeASN1Length(long long nLength, unsigned char** ppbyLengthOctets) {
  // A negative length has no encoding and gives -1, as does a failed allocation of the copy.
  if (nLength < 0) return -1;
  unsigned char byOctets[kMaxLengthOctets];
  const int nCount = LengthOctets(static_cast<uint64_t>(nLength), byOctets);
  // With a null pointer the call only counts the octets; otherwise a new copy of them goes to the
  // caller.
  if (NULL != ppbyLengthOctets) {
    unsigned char* pbyCopy = NewZeroedArray<unsigned char>(static_cast<size_t>(nCount));
    if (NULL == pbyCopy) return -1;
    memcpy(pbyCopy, byOctets, nCount);
    *ppbyLengthOctets = pbyCopy;
  }
  return nCount;
}

VESK_RESULT ASN1Encode(unsigned char byTag, unsigned char* pbyValue, int nValueLength,
                       unsigned char** ppbyEncodedData, int* pnEncodedDataSize) {
  VESK_CHECK_STEP(NULL == ppbyEncodedData || NULL == pnEncodedDataSize || nValueLength < 0 ||
                      (NULL == pbyValue && nValueLength > 0),
                  "Check parameter", VESK_ERR_FAILED);

  unsigned char byLength[kMaxLengthOctets];
  const int nLengthOctets = LengthOctets(static_cast<uint64_t>(nValueLength), byLength);
  VESK_STEP_OK("EncodeASN1Length");

  // Computed in 64 bits so that the sum cannot overflow int; a value of INT_MAX bytes needs 5
  // length octets and gives a total above INT_MAX, which is refused.
  const int64_t nEncodedDataSize = int64_t{1} + nLengthOctets + nValueLength;
  VESK_CHECK_STEP(nEncodedDataSize > INT_MAX, "Check encoded size", VESK_ERR_FAILED);

  unsigned char* pbyEncodedData = NewZeroedArray<unsigned char>(static_cast<size_t>(nEncodedDataSize));
  VESK_CHECK_STEP(NULL == pbyEncodedData, "New memory", VESK_ERR_FAILED);

  pbyEncodedData[0] = byTag;
  memcpy(pbyEncodedData + 1, byLength, nLengthOctets);
  // An empty value (nValueLength 0) gives a 2-byte encoding: the tag and a zero length octet.
  if (nValueLength > 0) memcpy(pbyEncodedData + 1 + nLengthOctets, pbyValue, nValueLength);
  *ppbyEncodedData = pbyEncodedData;
  *pnEncodedDataSize = static_cast<int>(nEncodedDataSize);
  return VESK_OK;
}

VESK_RESULT EncodeASN1ToMemory(NodeEx* pNode, unsigned char** ppEncodedData,
                               int* pnEncodedDataSize, int* pnCurrentDeepLevel) {
  VESK_CHECK_STEP(NULL == pNode || NULL == ppEncodedData || NULL == pnEncodedDataSize,
                  "Check parameter", VESK_ERR_FAILED);
  // The buffer is always this call's own: a caller's buffer has no known capacity.
  VESK_CHECK_STEP(NULL != *ppEncodedData, "Check *ppEncodedData", VESK_ERR_FAILED);

  // Without a caller counter the depth is still bounded, so a deep tree cannot exhaust the stack.
  int nLocalLevel = 0;
  // A negative count in the caller's counter is reset to 0 before use.
  int* pnLevel = EncodingLevelCounter(pnCurrentDeepLevel, &nLocalLevel);

  MemoryOutput output;
  const VESK_RESULT nResult = EncodeNodeToMemory(pNode, &output, pnLevel);
  // Takes the buffer allocated by the outermost node, so that it is freed when the encoding fails
  // and released to the caller only when it succeeds.
  std::unique_ptr<unsigned char[]> pbyEncodedData(output.pbyData);
  if (VESK_OK != nResult) return nResult;

  *ppEncodedData = pbyEncodedData.release();
  *pnEncodedDataSize = static_cast<int>(output.nWritten);
  return VESK_OK;
}

VESK_RESULT EncodeASN1ToFile(NodeEx* pNode, FILE* fpOutFile, int* pnEncodedDataSize,
                             int* pnCurrentDeepLevel) {
  VESK_CHECK_STEP(NULL == pNode || NULL == fpOutFile || NULL == pnEncodedDataSize,
                  "Check parameter", VESK_ERR_FAILED);
  // *pnEncodedDataSize is a running total that this call adds to rather than resets, so several
  // encodings can count into the same variable.
  VESK_CHECK_STEP(*pnEncodedDataSize < 0, "Check *pnEncodedDataSize", VESK_ERR_FAILED);

  int nLocalLevel = 0;
  int* pnLevel = EncodingLevelCounter(pnCurrentDeepLevel, &nLocalLevel);

  FileOutput output{fpOutFile, pnEncodedDataSize};
  return EncodeNodeToFile(pNode, &output, pnLevel);
}

VESK_RESULT DecodeASN1MemoryEx(unsigned char* pbyASN1Data, unsigned long nASN1DataSize,
                               NodeEx** ppRootNode) {
  VESK_CHECK_STEP(NULL == pbyASN1Data || NULL == ppRootNode, "Check parameter", VESK_ERR_FAILED);
  DecodeSource source;
  // Decoded nodes point into pbyASN1Data, which must stay valid while the tree is used.
  source.pbyBuffer = pbyASN1Data;
  source.nSize = nASN1DataSize;
  return DecodeSourceEx(source, ppRootNode, "Parse ASN.1 root node failed");
}

VESK_RESULT DecodeASN1FileEx(FILE* fpFile, NodeEx** ppRootNode) {
  VESK_CHECK_STEP(NULL == fpFile || NULL == ppRootNode, "Check parameter", VESK_ERR_FAILED);
  off_t nFileSize = -1;
  // The size is measured by seeking to the end; the file is then rewound, and decoding always
  // starts at offset 0, whatever the file position was on entry.
  if (0 == fseeko(fpFile, 0, SEEK_END)) nFileSize = ftello(fpFile);
  if (nFileSize < 0 || 0 != fseeko(fpFile, 0, SEEK_SET)) {
    TRACE(TRACE_LEVEL_ERROR, "Parse ASN1 root node failed");
    return VESK_ERR_FAILED;
  }
  DecodeSource source;
  source.fpFile = fpFile;
  source.nSize = static_cast<uint64_t>(nFileSize);
  return DecodeSourceEx(source, ppRootNode, "Parse ASN1 root node failed");
}

// Copies one node's fields; the Value bytes get a new array, while Buffer and File are shared with
// the original. With bDeep false the copy has no children; with bDeep true each child is copied
// recursively, and a failure deletes the partial copy through its unique_ptr.
VESK_RESULT DuplicateNodeEx(NodeEx* pExistingNode, NodeEx** ppNewNode, bool bDeep) {
  VESK_CHECK_STEP(NULL == pExistingNode, "Check parameter", VESK_ERR_FAILED);
  VESK_CHECK_STEP(NULL == ppNewNode, "Check ppNewNode", VESK_ERR_FAILED);

  std::unique_ptr<NodeEx> pNewNode(new (std::nothrow) NodeEx());
  VESK_CHECK_STEP(NULL == pNewNode, "new NodeEx()", VESK_ERR_FAILED);
  pNewNode->File = pExistingNode->File;
  pNewNode->Buffer = pExistingNode->Buffer;
  pNewNode->StartPosition = pExistingNode->StartPosition;
  pNewNode->Tag = pExistingNode->Tag;
  pNewNode->LengthOctetsSize = pExistingNode->LengthOctetsSize;
  pNewNode->ValueLength = pExistingNode->ValueLength;
  pNewNode->ValueSize = pExistingNode->ValueSize;
  pNewNode->TotalLength = pExistingNode->TotalLength;
  pNewNode->FileLength = pExistingNode->FileLength;
  pNewNode->InfiniteLength = pExistingNode->InfiniteLength;
  // The top copy keeps the original's Parent; only the children of a deep copy are re-parented
  // below.
  pNewNode->Parent = pExistingNode->Parent;
  if (NULL != pExistingNode->Value) {
    pNewNode->Value = NewZeroedArray<unsigned char>(pExistingNode->ValueSize);
    VESK_CHECK_STEP(NULL == pNewNode->Value, "New memory", VESK_ERR_FAILED);
    if (pExistingNode->ValueSize > 0) {
      memcpy(pNewNode->Value, pExistingNode->Value, pExistingNode->ValueSize);
    }
  }

  if (bDeep) {
    for (NodeEx* pChild : pExistingNode->vetNodes) {
      NodeEx* pNewChild = NULL;
      const VESK_RESULT nResult = DuplicateNodeEx(pChild, &pNewChild, true);
      if (VESK_OK != nResult) {
        return VESK_STEP_FAILED("DuplicateNodeEx", VESK_ERR_FAILED, VESK_REASON_CALLEE_FAILED);
      }
      try {
        pNewNode->vetNodes.push_back(pNewChild);
      } catch (...) {
        // This child is not yet owned by the copy, so it is deleted here; the children already
        // added go with pNewNode.
        delete pNewChild;
        return VESK_STEP_FAILED("DuplicateNodeEx", VESK_ERR_FAILED, VESK_REASON_CALLEE_FAILED);
      }
      // The copy's children belong to the copy: a Parent pointing into the original tree
      // would dangle once that tree is deleted.
      pNewChild->Parent = pNewNode.get();
      VESK_STEP_OK("DuplicateNodeEx");
    }
  }
  *ppNewNode = pNewNode.release();
  return VESK_OK;
}

int PrintNodeEx(NodeEx* pNode) {
  // -1 for a missing node; otherwise the result of TRACE.
  if (NULL == pNode) return -1;
  // Only tags below 0x20 are reported as primitive here, a narrower range than IsPrimitiveTag.
  if (pNode->Tag < 0x20) TRACE(TRACE_LEVEL_INFO, "Primitive ASN.1 value");
  return TRACE(TRACE_LEVEL_INFO, "Tag:0x%x  ;Value Length:0x%x   ;Value Start Position:0x%x",
               pNode->Tag, static_cast<unsigned int>(pNode->ValueLength),
               static_cast<unsigned int>(pNode->StartPosition));
}
