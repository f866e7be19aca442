// NomerisCtlPluginHandle: the scriptable object of one plug-in instance, the only way page
// script reaches the password box.
//
// The object begins with the browser's object header (class and reference count, kept by the
// browser) followed by the edit control it owns. Its class, pluginNPClass, offers eight
// methods ("GetVersion", "GetLengthIntensity", "GetComplexIntensity", "GetValue",
// "GetClientRandom", "CheckMatchRegex", "GetInputLength", "Clear") and four read-only Int32
// properties ("CipherType", "MinLength", "MaxLength", "OutputValueType"); names are compared
// by the browser's identifiers, so case matters. The typed value never leaves in plain: only
// the encrypted Base64 texts of "GetValue" and "GetClientRandom".
//
// Lifetime: created with one reference held by the instance record; each hand-out to the
// browser adds one; when the browser's count reaches 0 it calls the deallocate callback, which
// ends the control (and with it the control's input-core handle).
#ifndef VESK_PLUGIN_NOMERIS_CTL_PLUGIN_HANDLE_H
#define VESK_PLUGIN_NOMERIS_CTL_PLUGIN_HANDLE_H

#include "BrowserCalls.h"
#include "platform/npapi.h"

class NomerisCtlHandle;

struct NomerisCtlPluginHandle {
  NPObject header;                     // the browser's object header; must come first
  NomerisCtlHandle *nomerisCtlHandle;  // the owned edit control (one reference); null until set
};

// The class record of the scriptable object (structure version 3): allocate, deallocate,
// has-method, invoke, has-property, get-property and set-property.
extern NPClass pluginNPClass;

// createNomerisCtlPluginHandle creates the scriptable object through the browser and its edit
// control for instance and its record. Returns the object with the one reference the caller
// keeps, or null when the browser gives no object or the control cannot be made (nothing is
// left behind then).
NomerisCtlPluginHandle *createNomerisCtlPluginHandle(NPP instance, PluginInstance *pluginInstance);

// controlOfInstance: the edit control of a browser instance, reached through its record and
// scriptable object; null when the instance, its record, its object or the control is missing.
NomerisCtlHandle *controlOfInstance(NPP instance);

// ConvertStringToNPVariant makes result a String script value holding a copy of the
// NUL-terminated text, in memory from the browser's allocator (the browser releases it). A
// null or empty text, or an allocation the browser refuses, makes result Null. A null result
// is left alone.
void ConvertStringToNPVariant(const char *pszSourceString, NPVariant *npvDestString);

// The class callbacks (reached through pluginNPClass).
NPObject *pluginNPObjectAllocate(NPP instance, NPClass *aClass);
void pluginNPObjectDeallocate(NPObject *npobj);
bool pluginNPObjectHasMethod(NPObject *npobj, NPIdentifier name);
bool pluginNPObjectInvoke(NPObject *npobj, NPIdentifier name, const NPVariant *args,
                          uint32_t argCount, NPVariant *result);
bool pluginNPObjectHasProperty(NPObject *npobj, NPIdentifier name);
bool pluginNPObjectGetProperty(NPObject *npobj, NPIdentifier name, NPVariant *result);
bool pluginNPObjectSetProperty(NPObject *npobj, NPIdentifier name, const NPVariant *value);

#endif  // VESK_PLUGIN_NOMERIS_CTL_PLUGIN_HANDLE_H
