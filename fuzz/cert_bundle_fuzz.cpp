// Fuzzes the certificate and bundle readers on untrusted bytes: ConvertCertDataToX509 (PEM,
// then DER) with every field getter, the validity times and the key-usage and chain checks on
// what it accepts; LoadP7bToStore on the same bytes as a root and as an intermediate bundle;
// and the two SM content-type mappings, whose output must be the input with one OID replaced.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include <openssl/x509.h>

#include "CertificateOperations.h"
#include "ossl_ptr.h"
#include "sm_content_types.h"

namespace {

void Release(char* text, int length) {
  if (text == nullptr) abort();
  if (length >= 0 && strlen(text) != static_cast<size_t>(length)) abort();
  delete[] text;
}

void ExerciseCertificate(X509* cert) {
  int type = -1;
  if (GetX509CertType(cert, &type) == VESK_OK ? type != CERT_TYPE_RSA && type != CERT_TYPE_SM2
                                              : type != CERT_TYPE_UNKNOWN) {
    abort();
  }
  char* text = nullptr;
  int length = -1;
  if (GetX509SubjectCN(cert, &text, &length) == VESK_OK) {
    if (length <= 0) abort();
    delete[] text;
  }
  text = nullptr;
  length = -1;
  if (GetX509SubjectDN(cert, &text, &length) == VESK_OK) {
    if (length <= 0 || length > 1023) abort();
    Release(text, length);
  }
  text = nullptr;
  length = -1;
  if (GetX509IssuerDN(cert, &text, &length) == VESK_OK) Release(text, length);
  text = nullptr;
  length = -1;
  if (GetX509SerialNumber(cert, &text, &length) == VESK_OK) Release(text, length);
  text = nullptr;
  length = -1;
  if (GetX509SubjectKeyID(cert, &text, &length) == VESK_OK) Release(text, length);
  text = nullptr;
  if (GetX509CertAlg(cert, &text) == VESK_OK) Release(text, -1);

  int64_t seconds = 0;
  GetX509NotBefore(cert, &seconds);
  GetX509NotAfter(cert, &seconds);
  VerifyCertTime(cert);
  CheckX509KeyUsage(cert, 0x80, true);

  // The certificate as its own trust anchor.
  cryptoext::X509StorePtr store(X509_STORE_new());
  if (store != nullptr && X509_STORE_add_cert(store.get(), cert) == 1) {
    VerifyCertChainByTrustedStore(store.get(), cert);
  }
}

// A mapping's output is the input with the OID replaced: never longer than input + 1 + a few
// length octets.
void CheckMapping(bool mapped, const std::vector<unsigned char>& out, size_t size) {
  if (mapped && (out.empty() || out.size() > size + 8)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  // An exact-size copy, so that any read past the input is caught.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size ? size : 1]);
  if (size) memcpy(buffer.get(), data, size);
  const int length = static_cast<int>(size);

  X509* cert = nullptr;
  if (ConvertCertDataToX509(buffer.get(), length, &cert) == VESK_OK) {
    if (cert == nullptr) abort();
    cryptoext::X509Ptr owner(cert);
    ExerciseCertificate(cert);
  }

  X509_STORE* store = nullptr;
  if (LoadP7bToStore(buffer.get(), length, nullptr, 0, &store) == VESK_OK) {
    if (store == nullptr) abort();
    X509_STORE_free(store);
  }
  store = nullptr;
  if (LoadP7bToStore(nullptr, 0, buffer.get(), length, &store) == VESK_OK) X509_STORE_free(store);

  std::vector<unsigned char> out;
  CheckMapping(cryptoext::MapSmSignedDataToSignedData(buffer.get(), size, &out), out, size);
  out.clear();
  CheckMapping(cryptoext::MapSmDataAuthSafeToData(buffer.get(), size, &out), out, size);
  return 0;
}
