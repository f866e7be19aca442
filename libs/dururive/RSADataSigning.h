// RSADataSigning.h: digests chosen by the crypto library's object number (NID), the object
// identifiers of those digests and of their RSA digest-encryption algorithms, and RSA
// signatures of data in memory and of whole files: bare PKCS#1 v1.5 signatures and PKCS#7
// SignedData.
//
// Accepted hash NIDs (the library's own numbers): 4 MD5, 64 SHA-1, 672 SHA-256, 673 SHA-384,
// 674 SHA-512. Digests are handed back in array-new buffers of exactly the digest's size,
// released by the caller with delete[]; on failure the out-parameters stay unset.
//
// Signatures: every output buffer (signature, Base64 text, DER, copied content, certificate DER)
// is an array-new buffer that the caller releases with delete[]; nothing is written to an output
// on failure, and every library object made inside is released on every path. Files are stdio
// handles that the caller opened for binary reading; a signed or verified file is always read
// whole from its start in 16384-byte blocks, whatever its position. Base64 texts and passwords
// are NUL-terminated. Every operation writes the toolkit's step trace lines under its own name.
// Results: VESK_OK; VESK_ERR_INVALID_ARG for a NULL input or output that the operation needs, a
// negative length or NULL bytes of a positive length; VESK_ERR_BAD_SIGNATURE when a signature
// does not verify; VESK_ERR_FAILED when the library fails (no RSA key, bad DER, signing); and
// the codes of the digests, Base64 and the other toolkit operations called, passed on.
#ifndef VESK_DURURIVE_RSA_DATA_SIGNING_H
#define VESK_DURURIVE_RSA_DATA_SIGNING_H

#include <stdio.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "VeskResultCodes.h"

// Size of each OID text buffer that GetAlgOIDbyHashNID hands out.
inline constexpr int HASH_OID_BUFFER_SIZE = 512;

// GetAlgOIDbyHashNID hands out the dotted OID of the digest nHashNID and that of its RSA
// digest-encryption algorithm, each NUL-terminated in a new zero-filled 512-byte buffer (char
// array new; the caller releases both with delete[]). With bAccurate false the second is always
// rsaEncryption, "1.2.840.113549.1.1.1"; with it true it names the digest-with-RSA algorithm
// (SHA-1 excepted, which also gives rsaEncryption). Returns VESK_OK; VESK_ERR_INVALID_ARG for a
// NULL out-parameter; VESK_ERR_BAD_HASH_ALG for an NID outside the table.
VESK_RESULT GetAlgOIDbyHashNID(int nHashNID, char** ppszDigestOID,
                               char** ppszDigestEncryptionOID, bool bAccurate);

// GetEVPMDbyNID stores the library's digest for nHashNID in *ppEvpMD. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for a NULL out-parameter; VESK_ERR_BAD_HASH_ALG for an NID outside the
// table (*ppEvpMD unchanged).
VESK_RESULT GetEVPMDbyNID(int nHashNID, const EVP_MD** ppEvpMD);

// CalculateDataHash hands out the nHashNID digest of the nSourceDataSize bytes at
// pbySourceData. Returns VESK_OK; VESK_ERR_INVALID_ARG for an NID outside the table, a NULL
// out-parameter, a negative size or NULL data of a positive size; VESK_ERR_FAILED when the
// library fails or memory runs out.
VESK_RESULT CalculateDataHash(unsigned char* pbySourceData, int nSourceDataSize, int nHashNID,
                              unsigned char** ppbyHashValue, int* pnHashValueSize);

// CalculateFileHash hands out the nHashNID digest of the whole file fpSourceFile, read from its
// start (GetFileSize_Ex rewinds it) in blocks of 16384 bytes. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for a NULL argument; VESK_ERR_BAD_HASH_ALG for an NID outside the
// table; the codes of GetFileSize_Ex; VESK_ERR_READ_FAULT when a read gives nothing or the file
// reports an error; VESK_ERR_FAILED when the library fails or memory runs out.
VESK_RESULT CalculateFileHash(FILE* fpSourceFile, int nHashNID, unsigned char** ppbyHashValue,
                              int* pnHashValueSize);

