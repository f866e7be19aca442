// The binary layout of the plug-in interface's shared structures on LP64: every field's
// offset and every structure's size as a browser of that interface lays them out. A field
// missing, added or moved anywhere shows as a wrong offset here; a plug-in built with such a
// header would call the wrong browser function or read the wrong event data in any browser
// but npbrowser.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "platform/npapi.h"

namespace {

// One checked row: a label for the failure message, the offset or size measured in this build, and
// the value the browser's layout gives.
struct Layout {
  const char *what;
  size_t actual;
  size_t expected;
};

// The label is the stringized type and member path, e.g. "NPCocoaEvent.data.mouse.pluginX".
// offsetof takes that nested designator and measures from the start of the outer struct, giving 16
// in that example.
#define AT(type, member, offset) \
  Layout { #type "." #member, offsetof(type, member), offset }
// Labels the row "sizeof T" and measures the whole struct, trailing padding included.
#define SIZE(type, size) \
  Layout { "sizeof " #type, sizeof(type), size }

void expectLayout(const std::vector<Layout> &rows) {
  // Every expected number assumes 8-byte pointers aligned to 8. ASSERT stops the helper on any
  // other build, since each row there would fail for the same reason.
  ASSERT_EQ(sizeof(void *), 8u) << "these offsets are the LP64 ones";
  // EXPECT rather than ASSERT, so one wrong offset is reported by its label and the remaining rows
  // are still checked.
  for (const Layout &row : rows) EXPECT_EQ(row.actual, row.expected) << row.what;
}

// The table opens with two two-byte fields, size at 0 and version at 2. The first function pointer
// is aligned up to 8, so geturl sits at 8 and each later pointer 8 bytes further on. The last,
// urlredirectresponse, is at 440, so the size is 440 + 8 = 448; one entry dropped anywhere shifts
// every later offset by 8.
TEST(NPAPILayout, BrowserFunctionTable) {
  expectLayout({
      AT(NPNetscapeFuncs, size, 0),
      AT(NPNetscapeFuncs, version, 2),
      AT(NPNetscapeFuncs, geturl, 8),
      AT(NPNetscapeFuncs, posturl, 16),
      AT(NPNetscapeFuncs, requestread, 24),
      AT(NPNetscapeFuncs, newstream, 32),
      AT(NPNetscapeFuncs, write, 40),
      AT(NPNetscapeFuncs, destroystream, 48),
      AT(NPNetscapeFuncs, status, 56),
      AT(NPNetscapeFuncs, uagent, 64),
      AT(NPNetscapeFuncs, memalloc, 72),
      AT(NPNetscapeFuncs, memfree, 80),
      AT(NPNetscapeFuncs, memflush, 88),
      AT(NPNetscapeFuncs, reloadplugins, 96),
      AT(NPNetscapeFuncs, getJavaEnv, 104),
      AT(NPNetscapeFuncs, getJavaPeer, 112),
      AT(NPNetscapeFuncs, geturlnotify, 120),
      AT(NPNetscapeFuncs, posturlnotify, 128),
      AT(NPNetscapeFuncs, getvalue, 136),
      AT(NPNetscapeFuncs, setvalue, 144),
      AT(NPNetscapeFuncs, invalidaterect, 152),
      AT(NPNetscapeFuncs, invalidateregion, 160),
      AT(NPNetscapeFuncs, forceredraw, 168),
      AT(NPNetscapeFuncs, getstringidentifier, 176),
      AT(NPNetscapeFuncs, getstringidentifiers, 184),
      AT(NPNetscapeFuncs, getintidentifier, 192),
      AT(NPNetscapeFuncs, identifierisstring, 200),
      AT(NPNetscapeFuncs, utf8fromidentifier, 208),
      AT(NPNetscapeFuncs, intfromidentifier, 216),
      AT(NPNetscapeFuncs, createobject, 224),
      AT(NPNetscapeFuncs, retainobject, 232),
      AT(NPNetscapeFuncs, releaseobject, 240),
      AT(NPNetscapeFuncs, invoke, 248),
      AT(NPNetscapeFuncs, invokeDefault, 256),
      AT(NPNetscapeFuncs, evaluate, 264),
      AT(NPNetscapeFuncs, getproperty, 272),
      AT(NPNetscapeFuncs, setproperty, 280),
      AT(NPNetscapeFuncs, removeproperty, 288),
      AT(NPNetscapeFuncs, hasproperty, 296),
      AT(NPNetscapeFuncs, hasmethod, 304),
      AT(NPNetscapeFuncs, releasevariantvalue, 312),
      AT(NPNetscapeFuncs, setexception, 320),
      AT(NPNetscapeFuncs, pushpopupsenabledstate, 328),
      AT(NPNetscapeFuncs, poppopupsenabledstate, 336),
      AT(NPNetscapeFuncs, enumerate, 344),
      AT(NPNetscapeFuncs, pluginthreadasynccall, 352),
      AT(NPNetscapeFuncs, construct, 360),
      AT(NPNetscapeFuncs, getvalueforurl, 368),
      AT(NPNetscapeFuncs, setvalueforurl, 376),
      AT(NPNetscapeFuncs, getauthenticationinfo, 384),
      AT(NPNetscapeFuncs, scheduletimer, 392),
      AT(NPNetscapeFuncs, unscheduletimer, 400),
      AT(NPNetscapeFuncs, popupcontextmenu, 408),
      AT(NPNetscapeFuncs, convertpoint, 416),
      AT(NPNetscapeFuncs, handleevent, 424),
      AT(NPNetscapeFuncs, unfocusinstance, 432),
      AT(NPNetscapeFuncs, urlredirectresponse, 440),
      SIZE(NPNetscapeFuncs, 448),
  });
}

// Same pattern as the browser table: two two-byte fields, then 20 function pointers from newp at 8
// to didComposite at 160. That gives a size of 160 + 8 = 168.
TEST(NPAPILayout, PluginFunctionTable) {
  expectLayout({
      AT(NPPluginFuncs, size, 0),
      AT(NPPluginFuncs, version, 2),
      AT(NPPluginFuncs, newp, 8),
      AT(NPPluginFuncs, destroy, 16),
      AT(NPPluginFuncs, setwindow, 24),
      AT(NPPluginFuncs, newstream, 32),
      AT(NPPluginFuncs, destroystream, 40),
      AT(NPPluginFuncs, asfile, 48),
      AT(NPPluginFuncs, writeready, 56),
      AT(NPPluginFuncs, write, 64),
      AT(NPPluginFuncs, print, 72),
      AT(NPPluginFuncs, event, 80),
      AT(NPPluginFuncs, urlnotify, 88),
      AT(NPPluginFuncs, javaClass, 96),
      AT(NPPluginFuncs, getvalue, 104),
      AT(NPPluginFuncs, setvalue, 112),
      AT(NPPluginFuncs, gotfocus, 120),
      AT(NPPluginFuncs, lostfocus, 128),
      AT(NPPluginFuncs, urlredirectnotify, 136),
      AT(NPPluginFuncs, clearsitedata, 144),
      AT(NPPluginFuncs, getsitesforclearing, 152),
      AT(NPPluginFuncs, didComposite, 160),
      SIZE(NPPluginFuncs, 168),
  });
}

// The event record and every member of its data union.
TEST(NPAPILayout, CocoaEvent) {
  // type and version are 4 bytes each, so the data union starts at 8. The mouse record is the
  // widest member: its 4-byte modifierFlags at 8 is followed by 4 bytes of padding because pluginX
  // is an 8-byte double at 16. buttonNumber and clickCount share 32..39, and deltaZ at 56 ends the
  // union at 64, the struct's size. In the key record, keyCode at 34 shows one byte of padding
  // after isARepeat at 32.
  expectLayout({
      AT(NPCocoaEvent, type, 0),
      AT(NPCocoaEvent, version, 4),
      AT(NPCocoaEvent, data, 8),
      SIZE(NPCocoaEvent, 64),

      AT(NPCocoaEvent, data.mouse.modifierFlags, 8),
      AT(NPCocoaEvent, data.mouse.pluginX, 16),
      AT(NPCocoaEvent, data.mouse.pluginY, 24),
      AT(NPCocoaEvent, data.mouse.buttonNumber, 32),
      AT(NPCocoaEvent, data.mouse.clickCount, 36),
      AT(NPCocoaEvent, data.mouse.deltaX, 40),
      AT(NPCocoaEvent, data.mouse.deltaY, 48),
      AT(NPCocoaEvent, data.mouse.deltaZ, 56),

      AT(NPCocoaEvent, data.key.modifierFlags, 8),
      AT(NPCocoaEvent, data.key.characters, 16),
      AT(NPCocoaEvent, data.key.charactersIgnoringModifiers, 24),
      AT(NPCocoaEvent, data.key.isARepeat, 32),
      AT(NPCocoaEvent, data.key.keyCode, 34),

      AT(NPCocoaEvent, data.focus.hasFocus, 8),

      AT(NPCocoaEvent, data.draw.context, 8),
      AT(NPCocoaEvent, data.draw.x, 16),
      AT(NPCocoaEvent, data.draw.y, 24),
      AT(NPCocoaEvent, data.draw.width, 32),
      AT(NPCocoaEvent, data.draw.height, 40),

      AT(NPCocoaEvent, data.text.text, 8),
  });
}

// The window record, script values, scriptable objects and their class, and the small
// records handed across with them.
TEST(NPAPILayout, RecordsSharedWithTheBrowser) {
  // NPRect is four two-byte fields, so 8 bytes. NPWindow keeps its 8-byte clipRect at 24 and its
  // type at 32, padded to 40. NPVariant's 4-byte type is padded to 8, and every union member
  // starts there; the 16-byte NPString is the largest, giving 24. In NPStream, end and
  // lastmodified fill 24..31, so notifyData lands at 32 with no gap. NPByteRange's two 4-byte
  // fields put next exactly at 8.
  expectLayout({
      AT(NPP_t, pdata, 0),
      AT(NPP_t, ndata, 8),
      SIZE(NPP_t, 16),

      AT(NPRect, top, 0),
      AT(NPRect, left, 2),
      AT(NPRect, bottom, 4),
      AT(NPRect, right, 6),
      SIZE(NPRect, 8),

      AT(NPWindow, window, 0),
      AT(NPWindow, x, 8),
      AT(NPWindow, y, 12),
      AT(NPWindow, width, 16),
      AT(NPWindow, height, 20),
      AT(NPWindow, clipRect, 24),
      AT(NPWindow, type, 32),
      SIZE(NPWindow, 40),

      AT(NPString, UTF8Characters, 0),
      AT(NPString, UTF8Length, 8),
      SIZE(NPString, 16),

      AT(NPVariant, type, 0),
      AT(NPVariant, value, 8),
      AT(NPVariant, value.boolValue, 8),
      AT(NPVariant, value.intValue, 8),
      AT(NPVariant, value.doubleValue, 8),
      AT(NPVariant, value.stringValue, 8),
      AT(NPVariant, value.objectValue, 8),
      SIZE(NPVariant, 24),

      AT(NPObject, _class, 0),
      AT(NPObject, referenceCount, 8),
      SIZE(NPObject, 16),

      AT(NPClass, structVersion, 0),
      AT(NPClass, allocate, 8),
      AT(NPClass, deallocate, 16),
      AT(NPClass, invalidate, 24),
      AT(NPClass, hasMethod, 32),
      AT(NPClass, invoke, 40),
      AT(NPClass, invokeDefault, 48),
      AT(NPClass, hasProperty, 56),
      AT(NPClass, getProperty, 64),
      AT(NPClass, setProperty, 72),
      AT(NPClass, removeProperty, 80),
      AT(NPClass, enumerate, 88),
      AT(NPClass, construct, 96),
      SIZE(NPClass, 104),

      AT(NPStream, pdata, 0),
      AT(NPStream, ndata, 8),
      AT(NPStream, url, 16),
      AT(NPStream, end, 24),
      AT(NPStream, lastmodified, 28),
      AT(NPStream, notifyData, 32),
      AT(NPStream, headers, 40),
      SIZE(NPStream, 48),

      AT(NPSavedData, len, 0),
      AT(NPSavedData, buf, 8),
      SIZE(NPSavedData, 16),

      AT(NPByteRange, offset, 0),
      AT(NPByteRange, length, 4),
      AT(NPByteRange, next, 8),
      SIZE(NPByteRange, 16),
  });
}

}  // namespace
