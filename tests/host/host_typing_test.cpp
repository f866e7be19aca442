// Focus, typing, the key filter, the maximum length, Delete, Clear, the page callbacks and
// the drawn box, end to end through the browser host.
#include <unistd.h>

#include <cstdio>

#include "host_fixture.h"
#include "platform/cairo_context.h"

namespace npbrowser_test {
namespace {

using npbrowser::keyBlockerScript;
using npbrowser::keyForCharacter;
using npbrowser::namedKey;

const Parameters kPage = {{"id", "pwd"}, {"TextChangeCallBackFunc", "onChange"}};

TEST_F(HostTest, FocusInstallsTheKeyBlockerAndEachKeyCallsThePage) {
  Instance &box = embed(kPage);
  browser().focus(box);
  ASSERT_EQ(box.urlRequests().size(), 1u);
  EXPECT_EQ(box.urlRequests()[0].function, "GetURL");
  EXPECT_EQ(box.urlRequests()[0].url, "javascript:" + keyBlockerScript("pwd"));
  EXPECT_EQ(box.urlRequests()[0].target, "_self");

  EXPECT_EQ(browser().type(box, "aB1"), 3u);
  ASSERT_EQ(box.urlRequests().size(), 4u);
  EXPECT_EQ(box.urlRequests()[1].url, "javascript:onChange('pwd', 1)");
  EXPECT_EQ(box.urlRequests()[2].url, "javascript:onChange('pwd', 2)");
  EXPECT_EQ(box.urlRequests()[3].url, "javascript:onChange('pwd', 3)");
  EXPECT_EQ(box.urlRequests()[3].target, "_self");
  EXPECT_EQ(inputLength(box), 3);

  // Every change asked for a redraw of the whole box, which the browser answered.
  EXPECT_GE(box.invalidationCount(), 3);
  EXPECT_GE(box.drawCount(), 3);
  const NPRect r = box.lastInvalidRect();
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.bottom, 30);
  EXPECT_EQ(r.right, 200);
}

TEST_F(HostTest, ThePageIsCalledOnlyWithBothIdAndCallbackName) {
  struct Case {
    const char *name;
    Parameters parameters;
    bool keyBlocker;
  };
  const Case cases[] = {
      {"id only", {{"id", "pwd"}}, true},
      {"callback only", {{"TextChangeCallBackFunc", "onChange"}}, false},
      {"empty id", {{"id", ""}, {"TextChangeCallBackFunc", "onChange"}}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Instance &box = embed(c.parameters);
    browser().focus(box);
    browser().type(box, "ab");
    EXPECT_EQ(inputLength(box), 2);
    EXPECT_TRUE(box.functionCalls().empty());
    EXPECT_EQ(box.pageScripts().size(), c.keyBlocker ? 1u : 0u);
    browser().destroy(box);
  }
}

// An id with quotes, backslashes, line breaks or percent signs stays one string literal in
// both scripts: the page sees exactly the id it gave, and no script of its own.
TEST_F(HostTest, UnsafeIdsStayInsideTheirStringLiteral) {
  const char *const ids[] = {"a'b", "x');alert(1);//", "two\nlines", "back\\slash\\",
                             "a%41b", "say \"hi\""};
  for (const char *id : ids) {
    SCOPED_TRACE(id);
    Instance &box = embed({{"id", id}, {"TextChangeCallBackFunc", "onChange"}});
    browser().focus(box);
    browser().type(box, "a");
    const std::vector<PageScript> scripts = box.pageScripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].kind, PageScript::Kind::KeyBlocker);
    EXPECT_EQ(scripts[0].elementId, id);
    ASSERT_EQ(scripts[1].kind, PageScript::Kind::FunctionCall);
    EXPECT_EQ(scripts[1].function, "onChange");
    ASSERT_EQ(scripts[1].arguments.size(), 2u);
    EXPECT_EQ(scripts[1].arguments[0].text, id);
    EXPECT_EQ(scripts[1].arguments[1].number, 1);
    browser().destroy(box);
  }
  // An ordinary id is placed exactly as given.
  Instance &plain = embed(kPage);
  browser().focus(plain);
  EXPECT_EQ(plain.urlRequests()[0].url, "javascript:" + keyBlockerScript("pwd"));
}

