// The edit control's event side: dispatch, the key filter, typing and deleting (whole
// characters, the maximum in bytes), focus with secure event input and input sources, the
// key-blocker script, and the caret timer.
#include <gtest/gtest.h>

#include <locale.h>
#include <wctype.h>

#include <clocale>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SIPInterface.h"
#include "log_capture.h"
#include "nomeris_ctl_fixture.h"

namespace {

// Runs a test body in the "C" character-classification locale (what a host that never
// calls setlocale has), restoring the old one.
class CLocale {
 public:
  CLocale() {
    const char *old = std::setlocale(LC_CTYPE, nullptr);
    saved_ = old ? old : "C";
    std::setlocale(LC_CTYPE, "C");
  }
  ~CLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }

 private:
  std::string saved_;
};

// ---- Dispatch ----

TEST_F(NomerisCtlTest, DispatchHandlesKnownEventTypesOnly) {
  NomerisCtlHandle *control = makeControl();
  for (int type : {2, 3, 4, 7, 10, 12, 13, 14}) {
    NPCocoaEvent event{};
    event.type = static_cast<NPCocoaEventType>(type);
    EXPECT_EQ(control->handlePluginCocoaEvent(&event), 1) << type;
  }
  NPCocoaEvent unknown{};
  unknown.type = static_cast<NPCocoaEventType>(15);
  EXPECT_EQ(control->handlePluginCocoaEvent(&unknown), 0);
  EXPECT_EQ(control->handlePluginCocoaEvent(nullptr), 0);

  NPCocoaEvent mouse{};
  mouse.type = NPCocoaEventMouseEntered;
  EXPECT_EQ(control->handlePluginCocoaEvent(&mouse), 1);
  EXPECT_EQ(platform::currentCursor(), platform::Cursor::IBeam);
  mouse.type = NPCocoaEventMouseExited;
  EXPECT_EQ(control->handlePluginCocoaEvent(&mouse), 1);
  EXPECT_EQ(platform::currentCursor(), platform::Cursor::Arrow);
}

// ---- Key filter ----

struct KeyCase {
  const char *label;
  NPCocoaEventType type;
  uint16_t keyCode;
  std::optional<std::string> characters;  // UTF-8; nothing: no characters at all
  uint32_t modifiers;
  bool accepted;
};

class KeyFilterTable : public NomerisCtlTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyFilterTable, TakesOnlyTextKeysAndDelete) {
  const KeyCase &c = GetParam();
  NomerisCtlHandle *control = makeControl();
  std::optional<platform::String> text;
  if (c.characters) text = platform::String::fromUTF8(*c.characters).value();
  const NPCocoaEvent event = keyEvent(c.type, c.keyCode, text ? &*text : nullptr, c.modifiers);
  EXPECT_EQ(control->checkKeyboardEvent(&event), c.accepted);
}

constexpr NPCocoaEventType kDown = NPCocoaEventKeyDown;
constexpr NPCocoaEventType kUp = NPCocoaEventKeyUp;

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyFilterTable,
    ::testing::Values(
        KeyCase{"Letter", kDown, 0, "a", 0, true}, KeyCase{"LetterOnKeyUp", kUp, 0, "a", 0, true},
        KeyCase{"ShiftLetter", kDown, 0, "A", NPCocoaModifierShift, true},
        KeyCase{"CapsLockLetter", kDown, 0, "A", NPCocoaModifierCapsLock, true},
        KeyCase{"OptionAscii", kDown, 0, "|", NPCocoaModifierOption, true},
        KeyCase{"Digit", kDown, 18, "1", 0, true}, KeyCase{"Grave", kDown, 50, "`", 0, true},
        KeyCase{"KeypadDot", kDown, 65, ".", 0, true},
        KeyCase{"KeypadNine", kDown, 92, "9", 0, true},
        KeyCase{"CommandLetter", kDown, 0, "a", NPCocoaModifierCommand, false},
        KeyCase{"ControlLetter", kDown, 0, "a", NPCocoaModifierControl, false},
        KeyCase{"FunctionLetter", kDown, 0, "a", NPCocoaModifierFunction, false},
        KeyCase{"Space", kDown, 49, " ", 0, false}, KeyCase{"Return", kDown, 36, "\r", 0, false},
        KeyCase{"Tab", kDown, 48, "\t", 0, false}, KeyCase{"Escape", kDown, 53, "\x1b", 0, false},
        KeyCase{"Code10", kDown, 10, "a", 0, false}, KeyCase{"Code66", kDown, 66, "a", 0, false},
        KeyCase{"Code90", kDown, 90, "a", 0, false},
        KeyCase{"Code93AndUp", kDown, 93, "a", 0, false},
        KeyCase{"ArrowKey", kDown, 123, "a", 0, false},
        KeyCase{"TwoCharacters", kDown, 0, "ab", 0, false},
        KeyCase{"NoCharacters", kDown, 0, "", 0, false},
        KeyCase{"NullCharacters", kDown, 0, std::nullopt, 0, false},
        KeyCase{"ControlCharacter", kDown, 0, "\x01", 0, false},
        KeyCase{"DeleteCharacter", kDown, 0, "\x7f", 0, false},
        KeyCase{"SurrogatePair", kDown, 0, "\xF0\x9F\x98\x80", 0, false},
        KeyCase{"DeleteKey", kDown, 51, "\x7f", 0, true},
        KeyCase{"DeleteKeyWithCommand", kDown, 51, std::nullopt, NPCocoaModifierCommand, true},
        KeyCase{"NotAKeyEvent", NPCocoaEventFlagsChanged, 0, "a", 0, false}),
    [](const auto &info) { return std::string(info.param.label); });

