// Fuzzes the SM2 PKCS#1 verifiers with a signature and a certificate taken from the input: the
// first byte is the signature's length (capped to what follows), the signature follows and the
// rest is the certificate. The binary verifier, the Base64 verifier and the file verifier must
// give the same result for the same bytes, with and without Z; a 64-byte signature must give
// what the raw verifier gives under the certificate's key.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "DataSigning.h"
#include "fuzz_files.h"

namespace {

using fuzz_files::Base64;
using fuzz_files::FilePtr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const size_t sigLen = data[0] < size - 1 ? data[0] : size - 1;
  std::vector<unsigned char> sig(data + 1, data + 1 + sigLen);
  std::vector<unsigned char> cert(data + 1 + sigLen, data + size);
  static unsigned char message[] = "message digest";
  const int messageLen = 14;

  for (bool withZ : {true, false}) {
    const VESK_RESULT der = VerifySignature_DERPKCS1_ByCert(
        message, messageLen, cert.empty() ? nullptr : cert.data(), static_cast<int>(cert.size()),
        sig.empty() ? nullptr : sig.data(), static_cast<int>(sig.size()), withZ);
    if (sig.empty() || cert.empty()) continue;  // an empty text does not decode

    std::string certText = Base64(cert.data(), cert.size());
    std::string sigText = Base64(sig.data(), sig.size());
    const VESK_RESULT text = VerifySignature_PKCS1_ByCert(
        message, messageLen, &certText[0], static_cast<int>(certText.size()), &sigText[0],
        static_cast<int>(sigText.size()), withZ);
    if (text != der) abort();

    FilePtr fp = fuzz_files::ReadOnlyFile(message, messageLen);
    const VESK_RESULT file =
        VerifyFileSignature_PKCS1_ByCert(fp.get(), &certText[0], static_cast<int>(certText.size()),
                                         &sigText[0], static_cast<int>(sigText.size()), withZ);
    if (file != der) abort();

    if (sig.size() == 64) {
      unsigned char *x = nullptr, *y = nullptr;
      int xLen = 0, yLen = 0;
      if (GetPublicKeyXYFromSM2Cert(cert.data(), static_cast<int>(cert.size()), &x, &xLen, &y,
                                    &yLen) == VESK_OK) {
        const VESK_RESULT raw =
            VerifySignature_Raw(message, messageLen, x, y, sig.data(), 64, withZ);
        if (raw != der) abort();
        delete[] x;
        delete[] y;
      }
    }
  }
  return 0;
}
