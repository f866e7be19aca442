// CMSEnvelopeOperations.cpp: object and algorithm identifier blocks.
#include "CMSEnvelopeOperations.h"

// First: libcrypto's object header defines macros named like some of the system's constants.
#include "sm_objects.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "Misc.h"
#include "TraceStep.h"

namespace {

constexpr unsigned char kTagObjectIdentifier = ASN1_TAG_P_OBJECT_IDENTIFIER;
constexpr unsigned char kTagSequence = ASN1_TAG_C_SEQUENCE;

NodeEx* NewNode(unsigned char byTag) {
  NodeEx* pNode = new (std::nothrow) NodeEx();
  if (NULL != pNode) pNode->Tag = byTag;
  return pNode;
}

// Makes the array-new buffer pbyContent of nSize bytes the node's own content.
void SetOwnedContent(NodeEx* pNode, unsigned char* pbyContent, uint64_t nSize) {
  pNode->Value = pbyContent;
  pNode->ValueLength = nSize;
  pNode->ValueSize = nSize;
}

}  // namespace

VESK_RESULT GetOIDFromNID(int nNID, char** ppszOID, int* pnOIDLength) {
  VESK_CHECK_STEP(NULL == ppszOID || NULL == pnOIDLength, "Check parameter",
                  VESK_ERR_INVALID_ARG);

  // The system's view of the object table: 920..930 are its own rows.
  const ASN1_OBJECT* pASN1Obj = cryptoext::ObjNid2Obj(nNID);
  if (NULL == pASN1Obj) {
    ERR_raise(ERR_LIB_OBJ, OBJ_R_UNKNOWN_NID);
    return VESK_STEP_FAILED_SSL("OBJ_nid2obj", VESK_ERR_FAILED, "NULL == pASN1Obj");
  }
  VESK_STEP_OK("OBJ_nid2obj");

  const int nOIDLen = OBJ_obj2txt(NULL, 0, pASN1Obj, 1);
  if (nOIDLen <= 0) return VESK_STEP_FAILED_SSL("OBJ_obj2txt", VESK_ERR_FAILED, "0 == nOIDLen");
  VESK_STEP_OK("OBJ_obj2txt");

  std::unique_ptr<char[]> pszOID(NewZeroedArray<char>(static_cast<size_t>(nOIDLen) + 1));
  VESK_CHECK_STEP(NULL == pszOID, "New memory", VESK_ERR_FAILED);

  const int nResult = OBJ_obj2txt(pszOID.get(), nOIDLen + 1, pASN1Obj, 1);
  VESK_CHECK_STEP_SSL(nResult != nOIDLen, "OBJ_obj2txt", VESK_ERR_FAILED);

  *ppszOID = pszOID.release();
  *pnOIDLength = nOIDLen;
  return VESK_OK;
}