// Characters above 127 are classified by the box's own table, the same in every process
// locale: a host left in the "C" locale takes letters such as "\u00e9" as a desktop locale would.
TEST_F(NomerisCtlTest, KeyFilterClassifiesWithoutTheProcessLocale) {
  CLocale c;
  NomerisCtlHandle *control = makeControl();
  const std::pair<char16_t, bool> cases[] = {
      {0x00E9, true},   // e acute
      {0x00E4, true},   // a diaeresis
      {0x20AC, true},   // euro sign
      {0x00A0, true},   // no-break space
      {0x4E2D, true},   // a CJK ideograph
      {0xE000, true},   // private use, as desktop locales have it
      {0xFFFD, true},   // replacement character
      {0x0085, false},  // next line: a control
      {0x009F, false},  // the last C1 control
      {0x2028, false},  // line separator
      {0x2029, false},  // paragraph separator
      {0x0378, false},  // unassigned
      {0xFFFF, false},  // a noncharacter
  };
  for (const auto &[unit, printable] : cases) {
    SCOPED_TRACE(static_cast<int>(unit));
    const platform::String text = platform::String::fromUTF16(std::u16string(1, unit)).value();
    const NPCocoaEvent event = keyEvent(kDown, 14, &text, NPCocoaModifierOption);
    EXPECT_EQ(control->checkKeyboardEvent(&event), printable);
  }
}

// The table agrees with glibc's UTF-8 classification for every character of the Basic
// Multilingual Plane, asked through a locale object of the test's own (the process stays in
// the "C" locale).
TEST_F(NomerisCtlTest, KeyFilterAgreesWithTheUtf8LocaleOnEveryCharacter) {
  CLocale c;
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) GTEST_SKIP() << "no C.UTF-8 locale";
  NomerisCtlHandle *control = makeControl();
  int disagreements = 0;
  for (uint32_t unit = 0x80; unit <= 0xFFFF; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;  // halves of pairs, never alone
    const platform::String text =
        platform::String::fromUTF16(std::u16string(1, static_cast<char16_t>(unit))).value();
    const NPCocoaEvent event = keyEvent(kDown, 14, &text, NPCocoaModifierOption);
    const bool expected = iswprint_l(static_cast<wint_t>(unit), utf8) != 0;
    if (control->checkKeyboardEvent(&event) != expected && ++disagreements <= 5)
      ADD_FAILURE() << "U+" << std::hex << unit << ": the locale says " << expected
                    << " (regenerate plugin/PrintableCharacterTable.inc with "
                       "scripts/gen_printable_table.py)";
  }
  freelocale(utf8);
  EXPECT_EQ(disagreements, 0);
}

// A character outside the Basic Multilingual Plane is one key event with a surrogate pair: it
// is refused whole, with a trace line, and neither half reaches the value.
TEST_F(NomerisCtlTest, CharactersBeyondTheBasicPlaneAreRefusedWhole) {
  LogCapture log;
  NomerisCtlHandle *control = makeControl();
  focus(control, true);
  typeText(control, "a");
  press(control, 0, "\xF0\x9F\x98\x80", NPCocoaModifierOption);  // U+1F600
  typeText(control, "b");
  EXPECT_EQ(control->inputCharactersLength(), 2);
  EXPECT_TRUE(control->checkMatchRegex("ab"));
  const std::string line =
      "<NomerisCtlHandle>checkKeyboardEvent refused a character outside the Basic "
      "Multilingual Plane\n";
  const std::string text = log.Text();
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "traced once per key press";
}

