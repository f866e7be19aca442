/*
 * SIPInterface.h: the flat function interface of the secure input core.
 *
 * A handle (void *) stands for one password box. It is valid from InitializeSIPHandle until
 * UninitializeSIPHadle; every other pointer (null, destroyed, foreign) is answered with
 * SIP_ERR_INVALID_HANDLE and changes nothing. The first live handle starts the crypto toolkit,
 * destroying the last one shuts it down again.
 *
 * Every function returns a result code: 0 (VESK_OK), one of SIPResultCode.h, or a toolkit code
 * passed on unchanged. Text outputs are NUL-terminated array-new strings owned by the caller
 * (release with delete[] from C++); nothing is handed out on failure. All calls come from one
 * thread: the registry has no lock.
 *
 * C linkage, so that any caller can bind these plain names.
 */
#ifndef SIP_INTERFACE_H
#define SIP_INTERFACE_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "SIPResultCode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* InitializeSIPHandle creates a handle with a fresh random key and client random and stores it
 * through ppSIPHandle. VESK_ERR_INVALID_ARG (0x80070057) for a null ppSIPHandle; VESK_ERR_FAILED
 * (0xFFFFFFFF) when the key or the client random cannot be made (nothing is then registered and
 * *ppSIPHandle is not written). */
unsigned int InitializeSIPHandle(void **ppSIPHandle);

/* SetServerRandom sets the server random from Base64 text of exactly 16 bytes
 * (SIP_ERR_SERVER_RANDOM_SIZE otherwise); any failure leaves the handle without one. */
unsigned int SetServerRandom(void *pSIPHandle, char *pszServerRandom);

/* SetMatchReg sets the handle's own expression (the page's strength expression); null or the
 * empty text clears it. */
unsigned int SetMatchReg(void *pSIPHandle, char *pszMatchReg);

/* InsertCharacter appends nInsertedContentSize bytes to the value; a zero byte is refused with
 * VESK_ERR_INVALID_ARG. */
unsigned int InsertCharacter(void *pSIPHandle, unsigned char *pbyInsertedContent,
                             int nInsertedContentSize);

/* DeleteCharacter removes the last byte of the value (nothing entered: 0, no change). */
unsigned int DeleteCharacter(void *pSIPHandle);

/* ClearAllCharacters empties the value. */
unsigned int ClearAllCharacters(void *pSIPHandle);

/* GetInputCharacterLength writes the number of bytes entered. */
unsigned int GetInputCharacterLength(void *pSIPHandle, int *pnInputCharactersLength);

/* GetEncryptedValue: the value (nOutputValueType 1) or the Base64 of its SHA-1 digest (2),
 * encrypted with SM4-CBC (nCipherType other than 0) or triple-DES-CBC (0) under the key mixed
 * from the server and client randoms, as Base64 text. */
unsigned int GetEncryptedValue(void *pSIPHandle, int nCipherType, int nOutputValueType,
                               char **ppszEncryptedValue);

/* GetEncryptedValueWithPinPublicKey: the PIN block under the hexadecimal PIN public key (SM2
 * X || Y for nCipherType 1, DER RSAPublicKey otherwise), encrypted again under the mixed key,
 * as Base64 text. */
unsigned int GetEncryptedValueWithPinPublicKey(void *pSIPHandle, int nCipherType,
                                               char *pszPinPublicKey, char **ppszEncryptedValue);

/* GetEncryptedClientRandom: the client random encrypted under the public key (SM2 X || Y for
 * nCipherType other than 0, DER RSAPublicKey for 0) given as hexadecimal (nStringType other
 * than 0) or Base64 (0) text; the result as Base64 text. */
unsigned int GetEncryptedClientRandom(void *pSIPHandle, int nCipherType,
                                      char *pszBase64PublicKey, int nStringType,
                                      char **ppszEncryptedClientRandom);

/* GetBase64InputHashValue: Base64 of the salted SM3 hash of the key bytes and the value. */
unsigned int GetBase64InputHashValue(void *pSIPHandle, char *pszPinPublicKey,
                                     int nPinPublicKeySize, char **ppszBase64HashValue);

/* CheckCharactersMatchReg: whole-value match of an expression (ECMAScript meaning of the usual
 * escapes, bounded work: SIPRegexMatch.h). A handle gives at most SIP_MAX_REGEX_ANSWERS (16)
 * answers that depend on its value in its life, this call and CheckCharactersMatchSelfReg
 * together; the same expression asked again on an unchanged value gets its earlier answer
 * uncounted. Once they are spent, SIP_ERR_REGEX. */
unsigned int CheckCharactersMatchReg(void *pSIPHandle, char *pszMatchReg, bool *pIsMatch);

/* CheckCharactersMatchSelfReg: the same with the handle's own expression (same count); when
 * none is set the result is 0 and *pIsMatch is not written. */
unsigned int CheckCharactersMatchSelfReg(void *pSIPHandle, bool *pIsMatch);

/* CheckStringMatchRegex: whole-text match of pszString against pszMatchReg (text first). */
unsigned int CheckStringMatchRegex(char *pszString, char *pszMatchReg, bool *pIsMatch);

/* CheckInputValueMatch: *pIsMatch = 1 when both handles hold the same value, else 0. */
unsigned int CheckInputValueMatch(void *pSrcSIPHandle, void *pDstSIPHandle,
                                  unsigned char *pIsMatch);

/* DRUV_VerifyPublicKey: 0 when the hexadecimal signature of the key text verifies under the
 * hexadecimal product key or the test key (RSA PKCS#1, SHA-1). */
unsigned int DRUV_VerifyPublicKey(char *pszProductVerifyPublicKey, char *pszTestVerifyPublicKey,
                                  char *pszPublicKey, char *pbyPublicKeySig);

/* DRUV_SetServerRandom: the text's bytes become the server random. */
unsigned int DRUV_SetServerRandom(void *pSIPHandle, char *pszServerRandom);

/* DRUV_GetRSAEncryptedValue / DRUV_GetSM2EncryptedValue: the DRUV block under the hexadecimal
 * RSA (raw, 1024-bit) or SM2 public key, as Base64 text. */
unsigned int DRUV_GetRSAEncryptedValue(void *pSIPHandle, char *pszPublicKey,
                                       char **ppszEncryptedValue);
unsigned int DRUV_GetSM2EncryptedValue(void *pSIPHandle, char *pszPublicKey,
                                       char **ppszEncryptedValue);

/* DRUV_GetPasswordHashWithSalt: upper-case hexadecimal MD5 of the salt followed by the value. */
unsigned int DRUV_GetPasswordHashWithSalt(void *pSIPHandle, char *pszSalt, char **ppszHashValue);

/* DRUV_GetPasswordStrength: 0 to 3. */
unsigned int DRUV_GetPasswordStrength(void *pSIPHandle, int *pnPasswordStrength);

/* UninitializeSIPHadle destroys a handle (spelled as it always was). */
unsigned int UninitializeSIPHadle(void *pSIPHandle);

#ifdef __cplusplus
}
#endif

#endif /* SIP_INTERFACE_H */
