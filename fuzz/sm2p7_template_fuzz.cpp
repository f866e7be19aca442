// Fuzzes the SignedData parsers built on the crypto library's templates and PKCS#7 reader with
// every output asked for, and each of them again on the pieces the others hand out.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "PKCS7SignedDataOperations.h"

namespace {

// Takes over one output: checks that a success handed out a readable buffer of its size.
template <class T>
std::string Take(T* p, int n, bool required_when_asked) {
  if (p == nullptr) {
    if (required_when_asked) abort();
    return std::string();
  }
  if (n < 0) abort();
  std::string out(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  delete[] p;
  return out;
}

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

void SignerInfo(const std::string& der) {
  if (der.empty()) return;
  unsigned char *ias = nullptr, *dalg = nullptr, *ealg = nullptr, *r = nullptr, *s = nullptr;
  int n[5] = {-1, -1, -1, -1, -1};
  if (ParseSM2P7SignerInfo(Bytes(der), static_cast<int>(der.size()), &ias, &n[0], &dalg, &n[1],
                           &ealg, &n[2], &r, &n[3], &s, &n[4]) != VESK_OK) {
    if (ias || dalg || ealg || r || s) abort();
    return;
  }
  if (n[3] != 32 || n[4] != 32) abort();
  unsigned char* out[5] = {ias, dalg, ealg, r, s};
  for (int i = 0; i < 5; ++i) Take(out[i], n[i], true);
}

void SignedData(const std::string& der) {
  if (der.empty()) return;
  unsigned char *md = nullptr, *contents = nullptr, *cert = nullptr, *si = nullptr;
  int n[4] = {-1, -1, -1, -1};
  if (ParseSM2P7SignedData(Bytes(der), static_cast<int>(der.size()), &md, &n[0], &contents, &n[1],
                           &cert, &n[2], &si, &n[3]) == VESK_OK) {
    Take(md, n[0], true);
    Take(contents, n[1], true);
    Take(cert, n[2], true);
    SignerInfo(Take(si, n[3], true));
  } else if (md || contents || cert || si) {
    abort();
  }
  // The signer info alone, which an empty set or a missing certificate does not stop.
  si = nullptr;
  if (ParseSM2P7SignedData(Bytes(der), static_cast<int>(der.size()), nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, &si, &n[3]) == VESK_OK) {
    SignerInfo(Take(si, n[3], true));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const int len = static_cast<int>(size);

  char* type = nullptr;
  unsigned char* signed_data = nullptr;
  int n[2] = {-1, -1};
  if (ParseSM2P7(data, len, &type, &n[0], &signed_data, &n[1]) == VESK_OK) {
    Take(type, n[0], true);
    SignedData(Take(signed_data, n[1], true));
  } else if (type || signed_data) {
    abort();
  }

  unsigned char *cert = nullptr, *sig = nullptr, *content = nullptr;
  char *oid1 = nullptr, *oid2 = nullptr;
  int k[5] = {-1, -1, -1, -1, -1};
  if (ParseSM2PKCS7Signature(data, len, &cert, &k[0], &sig, &k[1], &content, &k[2], &oid1, &k[3],
                             &oid2, &k[4]) == VESK_OK) {
    if (k[1] != SM2_RAW_RS_SIZE) abort();
    Take(cert, k[0], true);
    Take(sig, k[1], true);
    Take(content, k[2], false);
    Take(oid1, k[3], true);
    Take(oid2, k[4], true);
  } else if (cert || sig || content || oid1 || oid2) {
    abort();
  }
  // The parts alone: the signer info is not taken when nothing needs it.
  content = nullptr;
  if (ParseSM2PKCS7Signature(data, len, nullptr, nullptr, nullptr, nullptr, &content, &k[2],
                             nullptr, nullptr, nullptr, nullptr) == VESK_OK) {
    Take(content, k[2], false);
  }

  // The library's PKCS#7 reader, with the SM signedData type read as signedData.
  X509* x509 = nullptr;
  int nid = -1;
  sig = content = nullptr;
  if (DecodeRSAPKCS7Signature(data, len, &x509, &nid, &sig, &k[1], &content, &k[2]) == VESK_OK) {
    if (x509 == nullptr || nid <= 0) abort();
    X509_free(x509);
    Take(sig, k[1], true);
    Take(content, k[2], false);
  } else if (x509 || sig || content) {
    abort();
  }

  // Each parser straight on the bytes.
  SignedData(std::string(reinterpret_cast<const char*>(data), size));
  SignerInfo(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
