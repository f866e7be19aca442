// Shared helpers of the key-method tests: fixture files, owners of certificate objects, keys
// loaded by the library, the error queue's last reason.
#ifndef VESK_TESTS_CRYPTOEXT_KEYMETHOD_SM2_TEST_UTIL_H
#define VESK_TESTS_CRYPTOEXT_KEYMETHOD_SM2_TEST_UTIL_H

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ossl_ptr.h"
#include "test_bytes.h"

namespace vesk_test {

using X509Ptr = cryptoext::OsslPtr<X509, X509_free>;
using X509ReqPtr = cryptoext::OsslPtr<X509_REQ, X509_REQ_free>;
using X509CrlPtr = cryptoext::OsslPtr<X509_CRL, X509_CRL_free>;
using X509StorePtr = cryptoext::OsslPtr<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = cryptoext::OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using Pkcs7Ptr = cryptoext::OsslPtr<PKCS7, PKCS7_free>;

inline std::string DataPath(const std::string &name) {
  return std::string(VESK_TEST_DATA_DIR) + "/" + name;
}

inline Bytes ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline cryptoext::BioPtr FileBio(const std::string &path) {
  cryptoext::BioPtr bio(BIO_new_file(path.c_str(), "rb"));
  EXPECT_NE(nullptr, bio) << path;
  return bio;
}

// A private key read by the library's own PEM reader (an SM2 key of its provider).
inline cryptoext::PkeyPtr LibraryPrivateKey(const std::string &fixture) {
  cryptoext::BioPtr bio = FileBio(DataPath(fixture));
  cryptoext::PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                             : nullptr);
  EXPECT_NE(nullptr, key) << fixture;
  return key;
}

inline cryptoext::PkeyPtr LibraryPublicKey(const std::string &fixture) {
  cryptoext::BioPtr bio = FileBio(DataPath(fixture));
  cryptoext::PkeyPtr key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)
                             : nullptr);
  EXPECT_NE(nullptr, key) << fixture;
  return key;
}

inline X509Ptr ReadCertificate(const std::string &fixture) {
  cryptoext::BioPtr bio = FileBio(DataPath(fixture));
  X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  EXPECT_NE(nullptr, cert) << fixture;
  return cert;
}

// The reason of the newest entry of the error queue when it comes from library lib, else -1.
inline int LastReason(int lib) {
  const unsigned long e = ERR_peek_last_error();
  return e != 0 && ERR_GET_LIB(e) == lib ? ERR_GET_REASON(e) : -1;
}

}  // namespace vesk_test

#endif  // VESK_TESTS_CRYPTOEXT_KEYMETHOD_SM2_TEST_UTIL_H
