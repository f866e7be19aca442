// The plug-in's entry points and instance life cycle, driven through the function tables as a
// browser drives them: table checks, refused instances that leave nothing behind, the
// scriptable object's hand-out and reference counts, destruction in every state, events and
// the stubs.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "../sipcore/fake_random.h"
#include "fake_browser.h"

namespace {

using fake_browser::state;
using fake_browser::table;

// The plug-in's function table as the browser sees it before the call: everything set to a
// recognisable value, so untouched fields show.
NPPluginFuncs sentinelFuncs(uint16_t size) {
  NPPluginFuncs funcs;
  std::memset(&funcs, 0xA5, sizeof(funcs));
  funcs.size = size;
  return funcs;
}

TEST(PluginEntryPoints, InitializeRefusesMissingOrShortTablesAndKeepsTheOldOne) {
  LogCapture log;
  NPNetscapeFuncs *const saved = browser;
  NPNetscapeFuncs good = table();
  NPNetscapeFuncs shortTable = table();
  // Ends just before release-object, the last browser function the plug-in calls.
  shortTable.size = offsetof(NPNetscapeFuncs, releaseobject);

  browser = &good;
  EXPECT_EQ(NP_Initialize(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(browser, &good);
  EXPECT_EQ(NP_Initialize(&shortTable), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(browser, &good);

  NPNetscapeFuncs other = table();
  EXPECT_EQ(NP_Initialize(&other), NPERR_NO_ERROR);
  EXPECT_EQ(browser, &other);
  EXPECT_EQ(NP_Initialize(&good), NPERR_NO_ERROR);  // again: fine, logging opened once
  EXPECT_EQ(browser, &good);
  EXPECT_EQ(NP_Shutdown(), NPERR_NO_ERROR);
  EXPECT_STREQ(NPP_GetMIMEDescription(), "application/npNomerisCtl.MAC.Quarnel");
  EXPECT_NE(log.Text().find("NP_Initialize\n"), std::string::npos);
  EXPECT_NE(log.Text().find("NP_Shutdown\n"), std::string::npos);
  browser = saved;
}

TEST(PluginEntryPoints, GetEntryPointsFillsTheTableAndLeavesTheUnusedFieldsAlone) {
  EXPECT_EQ(NP_GetEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);

  // Too small for the set-value entry: nothing is written.
  NPPluginFuncs tooSmall = sentinelFuncs(offsetof(NPPluginFuncs, setvalue));
  const NPPluginFuncs before = tooSmall;
  EXPECT_EQ(NP_GetEntryPoints(&tooSmall), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(std::memcmp(&tooSmall, &before, sizeof(before)), 0);

  NPPluginFuncs funcs = sentinelFuncs(sizeof(NPPluginFuncs));
  const NPPluginFuncs untouched = funcs;
  ASSERT_EQ(NP_GetEntryPoints(&funcs), NPERR_NO_ERROR);
  EXPECT_EQ(funcs.version, 11);
  EXPECT_EQ(funcs.size, sizeof(NPPluginFuncs));
  EXPECT_EQ(funcs.newp, &NPP_New);
  EXPECT_EQ(funcs.destroy, &NPP_Destroy);
  EXPECT_EQ(funcs.setwindow, &NPP_SetWindow);
  EXPECT_EQ(funcs.newstream, &NPP_NewStream);
  EXPECT_EQ(funcs.destroystream, &NPP_DestroyStream);
  EXPECT_EQ(funcs.asfile, &NPP_StreamAsFile);
  EXPECT_EQ(funcs.writeready, &NPP_WriteReady);
  EXPECT_EQ(funcs.write, &NPP_Write);
  EXPECT_EQ(funcs.print, &NPP_Print);
  EXPECT_EQ(funcs.event, &NPP_HandleEvent);
  EXPECT_EQ(funcs.urlnotify, &NPP_URLNotify);
  EXPECT_EQ(funcs.getvalue, &NPP_GetValue);
  EXPECT_EQ(funcs.setvalue, &NPP_SetValue);
  // javaClass and every entry after set-value keep what the browser put there.
  EXPECT_EQ(funcs.javaClass, untouched.javaClass);
  const size_t tail = offsetof(NPPluginFuncs, gotfocus);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char *>(&funcs) + tail,
                        reinterpret_cast<const char *>(&untouched) + tail, sizeof(funcs) - tail),
            0);
}

// ---- Refused instances ----

struct Refusal {
  const char *name;
  bool coreGraphics;
  bool cocoa;
  NPError getValueError;
  bool createObjectFails;
  bool randomFails;  // the input core cannot make a handle
  NPError expected;
  const char *traceLine;
  size_t setValueCalls;  // the models already selected when refused
};

class RefusedInstance : public PluginTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedInstance, LeavesNothingBehind) {
  const Refusal &row = GetParam();
  state().supportsCoreGraphics = row.coreGraphics;
  state().supportsCocoa = row.cocoa;
  state().getValueError = row.getValueError;
  state().createObjectFails = row.createObjectFails;
  std::unique_ptr<FakeRandom> fakeRandom;
  if (row.randomFails) fakeRandom = std::make_unique<FakeRandom>(FakeRandom::Mode::kBytesFail);

  EXPECT_EQ(newInstance(&npp_, {{"MaxLength", "5"}}), row.expected);
  fakeRandom.reset();
  EXPECT_EQ(npp_.pdata, nullptr);
  EXPECT_EQ(state().liveObjects, 0);
  EXPECT_EQ(GetSIPHandleCounter(), handlesBefore_);
  EXPECT_EQ(state().setValues.size(), row.setValueCalls);
  EXPECT_NE(log_.Text().find(row.traceLine), std::string::npos) << log_.Text();

  // The page asking for the object of a refused instance gets an error, not a crash.
  NPObject *object = nullptr;
  EXPECT_EQ(funcs_.getvalue(&npp_, NPPVpluginScriptableNPObject, &object),
            NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(state().liveObjects, 0);
  // Events and destruction of the refused instance are harmless.
  EXPECT_EQ(sendEvent(&npp_, focusEvent(false)), 0);
  EXPECT_EQ(funcs_.destroy(&npp_, nullptr), NPERR_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(
    Browsers, RefusedInstance,
    ::testing::Values(
        Refusal{"NoCoreGraphics", false, true, NPERR_NO_ERROR, false, false,
                NPERR_INCOMPATIBLE_VERSION_ERROR,
                "NPP_New - CoreGraphics drawing model not supported, can't create a plugin "
                "instance. failed(0x00000008)\n",
                0},
        Refusal{"NoCocoa", true, false, NPERR_NO_ERROR, false, false,
                NPERR_INCOMPATIBLE_VERSION_ERROR,
                "NPP_New - Cocoa event model not supported, can't create a plugin instance. "
                "failed(0x00000008)\n",
                1},
        Refusal{"QueryFails", true, true, NPERR_GENERIC_ERROR, false, false,
                NPERR_INCOMPATIBLE_VERSION_ERROR,
                "NPP_New - CoreGraphics drawing model not supported", 0},
        Refusal{"NoObject", true, true, NPERR_NO_ERROR, true, false, NPERR_OUT_OF_MEMORY_ERROR,
                "NPP_New - createNomerisCtlPluginHandle failed(0x00000005)\n", 2},
        // A box without its input-core handle would swallow every key: not made at all.
        Refusal{"NoInputHandle", true, true, NPERR_NO_ERROR, false, true,
                NPERR_OUT_OF_MEMORY_ERROR,
                "NPP_New - createNomerisCtlPluginHandle failed(0x00000005)\n", 2}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

// ---- A working instance ----

TEST_F(PluginTest, NewSelectsTheModelsAppliesParametersAndHandsOutOneObject) {
  ASSERT_EQ(newInstance(&npp_, {{"MaxLength", "12"}, {"CipherType", "1"}}), NPERR_NO_ERROR);
  const std::vector<std::pair<int32_t, intptr_t>> models = {{NPPVpluginDrawingModel, 1},
                                                            {NPPVpluginEventModel, 1}};
  EXPECT_EQ(state().setValues, models);
  auto *record = static_cast<PluginInstance *>(npp_.pdata);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->npp, &npp_);
  ASSERT_NE(record->pluginHandle, nullptr);
  EXPECT_EQ(GetSIPHandleCounter(), handlesBefore_ + 1);
  for (const char *line : {"NPP_New\n", "NPP_New - malloc pluginInstance success\n",
                           "NPP_New - createNomerisCtlPluginHandle success\n",
                           "NPP_New - Init nomeris parameters. success\n"})
    EXPECT_NE(log_.Text().find(line), std::string::npos) << line;

  // Asked twice, the same object, one more reference each time.
  NPObject *first = scriptable(&npp_);
  NPObject *second = scriptable(&npp_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, &record->pluginHandle->header);
  EXPECT_EQ(first->referenceCount, 3u);
  EXPECT_EQ(property(first, "MaxLength"), 12);
  EXPECT_EQ(property(first, "CipherType"), 1);

  // Other variables, a missing out-pointer and a missing instance are refused.
  NPObject *none = nullptr;
  EXPECT_EQ(funcs_.getvalue(&npp_, static_cast<NPPVariable>(14), &none), NPERR_GENERIC_ERROR);
  EXPECT_EQ(funcs_.getvalue(&npp_, NPPVpluginScriptableNPObject, nullptr), NPERR_GENERIC_ERROR);
  log_.Clear();
  EXPECT_EQ(funcs_.getvalue(nullptr, NPPVpluginScriptableNPObject, &none),
            NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(log_.Text().find("NPP_GetValue"), std::string::npos);
  EXPECT_EQ(first->referenceCount, 3u);
}

TEST_F(PluginTest, ObjectOutlivesItsInstanceWhileThePageHoldsIt) {
  NPObject *object = embed({{"MaxLength", "7"}});
  ASSERT_NE(object, nullptr);
  focus(&npp_);
  type(&npp_, "ab");

  EXPECT_EQ(funcs_.destroy(&npp_, nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(npp_.pdata, nullptr);
  EXPECT_NE(log_.Text().find("NPP_Destroy releaseobject\n"), std::string::npos);
  // The page's reference keeps the object and its control (and so the value) alive.
  EXPECT_EQ(state().liveObjects, 1);
  EXPECT_EQ(object->referenceCount, 1u);
  EXPECT_EQ(call(object, "GetInputLength"), 2);
  EXPECT_EQ(property(object, "MaxLength"), 7);
  EXPECT_EQ(platform::RunLoop::main().timerCount(), 0u) << "caret timer still running";

  releaseReferences();
  EXPECT_EQ(state().liveObjects, 0);
  EXPECT_EQ(GetSIPHandleCounter(), handlesBefore_);
  EXPECT_NE(log_.Text().find("pluginNPObjectDeallocate\n"), std::string::npos);
}

TEST_F(PluginTest, DestroyInEveryState) {
  EXPECT_EQ(funcs_.destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  NPP_t bare{};
  EXPECT_EQ(funcs_.destroy(&bare, nullptr), NPERR_NO_ERROR);  // no record

  // A record without a scriptable object is freed (the leak check would see it otherwise).
  NPP_t lone{};
  lone.pdata = new PluginInstance{};
  static_cast<PluginInstance *>(lone.pdata)->npp = &lone;
  NPSavedData *saved = reinterpret_cast<NPSavedData *>(&lone);
  EXPECT_EQ(funcs_.destroy(&lone, &saved), NPERR_NO_ERROR);
  EXPECT_EQ(lone.pdata, nullptr);
  EXPECT_EQ(saved, nullptr);

  // Without the page holding it, destruction ends the object, the control and the handle.
  ASSERT_EQ(newInstance(&npp_), NPERR_NO_ERROR);
  EXPECT_EQ(state().liveObjects, 1);
  EXPECT_EQ(funcs_.destroy(&npp_, nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(state().liveObjects, 0);
  EXPECT_EQ(GetSIPHandleCounter(), handlesBefore_);
}

TEST_F(PluginTest, TwoInstancesAreIndependent) {
  NPP_t &other = *freshInstance();
  ASSERT_EQ(newInstance(&npp_, {{"MaxLength", "3"}}), NPERR_NO_ERROR);
  ASSERT_EQ(newInstance(&other, {{"MaxLength", "9"}}), NPERR_NO_ERROR);
  NPObject *a = scriptable(&npp_);
  NPObject *b = scriptable(&other);
  ASSERT_NE(a, b);
  focus(&npp_);
  type(&npp_, "abcde");  // the fourth and fifth keys are swallowed at the maximum
  focus(&other);
  type(&other, "xy");
  EXPECT_EQ(call(a, "GetInputLength"), 3);
  EXPECT_EQ(call(b, "GetInputLength"), 2);
  EXPECT_EQ(GetSIPHandleCounter(), handlesBefore_ + 2);
}

TEST_F(PluginTest, EventsReachTheControlOfALiveInstanceOnly) {
  EXPECT_EQ(funcs_.event(&npp_, nullptr), 0);  // no record yet
  NPObject *object = embed();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(funcs_.event(&npp_, nullptr), 0);
  EXPECT_EQ(funcs_.event(nullptr, nullptr), 0);
  NPCocoaEvent unknown{};
  unknown.type = static_cast<NPCocoaEventType>(15);
  EXPECT_EQ(sendEvent(&npp_, unknown), 0);

  focus(&npp_);
  type(&npp_, "pass");
  EXPECT_EQ(call(object, "GetInputLength"), 4);
}

TEST_F(PluginTest, SetWindowKeepsACopyOfTheWindowRecord) {
  NPWindow window{};
  EXPECT_EQ(funcs_.setwindow(nullptr, &window), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(funcs_.setwindow(&npp_, &window), NPERR_NO_ERROR);  // no record yet
  ASSERT_EQ(newInstance(&npp_), NPERR_NO_ERROR);
  window.x = 3;
  window.y = 4;
  window.width = 120;
  window.height = 24;
  window.clipRect = NPRect{1, 2, 24, 120};
  window.type = NPWindowTypeDrawable;
  EXPECT_EQ(funcs_.setwindow(&npp_, &window), NPERR_NO_ERROR);
  window.width = 999;  // a copy, not the browser's record
  const NPWindow &kept = static_cast<PluginInstance *>(npp_.pdata)->window;
  EXPECT_EQ(kept.width, 120u);
  EXPECT_EQ(kept.height, 24u);
  EXPECT_EQ(kept.x, 3);
  EXPECT_EQ(kept.clipRect.right, 120);
  EXPECT_EQ(kept.type, NPWindowTypeDrawable);
  EXPECT_EQ(funcs_.setwindow(&npp_, nullptr), NPERR_NO_ERROR);  // nothing changes
  EXPECT_EQ(kept.width, 120u);
}

TEST_F(PluginTest, StreamsPrintingAndSetValueAreStubs) {
  uint16_t streamType = 0;
  NPStream stream{};
  char data[8] = {};
  EXPECT_EQ(funcs_.newstream(&npp_, nullptr, &stream, 0, &streamType), NPERR_NO_ERROR);
  EXPECT_EQ(streamType, NP_ASFILEONLY);
  EXPECT_EQ(funcs_.destroystream(&npp_, &stream, 0), NPERR_NO_ERROR);
  EXPECT_EQ(funcs_.writeready(&npp_, &stream), -1);
  EXPECT_EQ(funcs_.write(&npp_, &stream, 0, 8, data), 8);
  funcs_.asfile(&npp_, &stream, "/nonexistent");
  funcs_.print(&npp_, nullptr);
  funcs_.urlnotify(&npp_, "javascript:x", 0, nullptr);
  EXPECT_EQ(funcs_.setvalue(nullptr, NPNVsupportsCocoaBool, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(funcs_.setvalue(&npp_, NPNVsupportsCocoaBool, nullptr), NPERR_NO_ERROR);
}

// The page ends the instance from inside a call that reaches it (a text-change callback that
// removes the box and drops the object): the control must outlive the call.
struct ReentrantEnd {
  const char *name;
  bool throughEvent;  // true: a key event; false: the "Clear" method
};

class EndedFromCallback : public PluginTest, public ::testing::WithParamInterface<ReentrantEnd> {};

TEST_P(EndedFromCallback, CallFinishesSafely) {
  NPObject *object = embed({{"id", "box"}, {"TextChangeCallBackFunc", "changed"}});
  ASSERT_NE(object, nullptr);
  focus(&npp_);
  type(&npp_, "ab");
  state().onURL = [this](const std::string &url) {
    if (url.rfind("javascript:changed(", 0) != 0) return;
    state().onURL = nullptr;
    funcs_.destroy(&npp_, nullptr);
    releaseReferences();
  };
  if (GetParam().throughEvent) {
    type(&npp_, "c");
  } else {
    EXPECT_EQ(call(object, "Clear"), 1);
  }
  EXPECT_EQ(npp_.pdata, nullptr);
  EXPECT_EQ(state().liveObjects, 0);
  EXPECT_EQ(GetSIPHandleCounter(), handlesBefore_);
}

INSTANTIATE_TEST_SUITE_P(Calls, EndedFromCallback,
                         ::testing::Values(ReentrantEnd{"KeyEvent", true},
                                           ReentrantEnd{"ClearMethod", false}),
                         [](const ::testing::TestParamInfo<ReentrantEnd> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
