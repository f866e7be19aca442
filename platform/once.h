// A once-only block: callOnce runs block the first time it is reached with a given flag,
// and never again in the life of the process (other callers wait until it has run).
#ifndef VESK_PLATFORM_ONCE_H
#define VESK_PLATFORM_ONCE_H

#include <mutex>
#include <utility>

namespace platform {

using OnceFlag = std::once_flag;

template <class Block>
void callOnce(OnceFlag &flag, Block &&block) {
  std::call_once(flag, std::forward<Block>(block));
}

}  // namespace platform

#endif  // VESK_PLATFORM_ONCE_H
