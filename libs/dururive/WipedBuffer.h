// WipedBuffer.h: byte buffers of the toolkit's operations that may hold secrets (keys, plain
// texts, digests of secret values, file chunks): wiped before they are released.
#ifndef VESK_DURURIVE_WIPED_BUFFER_H
#define VESK_DURURIVE_WIPED_BUFFER_H

#include <stddef.h>

#include <cstddef>

#include <openssl/crypto.h>

#include "Misc.h"

// WipedBuffer owns a zero-filled array-new buffer of nSize bytes (at least one byte is
// allocated, so that even an empty result is a valid buffer). The destructor wipes and frees
// it; release() hands it over unwiped to a caller who frees it with delete[]. get() is NULL
// (and the buffer compares equal to NULL) when memory ran out.
class WipedBuffer {
 public:
  explicit WipedBuffer(size_t nSize)
      : m_pbyData(NewZeroedArray<unsigned char>(nSize == 0 ? 1 : nSize)), m_nSize(nSize) {}
  ~WipedBuffer() {
    if (NULL != m_pbyData) {
      OPENSSL_cleanse(m_pbyData, m_nSize);
      delete[] m_pbyData;
    }
  }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;

  unsigned char* get() const { return m_pbyData; }
  unsigned char* release() {
    unsigned char* pbyData = m_pbyData;
    m_pbyData = NULL;
    return pbyData;
  }
  bool operator==(std::nullptr_t) const { return NULL == m_pbyData; }

 private:
  unsigned char* m_pbyData;
  size_t m_nSize;
};
inline bool operator==(std::nullptr_t, const WipedBuffer& buffer) { return buffer == nullptr; }

// ScopedCleanse wipes a fixed-size local secret when the scope ends, on every path.
class ScopedCleanse {
 public:
  ScopedCleanse(void* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {}
  ~ScopedCleanse() { OPENSSL_cleanse(m_pData, m_nSize); }
  ScopedCleanse(const ScopedCleanse&) = delete;
  ScopedCleanse& operator=(const ScopedCleanse&) = delete;

 private:
  void* m_pData;
  size_t m_nSize;
};

// NonNullInput returns pbyData, or a valid pointer to no bytes in place of NULL: the crypto
// library's calls are never handed NULL, even for zero bytes.
inline const unsigned char* NonNullInput(const unsigned char* pbyData) {
  static const unsigned char kNoData[1] = {0};
  return NULL != pbyData ? pbyData : kNoData;
}

#endif  // VESK_DURURIVE_WIPED_BUFFER_H
