// CMSEnvelopeOperations.cpp: object and algorithm identifier blocks, the SM2Cipher encoding and
// the CMS EnvelopedData layout.
#include "CMSEnvelopeOperations.h"

// First: libcrypto's object header defines macros named like some of the system's constants.
#include "sm_objects.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <sys/types.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "Misc.h"
#include "OperationHelpers.h"
#include "TraceStep.h"
#include "ossl_ptr.h"
#include "sm3.h"

namespace {

constexpr unsigned char kTagObjectIdentifier = ASN1_TAG_P_OBJECT_IDENTIFIER;
constexpr unsigned char kTagSequence = ASN1_TAG_C_SEQUENCE;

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
  VESK_CHECK_CALL(nResult, "ASN1Encode", nResult);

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
  VESK_CHECK_CALL(nResult, "Encode_ObjectIdentifier", nResult);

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
  VESK_CHECK_CALL(nResult, "ASN1Encode(Algorithm identifier)", nResult);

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
  VESK_CHECK_CALL(nResult, "Encode_ObjectIdentifier", nResult);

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
  VESK_CHECK_CALL(nResult, "Encode_AlgorithmIdentifier", nResult);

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
constexpr size_t kSM2FieldSize = cryptoext::kSm2FieldSize;
constexpr uint64_t SM3_HASH_SIZE = cryptoext::kSm3DigestLength;
// X, Y and C3 of a C1 || C2 || C3 cipher text.
constexpr int kC1C3Size = 96;

// A new leaf holding a copy of nSize bytes, with a 0x00 byte in front when bSignByte is set.
// The content buffer is allocated even for 0 bytes, so the leaf is always complete.
[[nodiscard]] bool SetLeafContent(NodeEx* pNode, const unsigned char* pbyData, size_t nSize,
                                  bool bSignByte) {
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
[[nodiscard]] bool ContentInBuffer(const NodeEx* pNode, uint64_t nBufferSize) {
  if (0 != pNode->InfiniteLength || pNode->StartPosition < 0) return false;
  const uint64_t nStart = static_cast<uint64_t>(pNode->StartPosition);
  return nStart <= nBufferSize && pNode->ValueLength <= nBufferSize - nStart;
}

// A coordinate INTEGER as it is accepted: 32 bytes as Encode_SM2Cipher writes them (leading
// zero bytes kept, top bit clear), 33 bytes of a 0x00 before the 32-byte field (needed before a
// set top bit, needless before a clear one, as some encoders write every coordinate), or a
// shorter minimal INTEGER as other encoders (the crypto library among them) write a number.
// Empty, negative and other non-minimal contents are refused: each would stand for another
// number or for none.
bool CoordinateIntegerAccepted(const NodeEx* pNode) {
  const uint64_t nSize = pNode->ValueLength;
  if (0 == nSize || nSize > kSM2FieldSize + 1) return false;
  const unsigned char* pbyContent = pNode->Buffer + pNode->StartPosition;
  if (0 != (pbyContent[0] & 0x80)) return false;  // negative
  if (kSM2FieldSize + 1 == nSize) return 0x00 == pbyContent[0];
  if (kSM2FieldSize == nSize) return true;
  return nSize < 2 || 0x00 != pbyContent[0] || 0 != (pbyContent[1] & 0x80);
}

// The node's identifier and length octets in the decoded bytes are those that DER writes for
// its tag and content length: one tag octet and the shortest definite length. This refuses
// indefinite lengths and long forms of short lengths.
bool HeaderIsDer(const NodeEx* pNode, unsigned char byTag) {
  unsigned char byHeader[1 + 1 + sizeof(uint64_t)];
  size_t nHeaderSize = 0;
  byHeader[nHeaderSize++] = byTag;
  const uint64_t nLength = pNode->ValueLength;
  if (nLength < 0x80) {
    byHeader[nHeaderSize++] = static_cast<unsigned char>(nLength);
  } else {
    size_t nOctets = 0;
    for (uint64_t n = nLength; n != 0; n >>= 8) ++nOctets;
    byHeader[nHeaderSize++] = static_cast<unsigned char>(0x80 | nOctets);
    for (size_t i = nOctets; i > 0; --i) {
      byHeader[nHeaderSize++] = static_cast<unsigned char>(nLength >> (8 * (i - 1)));
    }
  }
  if (pNode->LengthOctetsSize + 1 != nHeaderSize ||
      pNode->StartPosition < static_cast<int64_t>(nHeaderSize)) {
    return false;
  }
  return 0 == memcmp(pNode->Buffer + (pNode->StartPosition - static_cast<int64_t>(nHeaderSize)),
                     byHeader, nHeaderSize);
}

// Copies the last min(size, 32) content bytes of an accepted coordinate so that its last byte
// lands on the last byte of the 32-byte field (the first byte of a 33-byte one is its 0x00);
// the field's other bytes stay zero.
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
    static_cast<void>(pChild->release());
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
  VESK_CHECK_CALL(nResult, "ConstructNode_SM2Cipher", nResult);

  unsigned char* pbySM2Cipher = NULL;
  int nSM2CipherSize = 0;
  int nCurrentDeepLevel = 0;
  nResult = EncodeASN1ToMemory(pNode_SM2Cipher, &pbySM2Cipher, &nSM2CipherSize,
                               &nCurrentDeepLevel);
  std::unique_ptr<unsigned char[]> pbySM2CipherOwner(pbySM2Cipher);
  VESK_CHECK_CALL(nResult, "EncodeASN1ToMemory", nResult);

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

  // Decoded strictly: what is accepted is exactly the DER of the numbers and strings read, so
  // one cipher text has one encoding (apart from the shorter minimal INTEGERs and the 33-byte
  // ones with a needless 0x00 that other encoders write) and no byte of the input goes unread.
  if (kTagSequence != pNode_SM2Cipher->Tag || kTagInteger != pNode_XCoordinate->Tag ||
      kTagInteger != pNode_YCoordinate->Tag || kTagOctetString != pNode_HASH->Tag ||
      kTagOctetString != pNode_CipherText->Tag) {
    return VESK_STEP_FAILED("Check SM2Cipher tags.", VESK_ERR_INVALID_FORMAT, "true");
  }
  VESK_STEP_OK("Check SM2Cipher tags.");
  if (!CoordinateIntegerAccepted(pNode_XCoordinate)) {
    return VESK_STEP_FAILED("Check XCoordinate INTEGER in SM2Cipher.", VESK_ERR_INVALID_FORMAT,
                            "true");
  }
  VESK_STEP_OK("Check XCoordinate INTEGER in SM2Cipher.");
  if (!CoordinateIntegerAccepted(pNode_YCoordinate)) {
    return VESK_STEP_FAILED("Check YCoordinate INTEGER in SM2Cipher.", VESK_ERR_INVALID_FORMAT,
                            "true");
  }
  VESK_STEP_OK("Check YCoordinate INTEGER in SM2Cipher.");
  // At least one byte of C2 (there is no empty plain text), and 96 + C2 must fit the int
  // length handed out.
  const uint64_t nCipherTextSize = pNode_CipherText->ValueLength;
  if (0 == nCipherTextSize || nCipherTextSize > static_cast<uint64_t>(INT_MAX - kC1C3Size)) {
    return VESK_STEP_FAILED("Check CipherText size in SM2Cipher.", VESK_ERR_INVALID_FORMAT,
                            "true");
  }
  VESK_STEP_OK("Check CipherText size in SM2Cipher.");
  // Every header as DER writes it, and the SEQUENCE ends where the input ends. The decoder
  // has placed the four fields back to back inside the SEQUENCE's definite length.
  bool bDer =
      nBufferSize == 1 + pNode_SM2Cipher->LengthOctetsSize + pNode_SM2Cipher->ValueLength &&
      HeaderIsDer(pNode_SM2Cipher, kTagSequence);
  for (const NodeEx* pNode : pNode_SM2Cipher->vetNodes) {
    bDer = bDer && HeaderIsDer(pNode, pNode->Tag);
  }
  if (!bDer) {
    return VESK_STEP_FAILED("Check SM2Cipher DER encoding.", VESK_ERR_INVALID_FORMAT, "true");
  }
  VESK_STEP_OK("Check SM2Cipher DER encoding.");

  const size_t nC1C2C3Size = kC1C3Size + static_cast<size_t>(nCipherTextSize);
  std::unique_ptr<unsigned char[]> pbyC1C2C3(NewZeroedArray<unsigned char>(nC1C2C3Size));
  VESK_CHECK_STEP(NULL == pbyC1C2C3, "New memory", VESK_ERR_FAILED);

  RightAlignCoordinate(pNode_XCoordinate, pbyC1C2C3.get());
  RightAlignCoordinate(pNode_YCoordinate, pbyC1C2C3.get() + kSM2FieldSize);
  memcpy(pbyC1C2C3.get() + 2 * kSM2FieldSize,
         pNode_CipherText->Buffer + pNode_CipherText->StartPosition, nCipherTextSize);
  memcpy(pbyC1C2C3.get() + (nC1C2C3Size - SM3_HASH_SIZE),
         pNode_HASH->Buffer + pNode_HASH->StartPosition, SM3_HASH_SIZE);

  *ppbyC1C2C3 = pbyC1C2C3.release();
  *pnC1C2C3Size = static_cast<int>(nC1C2C3Size);
  return VESK_OK;
}

// ---- CMS EnvelopedData ----

namespace {

// Step lines of the operation named pszOperation (helpers trace under the operation they serve).
#define OPERATION_STEP_OK(step) TraceStepOK(__FILE__, __LINE__, pszOperation, (step))
#define OPERATION_STEP_FAILED(step, code, reason) \
  TraceStepFailed(__FILE__, __LINE__, pszOperation, (step), (code), (reason))
#define OPERATION_STEP_FAILED_SSL(step, code, reason) \
  TraceStepFailedOpenssl(__FILE__, __LINE__, pszOperation, (step), (code), (reason))

constexpr unsigned char kTagSetOf = ASN1_TAG_C_SET_OF;
constexpr unsigned char kTagContextPrimitive0 = 0x80;
constexpr unsigned char kTagContextConstructed0 = 0xA0;
constexpr int kEnvelopeVersion = 2;
// Parameters of the key-encryption algorithm: NULL.
constexpr unsigned char kKeyEncryptionAlgParam[] = {0x05, 0x00};
// Largest OID content that the two octets in front of it (tag, one length octet) can describe.
constexpr uint64_t kMaxShortFormLength = 0x7F;
// Largest envelope a file can hold: its size must stay a valid file offset.
constexpr uint64_t kMaxEnvelopeSize = static_cast<uint64_t>(INT64_MAX);

// Bytes given by pointer and length: the length is not negative, and a positive length comes
// with its bytes.
[[nodiscard]] bool BytesValid(const unsigned char* pbyData, long long nLength) {
  return nLength >= 0 && (nLength == 0 || NULL != pbyData);
}

// A version travels as an INTEGER of one octet.
[[nodiscard]] bool VersionValid(int nVersion) { return nVersion >= 0 && nVersion <= 0x7F; }

// A new constructed node with room for nChildren children, so that adding them cannot fail;
// NULL when memory runs out.
NodeEx* NewParentNode(unsigned char byTag, size_t nChildren) {
  NodePtr pNode(NewNode(byTag));
  if (NULL == pNode) return NULL;
  try {
    pNode->vetNodes.reserve(nChildren);
  } catch (...) {
    return NULL;
  }
  return pNode.release();
}

// Adds children to a node made by NewParentNode (the room is there: AddChild cannot fail).
void AddChildren(NodeEx* pParent, std::initializer_list<NodeEx*> children) {
  for (NodeEx* pChild : children) static_cast<void>(pParent->AddChild(pChild));
}

// The steps "new NodeEx(<role>)" and "New memory" of a leaf holding a copy of nSize bytes.
[[nodiscard]] VESK_RESULT NewCopiedLeaf(const char* pszOperation, const char* pszNewStep,
                                        unsigned char byTag, const unsigned char* pbyData,
                                        size_t nSize, NodePtr* ppNode) {
  NodePtr pNode(NewNode(byTag));
  if (NULL == pNode) return OPERATION_STEP_FAILED(pszNewStep, VESK_ERR_FAILED, "NULL == pNode");
  OPERATION_STEP_OK(pszNewStep);
  if (!SetLeafContent(pNode.get(), pbyData, nSize, false)) {
    return OPERATION_STEP_FAILED("New memory", VESK_ERR_FAILED, "NULL == pbyValue");
  }
  OPERATION_STEP_OK("New memory");
  *ppNode = std::move(pNode);
  return VESK_OK;
}

// The steps "<pszEncodeStep>" and "new NodeEx(<role>)": a leaf of byTag holding an array-new
// encoding made by an identifier encoder (which traced its own failure).
[[nodiscard]] VESK_RESULT NewEncodedLeaf(const char* pszOperation, const char* pszEncodeStep,
                                         VESK_RESULT nEncodeResult, unsigned char* pbyEncoded,
                                         int nEncodedSize, const char* pszNewStep,
                                         unsigned char byTag, NodePtr* ppNode) {
  std::unique_ptr<unsigned char[]> pbyEncodedOwner(pbyEncoded);
  if (VESK_OK != nEncodeResult) {
    return OPERATION_STEP_FAILED(pszEncodeStep, nEncodeResult, VESK_REASON_CALLEE_FAILED);
  }
  OPERATION_STEP_OK(pszEncodeStep);
  NodePtr pNode(NewNode(byTag));
  if (NULL == pNode) return OPERATION_STEP_FAILED(pszNewStep, VESK_ERR_FAILED, "NULL == pNode");
  OPERATION_STEP_OK(pszNewStep);
  SetOwnedContent(pNode.get(), pbyEncodedOwner.release(), static_cast<uint64_t>(nEncodedSize));
  *ppNode = std::move(pNode);
  return VESK_OK;
}

// ConstructNode_EncryptedContentInfo with a declared content length of 64 bits, tracing under
// the name of that builder.
[[nodiscard]] VESK_RESULT BuildEncryptedContentInfo(const char* pszDataTypeOid,
                                                    const char* pszContentEncryptionAlgOid,
                                                    unsigned char* pbyParam, int nParamLength,
                                                    const unsigned char* pbyEncryptedContent,
                                                    long long nEncryptedContentLength,
                                                    NodeEx** ppNode) {
  const char* const pszOperation = "ConstructNode_EncryptedContentInfo";
  if (NULL == pszDataTypeOid || NULL == pszContentEncryptionAlgOid || NULL == ppNode ||
      !BytesValid(pbyParam, nParamLength) || nEncryptedContentLength < 0) {
    return OPERATION_STEP_FAILED("Check parameter", VESK_ERR_INVALID_ARG,
                                 "NULL == pszDataTypeOid || NULL == pszContentEncryptionAlgOid || "
                                 "NULL == ppNode || nParamLength < 0 || "
                                 "(NULL == pbyParam && nParamLength > 0) || "
                                 "nEncryptedContentLength < 0");
  }
  OPERATION_STEP_OK("Check parameter");

  unsigned char* pbyEncoded = NULL;
  int nEncodedSize = 0;
  VESK_RESULT nResult = Encode_ObjectIdentifier(pszDataTypeOid, &pbyEncoded, &nEncodedSize, false);
  NodePtr pNode_contentType;
  nResult = NewEncodedLeaf(pszOperation, "Encode_ObjectIdentifier", nResult, pbyEncoded,
                           nEncodedSize, "new NodeEx(pNode_contentType)",
                           kTagObjectIdentifier, &pNode_contentType);
  if (VESK_OK != nResult) return nResult;

  pbyEncoded = NULL;
  nResult = Encode_AlgorithmIdentifier(pszContentEncryptionAlgOid, pbyParam, nParamLength,
                                       &pbyEncoded, &nEncodedSize, false);
  NodePtr pNode_contentEncryptionAlgorithm;
  nResult = NewEncodedLeaf(pszOperation, "Encode_AlgorithmIdentifier", nResult, pbyEncoded,
                           nEncodedSize, "new NodeEx(pNode_contentEncryptionAlgorithm)",
                           kTagSequence, &pNode_contentEncryptionAlgorithm);
  if (VESK_OK != nResult) return nResult;

  NodePtr pNode_encryptedContent;
  const uint64_t nContentLength = static_cast<uint64_t>(nEncryptedContentLength);
  if (NULL != pbyEncryptedContent) {
    nResult = NewCopiedLeaf(pszOperation, "new NodeEx(pNode_encryptedContent)",
                            kTagContextPrimitive0, pbyEncryptedContent, nContentLength,
                            &pNode_encryptedContent);
    if (VESK_OK != nResult) return nResult;
  } else {
    // Header-only: the length octets declare the content that the caller writes after them.
    pNode_encryptedContent.reset(NewNode(kTagContextPrimitive0));
    if (NULL == pNode_encryptedContent) {
      return OPERATION_STEP_FAILED("new NodeEx(pNode_encryptedContent)", VESK_ERR_FAILED,
                                   "NULL == pNode");
    }
    OPERATION_STEP_OK("new NodeEx(pNode_encryptedContent)");
    pNode_encryptedContent->ValueLength = nContentLength;
  }

  NodePtr pNode_EncryptedContentInfo(NewParentNode(kTagSequence, 3));
  if (NULL == pNode_EncryptedContentInfo) {
    return OPERATION_STEP_FAILED("new NodeEx(pNode_EncryptedContentInfo)", VESK_ERR_FAILED,
                                 "NULL == pNode");
  }
  OPERATION_STEP_OK("new NodeEx(pNode_EncryptedContentInfo)");
  AddChildren(pNode_EncryptedContentInfo.get(),
              {pNode_contentType.release(), pNode_contentEncryptionAlgorithm.release(),
               pNode_encryptedContent.release()});
  *ppNode = pNode_EncryptedContentInfo.release();
  return VESK_OK;
}

// Encode_CMSEnvelope and Encode_CMSEnvelopeHeader, tracing under pszOperation.
[[nodiscard]] VESK_RESULT EncodeEnvelope(
    const char* pszOperation, const char* pszContentTypeOid, unsigned char* pbyRid, int nRidLength,
    const char* pszKeyEncryptionAlgOid, unsigned char* pbyEncryptedKey, int nEncryptedKeyLength,
    const char* pszDataTypeOid, const char* pszContentEncryptionAlgOid, unsigned char* pbyParam,
    int nParamLength, const unsigned char* pbyEncryptedContent, long long nEncryptedContentLength,
    unsigned char** ppbyCMSEnvelope, int* pnCMSEnvelopeLength) {
  if (NULL == ppbyCMSEnvelope || NULL == pnCMSEnvelopeLength) {
    return OPERATION_STEP_FAILED("Check parameter", VESK_ERR_INVALID_ARG,
                                 "NULL == ppbyCMSEnvelope || NULL == pnCMSEnvelopeLength");
  }
  OPERATION_STEP_OK("Check parameter");

  NodeEx* pNode = NULL;
  unsigned char byKeyEncryptionAlgParam[sizeof(kKeyEncryptionAlgParam)];
  memcpy(byKeyEncryptionAlgParam, kKeyEncryptionAlgParam, sizeof(byKeyEncryptionAlgParam));
  VESK_RESULT nResult = ConstructNode_KeyTransRecipientInfo(
      kEnvelopeVersion, pbyRid, nRidLength, pszKeyEncryptionAlgOid, byKeyEncryptionAlgParam,
      static_cast<int>(sizeof(byKeyEncryptionAlgParam)), pbyEncryptedKey, nEncryptedKeyLength,
      &pNode);
  NodePtr pNode_KeyTransRecipientInfo(pNode);
  if (VESK_OK != nResult) {
    return OPERATION_STEP_FAILED("ConstructNode_KeyTransRecipientInfo", nResult,
                                 VESK_REASON_CALLEE_FAILED);
  }
  OPERATION_STEP_OK("ConstructNode_KeyTransRecipientInfo");

  NodePtr pNode_RecipientInfos(NewParentNode(kTagSetOf, 1));
  if (NULL == pNode_RecipientInfos) {
    return OPERATION_STEP_FAILED("new NodeEx(RecipientInfos)", VESK_ERR_FAILED, "NULL == pNode");
  }
  OPERATION_STEP_OK("new NodeEx(RecipientInfos)");
  AddChildren(pNode_RecipientInfos.get(), {pNode_KeyTransRecipientInfo.release()});

  pNode = NULL;
  nResult = BuildEncryptedContentInfo(pszDataTypeOid, pszContentEncryptionAlgOid, pbyParam,
                                      nParamLength, pbyEncryptedContent, nEncryptedContentLength,
                                      &pNode);
  NodePtr pNode_EncryptedContentInfo(pNode);
  if (VESK_OK != nResult) {
    return OPERATION_STEP_FAILED("ConstructNode_EncryptedContentInfo", nResult,
                                 VESK_REASON_CALLEE_FAILED);
  }
  OPERATION_STEP_OK("ConstructNode_EncryptedContentInfo");

  pNode = NULL;
  nResult = ConstructNode_EnvelopedData(kEnvelopeVersion, pNode_RecipientInfos.get(),
                                        pNode_EncryptedContentInfo.get(), &pNode);
  if (VESK_OK != nResult) {
    return OPERATION_STEP_FAILED("ConstructNode_EnvelopedData", nResult, VESK_REASON_CALLEE_FAILED);
  }
  // The EnvelopedData owns both now.
  static_cast<void>(pNode_RecipientInfos.release());
  static_cast<void>(pNode_EncryptedContentInfo.release());
  NodePtr pNode_EnvelopedData(pNode);
  OPERATION_STEP_OK("ConstructNode_EnvelopedData");

  pNode = NULL;
  nResult = ConstructNode_ContentInfo(pszContentTypeOid, pNode_EnvelopedData.get(), &pNode);
  if (VESK_OK != nResult) {
    return OPERATION_STEP_FAILED("ConstructNode_ContentInfo", nResult, VESK_REASON_CALLEE_FAILED);
  }
  static_cast<void>(pNode_EnvelopedData.release());
  NodePtr pNode_CMSContentInfo(pNode);
  OPERATION_STEP_OK("ConstructNode_ContentInfo");

  // The declared lengths were summed in 64 bits; the whole envelope must remain a valid file
  // size, or the length octets written now would describe a file that cannot exist.
  if (pNode_CMSContentInfo->GetTotalRequiredSize() > kMaxEnvelopeSize) {
    return OPERATION_STEP_FAILED("Check CMS envelope size", VESK_ERR_INVALID_ARG,
                                 "INT64_MAX < nCMSEnvelopeTotalSize");
  }
  OPERATION_STEP_OK("Check CMS envelope size");

  unsigned char* pbyCMSEnvelope = NULL;
  int nCMSEnvelopeLength = 0;
  int nCurrentDeepLevel = 0;
  nResult = EncodeASN1ToMemory(pNode_CMSContentInfo.get(), &pbyCMSEnvelope, &nCMSEnvelopeLength,
                               &nCurrentDeepLevel);
  std::unique_ptr<unsigned char[]> pbyCMSEnvelopeOwner(pbyCMSEnvelope);
  if (VESK_OK != nResult) {
    return OPERATION_STEP_FAILED("EncodeASN1ToMemory", nResult, VESK_REASON_CALLEE_FAILED);
  }
  OPERATION_STEP_OK("EncodeASN1ToMemory");

  *ppbyCMSEnvelope = pbyCMSEnvelopeOwner.release();
  *pnCMSEnvelopeLength = nCMSEnvelopeLength;
  return VESK_OK;
}

// ---- Reading ----

[[nodiscard]] bool IsPrimitiveTag(unsigned char byTag) {
  return byTag <= 0x1F || (byTag >= 0x80 && byTag <= 0x8F);
}

// Child nIndex of pNode when pNode has exactly nCount children; NULL otherwise or for NULL.
const NodeEx* ChildOf(const NodeEx* pNode, size_t nCount, size_t nIndex) {
  if (NULL == pNode || nCount != pNode->vetNodes.size()) return NULL;
  return pNode->vetNodes[nIndex];
}

// A value that a reader copies: a node without children whose length fits the int lengths
// handed out.
[[nodiscard]] bool IsCopyableValue(const NodeEx* pNode) {
  return NULL != pNode && pNode->vetNodes.empty() && pNode->ValueLength <= INT_MAX;
}

// The bytes that a decoded envelope tree refers to: the caller's buffer or the envelope file.
class EnvelopeSource {
 public:
  virtual ~EnvelopeSource() = default;
  // Copies nSize bytes at nPosition into pbyOut.
  virtual VESK_RESULT Read(const char* pszOperation, uint64_t nPosition, size_t nSize,
                           unsigned char* pbyOut) const = 0;
  // Points *ppbyData at nSize bytes at nPosition: in place for a buffer, read into *pbyHolder
  // (step "New memory") for a file.
  virtual VESK_RESULT Map(const char* pszOperation, uint64_t nPosition, size_t nSize,
                          std::unique_ptr<unsigned char[]>* pbyHolder,
                          const unsigned char** ppbyData) const = 0;
};

class MemorySource : public EnvelopeSource {
 public:
  MemorySource(const unsigned char* pbyData, uint64_t nSize) : m_pbyData(pbyData), m_nSize(nSize) {}

