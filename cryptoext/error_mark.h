// Error-queue marks for the routines that report no library errors of their own: what the
// library calls inside them push is taken off the calling thread's queue again, and older
// entries stay. Internal to cryptoext.
#ifndef VESK_CRYPTOEXT_ERROR_MARK_H
#define VESK_CRYPTOEXT_ERROR_MARK_H

#include <openssl/err.h>

#include <mutex>

namespace cryptoext {
namespace detail {

// ErrorMark sets a mark when it is made and pops the queue back to it when it goes.
class ErrorMark {
 public:
  ErrorMark() { ERR_set_mark(); }
  ~ErrorMark() { ERR_pop_to_mark(); }
  ErrorMark(const ErrorMark &) = delete;
  ErrorMark &operator=(const ErrorMark &) = delete;
};

// RegisterOnceQuietly runs Register on its first call in the process (thread-safe), under an
// ErrorMark; every call gives the result of that first run.
template <bool (*Register)()>
[[nodiscard]] bool RegisterOnceQuietly() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    const ErrorMark mark;
    registered = Register();
  });
  return registered;
}

}  // namespace detail
}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_ERROR_MARK_H
