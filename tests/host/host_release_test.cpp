// What page script can get out of the box: the encrypted value and client random, read back
// by the page's server with the demonstration private key; the checks and "GetVersion"; two
// boxes at once; and the end of an instance while it has focus.
#include <cstdio>
#include <cstring>

#include "host_fixture.h"
#include "demo_server_key.h"

namespace npbrowser_test {
namespace {

using npbrowser::PageServer;

// Adds a server holding the private key, so tests can decrypt what a box hands to the page.
class HostReleaseTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    std::string error;
    server_ = PageServer::withPrivateKeyHex(demo_server_key::kPrivateKeyHex, &error);
    // A fatal failure in SetUp skips the test body, so no test runs with a null server_.
    ASSERT_NE(server_, nullptr) << error;
  }

  // A box with a fresh server random (kept in serverRandom_).
  Instance &embedWithServerRandom(Parameters parameters) {
    std::string text;
    // Makes the raw random kept in serverRandom_ and the text form the box gets as its
    // ServerRandom parameter; each call overwrites serverRandom_, so a test with two boxes must
    // move the first one out.
    EXPECT_TRUE(PageServer::makeServerRandom(&serverRandom_, &text));
    parameters.emplace_back("ServerRandom", text);
    // The parameters are taken by value, so the added ServerRandom entry never reaches the
    // caller's list.
    return embed(parameters);
  }

  std::unique_ptr<PageServer> server_;
  WipedBuffer<> serverRandom_;
};

// The value typed into the box comes back out of "GetValue" at the server, for both cipher
// types and both output types. With SM2 the client random comes from "GetClientRandom";
// with cipher type 0 the box cannot hand it out, so it is read white-box.
TEST_F(HostReleaseTest, TheServerRecoversTheTypedValue) {
  struct Case {
    const char *cipherType;
    const char *outputValueType;
  };
  // Every pair of cipher type and output type.
  const Case cases[] = {{"1", "1"}, {"1", "2"}, {"0", "1"}, {"0", "2"}};
  const std::string typed = "S3cret!pw{x}";
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("cipher type ") + c.cipherType + ", output type " +
                 c.outputValueType);
    Instance &box = embedWithServerRandom(
        {{"CipherType", c.cipherType}, {"OutputValueType", c.outputValueType}});
    browser().focus(box);
    browser().type(box, typed);
    // Typed ASCII is one byte per character, so the length is 12.
    ASSERT_EQ(inputLength(box), static_cast<int32_t>(typed.size()));

    WipedBuffer hookRandom;
    // The white-box copy of the client random is the reference the decrypted one must equal.
    ASSERT_TRUE(clientRandomOf(box, &hookRandom));
    WipedBuffer clientRandom;
    const ScriptResult sealed = browser().invoke(box, "GetClientRandom");
    if (std::strcmp(c.cipherType, "1") == 0) {
      ASSERT_TRUE(sealed.ok);
      ASSERT_TRUE(sealed.value.isString());
      EXPECT_EQ(sealed.value.stringValue.size(), 152u);
      std::string error;
      ASSERT_TRUE(server_->decryptClientRandom(sealed.value.stringValue, &clientRandom, &error))
          << error;
      EXPECT_EQ(textOf(clientRandom), textOf(hookRandom));
    } else {
      // With cipher type 0 the method exists but fails, so the white-box random stands in for it.
      EXPECT_TRUE(sealed.exists);
      EXPECT_FALSE(sealed.ok);
      clientRandom = std::move(hookRandom);
    }

    const ScriptResult value = browser().invoke(box, "GetValue");
    ASSERT_TRUE(value.ok);
    ASSERT_TRUE(value.value.isString());
    WipedBuffer plain;
    std::string error;
    // Decryption needs both randoms and the cipher type as a number, taken from the case text by
    // atoi.
    ASSERT_TRUE(PageServer::decryptValue(value.value.stringValue, serverRandom_, clientRandom,
                                         std::atoi(c.cipherType), &plain, &error))
        << error;
    // With output type 2 the decrypted value is PageServer::sha1Base64 of the typed text, not the
    // text itself.
    const std::string expected = std::strcmp(c.outputValueType, "2") == 0
                                     ? PageServer::sha1Base64(typed)
                                     : typed;
    EXPECT_EQ(textOf(plain), expected);
    // Destroyed at the end of each case so the next case starts with a fresh box.
    browser().destroy(box);
  }
}

