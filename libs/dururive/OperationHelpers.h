// OperationHelpers.h: small helpers shared by the toolkit's DER writers and readers (CMS
// envelopes, SignedData, the SM2 key container) and the operations built on them: owners of
// array-new buffers and nodes, array-new copies, leaves built in memory, a guard of a file's
// position, whole writes, and the owned parts of a decoded envelope. Internal to the toolkit.
#ifndef VESK_DURURIVE_OPERATION_HELPERS_H
#define VESK_DURURIVE_OPERATION_HELPERS_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include <memory>
#include <new>

#include "ASN1EngineEx.h"
#include "Misc.h"
#include "VeskResultCodes.h"

// Owners of the array-new buffers and the nodes that the toolkit hands out.
using ByteArray = std::unique_ptr<unsigned char[]>;
using TextArray = std::unique_ptr<char[]>;
using NodePtr = std::unique_ptr<NodeEx>;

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

// Writes nSize bytes to fp; true when all of them were written (nothing to write is success).
[[nodiscard]] inline bool WriteAll(FILE* fp, const unsigned char* pbyData, int nSize) {
  if (nSize <= 0) return true;
  return fwrite(pbyData, 1, static_cast<size_t>(nSize), fp) == static_cast<size_t>(nSize);
}

// The parts of a decoded envelope, each owned: Decode_CMSEnvelopeData fills the content,
// Decode_CMSEnvelopeFile the content's node.
struct EnvelopeParts {
  ByteArray rid;
  int nRidLength = 0;
  ByteArray encryptedKey;
  int nEncryptedKeyLength = 0;
  ByteArray encryptedContent;
  int nEncryptedContentLength = 0;
  NodePtr encryptedContentNode;
  TextArray keyEncryptionAlgOid;
  int nKeyEncryptionAlgOidLength = 0;
  TextArray contentEncryptionAlgOid;
  int nContentEncryptionAlgOidLength = 0;
  ByteArray param;
  int nParamLength = 0;
};

// DecodeEnvelopeData decodes the envelope of nDerCMSEnvelopeSize bytes at pbyDerCMSEnvelope into
// *pParts, with the "Decode_CMSEnvelopeData" step line of pszOperation (pszReason its failure's
// reason). Returns the decoder's result.
[[nodiscard]] VESK_RESULT DecodeEnvelopeData(const char* pszOperation, const char* pszReason,
                                             unsigned char* pbyDerCMSEnvelope,
                                             int nDerCMSEnvelopeSize, EnvelopeParts* pParts);

// DecodeEnvelopeFile decodes the envelope file into *pParts, with the "Decode_CMSEnvelopeFile"
// step line of pszOperation. Returns the decoder's result.
[[nodiscard]] VESK_RESULT DecodeEnvelopeFile(const char* pszOperation, FILE* fpCMSEnvelope,
                                             EnvelopeParts* pParts);

#endif  // VESK_DURURIVE_OPERATION_HELPERS_H
