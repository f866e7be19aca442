/*
 * Hosts a Netscape-style plug-in inside the test process. It loads the library, fills a
 * process-wide browser function table, creates instances, delivers Cocoa-style events and drives
 * the plug-in's scriptable object. The plug-in's calls carry no browser, so the static functions
 * of BrowserCalls find the single live Browser through a global pointer. The browser records every
 * memory block and object it hands out and notes the plug-in's misuse as protocol errors instead
 * of failing. Every call into the plug-in runs under a CallGuard; when the outermost call returns,
 * queued async calls and pending redraws are answered.
 */
#include "BrowserHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/run_loop.h"
#include "platform/text.h"

namespace npbrowser {

// ---------------------------------------------------------------------------------------------
// The plug-in library

std::unique_ptr<PluginLibrary> PluginLibrary::open(const std::string &path, std::string *error) {
  // RTLD_NODELETE: the plug-in keeps the browser's function table and identifiers for the
  // life of the process, and a browser may be started again in the same process.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // dlerror's text is null-checked before use, and the message is written only when the caller
  // passed somewhere to put it.
  if (handle == nullptr) {
    const char *text = dlerror();
    if (error) *error = "cannot load " + path + ": " + (text ? text : "unknown error");
    return nullptr;
  }
  // The handle is stored before the exports are checked, so returning nullptr on a missing export
  // drops this object and its destructor calls dlclose.
  std::unique_ptr<PluginLibrary> library(new PluginLibrary);
  library->handle_ = handle;
  library->path_ = path;
  library->initialize = reinterpret_cast<NP_InitializeFunc>(dlsym(handle, "NP_Initialize"));
  library->getEntryPoints =
      reinterpret_cast<NP_GetEntryPointsFunc>(dlsym(handle, "NP_GetEntryPoints"));
  library->shutdown = reinterpret_cast<NP_ShutdownFunc>(dlsym(handle, "NP_Shutdown"));
  library->getMIMEDescription =
      reinterpret_cast<NPP_GetMIMEDescriptionFunc>(dlsym(handle, "NPP_GetMIMEDescription"));
  // Only the first missing export, in this order, is named. For example, a library exporting only
  // NP_Initialize and NP_Shutdown is reported as lacking NP_GetEntryPoints.
  const char *missing = !library->initialize           ? "NP_Initialize"
                        : !library->getEntryPoints     ? "NP_GetEntryPoints"
                        : !library->shutdown           ? "NP_Shutdown"
                        : !library->getMIMEDescription ? "NPP_GetMIMEDescription"
                                                       : nullptr;
  if (missing != nullptr) {
    if (error) *error = path + " does not export " + missing;
    return nullptr;
  }
  return library;
}

PluginLibrary::~PluginLibrary() {
  // Because the library was opened with RTLD_NODELETE, dlclose here leaves its code mapped.
  if (handle_ != nullptr) dlclose(handle_);
}

// Looks up any other export of the library; dlsym gives null when the name is absent.
void *PluginLibrary::symbol(const char *name) const { return dlsym(handle_, name); }

// ---------------------------------------------------------------------------------------------
// Script values

ScriptValue ScriptValue::null() {
  // Each factory starts from a default ScriptValue and sets the type and only the one field that
  // type reads.
  ScriptValue v;
  v.type = NPVariantType_Null;
  return v;
}
ScriptValue ScriptValue::boolean(bool value) {
  ScriptValue v;
  v.type = NPVariantType_Bool;
  v.boolValue = value;
  return v;
}
ScriptValue ScriptValue::int32(int32_t value) {
  ScriptValue v;
  v.type = NPVariantType_Int32;
  v.intValue = value;
  return v;
}
ScriptValue ScriptValue::string(std::string value) {
  ScriptValue v;
  v.type = NPVariantType_String;
  v.stringValue = std::move(value);
  return v;
}

// Gives readable text for reports. Strings are quoted, and doubles use the stream's default
// precision of six significant digits, so 0.1234567 reads "0.123457".
std::string ScriptValue::describe() const {
  switch (type) {
    case NPVariantType_Void: return "undefined";
    case NPVariantType_Null: return "null";
    case NPVariantType_Bool: return boolValue ? "true" : "false";
    case NPVariantType_Int32: return std::to_string(intValue);
    case NPVariantType_Double: {
      std::ostringstream out;
      out << doubleValue;
      return out.str();
    }
    case NPVariantType_String: return "\"" + stringValue + "\"";
    case NPVariantType_Object: return "(object)";
  }
  // Reached only for a type value outside the enumerators handled above.
  return "(unknown value type " + std::to_string(static_cast<int>(type)) + ")";
}

std::string ScriptResult::describe() const {
  // Existence is checked before success, so a member that exists but whose call failed reports the
  // failure rather than a stale value.
  if (!exists) return "not available (the object has no such method or property)";
  if (!ok) return "failed (script sees an exception)";
  return value.describe();
}

// ---------------------------------------------------------------------------------------------
// Process-wide browser state: the function table and the identifiers

namespace {

// Set by the Browser constructor and cleared last in its destructor; every browser function checks
// it for null, because the plug-in may still hold the table after the browser is gone.
Browser *g_current = nullptr;
// The table lives at one fixed address for the whole process. Each new Browser refills it in
// place, so a pointer the plug-in kept from an earlier NP_Initialize sees the new browser's
// functions and options.
NPNetscapeFuncs g_table{};

// An NPIdentifier handed to the plug-in is the address of one of these records; isString selects
// whether name or number is meaningful.
struct IdentifierRecord {
  bool isString = false;
  std::string name;
  int32_t number = 0;
};

std::map<std::string, std::unique_ptr<IdentifierRecord>> &stringIdentifiers() {
  // The table is made with new and never deleted, so identifier addresses stay valid across
  // browsers and through static destruction at exit.
  static auto *table = new std::map<std::string, std::unique_ptr<IdentifierRecord>>;
  return *table;
}
std::map<int32_t, std::unique_ptr<IdentifierRecord>> &intIdentifiers() {
  static auto *table = new std::map<int32_t, std::unique_ptr<IdentifierRecord>>;
  return *table;
}

// Whether an identifier is one this browser made (the plug-in could pass anything).
const IdentifierRecord *identifierRecord(NPIdentifier identifier) {
  // Searches both tables by address only and never dereferences the argument, so any pointer the
  // plug-in invents gives null. The cost is linear in the number of identifiers made.
  if (identifier == nullptr) return nullptr;
  for (const auto &entry : stringIdentifiers())
    if (entry.second.get() == identifier) return entry.second.get();
  for (const auto &entry : intIdentifiers())
    if (entry.second.get() == identifier) return entry.second.get();
  return nullptr;
}

// The identifier for key in table, made on first use.
template <class Key>
NPIdentifier intern(std::map<Key, std::unique_ptr<IdentifierRecord>> &table, const Key &key,
                    IdentifierRecord record) {
  // An existing key keeps its record and address; a record is made only on first use. Interning
  // "play" twice returns the same pointer, and std::map nodes never move.
  auto found = table.find(key);
  if (found == table.end())
    found = table.emplace(key, std::make_unique<IdentifierRecord>(std::move(record))).first;
  return found->second.get();
}

NPIdentifier internString(const std::string &name) {
  return intern(stringIdentifiers(), name, IdentifierRecord{true, name, 0});
}

NPIdentifier internInt(int32_t number) {
  return intern(intIdentifiers(), number, IdentifierRecord{false, std::string(), number});
}

}  // namespace

// Lets test code make the same identifiers the plug-in gets for the same names.
NPIdentifier Browser::stringIdentifier(const std::string &name) { return internString(name); }

// Nesting of calls into the plug-in: when the outermost one returns, the redraws it asked for
// are answered with draw events.
struct Browser::CallGuard {
  // Counts the nesting of calls into the plug-in, for example a plug-in callback that calls the
  // browser, which calls the plug-in again.
  explicit CallGuard(Browser &b) : browser(b) { ++browser.depth_; }
  ~CallGuard() {
    // Only the guard that brings the depth back to zero flushes, so nested calls produce one flush
    // at the end. Copying is deleted so that each increment has exactly one decrement.
    if (--browser.depth_ == 0) browser.afterOutermostCall();
  }
  CallGuard(const CallGuard &) = delete;
  CallGuard &operator=(const CallGuard &) = delete;
  Browser &browser;
};

// ---------------------------------------------------------------------------------------------
// The browser functions the plug-in calls

struct BrowserCalls {
  static Browser *browser() { return g_current; }