// A host that never chose a locale (the "C" locale) loses no typed character: the server
// reads exactly the non-ASCII text typed. A character outside the Basic Multilingual Plane is
// refused whole: no half of it reaches the value.
TEST_F(HostReleaseTest, TheServerReadsNonAsciiTextTypedInTheCLocale) {
  // Holds the C locale for the test's scope; ok reports whether it was set.
  ScopedCtypeLocale locale("C");
  ASSERT_TRUE(locale.ok());
  struct Case {
    const char *typed;
    const char *read;
  };
  // The second case drops the character outside the Basic Multilingual Plane, leaving "ab" of
  // length 2.
  const Case cases[] = {
      {"p\u00e4ssw\u00f6rd\u20ac99", "p\u00e4ssw\u00f6rd\u20ac99"},
      {"a\U0001F600b", "ab"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    Instance &box = embedWithServerRandom({{"CipherType", "1"}});
    browser().focus(box);
    browser().type(box, c.typed);
    // The length is in UTF-8 bytes, so it is compared with strlen of the expected text.
    EXPECT_EQ(inputLength(box), static_cast<int32_t>(std::strlen(c.read)));
    const ScriptResult sealed = browser().invoke(box, "GetClientRandom");
    const ScriptResult value = browser().invoke(box, "GetValue");
    ASSERT_TRUE(sealed.ok && value.ok);
    WipedBuffer clientRandom, plain;
    std::string error;
    ASSERT_TRUE(server_->decryptClientRandom(sealed.value.stringValue, &clientRandom, &error))
        << error;
    ASSERT_TRUE(PageServer::decryptValue(value.value.stringValue, serverRandom_, clientRandom, 1,
                                         &plain, &error))
        << error;
    EXPECT_EQ(textOf(plain), c.read);
    browser().destroy(box);
  }
}

// Two calls must give different ciphertexts that both decrypt to the same client random.
TEST_F(HostReleaseTest, EachClientRandomIsFreshlyEncryptedButTheSame) {
  Instance &box = embedWithServerRandom({{"CipherType", "1"}});
  const ScriptResult first = browser().invoke(box, "GetClientRandom");
  const ScriptResult second = browser().invoke(box, "GetClientRandom");
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.value.stringValue, second.value.stringValue);
  WipedBuffer a, b;
  std::string error;
  ASSERT_TRUE(server_->decryptClientRandom(first.value.stringValue, &a, &error)) << error;
  ASSERT_TRUE(server_->decryptClientRandom(second.value.stringValue, &b, &error)) << error;
  EXPECT_EQ(textOf(a), textOf(b));
}

// When the browser cannot give memory for the returned text, the page gets null, not a crash
// or a string pointing nowhere.
TEST_F(HostReleaseTest, TextResultsBecomeNullWhenTheBrowserHasNoMemory) {
  Instance &box = embedWithServerRandom({{"CipherType", "1"}});
  browser().focus(box);
  browser().type(box, "abc");
  // Makes the browser's memalloc fail, so the box cannot copy its text result into browser memory.
  browser().setMemAllocFails(true);
  for (const char *method : {"GetValue", "GetClientRandom"}) {
    SCOPED_TRACE(method);
    const ScriptResult r = browser().invoke(box, method);
    // The call still succeeds but yields Null instead of a string.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value.type, NPVariantType_Null);
  }
  // Once memory is available again the same call returns a string, so the failure left no lasting
  // state.
  browser().setMemAllocFails(false);
  EXPECT_TRUE(browser().invoke(box, "GetValue").value.isString());
}

