// DataEncryption.h: SM2 public-key encryption for keys held as raw bytes, SM4-CBC with and
// without padding, SM4-CBC keyed from a PIN text, and CMS envelopes with SM2 key transport and
// SM4-CBC content.
//
// SM2 cipher texts of an n-byte plain text M (n at least 1):
//   C1 = k G as X1 || Y1 (32-byte big-endian fields), C3 = SM3(x2 || M || y2) (32 bytes),
//   C2 = M XOR KDF(x2 || y2, 8n bits) (n bytes).
// Forms: 0x04 || C1 || C3 || C2 (97 + n bytes) from _SM2_encrypt_v2, and C1 || C2 || C3
// (96 + n bytes) from SM2_Encrypt, which is also the form that Encode_SM2Cipher and
// Decode_SM2Cipher (CMSEnvelopeOperations.h) convert to and from DER.
//
// Owned outputs are array-new buffers released by the caller with delete[]; on failure they
// stay unset. Symmetric operations take the IV before the key.
#ifndef VESK_DURURIVE_DATA_ENCRYPTION_H
#define VESK_DURURIVE_DATA_ENCRYPTION_H

#include <stdio.h>

#include <openssl/bn.h>

#include "VeskResultCodes.h"
#include "sm2.h"

// Longest SM2 plain text: its length in bits must fit the key-derivation function's 32-bit
// count, so 2^29 bytes and more are refused.
inline constexpr unsigned int SM2_MAX_PLAIN_DATA_SIZE = cryptoext::kSm2MaxMessageLength;
// Bytes that an SM2 cipher text adds to the plain text: 0x04 marker, X1, Y1 and C3.
inline constexpr unsigned int SM2_CIPHER_OVERHEAD = cryptoext::kSm2CipherOverhead;

// _SM2_encrypt_v2 writes 0x04 || X1 || Y1 || C3 || C2 (97 + n bytes) to pbyEncryptedData for
// the public key (pbnPubKeyX, pbnPubKeyY) on curve nCurveNID (920 for the SM2 curve; 921 and the
// library's prime curves whose numbers fit 32 bytes also work). The key must be a point of the
// curve. pbyEncryptedData may be pbyPlainData itself. Returns 1, or 0 for NULL arguments, n of 0
// or above SM2_MAX_PLAIN_DATA_SIZE, a key that is not a point of the curve or any failure of
// the arithmetic (the output then holds no valid cipher text).
int _SM2_encrypt_v2(int nCurveNID, unsigned char* pbyPlainData, unsigned int nPlainDataSize,
                    const BIGNUM* pbnPubKeyX, const BIGNUM* pbnPubKeyY,
                    unsigned char* pbyEncryptedData);

// _SM2_decrypt_v2 writes the nEncryptedDataSize - 97 plain bytes of a 0x04 || C1 || C3 || C2
// cipher text (98 bytes or more) to pbyPlainData with the private key pbnPrivateKey (in
// [1, order - 2], as SM2 requires). Returns 1, or 0 for NULL arguments, a cipher text of 97
// bytes or fewer (none of it is read), a wrong marker, a C1 off the curve, a private key out of
// range or a check value C3 that does not match. NULL arguments, a wrong length and a wrong
// marker leave pbyPlainData as it was; every other failure zeroes its nEncryptedDataSize - 97
// bytes.
int _SM2_decrypt_v2(int nCurveNID, unsigned char* pbyEncryptedData,
                    unsigned int nEncryptedDataSize, const BIGNUM* pbnPrivateKey,
                    unsigned char* pbyPlainData);

// SM2_Encrypt hands out C1 || C2 || C3 (96 + n bytes) for the public key X, Y on the SM2 curve
// (920). At most the first 32 bytes of X and of Y are read. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for a NULL pointer, a negative n, n of 2^29 or more or a key length of 0
// or less; VESK_ERR_FAILED for an empty plain text, a key that is not a point of the curve or
// any failure of the encryption.
VESK_RESULT SM2_Encrypt(unsigned char* pbyPlainData, int nPlainDataSize, unsigned char* pbyPubKeyX,
                        int nPubKeyXSize, unsigned char* pbyPubKeyY, int nPubKeyYSize,
                        unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize);

// SM2_Decrypt hands out the n = nEncryptedDataSize - 96 plain bytes of a C1 || C2 || C3 cipher
// text with the private key (at most its first 32 bytes are read). Returns VESK_OK;
// VESK_ERR_INVALID_ARG for a NULL pointer or a key length of 0 or less; VESK_ERR_FAILED for a
// cipher text shorter than 96 bytes (nothing is read or allocated), one without C2 (96 bytes),
// a C1 off the curve, a wrong private key or a check value C3 that does not match.
VESK_RESULT SM2_Decrypt(unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                        unsigned char* pbyPrivateKey, int nPrivateKeySize,
                        unsigned char** ppbyPlainData, int* pnPlainDataSize);

