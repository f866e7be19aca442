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

#include <string>

#include "ossl_ptr.h"
#include "test_bytes.h"
#include "test_files.h"

namespace vesk_test {

using cryptoext::Pkcs7Ptr;
using cryptoext::X509CrlPtr;
using cryptoext::X509Ptr;
using cryptoext::X509StoreCtxPtr;
using cryptoext::X509StorePtr;
using X509ReqPtr = cryptoext::OsslPtr<X509_REQ, X509_REQ_free>;

inline std::string DataPath(const std::string &name) {
  return std::string(VESK_TEST_DATA_DIR) + "/" + name;
}

// The bytes of fixture name; a missing or empty file fails the test.
inline Bytes FixtureBytes(const std::string &name) {
  const Bytes bytes = ReadBytes(DataPath(name));
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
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