TEST_F(HostReleaseTest, GetValueFailsWithoutWhatItNeeds) {
  struct Case {
    const char *name;
    Parameters parameters;
    const char *typed;
  };
  // Each case leaves out one thing GetValue needs: typed text, a server random, or a server random
  // of 16 bytes.
  const Case cases[] = {
      {"nothing typed", {{"CipherType", "1"}, {"ServerRandom", "AAECAwQFBgcICQoLDA0ODw=="}}, ""},
      {"no server random", {{"CipherType", "1"}}, "abc"},
      {"server random not 16 bytes", {{"CipherType", "1"}, {"ServerRandom", "AAECAw=="}}, "abc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Instance &box = embed(c.parameters);
    browser().focus(box);
    browser().type(box, c.typed);
    const ScriptResult value = browser().invoke(box, "GetValue");
    // exists true with ok false: the method was found but the call failed.
    EXPECT_TRUE(value.exists);
    EXPECT_FALSE(value.ok);
    browser().destroy(box);
  }
}

TEST_F(HostTest, CheckMatchRegexTakesExactlyOneNonEmptyString) {
  // A plain box without a server random is enough, since only matching against "abc" is checked.
  Instance &box = embed({});
  browser().focus(box);
  browser().type(box, "abc");
  struct Case {
    const char *name;
    std::vector<ScriptValue> args;
    bool ok;
    bool match;
  };
  // A missing, extra, non-string, empty or NUL-first argument fails the call; otherwise the call
  // succeeds and the bool gives the match: the whole value must match, an embedded NUL cuts the
  // expression to "[a-z]+", and an invalid expression gives false.
  const Case cases[] = {
      {"no argument", {}, false, false},
      {"two arguments",
       {ScriptValue::string("^[a-z]+$"), ScriptValue::string("^[a-z]+$")}, false, false},
      {"a number", {ScriptValue::int32(1)}, false, false},
      {"an empty string", {ScriptValue::string("")}, false, false},
      {"a NUL first", {ScriptValue::string(std::string("\0abc", 4))}, false, false},
      {"matching expression", {ScriptValue::string("^[a-z]+$")}, true, true},
      {"the whole value must match", {ScriptValue::string("[a-b]+")}, true, false},
      {"not matching", {ScriptValue::string("^[0-9]+$")}, true, false},
      {"an embedded NUL ends the expression",
       {ScriptValue::string(std::string("[a-z]+\0[0-9]", 12))}, true, true},
      {"an invalid expression", {ScriptValue::string("([a-z")}, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptResult r = browser().invoke(box, "CheckMatchRegex", c.args);
    EXPECT_EQ(r.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(r.value.type, NPVariantType_Bool);
      EXPECT_EQ(r.value.boolValue, c.match);
    }
  }
}

TEST_F(HostTest, LengthAndStrengthChecks) {
  // "abc" is below MinLength 4 and has no digit; the added "1" makes "abc1", length 4 with a
  // digit, so both checks turn true.
  Instance &box = embed(
      {{"MinLength", "4"}, {"MaxLength", "6"}, {"IntensityRegExp", "^(?=.*[0-9]).*$"}});
  browser().focus(box);
  browser().type(box, "abc");
  EXPECT_FALSE(browser().invoke(box, "GetLengthIntensity").value.boolValue);
  EXPECT_FALSE(browser().invoke(box, "GetComplexIntensity").value.boolValue);
  browser().type(box, "1");
  EXPECT_TRUE(browser().invoke(box, "GetLengthIntensity").value.boolValue);
  EXPECT_TRUE(browser().invoke(box, "GetComplexIntensity").value.boolValue);
}

TEST_F(HostTest, GetVersionPacksTheProjectVersion) {
  // Unread fields stay 0, so a version of two or three numbers packs zeros in the low bytes;
  // sscanf must read at least two.
  unsigned parts[4] = {0, 0, 0, 0};
  ASSERT_GE(std::sscanf(VESK_PROJECT_VERSION, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2],
                        &parts[3]),
            2);
  const uint32_t expected =
      parts[0] << 24 | (parts[1] & 0xFF) << 16 | (parts[2] & 0xFF) << 8 | (parts[3] & 0xFF);
  Instance &box = embed({});
  const ScriptResult r = browser().invoke(box, "GetVersion");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.type, NPVariantType_Int32);
  EXPECT_EQ(static_cast<uint32_t>(r.value.intValue), expected);
}

TEST_F(HostReleaseTest, TwoBoxesKeepTheirOwnValues) {
  Instance &first = embedWithServerRandom(
      {{"id", "user"}, {"TextChangeCallBackFunc", "f"}, {"CipherType", "1"}});
  // Moved out before the second embed overwrites serverRandom_ with that box's random.
  WipedBuffer firstServerRandom = std::move(serverRandom_);
  Instance &second = embedWithServerRandom(
      {{"id", "confirm"}, {"TextChangeCallBackFunc", "f"}, {"CipherType", "1"}});
  EXPECT_EQ(liveHandles(), 2);

  browser().focus(first);
  browser().type(first, "one");
  // Focusing the second box takes focus from the first, so its later keys go only to the second.
  browser().focus(second);  // the first loses focus
  EXPECT_FALSE(first.hasFocus());
  browser().type(second, "second");

  // Each box calls the page with its own id and its own length.
  EXPECT_EQ(calls(first).back(), "f('user', 3)");
  EXPECT_EQ(calls(second).back(), "f('confirm', 6)");
  ASSERT_EQ(second.pageScripts()[0].kind, PageScript::Kind::KeyBlocker);
  EXPECT_EQ(second.pageScripts()[0].elementId, "confirm");

  // Each box is paired with the server random it was embedded with, as both are needed to decrypt
  // its value.
  const std::pair<Instance *, const WipedBuffer<> *> boxes[] = {{&first, &firstServerRandom},
                                                                 {&second, &serverRandom_}};
  const char *const expected[] = {"one", "second"};
  for (int i = 0; i < 2; ++i) {
    Instance &box = *boxes[i].first;
    WipedBuffer clientRandom, plain;
    std::string error;
    ASSERT_TRUE(server_->decryptClientRandom(
        browser().invoke(box, "GetClientRandom").value.stringValue, &clientRandom, &error))
        << error;
    ASSERT_TRUE(PageServer::decryptValue(browser().invoke(box, "GetValue").value.stringValue,
                                         *boxes[i].second, clientRandom, 1, &plain, &error))
        << error;
    EXPECT_EQ(textOf(plain), expected[i]);
  }
  // Removing the first box leaves the second live with its six bytes.
  browser().destroy(first);
  EXPECT_EQ(liveHandles(), 1);
  EXPECT_EQ(inputLength(second), 6);
}

