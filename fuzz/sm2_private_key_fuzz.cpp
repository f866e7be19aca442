// Fuzzes d2i_SM2PrivateKey (SM2_PRIVATEKEY DER to an EC key). A key it accepts must encode
// again with i2d_SM2PrivateKey and decode to the same private key, group and public point.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>

#include "ossl_ptr.h"
#include "sm2_asn1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 14)) return 0;
  // An exact-size copy, so that any read past the input is caught.
  std::unique_ptr<unsigned char[]> input(new unsigned char[size ? size : 1]);
  if (size) memcpy(input.get(), data, size);

  const unsigned char* p = input.get();
  cryptoext::EcKeyPtr key(cryptoext::d2i_SM2PrivateKey(nullptr, &p, static_cast<long>(size)));
  if (!key) {
    if (p != input.get()) abort();  // a refused input is not consumed
    ERR_clear_error();
    return 0;
  }
  if (p < input.get() || p > input.get() + size) abort();
  const BIGNUM* d = EC_KEY_get0_private_key(key.get());
  if (d == nullptr || BN_is_negative(d) || BN_is_zero(d)) abort();

  unsigned char* der = nullptr;
  const int len = cryptoext::i2d_SM2PrivateKey(key.get(), &der);
  cryptoext::OpenSslBytesPtr der_owner(der);
  if (len <= 0) {  // only a group the library cannot write (explicit parameters it rejects)
    ERR_clear_error();
    return 0;
  }
  const unsigned char* q = der;
  cryptoext::EcKeyPtr again(cryptoext::d2i_SM2PrivateKey(nullptr, &q, len));
  if (!again || q != der + len) abort();
  const EC_GROUP* group = EC_KEY_get0_group(key.get());
  if (BN_cmp(d, EC_KEY_get0_private_key(again.get())) != 0 ||
      EC_GROUP_cmp(group, EC_KEY_get0_group(again.get()), nullptr) != 0) {
    abort();
  }
  const EC_POINT* pub = EC_KEY_get0_public_key(key.get());
  const EC_POINT* pub_again = EC_KEY_get0_public_key(again.get());
  if ((pub == nullptr) != (pub_again == nullptr) ||
      (pub != nullptr && EC_POINT_cmp(group, pub, pub_again, nullptr) != 0)) {
    abort();
  }
  ERR_clear_error();
  return 0;
}
