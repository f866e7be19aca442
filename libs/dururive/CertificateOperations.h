// CertificateOperations.h: certificate reading, fields and verification.
//
// Certificates, keys, chains, revocation lists and stores are the crypto library's objects
// (X509, EVP_PKEY, STACK_OF(X509), X509_CRL, X509_STORE); a reader hands out new objects that
// the caller frees with the library. Texts handed out are NUL-terminated array-new buffers
// (release with delete[]); their lengths count the bytes without the NUL. Certificate bytes
// and certificate files are PEM when they begin with a PEM header line and otherwise exactly
// one DER certificate (ReadX509Bytes); revocation-list files are read as PEM first and then as
// DER from the start of the same bytes. Encrypted PEM is never unlocked: no pass phrase is
// asked for.
//
// SM2-signed certificates (signature algorithm SM2-with-SM3) are signed over the Z value of the
// default identity "1234567812345678". Every certificate that these readers hand out or put in
// a store carries that identity as its distinguishing id when it is SM2-signed (and only then:
// on an RSA-signed certificate the id breaks the signature check), so that the library checks
// its signature as it was made; the chain check sets it on the certificate it is given too.
//
// No operation keeps state between calls; all may run on any thread once the toolkit is
// started (DURuriveInit.h).
#ifndef VESK_DURURIVE_CERTIFICATE_OPERATIONS_H
#define VESK_DURURIVE_CERTIFICATE_OPERATIONS_H

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "VeskResultCodes.h"

// Certificate types of GetX509CertType.
inline constexpr int CERT_TYPE_UNKNOWN = 0;
inline constexpr int CERT_TYPE_RSA = 1;
inline constexpr int CERT_TYPE_SM2 = 2;

// Checks of VerifyX509 and VerifyCertificate, run in this order when their bit is set (other
// bits are ignored).
inline constexpr uint32_t CERT_VERIFY_TIME = 0x1;   // validity period against the clock
inline constexpr uint32_t CERT_VERIFY_CRL = 0x2;    // serial number against a revocation list
inline constexpr uint32_t CERT_VERIFY_CHAIN = 0x4;  // chain against trusted certificate files

// Key-usage bits of CheckX509KeyUsage and CheckCertKeyUsage are the library's KU_* values
// (openssl/x509v3.h): 0x80 digitalSignature, 0x40 nonRepudiation, 0x20 keyEncipherment,
// 0x10 dataEncipherment, 0x08 keyAgreement, 0x04 keyCertSign, 0x02 cRLSign, 0x01 encipherOnly,
// 0x8000 decipherOnly. Signers ask for 0x80, envelope writers for 0x20, all bits required.

// ---------------------------------------------------------------- reading and fields

// SetSM2DistinguishingID gives an SM2-signed certificate that has no distinguishing id yet the
// default identity "1234567812345678"; any other certificate is left as it is. For
// certificates that reach a signature check without passing through the readers below (taken
// from a signed message, for instance). Returns false only for a NULL certificate or when
// memory runs out.
bool SetSM2DistinguishingID(X509* pX509Cert);

// ASN1_TIME_To_UTCTime converts a certificate time (UTCTime YYMMDDhhmm[ss]<zone>, years 50..99
// meaning 19YY and 00..49 meaning 20YY, or GeneralizedTime YYYYMMDDhhmm[ss[.f...]]<zone>, where
// <zone> is Z, +hhmm or -hhmm) into seconds since 1970-01-01 00:00:00 UTC. The result does not
// depend on the local time zone. *ptUTCTime is set to 0 first and to the seconds on success.
// Returns VESK_OK, or VESK_ERR_FAILED for a NULL argument or text that is not such a time:
// wrong length, a non-digit where a digit belongs, a fraction of a second in a UTCTime, a field
// out of range (month, day of that month, hour, minute, second, offset hours > 23 or minutes >
// 59), a missing or unknown zone, or characters after it.
VESK_RESULT ASN1_TIME_To_UTCTime(const ASN1_TIME* pASN1Time, int64_t* ptUTCTime);

// ParsePFXFile reads a PKCS#12 file from the current position of fpPFXFile to its end,
// verifies its MAC under pszPassword (NUL-terminated; NULL means no password) and takes out
// the private key, the certificate and the chain. Each out-pointer may be NULL (that part is
// then released); the non-NULL ones receive new objects. A file whose authenticated safe has
// the SM data content type opens like one of type data. Files encrypted with RC2 need the
// toolkit started (it loads the library's legacy algorithms). Returns VESK_OK;
// VESK_ERR_FAILED for a NULL file, a read error, bytes that are not PKCS#12 or a MAC that does
// not verify (a wrong password, or a file without a MAC); VESK_ERR_INVALID_FORMAT when the
// contents cannot be taken out. Nothing is handed out on failure.
VESK_RESULT ParsePFXFile(FILE* fpPFXFile, const char* pszPassword, EVP_PKEY** ppPrivateKey,
                         X509** ppX509Cert, STACK_OF(X509)** ppCA);

