// RSADataEncryption.h: symmetric encryption chosen by the crypto library's object number (NID),
// for data in memory and for files, random keys for it, RSA PKCS#1 v1.5 encryption, and CMS
// envelopes for one recipient who holds an RSA certificate.
//
// Ciphers (key bytes / IV bytes):
//   5   RC4 stream cipher          16 / none   SymEncrypt, SymFileEncrypt, decryption, keys
//   33  triple DES, ECB            24 / none   SymEncrypt, decryption
//   44  triple DES, CBC            24 / 8      SymEncrypt, SymFileEncrypt, decryption, keys
//   923 SM4, CBC (NID_ChinaSM4_CBC) 16 / 16    decryption only
// Block ciphers use PKCS#7 padding. The IV comes before the key in every symmetric operation;
// the CBC ciphers need one. Outputs are array-new buffers released by the caller with delete[],
// with an int length; on failure they stay unset. Files are stdio handles that the caller
// opened: the input file is read from its start, the output file written at its position.
#ifndef VESK_DURURIVE_RSA_DATA_ENCRYPTION_H
#define VESK_DURURIVE_RSA_DATA_ENCRYPTION_H

#include <stdio.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "ASN1EngineEx.h"
#include "VeskResultCodes.h"

inline constexpr int RC4_KEY_LEN = 16;
inline constexpr int DES3_KEY_LEN = 24;
inline constexpr int NID_ChinaSM4_CBC = 923;

// GenerateSymKey hands out a new random key for nSymAlgNID: 24 bytes of three odd-parity,
// non-weak DES keys for 44, 16 random bytes for 5. Returns VESK_OK; VESK_ERR_INVALID_ARG for a
// NULL out-parameter or any other NID; VESK_ERR_FAILED when the random generator fails.
VESK_RESULT GenerateSymKey(int nSymAlgNID, unsigned char** ppbySymKey, int* pnSymKeySize);

// GetEVPCipherbyNID stores the library cipher for nSymAlgNID (5, 33, 44 or 923) in
// *ppEvpCipher. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL out-parameter or any other
// NID; VESK_ERR_FAILED when the cipher is missing.
VESK_RESULT GetEVPCipherbyNID(int nSymAlgNID, const EVP_CIPHER** ppEvpCipher);

// SymEncrypt hands out the cipher text of nDataSize bytes (0 or more) under NID 5, 33 or 44.
// Returns VESK_OK; VESK_ERR_INVALID_ARG for NULL arguments, a negative size, a key length that
// is not the cipher's, a missing IV for CBC, NID 923 or an unknown NID; VESK_ERR_ENCRYPT_FAILED
// when the library fails; VESK_ERR_FAILED when memory runs out.
VESK_RESULT SymEncrypt(int nSymAlgNID, const unsigned char* pbyIV, unsigned char* pbySymKey,
                       int nKeyDataSize, unsigned char* pbyData, int nDataSize,
                       unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize);

// SymDecrypt hands out the plain text of nDataSize bytes under NID 5, 33, 44 or 923, followed
// in the buffer by a NUL byte that the length does not count. The key length is checked as in
// SymEncrypt (16 bytes for 923). Returns VESK_OK; VESK_ERR_INVALID_ARG as SymEncrypt;
// VESK_ERR_DECRYPT_FAILED when the library fails (a wrong final block or padding among others:
// nothing of the plain text is then handed out); VESK_ERR_FAILED when memory runs out.
VESK_RESULT SymDecrypt(int nSymAlgNID, unsigned char* pbyIV, unsigned char* pbySymKey,
                       int nKeyDataSize, unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                       unsigned char** ppbyPlainData, int* pnPlainDataSize);

