// The browser side of the plug-in interface, for one process: loads a plug-in library with
// dlopen, hands it a complete browser function table, creates instances with page
// parameters, delivers window, focus, key, mouse and draw events, keeps scriptable objects'
// reference counts, interns identifiers, tracks the memory it hands out, records every URL
// the plug-in asks for (recognising the page scripts among them), and calls the scriptable
// object's methods and properties the way page script would.
//
// Everything runs on one thread, the "plug-in thread". The plug-in's browser calls carry no
// browser pointer, so at most one Browser exists at a time (the current one); the function
// table and the identifiers live for the whole process, as a browser's do, because the
// plug-in keeps pointers to both for as long as it is loaded.
#ifndef VESK_HOST_BROWSER_HOST_H
#define VESK_HOST_BROWSER_HOST_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PageScript.h"
#include "platform/cairo_context.h"
#include "platform/npapi.h"

namespace npbrowser {

// The MIME type the plug-in registers and the host embeds.
inline constexpr char kPluginMimeType[] = "application/npNomerisCtl.MAC.Quarnel";

// What the browser leaves in the plug-in function table's javaClass field, which the plug-in
// does not use, before NP_GetEntryPoints (the plug-in must not touch it).
inline constexpr char kUnusedFieldMarker[] = "unused";

// The plug-in's exported entry points.
using NP_InitializeFunc = NPError (*)(NPNetscapeFuncs *);
using NP_GetEntryPointsFunc = NPError (*)(NPPluginFuncs *);
using NP_ShutdownFunc = NPError (*)();
using NPP_GetMIMEDescriptionFunc = const char *(*)();

// A loaded plug-in library. It stays mapped for the life of the process (RTLD_NODELETE): the
// plug-in keeps the browser's table and identifiers, and a browser may start again.
class PluginLibrary {
 public:
  // open loads the library at path (now, locally, never unloaded) and looks up the four entry
  // points. Null with a message in *error when the library or an entry point is missing.
  static std::unique_ptr<PluginLibrary> open(const std::string &path, std::string *error);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary &) = delete;
  PluginLibrary &operator=(const PluginLibrary &) = delete;

  const std::string &path() const { return path_; }
  // Any exported symbol, null when absent (for optional test hooks).
  void *symbol(const char *name) const;

  NP_InitializeFunc initialize = nullptr;
  NP_GetEntryPointsFunc getEntryPoints = nullptr;
  NP_ShutdownFunc shutdown = nullptr;
  NPP_GetMIMEDescriptionFunc getMIMEDescription = nullptr;

 private:
  PluginLibrary() = default;
  void *handle_ = nullptr;
  std::string path_;
};

// A script value as page script sees it; strings are copied out of the plug-in's buffer.
struct ScriptValue {
  NPVariantType type = NPVariantType_Void;
  bool boolValue = false;
  int32_t intValue = 0;
  double doubleValue = 0;
  std::string stringValue;

  static ScriptValue null();
  static ScriptValue boolean(bool value);
  static ScriptValue int32(int32_t value);
  static ScriptValue string(std::string value);

  bool isString() const { return type == NPVariantType_String; }
  // Script-like text: undefined, null, true, 42, "text".
  std::string describe() const;
};

// The outcome of a method call or property read from page script.
struct ScriptResult {
  bool exists = false;  // the object reported the method or property (has-method/property)
  bool ok = false;      // the call returned true (script sees an exception otherwise)
  ScriptValue value;    // the result when ok
  // "true", "false (call failed)", "no such method"... for printing.
  std::string describe() const;
};

// How the browser presents itself to the plug-in.
struct BrowserOptions {
  // The function table's version field: major in the high byte, minor in the low byte.
  uint16_t tableVersion = 27;
  // The function table's size field; 0 means the full table.
  uint16_t tableSize = 0;
  // The plug-in function table's size field handed to NP_GetEntryPoints; 0 means full.
  uint16_t pluginTableSize = 0;
  // Answers to the drawing-model and event-model queries (2001, 3001).
  bool supportsCoreGraphics = true;
  bool supportsCocoa = true;
  // Whether page script drops its references to an instance's scriptable object before
  // the browser destroys the instance (true) or afterwards, as a later garbage collection
  // would (false).
  bool releaseScriptObjectsBeforeDestroy = false;
};

