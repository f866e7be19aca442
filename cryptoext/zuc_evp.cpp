// The EVP cipher record of our ZUC.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "evp_record.h"
#include "zuc.h"
#include "zuc_internal.h"
#include "sm_objects.h"

namespace cryptoext {
namespace {

detail::ZucState *CipherData(EVP_CIPHER_CTX *ctx) {
  return static_cast<detail::ZucState *>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

// Fixed 16-byte key and IV, no mode bits (a stream cipher: the library hands the IV straight
// to the init callback). Without the variable-key-length flag the library never accepts a
// shorter key, which the generator would otherwise read past the end of.
EVP_CIPHER *NewZucRecord() {
  return detail::NewCipherRecord({NID_zuc, 1, static_cast<int>(kZucKeyLength),
                                  static_cast<int>(kZucIvLength), EVP_CIPH_STREAM_CIPHER,
                                  zuc_init_key, zuc_cipher_handler, sizeof(detail::ZucState)});
}

}  // namespace

int zuc_init_key(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *iv,
                 int /*enc*/) {
  detail::ZucState *st = CipherData(ctx);
  if (st == nullptr || key == nullptr || iv == nullptr) return 0;
  detail::ZucInitialize(st, key, iv);
  return 1;
}

int zuc_cipher_handler(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in,
                       size_t len) {
  detail::ZucState *st = CipherData(ctx);
  // Every LFSR cell is non-zero once a key is loaded; the library allocates the state zeroed,
  // so a zero cell means no key was ever set and there is no key stream to give.
  if (st == nullptr || st->s[15] == 0) return 0;
  if (len == 0) return 1;
  if (in == nullptr || out == nullptr) return 0;
  uint32_t z = 0;
  for (size_t i = 0; i < len; ++i) {
    if (i % 4 == 0) z = detail::ZucNextKey(st);
    out[i] = static_cast<unsigned char>(in[i] ^ (z >> (24 - 8 * (i % 4))));
  }
  OPENSSL_cleanse(&z, sizeof z);
  return 1;
}

const EVP_CIPHER *EVP_zuc() { return detail::RecordBuiltOnce<EVP_CIPHER, NewZucRecord>(); }

}  // namespace cryptoext
