// What focus does beyond typing, end to end through the browser host: the caret blinking on
// the run loop the browser runs, secure event input, the keyboard input source and the
// cursor, all seen in the one platform layer the browser and the plug-in share.
#include <string>
#include <vector>

#include "host_fixture.h"
#include "platform/cairo_context.h"

namespace npbrowser_test {
namespace {

using npbrowser::keyForCharacter;

const Parameters kPage = {{"id", "pwd"}, {"TextChangeCallBackFunc", "onChange"}};

// In a 200 x 30 box holding three characters the caret is the vertical line at x = 33.5
// (after three dots 9.5 apart), from y = 5 to 25; no dot reaches that column.
bool caretShownAfterThreeDots(const platform::CairoContext &screen) {
  return screen.pixelAt(33, 15) == platform::Pixel{0, 0, 0, 255};
}

TEST_F(HostTest, TheCaretBlinksEveryHalfSecondWhileTheBoxHasFocus) {
  Parameters page = kPage;
  page.emplace_back("MaxLength", "3");
  Instance &box = embed(page, 200, 30);
  std::vector<bool> frames;  // caret shown, for each draw the browser made
  browser().onDraw = [&](Instance &drawn, const platform::CairoContext &screen) {
    if (&drawn == &box) frames.push_back(caretShownAfterThreeDots(screen));
  };
  platform::RunLoop &loop = platform::RunLoop::main();
  browser().focus(box);
  browser().type(box, "abc");
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(frames.back()) << "solid right after typing";
  EXPECT_EQ(loop.timerCount(), 1u);

  // Nothing before the first half second, then one draw per half second, toggling.
  frames.clear();
  browser().runFor(0.25);
  EXPECT_TRUE(frames.empty());
  browser().runFor(1.75);
  EXPECT_EQ(frames, (std::vector<bool>{false, true, false, true}));

  // A held key stops the blinking, even one the full box swallows; the caret shows again
  // when the key comes up and blinks from there.
  const KeyStroke d = keyForCharacter('d');
  browser().runFor(0.25);
  frames.clear();
  browser().keyDown(box, d);
  EXPECT_EQ(loop.timerCount(), 0u);
  browser().runFor(1);
  EXPECT_TRUE(frames.empty());
  browser().keyUp(box, d);
  EXPECT_EQ(frames, std::vector<bool>{true});
  EXPECT_EQ(loop.timerCount(), 1u);
  frames.clear();
  browser().runFor(0.5);
  EXPECT_EQ(frames, std::vector<bool>{false});
  EXPECT_EQ(inputLength(box), 3);

  // Losing focus stops the timer and draws the box without a caret.
  browser().runFor(0.5);
  ASSERT_TRUE(frames.back());
  browser().blur(box);
  EXPECT_EQ(loop.timerCount(), 0u);
  EXPECT_FALSE(frames.back());
  frames.clear();
  browser().runFor(2);
  EXPECT_TRUE(frames.empty());
  browser().onDraw = nullptr;
}

// While a box has focus secure event input is on and the US layout is selected; afterwards
// both are as they were, whatever the order in which focus comes and goes and boxes end.
TEST_F(HostTest, FocusGuardsTheKeyboardAndGivesItBack) {
  enum class Do { Focus1, Focus2, Blur1, Blur2, Gain1, Gain2, Lose1, Lose2, Destroy1,
                  Destroy2, OtherEnables, OtherDisables };
  struct Step {
    Do action;
    bool secureInput;    // on after the step
    const char *layout;  // selected after the step; null: not checked
  };
  const char *const us = platform::kInputSourceIDUS;
  const char *const french = platform::kInputSourceIDFrench;
  struct Case {
    const char *name;
    bool frenchUser;  // French selected with US enabled; otherwise US alone
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"French user, one box",
       true,
       {{Do::Focus1, true, us}, {Do::Blur1, false, french}, {Do::Focus1, true, us},
        {Do::Blur1, false, french}}},
      {"US user: nothing to switch", false, {{Do::Focus1, true, us}, {Do::Blur1, false, us}}},
      {"focus moves from one box to the other",
       true,
       {{Do::Focus1, true, us}, {Do::Focus2, true, us}, {Do::Blur2, false, french}}},
      {"destroying the focused box", true, {{Do::Focus1, true, us}, {Do::Destroy1, false, french}}},
      {"destroying the focused box after focus moved",
       true,
       {{Do::Focus1, true, us}, {Do::Focus2, true, us}, {Do::Destroy2, false, french}}},
      {"someone else's secure input stays on",
       false,
       {{Do::OtherEnables, true, us}, {Do::Focus1, true, us}, {Do::Blur1, true, us},
        {Do::OtherDisables, false, us}}},
      {"two gains, one loss", true,
       {{Do::Gain1, true, us}, {Do::Gain1, true, us}, {Do::Lose1, false, french}}},
      {"a loss without a gain takes nothing",
       false,
       {{Do::Lose1, false, us}, {Do::OtherEnables, true, us}, {Do::Lose1, true, us},
        {Do::OtherDisables, false, us}}},
      {"overlapping focus, first gained first lost",
       false,
       {{Do::Gain1, true, us}, {Do::Gain2, true, us}, {Do::Lose1, true, us},
        {Do::Lose2, false, us}}},
      {"overlapping focus, last gained first lost",
       false,
       {{Do::Gain1, true, us}, {Do::Gain2, true, us}, {Do::Lose2, true, us},
        {Do::Lose1, false, us}}},
      {"overlapping focus, one box destroyed",
       true,
       {{Do::Gain1, true, us}, {Do::Gain2, true, us}, {Do::Destroy1, true, nullptr},
        {Do::Lose2, false, french}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.frenchUser)
      platform::setUpFrenchLayoutWithUSEnabled();
    else
      platform::setUpUSLayoutSelected();
    const std::string userLayout = c.frenchUser ? french : us;
    Instance *boxes[] = {&embed({{"id", "one"}}), &embed({{"id", "two"}})};
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step &step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      switch (step.action) {
        case Do::Focus1: browser().focus(*boxes[0]); break;
        case Do::Focus2: browser().focus(*boxes[1]); break;
        case Do::Blur1: browser().blur(*boxes[0]); break;
        case Do::Blur2: browser().blur(*boxes[1]); break;
        // Focus events as they come, without the browser's own bookkeeping.
        case Do::Gain1: browser().sendFocusEvent(*boxes[0], true); break;
        case Do::Gain2: browser().sendFocusEvent(*boxes[1], true); break;
        case Do::Lose1: browser().sendFocusEvent(*boxes[0], false); break;
        case Do::Lose2: browser().sendFocusEvent(*boxes[1], false); break;
        case Do::Destroy1: EXPECT_EQ(browser().destroy(*boxes[0]), NPERR_NO_ERROR); break;
        case Do::Destroy2: EXPECT_EQ(browser().destroy(*boxes[1]), NPERR_NO_ERROR); break;
        case Do::OtherEnables: platform::EnableSecureEventInput(); break;
        case Do::OtherDisables: platform::DisableSecureEventInput(); break;
      }
      EXPECT_EQ(platform::IsSecureEventInputEnabled(), step.secureInput);
      if (step.layout != nullptr) {
        EXPECT_EQ(platform::selectedKeyboardInputSourceID(), step.layout);
      }
    }
    if (!c.frenchUser) {
      EXPECT_EQ(platform::inputSourceSelectCount(), 0) << "a US user's layout is left alone";
    }
    for (Instance *box : boxes)
      if (box->isLive()) browser().destroy(*box);
    // Every box gone: the keyboard is exactly as the user left it.
    EXPECT_EQ(platform::secureEventInputCount(), 0);
    EXPECT_EQ(platform::selectedKeyboardInputSourceID(), userLayout);
    EXPECT_TRUE(platform::isInputSourceEnabled(us));
    EXPECT_EQ(platform::RunLoop::main().timerCount(), 0u);
  }
}

TEST_F(HostTest, TheCursorIsATextCursorOverTheBox) {
  Instance &box = embed({});
  EXPECT_EQ(browser().mouse(box, NPCocoaEventMouseEntered), 1);
  EXPECT_EQ(platform::currentCursor(), platform::Cursor::IBeam);
  EXPECT_EQ(browser().mouse(box, NPCocoaEventMouseExited), 1);
  EXPECT_EQ(platform::currentCursor(), platform::Cursor::Arrow);
  EXPECT_EQ(platform::cursorSetCount(), 2);
}

}  // namespace
}  // namespace npbrowser_test
