// SMFileCertOperations.cpp: the SM2 key container, the key pair opened from it, the certificate
// getters and the EC private-key encoder.
#include "SMFileCertOperations.h"

// First: libcrypto's object header defines macros named like some of the system's constants.
#include "sm_objects.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "CMSEnvelopeOperations.h"
#include "DataEncryption.h"
#include "CertificateOperations.h"
#include "CertificateReading.h"
#include "Misc.h"
#include "OperationHelpers.h"
#include "TraceStep.h"
#include "wiped_memory.h"
#include "ossl_ptr.h"
#include "sm2.h"

// ---- ASN.1 items ----

ASN1_SEQUENCE(SM2_PRIVATE_DATA) = {
    ASN1_SIMPLE(SM2_PRIVATE_DATA, dataID, ASN1_OBJECT),
    ASN1_SIMPLE(SM2_PRIVATE_DATA, dataEncryptedAlg, ASN1_OBJECT),
    ASN1_SIMPLE(SM2_PRIVATE_DATA, encryptedSM2PrivateKey, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2_PRIVATE_DATA)
IMPLEMENT_ASN1_FUNCTIONS(SM2_PRIVATE_DATA)

ASN1_SEQUENCE(SM2_PUBLIC_DATA) = {
    ASN1_SIMPLE(SM2_PUBLIC_DATA, dataID, ASN1_OBJECT),
    ASN1_SIMPLE(SM2_PUBLIC_DATA, SM2Certificate, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2_PUBLIC_DATA)
IMPLEMENT_ASN1_FUNCTIONS(SM2_PUBLIC_DATA)

ASN1_SEQUENCE(SM2_PFX) = {
    ASN1_SIMPLE(SM2_PFX, version, ASN1_INTEGER),
    ASN1_SIMPLE(SM2_PFX, privateData, SM2_PRIVATE_DATA),
    ASN1_SIMPLE(SM2_PFX, publicData, SM2_PUBLIC_DATA),
} ASN1_SEQUENCE_END(SM2_PFX)
IMPLEMENT_ASN1_FUNCTIONS(SM2_PFX)

namespace {

using cryptoext::Asn1ObjectPtr;
using cryptoext::Asn1OctetStringPtr;
using cryptoext::BioPtr;
using cryptoext::BnPtr;
using cryptoext::PkeyPtr;
using cryptoext::WipedBuffer;
using cryptoext::X509Ptr;
using Asn1IntegerPtr = cryptoext::OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using PrivateDataPtr = cryptoext::OsslPtr<SM2_PRIVATE_DATA, SM2_PRIVATE_DATA_free>;
using PublicDataPtr = cryptoext::OsslPtr<SM2_PUBLIC_DATA, SM2_PUBLIC_DATA_free>;
using SM2PFXPtr = cryptoext::OsslPtr<SM2_PFX, SM2_PFX_free>;
using Bytes = std::unique_ptr<unsigned char[]>;

// The same field size as a size_t, used only for the coordinate arrays in PublicKeyXYOf; the int
// SM2_KEY_FIELD_SIZE is what every size output and size check uses.
constexpr size_t kKeyFieldSize = SM2_KEY_FIELD_SIZE;

// Reads a certificate from bytes, PEM or strict DER as ReadX509PemOrDer reads them,
// writing the step lines of pszOperation.
[[nodiscard]] VESK_RESULT ReadCertificate(const char* pszOperation, const unsigned char* pbyCert,
                                          int nCertSize, X509Ptr* pCert) {
  // A negative size would make the memory stream measure the bytes with strlen.
  BioPtr pBioCert(NULL != pbyCert && nCertSize > 0 ? BIO_new_mem_buf(pbyCert, nCertSize) : NULL);
  // A NULL certificate or a size of 0 or less never reaches the stream, so those inputs fail here
  // with VESK_ERR_FAILED under the "BIO_new_mem_buf" step, not as an invalid argument.
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == pBioCert, "BIO_new_mem_buf", VESK_ERR_FAILED);
  // The stream is only read here, and it is freed when this function returns; the certificate's
  // owner frees it on every return except the hand-over below.
  X509Ptr pX509Cert(ReadX509PemOrDer(pBioCert.get(), NULL));
  // Both PEM and DER inputs report a failed read under the one step name "d2i_X509_bio".
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == pX509Cert, "d2i_X509_bio", VESK_ERR_FAILED);
  *pCert = std::move(pX509Cert);
  // *pCert is written only on success, so a caller's owner stays empty after any failure.
  return VESK_OK;
}

// Opens a container: its certificate bytes and the private key decrypted under the PIN, which
// must be 32 bytes. Writes the step lines of pszOperation.
[[nodiscard]] VESK_RESULT OpenContainer(const char* pszOperation, const unsigned char* pbySM2PFX,
                                        int nSM2PFXSize, const char* pszPin,
                                        WipedBuffer<>* pPrivateKey, Bytes* pCert, int* pnCertSize) {
  // ParseSM2PFX writes these four outputs only on success, so they stay NULL and 0 when it fails.
  unsigned char* pbyEncryptedKey = NULL;
  int nEncryptedKeySize = 0;
  unsigned char* pbyCert = NULL;
  int nCertSize = 0;
  // Both output pairs are given, so ParseSM2PFX copies both the encrypted key and the certificate.
  VESK_RESULT nResult = ParseSM2PFX(pbySM2PFX, nSM2PFXSize, &pbyEncryptedKey, &nEncryptedKeySize,
                                    &pbyCert, &nCertSize);
  // The owners are made before the result is checked, so both copies are freed on every return
  // from here on unless they are handed out at the end.
  Bytes pEncryptedKey(pbyEncryptedKey);
  Bytes pCertOwner(pbyCert);
  // The parser's own code is passed on, so a decode failure keeps VESK_ERR_SM2PFX_DECODE.
  VESK_CHECK_OP_CALL(pszOperation, nResult, "ParseSM2PFX", nResult);

  // The decrypted key is taken into a wiping owner only when the decryption reports success.
  unsigned char* pbyPrivateKey = NULL;
  int nPrivateKeySize = 0;
  // The PIN is passed as it stands; its length requirement is enforced by SM4DecryptByPin, not
  // here.
  nResult = SM4DecryptByPin(pbyEncryptedKey, nEncryptedKeySize, pszPin, &pbyPrivateKey,
                            &nPrivateKeySize);
  // The decrypted size comes from the padding, a value of the decryption under the PIN: the
  // buffer is wiped over the encrypted key's size, which the plain text never exceeds, and
  // the decrypted size is looked at only by the check below.
  WipedBuffer<> decrypted;
  // Only a successful decryption's buffer is adopted; a size of the encrypted key that is 0 or
  // less gives a wipe length of 0.
  if (VESK_OK == nResult) {
    // The wipe length comes from the encrypted key, whose size is public, rather than from
    // nPrivateKeySize, which depends on the decrypted padding.
    decrypted.reset(pbyPrivateKey, nEncryptedKeySize > 0 ? static_cast<size_t>(nEncryptedKeySize)
                                                         : 0);
  }
  // Every failure of the decryption is the PIN's, whatever the cipher's own code.
  VESK_CHECK_OP_CALL(pszOperation, nResult, "SM4DecryptByPin", VESK_ERR_SM2PFX_DECRYPT);
  // The padding check alone lets about 1 wrong PIN in 257 through, always with a result of
  // 48 - padding bytes: a key of any other size than 32 is a wrong PIN.
  VESK_CHECK_OP_STEP(pszOperation, SM2_KEY_FIELD_SIZE != nPrivateKeySize,
                     "Check private key size", VESK_ERR_SM2PFX_DECRYPT);
  // The key is the 32 bytes checked; what follows them in the buffer is the padding.
  WipedBuffer<> privateKey;
  // Ownership moves from decrypted to privateKey, so the block is freed once; privateKey.size()
  // becomes the key field size, which DecryptSM2PFX and DecryptKeyPairFromSM2PFX hand out as the
  // key's size.
  privateKey.reset(decrypted.release(), SM2_KEY_FIELD_SIZE);

  *pPrivateKey = std::move(privateKey);
  *pCert = std::move(pCertOwner);
  *pnCertSize = nCertSize;
  // All three outputs are written only after every check passed; any failure leaves the caller's
  // variables as they were.
  return VESK_OK;
}

// Hands out the DER that pszEncoder wrote into a library buffer as an array-new copy.
[[nodiscard]] VESK_RESULT HandOverLibraryDer(const char* pszOperation, unsigned char* pbyDer,
                                             int nDerSize, unsigned char** ppbyOut,
                                             int* pnOutSize) {
  // Every caller has already checked that nDerSize is positive, so the cast to size_t cannot wrap.
  unsigned char* pbyCopy = NewCopy(pbyDer, static_cast<size_t>(nDerSize));
  // The library buffer is freed with the library's allocator whether or not the copy succeeded, so
  // neither path leaks it; the copy handed out is for delete[].
  OPENSSL_free(pbyDer);
  // On failure the outputs are left untouched.
  VESK_CHECK_OP_STEP(pszOperation, NULL == pbyCopy, "New memory", VESK_ERR_FAILED);
  *ppbyOut = pbyCopy;
  *pnOutSize = nDerSize;
  return VESK_OK;
}

// Wipes the content of a leaf that holds a private key, before its tree is deleted.
void WipeLeaf(NodeEx* pNode) {
  // Only the content bytes are zeroed; the node and its buffer are freed later by whoever owns the
  // tree. A NULL node or a node without content does nothing.
  if (NULL != pNode && NULL != pNode->Value) OPENSSL_cleanse(pNode->Value, pNode->ValueSize);
}

// Tag octets of the ECPrivateKey tree: INTEGER for both the version and d, BIT STRING for the
// public point.
constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagBitString = 0x03;
// Constructed context-specific tags: [0] wraps the curve's OID and [1] wraps the public key's BIT
// STRING.
constexpr unsigned char kTagContext0 = 0xA0;
constexpr unsigned char kTagContext1 = 0xA1;
// Constructed SEQUENCE tag of the outer ECPrivateKey node.
constexpr unsigned char kTagSequence = ASN1_TAG_C_SEQUENCE;
// First octet of the point in the BIT STRING, placed right after the unused-bits octet.
constexpr unsigned char kUncompressedPoint = 0x04;

}  // namespace

