// Fuzzes the SM2 key container readers: parsing, opening with a PIN and opening as a key pair
// (which reads the container's certificate). Whatever they accept must be well formed: a
// private key of 32 bytes, and for a key pair d G equal to the certificate's key.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "SMFileCertOperations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // An exact-size copy, so that any read past the input is caught.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size ? size : 1]);
  if (size) memcpy(buffer.get(), data, size);
  const int n = static_cast<int>(size);
  // The seeds are containers under this PIN, so mutations of their certificate reach the
  // key-pair checks.
  const char* pin = "123456";

  unsigned char* key = nullptr;
  unsigned char* cert = nullptr;
  int key_size = -1, cert_size = -1;
  if (ParseSM2PFX(buffer.get(), n, &key, &key_size, &cert, &cert_size) == VESK_OK) {
    if (key == nullptr || cert == nullptr || key_size < 0 || cert_size < 0) abort();
    delete[] key;
    delete[] cert;
  } else if (key != nullptr || cert != nullptr) {
    abort();
  }

  key = cert = nullptr;
  if (DecryptSM2PFX(buffer.get(), n, pin, &key, &key_size, &cert, &cert_size) == VESK_OK) {
    if (key == nullptr || key_size != SM2_KEY_FIELD_SIZE || cert == nullptr) abort();
    delete[] key;
    delete[] cert;
  } else if (key != nullptr || cert != nullptr) {
    abort();
  }

  SM2_KEY_PAIR_st pair;
  if (DecryptKeyPairFromSM2PFX(buffer.get(), n, pin, &pair) == VESK_OK) {
    if (pair.nPrivateKeySize != SM2_KEY_FIELD_SIZE || pair.nPublicKeyXSize != SM2_KEY_FIELD_SIZE ||
        pair.nPublicKeyYSize != SM2_KEY_FIELD_SIZE ||
        CheckSM2PrivateKeyMatchesPublicKey(pair.pbyPrivateKey, pair.nPrivateKeySize,
                                           pair.pbyPublicKeyX, pair.nPublicKeyXSize,
                                           pair.pbyPublicKeyY, pair.nPublicKeyYSize) != VESK_OK) {
      abort();
    }
  } else if (pair.pbyPrivateKey != nullptr || pair.pbyPublicKeyX != nullptr ||
             pair.pbyPublicKeyY != nullptr) {
    abort();
  }
  CleanupSM2KeyPair(&pair);
  return 0;
}