  // Records a URL request; the answer of every URL function: an error only without a URL.
  static NPError recordURL(NPP npp, const char *function, const char *url, const char *target) {
    // The answer depends only on whether a URL was given. An unknown instance with a URL still
    // gets NPERR_NO_ERROR; that case is noted but not recorded.
    const NPError result = url ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
    Browser *b = browser();
    if (b == nullptr) return result;
    Instance *instance = b->instanceOf(npp);
    if (instance == nullptr || url == nullptr) {
      b->noteError(std::string(function) + " with " +
                   (url == nullptr ? "no URL" : "an unknown instance"));
      return result;
    }
    URLRequest request;
    request.function = function;
    request.url = url;
    request.target = target ? target : "";
    // The script parsed from the URL is kept with the request; pageScripts and functionCalls
    // filter on its kind.
    request.script = parsePageScript(request.url);
    instance->urls_.push_back(request);
    // The callback receives a reference to the stored request, not to the local copy.
    if (b->onURLRequest) b->onURLRequest(*instance, instance->urls_.back());
    return result;
  }

  static NPError getURL(NPP npp, const char *url, const char *target) {
    return recordURL(npp, "GetURL", url, target);
  }
  static NPError postURL(NPP npp, const char *url, const char *target, uint32_t, const char *,
                         NPBool) {
    return recordURL(npp, "PostURL", url, target);
  }
  // Streams are not offered: every stream function fails, and write reports -1 bytes.
  static NPError requestRead(NPStream *, NPByteRange *) { return NPERR_GENERIC_ERROR; }
  static NPError newStream(NPP, NPMIMEType, const char *, NPStream **) {
    return NPERR_GENERIC_ERROR;
  }
  static int32_t write(NPP, NPStream *, int32_t, void *) { return -1; }
  static NPError destroyStream(NPP, NPStream *, NPReason) { return NPERR_GENERIC_ERROR; }
  static void status(NPP, const char *) {}
  static const char *userAgent(NPP) { return "npbrowser/1.0 (plug-in test host)"; }

  // memAllocFails_ makes every allocation fail. A size of 0 still gets a distinct 1-byte block,
  // recorded with size 0.
  static void *memAlloc(uint32_t size) {
    Browser *b = browser();
    if (b == nullptr || b->memAllocFails_) return nullptr;
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    b->allocations_[block] = size;
    // Counts every allocation ever made, unlike allocations_, which holds only the blocks not yet
    // freed.
    ++b->allocationsMade_;
    return block;
  }
  // The browser's record of a memory block or object it handed out; end() (noted as the
  // plug-in's mistake) for anything else.
  template <class Map>
  static typename Map::iterator handedOut(Browser &b, Map &records,
                                          const typename Map::key_type &key,
                                          const char *mistake) {
    // Only a missing record is noted as the plug-in's mistake; the caller decides what to skip.
    auto found = records.find(key);
    if (found == records.end()) b.noteError(mistake);
    return found;
  }

  static void memFree(void *block) {
    Browser *b = browser();
    // A null block is ignored silently, as is any call made after the browser is gone.
    if (block == nullptr || b == nullptr) return;
    auto found = handedOut(*b, b->allocations_, block,
                           "NPN_MemFree of memory the browser did not hand out");
    // A block the browser did not hand out, or one freed already, is only noted and is never
    // passed to free.
    if (found == b->allocations_.end()) return;
    b->allocations_.erase(found);
    std::free(block);
  }
  static uint32_t memFlush(uint32_t) { return 0; }
  static void reloadPlugins(NPBool) {}

