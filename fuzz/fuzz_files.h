// Helpers of the fuzz targets: an owner of a stdio file, in-memory stdio files that read given
// bytes or collect what is written to them, the check of an output pair, and one-line Base64
// text made by the crypto library.
#ifndef VESK_FUZZ_FUZZ_FILES_H
#define VESK_FUZZ_FUZZ_FILES_H

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace fuzz_files {

using Bytes = std::vector<unsigned char>;

struct FileCloser {
  void operator()(FILE* fp) const { fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A fresh in-memory stdio file reading the size bytes at data (kept alive by the caller);
// aborts when none can be made.
inline FilePtr ReadOnlyFile(void* data, size_t size) {
  FilePtr fp(fmemopen(data, size, "rb"));
  if (!fp) abort();
  return fp;
}

// An in-memory stdio file that collects what is written to it; aborts when none can be made.
class WrittenFile {
 public:
  WrittenFile() : fp_(open_memstream(&data_, &size_)) {
    if (fp_ == nullptr) abort();
  }
  ~WrittenFile() {
    if (fp_ != nullptr) fclose(fp_);
    free(data_);
  }
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;

  FILE* get() const { return fp_; }
  // Closes the file; what was written to it.
  Bytes Close() {
    fclose(fp_);
    fp_ = nullptr;
    return Bytes(data_, data_ + size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* fp_;
};

// Aborts unless an output buffer and its length, NULL and -1 before the call, were set exactly
// when the call succeeded.
inline void RequireOutputOnSuccessOnly(bool succeeded, const unsigned char* data, int length) {
  if (!succeeded && (data != nullptr || length != -1)) abort();
  if (succeeded && (data == nullptr || length < 0)) abort();
}

// The Base64 text of n bytes at p, one line with padding, by the crypto library.
inline std::string Base64(const unsigned char* p, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), p, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

}  // namespace fuzz_files

#endif  // VESK_FUZZ_FUZZ_FILES_H
