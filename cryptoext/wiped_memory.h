// Owners of memory that may hold secrets (keys, plain values, randoms, key schedules, digests
// of secret values): whatever they hold is wiped with OPENSSL_cleanse before it is released,
// on every path. One set for every layer, from the algorithms up to the input core, the
// plug-in and the browser host.
//
//   cryptoext::WipedBuffer key(16);          // 16 zero bytes, wiped and freed at scope end
//   cryptoext::WipedBuffer<char> text(psz, strlen(psz) + 1);  // a NUL-terminated copy
//   cryptoext::WipedBuffer value;            // takes over what an operation hands out:
//   nResult = handle->GetSrcValue(value.out(), value.size_out());
//   u8 block[32];
//   cryptoext::ScopedCleanse wipe_block(block, sizeof block);  // a local, wiped at scope end
#ifndef VESK_CRYPTOEXT_WIPED_MEMORY_H
#define VESK_CRYPTOEXT_WIPED_MEMORY_H

#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace cryptoext {

// WipedBuffer<T> owns one array-new array of T (bytes unless said otherwise) and wipes all of
// it before releasing it. It never throws: when memory runs out it holds nothing, and get()
// is nullptr (the buffer then compares equal to nullptr). Move-only.
//
// Four ways to fill it:
// - WipedBuffer(count): count zero-filled elements. At least one element is allocated, so
//   that even an empty result is a valid buffer to hand out.
// - WipedBuffer(source, count): a copy of count elements, made in one allocation.
// - reset(data, count): takes over an array-new array of count elements.
// - out() and size_out(): the places where an operation hands over an array-new buffer and
//   its element count; text_out() for a NUL-terminated text handed over without a count
//   (wiped up to its NUL).
// Whatever was held before is wiped and released first.
//
// release() hands the array over unwiped to a caller who frees it with delete[].
template <class T = unsigned char>
class WipedBuffer {
  static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                "WipedBuffer holds plain data only");

 public:
  WipedBuffer() noexcept = default;
  explicit WipedBuffer(size_t count) noexcept
      : data_(new (std::nothrow) T[count == 0 ? 1 : count]()),
        size_(data_ != nullptr ? count : 0) {}
  WipedBuffer(const T *source, size_t count) noexcept : WipedBuffer(count) {
    if (data_ != nullptr && source != nullptr && count != 0)
      std::memcpy(data_, source, count * sizeof(T));
  }
  ~WipedBuffer() { reset(); }

  WipedBuffer(WipedBuffer &&other) noexcept { take(other); }
  WipedBuffer &operator=(WipedBuffer &&other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  WipedBuffer(const WipedBuffer &) = delete;
  WipedBuffer &operator=(const WipedBuffer &) = delete;

  T *get() const noexcept { return data_; }
  // The number of elements: as allocated, as handed over through size_out() (0 when the
  // operation wrote a negative count), or the length of a text handed over through
  // text_out().
  size_t size() const noexcept {
    switch (count_) {
      case Count::kKnown:
        return size_;
      case Count::kHandedOver:
        return handed_size_ > 0 ? static_cast<size_t>(handed_size_) : 0;
      case Count::kText:
        break;
    }
    if constexpr (std::is_same<T, char>::value) {
      return data_ != nullptr ? std::strlen(data_) : 0;
    } else {
      return 0;
    }
  }
  bool empty() const noexcept { return size() == 0; }

  T **out() noexcept {
    reset();
    count_ = Count::kHandedOver;
    return &data_;
  }
  int *size_out() noexcept {
    count_ = Count::kHandedOver;
    return &handed_size_;
  }
  T **text_out() noexcept {
    static_assert(std::is_same<T, char>::value, "text_out() takes NUL-terminated texts");
    reset();
    count_ = Count::kText;
    return &data_;
  }

  void reset(T *data, size_t count) noexcept {
    reset();
    data_ = data;
    size_ = data != nullptr ? count : 0;
  }
  // Wipes and releases the array; the buffer then holds nothing.
  void reset() noexcept {
    if (data_ != nullptr) {
      const size_t n = size();
      if (n != 0) OPENSSL_cleanse(data_, n * sizeof(T));
      delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
    handed_size_ = 0;
    count_ = Count::kKnown;
  }
  T *release() noexcept {
    T *data = data_;
    data_ = nullptr;
    reset();
    return data;
  }

  friend bool operator==(const WipedBuffer &buffer, std::nullptr_t) noexcept {
    return buffer.data_ == nullptr;
  }
  friend bool operator==(std::nullptr_t, const WipedBuffer &buffer) noexcept {
    return buffer.data_ == nullptr;
  }
  friend bool operator!=(const WipedBuffer &buffer, std::nullptr_t) noexcept {
    return buffer.data_ != nullptr;
  }
  friend bool operator!=(std::nullptr_t, const WipedBuffer &buffer) noexcept {
    return buffer.data_ != nullptr;
  }

 private:
  // How the element count is known.
  enum class Count : unsigned char { kKnown, kHandedOver, kText };

  void take(WipedBuffer &other) noexcept {
    data_ = other.data_;
    size_ = other.size_;
    handed_size_ = other.handed_size_;
    count_ = other.count_;
    other.data_ = nullptr;
    other.reset();
  }

  T *data_ = nullptr;
  size_t size_ = 0;
  int handed_size_ = 0;
  Count count_ = Count::kKnown;
};

// ScopedCleanse wipes memory that lives elsewhere (a local array or record) when the scope
// ends, on every path.
class ScopedCleanse {
 public:
  ScopedCleanse(void *data, size_t size) noexcept : data_(data), size_(size) {}
  ~ScopedCleanse() { OPENSSL_cleanse(data_, size_); }
  ScopedCleanse(const ScopedCleanse &) = delete;
  ScopedCleanse &operator=(const ScopedCleanse &) = delete;

 private:
  void *data_;
  size_t size_;
};

// WipeCalleeFrames wipes the stack just below its caller's frame, where the frames of the
// functions that the caller has called lay: the copies of secrets that the compiler keeps there
// (registers saved during a computation, temporaries of inlined arithmetic) have no name to
// wipe them by. The area covers the deepest computation of the SM2 routines with room to
// spare. It also clears the registers a call may change, which can still hold words of the
// computation's values. Call it after the computation has returned, before returning to the
// caller.
void WipeCalleeFrames();

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_WIPED_MEMORY_H