// SymFileEncrypt encrypts the whole of fpPlainFile under NID 5 or 44 into fpEncryptedFile,
// streaming in 16384-byte chunks. Returns VESK_OK; VESK_ERR_INVALID_ARG for NULL arguments, a
// wrong key length, a missing IV or another NID; VESK_ERR_ENCRYPT_FAILED when the cipher cannot
// be set up; VESK_ERR_READ_FAULT / VESK_ERR_WRITE_FAULT when a read or write comes up short;
// VESK_ERR_FAILED when the cipher fails part-way; the codes of GetFileSize_Ex. What was written
// before a failure stays in the output file.
VESK_RESULT SymFileEncrypt(int nSymAlgNID, const unsigned char* pbyIV, unsigned char* pbySymKey,
                           int nbySymKeyDataSize, FILE* fpPlainFile, FILE* fpEncryptedFile);

// SymFileDecrypt decrypts the whole of fpEncryptedFile under NID 5, 33, 44 or 923 into
// fpPlainFile, streaming in 16384-byte chunks; the key length is checked as in SymDecrypt.
// Returns VESK_OK; VESK_ERR_INVALID_ARG as SymDecrypt; VESK_ERR_DECRYPT_FAILED when the library
// fails (bad padding among others); VESK_ERR_READ_FAULT / VESK_ERR_WRITE_FAULT; the codes of
// GetFileSize_Ex. What was written before a failure stays in the output file.
VESK_RESULT SymFileDecrypt(int nSymAlgNID, unsigned char* pbyIV, unsigned char* pbySymKey,
                           int nbySymKeyDataSize, FILE* fpEncryptedFile, FILE* fpPlainFile);

// RSAEncrypt hands out the PKCS#1 v1.5 encryption of 1 to (modulus size - 11) bytes under the
// RSA public key pEvpPubKey, exactly the modulus size long. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for NULL arguments; VESK_ERR_ENCRYPT_FAILED for a key that is not RSA, a
// modulus shorter than 1024 bits, or a length outside that range or another failure at step
// "RSA_public_encrypt" (the library refuses a plain text that is too long).
VESK_RESULT RSAEncrypt(EVP_PKEY* pEvpPubKey, unsigned char* pbyPlainData, int nPlainDataSize,
                       unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize);

// RSADecrypt hands out the plain text of a PKCS#1 v1.5 cipher text of 1 to modulus-size bytes
// under the RSA private key pEvpPriKey (the buffer has the modulus size). Returns VESK_OK;
// VESK_ERR_INVALID_ARG for NULL arguments; VESK_ERR_DECRYPT_FAILED for a key that is not RSA, a
// modulus shorter than 1024 bits, or at step "RSA_private_decrypt" a length outside that range,
// a cipher text that does not decrypt or an empty plain text.
VESK_RESULT RSADecrypt(EVP_PKEY* pEvpPriKey, unsigned char* pbyEncryptedData,
                       int nEncryptedDataSize, unsigned char** ppbyPlainData,
                       int* pnPlainDataSize);

// ---- One RSA public-key path, shared with the input core ----

// RSAPublicKeyFromDER returns a new key object (release with EVP_PKEY_free) holding the RSA
// public key of a DER PKCS#1 RSAPublicKey of nDERSize bytes, or NULL when it does not parse.
EVP_PKEY* RSAPublicKeyFromDER(const unsigned char* pbyDER, int nDERSize);

// RSAPublicKeyEncrypt performs one RSA public-key operation of nInSize bytes under the RSA key
// pEvpKey with the padding nPadding (RSA_PKCS1_PADDING, RSA_NO_PADDING, ...: passed to the
// library as it is) into pbyOut, which has room for the modulus size. Returns the number of
// bytes written (the modulus size), or -1 when the library refuses (its error on the queue).
int RSAPublicKeyEncrypt(EVP_PKEY* pEvpKey, int nPadding, const unsigned char* pbyIn, int nInSize,
                        unsigned char* pbyOut);

