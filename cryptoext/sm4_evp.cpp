// The EVP cipher record of our SM4 in CBC mode.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "evp_record.h"
#include "sm3_internal.h"
#include "sm4.h"
#include "sm4_internal.h"
#include "sm_objects.h"

namespace cryptoext {
namespace {

// The context's private data: the key words and the round keys, reversed while the context
// decrypts. The library allocates it zeroed and wipes it when the context is reset or freed.
struct Sm4CbcData {
  uint32_t mk[4];
  uint32_t rk[32];
  int keyed;             // a key has been set: nothing is ciphered under an empty schedule
  int reversed_schedule; // rk is the decryption (reversed) schedule
};

Sm4CbcData *CipherData(EVP_CIPHER_CTX *ctx) {
  return static_cast<Sm4CbcData *>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

// The IV is handled by the library's generic CBC initialisation (copied into the context's
// IV buffer); a call without a key only changes the IV, which leaves nothing to do here.
int sm4_init_key(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char * /*iv*/,
                 int /*enc*/) {
  Sm4CbcData *data = CipherData(ctx);
  if (data == nullptr) return 0;
  if (key == nullptr) return 1;
  for (size_t i = 0; i < 4; ++i) data->mk[i] = detail::LoadBe32(key + 4 * i);
  _SM4_ExtendKey(data->mk, data->rk);
  data->reversed_schedule = EVP_CIPHER_CTX_is_encrypting(ctx) == 0;
  if (data->reversed_schedule) _SM4_InvertRoundKey(data->rk);
  data->keyed = 1;
  return 1;
}

// Whole blocks only: the library's generic layer buffers and pads, so a length that is not
// a multiple of 16 means a caller bypassed it, and is refused rather than half-processed.
// |in| == |out| is allowed in both directions. A context whose direction was changed without
// a new key (the library then does not call the init callback) gets its schedule turned
// around here instead of producing garbage.
int sm4_cipher_cbc(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in,
                   size_t len) {
  Sm4CbcData *data = CipherData(ctx);
  if (data == nullptr || data->keyed == 0 || len % kSm4BlockSize != 0) return 0;
  if (len == 0) return 1;
  unsigned char *iv = EVP_CIPHER_CTX_iv_noconst(ctx);
  if (in == nullptr || out == nullptr || iv == nullptr) return 0;
  const bool encrypting = EVP_CIPHER_CTX_is_encrypting(ctx) != 0;
  if (encrypting == (data->reversed_schedule != 0)) {
    _SM4_InvertRoundKey(data->rk);
    data->reversed_schedule = encrypting ? 0 : 1;
  }
  if (encrypting) {
    detail::Sm4CbcEncrypt(data->rk, iv, in, out, len / kSm4BlockSize);
  } else {
    detail::Sm4CbcDecrypt(data->rk, iv, in, out, len / kSm4BlockSize);
  }
  return 1;
}

EVP_CIPHER *NewSm4CbcRecord() {
  return detail::NewCipherRecord({NID_sm4_cbc, static_cast<int>(kSm4BlockSize),
                                  static_cast<int>(kSm4KeyLength),
                                  static_cast<int>(kSm4BlockSize), EVP_CIPH_CBC_MODE,
                                  sm4_init_key, sm4_cipher_cbc, sizeof(Sm4CbcData)});
}

}  // namespace

const EVP_CIPHER *EVP_sm4_cbc() { return detail::RecordBuiltOnce<EVP_CIPHER, NewSm4CbcRecord>(); }

}  // namespace cryptoext
