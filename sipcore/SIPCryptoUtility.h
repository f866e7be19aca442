// SIPCryptoUtility.h: the input-crypto utilities of the secure input core.
//
// Free functions that the handle operations are built from: a whole-string regular-expression
// match, a byte reversal, the core's hexadecimal converters, random bytes (optionally without
// zero bytes), RSA encryption under a DER RSAPublicKey, the storage cipher (SM4-CBC keyed from
// any byte string through the SM2 KDF), SM2 encryption in C1C3C2 order (raw or SM2Cipher DER)
// and RSA PKCS#1 v1.5 signature verification; plus the wiping helpers that every plain copy of
// the value, a random or a key goes through before it is released.
//
// Every function but SwapByteOrder and the wiping helpers returns a result code (0 success)
// and writes one step trace line per step (SIPTrace.h). Buffers handed back through
// out-parameters are allocated with array new and belong to the caller (delete[]); on failure
// the out-parameters are left unchanged. Byte strings are (pointer, signed 32-bit length)
// pairs; texts are NUL-terminated.
#ifndef SIP_CRYPTO_UTILITY_H
#define SIP_CRYPTO_UTILITY_H

#include <cstddef>

#include "SIPRegexMatch.h"

// CheckRegexMatch compiles pszReg and sets *pIsMatch to whether the whole of pszString matches
// it (grammar and bounds: SIPRegexMatch.h). Note the order: expression first, text second.
// Returns 0; VESK_ERR_INVALID_ARG for a null argument; SIP_ERR_REGEX when the expression does
// not compile, the match reaches its work bound or cannot be run (also beyond the length
// bounds), *pIsMatch then unchanged.
unsigned int CheckRegexMatch(char *pszReg, char *pszString, bool *pIsMatch);

// SwapByteOrder reverses size bytes in place; sizes 0 and 1 change nothing.
void SwapByteOrder(unsigned char *pbyData, int nDataSize);

// ConvertStringToBinaryData decodes hexadecimal text (digits of either case only; the empty
// text gives size 0; a trailing odd digit is ignored) into floor(L / 2) bytes, in reverse
// byte order when bReverse is set. VESK_ERR_INVALID_ARG for a null argument or any other
// character.
unsigned int ConvertStringToBinaryData(char *pszString, unsigned char **ppbyBinaryData,
                                       int *pnBinaryDataSize, bool bReverse);

// ConvertBinaryDataToString writes two hexadecimal digits per byte ("%02X" when bUpperCase is
// set, else "%02x"), in reverse byte order when bReverse is set, into a new NUL-terminated
// text; a size below 1 gives the empty text. Returns 0; VESK_ERR_INVALID_ARG for a null
// output pointer or null data of a positive size.
unsigned int ConvertBinaryDataToString(unsigned char *pbyData, int nDataSize, bool bUpperCase,
                                       bool bReverse, char **ppszString);

// GenRandomData fills nRandomDataSize bytes from the crypto library's generator; with
// bNonZero set, every zero byte is replaced by a fresh non-zero byte of the same generator.
// VESK_ERR_INVALID_ARG for a null buffer or a size below 1; VESK_ERR_FAILED when the generator
// is not seeded or fails (the buffer is then wiped).
unsigned int GenRandomData(unsigned char *pbyRandomData, int nRandomDataSize, bool bNonZero);

// RSA_Encrypt_ByPubKey encrypts with RSA_public_encrypt under the DER RSAPublicKey and the
// given padding (1 PKCS#1 v1.5, 3 none); the output is exactly the modulus size, which must be
// at least 128 bytes.
unsigned int RSA_Encrypt_ByPubKey(unsigned char *pbyPubKey, int nPubKeySize,
                                  unsigned char *pbyPlainData, int nPlainDataSize,
                                  unsigned char **ppbyEncryptedData, int *pnEncryptedDataSize,
                                  int nPadding);

// SM4EncryptByPin_CBC / SM4DecryptByPin_CBC: the storage cipher. 32 bytes k = SM2 KDF of the
// pin bytes (256 bits); SM4-CBC with PKCS#7 padding, IV k[0..16), key k[16..32).
// Deterministic: the same pin and data always give the same cipher text.
unsigned int SM4EncryptByPin_CBC(unsigned char *pbyData, int nDataSize, unsigned char *pbyPin,
                                 int nPinSize, unsigned char **ppbyOutData, int *pnOutDataSize);
unsigned int SM4DecryptByPin_CBC(unsigned char *pbyData, int nDataSize, unsigned char *pbyPin,
                                 int nPinSize, unsigned char **ppbyOutData, int *pnOutDataSize);

// SM2_Encrypt_C1C3C2 encrypts under the SM2 public key (X, Y on curve 920, 32 bytes each):
// plain size + 96 bytes, x1 || y1 || C3 || C2 (no leading 0x04). VESK_ERR_INVALID_ARG for
// null or empty plain data, null outputs, or coordinates other than 32 bytes.
unsigned int SM2_Encrypt_C1C3C2(unsigned char *pbyPlainData, int nPlainDataSize,
                                unsigned char *pbyPubKeyX, int nPubKeyXSize,
                                unsigned char *pbyPubKeyY, int nPubKeyYSize,
                                unsigned char **ppbyEncryptedData, int *pnEncryptedDataSize);
// SM2_Encrypt_C1C3C2_ASN1: the same encryption handed out as the DER SM2Cipher.
unsigned int SM2_Encrypt_C1C3C2_ASN1(unsigned char *pbyPlainData, int nPlainDataSize,
                                     unsigned char *pbyPubKeyX, int nPubKeyXSize,
                                     unsigned char *pbyPubKeyY, int nPubKeyYSize,
                                     unsigned char **ppbyEncryptedData, int *pnEncryptedDataSize);

// RSA_VerifyPKCS1SignatureByPublicKey: 0 when the signature is a PKCS#1 v1.5 signature of the
// data's digest (hash NID) under the DER RSAPublicKey; VESK_ERR_BAD_SIGNATURE when it is not.
unsigned int RSA_VerifyPKCS1SignatureByPublicKey(unsigned char *pbySrcData, int nSrcDataSize,
                                                 unsigned char *pbyPubKey, int nPubKeySize,
                                                 int nHashNID, unsigned char *pbySignature,
                                                 int nSignatureSize);

// ---- Wiping helpers --------------------------------------------------------------------

// SIPWipeDelete wipes nSize bytes of an array-new buffer and releases it (null is fine).
void SIPWipeDelete(unsigned char *pbyData, int nSize);
// SIPWipeDeleteText wipes a NUL-terminated array-new text up to its NUL and releases it.
void SIPWipeDeleteText(char *pszText);

#endif  // SIP_CRYPTO_UTILITY_H
