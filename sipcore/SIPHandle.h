// SIPHandle.h: the object behind one password box.
//
// A SIPHandle holds the value typed so far, the page's server random, a client random made at
// construction and an optional regular expression. The value and both randoms are never held
// in plain: each is kept SM4-CBC-encrypted under a storage key derived from the handle's own
// 32-byte random key (see GetTempRandomdData and SymEncryptValue). The value leaves the object
// only through the release operations (encrypted value, encrypted client random, PIN block,
// salted hashes, DRUV block, strength rating, comparison of two handles).
//
// Objects are created and destroyed only through the flat interface (SIPInterface.h) and its
// registry (GlobalData.h); one thread uses a handle at a time.
//
// Every member returning unsigned int returns a result code: 0 (VESK_OK), one of the input
// core's codes (SIPResultCode.h) or a toolkit code passed on unchanged (VeskResultCodes.h).
// Buffers and texts handed out through out-parameters are allocated with array new and belong
// to the caller (delete[]); on failure nothing is handed out and the out-parameters are left
// as they were. Each step writes one step trace line (SIPTrace.h); the value, the randoms and
// the keys are never traced.
#ifndef SIP_HANDLE_H
#define SIP_HANDLE_H

#include <utility>
#include <vector>

#include "wiped_memory.h"

class SIPHandle {
 public:
  // Makes the 32-byte random key (no zero byte) and the 16-byte client random (no zero byte,
  // held encrypted). When the random generator fails, the key and the client random are left
  // unset (null) and IsReady() answers false; such an object must not be handed out.
  SIPHandle();
  // Wipes and releases every buffer.
  ~SIPHandle();
  SIPHandle(const SIPHandle &) = delete;
  SIPHandle &operator=(const SIPHandle &) = delete;

  // IsReady: true when construction made both the key and the client random.
  bool IsReady() const;

  // ---- Held value and randoms ----------------------------------------------------------

  // SymEncryptValue encrypts size bytes of plain data with the storage cipher (SM4-CBC with
  // PKCS#7 padding, IV and key from the SM2 KDF of the storage key): 16 * (size / 16 + 1)
  // bytes of cipher text. Deterministic for one handle: the same plain bytes always give the
  // same cipher text.
  unsigned int SymEncryptValue(unsigned char *pbySrcValue, int nSrcValueSize,
                               unsigned char **ppbyEncryptedValue, int *pnEncryptedValueSize);
  // SymDecryptValue reverses SymEncryptValue.
  unsigned int SymDecryptValue(unsigned char *pbyEncryptedValue, int nEncryptedValueSize,
                               unsigned char **ppbySrcValue, int *pnSrcValueSize);
  // GetTempRandomdData hands out the 32-byte storage key: byte i = k[i] XOR m, with k the
  // random key and the mask byte m = (k[31] | k[0]) & k[16].
  unsigned int GetTempRandomdData(unsigned char **ppbyTempRandomData, int *pnTempRandomDataSize);
  // SetServerRandom stores the server random given as Base64 text of exactly 16 bytes. Any
  // failure removes the stored server random.
  unsigned int SetServerRandom(char *pszServerRandom);
  // SetMatchReg stores a copy of the handle's own expression (the page's strength
  // expression); null or the empty text clears it. The copy it replaces is wiped. Always 0.
  unsigned int SetMatchReg(char *pszMatchReg);
  // InsertCharacter appends nInsertedContentSize bytes to the value (the count is in bytes).
  // A zero byte is refused with VESK_ERR_INVALID_ARG: the released forms read the value as
  // text, up to its first zero byte.
  unsigned int InsertCharacter(unsigned char *pbyInsertedContent, int nInsertedContentSize);
  // DeleteLastCharacter removes the last byte; 0 and no change when nothing is entered.
  unsigned int DeleteLastCharacter();
  // ClearAllCharacter empties the value; the randoms, key and expression stay. Always 0.
  unsigned int ClearAllCharacter();
  // GetSrcValue (bytes): the plain value; null and 0 when nothing is entered.
  unsigned int GetSrcValue(unsigned char **ppbySrcValue, int *pnSrcValueSize);
  // GetSrcValue (text): a NUL-terminated copy of the plain value; null when nothing is
  // entered.
  unsigned int GetSrcValue(char **ppszSrcValue);
  // CheckCurrentValueMatchReg: whole-value match of pszMatchReg (grammar and work bound:
  // SIPRegexMatch.h). Each answer is a yes/no fact about the value, so a handle gives at most
  // SIP_MAX_REGEX_ANSWERS answers that depend on its value in its whole life: an expression
  // asked again while the value is unchanged gets its earlier answer without counting, any
  // other expression that compiles counts once (a match that reaches the work bound too), and
  // once the count is spent the check is refused with SIP_ERR_REGEX (step "Check regex answer
  // budget"). An expression that does not compile (or goes beyond the grammar) counts nothing.
  // A counted answer is given SIP_REGEX_ANSWER_MILLISECONDS after the call began, whatever the
  // match took, so that its time tells nothing about the value; a match that has not ended by
  // then answers SIP_ERR_REGEX (step "Check regex answer duration"). Answers that count
  // nothing (repeats, refusals before the value is read) are given at once.
  unsigned int CheckCurrentValueMatchReg(char *pszMatchReg, bool *pIsMatch);
  // CheckCurrentValueMatchSelfReg: the same with the handle's own expression, sharing the same
  // count and earlier answers; when no expression is set, 0 and *pIsMatch is not written.
  unsigned int CheckCurrentValueMatchSelfReg(bool *pIsMatch);

