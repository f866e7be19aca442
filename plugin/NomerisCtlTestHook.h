// Test-only hooks of the plug-in library. They are compiled into the test build of the
// library (npNomerisCtl_test) and never into the plug-in itself: they read what no page may
// read, so that end-to-end tests can check the encrypted outputs white-box.
#ifndef VESK_PLUGIN_NOMERIS_CTL_TEST_HOOK_H
#define VESK_PLUGIN_NOMERIS_CTL_TEST_HOOK_H

#include "platform/npapi.h"

extern "C" {

// NomerisCtlTestHook_ClientRandom writes the plain 16-byte client random of the input-core
// handle of instance's edit control to out. Returns 1 when written; 0 (out untouched) for a
// null argument, an instance without a record, scriptable object, control or live handle, or
// when the random cannot be read.
__attribute__((visibility("default"))) int NomerisCtlTestHook_ClientRandom(NPP instance,
                                                                           unsigned char out[16]);

// NomerisCtlTestHook_LiveHandleCount: the number of live input-core handles in the process
// (0 once every instance is gone).
__attribute__((visibility("default"))) int NomerisCtlTestHook_LiveHandleCount(void);

}  // extern "C"

#endif  // VESK_PLUGIN_NOMERIS_CTL_TEST_HOOK_H
