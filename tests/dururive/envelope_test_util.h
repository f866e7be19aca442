// Helpers of the RSA and SM2/SM4 envelope tests: the fixtures of data/envelope (made by
// data/envelope/make_envelope_fixtures.sh), stdio files, sparse plain files, an output file that
// records what is written to it and fails after a limit, and the openssl CLI.
#ifndef VESK_TESTS_DURURIVE_ENVELOPE_TEST_UTIL_H
#define VESK_TESTS_DURURIVE_ENVELOPE_TEST_UTIL_H

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include "dururive_test_util.h"
#include "openssl_cli.h"

namespace envelope_test {

struct FileCloser {
  void operator()(FILE* fp) const {
    if (fp != nullptr) fclose(fp);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

inline std::string FixturePath(const std::string& name) {
  return std::string(VESK_TEST_DATA_DIR) + "/envelope/" + name;
}

inline Bytes Fixture(const std::string& name) {
  Bytes bytes = ReadWholeFile(FixturePath(name));
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
  return bytes;
}

inline FilePtr Open(const std::string& path, const char* mode) {
  FilePtr fp(fopen(path.c_str(), mode));
  EXPECT_NE(fp, nullptr) << path << ": " << strerror(errno);
  return fp;
}

// The subject key identifier of a PEM certificate among the fixtures, read by the library.
inline Bytes SubjectKeyId(const std::string& name) {
  Bytes ski;
  FilePtr fp = Open(FixturePath(name), "rb");
  if (fp == nullptr) return ski;
  X509* cert = PEM_read_X509(fp.get(), nullptr, nullptr, nullptr);
  if (cert != nullptr) {
    if (const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(cert)) {
      ski.assign(id->data, id->data + id->length);
    }
    X509_free(cert);
  }
  EXPECT_FALSE(ski.empty()) << name;
  return ski;
}

// A file of size bytes that holds no data blocks (reads as zero bytes).
inline std::string SparseFile(const TempDir& dir, const std::string& name, off_t size) {
  const std::string path = dir / name;
  FilePtr fp = Open(path, "wb");
  EXPECT_EQ(ftruncate(fileno(fp.get()), size), 0) << strerror(errno);
  return path;
}

// An output file that keeps every write (one entry per write call, unbuffered) and fails every
// write once limit bytes have been written: a writer's headers can be looked at without
// streaming gigabytes after them.
class CapturingFile {
 public:
  explicit CapturingFile(size_t limit) : limit_(limit) {
    cookie_io_functions_t io = {};
    io.write = &CapturingFile::Write;
    fp_.reset(fopencookie(this, "wb", io));
    if (fp_ != nullptr) setvbuf(fp_.get(), nullptr, _IONBF, 0);
  }
  FILE* get() const { return fp_.get(); }
  const std::vector<Bytes>& writes() const { return writes_; }

 private:
  static ssize_t Write(void* cookie, const char* buf, size_t size) {
    CapturingFile* self = static_cast<CapturingFile*>(cookie);
    if (self->written_ + size > self->limit_) {
      errno = ENOSPC;
      return -1;
    }
    self->written_ += size;
    self->writes_.emplace_back(buf, buf + size);
    return static_cast<ssize_t>(size);
  }
  size_t limit_;
  size_t written_ = 0;
  std::vector<Bytes> writes_;
  FilePtr fp_;
};

// The DER length octets of n.
inline Bytes DerLength(uint64_t n) {
  if (n < 128) return Bytes{static_cast<unsigned char>(n)};
  Bytes octets;
  for (; n != 0; n >>= 8) octets.insert(octets.begin(), static_cast<unsigned char>(n));
  octets.insert(octets.begin(), static_cast<unsigned char>(0x80 | octets.size()));
  return octets;
}

// True when bytes ends with tail.
inline bool EndsWith(const Bytes& bytes, const Bytes& tail) {
  return bytes.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size()));
}

inline vesk_test::CliResult Cli(const std::string& command) {
  return vesk_test::RunCli("openssl " + command);
}

// Takes over an array-new buffer handed out by the toolkit.
inline Bytes Take(unsigned char* data, int length) {
  Bytes out(data, data + (data != nullptr && length > 0 ? length : 0));
  delete[] data;
  return out;
}

}  // namespace envelope_test

#endif  // VESK_TESTS_DURURIVE_ENVELOPE_TEST_UTIL_H
