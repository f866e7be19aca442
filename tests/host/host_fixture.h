// A browser with the plug-in's test library loaded, for end-to-end tests; every test ends by
// tearing the page down and checking that the plug-in left nothing behind (browser memory,
// script objects, input-core handles, timers on the run loop, secure event input) and made no
// call the browser had to reject. The browser and the plug-in share one platform layer, so
// the test sees the plug-in's run loop, keyboard and cursor as the browser does.
#ifndef VESK_TESTS_HOST_FIXTURE_H
#define VESK_TESTS_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/BrowserHost.h"
#include "host/PageServer.h"
#include "platform/cursor.h"
#include "platform/input_source.h"
#include "platform/run_loop.h"
#include "platform/secure_input.h"
#include "plugin/NomerisCtlTestHook.h"

namespace npbrowser_test {

using npbrowser::Browser;
using npbrowser::BrowserOptions;
using npbrowser::Instance;
using npbrowser::KeyStroke;
using npbrowser::PageScript;
using npbrowser::ScriptResult;
using npbrowser::ScriptValue;
using npbrowser::textOf;
using npbrowser::WipedBuffer;
using Parameters = std::vector<std::pair<std::string, std::string>>;

inline const char *const kPluginLibrary = VESK_PLUGIN_LIBRARY;
inline const char *const kPluginTestLibrary = VESK_PLUGIN_TEST_LIBRARY;

// The character-classification locale of the process for one test ("C": a host that never
// called setlocale).
class ScopedCtypeLocale {
 public:
  explicit ScopedCtypeLocale(const char *name) {
    const char *old = std::setlocale(LC_CTYPE, nullptr);
    saved_ = old ? old : "C";
    ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~ScopedCtypeLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plug-in opens its log from a fixed path or from this variable: keep tests quiet.
    unsetenv("ZLOG_CONF_PATH");
    // A machine as the user left it: the manual clock at 0, secure event input off, the US
    // layout selected, the arrow cursor.
    platform::RunLoop::main().reset();
    platform::resetSecureEventInput();
    platform::setUpUSLayoutSelected();
    platform::resetCursor();
    start(BrowserOptions{});
  }

  void TearDown() override { finish(); }

  // A new browser (the old one is torn down and checked first) with the library loaded.
  void start(const BrowserOptions &options, const char *library = kPluginTestLibrary) {
    finish();
    browser_ = std::make_unique<Browser>(options);
    std::string error;
    loaded_ = browser_->load(library, &error);
    loadError_ = error;
    liveHandleCount_ = reinterpret_cast<decltype(&NomerisCtlTestHook_LiveHandleCount)>(
        browser_->library() ? browser_->library()->symbol("NomerisCtlTestHook_LiveHandleCount")
                            : nullptr);
    clientRandomHook_ = reinterpret_cast<decltype(&NomerisCtlTestHook_ClientRandom)>(
        browser_->library() ? browser_->library()->symbol("NomerisCtlTestHook_ClientRandom")
                            : nullptr);
  }

  // Ends every instance, shuts the plug-in down and checks that nothing is left.
  void finish() {
    if (!browser_) return;
    for (const auto &instance : browser_->instances()) {
      if (instance->isLive()) {
        EXPECT_EQ(browser_->destroy(*instance), NPERR_NO_ERROR);
      }
    }
    browser_->shutdown();
    EXPECT_EQ(browser_->liveAllocationCount(), 0u) << "NPN_MemAlloc blocks never freed";
    EXPECT_EQ(browser_->liveObjectCount(), 0u) << "script objects never deallocated";
    EXPECT_TRUE(browser_->protocolErrors().empty())
        << "first problem: " << browser_->protocolErrors().front();
    if (liveHandleCount_) {
      EXPECT_EQ(liveHandleCount_(), 0) << "input-core handles left";
    }
    EXPECT_EQ(platform::RunLoop::main().timerCount(), 0u) << "timers left on the run loop";
    EXPECT_EQ(platform::secureEventInputCount(), 0) << "secure event input left enabled";
    browser_.reset();
    liveHandleCount_ = nullptr;
    clientRandomHook_ = nullptr;
  }

  Browser &browser() { return *browser_; }

  Instance &embed(const Parameters &parameters, uint32_t width = 200, uint32_t height = 30) {
    return browser_->embed(parameters, width, height);
  }

  int liveHandles() { return liveHandleCount_ ? liveHandleCount_() : -1; }

  // The box's plain client random, read white-box through the test library.
  bool clientRandomOf(Instance &box, WipedBuffer<> *random) {
    WipedBuffer out(npbrowser::kRandomSize);
    if (!clientRandomHook_ || clientRandomHook_(box.npp(), out.get()) != 1) return false;
    *random = std::move(out);
    return true;
  }

  int32_t inputLength(Instance &box) {
    const ScriptResult r = browser_->invoke(box, "GetInputLength");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value.type, NPVariantType_Int32);
    return r.value.intValue;
  }

  // The function calls the box made into the page, as "name('id', n)" texts.
  static std::vector<std::string> calls(const Instance &box) {
    std::vector<std::string> out;
    for (const PageScript &script : box.functionCalls()) out.push_back(script.describe());
    return out;
  }

  std::unique_ptr<Browser> browser_;
  bool loaded_ = false;
  std::string loadError_;
  decltype(&NomerisCtlTestHook_LiveHandleCount) liveHandleCount_ = nullptr;
  decltype(&NomerisCtlTestHook_ClientRandom) clientRandomHook_ = nullptr;
};

}  // namespace npbrowser_test

#endif  // VESK_TESTS_HOST_FIXTURE_H
