// Helpers of the SignedData tests: fixtures of data/signeddata (make_fixtures.sh there says how
// they are made), a small DER writer for messages of chosen shapes, the two position parsers
// with every output taken over, and the crypto library's view of an SM2Q1.
#ifndef VESK_TESTS_DURURIVE_SIGNEDDATA_TEST_UTIL_H
#define VESK_TESTS_DURURIVE_SIGNEDDATA_TEST_UTIL_H

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

#include "PKCS7SignedDataOperations.h"
#include "dururive_test_util.h"
#include "temp_dir.h"

namespace sdtest {

using vesk_test::Bytes;
using vesk_test::LowerHex;
using vesk_test::TempDir;

inline std::string SdPath(const std::string& name) {
  return std::string(VESK_TEST_DATA_DIR) + "/signeddata/" + name;
}

inline Bytes SdFixture(const std::string& name) { return FixtureFile(SdPath(name)); }

// One DER TLV with a minimal definite length.
inline Bytes Tlv(unsigned char tag, const Bytes& value) {
  Bytes out{tag};
  const size_t n = value.size();
  if (n < 128) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    Bytes len;
    for (size_t m = n; m > 0; m >>= 8) len.insert(len.begin(), static_cast<unsigned char>(m));
    out.push_back(static_cast<unsigned char>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// The OBJECT IDENTIFIER TLV of dotted text, written by the crypto library.
inline Bytes OidTlv(const char* dotted) {
  ASN1_OBJECT* obj = OBJ_txt2obj(dotted, 1);
  EXPECT_NE(obj, nullptr) << dotted;
  unsigned char* der = nullptr;
  const int n = obj != nullptr ? i2d_ASN1_OBJECT(obj, &der) : 0;
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  ASN1_OBJECT_free(obj);
  return out;
}

inline const char kSM2SignedData[] = "1.2.156.10197.6.1.4.2.2";
inline const char kSM2Data[] = "1.2.156.10197.6.1.4.2.1";
inline const char kSM3[] = "1.2.156.10197.1.401";
inline const char kSM2WithSM3PKCS7[] = "1.2.156.10197.1.301.1";
inline const char kRSASignedData[] = "1.2.840.113549.1.7.2";
inline const char kRSAData[] = "1.2.840.113549.1.7.1";
inline const char kSHA256[] = "2.16.840.1.101.3.4.2.1";
inline const char kSHA1[] = "1.3.14.3.2.26";
inline const char kRSAEncryption[] = "1.2.840.113549.1.1.1";

// The 64 bytes r || s of an SM2Q1 as the crypto library reads it (each left-padded to 32).
inline Bytes RawFromSM2Q1(const Bytes& der) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(sig, nullptr);
  Bytes raw(64);
  if (sig != nullptr) {
    EXPECT_EQ(BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32), 32);
    EXPECT_EQ(BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32), 32);
    ECDSA_SIG_free(sig);
  }
  return raw;
}

// The DER of a certificate's issuer Name followed by its serial INTEGER, from the library.
inline Bytes IssuerAndSerial(const Bytes& cert_der) {
  const unsigned char* p = cert_der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(cert_der.size()));
  EXPECT_NE(cert, nullptr);
  Bytes out;
  if (cert == nullptr) return out;
  unsigned char* der = nullptr;
  int n = i2d_X509_NAME(X509_get_issuer_name(cert), &der);
  out.insert(out.end(), der, der + n);
  OPENSSL_free(der);
  der = nullptr;
  n = i2d_ASN1_INTEGER(X509_get_serialNumber(cert), &der);
  out.insert(out.end(), der, der + n);
  OPENSSL_free(der);
  X509_free(cert);
  return out;
}

// A DER element read for editing: its tag and either its value (primitive) or its elements
// (constructed, tag bit 0x20). Lengths are written anew by Encode, so a test can change one
// element of a message and keep the rest as it was; an element given as raw bytes is written
// as they are (for encodings that are not DER).
struct DerNode {
  unsigned char tag = 0;
  Bytes value;
  std::vector<DerNode> kids;
  Bytes raw;

  static DerNode Raw(const Bytes& bytes) {
    DerNode node;
    node.raw = bytes;
    return node;
  }
  bool constructed() const { return (tag & 0x20) != 0; }
  Bytes Encode() const {
    if (!raw.empty()) return raw;
    if (!constructed()) return Tlv(tag, value);
    Bytes inner;
    for (const DerNode& kid : kids) inner = Concat(inner, kid.Encode());
    return Tlv(tag, inner);
  }
};

// Reads one element at *pos (definite lengths only); false when it does not fit before end.
inline bool ReadDerNode(const Bytes& der, size_t* pos, size_t end, DerNode* out) {
  if (end - *pos < 2) return false;
  out->tag = der[*pos];
  size_t n = der[*pos + 1];
  size_t at = *pos + 2;
  if (n & 0x80) {
    const size_t k = n & 0x7F;
    if (k == 0 || k > 4 || end - at < k) return false;
    n = 0;
    for (size_t i = 0; i < k; ++i) n = (n << 8) | der[at + i];
    at += k;
  }
  if (end - at < n) return false;
  out->value.clear();
  out->kids.clear();
  if (out->constructed()) {
    size_t p = at;
    while (p < at + n) {
      DerNode kid;
      if (!ReadDerNode(der, &p, at + n, &kid)) return false;
      out->kids.push_back(kid);
    }
  } else {
    out->value.assign(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + n));
  }
  *pos = at + n;
  return true;
}

