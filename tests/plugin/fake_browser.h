// A fake browser for driving the plug-in's entry points: a complete function table that
// answers the capability queries as a test sets them, records set-value calls and
// "javascript:" URLs, keeps objects' reference counts and calls deallocate at zero, interns
// identifiers for the whole process, and tracks the memory the plug-in takes from it, so that
// leaks and double frees show. PluginTest is a fixture on it: logging captured, the browser
// table handed over, the plug-in's function table fetched, and at the end every instance
// destroyed, every browser reference released and nothing left alive.
#ifndef VESK_TESTS_PLUGIN_FAKE_BROWSER_H
#define VESK_TESTS_PLUGIN_FAKE_BROWSER_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BrowserCalls.h"
#include "GlobalData.h"
#include "NomerisCtlPluginHandle.h"
#include "cocoa_events.h"
#include "log_capture.h"
#include "npNomerisCtl.h"
#include "platform/bundle.h"
#include "platform/input_source.h"
#include "platform/run_loop.h"
#include "platform/secure_input.h"
#include "platform/text.h"

namespace fake_browser {

struct State {
  bool supportsCoreGraphics = true;
  bool supportsCocoa = true;
  NPError getValueError = NPERR_NO_ERROR;  // returned by every get-value call when not 0
  bool createObjectFails = false;
  bool memAllocFails = false;
  std::vector<std::pair<int32_t, intptr_t>> setValues;  // (variable, value) of set-value
  std::vector<std::string> urls;                        // get-URL requests
  std::function<void(const std::string &)> onURL;       // run after recording a URL
  std::map<void *, uint32_t> allocations;               // live NPN_MemAlloc blocks
  int liveObjects = 0;                                  // created and not yet deallocated
};

inline State &state() {
  static State s;
  return s;
}

// The process-wide identifier of name: the same pointer for the same name, always.
inline NPIdentifier identifier(const std::string &name) {
  static std::map<std::string, std::unique_ptr<std::string>> interned;
  auto &slot = interned[name];
  if (!slot) slot = std::make_unique<std::string>(name);
  return slot.get();
}

inline NPNetscapeFuncs &table() {
  static NPNetscapeFuncs t = [] {
    NPNetscapeFuncs f{};
    f.size = sizeof(NPNetscapeFuncs);
    f.version = 27;
    f.getvalue = [](NPP, NPNVariable variable, void *value) -> NPError {
      if (state().getValueError != NPERR_NO_ERROR) return state().getValueError;
      if (variable == NPNVsupportsCoreGraphicsBool) {
        *static_cast<NPBool *>(value) = state().supportsCoreGraphics;
      } else if (variable == NPNVsupportsCocoaBool) {
        *static_cast<NPBool *>(value) = state().supportsCocoa;
      } else {
        return NPERR_GENERIC_ERROR;
      }
      return NPERR_NO_ERROR;
    };
    f.setvalue = [](NPP, NPPVariable variable, void *value) -> NPError {
      state().setValues.emplace_back(variable, reinterpret_cast<intptr_t>(value));
      return NPERR_NO_ERROR;
    };
    f.createobject = [](NPP npp, NPClass *aClass) -> NPObject * {
      if (state().createObjectFails) return nullptr;
      NPObject *object = aClass->allocate(npp, aClass);
      if (object == nullptr) return nullptr;
      object->_class = aClass;
      object->referenceCount = 1;
      ++state().liveObjects;
      return object;
    };
    f.retainobject = [](NPObject *object) -> NPObject * {
      ++object->referenceCount;
      return object;
    };
    f.releaseobject = [](NPObject *object) {
      if (--object->referenceCount != 0) return;
      --state().liveObjects;
      object->_class->deallocate(object);
    };
    f.getstringidentifiers = [](const NPUTF8 **names, int32_t count, NPIdentifier *ids) {
      for (int32_t k = 0; k < count; ++k) ids[k] = identifier(names[k]);
    };
    f.getstringidentifier = [](const NPUTF8 *name) { return identifier(name); };
    f.memalloc = [](uint32_t size) -> void * {
      if (state().memAllocFails) return nullptr;
      void *block = std::malloc(size == 0 ? 1 : size);
      state().allocations[block] = size;
      return block;
    };
    f.memfree = [](void *block) {
      EXPECT_EQ(state().allocations.erase(block), 1u) << "freeing memory the browser never gave";
      std::free(block);
    };
    f.releasevariantvalue = [](NPVariant *variant) {
      if (variant->type == NPVariantType_String)
        table().memfree(const_cast<NPUTF8 *>(variant->value.stringValue.UTF8Characters));
      NPVariantSetVoid(variant);
    };
    f.geturl = [](NPP, const char *url, const char *) -> NPError {
      state().urls.push_back(url);
      if (state().onURL) state().onURL(url);
      return NPERR_NO_ERROR;
    };
    f.invalidaterect = [](NPP, NPRect *) {};
    return f;
  }();
  return t;
}

}  // namespace fake_browser