// ---- Typing and deleting ----

TEST_F(NomerisCtlTest, TypingAndDeletingChangeTheValueAndCallBack) {
  NomerisCtlHandle *control = makeControl({{"id", "pw"}, {"TextChangeCallBackFunc", "f"}});
  typeText(control, "ab");  // not focused: ignored
  EXPECT_EQ(control->inputCharactersLength(), 0);
  EXPECT_TRUE(browserLog().urls.empty());

  focus(control, true);
  browserLog().clear();
  typeText(control, "abc");
  pressDelete(control);
  EXPECT_EQ(control->inputCharactersLength(), 2);
  EXPECT_TRUE(control->checkMatchRegex("ab"));
  EXPECT_EQ(browserLog().urls,
            (std::vector<std::string>{"javascript:f('pw', 1)", "javascript:f('pw', 2)",
                                      "javascript:f('pw', 3)", "javascript:f('pw', 2)"}));

  pressDelete(control);
  pressDelete(control);
  browserLog().clear();
  pressDelete(control);  // empty box: nothing happens
  EXPECT_EQ(control->inputCharactersLength(), 0);
  EXPECT_TRUE(browserLog().urls.empty());
}

TEST_F(NomerisCtlTest, MaximumLengthSwallowsFurtherKeysAndKeepsCaretSolid) {
  NomerisCtlHandle *control =
      makeControl({{"MaxLength", "3"}, {"id", "pw"}, {"TextChangeCallBackFunc", "f"}});
  focus(control, true);
  typeText(control, "abc");
  browserLog().clear();
  platform::RunLoop::main().runFor(0.5);  // caret blinks off
  press(control, 0, "d", 0, /*release=*/false);
  EXPECT_EQ(control->inputCharactersLength(), 3);
  EXPECT_TRUE(browserLog().urls.empty());
  EXPECT_EQ(platform::RunLoop::main().timerCount(), 0u);
  EXPECT_TRUE(drawsCaret(control));
}

