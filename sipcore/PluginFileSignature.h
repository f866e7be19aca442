// PluginFileSignature.h: the check of a file against a detached signature file.
//
// The signature file holds the Base64 text (line breaks allowed) of an RSA PKCS#1 v1.5
// signature over the file's SHA-1 digest; the signer is given as the Base64 text of its DER
// certificate, whose validity, chain and key usage are not examined. The steps are written as
// the input core's step trace lines (SIPTrace.h).
#ifndef SIP_PLUGIN_FILE_SIGNATURE_H
#define SIP_PLUGIN_FILE_SIGNATURE_H

#include <cstdio>

// VerifyPluginFileSignature checks the file at pszSrcFilePath against the signature text in the
// file at pszPKCS1SigFilePath under the certificate pszBase64VerifyCert. Only the signature
// file is read into memory; the source file is streamed by the verification. Returns 0 when the
// signature verifies; VESK_ERR_INVALID_ARG for a null argument, a file that does not open or a
// signature file that cannot be read whole (a directory, a pipe, 2 GiB or more, a read error);
// otherwise the code of RSA_VerifyFileSignature_PKCS1 unchanged (VESK_ERR_BAD_SIGNATURE when
// the signature does not verify, VESK_ERR_BASE64_DECODE for an empty signature file). Both
// files are closed and every buffer released on every path.
unsigned int VerifyPluginFileSignature(const char *pszSrcFilePath, const char *pszPKCS1SigFilePath,
                                       const char *pszBase64VerifyCert);

// ReadFileSimple reads the whole of the open file fpFile, from its start, into a new array-new
// buffer one byte longer than the file and NUL-terminated, and hands out the buffer (released by
// the caller with delete[]) and the file's length. A read that comes up short without an error
// (the file shrank meanwhile) leaves the rest of the buffer zero. Returns 0;
// VESK_ERR_INVALID_ARG for a null argument or a file whose size cannot be taken by seeking (a
// pipe, a terminal, a directory) or is INT_MAX bytes or more, and when the read reports an
// error; VESK_ERR_FAILED when memory runs out. The outputs are written only on success.
unsigned int ReadFileSimple(FILE *fpFile, unsigned char **ppbyData, int *pnLength);

#endif  // SIP_PLUGIN_FILE_SIGNATURE_H