  // ---- Release formats (SIPHandleRelease.cpp) --------------------------------------------

  // GetEncryptedValue: the value (outputValueType 1) or the Base64 of its SHA-1 digest
  // (outputValueType 2), encrypted with SM4-CBC (cipherType other than 0) or triple-DES-CBC
  // (cipherType 0) under the key and IV mixed from the server and client randoms, in Base64.
  unsigned int GetEncryptedValue(int nCipherType, int nOutputValueType,
                                 char **ppszEncryptedValue);
  // GetEncryptedClientRandom: the client random encrypted under the given public key (SM2
  // X || Y for cipherType other than 0, DER RSAPublicKey for 0), whose text is hexadecimal
  // (nStringType other than 0) or Base64 (nStringType 0); the result in Base64.
  unsigned int GetEncryptedClientRandom(int nCipherType, char *pszBase64PublicKey,
                                        int nStringType, char **ppszEncryptedClientRandom);
  // GetEncryptedValueWithPinPublicKey: the 8-byte PIN block encrypted under the hexadecimal
  // PIN public key (SM2 for cipherType 1, RSA otherwise), as upper-case hexadecimal text,
  // encrypted again under the mixed key (SM4 for cipherType 1, triple DES otherwise), Base64.
  unsigned int GetEncryptedValueWithPinPublicKey(int nCipherType, char *pszPinPublicKey,
                                                 char **ppszEncryptedValue);
  // GetBase64HashValue: Base64 of SM3(SM3(key bytes) || SM3(value) || SM3(salt)).
  unsigned int GetBase64HashValue(unsigned char *pbyPinPublicKey, int nPinPublicKeySize,
                                  char **ppszBase64HashValue);
  // GetTempEncryptValueWithRandomKey: this handle's value encrypted under the storage key
  // mixed from a foreign random key (for a handle's 32-byte key: exactly the cipher text that
  // handle would hold for this value).
  unsigned int GetTempEncryptValueWithRandomKey(unsigned char *pbyRandom, int nRandomSize,
                                                unsigned char **ppbyTempEncryptedValue,
                                                int *pnTempEncryptedValueSize);
  // CheckInputValueMatch: *pIsMatch = 1 when pSrcSIPHandle holds the same value as this
  // handle, else 0; no plain value is compared.
  unsigned int CheckInputValueMatch(SIPHandle *pSrcSIPHandle, unsigned char *pIsMatch);

  // ---- DRUV operations (SIPHandleDRUV.cpp) -----------------------------------------------

  // DRUV_SetServerRandom stores the text's bytes as the server random (no decoding, no size
  // rule). Any failure removes the stored server random.
  unsigned int DRUV_SetServerRandom(char *pszServerRandom);
  // DRUV_GetServerRandomPaddingValue: P, the decimal length ("%02d") followed by the server
  // random's bytes.
  unsigned int DRUV_GetServerRandomPaddingValue(unsigned char **ppbyPaddingValue,
                                                int *pnPaddingValueSize);
  // DRUV_GetEncryptedValue: the 128-byte DRUV block encrypted with raw RSA (cipherType 0) or
  // SM2 C1C3C2 (cipherType 1) under the hexadecimal public key, in Base64.
  unsigned int DRUV_GetEncryptedValue(int nCipherType, char *pszPublicKey,
                                      char **ppszEncryptedValue);
  // DRUV_GetPasswordHashWithSalt: upper-case hexadecimal MD5(salt || value).
  unsigned int DRUV_GetPasswordHashWithSalt(char *pszSalt, char **ppszHashValue);
  // DRUV_GetPasswordStrength: 0 to 3 (character classes, 0 for a weak pattern).
  unsigned int DRUV_GetPasswordStrength(int *pnPasswordStrength);
  // DRUV_VerifyPublicKey: 0 when pbyPublicKeySig (hexadecimal) is an RSA PKCS#1 SHA-1
  // signature of the key text under the product key or, failing that, the test key (both
  // hexadecimal DER RSAPublicKey). Uses no handle data.
  static unsigned int DRUV_VerifyPublicKey(char *pszProductVerifyPublicKey,
                                           char *pszTestVerifyPublicKey, char *pszPublicKey,
                                           char *pbyPublicKeySig);

