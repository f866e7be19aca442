// The browser call wrappers against a fake browser table: arguments and results pass
// through unchanged, the version guards keep old browsers from being called, and a missing
// or short table is never called through.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "BrowserCalls.h"

namespace {

// What the fake browser saw last.
struct Seen {
  // Name of the fake entry that ran; left empty when nothing was called through.
  std::string function;
  // Pointer arguments in call order, compared by address.
  std::vector<const void *> pointers;
  // Integer arguments widened to long long, so one vector fits every width.
  std::vector<long long> numbers;
};
// Global because the fake entries are captureless lambdas converted to plain function pointers,
// which cannot carry state of their own.
Seen g_seen;

// Replaces the whole record, so only the last call is visible; tests clear g_seen first to tell
// "not called" from an earlier call.
void see(const char *function, std::vector<const void *> pointers,
         std::vector<long long> numbers = {}) {
  g_seen = Seen{function, std::move(pointers), std::move(numbers)};
}

// Each entry records its arguments and returns its own result (41 to 45 for the URL and stream
// calls, len for write), so a test can tell which entry answered.
NPNetscapeFuncs fakeTable(uint16_t version) {
  NPNetscapeFuncs t{};
  // Full size puts every entry inside the table, so only the version or a cleared entry can keep a
  // wrapper from calling through.
  t.size = sizeof(NPNetscapeFuncs);
  t.version = version;
  t.geturl = [](NPP i, const char *url, const char *w) -> NPError {
    see("geturl", {i, url, w});
    return 41;
  };
  t.geturlnotify = [](NPP i, const char *url, const char *w, void *d) -> NPError {
    see("geturlnotify", {i, url, w, d});
    return 42;
  };
  t.posturlnotify = [](NPP i, const char *url, const char *w, uint32_t len, const char *buf,
                       NPBool file, void *d) -> NPError {
    see("posturlnotify", {i, url, w, buf, d}, {len, file});
    return 43;
  };
  t.newstream = [](NPP i, NPMIMEType type, const char *w, NPStream **s) -> NPError {
    see("newstream", {i, type, w, s});
    return 44;
  };
  t.destroystream = [](NPP i, NPStream *s, NPReason r) -> NPError {
    see("destroystream", {i, s}, {r});
    return 45;
  };
  t.write = [](NPP i, NPStream *s, int32_t len, void *buf) -> int32_t {
    see("write", {i, s, buf}, {len});
    return len;
  };
  t.getvalue = [](NPP i, NPNVariable v, void *value) -> NPError {
    see("getvalue", {i, value}, {v});
    *static_cast<NPBool *>(value) = 1;
    return NPERR_NO_ERROR;
  };
  t.setvalue = [](NPP i, NPPVariable v, void *value) -> NPError {
    see("setvalue", {i, value}, {v});
    return NPERR_GENERIC_ERROR;
  };
  t.invalidaterect = [](NPP i, NPRect *r) {
    // Reads the rect's fields, so it is only reached with a real rect.
    see("invalidaterect", {i, r}, {r->top, r->left, r->bottom, r->right});
  };
  t.memalloc = [](uint32_t size) -> void * {
    see("memalloc", {}, {size});
    // Memory comes from operator new and memfree returns it with operator delete, so a block must
    // go back through memfree.
    return ::operator new(size);
  };
  t.memfree = [](void *p) {
    see("memfree", {p});
    ::operator delete(p);
  };
  t.getstringidentifiers = [](const NPUTF8 **names, int32_t count, NPIdentifier *ids) {
    see("getstringidentifiers", {names, ids}, {count});
    // Each identifier is the name pointer itself, which lets a test compare ids with names.
    for (int32_t k = 0; k < count; ++k) ids[k] = const_cast<NPUTF8 *>(names[k]);
  };
  t.createobject = [](NPP i, NPClass *c) -> NPObject * {
    see("createobject", {i, c});
    // A fixed address that the tests only compare and never dereference.
    return reinterpret_cast<NPObject *>(0x1000);
  };
  t.retainobject = [](NPObject *o) -> NPObject * {
    see("retainobject", {o});
    return o;
  };
  t.releaseobject = [](NPObject *o) { see("releaseobject", {o}); };
  t.construct = [](NPP i, NPObject *o, const NPVariant *a, uint32_t n, NPVariant *r) -> bool {
    see("construct", {i, o, a, r}, {n});
    return true;
  };
  return t;
}

class BrowserCallsTest : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = Seen{}; }
  // Clears the global pointer so no later code calls through this fixture's table once the fixture
  // is gone.
  void TearDown() override { browser = nullptr; }
  // Copies a fresh table into the fixture and points the wrappers' global at it.
  void useTable(uint16_t version) {
    table_ = fakeTable(version);
    browser = &table_;
  }
  NPNetscapeFuncs table_{};
  // Its address must come back as the first pointer of every instance call.
  NPP_t instance_{};
};