// A box destroyed while it has focus and while page script still uses its object: both
// orders in which the page and the browser let go, and the object outliving its instance.
TEST_F(HostTest, DestroyWhileFocusedLeavesNothing) {
  for (bool releaseFirst : {true, false}) {
    SCOPED_TRACE(releaseFirst ? "page releases first" : "page releases afterwards");
    BrowserOptions options;
    options.releaseScriptObjectsBeforeDestroy = releaseFirst;
    // start begins each pass with a browser set for this release order.
    start(options);
    Instance &box = embed({{"id", "pwd"}, {"TextChangeCallBackFunc", "f"}});
    browser().focus(box);
    browser().type(box, "abc");
    EXPECT_EQ(inputLength(box), 3);
    EXPECT_EQ(browser().destroy(box), NPERR_NO_ERROR);
    EXPECT_FALSE(box.isLive());
    // Whichever side lets go first, no script object, memory block or handle is left.
    EXPECT_EQ(browser().liveObjectCount(), 0u);
    EXPECT_EQ(browser().liveAllocationCount(), 0u);
    EXPECT_EQ(liveHandles(), 0);
    // Nothing reaches the page from a box that is gone.
    const size_t urls = box.urlRequests().size();
    // runFor lets two seconds of timers pass, which must add no page request from the removed box.
    browser().runFor(2);
    EXPECT_EQ(box.urlRequests().size(), urls);
  }
}

TEST_F(HostTest, ScriptObjectOutlivingItsInstanceStillAnswers) {
  Instance &box = embed({{"id", "pwd"}, {"TextChangeCallBackFunc", "f"}});
  NPObject *object = browser().scriptableObject(box);
  ASSERT_NE(object, nullptr);
  // The extra reference keeps the object alive past destroy, with a count of 1.
  browser().functionTable().retainobject(object);  // a second script reference
  browser().focus(box);
  browser().type(box, "abc");
  ASSERT_EQ(browser().destroy(box), NPERR_NO_ERROR);
  EXPECT_EQ(browser().referenceCount(object), 1u);
  // The handle stays counted while the object outlives its instance.
  EXPECT_EQ(liveHandles(), 1);

  // The page calls the object of a removed box: it answers, calls nobody and draws nothing.
  NPVariant result;
  // The result is set to void before each invoke so a stale value is never read.
  NPVariantSetVoid(&result);
  ASSERT_TRUE(browser().functionTable().invoke(
      box.npp(), object, Browser::stringIdentifier("GetInputLength"), nullptr, 0, &result));
  EXPECT_EQ(result.type, NPVariantType_Int32);
  EXPECT_EQ(result.value.intValue, 3);
  NPVariantSetVoid(&result);
  const size_t urls = box.urlRequests().size();
  const int redraws = box.invalidationCount();
  ASSERT_TRUE(browser().functionTable().invoke(box.npp(), object,
                                               Browser::stringIdentifier("Clear"), nullptr, 0,
                                               &result));
  // Clear on the orphaned object makes no page request and no redraw.
  EXPECT_EQ(box.urlRequests().size(), urls);
  EXPECT_EQ(box.invalidationCount(), redraws);

  // Dropping the last reference frees the object and its handle.
  browser().functionTable().releaseobject(object);
  EXPECT_EQ(browser().liveObjectCount(), 0u);
  EXPECT_EQ(liveHandles(), 0);
}

}  // namespace
}  // namespace npbrowser_test