  static NPError getURLNotify(NPP npp, const char *url, const char *target, void *) {
    return recordURL(npp, "GetURLNotify", url, target);
  }
  static NPError postURLNotify(NPP npp, const char *url, const char *target, uint32_t,
                               const char *, NPBool, void *) {
    return recordURL(npp, "PostURLNotify", url, target);
  }

  static NPError getValue(NPP npp, NPNVariable variable, void *value) {
    Browser *b = browser();
    if (b == nullptr) return NPERR_GENERIC_ERROR;
    // Every query is recorded for its instance before the value pointer is checked, so even a
    // query with a null pointer shows up.
    if (Instance *instance = b->instanceOf(npp)) instance->queries_.push_back(variable);
    if (value == nullptr) return kInvalidParameter;
    // Only the two support flags are answered, from the options; every other variable gets a
    // generic error.
    switch (static_cast<int32_t>(variable)) {
      case NPNVsupportsCoreGraphicsBool:
        *static_cast<NPBool *>(value) = b->options_.supportsCoreGraphics;
        return NPERR_NO_ERROR;
      case NPNVsupportsCocoaBool:
        *static_cast<NPBool *>(value) = b->options_.supportsCocoa;
        return NPERR_NO_ERROR;
      default:
        return NPERR_GENERIC_ERROR;
    }
  }
  static NPError setValue(NPP npp, NPPVariable variable, void *value) {
    Browser *b = browser();
    if (b == nullptr) return NPERR_GENERIC_ERROR;
    Instance *instance = b->instanceOf(npp);
    if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
    // The pointer is stored as an integer and never dereferenced; a later set of the same variable
    // replaces the earlier one.
    instance->settings_[variable] = reinterpret_cast<intptr_t>(value);
    return NPERR_NO_ERROR;
  }

  static void invalidate(NPP npp, const NPRect *rect) {
    Browser *b = browser();
    if (b == nullptr) return;
    Instance *instance = b->instanceOf(npp);
    if (instance == nullptr) {
      b->noteError("redraw request for an unknown instance");
      return;
    }
    ++instance->invalidations_;
    // A call without a rectangle keeps the last rectangle given.
    if (rect != nullptr) instance->lastInvalidRect_ = *rect;
    instance->drawPending_ = true;
    // Outside any call into the plug-in the redraw is answered at once. Inside one, it waits until
    // the outermost call returns. During a flush, the draw event's own guard raises the depth, so
    // a redraw asked for while drawing waits for the flush's next round.
    if (b->depth_ == 0) b->afterOutermostCall();
  }
  static void invalidateRect(NPP npp, NPRect *rect) { invalidate(npp, rect); }
  // Regions and forced redraws pass no rectangle, so lastInvalidRect_ keeps its earlier value.
  static void invalidateRegion(NPP npp, NPRegion) { invalidate(npp, nullptr); }
  static void forceRedraw(NPP npp) { invalidate(npp, nullptr); }

  static NPIdentifier getStringIdentifier(const NPUTF8 *name) {
    if (name == nullptr) {
      // A null name is noted and gives a null identifier.
      if (Browser *b = browser()) b->noteError("NPN_GetStringIdentifier without a name");
      return nullptr;
    }
    return internString(name);
  }
  static void getStringIdentifiers(const NPUTF8 **names, int32_t count, NPIdentifier *ids) {
    if (names == nullptr || ids == nullptr || count < 0) {
      if (Browser *b = browser()) b->noteError("NPN_GetStringIdentifiers with bad arguments");
      return;
    }
    // Each name goes through getStringIdentifier, so a null entry yields a null identifier and a
    // note without stopping the loop.
    for (int32_t i = 0; i < count; ++i) ids[i] = getStringIdentifier(names[i]);
  }
  static NPIdentifier getIntIdentifier(int32_t number) { return internInt(number); }
  static bool identifierIsString(NPIdentifier id) {
    const IdentifierRecord *record = identifierRecord(id);
    return record != nullptr && record->isString;
  }
  static NPUTF8 *utf8FromIdentifier(NPIdentifier id) {
    const IdentifierRecord *record = identifierRecord(id);
    // Number identifiers and identifiers this browser did not make give null.
    if (record == nullptr || !record->isString) return nullptr;
    // The copy comes from memAlloc, so the plug-in must give it back with NPN_MemFree, and it
    // counts as a live allocation until then. "play" takes 5 bytes, including the terminator. The
    // result is null whenever memAlloc fails.
    auto *text = static_cast<NPUTF8 *>(memAlloc(static_cast<uint32_t>(record->name.size() + 1)));
    if (text != nullptr) std::memcpy(text, record->name.c_str(), record->name.size() + 1);
    return text;
  }
  static int32_t intFromIdentifier(NPIdentifier id) {
    const IdentifierRecord *record = identifierRecord(id);
    // INT32_MIN stands for a string identifier or an unknown one.
    return record != nullptr && !record->isString ? record->number : INT32_MIN;
  }

  static NPObject *createObject(NPP npp, NPClass *aClass) {
    Browser *b = browser();
    if (b == nullptr || aClass == nullptr) return nullptr;
    NPObject *object = nullptr;
    // The class's allocate is a call into the plug-in and runs under a guard. Without it, a bare
    // NPObject is zero-allocated with calloc.
    if (aClass->allocate != nullptr) {
      Browser::CallGuard guard(*b);
      object = aClass->allocate(npp, aClass);
    } else {
      object = static_cast<NPObject *>(std::calloc(1, sizeof(NPObject)));
    }
    if (object == nullptr) return nullptr;
    // Class and count are set after allocate, overwriting whatever allocate put there. The
    // browser's map holds the authoritative count, and the object's field mirrors it.
    object->_class = aClass;
    object->referenceCount = 1;
    b->objects_[object] = 1;
    return object;
  }
  static NPObject *retainObject(NPObject *object) {
    Browser *b = browser();
    if (b == nullptr || object == nullptr) return object;
    auto found = handedOut(*b, b->objects_, object,
                           "NPN_RetainObject of an object the browser does not know");
    // An unknown object is returned unchanged and its count is not touched.
    if (found == b->objects_.end()) return object;
    object->referenceCount = ++found->second;
    return object;
  }
  static void releaseObject(NPObject *object) {
    Browser *b = browser();
    if (b == nullptr || object == nullptr) return;
    auto found =
        handedOut(*b, b->objects_, object,
                  "NPN_ReleaseObject of an object the browser does not know (freed already?)");
    if (found == b->objects_.end()) return;
    object->referenceCount = --found->second;
    if (found->second != 0) return;
    // The record is erased before deallocate runs, so calls made from inside deallocate treat the
    // object as already gone. deallocated_ counts only objects that reached zero.
    b->objects_.erase(found);
    ++b->deallocated_;
    NPClass *aClass = object->_class;
    if (aClass != nullptr && aClass->deallocate != nullptr) {
      Browser::CallGuard guard(*b);
      aClass->deallocate(object);
    } else {
      std::free(object);
    }
  }

