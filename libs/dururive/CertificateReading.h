// CertificateReading.h: the one way the toolkit reads certificate bytes, shared by the
// certificate operations, the key container getters and every signature verifier, so that the
// same bytes are the same certificate to all of them. Internal to the toolkit (not installed).
#ifndef VESK_DURURIVE_CERTIFICATE_READING_H
#define VESK_DURURIVE_CERTIFICATE_READING_H

#include <stddef.h>

#include <openssl/x509.h>

#include "VeskResultCodes.h"

// ReadX509Bytes reads one certificate from nSize bytes. When the bytes begin, after optional
// white space (space, tab, CR, LF), with a PEM header line ("-----BEGIN "), they are PEM and
// their first block must be the certificate ("CERTIFICATE" or "X509 CERTIFICATE", no
// encryption headers) whose data is read as below; otherwise they are strict DER: exactly one
// certificate that fills them, nothing after it. A DER certificate that carries PEM text inside
// it, or beside it, is thus never read as that PEM. It writes no trace lines and sets no
// distinguishing id; a failure leaves the library's reason on the error queue. *pbTriedDer
// (may be NULL) is false only when a PEM certificate was read. Returns a new certificate (free
// with X509_free), or NULL.
X509* ReadX509Bytes(const unsigned char* pbyCert, size_t nSize, bool* pbTriedDer);

// ReadX509Der reads exactly one DER certificate that fills the nSize bytes; NULL otherwise
// (bytes after the certificate included).
X509* ReadX509Der(const unsigned char* pbyDer, size_t nSize);

// GetPublicKeyXYFromX509 is GetPublicKeyXYFromSM2Cert for a certificate already read, so that
// the certificate a verifier hands out is the very object whose key it used.
VESK_RESULT GetPublicKeyXYFromX509(X509* pX509Cert, unsigned char** ppbyPublicKeyX,
                                   int* pnPublicKeyXSize, unsigned char** ppbyPublicKeyY,
                                   int* pnPublicKeyYSize);

#endif  // VESK_DURURIVE_CERTIFICATE_READING_H
