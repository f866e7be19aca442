// Helpers of the RSA and SM2/SM4 envelope tests: the fixtures of data/envelope (made by
// data/envelope/make_envelope_fixtures.sh), stdio files, sparse plain files, an output file that
// records what is written to it and fails after a limit, the library's encryption, the files of
// the wipe checks, and the openssl CLI.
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

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include "VeskResultCodes.h"
#include "dururive_test_util.h"
#include "openssl_cli.h"
#include "ossl_ptr.h"
#include "temp_dir.h"

namespace envelope_test {

using vesk_test::Bytes;
using vesk_test::FilePtr;
using vesk_test::TempDir;

inline std::string FixturePath(const std::string& name) {
  return std::string(VESK_TEST_DATA_DIR) + "/envelope/" + name;
}

inline Bytes Fixture(const std::string& name) { return FixtureFile(FixturePath(name)); }

inline FilePtr Open(const std::string& path, const char* mode) {
  FilePtr fp(fopen(path.c_str(), mode));
  EXPECT_NE(fp, nullptr) << path << ": " << strerror(errno);
  return fp;
}

// A PEM certificate among the fixtures, read by the library; empty when it does not read.
inline cryptoext::X509Ptr FixtureCert(const std::string& name) {
  cryptoext::X509Ptr cert;
  if (FilePtr fp = Open(FixturePath(name), "rb")) {
    cert.reset(PEM_read_X509(fp.get(), nullptr, nullptr, nullptr));
  }
  return cert;
}

// The subject key identifier of a PEM certificate among the fixtures, read by the library.
inline Bytes SubjectKeyId(const std::string& name) {
  Bytes ski;
  if (cryptoext::X509Ptr cert = FixtureCert(name)) {
    if (const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(cert.get())) {
      ski.assign(id->data, id->data + id->length);
    }
  }
  EXPECT_FALSE(ski.empty()) << name;
  return ski;
}

// The cipher cipher_name (the library's name, "DES-EDE3-CBC", "RC4", "SM4-CBC") over plain, by
// the library; iv empty for none.
inline Bytes LibraryEncrypt(const char* cipher_name, const Bytes& key, const Bytes& iv,
                            const Bytes& plain) {
  cryptoext::CipherPtr cipher(EVP_CIPHER_fetch(nullptr, cipher_name, nullptr));
  cryptoext::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  Bytes out(plain.size() + 16);
  int n1 = 0, n2 = 0;
  const bool ok = cipher && ctx &&
                  EVP_EncryptInit_ex2(ctx.get(), cipher.get(), key.data(),
                                      iv.empty() ? nullptr : iv.data(), nullptr) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), out.data(), &n1, plain.data(),
                                    static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx.get(), out.data() + n1, &n2) == 1;
  EXPECT_TRUE(ok) << cipher_name;
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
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

// What a file envelope writer did with a sparse plain file of plain_size bytes when its output
// has room for the headers and a little content only (every write after 64 KiB fails): its
// result and each write it made. write(plain, out) runs the writer.
struct SparseRun {
  VESK_RESULT code = VESK_ERR_FAILED;
  std::vector<Bytes> writes;
};

template <class Writer>
SparseRun WriteSparse(const TempDir& dir, off_t plain_size, Writer write) {
  FilePtr in = Open(SparseFile(dir, "sparse", plain_size), "rb");
  CapturingFile out(65536);
  SparseRun run;
  run.code = write(in.get(), out.get());
  run.writes = out.writes();
  return run;
}

// The files of a check that the envelope operations wipe their secrets: the key file
// (key_fixture) opened once for each reader, the envelope and the plain text written to dir and
// opened for the file reader and writer, and the outputs of these two.
struct WipeCheckFiles {
  WipeCheckFiles(const TempDir& dir, const std::string& key_fixture, const Bytes& envelope_bytes,
                 const Bytes& plain_bytes)
      : key_for_data(Open(FixturePath(key_fixture), "rb")),
        key_for_file(Open(FixturePath(key_fixture), "rb")),
        envelope(Open(dir.Write("env", envelope_bytes), "rb")),
        plain(Open(dir.Write("plain", plain_bytes), "rb")),
        plain_out(Open(dir / "plain_out", "wb")),
        envelope_out(Open(dir / "env_out", "wb")) {}
  FilePtr key_for_data, key_for_file, envelope, plain, plain_out, envelope_out;
};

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
