// VeskResultCodes.h: the result codes of the crypto toolkit and the secure input core.
//
// Every toolkit operation returns one of these unsigned 32-bit values; 0 is success. The input
// core passes toolkit codes on unchanged and adds its own 0xE001xxxx values.
#ifndef VESK_RESULT_CODES_H
#define VESK_RESULT_CODES_H

#include <stdint.h>

typedef uint32_t VESK_RESULT;

// Success.
inline constexpr VESK_RESULT VESK_OK = 0x00000000u;
// Generic failure: a crypto-library call failed, a DER/BER input did not parse, a position or
// size was out of range, or a NULL argument of an operation without VESK_ERR_INVALID_ARG.
inline constexpr VESK_RESULT VESK_ERR_FAILED = 0xFFFFFFFFu;
// Invalid argument: NULL output pointer or input, empty input, unsupported flag or type, key or
// IV of the wrong size, unsupported algorithm or hash identifier, wrong signature size.
inline constexpr VESK_RESULT VESK_ERR_INVALID_ARG = 0x80070057u;
// Fewer bytes written to an output file than required.
inline constexpr VESK_RESULT VESK_ERR_WRITE_FAULT = 0x8007001Du;
// A read from an input file came up short or left the file's error indicator set.
inline constexpr VESK_RESULT VESK_ERR_READ_FAULT = 0x8007001Eu;
// A symmetric or RSA encryption step failed.
inline constexpr VESK_RESULT VESK_ERR_ENCRYPT_FAILED = 0x80071770u;
// A symmetric or RSA decryption step failed, or an RSA envelope's content algorithm is unknown.
inline constexpr VESK_RESULT VESK_ERR_DECRYPT_FAILED = 0x80071771u;
// A signature does not verify (RSA), or an SM2 PKCS#1 signature has an impossible size.
inline constexpr VESK_RESULT VESK_ERR_BAD_SIGNATURE = 0x80090006u;
// Hash identifier other than MD5, SHA-1, SHA-256, SHA-384 and SHA-512 in the digest lookup.
inline constexpr VESK_RESULT VESK_ERR_BAD_HASH_ALG = 0x80090008u;
// Base64 encoding failed.
inline constexpr VESK_RESULT VESK_ERR_BASE64_ENCODE = 0xA0071004u;
// Base64 decoding failed, or the text length is 0 or negative.
inline constexpr VESK_RESULT VESK_ERR_BASE64_DECODE = 0xA0071005u;
// Certificate not yet valid or expired.
inline constexpr VESK_RESULT VESK_ERR_CERT_TIME = 0xA0071031u;
// Certificate serial number listed in the revocation list.
inline constexpr VESK_RESULT VESK_ERR_CERT_REVOKED = 0xA0071032u;
// Certificate chain verification failed with any other error.
inline constexpr VESK_RESULT VESK_ERR_CERT_CHAIN = 0xA0071033u;
// Malformed input structure (PKCS#12, SM2Cipher, attribute nodes, wanted attribute missing).
inline constexpr VESK_RESULT VESK_ERR_INVALID_FORMAT = 0xA0071041u;
// An in-memory DER encoding would exceed MAX_ASN1_DATA_MEMORY_SIZE.
inline constexpr VESK_RESULT VESK_ERR_ASN1_TOO_LARGE = 0xA0071101u;
// A NodeEx tree being encoded is nested deeper than MAX_RECURSIVE_DEEP_LEVEL.
inline constexpr VESK_RESULT VESK_ERR_ASN1_TOO_DEEP = 0xA0071102u;
// An SM2 key container does not decode.
inline constexpr VESK_RESULT VESK_ERR_SM2PFX_DECODE = 0xA0071103u;
// PKCS#7 signed data invalid.
inline constexpr VESK_RESULT VESK_ERR_PKCS7_INVALID = 0xA0071104u;
// CMS envelope malformed, wrong algorithm identifier, IV or key not 16 bytes.
inline constexpr VESK_RESULT VESK_ERR_CMS_ENVELOPE_INVALID = 0xA0071105u;
// The envelope's recipient identifier differs from the certificate's subject key identifier.
inline constexpr VESK_RESULT VESK_ERR_CMS_RECIPIENT = 0xA0071106u;
// The private key of an SM2 key container does not decrypt under the given PIN.
inline constexpr VESK_RESULT VESK_ERR_SM2PFX_DECRYPT = 0xA0071108u;
// The certificate has no keyUsage extension, or lacks the required key-usage bits.
inline constexpr VESK_RESULT VESK_ERR_KEY_USAGE = 0xA0072021u;

#endif  // VESK_RESULT_CODES_H