// Each case gives the first minor version with the function, the fake's result and the wrapper's
// refusal result (8 for the NPError wrappers, -1 for write).
TEST_F(BrowserCallsTest, VersionGuardsLookAtTheMinorVersionOnly) {
  const char *url = "javascript:f()";
  NPStream stream{};
  NPStream *newStream = nullptr;
  char data[4] = {};
  struct Case {
    const char *wrapper;
    uint16_t version;
    std::function<long long(NPP)> call;
    long long result;  // the fake's result when called through
    long long refused;
  };
  const std::vector<Case> cases = {
      {"geturlnotify", 0x0009, [&](NPP i) { return NPN_GetURLNotify(i, url, "_self", data); }, 42,
       8},
      {"posturlnotify", 0x0009,
       [&](NPP i) { return NPN_PostURLNotify(i, url, "_self", 4, data, 0, nullptr); }, 43, 8},
      {"newstream", 0x0008,
       [&](NPP i) {
         return NPN_NewStream(i, const_cast<char *>("text/plain"), "_self", &newStream);
       },
       44, 8},
      {"destroystream", 0x0008, [&](NPP i) { return NPN_DestroyStream(i, &stream, 2); }, 45, 8},
      {"write", 0x0008, [&](NPP i) { return NPN_Write(i, &stream, 4, data); }, 4, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.wrapper);
    // Called through from the first minor version that has the function, whatever the major.
    for (uint16_t version : {c.version, uint16_t(c.version + 1), uint16_t(c.version | 0x0100)}) {
      useTable(version);
      // Cleared before each call so the name check proves this call reached the fake.
      g_seen = Seen{};
      EXPECT_EQ(c.call(&instance_), c.result) << std::hex << version;
      EXPECT_EQ(g_seen.function, c.wrapper) << std::hex << version;
      EXPECT_EQ(g_seen.pointers.at(0), &instance_);
    }
    // Refused below it, even when the major byte makes the whole field larger.
    for (uint16_t version : {uint16_t(c.version - 1), uint16_t(0x0A00 | (c.version - 1))}) {
      useTable(version);
      g_seen = Seen{};
      EXPECT_EQ(c.call(&instance_), c.refused) << std::hex << version;
      EXPECT_EQ(g_seen.function, "") << std::hex << version;
    }
  }
}

// The plug-in's version is fixed at 0.26; the browser's is split from the table's version field,
// so 0x031B gives major 3 and minor 27.
TEST_F(BrowserCallsTest, VersionReportsThePluginsFixedVersionAndTheTablesBytes) {
  int pluginMajor = -1, pluginMinor = -1, browserMajor = -1, browserMinor = -1;
  for (uint16_t version : {uint16_t(0x0008), uint16_t(0x031B)}) {
    useTable(version);
    NPN_Version(&pluginMajor, &pluginMinor, &browserMajor, &browserMinor);
    EXPECT_EQ(pluginMajor, 0);
    EXPECT_EQ(pluginMinor, 26);
    EXPECT_EQ(browserMajor, version >> 8);
    EXPECT_EQ(browserMinor, version & 0xFF);
  }
  // With no table the plug-in's version is still reported and the browser's numbers come back as
  // 0.
  browser = nullptr;
  NPN_Version(&pluginMajor, &pluginMinor, &browserMajor, &browserMinor);
  EXPECT_EQ(pluginMinor, 26);
  EXPECT_EQ(browserMajor, 0);
  EXPECT_EQ(browserMinor, 0);
  // Null output pointers are skipped, not written through.
  NPN_Version(nullptr, nullptr, nullptr, nullptr);  // nothing to write: no crash
}

