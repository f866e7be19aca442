// The EVP cipher record of our ZUC.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "evp_record.h"
#include "sm3_internal.h"
#include "zuc.h"
#include "zuc_internal.h"
#include "sm_objects.h"

namespace cryptoext {
namespace {

// The context's private data: the generator and whether a key was loaded into it. The library
// allocates it zeroed and wipes it when the context is reset or freed.
struct ZucCipherData {
  detail::ZucState st;
  int keyed;  // a key and IV have been loaded: there is a key stream to give
};

ZucCipherData *CipherData(EVP_CIPHER_CTX *ctx) {
  return static_cast<ZucCipherData *>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

// Fixed 16-byte key and IV, no mode bits (a stream cipher: the library hands the IV straight
// to the init callback). Without the variable-key-length flag the library never accepts a
// shorter key, which the generator would otherwise read past the end of.
EVP_CIPHER *NewZucRecord() {
  return detail::NewCipherRecord({NID_zuc, 1, static_cast<int>(kZucKeyLength),
                                  static_cast<int>(kZucIvLength), EVP_CIPH_STREAM_CIPHER,
                                  zuc_init_key, zuc_cipher_handler, sizeof(ZucCipherData)});
}

}  // namespace

int zuc_init_key(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *iv,
                 int /*enc*/) {
  ZucCipherData *data = CipherData(ctx);
  if (data == nullptr || key == nullptr || iv == nullptr) return 0;
  detail::ZucInitialize(&data->st, key, iv);
  data->keyed = 1;
  return 1;
}

int zuc_cipher_handler(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in,
                       size_t len) {
  ZucCipherData *data = CipherData(ctx);
  // A flag, not a look at the generator's cells: nothing here branches on the state.
  if (data == nullptr || data->keyed == 0) return 0;
  detail::ZucState *st = &data->st;
  if (len == 0) return 1;
  if (in == nullptr || out == nullptr) return 0;
  // Key words are drawn in batches: ceil(len / 4) words in all, as one word per 4 bytes would.
  constexpr size_t kBatchWords = 64;
  uint32_t z[kBatchWords];
  for (size_t done = 0; done < len;) {
    const size_t bytes = std::min(len - done, 4 * kBatchWords);
    detail::ZucGenerate(st, z, (bytes + 3) / 4);
    size_t i = 0;
    for (; i + 4 <= bytes; i += 4) {
      detail::StoreBe32(out + done + i, detail::LoadBe32(in + done + i) ^ z[i / 4]);
    }
    for (; i < bytes; ++i) {
      out[done + i] = static_cast<unsigned char>(in[done + i] ^ (z[i / 4] >> (24 - 8 * (i % 4))));
    }
    done += bytes;
  }
  OPENSSL_cleanse(z, sizeof z);
  return 1;
}

const EVP_CIPHER *EVP_zuc() { return detail::RecordBuiltOnce<EVP_CIPHER, NewZucRecord>(); }

}  // namespace cryptoext
