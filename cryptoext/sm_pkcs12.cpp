// PKCS#12 with the SM data type. See sm_pkcs12.h.
#include "sm_pkcs12.h"

#include <openssl/asn1t.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <vector>

#include "ossl_ptr.h"
#include "sm_content_types.h"
#include "sm_pkcs7.h"

namespace cryptoext {
namespace {

// The authenticated safe's content, a SEQUENCE OF ContentInfo, read with the SM item.
ASN1_ITEM_TEMPLATE(SM_PKCS12_AUTHSAFES) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, SM_PKCS12_AUTHSAFES, SM_PKCS7)
static_ASN1_ITEM_TEMPLATE_END(SM_PKCS12_AUTHSAFES)

void FreeOpenSsl(unsigned char *p) { OPENSSL_free(p); }
using OpenSslBytes = OsslPtr<unsigned char, FreeOpenSsl>;

}  // namespace

PKCS12 *D2iPkcs12(PKCS12 **a, const unsigned char **in, long len) {
  if (in == nullptr || *in == nullptr || len <= 0) {
    ERR_raise(ERR_LIB_PKCS12, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  std::vector<unsigned char> mapped;
  if (!MapSmDataAuthSafeToData(*in, static_cast<size_t>(len), &mapped)) {
    return d2i_PKCS12(a, in, len);
  }
  const unsigned char *p = mapped.data();
  PKCS12 *p12 = d2i_PKCS12(a, &p, static_cast<long>(mapped.size()));
  if (p12 == nullptr) return nullptr;
  // The mapping copies the bytes after the PFX unchanged: as many are left in the caller's.
  const size_t left = mapped.size() - static_cast<size_t>(p - mapped.data());
  *in += static_cast<size_t>(len) - left;
  return p12;
}

STACK_OF(PKCS7) *Pkcs12UnpackAuthsafes(const PKCS12 *p12) {
  if (p12 == nullptr) {
    ERR_raise(ERR_LIB_PKCS12, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  // The library reads the safes with its own item (a 928 safe as raw bytes, consistently, so
  // it writes them back unchanged); written out and read again with the SM item.
  STACK_OF(PKCS7) *library = PKCS12_unpack_authsafes(p12);
  if (library == nullptr) return nullptr;
  unsigned char *der = nullptr;
  const int len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(library), &der,
                                ASN1_ITEM_rptr(PKCS12_AUTHSAFES));
  sk_PKCS7_pop_free(library, PKCS7_free);
  OpenSslBytes der_owner(der);
  if (len <= 0) return nullptr;
  const unsigned char *p = der;
  return reinterpret_cast<STACK_OF(PKCS7) *>(
      ASN1_item_d2i(nullptr, &p, len, ASN1_ITEM_rptr(SM_PKCS12_AUTHSAFES)));
}

STACK_OF(PKCS12_SAFEBAG) *Pkcs12UnpackP7data(PKCS7 *p7) {
  if (p7 == nullptr) {
    ERR_raise(ERR_LIB_PKCS12, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  Pkcs7StandardTypeScope scope(p7);
  return PKCS12_unpack_p7data(p7);
}

}  // namespace cryptoext
