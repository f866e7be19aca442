// The SM content types in PKCS#7: 1.2.156.10197.6.1.4.2.1 (928, SM data) behaves as data (21)
// and 1.2.156.10197.6.1.4.2.2 (930, SM signedData) as signedData (22), while the messages keep
// their SM types.
//
// The library's own PKCS7 item cannot be taught new content types: it reads a 930 message as
// an "other" type holding raw bytes, and its PKCS#7 operations refuse it. So the system has
//   - its own item SM_PKCS7 over the library's PKCS7 structure and the library's sub-items, whose
//     content selector reads 928 as data and 930 as signedData (also for the content inside a
//     SignedData or DigestedData). A message decoded with it keeps its SM types and encodes
//     again to the same bytes;
//   - Pkcs7StandardTypeScope, which shows the SM types of a message as 21/22 while it lives, so
//     that the library's own operations can run on it;
//   - the library's PKCS#7 operations under names of their own (Pkcs7Verify for PKCS7_verify,
//     ...), each accepting the SM types wherever the library accepts data or signedData.
//
// Rule: a message is encoded and freed with the item that read it. The two items agree on every
// standard type and differ on 928/930: the SM item holds their bodies as data and SignedData,
// the library's item as raw values. So a message read by the SM item or built with the functions
// here is encoded and freed only with i2d_SM_PKCS7 / SM_PKCS7_free (owner SmPkcs7Ptr): the
// library's i2d_PKCS7 and PKCS7_free would take its SignedData for a raw value, write garbage and
// leak it. A message read by the library's own item (d2i_PKCS7, PKCS12_unpack_authsafes) that
// holds an SM type is freed by the library, and is not given to the scope or the operations
// below: read its bytes with d2i_SM_PKCS7 instead. Standard messages are safe either way.
//
// Numbers given to and returned by these functions are the system's (sm_objects.h): 928 and 930
// are the SM types, every number outside 920..930 is the library's.
#ifndef VESK_CRYPTOEXT_SM_PKCS7_H
#define VESK_CRYPTOEXT_SM_PKCS7_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "ossl_ptr.h"

namespace cryptoext {

// ---- The item ----

// The library's PKCS7 structure, read and written with the SM content types, and its SignedData
// and DigestedData bodies, whose inner content is an SM_PKCS7.
typedef PKCS7 SM_PKCS7;
typedef PKCS7_SIGNED SM_PKCS7_SIGNED;
typedef PKCS7_DIGEST SM_PKCS7_DIGEST;

// SM_PKCS7_it, SM_PKCS7_new, SM_PKCS7_free, d2i_SM_PKCS7 and i2d_SM_PKCS7 with the library's
// usual meaning (d2i_SM_PKCS7 advances *in and reuses *out when given). Content types: 21 and 928 hold an OCTET STRING (d.data), 22 and 930 a SignedData
// (d.sign), 23..26 as in the library, any other type its raw value (d.other). Freeing also
// releases the property query that PKCS7_new_ex may have stored, as PKCS7_free does.
// i2d_ASN1_bio_stream and the other streaming writers may be given SM_PKCS7_it: the content of
// a 928 or 930 message is then streamed as the library streams data and signedData.
DECLARE_ASN1_FUNCTIONS(SM_PKCS7)
DECLARE_ASN1_ITEM(SM_PKCS7_SIGNED)
DECLARE_ASN1_ITEM(SM_PKCS7_DIGEST)

// Owner of a message read by the SM item or built with the functions here.
using SmPkcs7Ptr = OsslPtr<PKCS7, SM_PKCS7_free>;

// SmPkcs7StackFree frees a stack of PKCS7 and its members with SM_PKCS7_free (NULL is ignored).
void SmPkcs7StackFree(STACK_OF(PKCS7) *stack);
using SmPkcs7StackPtr = OsslPtr<STACK_OF(PKCS7), SmPkcs7StackFree>;

// Pkcs7Type gives the content type of p7 as a system number (930 for SM signedData, 22 for
// signedData, ...); 0 for NULL, a missing type or an unknown OID.
int Pkcs7Type(const PKCS7 *p7);

// StandardContentType gives the type that a content type behaves as: 21 for 928, 22 for 930,
// the number itself otherwise.
int StandardContentType(int nid);

// ---- The scope ----

// Pkcs7StandardTypeScope shows the SM types of p7 as the standard ones while it lives: the
// outer type 928/930 as 21/22 and, for a signedData or digestedData body, the inner content's
// type likewise. The destructor puts the SM types back. While it lives the library's PKCS#7
// operations, its item included, see a standard message; this works because the SM item stores
// 928/930 content exactly as 21/22 content. A message that holds no SM type is not touched.
// The scope changes the object; use it from one thread at a time, as any non-const operation,
// and only around calls that keep the message's structure (the wrappers below handle the ones
// that replace a type or content themselves). p7 may be NULL; it must not be a message that
// the library's own item read with an SM type (see the rule above).
class Pkcs7StandardTypeScope {
 public:
  explicit Pkcs7StandardTypeScope(PKCS7 *p7);
  ~Pkcs7StandardTypeScope();
  Pkcs7StandardTypeScope(const Pkcs7StandardTypeScope &) = delete;
  Pkcs7StandardTypeScope &operator=(const Pkcs7StandardTypeScope &) = delete;

