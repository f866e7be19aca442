// Construction of the cipher records of SM4-CBC and ZUC. See evp_record.h.
#include "evp_record.h"

#include "sm_objects.h"

namespace cryptoext {
namespace detail {

EVP_CIPHER *NewCipherRecord(const CipherRecordSpec &spec) {
  // The spec's object number is turned into the library's; an unknown one stops here, before
  // anything is allocated.
  const int nid = ToLibraryNid(spec.system_nid);
  if (nid == NID_undef) return nullptr;
  EVP_CIPHER *cipher = EVP_CIPHER_meth_new(nid, spec.block_size, spec.key_length);
  if (cipher == nullptr) return nullptr;
  // If any field cannot be set, the partly built record is freed and null returned, so no
  // half-made cipher is handed out and RecordBuiltOnce can try again later.
  if (EVP_CIPHER_meth_set_iv_length(cipher, spec.iv_length) != 1 ||
      EVP_CIPHER_meth_set_flags(cipher, spec.flags) != 1 ||
      EVP_CIPHER_meth_set_init(cipher, spec.init) != 1 ||
      EVP_CIPHER_meth_set_do_cipher(cipher, spec.do_cipher) != 1 ||
      EVP_CIPHER_meth_set_impl_ctx_size(cipher, static_cast<int>(spec.context_size)) != 1) {
    EVP_CIPHER_meth_free(cipher);
    return nullptr;
  }
  // The caller owns the finished record.
  return cipher;
}

}  // namespace detail
}  // namespace cryptoext
