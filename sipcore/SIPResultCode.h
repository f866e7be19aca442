/*
 * SIPResultCode.h: the secure input core's own result codes.
 *
 * Every operation of the input core returns an unsigned 32-bit result code: 0 for success, one
 * of the codes below, or a code of the crypto toolkit (success, invalid argument 0x80070057,
 * encryption and decryption failures, bad signature, generic failure 0xFFFFFFFF, and the
 * toolkit's 0xA007xxxx values), which is passed on unchanged. The toolkit's codes are defined
 * with the toolkit; this header holds only the codes that belong to the input core.
 * Plain macros, so that C callers of the flat interface can use them too.
 */
#ifndef SIP_RESULT_CODE_H
#define SIP_RESULT_CODE_H

/* The handle is not a live handle of the registry. */
#define SIP_ERR_INVALID_HANDLE 0xE0010001U
/* Nothing has been entered. */
#define SIP_ERR_NO_VALUE 0xE0010003U
/* No server random has been set; also a null or empty salt or a null output pointer of the
 * salted DRUV hash. */
#define SIP_ERR_NO_SERVER_RANDOM 0xE0010004U
/* A regular expression failed to compile or to run. */
#define SIP_ERR_REGEX 0xE0010005U
/* The output value type is neither 1 nor 2 ("Unknown output value type"). */
#define SIP_ERR_OUTPUT_VALUE_TYPE 0xE0010006U
/* The server random is not 16 bytes after Base64 decoding. */
#define SIP_ERR_SERVER_RANDOM_SIZE 0xE0010007U
/* The DRUV block cannot hold the padded server random and the value. */
#define SIP_ERR_SERVER_RANDOM_TOO_LONG 0xE0010008U
/* The DRUV public key is missing. */
#define SIP_ERR_NO_PUBLIC_KEY 0xE0010009U

#endif /* SIP_RESULT_CODE_H */
