// Fuzzes the certificate getters of the envelope and signature builders on arbitrary bytes
// (PEM first, then DER): public key coordinates, issuer, serial number and key identifier.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "SMFileCertOperations.h"

namespace {

using Getter = VESK_RESULT (*)(const unsigned char*, int, unsigned char**, int*);

void RunGetter(Getter getter, const unsigned char* data, int size) {
  unsigned char* out = nullptr;
  int out_size = -1;
  if (getter(data, size, &out, &out_size) == VESK_OK) {
    if (out == nullptr || out_size <= 0) abort();
    // Every byte handed out must be readable.
    volatile unsigned char sink = 0;
    for (int i = 0; i < out_size; ++i) sink = sink ^ out[i];
    delete[] out;
  } else if (out != nullptr || out_size != -1) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // An exact-size copy, so that any read past the input is caught.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size ? size : 1]);
  if (size) memcpy(buffer.get(), data, size);
  const int n = static_cast<int>(size);

  unsigned char* x = nullptr;
  unsigned char* y = nullptr;
  int x_size = -1, y_size = -1;
  if (GetPublicKeyXYFromSM2Cert(buffer.get(), n, &x, &x_size, &y, &y_size) == VESK_OK) {
    if (x == nullptr || y == nullptr || x_size != 32 || y_size != 32) abort();
    delete[] x;
    delete[] y;
  } else if (x != nullptr || y != nullptr) {
    abort();
  }
  RunGetter(GetIssuerFromCert, buffer.get(), n);
  RunGetter(GetSerialNumberFromCert, buffer.get(), n);
  RunGetter(GetSubjectKeyIDFromCert, buffer.get(), n);
  return 0;
}