  static bool knownObject(NPObject *object) {
    Browser *b = browser();
    // Membership is checked before _class is read, so a stale or foreign pointer is never
    // dereferenced.
    return b != nullptr && object != nullptr && b->objects_.count(object) != 0 &&
           object->_class != nullptr;
  }
  // Calls the class callback Member of an object this browser made, as one call into the
  // plug-in; false for an unknown object or a class without that callback.
  template <auto Member, class... Args>
  static bool callClass(NPObject *obj, Args... args) {
    // An unknown object and a class lacking this callback both give false without any call into
    // the plug-in.
    if (!knownObject(obj) || obj->_class->*Member == nullptr) return false;
    Browser::CallGuard guard(*browser());
    return (obj->_class->*Member)(obj, args...);
  }

  static bool invoke(NPP, NPObject *obj, NPIdentifier name, const NPVariant *args,
                     uint32_t count, NPVariant *result) {
    return callClass<&NPClass::invoke>(obj, name, args, count, result);
  }
  static bool invokeDefault(NPP, NPObject *obj, const NPVariant *args, uint32_t count,
                            NPVariant *result) {
    return callClass<&NPClass::invokeDefault>(obj, args, count, result);
  }
  // Script evaluation is not offered and always fails.
  static bool evaluate(NPP, NPObject *, NPString *, NPVariant *) { return false; }
  static bool getProperty(NPP, NPObject *obj, NPIdentifier name, NPVariant *result) {
    return callClass<&NPClass::getProperty>(obj, name, result);
  }
  static bool setProperty(NPP, NPObject *obj, NPIdentifier name, const NPVariant *value) {
    return callClass<&NPClass::setProperty>(obj, name, value);
  }
  static bool removeProperty(NPP, NPObject *obj, NPIdentifier name) {
    return callClass<&NPClass::removeProperty>(obj, name);
  }
  static bool hasProperty(NPP, NPObject *obj, NPIdentifier name) {
    return callClass<&NPClass::hasProperty>(obj, name);
  }
  static bool hasMethod(NPP, NPObject *obj, NPIdentifier name) {
    return callClass<&NPClass::hasMethod>(obj, name);
  }
  static void releaseVariantValue(NPVariant *variant) {
    if (variant == nullptr) return;
    // Only string values own memory here; the string goes through memFree, so characters not
    // allocated with NPN_MemAlloc are noted and left alone.
    if (variant->type == NPVariantType_String)
      memFree(const_cast<NPUTF8 *>(variant->value.stringValue.UTF8Characters));
    // The variant becomes void, so releasing it a second time does nothing.
    NPVariantSetVoid(variant);
  }
  static void setException(NPObject *, const NPUTF8 *message) {
    // Raised exceptions are only noted; they do not change the result of the call that raised
    // them.
    if (Browser *b = browser())
      b->noteError(std::string("script exception raised by the plug-in: ") +
                   (message ? message : "(no message)"));
  }
  static bool enumerate(NPP, NPObject *obj, NPIdentifier **ids, uint32_t *count) {
    return callClass<&NPClass::enumerate>(obj, ids, count);
  }
  static void pluginThreadAsyncCall(NPP, void (*func)(void *), void *data) {
    // Runs on the plug-in thread once the current call into the plug-in has returned.
    Browser *b = browser();
    // A null function is dropped. The call is queued and runs at the next flush; if nothing is
    // calling into the plug-in, the flush happens immediately.
    if (b == nullptr || func == nullptr) return;
    b->asyncCalls_.emplace_back(func, data);
    if (b->depth_ == 0) b->afterOutermostCall();
  }
  static bool construct(NPP, NPObject *obj, const NPVariant *args, uint32_t count,
                        NPVariant *result) {
    return callClass<&NPClass::construct>(obj, args, count, result);
  }

  // NPN_GetValue's answer for a null value pointer (the interface's "invalid parameter").
  static constexpr NPError kInvalidParameter = 9;

