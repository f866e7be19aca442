// The scriptable object as page script sees it: its names (case-sensitive), the four
// read-only properties, the eight methods with their argument checks and results, the
// version packing, strings handed back in the browser's memory, and the identifier tables
// resolved once the browser's table is there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SIPHandle.h"
#include "fake_browser.h"

namespace {

using fake_browser::identifier;
using fake_browser::state;
using fake_browser::table;

// A 16-byte server random in Base64.
constexpr char kServerRandom[] = "AAECAwQFBgcICQoLDA0ODw==";

NPVariant stringArgument(const char *chars, uint32_t length) {
  NPVariant v;
  NPVariantSetString(&v, chars, length);
  return v;
}

NPVariant intArgument(int32_t value) {
  NPVariant v;
  NPVariantSetInt32(&v, value);
  return v;
}

TEST_F(PluginTest, NamesAreExactlyTheTabledOnes) {
  NPObject *object = embed();
  ASSERT_NE(object, nullptr);
  NPClass *c = object->_class;
  EXPECT_EQ(c, &pluginNPClass);
  EXPECT_EQ(c->structVersion, 3u);
  EXPECT_EQ(c->invalidate, nullptr);
  EXPECT_EQ(c->invokeDefault, nullptr);
  EXPECT_EQ(c->removeProperty, nullptr);
  EXPECT_EQ(c->enumerate, nullptr);
  EXPECT_EQ(c->construct, nullptr);

  for (const char *method : {"GetVersion", "GetLengthIntensity", "GetComplexIntensity", "GetValue",
                             "GetClientRandom", "CheckMatchRegex", "GetInputLength", "Clear"})
    EXPECT_TRUE(c->hasMethod(object, identifier(method))) << method;
  for (const char *property : {"CipherType", "MinLength", "MaxLength", "OutputValueType"})
    EXPECT_TRUE(c->hasProperty(object, identifier(property))) << property;
  for (const char *other : {"getValue", "GETVERSION", "maxLength", "Value", "CipherType "}) {
    EXPECT_FALSE(c->hasMethod(object, identifier(other))) << other;
    EXPECT_FALSE(c->hasProperty(object, identifier(other))) << other;
  }
  EXPECT_FALSE(c->hasMethod(object, identifier("MaxLength")));   // a property, not a method
  EXPECT_FALSE(c->hasProperty(object, identifier("GetValue")));  // a method, not a property
  EXPECT_FALSE(c->hasMethod(object, nullptr));
  EXPECT_FALSE(invoke(object, "getValue"));
}

TEST_F(PluginTest, PropertiesAreReadOnlySettingsAsInForce) {
  struct Row {
    PageParams params;
    std::map<std::string, int32_t> expected;
  };
  const std::vector<Row> rows = {
      {{}, {{"MinLength", 6}, {"MaxLength", 100}, {"CipherType", 0}, {"OutputValueType", 1}}},
      {{{"MinLength", "8"}, {"MaxLength", "16"}, {"CipherType", "1"}, {"OutputValueType", "2"}},
       {{"MinLength", 8}, {"MaxLength", 16}, {"CipherType", 1}, {"OutputValueType", 2}}},
      // 2^32 + 1 and -(2^32) - 2 are refused: the box keeps its defaults and script reads
      // them, not the low 32 bits of the refused text.
      {{{"MaxLength", "4294967297"}, {"MinLength", "-4294967298"}},
       {{"MaxLength", 100}, {"MinLength", 6}}},
      {{{"MaxLength", "2147483647"}, {"MinLength", "2147483647"}},
       {{"MaxLength", 2147483647}, {"MinLength", 2147483647}}},
  };
  for (const Row &row : rows) {
    NPP_t &instance = *freshInstance();
    ASSERT_EQ(newInstance(&instance, row.params), NPERR_NO_ERROR);
    NPObject *object = scriptable(&instance);
    ASSERT_NE(object, nullptr);
    for (const auto &[name, value] : row.expected) EXPECT_EQ(property(object, name), value) << name;

    NPVariant value = intArgument(3);
    EXPECT_FALSE(object->_class->setProperty(object, identifier("MaxLength"), &value));
    EXPECT_EQ(property(object, "MaxLength"), row.expected.count("MaxLength")
                                                 ? row.expected.at("MaxLength")
                                                 : 100);
    EXPECT_EQ(property(object, "Width"), std::nullopt);
    EXPECT_FALSE(object->_class->getProperty(object, identifier("MaxLength"), nullptr));
    funcs_.destroy(&instance, nullptr);
  }
}

TEST_F(PluginTest, LengthComplexityInputLengthAndClear) {
  NPObject *object = embed({{"MinLength", "3"}, {"MaxLength", "5"}, {"IntensityRegExp", "[a-z]+"}});
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(call(object, "GetInputLength"), 0);
  EXPECT_EQ(call(object, "GetLengthIntensity"), 0);
  EXPECT_EQ(call(object, "GetComplexIntensity"), 0);

  focus(&npp_);
  type(&npp_, "abc");
  EXPECT_EQ(call(object, "GetInputLength"), 3);
  EXPECT_EQ(call(object, "GetLengthIntensity"), 1);
  EXPECT_EQ(call(object, "GetComplexIntensity"), 1);
  type(&npp_, "1");
  EXPECT_EQ(call(object, "GetComplexIntensity"), 0);
  EXPECT_NE(log_.Text().find("Get current input length: 3\n"), std::string::npos);
  EXPECT_NE(log_.Text().find("Check length intensity result: 1\n"), std::string::npos);
  EXPECT_NE(log_.Text().find("Check complex intensity result: 0\n"), std::string::npos);

  EXPECT_EQ(call(object, "Clear"), 1);
  EXPECT_EQ(call(object, "GetInputLength"), 0);
  EXPECT_EQ(call(object, "Clear"), 1);  // on an empty box too
  EXPECT_NE(log_.Text().find("Clear all input characters.\n"), std::string::npos);
}

TEST_F(PluginTest, CheckMatchRegexTakesExactlyOneNonEmptyString) {
  NPObject *object = embed();
  ASSERT_NE(object, nullptr);
  focus(&npp_);
  type(&npp_, "abc123");

  static const char kEmbeddedNul[] = {'a', '.', '*', '\0', 'x', 'y', 'z'};
  struct Row {
    const char *name;
    std::vector<NPVariant> args;
    bool ok;    // the call succeeds
    bool match; // its result when it does
    const char *failedStep;
  };
  const char *const kArgStep =
      "pluginNPObjectInvoke - Check argCount match regex args value type and length "
      "failed(0x00000009)";
  const char *const kCharStep =
      "pluginNPObjectInvoke - Check match regex switch to char failed(0x00000009)";
  const std::vector<Row> rows = {
      {"matching", {stringArgument("[a-c]+[0-9]+", 12)}, true, true, nullptr},
      {"whole value only", {stringArgument("[a-c]+", 6)}, true, false, nullptr},
      {"length bounds the text", {stringArgument("[a-z0-9]+JUNK", 9)}, true, true, nullptr},
      {"embedded NUL ends it", {stringArgument(kEmbeddedNul, sizeof(kEmbeddedNul))}, true, true,
       nullptr},
      {"no argument", {}, false, false, kArgStep},
      {"two arguments", {stringArgument(".*", 2), stringArgument(".*", 2)}, false, false, kArgStep},
      {"a number", {intArgument(5)}, false, false, kArgStep},
      {"empty string", {stringArgument("", 0)}, false, false, kArgStep},
      {"no characters", {stringArgument(nullptr, 4)}, false, false, kCharStep},
      {"leading NUL", {stringArgument("\0abc", 4)}, false, false, kCharStep},
  };
  for (const Row &row : rows) {
    log_.Clear();
    NPVariant result;
    EXPECT_EQ(invoke(object, "CheckMatchRegex", row.args, &result), row.ok) << row.name;
    if (row.ok) {
      ASSERT_EQ(result.type, NPVariantType_Bool) << row.name;
      EXPECT_EQ(result.value.boolValue, row.match) << row.name;
    } else {
      EXPECT_NE(log_.Text().find(row.failedStep), std::string::npos) << row.name << log_.Text();
    }
    EXPECT_NE(log_.Text().find("Check matchRegex argCount is:" + std::to_string(row.args.size())),
              std::string::npos)
        << row.name;
  }
}

// Pages that ask questions about the value.
class RegexPageTest : public PluginTest {
 protected:
  // CheckMatchRegex with one string: its Bool answer (false when the call failed).
  bool askRegex(NPObject *object, const std::string &regex) {
    NPVariant result;
    return invoke(object, "CheckMatchRegex",
                  {stringArgument(regex.data(), static_cast<uint32_t>(regex.size()))}, &result) &&
           result.type == NPVariantType_Bool && result.value.boolValue;
  }
};

// A page that reads the typed value bit by bit: after each keystroke it rates the strength and
// asks seven expressions, "the last character has bit i set", blurring and refocusing the box
// between keystrokes. Its first SIP_MAX_REGEX_ANSWERS questions are answered truly, every later
// one with false.
TEST_F(RegexPageTest, BitByBitPageLearnsNoMoreThanTheAnswerBudget) {
  const std::string strength = "^(?=.*[A-Z]).*$";
  NPObject *object = embed({{"IntensityRegExp", strength}});
  ASSERT_NE(object, nullptr);
  const std::string typed = "Tr0ub4dor&3x";
  auto lastCharacterHasBit = [](int bit) {
    std::string regex = "[\\s\\S]*[";
    char hex[8];
    for (int c = 0x20; c < 0x7F; ++c) {
      if ((c >> bit & 1) == 0) continue;
      snprintf(hex, sizeof(hex), "\\x%02X", c);
      regex += hex;
    }
    return regex + "]";
  };

  std::string value, learned, learnedWhole;
  int questions = 0;
  int refusedTrueBits = 0;
  for (char c : typed) {
    focus(&npp_);
    type(&npp_, std::string(1, c));
    sendEvent(&npp_, focusEvent(false));
    value.push_back(c);
    // The strength rating is a question about the value too, and shares the count.
    // Every prefix holds the capital "T".
    const bool answered = questions++ < SIP_MAX_REGEX_ANSWERS;
    EXPECT_EQ(call(object, "GetComplexIntensity"), answered ? 1 : 0) << value.size();
    int code = 0;
    bool whole = true;
    for (int bit = 0; bit < 7; ++bit, ++questions) {
      const bool answer = askRegex(object, lastCharacterHasBit(bit));
      const bool truth = (c >> bit & 1) != 0;
      if (questions < SIP_MAX_REGEX_ANSWERS) {
        EXPECT_EQ(answer, truth) << "question " << questions;
      } else {
        whole = false;
        EXPECT_FALSE(answer) << "question " << questions;
        if (truth) ++refusedTrueBits;
      }
      if (answer) code |= 1 << bit;
    }
    learned.push_back(static_cast<char>(code));
    if (whole) learnedWhole.push_back(static_cast<char>(code));
  }
  EXPECT_EQ(learnedWhole, typed.substr(0, learnedWhole.size()));
  EXPECT_LE(learnedWhole.size() * 7, static_cast<size_t>(SIP_MAX_REGEX_ANSWERS));
  EXPECT_NE(learned, typed);
  EXPECT_GT(refusedTrueBits, 0);  // false because refused, not because the bit is clear
  EXPECT_NE(log_.Text().find(
                "CheckCurrentValueMatchReg - Check regex answer budget failed(0xe0010005)"),
            std::string::npos);
  EXPECT_EQ(call(object, "GetInputLength"), static_cast<int64_t>(typed.size()));
}

// A page that rates the strength at every keystroke and checks its rules at submission gets
// every answer right, across focus changes.
TEST_F(RegexPageTest, OrdinaryPageGetsEveryAnswer) {
  const std::string strength = "^(?=.*[0-9])(?=.*[a-z])(?=.*[A-Z]).{8,16}$";
  NPObject *object = embed({{"MinLength", "8"}, {"IntensityRegExp", strength}});
  ASSERT_NE(object, nullptr);
  const std::string typed = "Tr0ub4dor&3x";
  std::string value;
  for (char c : typed) {
    focus(&npp_);
    type(&npp_, std::string(1, c));
    value.push_back(c);
    // A capital, a small letter and a digit are there from the third character on; eight
    // characters from the eighth.
    const int64_t expected = value.size() >= 8 ? 1 : 0;
    EXPECT_EQ(call(object, "GetComplexIntensity"), expected) << value.size();
    EXPECT_EQ(call(object, "GetComplexIntensity"), expected) << value.size();  // asked twice
    if (value.size() % 4 == 0) sendEvent(&npp_, focusEvent(false));
  }
  // At submission, twice.
  struct Rule {
    const char *regex;
    bool expected;
  };
  const Rule rules[] = {
      {"^(?=.*[0-9])(?=.*[a-z])(?=.*[A-Z]).{8,16}$", true},  // the page's own, given as text
      {"^(?!.*(.)\\1\\1).*$", true},                         // no character three times running
      {"^[\\x21-\\x7E]{8,}$", true},                         // printable ASCII only
      {"^\\d+$", false},
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(call(object, "GetComplexIntensity"), 1);
    EXPECT_EQ(call(object, "GetLengthIntensity"), 1);
    for (const Rule &rule : rules)
      EXPECT_EQ(askRegex(object, rule.regex), rule.expected) << rule.regex;
  }
  EXPECT_EQ(log_.Text().find("answer budget failed"), std::string::npos);
}

// The page's strength expression may be hostile too: the rating ends with its answer or, at
// the work bound, with false; it never hangs.
TEST_F(RegexPageTest, HostileStrengthExpressionIsAnsweredOrRefused) {
  struct Row {
    const char *regex;
    std::string typed;
    bool workLimit;  // refused at the work bound (else answered false)
  };
  const Row rows[] = {
      {"(x?)\\1(a|a)*b", std::string(40, 'a'), false},  // the engine sees that "b" is missing
      {"(x?)\\1(a|a)*[bc]", std::string(40, 'a'), true},
      {"((a|a)|(a|a))*[bc]", std::string(26, 'a'), true},
      {"(a+)+[bc]", std::string(40, 'a'), true},
  };
  for (const Row &row : rows) {
    NPP_t &instance = *freshInstance();
    ASSERT_EQ(newInstance(&instance, {{"IntensityRegExp", row.regex}}), NPERR_NO_ERROR);
    NPObject *object = scriptable(&instance);
    ASSERT_NE(object, nullptr);
    focus(&instance);
    type(&instance, row.typed);
    log_.Clear();
    EXPECT_EQ(call(object, "GetComplexIntensity"), 0) << row.regex;
    const std::string workLimit =
        "CheckRegexMatch - Check regex match work limit failed(0xe0010005)";
    EXPECT_EQ(log_.Text().find(workLimit) != std::string::npos, row.workLimit) << row.regex;
    EXPECT_NE(log_.Text().find("Check complex intensity result: 0"), std::string::npos);
  }
}

TEST_F(PluginTest, EncryptedValueAndClientRandomComeBackInBrowserMemory) {
  struct Row {
    const char *name;
    PageParams params;
    bool valueOK;
    bool randomOK;
  };
  const std::vector<Row> rows = {
      {"SM4 and SM2", {{"CipherType", "1"}, {"ServerRandom", kServerRandom}}, true, true},
      {"digest output", {{"CipherType", "1"}, {"OutputValueType", "2"}, {"ServerRandom", kServerRandom}},
       true, true},
      // Cipher type 0 has no server key for the client random.
      {"triple DES", {{"CipherType", "0"}, {"ServerRandom", kServerRandom}}, true, false},
      {"no server random", {{"CipherType", "1"}}, false, true},
  };
  for (const Row &row : rows) {
    NPP_t &instance = *freshInstance();
    ASSERT_EQ(newInstance(&instance, row.params), NPERR_NO_ERROR);
    NPObject *object = scriptable(&instance);
    ASSERT_NE(object, nullptr);
    focus(&instance);
    type(&instance, "secret1");
    log_.Clear();

    NPVariant value;
    EXPECT_EQ(invoke(object, "GetValue", {}, &value), row.valueOK) << row.name;
    if (row.valueOK) {
      ASSERT_EQ(value.type, NPVariantType_String) << row.name;
      EXPECT_GT(value.value.stringValue.UTF8Length, 0u);
      EXPECT_EQ(state().allocations.count(const_cast<NPUTF8 *>(value.value.stringValue.UTF8Characters)),
                1u)
          << row.name << ": not from the browser's allocator";
      EXPECT_NE(log_.Text().find("pluginNPObjectInvoke - getBase64EncryptedInputValue success"),
                std::string::npos);
    } else {
      EXPECT_NE(log_.Text().find("pluginNPObjectInvoke - getBase64EncryptedInputValue failed(0x"),
                std::string::npos);
    }

    const std::optional<std::string> random = callText(object, "GetClientRandom");
    EXPECT_EQ(random.has_value(), row.randomOK) << row.name;
    // SM2: X, Y and C3 (96 bytes) and the 16 random bytes: 112 bytes, 152 Base64 characters.
    if (random) {
      EXPECT_EQ(random->size(), 152u) << row.name;
    }
    funcs_.destroy(&instance, nullptr);
  }
}

TEST_F(PluginTest, GetVersionPacksFourComponents) {
  struct Row {
    std::optional<std::string> version;  // nothing: no version text in the bundle
    int32_t expected;
  };
  const std::vector<Row> rows = {
      {"1.0.3.2", 0x01000302},
      {"1.2.3.4", 16909060},
      {"2.0", 0x02000000},
      {"1.300.2.4", 0x012C0204},
      {"200.1.1.1", static_cast<int32_t>(0xC8010101u)},  // first component 128 or more
      {"abc", 0},
      {"", 0},
      // Components longer than 7 characters are cut, never written past their field.
      {"1.123456789012345678901234567890.3.4", 0x01870000},  // 1234567 & 0xFF = 0x87
      {"12345678901234567890", static_cast<int32_t>(1234567u << 24)},
      {std::nullopt, 0},
  };
  NPObject *object = embed();
  ASSERT_NE(object, nullptr);
  for (const Row &row : rows) {
    std::map<std::string, platform::String> info;
    if (row.version) info.emplace("CFBundleShortVersionString", platform::String::fromASCII(*row.version));
    platform::registerBundle(platform::kPluginBundleIdentifier, info);
    NPVariant result;
    ASSERT_TRUE(invoke(object, "GetVersion", {}, &result));
    ASSERT_EQ(result.type, NPVariantType_Int32);
    EXPECT_EQ(result.value.intValue, row.expected) << row.version.value_or("(none)");
  }
  platform::unregisterBundle(platform::kPluginBundleIdentifier);
  EXPECT_EQ(call(object, "GetVersion"), 0);  // no bundle at all

  platform::resetBundles();
  log_.Clear();
  EXPECT_EQ(call(object, "GetVersion"), 0x01000302);
  EXPECT_EQ(log_.Text(), "Verison is 16777986\n");
}

TEST_F(PluginTest, ConvertStringToNPVariantUsesTheBrowsersMemory) {
  struct Row {
    const char *name;
    const char *text;
    bool allocationFails;
    NPVariantType type;
    const char *failedStep;
  };
  const std::vector<Row> rows = {
      {"text", "QUJD", false, NPVariantType_String, nullptr},
      {"null text", nullptr, false, NPVariantType_Null,
       "ConvertStringToNPVariant - Check pszSourceString failed(0xffffffff)"},
      {"empty text", "", false, NPVariantType_Null,
       "ConvertStringToNPVariant - Check pszSourceString failed(0xffffffff)"},
      {"browser out of memory", "QUJD", true, NPVariantType_Null,
       "ConvertStringToNPVariant - ALLOCATE_MEMORY : New buffer failed(0xffffffff)"},
  };
  for (const Row &row : rows) {
    log_.Clear();
    state().memAllocFails = row.allocationFails;
    NPVariant result;
    NPVariantSetVoid(&result);
    ConvertStringToNPVariant(row.text, &result);
    EXPECT_EQ(result.type, row.type) << row.name;
    if (row.failedStep != nullptr) {
      EXPECT_NE(log_.Text().find(row.failedStep), std::string::npos) << row.name;
    }
    if (result.type == NPVariantType_String) {
      EXPECT_EQ(std::string(result.value.stringValue.UTF8Characters,
                            result.value.stringValue.UTF8Length),
                row.text);
      EXPECT_EQ(result.value.stringValue.UTF8Characters[result.value.stringValue.UTF8Length], '\0');
      table().releasevariantvalue(&result);
    }
  }
  state().memAllocFails = false;
  log_.Clear();
  ConvertStringToNPVariant("QUJD", nullptr);
  EXPECT_NE(log_.Text().find("ConvertStringToNPVariant - Check npvDestString failed(0xffffffff)"),
            std::string::npos);
  EXPECT_TRUE(state().allocations.empty());

  // A method whose text cannot be handed over still succeeds, with Null.
  NPObject *object = embed({{"CipherType", "1"}});
  ASSERT_NE(object, nullptr);
  state().memAllocFails = true;
  NPVariant random;
  EXPECT_TRUE(invoke(object, "GetClientRandom", {}, &random));
  EXPECT_EQ(random.type, NPVariantType_Null);
}

TEST_F(PluginTest, ObjectWithoutControlOrResultRefusesCalls) {
  NPObject *object = pluginNPClass.allocate(&npp_, &pluginNPClass);
  ASSERT_NE(object, nullptr);
  object->_class = &pluginNPClass;
  NPVariant result;
  NPVariantSetVoid(&result);
  log_.Clear();
  EXPECT_FALSE(pluginNPClass.invoke(object, identifier("GetVersion"), nullptr, 0, &result));
  EXPECT_FALSE(pluginNPClass.getProperty(object, identifier("MaxLength"), &result));
  EXPECT_EQ(result.type, NPVariantType_Void);
  EXPECT_NE(log_.Text().find(
                "pluginNPObjectGetProperty nomerisCtlPluginHandle or nomerisCtlHandle invalid!\n"),
            std::string::npos);
  EXPECT_FALSE(pluginNPClass.invoke(nullptr, identifier("GetVersion"), nullptr, 0, &result));
  EXPECT_FALSE(pluginNPClass.getProperty(nullptr, identifier("MaxLength"), &result));
  pluginNPClass.deallocate(object);
  pluginNPClass.deallocate(nullptr);

  // A live object asked without a place for the result changes nothing.
  NPObject *live = embed();
  ASSERT_NE(live, nullptr);
  focus(&npp_);
  type(&npp_, "ab");
  EXPECT_FALSE(pluginNPClass.invoke(live, identifier("Clear"), nullptr, 0, nullptr));
  EXPECT_EQ(call(live, "GetInputLength"), 2);
}

// An object made before the browser handed over its table (so before any identifier could be
// resolved) must not leave the methods unknown for the rest of the process. Run in a fresh
// process, where no identifier has been resolved yet.
TEST(ScriptableObjectIdentifiers, ResolvedOnceTheBrowserTableIsThere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        browser = nullptr;
        NPObject *early = pluginNPClass.allocate(nullptr, &pluginNPClass);
        const bool unknownWithoutBrowser = !pluginNPClass.hasMethod(early, identifier("Clear"));
        browser = &table();
        const bool knownNow = pluginNPClass.hasMethod(early, identifier("GetVersion")) &&
                              pluginNPClass.hasProperty(early, identifier("MaxLength"));
        pluginNPClass.deallocate(early);
        std::exit(unknownWithoutBrowser && knownNow ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
