// DataSigning.h: SM3 digests of data and of files, optionally prefixed by the SM2 signer
// identity value Z, and Z itself for a caller-given user identity; SM2 signatures of data and of
// files and their verification.
//
// With the withZ flag the digest is SM3(Z || M), Z taken from the public key X, Y (32-byte
// big-endian fields) on the SM2 recommended curve with the default user identity
// "1234567812345678"; without it, SM3(M). Digests are 32 bytes, written to a caller buffer,
// which is left untouched on failure. X and Y are read only with the flag.
#ifndef VESK_DURURIVE_DATA_SIGNING_H
#define VESK_DURURIVE_DATA_SIGNING_H

#include <stdio.h>

#include "PKCS7SignedDataOperations.h"
#include "SMFileCertOperations.h"
#include "VeskResultCodes.h"

// The longest user identity that SM2_CalculateZValue takes: its length in bits must fit the
// 16-bit ENTL field.
inline constexpr int SM2_MAX_USER_ID_SIZE = 8191;

// SM2_CalculateZValue writes to pbyZValue (32 bytes) the value
// Z = SM3(ENTL || ID || a || b || Gx || Gy || X || Y) for the nUserIDSize-byte identity
// pbyUserID and the public key X, Y (32 bytes each) on the SM2 recommended curve. Returns 1, or
// 0 (nothing written, no trace line) for a NULL pointer (the identity may be NULL when its size
// is 0), a negative size or an identity longer than SM2_MAX_USER_ID_SIZE bytes.
int SM2_CalculateZValue(unsigned char* pbyUserID, int nUserIDSize, unsigned char* pbyPubkeyX,
                        unsigned char* pbyPubkeyY, unsigned char* pbyZValue);

// CalculateSM3Hash writes the SM3 digest of the nSourceDataSize bytes at pbySourceData to
// pbyHashValue (32 bytes), prefixed by Z when withZ is true. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for a NULL digest buffer, a negative size, NULL data of a positive size,
// or (with withZ) a NULL X or Y; VESK_ERR_FAILED when (with withZ) X, Y is not a point of the
// SM2 curve, or a digest step fails.
VESK_RESULT CalculateSM3Hash(unsigned char* pbySourceData, int nSourceDataSize,
                             unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                             unsigned char* pbyHashValue, bool withZ);

// CalculateSM3FileHash writes the SM3 digest of the next ulBytesToRead bytes of fpSourceFile,
// read from its current position in blocks of 16384 bytes, to pbyHashValue, prefixed by Z when
// withZ is true; the file is left positioned after those bytes. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for a NULL file or digest buffer or (with withZ) a NULL X or Y;
// VESK_ERR_READ_FAULT when fewer bytes remain than asked for or the file reports an error;
// VESK_ERR_FAILED for a key off the SM2 curve or a failed digest step.
VESK_RESULT CalculateSM3FileHash(FILE* fpSourceFile, unsigned long ulBytesToRead,
                                 unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                                 unsigned char* pbyHashValue, bool withZ);

// CalculateSM3FileHashEx digests the whole file from its start (GetFileSize_Ex rewinds it),
// with the results of GetFileSize_Ex and CalculateSM3FileHash.
VESK_RESULT CalculateSM3FileHashEx(FILE* fpSourceFile, unsigned char* pbyPubkeyX,
                                   unsigned char* pbyPubkeyY, unsigned char* pbyHashValue,
                                   bool withZ);