  static void fillTable(NPNetscapeFuncs &t, const BrowserOptions &options) {
    // The table is zeroed first, so every entry left unset below is null.
    t = NPNetscapeFuncs{};
    // A tableSize of 0 means the full struct size; any other value lets a test present a smaller
    // table size to the plug-in.
    t.size = options.tableSize != 0 ? options.tableSize
                                    : static_cast<uint16_t>(sizeof(NPNetscapeFuncs));
    t.version = options.tableVersion;
    t.geturl = getURL;
    t.posturl = postURL;
    t.requestread = requestRead;
    t.newstream = newStream;
    t.write = write;
    t.destroystream = destroyStream;
    t.status = status;
    t.uagent = userAgent;
    t.memalloc = memAlloc;
    t.memfree = memFree;
    t.memflush = memFlush;
    t.reloadplugins = reloadPlugins;
    t.geturlnotify = getURLNotify;
    t.posturlnotify = postURLNotify;
    t.getvalue = getValue;
    t.setvalue = setValue;
    t.invalidaterect = invalidateRect;
    t.invalidateregion = invalidateRegion;
    t.forceredraw = forceRedraw;
    t.getstringidentifier = getStringIdentifier;
    t.getstringidentifiers = getStringIdentifiers;
    t.getintidentifier = getIntIdentifier;
    t.identifierisstring = identifierIsString;
    t.utf8fromidentifier = utf8FromIdentifier;
    t.intfromidentifier = intFromIdentifier;
    t.createobject = createObject;
    t.retainobject = retainObject;
    t.releaseobject = releaseObject;
    t.invoke = invoke;
    t.invokeDefault = invokeDefault;
    t.evaluate = evaluate;
    t.getproperty = getProperty;
    t.setproperty = setProperty;
    t.removeproperty = removeProperty;
    t.hasproperty = hasProperty;
    t.hasmethod = hasMethod;
    t.releasevariantvalue = releaseVariantValue;
    t.setexception = setException;
    t.enumerate = enumerate;
    t.pluginthreadasynccall = pluginThreadAsyncCall;
    t.construct = construct;
  }
};

// ---------------------------------------------------------------------------------------------
// Instances

std::vector<PageScript> Instance::pageScripts() const {
  // Keeps request order and every script kind except None; functionCalls narrows this to function
  // calls only.
  std::vector<PageScript> scripts;
  for (const URLRequest &request : urls_)
    if (request.script.kind != PageScript::Kind::None) scripts.push_back(request.script);
  return scripts;
}

std::vector<PageScript> Instance::functionCalls() const {
  std::vector<PageScript> calls;
  for (const URLRequest &request : urls_)
    if (request.script.kind == PageScript::Kind::FunctionCall) calls.push_back(request.script);
  return calls;
}

// ---------------------------------------------------------------------------------------------
// The browser

Browser::Browser(BrowserOptions options) : options_(options) {
  // Only one Browser may exist at a time, because the plug-in's calls find it through a single
  // global pointer.
  if (g_current != nullptr) {
    // One browser at a time: the plug-in's calls carry no browser.
    std::fprintf(stderr, "npbrowser: a second Browser while one exists\n");
    std::abort();
  }
  g_current = this;
  // g_current is set first, so the table always belongs to a registered browser.
  BrowserCalls::fillTable(g_table, options_);
}

Browser::~Browser() {
  // Live instances are destroyed before NP_Shutdown. Then any script objects still held are
  // released, which may call into the plug-in's deallocate.
  for (auto &instance : instances_)
    if (instance->live_) destroy(*instance);
  for (auto &instance : instances_) dropScriptObject(*instance);
  shutdown();
  // Memory the plug-in never gave back: counted by liveAllocationCount() before this point;
  // freed here so that it does not outlive the browser.
  for (auto &entry : allocations_) std::free(entry.first);
  // Only after this does liveAllocationCount stop counting the plug-in's leaks.
  allocations_.clear();
  library_.reset();
  // Cleared last, so that the plug-in's calls during destroy, release and shutdown still reach
  // this browser.
  g_current = nullptr;
}

Browser *Browser::current() { return g_current; }

// The same global table for every browser, refilled by each constructor.
const NPNetscapeFuncs &Browser::functionTable() const { return g_table; }

Instance *Browser::instanceOf(NPP npp) const {
  // Matches the NPP by address among this browser's instances. An NPP the plug-in made up, or one
  // from an earlier browser, gives null. Instances are held by unique_ptr, so these addresses stay
  // fixed as the vector grows.
  if (npp == nullptr) return nullptr;
  for (const auto &instance : instances_)
    if (&instance->npp_ == npp) return instance.get();
  return nullptr;
}

// Errors are only collected, so a misbehaving plug-in never stops the run.
void Browser::noteError(std::string text) { protocolErrors_.push_back(std::move(text)); }

bool Browser::load(const std::string &path, std::string *error) {
  std::string message;
  library_ = PluginLibrary::open(path, &message);
  if (!library_) {
    if (error) *error = message;
    return false;
  }
  {
    CallGuard guard(*this);
    // The guard means redraws or async calls requested during initialization are answered once it
    // returns.
    initializeResult_ = library_->initialize(&g_table);
  }
  // initialized_ is set even when NP_Initialize fails; shutdown also checks the result, so a
  // refused plug-in is never shut down.
  initialized_ = true;
  if (initializeResult_ != NPERR_NO_ERROR) {
    if (error) *error = "NP_Initialize returned " + std::to_string(initializeResult_);
    return false;
  }
  // The table is zeroed, so any entry the plug-in leaves unset stays null. Its size defaults to
  // the full struct size unless pluginTableSize is given.
  pluginFuncs_ = NPPluginFuncs{};
  pluginFuncs_.javaClass = const_cast<char *>(kUnusedFieldMarker);
  pluginFuncs_.size = options_.pluginTableSize != 0
                          ? options_.pluginTableSize
                          : static_cast<uint16_t>(sizeof(NPPluginFuncs));
  {
    CallGuard guard(*this);
    entryPointsResult_ = library_->getEntryPoints(&pluginFuncs_);
  }
  if (entryPointsResult_ != NPERR_NO_ERROR) {
    if (error) *error = "NP_GetEntryPoints returned " + std::to_string(entryPointsResult_);
    return false;
  }
  // Only these three entries are required; setwindow and getvalue are optional and are checked
  // where they are used.
  if (!pluginFuncs_.newp || !pluginFuncs_.destroy || !pluginFuncs_.event) {
    if (error) *error = "NP_GetEntryPoints left new, destroy or handle-event empty";
    return false;
  }
  return true;
}

NPError Browser::shutdown() {
  // A plug-in that refused NP_Initialize is not shut down.
  if (!library_ || !initialized_ || initializeResult_ != NPERR_NO_ERROR || shutDown_)
    return NPERR_NO_ERROR;
  // The flag is set before the call, so a second shutdown, including the destructor's, returns at
  // once.
  shutDown_ = true;
  CallGuard guard(*this);
  return library_->shutdown();
}

Instance &Browser::embed(const std::vector<std::pair<std::string, std::string>> &parameters,
                         uint32_t width, uint32_t height) {
  // The instance is created before newp is checked, so even a failed embed returns an instance
  // that can be inspected. Its number starts at 1.
  instances_.push_back(std::unique_ptr<Instance>(new Instance));
  Instance &instance = *instances_.back();
  instance.browser_ = this;
  instance.number_ = static_cast<int>(instances_.size());
  // ndata points back to the instance, which is stored on the heap, so the NPP address handed to
  // the plug-in stays fixed.
  instance.npp_.ndata = &instance;
  instance.parameters_ = parameters;
  // argn and argv point into the instance's own copy of the parameters, so they stay valid as long
  // as the instance does.
  for (auto &parameter : instance.parameters_) {
    instance.argn_.push_back(parameter.first.data());
    instance.argv_.push_back(parameter.second.data());
  }
  if (!pluginFuncs_.newp) {
    // This happens only when no plug-in table was loaded; the instance never becomes live.
    instance.newResult_ = NPERR_INVALID_FUNCTABLE_ERROR;
    return instance;
  }
  // newp takes a mutable char pointer, so the type is copied into a local string first.
  std::string mime = kPluginMimeType;
  {
    CallGuard guard(*this);
    instance.newResult_ = pluginFuncs_.newp(
        mime.data(), &instance.npp_, /*mode: embedded*/ 1,
        static_cast<int16_t>(instance.parameters_.size()), instance.argn_.data(),
        instance.argv_.data(), nullptr);
  }
  // The window is set only for a live instance; setWindow's result is not kept.
  instance.live_ = instance.newResult_ == NPERR_NO_ERROR;
  if (instance.live_) setWindow(instance, width, height);
  return instance;
}

NPError Browser::setWindow(Instance &instance, uint32_t width, uint32_t height) {
  if (!instance.live_ || !pluginFuncs_.setwindow) return NPERR_INVALID_INSTANCE_ERROR;
  instance.window_ = NPWindow{};
  instance.window_.window = &instance;  // an opaque window handle
  instance.window_.width = width;
  instance.window_.height = height;
  // The clip rectangle holds 16-bit values, so it is clamped: a width of 70000 gives right 65535,
  // while width keeps 70000. Top and left stay 0.
  instance.window_.clipRect.bottom = static_cast<uint16_t>(height > 0xFFFF ? 0xFFFF : height);
  instance.window_.clipRect.right = static_cast<uint16_t>(width > 0xFFFF ? 0xFFFF : width);
  instance.window_.type = NPWindowTypeDrawable;
  CallGuard guard(*this);
  return pluginFuncs_.setwindow(&instance.npp_, &instance.window_);
}

NPError Browser::destroy(Instance &instance) {
  if (!instance.live_ || !pluginFuncs_.destroy) return NPERR_INVALID_INSTANCE_ERROR;
  // With this option the page's reference is released before NPP_Destroy; otherwise it is released
  // afterwards.
  if (options_.releaseScriptObjectsBeforeDestroy) dropScriptObject(instance);
  NPSavedData *saved = nullptr;
  NPError result;
  {
    CallGuard guard(*this);
    result = pluginFuncs_.destroy(&instance.npp_, &saved);
  }
  // The instance stops being live even if destroy returned an error.
  instance.live_ = false;
  instance.focused_ = false;
  instance.drawPending_ = false;
  if (saved != nullptr) {
    // Saved data belongs to the browser from here on.
    BrowserCalls::memFree(saved->buf);
    BrowserCalls::memFree(saved);
  }
  dropScriptObject(instance);
  return result;
}

void Browser::dropScriptObject(Instance &instance) {
  // The pointer is cleared before the release, so a call back into the browser during deallocate
  // cannot release it twice.
  if (NPObject *object = std::exchange(instance.scriptObject_, nullptr))
    BrowserCalls::releaseObject(object);
}

Instance *Browser::focusedInstance() const {
  // Returns the first live, focused instance; focus keeps at most one of them focused.
  for (const auto &instance : instances_)
    if (instance->live_ && instance->focused_) return instance.get();
  return nullptr;
}

int16_t Browser::deliver(Instance &instance, NPCocoaEvent &event) {
  // A dead instance, or a plug-in without an event handler, reads as not handled.
  if (!instance.live_ || !pluginFuncs_.event) return 0;
  CallGuard guard(*this);
  return pluginFuncs_.event(&instance.npp_, &event);
}

int16_t Browser::sendEvent(Instance &instance, NPCocoaEvent &event) {
  return deliver(instance, event);
}

int16_t Browser::sendFocusEvent(Instance &instance, bool hasFocus) {
  NPCocoaEvent event{};
  event.type = NPCocoaEventFocusChanged;
  event.data.focus.hasFocus = hasFocus;
  return deliver(instance, event);
}

int16_t Browser::focus(Instance &instance) {
  Instance *previous = focusedInstance();
  // Focusing the instance that already has focus sends nothing and reports handled.
  if (previous == &instance) return 1;
  // The previous instance is blurred first, so the plug-ins see the loss of focus before the gain.
  if (previous != nullptr) blur(*previous);
  // A dead instance is not marked focused; its focus event still goes through deliver, which
  // returns 0.
  instance.focused_ = instance.live_;
  return sendFocusEvent(instance, true);
}

int16_t Browser::blur(Instance &instance) {
  // An instance without focus gets no event.
  if (!instance.focused_) return 1;
  instance.focused_ = false;
  return sendFocusEvent(instance, false);
}

namespace {

int16_t sendKey(Browser &browser, Instance &instance, NPCocoaEventType type,
                const KeyStroke &key, bool isRepeat) {
  // Text the platform cannot convert becomes an empty string. The event points at these locals,
  // which stay valid only for the duration of the call.
  const platform::String characters =
      platform::String::fromUTF16(key.characters).value_or(platform::String());
  const platform::String plain =
      platform::String::fromUTF16(key.charactersIgnoringModifiers).value_or(platform::String());
  NPCocoaEvent event{};
  event.type = type;
  event.data.key.modifierFlags = key.modifiers;
  event.data.key.characters = &characters;
  event.data.key.charactersIgnoringModifiers = &plain;
  event.data.key.isARepeat = isRepeat;
  event.data.key.keyCode = key.keyCode;
  return browser.sendEvent(instance, event);
}

}  // namespace

int16_t Browser::keyDown(Instance &instance, const KeyStroke &key, bool isRepeat) {
  return sendKey(*this, instance, NPCocoaEventKeyDown, key, isRepeat);
}

int16_t Browser::keyUp(Instance &instance, const KeyStroke &key) {
  return sendKey(*this, instance, NPCocoaEventKeyUp, key, false);
}

int16_t Browser::press(Instance &instance, const KeyStroke &key) {
  // Reports whether the key-down was handled; the key-up's answer is dropped.
  const int16_t handled = keyDown(instance, key);
  keyUp(instance, key);
  return handled;
}

size_t Browser::type(Instance &instance, const std::string &utf8, bool *ok) {
  // Text that fromUTF8 rejects sets ok to false and sends nothing.
  auto text = platform::String::fromUTF8(utf8);
  if (ok) *ok = text.has_value();
  if (!text) return 0;
  const std::u16string &units = text->units();
  size_t sent = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A lead unit at the very end is sent as it is.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    press(instance, keyForCharacter(cp));
    ++sent;
  }
  // The count is of characters pressed, not of UTF-16 units.
  return sent;
}

