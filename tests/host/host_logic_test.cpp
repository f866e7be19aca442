// The host's own logic: reading the page scripts the box runs, the key table, the command
// words of scenarios, and a whole scenario through the program's runner.
#include <sstream>

#include "host/Scenario.h"
#include "host_fixture.h"
#include "demo_server_key.h"

namespace npbrowser_test {
namespace {

using npbrowser::parsePageScript;

// Each case feeds a URL to parsePageScript and checks its kind; only for a single function call is
// describe() compared, since the other kinds carry no call to describe.
TEST(HostPageScriptTest, RecognisesTheScriptsTheBoxRuns) {
  struct Case {
    const char *url;
    PageScript::Kind kind;
    std::string detail;  // element id, or describe() of a call
  };
  const Case cases[] = {
      {"http://example.com/", PageScript::Kind::None, ""},
      {"javascript:onChange('pwd', 3)", PageScript::Kind::FunctionCall, "onChange('pwd', 3)"},
      {"javascript:page.cb(\"a\\'b\", -2);", PageScript::Kind::FunctionCall,
       "page.cb('a\\'b', -2)"},
      {"javascript:f('\\x41\\u00e9\\n')", PageScript::Kind::FunctionCall, "f('A\xc3\xa9\\x0A')"},
      {"javascript:f('%41')", PageScript::Kind::FunctionCall, "f('A')"},
      {"javascript:f()", PageScript::Kind::FunctionCall, "f()"},
      {"javascript:f('a'); g()", PageScript::Kind::Other, ""},
      {"javascript:f('unterminated)", PageScript::Kind::Other, ""},
      {"javascript:f('a' + b)", PageScript::Kind::Other, ""},
      {"javascript:f('\\u12')", PageScript::Kind::Other, ""},
  };
  for (const Case &c : cases) {
    // Names the failing URL in the output, since every case shares the same EXPECT lines.
    SCOPED_TRACE(c.url);
    const PageScript script = parsePageScript(c.url);
    EXPECT_EQ(script.kind, c.kind);
    if (c.kind == PageScript::Kind::FunctionCall) {
      EXPECT_EQ(script.describe(), c.detail);
    }
  }
  // The key blocker is built by the same keyBlockerScript the box uses, so the escaped quote in
  // the id must come back unescaped as elementId.
  const PageScript blocker =
      parsePageScript("javascript:" + npbrowser::keyBlockerScript("it\\'s"));
  EXPECT_EQ(blocker.kind, PageScript::Kind::KeyBlocker);
  EXPECT_EQ(blocker.elementId, "it's");
  // An id that breaks out of its string is not the key blocker.
  EXPECT_EQ(parsePageScript("javascript:" + npbrowser::keyBlockerScript("x');evil();('")).kind,
            PageScript::Kind::Other);
}

// The browser's own bookkeeping, which the end-to-end tests rely on to see leaks: memory,
// reference counts with deallocation at zero, and identifiers.
TEST(HostBookkeepingTest, CountsMemoryObjectsAndIdentifiers) {
  Browser browser;
  const NPNetscapeFuncs &t = browser.functionTable();
  // The table reports its own size as the full NPNetscapeFuncs structure.
  EXPECT_EQ(t.size, sizeof(NPNetscapeFuncs));

  // Blocks from memalloc are tracked by count and bytes, so a 10-byte block shows as one live
  // block of 10 bytes until memfree.
  void *block = t.memalloc(10);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(browser.liveAllocationCount(), 1u);
  EXPECT_EQ(browser.liveAllocationBytes(), 10u);
  t.memfree(block);
  EXPECT_EQ(browser.liveAllocationCount(), 0u);
  // Freeing a pointer that memalloc never returned is recorded as a protocol error instead of
  // being freed.
  int foreign = 0;
  t.memfree(&foreign);
  EXPECT_EQ(browser.protocolErrors().size(), 1u);

  // Static because the NPClass hooks are captureless lambdas turned into function pointers, which
  // cannot reach a local counter.
  static int deallocations = 0;
  // Only allocate and deallocate are given; the other ten hooks stay null.
  static NPClass counted = {NP_CLASS_STRUCT_VERSION,
                            [](NPP, NPClass *) { return static_cast<NPObject *>(new NPObject{}); },
                            [](NPObject *o) {
                              ++deallocations;
                              delete o;
                            },
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr};
  // Reset here because the static keeps its value if the test is run again in the same process.
  deallocations = 0;
  // createobject calls the class's allocate hook, sets _class and starts the count at 1.
  NPObject *object = t.createobject(nullptr, &counted);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->_class, &counted);
  // retainobject returns the same pointer and raises the count from 1 to 2.
  EXPECT_EQ(t.retainobject(object), object);
  EXPECT_EQ(browser.referenceCount(object), 2u);
  // The count goes from 2 to 1, so deallocate must not run yet.
  t.releaseobject(object);
  EXPECT_EQ(deallocations, 0);
  EXPECT_EQ(browser.liveObjectCount(), 1u);
  // The count reaches 0: deallocate runs once and the object leaves the live count.
  t.releaseobject(object);
  EXPECT_EQ(deallocations, 1);
  EXPECT_EQ(browser.liveObjectCount(), 0u);
  t.releaseobject(object);  // once too often: noticed, not freed twice
  EXPECT_EQ(deallocations, 1);
  // The second protocol error, after the foreign memfree above.
  EXPECT_EQ(browser.protocolErrors().size(), 2u);

