// Text input sources and secure event input: the scenarios the edit control meets when it
// switches the keyboard layout while focused, and the nesting of secure event input.
#include "platform/input_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/secure_input.h"

namespace platform {
namespace {

class InputSourceTest : public ::testing::Test {
 protected:
  // Each test installs its own sources and counters. Resetting to the US-only layout here keeps
  // one test's state out of the next.
  void TearDown() override { setUpUSLayoutSelected(); }
};

// Collects each listed source's ID as UTF-8, in list order, so whole listings can be compared in
// one EXPECT_EQ.
std::vector<std::string> ids(const InputSourceList &list) {
  std::vector<std::string> out;
  for (const InputSourceRef &s : list) out.push_back(s->id().utf8());
  return out;
}

// Lists the sources whose ID matches id and returns the first one. It returns nullptr when listing
// fails or nothing matches; with includeAllInstalled false, disabled sources never match.
InputSourceRef firstWithID(const char *id, bool includeAllInstalled) {
  const String filter = String::fromASCII(id);
  std::optional<InputSourceList> list = TISCreateInputSourceList(&filter, includeAllInstalled);
  return list && !list->empty() ? list->front() : nullptr;
}

// Models a French layout user focusing the control: switch to US, then restore French by looking
// it up again by ID.
TEST_F(InputSourceTest, FrenchUserSwitchedToUSAndBack) {
  setUpFrenchLayoutWithUSEnabled();
  std::optional<InputSourceList> list = TISCreateInputSourceList(nullptr, false);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(ids(*list), (std::vector<std::string>{kInputSourceIDFrench, kInputSourceIDUS}));
  const InputSourceRef french = (*list)[0], us = (*list)[1];
  EXPECT_TRUE(french->isSelected());
  EXPECT_FALSE(us->isSelected());
  EXPECT_TRUE(us->isSelectCapable());
  EXPECT_TRUE(us->isASCIICapable());
  EXPECT_EQ(us->category(), InputSourceCategory::Keyboard);

  // The refs listed before the switch report the new selection, so their properties are read live
  // rather than copied at listing time.
  EXPECT_EQ(TISSelectInputSource(us), noErr);
  // Properties are live: the refs listed before the switch see it.
  EXPECT_TRUE(us->isSelected());
  EXPECT_FALSE(french->isSelected());
  EXPECT_EQ(selectedKeyboardInputSourceID(), kInputSourceIDUS);

  // Restore by ID, as after focus loss.
  InputSourceRef back = firstWithID(kInputSourceIDFrench, true);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(TISEnableInputSource(back), noErr);
  EXPECT_EQ(TISSelectInputSource(back), noErr);
  EXPECT_EQ(selectedKeyboardInputSourceID(), kInputSourceIDFrench);
  // Two selections (US, then French) and one enable are counted. The enable counts even though
  // French was already enabled.
  EXPECT_EQ(inputSourceSelectCount(), 2);
  EXPECT_EQ(inputSourceEnableCount(), 1);
}

// German is installed but disabled. It is missing from the default listing and from an ID filter
// unless all installed sources are asked for.
TEST_F(InputSourceTest, DisabledSourcesAreListedOnlyWhenAllInstalledAreAsked) {
  setUpUSLayoutSelected();
  installInputSource({"com.apple.keylayout.German", InputSourceCategory::Keyboard,
                      /*enabled=*/false, true, true, false});
  EXPECT_EQ(ids(*TISCreateInputSourceList(nullptr, false)),
            std::vector<std::string>{kInputSourceIDUS});
  EXPECT_EQ(ids(*TISCreateInputSourceList(nullptr, true)),
            (std::vector<std::string>{kInputSourceIDUS, "com.apple.keylayout.German"}));
  EXPECT_EQ(firstWithID("com.apple.keylayout.German", false), nullptr);

  InputSourceRef german = firstWithID("com.apple.keylayout.German", true);
  ASSERT_NE(german, nullptr);
  // Selecting a disabled source gives paramErr and keeps US selected; once enabled, the same ref
  // selects.
  EXPECT_EQ(TISSelectInputSource(german), paramErr);  // disabled
  EXPECT_EQ(selectedKeyboardInputSourceID(), kInputSourceIDUS);
  EXPECT_EQ(TISEnableInputSource(german), noErr);
  EXPECT_TRUE(isInputSourceEnabled("com.apple.keylayout.German"));
  EXPECT_EQ(TISSelectInputSource(german), noErr);
  EXPECT_EQ(selectedKeyboardInputSourceID(), "com.apple.keylayout.German");
}

// Kana is enabled but not select-capable, so selecting it gives paramErr. Null refs are refused by
// both select and enable, and the French selection never moves.
TEST_F(InputSourceTest, RefusedSelectionsChangeNothing) {
  setUpFrenchLayoutWithUSEnabled();
  installInputSource({"com.example.inputmethod.Kana", InputSourceCategory::Keyboard, true,
                      /*selectCapable=*/false, false, false});
  installInputSource(
      {"com.example.CharacterPalette", InputSourceCategory::Palette, true, true, false, false});
  InputSourceRef kana = firstWithID("com.example.inputmethod.Kana", false);
  ASSERT_NE(kana, nullptr);
  EXPECT_EQ(TISSelectInputSource(kana), paramErr);
  EXPECT_EQ(TISSelectInputSource(nullptr), paramErr);
  EXPECT_EQ(TISEnableInputSource(nullptr), paramErr);
  EXPECT_EQ(selectedKeyboardInputSourceID(), kInputSourceIDFrench);

  // A palette is selected beside the keyboard layout, not instead of it.
  EXPECT_EQ(TISSelectInputSource(firstWithID("com.example.CharacterPalette", false)), noErr);
  // The palette selection succeeded yet the selected keyboard ID is still French.
  EXPECT_EQ(selectedKeyboardInputSourceID(), kInputSourceIDFrench);

  // A ref to a source that is no longer installed is refused.
  setUpUSLayoutSelected();
  // Kana's ref was taken before setUpUSLayoutSelected reinstalled the sources, so both calls
  // refuse it.
  EXPECT_EQ(TISSelectInputSource(kana), paramErr);
  EXPECT_EQ(TISEnableInputSource(kana), paramErr);
}

TEST_F(InputSourceTest, ListingCanFail) {
  // While the failure flag is set, listing gives an empty optional rather than an empty list.
  // Clearing it restores normal listing.
  setInputSourceListingFails(true);
  EXPECT_FALSE(TISCreateInputSourceList(nullptr, false).has_value());
  setInputSourceListingFails(false);
  EXPECT_TRUE(TISCreateInputSourceList(nullptr, false).has_value());
}

TEST(SecureEventInputTest, EnablesNestAndAnUnmatchedDisableIsRefused) {
  resetSecureEventInput();
  // Each row is one call, the status it must return and the nesting count after it. The table
  // opens with a disable from zero to show the count never goes below zero.
  const struct {
    bool enable;
    OSStatus status;
    int count;
  } steps[] = {
      {false, paramErr, 0},  // nothing to disable: stays off
      {true, noErr, 1},     {true, noErr, 2},     {false, noErr, 1},
      {false, noErr, 0},    {false, paramErr, 0},
  };
  for (const auto &step : steps) {
    EXPECT_EQ(step.enable ? EnableSecureEventInput() : DisableSecureEventInput(), step.status);
    EXPECT_EQ(secureEventInputCount(), step.count);
    // The enabled state follows the count: on at one or more nested enables, off only after the
    // matching number of disables.
    EXPECT_EQ(IsSecureEventInputEnabled(), step.count > 0);
  }
  // Clears the nesting count so no later test starts with secure event input still on.
  resetSecureEventInput();
}

}  // namespace
}  // namespace platform