// ConvertCertDataToX509 reads one certificate from nCertDataLen bytes: PEM when they begin,
// after optional white space, with a PEM header line (the first block must then be the
// certificate), otherwise exactly one DER certificate with nothing after it. Returns VESK_OK and
// the new certificate in *ppX509Cert; VESK_ERR_FAILED for NULL arguments, a length of 0 or less,
// or bytes that hold no certificate in that form.
VESK_RESULT ConvertCertDataToX509(const unsigned char* pbyCertData, int nCertDataLen,
                                  X509** ppX509Cert);

// ReadX509PemOrDer reads one certificate from what pBIO holds, read from its start (a memory
// buffer, or a file; at most 16 MiB), by the rule of ConvertCertDataToX509. It writes no trace
// lines and sets no distinguishing id; a failure leaves the library's reason on the error
// queue. *pbTriedDer (may be NULL) is false only when a PEM certificate was read. Returns a
// new certificate (free with X509_free), or NULL.
X509* ReadX509PemOrDer(BIO* pBIO, bool* pbTriedDer);

// GetX509CertType classifies the certificate by its outer signature algorithm: CERT_TYPE_RSA
// for sha1/sha256/sha384/sha512 with RSA encryption, CERT_TYPE_SM2 for SM2 with SM3. *pnCertType
// is set to CERT_TYPE_UNKNOWN first. Returns VESK_OK; VESK_ERR_FAILED for NULL arguments, an
// unknown algorithm or any other one (MD5 or SHA-224 with RSA, ECDSA, ...).
VESK_RESULT GetX509CertType(X509* pX509Cert, int* pnCertType);

// GetX509SubjectCN hands out the subject's first commonName as UTF-8 text and its length.
// Returns VESK_OK; VESK_ERR_FAILED for NULL arguments, a subject without a commonName, or a
// value that is empty, unconvertible or holds a NUL character (the text would read shorter).
VESK_RESULT GetX509SubjectCN(X509* pX509Cert, char** ppszSubjectCN, int* pnSubjectCNLen);

// GetX509SubjectDN / GetX509IssuerDN hand out the name as "CN=..., OU=..., O=..., C=...": every
// entry as its short name, '=' and UTF-8 value, from the last entry of the encoded name to the
// first, separated by ", " (entries of a multi-valued RDN too), values unescaped. At most 1023
// characters. The length pointer may be NULL. Returns VESK_OK; VESK_ERR_FAILED for NULL
// arguments, an empty name, an unknown attribute, an empty value, a value holding a NUL
// character or a longer text.
VESK_RESULT GetX509SubjectDN(X509* pX509Cert, char** ppszSubjectDN, int* pnSubjectDNLen);
VESK_RESULT GetX509IssuerDN(X509* pX509Cert, char** ppszIssuerDN, int* pnIssuerDNLen);

// GetX509SerialNumber hands out the serial number's magnitude as upper-case hexadecimal, two
// digits per byte, with "00" in front when its first byte is 0x80 or more (0x80 -> "0080",
// 0x7F -> "7F"); the sign of a negative serial is dropped. The length pointer may be NULL.
// Returns VESK_OK; VESK_ERR_FAILED for NULL arguments or serial 0; the hex converter's codes.
VESK_RESULT GetX509SerialNumber(X509* pX509Cert, char** ppszSerialNumber, int* pnSerialNumberLen);

// GetX509SubjectKeyID hands out the subject key identifier (the OCTET STRING of the
// subjectKeyIdentifier extension) as upper-case hexadecimal. The length pointer may be NULL.
// Returns VESK_OK; VESK_ERR_FAILED for NULL arguments, no such extension, or a value that is
// not exactly one OCTET STRING; the hex converter's codes.
VESK_RESULT GetX509SubjectKeyID(X509* pX509Cert, char** ppszSubjectKeyID, int* pnSubjectKeyIDLen);

// GetX509CertAlg hands out the outer signature algorithm's OID in dotted form (never its name),
// or releases it when ppszCertAlg is NULL. Returns VESK_OK; VESK_ERR_FAILED for a NULL
// certificate or an OID that cannot be written (or is 512 characters or longer).
VESK_RESULT GetX509CertAlg(X509* pX509Cert, char** ppszCertAlg);

// ---------------------------------------------------------------- verification

// LoadCertsToStore hands out a new store holding the certificate of each open file of
// vetCertFiles (one certificate per file, PEM from its position or else DER from its start;
// the files stay open). An empty list gives an empty store. Returns VESK_OK; VESK_ERR_FAILED
// for a NULL out-pointer, a NULL file, a file without a certificate or a library failure
// (nothing is handed out then).
VESK_RESULT LoadCertsToStore(std::vector<FILE*> vetCertFiles, X509_STORE** ppX509Store);