// ---- SM2 signatures ----
//
// The raw signers and verifiers are declared first; PKCS#1 and PKCS#7 forms follow.
//
// Every signer and verifier digests the message with SM3, as SM3(Z || M) with withZ true (Z of
// the signer's public key and the default user identity) and as SM3(M) without it; signer and
// verifier must agree on the flag. Signatures are:
// - raw: r || s, 64 bytes (two 32-byte big-endian fields);
// - PKCS#1 text: the Base64 of either the raw bytes or their SM2Q1 DER (SEQUENCE { INTEGER r,
//   INTEGER s }); verifiers tell the two apart by the decoded size (64 raw, 66 to 72 SM2Q1);
// - PKCS#7 SignedData under the SM content types, the signer's certificate inside.
// Files are read from their start in 16384-byte blocks, never held in memory whole; the file
// arguments are stdio files open for binary reading. Signing keys come from a key pair (32-byte
// d, X and Y; other sizes are refused) or from a key container file (the Base64 text of an
// SM2_PFX) and its PIN; the container's key is used only when it decrypts to 32 bytes whose
// d G is the container certificate's public key, any other outcome is VESK_ERR_SM2PFX_DECRYPT.
//
// Outputs are array-new buffers (texts NUL-terminated, lengths without the NUL) that pass to
// the caller, who releases them with delete[]; on failure no output is written. Signers'
// outputs are required (NULL gives VESK_ERR_INVALID_ARG before any work). A signature that does
// not verify gives VESK_ERR_FAILED in every form. Each operation writes the toolkit's step
// trace lines.

// SignData_Raw_ByKeyPair signs nSourceDataSize bytes (0 allowed) and hands out the 64-byte raw
// signature; a fresh random k is drawn each call, so two signatures of the same data differ.
// Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL key pair or output, a key pair field that is
// NULL or not 32 bytes, a negative size or NULL data of a positive size; the codes of
// CalculateSM3Hash; VESK_ERR_FAILED when signing fails (d outside [1, n - 2]).
VESK_RESULT SignData_Raw_ByKeyPair(unsigned char* pbySourceData, int nSourceDataSize,
                                   SM2_KEY_PAIR_st* pstKeyPair, unsigned char** ppbyRawSignatureRS,
                                   int* pnRawSignatureRSSize, bool withZ);

// SignFile_Raw_ByKeyPair signs the whole of fpSourceFile. Results as SignData_Raw_ByKeyPair,
// with the codes of CalculateSM3FileHashEx (files of 4 GiB or more are refused).
VESK_RESULT SignFile_Raw_ByKeyPair(FILE* fpSourceFile, SM2_KEY_PAIR_st* pstKeyPair,
                                   unsigned char** ppbyRawSignatureRS, int* pnRawSignatureRSSize,
                                   bool withZ);

// VerifySignature_Raw checks a 64-byte raw signature of nSourceDataSize bytes under the public
// key X, Y (32 bytes each). Returns VESK_OK when it verifies; VESK_ERR_INVALID_ARG for a NULL
// signature or one of another size (before any digest); the codes of CalculateSM3Hash;
// VESK_ERR_FAILED when the signature does not verify.
VESK_RESULT VerifySignature_Raw(unsigned char* pbySourceData, int nSourceDataSize,
                                unsigned char* pbyPubkeyX, unsigned char* pbyPubkeyY,
                                unsigned char* pbyRawSignatureRS, int nRawSignatureRSSize,
                                bool withZ);

// VerifyFileSignature_Raw: the same over the whole of fpSourceFile (VESK_ERR_INVALID_ARG also for
// a NULL file), with the codes of CalculateSM3FileHashEx.
VESK_RESULT VerifyFileSignature_Raw(FILE* fpSourceFile, unsigned char* pbyPubkeyX,
                                    unsigned char* pbyPubkeyY, unsigned char* pbyRawSignatureRS,
                                    int nRawSignatureRSSize, bool withZ);

// fSignatureEncodedType of the PKCS#1 signers: what the Base64 text holds. (The PKCS#7 signers
// take the SignedData set of PKCS7SignedDataOperations.h, SIGNATURE_ENCODED_*, instead.)
inline constexpr unsigned long SM2_PKCS1_SIGNATURE_RAW_RS = 1;  // the 64 raw bytes
inline constexpr unsigned long SM2_PKCS1_SIGNATURE_SM2Q1 = 2;   // their SM2Q1 DER