class Browser;

// One URL request made by the plug-in.
struct URLRequest {
  std::string function;  // "GetURL", "GetURLNotify", "PostURL", "PostURLNotify"
  std::string url;
  std::string target;
  PageScript script;  // kind None unless the URL is "javascript:"
};

// One browser instance (an embedded box). Owned by the Browser; stays readable after it is
// destroyed.
class Instance {
 public:
  int number() const { return number_; }  // 1, 2, ... in order of embedding
  NPP npp() { return &npp_; }
  // The plug-in's answer to NPP_New.
  NPError newResult() const { return newResult_; }
  bool isLive() const { return live_; }
  // The page parameters, in the order given.
  const std::vector<std::pair<std::string, std::string>> &parameters() const {
    return parameters_;
  }
  uint32_t width() const { return window_.width; }
  uint32_t height() const { return window_.height; }
  bool hasFocus() const { return focused_; }

  // What the plug-in set with NPN_SetValue (variable -> value), and its queries.
  const std::map<int32_t, intptr_t> &pluginSettings() const { return settings_; }
  const std::vector<int32_t> &valueQueries() const { return queries_; }

  // Every URL the plug-in asked for, in order, and the page-script view of the javascript:
  // ones.
  const std::vector<URLRequest> &urlRequests() const { return urls_; }
  std::vector<PageScript> pageScripts() const;
  // The text-change calls among them (FunctionCall scripts), in order.
  std::vector<PageScript> functionCalls() const;
  void clearURLRequests() { urls_.clear(); }

  // Redraw requests (NPN_InvalidateRect) received, draw events delivered, and the last
  // rectangle asked for.
  int invalidationCount() const { return invalidations_; }
  int drawCount() const { return draws_; }
  NPRect lastInvalidRect() const { return lastInvalidRect_; }
  // The image of the last draw event (null before the first one).
  const platform::CairoContext *screen() const { return screen_.get(); }

 private:
  friend class Browser;
  friend struct BrowserCalls;
  Instance() = default;

  Browser *browser_ = nullptr;
  int number_ = 0;
  NPP_t npp_{};
  NPError newResult_ = NPERR_GENERIC_ERROR;
  bool live_ = false;
  bool focused_ = false;
  std::vector<std::pair<std::string, std::string>> parameters_;
  std::vector<char *> argn_, argv_;  // point into parameters_ while NPP_New runs
  NPWindow window_{};
  std::map<int32_t, intptr_t> settings_;
  std::vector<int32_t> queries_;
  std::vector<URLRequest> urls_;
  int invalidations_ = 0;
  int draws_ = 0;
  bool drawPending_ = false;
  NPRect lastInvalidRect_{};
  std::unique_ptr<platform::CairoContext> screen_;
  // The scriptable object as page script holds it (one reference), once obtained.
  NPObject *scriptObject_ = nullptr;
};

// One key: its virtual key code, the characters it yields and the modifier bits held
// (NPCocoaModifier...).
struct KeyStroke {
  uint16_t keyCode = 0;
  std::u16string characters;                 // what the key yields with its modifiers
  std::u16string charactersIgnoringModifiers;  // and without them
  uint32_t modifiers = 0;
};

class Browser {
 public:
  explicit Browser(BrowserOptions options = {});
  // Destroys every live instance, shuts the plug-in down and unloads it.
  ~Browser();
  Browser(const Browser &) = delete;
  Browser &operator=(const Browser &) = delete;

  // The Browser that receives the plug-in's calls now (null when none).
  static Browser *current();

