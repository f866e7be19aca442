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

  NodeEx* pNode_contentType = new (std::nothrow) NodeEx();
  VESK_CHECK_STEP(NULL == pNode_contentType, "new NodeEx(pNode_contentType)", VESK_ERR_FAILED);
  pNode_contentType->Tag = kTagObjectIdentifier;
  pNode_contentType->ValueLength = static_cast<uint64_t>(nValueLength);
  pNode_contentType->ValueSize = static_cast<uint64_t>(nValueLength);
  pNode_contentType->Value = pbyValueOwner.release();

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

  NodeEx* pNode_contentEncryptionAlgorithm = new (std::nothrow) NodeEx();
  VESK_CHECK_STEP(NULL == pNode_contentEncryptionAlgorithm,
                  "new NodeEx(pNode_contentEncryptionAlgorithm)", VESK_ERR_FAILED);
  pNode_contentEncryptionAlgorithm->Tag = kTagSequence;
  pNode_contentEncryptionAlgorithm->ValueLength = static_cast<uint64_t>(nValueLength);
  pNode_contentEncryptionAlgorithm->ValueSize = static_cast<uint64_t>(nValueLength);
  pNode_contentEncryptionAlgorithm->Value = pbyValueOwner.release();

  *ppNode = pNode_contentEncryptionAlgorithm;
  return VESK_OK;
}
