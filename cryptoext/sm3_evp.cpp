// The EVP digest record of our SM3.
#include <openssl/evp.h>

#include "evp_record.h"
#include "sm3.h"
#include "sm3_internal.h"
#include "sm_objects.h"

namespace cryptoext {
namespace {

SM3_CTX *Sm3Data(EVP_MD_CTX *ctx) { return static_cast<SM3_CTX *>(EVP_MD_CTX_md_data(ctx)); }

int init_sm3(EVP_MD_CTX *ctx) { return SM3_Init(Sm3Data(ctx)); }

int update_sm3(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return SM3_Update(Sm3Data(ctx), data, len);
}

// The library wipes the digest data right after this call (EVP_DigestFinal_ex), so the
// context is not wiped twice: for short messages the wipe is a noticeable part of the cost.
int final_sm3(EVP_MD_CTX *ctx, unsigned char *md) {
  return detail::Sm3FinalKeepingContext(md, Sm3Data(ctx));
}

// The record's type is the library's number for the SM3 OID and its key type the library's
// SM2-with-SM3, so that the library's own tables (OID, names, signature rows) apply to it.
// No flags: algorithm identifiers for SM3 carry a NULL parameter. The library copies and
// wipes the context itself (plain bytes, no pointers inside).
EVP_MD *NewSm3Record() {
  const int type = ToLibraryNid(NID_sm3);
  const int pkey_type = ToLibraryNid(NID_sm2_sm3);
  if (type == NID_undef || pkey_type == NID_undef) return nullptr;
  EVP_MD *md = EVP_MD_meth_new(type, pkey_type);
  if (md == nullptr) return nullptr;
  if (EVP_MD_meth_set_result_size(md, static_cast<int>(kSm3DigestLength)) != 1 ||
      EVP_MD_meth_set_input_blocksize(md, static_cast<int>(kSm3BlockSize)) != 1 ||
      EVP_MD_meth_set_app_datasize(md, static_cast<int>(sizeof(SM3_CTX))) != 1 ||
      EVP_MD_meth_set_flags(md, 0) != 1 || EVP_MD_meth_set_init(md, init_sm3) != 1 ||
      EVP_MD_meth_set_update(md, update_sm3) != 1 || EVP_MD_meth_set_final(md, final_sm3) != 1) {
    EVP_MD_meth_free(md);
    return nullptr;
  }
  return md;
}

}  // namespace

const EVP_MD *EVP_sm3() { return detail::RecordBuiltOnce<EVP_MD, NewSm3Record>(); }

}  // namespace cryptoext
