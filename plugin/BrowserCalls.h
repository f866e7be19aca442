// The plug-in's link to the browser: the browser's function table `browser`, the record
// tying each browser instance to its objects (`PluginInstance`), and one wrapper per browser
// function, named as the browser interface names it.
#ifndef VESK_PLUGIN_BROWSER_CALLS_H
#define VESK_PLUGIN_BROWSER_CALLS_H

#include "platform/npapi.h"

// The scriptable object of an instance (defined with the scriptable object).
struct NomerisCtlPluginHandle;

// One per browser instance, hung on the instance's pdata; allocated zero-filled.
struct PluginInstance {
  NPP npp;                               // the browser's instance handle (not owned)
  NPWindow window;                       // copy of the last window record from the browser
  NomerisCtlPluginHandle *pluginHandle;  // the instance's scriptable object; one reference
};

extern "C" {

// The browser's function table, kept from plug-in initialisation for the life of the process.
extern NPNetscapeFuncs *browser;

// NPN_Version reports the interface version the plug-in was built for (0.26) and the
// browser's (the high and low byte of its table's version field; 0.0 without a table).
void NPN_Version(int *plugin_major, int *plugin_minor, int *netscape_major, int *netscape_minor);

// Each wrapper forwards its arguments unchanged to the browser's function and passes its
// result back. Guarded by the browser's minor version: NPN_GetURLNotify and NPN_PostURLNotify
// need 9, NPN_NewStream, NPN_DestroyStream and NPN_Write need 8; an older browser gets
// NPERR_INCOMPATIBLE_VERSION_ERROR (NPN_Write: -1) and is not called.
// Without a table, or when the table lacks the function (its size field ends before the
// entry, or the entry is null), nothing is called: errors give NPERR_INVALID_FUNCTABLE_ERROR,
// NPN_Write -1, pointers null, flags false, counts 0.
NPError NPN_GetURL(NPP instance, const char *url, const char *window);
NPError NPN_PostURL(NPP instance, const char *url, const char *window, uint32_t len,
                    const char *buf, NPBool file);
NPError NPN_RequestRead(NPStream *stream, NPByteRange *rangeList);
NPError NPN_NewStream(NPP instance, NPMIMEType type, const char *window, NPStream **stream);
int32_t NPN_Write(NPP instance, NPStream *stream, int32_t len, void *buffer);
NPError NPN_DestroyStream(NPP instance, NPStream *stream, NPReason reason);
void NPN_Status(NPP instance, const char *message);
const char *NPN_UserAgent(NPP instance);
void *NPN_MemAlloc(uint32_t size);
void NPN_MemFree(void *ptr);
uint32_t NPN_MemFlush(uint32_t size);
void NPN_ReloadPlugins(NPBool reloadPages);
NPError NPN_GetURLNotify(NPP instance, const char *url, const char *window, void *notifyData);
NPError NPN_PostURLNotify(NPP instance, const char *url, const char *window, uint32_t len,
                          const char *buf, NPBool file, void *notifyData);
NPError NPN_GetValue(NPP instance, NPNVariable variable, void *value);
NPError NPN_SetValue(NPP instance, NPPVariable variable, void *value);
void NPN_InvalidateRect(NPP instance, NPRect *invalidRect);
void NPN_InvalidateRegion(NPP instance, NPRegion invalidRegion);
void NPN_ForceRedraw(NPP instance);
NPIdentifier NPN_GetStringIdentifier(const NPUTF8 *name);
void NPN_GetStringIdentifiers(const NPUTF8 **names, int32_t nameCount, NPIdentifier *identifiers);
NPIdentifier NPN_GetIntIdentifier(int32_t intid);
bool NPN_IdentifierIsString(NPIdentifier identifier);
NPUTF8 *NPN_UTF8FromIdentifier(NPIdentifier identifier);
int32_t NPN_IntFromIdentifier(NPIdentifier identifier);
NPObject *NPN_CreateObject(NPP npp, NPClass *aClass);
NPObject *NPN_RetainObject(NPObject *obj);
void NPN_ReleaseObject(NPObject *obj);
bool NPN_Invoke(NPP npp, NPObject *obj, NPIdentifier methodName, const NPVariant *args,
                uint32_t argCount, NPVariant *result);
bool NPN_InvokeDefault(NPP npp, NPObject *obj, const NPVariant *args, uint32_t argCount,
                       NPVariant *result);
bool NPN_Evaluate(NPP npp, NPObject *obj, NPString *script, NPVariant *result);
bool NPN_GetProperty(NPP npp, NPObject *obj, NPIdentifier propertyName, NPVariant *result);
bool NPN_SetProperty(NPP npp, NPObject *obj, NPIdentifier propertyName, const NPVariant *value);
bool NPN_RemoveProperty(NPP npp, NPObject *obj, NPIdentifier propertyName);
bool NPN_Enumerate(NPP npp, NPObject *obj, NPIdentifier **identifiers, uint32_t *count);
bool NPN_Construct(NPP npp, NPObject *obj, const NPVariant *args, uint32_t argCount,
                   NPVariant *result);
bool NPN_HasProperty(NPP npp, NPObject *obj, NPIdentifier propertyName);
bool NPN_HasMethod(NPP npp, NPObject *obj, NPIdentifier methodName);
void NPN_ReleaseVariantValue(NPVariant *variant);
void NPN_SetException(NPObject *obj, const NPUTF8 *message);
void NPN_PluginThreadAsyncCall(NPP instance, void (*func)(void *), void *userData);

}  // extern "C"

#endif  // VESK_PLUGIN_BROWSER_CALLS_H
