/*
 * Keeps secure event input as one process-wide counter: each enable adds one, a disable removes
 * one unless none is outstanding, and the switch is on above zero.
 */
#include "platform/secure_input.h"

namespace platform {

namespace {
int g_enableCount = 0;
}  // namespace

bool IsSecureEventInputEnabled() { return g_enableCount > 0; }

OSStatus EnableSecureEventInput() {
  ++g_enableCount;
  return noErr;
}

OSStatus DisableSecureEventInput() {
  if (g_enableCount == 0) return paramErr;
  --g_enableCount;
  return noErr;
}

int secureEventInputCount() { return g_enableCount; }
void resetSecureEventInput() { g_enableCount = 0; }

}  // namespace platform
