// DataEncryption.h: SM2 public-key encryption for keys held as raw bytes, SM4-CBC with and
// without padding, and SM4-CBC keyed from a PIN text.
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

#include <openssl/bn.h>

#include "VeskResultCodes.h"

// Longest SM2 plain text: its length in bits must fit the key-derivation function's 32-bit
// count, so 2^29 bytes and more are refused.
inline constexpr unsigned int SM2_MAX_PLAIN_DATA_SIZE = 0x1FFFFFFF;
// Bytes that an SM2 cipher text adds to the plain text: 0x04 marker, X1, Y1 and C3.
inline constexpr unsigned int SM2_CIPHER_OVERHEAD = 97;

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
// [1, order - 1]). Returns 1, or 0 for NULL arguments, a cipher text of 97 bytes or fewer (none
// of it is read), a wrong marker, a C1 off the curve, a private key out of range or a check
// value C3 that does not match. When C3 does not match, the nEncryptedDataSize - 97 bytes of
// pbyPlainData are zeroed; every other failure leaves them as they were.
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

#endif  // VESK_DURURIVE_DATA_ENCRYPTION_H
