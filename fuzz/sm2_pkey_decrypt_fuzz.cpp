// Fuzzes the SM2 key method's decryption (SM2Cipher DER) through EVP_PKEY_decrypt with a fixed
// test key: the size query, then a buffer of exactly the size it gave, then one byte less. The
// seed corpus holds cipher texts made for this key, so mutations reach the check value.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "ossl_ptr.h"
#include "sm2_pkey_method.h"
#include "sm_objects.h"

namespace {

// The test key's private half. Its public key, for making seeds, is
// X = 09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020
// Y = CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13
const char kPrivateKey[] = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";

EVP_PKEY* TestKey() {
  if (!cryptoext::RegisterSm2KeyMethod()) abort();
  cryptoext::EcGroupPtr group(cryptoext::NewSmGroup(cryptoext::NID_ChinaSM2256));
  cryptoext::BnPtr d = cryptoext::BnFromHex(kPrivateKey);
  cryptoext::EcKeyPtr ec(EC_KEY_new());
  cryptoext::EcPointPtr pub(group ? EC_POINT_new(group.get()) : nullptr);
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (!ec || !pub || !d || pkey == nullptr || EC_KEY_set_group(ec.get(), group.get()) != 1 ||
      EC_POINT_mul(group.get(), pub.get(), d.get(), nullptr, nullptr, nullptr) != 1 ||
      EC_KEY_set_private_key(ec.get(), d.get()) != 1 ||
      EC_KEY_set_public_key(ec.get(), pub.get()) != 1 ||
      EVP_PKEY_assign_EC_KEY(pkey, ec.release()) != 1 || EVP_PKEY_get_id(pkey) != EVP_PKEY_SM2) {
    abort();
  }
  return pkey;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static EVP_PKEY* const key = TestKey();
  if (size > (1u << 16)) return 0;
  std::unique_ptr<unsigned char[]> input(new unsigned char[size ? size : 1]);
  if (size) memcpy(input.get(), data, size);

  cryptoext::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) abort();
  size_t bound = 0;
  const int sized = EVP_PKEY_decrypt(ctx.get(), nullptr, &bound, input.get(), size);
  if (sized != 1) {
    if (sized > 0) abort();
    ERR_clear_error();
    return 0;
  }
  if (bound == 0 || bound > size) abort();
  std::unique_ptr<unsigned char[]> plain(new unsigned char[bound]);
  size_t len = bound;
  const int ret = EVP_PKEY_decrypt(ctx.get(), plain.get(), &len, input.get(), size);
  if (ret == 1 && len != bound) abort();
  if (ret != 1 && ret != -1) abort();
  // One byte short: refused before anything is written.
  std::unique_ptr<unsigned char[]> shorter(new unsigned char[bound]);
  len = bound - 1;
  if (EVP_PKEY_decrypt(ctx.get(), shorter.get(), &len, input.get(), size) != 0) abort();
  ERR_clear_error();
  return 0;
}
