// A test bench for the edit control: a fake browser table that records the "javascript:"
// URLs and the redraw requests it is asked for, an instance record with a window, the
// platform's manual run loop, secure event input and input sources reset for each test, and
// helpers that build the browser's events.
#ifndef VESK_TESTS_PLUGIN_NOMERIS_CTL_FIXTURE_H
#define VESK_TESTS_PLUGIN_NOMERIS_CTL_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "BrowserCalls.h"
#include "NomerisCtlHandle.h"
#include "cocoa_events.h"
#include "platform/cursor.h"
#include "platform/graphics.h"
#include "platform/input_source.h"
#include "platform/run_loop.h"
#include "platform/secure_input.h"

// What the fake browser was asked to do.
struct BrowserLog {
  std::vector<std::string> urls;     // get-URL requests, in order
  std::vector<std::string> targets;  // their window targets
  std::vector<NPP> urlInstances;
  std::vector<NPRect> invalidated;  // redraw requests
  void clear() { *this = BrowserLog(); }
};

inline BrowserLog &browserLog() {
  static BrowserLog log;
  return log;
}

inline NPNetscapeFuncs &fakeBrowserTable() {
  static NPNetscapeFuncs table = [] {
    NPNetscapeFuncs t{};
    t.size = sizeof(NPNetscapeFuncs);
    t.version = 27;
    t.geturl = [](NPP instance, const char *url, const char *window) -> NPError {
      browserLog().urls.push_back(url ? url : "");
      browserLog().targets.push_back(window ? window : "");
      browserLog().urlInstances.push_back(instance);
      return NPERR_NO_ERROR;
    };
    t.invalidaterect = [](NPP, NPRect *rect) { browserLog().invalidated.push_back(*rect); };
    return t;
  }();
  return table;
}

using Params = std::vector<std::pair<std::string, std::string>>;

class NomerisCtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::main().reset();
    platform::resetSecureEventInput();
    platform::setUpUSLayoutSelected();
    platform::resetCursor();
    browserLog().clear();
    savedBrowser_ = browser;
    browser = &fakeBrowserTable();
    record_.npp = &npp_;
    record_.window.width = 100;
    record_.window.height = 20;
  }

  void TearDown() override {
    controls_.clear();
    platform::RunLoop::main().reset();
    platform::resetSecureEventInput();
    browser = savedBrowser_;
  }

  // A control on this test's instance record with the page parameters given; it lives until
  // the end of the test.
  NomerisCtlHandle *makeControl(const Params &params = {}, PluginInstance *record = nullptr) {
    NomerisCtlHandle *control =
        NomerisCtlHandle::initWithNomerisCtlPluginHandle(nullptr, record ? record : &record_);
    if (control == nullptr) return nullptr;
    controls_.push_back(platform::Ref<NomerisCtlHandle>::adopt(control));
    applyParameters(control, params);
    return control;
  }

  static void applyParameters(NomerisCtlHandle *control, const Params &params) {
    std::vector<char *> names, values;
    for (const auto &p : params) {
      names.push_back(const_cast<char *>(p.first.c_str()));
      values.push_back(const_cast<char *>(p.second.c_str()));
    }
    control->setNomerisParameters(static_cast<int32_t>(params.size()), names.data(), values.data());
  }

  // Drops the test's reference to control (it ends unless something else holds it).
  void releaseControl(NomerisCtlHandle *control) {
    for (auto it = controls_.begin(); it != controls_.end(); ++it)
      if (it->get() == control) {
        controls_.erase(it);
        return;
      }
  }

  static int16_t focus(NomerisCtlHandle *control, bool hasFocus) {
    NPCocoaEvent event = focusEvent(hasFocus);
    return control->handlePluginCocoaEvent(&event);
  }

  // Key down and, unless held, key up of one key.
  static void press(NomerisCtlHandle *control, uint16_t keyCode, const std::string &utf8,
                    uint32_t modifiers = 0, bool release = true) {
    const platform::String text = platform::String::fromUTF8(utf8).value();
    NPCocoaEvent down = keyEvent(NPCocoaEventKeyDown, keyCode, &text, modifiers);
    control->handlePluginCocoaEvent(&down);
    if (!release) return;
    NPCocoaEvent up = keyEvent(NPCocoaEventKeyUp, keyCode, &text, modifiers);
    control->handlePluginCocoaEvent(&up);
  }

  // Types ASCII text with the "A" key's code (the filter looks at the code's group only).
  static void typeText(NomerisCtlHandle *control, const std::string &ascii) {
    for (char c : ascii) press(control, 0, std::string(1, c));
  }

  static constexpr uint16_t kDeleteKey = 51;
  static void pressDelete(NomerisCtlHandle *control) { press(control, kDeleteKey, "\x7f"); }

  // The calls of one draw event.
  static std::vector<platform::DrawCall> draw(NomerisCtlHandle *control) {
    platform::RecordingContext context;
    NPCocoaEvent event{};
    event.type = NPCocoaEventDrawRect;
    event.data.draw.context = &context;
    control->handlePluginCocoaEvent(&event);
    return context.calls();
  }

  static bool drawsCaret(NomerisCtlHandle *control) {
    for (const auto &call : draw(control))
      if (call.op == platform::DrawCall::Op::StrokePath) return true;
    return false;
  }

  NPP_t npp_{};
  PluginInstance record_{};
  std::vector<platform::Ref<NomerisCtlHandle>> controls_;

 private:
  NPNetscapeFuncs *savedBrowser_ = nullptr;
};

#endif  // VESK_TESTS_PLUGIN_NOMERIS_CTL_FIXTURE_H
