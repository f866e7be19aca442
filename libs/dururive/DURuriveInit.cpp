// DURuriveInit.cpp: start-up and shut-down of the crypto toolkit.
#include "DURuriveInit.h"

// First: libcrypto's object header defines macros named like some of the system's constants.
#include "sm_objects.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "sm2_pkey_method.h"
#include "th_lock.h"
#include "vesk_zlog.h"

uint32_t g_InitState = DURURIVE_STATE_NOT_STARTED;

namespace {

// The "default" provider is loaded by the first start-up and stays loaded for the life of the
// process. Once a provider has been loaded explicitly the library no longer falls back to
// loading "default" by itself, so unloading it at shut-down would leave the library's default
// context with no provider at all: every digest, cipher and key operation of any component
// would fail until the next start-up.
OSSL_PROVIDER* g_pDefaultProvider = NULL;
// The "legacy" provider (RC4 among others) is loaded at each start-up and unloaded at shut-down.
OSSL_PROVIDER* g_pLegacyProvider = NULL;

void LoadProviders() {
  if (NULL == g_pDefaultProvider) {
    g_pDefaultProvider = OSSL_PROVIDER_load(NULL, "default");
    if (NULL == g_pDefaultProvider) {
      TRACE(TRACE_LEVEL_ERROR, "OSSL_PROVIDER_load(default) failed");
    }
  }
  if (NULL == g_pLegacyProvider) {
    g_pLegacyProvider = OSSL_PROVIDER_load(NULL, "legacy");
    if (NULL == g_pLegacyProvider) {
      TRACE(TRACE_LEVEL_ERROR, "OSSL_PROVIDER_load(legacy) failed");
    }
  }
}

void UnloadLegacyProvider() {
  if (NULL != g_pLegacyProvider) {
    OSSL_PROVIDER_unload(g_pLegacyProvider);
    g_pLegacyProvider = NULL;
  }
}

}  // namespace

VESK_RESULT DURuriveInitialize() {
  if (DURURIVE_STATE_STARTING == g_InitState || DURURIVE_STATE_STARTED == g_InitState) {
    return VESK_OK;
  }
  if (DURURIVE_STATE_NOT_STARTED != g_InitState) return VESK_ERR_FAILED;
  g_InitState = DURURIVE_STATE_STARTING;

  OPENSSL_add_all_algorithms_noconf();
  LoadProviders();
  // After the library's own registration, so that the national algorithms keep their names.
  if (!cryptoext::RegisterAlgorithms()) {
    TRACE(TRACE_LEVEL_ERROR, "RegisterAlgorithms failed");
  }
  // The SM2 key method takes over every SM2 key of the process (signing, encryption and the Z
  // value of SM2 certificate signatures), so only the start-up registers it.
  if (!cryptoext::RegisterSm2KeyMethod()) {
    TRACE(TRACE_LEVEL_ERROR, "RegisterSm2KeyMethod failed");
  }

  CRYPTO_thread_setup();
  if (0 == GetThreadLockCount()) {
    // No mutexes, so no callbacks were installed: report the failure instead of running on
    // without locks, and leave the toolkit ready for another try.
    UnloadLegacyProvider();
    g_InitState = DURURIVE_STATE_NOT_STARTED;
    TRACE(TRACE_LEVEL_ERROR, "CRYPTO_thread_setup failed");
    return VESK_ERR_FAILED;
  }

  ERR_load_crypto_strings();
  ERR_clear_error();

  g_InitState = DURURIVE_STATE_STARTED;
  TRACE(TRACE_LEVEL_INFO, "DURuriveInitialize success!");
  return VESK_OK;
}

VESK_RESULT DURuriveUninitialize() {
  if (DURURIVE_STATE_NOT_STARTED == g_InitState) return VESK_OK;
  if (DURURIVE_STATE_STARTED != g_InitState) return VESK_ERR_FAILED;

  CRYPTO_cleanup_all_ex_data();
  ERR_free_strings();
  EVP_cleanup();
  UnloadLegacyProvider();
  CRYPTO_thread_cleanup();

  g_InitState = DURURIVE_STATE_NOT_STARTED;
  return VESK_OK;
}
