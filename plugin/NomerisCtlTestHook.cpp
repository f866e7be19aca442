// Test-only hooks of the plug-in library (see NomerisCtlTestHook.h).
#include "NomerisCtlTestHook.h"

#include <cstring>

#include "GlobalData.h"
#include "NomerisCtlHandle.h"
#include "NomerisCtlPluginHandle.h"
#include "SIPCryptoUtility.h"
#include "SIPHandle.h"
#include "wiped_memory.h"

namespace {
constexpr int kClientRandomSize = 16;
}  // namespace

extern "C" {

int NomerisCtlTestHook_ClientRandom(NPP instance, unsigned char out[16]) {
  NomerisCtlHandle *control = controlOfInstance(instance);
  if (control == nullptr || out == nullptr) return 0;
  auto *handle = static_cast<SIPHandle *>(control->sipHandle());
  if (!IsKnownSIPHandle(handle) || handle->m_pbyClientRandom == nullptr) return 0;
  cryptoext::WipedBuffer plain;
  if (handle->SymDecryptValue(handle->m_pbyClientRandom, handle->m_nClientRandomSize, plain.out(),
                              plain.size_out()) != 0)
    return 0;
  if (plain.get() == nullptr || plain.size() != static_cast<size_t>(kClientRandomSize)) return 0;
  std::memcpy(out, plain.get(), kClientRandomSize);
  return 1;
}

int NomerisCtlTestHook_LiveHandleCount(void) { return GetSIPHandleCounter(); }

}  // extern "C"