 private:
  PKCS7 *p7_ = nullptr;
  ASN1_OBJECT *outer_saved_ = nullptr;  // the SM type taken out of p7, when there was one
  ASN1_OBJECT *outer_shown_ = nullptr;
  PKCS7 *inner_ = nullptr;              // the inner content whose SM type was taken out
  ASN1_OBJECT *inner_saved_ = nullptr;
  ASN1_OBJECT *inner_shown_ = nullptr;
};

// ---- The library's PKCS#7 operations with the SM types ----
//
// Each has the signature and results of the library operation named (1 or a pointer on
// success; 0, a negative value or NULL on failure, with the library's PKCS7 errors on the
// queue) and accepts 928 wherever the library accepts data and 930 wherever it accepts
// signedData, also for the inner content of a signedData: the detached test covers 930 and an
// inner 928 content is read, dropped and written as data. A NULL message fails with
// ERR_R_PASSED_NULL_PARAMETER instead of crashing. On return the message has its SM types again.

// PKCS7_ctrl: set/get detached (PKCS7_OP_SET_DETACHED_SIGNATURE, ..._GET_...) for 22 and 930.
// Setting a non-zero value drops the inner OCTET STRING of a 21 or 928 content.
long Pkcs7Ctrl(PKCS7 *p7, int cmd, long larg, char *parg);
// PKCS7_set_type: 21..26, 928 (set up as data: a new empty OCTET STRING) and 930 (as
// signedData: a new SignedData body, version 1). Other numbers, 929 and the system's other
// numbers included, fail with PKCS7_R_UNSUPPORTED_CONTENT_TYPE.
int Pkcs7SetType(PKCS7 *p7, int type);
// PKCS7_content_new / PKCS7_set_content: the inner content of 22, 930 and 25; other outer types
// fail with PKCS7_R_UNSUPPORTED_CONTENT_TYPE. Pkcs7SetContent takes p7_data over and frees the
// content it replaces with SM_PKCS7_free.
int Pkcs7ContentNew(PKCS7 *p7, int type);
int Pkcs7SetContent(PKCS7 *p7, PKCS7 *p7_data);
// PKCS7_add_signer / _add_certificate / _add_crl: 22, 930, 24 (else PKCS7_R_WRONG_CONTENT_TYPE).
int Pkcs7AddSigner(PKCS7 *p7, PKCS7_SIGNER_INFO *si);
int Pkcs7AddCertificate(PKCS7 *p7, X509 *x509);
int Pkcs7AddCrl(PKCS7 *p7, X509_CRL *crl);
// PKCS7_get_signer_info: 22, 930, 24; NULL for others.
STACK_OF(PKCS7_SIGNER_INFO) *Pkcs7GetSignerInfo(PKCS7 *p7);
// PKCS7_cert_from_signer_info: 22, 930; NULL for others.
X509 *Pkcs7CertFromSignerInfo(PKCS7 *p7, PKCS7_SIGNER_INFO *si);
// PKCS7_stream: marks the streamed OCTET STRING (of 21/928, of the inner content of 22/930,
// the encrypted content of 23/24) for indefinite-length output.
int Pkcs7Stream(unsigned char ***boundary, PKCS7 *p7);
// PKCS7_dataInit, PKCS7_dataDecode, PKCS7_dataFinal, PKCS7_dataVerify, PKCS7_signatureVerify.
BIO *Pkcs7DataInit(PKCS7 *p7, BIO *bio);
BIO *Pkcs7DataDecode(PKCS7 *p7, EVP_PKEY *pkey, BIO *in_bio, X509 *pcert);
int Pkcs7DataFinal(PKCS7 *p7, BIO *bio);
int Pkcs7DataVerify(X509_STORE *cert_store, X509_STORE_CTX *ctx, BIO *bio, PKCS7 *p7,
                    PKCS7_SIGNER_INFO *si);
int Pkcs7SignatureVerify(BIO *bio, PKCS7 *p7, PKCS7_SIGNER_INFO *si, X509 *x509);
// PKCS7_verify and PKCS7_get0_signers: 22 and 930 (else PKCS7_R_WRONG_CONTENT_TYPE).
// Pkcs7Verify refuses a message whose digests cannot be set up before the library copies
// content given in a memory BIO: the library leaks that copy on this failure.
int Pkcs7Verify(PKCS7 *p7, STACK_OF(X509) *certs, X509_STORE *store, BIO *indata, BIO *out,
                int flags);
STACK_OF(X509) *Pkcs7Get0Signers(PKCS7 *p7, STACK_OF(X509) *certs, int flags);

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM_PKCS7_H
