// Secure event input: a process-wide switch that keeps other programs from reading the
// keyboard. It nests: every enable must be matched by one disable, and it is on while more
// enables than disables have been made.
#ifndef VESK_PLATFORM_SECURE_INPUT_H
#define VESK_PLATFORM_SECURE_INPUT_H

#include "platform/status.h"

namespace platform {

bool IsSecureEventInputEnabled();
// Adds one enable; noErr.
OSStatus EnableSecureEventInput();
// Removes one enable; paramErr (and no change) when none is outstanding.
OSStatus DisableSecureEventInput();

// The number of outstanding enables (0 when off).
int secureEventInputCount();
// Back to off.
void resetSecureEventInput();

}  // namespace platform

#endif  // VESK_PLATFORM_SECURE_INPUT_H
