// Loading the plug-in library, its entry points, refused instances, the scriptable object's
// properties and the page parameters, end to end through the browser host.
#include <cstddef>

#include "host_fixture.h"

namespace npbrowser_test {
namespace {

// The fixture's SetUp has already started a browser with the test library, so this test inspects
// the function table that load filled in and then shuts the plug-in down itself.
TEST_F(HostTest, LoadsAndFillsTheEntryPoints) {
  ASSERT_TRUE(loaded_) << loadError_;
  EXPECT_EQ(browser().initializeResult(), NPERR_NO_ERROR);
  EXPECT_EQ(browser().entryPointsResult(), NPERR_NO_ERROR);
  const NPPluginFuncs &f = browser().pluginFunctions();
  EXPECT_EQ(f.version, 11);
  EXPECT_EQ(f.size, sizeof(NPPluginFuncs));
  const void *entries[] = {
      reinterpret_cast<const void *>(f.newp),          reinterpret_cast<const void *>(f.destroy),
      reinterpret_cast<const void *>(f.setwindow),     reinterpret_cast<const void *>(f.newstream),
      reinterpret_cast<const void *>(f.destroystream), reinterpret_cast<const void *>(f.asfile),
      reinterpret_cast<const void *>(f.writeready),    reinterpret_cast<const void *>(f.write),
      reinterpret_cast<const void *>(f.print),         reinterpret_cast<const void *>(f.event),
      reinterpret_cast<const void *>(f.urlnotify),     reinterpret_cast<const void *>(f.getvalue),
      reinterpret_cast<const void *>(f.setvalue)};
  // The count comes from the array, so all thirteen pointers are checked; the index in the message
  // names the one that failed, e.g. entry 5 is asfile.
  for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i)
    EXPECT_NE(entries[i], nullptr) << "entry " << i;
  // The browser puts this marker in javaClass before the call, so equality shows the plug-in never
  // wrote that field.
  EXPECT_EQ(f.javaClass, static_cast<const void *>(npbrowser::kUnusedFieldMarker))
      << "the unused javaClass field must stay as the browser left it";
  EXPECT_STREQ(browser().library()->getMIMEDescription(), npbrowser::kPluginMimeType);
  EXPECT_EQ(browser().shutdown(), NPERR_NO_ERROR);
}

// The first browser from SetUp holds the test library, so its hook resolves; start() then checks
// and tears that browser down before loading the production library.
TEST_F(HostTest, OnlyTheTestLibraryExportsTheTestHooks) {
  EXPECT_NE(browser().library()->symbol("NomerisCtlTestHook_ClientRandom"), nullptr);
  start(BrowserOptions{}, kPluginLibrary);
  ASSERT_TRUE(loaded_) << loadError_;
  EXPECT_EQ(browser().library()->symbol("NomerisCtlTestHook_ClientRandom"), nullptr);
  // With neither hook exported, liveHandles() returns -1 in this build and finish() skips its
  // handle check.
  EXPECT_EQ(browser().library()->symbol("NomerisCtlTestHook_LiveHandleCount"), nullptr);
  // The toolkit inside stays inside.
  EXPECT_EQ(browser().library()->symbol("InitializeSIPHandle"), nullptr);
  EXPECT_EQ(browser().library()->symbol("Base64EncodeEx"), nullptr);

  // And the production library runs a box like the test build.
  Instance &box = embed({{"id", "pwd"}});
  // Typing "abc" and reading a length of 3 shows the production build's input path works end to
  // end.
  ASSERT_EQ(box.newResult(), NPERR_NO_ERROR);
  browser().focus(box);
  browser().type(box, "abc");
  EXPECT_EQ(inputLength(box), 3);
}

// Tables whose size field ends before what the plug-in uses are refused with 3, and a
// refused table leaves the plug-in without a browser.
TEST_F(HostTest, RefusesFunctionTablesTooSmallForTheirUse) {
  struct Case {
    const char *name;
    uint16_t browserTableSize;
    uint16_t pluginTableSize;
    NPError initialize;
    NPError entryPoints;
  };
  // offsetof gives the bytes before the named field, so a size of offsetof(geturl) covers only the
  // header, and offsetof(releaseobject) stops just before that entry.
  const Case cases[] = {
      {"browser table of its header only",
       static_cast<uint16_t>(offsetof(NPNetscapeFuncs, geturl)), 0,
       NPERR_INVALID_FUNCTABLE_ERROR, NPERR_GENERIC_ERROR},
      {"browser table ending before release-object",
       static_cast<uint16_t>(offsetof(NPNetscapeFuncs, releaseobject)), 0,
       NPERR_INVALID_FUNCTABLE_ERROR, NPERR_GENERIC_ERROR},
      {"plug-in table ending before set-value", 0,
       static_cast<uint16_t>(offsetof(NPPluginFuncs, setvalue)), NPERR_NO_ERROR,
       NPERR_INVALID_FUNCTABLE_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BrowserOptions options;
    options.tableSize = c.browserTableSize;
    options.pluginTableSize = c.pluginTableSize;
    start(options);
    // Every case fails to load, whether initialization or the entry-point call refused.
    EXPECT_FALSE(loaded_);
    EXPECT_EQ(browser().initializeResult(), c.initialize);
    // When initialization itself is refused, the entry-point result is not checked.
    if (c.initialize == NPERR_NO_ERROR) {
      EXPECT_EQ(browser().entryPointsResult(), c.entryPoints);
      // Nothing written into the short table.
      EXPECT_EQ(browser().pluginFunctions().version, 0);
      EXPECT_EQ(browser().pluginFunctions().newp, nullptr);
    }
  }
  // A full table afterwards works as usual.
  start(BrowserOptions{});
  ASSERT_TRUE(loaded_) << loadError_;
  Instance &box = embed({});
  EXPECT_EQ(box.newResult(), NPERR_NO_ERROR);
}

// A browser without CoreGraphics drawing or Cocoa events gets 8, and nothing is left: no
// record, no object, no memory, no input-core handle; the instance answers no query.
TEST_F(HostTest, RefusedInstancesLeaveNothingBehind) {
  // queries lists the browser values the plug-in asked for, in order; drawingModelSet tells
  // whether it set a drawing model before refusing.
  struct Case {
    const char *name;
    bool coreGraphics;
    bool cocoa;
    std::vector<int32_t> queries;
    bool drawingModelSet;
  };
  // Only when CoreGraphics is supported does the plug-in set the drawing model and go on to ask
  // about Cocoa; "neither" stops after the first query, so CoreGraphics is checked first.
  const Case cases[] = {
      {"no CoreGraphics", false, true, {NPNVsupportsCoreGraphicsBool}, false},
      {"no Cocoa events", true, false, {NPNVsupportsCoreGraphicsBool, NPNVsupportsCocoaBool}, true},
      {"neither", false, false, {NPNVsupportsCoreGraphicsBool}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BrowserOptions options;
    options.supportsCoreGraphics = c.coreGraphics;
    options.supportsCocoa = c.cocoa;
    start(options);
    ASSERT_TRUE(loaded_) << loadError_;
    Instance &box = embed({{"id", "pwd"}, {"MaxLength", "8"}});
    EXPECT_EQ(box.newResult(), NPERR_INCOMPATIBLE_VERSION_ERROR);
    // A null pdata means no per-instance record was attached to the NPP.
    EXPECT_EQ(box.npp()->pdata, nullptr);
    EXPECT_EQ(box.valueQueries(), c.queries);
    // The drawing model is chosen before the event model is asked for.
    EXPECT_EQ(box.pluginSettings().count(NPPVpluginDrawingModel) != 0, c.drawingModelSet);
    EXPECT_EQ(browser().liveObjectCount(), 0u);
    EXPECT_EQ(browser().liveAllocationCount(), 0u);
    EXPECT_EQ(liveHandles(), 0);

    // The refused instance has no record: asking it for its object is an error, not a crash.
    NPObject *object = nullptr;
    const NPPluginFuncs &f = browser().pluginFunctions();
    EXPECT_NE(f.getvalue(box.npp(), NPPVpluginScriptableNPObject, &object), NPERR_NO_ERROR);
    EXPECT_EQ(object, nullptr);
    NPCocoaEvent focus{};
    focus.type = NPCocoaEventFocusChanged;
    focus.data.focus.hasFocus = true;
    // The event entry returns 0, meaning the focus event was not handled.
    EXPECT_EQ(f.event(box.npp(), &focus), 0);
    EXPECT_TRUE(box.urlRequests().empty());
  }
}

TEST_F(HostTest, AcceptedInstanceChoosesCoreGraphicsAndCocoa) {
  Instance &box = embed({});
  ASSERT_EQ(box.newResult(), NPERR_NO_ERROR);
  EXPECT_EQ(box.pluginSettings().at(NPPVpluginDrawingModel), NPDrawingModelCoreGraphics);
  EXPECT_EQ(box.pluginSettings().at(NPPVpluginEventModel), NPEventModelCocoa);
  // One input-core handle exists per accepted instance, read through the test hook.
  EXPECT_EQ(liveHandles(), 1);
  // The scriptable object is handed out once per request, the same object each time.
  NPObject *first = browser().scriptableObject(box);
  ASSERT_NE(first, nullptr);
  NPObject *again = nullptr;
  ASSERT_EQ(browser().pluginFunctions().getvalue(box.npp(), NPPVpluginScriptableNPObject, &again),
            NPERR_NO_ERROR);
  EXPECT_EQ(again, first);
  // The instance's reference, the page's and this one.
  EXPECT_EQ(browser().referenceCount(first), 3u);
  // Releasing the reference this test took lets finish() see every script object deallocated.
  browser().functionTable().releaseobject(again);
}

TEST_F(HostTest, PropertiesHaveTheirDefaultsAndAreReadOnly) {
  Instance &box = embed({});
  // These are the values a box gets when the page passes no parameters.
  const std::pair<const char *, int32_t> defaults[] = {
      {"MinLength", 6}, {"MaxLength", 100}, {"CipherType", 0}, {"OutputValueType", 1}};
  for (const auto &expected : defaults) {
    SCOPED_TRACE(expected.first);
    const ScriptResult r = browser().getProperty(box, expected.first);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.type, NPVariantType_Int32);
    EXPECT_EQ(r.value.intValue, expected.second);
  }
  // The property is found but the write is refused, and the stored value stays 100.
  const ScriptResult set = browser().setProperty(box, "MaxLength", ScriptValue::int32(5));
  EXPECT_TRUE(set.exists);
  EXPECT_FALSE(set.ok);
  EXPECT_EQ(browser().getProperty(box, "MaxLength").value.intValue, 100);
  // Names are case-sensitive.
  EXPECT_FALSE(browser().getProperty(box, "maxLength").exists);
  EXPECT_FALSE(browser().hasMethod(box, "getValue").exists);
  // Method lookup is case-sensitive as well: only GetValue exists.
  EXPECT_TRUE(browser().hasMethod(box, "GetValue").exists);
}

TEST_F(HostTest, PageParametersAreAppliedOrIgnored) {
  struct Case {
    const char *name;
    Parameters parameters;
    int32_t minLength, maxLength, cipherType, outputValueType;
  };
  // Every field a case leaves out keeps its default of 6, 100, 0 or 1; 4294967297 is 2^32 + 1,
  // which would read as 1 if cut to 32 bits, yet MaxLength stays 100.
  const Case cases[] = {
      {"valid settings",
       {{"MinLength", "8"}, {"MaxLength", "16"}, {"CipherType", "1"}, {"OutputValueType", "2"}},
       8, 16, 1, 2},
      {"out-of-range types fall back", {{"CipherType", "5"}, {"OutputValueType", "0"}}, 6, 100,
       0, 1},
      {"negative types fall back", {{"CipherType", "-1"}, {"OutputValueType", "3"}}, 6, 100, 0,
       1},
      {"lengths that are not plain digits keep the defaults",
       {{"MinLength", "abc"}, {"MaxLength", "  12x"}},
       6, 100, 0, 1},
      {"a negative minimum keeps the default", {{"MinLength", "-4"}}, 6, 100, 0, 1},
      {"a length beyond 32 bits keeps the default", {{"MaxLength", "4294967297"}}, 6, 100, 0,
       1},
      {"the later of two pairs wins", {{"MaxLength", "5"}, {"MaxLength", "7"}}, 6, 7, 0, 1},
      {"names are case-sensitive", {{"maxlength", "5"}, {"ciphertype", "1"}}, 6, 100, 0, 1},
      {"invalid UTF-8 is skipped", {{"MaxLength", "\xff\xfe"}}, 6, 100, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Instance &box = embed(c.parameters);
    ASSERT_EQ(box.newResult(), NPERR_NO_ERROR);
    EXPECT_EQ(browser().getProperty(box, "MinLength").value.intValue, c.minLength);
    EXPECT_EQ(browser().getProperty(box, "MaxLength").value.intValue, c.maxLength);
    EXPECT_EQ(browser().getProperty(box, "CipherType").value.intValue, c.cipherType);
    EXPECT_EQ(browser().getProperty(box, "OutputValueType").value.intValue, c.outputValueType);
    // Each case destroys its box so boxes do not pile up across cases; finish() would otherwise
    // end them at teardown.
    browser().destroy(box);
  }
}

}  // namespace
}  // namespace npbrowser_test
