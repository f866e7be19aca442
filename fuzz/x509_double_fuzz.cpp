// Fuzzes the readers of the bare-valued attribute and of the double public key. The reader
// never moves past the input; whatever it accepts can be written again, and when those bytes
// read back they are written to the same bytes. (Elements that the library's ANY keeps as raw
// bytes, such as a SEQUENCE or a private tag with a padded length, are written as read, and the
// library may refuse them the second time: so reading back is not required.)
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <memory>

#include "x509_helpers.h"

namespace {

using cryptoext::X509_ATTRIBUTE_DOUBLE;
using cryptoext::X509_PUBKEY_DOUBLE;

// Reads size bytes with d2i, checks the cursor, then checks that i2d(d2i(i2d(x))) == i2d(x).
template <class T, class D2i, class I2d, class Free>
void RoundTrip(const unsigned char *input, size_t size, D2i d2i, I2d i2d, Free free_fn) {
  const unsigned char *p = input;
  T *decoded = d2i(nullptr, &p, static_cast<long>(size));
  if (decoded == nullptr) {
    if (p != input) abort();
    return;
  }
  if (p <= input || p > input + size) abort();
  unsigned char *der = nullptr;
  const int der_len = i2d(decoded, &der);
  free_fn(decoded);
  if (der_len <= 0) abort();
  const unsigned char *q = der;
  T *again = d2i(nullptr, &q, der_len);
  if (again == nullptr) {
    OPENSSL_free(der);
    return;
  }
  if (q != der + der_len) abort();
  unsigned char *der2 = nullptr;
  const int der2_len = i2d(again, &der2);
  free_fn(again);
  if (der2_len != der_len || memcmp(der, der2, der_len) != 0) abort();
  OPENSSL_free(der);
  OPENSSL_free(der2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1u << 16)) return 0;
  // An exact-size copy, so that any read past the input is caught.
  std::unique_ptr<unsigned char[]> input(new unsigned char[size]);
  memcpy(input.get(), data, size);
  RoundTrip<X509_ATTRIBUTE_DOUBLE>(input.get(), size, cryptoext::d2i_X509_ATTRIBUTE_DOUBLE,
                                   cryptoext::i2d_X509_ATTRIBUTE_DOUBLE,
                                   cryptoext::X509_ATTRIBUTE_DOUBLE_free);
  RoundTrip<X509_PUBKEY_DOUBLE>(input.get(), size, cryptoext::d2i_X509_PUBKEY_DOUBLE,
                                cryptoext::i2d_X509_PUBKEY_DOUBLE,
                                cryptoext::X509_PUBKEY_DOUBLE_free);
  ERR_clear_error();
  return 0;
}
