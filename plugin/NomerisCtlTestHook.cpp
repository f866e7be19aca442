// Test-only hooks of the plug-in library (see NomerisCtlTestHook.h).
#include "NomerisCtlTestHook.h"

#include <openssl/crypto.h>

#include <cstring>

#include "BrowserCalls.h"
#include "GlobalData.h"
#include "NomerisCtlHandle.h"
#include "NomerisCtlPluginHandle.h"
#include "SIPHandle.h"

namespace {
constexpr int kClientRandomSize = 16;
}  // namespace

extern "C" {

int NomerisCtlTestHook_ClientRandom(NPP instance, unsigned char out[16]) {
  if (instance == nullptr || out == nullptr) return 0;
  const auto *record = static_cast<const PluginInstance *>(instance->pdata);
  if (record == nullptr || record->pluginHandle == nullptr ||
      record->pluginHandle->nomerisCtlHandle == nullptr)
    return 0;
  auto *handle = static_cast<SIPHandle *>(record->pluginHandle->nomerisCtlHandle->sipHandle());
  if (!IsKnownSIPHandle(handle) || handle->m_pbyClientRandom == nullptr) return 0;
  unsigned char *plain = nullptr;
  int size = 0;
  if (handle->SymDecryptValue(handle->m_pbyClientRandom, handle->m_nClientRandomSize, &plain,
                              &size) != 0)
    return 0;
  const bool ok = plain != nullptr && size == kClientRandomSize;
  if (ok) std::memcpy(out, plain, kClientRandomSize);
  if (plain != nullptr) {
    OPENSSL_cleanse(plain, static_cast<size_t>(size));
    delete[] plain;
  }
  return ok ? 1 : 0;
}

int NomerisCtlTestHook_LiveHandleCount(void) { return GetSIPHandleCounter(); }

}  // extern "C"