  VESK_RESULT Read(const char* pszOperation, uint64_t nPosition, size_t nSize,
                   unsigned char* pbyOut) const override {
    const unsigned char* pbyData = NULL;
    const VESK_RESULT nResult = Locate(pszOperation, nPosition, nSize, &pbyData);
    if (VESK_OK == nResult && nSize > 0) memcpy(pbyOut, pbyData, nSize);
    return nResult;
  }
  VESK_RESULT Map(const char* pszOperation, uint64_t nPosition, size_t nSize,
                  std::unique_ptr<unsigned char[]>*, const unsigned char** ppbyData) const override {
    return Locate(pszOperation, nPosition, nSize, ppbyData);
  }

 private:
  // The decoder keeps every definite value inside the buffer; checked all the same, since
  // the bytes are read in place.
  VESK_RESULT Locate(const char* pszOperation, uint64_t nPosition, size_t nSize,
                     const unsigned char** ppbyData) const {
    if (nPosition > m_nSize || nSize > m_nSize - nPosition) {
      return OPERATION_STEP_FAILED("Check value position", VESK_ERR_FAILED,
                                   "nPosition + nSize > nDerCMSEnvelopeSize");
    }
    *ppbyData = m_pbyData + nPosition;
    return VESK_OK;
  }

  const unsigned char* m_pbyData;
  uint64_t m_nSize;
};

class FileSource : public EnvelopeSource {
 public:
  explicit FileSource(FILE* fpFile) : m_fpFile(fpFile) {}

