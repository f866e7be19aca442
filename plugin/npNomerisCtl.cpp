// The plug-in's entry points and instance life cycle.
#include "npNomerisCtl.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "BrowserCalls.h"
#include "NomerisCtlHandle.h"
#include "NomerisCtlPluginHandle.h"
#include "SIPTrace.h"
#include "platform/object.h"
#include "platform/once.h"
#include "vesk_zlog.h"

namespace {

// The plug-in function table version this plug-in fills in.
constexpr uint16_t kPluginFuncsVersion = 11;

// The browser table must reach at least to the last browser function the plug-in calls
// (create, retain and release object come last in the table).
constexpr size_t kBrowserFuncsMinimumSize =
    offsetof(NPNetscapeFuncs, releaseobject) + sizeof(NPN_ReleaseObjectProcPtr);
// The plug-in table must have room for every entry the plug-in fills (set-value is last).
constexpr size_t kPluginFuncsMinimumSize =
    offsetof(NPPluginFuncs, setvalue) + sizeof(NPP_SetValueProcPtr);

platform::OnceFlag loggingOnce;

PluginInstance *recordOf(NPP instance) { return static_cast<PluginInstance *>(instance->pdata); }

// Whether the browser supports a boolean capability; an error counts as no.
[[nodiscard]] bool browserSupports(NPP instance, NPNVariable variable) {
  NPBool supported = 0;
  return NPN_GetValue(instance, variable, &supported) == NPERR_NO_ERROR && supported != 0;
}

// Set-value calls pass the value itself in the pointer.
void *valueAsPointer(int32_t value) {
  return reinterpret_cast<void *>(static_cast<intptr_t>(value));
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// Entry points

NPError NP_Initialize(NPNetscapeFuncs *browserFuncs) {
  try {
    platform::callOnce(loggingOnce, [] {
      // Without the file (and without ZLOG_CONF_PATH) logging stays off; that is fine.
      vesk_zlog_init_with_config_name(NOMERIS_CTL_LOG_CONFIG_PATH);
    });
  } catch (...) {
    // Logging could not be set up; the plug-in works without it.
  }
  TRACE(TRACE_LEVEL_INFO, "NP_Initialize");
  if (browserFuncs == nullptr || browserFuncs->size < kBrowserFuncsMinimumSize) {
    TRACE(TRACE_LEVEL_ERROR, "NP_Initialize browser function table invalid, size %u",
          browserFuncs != nullptr ? static_cast<unsigned>(browserFuncs->size) : 0u);
    return NPERR_INVALID_FUNCTABLE_ERROR;
  }
  browser = browserFuncs;
  return NPERR_NO_ERROR;
}

NPError NP_GetEntryPoints(NPPluginFuncs *pluginFuncs) {
  TRACE(TRACE_LEVEL_INFO, "NP_GetEntryPoints");
  if (pluginFuncs == nullptr || pluginFuncs->size < kPluginFuncsMinimumSize)
    return NPERR_INVALID_FUNCTABLE_ERROR;
  pluginFuncs->version = kPluginFuncsVersion;
  pluginFuncs->size = sizeof(NPPluginFuncs);
  pluginFuncs->newp = NPP_New;
  pluginFuncs->destroy = NPP_Destroy;
  pluginFuncs->setwindow = NPP_SetWindow;
  pluginFuncs->newstream = NPP_NewStream;
  pluginFuncs->destroystream = NPP_DestroyStream;
  pluginFuncs->asfile = NPP_StreamAsFile;
  pluginFuncs->writeready = NPP_WriteReady;
  pluginFuncs->write = NPP_Write;
  pluginFuncs->print = NPP_Print;
  pluginFuncs->event = NPP_HandleEvent;
  pluginFuncs->urlnotify = NPP_URLNotify;
  pluginFuncs->getvalue = NPP_GetValue;
  pluginFuncs->setvalue = NPP_SetValue;
  return NPERR_NO_ERROR;
}

NPError NP_Shutdown(void) {
  TRACE(TRACE_LEVEL_INFO, "NP_Shutdown");
  return NPERR_NO_ERROR;
}

const char *NPP_GetMIMEDescription(void) { return NOMERIS_CTL_MIME_TYPE; }

// ---------------------------------------------------------------------------------------------
// Instance life cycle

NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t argc, char *argn[], char *argv[],
                NPSavedData *) {
  const char *const kOperation = "NPP_New";
  TRACE(TRACE_LEVEL_INFO, "NPP_New");
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;

  if (!browserSupports(instance, NPNVsupportsCoreGraphicsBool)) {
    return static_cast<NPError>(SIPTraceStep(
        kOperation, "CoreGraphics drawing model not supported, can't create a plugin instance.",
        NPERR_INCOMPATIBLE_VERSION_ERROR));
  }
  NPN_SetValue(instance, NPPVpluginDrawingModel, valueAsPointer(NPDrawingModelCoreGraphics));

  if (!browserSupports(instance, NPNVsupportsCocoaBool)) {
    return static_cast<NPError>(SIPTraceStep(
        kOperation, "Cocoa event model not supported, can't create a plugin instance.",
        NPERR_INCOMPATIBLE_VERSION_ERROR));
  }
  NPN_SetValue(instance, NPPVpluginEventModel, valueAsPointer(NPEventModelCocoa));

  auto *record = new (std::nothrow) PluginInstance{};
  if (SIPTraceCheck(kOperation, "malloc pluginInstance", record != nullptr,
                    NPERR_OUT_OF_MEMORY_ERROR) != 0)
    return NPERR_OUT_OF_MEMORY_ERROR;
  record->npp = instance;
  instance->pdata = record;

  TRACE(TRACE_LEVEL_INFO, "NPP_New, createNomerisCtlPluginHandle, npp:%p",
        static_cast<void *>(instance));
  record->pluginHandle = createNomerisCtlPluginHandle(instance, record);
  if (SIPTraceCheck(kOperation, "createNomerisCtlPluginHandle", record->pluginHandle != nullptr,
                    NPERR_OUT_OF_MEMORY_ERROR) != 0) {
    instance->pdata = nullptr;
    delete record;
    return NPERR_OUT_OF_MEMORY_ERROR;
  }

  // The browser's 16-bit count, widened with its sign; a negative count applies nothing.
  record->pluginHandle->nomerisCtlHandle->setNomerisParameters(static_cast<int32_t>(argc), argn,
                                                               argv);
  SIPTraceStep(kOperation, "Init nomeris parameters.", NPERR_NO_ERROR);
  return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData **save) {
  TRACE(TRACE_LEVEL_INFO, "NPP_Destroy, instance:%p", static_cast<void *>(instance));
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  if (save != nullptr) *save = nullptr;  // this plug-in saves nothing
  PluginInstance *record = recordOf(instance);
  if (record == nullptr) return NPERR_NO_ERROR;
  if (NomerisCtlPluginHandle *pluginHandle = record->pluginHandle) {
    TRACE(TRACE_LEVEL_INFO, "NPP_Destroy releaseobject");
    record->pluginHandle = nullptr;
    if (NomerisCtlHandle *control = pluginHandle->nomerisCtlHandle)
      control->nomerisPluginInstanceDestroy();
    // The record's reference; the object ends when the page's references are gone too.
    NPN_ReleaseObject(&pluginHandle->header);
  }
  instance->pdata = nullptr;
  delete record;
  return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow *window) {
  TRACE(TRACE_LEVEL_INFO, "NPP_SetWindow");
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  PluginInstance *record = recordOf(instance);
  if (record == nullptr || window == nullptr) return NPERR_NO_ERROR;
  record->window = *window;
  return NPERR_NO_ERROR;
}

int16_t NPP_HandleEvent(NPP instance, void *event) {
  if (event == nullptr) return 0;
  NomerisCtlHandle *control = controlOfInstance(instance);
  if (control == nullptr) return 0;
  try {
    // The event may reach the page, which may end the instance: keep the control meanwhile.
    const platform::Ref<NomerisCtlHandle> hold(control);
    return hold->handlePluginCocoaEvent(static_cast<const NPCocoaEvent *>(event));
  } catch (...) {
    return 0;
  }
}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void *value) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  TRACE(TRACE_LEVEL_INFO, "NPP_GetValue");
  if (variable != NPPVpluginScriptableNPObject || value == nullptr) return NPERR_GENERIC_ERROR;
  PluginInstance *record = recordOf(instance);
  // No record: the instance was refused or is already gone.
  if (record == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  if (record->pluginHandle == nullptr) {
    record->pluginHandle = createNomerisCtlPluginHandle(instance, record);
    if (record->pluginHandle == nullptr) return NPERR_GENERIC_ERROR;
  }
  NPObject *object = &record->pluginHandle->header;
  *static_cast<NPObject **>(value) = object;
  NPN_RetainObject(object);  // the caller's reference
  return NPERR_NO_ERROR;
}

NPError NPP_SetValue(NPP instance, NPNVariable, void *) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Streams and printing: not used by the password box.

NPError NPP_NewStream(NPP, NPMIMEType, NPStream *, NPBool, uint16_t *stype) {
  if (stype != nullptr) *stype = NP_ASFILEONLY;
  return NPERR_NO_ERROR;
}

NPError NPP_DestroyStream(NPP, NPStream *, NPReason) { return NPERR_NO_ERROR; }

void NPP_StreamAsFile(NPP, NPStream *, const char *) {}

int32_t NPP_WriteReady(NPP, NPStream *) { return -1; }

int32_t NPP_Write(NPP, NPStream *, int32_t, int32_t len, void *) { return len; }

void NPP_Print(NPP, NPPrint *) {}

void NPP_URLNotify(NPP, const char *, NPReason, void *) {}

}  // extern "C"