  // A repeated name must map to the identifier it got the first time, and getstringidentifier must
  // agree with the bulk call.
  const NPUTF8 *names[] = {"GetValue", "MaxLength", "GetValue"};
  NPIdentifier ids[3] = {};
  t.getstringidentifiers(names, 3, ids);
  EXPECT_EQ(ids[0], ids[2]);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[0], t.getstringidentifier("GetValue"));
  EXPECT_TRUE(t.identifierisstring(ids[1]));
  // The name comes back in a fresh block from the browser's allocator, which is why one block is
  // live until memfree.
  NPUTF8 *name = t.utf8fromidentifier(ids[1]);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "MaxLength");
  EXPECT_EQ(browser.liveAllocationCount(), 1u);  // the caller frees the name
  t.memfree(name);
  // Integer identifiers are a separate kind: not strings, and they give back the number they were
  // made from.
  const NPIdentifier seven = t.getintidentifier(7);
  EXPECT_FALSE(t.identifierisstring(seven));
  EXPECT_EQ(t.intfromidentifier(seven), 7);
}

TEST(HostKeysTest, CharactersMapToTheirKeys) {
  struct Case {
    char32_t character;
    uint16_t keyCode;
    uint32_t modifiers;
  };
  // A shifted character shares the key code of its unshifted one, e.g. '1' and '!' are both 18 and
  // differ only by Shift; é is expected on key 0 with Option.
  const Case cases[] = {
      {'a', 0, 0},     {'A', 0, NPCocoaModifierShift}, {'1', 18, 0},
      {'!', 18, NPCocoaModifierShift}, {'/', 44, 0},   {'~', 50, NPCocoaModifierShift},
      {' ', 49, 0},    {U'\u00e9', 0, NPCocoaModifierOption},
  };
  for (const Case &c : cases) {
    const KeyStroke key = npbrowser::keyForCharacter(c.character);
    EXPECT_EQ(key.keyCode, c.keyCode) << static_cast<uint32_t>(c.character);
    EXPECT_EQ(key.modifiers, c.modifiers) << static_cast<uint32_t>(c.character);
  }
  KeyStroke key;
  // A key spec is modifier words joined by '+' and ending in a key name; the modifiers are OR-ed
  // together.
  ASSERT_TRUE(npbrowser::parseKeySpec("command+shift+a", &key));
  EXPECT_EQ(key.keyCode, 0);
  EXPECT_EQ(key.modifiers, NPCocoaModifierCommand | NPCocoaModifierShift);
  ASSERT_TRUE(npbrowser::parseKeySpec("delete", &key));
  EXPECT_EQ(key.keyCode, npbrowser::kKeyCodeDelete);
  // A lone "+" is read as the key itself, not as a separator.
  ASSERT_TRUE(npbrowser::parseKeySpec("+", &key));
  EXPECT_EQ(key.keyCode, 24);
  // An unknown modifier or an unknown key name makes parsing fail.
  EXPECT_FALSE(npbrowser::parseKeySpec("hyper+a", &key));
  EXPECT_FALSE(npbrowser::parseKeySpec("nosuchkey", &key));
}

