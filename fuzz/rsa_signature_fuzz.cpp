// Fuzzes the readers of RSA signatures. The first byte chooses the reader, the rest is its input:
//   0  the library PKCS#7 verifiers, detached over a fixed content, and attached;
//   1  PKCS7_verify_signature on what the library decodes, without and with the fixed content;
//   2  the PKCS#1 verifier of a DER certificate: the input's first two bytes give the
//      certificate's length, the certificate follows, the rest is the signature;
//   3  the detached file verifier through the toolkit's parser, over the fixed content as an
//      in-memory file.
// The DER and Base64 forms of each verifier must agree on the result and the outputs; outputs
// are written on success only. Seeds: a mode byte in front of the fixtures of
// tests/dururive/data/rsasig (the messages; for mode 2 the length, sign.der and data.sha256.sig).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include "RSADataSigning.h"
#include "fuzz_files.h"

namespace {

using fuzz_files::Bytes;
using fuzz_files::FilePtr;

// The content that the fixtures' detached messages sign (crlf.bin).
const unsigned char kContent[] = "line1\nline2\r\nbinary\0\1\nend\r";
constexpr int kContentSize = sizeof(kContent) - 1;

struct Outputs {
  VESK_RESULT result = VESK_OK;
  Bytes content, cert;
};

const unsigned char kUnset = 0;
unsigned char* Unset() { return const_cast<unsigned char*>(&kUnset); }

// Takes an output over: set (and owned) on success, untouched on failure.
Bytes Take(VESK_RESULT result, unsigned char* data, int length) {
  if (result != VESK_OK) {
    if (data != Unset() || length != -1) abort();
    return Bytes();
  }
  if (data == nullptr || data == Unset() || length < 0) abort();
  Bytes out(data, data + length);
  delete[] data;
  return out;
}

std::string Base64Of(const Bytes& bytes) {
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* mem = BIO_new(BIO_s_mem());
  if (b64 == nullptr || mem == nullptr) abort();
  BIO_push(b64, mem);
  if (!bytes.empty()) BIO_write(b64, bytes.data(), static_cast<int>(bytes.size()));
  (void)BIO_flush(b64);
  char* text = nullptr;
  const long n = BIO_get_mem_data(mem, &text);
  std::string out(text, static_cast<size_t>(n));
  BIO_free_all(b64);
  return out;
}

Outputs Detached(const Bytes& der, const std::string* text) {
  Outputs o;
  unsigned char* cert = Unset();
  int cert_len = -1;
  o.result = text == nullptr ? RSA_VerifyDataSignature_DERPKCS7Detached(
                                   der.data(), static_cast<int>(der.size()), kContent, kContentSize,
                                   &cert, &cert_len)
                             : RSA_VerifyDataSignature_PKCS7Detached(
                                   text->c_str(), kContent, kContentSize, &cert, &cert_len);
  o.cert = Take(o.result, cert, cert_len);
  return o;
}

Outputs Attached(const Bytes& der, const std::string* text) {
  Outputs o;
  unsigned char *content = Unset(), *cert = Unset();
  int content_len = -1, cert_len = -1;
  o.result = text == nullptr ? RSA_VerifyDataSignature_DERPKCS7Attached(
                                   der.data(), static_cast<int>(der.size()), &content, &content_len,
                                   &cert, &cert_len)
                             : RSA_VerifyDataSignature_PKCS7Attached(
                                   text->c_str(), &content, &content_len, &cert, &cert_len);
  o.content = Take(o.result, content, content_len);
  o.cert = Take(o.result, cert, cert_len);
  return o;
}

void Same(const Outputs& a, const Outputs& b) {
  if (a.result != b.result || a.content != b.content || a.cert != b.cert) abort();
}

void LibraryVerifiers(const Bytes& der) {
  if (der.empty()) return;  // the Base64 form has no empty text
  const std::string text = Base64Of(der);
  Same(Detached(der, nullptr), Detached(der, &text));
  Same(Attached(der, nullptr), Attached(der, &text));
}

void VerifySignature(const Bytes& der) {
  const unsigned char* p = der.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  if (p7 == nullptr) return;
  for (const bool with_content : {false, true}) {
    BIO* in = with_content ? BIO_new_mem_buf(kContent, kContentSize) : nullptr;
    const int result = PKCS7_verify_signature(p7, in);
    if (result != 0 && result != -1) abort();
    // The caller's input comes back on its own, not chained to anything.
    if (in != nullptr && BIO_next(in) != nullptr) abort();
    BIO_free(in);
  }
  PKCS7_free(p7);
}

void Pkcs1ByDerCert(const Bytes& input) {
  if (input.size() < 2) return;
  const size_t cert_len = std::min(input.size() - 2, size_t{input[0]} << 8 | input[1]);
  const Bytes cert(input.begin() + 2, input.begin() + 2 + static_cast<long>(cert_len));
  const Bytes sig(input.begin() + 2 + static_cast<long>(cert_len), input.end());
  const VESK_RESULT result = RSA_VerifyDataSignature_DERPKCS1_ByDERCert(
      kContent, kContentSize, cert.empty() ? Unset() : cert.data(), static_cast<int>(cert.size()),
      672, sig.empty() ? Unset() : sig.data(), static_cast<int>(sig.size()));
  if (result != VESK_OK && result != VESK_ERR_FAILED && result != VESK_ERR_BAD_SIGNATURE) abort();
}

Outputs FileDetached(const Bytes& der, const std::string* text) {
  FilePtr file = fuzz_files::ReadOnlyFile(const_cast<unsigned char*>(kContent), kContentSize);
  Outputs o;
  unsigned char* cert = Unset();
  int cert_len = -1;
  o.result =
      text == nullptr
          ? RSA_VerifyFileSignature_DERPKCS7Detached(der.data(), static_cast<int>(der.size()),
                                                     file.get(), &cert, &cert_len)
          : RSA_VerifyFileSignature_PKCS7Detached(text->c_str(), file.get(), &cert, &cert_len);
  o.cert = Take(o.result, cert, cert_len);
  return o;
}

void FileVerifier(const Bytes& der) {
  if (der.empty()) return;
  const std::string text = Base64Of(der);
  Same(FileDetached(der, nullptr), FileDetached(der, &text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const Bytes input(data + 1, data + size);
  switch (data[0] % 4) {
    case 0:
      LibraryVerifiers(input);
      break;
    case 1:
      VerifySignature(input);
      break;
    case 2:
      Pkcs1ByDerCert(input);
      break;
    default:
      FileVerifier(input);
      break;
  }
  ERR_clear_error();
  return 0;
}