// ---- PKCS#1 v1.5 signatures ----

// RSA_SignData_PKCS1_ByPrivateKey signs the nSourceDataSize bytes at pbySourceData with the
// private key pRsaPrivKey over their nHashNID digest (RSA_sign) and hands out the signature
// (RSA_size bytes) and its length. Any RSA key is used; no certificate is looked at. Results: as
// above; the codes of CalculateDataHash (VESK_ERR_INVALID_ARG for an unsupported NID);
// VESK_ERR_FAILED when signing fails.
VESK_RESULT RSA_SignData_PKCS1_ByPrivateKey(const unsigned char* pbySourceData, int nSourceDataSize,
                                            RSA* pRsaPrivKey, int nHashNID,
                                            unsigned char** ppbySignature, int* pnSignatureSize);

// RSA_SignFile_PKCS1_ByPrivateKey: the same over the whole file fpSourceFile (the codes of
// CalculateFileHash: VESK_ERR_BAD_HASH_ALG for an unsupported NID, VESK_ERR_READ_FAULT).
VESK_RESULT RSA_SignFile_PKCS1_ByPrivateKey(FILE* fpSourceFile, RSA* pRsaPrivKey, int nHashNID,
                                            unsigned char** ppbySignature,
                                            unsigned int* pnSignatureSize);

// RSA_SignData_PKCS1_ByPFX: the same with the private key of a PKCS#12 file (read from its
// position with the NUL-terminated pszPassword), whose certificate must have the
// digitalSignature key usage (the codes of ParsePFXFile and CheckX509KeyUsage passed on;
// VESK_ERR_FAILED for a key that is not RSA). RSA_SignFile_PKCS1_ByPFX: over a whole file.
VESK_RESULT RSA_SignData_PKCS1_ByPFX(const unsigned char* pbySourceData, int nSourceDataSize,
                                     FILE* fpPFXFile, const char* pszPassword, int nHashNID,
                                     unsigned char** ppbySignature, int* pnSignatureSize);
VESK_RESULT RSA_SignFile_PKCS1_ByPFX(FILE* fpSourceFile, FILE* fpPFXFile, const char* pszPassword,
                                     int nHashNID, unsigned char** ppbySignature,
                                     unsigned int* pnSignatureSize);

// RSA_SignData_PKCS1 / RSA_SignFile_PKCS1: the PKCS#12 signers above, the signature handed out
// as NUL-terminated Base64 text with the caller's flags (see Base64EncodeEx). The data form
// gives the text's length when pnBase64SignatureLength is not NULL; the file form gives none.
VESK_RESULT RSA_SignData_PKCS1(const unsigned char* pbySourceData, int nSourceDataSize,
                               FILE* fpPFXFile, const char* pszPassword, int nHashNID,
                               unsigned long ulBase64Flags, char** ppszBase64Signature,
                               int* pnBase64SignatureLength);
VESK_RESULT RSA_SignFile_PKCS1(FILE* fpSourceFile, FILE* fpPFXFile, const char* pszPassword,
                               int nHashNID, unsigned long ulBase64Flags,
                               char** ppszBase64Signature);

// RSA_VerifyDataSignature_PKCS1_ByX509 checks the nSignatureSize-byte PKCS#1 signature of the
// data's nHashNID digest under the public key of pX509Cert (validity, chain and key usage are
// not examined). Returns VESK_OK when it verifies; VESK_ERR_BAD_SIGNATURE when it does not;
// VESK_ERR_FAILED for any digest failure (an unsupported NID included) or a certificate without
// an RSA key.
VESK_RESULT RSA_VerifyDataSignature_PKCS1_ByX509(const unsigned char* pbySourceData,
                                                 int nSourceDataSize, X509* pX509Cert, int nHashNID,
                                                 const unsigned char* pbySignature,
                                                 int nSignatureSize);