// ---- Signers with a key container ----
// pszPin is the container's NUL-terminated PIN. The container file is read whole (it must be
// smaller than 2 GiB). The certificate must allow digitalSignature (CheckCertKeyUsage's code
// otherwise), except for SignFile_PKCS7Attached_BySM2PFX, which signs whatever the key usage.
// Common results: VESK_ERR_INVALID_ARG for a NULL file or output; the codes of GetFileSize_Ex;
// VESK_ERR_READ_FAULT when the container cannot be read (the file signers also when it reads
// short); the codes of Base64DecodeEx (an empty container file gives VESK_ERR_BASE64_DECODE) and
// ParseSM2PFX; VESK_ERR_SM2PFX_DECRYPT when the key does not open under the PIN; then the
// codes of the raw signer.

// SignData_Raw_BySM2PFX: SignData_Raw_ByKeyPair with the container's key.
VESK_RESULT SignData_Raw_BySM2PFX(unsigned char* pbySourceData, int nSourceDataSize,
                                  FILE* fpSM2PFXFile, char* pszPin,
                                  unsigned char** ppbyRawSignatureRS, int* pnRawSignatureRSSize,
                                  bool withZ);

// SignFile_Raw_BySM2PFX: SignFile_Raw_ByKeyPair with the container's key.
VESK_RESULT SignFile_Raw_BySM2PFX(FILE* fpSourceFile, FILE* pfSM2PFXFile, char* pszPin,
                                  unsigned char** ppbyRawSignatureRS, int* pnRawSignatureRSSize,
                                  bool withZ);

// ---- PKCS#1 signers ----
// Each makes the raw signature as its raw counterpart does (same results), then hands out the
// Base64 text (Base64EncodeEx with base64Flags, whose codes pass on) of the raw bytes
// (fSignatureEncodedType 1) or of their SM2Q1 DER (2, the codes of Encode_SM2Q1). Any other
// type gives VESK_ERR_INVALID_ARG, found only after signing: a container that does not open
// reports that first.

VESK_RESULT SignData_PKCS1_ByKeyPair(unsigned char* pbySourceData, int nSourceDataSize,
                                     SM2_KEY_PAIR_st* pstKeyPair, char** ppszPKCS1Signature,
                                     int* pnPKCS1SignatureSize, unsigned long base64Flags,
                                     bool withZ, unsigned long fSignatureEncodedType);
VESK_RESULT SignData_PKCS1_BySM2PFX(unsigned char* pbySourceData, int nSourceDataSize,
                                    FILE* fpSM2PFXFile, char* pszPin, char** ppszPKCS1Signature,
                                    int* pnPKCS1SignatureSize, unsigned long base64Flags,
                                    bool withZ, unsigned long fSignatureEncodedType);
VESK_RESULT SignFile_PKCS1_ByKeyPair(FILE* fpSourceFile, SM2_KEY_PAIR_st* pstKeyPair,
                                     char** ppszPKCS1Signature, int* pnPKCS1SignatureSize,
                                     unsigned long base64Flags, bool withZ,
                                     unsigned long fSignatureEncodedType);
VESK_RESULT SignFile_PKCS1_BySM2PFX(FILE* fpSourceFile, FILE* pfSM2PFXFile, char* pszPin,
                                    char** ppszPKCS1Signature, int* pnPKCS1SignatureSize,
                                    unsigned long base64Flags, bool withZ,
                                    unsigned long fSignatureEncodedType);

// ---- PKCS#7 signers ----
// Each opens the container, makes the raw signature and builds an SM2 SignedData around it
// (Encode_PKCS7Signature, whose codes pass on): content type 1.2.156.10197.6.1.4.2.2, data type
// 1.2.156.10197.6.1.4.2.1, digest SM3 (1.2.156.10197.1.401), the container's certificate as DER,
// no attributes, pszDigestEncryptionOid as given and the signature written in the form
// fSignatureEncodedType of the SignedData set (0x000, 0x100, 0x200, 0x400; others are
// VESK_ERR_INVALID_ARG).