int16_t Browser::mouse(Instance &instance, NPCocoaEventType type, double x, double y) {
  NPCocoaEvent event{};
  event.type = type;
  event.data.mouse.pluginX = x;
  event.data.mouse.pluginY = y;
  // The click count is 1 for button down and up, and 0 for every other mouse event.
  event.data.mouse.clickCount = (type == NPCocoaEventMouseDown || type == NPCocoaEventMouseUp);
  return deliver(instance, event);
}

int16_t Browser::draw(Instance &instance, platform::DrawingContext &context) {
  NPCocoaEvent event{};
  event.type = NPCocoaEventDrawRect;
  event.data.draw.context = &context;
  // The draw area is always the whole window last given to setWindow.
  event.data.draw.width = instance.window_.width;
  event.data.draw.height = instance.window_.height;
  return deliver(instance, event);
}

bool Browser::renderPNG(Instance &instance, const std::string &path) {
  if (!instance.live_) return false;
  // Draws into a fresh context of the window's size. The result is false for a dead instance or
  // when the context cannot be made; the plug-in's answer to the draw is ignored.
  platform::CairoContext context(static_cast<int>(instance.window_.width),
                                 static_cast<int>(instance.window_.height));
  if (!context.ok()) return false;
  draw(instance, context);
  return context.writePNG(path);
}

