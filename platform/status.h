// Status codes of the keyboard services (secure event input, text input sources).
#ifndef VESK_PLATFORM_STATUS_H
#define VESK_PLATFORM_STATUS_H

#include <cstdint>

namespace platform {

using OSStatus = int32_t;
constexpr OSStatus noErr = 0;
constexpr OSStatus paramErr = -50;  // a bad argument, or an operation the target refuses

}  // namespace platform

#endif  // VESK_PLATFORM_STATUS_H