  // A value comes in whole or not at all: a short read is a failure, never a partial copy.
  VESK_RESULT Read(const char* pszOperation, uint64_t nPosition, size_t nSize,
                   unsigned char* pbyOut) const override {
    if (nPosition > static_cast<uint64_t>(INT64_MAX) ||
        0 != fseeko(m_fpFile, static_cast<off_t>(nPosition), SEEK_SET)) {
      return OPERATION_STEP_FAILED("fseek", VESK_ERR_READ_FAULT, "0 != nRet");
    }
    OPERATION_STEP_OK("fseek");
    const size_t nReadSize = (nSize > 0) ? fread(pbyOut, 1, nSize, m_fpFile) : 0;
    if (nReadSize != nSize || ferror(m_fpFile)) {
      return OPERATION_STEP_FAILED("fread", VESK_ERR_READ_FAULT,
                                   "nReadSize != nSize || ferror(fpCMSEnvelope)");
    }
    OPERATION_STEP_OK("fread");
    return VESK_OK;
  }
  VESK_RESULT Map(const char* pszOperation, uint64_t nPosition, size_t nSize,
                  std::unique_ptr<unsigned char[]>* pbyHolder,
                  const unsigned char** ppbyData) const override {
    pbyHolder->reset(NewZeroedArray<unsigned char>(nSize == 0 ? 1 : nSize));
    if (NULL == *pbyHolder) return OPERATION_STEP_FAILED("New memory", VESK_ERR_FAILED, "NULL == pbyValue");
    OPERATION_STEP_OK("New memory");
    const VESK_RESULT nResult = Read(pszOperation, nPosition, nSize, pbyHolder->get());
    if (VESK_OK == nResult) *ppbyData = pbyHolder->get();
    return nResult;
  }