// LoadP7bToStore hands out a new store holding the certificates of a root bundle and of an
// intermediate bundle (DER PKCS#7 signedData or SM signedData; either pointer may be NULL, both
// NULL give an empty store). Returns VESK_OK; VESK_ERR_FAILED for a NULL out-pointer, a given
// bundle of length 0 or less, bytes that are not such a bundle (another content type, or
// signedData without its content) or a library failure (nothing is handed out then).
VESK_RESULT LoadP7bToStore(const unsigned char* pbyRootP7b, int nRootP7bLen,
                           const unsigned char* pbyIntermediateP7b, int nIntermediateP7bLen,
                           X509_STORE** ppX509Store);

// VerifyCertChainByTrustedStore verifies the certificate's chain against the store (no flags,
// purpose or time set here; the store's own settings apply). Returns VESK_OK;
// VESK_ERR_CERT_TIME when it fails because a certificate is not yet valid or has expired;
// VESK_ERR_CERT_CHAIN for any other failure of the check, whatever the library's error code
// (also 0) or result (also -1); VESK_ERR_FAILED for NULL arguments or a library failure before
// the check. Neither the store nor the certificate is changed, so threads may verify the same
// objects at once; SM2 signatures of the chain are checked over the certificate's distinguishing
// id, or the default identity "1234567812345678" when it has none.
VESK_RESULT VerifyCertChainByTrustedStore(X509_STORE* pX509Store, X509* pX509Cert);

// CheckX509KeyUsage checks the certificate's keyUsage for uiCheckBits: with bAll every asked
// bit must be set, otherwise at least one (so bits 0 pass with bAll and fail without). Returns
// VESK_OK; VESK_ERR_KEY_USAGE when the certificate has no keyUsage extension or the bits are
// missing; VESK_ERR_FAILED for a NULL certificate or extensions that cannot be read.
VESK_RESULT CheckX509KeyUsage(X509* pX509Cert, unsigned int uiCheckBits, bool bAll);

// CheckCertKeyUsage is CheckX509KeyUsage for certificate bytes (PEM or DER); VESK_ERR_FAILED
// also when the bytes hold no certificate.
VESK_RESULT CheckCertKeyUsage(const unsigned char* pbyCertData, int nCertDataLen,
                              unsigned int uiCheckBits, bool bAll);

// GetX509NotBefore / GetX509NotAfter give the start / end of the validity period in seconds
// since the epoch (ASN1_TIME_To_UTCTime). Returns VESK_OK (out set only then);
// VESK_ERR_FAILED for NULL arguments; the conversion's code.
VESK_RESULT GetX509NotBefore(X509* pX509Cert, int64_t* ptNotBefore);
VESK_RESULT GetX509NotAfter(X509* pX509Cert, int64_t* ptNotAfter);

// VerifyCertTime checks the system clock against the validity period, both ends included.
// Returns VESK_OK; VESK_ERR_CERT_TIME when not yet valid or expired; VESK_ERR_FAILED for a
// NULL certificate or no clock; the codes of GetX509NotBefore / GetX509NotAfter.
VESK_RESULT VerifyCertTime(X509* pX509Cert);

// VerifyCertCRL looks the certificate's serial number up in the revocation list of the open
// file fpCRLFile (PEM from its position or else DER from its start; the file stays open).
// Only serial numbers are compared: the list's signature, issuer and dates are not examined.
// Returns VESK_OK; VESK_ERR_CERT_REVOKED when listed; VESK_ERR_FAILED for a NULL argument or
// a file without a revocation list.
VESK_RESULT VerifyCertCRL(FILE* fpCRLFile, X509* pX509Cert);

// VerifyCertChain is LoadCertsToStore of the trusted files followed by
// VerifyCertChainByTrustedStore; their codes are passed on.
VESK_RESULT VerifyCertChain(std::vector<FILE*> vetTrustedCertFiles, X509* pX509Cert);

// VerifyX509 runs, in this order, the checks selected by uiFlags: CERT_VERIFY_TIME
// (VerifyCertTime), CERT_VERIFY_CRL (VerifyCertCRL with fpCRLFile), CERT_VERIFY_CHAIN
// (VerifyCertChain with the trusted files). Returns VESK_OK (also for flags 0, checking
// nothing) or the first failing check's code; VESK_ERR_FAILED for a NULL certificate.
VESK_RESULT VerifyX509(X509* pX509Cert, uint32_t uiFlags, FILE* fpCRLFile,
                       std::vector<FILE*> vetTrustedCertFiles);

// VerifyCertificate is VerifyX509 for certificate bytes (PEM or DER): the codes of
// ConvertCertDataToX509 and VerifyX509 are passed on.
VESK_RESULT VerifyCertificate(const unsigned char* pbyCertData, int nCertDataLen,
                              uint32_t uiFlags, FILE* fpCRLFile,
                              std::vector<FILE*> vetTrustedCertFiles);

#endif  // VESK_DURURIVE_CERTIFICATE_OPERATIONS_H
