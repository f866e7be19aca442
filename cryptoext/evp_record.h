// Construction of the EVP records of our algorithms; internal to cryptoext.
#ifndef VESK_CRYPTOEXT_EVP_RECORD_H
#define VESK_CRYPTOEXT_EVP_RECORD_H

#include <openssl/evp.h>

#include <atomic>
#include <cstddef>
#include <mutex>

namespace cryptoext {
namespace detail {

// RecordBuiltOnce returns the record that Build makes, built on first use and kept for the
// life of the process: once registered by name, the library's tables hand the record out to
// any caller at any time. A failed build leaves nothing behind, so a later call tries again.
template <class Record, Record *(*Build)()>
const Record *RecordBuiltOnce() {
  static std::atomic<const Record *> record{nullptr};
  static std::mutex build_mutex;
  const Record *built = record.load(std::memory_order_acquire);
  if (built != nullptr) return built;
  std::lock_guard<std::mutex> lock(build_mutex);
  built = record.load(std::memory_order_relaxed);
  if (built == nullptr) {
    built = Build();
    record.store(built, std::memory_order_release);
  }
  return built;
}

// The fields of one cipher record.
struct CipherRecordSpec {
  int system_nid;  // the system's object number; the record carries the library's number of it
  int block_size;
  int key_length;
  int iv_length;
  unsigned long flags;
  int (*init)(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *iv, int enc);
  int (*do_cipher)(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len);
  size_t context_size;  // private data the library allocates zeroed and wipes on reset and free
};

// NewCipherRecord builds a cipher record from spec; nullptr when the object number is unknown
// to the library or a field cannot be set.
EVP_CIPHER *NewCipherRecord(const CipherRecordSpec &spec);

}  // namespace detail
}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_EVP_RECORD_H
