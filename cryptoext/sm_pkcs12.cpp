// PKCS#12 with the SM data type. See sm_pkcs12.h.
#include "sm_pkcs12.h"

#include <openssl/asn1t.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <limits.h>
#include <string.h>

#include <vector>

#include "ossl_ptr.h"
#include "sm_content_types.h"
#include "sm_objects.h"
#include "sm_pkcs7.h"
#include "wiped_memory.h"

namespace cryptoext {
namespace {

// The authenticated safe's content, a SEQUENCE OF ContentInfo, read with the SM item.
ASN1_ITEM_TEMPLATE(SM_PKCS12_AUTHSAFES) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, SM_PKCS12_AUTHSAFES, SM_PKCS7)
static_ASN1_ITEM_TEMPLATE_END(SM_PKCS12_AUTHSAFES)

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

int I2dPkcs12SmData(const PKCS12 *p12, unsigned char **out) {
  if (p12 == nullptr) {
    ERR_raise(ERR_LIB_PKCS12, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  // A PFX may hold a key bag that is not encrypted: both copies are wiped before release.
  unsigned char *der = nullptr;
  const int len = i2d_PKCS12(p12, &der);
  if (len <= 0) {
    OPENSSL_free(der);
    return -1;
  }
  OpenSslBytesPtr der_owner(der);
  const ScopedCleanse wipe_der(der, static_cast<size_t>(len));  // runs before the free
  std::vector<unsigned char> mapped;  // left empty when the type is not data
  if (!ReplacePfxAuthSafeType(der, static_cast<size_t>(len), NID_pkcs7_data, NID_sm_pkcs7_data,
                              &mapped)) {
    ERR_raise(ERR_LIB_PKCS12, PKCS12_R_CONTENT_TYPE_NOT_DATA);
    return -1;
  }
  const ScopedCleanse wipe_mapped(mapped.data(), mapped.size());
  if (mapped.size() > static_cast<size_t>(INT_MAX)) {
    ERR_raise(ERR_LIB_PKCS12, ERR_R_PASSED_INVALID_ARGUMENT);
    return -1;
  }
  const int mapped_len = static_cast<int>(mapped.size());
  if (out == nullptr) return mapped_len;
  if (*out == nullptr) {
    auto *copy = static_cast<unsigned char *>(OPENSSL_malloc(mapped.size()));
    if (copy == nullptr) {
      ERR_raise(ERR_LIB_PKCS12, ERR_R_MALLOC_FAILURE);
      return -1;
    }
    memcpy(copy, mapped.data(), mapped.size());
    *out = copy;
    return mapped_len;
  }
  memcpy(*out, mapped.data(), mapped.size());
  *out += mapped.size();
  return mapped_len;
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
  OpenSslBytesPtr der_owner(der);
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