void Browser::afterOutermostCall() {
  // A draw event goes through deliver, whose guard calls back here when the depth returns to zero;
  // this flag turns that re-entry into a no-op.
  if (flushing_) return;
  flushing_ = true;
  // Calls the plug-in queued for later, then the redraws asked for meanwhile. Either may
  // ask for more; a few rounds, so that a plug-in asking on every draw cannot loop forever.
  for (int round = 0; round < 3; ++round) {
    bool ran = false;
    while (!asyncCalls_.empty()) {
      // The call is copied and removed before running, because it may queue more calls and grow
      // the vector.
      const auto call = asyncCalls_.front();
      asyncCalls_.erase(asyncCalls_.begin());
      // The depth is raised so that redraws and async calls requested from inside the call are
      // queued for the next round rather than flushed recursively.
      ++depth_;
      call.first(call.second);
      --depth_;
      ran = true;
    }
    for (const auto &entry : instances_) {
      Instance &instance = *entry;
      if (!instance.drawPending_) continue;
      // The flag is cleared before drawing, so a redraw requested during this draw marks the
      // instance again for the next round.
      instance.drawPending_ = false;
      if (!instance.live_) continue;
      auto screen = std::make_unique<platform::CairoContext>(
          static_cast<int>(instance.window_.width), static_cast<int>(instance.window_.height));
      draw(instance, *screen);
      ++instance.draws_;
      // The finished frame replaces screen_ only after the draw, so onDraw always sees a complete
      // frame.
      instance.screen_ = std::move(screen);
      if (onDraw) onDraw(instance, *instance.screen_);
      ran = true;
    }
    if (!ran) break;
  }
  flushing_ = false;
}

void Browser::runFor(double seconds) {
  platform::RunLoop &loop = platform::RunLoop::main();
  // NaN, infinite and negative durations become 0, which still runs a single zero-length frame.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const double end = loop.now() + seconds;
  for (;;) {
    const double left = std::max(end - loop.now(), 0.0);
    {
      // One frame: the timers falling due in it fire, then its redraws are answered.
      CallGuard guard(*this);
      // Each frame runs under a guard, so the redraws caused by that frame's timers are answered
      // before the next frame starts.
      loop.runFor(std::min(left, kFrameSeconds));
    }
    // Stops once the time left fits in the frame just run; a duration of 0 runs exactly one frame.
    if (left <= kFrameSeconds) break;
  }
}

// ---------------------------------------------------------------------------------------------
// Page script

NPObject *Browser::scriptableObject(Instance &instance, NPError *error) {
  // The object is fetched once per instance and cached, so every script call uses the same
  // reference.
  if (instance.scriptObject_ != nullptr) {
    if (error) *error = NPERR_NO_ERROR;
    return instance.scriptObject_;
  }
  // A null error pointer is allowed on every path.
  if (!instance.live_ || !pluginFuncs_.getvalue) {
    if (error) *error = NPERR_INVALID_INSTANCE_ERROR;
    return nullptr;
  }
  NPObject *object = nullptr;
  NPError result;
  {
    CallGuard guard(*this);
    result = pluginFuncs_.getvalue(&instance.npp_, NPPVpluginScriptableNPObject, &object);
  }
  if (error) *error = result;
  if (result != NPERR_NO_ERROR || object == nullptr) return nullptr;
  // An object the browser did not make is noted and neither kept nor used.
  if (objects_.count(object) == 0) {
    noteError("the scriptable object was not made with NPN_CreateObject");
    return nullptr;
  }
  // The reference handed out with the object is now the page's.
  instance.scriptObject_ = object;
  return object;
}