TEST_F(HostTest, RefusedKeysChangeNothing) {
  auto with = [](KeyStroke key, uint32_t modifiers) {
    key.modifiers |= modifiers;
    return key;
  };
  auto chars = [](uint16_t code, std::u16string text) {
    KeyStroke key;
    key.keyCode = code;
    key.characters = text;
    key.charactersIgnoringModifiers = text;
    return key;
  };
  const std::pair<const char *, KeyStroke> keys[] = {
      {"space", namedKey("space")},
      {"return", namedKey("return")},
      {"tab", namedKey("tab")},
      {"escape", namedKey("escape")},
      {"left arrow", namedKey("left")},
      {"F1", namedKey("f1")},
      {"command+a", with(keyForCharacter('a'), NPCocoaModifierCommand)},
      {"control+a", with(keyForCharacter('a'), NPCocoaModifierControl)},
      {"function+a", with(keyForCharacter('a'), NPCocoaModifierFunction)},
      {"two characters on one key", chars(0, u"ab")},
      {"no character", chars(0, u"")},
      {"a control character", chars(0, u"\x01")},
      {"a character outside the letter keys", chars(10, u"a")},
  };
  Instance &box = embed(kPage);
  browser().focus(box);
  for (const auto &key : keys) {
    SCOPED_TRACE(key.first);
    // Key events count as handled whether or not the key was taken.
    EXPECT_EQ(browser().press(box, key.second), 1);
    EXPECT_EQ(inputLength(box), 0);
  }
  EXPECT_TRUE(box.functionCalls().empty());
}

TEST_F(HostTest, ShiftCapsLockAndOptionCharactersAreTaken) {
  Instance &box = embed(kPage);
  browser().focus(box);
  browser().press(box, keyForCharacter('A'));  // Shift
  KeyStroke caps = keyForCharacter('a');
  caps.modifiers = NPCocoaModifierCapsLock;
  caps.characters.assign(1, u'A');
  browser().press(box, caps);
  browser().press(box, keyForCharacter(U'\u00e5'));  // Option: two bytes of UTF-8
  EXPECT_EQ(inputLength(box), 4);
  EXPECT_EQ(calls(box).back(), "onChange('pwd', 4)");
}

TEST_F(HostTest, KeysReachOnlyAFocusedBox) {
  Instance &box = embed(kPage);
  browser().type(box, "abc");
  EXPECT_EQ(inputLength(box), 0);
  browser().focus(box);
  browser().type(box, "ab");
  browser().blur(box);
  browser().type(box, "cd");
  EXPECT_EQ(inputLength(box), 2);
  EXPECT_EQ(calls(box), (std::vector<std::string>{"onChange('pwd', 1)", "onChange('pwd', 2)"}));
}