VESK_RESULT Encode_ObjectIdentifier(const char* pszOID, unsigned char** ppbyEncodedData,
                                    int* pnEncodedDataSize, bool bWithHeader) {
  VESK_CHECK_STEP(NULL == pszOID || NULL == ppbyEncodedData || NULL == pnEncodedDataSize,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  int nValueLength = a2d_ASN1_OBJECT(NULL, 0, pszOID, -1);
  VESK_CHECK_STEP_SSL(nValueLength <= 0, "a2d_ASN1_OBJECT(1)", VESK_ERR_FAILED);

  std::unique_ptr<unsigned char[]> pbyValue(
      NewZeroedArray<unsigned char>(static_cast<size_t>(nValueLength)));
  VESK_CHECK_STEP(NULL == pbyValue, "New memory", VESK_ERR_FAILED);

  nValueLength = a2d_ASN1_OBJECT(pbyValue.get(), nValueLength, pszOID, -1);
  VESK_CHECK_STEP_SSL(nValueLength <= 0, "a2d_ASN1_OBJECT(2)", VESK_ERR_FAILED);

  if (!bWithHeader) {
    *ppbyEncodedData = pbyValue.release();
    *pnEncodedDataSize = nValueLength;
    return VESK_OK;
  }

  unsigned char* pbyEncodedData = NULL;
  int nEncodedDataSize = 0;
  const VESK_RESULT nResult = ASN1Encode(kTagObjectIdentifier, pbyValue.get(), nValueLength,
                                         &pbyEncodedData, &nEncodedDataSize);
  VESK_CHECK_STEP(VESK_OK != nResult, "ASN1Encode", nResult);

  *ppbyEncodedData = pbyEncodedData;
  *pnEncodedDataSize = nEncodedDataSize;
  return VESK_OK;
}

VESK_RESULT Encode_AlgorithmIdentifier(const char* pszOID, unsigned char* pbyParam,
                                       int nParamLength, unsigned char** ppbyEncodedData,
                                       int* pnEncodedDataSize, bool bWithHeader) {
  // The parameters are copied by length: a negative length or missing bytes are refused here.
  VESK_CHECK_STEP(NULL == pszOID || NULL == ppbyEncodedData || NULL == pnEncodedDataSize ||
                      nParamLength < 0 || (NULL == pbyParam && nParamLength > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  unsigned char* pbyOID = NULL;
  int nOIDLength = 0;
  VESK_RESULT nResult = Encode_ObjectIdentifier(pszOID, &pbyOID, &nOIDLength, true);
  std::unique_ptr<unsigned char[]> pbyOIDOwner(pbyOID);
  VESK_CHECK_STEP(VESK_OK != nResult, "Encode_ObjectIdentifier", nResult);

  const int64_t nCombinedLength = int64_t{nOIDLength} + nParamLength;
  VESK_CHECK_STEP(nCombinedLength > INT_MAX, "Check nParamLength", VESK_ERR_INVALID_ARG);

  std::unique_ptr<unsigned char[]> pbyCombined(
      NewZeroedArray<unsigned char>(static_cast<size_t>(nCombinedLength)));
  VESK_CHECK_STEP(NULL == pbyCombined, "New memory", VESK_ERR_FAILED);
  memcpy(pbyCombined.get(), pbyOID, nOIDLength);
  if (nParamLength > 0) memcpy(pbyCombined.get() + nOIDLength, pbyParam, nParamLength);

  if (!bWithHeader) {
    *ppbyEncodedData = pbyCombined.release();
    *pnEncodedDataSize = static_cast<int>(nCombinedLength);
    return VESK_OK;
  }

  unsigned char* pbyEncodedData = NULL;
  int nEncodedDataSize = 0;
  nResult = ASN1Encode(kTagSequence, pbyCombined.get(), static_cast<int>(nCombinedLength),
                       &pbyEncodedData, &nEncodedDataSize);
  VESK_CHECK_STEP(VESK_OK != nResult, "ASN1Encode(Algorithm identifier)", nResult);

  *ppbyEncodedData = pbyEncodedData;
  *pnEncodedDataSize = nEncodedDataSize;
  return VESK_OK;
}

VESK_RESULT ConstructNode_ObjectIdentifier(const char* pszOID, NodeEx** ppNode) {
  VESK_CHECK_STEP(NULL == ppNode, "Check parameter", VESK_ERR_INVALID_ARG);

  unsigned char* pbyValue = NULL;
  int nValueLength = 0;
  const VESK_RESULT nResult = Encode_ObjectIdentifier(pszOID, &pbyValue, &nValueLength, false);
  std::unique_ptr<unsigned char[]> pbyValueOwner(pbyValue);
  VESK_CHECK_STEP(VESK_OK != nResult, "Encode_ObjectIdentifier", nResult);

  NodeEx* pNode_contentType = NewNode(kTagObjectIdentifier);
  VESK_CHECK_STEP(NULL == pNode_contentType, "new NodeEx(pNode_contentType)", VESK_ERR_FAILED);
  SetOwnedContent(pNode_contentType, pbyValueOwner.release(), static_cast<uint64_t>(nValueLength));

  *ppNode = pNode_contentType;
  return VESK_OK;
}

VESK_RESULT ConstructNode_AlgorithmIdentifier(const char* pszOID, unsigned char* pbyParam,
                                              int nParamLength, NodeEx** ppNode) {
  VESK_CHECK_STEP(NULL == ppNode, "Check parameter", VESK_ERR_INVALID_ARG);

  unsigned char* pbyValue = NULL;
  int nValueLength = 0;
  const VESK_RESULT nResult = Encode_AlgorithmIdentifier(pszOID, pbyParam, nParamLength,
                                                         &pbyValue, &nValueLength, false);
  std::unique_ptr<unsigned char[]> pbyValueOwner(pbyValue);
  VESK_CHECK_STEP(VESK_OK != nResult, "Encode_AlgorithmIdentifier", nResult);

  NodeEx* pNode_contentEncryptionAlgorithm = NewNode(kTagSequence);
  VESK_CHECK_STEP(NULL == pNode_contentEncryptionAlgorithm,
                  "new NodeEx(pNode_contentEncryptionAlgorithm)", VESK_ERR_FAILED);
  SetOwnedContent(pNode_contentEncryptionAlgorithm, pbyValueOwner.release(),
                  static_cast<uint64_t>(nValueLength));

  *ppNode = pNode_contentEncryptionAlgorithm;
  return VESK_OK;
}

// ---- SM2Cipher ----

namespace {

constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagOctetString = 0x04;
constexpr size_t kSM2FieldSize = 32;
constexpr uint64_t SM3_HASH_SIZE = 32;
// X, Y and C3 of a C1 || C2 || C3 cipher text.
constexpr int kC1C3Size = 96;

// A new leaf holding a copy of nSize bytes, with a 0x00 byte in front when bSignByte is set.
// The content buffer is allocated even for 0 bytes, so the leaf is always complete.
bool SetLeafContent(NodeEx* pNode, const unsigned char* pbyData, size_t nSize, bool bSignByte) {
  const size_t nContentSize = nSize + (bSignByte ? 1 : 0);
  if (0 == nContentSize) return true;
  unsigned char* pbyContent = NewZeroedArray<unsigned char>(nContentSize);
  if (NULL == pbyContent) return false;
  if (nSize > 0) memcpy(pbyContent + (bSignByte ? 1 : 0), pbyData, nSize);
  SetOwnedContent(pNode, pbyContent, nContentSize);
  return true;
}

// A new INTEGER leaf holding a 32-byte coordinate at its full length; a set top bit gets a
// 0x00 in front so that the INTEGER stays positive. NULL when memory runs out.
NodeEx* NewCoordinateNode(const unsigned char* pbyField) {
  std::unique_ptr<NodeEx> pNode(NewNode(kTagInteger));
  if (NULL == pNode ||
      !SetLeafContent(pNode.get(), pbyField, kSM2FieldSize, 0 != (pbyField[0] & 0x80))) {
    return NULL;
  }
  return pNode.release();
}

// The content range of a decoded field lies inside the decoded buffer.
bool ContentInBuffer(const NodeEx* pNode, uint64_t nBufferSize) {
  if (0 != pNode->InfiniteLength || pNode->StartPosition < 0) return false;
  const uint64_t nStart = static_cast<uint64_t>(pNode->StartPosition);
  return nStart <= nBufferSize && pNode->ValueLength <= nBufferSize - nStart;
}

// Copies the last min(size, 32) content bytes of a coordinate so that its last byte lands on
// the last byte of the 32-byte field; the field's other bytes stay zero.
void RightAlignCoordinate(const NodeEx* pNode, unsigned char* pbyField) {
  const uint64_t nSize = pNode->ValueLength;
  const uint64_t nTake = nSize < kSM2FieldSize ? nSize : kSM2FieldSize;
  memcpy(pbyField + (kSM2FieldSize - nTake),
         pNode->Buffer + pNode->StartPosition + (nSize - nTake), nTake);
}

}  // namespace

VESK_RESULT ConstructNode_SM2Cipher(unsigned char* pbyXCoordinate, unsigned char* pbyYCoordinate,
                                    unsigned char* pbyHash, unsigned char* pbyCipherText,
                                    int nCipherTextSize, NodeEx** ppNode_SM2Cipher) {
  VESK_CHECK_STEP(NULL == pbyXCoordinate || NULL == pbyYCoordinate || NULL == pbyHash ||
                      NULL == ppNode_SM2Cipher || nCipherTextSize < 0 ||
                      (NULL == pbyCipherText && nCipherTextSize > 0),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  std::unique_ptr<NodeEx> pNode_XCoordinate(NewCoordinateNode(pbyXCoordinate));
  const bool bXDone = NULL != pNode_XCoordinate;
  VESK_CHECK_STEP(!bXDone, "New memory", VESK_ERR_FAILED);
  VESK_STEP_OK("new NodeEx(XCoordinate)");

  std::unique_ptr<NodeEx> pNode_YCoordinate(NewCoordinateNode(pbyYCoordinate));
  const bool bYDone = NULL != pNode_YCoordinate;
  VESK_CHECK_STEP(!bYDone, "New memory", VESK_ERR_FAILED);
  VESK_STEP_OK("new NodeEx(YCoordinate)");

  std::unique_ptr<NodeEx> pNode_HASH(NewNode(kTagOctetString));
  VESK_CHECK_STEP(NULL == pNode_HASH, "new NodeEx(HASH)", VESK_ERR_FAILED);
  VESK_CHECK_STEP(!SetLeafContent(pNode_HASH.get(), pbyHash, SM3_HASH_SIZE, false), "New memory",
                  VESK_ERR_FAILED);

  std::unique_ptr<NodeEx> pNode_CipherText(NewNode(kTagOctetString));
  VESK_CHECK_STEP(NULL == pNode_CipherText, "new NodeEx(CipherText)", VESK_ERR_FAILED);
  VESK_CHECK_STEP(!SetLeafContent(pNode_CipherText.get(), pbyCipherText,
                                  static_cast<size_t>(nCipherTextSize), false),
                  "New memory", VESK_ERR_FAILED);

  std::unique_ptr<NodeEx> pNode_SM2Cipher(NewNode(kTagSequence));
  VESK_CHECK_STEP(NULL == pNode_SM2Cipher, "new NodeEx(SM2Cipher)", VESK_ERR_FAILED);
  // A child is owned by the root only once AddChild has taken it.
  for (std::unique_ptr<NodeEx>* pChild :
       {&pNode_XCoordinate, &pNode_YCoordinate, &pNode_HASH, &pNode_CipherText}) {
    if (!pNode_SM2Cipher->AddChild(pChild->get())) {
      return VESK_STEP_FAILED("AddChild", VESK_ERR_FAILED, "false == bSuccess");
    }
    pChild->release();
  }

  *ppNode_SM2Cipher = pNode_SM2Cipher.release();
  return VESK_OK;
}

VESK_RESULT Encode_SM2Cipher(unsigned char* pbyC1C2C3, int nC1C2C3Size,
                             unsigned char** ppbySM2Cipher, int* pnSM2CipherSize) {
  VESK_CHECK_STEP(NULL == pbyC1C2C3 || nC1C2C3Size < 0 || NULL == ppbySM2Cipher ||
                      NULL == pnSM2CipherSize,
                  "Check parameter", VESK_ERR_INVALID_ARG);
  const int nC2Size = nC1C2C3Size - kC1C3Size;
  VESK_CHECK_STEP(nC2Size <= 0, "Check C2 byte size.", VESK_ERR_INVALID_ARG);

  NodeEx* pNode_SM2Cipher = NULL;
  VESK_RESULT nResult =
      ConstructNode_SM2Cipher(pbyC1C2C3, pbyC1C2C3 + kSM2FieldSize,
                              pbyC1C2C3 + (nC1C2C3Size - static_cast<int>(SM3_HASH_SIZE)),
                              pbyC1C2C3 + 2 * kSM2FieldSize, nC2Size, &pNode_SM2Cipher);
  std::unique_ptr<NodeEx> pNodeOwner(pNode_SM2Cipher);
  VESK_CHECK_STEP(VESK_OK != nResult, "ConstructNode_SM2Cipher", nResult);

  unsigned char* pbySM2Cipher = NULL;
  int nSM2CipherSize = 0;
  int nCurrentDeepLevel = 0;
  nResult = EncodeASN1ToMemory(pNode_SM2Cipher, &pbySM2Cipher, &nSM2CipherSize,
                               &nCurrentDeepLevel);
  std::unique_ptr<unsigned char[]> pbySM2CipherOwner(pbySM2Cipher);
  VESK_CHECK_STEP(VESK_OK != nResult, "EncodeASN1ToMemory", nResult);

  *ppbySM2Cipher = pbySM2CipherOwner.release();
  *pnSM2CipherSize = nSM2CipherSize;
  return VESK_OK;
}

VESK_RESULT Decode_SM2Cipher(unsigned char* pbySM2Cipher, int nSM2CipherSize,
                             unsigned char** ppbyC1C2C3, int* pnC1C2C3Size) {
  VESK_CHECK_STEP(NULL == pbySM2Cipher || nSM2CipherSize <= 0 || NULL == ppbyC1C2C3 ||
                      NULL == pnC1C2C3Size,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  NodeEx* pNode_SM2Cipher = NULL;
  const VESK_RESULT nResult = DecodeASN1MemoryEx(
      pbySM2Cipher, static_cast<unsigned long>(nSM2CipherSize), &pNode_SM2Cipher);
  // The decoder may hand out a partly built tree even when it fails.
  std::unique_ptr<NodeEx> pNodeOwner(pNode_SM2Cipher);
  VESK_CHECK_STEP(VESK_OK != nResult || NULL == pNode_SM2Cipher, "DecodeASN1MemoryEx",
                  VESK_ERR_FAILED);

  if (4 != pNode_SM2Cipher->vetNodes.size()) {
    return VESK_STEP_FAILED("Invalid SM2Cipher nodes number.", VESK_ERR_INVALID_FORMAT, "true");
  }
  VESK_STEP_OK("Invalid SM2Cipher nodes number.");
  const NodeEx* pNode_XCoordinate = pNode_SM2Cipher->vetNodes[0];
  const NodeEx* pNode_YCoordinate = pNode_SM2Cipher->vetNodes[1];
  const NodeEx* pNode_HASH = pNode_SM2Cipher->vetNodes[2];
  const NodeEx* pNode_CipherText = pNode_SM2Cipher->vetNodes[3];

  // Every field is read in place below: its content must lie inside the given bytes.
  const uint64_t nBufferSize = static_cast<uint64_t>(nSM2CipherSize);
  for (const NodeEx* pNode : pNode_SM2Cipher->vetNodes) {
    if (!ContentInBuffer(pNode, nBufferSize)) {
      return VESK_STEP_FAILED("Check SM2Cipher node contents.", VESK_ERR_INVALID_FORMAT, "true");
    }
  }

  const uint64_t nXCoordinateSize = pNode_XCoordinate->ValueLength;
  VESK_CHECK_STEP(nXCoordinateSize > 33, "Check XCoordinate size in SM2Cipher.",
                  VESK_ERR_INVALID_FORMAT);
  const uint64_t nYCoordinateSize = pNode_YCoordinate->ValueLength;
  VESK_CHECK_STEP(nYCoordinateSize > 33, "Check YCoordinate size in SM2Cipher.",
                  VESK_ERR_INVALID_FORMAT);
  const uint64_t nHASH = pNode_HASH->ValueLength;
  VESK_CHECK_STEP(SM3_HASH_SIZE != nHASH, "Check SM3 hash size in SM2Cipher.",
                  VESK_ERR_INVALID_FORMAT);
  // 96 + C2 must fit the int length handed out.
  const uint64_t nCipherTextSize = pNode_CipherText->ValueLength;
  VESK_CHECK_STEP(nCipherTextSize > static_cast<uint64_t>(INT_MAX - kC1C3Size),
                  "Check CipherText size in SM2Cipher.", VESK_ERR_INVALID_FORMAT);

  const size_t nC1C2C3Size = kC1C3Size + static_cast<size_t>(nCipherTextSize);
  std::unique_ptr<unsigned char[]> pbyC1C2C3(NewZeroedArray<unsigned char>(nC1C2C3Size));
  VESK_CHECK_STEP(NULL == pbyC1C2C3, "New memory", VESK_ERR_FAILED);

  RightAlignCoordinate(pNode_XCoordinate, pbyC1C2C3.get());
  RightAlignCoordinate(pNode_YCoordinate, pbyC1C2C3.get() + kSM2FieldSize);
  if (nCipherTextSize > 0) {
    memcpy(pbyC1C2C3.get() + 2 * kSM2FieldSize,
           pNode_CipherText->Buffer + pNode_CipherText->StartPosition, nCipherTextSize);
  }
  memcpy(pbyC1C2C3.get() + (nC1C2C3Size - SM3_HASH_SIZE),
         pNode_HASH->Buffer + pNode_HASH->StartPosition, SM3_HASH_SIZE);

  *ppbyC1C2C3 = pbyC1C2C3.release();
  *pnC1C2C3Size = static_cast<int>(nC1C2C3Size);
  return VESK_OK;
}