// RSA_VerifyDataSignature_DERPKCS1_ByDERCert: the same with the certificate given as DER:
// exactly one certificate that fills the nCertSize bytes (VESK_ERR_FAILED when it does not
// decode or bytes follow it).
VESK_RESULT RSA_VerifyDataSignature_DERPKCS1_ByDERCert(
    const unsigned char* pbySourceData, int nSourceDataSize, const unsigned char* pbyCert,
    int nCertSize, int nHashNID, const unsigned char* pbySignature, int nSignatureSize);

// RSA_VerifyDataSignature_PKCS1: the same with the certificate's DER and the signature given as
// Base64 texts (the codes of Base64DecodeEx passed on).
VESK_RESULT RSA_VerifyDataSignature_PKCS1(const unsigned char* pbySourceData, int nSourceDataSize,
                                          const char* pszBase64CertContent, int nHashNID,
                                          const char* pszBase64Signature);

// RSA_VerifyFileSignature_PKCS1_ByX509, _ByDERCertContent and RSA_VerifyFileSignature_PKCS1: the
// three verifiers above over the whole file fpSourceFile. The file digest's own code is passed
// on (VESK_ERR_BAD_HASH_ALG for an unsupported NID, VESK_ERR_READ_FAULT).
VESK_RESULT RSA_VerifyFileSignature_PKCS1_ByX509(FILE* fpSourceFile, X509* pX509Cert, int nHashNID,
                                                 const unsigned char* pbySignature,
                                                 int nSignatureSize);
VESK_RESULT RSA_VerifyFileSignature_PKCS1_ByDERCertContent(FILE* fpSourceFile,
                                                           const unsigned char* pbyCert,
                                                           int nCertSize, int nHashNID,
                                                           const unsigned char* pbySignature,
                                                           int nSignatureSize);
VESK_RESULT RSA_VerifyFileSignature_PKCS1(FILE* fpSourceFile, const char* pszBase64CertContent,
                                          int nHashNID, const char* pszBase64Signature);

// RSAVerifyDigestPKCS1 returns 1 when the nSignatureSize bytes at pbySignature are an RSA
// PKCS#1 v1.5 signature, under the RSA public key pEvpKey, of the digest (nDigestSize bytes) of
// the hash nHashNID; 0 otherwise (the library's error then on the queue). The one RSA
// verification of the toolkit and the input core.
int RSAVerifyDigestPKCS1(EVP_PKEY* pEvpKey, int nHashNID, const unsigned char* pbyDigest,
                         size_t nDigestSize, const unsigned char* pbySignature,
                         size_t nSignatureSize);

// ---- Detached PKCS#7 SignedData of files, through the toolkit's own builder and parser ----

// RSA_SignFile_PKCS7Detached_ByPFX signs the whole file fpSourceFile with the key of a PKCS#12
// file (digitalSignature required) and hands out a detached SignedData (DER): content type
// data, the digest OID and digest-encryption OID of GetAlgOIDbyHashNID(nHashNID, bAccurate),
// the PKCS#1 signature of the file's digest, the signer's certificate, no attributes. With
// bAccurate false the message is the one `openssl smime -sign -binary -noattr` writes. Returns
// VESK_OK; VESK_ERR_INVALID_ARG for a NULL file or output; VESK_ERR_BAD_HASH_ALG for an
// unsupported NID (checked first); the codes of ParsePFXFile, CheckX509KeyUsage, the file
// digest and Encode_PKCS7Signature; VESK_ERR_FAILED when the library fails.
VESK_RESULT RSA_SignFile_PKCS7Detached_ByPFX(FILE* fpSourceFile, FILE* fpPFXFile,
                                             const char* pszPassword, int nHashNID, bool bAccurate,
                                             unsigned char** ppbyPKCS7, int* pnPKCS7Size);

// RSA_SignFile_PKCS7Detached: the same, handed out as NUL-terminated Base64 text with the
// caller's flags (no length out).
VESK_RESULT RSA_SignFile_PKCS7Detached(FILE* fpSourceFile, FILE* fpPFXFile, const char* pszPassword,
                                       int nHashNID, bool bAccurate, unsigned long ulBase64Flags,
                                       char** ppszBase64PKCS7);