// SM4_Encrypt_CBC hands out the SM4-CBC cipher text of the data with PKCS#7 padding,
// (n / 16 + 1) x 16 bytes. The IV and key length arguments are not examined: 16 bytes are read
// from each buffer. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL IV, key or output, NULL
// data of a positive length, a negative length or one whose padded size exceeds INT_MAX;
// VESK_ERR_FAILED when a step of the cipher fails.
VESK_RESULT SM4_Encrypt_CBC(unsigned char* pbyPlainData, int nPlainDataSize, unsigned char* pbyIV,
                            int nIVSize, unsigned char* pbySymKey, int nSymKeySize,
                            unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize);

// SM4_Decrypt_CBC hands out the plain text of a padded SM4-CBC cipher text, padding removed.
// Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL pointer (data may be NULL when its length is
// 0), a negative length or one above INT_MAX - 16, an IV or key length other than 16;
// VESK_ERR_FAILED when a step of the cipher fails, among them a cipher text that is not a whole
// number of blocks or whose padding does not check (no plain bytes are handed out).
VESK_RESULT SM4_Decrypt_CBC(unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                            unsigned char* pbyIV, int nIVSize, unsigned char* pbySymKey,
                            int nSymKeySize, unsigned char** ppbyPlainData, int* pnPlainDataSize);

// SM4_Encrypt_CBC_Nopadding / SM4_Decrypt_CBC_Nopadding: SM4-CBC over whole blocks, output as
// long as the input. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL pointer (data may be NULL
// when its length is 0), a length that is negative or not a multiple of 16, an IV or key length
// other than 16; VESK_ERR_FAILED when memory runs out.
VESK_RESULT SM4_Encrypt_CBC_Nopadding(unsigned char* pbyPlainData, int nPlainDataSize,
                                      unsigned char* pbyIV, int nIVSize, unsigned char* pbySymKey,
                                      int nSymKeySize, unsigned char** ppbyEncryptedData,
                                      int* pnEncryptedDataSize);
VESK_RESULT SM4_Decrypt_CBC_Nopadding(unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                                      unsigned char* pbyIV, int nIVSize, unsigned char* pbySymKey,
                                      int nSymKeySize, unsigned char** ppbyPlainData,
                                      int* pnPlainDataSize);

// SM4EncryptByPin / SM4DecryptByPin: SM4_Encrypt_CBC / SM4_Decrypt_CBC with IV || key =
// KDF(PIN bytes without the NUL, 256 bits): IV the first 16 bytes, key the last 16. No salt,
// no iteration count. Returns VESK_ERR_INVALID_ARG for a NULL PIN, VESK_ERR_FAILED when the
// derivation fails, and otherwise the code of the SM4 operation.
VESK_RESULT SM4EncryptByPin(unsigned char* pbyPlainData, int nPlainDataSize, const char* pszPin,
                            unsigned char** ppbyEncryptedData, int* pnEncryptedDataSize);
VESK_RESULT SM4DecryptByPin(unsigned char* pbyEncryptedData, int nEncryptedDataSize,
                            const char* pszPin, unsigned char** ppbyPlainData,
                            int* pnPlainDataSize);

// ---- SM2/SM4 envelopes ----
// The layout of CMSEnvelopeOperations.h with content type 1.2.156.10197.6.1.4.2.3, the
// recipient certificate's subject key identifier as rid, key encryption 1.2.156.10197.1.301.3,
// data type 1.2.156.10197.6.1.4.2.1 and SM4-CBC 1.2.156.10197.1.104 with parameters 04 10 <IV>.
// Every envelope draws 32 random bytes: the IV (bytes 0-15) and the SM4 key (bytes 16-31); the
// key is SM2-encrypted to the certificate's public key (C1 || C2 || C3, 112 bytes) and stored in
// the form fSM2EncEncodedType that writer and reader are both given:
inline constexpr unsigned long SM2_ENCRYPTED_KEY_RAW = 0x10000;        // the 112 bytes as they are
inline constexpr unsigned long SM2_ENCRYPTED_KEY_SM2CIPHER = 0x20000;  // DER SM2Cipher
// The writers take the recipient certificate as PEM or DER bytes; it must carry keyUsage with
// keyEncipherment (0x20). The readers take an open key container file (its Base64 text, read
// whole from the start) and its PIN; a wrong PIN is VESK_ERR_SM2PFX_DECRYPT. A content key or
// IV that is not 16 bytes is VESK_ERR_CMS_ENVELOPE_INVALID. A file envelope is the envelope's
// headers, whose encryptedContent declares (n + 16) rounded down to a multiple of 16 bytes for
// a plain file of n bytes, followed by the content streamed in 16384-byte blocks; the file
// reader decrypts the content straight from the envelope file, also when it is a stream of
// chunks. Output files are written at their position; what a failing file operation wrote
// stays there.