// ---- Records ----

VESK_RESULT CreateSM2PrivateData(const char* pszDataID, const char* pszEncryptedAlg,
                                 const unsigned char* pbyEncryptedKey,
                                 unsigned int nEncryptedKeySize,
                                 SM2_PRIVATE_DATA_st** ppstPrivateData) {
  // The library would take a size above INT_MAX as negative and measure the bytes with strlen.
  VESK_CHECK_STEP(NULL == pszDataID || NULL == pszEncryptedAlg || NULL == ppstPrivateData ||
                      (NULL == pbyEncryptedKey && nEncryptedKeySize > 0) ||
                      nEncryptedKeySize > INT_MAX,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  // With its second argument set to 1, OBJ_txt2obj accepts only dotted numeric OIDs, so a short or
  // long name fails here.
  Asn1ObjectPtr pstDataID(OBJ_txt2obj(pszDataID, 1));
  VESK_CHECK_STEP_SSL(NULL == pstDataID, "OBJ_txt2obj", VESK_ERR_FAILED);
  // Same numeric-only parsing for the algorithm identifier.
  Asn1ObjectPtr pstDataEncryptedAlg(OBJ_txt2obj(pszEncryptedAlg, 1));
  VESK_CHECK_STEP_SSL(NULL == pstDataEncryptedAlg, "OBJ_txt2obj", VESK_ERR_FAILED);

  // The owner frees the octet string if any later step fails.
  Asn1OctetStringPtr pstEncryptedSM2PrivateKey(ASN1_OCTET_STRING_new());
  VESK_CHECK_STEP_SSL(NULL == pstEncryptedSM2PrivateKey, "ASN1_OCTET_STRING_new",
                      VESK_ERR_FAILED);
  // The cast cannot overflow because sizes above INT_MAX were refused; a size of 0 gives an empty
  // OCTET STRING.
  const int nResult = ASN1_OCTET_STRING_set(pstEncryptedSM2PrivateKey.get(),
                                            NonNullInput(pbyEncryptedKey),
                                            static_cast<int>(nEncryptedKeySize));
  VESK_CHECK_STEP_SSL(1 != nResult, "ASN1_OCTET_STRING_set", VESK_ERR_FAILED);

  // Nothing can fail after this allocation, so the record needs no owner before it is handed out.
  SM2_PRIVATE_DATA* pstPrivateData = SM2_PRIVATE_DATA_new();
  VESK_CHECK_STEP_SSL(NULL == pstPrivateData, "SM2_PRIVATE_DATA_new", VESK_ERR_FAILED);
  // The new record comes with empty fields of its own: replace them by the objects made above.
  ASN1_OBJECT_free(pstPrivateData->dataID);
  // Each release moves an object into the record, which then frees it with the record; the owners
  // no longer do.
  pstPrivateData->dataID = pstDataID.release();
  ASN1_OBJECT_free(pstPrivateData->dataEncryptedAlg);
  pstPrivateData->dataEncryptedAlg = pstDataEncryptedAlg.release();
  ASN1_OCTET_STRING_free(pstPrivateData->encryptedSM2PrivateKey);
  pstPrivateData->encryptedSM2PrivateKey = pstEncryptedSM2PrivateKey.release();

  *ppstPrivateData = pstPrivateData;
  // The caller owns the record and frees it with SM2_PRIVATE_DATA_free, or passes it to
  // CreateSM2PFX.
  return VESK_OK;
}

// Builds the public record the same way as CreateSM2PrivateData: a numeric OID and the certificate
// bytes as an OCTET STRING.
VESK_RESULT CreateSM2PublicData(const char* pszDataID, const unsigned char* pbyCert,
                                unsigned int nCertSize, SM2_PUBLIC_DATA_st** ppstPublicData) {
  // An empty certificate (NULL with size 0) passes this check and gives an empty OCTET STRING.
  VESK_CHECK_STEP(NULL == pszDataID || NULL == ppstPublicData ||
                      (NULL == pbyCert && nCertSize > 0) || nCertSize > INT_MAX,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  Asn1ObjectPtr pstDataID(OBJ_txt2obj(pszDataID, 1));
  VESK_CHECK_STEP_SSL(NULL == pstDataID, "OBJ_txt2obj", VESK_ERR_FAILED);

  Asn1OctetStringPtr pstSM2Certificate(ASN1_OCTET_STRING_new());
  VESK_CHECK_STEP_SSL(NULL == pstSM2Certificate, "ASN1_OCTET_STRING_new", VESK_ERR_FAILED);
  const int nResult = ASN1_OCTET_STRING_set(pstSM2Certificate.get(), NonNullInput(pbyCert),
                                            static_cast<int>(nCertSize));
  VESK_CHECK_STEP_SSL(1 != nResult, "ASN1_OCTET_STRING_set", VESK_ERR_FAILED);

  // No failure can follow this allocation, so the raw pointer is enough.
  SM2_PUBLIC_DATA* pstPublicData = SM2_PUBLIC_DATA_new();
  VESK_CHECK_STEP_SSL(NULL == pstPublicData, "SM2_PUBLIC_DATA_new", VESK_ERR_FAILED);
  ASN1_OBJECT_free(pstPublicData->dataID);
  pstPublicData->dataID = pstDataID.release();
  ASN1_OCTET_STRING_free(pstPublicData->SM2Certificate);
  pstPublicData->SM2Certificate = pstSM2Certificate.release();

  *ppstPublicData = pstPublicData;
  return VESK_OK;
}

// The records are taken by reference so that this function can set the caller's pointers to NULL
// once it owns them; on any failure they stay set and the caller still owns both.
VESK_RESULT CreateSM2PFX(long nVersion, SM2_PRIVATE_DATA_st*& pstPrivateData,
                         SM2_PUBLIC_DATA_st*& pstPublicData, SM2_PFX_st** ppstSM2PFX) {
  // All three pointers must be set; ownership of neither record moves when this check fails.
  VESK_CHECK_STEP(NULL == pstPrivateData || NULL == pstPublicData || NULL == ppstSM2PFX,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  Asn1IntegerPtr pstVersion(ASN1_INTEGER_new());
  VESK_CHECK_STEP_SSL(NULL == pstVersion, "ASN1_INTEGER_new", VESK_ERR_FAILED);
  // ASN1_INTEGER_set takes a long, so any nVersion value is representable here.
  const int nResult = ASN1_INTEGER_set(pstVersion.get(), nVersion);
  VESK_CHECK_STEP_SSL(1 != nResult, "ASN1_INTEGER_set", VESK_ERR_FAILED);

  // Nothing can fail after this point, so both records move into the container together.
  SM2_PFX* pstSM2PFX = SM2_PFX_new();
  VESK_CHECK_STEP_SSL(NULL == pstSM2PFX, "SM2_PFX_new", VESK_ERR_FAILED);
  ASN1_INTEGER_free(pstSM2PFX->version);
  pstSM2PFX->version = pstVersion.release();
  SM2_PRIVATE_DATA_free(pstSM2PFX->privateData);
  // The container takes the record and the caller's pointer is cleared, which is how
  // EncapsulateSM2PFX learns of the move.
  pstSM2PFX->privateData = pstPrivateData;
  pstPrivateData = NULL;
  SM2_PUBLIC_DATA_free(pstSM2PFX->publicData);
  pstSM2PFX->publicData = pstPublicData;
  // Both caller pointers are now NULL; the caller must free only the container.
  pstPublicData = NULL;

  *ppstSM2PFX = pstSM2PFX;
  return VESK_OK;
}

// ---- Container ----

VESK_RESULT EncapsulateSM2PFX(const unsigned char* pbyCert, int nCertSize,
                              const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                              const char* pszPin, unsigned char** ppbySM2PFX, int* pnSM2PFXSize) {
  // Missing bytes of a positive size would put stale memory into the file, and a negative size
  // would become a strlen that stops at the first zero byte.
  VESK_CHECK_STEP(NULL == pbyCert || nCertSize <= 0 || NULL == pbyPrivateKey ||
                      nPrivateKeySize <= 0 || NULL == pszPin || NULL == ppbySM2PFX ||
                      NULL == pnSM2PFXSize,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  // Output of CreateSM2PublicData, which writes it only on success.
  SM2_PUBLIC_DATA* pstPublicData = NULL;
  // The cast is exact because nCertSize was checked to be positive.
  VESK_RESULT nResult = CreateSM2PublicData(SM2_PFX_DATA_OID, pbyCert,
                                            static_cast<unsigned int>(nCertSize), &pstPublicData);
  // Wrapped before the result check, so the record is freed on any failure until the container
  // takes it.
  PublicDataPtr pPublicData(pstPublicData);
  // The callee's own code is passed on.
  VESK_CHECK_CALL(nResult, "CreateSM2PublicData", nResult);

  // Buffer written by SM4EncryptByPin, owned by pEncryptedKey from the next line on.
  unsigned char* pbyEncryptedKey = NULL;
  int nEncryptedKeySize = 0;
  // SM4EncryptByPin only reads the plain bytes.
  nResult = SM4EncryptByPin(const_cast<unsigned char*>(pbyPrivateKey), nPrivateKeySize, pszPin,
                            &pbyEncryptedKey, &nEncryptedKeySize);
  // The encrypted key is only copied into the private record, so this owner frees it on every
  // return, success included.
  Bytes pEncryptedKey(pbyEncryptedKey);
  VESK_CHECK_CALL(nResult, "SM4EncryptByPin", nResult);

  SM2_PRIVATE_DATA* pstPrivateData = NULL;
  // The record's data ID is the same OID as the public record's; the algorithm OID names SM4 in
  // CBC mode.
  nResult = CreateSM2PrivateData(SM2_PFX_DATA_OID, SM2_PFX_SM4_CBC_OID, pbyEncryptedKey,
                                 static_cast<unsigned int>(nEncryptedKeySize), &pstPrivateData);
  // Owned here until CreateSM2PFX moves it into the container.
  PrivateDataPtr pPrivateData(pstPrivateData);
  VESK_CHECK_CALL(nResult, "CreateSM2PrivateData", nResult);

  SM2_PFX* pstSM2PFX = NULL;
  // The raw pointers, not the owners, are passed, so CreateSM2PFX can clear them when it takes the
  // records.
  nResult = CreateSM2PFX(SM2_PFX_VERSION, pstPrivateData, pstPublicData, &pstSM2PFX);
  // On success the container owns both records (the two pointers are then NULL).
  if (NULL == pstPrivateData) (void)pPrivateData.release();
  // Each owner is released only if its pointer was cleared; when CreateSM2PFX fails, neither is
  // cleared and both owners still free their records.
  if (NULL == pstPublicData) (void)pPublicData.release();
  // On failure this owns NULL; on success it frees the container, and with it both records, when
  // the function returns.
  SM2PFXPtr pSM2PFX(pstSM2PFX);
  VESK_CHECK_CALL(nResult, "CreateSM2PFX", nResult);

  unsigned char* pbySM2PFXData = NULL;
  // With the output pointer NULL, the i2d encoder allocates a buffer of the encoded size and
  // returns that size.
  const int nSM2PFXDataSize = i2d_SM2_PFX(pSM2PFX.get(), &pbySM2PFXData);
  VESK_CHECK_STEP_SSL(nSM2PFXDataSize <= 0, "i2d_SM2_PFX", VESK_ERR_FAILED);
  // The library buffer is replaced by an array-new copy, so callers free every output of this file
  // with delete[].
  return HandOverLibraryDer(__func__, pbySM2PFXData, nSM2PFXDataSize, ppbySM2PFX, pnSM2PFXSize);
}

// Either output pair may be NULL to skip that part; with both NULL the call only checks that the
// bytes decode as a container.
VESK_RESULT ParseSM2PFX(const unsigned char* pbySM2PFX, int nSM2PFXSize,
                        unsigned char** ppbyEncryptedKey, int* pnEncryptedKeySize,
                        unsigned char** ppbyCert, int* pnCertSize) {
  // A requested pointer output must come with its size output; the reverse is not required.
  VESK_CHECK_STEP((NULL != ppbyEncryptedKey && NULL == pnEncryptedKeySize) ||
                      (NULL != ppbyCert && NULL == pnCertSize),
                  "Check parameter", VESK_ERR_INVALID_ARG);
  // The decoder must never see NULL bytes of a positive size, nor a negative size.
  const unsigned char* pbyIn = pbySM2PFX;
  // A NULL input or a size of 0 or less is treated as undecodable without calling the decoder.
  SM2PFXPtr pstSM2PFX(NULL != pbySM2PFX && nSM2PFXSize > 0
                          ? d2i_SM2_PFX(NULL, &pbyIn, nSM2PFXSize)
                          : NULL);
  // Every decode failure, including empty input, is reported as VESK_ERR_SM2PFX_DECODE, apart from
  // lack of memory later.
  VESK_CHECK_STEP(NULL == pstSM2PFX, "d2i_SM2_PFX", VESK_ERR_SM2PFX_DECODE);

  Bytes pEncryptedKey;
  int nEncryptedKeySize = 0;
  if (NULL != ppbyEncryptedKey) {
    // None of the template's fields is optional, so a decoded container always has both records
    // and their octet strings.
    const ASN1_OCTET_STRING* pstKey = pstSM2PFX->privateData->encryptedSM2PrivateKey;
    nEncryptedKeySize = ASN1_STRING_length(pstKey);
    // The copy is made from the decoded string, which is freed with the container when this
    // function returns.
    pEncryptedKey.reset(NewCopy(ASN1_STRING_get0_data(pstKey),
                                static_cast<size_t>(nEncryptedKeySize)));
    // Memory failure is VESK_ERR_FAILED, distinct from a decode failure.
    VESK_CHECK_STEP(NULL == pEncryptedKey, "New memory", VESK_ERR_FAILED);
  }
  Bytes pCert;
  int nCertSize = 0;
  if (NULL != ppbyCert) {
    const ASN1_OCTET_STRING* pstCert = pstSM2PFX->publicData->SM2Certificate;
    nCertSize = ASN1_STRING_length(pstCert);
    // The certificate is copied as stored; it is not parsed here.
    pCert.reset(NewCopy(ASN1_STRING_get0_data(pstCert), static_cast<size_t>(nCertSize)));
    VESK_CHECK_STEP(NULL == pCert, "New memory", VESK_ERR_FAILED);
  }

  // Outputs are written only after both copies succeeded, so a failed second copy frees the first
  // and leaves the caller's outputs unchanged.
  if (NULL != ppbyEncryptedKey) {
    *ppbyEncryptedKey = pEncryptedKey.release();
    *pnEncryptedKeySize = nEncryptedKeySize;
  }
  if (NULL != ppbyCert) {
    *ppbyCert = pCert.release();
    *pnCertSize = nCertSize;
  }
  // The caller owns both copies and frees them with delete[].
  return VESK_OK;
}

// Opens a container and hands out the raw private key and certificate; the key is checked here
// only by its size, while DecryptKeyPairFromSM2PFX also checks it against the certificate's public
// key.
VESK_RESULT DecryptSM2PFX(const unsigned char* pbySM2PFX, int nSM2PFXSize, const char* pszPin,
                          unsigned char** ppbyPrivateKey, int* pnPrivateKeySize,
                          unsigned char** ppbyCert, int* pnCertSize) {
  // Every output must be given; the container bytes themselves are checked by ParseSM2PFX.
  VESK_CHECK_STEP(NULL == pszPin || NULL == ppbyPrivateKey || NULL == pnPrivateKeySize ||
                      NULL == ppbyCert || NULL == pnCertSize,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  WipedBuffer<> privateKey;
  Bytes pCert;
  int nCertSize = 0;
  // The operation name is this function's, so the step lines of OpenContainer carry it.
  const VESK_RESULT nResult =
      OpenContainer(__func__, pbySM2PFX, nSM2PFXSize, pszPin, &privateKey, &pCert, &nCertSize);
  // OpenContainer already wrote the failing step, so its code is returned unchanged.
  if (VESK_OK != nResult) return nResult;

  *pnPrivateKeySize = static_cast<int>(privateKey.size());
  *ppbyPrivateKey = privateKey.release();
  *ppbyCert = pCert.release();
  *pnCertSize = nCertSize;
  // The private key was wiped-buffer memory; callers wipe it before freeing it.
  return VESK_OK;
}

// Opens the container, reads the X and Y coordinates of its certificate's key and keeps them only
// when they match the decrypted private key; everything lands in *pstKeyPair.
VESK_RESULT DecryptKeyPairFromSM2PFX(const unsigned char* pbySM2PFX, int nSM2PFXSize,
                                     const char* pszPin, SM2_KEY_PAIR_st* pstKeyPair) {
  // The fields of *pstKeyPair are written only on success, so its old contents survive any
  // failure.
  VESK_CHECK_STEP(NULL == pszPin || NULL == pstKeyPair, "Check parameter", VESK_ERR_INVALID_ARG);

  WipedBuffer<> privateKey;
  Bytes pCert;
  int nCertSize = 0;
  // Any failure of the container, including a wrong PIN caught by the size check, returns here
  // with OpenContainer's code.
  VESK_RESULT nResult =
      OpenContainer(__func__, pbySM2PFX, nSM2PFXSize, pszPin, &privateKey, &pCert, &nCertSize);
  if (VESK_OK != nResult) return nResult;

  unsigned char* pbyPublicKeyX = NULL;
  int nPublicKeyXSize = 0;
  unsigned char* pbyPublicKeyY = NULL;
  int nPublicKeyYSize = 0;
  // The coordinates come from the certificate stored in the same container.
  nResult = GetPublicKeyXYFromSM2Cert(pCert.get(), nCertSize, &pbyPublicKeyX, &nPublicKeyXSize,
                                      &pbyPublicKeyY, &nPublicKeyYSize);
  Bytes pPublicKeyX(pbyPublicKeyX);
  Bytes pPublicKeyY(pbyPublicKeyY);
  // Both coordinate buffers are owned before the check, so they are freed on every failing return.
  VESK_CHECK_CALL(nResult, "GetPublicKeyXYFromSM2Cert", nResult);

  // A wrong PIN, or a container whose key is not the certificate's, gives a d whose d G is not
  // the certificate's public key.
  nResult = CheckSM2PrivateKeyMatchesPublicKey(privateKey.get(),
                                               static_cast<int>(privateKey.size()), pbyPublicKeyX,
                                               nPublicKeyXSize, pbyPublicKeyY, nPublicKeyYSize);
  // Every failure of the comparison, whatever its own code, is reported as a failed decryption of
  // the container.
  VESK_CHECK_CALL(nResult, "CheckSM2PrivateKeyMatchesPublicKey", VESK_ERR_SM2PFX_DECRYPT);

  // The size is read before release moves the key out of privateKey.
  pstKeyPair->nPrivateKeySize = static_cast<int>(privateKey.size());
  // From here the key pair owns all three buffers; CleanupSM2KeyPair wipes the key and frees them.
  pstKeyPair->pbyPrivateKey = privateKey.release();
  pstKeyPair->pbyPublicKeyX = pPublicKeyX.release();
  pstKeyPair->nPublicKeyXSize = nPublicKeyXSize;
  pstKeyPair->pbyPublicKeyY = pPublicKeyY.release();
  pstKeyPair->nPublicKeyYSize = nPublicKeyYSize;
  return VESK_OK;
}

// Every pointer is set to NULL after it is freed, so a second call frees nothing twice; the size
// fields are left as they are.
void CleanupSM2KeyPair(SM2_KEY_PAIR_st* pstKeyPair) {
  if (NULL == pstKeyPair) return;
  if (NULL != pstKeyPair->pbyPrivateKey) {
    // The key is wiped over its recorded size only when that size is positive; it is freed either
    // way.
    if (pstKeyPair->nPrivateKeySize > 0) {
      OPENSSL_cleanse(pstKeyPair->pbyPrivateKey, static_cast<size_t>(pstKeyPair->nPrivateKeySize));
    }
    delete[] pstKeyPair->pbyPrivateKey;
    pstKeyPair->pbyPrivateKey = NULL;
  }
  // delete[] of a NULL coordinate does nothing, so a pair with only some buffers set is also
  // cleaned.
  delete[] pstKeyPair->pbyPublicKeyX;
  pstKeyPair->pbyPublicKeyX = NULL;
  delete[] pstKeyPair->pbyPublicKeyY;
  pstKeyPair->pbyPublicKeyY = NULL;
}

// Checks that d G, computed from the raw private key, is the point (X, Y) on the curve used by
// Sm2PrivateKeyMatchesPublicKey.
VESK_RESULT CheckSM2PrivateKeyMatchesPublicKey(const unsigned char* pbyPrivateKey,
                                               int nPrivateKeySize,
                                               const unsigned char* pbyPublicKeyX,
                                               int nPublicKeyXSize,
                                               const unsigned char* pbyPublicKeyY,
                                               int nPublicKeyYSize) {
  // All three inputs must be exactly one key field long; no other length is padded or trimmed.
  VESK_CHECK_STEP(NULL == pbyPrivateKey || NULL == pbyPublicKeyX || NULL == pbyPublicKeyY ||
                      SM2_KEY_FIELD_SIZE != nPrivateKeySize ||
                      SM2_KEY_FIELD_SIZE != nPublicKeyXSize ||
                      SM2_KEY_FIELD_SIZE != nPublicKeyYSize,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  // The key is checked in constant time: the range 1 <= d <= n - 1 and the comparison as
  // masks, d G by the curve's own comb. Only the answer is branched on.
  VESK_CHECK_STEP(1 != cryptoext::Sm2PrivateKeyMatchesPublicKey(pbyPrivateKey, pbyPublicKeyX,
                                                                pbyPublicKeyY),
                  "Check public key", VESK_ERR_FAILED);
  // Only a matching key reaches this return.
  return VESK_OK;
}

// ---- Certificate getters ----

namespace {

// X and Y of a certificate's EC (or SM2) public key as 32-byte fields, with the step lines of
// pszOperation.
[[nodiscard]] VESK_RESULT PublicKeyXYOf(const char* pszOperation, X509* pX509Cert,
                                        unsigned char** ppbyPublicKeyX, int* pnPublicKeyXSize,
                                        unsigned char** ppbyPublicKeyY, int* pnPublicKeyYSize) {
  // X509_get_pubkey returns a new reference to the key, which this owner releases; the certificate
  // itself is not freed here.
  PkeyPtr pEvpPublickey(X509_get_pubkey(pX509Cert));
  VESK_CHECK_OP_STEP_SSL(pszOperation, NULL == pEvpPublickey, "X509_get_pubkey", VESK_ERR_FAILED);
  // An SM2 certificate's key is a provider key of type "SM2" without a legacy EC_KEY; its
  // coordinates are read as key parameters.
  const bool bECKey = EVP_PKEY_is_a(pEvpPublickey.get(), "SM2") ||
                      EVP_PKEY_is_a(pEvpPublickey.get(), "EC");
  // Keys of any other type, RSA for one, are refused before any parameter is read.
  VESK_CHECK_OP_STEP(pszOperation, false == bECKey, "EVP_PKEY_is_a", VESK_ERR_FAILED);

  BIGNUM* pbnX = NULL;
  BIGNUM* pbnY = NULL;
  // Both coordinates are read before either result is checked, and each gets an owner at once, so
  // neither leaks when the other read fails.
  const int nResultX =
      EVP_PKEY_get_bn_param(pEvpPublickey.get(), OSSL_PKEY_PARAM_EC_PUB_X, &pbnX);
  BnPtr pBN_pubx(pbnX);
  const int nResultY =
      EVP_PKEY_get_bn_param(pEvpPublickey.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &pbnY);
  BnPtr pBN_puby(pbnY);
  VESK_CHECK_OP_STEP_SSL(pszOperation, 1 != nResultX || 1 != nResultY, "EVP_PKEY_get_bn_param",
                      VESK_ERR_FAILED);

  // The arrays are zeroed and one key field long; _SM2_GetBNBytes writes the coordinate into that
  // field.
  Bytes pbyPublicKeyX(NewZeroedArray<unsigned char>(kKeyFieldSize));
  VESK_CHECK_OP_STEP(pszOperation, NULL == pbyPublicKeyX, "New memory", VESK_ERR_FAILED);
  int nResult = cryptoext::_SM2_GetBNBytes(pBN_pubx.get(), pbyPublicKeyX.get());
  // A coordinate that cannot be written into the field fails with the step named after that
  // coordinate.
  VESK_CHECK_OP_STEP(pszOperation, 1 != nResult, "_SM2_GetBNBytes(PubKeyX)", VESK_ERR_FAILED);
  Bytes pbyPublicKeyY(NewZeroedArray<unsigned char>(kKeyFieldSize));
  VESK_CHECK_OP_STEP(pszOperation, NULL == pbyPublicKeyY, "New memory", VESK_ERR_FAILED);
  nResult = cryptoext::_SM2_GetBNBytes(pBN_puby.get(), pbyPublicKeyY.get());
  // The first array is still owned, so it is freed when the second one fails.
  VESK_CHECK_OP_STEP(pszOperation, 1 != nResult, "_SM2_GetBNBytes(PubKeyY)", VESK_ERR_FAILED);

  *ppbyPublicKeyX = pbyPublicKeyX.release();
  *pnPublicKeyXSize = SM2_KEY_FIELD_SIZE;
  *ppbyPublicKeyY = pbyPublicKeyY.release();
  *pnPublicKeyYSize = SM2_KEY_FIELD_SIZE;
  // The caller owns both arrays and frees them with delete[]; both sizes are the key field size.
  return VESK_OK;
}

}  // namespace

// Reads the certificate from PEM or DER bytes and returns its EC or SM2 point as two fixed-size
// coordinates.
VESK_RESULT GetPublicKeyXYFromSM2Cert(const unsigned char* pbyCert, int nCertSize,
                                      unsigned char** ppbyPublicKeyX, int* pnPublicKeyXSize,
                                      unsigned char** ppbyPublicKeyY, int* pnPublicKeyYSize) {
  VESK_CHECK_STEP(NULL == ppbyPublicKeyX || NULL == pnPublicKeyXSize || NULL == ppbyPublicKeyY ||
                      NULL == pnPublicKeyYSize,
                  "Check parameter", VESK_ERR_INVALID_ARG);
  X509Ptr pX509Cert;
  // Empty or unreadable bytes fail inside ReadCertificate with VESK_ERR_FAILED.
  const VESK_RESULT nCode = ReadCertificate(__func__, pbyCert, nCertSize, &pX509Cert);
  if (VESK_OK != nCode) return nCode;
  return PublicKeyXYOf(__func__, pX509Cert.get(), ppbyPublicKeyX, pnPublicKeyXSize, ppbyPublicKeyY,
                       pnPublicKeyYSize);
}

// Same as GetPublicKeyXYFromSM2Cert for a certificate already parsed; the caller keeps ownership
// of pX509Cert.
VESK_RESULT GetPublicKeyXYFromX509(X509* pX509Cert, unsigned char** ppbyPublicKeyX,
                                   int* pnPublicKeyXSize, unsigned char** ppbyPublicKeyY,
                                   int* pnPublicKeyYSize) {
  VESK_CHECK_STEP(NULL == pX509Cert || NULL == ppbyPublicKeyX || NULL == pnPublicKeyXSize ||
                      NULL == ppbyPublicKeyY || NULL == pnPublicKeyYSize,
                  "Check parameter", VESK_ERR_INVALID_ARG);
  return PublicKeyXYOf(__func__, pX509Cert, ppbyPublicKeyX, pnPublicKeyXSize, ppbyPublicKeyY,
                       pnPublicKeyYSize);
}

// Hands out the issuer name as the full DER of the Name, with its SEQUENCE tag and length.
VESK_RESULT GetIssuerFromCert(const unsigned char* pbyCert, int nCertSize,
                              unsigned char** ppbyIssuer, int* pnIssuerSize) {
  VESK_CHECK_STEP(NULL == ppbyIssuer || NULL == pnIssuerSize, "Check parameter",
                  VESK_ERR_INVALID_ARG);
  X509Ptr pX509Cert;
  const VESK_RESULT nCode = ReadCertificate(__func__, pbyCert, nCertSize, &pX509Cert);
  if (VESK_OK != nCode) return nCode;

  // The name belongs to the certificate and is freed with it, so it is not freed here.
  const X509_NAME* pX509IssuerName = X509_get_issuer_name(pX509Cert.get());
  VESK_CHECK_STEP_SSL(NULL == pX509IssuerName, "X509_get_issuer_name", VESK_ERR_FAILED);
  unsigned char* pbyASN1Issuer = NULL;
  // With a NULL output pointer, i2d_X509_NAME allocates the buffer and returns its size.
  const int nASN1IssuerSize = i2d_X509_NAME(pX509IssuerName, &pbyASN1Issuer);
  // Whatever was allocated is freed before the failure is reported.
  if (nASN1IssuerSize <= 0 || NULL == pbyASN1Issuer) {
    OPENSSL_free(pbyASN1Issuer);
    return VESK_STEP_FAILED_SSL("i2d_X509_NAME", VESK_ERR_FAILED,
                                "nASN1IssuerSize <= 0 || NULL == pbyASN1Issuer");
  }
  VESK_STEP_OK("i2d_X509_NAME");
  // The certificate is freed when this returns, after the name was copied into the output.
  return HandOverLibraryDer(__func__, pbyASN1Issuer, nASN1IssuerSize, ppbyIssuer, pnIssuerSize);
}

// Hands out the serial number as the full DER of an INTEGER, tag and length included, not only its
// content octets.
VESK_RESULT GetSerialNumberFromCert(const unsigned char* pbyCert, int nCertSize,
                                    unsigned char** ppbySerialNumber, int* pnSerialNumberSize) {
  VESK_CHECK_STEP(NULL == ppbySerialNumber || NULL == pnSerialNumberSize, "Check parameter",
                  VESK_ERR_INVALID_ARG);
  X509Ptr pX509Cert;
  const VESK_RESULT nCode = ReadCertificate(__func__, pbyCert, nCertSize, &pX509Cert);
  if (VESK_OK != nCode) return nCode;

  // The serial number belongs to the certificate and is not freed here.
  const ASN1_INTEGER* pIntegerSerialNumber = X509_get0_serialNumber(pX509Cert.get());
  VESK_CHECK_STEP_SSL(NULL == pIntegerSerialNumber, "X509_get_serialNumber", VESK_ERR_FAILED);
  unsigned char* pbyASN1SerialNumber = NULL;
  const int nASN1SerialNumberSize = i2d_ASN1_INTEGER(pIntegerSerialNumber, &pbyASN1SerialNumber);
  if (nASN1SerialNumberSize <= 0 || NULL == pbyASN1SerialNumber) {
    OPENSSL_free(pbyASN1SerialNumber);
    return VESK_STEP_FAILED_SSL("i2d_ASN1_INTEGER", VESK_ERR_FAILED,
                                "nASN1SerialNumberSize <= 0 || NULL == pbyASN1SerialNumber");
  }
  // Writes the success line for the encoding step that the failure branch above reports on.
  VESK_STEP_OK("i2d_ASN1_INTEGER");
  return HandOverLibraryDer(__func__, pbyASN1SerialNumber, nASN1SerialNumberSize,
                            ppbySerialNumber, pnSerialNumberSize);
}

// Hands out the content octets of the subject key identifier, without the DER tag and length that
// the issuer and serial getters keep.
VESK_RESULT GetSubjectKeyIDFromCert(const unsigned char* pbyCert, int nCertSize,
                                    unsigned char** ppbySubjectKeyID, int* pnSubjectKeyIDSize) {
  VESK_CHECK_STEP(NULL == ppbySubjectKeyID || NULL == pnSubjectKeyIDSize, "Check parameter",
                  VESK_ERR_INVALID_ARG);
  X509Ptr pX509Cert;
  const VESK_RESULT nCode = ReadCertificate(__func__, pbyCert, nCertSize, &pX509Cert);
  if (VESK_OK != nCode) return nCode;

  // A last position of -1 starts the search at the first extension, so the first such extension is
  // used; -1 is returned when there is none.
  const int nPosition = X509_get_ext_by_NID(pX509Cert.get(), NID_subject_key_identifier, -1);
  VESK_CHECK_STEP_SSL(-1 == nPosition, "X509_get_ext_by_NID", VESK_ERR_FAILED);
  X509_EXTENSION* pX509Extension = X509_get_ext(pX509Cert.get(), nPosition);
  VESK_CHECK_STEP_SSL(NULL == pX509Extension, "X509_get_ext", VESK_ERR_FAILED);

  // The extension's value is the DER of one OCTET STRING whose content is the identifier.
  const ASN1_OCTET_STRING* pstValue = X509_EXTENSION_get_data(pX509Extension);
  const unsigned char* pbyValue = ASN1_STRING_get0_data(pstValue);
  const int nValueSize = ASN1_STRING_length(pstValue);
  // The decoder advances pbyIn, which the check below compares with the value's end.
  const unsigned char* pbyIn = pbyValue;
  Asn1OctetStringPtr pstKeyID(NULL != pbyValue && nValueSize > 0
                                  ? d2i_ASN1_OCTET_STRING(NULL, &pbyIn, nValueSize)
                                  : NULL);
  // Bytes left after the OCTET STRING make the value invalid: the decoder must consume it exactly.
  VESK_CHECK_STEP_SSL(NULL == pstKeyID || pbyIn != pbyValue + nValueSize,
                      "d2i_ASN1_OCTET_STRING", VESK_ERR_FAILED);
  const int nKeyIDSize = ASN1_STRING_length(pstKeyID.get());
  // An empty identifier is refused rather than handed out as a zero-length buffer.
  VESK_CHECK_STEP(nKeyIDSize <= 0, "Check key identifier", VESK_ERR_FAILED);

  // The copy is made before pstKeyID frees the decoded string on return.
  unsigned char* pbyKeyID =
      NewCopy(ASN1_STRING_get0_data(pstKeyID.get()), static_cast<size_t>(nKeyIDSize));
  VESK_CHECK_STEP(NULL == pbyKeyID, "New memory", VESK_ERR_FAILED);
  *ppbySubjectKeyID = pbyKeyID;
  *pnSubjectKeyIDSize = nKeyIDSize;
  return VESK_OK;
}

// ---- EC private key ----

VESK_RESULT ConstructNode_ECPrivateKey(int nVersion, const char* pszCurveOID,
                                       const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                                       const unsigned char* pbyPublicKeyX, int nPublicKeyXSize,
                                       const unsigned char* pbyPublicKeyY, int nPublicKeyYSize,
                                       NodeEx** ppNode) {
  // The version is written as one INTEGER octet: 0..127 keep it a non-negative INTEGER.
  VESK_CHECK_STEP(nVersion < 0 || nVersion > 127 || NULL == ppNode || NULL == pbyPrivateKey ||
                      nPrivateKeySize <= 0 || nPublicKeyXSize < 0 || nPublicKeyYSize < 0 ||
                      (NULL == pbyPublicKeyX && nPublicKeyXSize > 0) ||
                      (NULL == pbyPublicKeyY && nPublicKeyYSize > 0) ||
                      static_cast<int64_t>(nPublicKeyXSize) + nPublicKeyYSize + 2 > INT_MAX,
                  "Check parameter", VESK_ERR_INVALID_ARG);

  // Each node is owned here until it becomes a child, so every early return frees what was built
  // so far.
  std::unique_ptr<NodeEx> pNode_version(NewNode(kTagInteger));
  VESK_CHECK_STEP(NULL == pNode_version, "new NodeEx(version)", VESK_ERR_FAILED);
  unsigned char* pbyVersion = NewZeroedArray<unsigned char>(1);
  VESK_CHECK_STEP(NULL == pbyVersion, "New memory", VESK_ERR_FAILED);
  // The range check at entry keeps this single octet a positive INTEGER, for example version 1 as
  // 01.
  pbyVersion[0] = static_cast<unsigned char>(nVersion);
  // From here the node holds the octet; it is not freed separately.
  SetOwnedContent(pNode_version.get(), pbyVersion, 1);

  // privateKey: the minimal INTEGER of d. A d with leading zero octets must lose them (one
  // zero stays for d = 0), else decoders that insist on DER refuse the INTEGER.
  int nFirst = 0;
  while (nFirst + 1 < nPrivateKeySize && 0 == pbyPrivateKey[nFirst]) ++nFirst;
  // Example: for d = 00 00 9F 01 the loop stops at 2, two digits remain, 0x9F has its top bit set,
  // and the value becomes 00 9F 01; for d = 00 00 the loop stops at 1 and the value is 00.
  const size_t nDigits = static_cast<size_t>(nPrivateKeySize - nFirst);
  const size_t nSignOctet = (pbyPrivateKey[nFirst] & 0x80) ? 1 : 0;
  // The array is zeroed, so the sign octet, when there is one, is already 0.
  unsigned char* pbyPrivateKeyValue = NewZeroedArray<unsigned char>(nSignOctet + nDigits);
  VESK_CHECK_STEP(NULL == pbyPrivateKeyValue, "New memory", VESK_ERR_FAILED);
  memcpy(pbyPrivateKeyValue + nSignOctet, pbyPrivateKey + nFirst, nDigits);
  std::unique_ptr<NodeEx> pNode_privateKey(NewNode(kTagInteger));
  // The value is not yet in a node, so it is wiped and freed by hand.
  if (NULL == pNode_privateKey) {
    OPENSSL_cleanse(pbyPrivateKeyValue, nSignOctet + nDigits);
    delete[] pbyPrivateKeyValue;
    return VESK_STEP_FAILED("new NodeEx(privateKey)", VESK_ERR_FAILED, "NULL == pNode_privateKey");
  }
  VESK_STEP_OK("new NodeEx(privateKey)");
  // The node now holds d, which from here is wiped through its leaf.
  SetOwnedContent(pNode_privateKey.get(), pbyPrivateKeyValue, nSignOctet + nDigits);
  // The leaf holding d is wiped on every way out but success (declared after every owner of
  // the trees, so it runs before they delete it).
  NodeEx* const pPrivateKeyLeaf = pNode_privateKey.get();
  bool bHandedOver = false;
  // The guard reads the flag through a pointer, so setting bHandedOver at the end disarms it.
  struct WipeUnlessHandedOver {
    NodeEx* pLeaf;
    const bool* pbHandedOver;
    ~WipeUnlessHandedOver() {
      if (!*pbHandedOver) WipeLeaf(pLeaf);
    }
  };
  // These owners are declared before the guard, so they are destroyed after it and the leaf is
  // still alive when it is wiped.
  std::unique_ptr<NodeEx> pNode_ECPrivateKey;
  std::unique_ptr<NodeEx> pNode_contex0, pNode_contex1, pNode_publicKey, pNode_curve;
  // pNode_privateKey was also declared before the guard, so d is wiped first on every failing
  // return, whichever owner holds the leaf then.
  WipeUnlessHandedOver wipeGuard{pPrivateKeyLeaf, &bHandedOver};

  NodeEx* pNode_OID = NULL;
  // Any node returned is owned before the result is checked, so it is freed even when the call
  // fails.
  const VESK_RESULT nResult = ConstructNode_ObjectIdentifier(pszCurveOID, &pNode_OID);
  pNode_curve.reset(pNode_OID);
  VESK_CHECK_CALL(nResult, "ConstructNode_ObjectIdentifier", nResult);

  pNode_contex0.reset(NewNode(kTagContext0));
  // The owner is released only after AddChild succeeded; on failure it still frees the OID node.
  VESK_CHECK_STEP(NULL == pNode_contex0 || !pNode_contex0->AddChild(pNode_curve.get()),
                  "new NodeEx(contex0)", VESK_ERR_FAILED);
  (void)pNode_curve.release();

  // Example: 32-byte X and Y give 66 octets, 00 04 X Y; the entry check keeps the sum within an
  // int.
  const size_t nPublicKeySize = 2 + static_cast<size_t>(nPublicKeyXSize) + nPublicKeyYSize;
  unsigned char* pbyPublicKeyValue = NewZeroedArray<unsigned char>(nPublicKeySize);
  VESK_CHECK_STEP(NULL == pbyPublicKeyValue, "New memory", VESK_ERR_FAILED);
  pbyPublicKeyValue[0] = 0x00;  // no unused bits
  pbyPublicKeyValue[1] = kUncompressedPoint;
  // Empty coordinates are skipped, so with both empty the BIT STRING holds only 00 04.
  if (nPublicKeyXSize > 0) memcpy(pbyPublicKeyValue + 2, pbyPublicKeyX, nPublicKeyXSize);
  if (nPublicKeyYSize > 0) {
    memcpy(pbyPublicKeyValue + 2 + nPublicKeyXSize, pbyPublicKeyY, nPublicKeyYSize);
  }
  pNode_publicKey.reset(NewNode(kTagBitString));
  // The buffer holds only public data, so it is freed without wiping.
  if (NULL == pNode_publicKey) {
    delete[] pbyPublicKeyValue;
    return VESK_STEP_FAILED("new NodeEx(publicKey)", VESK_ERR_FAILED, "NULL == pNode_publicKey");
  }
  VESK_STEP_OK("new NodeEx(publicKey)");
  SetOwnedContent(pNode_publicKey.get(), pbyPublicKeyValue, nPublicKeySize);

  pNode_contex1.reset(NewNode(kTagContext1));
  // As for [0], the BIT STRING moves into [1] only when AddChild succeeds.
  VESK_CHECK_STEP(NULL == pNode_contex1 || !pNode_contex1->AddChild(pNode_publicKey.get()),
                  "new NodeEx(contex1)", VESK_ERR_FAILED);
  (void)pNode_publicKey.release();

  pNode_ECPrivateKey.reset(NewNode(kTagSequence));
  // A failed allocation skips the loop and is reported by the check after it.
  bool bAdded = NULL != pNode_ECPrivateKey;
  // Each child moves into the SEQUENCE as soon as it is added.
  for (std::unique_ptr<NodeEx>* pChild :
       {&pNode_version, &pNode_privateKey, &pNode_contex0, &pNode_contex1}) {
    if (!bAdded) break;
    bAdded = pNode_ECPrivateKey->AddChild(pChild->get());
    // A child added is released at once, so after a mid-way failure the added ones are freed with
    // the SEQUENCE and the rest by their own owners.
    if (bAdded) (void)pChild->release();
  }
  VESK_CHECK_STEP(false == bAdded, "new NodeEx(ECPrivateKey)", VESK_ERR_FAILED);

  // Only success disarms the guard; from here the caller is responsible for wiping d, as
  // EncodeECPrivateKey does.
  bHandedOver = true;
  *ppNode = pNode_ECPrivateKey.release();
  return VESK_OK;
}

// Builds the ECPrivateKey tree and encodes it to DER in memory, wiping the tree's copy of d before
// the tree is freed.
VESK_RESULT EncodeECPrivateKey(int nVersion, const char* pszCurveOID,
                               const unsigned char* pbyPrivateKey, int nPrivateKeySize,
                               const unsigned char* pbyPublicKeyX, int nPublicKeyXSize,
                               const unsigned char* pbyPublicKeyY, int nPublicKeyYSize,
                               unsigned char** ppbyECPrivateKey, int* pnECPrivateKeySize) {
  // The remaining arguments are checked by ConstructNode_ECPrivateKey.
  VESK_CHECK_STEP(NULL == ppbyECPrivateKey || NULL == pnECPrivateKeySize, "Check parameter",
                  VESK_ERR_INVALID_ARG);

  NodeEx* pNode_ECPrivateKey = NULL;
  VESK_RESULT nResult = ConstructNode_ECPrivateKey(
      nVersion, pszCurveOID, pbyPrivateKey, nPrivateKeySize, pbyPublicKeyX, nPublicKeyXSize,
      pbyPublicKeyY, nPublicKeyYSize, &pNode_ECPrivateKey);
  // On failure no tree was handed out, so there is nothing to wipe or free.
  VESK_CHECK_CALL(nResult, "ConstructNode_ECPrivateKey", nResult);
  // The tree's second child holds d: wiped before the tree is deleted.
  struct WipedTree {
    // Set only to a tree built successfully, so the destructor never sees NULL.
    NodeEx* pRoot;
    ~WipedTree() {
      // Index 1 is the privateKey INTEGER because of the child order in
      // ConstructNode_ECPrivateKey; the size check skips the wipe for a tree with fewer children.
      if (pRoot->vetNodes.size() > 1) WipeLeaf(pRoot->vetNodes[1]);
      delete pRoot;
    }
  } tree{pNode_ECPrivateKey};

  unsigned char* pbyEncoded = NULL;
  int nEncodedSize = 0;
  // The encoded DER is written into a new buffer that becomes the caller's on success.
  nResult = EncodeASN1ToMemory(pNode_ECPrivateKey, &pbyEncoded, &nEncodedSize, NULL);
  // The tree is wiped and freed by the guard on this failure path as on success.
  VESK_CHECK_CALL(nResult, "EncodeASN1ToMemory", nResult);

  *ppbyECPrivateKey = pbyEncoded;
  *pnECPrivateKeySize = nEncodedSize;
  // The output holds d in its encoding; the caller must wipe it before freeing it.
  return VESK_OK;
}