// RSA_VerifyFileSignature_DERPKCS7Detached checks a detached SignedData (strict DER, as
// ParsePKCS7Signature reads it) over the whole file fpSourceFile: the digest named by the
// message, the PKCS#1 signature under the signer's certificate that the message holds (the one
// its issuerAndSerialNumber names). With signed attributes (what `openssl smime -sign` writes
// by default) the signature covers their DER SET OF, and they must hold the file's digest and
// the content's type. When given, ppbySignCert receives the DER of the certificate whose key
// verified and pnSignCertSize its size. Returns VESK_OK; VESK_ERR_BAD_SIGNATURE when it does
// not verify, the attributes' digest or type included; VESK_ERR_PKCS7_INVALID for a message
// that carries content, names an unknown digest, or lacks, repeats or misshapes either
// attribute; VESK_ERR_BAD_HASH_ALG for a digest outside the table; the codes of
// ParsePKCS7Signature and of the file digest.
VESK_RESULT RSA_VerifyFileSignature_DERPKCS7Detached(const unsigned char* pbyPKCS7, int nPKCS7Size,
                                                     FILE* fpSourceFile,
                                                     unsigned char** ppbySignCert,
                                                     int* pnSignCertSize);

// RSA_VerifyFileSignature_PKCS7Detached: the same with the message given as Base64 text.
VESK_RESULT RSA_VerifyFileSignature_PKCS7Detached(const char* pszBase64PKCS7DetachedSignature,
                                                  FILE* fpSourceFile, unsigned char** ppbySignCert,
                                                  int* pnSignCertSize);

// ---- PKCS#7 SignedData through the crypto library ----

// RSA_SignData_PKCS7_ByKeyPair makes a SignedData of the data with the certificate pX509Cert
// (which must have the digitalSignature key usage; the code of CheckX509KeyUsage passed on) and
// its private key pEvpKey: pkcs7-data content, attached (bAttached) or detached, one signer
// with its certificate, digest nHashNID (SHA-1, SHA-256, SHA-384 or SHA-512; MD5 fails with
// VESK_ERR_FAILED), no signed attributes. The content is signed in binary mode, byte for byte
// as given, so that data holding CR or LF verifies and comes back unchanged; the message is
// the one `openssl smime -sign -binary -noattr [-nodetach]` writes. The DER and its size are
// handed out. VESK_ERR_FAILED when the library fails.
VESK_RESULT RSA_SignData_PKCS7_ByKeyPair(const unsigned char* pbySourceData, int nSourceDataSize,
                                         X509* pX509Cert, EVP_PKEY* pEvpKey, int nHashNID,
                                         bool bAttached, unsigned char** ppbyPKCS7,
                                         int* pnPKCS7Size);

// RSA_SignData_PKCS7_ByPFX: the same with the key and certificate of a PKCS#12 file (the code of
// ParsePFXFile passed on).
VESK_RESULT RSA_SignData_PKCS7_ByPFX(const unsigned char* pbySourceData, int nSourceDataSize,
                                     FILE* fpPFXFile, const char* pszPassword, int nHashNID,
                                     bool bAttached, unsigned char** ppbyPKCS7, int* pnPKCS7Size);

// RSA_SignData_PKCS7: RSA_SignData_PKCS7_ByPFX with the message handed out as NUL-terminated
// Base64 text (its length through pnBase64PKCS7Length when not NULL).
VESK_RESULT RSA_SignData_PKCS7(const unsigned char* pbySourceData, int nSourceDataSize,
                               FILE* fpPFXFile, const char* pszPassword, int nHashNID,
                               bool bAttached, unsigned long ulBase64Flags, char** ppszBase64PKCS7,
                               int* pnBase64PKCS7Length);

