// The browser function wrappers.
#include "BrowserCalls.h"

#include <cstddef>

extern "C" {
// The browser's function table. While it is null every wrapper gives its fallback, the version
// checks let calls through, and NPN_Version reports browser version 0.0.
NPNetscapeFuncs *browser = nullptr;
}

namespace {

// The interface version this plug-in was written for.
constexpr int kPluginMajorVersion = 0;
// Reported to callers through NPN_Version.
constexpr int kPluginMinorVersion = 26;

// Browser minor versions that brought stream output (NewStream, Write, DestroyStream) and
// URL notification (GetURLNotify, PostURLNotify).
constexpr int kVersionHasStreamOutput = 8;
// Below these minor versions the matching wrappers refuse with NPERR_INCOMPATIBLE_VERSION_ERROR
// (NPN_Write with -1) before looking at the table.
constexpr int kVersionHasNotification = 9;

// True when a table is present and its minor version (low byte) is below minor.
[[nodiscard]] bool browserOlderThan(int minor) {
  // Only the low byte is compared: version 0x0007 has minor 7, below 8, so stream output is
  // refused; with no table the answer is false.
  return browser && (browser->version & 0xFF) < minor;
}

// The browser's function at member, or null when there is no table, the table (by its size
// field) ends before that entry, or the entry is empty.
template <class Fn>
Fn entry(Fn NPNetscapeFuncs::*member) {
  if (!browser) return nullptr;
  // An empty table is used only to measure where member lies; end is that offset plus the entry's
  // size, so an entry is used only when the browser's size field covers all of it, and entries
  // past a shorter table are never read.
  static const NPNetscapeFuncs layout{};
  const size_t end = static_cast<size_t>(reinterpret_cast<const char *>(&(layout.*member)) -
                                         reinterpret_cast<const char *>(&layout)) +
                     sizeof(Fn);
  if (browser->size < end) return nullptr;
  // An entry inside the table may still be null; every caller tests the returned pointer.
  return browser->*member;
}

// What a wrapper gives back when the browser's table lacks the function.
constexpr NPError kNoFunction = NPERR_INVALID_FUNCTABLE_ERROR;

// callOr calls the browser's function at member with args and passes its result back, or gives
// fallback when the table lacks the function.
template <class R, class Fn, class... Args>
R callOr(R fallback, Fn NPNetscapeFuncs::*member, Args... args) {
  auto fn = entry(member);
  // The browser's result is passed back unchanged, including its own error codes.
  return fn ? fn(args...) : fallback;
}

// callIfPresent calls the browser's function at member with args, when the table has it.
template <class Fn, class... Args>
void callIfPresent(Fn NPNetscapeFuncs::*member, Args... args) {
  if (auto fn = entry(member)) fn(args...);
}

}  // namespace

