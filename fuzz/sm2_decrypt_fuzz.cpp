// Fuzzes SM2_Decrypt (C1 || C2 || C3) and the own primitive _SM2_decrypt_v2 (0x04 || C1 || C3 ||
// C2) with a fixed test key; input that decodes as an SM2Cipher is decrypted as well. The seed
// corpus holds cipher texts made for this key, so mutations reach the check value.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <openssl/bn.h>

#include "CMSEnvelopeOperations.h"
#include "DataEncryption.h"

namespace {

// The test key's private half. Its public key, for making seeds, is
// X = 09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020
// Y = CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13
unsigned char kPrivateKey[32] = {
    0x39, 0x45, 0x20, 0x8F, 0x7B, 0x21, 0x44, 0xB1, 0x3F, 0x36, 0xE3, 0x8A, 0xC6, 0xD3, 0x9F, 0x95,
    0x88, 0x93, 0x93, 0x69, 0x28, 0x60, 0xB5, 0x1A, 0x42, 0xFB, 0x81, 0xEF, 0x4D, 0xF7, 0xC5, 0xB8};

void DecryptC1C2C3(unsigned char* cipher, int size) {
  unsigned char* plain = nullptr;
  int plain_size = -1;
  const VESK_RESULT result = SM2_Decrypt(cipher, size, kPrivateKey, 32, &plain, &plain_size);
  if (result != VESK_OK) {
    if (plain != nullptr || plain_size != -1) abort();
    return;
  }
  if (plain == nullptr || plain_size != size - 96 || plain_size < 1) abort();
  delete[] plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  // Exact-size copies, so that any read past the input is caught.
  std::unique_ptr<unsigned char[]> input(new unsigned char[size ? size : 1]);
  if (size) memcpy(input.get(), data, size);
  DecryptC1C2C3(input.get(), static_cast<int>(size));

  // The same bytes as the own primitive's form, into an output of exactly size - 97 bytes.
  static BIGNUM* private_key = BN_bin2bn(kPrivateKey, 32, nullptr);
  std::unique_ptr<unsigned char[]> plain(new unsigned char[size > 97 ? size - 97 : 1]);
  const int result = _SM2_decrypt_v2(920, input.get(), static_cast<unsigned>(size), private_key,
                                     plain.get());
  if (result != 0 && (result != 1 || size < 98)) abort();

  unsigned char* decoded = nullptr;
  int decoded_size = 0;
  if (Decode_SM2Cipher(input.get(), static_cast<int>(size), &decoded, &decoded_size) == VESK_OK) {
    std::unique_ptr<unsigned char[]> decoded_owner(decoded);
    DecryptC1C2C3(decoded, decoded_size);
  }
  return 0;
}