TEST_F(HostTest, TypingStopsAtTheMaximumLength) {
  struct Case {
    const char *name;
    const char *maxLength;
    const char *typed;
    int32_t length;
  };
  const Case cases[] = {
      {"fourth key at 3 swallowed", "3", "abcd", 3},
      {"a two-byte character that would pass the maximum is refused", "3", "ab\u00e9", 2},
      {"a two-byte character that reaches the maximum is taken", "4", "ab\u00e9", 4},
      {"maximum 0 takes nothing", "0", "a", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Instance &box =
        embed({{"id", "pwd"}, {"TextChangeCallBackFunc", "f"}, {"MaxLength", c.maxLength}});
    browser().focus(box);
    browser().type(box, c.typed);
    EXPECT_EQ(inputLength(box), c.length);
    const std::vector<std::string> made = calls(box);
    // One callback per character taken, none for a refused one.
    if (c.length == 0) {
      EXPECT_TRUE(made.empty());
    } else {
      EXPECT_EQ(made.back(), "f('pwd', " + std::to_string(c.length) + ")");
    }
    browser().destroy(box);
  }
}

TEST_F(HostTest, DeleteRemovesTheWholeLastCharacter) {
  Instance &box = embed(kPage);
  browser().focus(box);
  browser().press(box, namedKey("delete"));  // on an empty box: nothing
  EXPECT_TRUE(box.functionCalls().empty());

  browser().type(box, "a\u00e9");  // 1 + 2 bytes
  EXPECT_EQ(inputLength(box), 3);
  browser().press(box, namedKey("delete"));
  EXPECT_EQ(inputLength(box), 1);
  EXPECT_EQ(calls(box).back(), "onChange('pwd', 1)");
  browser().press(box, namedKey("delete"));
  EXPECT_EQ(inputLength(box), 0);
  EXPECT_EQ(calls(box).back(), "onChange('pwd', 0)");
  const size_t made = box.functionCalls().size();
  browser().press(box, namedKey("delete"));
  EXPECT_EQ(box.functionCalls().size(), made);
}

TEST_F(HostTest, ClearEmptiesTheBoxAndTellsThePageOnce) {
  Instance &box = embed(kPage);
  browser().focus(box);
  browser().type(box, "abc");
  const ScriptResult cleared = browser().invoke(box, "Clear");
  ASSERT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.value.type, NPVariantType_Bool);
  EXPECT_TRUE(cleared.value.boolValue);
  EXPECT_EQ(inputLength(box), 0);
  EXPECT_EQ(calls(box).back(), "onChange('pwd', 0)");

  // Clearing an empty box: true, but no redraw and no callback.
  const size_t made = box.functionCalls().size();
  const int redraws = box.invalidationCount();
  EXPECT_TRUE(browser().invoke(box, "Clear").value.boolValue);
  EXPECT_EQ(box.functionCalls().size(), made);
  EXPECT_EQ(box.invalidationCount(), redraws);
}

// The screen the browser keeps from answering the box's redraw requests shows one dot per
// character (not per byte: "a\u00e9\u20ac" is six bytes) and the focused border.
TEST_F(HostTest, RedrawsShowOneDotPerCharacter) {
  Instance &box = embed(kPage, 200, 30);
  browser().focus(box);
  browser().type(box, "a\u00e9\u20ac");
  ASSERT_EQ(inputLength(box), 6);
  const platform::CairoContext *screen = box.screen();
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->width(), 200);
  // Height 30: dots 7.5 wide every 9.5 from x = 4, centred on y = 15.
  const platform::Pixel black{0, 0, 0, 255};
  const platform::Pixel white{255, 255, 255, 255};
  EXPECT_EQ(screen->pixelAt(8, 15), black);
  EXPECT_EQ(screen->pixelAt(17, 15), black);
  EXPECT_EQ(screen->pixelAt(27, 15), black);
  EXPECT_EQ(screen->pixelAt(37, 15), white);  // no fourth dot
  EXPECT_EQ(screen->pixelAt(100, 15), white);
  // The focused border is light blue.
  const platform::Pixel border = screen->pixelAt(100, 0);
  EXPECT_NEAR(border.red, 186, 2);
  EXPECT_NEAR(border.green, 217, 2);
  EXPECT_NEAR(border.blue, 250, 2);

  // The same picture as a PNG file.
  const std::string path =
      ::testing::TempDir() + "host_test_box_" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(browser().renderPNG(box, path));
  FILE *file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  unsigned char magic[8] = {};
  EXPECT_EQ(std::fread(magic, 1, sizeof magic, file), sizeof magic);
  std::fclose(file);
  std::remove(path.c_str());
  EXPECT_EQ(magic[0], 0x89);
  EXPECT_EQ(magic[1], 'P');
}

}  // namespace
}  // namespace npbrowser_test