  const BrowserOptions &options() const { return options_; }
  const NPNetscapeFuncs &functionTable() const;

  // ---- Loading ----

  // load opens the library, calls NP_Initialize with the function table and
  // NP_GetEntryPoints. True when both returned 0 and the plug-in filled new, destroy and
  // handle-event; otherwise *error says what failed (the library stays loaded so that the
  // results can be inspected).
  bool load(const std::string &path, std::string *error);
  bool isLoaded() const { return library_ != nullptr; }
  PluginLibrary *library() const { return library_.get(); }
  NPError initializeResult() const { return initializeResult_; }
  NPError entryPointsResult() const { return entryPointsResult_; }
  const NPPluginFuncs &pluginFunctions() const { return pluginFuncs_; }
  // NP_Shutdown, once; its result (0 when the plug-in was not loaded).
  NPError shutdown();

  // ---- Instances ----

  // embed creates an instance with the page parameters (name=value pairs, passed in this
  // order) and, when the plug-in accepts it, gives it a window of width x height. The
  // instance is returned in either case: newResult() tells.
  Instance &embed(const std::vector<std::pair<std::string, std::string>> &parameters,
                  uint32_t width = 200, uint32_t height = 30);
  // setWindow gives the instance a new window size (NPP_SetWindow); its result.
  NPError setWindow(Instance &instance, uint32_t width, uint32_t height);
  // destroy ends a live instance (NPP_Destroy) and drops the page's references to its
  // scriptable object; its result (or NPERR_INVALID_INSTANCE_ERROR when not live).
  NPError destroy(Instance &instance);
  const std::vector<std::unique_ptr<Instance>> &instances() const { return instances_; }
  // The instance that has keyboard focus, or null.
  Instance *focusedInstance() const;

  // ---- Events (each returns the plug-in's handled flag) ----

  // focus moves keyboard focus to the instance (the previously focused one loses it first);
  // blur takes it away.
  int16_t focus(Instance &instance);
  int16_t blur(Instance &instance);
  // Sends a focus event as it is, without the browser's bookkeeping of who has focus.
  int16_t sendFocusEvent(Instance &instance, bool hasFocus);
  int16_t keyDown(Instance &instance, const KeyStroke &key, bool isRepeat = false);
  int16_t keyUp(Instance &instance, const KeyStroke &key);
  // press sends key down then key up; the key-down result.
  int16_t press(Instance &instance, const KeyStroke &key);
  // type presses the key for each character of UTF-8 text (keyForCharacter); the number of
  // characters sent. False in *ok when the text is not valid UTF-8.
  size_t type(Instance &instance, const std::string &utf8, bool *ok = nullptr);
  int16_t mouse(Instance &instance, NPCocoaEventType type, double x = 1, double y = 1);
  // Any event record as it is (for event types the host has no helper for).
  int16_t sendEvent(Instance &instance, NPCocoaEvent &event);
  // draw delivers a draw event into context (the whole window).
  int16_t draw(Instance &instance, platform::DrawingContext &context);
  // render draws the instance into a fresh image of its window size and writes it as PNG.
  bool renderPNG(Instance &instance, const std::string &path);

  // ---- Time ----

  // runFor lets seconds pass on the main run loop, which the plug-in shares with the browser
  // (its caret timer runs there). Time passes in frames of kFrameSeconds at most, and the
  // redraws asked for in one frame are answered before the next, so every blink of a caret
  // is drawn.
  void runFor(double seconds);
  static constexpr double kFrameSeconds = 1.0 / 64;

  // ---- Page script ----

  // The instance's scriptable object (NPP_GetValue, variable 15), obtained once per
  // instance and kept by the page; null when the plug-in refuses.
  NPObject *scriptableObject(Instance &instance, NPError *error = nullptr);
  // invoke calls a method as page script would: has-method first, then invoke. String
  // results are copied and released with the browser's allocator.
  ScriptResult invoke(Instance &instance, const std::string &method,
                      const std::vector<ScriptValue> &args = {});
  ScriptResult getProperty(Instance &instance, const std::string &property);
  ScriptResult setProperty(Instance &instance, const std::string &property,
                           const ScriptValue &value);
  ScriptResult hasMethod(Instance &instance, const std::string &method);