// Characters typed with Option take two or three bytes in the value: Delete removes all of
// them, and one that would pass the maximum (counted in bytes) is refused whole.
TEST_F(NomerisCtlTest, MultiByteCharactersAreInsertedAndDeletedWhole) {
  struct Step {
    const char *key;  // UTF-8 of the character, or nullptr for Delete
    int expectedLength;
    const char *expectedValue;  // an expression matching exactly the value
  };
  const Step steps[] = {
      {"a", 1, "a"},
      {"\xC3\xA9", 3, "a\xC3\xA9"},          // é: two bytes
      {nullptr, 1, "a"},                     // Delete takes both bytes
      {"\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},  // €: three bytes, exactly the maximum
      {"b", 4, "a\xE2\x82\xAC"},             // at the maximum
      {nullptr, 1, "a"},                     // Delete takes all three bytes
      {"bc", 1, "a"},                        // (two characters: refused by the filter)
      {"b", 2, "ab"},
      {"c", 3, "abc"},
      {"\xC3\xA9", 3, "abc"},  // would make 5 > 4: refused whole
      {nullptr, 2, "ab"},
  };
  NomerisCtlHandle *control = makeControl({{"MaxLength", "4"}});
  focus(control, true);
  for (const Step &step : steps) {
    SCOPED_TRACE(step.key ? step.key : "Delete");
    if (step.key)
      press(control, 14, step.key, NPCocoaModifierOption);
    else
      pressDelete(control);
    EXPECT_EQ(control->inputCharactersLength(), step.expectedLength);
    EXPECT_TRUE(control->checkMatchRegex(step.expectedValue));
  }
}

TEST_F(NomerisCtlTest, HeldKeyInsertsEachTimeAndCaretBlinksAfterRelease) {
  NomerisCtlHandle *control = makeControl();
  focus(control, true);
  for (int k = 0; k < 3; ++k) {
    press(control, 0, "k", 0, /*release=*/false);
    platform::RunLoop::main().runFor(0.3);
  }
  EXPECT_EQ(control->inputCharactersLength(), 3);
  platform::RunLoop::main().runFor(2.0);
  EXPECT_TRUE(drawsCaret(control));  // solid while held
  const platform::String k = platform::String::fromUTF8("k").value();
  const NPCocoaEvent up = keyEvent(kUp, 0, &k);
  control->handlePluginCocoaEvent(&up);
  EXPECT_EQ(platform::RunLoop::main().timerCount(), 1u);
  platform::RunLoop::main().runFor(0.5);
  EXPECT_FALSE(drawsCaret(control));
}

// ---- Caret timer ----

TEST_F(NomerisCtlTest, CaretBlinksEveryHalfSecondWhileFocused) {
  NomerisCtlHandle *control = makeControl();
  EXPECT_FALSE(drawsCaret(control));
  focus(control, true);
  EXPECT_EQ(platform::RunLoop::main().timerCount(), 1u);
  EXPECT_TRUE(drawsCaret(control));
  browserLog().clear();
  const bool expected[] = {false, true, false, true};
  for (bool shown : expected) {
    platform::RunLoop::main().runFor(0.5);
    EXPECT_EQ(drawsCaret(control), shown);
  }
  EXPECT_EQ(browserLog().invalidated.size(), 4u);  // one redraw per blink
  platform::RunLoop::main().runFor(0.25);
  EXPECT_TRUE(drawsCaret(control));  // not yet due

  focus(control, false);
  EXPECT_EQ(platform::RunLoop::main().timerCount(), 0u);
  EXPECT_FALSE(drawsCaret(control));
}

// ---- Focus: secure event input ----

enum class Act { Gain, Lose, Destroy, OtherEnables };
struct SecureStep {
  Act act;
  int box;  // 0 or 1
  int expectedCount;
};
struct SecureCase {
  const char *label;
  std::vector<SecureStep> steps;
};

class SecureInputTable : public NomerisCtlTest, public ::testing::WithParamInterface<SecureCase> {};

TEST_P(SecureInputTable, EachBoxGivesBackExactlyWhatItTook) {
  NomerisCtlHandle *boxes[] = {makeControl(), makeControl()};
  int step = 0;
  for (const SecureStep &s : GetParam().steps) {
    SCOPED_TRACE(step++);
    NomerisCtlHandle *box = boxes[s.box];
    switch (s.act) {
      case Act::Gain:
        focus(box, true);
        break;
      case Act::Lose:
        focus(box, false);
        break;
      case Act::Destroy:  // as the browser ends an instance: detach, then the last release
        box->nomerisPluginInstanceDestroy();
        box->nomerisPluginDestroy();
        releaseControl(box);
        break;
      case Act::OtherEnables:
        platform::EnableSecureEventInput();
        break;
    }
    EXPECT_EQ(platform::secureEventInputCount(), s.expectedCount);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SecureInput, SecureInputTable,
    ::testing::Values(
        SecureCase{"GainThenLoss", {{Act::Gain, 0, 1}, {Act::Lose, 0, 0}}},
        SecureCase{"AlreadyOnStaysOn",
                   {{Act::OtherEnables, 0, 1}, {Act::Gain, 0, 2}, {Act::Lose, 0, 1}}},
        SecureCase{"LossWithoutGain", {{Act::OtherEnables, 0, 1}, {Act::Lose, 0, 1}}},
        SecureCase{"TwoGainsInARow", {{Act::Gain, 0, 1}, {Act::Gain, 0, 1}, {Act::Lose, 0, 0}}},
        SecureCase{"OverlappingBoxes",
                   {{Act::Gain, 0, 1}, {Act::Gain, 1, 2}, {Act::Lose, 0, 1}, {Act::Lose, 1, 0}}},
        SecureCase{"DestroyedWhileFocused", {{Act::Gain, 0, 1}, {Act::Destroy, 0, 0}}},
        SecureCase{"DestroyedAfterLoss",
                   {{Act::Gain, 0, 1}, {Act::Lose, 0, 0}, {Act::Destroy, 0, 0}}}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- Focus: input sources ----

const char *const kUS = "com.apple.keylayout.US";
const char *const kFrench = "com.apple.keylayout.French";
const char *const kRussian = "com.apple.keylayout.Russian";
const char *const kDvorak = "com.apple.keylayout.Dvorak";

struct SourceCase {
  const char *label;
  std::function<void()> setUp;
  std::string selectedWhileFocused, selectedAfterLoss;
  int selectCalls;  // over gain and loss
};

class InputSourceTable : public NomerisCtlTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(InputSourceTable, SwitchesWhileFocusedAndRestoresAfterwards) {
  const SourceCase &c = GetParam();
  c.setUp();
  NomerisCtlHandle *control = makeControl();
  focus(control, true);
  EXPECT_EQ(platform::selectedKeyboardInputSourceID(), c.selectedWhileFocused);
  focus(control, false);
  EXPECT_EQ(platform::selectedKeyboardInputSourceID(), c.selectedAfterLoss);
  EXPECT_EQ(platform::inputSourceSelectCount(), c.selectCalls);
}

void installKeyboard(const char *id, bool selected, bool asciiCapable, bool enabled = true) {
  platform::InputSourceDescription d;
  d.id = id;
  d.selected = selected;
  d.asciiCapable = asciiCapable;
  d.enabled = enabled;
  platform::installInputSource(d);
}

INSTANTIATE_TEST_SUITE_P(
    InputSources, InputSourceTable,
    ::testing::Values(SourceCase{"FrenchUserWithUSEnabled",
                                 platform::setUpFrenchLayoutWithUSEnabled, kUS, kFrench, 2},
                      SourceCase{"AlreadyOnUS", platform::setUpUSLayoutSelected, kUS, kUS, 0},
                      // No US layout: the first ASCII-capable keyboard that can be selected (a
                      // palette does not count), and the user's own source back afterwards.
                      SourceCase{"FallbackToAsciiKeyboard",
                                 [] {
                                   platform::resetInputSources();
                                   platform::InputSourceDescription palette;
                                   palette.id = "com.apple.CharacterPaletteIM";
                                   palette.category = platform::InputSourceCategory::Palette;
                                   platform::installInputSource(palette);
                                   installKeyboard(kRussian, true, false);
                                   installKeyboard(kDvorak, false, true);
                                 },
                                 kDvorak, kRussian, 2},
                      // The US layout installed but disabled is not used; the fallback picks the
                      // user's own ASCII-capable layout, so there is nothing to restore.
                      SourceCase{"USDisabledFallbackIsTheUsersOwn",
                                 [] {
                                   platform::resetInputSources();
                                   installKeyboard(kFrench, true, true);
                                   installKeyboard(kUS, false, true, /*enabled=*/false);
                                 },
                                 kFrench, kFrench, 1},
                      SourceCase{"ListingFails",
                                 [] {
                                   platform::setUpFrenchLayoutWithUSEnabled();
                                   platform::setInputSourceListingFails(true);
                                 },
                                 kFrench, kFrench, 0}),
    [](const auto &info) { return std::string(info.param.label); });

// The source remembered at a focus gain is restored once, at the loss of that focus: a user
// who then picks another layout keeps it through the next focus.
enum class SourceAct { Gain, Lose, UserPicksUS, UserPicksFrench };
struct SourceStep {
  SourceAct act;
  const char *selectedAfter;
};
struct SourceSequence {
  const char *label;
  std::vector<SourceStep> steps;
};

class InputSourceSequence : public NomerisCtlTest,
                            public ::testing::WithParamInterface<SourceSequence> {};

TEST_P(InputSourceSequence, RestoresOnlyWhatThisFocusRemembered) {
  platform::setUpFrenchLayoutWithUSEnabled();
  NomerisCtlHandle *control = makeControl();
  auto userPicks = [](const char *id) {
    const platform::String wanted = platform::String::fromASCII(id);
    const auto list = platform::TISCreateInputSourceList(&wanted, false);
    ASSERT_TRUE(list && !list->empty());
    ASSERT_EQ(platform::TISSelectInputSource(list->front()), platform::noErr);
  };
  int step = 0;
  for (const SourceStep &s : GetParam().steps) {
    SCOPED_TRACE(step++);
    switch (s.act) {
      case SourceAct::Gain:
        focus(control, true);
        break;
      case SourceAct::Lose:
        focus(control, false);
        break;
      case SourceAct::UserPicksUS:
        userPicks(kUS);
        break;
      case SourceAct::UserPicksFrench:
        userPicks(kFrench);
        break;
    }
    EXPECT_EQ(platform::selectedKeyboardInputSourceID(), s.selectedAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    InputSources, InputSourceSequence,
    ::testing::Values(
        SourceSequence{"UserPicksUSBetweenFocuses",
                       {{SourceAct::Gain, kUS},
                        {SourceAct::Lose, kFrench},
                        {SourceAct::UserPicksUS, kUS},
                        {SourceAct::Gain, kUS},
                        {SourceAct::Lose, kUS}}},
        // A second gain within the same focus finds US selected and keeps French to restore.
        SourceSequence{"TwoGainsThenLoss",
                       {{SourceAct::Gain, kUS},
                        {SourceAct::Gain, kUS},
                        {SourceAct::Lose, kFrench},
                        {SourceAct::Lose, kFrench}}},
        SourceSequence{"BackToFrenchThenFocusAgain",
                       {{SourceAct::Gain, kUS},
                        {SourceAct::Lose, kFrench},
                        {SourceAct::UserPicksUS, kUS},
                        {SourceAct::Gain, kUS},
                        {SourceAct::Lose, kUS},
                        {SourceAct::UserPicksFrench, kFrench},
                        {SourceAct::Gain, kUS},
                        {SourceAct::Lose, kFrench}}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(NomerisCtlTest, DestroyWhileFocusedGivesTheKeyboardBack) {
  platform::setUpFrenchLayoutWithUSEnabled();
  NomerisCtlHandle *control = makeControl();
  void *handle = control->sipHandle();
  focus(control, true);
  ASSERT_EQ(platform::selectedKeyboardInputSourceID(), kUS);
  ASSERT_TRUE(platform::IsSecureEventInputEnabled());

  control->nomerisPluginInstanceDestroy();
  EXPECT_EQ(platform::selectedKeyboardInputSourceID(), kFrench);
  EXPECT_FALSE(platform::IsSecureEventInputEnabled());
  EXPECT_EQ(platform::RunLoop::main().timerCount(), 0u);

  // The timer no longer holds the control: the last release ends it and its input handle.
  releaseControl(control);
  int length = 0;
  EXPECT_EQ(GetInputCharacterLength(handle, &length), SIP_ERR_INVALID_HANDLE);
}

// An event whose handler stops the caret timer while the timer holds the last reference to
// the control (nothing else keeps it: the browser no longer does) ends the control only once
// the handler is done; the handler never works on freed memory (the address sanitizer build
// reports it otherwise).
TEST_F(NomerisCtlTest, HandlerOutlivesTheTimersLastReference) {
  struct Case {
    const char *label;
    NPCocoaEvent event;
  };
  const platform::String a = platform::String::fromUTF8("a").value();
  const Case cases[] = {
      {"FocusLoss", focusEvent(false)},
      {"KeyDown", keyEvent(kDown, 0, &a)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    NomerisCtlHandle *control = makeControl();
    focus(control, true);
    ASSERT_EQ(platform::RunLoop::main().timerCount(), 1u);
    void *handle = control->sipHandle();
    releaseControl(control);  // the caret timer's reference is the only one left
    ASSERT_EQ(control->retainCount(), 1u);
    EXPECT_EQ(control->handlePluginCocoaEvent(&c.event), 1);
    EXPECT_EQ(platform::RunLoop::main().timerCount(), 0u);
    int length = 0;
    EXPECT_EQ(GetInputCharacterLength(handle, &length), SIP_ERR_INVALID_HANDLE)
        << "the control ended with the event";
    EXPECT_EQ(platform::secureEventInputCount(), 0);
  }
}

// ---- Focus: key-blocker script ----

TEST_F(NomerisCtlTest, FocusInstallsTheKeyBlockerForTheBoxsElement) {
  const std::string blocker =
      "javascript:var plugin=document.getElementById('pwdBox');if (plugin) {var "
      "keyFunc=function(e){var keycode;if(window.event){keycode=event.keyCode;}else "
      "if(e.which){keycode=event.which;}if(keycode!=9&&keycode!=13&&keycode!=27){e."
      "stopPropagation();}};plugin.onkeydown = keyFunc;plugin.onkeyup = keyFunc;"
      "plugin.onkeypress = keyFunc;}";
  NomerisCtlHandle *control = makeControl({{"id", "pwdBox"}});
  focus(control, true);
  EXPECT_EQ(browserLog().urls, std::vector<std::string>{blocker});
  EXPECT_EQ(browserLog().targets, std::vector<std::string>{"_self"});

  browserLog().clear();
  NomerisCtlHandle *anonymous = makeControl();
  focus(anonymous, true);
  EXPECT_TRUE(browserLog().urls.empty());

  NomerisCtlHandle *hostile = makeControl({{"id", "x');steal();('"}});
  focus(hostile, true);
  ASSERT_EQ(browserLog().urls.size(), 1u);
  EXPECT_NE(browserLog().urls[0].find("getElementById('x\\');steal();(\\'');if (plugin)"),
            std::string::npos);
}

}  // namespace
