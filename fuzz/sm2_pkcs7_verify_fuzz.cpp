// Fuzzes the SM2 PKCS#7 verifiers with the input as a DER SignedData: the attached verifiers in
// memory (binary and Base64) and over a memory stream, and the detached ones (binary, Base64 and
// over a file of the data) with a fixed message. Binary and Base64 forms must agree; when the
// memory attached verifier accepts a message, the file verifier accepts it too and locates the
// same content in place, with the same certificate. Outputs appear only on success.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "DataSigning.h"
#include "fuzz_files.h"

namespace {

using fuzz_files::Base64;
using fuzz_files::Bytes;
using fuzz_files::FilePtr;
using fuzz_files::ReadOnlyFile;

Bytes Take(unsigned char* p, int n) {
  if (p == nullptr || n < 0) abort();
  Bytes out(p, p + n);
  delete[] p;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 16)) return 0;
  Bytes p7(data, data + size);
  std::string text = Base64(p7.data(), p7.size());
  static unsigned char message[] = "hello SM2 world";
  const int messageLen = 15;

  // Attached.
  unsigned char *content = nullptr, *cert = nullptr;
  int contentLen = -1, certLen = -1;
  const VESK_RESULT att = VerifySignature_DERPKCS7Attached(
      p7.data(), static_cast<int>(p7.size()), &content, &contentLen, &cert, &certLen, true);
  if (att != VESK_OK && (content != nullptr || cert != nullptr)) abort();
  const VESK_RESULT attText = VerifySignature_PKCS7Attached(
      &text[0], static_cast<int>(text.size()), nullptr, nullptr, nullptr, nullptr, true);
  if (attText != att) abort();

  FilePtr fp = ReadOnlyFile(p7.data(), p7.size());
  long long offset = -1;
  int fileContentLen = -1;
  unsigned char* fileCert = nullptr;
  int fileCertLen = -1;
  const VESK_RESULT file = VerifyFileSignature_PKCS7Attached(fp.get(), &offset, &fileContentLen,
                                                             &fileCert, &fileCertLen, true);
  if (file != VESK_OK && fileCert != nullptr) abort();
  if (att == VESK_OK) {
    const Bytes c = Take(content, contentLen);
    const Bytes k = Take(cert, certLen);
    if (file != VESK_OK || fileContentLen != contentLen || offset < 0 ||
        static_cast<size_t>(offset) + c.size() > p7.size() ||
        memcmp(p7.data() + offset, c.data(), c.size()) != 0 || Take(fileCert, fileCertLen) != k) {
      abort();
    }
  } else if (fileCert != nullptr) {
    Take(fileCert, fileCertLen);
  }

  // Detached, over the fixed message.
  cert = nullptr;
  const VESK_RESULT det = VerifySignature_DERPKCS7Detached(
      p7.data(), static_cast<int>(p7.size()), message, messageLen, &cert, &certLen, true);
  if (det == VESK_OK) {
    Take(cert, certLen);
  } else if (cert != nullptr) {
    abort();
  }
  const VESK_RESULT detText = VerifySignature_PKCS7Detached(
      &text[0], static_cast<int>(text.size()), message, messageLen, nullptr, nullptr, true);
  if (detText != det) abort();
  FilePtr source = ReadOnlyFile(message, messageLen);
  const VESK_RESULT detFile = SM2_VerifyFileSignature_PKCS7Detached(
      &text[0], static_cast<int>(text.size()), source.get(), nullptr, nullptr, true);
  if (detFile != det) abort();
  return 0;
}