  // ---- Fields -----------------------------------------------------------------------------
  // Public so that the registry, the flat interface and the release operations read them
  // directly; only the members above change them.

  unsigned char *m_pbySessionKey;          // 32 random bytes, none zero (array new)
  int m_nSessionKeySize;                   // 32
  unsigned char *m_pbyServerRandom;        // server random, encrypted; null when none is set
  int m_nServerRandomSize;                 // byte size of m_pbyServerRandom (0 when none)
  unsigned char *m_pbyClientRandom;        // 16-byte client random, encrypted
  int m_nClientRandomSize;                 // byte size of m_pbyClientRandom
  unsigned char *m_pbyTempEncryptedValue;  // the whole value, encrypted; null when empty
  int m_nTempEncryptedValueSize;           // byte size of m_pbyTempEncryptedValue (0 if empty)
  char *m_pszMatchReg;                     // the handle's own expression; null when none
  int m_nInputCharactersLength;            // bytes entered so far

 private:
  // Replaces the stored cipher text of the value.
  void ReplaceEncryptedValue(unsigned char *pbyEncryptedValue, int nEncryptedValueSize);
  // Wipes and releases the stored server random.
  void RemoveServerRandom();
  // The step "Check pszServerRandom" of pszOperation: the text is neither null nor empty (and
  // its length fits an int, handed out in *pnLength); VESK_ERR_INVALID_ARG otherwise, and the
  // stored server random is then removed.
  unsigned int CheckServerRandomText(const char *pszOperation, const char *pszServerRandom,
                                     int *pnLength);
  // Encrypts nServerRandomSize bytes and stores them as the server random (step "EncryptSrcValue
  // for server key" of pszOperation); a failure leaves the handle without a server random.
  unsigned int StoreServerRandom(const char *pszOperation, unsigned char *pbyServerRandom,
                                 int nServerRandomSize);
  // Encrypts the whole new value and stores it with its byte count (step "EncryptSrcValue" of
  // pszOperation); a failure returns nFailure and changes nothing.
  unsigned int StoreValue(const char *pszOperation, unsigned char *pbyValue, int nValueSize,
                          unsigned int nFailure);

  // The expression check of both CheckCurrentValueMatch operations: earlier answer, answer
  // count, compilation, value, match. The steps are traced under pszOperation, the match as
  // step pszMatchStep.
  unsigned int AnswerMatchReg(const char *pszOperation, const char *pszMatchStep,
                              const char *pszMatchReg, bool *pIsMatch);
  // Remembers a counted answer on the current value, so that it is given again without
  // counting.
  void RememberAnswer(const char *pszMatchReg, unsigned int nResult, bool bMatch);

  // An answer given on the current value: the expression, the result code and, on success,
  // whether the value matched. All of it is wiped when the answer is forgotten.
  struct RegexAnswer {
    RegexAnswer(cryptoext::WipedBuffer<char> &&matchReg, unsigned int result, bool match)
        : pszMatchReg(std::move(matchReg)), nResult(result), bMatch(match) {}
    ~RegexAnswer();
    RegexAnswer(RegexAnswer &&) noexcept = default;
    RegexAnswer &operator=(RegexAnswer &&) noexcept = default;
    RegexAnswer(const RegexAnswer &) = delete;
    RegexAnswer &operator=(const RegexAnswer &) = delete;

    cryptoext::WipedBuffer<char> pszMatchReg;  // NUL-terminated
    unsigned int nResult;
    bool bMatch;
  };
  // The answers given on the current value; every edit of the value forgets them.
  std::vector<RegexAnswer> m_vAnswers;
  // Answers that depended on the value, given so far in the handle's life.
  int m_nRegexAnswerCount = 0;
};

// The most answers that depend on the value one handle gives to expression checks. Each is one
// yes/no fact about the value: page script that asked without limit could read the value
// character by character (for each typed character, seven expressions give its seven bits).
// 16 lets a page rate the strength at every keystroke of a 16-character password, or check its
// rules a few times at submission, and caps what it learns at 16 bits beyond the length.
#define SIP_MAX_REGEX_ANSWERS 16

// How long every counted answer takes, from the call's start, on the monotonic clock: about
// twelve times the slowest check the work bound lets through (bench/regex_bench.cpp: about 4 ms
// on the development machine under heavy load; about 8 ms in the AddressSanitizer build, which
// sipcore/CMakeLists.txt gives 100 ms instead). The room is for the machine rather than for the
// match: on a shared machine under heavy load a thread is now and then held off the processor
// for tens of milliseconds, and at 25 ms two checks in about ten thousand overran during the
// parallel test runs. 16 counted answers hold a page for under a second.
#ifndef SIP_REGEX_ANSWER_MILLISECONDS
#define SIP_REGEX_ANSWER_MILLISECONDS 50
#endif

#endif  // SIP_HANDLE_H
