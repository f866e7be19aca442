// OperationHelpers.h: small helpers shared by the toolkit's DER writers and readers (CMS
// envelopes, SignedData, the SM2 key container): array-new copies, leaves built in memory and a
// guard of a file's position. Internal to the toolkit.
#ifndef VESK_DURURIVE_OPERATION_HELPERS_H
#define VESK_DURURIVE_OPERATION_HELPERS_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include <new>

#include "ASN1EngineEx.h"
#include "Misc.h"

// An array-new copy of nSize bytes (at least one byte is allocated, so an empty copy is still a
// buffer the caller releases); NULL when memory runs out.
inline unsigned char* NewCopy(const unsigned char* pbyData, size_t nSize) {
  unsigned char* pbyCopy = NewZeroedArray<unsigned char>(0 == nSize ? 1 : nSize);
  if (NULL != pbyCopy && nSize > 0) memcpy(pbyCopy, pbyData, nSize);
  return pbyCopy;
}

// A new empty node of tag byTag; NULL when memory runs out.
inline NodeEx* NewNode(unsigned char byTag) {
  NodeEx* pNode = new (std::nothrow) NodeEx();
  if (NULL != pNode) pNode->Tag = byTag;
  return pNode;
}

// Makes the array-new buffer pbyContent of nSize bytes the node's own content.
inline void SetOwnedContent(NodeEx* pNode, unsigned char* pbyContent, uint64_t nSize) {
  pNode->Value = pbyContent;
  pNode->ValueLength = nSize;
  pNode->ValueSize = nSize;
}

// Puts a file back at the position it had when the guard was made, whatever happens in
// between.
class FilePositionGuard {
 public:
  FilePositionGuard(FILE* fpFile, off_t nPosition) : m_fpFile(fpFile), m_nPosition(nPosition) {}
  ~FilePositionGuard() { fseeko(m_fpFile, m_nPosition, SEEK_SET); }
  FilePositionGuard(const FilePositionGuard&) = delete;
  FilePositionGuard& operator=(const FilePositionGuard&) = delete;

 private:
  FILE* m_fpFile;
  off_t m_nPosition;
};

#endif  // VESK_DURURIVE_OPERATION_HELPERS_H
