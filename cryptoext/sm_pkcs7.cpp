// The SM content types in PKCS#7: the SM_PKCS7 item, the standard-type scope and the library's
// PKCS#7 operations with the SM types. See sm_pkcs7.h.
#include "sm_pkcs7.h"

#include <openssl/asn1t.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "sm_objects.h"

namespace cryptoext {
namespace {

// The SM objects exist in the library's object table once the system's rows are created. The
// decoder looks a content type up by number, so they must exist before the first message is
// read; every operation of the item makes sure of that first.
void EnsureSmContentTypes() { ToLibraryNid(NID_sm_pkcs7_signedData); }

// The content selector: the library's numbers of the SM types select the data and signedData
// rows.
[[nodiscard]] int SelectSmContentTypes(long *selector) {
  const int sm_data = ToLibraryNid(NID_sm_pkcs7_data);
  const int sm_signed = ToLibraryNid(NID_sm_pkcs7_signedData);
  if (sm_data != NID_undef && *selector == sm_data) {
    *selector = NID_pkcs7_data;
  } else if (sm_signed != NID_undef && *selector == sm_signed) {
    *selector = NID_pkcs7_signed;
  }
  return 1;
}

// The item's callback: the SM objects before any work, the property query on free (as
// PKCS7_free), and streaming as the library's item streams, through the SM-aware operations.
[[nodiscard]] int SmPkcs7Callback(int operation, ASN1_VALUE **pval, const ASN1_ITEM *,
                                  void *exarg) {
  EnsureSmContentTypes();
  PKCS7 **pp7 = reinterpret_cast<PKCS7 **>(pval);
  auto *stream = static_cast<ASN1_STREAM_ARG *>(exarg);
  switch (operation) {
    case ASN1_OP_FREE_PRE:
      if (*pp7 != nullptr) {
        OPENSSL_free((*pp7)->ctx.propq);
        (*pp7)->ctx.propq = nullptr;
      }
      break;
    case ASN1_OP_STREAM_PRE:
      if (Pkcs7Stream(&stream->boundary, *pp7) <= 0) return 0;
      stream->ndef_bio = Pkcs7DataInit(*pp7, stream->out);
      if (stream->ndef_bio == nullptr) return 0;
      break;
    case ASN1_OP_DETACHED_PRE:
      stream->ndef_bio = Pkcs7DataInit(*pp7, stream->out);
      if (stream->ndef_bio == nullptr) return 0;
      break;
    case ASN1_OP_STREAM_POST:
    case ASN1_OP_DETACHED_POST:
      if (Pkcs7DataFinal(*pp7, stream->ndef_bio) <= 0) return 0;
      break;
    default:
      break;
  }
  return 1;
}

// The body that holds an inner content (signedData, digestedData), by the standard type the
// outer type shows.
PKCS7 *InnerContent(const PKCS7 *p7, int shown_type) {
  if (p7->d.ptr == nullptr) return nullptr;
  if (shown_type == NID_pkcs7_signed) return p7->d.sign->contents;
  if (shown_type == NID_pkcs7_digest) return p7->d.digest->contents;
  return nullptr;
}

// PKCS7_verify reads content given in a memory BIO through a read-only copy of its own, and
// leaks that copy when it then cannot set up the message's digests (an unknown digest algorithm
// in a detached message, say). Whether the set-up fails can be learnt first, on a sink, without
// reading the content: true when it fails (its errors are then on the queue).
[[nodiscard]] bool DigestSetUpFailsForMemoryContent(PKCS7 *p7, BIO *indata) {
  if (indata == nullptr || BIO_method_type(indata) != BIO_TYPE_MEM) return false;
  char *data = nullptr;
  if (BIO_get_mem_data(indata, &data) <= 0) return false;  // empty: the library makes no copy
  BIO *sink = BIO_new(BIO_s_null());
  if (sink == nullptr) return true;
  BIO *chain = PKCS7_dataInit(p7, sink);
  if (chain == nullptr) {
    BIO_free(sink);
    return true;
  }
  BIO_free_all(chain);  // the digest BIOs and the sink
  return false;
}

[[nodiscard]] bool CheckNotNull(const void *p) {
  if (p != nullptr) return true;
  ERR_raise(ERR_LIB_PKCS7, ERR_R_PASSED_NULL_PARAMETER);
  return false;
}

}  // namespace

// ---- The item ----

ASN1_NDEF_SEQUENCE(SM_PKCS7_SIGNED) = {
    ASN1_SIMPLE(SM_PKCS7_SIGNED, version, ASN1_INTEGER),
    ASN1_SET_OF(SM_PKCS7_SIGNED, md_algs, X509_ALGOR),
    ASN1_SIMPLE(SM_PKCS7_SIGNED, contents, SM_PKCS7),
    ASN1_IMP_SEQUENCE_OF_OPT(SM_PKCS7_SIGNED, cert, X509, 0),
    ASN1_IMP_SET_OF_OPT(SM_PKCS7_SIGNED, crl, X509_CRL, 1),
    ASN1_SET_OF(SM_PKCS7_SIGNED, signer_info, PKCS7_SIGNER_INFO),
} ASN1_NDEF_SEQUENCE_END(SM_PKCS7_SIGNED)

ASN1_NDEF_SEQUENCE(SM_PKCS7_DIGEST) = {
    ASN1_SIMPLE(SM_PKCS7_DIGEST, version, ASN1_INTEGER),
    ASN1_SIMPLE(SM_PKCS7_DIGEST, md, X509_ALGOR),
    ASN1_SIMPLE(SM_PKCS7_DIGEST, contents, SM_PKCS7),
    ASN1_SIMPLE(SM_PKCS7_DIGEST, digest, ASN1_OCTET_STRING),
} ASN1_NDEF_SEQUENCE_END(SM_PKCS7_DIGEST)

ASN1_ADB_TEMPLATE(sm_p7default) = ASN1_EXP_OPT(PKCS7, d.other, ASN1_ANY, 0);

ASN1_ADB(SM_PKCS7) = {
    ADB_ENTRY(NID_pkcs7_data, ASN1_NDEF_EXP_OPT(PKCS7, d.data, ASN1_OCTET_STRING_NDEF, 0)),
    ADB_ENTRY(NID_pkcs7_signed, ASN1_NDEF_EXP_OPT(PKCS7, d.sign, SM_PKCS7_SIGNED, 0)),
    ADB_ENTRY(NID_pkcs7_enveloped, ASN1_NDEF_EXP_OPT(PKCS7, d.enveloped, PKCS7_ENVELOPE, 0)),
    ADB_ENTRY(NID_pkcs7_signedAndEnveloped,
              ASN1_NDEF_EXP_OPT(PKCS7, d.signed_and_enveloped, PKCS7_SIGN_ENVELOPE, 0)),
    ADB_ENTRY(NID_pkcs7_digest, ASN1_NDEF_EXP_OPT(PKCS7, d.digest, SM_PKCS7_DIGEST, 0)),
    ADB_ENTRY(NID_pkcs7_encrypted, ASN1_NDEF_EXP_OPT(PKCS7, d.encrypted, PKCS7_ENCRYPT, 0)),
} ASN1_ADB_END(SM_PKCS7, 0, type, SelectSmContentTypes, &sm_p7default_tt, NULL);

ASN1_NDEF_SEQUENCE_cb(SM_PKCS7, SmPkcs7Callback) = {
    ASN1_SIMPLE(PKCS7, type, ASN1_OBJECT),
    ASN1_ADB_OBJECT(SM_PKCS7),
} ASN1_NDEF_SEQUENCE_END_cb(PKCS7, SM_PKCS7)

IMPLEMENT_ASN1_FUNCTIONS(SM_PKCS7)

void SmPkcs7StackFree(STACK_OF(PKCS7) *stack) { sk_PKCS7_pop_free(stack, SM_PKCS7_free); }

int Pkcs7Type(const PKCS7 *p7) { return p7 != nullptr ? ObjObj2Nid(p7->type) : NID_undef; }

int StandardContentType(int nid) {
  if (nid == NID_sm_pkcs7_data) return NID_pkcs7_data;
  if (nid == NID_sm_pkcs7_signedData) return NID_pkcs7_signed;
  return nid;
}

// ---- The scope ----

Pkcs7StandardTypeScope::Pkcs7StandardTypeScope(PKCS7 *p7) : p7_(p7) {
  if (p7 == nullptr) return;
  const int outer = StandardContentType(Pkcs7Type(p7));
  if (outer != Pkcs7Type(p7)) {
    outer_saved_ = p7->type;
    outer_shown_ = OBJ_nid2obj(outer);
    p7->type = outer_shown_;
  }
  PKCS7 *inner = InnerContent(p7, outer);
  if (inner == nullptr) return;
  const int inner_type = StandardContentType(Pkcs7Type(inner));
  if (inner_type != Pkcs7Type(inner)) {
    inner_ = inner;
    inner_saved_ = inner->type;
    inner_shown_ = OBJ_nid2obj(inner_type);
    inner->type = inner_shown_;
  }
}

Pkcs7StandardTypeScope::~Pkcs7StandardTypeScope() {
  // A type that an operation replaced stays replaced: the SM object taken out is then ours to
  // free. (The shown objects are the library's static ones: freeing them does nothing.)
  if (inner_saved_ != nullptr) {
    PKCS7 *inner = InnerContent(p7_, OBJ_obj2nid(p7_->type));
    if (inner == inner_ && inner->type == inner_shown_) {
      inner->type = inner_saved_;
    } else {
      ASN1_OBJECT_free(inner_saved_);
    }
  }
  if (outer_saved_ != nullptr) {
    if (p7_->type == outer_shown_) {
      p7_->type = outer_saved_;
    } else {
      ASN1_OBJECT_free(outer_saved_);
    }
  }
}

// ---- Operations ----

long Pkcs7Ctrl(PKCS7 *p7, int cmd, long larg, char *parg) {
  if (!CheckNotNull(p7)) return 0;
  Pkcs7StandardTypeScope scope(p7);
  return PKCS7_ctrl(p7, cmd, larg, parg);
}

int Pkcs7SetType(PKCS7 *p7, int type) {
  if (!CheckNotNull(p7)) return 0;
  const int standard = StandardContentType(type);
  const ASN1_OBJECT *sm_type = nullptr;
  if (standard != type) {
    sm_type = ObjNid2Obj(type);
    if (sm_type == nullptr) {
      ERR_raise(ERR_LIB_PKCS7, ERR_R_OBJ_LIB);
      return 0;
    }
  } else if (IsSystemNid(type)) {
    // 929 and the system's algorithm numbers; never handed to the library, where 920..930
    // are other objects.
    ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
    return 0;
  }
  if (!PKCS7_set_type(p7, standard)) return 0;
  if (sm_type != nullptr) {
    ASN1_OBJECT_free(p7->type);
    // A row of the library's object table: never freed, so the structure may hold it.
    p7->type = const_cast<ASN1_OBJECT *>(sm_type);
  }
  return 1;
}

int Pkcs7SetContent(PKCS7 *p7, PKCS7 *p7_data) {
  if (!CheckNotNull(p7)) return 0;
  PKCS7 **slot = nullptr;
  switch (StandardContentType(Pkcs7Type(p7))) {
    case NID_pkcs7_signed:
      if (p7->d.sign != nullptr) slot = &p7->d.sign->contents;
      break;
    case NID_pkcs7_digest:
      if (p7->d.digest != nullptr) slot = &p7->d.digest->contents;
      break;
    default:
      break;
  }
  if (slot == nullptr) {
    ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
    return 0;
  }
  SM_PKCS7_free(*slot);
  *slot = p7_data;
  return 1;
}

int Pkcs7ContentNew(PKCS7 *p7, int type) {
  if (!CheckNotNull(p7)) return 0;
  SmPkcs7Ptr content(PKCS7_new_ex(p7->ctx.libctx, p7->ctx.propq));
  if (!content || !Pkcs7SetType(content.get(), type)) return 0;
  if (!Pkcs7SetContent(p7, content.get())) return 0;
  static_cast<void>(content.release());  // now p7's
  return 1;
}

int Pkcs7AddSigner(PKCS7 *p7, PKCS7_SIGNER_INFO *si) {
  if (!CheckNotNull(p7)) return 0;
  Pkcs7StandardTypeScope scope(p7);
  return PKCS7_add_signer(p7, si);
}

int Pkcs7AddCertificate(PKCS7 *p7, X509 *x509) {
  if (!CheckNotNull(p7)) return 0;
  Pkcs7StandardTypeScope scope(p7);
  return PKCS7_add_certificate(p7, x509);
}

int Pkcs7AddCrl(PKCS7 *p7, X509_CRL *crl) {
  if (!CheckNotNull(p7)) return 0;
  Pkcs7StandardTypeScope scope(p7);
  return PKCS7_add_crl(p7, crl);
}

STACK_OF(PKCS7_SIGNER_INFO) *Pkcs7GetSignerInfo(PKCS7 *p7) {
  if (!CheckNotNull(p7)) return nullptr;
  Pkcs7StandardTypeScope scope(p7);
  return PKCS7_get_signer_info(p7);
}

X509 *Pkcs7CertFromSignerInfo(PKCS7 *p7, PKCS7_SIGNER_INFO *si) {
  if (!CheckNotNull(p7)) return nullptr;
  Pkcs7StandardTypeScope scope(p7);
  return PKCS7_cert_from_signer_info(p7, si);
}

int Pkcs7Stream(unsigned char ***boundary, PKCS7 *p7) {
  if (!CheckNotNull(p7)) return 0;
  Pkcs7StandardTypeScope scope(p7);
  return PKCS7_stream(boundary, p7);
}

BIO *Pkcs7DataInit(PKCS7 *p7, BIO *bio) {
  if (!CheckNotNull(p7)) return nullptr;
  Pkcs7StandardTypeScope scope(p7);
  return PKCS7_dataInit(p7, bio);
}

BIO *Pkcs7DataDecode(PKCS7 *p7, EVP_PKEY *pkey, BIO *in_bio, X509 *pcert) {
  if (!CheckNotNull(p7)) return nullptr;
  Pkcs7StandardTypeScope scope(p7);
  return PKCS7_dataDecode(p7, pkey, in_bio, pcert);
}

int Pkcs7DataFinal(PKCS7 *p7, BIO *bio) {
  if (!CheckNotNull(p7)) return 0;
  Pkcs7StandardTypeScope scope(p7);
  return PKCS7_dataFinal(p7, bio);
}

int Pkcs7DataVerify(X509_STORE *cert_store, X509_STORE_CTX *ctx, BIO *bio, PKCS7 *p7,
                    PKCS7_SIGNER_INFO *si) {
  if (!CheckNotNull(p7)) return 0;
  Pkcs7StandardTypeScope scope(p7);
  return PKCS7_dataVerify(cert_store, ctx, bio, p7, si);
}

int Pkcs7SignatureVerify(BIO *bio, PKCS7 *p7, PKCS7_SIGNER_INFO *si, X509 *x509) {
  if (!CheckNotNull(p7)) return 0;
  Pkcs7StandardTypeScope scope(p7);
  return PKCS7_signatureVerify(bio, p7, si, x509);
}

int Pkcs7Verify(PKCS7 *p7, STACK_OF(X509) *certs, X509_STORE *store, BIO *indata, BIO *out,
                int flags) {
  if (!CheckNotNull(p7)) return 0;
  Pkcs7StandardTypeScope scope(p7);
  if (PKCS7_type_is_signed(p7) && DigestSetUpFailsForMemoryContent(p7, indata)) return 0;
  return PKCS7_verify(p7, certs, store, indata, out, flags);
}

STACK_OF(X509) *Pkcs7Get0Signers(PKCS7 *p7, STACK_OF(X509) *certs, int flags) {
  if (!CheckNotNull(p7)) return nullptr;
  Pkcs7StandardTypeScope scope(p7);
  return PKCS7_get0_signers(p7, certs, flags);
}

}  // namespace cryptoext
