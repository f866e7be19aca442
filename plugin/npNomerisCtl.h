// The plug-in's entry points and instance functions.
//
// The browser loads the plug-in library and looks up four entry points: NP_Initialize (keeps
// its function table, opens logging once per process), NP_GetEntryPoints (fills the plug-in's
// function table with the instance functions below), NP_Shutdown and NPP_GetMIMEDescription.
// Everything else it reaches through the function table. An instance needs the CoreGraphics
// drawing model and the Cocoa event model; without either it is refused with
// NPERR_INCOMPATIBLE_VERSION_ERROR.
//
// The shared plug-in library exports the entry points (and the browser table with its call
// wrappers, BrowserCalls.h) and nothing else.
#ifndef VESK_PLUGIN_NP_NOMERIS_CTL_H
#define VESK_PLUGIN_NP_NOMERIS_CTL_H

#include "platform/npapi.h"

// Marks a symbol the plug-in library exports; everything else is hidden.
#define NOMERIS_CTL_EXPORT __attribute__((visibility("default")))

// The MIME type of the password box.
#define NOMERIS_CTL_MIME_TYPE "application/npNomerisCtl.MAC.Quarnel"
// The logging configuration the plug-in opens at initialisation.
#define NOMERIS_CTL_LOG_CONFIG_PATH "/tmp/npNomerisCtl.MAC.Quarnel.conf"

extern "C" {

// ---- Entry points ----

// NP_Initialize keeps browserFuncs as the browser table for the life of the process and, the
// first time only, opens logging. NPERR_INVALID_FUNCTABLE_ERROR (nothing kept) for a null
// table or one whose size field ends before the last browser function the plug-in calls.
NOMERIS_CTL_EXPORT NPError NP_Initialize(NPNetscapeFuncs *browserFuncs);
// NP_GetEntryPoints fills pluginFuncs (version 11, size of NPPluginFuncs, the instance
// functions through set-value; javaClass and the entries after set-value are left alone).
// NPERR_INVALID_FUNCTABLE_ERROR (nothing written) for a null table or one whose size field is
// too small for the set-value entry.
NOMERIS_CTL_EXPORT NPError NP_GetEntryPoints(NPPluginFuncs *pluginFuncs);
// NP_Shutdown only writes a trace line; logging stays open.
NOMERIS_CTL_EXPORT NPError NP_Shutdown(void);
// NPP_GetMIMEDescription: "application/npNomerisCtl.MAC.Quarnel".
NOMERIS_CTL_EXPORT const char *NPP_GetMIMEDescription(void);

// ---- Instance functions (through the plug-in function table) ----

// NPP_New makes the instance record, the scriptable object, the edit control and its
// input-core handle, and applies the page parameters (argc name/value pairs). 2 for a null
// instance, 8 without CoreGraphics drawing or Cocoa events, 5 when memory runs out; nothing
// stays attached to the instance on failure.
NPError NPP_New(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char *argn[],
                char *argv[], NPSavedData *saved);
// NPP_Destroy detaches the control, releases the scriptable object and frees the record. 2 for
// a null instance; no saved data is handed back.
NPError NPP_Destroy(NPP instance, NPSavedData **save);
// NPP_SetWindow keeps a copy of the window record (a null record changes nothing).
NPError NPP_SetWindow(NPP instance, NPWindow *window);
NPError NPP_NewStream(NPP instance, NPMIMEType type, NPStream *stream, NPBool seekable,
                      uint16_t *stype);
NPError NPP_DestroyStream(NPP instance, NPStream *stream, NPReason reason);
void NPP_StreamAsFile(NPP instance, NPStream *stream, const char *fname);
int32_t NPP_WriteReady(NPP instance, NPStream *stream);
int32_t NPP_Write(NPP instance, NPStream *stream, int32_t offset, int32_t len, void *buffer);
void NPP_Print(NPP instance, NPPrint *platformPrint);
// NPP_HandleEvent hands a Cocoa event (NPCocoaEvent) to the edit control; its handled flag, 0
// when there is no event or no control.
int16_t NPP_HandleEvent(NPP instance, void *event);
void NPP_URLNotify(NPP instance, const char *url, NPReason reason, void *notifyData);
// NPP_GetValue hands out the scriptable object (NPPVpluginScriptableNPObject) with one
// reference for the caller, creating it when the record has none. 2 for a null instance or
// an instance without a record, 1 for any other variable or a null value pointer.
NPError NPP_GetValue(NPP instance, NPPVariable variable, void *value);
// NPP_SetValue sets nothing: 2 for a null instance, else 0.
NPError NPP_SetValue(NPP instance, NPNVariable variable, void *value);

}  // extern "C"

#endif  // VESK_PLUGIN_NP_NOMERIS_CTL_H
