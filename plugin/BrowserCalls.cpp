// The browser function wrappers.
#include "BrowserCalls.h"

#include <cstddef>

extern "C" {
NPNetscapeFuncs *browser = nullptr;
}

namespace {

// The interface version this plug-in was written for.
constexpr int kPluginMajorVersion = 0;
constexpr int kPluginMinorVersion = 26;

// Browser minor versions that brought stream output (NewStream, Write, DestroyStream) and
// URL notification (GetURLNotify, PostURLNotify).
constexpr int kVersionHasStreamOutput = 8;
constexpr int kVersionHasNotification = 9;

// True when a table is present and its minor version (low byte) is below minor.
bool browserOlderThan(int minor) { return browser && (browser->version & 0xFF) < minor; }

// The browser's function at member, or null when there is no table, the table (by its size
// field) ends before that entry, or the entry is empty.
template <class Fn>
Fn entry(Fn NPNetscapeFuncs::*member) {
  if (!browser) return nullptr;
  static const NPNetscapeFuncs layout{};
  const size_t end = static_cast<size_t>(reinterpret_cast<const char *>(&(layout.*member)) -
                                         reinterpret_cast<const char *>(&layout)) +
                     sizeof(Fn);
  if (browser->size < end) return nullptr;
  return browser->*member;
}

}  // namespace

