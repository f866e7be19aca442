// SignedDataReader.h: what the toolkit's signature verifiers read from a PKCS#7 SignedData,
// beyond the outputs of ParsePKCS7Signature, and the check of its signed attributes. Internal
// to the toolkit; PKCS7SignedDataOperations.cpp holds both.
//
// A message is read strictly (DerReader.h): the outer content type is signedData
// (1.2.840.113549.1.7.2) or SM signedData (1.2.156.10197.6.1.4.2.2) in every signature form,
// every element has the tag its place calls for, nothing follows the outermost element, r and
// s are INTEGERs below the curve order, and the signer's certificate is the one of the
// message's certificates that the first SignerInfo's issuerAndSerialNumber names.
#ifndef VESK_DURURIVE_SIGNED_DATA_READER_H
#define VESK_DURURIVE_SIGNED_DATA_READER_H

#include <stdio.h>

#include "OperationHelpers.h"
#include "VeskResultCodes.h"

// Which pieces a reader copies out (the signer's certificate is always chosen and checked).
struct SignedDataRequest {
  bool bCert = false;
  bool bSignature = false;
  bool bContent = false;  // memory messages only; a file message gives the content's position
  bool bDigestAlgOid = false;
  bool bDigestEncryptionAlgOid = false;
  bool bSignedAttributes = false;
  bool bUnsignedAttributes = false;
  bool bContentType = false;
};

// What a verifier reads: the signer's certificate, the signature, the content, the digest OID,
// the signed attributes and the content type.
inline SignedDataRequest VerifierRequest() {
  SignedDataRequest request;
  request.bCert = true;
  request.bSignature = true;
  request.bContent = true;
  request.bDigestAlgOid = true;
  request.bSignedAttributes = true;
  request.bContentType = true;
  return request;
}

// The pieces of a SignedData; each is filled only when asked for.
struct SignedDataMessage {
  // The DER of the signer's certificate as the message holds it; NULL when the message holds
  // no certificates.
  ByteArray cert;
  int nCertSize = 0;
  // 64 bytes r || s for the SM2 forms, the OCTET STRING's value for RSA.
  ByteArray signature;
  int nSignatureSize = 0;
  bool bAttached = false;
  // Attached content: copied (memory messages) and where it lies in the source.
  ByteArray content;
  int nContentSize = 0;
  long long llContentOffset = 0;
  TextArray digestAlgOid;
  int nDigestAlgOidLength = 0;
  TextArray digestEncryptionAlgOid;
  int nDigestEncryptionAlgOidLength = 0;
  // The whole signed [0] and unsigned [1] attribute TLVs; NULL when absent.
  ByteArray signedAttributes;
  int nSignedAttributesSize = 0;
  ByteArray unsignedAttributes;
  int nUnsignedAttributesSize = 0;
  // The content octets of the contentInfo's content type (the type of what was signed).
  ByteArray contentType;
  int nContentTypeSize = 0;
};

// ReadSignedDataMemory reads a SignedData of nSize bytes, writing the step lines of
// ParsePKCS7Signature. Results as ParsePKCS7Signature's.
[[nodiscard]] VESK_RESULT ReadSignedDataMemory(const unsigned char* pbyPKCS7, int nSize,
                                               const SignedDataRequest& request,
                                               SignedDataMessage* pMessage);

// ReadSignedDataFile reads an attached SignedData from a file, without loading the content,
// writing the step lines of ParsePKCS7AttachedSignatureFile. The file position is restored.
// Results as ParsePKCS7AttachedSignatureFile's.
[[nodiscard]] VESK_RESULT ReadSignedDataFile(FILE* fpPKCS7File, const SignedDataRequest& request,
                                             SignedDataMessage* pMessage);

// CheckSignedAttributes checks the signed attributes of a message (the whole [0] TLV) against
// the digest of its content and its content type, with the step lines of pszOperation, and
// hands out the bytes that the signature covers: the DER SET OF the attributes (tag 31 in
// place of A0). Every attribute must be SEQUENCE { OBJECT IDENTIFIER, SET of at least one
// value }; exactly one messageDigest (one OCTET STRING) and one contentType (one OBJECT
// IDENTIFIER) must be there. Returns VESK_OK; VESK_ERR_PKCS7_INVALID for attributes of another
// shape, a missing or repeated messageDigest or contentType; nMismatch when the messageDigest
// is not the content's digest or the contentType not the content's type (the signature does not
// cover this content); VESK_ERR_FAILED when memory runs out.
[[nodiscard]] VESK_RESULT CheckSignedAttributes(const char* pszOperation,
                                                const SignedDataMessage& message,
                                                const unsigned char* pbyDigest, int nDigestSize,
                                                VESK_RESULT nMismatch, ByteArray* pSignedBytes,
                                                int* pnSignedBytesSize);

#endif  // VESK_DURURIVE_SIGNED_DATA_READER_H