namespace {

// Script values as the browser hands them to the plug-in; strings point into the values.
std::vector<NPVariant> toVariants(const std::vector<ScriptValue> &values) {
  // String variants point into the values' own storage, so the values must outlive the variants.
  // Object values become void.
  std::vector<NPVariant> variants(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const ScriptValue &v = values[i];
    NPVariant &out = variants[i];
    switch (v.type) {
      case NPVariantType_Void: NPVariantSetVoid(&out); break;
      case NPVariantType_Null: NPVariantSetNull(&out); break;
      case NPVariantType_Bool: NPVariantSetBool(&out, v.boolValue); break;
      case NPVariantType_Int32: NPVariantSetInt32(&out, v.intValue); break;
      case NPVariantType_Double: NPVariantSetDouble(&out, v.doubleValue); break;
      case NPVariantType_String:
        NPVariantSetString(&out, v.stringValue.data(),
                           static_cast<uint32_t>(v.stringValue.size()));
        break;
      case NPVariantType_Object:  // page values carry no objects of this browser
        NPVariantSetVoid(&out);
        break;
    }
  }
  return variants;
}

}  // namespace

ScriptResult Browser::hasMethod(Instance &instance, const std::string &method) {
  ScriptResult result;
  NPObject *object = scriptableObject(instance);
  // Without a scriptable object the result stays a default ScriptResult.
  if (object == nullptr) return result;
  // Success and the value both mirror existence, so a missing method reads as a not-available
  // result rather than as false.
  result.exists = BrowserCalls::hasMethod(&instance.npp_, object, internString(method));
  result.ok = result.exists;
  result.value = ScriptValue::boolean(result.exists);
  return result;
}

ScriptValue Browser::takeResult(NPVariant &variant, const std::string &what) {
  ScriptValue value;
  value.type = variant.type;
  // The result is copied out; only a string is released, and only when the browser allocated it.
  switch (variant.type) {
    case NPVariantType_Bool: value.boolValue = variant.value.boolValue; break;
    case NPVariantType_Int32: value.intValue = variant.value.intValue; break;
    case NPVariantType_Double: value.doubleValue = variant.value.doubleValue; break;
    case NPVariantType_String: {
      const NPString &s = variant.value.stringValue;
      if (s.UTF8Characters == nullptr) {
        // Null characters with a zero length count as an empty string and are not an error.
        if (s.UTF8Length != 0) noteError(what + ": a string result without characters");
        break;
      }
      value.stringValue.assign(s.UTF8Characters, s.UTF8Length);
      if (allocations_.count(const_cast<NPUTF8 *>(s.UTF8Characters)) == 0) {
        // Not the browser's to free.
        noteError(what + ": a string result not allocated with NPN_MemAlloc");
        break;
      }
      BrowserCalls::releaseVariantValue(&variant);
      break;
    }
    case NPVariantType_Void:
    case NPVariantType_Null:
      break;
    // Object results also land here and are noted as an unknown type.
    default:
      noteError(what + ": a result of unknown type " +
                std::to_string(static_cast<int>(variant.type)));
      break;
  }
  return value;
}

NPObject *Browser::scriptMember(Instance &instance, const std::string &name, bool isProperty,
                                NPIdentifier *id, ScriptResult *result) {
  NPObject *object = scriptableObject(instance);
  if (object == nullptr) return nullptr;
  *id = internString(name);
  // The member is checked first, so a missing member never reaches invoke or the property
  // callbacks. A class without hasMethod or hasProperty makes every member count as missing.
  result->exists = isProperty ? BrowserCalls::hasProperty(&instance.npp_, object, *id)
                              : BrowserCalls::hasMethod(&instance.npp_, object, *id);
  return result->exists ? object : nullptr;
}

ScriptResult Browser::invoke(Instance &instance, const std::string &method,
                             const std::vector<ScriptValue> &args) {
  ScriptResult result;
  NPIdentifier id = nullptr;
  NPObject *object = scriptMember(instance, method, false, &id, &result);
  if (object == nullptr) return result;
  std::vector<NPVariant> variants = toVariants(args);
  NPVariant out;
  // The result starts as void, so a plug-in that succeeds without setting it yields undefined.
  NPVariantSetVoid(&out);
  result.ok = BrowserCalls::invoke(&instance.npp_, object, id, variants.data(),
                                   static_cast<uint32_t>(variants.size()), &out);
  if (result.ok) result.value = takeResult(out, method);
  return result;
}

ScriptResult Browser::getProperty(Instance &instance, const std::string &property) {
  ScriptResult result;
  NPIdentifier id = nullptr;
  NPObject *object = scriptMember(instance, property, true, &id, &result);
  if (object == nullptr) return result;
  NPVariant out;
  NPVariantSetVoid(&out);
  result.ok = BrowserCalls::getProperty(&instance.npp_, object, id, &out);
  if (result.ok) result.value = takeResult(out, property);
  return result;
}

ScriptResult Browser::setProperty(Instance &instance, const std::string &property,
                                  const ScriptValue &value) {
  ScriptResult result;
  NPIdentifier id = nullptr;
  NPObject *object = scriptMember(instance, property, true, &id, &result);
  if (object == nullptr) return result;
  std::vector<NPVariant> variants = toVariants({value});
  result.ok = BrowserCalls::setProperty(&instance.npp_, object, id, &variants[0]);
  // The value reports whether the plug-in accepted the assignment.
  result.value = ScriptValue::boolean(result.ok);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Objects and memory

uint32_t Browser::referenceCount(NPObject *object) const {
  auto found = objects_.find(object);
  // 0 for an object the browser never made or has already released.
  return found == objects_.end() ? 0 : found->second;
}

size_t Browser::liveAllocationBytes() const {
  size_t total = 0;
  // Sums the recorded sizes of the blocks not yet freed; zero-size requests count as 0, although
  // each took one byte.
  for (const auto &entry : allocations_) total += entry.second;
  return total;
}

}  // namespace npbrowser