extern "C" {

void NPN_Version(int *plugin_major, int *plugin_minor, int *netscape_major, int *netscape_minor) {
  if (plugin_major) *plugin_major = kPluginMajorVersion;
  if (plugin_minor) *plugin_minor = kPluginMinorVersion;
  const uint16_t version = browser ? browser->version : 0;
  if (netscape_major) *netscape_major = version >> 8;
  if (netscape_minor) *netscape_minor = version & 0xFF;
}

NPError NPN_GetURLNotify(NPP instance, const char *url, const char *window, void *notifyData) {
  if (browserOlderThan(kVersionHasNotification)) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  auto fn = entry(&NPNetscapeFuncs::geturlnotify);
  if (!fn) return NPERR_INVALID_FUNCTABLE_ERROR;
  return fn(instance, url, window, notifyData);
}

NPError NPN_GetURL(NPP instance, const char *url, const char *window) {
  auto fn = entry(&NPNetscapeFuncs::geturl);
  return fn ? fn(instance, url, window) : NPERR_INVALID_FUNCTABLE_ERROR;
}

NPError NPN_PostURLNotify(NPP instance, const char *url, const char *window, uint32_t len,
                          const char *buf, NPBool file, void *notifyData) {
  if (browserOlderThan(kVersionHasNotification)) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  auto fn = entry(&NPNetscapeFuncs::posturlnotify);
  if (!fn) return NPERR_INVALID_FUNCTABLE_ERROR;
  return fn(instance, url, window, len, buf, file, notifyData);
}

NPError NPN_PostURL(NPP instance, const char *url, const char *window, uint32_t len,
                    const char *buf, NPBool file) {
  auto fn = entry(&NPNetscapeFuncs::posturl);
  return fn ? fn(instance, url, window, len, buf, file) : NPERR_INVALID_FUNCTABLE_ERROR;
}

NPError NPN_RequestRead(NPStream *stream, NPByteRange *rangeList) {
  auto fn = entry(&NPNetscapeFuncs::requestread);
  return fn ? fn(stream, rangeList) : NPERR_INVALID_FUNCTABLE_ERROR;
}

NPError NPN_NewStream(NPP instance, NPMIMEType type, const char *window, NPStream **stream) {
  if (browserOlderThan(kVersionHasStreamOutput)) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  auto fn = entry(&NPNetscapeFuncs::newstream);
  if (!fn) return NPERR_INVALID_FUNCTABLE_ERROR;
  return fn(instance, type, window, stream);
}

int32_t NPN_Write(NPP instance, NPStream *stream, int32_t len, void *buffer) {
  if (browserOlderThan(kVersionHasStreamOutput)) return -1;
  auto fn = entry(&NPNetscapeFuncs::write);
  if (!fn) return -1;
  return fn(instance, stream, len, buffer);
}

NPError NPN_DestroyStream(NPP instance, NPStream *stream, NPReason reason) {
  if (browserOlderThan(kVersionHasStreamOutput)) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  auto fn = entry(&NPNetscapeFuncs::destroystream);
  if (!fn) return NPERR_INVALID_FUNCTABLE_ERROR;
  return fn(instance, stream, reason);
}

void NPN_Status(NPP instance, const char *message) {
  if (auto fn = entry(&NPNetscapeFuncs::status)) fn(instance, message);
}

const char *NPN_UserAgent(NPP instance) {
  auto fn = entry(&NPNetscapeFuncs::uagent);
  return fn ? fn(instance) : nullptr;
}

void *NPN_MemAlloc(uint32_t size) {
  auto fn = entry(&NPNetscapeFuncs::memalloc);
  return fn ? fn(size) : nullptr;
}

void NPN_MemFree(void *ptr) {
  if (auto fn = entry(&NPNetscapeFuncs::memfree)) fn(ptr);
}

uint32_t NPN_MemFlush(uint32_t size) {
  auto fn = entry(&NPNetscapeFuncs::memflush);
  return fn ? fn(size) : 0;
}

void NPN_ReloadPlugins(NPBool reloadPages) {
  if (auto fn = entry(&NPNetscapeFuncs::reloadplugins)) fn(reloadPages);
}

NPError NPN_GetValue(NPP instance, NPNVariable variable, void *value) {
  auto fn = entry(&NPNetscapeFuncs::getvalue);
  return fn ? fn(instance, variable, value) : NPERR_INVALID_FUNCTABLE_ERROR;
}

NPError NPN_SetValue(NPP instance, NPPVariable variable, void *value) {
  auto fn = entry(&NPNetscapeFuncs::setvalue);
  return fn ? fn(instance, variable, value) : NPERR_INVALID_FUNCTABLE_ERROR;
}

void NPN_InvalidateRect(NPP instance, NPRect *invalidRect) {
  if (auto fn = entry(&NPNetscapeFuncs::invalidaterect)) fn(instance, invalidRect);
}

void NPN_InvalidateRegion(NPP instance, NPRegion invalidRegion) {
  if (auto fn = entry(&NPNetscapeFuncs::invalidateregion)) fn(instance, invalidRegion);
}

void NPN_ForceRedraw(NPP instance) {
  if (auto fn = entry(&NPNetscapeFuncs::forceredraw)) fn(instance);
}

NPIdentifier NPN_GetStringIdentifier(const NPUTF8 *name) {
  auto fn = entry(&NPNetscapeFuncs::getstringidentifier);
  return fn ? fn(name) : nullptr;
}

void NPN_GetStringIdentifiers(const NPUTF8 **names, int32_t nameCount, NPIdentifier *identifiers) {
  if (auto fn = entry(&NPNetscapeFuncs::getstringidentifiers)) fn(names, nameCount, identifiers);
}

NPIdentifier NPN_GetIntIdentifier(int32_t intid) {
  auto fn = entry(&NPNetscapeFuncs::getintidentifier);
  return fn ? fn(intid) : nullptr;
}

bool NPN_IdentifierIsString(NPIdentifier identifier) {
  auto fn = entry(&NPNetscapeFuncs::identifierisstring);
  return fn ? fn(identifier) : false;
}

NPUTF8 *NPN_UTF8FromIdentifier(NPIdentifier identifier) {
  auto fn = entry(&NPNetscapeFuncs::utf8fromidentifier);
  return fn ? fn(identifier) : nullptr;
}

int32_t NPN_IntFromIdentifier(NPIdentifier identifier) {
  auto fn = entry(&NPNetscapeFuncs::intfromidentifier);
  return fn ? fn(identifier) : 0;
}

NPObject *NPN_CreateObject(NPP npp, NPClass *aClass) {
  auto fn = entry(&NPNetscapeFuncs::createobject);
  return fn ? fn(npp, aClass) : nullptr;
}

NPObject *NPN_RetainObject(NPObject *obj) {
  auto fn = entry(&NPNetscapeFuncs::retainobject);
  return fn ? fn(obj) : nullptr;
}

void NPN_ReleaseObject(NPObject *obj) {
  if (auto fn = entry(&NPNetscapeFuncs::releaseobject)) fn(obj);
}

bool NPN_Invoke(NPP npp, NPObject *obj, NPIdentifier methodName, const NPVariant *args,
                uint32_t argCount, NPVariant *result) {
  auto fn = entry(&NPNetscapeFuncs::invoke);
  return fn ? fn(npp, obj, methodName, args, argCount, result) : false;
}

bool NPN_InvokeDefault(NPP npp, NPObject *obj, const NPVariant *args, uint32_t argCount,
                       NPVariant *result) {
  auto fn = entry(&NPNetscapeFuncs::invokeDefault);
  return fn ? fn(npp, obj, args, argCount, result) : false;
}

bool NPN_Evaluate(NPP npp, NPObject *obj, NPString *script, NPVariant *result) {
  auto fn = entry(&NPNetscapeFuncs::evaluate);
  return fn ? fn(npp, obj, script, result) : false;
}

bool NPN_GetProperty(NPP npp, NPObject *obj, NPIdentifier propertyName, NPVariant *result) {
  auto fn = entry(&NPNetscapeFuncs::getproperty);
  return fn ? fn(npp, obj, propertyName, result) : false;
}

bool NPN_SetProperty(NPP npp, NPObject *obj, NPIdentifier propertyName, const NPVariant *value) {
  auto fn = entry(&NPNetscapeFuncs::setproperty);
  return fn ? fn(npp, obj, propertyName, value) : false;
}

bool NPN_RemoveProperty(NPP npp, NPObject *obj, NPIdentifier propertyName) {
  auto fn = entry(&NPNetscapeFuncs::removeproperty);
  return fn ? fn(npp, obj, propertyName) : false;
}

bool NPN_Enumerate(NPP npp, NPObject *obj, NPIdentifier **identifiers, uint32_t *count) {
  auto fn = entry(&NPNetscapeFuncs::enumerate);
  return fn ? fn(npp, obj, identifiers, count) : false;
}

bool NPN_Construct(NPP npp, NPObject *obj, const NPVariant *args, uint32_t argCount,
                   NPVariant *result) {
  auto fn = entry(&NPNetscapeFuncs::construct);
  return fn ? fn(npp, obj, args, argCount, result) : false;
}

bool NPN_HasProperty(NPP npp, NPObject *obj, NPIdentifier propertyName) {
  auto fn = entry(&NPNetscapeFuncs::hasproperty);
  return fn ? fn(npp, obj, propertyName) : false;
}

bool NPN_HasMethod(NPP npp, NPObject *obj, NPIdentifier methodName) {
  auto fn = entry(&NPNetscapeFuncs::hasmethod);
  return fn ? fn(npp, obj, methodName) : false;
}

void NPN_ReleaseVariantValue(NPVariant *variant) {
  if (auto fn = entry(&NPNetscapeFuncs::releasevariantvalue)) fn(variant);
}

void NPN_SetException(NPObject *obj, const NPUTF8 *message) {
  if (auto fn = entry(&NPNetscapeFuncs::setexception)) fn(obj, message);
}

void NPN_PluginThreadAsyncCall(NPP instance, void (*func)(void *), void *userData) {
  if (auto fn = entry(&NPNetscapeFuncs::pluginthreadasynccall)) fn(instance, func, userData);
}

}  // extern "C"