  // ---- Objects, identifiers and memory ----

  // Live objects created through NPN_CreateObject and their reference counts.
  size_t liveObjectCount() const { return objects_.size(); }
  uint32_t referenceCount(NPObject *object) const;
  int deallocatedObjectCount() const { return deallocated_; }
  // NPN_MemAlloc blocks not yet freed, and their total size.
  size_t liveAllocationCount() const { return allocations_.size(); }
  size_t liveAllocationBytes() const;
  int allocationCount() const { return allocationsMade_; }
  // While set, NPN_MemAlloc returns null (a browser out of memory).
  void setMemAllocFails(bool fails) { memAllocFails_ = fails; }
  // Problems the browser noticed in the plug-in's calls (a free of memory it did not hand
  // out, a release of an unknown object, a string result not from its allocator...).
  const std::vector<std::string> &protocolErrors() const { return protocolErrors_; }

  // The identifier for a string (interned for the life of the process).
  static NPIdentifier stringIdentifier(const std::string &name);

  // Called for each URL the plug-in asks for (after it is recorded).
  std::function<void(Instance &, const URLRequest &)> onURLRequest;
  // Called for each draw event the browser delivered to answer a redraw request, with the
  // image drawn (which also becomes the instance's screen).
  std::function<void(Instance &, const platform::CairoContext &)> onDraw;

 private:
  friend struct BrowserCalls;
  struct CallGuard;

  Instance *instanceOf(NPP npp) const;
  void noteError(std::string text);
  // Runs what waits for the outermost call into the plug-in to return: queued asynchronous
  // calls, then draw events for the redraws asked for.
  void afterOutermostCall();
  int16_t deliver(Instance &instance, NPCocoaEvent &event);
  void dropScriptObject(Instance &instance);
  // Page script's first step with a method (isProperty false) or property: the instance's
  // scriptable object and the name's identifier in *id, when the object has that name
  // (result->exists); null otherwise.
  NPObject *scriptMember(Instance &instance, const std::string &name, bool isProperty,
                         NPIdentifier *id, ScriptResult *result);
  // Copies a result the plug-in wrote and releases it as the browser does; what names the
  // method or property for error notes.
  ScriptValue takeResult(NPVariant &variant, const std::string &what);

  BrowserOptions options_;
  std::unique_ptr<PluginLibrary> library_;
  NPPluginFuncs pluginFuncs_{};
  NPError initializeResult_ = NPERR_GENERIC_ERROR;
  NPError entryPointsResult_ = NPERR_GENERIC_ERROR;
  bool initialized_ = false;
  bool shutDown_ = false;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::map<NPObject *, uint32_t> objects_;
  int deallocated_ = 0;
  std::map<void *, uint32_t> allocations_;
  int allocationsMade_ = 0;
  bool memAllocFails_ = false;
  std::vector<std::string> protocolErrors_;
  int depth_ = 0;  // nesting of calls into the plug-in
  bool flushing_ = false;
  std::vector<std::pair<void (*)(void *), void *>> asyncCalls_;
};

// The key a US keyboard uses for one character: letters, digits and punctuation on their
// keys (Shift for upper case and shifted punctuation), space, and any other character as if
// typed with Option on the 'a' key.
KeyStroke keyForCharacter(char32_t character);
// A named key without text: "delete", "return", "tab", "space", "escape", "left", "right",
// "up", "down", "f1"; keyCode 0xFFFF when unknown.
KeyStroke namedKey(const std::string &name);
// The virtual key code of the Delete key.
inline constexpr uint16_t kKeyCodeDelete = 51;

}  // namespace npbrowser

#endif  // VESK_HOST_BROWSER_HOST_H
