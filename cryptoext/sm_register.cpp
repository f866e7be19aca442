// Registration of our SM3, SM4-CBC and ZUC records in the library's name tables.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "error_mark.h"
#include "sm3.h"
#include "sm4.h"
#include "sm_objects.h"
#include "zuc.h"

namespace cryptoext {
namespace {

constexpr int kDigestAlias = OBJ_NAME_TYPE_MD_METH | OBJ_NAME_ALIAS;

[[nodiscard]] bool RegisterOnce() {
  // The library's own registration first: run later, it would put its records back under
  // the names ours take over.
  if (OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) != 1) {
    return false;
  }
  const EVP_CIPHER *sm4 = EVP_sm4_cbc();
  const EVP_CIPHER *zuc = EVP_zuc();
  const EVP_MD *sm3 = EVP_sm3();
  if (sm4 == nullptr || zuc == nullptr || sm3 == nullptr) return false;

  // Each record is filed under its object's short and long name: "sm4-cbc" / "ChinaSM4-CBC",
  // "zuc" / "ChinaZUC". The SM3 record's object is the library's 1.2.156.10197.1.401 ("SM3" /
  // "sm3"), and its key type SM2-with-SM3 adds the aliases "SM2-SM3" / "SM2-with-SM3"; name
  // lookups are case-insensitive, so "sm3" and "sm2-sm3" find it.
  bool ok = EVP_add_cipher(sm4) == 1;
  ok = EVP_add_cipher(zuc) == 1 && ok;
  ok = EVP_add_digest(sm3) == 1 && ok;
  // The system's own names of the digest that the library's object does not carry.
  const char *sm3_name = OBJ_nid2sn(EVP_MD_get_type(sm3));
  for (const char *alias : {"tls1-sm3", ObjNid2Ln(NID_sm3), ObjNid2Sn(NID_sm2_sm3),
                            ObjNid2Ln(NID_sm2_sm3)}) {
    ok = sm3_name != nullptr && OBJ_NAME_add(alias, kDigestAlias, sm3_name) == 1 && ok;
  }
  return ok;
}

}  // namespace

bool RegisterAlgorithms() { return detail::RegisterOnceQuietly<RegisterOnce>(); }

}  // namespace cryptoext