// The calls the plug-in makes: every argument reaches the browser as given and the browser's
// result comes back unchanged.
TEST_F(BrowserCallsTest, ForwardersPassArgumentsAndResultsThrough) {
  // Minor 27 is above every version guard, so each wrapper calls through.
  useTable(0x001B);
  const char *url = "javascript:f('id', 3)";
  const char *target = "_self";
  EXPECT_EQ(NPN_GetURL(&instance_, url, target), 41);
  EXPECT_EQ(g_seen.pointers, (std::vector<const void *>{&instance_, url, target}));

  NPBool supported = 0;
  EXPECT_EQ(NPN_GetValue(&instance_, NPNVsupportsCocoaBool, &supported), NPERR_NO_ERROR);
  // The variable reaches the browser unchanged as its enum value.
  EXPECT_EQ(g_seen.numbers, std::vector<long long>{3001});
  EXPECT_EQ(supported, 1);

  // The drawing model travels in the pointer argument itself, cast from an integer, not behind a
  // pointer.
  void *model = reinterpret_cast<void *>(static_cast<intptr_t>(NPDrawingModelCoreGraphics));
  EXPECT_EQ(NPN_SetValue(&instance_, NPPVpluginDrawingModel, model), NPERR_GENERIC_ERROR);
  EXPECT_EQ(g_seen.pointers, (std::vector<const void *>{&instance_, model}));
  EXPECT_EQ(g_seen.numbers, std::vector<long long>{1000});

  NPRect rect{0, 0, 20, 100};
  NPN_InvalidateRect(&instance_, &rect);
  EXPECT_EQ(g_seen.function, "invalidaterect");
  EXPECT_EQ(g_seen.numbers, (std::vector<long long>{0, 0, 20, 100}));

  const NPUTF8 *names[] = {"GetValue", "Clear"};
  NPIdentifier ids[2] = {};
  NPN_GetStringIdentifiers(names, 2, ids);
  EXPECT_EQ(g_seen.numbers, std::vector<long long>{2});
  // The fake hands back the name pointers, so this equality shows that both arrays passed through
  // unchanged.
  EXPECT_EQ(ids[1], names[1]);

  NPClass cls{};
  NPObject *object = NPN_CreateObject(&instance_, &cls);
  EXPECT_EQ(object, reinterpret_cast<NPObject *>(0x1000));
  EXPECT_EQ(g_seen.pointers, (std::vector<const void *>{&instance_, &cls}));
  // Retain hands back the same object it was given.
  EXPECT_EQ(NPN_RetainObject(object), object);
  NPN_ReleaseObject(object);
  EXPECT_EQ(g_seen.function, "releaseobject");
  EXPECT_EQ(g_seen.pointers, std::vector<const void *>{object});

  void *buffer = NPN_MemAlloc(17);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(g_seen.numbers, std::vector<long long>{17});
  NPN_MemFree(buffer);
  // The block freed must be the very block allocated.
  EXPECT_EQ(g_seen.pointers, std::vector<const void *>{buffer});
}

// With no table each wrapper returns its failure value (the function-table error, -1, null or
// nothing) and must not touch its arguments, even null ones.
TEST_F(BrowserCallsTest, MissingOrShortTableIsNeverCalledThrough) {
  browser = nullptr;
  EXPECT_EQ(NPN_GetURL(&instance_, "javascript:f()", "_self"), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(NPN_GetURLNotify(&instance_, "javascript:f()", "_self", nullptr),
            NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(NPN_Write(&instance_, nullptr, 0, nullptr), -1);
  EXPECT_EQ(NPN_MemAlloc(8), nullptr);
  EXPECT_EQ(NPN_CreateObject(&instance_, nullptr), nullptr);
  NPN_InvalidateRect(&instance_, nullptr);
  NPN_ReleaseObject(nullptr);

  // A table whose size ends before the last entry: that entry is not read.
  useTable(0x001B);
  // The size now ends where construct begins, so the wrapper must check that the size covers an
  // entry before reading it.
  table_.size = offsetof(NPNetscapeFuncs, construct);
  EXPECT_FALSE(NPN_Construct(&instance_, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(g_seen.function, "");
  // Restoring the full size makes the same call go through, showing that the size alone caused the
  // refusal.
  table_.size = sizeof(NPNetscapeFuncs);
  EXPECT_TRUE(NPN_Construct(&instance_, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(g_seen.function, "construct");

  // An empty entry.
  g_seen = Seen{};
  // A cleared entry in a full-size table new enough for it is refused as well.
  table_.geturl = nullptr;
  EXPECT_EQ(NPN_GetURL(&instance_, "javascript:f()", "_self"), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(g_seen.function, "");
}

}  // namespace