extern "C" {

// Each out pointer may be null and is then skipped. The browser's version splits into the high
// byte as major and the low byte as minor: 0x011B gives 1 and 27.
void NPN_Version(int *plugin_major, int *plugin_minor, int *netscape_major, int *netscape_minor) {
  if (plugin_major) *plugin_major = kPluginMajorVersion;
  if (plugin_minor) *plugin_minor = kPluginMinorVersion;
  const uint16_t version = browser ? browser->version : 0;
  if (netscape_major) *netscape_major = version >> 8;
  if (netscape_minor) *netscape_minor = version & 0xFF;
}

NPError NPN_GetURLNotify(NPP instance, const char *url, const char *window, void *notifyData) {
  if (browserOlderThan(kVersionHasNotification)) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  return callOr(kNoFunction, &NPNetscapeFuncs::geturlnotify, instance, url, window, notifyData);
}

NPError NPN_GetURL(NPP instance, const char *url, const char *window) {
  // No version gate here: only the table's size and the entry decide.
  return callOr(kNoFunction, &NPNetscapeFuncs::geturl, instance, url, window);
}

NPError NPN_PostURLNotify(NPP instance, const char *url, const char *window, uint32_t len,
                          const char *buf, NPBool file, void *notifyData) {
  if (browserOlderThan(kVersionHasNotification)) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  return callOr(kNoFunction, &NPNetscapeFuncs::posturlnotify, instance, url, window, len, buf,
                file, notifyData);
}

NPError NPN_PostURL(NPP instance, const char *url, const char *window, uint32_t len,
                    const char *buf, NPBool file) {
  return callOr(kNoFunction, &NPNetscapeFuncs::posturl, instance, url, window, len, buf, file);
}

NPError NPN_RequestRead(NPStream *stream, NPByteRange *rangeList) {
  return callOr(kNoFunction, &NPNetscapeFuncs::requestread, stream, rangeList);
}

NPError NPN_NewStream(NPP instance, NPMIMEType type, const char *window, NPStream **stream) {
  if (browserOlderThan(kVersionHasStreamOutput)) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  return callOr(kNoFunction, &NPNetscapeFuncs::newstream, instance, type, window, stream);
}

int32_t NPN_Write(NPP instance, NPStream *stream, int32_t len, void *buffer) {
  // Both an old browser and a missing entry give -1, a negative byte count, as a refusal.
  if (browserOlderThan(kVersionHasStreamOutput)) return -1;
  return callOr<int32_t>(-1, &NPNetscapeFuncs::write, instance, stream, len, buffer);
}

NPError NPN_DestroyStream(NPP instance, NPStream *stream, NPReason reason) {
  if (browserOlderThan(kVersionHasStreamOutput)) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  return callOr(kNoFunction, &NPNetscapeFuncs::destroystream, instance, stream, reason);
}

void NPN_Status(NPP instance, const char *message) {
  callIfPresent(&NPNetscapeFuncs::status, instance, message);
}

const char *NPN_UserAgent(NPP instance) {
  // Null when the browser has no entry.
  return callOr<const char *>(nullptr, &NPNetscapeFuncs::uagent, instance);
}

void *NPN_MemAlloc(uint32_t size) {
  // Null when the table lacks the allocator, the same value as a failed allocation.
  return callOr<void *>(nullptr, &NPNetscapeFuncs::memalloc, size);
}

// Without an entry the pointer is left unfreed.
void NPN_MemFree(void *ptr) { callIfPresent(&NPNetscapeFuncs::memfree, ptr); }

uint32_t NPN_MemFlush(uint32_t size) {
  // Reports 0 bytes freed when the entry is missing.
  return callOr<uint32_t>(0, &NPNetscapeFuncs::memflush, size);
}

void NPN_ReloadPlugins(NPBool reloadPages) {
  callIfPresent(&NPNetscapeFuncs::reloadplugins, reloadPages);
}

NPError NPN_GetValue(NPP instance, NPNVariable variable, void *value) {
  return callOr(kNoFunction, &NPNetscapeFuncs::getvalue, instance, variable, value);
}

NPError NPN_SetValue(NPP instance, NPPVariable variable, void *value) {
  return callOr(kNoFunction, &NPNetscapeFuncs::setvalue, instance, variable, value);
}

void NPN_InvalidateRect(NPP instance, NPRect *invalidRect) {
  callIfPresent(&NPNetscapeFuncs::invalidaterect, instance, invalidRect);
}

void NPN_InvalidateRegion(NPP instance, NPRegion invalidRegion) {
  callIfPresent(&NPNetscapeFuncs::invalidateregion, instance, invalidRegion);
}

void NPN_ForceRedraw(NPP instance) { callIfPresent(&NPNetscapeFuncs::forceredraw, instance); }

NPIdentifier NPN_GetStringIdentifier(const NPUTF8 *name) {
  // Identifier lookups give null, false or 0 when the table lacks them.
  return callOr<NPIdentifier>(nullptr, &NPNetscapeFuncs::getstringidentifier, name);
}

void NPN_GetStringIdentifiers(const NPUTF8 **names, int32_t nameCount, NPIdentifier *identifiers) {
  callIfPresent(&NPNetscapeFuncs::getstringidentifiers, names, nameCount, identifiers);
}

NPIdentifier NPN_GetIntIdentifier(int32_t intid) {
  return callOr<NPIdentifier>(nullptr, &NPNetscapeFuncs::getintidentifier, intid);
}

bool NPN_IdentifierIsString(NPIdentifier identifier) {
  return callOr(false, &NPNetscapeFuncs::identifierisstring, identifier);
}

NPUTF8 *NPN_UTF8FromIdentifier(NPIdentifier identifier) {
  return callOr<NPUTF8 *>(nullptr, &NPNetscapeFuncs::utf8fromidentifier, identifier);
}

int32_t NPN_IntFromIdentifier(NPIdentifier identifier) {
  return callOr<int32_t>(0, &NPNetscapeFuncs::intfromidentifier, identifier);
}

NPObject *NPN_CreateObject(NPP npp, NPClass *aClass) {
  return callOr<NPObject *>(nullptr, &NPNetscapeFuncs::createobject, npp, aClass);
}

NPObject *NPN_RetainObject(NPObject *obj) {
  // Gives null rather than obj when the entry is missing.
  return callOr<NPObject *>(nullptr, &NPNetscapeFuncs::retainobject, obj);
}

void NPN_ReleaseObject(NPObject *obj) { callIfPresent(&NPNetscapeFuncs::releaseobject, obj); }

bool NPN_Invoke(NPP npp, NPObject *obj, NPIdentifier methodName, const NPVariant *args,
                uint32_t argCount, NPVariant *result) {
  // Scripting calls give false when the entry is missing, and result is then left as the caller
  // set it.
  return callOr(false, &NPNetscapeFuncs::invoke, npp, obj, methodName, args, argCount, result);
}

bool NPN_InvokeDefault(NPP npp, NPObject *obj, const NPVariant *args, uint32_t argCount,
                       NPVariant *result) {
  return callOr(false, &NPNetscapeFuncs::invokeDefault, npp, obj, args, argCount, result);
}

bool NPN_Evaluate(NPP npp, NPObject *obj, NPString *script, NPVariant *result) {
  return callOr(false, &NPNetscapeFuncs::evaluate, npp, obj, script, result);
}

bool NPN_GetProperty(NPP npp, NPObject *obj, NPIdentifier propertyName, NPVariant *result) {
  return callOr(false, &NPNetscapeFuncs::getproperty, npp, obj, propertyName, result);
}

bool NPN_SetProperty(NPP npp, NPObject *obj, NPIdentifier propertyName, const NPVariant *value) {
  return callOr(false, &NPNetscapeFuncs::setproperty, npp, obj, propertyName, value);
}

bool NPN_RemoveProperty(NPP npp, NPObject *obj, NPIdentifier propertyName) {
  return callOr(false, &NPNetscapeFuncs::removeproperty, npp, obj, propertyName);
}

bool NPN_Enumerate(NPP npp, NPObject *obj, NPIdentifier **identifiers, uint32_t *count) {
  return callOr(false, &NPNetscapeFuncs::enumerate, npp, obj, identifiers, count);
}

bool NPN_Construct(NPP npp, NPObject *obj, const NPVariant *args, uint32_t argCount,
                   NPVariant *result) {
  return callOr(false, &NPNetscapeFuncs::construct, npp, obj, args, argCount, result);
}

bool NPN_HasProperty(NPP npp, NPObject *obj, NPIdentifier propertyName) {
  return callOr(false, &NPNetscapeFuncs::hasproperty, npp, obj, propertyName);
}

bool NPN_HasMethod(NPP npp, NPObject *obj, NPIdentifier methodName) {
  return callOr(false, &NPNetscapeFuncs::hasmethod, npp, obj, methodName);
}

void NPN_ReleaseVariantValue(NPVariant *variant) {
  // Without an entry the variant's value is not released.
  callIfPresent(&NPNetscapeFuncs::releasevariantvalue, variant);
}

void NPN_SetException(NPObject *obj, const NPUTF8 *message) {
  callIfPresent(&NPNetscapeFuncs::setexception, obj, message);
}

void NPN_PluginThreadAsyncCall(NPP instance, void (*func)(void *), void *userData) {
  // Without an entry func is never called, so userData is neither used nor handed back by it.
  callIfPresent(&NPNetscapeFuncs::pluginthreadasynccall, instance, func, userData);
}

}  // extern "C"