// EncryptDataToDerCMSEnvelope hands out the DER envelope of nPlainDataSize bytes (0 or more).
// Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL output, NULL data of a positive length, a
// negative length or a form other than the two; the codes of CheckCertKeyUsage
// (VESK_ERR_KEY_USAGE), GetSubjectKeyIDFromCert, GetPublicKeyXYFromSM2Cert, SM2_Encrypt,
// Encode_SM2Cipher, SM4_Encrypt_CBC and Encode_CMSEnvelope; VESK_ERR_FAILED when the random
// generator fails.
VESK_RESULT EncryptDataToDerCMSEnvelope(unsigned char* pbyPlainData, int nPlainDataSize,
                                        unsigned char* pbyCert, int nCertSize,
                                        unsigned long fSM2EncEncodedType,
                                        unsigned char** ppbyDerCMSEnvelope,
                                        int* pnDerCMSEnvelopeSize);

// DecryptDerCMSEnvelopeData hands out the plain content of a DER (or BER) envelope. It compares
// neither the rid nor the algorithm identifiers. Returns VESK_OK; VESK_ERR_INVALID_ARG for a
// NULL output or PIN, or a form other than the two; the codes of Decode_CMSEnvelopeData,
// GetFileSize_Ex, Base64DecodeEx, Decode_SM2Cipher, SM2_Decrypt and SM4_Decrypt_CBC;
// VESK_ERR_READ_FAULT when the key container file cannot be read in full;
// VESK_ERR_SM2PFX_DECRYPT when the container does not open under the PIN;
// VESK_ERR_CMS_ENVELOPE_INVALID for a content key or IV that is not 16 bytes.
VESK_RESULT DecryptDerCMSEnvelopeData(unsigned char* pbyDerCMSEnvelope, int nDerCMSEnvelopeSize,
                                      FILE* fpSM2PFXFile, char* pszPin,
                                      unsigned long fSM2EncEncodedType,
                                      unsigned char** ppbyPlainData, int* pnPlainDataSize);

// EncryptFileToDerCMSEnvelope writes the envelope of the whole of fpPlainFile (below 4 GiB) to
// fpDerCMSEnvelopeFile. Returns the codes of the data writer; VESK_ERR_INVALID_ARG for NULL
// files; the codes of GetFileSize_Ex and Encode_CMSEnvelopeHeader; VESK_ERR_READ_FAULT when the
// plain file is read short; VESK_ERR_WRITE_FAULT when the envelope file is written short;
// VESK_ERR_FAILED when the cipher fails or the content is not as long as declared.
VESK_RESULT EncryptFileToDerCMSEnvelope(FILE* fpPlainFile, unsigned char* pbyCert, int nCertSize,
                                        unsigned long fSM2EncEncodedType,
                                        FILE* fpDerCMSEnvelopeFile);

// DecryptDerCMSEnvelopeFile writes the plain content of the envelope that fills
// fpDerCMSEnvelopeFile from offset 0 to fpPlainFile. The envelope's rid must be (a prefix of)
// the container certificate's subject key identifier and its algorithms those above. Returns
// VESK_OK; VESK_ERR_INVALID_ARG for NULL files or PIN, or a form other than the two; the codes
// of the key container's reading as in the data reader, of ParseSM2PFX,
// GetSubjectKeyIDFromCert and Decode_CMSEnvelopeFile; VESK_ERR_SM2PFX_DECRYPT when the key does
// not open under the PIN or does not belong to the container's certificate;
// VESK_ERR_CMS_RECIPIENT for an envelope to another recipient; VESK_ERR_CMS_ENVELOPE_INVALID
// for other algorithms or a content key or IV that is not 16 bytes; the codes of
// Decode_SM2Cipher, SM2_Decrypt and DecryptFileEnvelopeContent.
VESK_RESULT DecryptDerCMSEnvelopeFile(FILE* fpDerCMSEnvelopeFile, FILE* fpSM2PFXFile,
                                      char* pszPin, unsigned long fSM2EncEncodedType,
                                      FILE* fpPlainFile);

// EncryptDataToBase64CMSEnvelope: the data writer's envelope as Base64 text (flags of
// Base64EncodeEx), NUL-terminated. The codes of the data writer and of Base64EncodeEx.
VESK_RESULT EncryptDataToBase64CMSEnvelope(unsigned char* pbyPlainData, int nPlainDataSize,
                                           unsigned char* pbyCert, int nCertSize,
                                           unsigned long fSM2EncEncodedType,
                                           char** ppszBase64CMSEnvelope,
                                           int* pnBase64CMSEnvelopeSize,
                                           unsigned long dwBase64Flags);

// DecryptBase64CMSEnvelopeData: the data reader for the envelope's Base64 text of
// nBase64CMSEnvelopeSize characters. The codes of Base64DecodeEx and of the data reader.
VESK_RESULT DecryptBase64CMSEnvelopeData(char* pszBase64CMSEnvelope, int nBase64CMSEnvelopeSize,
                                         FILE* fpSM2PFXFile, char* pszPin,
                                         unsigned long fSM2EncEncodedType,
                                         unsigned char** ppbyPlainData, int* pnPlainDataSize);

#endif  // VESK_DURURIVE_DATA_ENCRYPTION_H