// PKCS7_verify_signature checks every signer of p7 against the certificate that the message
// itself holds for it (found by issuer and serial number), over the content inside p7 (indata
// NULL) or, for a detached message, over indata; no certificate chain is checked. Returns 0
// when every signer verifies, else -1 with a PKCS7 error pushed on the library's error queue:
// "no content" (detached, no indata), "content and data present" (content inside and indata),
// "no signers", "unable to find certificate", "signature failure", "wrong content type" (not a
// SignedData), or the library's own errors. Nothing is freed: indata stays the caller's.
int PKCS7_verify_signature(PKCS7* p7, BIO* indata);

// RSA_VerifyDataSignature_DERPKCS7Detached checks a detached SignedData (DER, nPKCS7Size bytes;
// the SM signedData content type is read as well) over the caller's nSourceDataSize bytes with
// the certificate that the message holds; the signer's chain is not checked. With signed
// attributes, the library checks the messageDigest and the toolkit that exactly one contentType
// names the content's type. When ppbySignCert is given, the signer certificate's DER is handed
// out (its size through pnSignCertSize when given; pnSignCertSize alone receives 0). Returns
// VESK_OK; VESK_ERR_BAD_SIGNATURE when the signature does not verify, also for a message that
// holds content itself or whose attributes name another digest or type; VESK_ERR_FAILED when
// the bytes are not a PKCS#7 message, bytes follow it, or the signer's certificate cannot be
// taken out.
VESK_RESULT RSA_VerifyDataSignature_DERPKCS7Detached(const unsigned char* pbyPKCS7, int nPKCS7Size,
                                                     const unsigned char* pbySourceData,
                                                     int nSourceDataSize,
                                                     unsigned char** ppbySignCert,
                                                     int* pnSignCertSize);

// RSA_VerifyDataSignature_PKCS7Detached: the same with the message given as Base64 text.
VESK_RESULT RSA_VerifyDataSignature_PKCS7Detached(const char* pszBase64PKCS7,
                                                  const unsigned char* pbySourceData,
                                                  int nSourceDataSize, unsigned char** ppbySignCert,
                                                  int* pnSignCertSize);

// RSA_VerifyDataSignature_DERPKCS7Attached checks a SignedData that holds its content and hands
// out, when ppbySourceData is given, a copy of that content byte for byte (its size through
// pnSourceDataSize when given; pnSourceDataSize alone receives 0), and the signer certificate
// as the detached verifier does. Results as there; a detached message gives
// VESK_ERR_BAD_SIGNATURE.
VESK_RESULT RSA_VerifyDataSignature_DERPKCS7Attached(const unsigned char* pbyPKCS7, int nPKCS7Size,
                                                     unsigned char** ppbySourceData,
                                                     int* pnSourceDataSize,
                                                     unsigned char** ppbySignCert,
                                                     int* pnSignCertSize);

// RSA_VerifyDataSignature_PKCS7Attached: the same with the message given as Base64 text.
VESK_RESULT RSA_VerifyDataSignature_PKCS7Attached(const char* pszBase64PKCS7,
                                                  unsigned char** ppbySourceData,
                                                  int* pnSourceDataSize,
                                                  unsigned char** ppbySignCert,
                                                  int* pnSignCertSize);

namespace dururive {

// PKCS7_sign_ex makes a SignedData of pkcs7-data content, as the library's PKCS7_sign does, with
// the digest chosen by nHashNID (64 SHA-1, 672 SHA-256, 673 SHA-384, 674 SHA-512; MD5 and every
// other NID are refused with "unknown digest type"). Signer (when pkey is given) with flags;
// every certificate of certs unless PKCS7_NOCERTS; detached with PKCS7_DETACHED; returned
// unfinished with PKCS7_STREAM or PKCS7_PARTIAL, else finished over the data BIO. Returns a new
// PKCS7 that the caller frees with PKCS7_free, or NULL with the error on the library's queue.
// The name is also one of libcrypto's (another signature), hence the namespace: a definition
// with C linkage would take over the library's own calls.
PKCS7* PKCS7_sign_ex(X509* signcert, EVP_PKEY* pkey, STACK_OF(X509)* certs, BIO* data,
                     int nHashNID, int flags);

}  // namespace dururive

#endif  // VESK_DURURIVE_RSA_DATA_SIGNING_H