// SignData_PKCS7_BySM2PFX hands out the Base64 text of a SignedData over the data, the data
// enclosed when bAttached is true.
VESK_RESULT SignData_PKCS7_BySM2PFX(unsigned char* pbySourceData, int nSourceDataSize,
                                    FILE* fpSM2PFXFile, char* pszPin, bool bAttached,
                                    char** ppszPKCS7Signature, int* pnPKCS7SignatureSize,
                                    unsigned long base64Flags, bool withZ,
                                    unsigned long fSignatureEncodedType,
                                    const char* pszDigestEncryptionOid);

// SignFile_PKCS7Detached_BySM2PFX hands out the Base64 text of a detached SignedData over the
// whole file.
VESK_RESULT SignFile_PKCS7Detached_BySM2PFX(FILE* fpSourceFile, FILE* fpSM2PFXFile, char* pszPin,
                                            char** ppszPKCS7Signature, int* pnPKCS7SignatureSize,
                                            unsigned long base64Flags, bool withZ,
                                            unsigned long fSignatureEncodedType,
                                            const char* pszDigestEncryptionOid);

// SignFile_PKCS7Attached_BySM2PFX writes the DER of an attached SignedData to
// fpOutASN1PKCS7SignatureFile at its position, the whole source file streamed into it as the
// content (the source is read twice: to sign, then to copy; it must not change meanwhile). A
// message over INT_MAX bytes is refused before anything is written; after a later failure
// (a read or write error) the output holds a partial message that the caller discards.
VESK_RESULT SignFile_PKCS7Attached_BySM2PFX(FILE* fpSourceFile, FILE* fpSM2PFXFile, char* pszPin,
                                            FILE* fpOutASN1PKCS7SignatureFile, bool withZ,
                                            unsigned long fSignatureEncodedType,
                                            const char* pszDigestEncryptionOid);

// ---- PKCS#1 verifiers ----
// The public key is that of the certificate (PEM when the bytes begin with a PEM header line,
// otherwise exactly one DER certificate, as ReadX509Bytes reads; GetPublicKeyXYFromSM2Cert's
// codes pass on). A signature of 64 bytes is raw r || s, one of 66 to 72 bytes SM2Q1 (Decode_SM2Q1's codes
// pass on); any other size gives VESK_ERR_BAD_SIGNATURE. Then the results of the raw verifier.

// VerifySignature_DERPKCS1_ByCert: binary certificate and signature; the size is judged before
// the certificate is read.
VESK_RESULT VerifySignature_DERPKCS1_ByCert(unsigned char* pbySourceData, int nSourceDataSize,
                                            unsigned char* pbyCert, int nCertSize,
                                            unsigned char* pbyPKCS1Signature,
                                            int nPKCS1SignatureSize, bool withZ);

// VerifySignature_PKCS1_ByCert: the same with both in Base64 (Base64DecodeEx's codes first).
VESK_RESULT VerifySignature_PKCS1_ByCert(unsigned char* pbySourceData, int nSourceDataSize,
                                         char* pszBase64Cert, int nBase64CertLength,
                                         char* pszBase64PKCS1Signature,
                                         int nBase64PKCS1SignatureLength, bool withZ);

// VerifyFileSignature_PKCS1_ByCert: the Base64 forms over the whole file (VESK_ERR_INVALID_ARG
// for a NULL file first; both texts are decoded before the size is judged).
VESK_RESULT VerifyFileSignature_PKCS1_ByCert(FILE* fpSourceFile, char* pszBase64Cert,
                                             int nBase64CertLength,
                                             char* pszBase64PKCS1Signature,
                                             int nBase64PKCS1SignatureLength, bool withZ);