// ---- RSA envelopes ----
// The layout of CMSEnvelopeOperations.h with content type 1.2.840.113549.1.7.3, the recipient
// certificate's subject key identifier as rid, key encryption 1.2.840.113549.1.1.1 (RSA PKCS#1
// v1.5 of the content key), data type 1.2.840.113549.1.7.1 and the content cipher:
//   NID 44 triple DES CBC  1.2.840.113549.3.7, parameters 04 08 <IV>, content padded to 8
//   NID 5  RC4             1.2.840.113549.3.4, parameters 05 00, content as long as the plain
// with a fresh key (GenerateSymKey) and IV for every envelope. The writers take the recipient
// certificate as PEM or DER bytes; it must carry keyUsage with keyEncipherment (0x20). The
// readers take the private key and certificate from a PKCS#12 file (read from its position)
// and its password; they accept the content ciphers 5, 33 and 44, do not compare the rid, and
// refuse a content key or IV whose length is not the cipher's (VESK_ERR_CMS_ENVELOPE_INVALID).
// A wrong key shows as a failure of RSADecrypt or of the final padding check.
// A file envelope is the envelope's headers, whose encryptedContent declares the content's
// length, followed by the content streamed in blocks; a file reader decrypts the content
// straight from the envelope file, also when it is a stream of chunks. Output files are written
// at their position; what a failing file operation wrote stays there.

// RSAEncryptByX509 hands out RSAEncrypt of the data under the certificate's public key, after
// checking that the certificate has keyEncipherment. Returns VESK_OK; VESK_ERR_INVALID_ARG for
// a NULL certificate; the codes of CheckX509KeyUsage and RSAEncrypt; VESK_ERR_FAILED when the
// certificate's key cannot be read.
VESK_RESULT RSAEncryptByX509(X509* pX509Cert, unsigned char* pbyData, int nDataSize,
                             unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize);

// RSA_EncryptDataToDERCMSEnvelope hands out the DER envelope of nPlainDataSize bytes (0 or
// more) for the recipient certificate under NID 44 or 5. Returns VESK_OK; VESK_ERR_INVALID_ARG
// for a NULL output, NULL data of a positive length, a negative length, NULL or empty
// certificate bytes, or another NID ("Unsupported Algorithm."); VESK_ERR_FAILED when the
// certificate does not read, the random generator fails or the envelope cannot be encoded; the
// codes of GenerateSymKey, SymEncrypt, RSAEncryptByX509 (VESK_ERR_KEY_USAGE),
// GetOIDFromNID and GetSubjectKeyIDFromCert.
VESK_RESULT RSA_EncryptDataToDERCMSEnvelope(unsigned char* pbyPlainData, int nPlainDataSize,
                                            unsigned char* pbyX509CertData, int nX509CertDataSize,
                                            int nSymAlgNID, unsigned char** ppbyDERCMSEnvelope,
                                            int* pnDERCMSEnvelopeSize);

// RSA_EncryptDataToCMSEnvelope: the same envelope as Base64 text (flags of Base64EncodeEx),
// NUL-terminated. VESK_ERR_INVALID_ARG also for data of length 0; the codes of Base64EncodeEx.
VESK_RESULT RSA_EncryptDataToCMSEnvelope(unsigned char* pbyPlainData, int nPlainDataSize,
                                         unsigned char* pbyX509CertData, int nX509CertDataSize,
                                         int nSymAlgNID, unsigned long dwBase64Flags,
                                         char** ppszBase64CMSEnvelope,
                                         int* pnBase64CMSEnvelopeSize);

// RSA_EncryptFileToCMSEnvelope writes the envelope of the whole of fpPlainFile (below 4 GiB)
// to fpCMSEnvelope: the headers, which declare the content's length (the file size for RC4,
// the next multiple of 8 above it for triple DES), then the content. Returns the codes of the
// data writer; VESK_ERR_INVALID_ARG for NULL files; the codes of GetFileSize_Ex;
// VESK_ERR_WRITE_FAULT when the headers are written short; the codes of SymFileEncrypt;
// VESK_ERR_FAILED when the content written is not as long as declared (the plain file changed
// while it was read).
VESK_RESULT RSA_EncryptFileToCMSEnvelope(FILE* fpPlainFile, unsigned char* pbyX509CertData,
                                         int nX509CertDataSize, int nSymAlgNID,
                                         FILE* fpCMSEnvelope);