 private:
  FILE* m_fpFile;
};

// Step "New memory" and the read of a node's whole value into a new buffer of at least one
// byte (an empty value still gives a valid buffer).
[[nodiscard]] VESK_RESULT CopyValue(const char* pszOperation, const EnvelopeSource& source,
                                    const NodeEx* pNode,
                                    std::unique_ptr<unsigned char[]>* ppbyValue,
                                    int* pnValueLength) {
  const size_t nSize = static_cast<size_t>(pNode->ValueLength);
  std::unique_ptr<unsigned char[]> pbyValue(NewZeroedArray<unsigned char>(nSize == 0 ? 1 : nSize));
  if (NULL == pbyValue) return OPERATION_STEP_FAILED("New memory", VESK_ERR_FAILED, "NULL == pbyValue");
  OPERATION_STEP_OK("New memory");
  const VESK_RESULT nResult = source.Read(
      pszOperation, static_cast<uint64_t>(pNode->StartPosition), nSize, pbyValue.get());
  if (VESK_OK != nResult) return nResult;
  *ppbyValue = std::move(pbyValue);
  *pnValueLength = static_cast<int>(nSize);
  return VESK_OK;
}

// Step names and reasons of one algorithm OID's conversion to text.
struct OidSteps {
  const char* pszD2iStep;
  const char* pszD2iReason;
  const char* pszTextReason;
};
const OidSteps kKeyEncryptionAlgOidSteps = {"d2i_ASN1_OBJECT(KeyEncryptionAlg)",
                                            "NULL == pstKeyEncryptionAlgOid",
                                            "0 == nKeyEncryptionAlgOidLength"};
const OidSteps kContentEncryptionAlgOidSteps = {"d2i_ASN1_OBJECT(ContentEncryptionAlg)",
                                                "NULL == pstContentEncryptionAlgOid",
                                                "0 == nContentEncryptionAlgOidLength"};

// The dotted text of the OID node pOid, read as the two octets in front of its value (tag and
// one length octet) followed by the value: an OID of 128 content octets or more does not fit
// that form and fails at the d2i step.
[[nodiscard]] VESK_RESULT ReadOidText(const char* pszOperation, const EnvelopeSource& source,
                                      const NodeEx* pOid, const OidSteps& steps,
                                      std::unique_ptr<char[]>* ppszOid, int* pnOidLength) {
  if (pOid->ValueLength > kMaxShortFormLength || pOid->StartPosition < 2) {
    return OPERATION_STEP_FAILED(steps.pszD2iStep, VESK_ERR_FAILED, steps.pszD2iReason);
  }
  const size_t nEncodedSize = static_cast<size_t>(pOid->ValueLength) + 2;
  std::unique_ptr<unsigned char[]> pbyHolder;
  const unsigned char* pbyEncoded = NULL;
  const VESK_RESULT nResult = source.Map(pszOperation, static_cast<uint64_t>(pOid->StartPosition) - 2,
                                         nEncodedSize, &pbyHolder, &pbyEncoded);
  if (VESK_OK != nResult) return nResult;

  const unsigned char* pbyCursor = pbyEncoded;
  cryptoext::Asn1ObjectPtr pstOid(
      d2i_ASN1_OBJECT(NULL, &pbyCursor, static_cast<long>(nEncodedSize)));
  if (NULL == pstOid) return OPERATION_STEP_FAILED_SSL(steps.pszD2iStep, VESK_ERR_FAILED, steps.pszD2iReason);
  OPERATION_STEP_OK(steps.pszD2iStep);

  const int nOidLength = OBJ_obj2txt(NULL, 0, pstOid.get(), 1);
  if (nOidLength <= 0) return OPERATION_STEP_FAILED_SSL("OBJ_obj2txt(1)", VESK_ERR_FAILED, steps.pszTextReason);
  OPERATION_STEP_OK("OBJ_obj2txt(1)");

  std::unique_ptr<char[]> pszOid(NewZeroedArray<char>(static_cast<size_t>(nOidLength) + 1));
  if (NULL == pszOid) return OPERATION_STEP_FAILED("New memory", VESK_ERR_FAILED, "NULL == pszOid");
  OPERATION_STEP_OK("New memory");

  if (OBJ_obj2txt(pszOid.get(), nOidLength + 1, pstOid.get(), 1) != nOidLength) {
    return OPERATION_STEP_FAILED_SSL("OBJ_obj2txt(2)", VESK_ERR_FAILED, steps.pszTextReason);
  }
  OPERATION_STEP_OK("OBJ_obj2txt(2)");
  *ppszOid = std::move(pszOid);
  *pnOidLength = nOidLength;
  return VESK_OK;
}

// The fields of an envelope that both readers hand out, and the encryptedContent node.
struct EnvelopeFields {
  std::unique_ptr<unsigned char[]> pbyRid;
  int nRidLength = 0;
  std::unique_ptr<unsigned char[]> pbyEncryptedKey;
  int nEncryptedKeyLength = 0;
  std::unique_ptr<char[]> pszKeyEncryptionAlgOid;
  int nKeyEncryptionAlgOidLength = 0;
  std::unique_ptr<char[]> pszContentEncryptionAlgOid;
  int nContentEncryptionAlgOidLength = 0;
  std::unique_ptr<unsigned char[]> pbyParam;
  int nParamLength = 0;
  const NodeEx* pEncryptedContent = nullptr;  // in the decoded tree
};

// Checks the shape of a decoded envelope and reads its fields other than the content, in the
// readers' order of steps. An empty parameters value gives NULL unless bEmptyParamAsBuffer.
[[nodiscard]] VESK_RESULT ReadEnvelopeFields(const char* pszOperation, const NodeEx* pCMSEnvelope,
                                             const EnvelopeSource& source, bool bEmptyParamAsBuffer,
                                             EnvelopeFields* pFields) {
  const char* const pszCheckStep = "Check CMS envelope nodes";
  // ContentInfo { type, [0] { EnvelopedData { version, SET { recipient }, ... } } }, and the
  // recipient { version, rid, algorithm, key } identified by a value, not a structure.
  const NodeEx* pEnvelopedData = ChildOf(ChildOf(pCMSEnvelope, 2, 1), 1, 0);
  const NodeEx* pRecipient = ChildOf(ChildOf(pEnvelopedData, 3, 1), 1, 0);
  const NodeEx* pRid = ChildOf(pRecipient, 4, 1);
  if (!IsCopyableValue(pRid)) return OPERATION_STEP_FAILED(pszCheckStep, VESK_ERR_CMS_ENVELOPE_INVALID, "true");
  OPERATION_STEP_OK(pszCheckStep);

  VESK_RESULT nResult = CopyValue(pszOperation, source, pRid, &pFields->pbyRid, &pFields->nRidLength);
  if (VESK_OK != nResult) return nResult;

  const NodeEx* pKeyEncryptionAlgOid = ChildOf(pRecipient->vetNodes[2], 2, 0);
  if (NULL == pKeyEncryptionAlgOid || !pKeyEncryptionAlgOid->vetNodes.empty()) {
    return OPERATION_STEP_FAILED(pszCheckStep, VESK_ERR_CMS_ENVELOPE_INVALID, "true");
  }
  OPERATION_STEP_OK(pszCheckStep);
  nResult = ReadOidText(pszOperation, source, pKeyEncryptionAlgOid, kKeyEncryptionAlgOidSteps,
                        &pFields->pszKeyEncryptionAlgOid, &pFields->nKeyEncryptionAlgOidLength);
  if (VESK_OK != nResult) return nResult;

  const NodeEx* pEncryptedKey = pRecipient->vetNodes[3];
  if (!IsCopyableValue(pEncryptedKey)) {
    return OPERATION_STEP_FAILED(pszCheckStep, VESK_ERR_CMS_ENVELOPE_INVALID, "true");
  }
  OPERATION_STEP_OK(pszCheckStep);
  nResult = CopyValue(pszOperation, source, pEncryptedKey, &pFields->pbyEncryptedKey,
                      &pFields->nEncryptedKeyLength);
  if (VESK_OK != nResult) return nResult;

  const NodeEx* pEncryptedContentInfo = pEnvelopedData->vetNodes[2];
  const NodeEx* pContentEncryptionAlg = ChildOf(pEncryptedContentInfo, 3, 1);
  const NodeEx* pContentEncryptionAlgOid = ChildOf(pContentEncryptionAlg, 2, 0);
  if (NULL == pContentEncryptionAlgOid || !pContentEncryptionAlgOid->vetNodes.empty()) {
    return OPERATION_STEP_FAILED(pszCheckStep, VESK_ERR_CMS_ENVELOPE_INVALID, "true");
  }
  OPERATION_STEP_OK(pszCheckStep);
  nResult = ReadOidText(pszOperation, source, pContentEncryptionAlgOid,
                        kContentEncryptionAlgOidSteps, &pFields->pszContentEncryptionAlgOid,
                        &pFields->nContentEncryptionAlgOidLength);
  if (VESK_OK != nResult) return nResult;

  const NodeEx* pParam = pContentEncryptionAlg->vetNodes[1];
  if (!IsCopyableValue(pParam)) {
    return OPERATION_STEP_FAILED(pszCheckStep, VESK_ERR_CMS_ENVELOPE_INVALID, "true");
  }
  OPERATION_STEP_OK(pszCheckStep);
  if (0 != pParam->ValueLength || bEmptyParamAsBuffer) {
    nResult = CopyValue(pszOperation, source, pParam, &pFields->pbyParam, &pFields->nParamLength);
    if (VESK_OK != nResult) return nResult;
  }

  pFields->pEncryptedContent = pEncryptedContentInfo->vetNodes[2];
  return VESK_OK;
}

// Content written as a stream is a constructed [0] of chunks: each must be a primitive OCTET
// STRING, whose values joined give the content. Checked only for a [0] with children.
[[nodiscard]] VESK_RESULT CheckContentChunks(const char* pszOperation,
                                             const NodeEx* pEncryptedContent) {
  if (pEncryptedContent->vetNodes.empty()) return VESK_OK;
  for (const NodeEx* pChunk : pEncryptedContent->vetNodes) {
    if (kTagOctetString != pChunk->Tag || !pChunk->vetNodes.empty()) {
      return OPERATION_STEP_FAILED("Check CMS envelope nodes", VESK_ERR_CMS_ENVELOPE_INVALID,
                                   "true");
    }
  }
  OPERATION_STEP_OK("Check CMS envelope nodes");
  return VESK_OK;
}

// Hands out the requested fields (pairs whose pointer is NULL are skipped).
template <class T>
void HandOut(std::unique_ptr<T[]>* ppOwned, int nLength, T** ppOut, int* pnOutLength) {
  if (NULL != ppOut) *ppOut = ppOwned->release();
  if (NULL != ppOut && NULL != pnOutLength) *pnOutLength = nLength;
}

void HandOutFields(EnvelopeFields* pFields, unsigned char** ppbyRid, int* pnRidLength,
                   unsigned char** ppbyEncryptedKey, int* pnEncryptedKeyLength,
                   char** ppszKeyEncryptionAlgOid, int* pnKeyEncryptionAlgOidLength,
                   char** ppszContentEncryptionAlgOid, int* pnContentEncryptionAlgOidLength,
                   unsigned char** ppbyParam, int* pnParamLength) {
  HandOut(&pFields->pbyRid, pFields->nRidLength, ppbyRid, pnRidLength);
  HandOut(&pFields->pbyEncryptedKey, pFields->nEncryptedKeyLength, ppbyEncryptedKey,
          pnEncryptedKeyLength);
  HandOut(&pFields->pszKeyEncryptionAlgOid, pFields->nKeyEncryptionAlgOidLength,
          ppszKeyEncryptionAlgOid, pnKeyEncryptionAlgOidLength);
  HandOut(&pFields->pszContentEncryptionAlgOid, pFields->nContentEncryptionAlgOidLength,
          ppszContentEncryptionAlgOid, pnContentEncryptionAlgOidLength);
  HandOut(&pFields->pbyParam, pFields->nParamLength, ppbyParam, pnParamLength);
}

}  // namespace

VESK_RESULT ConstructNode_KeyTransRecipientInfo(int nVersion, unsigned char* pbyRid, int nRidLength,
                                                const char* pszKeyEncryptionAlgOid,
                                                unsigned char* pbyKeyEncryptionAlgParam,
                                                int nKeyEncryptionAlgParamLength,
                                                unsigned char* pbyEncryptedKey,
                                                int nEncryptedKeyLength, NodeEx** ppNode) {
  const char* const pszOperation = __func__;
  VESK_CHECK_STEP(NULL == ppNode || NULL == pszKeyEncryptionAlgOid || !VersionValid(nVersion) ||
                      !BytesValid(pbyRid, nRidLength) ||
                      !BytesValid(pbyKeyEncryptionAlgParam, nKeyEncryptionAlgParamLength) ||
                      !BytesValid(pbyEncryptedKey, nEncryptedKeyLength),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const unsigned char byVersion = static_cast<unsigned char>(nVersion);
  NodePtr pNode_version;
  VESK_RESULT nResult = NewCopiedLeaf(pszOperation, "new NodeEx(version)", kTagInteger,
                                      &byVersion, 1, &pNode_version);
  if (VESK_OK != nResult) return nResult;

  NodePtr pNode_rid;
  nResult = NewCopiedLeaf(pszOperation, "new NodeEx(rid)", kTagContextPrimitive0, pbyRid,
                          static_cast<size_t>(nRidLength), &pNode_rid);
  if (VESK_OK != nResult) return nResult;

  unsigned char* pbyEncoded = NULL;
  int nEncodedSize = 0;
  nResult = Encode_AlgorithmIdentifier(pszKeyEncryptionAlgOid, pbyKeyEncryptionAlgParam,
                                       nKeyEncryptionAlgParamLength, &pbyEncoded, &nEncodedSize,
                                       false);
  NodePtr pNode_keyEncryptionAlgorithm;
  nResult = NewEncodedLeaf(pszOperation, "Encode_AlgorithmIdentifier", nResult, pbyEncoded,
                           nEncodedSize, "new NodeEx(keyEncryptionAlgorithm)", kTagSequence,
                           &pNode_keyEncryptionAlgorithm);
  if (VESK_OK != nResult) return nResult;

  NodePtr pNode_encryptedKey;
  nResult = NewCopiedLeaf(pszOperation, "new NodeEx(encryptedKey)", kTagOctetString,
                          pbyEncryptedKey, static_cast<size_t>(nEncryptedKeyLength),
                          &pNode_encryptedKey);
  if (VESK_OK != nResult) return nResult;

  NodePtr pNode_KeyTransRecipientInfo(NewParentNode(kTagSequence, 4));
  VESK_CHECK_STEP(NULL == pNode_KeyTransRecipientInfo, "new NodeEx(KeyTransRecipientInfo)",
                  VESK_ERR_FAILED);
  AddChildren(pNode_KeyTransRecipientInfo.get(),
              {pNode_version.release(), pNode_rid.release(),
               pNode_keyEncryptionAlgorithm.release(), pNode_encryptedKey.release()});
  *ppNode = pNode_KeyTransRecipientInfo.release();
  return VESK_OK;
}

VESK_RESULT ConstructNode_EncryptedContentInfo(const char* pszDataTypeOid,
                                               const char* pszContentEncryptionAlgOid,
                                               unsigned char* pbyParam, int nParamLength,
                                               unsigned char* pbyEncryptedContent,
                                               int nEncryptedContentLength, NodeEx** ppNode) {
  return BuildEncryptedContentInfo(pszDataTypeOid, pszContentEncryptionAlgOid, pbyParam,
                                   nParamLength, pbyEncryptedContent, nEncryptedContentLength,
                                   ppNode);
}

VESK_RESULT ConstructNode_EnvelopedData(int nVersion, NodeEx* pRecipientInfos,
                                        NodeEx* pEncryptedContentInfo, NodeEx** ppNode) {
  VESK_CHECK_STEP(NULL == pRecipientInfos || NULL == pEncryptedContentInfo || NULL == ppNode ||
                      !VersionValid(nVersion),
                  "Check parameter", VESK_ERR_INVALID_ARG);

  const unsigned char byVersion = static_cast<unsigned char>(nVersion);
  NodePtr pNode_version;
  const VESK_RESULT nResult =
      NewCopiedLeaf(__func__, "new NodeEx(version)", kTagInteger, &byVersion, 1, &pNode_version);
  if (VESK_OK != nResult) return nResult;

  NodePtr pNode_EnvelopedData(NewParentNode(kTagSequence, 3));
  VESK_CHECK_STEP(NULL == pNode_EnvelopedData, "new NodeEx(EnvelopedData)", VESK_ERR_FAILED);
  AddChildren(pNode_EnvelopedData.get(),
              {pNode_version.release(), pRecipientInfos, pEncryptedContentInfo});
  *ppNode = pNode_EnvelopedData.release();
  return VESK_OK;
}

VESK_RESULT ConstructNode_ContentInfo(const char* pszContentTypeOid, NodeEx* pContent,
                                      NodeEx** ppNode) {
  VESK_CHECK_STEP(NULL == pContent || NULL == ppNode, "Check parameter", VESK_ERR_INVALID_ARG);

  NodeEx* pNode = NULL;
  const VESK_RESULT nResult = ConstructNode_ObjectIdentifier(pszContentTypeOid, &pNode);
  NodePtr pNode_contentType(pNode);
  VESK_CHECK_CALL(nResult, "ConstructNode_ObjectIdentifier", nResult);

  // Both parents are made before pContent is added, so that a failure leaves it the caller's.
  NodePtr pNode_content(NewParentNode(kTagContextConstructed0, 1));
  VESK_CHECK_STEP(NULL == pNode_content, "new NodeEx(content)", VESK_ERR_FAILED);
  NodePtr pNode_CMSContentInfo(NewParentNode(kTagSequence, 2));
  VESK_CHECK_STEP(NULL == pNode_CMSContentInfo, "new NodeEx(CMSContentInfo)", VESK_ERR_FAILED);

  AddChildren(pNode_content.get(), {pContent});
  AddChildren(pNode_CMSContentInfo.get(), {pNode_contentType.release(), pNode_content.release()});
  *ppNode = pNode_CMSContentInfo.release();
  return VESK_OK;
}

VESK_RESULT Encode_CMSEnvelope(const char* pszContentTypeOid, unsigned char* pbyRid, int nRidLength,
                               const char* pszKeyEncryptionAlgOid, unsigned char* pbyEncryptedKey,
                               int nEncryptedKeyLength, const char* pszDataTypeOid,
                               const char* pszContentEncryptionAlgOid, unsigned char* pbyParam,
                               int nParamLength, unsigned char* pbyEncryptedContent,
                               int nEncryptedContentLength, unsigned char** ppbyCMSEnvelope,
                               int* pnCMSEnvelopeLength) {
  return EncodeEnvelope(__func__, pszContentTypeOid, pbyRid, nRidLength, pszKeyEncryptionAlgOid,
                        pbyEncryptedKey, nEncryptedKeyLength, pszDataTypeOid,
                        pszContentEncryptionAlgOid, pbyParam, nParamLength, pbyEncryptedContent,
                        nEncryptedContentLength, ppbyCMSEnvelope, pnCMSEnvelopeLength);
}

VESK_RESULT Encode_CMSEnvelopeHeader(const char* pszContentTypeOid, unsigned char* pbyRid,
                                     int nRidLength, const char* pszKeyEncryptionAlgOid,
                                     unsigned char* pbyEncryptedKey, int nEncryptedKeyLength,
                                     const char* pszDataTypeOid,
                                     const char* pszContentEncryptionAlgOid,
                                     unsigned char* pbyParam, int nParamLength,
                                     long long nEncryptedContentLength,
                                     unsigned char** ppbyCMSEnvelope, int* pnCMSEnvelopeLength) {
  return EncodeEnvelope(__func__, pszContentTypeOid, pbyRid, nRidLength, pszKeyEncryptionAlgOid,
                        pbyEncryptedKey, nEncryptedKeyLength, pszDataTypeOid,
                        pszContentEncryptionAlgOid, pbyParam, nParamLength, NULL,
                        nEncryptedContentLength, ppbyCMSEnvelope, pnCMSEnvelopeLength);
}

VESK_RESULT Decode_CMSEnvelopeData(unsigned char* pbyDerCMSEnvelope, int nDerCMSEnvelopeSize,
                                   unsigned char** ppbyRid, int* pnRidLength,
                                   unsigned char** ppbyEncryptedKey, int* pnEncryptedKeyLength,
                                   unsigned char** ppbyEncryptedContent,
                                   int* pnEncryptedContentLength,
                                   char** ppszKeyEncryptionAlgOid, int* pnKeyEncryptionAlgOidLength,
                                   char** ppszContentEncryptionAlgOid,
                                   int* pnContentEncryptionAlgOidLength, unsigned char** ppbyParam,
                                   int* pnParamLength) {
  const char* const pszOperation = __func__;
  // The size goes to the decoder as an unsigned count: a negative one would let it read far
  // past the buffer.
  VESK_CHECK_STEP(NULL == pbyDerCMSEnvelope || nDerCMSEnvelopeSize <= 0, "DecodeASN1MemoryEx",
                  VESK_ERR_FAILED);
  NodeEx* pCMSEnvelope = NULL;
  VESK_RESULT nResult = DecodeASN1MemoryEx(
      pbyDerCMSEnvelope, static_cast<unsigned long>(nDerCMSEnvelopeSize), &pCMSEnvelope);
  // The decoder may hand out a partly built tree even when it fails.
  NodePtr pCMSEnvelopeOwner(pCMSEnvelope);
  VESK_CHECK_STEP(VESK_OK != nResult || NULL == pCMSEnvelope, "DecodeASN1MemoryEx",
                  VESK_ERR_FAILED);

  const MemorySource source(pbyDerCMSEnvelope, static_cast<uint64_t>(nDerCMSEnvelopeSize));
  EnvelopeFields fields;
  nResult = ReadEnvelopeFields(pszOperation, pCMSEnvelope, source, false, &fields);
  if (VESK_OK != nResult) return nResult;

  // A primitive [0] holds the content itself; a constructed one holds it in chunks (none for
  // empty content), whose values are joined: their headers are not content.
  const NodeEx* pEncryptedContent = fields.pEncryptedContent;
  nResult = CheckContentChunks(pszOperation, pEncryptedContent);
  if (VESK_OK != nResult) return nResult;
  std::vector<const NodeEx*> parts;
  if (IsPrimitiveTag(pEncryptedContent->Tag)) {
    parts.push_back(pEncryptedContent);
  } else {
    parts.assign(pEncryptedContent->vetNodes.begin(), pEncryptedContent->vetNodes.end());
  }
  uint64_t nContentLength = 0;
  for (const NodeEx* pPart : parts) nContentLength += pPart->ValueLength;  // inside the int input

  std::unique_ptr<unsigned char[]> pbyEncryptedContent(
      NewZeroedArray<unsigned char>(nContentLength == 0 ? 1 : static_cast<size_t>(nContentLength)));
  VESK_CHECK_STEP(NULL == pbyEncryptedContent, "New memory", VESK_ERR_FAILED);
  uint64_t nCopied = 0;
  for (const NodeEx* pPart : parts) {
    nResult = source.Read(pszOperation, static_cast<uint64_t>(pPart->StartPosition),
                          static_cast<size_t>(pPart->ValueLength),
                          pbyEncryptedContent.get() + nCopied);
    if (VESK_OK != nResult) return nResult;
    nCopied += pPart->ValueLength;
  }

  HandOutFields(&fields, ppbyRid, pnRidLength, ppbyEncryptedKey, pnEncryptedKeyLength,
                ppszKeyEncryptionAlgOid, pnKeyEncryptionAlgOidLength, ppszContentEncryptionAlgOid,
                pnContentEncryptionAlgOidLength, ppbyParam, pnParamLength);
  HandOut(&pbyEncryptedContent, static_cast<int>(nContentLength), ppbyEncryptedContent,
          pnEncryptedContentLength);
  return VESK_OK;
}

VESK_RESULT Decode_CMSEnvelopeFile(FILE* fpCMSEnvelope, unsigned char** ppbyRid, int* pnRidLength,
                                   unsigned char** ppbyEncryptedKey, int* pnEncryptedKeyLength,
                                   NodeEx** ppEncryptedContentNode, char** ppszKeyEncryptionAlgOid,
                                   int* pnKeyEncryptionAlgOidLength,
                                   char** ppszContentEncryptionAlgOid,
                                   int* pnContentEncryptionAlgOidLength, unsigned char** ppbyParam,
                                   int* pnParamLength) {
  const char* const pszOperation = __func__;
  VESK_CHECK_STEP(NULL == fpCMSEnvelope, "DecodeASN1FileEx", VESK_ERR_FAILED);
  // The decoder and the reads below move the file; the caller gets its position back on
  // every return.
  const off_t nPosition = ftello(fpCMSEnvelope);
  VESK_CHECK_STEP(nPosition < 0, "ftell", VESK_ERR_FAILED);
  FilePositionGuard restorePosition(fpCMSEnvelope, nPosition);

  NodeEx* pCMSEnvelope = NULL;
  VESK_RESULT nResult = DecodeASN1FileEx(fpCMSEnvelope, &pCMSEnvelope);
  NodePtr pCMSEnvelopeOwner(pCMSEnvelope);
  VESK_CHECK_STEP(VESK_OK != nResult || NULL == pCMSEnvelope, "DecodeASN1FileEx",
                  VESK_ERR_FAILED);

  const FileSource source(fpCMSEnvelope);
  EnvelopeFields fields;
  nResult = ReadEnvelopeFields(pszOperation, pCMSEnvelope, source, true, &fields);
  if (VESK_OK != nResult) return nResult;

  // The content stays in the file. The copy handed out describes it as the streamed reader
  // needs it: its own region, or (constructed [0]) its chunks' regions in order.
  const NodeEx* pEncryptedContent = fields.pEncryptedContent;
  nResult = CheckContentChunks(pszOperation, pEncryptedContent);
  if (VESK_OK != nResult) return nResult;
  NodePtr pEncryptedContentCopy;
  if (NULL != ppEncryptedContentNode) {
    NodeEx* pCopy = NULL;
    nResult = DuplicateNodeEx(const_cast<NodeEx*>(pEncryptedContent), &pCopy, true);
    pEncryptedContentCopy.reset(pCopy);
    VESK_CHECK_CALL(nResult, "DuplicateNodeEx", nResult);
    // The copy is a root of its own: its parent lives in the tree deleted below.
    pEncryptedContentCopy->Parent = NULL;
    // A constructed [0] without chunks holds no content; its length may still count the
    // end-of-contents octets of an indefinite form.
    if (!IsPrimitiveTag(pEncryptedContentCopy->Tag) && pEncryptedContentCopy->vetNodes.empty()) {
      pEncryptedContentCopy->ValueLength = 0;
    }
  }

  HandOutFields(&fields, ppbyRid, pnRidLength, ppbyEncryptedKey, pnEncryptedKeyLength,
                ppszKeyEncryptionAlgOid, pnKeyEncryptionAlgOidLength, ppszContentEncryptionAlgOid,
                pnContentEncryptionAlgOidLength, ppbyParam, pnParamLength);
  if (NULL != ppEncryptedContentNode) *ppEncryptedContentNode = pEncryptedContentCopy.release();
  return VESK_OK;
}

VESK_RESULT DecodeEnvelopeData(const char* pszOperation, const char* pszReason,
                               unsigned char* pbyDerCMSEnvelope, int nDerCMSEnvelopeSize,
                               EnvelopeParts* pParts) {
  unsigned char *pbyRid = NULL, *pbyEncryptedKey = NULL, *pbyEncryptedContent = NULL;
  unsigned char* pbyParam = NULL;
  char *pszKeyEncryptionAlgOid = NULL, *pszContentEncryptionAlgOid = NULL;
  const VESK_RESULT nResult = Decode_CMSEnvelopeData(
      pbyDerCMSEnvelope, nDerCMSEnvelopeSize, &pbyRid, &pParts->nRidLength, &pbyEncryptedKey,
      &pParts->nEncryptedKeyLength, &pbyEncryptedContent, &pParts->nEncryptedContentLength,
      &pszKeyEncryptionAlgOid, &pParts->nKeyEncryptionAlgOidLength, &pszContentEncryptionAlgOid,
      &pParts->nContentEncryptionAlgOidLength, &pbyParam, &pParts->nParamLength);
  pParts->rid.reset(pbyRid);
  pParts->encryptedKey.reset(pbyEncryptedKey);
  pParts->encryptedContent.reset(pbyEncryptedContent);
  pParts->keyEncryptionAlgOid.reset(pszKeyEncryptionAlgOid);
  pParts->contentEncryptionAlgOid.reset(pszContentEncryptionAlgOid);
  pParts->param.reset(pbyParam);
  VESK_CHECK_OP_STEP_AS(pszOperation, VESK_OK != nResult, "Decode_CMSEnvelopeData", nResult,
                        pszReason);
  return VESK_OK;
}

VESK_RESULT DecodeEnvelopeFile(const char* pszOperation, FILE* fpCMSEnvelope,
                               EnvelopeParts* pParts) {
  unsigned char *pbyRid = NULL, *pbyEncryptedKey = NULL, *pbyParam = NULL;
  char *pszKeyEncryptionAlgOid = NULL, *pszContentEncryptionAlgOid = NULL;
  NodeEx* pNode = NULL;
  const VESK_RESULT nResult = Decode_CMSEnvelopeFile(
      fpCMSEnvelope, &pbyRid, &pParts->nRidLength, &pbyEncryptedKey,
      &pParts->nEncryptedKeyLength, &pNode, &pszKeyEncryptionAlgOid,
      &pParts->nKeyEncryptionAlgOidLength, &pszContentEncryptionAlgOid,
      &pParts->nContentEncryptionAlgOidLength, &pbyParam, &pParts->nParamLength);
  pParts->rid.reset(pbyRid);
  pParts->encryptedKey.reset(pbyEncryptedKey);
  pParts->encryptedContentNode.reset(pNode);
  pParts->keyEncryptionAlgOid.reset(pszKeyEncryptionAlgOid);
  pParts->contentEncryptionAlgOid.reset(pszContentEncryptionAlgOid);
  pParts->param.reset(pbyParam);
  VESK_CHECK_OP_STEP_AS(pszOperation, VESK_OK != nResult, "Decode_CMSEnvelopeFile", nResult,
                        "nResult != VESK_OK");
  return VESK_OK;
}