TEST(HostScenarioTest, SplitsCommandsLikeAShell) {
  bool ok = false;
  // Quotes group words and are removed, and a backslash inside double quotes keeps the next quote;
  // '' still counts as a word.
  const auto words = npbrowser::splitCommand(
      "embed id=\"my box\" IntensityRegExp='^.{8,}$' say=\"q\\\"t\" ''", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(words.size(), 5u);
  EXPECT_EQ(words[1].text, "id=my box");
  EXPECT_EQ(words[2].text, "IntensityRegExp=^.{8,}$");
  EXPECT_EQ(words[3].text, "say=q\"t");
  // The quoted flag is what tells an empty quoted word from no word at all.
  EXPECT_EQ(words[4].text, "");
  EXPECT_TRUE(words[4].quoted);
  // An unclosed quote clears ok.
  npbrowser::splitCommand("type \"open", &ok);
  EXPECT_FALSE(ok);
}

// A whole scenario through the program's runner: what the page sees, the keyboard guarded
// while the box has focus, the caret blinking, the value the server reads back, and a clean
// end.
TEST(HostScenarioTest, RunsAScenarioAndTheServerReadsTheValue) {
  // Clears ZLOG_CONF_PATH so the run does not depend on it being set in the caller's environment.
  unsetenv("ZLOG_CONF_PATH");
  std::ostringstream out;
  npbrowser::ScenarioOptions options;
  options.pluginPath = kPluginLibrary;
  options.serverPrivateKeyHex = demo_server_key::kPrivateKeyHex;
  options.outputDirectory = ::testing::TempDir();
  npbrowser::ScenarioRunner runner(out, options);
  // start must succeed before any command runs; everything the runner writes goes to out, printed
  // on failure.
  ASSERT_TRUE(runner.start()) << out.str();
  // Typing "secret" gives lengths 1 to 6, Delete brings it to 5, and "server secre" compares what
  // the server decrypts with the expected text.
  EXPECT_TRUE(runner.runAll({
      // Comments are skipped whatever they hold: an unmatched quote in one stops nothing.
      "# the user's keyboard is French",
      "   # an indented comment with a \"quote",
      "keyboard french",
      "embed id=pwd CipherType=1 ServerRandom=@random TextChangeCallBackFunc=onChange",
      "focus",
      "type \"secret\"",
      "wait 1",
      "key delete",
      "call CheckMatchRegex \"^[a-z]+$\"",
      "get MaxLength",
      "server secre",
  })) << out.str();
  // The value the server recovered is the typed text less the last character removed by Delete.
  EXPECT_EQ(runner.lastRecoveredValue(), "secre");
  EXPECT_TRUE(runner.run("destroy"));
  // After destroy, keyboard, type and unknown commands all report failure without stopping the
  // runner.
  EXPECT_FALSE(runner.run("keyboard german"));
  EXPECT_FALSE(runner.run("type more")) << "no box left to type into";
  EXPECT_FALSE(runner.run("frobnicate"));
  // finish writes the closing leak report checked below.
  EXPECT_TRUE(runner.finish()) << out.str();

  const std::string text = out.str();
  // The keyboard lines show secure input on with the US source while the box has focus, and on
  // destroy secure input off with the French source set by the scenario back in place.
  for (const char *line :
       {"installs its key blocker for element 'pwd'", "calls the page's onChange('pwd', 6)",
        "calls the page's onChange('pwd', 5)", "box.CheckMatchRegex(\"^[a-z]+$\") -> true",
        "box.MaxLength -> 100", "MATCH", "0 memory blocks from NPN_MemAlloc, 0 script objects",
        "keyboard: secure event input on, input source com.apple.keylayout.US",
        "1 s pass (box #1 was drawn 2 times meanwhile: its caret blinks)",
        "removes box #1 (NPP_Destroy returned 0 (no error))\n  browser | keyboard: secure event "
        "input off, input source com.apple.keylayout.French"})
    EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
}

}  // namespace
}  // namespace npbrowser_test