// ---- PKCS#7 verifiers ----
// The public key is that of the signer's certificate inside the SignedData (the one the
// SignerInfo's issuerAndSerialNumber names, read as strict DER), trusted as it stands: the
// result says that this certificate's key signed the content, not that the signer is trusted
// (no chain, validity or key usage check). The certificate handed out is the DER of that very
// certificate. SM3 is used whatever OIDs the message names. With signed attributes the
// signature is checked over their DER SET OF, and they must hold the SM3 digest of the content
// (without Z) and the content's type: otherwise VESK_ERR_FAILED, or VESK_ERR_PKCS7_INVALID when
// either attribute is missing, repeated or malformed. The codes of ParsePKCS7Signature pass on
// (a message whose signature is a bare OCTET STRING, type 0x000, does not parse as SM2:
// VESK_ERR_FAILED or the parser's code); an attached message given to a detached verifier, or
// the reverse, gives VESK_ERR_PKCS7_INVALID. Outputs are optional: a buffer pointer of NULL
// skips that output; a buffer pointer without its length pointer is refused
// (VESK_ERR_INVALID_ARG).

// VerifySignature_DERPKCS7Attached verifies a DER SignedData over its enclosed content and
// hands out the content and the signer's certificate (DER). Empty enclosed content counts as
// none (VESK_ERR_PKCS7_INVALID).
VESK_RESULT VerifySignature_DERPKCS7Attached(unsigned char* pbyP7, int nP7Size,
                                             unsigned char** ppbySourceData, int* pnSourceDataSize,
                                             unsigned char** ppbyCert, int* pnCertSize,
                                             bool withZ);

// VerifySignature_PKCS7Attached: the same for the Base64 text of the SignedData.
VESK_RESULT VerifySignature_PKCS7Attached(char* pszBase64P7, int nBase64P7Length,
                                          unsigned char** ppbySourceData, int* pnSourceDataSize,
                                          unsigned char** ppbyCert, int* pnCertSize, bool withZ);

// VerifySignature_DERPKCS7Detached verifies a detached DER SignedData over the caller's data and
// hands out the signer's certificate.
VESK_RESULT VerifySignature_DERPKCS7Detached(unsigned char* pbyP7, int nP7Size,
                                             unsigned char* pbySourceData, int nSourceDataSize,
                                             unsigned char** ppbyCert, int* pnCertSize,
                                             bool withZ);

// VerifySignature_PKCS7Detached: the same for the Base64 text of the SignedData.
VESK_RESULT VerifySignature_PKCS7Detached(char* pszBase64P7, int nBase64P7Length,
                                          unsigned char* pbySourceData, int nSourceDataSize,
                                          unsigned char** ppbyCert, int* pnCertSize, bool withZ);

// SM2_VerifyFileSignature_PKCS7Detached: the Base64 detached form over the whole file
// (VESK_ERR_INVALID_ARG for a NULL file first).
VESK_RESULT SM2_VerifyFileSignature_PKCS7Detached(char* pszBase64P7, int nBase64P7Length,
                                                  FILE* fpSourceFile, unsigned char** ppbyCert,
                                                  int* pnCertSize, bool withZ);

// VerifyFileSignature_PKCS7Attached verifies an attached DER SignedData file over its enclosed
// content, digested in place, and hands out where the content lies (its offset from the file's
// start and its length) and the signer's certificate; each of the four outputs is written when
// its own pointer is given. Results of ParsePKCS7AttachedSignatureFile; VESK_ERR_INVALID_ARG
// when the message's signature is not 64 bytes r || s (an RSA-typed message); VESK_ERR_FAILED
// when the file cannot be positioned at the content or the signature does not verify; the
// codes of CalculateSM3FileHash. The file is left positioned after the content on success.
VESK_RESULT VerifyFileSignature_PKCS7Attached(FILE* fpP7File, long long* pllSourceDataOffset,
                                              int* pnSourceDataSize, unsigned char** ppbyCert,
                                              int* pnCertSize, bool withZ);

#endif  // VESK_DURURIVE_DATA_SIGNING_H