using PageParams = std::vector<std::pair<std::string, std::string>>;

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_.ok());
    fake_browser::state() = fake_browser::State();
    platform::RunLoop::main().reset();
    platform::resetSecureEventInput();
    platform::setUpUSLayoutSelected();
    platform::resetBundles();
    savedBrowser_ = browser;
    ASSERT_EQ(NP_Initialize(&fake_browser::table()), NPERR_NO_ERROR);
    funcs_.size = sizeof(funcs_);
    ASSERT_EQ(NP_GetEntryPoints(&funcs_), NPERR_NO_ERROR);
    handlesBefore_ = GetSIPHandleCounter();
  }

  void TearDown() override {
    fake_browser::state().onURL = nullptr;
    for (NPP_t *instance : instances_)
      if (instance->pdata != nullptr) funcs_.destroy(instance, nullptr);
    for (NPObject *object : references_) fake_browser::table().releaseobject(object);
    references_.clear();
    for (NPVariant &result : results_) fake_browser::table().releasevariantvalue(&result);
    EXPECT_EQ(fake_browser::state().liveObjects, 0) << "scriptable objects left alive";
    EXPECT_TRUE(fake_browser::state().allocations.empty()) << "browser memory not given back";
    EXPECT_EQ(GetSIPHandleCounter(), handlesBefore_) << "input-core handles left alive";
    platform::RunLoop::main().reset();
    platform::resetSecureEventInput();
    platform::resetBundles();
    browser = savedBrowser_;
  }

  // A further instance handle, living as long as the test.
  NPP_t *freshInstance() { return &moreInstances_.emplace_back(); }

  // Creates an instance through the plug-in table with the page parameters given; it is
  // destroyed at the end of the test unless the test destroys it.
  NPError newInstance(NPP_t *instance, const PageParams &params = {}) {
    std::vector<char *> names, values;
    for (const auto &p : params) {
      names.push_back(const_cast<char *>(p.first.c_str()));
      values.push_back(const_cast<char *>(p.second.c_str()));
    }
    instances_.push_back(instance);
    return funcs_.newp(const_cast<char *>(NOMERIS_CTL_MIME_TYPE), instance, 1,
                       static_cast<int16_t>(params.size()), names.data(), values.data(), nullptr);
  }

  // The instance's scriptable object, as the page gets it (the page's reference is released
  // at the end of the test).
  NPObject *scriptable(NPP_t *instance) {
    NPObject *object = nullptr;
    if (funcs_.getvalue(instance, NPPVpluginScriptableNPObject, &object) != NPERR_NO_ERROR)
      return nullptr;
    references_.push_back(object);
    return object;
  }

  // A page with one box made with params, and its scriptable object.
  NPObject *embed(const PageParams &params = {}) {
    if (newInstance(&npp_, params) != NPERR_NO_ERROR) return nullptr;
    return scriptable(&npp_);
  }

  // Calls a method; the result (kept until the end of the test) through *out.
  bool invoke(NPObject *object, const std::string &method, std::vector<NPVariant> args = {},
              NPVariant *out = nullptr) {
    NPVariant result;
    NPVariantSetVoid(&result);
    const bool ok = object->_class->invoke(object, fake_browser::identifier(method), args.data(),
                                           static_cast<uint32_t>(args.size()), &result);
    results_.push_back(result);
    if (out != nullptr) *out = result;
    return ok;
  }

  // A method's Int32 or Bool result as a number; -1000 when the call failed or gave another
  // type.
  int64_t call(NPObject *object, const std::string &method) {
    NPVariant result;
    if (!invoke(object, method, {}, &result)) return -1000;
    if (result.type == NPVariantType_Int32) return result.value.intValue;
    if (result.type == NPVariantType_Bool) return result.value.boolValue ? 1 : 0;
    return -1000;
  }

  // A method's String result; nothing when the call failed or gave another type.
  std::optional<std::string> callText(NPObject *object, const std::string &method) {
    NPVariant result;
    if (!invoke(object, method, {}, &result) || result.type != NPVariantType_String)
      return std::nullopt;
    return std::string(result.value.stringValue.UTF8Characters,
                       result.value.stringValue.UTF8Length);
  }

  std::optional<int32_t> property(NPObject *object, const std::string &name) {
    NPVariant result;
    NPVariantSetVoid(&result);
    if (!object->_class->getProperty(object, fake_browser::identifier(name), &result) ||
        result.type != NPVariantType_Int32)
      return std::nullopt;
    return result.value.intValue;
  }

  int16_t sendEvent(NPP_t *instance, NPCocoaEvent event) { return funcs_.event(instance, &event); }

  void focus(NPP_t *instance) { sendEvent(instance, focusEvent(true)); }

  // Key down and key up of ASCII text, one key per character (key code of the "A" key).
  void type(NPP_t *instance, const std::string &ascii) {
    for (char c : ascii) {
      const platform::String text = platform::String::fromUTF8(std::string(1, c)).value();
      for (NPCocoaEventType kind : {NPCocoaEventKeyDown, NPCocoaEventKeyUp})
        sendEvent(instance, keyEvent(kind, 0, &text));
    }
  }

  // Releases the page's references now (as a page dropping the object would).
  void releaseReferences() {
    for (NPObject *object : references_) fake_browser::table().releaseobject(object);
    references_.clear();
  }

  LogCapture log_;
  NPPluginFuncs funcs_{};
  NPP_t npp_{};
  std::vector<NPP_t *> instances_;  // npp_ and those of freshInstance
  std::list<NPP_t> moreInstances_;
  std::vector<NPObject *> references_;
  std::vector<NPVariant> results_;
  int handlesBefore_ = 0;

 private:
  NPNetscapeFuncs *savedBrowser_ = nullptr;
};

#endif  // VESK_TESTS_PLUGIN_FAKE_BROWSER_H