inline DerNode ParseDer(const Bytes& der) {
  DerNode node;
  size_t pos = 0;
  EXPECT_TRUE(ReadDerNode(der, &pos, der.size(), &node) && pos == der.size()) << LowerHex(der);
  return node;
}

// The parts of a SignedData read for editing, by position.
inline DerNode& SignedDataOf(DerNode& message) { return message.kids.at(1).kids.at(0); }
inline DerNode& SignerInfoOf(DerNode& message) {
  return SignedDataOf(message).kids.back().kids.at(0);
}

// Takes over one output pair: nullopt when the code handed out NULL.
inline std::optional<Bytes> TakeOptional(unsigned char* p, int n) {
  if (p == nullptr) return std::nullopt;
  Bytes out(p, p + n);
  delete[] p;
  return out;
}
inline std::optional<std::string> TakeText(char* p, int n) {
  if (p == nullptr) return std::nullopt;
  EXPECT_EQ(strlen(p), static_cast<size_t>(n));
  std::string out(p, n);
  delete[] p;
  return out;
}

// Every output of the position parsers.
struct Parsed {
  VESK_RESULT result = VESK_ERR_FAILED;
  std::optional<Bytes> cert, signature, content;
  long long content_offset = -1;
  int content_length = -1;
  std::optional<std::string> digest_oid, digest_enc_oid;
  std::optional<Bytes> signed_attrs, unsigned_attrs;
};

// Sentinels that must survive a failed call.
inline unsigned char* const kUntouched = reinterpret_cast<unsigned char*>(0x1);

inline Parsed ParseMemory(const Bytes& der) {
  unsigned char *cert = kUntouched, *sig = kUntouched, *content = kUntouched, *sattrs = kUntouched,
                *uattrs = kUntouched;
  char *oid1 = reinterpret_cast<char*>(kUntouched), *oid2 = reinterpret_cast<char*>(kUntouched);
  int n[7] = {-7, -7, -7, -7, -7, -7, -7};
  Parsed out;
  out.result = ParsePKCS7Signature(der.data(), static_cast<int>(der.size()), &cert, &n[0], &sig,
                                   &n[1], &content, &n[2], &oid1, &n[3], &oid2, &n[4], &sattrs,
                                   &n[5], &uattrs, &n[6]);
  if (out.result != VESK_OK) {
    EXPECT_TRUE(cert == kUntouched && sig == kUntouched && content == kUntouched &&
                sattrs == kUntouched && uattrs == kUntouched &&
                oid1 == reinterpret_cast<char*>(kUntouched) &&
                oid2 == reinterpret_cast<char*>(kUntouched))
        << "an output was written on failure";
    for (int v : n) EXPECT_EQ(v, -7);
    return out;
  }
  out.cert = TakeOptional(cert, n[0]);
  out.signature = TakeOptional(sig, n[1]);
  out.content = TakeOptional(content, n[2]);
  out.digest_oid = TakeText(oid1, n[3]);
  out.digest_enc_oid = TakeText(oid2, n[4]);
  out.signed_attrs = TakeOptional(sattrs, n[5]);
  out.unsigned_attrs = TakeOptional(uattrs, n[6]);
  for (int v : n) EXPECT_GE(v, 0);
  return out;
}

// The file parser over a temporary file holding der, called with the file positioned at
// start_position; checks that the position is given back.
inline Parsed ParseFile(const Bytes& der, long start_position = 3) {
  TempDir dir;
  FILE* fp = fopen(dir.Write("msg.der", der).c_str(), "rb");
  EXPECT_NE(fp, nullptr);
  Parsed out;
  if (fp == nullptr) return out;
  EXPECT_EQ(fseek(fp, start_position, SEEK_SET), 0);
  unsigned char *cert = kUntouched, *sig = kUntouched, *sattrs = kUntouched, *uattrs = kUntouched;
  char *oid1 = reinterpret_cast<char*>(kUntouched), *oid2 = reinterpret_cast<char*>(kUntouched);
  int n[6] = {-7, -7, -7, -7, -7, -7};
  out.result = ParsePKCS7AttachedSignatureFile(fp, &cert, &n[0], &sig, &n[1], &out.content_offset,
                                               &out.content_length, &oid1, &n[2], &oid2, &n[3],
                                               &sattrs, &n[4], &uattrs, &n[5]);
  EXPECT_EQ(ftell(fp), start_position) << "the file position must be given back";
  fclose(fp);
  if (out.result != VESK_OK) {
    EXPECT_TRUE(cert == kUntouched && sig == kUntouched && sattrs == kUntouched &&
                uattrs == kUntouched && oid1 == reinterpret_cast<char*>(kUntouched) &&
                oid2 == reinterpret_cast<char*>(kUntouched))
        << "an output was written on failure";
    EXPECT_EQ(out.content_offset, -1);
    EXPECT_EQ(out.content_length, -1);
    return out;
  }
  out.cert = TakeOptional(cert, n[0]);
  out.signature = TakeOptional(sig, n[1]);
  out.digest_oid = TakeText(oid1, n[2]);
  out.digest_enc_oid = TakeText(oid2, n[3]);
  out.signed_attrs = TakeOptional(sattrs, n[4]);
  out.unsigned_attrs = TakeOptional(uattrs, n[5]);
  if (out.content_offset >= 0 && out.content_length >= 0 &&
      static_cast<size_t>(out.content_offset + out.content_length) <= der.size()) {
    out.content = Bytes(der.begin() + out.content_offset,
                        der.begin() + out.content_offset + out.content_length);
  }
  return out;
}

}  // namespace sdtest

#endif  // VESK_TESTS_DURURIVE_SIGNEDDATA_TEST_UTIL_H