// RSA_DecryptDataFromDERCMSEnvelope hands out the plain content of a DER (or BER) envelope,
// followed in the buffer by a NUL byte that the length does not count. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for NULL arguments; the codes of ParsePFXFile (a wrong password is
// VESK_ERR_FAILED), Decode_CMSEnvelopeData, RSADecrypt and SymDecrypt;
// VESK_ERR_DECRYPT_FAILED for a content cipher other than 5, 33 and 44;
// VESK_ERR_CMS_ENVELOPE_INVALID for a content key or IV of the wrong length.
VESK_RESULT RSA_DecryptDataFromDERCMSEnvelope(unsigned char* pbyDERCMSEnvelope,
                                              int nDERCMSEnvelopeSize, FILE* fpPFX,
                                              char* pszPFXPwd, unsigned char** ppbyPlainData,
                                              int* pnPlainDataSize);

// RSA_DecryptDataFromCMSEnvelope: the same for the envelope's Base64 text (NUL-terminated).
// VESK_ERR_INVALID_ARG also for an empty password; the codes of Base64DecodeEx.
VESK_RESULT RSA_DecryptDataFromCMSEnvelope(char* pszBase64CMSEnvelope, FILE* fpPFX,
                                           char* pszPFXPwd, unsigned char** ppbyPlainData,
                                           int* pnPlainDataSize);

// RSA_DecryptFileFromCMSEnvelope writes the plain content of the envelope that fills
// fpCMSEnvelope from offset 0 to fpPlainFile. Returns the codes of the data reader (the codes
// of Decode_CMSEnvelopeFile in place of Decode_CMSEnvelopeData) and of
// DecryptFileEnvelopeContent.
VESK_RESULT RSA_DecryptFileFromCMSEnvelope(FILE* fpCMSEnvelope, FILE* fpPFX, char* pszPFXPwd,
                                           FILE* fpPlainFile);

// DecryptFileEnvelopeContent decrypts the encrypted content that pNode describes in
// fpCMSEnvelope (a node of Decode_CMSEnvelopeFile: its own region, or its children's regions in
// order) under NID 5, 33, 44 or 923 into fpPlainFile, streaming in 16384-byte blocks. The key
// comes before the IV here. pbySymKey holds the cipher's key length and pbyIV its IV length
// (NULL for ciphers without one): the envelope readers check both before they call it. Returns
// VESK_OK; VESK_ERR_INVALID_ARG for NULL arguments, a missing IV or another NID;
// VESK_ERR_CMS_ENVELOPE_INVALID for a child that has children of its own (nothing is written);
// VESK_ERR_FAILED when the cipher fails (a wrong key shows at the last block) or the plain file
// is written short; the codes of DecryptFileEnvelopeContent_ProcessOneNode.
VESK_RESULT DecryptFileEnvelopeContent(int nSymAlgNID, unsigned char* pbySymKey,
                                       unsigned char* pbyIV, FILE* fpCMSEnvelope, NodeEx* pNode,
                                       FILE* fpPlainFile);

// DecryptFileEnvelopeContent_ProcessOneNode runs the ValueLength bytes at StartPosition of
// fpCMSEnvelope, a node without children, through the initialised decryption context pCTX into
// fpPlainFile. Returns VESK_OK (at once for a node of length 0); VESK_ERR_INVALID_ARG for NULL
// arguments; VESK_ERR_CMS_ENVELOPE_INVALID for a node with children or a negative position;
// VESK_ERR_FAILED when the file cannot be positioned, the cipher fails or the plain file is
// written short; VESK_ERR_READ_FAULT when a read fails or ends before the region does.
VESK_RESULT DecryptFileEnvelopeContent_ProcessOneNode(EVP_CIPHER_CTX* pCTX, FILE* fpCMSEnvelope,
                                                      NodeEx* pNode, FILE* fpPlainFile);

#endif  // VESK_DURURIVE_RSA_DATA_ENCRYPTION_H
