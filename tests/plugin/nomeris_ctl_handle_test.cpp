// The edit control's state side: page parameters, colours, drawing geometry, the length and
// expression checks, the text-change callback with the page id kept inside its string, the
// encrypted client random under the built-in server key, and detaching and destruction.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SIPInterface.h"
#include "base64_text.h"
#include "demo_server_key.h"
#include "freed_memory_watch.h"
#include "log_capture.h"
#include "nomeris_ctl_fixture.h"
#include "openssl_cli.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

using platform::Color;
using platform::DrawCall;
using Op = platform::DrawCall::Op;

// ---- Page parameters ----

struct ParameterCase {
  const char *label;
  Params params;
  // The four settings expected once makeControl has applied the pairs; the Defaults row gives what
  // a page that sets nothing gets: minimum 6, maximum 100, cipher type 0, output type 1.
  int64_t minLength, maxLength, cipherType, outputValueType;
};

class ParameterTable : public NomerisCtlTest,
                       public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ParameterTable, SettlesOnTheExpectedSettings) {
  const ParameterCase &c = GetParam();
  NomerisCtlHandle *control = makeControl(c.params);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->minLength(), c.minLength);
  EXPECT_EQ(control->maxLength(), c.maxLength);
  EXPECT_EQ(control->cipherType(), c.cipherType);
  EXPECT_EQ(control->outputValueType(), c.outputValueType);
}

// Each row gives its pairs at creation. Out-of-range values (cipher type 5 or -1, output type 0 or
// 3), names in another case and values that are not valid UTF-8 all leave the defaults. When a
// name repeats, the later pair is applied last, so MaxLength ends at 9.
INSTANTIATE_TEST_SUITE_P(
    Parameters, ParameterTable,
    ::testing::Values(
        ParameterCase{"Defaults", {}, 6, 100, 0, 1},
        ParameterCase{"Given",
                      {{"MinLength", "8"},
                       {"MaxLength", "12"},
                       {"CipherType", "1"},
                       {"OutputValueType", "2"}},
                      8,
                      12,
                      1,
                      2},
        ParameterCase{"CipherTypeOutOfRange", {{"CipherType", "5"}}, 6, 100, 0, 1},
        ParameterCase{"CipherTypeNegative", {{"CipherType", "-1"}}, 6, 100, 0, 1},
        ParameterCase{"OutputTypeZero", {{"OutputValueType", "0"}}, 6, 100, 0, 1},
        ParameterCase{"OutputTypeThree", {{"OutputValueType", "3"}}, 6, 100, 0, 1},
        ParameterCase{"LaterPairWins", {{"MaxLength", "5"}, {"MaxLength", "9"}}, 6, 9, 0, 1},
        ParameterCase{
            "NamesAreCaseSensitive", {{"maxlength", "5"}, {"CIPHERTYPE", "1"}}, 6, 100, 0, 1},
        ParameterCase{"InvalidUTF8Skipped", {{"MaxLength", "1\xff"}}, 6, 100, 0, 1}),
    [](const auto &info) { return std::string(info.param.label); });

// The lengths take decimal digits only, up to the largest 32-bit count; any other text keeps
// the setting in force (the defaults 6 and 100 here).
TEST_F(NomerisCtlTest, LengthsAreDecimalDigitsOrKeepTheSetting) {
  struct Case {
    const char *text;
    std::optional<int64_t> value;  // nothing: the setting is kept
  };
  // 4294967297 is 2^32 + 1 and would read as 1 if wrapped to 32 bits, and 2147483648 is one past
  // the largest signed 32-bit count, so both must be refused rather than wrapped. Leading zeros
  // are allowed ('007' gives 7).
  const Case cases[] = {
      {"8", 8},
      {"0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"abc", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"4294967297", std::nullopt},
      {"2147483648", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"+8", std::nullopt},
      {" 8", std::nullopt},
      {"8 ", std::nullopt},
      {"", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The same text goes to both bounds, so a refused text shows as both defaults, 6 and 100, at
    // once.
    NomerisCtlHandle *control = makeControl({{"MinLength", c.text}, {"MaxLength", c.text}});
    EXPECT_EQ(control->minLength(), c.value.value_or(6));
    EXPECT_EQ(control->maxLength(), c.value.value_or(100));
  }
  // An invalid value keeps the setting an earlier valid one made.
  NomerisCtlHandle *control = makeControl({{"MaxLength", "12"}});
  // applyParameters sets pairs on a control that already exists, so this shows a refused value
  // keeps 12 instead of falling back to 100.
  applyParameters(control, {{"MaxLength", "1e3"}});
  EXPECT_EQ(control->maxLength(), 12);
}

TEST_F(NomerisCtlTest, PairsWithoutNameOrValueAreSkipped) {
  NomerisCtlHandle *control = makeControl();
  // Pair 0 has a name and no value, pair 1 a value and no name, and pair 2 both, so only MinLength
  // = 9 is applied while MaxLength keeps 100.
  char name[] = "MaxLength", value[] = "9", other[] = "MinLength";
  char *names[] = {name, nullptr, other};
  char *values[] = {nullptr, value, value};
  EXPECT_EQ(control->setNomerisParameters(3, names, values), 0);
  EXPECT_EQ(control->maxLength(), 100);
  EXPECT_EQ(control->minLength(), 9);
  // A negative count and null arrays apply nothing and still return 0.
  EXPECT_EQ(control->setNomerisParameters(-1, names, values), 0);
  EXPECT_EQ(control->setNomerisParameters(2, nullptr, nullptr), 0);
}

// ---- Colours ----

struct ColorCase {
  const char *text;
  // Empty means colorFromString must refuse the text.
  std::optional<Color> color;
};

TEST(ColorFromString, AcceptsOnlyHashWithThreeOrSixHexDigits) {
  // 170, 187 and 204 are the channels 0xaa, 0xbb and 0xcc, each divided by 255 as the parser
  // scales them; alpha is 1 in every accepted row.
  const float aa = 170 / 255.0f, bb = 187 / 255.0f, cc = 204 / 255.0f;
  // For a short form each digit is doubled, so "#F0A" reads as ff, 00, aa and gives 1, 0, 170/255.
  const ColorCase cases[] = {
      {"#aabbcc", Color{aa, bb, cc, 1}},
      {"#abc", Color{aa, bb, cc, 1}},  // each digit doubled
      {"#ABC", Color{aa, bb, cc, 1}},
      {"#F0A", Color{1, 0, aa, 1}},
      {"#000000", Color{0, 0, 0, 1}},
      {"#102030", Color{16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 1}},
      {"#12345", std::nullopt},    // length
      {"#1234567", std::nullopt},  // length
      {"red", std::nullopt},       // length
      {"", std::nullopt},
      {"#12G", std::nullopt},     // not hexadecimal
      {"abcd", std::nullopt},     // no '#'
      {"#-12345", std::nullopt},  // a sign is not a digit
  };
  for (const ColorCase &c : cases) {
    SCOPED_TRACE(c.text);
    // Every text here is valid UTF-8, so value() always has a string to return.
    const auto parsed =
        NomerisCtlHandle::colorFromString(platform::String::fromUTF8(c.text).value());
    // Checked as an ASSERT so that *c.color below is read only when both sides hold a colour.
    ASSERT_EQ(parsed.has_value(), c.color.has_value());
    if (parsed) {
      EXPECT_EQ(*parsed, *c.color);
    }
  }
}

// Non-hex characters give 0, the same as '0', so this helper cannot flag bad digits by itself; the
// '#12G' row above shows colorFromString still refuses them.
TEST(DecimalFromHex, MapsDigitsAndZeroesTheRest) {
  EXPECT_EQ(NomerisCtlHandle::decimalFromHex(u'0'), 0);
  EXPECT_EQ(NomerisCtlHandle::decimalFromHex(u'9'), 9);
  EXPECT_EQ(NomerisCtlHandle::decimalFromHex(u'a'), 10);
  EXPECT_EQ(NomerisCtlHandle::decimalFromHex(u'F'), 15);
  EXPECT_EQ(NomerisCtlHandle::decimalFromHex(u'g'), 0);
  EXPECT_EQ(NomerisCtlHandle::decimalFromHex(u'#'), 0);
}

// The colours and border widths a page sets show in the box: background fill, border colour
// and border line width, unfocused and focused.
struct LookCase {
  const char *label;
  Params params;
  bool focused;
  Color background, border;
  float borderWidth;
};

class LookTable : public NomerisCtlTest, public ::testing::WithParamInterface<LookCase> {};

// The rows' expected colours and width are compared with the first matching call in the drawing.
TEST_P(LookTable, DrawsTheBoxWithTheChosenLook) {
  const LookCase &c = GetParam();
  NomerisCtlHandle *control = makeControl(c.params);
  if (c.focused) focus(control, true);
  const auto calls = draw(control);
  // Returns the first call with the op, or a default DrawCall when there is none. The first fill
  // colour is the background and the first stroke colour is the border, because the dots' and
  // caret's black is set later in the drawing.
  const auto find = [&calls](Op op) {
    for (const DrawCall &call : calls)
      if (call.op == op) return call;
    return DrawCall{};
  };
  EXPECT_EQ(find(Op::SetFillColor).color, c.background);
  EXPECT_EQ(find(Op::SetStrokeColor).color, c.border);
  EXPECT_EQ(find(Op::SetLineWidth).args[0], c.borderWidth);
}

// The default focused border colour.
const Color kLightBlue{0.73f, 0.85f, 0.98f, 1.0f};
const Color kWhite{1, 1, 1, 1}, kBlack{0, 0, 0, 1};
// kMagenta is what "#F0A" parses to, and kDark is what "#102030" parses to.
const Color kMagenta{1, 0, 170 / 255.0f, 1}, kDark{16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 1};

// A width of 20 is taken, while 0 and 21 are refused and leave 2 (normal) or 4 (focused). Refused
// colours leave white and black. The focused rows show that the focused settings replace the
// normal ones while the box has focus.
INSTANTIATE_TEST_SUITE_P(
    Looks, LookTable,
    ::testing::Values(
        LookCase{"DefaultNormal", {}, false, kWhite, kBlack, 2},
        LookCase{"DefaultFocused", {}, true, kWhite, kLightBlue, 4},
        LookCase{"ChosenNormal",
                 {{"BorderColorNormal", "#F0A"},
                  {"BackgroundColorNormal", "#102030"},
                  {"BorderWidthNormal", "7"}},
                 false,
                 kDark,
                 kMagenta,
                 7},
        LookCase{"ChosenFocused",
                 {{"BorderColorFocused", "#f0a"},
                  {"BackgroundColorFocused", "#102030"},
                  {"BorderWidthFocused", "20"}},
                 true,
                 kDark,
                 kMagenta,
                 20},
        LookCase{"RejectedValuesKeepDefaults",
                 {{"BorderColorNormal", "#12345"},
                  {"BackgroundColorNormal", "#12G"},
                  {"BorderWidthNormal", "0"}},
                 false,
                 kWhite,
                 kBlack,
                 2},
        LookCase{
            "WidthAboveTwentyKept", {{"BorderWidthFocused", "21"}}, true, kWhite, kLightBlue, 4}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- Drawing geometry ----

// The complete drawing of a focused 100 x 20 box holding 20 characters: 13 dots fit.
TEST_F(NomerisCtlTest, DrawsDotsAndCaretWithExactGeometry) {
  // The fixture's default window is 100 x 20, as the rectangles below show.
  NomerisCtlHandle *control = makeControl();
  focus(control, true);
  typeText(control, "abcdefghijklmnopqrst");
  ASSERT_EQ(control->inputCharactersLength(), 20);

  // The translate by the height followed by a scale of -1 flips the vertical axis. The box is
  // filled, then stroked with the focused border 4 wide, and black is then set for the dots.
  std::vector<DrawCall> expected = {
      DrawCall::make(Op::SaveState),
      DrawCall::make(Op::Translate, {0, 20}),
      DrawCall::make(Op::Scale, {1, -1}),
      DrawCall::make(Op::SetFillColor, {}, kWhite),
      DrawCall::make(Op::FillRect, {0, 0, 100, 20}),
      DrawCall::make(Op::SetStrokeColor, {}, kLightBlue),
      DrawCall::make(Op::SetLineWidth, {4}),
      DrawCall::make(Op::StrokeRect, {0, 0, 100, 20}),
      DrawCall::make(Op::SetFillColor, {}, kBlack),
  };
  // Dot i is a 5 x 5 ellipse at x = 4 + 7i, centred vertically at (20 - 5) / 2 = 7.5. The 13th dot
  // spans 88 to 93, and the 20 characters still show only 13 dots.
  for (int i = 0; i < 13; ++i)
    expected.push_back(DrawCall::make(Op::FillEllipseInRect, {4.0f + 7.0f * i, 7.5f, 5, 5}));
  // The caret runs from one sixth to five sixths of the box height.
  const float top = 20.0f / 6.0f, bottom = 20.0f * 5.0f / 6.0f;
  // The caret sits at 96 = 5 + 7 × 13, just past the last dot, and is drawn as a 1-wide black path
  // before the state is restored.
  for (const DrawCall &call : {
           DrawCall::make(Op::SetStrokeColor, {}, kBlack),
           DrawCall::make(Op::SetLineWidth, {1}),
           DrawCall::make(Op::BeginPath),
           DrawCall::make(Op::MoveToPoint, {96, top}),
           DrawCall::make(Op::AddLineToPoint, {96, bottom}),
           DrawCall::make(Op::StrokePath),
           DrawCall::make(Op::RestoreState),
       })
    expected.push_back(call);
  // The whole sequence is compared in order, so an extra, missing or reordered call fails.
  EXPECT_EQ(draw(control), expected);
  EXPECT_NEAR(top, 3.33f, 0.01f);
  EXPECT_NEAR(bottom, 16.67f, 0.01f);
}

// A character that takes two or three bytes of UTF-8 still shows as one dot.
TEST_F(NomerisCtlTest, DrawsOneDotPerCharacterNotPerByte) {
  NomerisCtlHandle *control = makeControl();
  focus(control, true);
  typeText(control, "a");
  press(control, 14, "\xC3\xA9", NPCocoaModifierOption);    // e acute: two bytes
  press(control, 14, "\xE2\x82\xAC", NPCocoaModifierOption);  // euro sign: three bytes
  // The length counts UTF-8 bytes, 1 + 2 + 3 = 6, although only three dots are drawn.
  ASSERT_EQ(control->inputCharactersLength(), 6);
  std::vector<float> dotXs;
  std::optional<float> caretX;
  for (const DrawCall &call : draw(control)) {
    if (call.op == Op::FillEllipseInRect) dotXs.push_back(call.args[0]);
    if (call.op == Op::MoveToPoint) caretX = call.args[0];
  }
  // Three dots at 4 + 7i, with the caret at 5 + 7 × 3 = 26.
  EXPECT_EQ(dotXs, (std::vector<float>{4, 11, 18}));
  EXPECT_EQ(caretX, 26.0f);
  // One delete removes all three bytes of the last character together, so two dots remain.
  pressDelete(control);  // the euro sign goes: two dots
  dotXs.clear();
  for (const DrawCall &call : draw(control))
    if (call.op == Op::FillEllipseInRect) dotXs.push_back(call.args[0]);
  EXPECT_EQ(dotXs, (std::vector<float>{4, 11}));
}

struct GeometryCase {
  const char *label;
  uint32_t width, height;
  int characters;
  std::vector<float> dotXs;
  // Empty means no MoveToPoint is drawn, so there is no caret.
  std::optional<float> caretX;
};

class GeometryTable : public NomerisCtlTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(GeometryTable, PlacesDotsAndCaretInsideTheBox) {
  const GeometryCase &c = GetParam();
  // The window size is set before makeControl, so the control has it from creation.
  record_.window.width = c.width;
  record_.window.height = c.height;
  NomerisCtlHandle *control = makeControl();
  focus(control, true);
  typeText(control, std::string(static_cast<size_t>(c.characters), 'x'));
  const auto calls = draw(control);
  std::vector<float> dotXs;
  std::optional<float> caretX;
  for (const DrawCall &call : calls) {
    if (call.op == Op::FillEllipseInRect) dotXs.push_back(call.args[0]);
    if (call.op == Op::MoveToPoint) caretX = call.args[0];
  }
  EXPECT_EQ(dotXs, c.dotXs);
  EXPECT_EQ(caretX, c.caretX);
}

// The caret x follows 5 + 7n: 5 for an empty box and 26 for three dots. A 5-wide box has no room
// for a dot, which would end at 9, but the caret at 5 still fits. With zero height neither dots
// nor caret are drawn.
INSTANTIATE_TEST_SUITE_P(
    Geometry, GeometryTable,
    ::testing::Values(
        GeometryCase{"Empty", 100, 20, 0, {}, 5.0f},
        GeometryCase{"ThreeDots", 100, 20, 3, {4, 11, 18}, 26.0f},
        GeometryCase{"NarrowBoxNoDots", 5, 20, 3, {}, 5.0f},
        // Before the window size is known nothing fits: no dots, no caret outside the box.
        GeometryCase{"WindowUnknown", 0, 0, 3, {}, std::nullopt},
        GeometryCase{"FlatBox", 3, 0, 2, {}, std::nullopt}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- Checks ----

TEST_F(NomerisCtlTest, LengthCheckUsesBothBounds) {
  // Both bounds are inclusive: 5 characters pass with a maximum of 5, and 6 pass with the default
  // minimum of 6. Seven characters below a minimum of 8 fail, and an empty value fails.
  struct Case {
    Params params;
    const char *typed;
    bool expected;
  } cases[] = {
      {{{"MinLength", "8"}}, "abcdefg", false},
      {{{"MinLength", "1"}, {"MaxLength", "5"}}, "abcde", true},
      {{}, "abcdef", true},
      {{}, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    NomerisCtlHandle *control = makeControl(c.params);
    focus(control, true);
    typeText(control, c.typed);
    EXPECT_EQ(control->checkLengthIntensity(), c.expected);
    // Focus is taken away before the next row's control is made.
    focus(control, false);
  }
}

TEST_F(NomerisCtlTest, ComplexityAndExpressionChecksMatchTheWholeValue) {
  NomerisCtlHandle *strong = makeControl({{"IntensityRegExp", "[a-z]+[0-9]+"}});
  NomerisCtlHandle *none = makeControl();
  for (NomerisCtlHandle *control : {strong, none}) {
    focus(control, true);
    typeText(control, "ab1");
    focus(control, false);
  }
  // checkComplexIntensity tests the typed value against IntensityRegExp; when no expression was
  // given it answers false.
  EXPECT_TRUE(strong->checkComplexIntensity());
  EXPECT_FALSE(none->checkComplexIntensity());  // no expression given
  // The argument is an expression tested against the typed value "ab1". "ab" matches only a prefix
  // and so fails.
  EXPECT_TRUE(strong->checkMatchRegex("ab1"));
  EXPECT_FALSE(strong->checkMatchRegex("ab"));  // whole value only
  EXPECT_FALSE(strong->checkMatchRegex("["));   // does not compile
  EXPECT_FALSE(strong->checkMatchRegex(nullptr));
}

// ---- Page callbacks ----

struct CallbackCase {
  const char *label;
  Params params;
  std::vector<std::string> urls;  // after typing one character
};

class CallbackTable : public NomerisCtlTest, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(CallbackTable, CallsThePageOnlyWithIdAndFunction) {
  const CallbackCase &c = GetParam();
  NomerisCtlHandle *control = makeControl(c.params);
  focus(control, true);
  // The log is cleared after focusing, so only the calls caused by the typed key remain.
  browserLog().clear();
  typeText(control, "x");
  EXPECT_EQ(browserLog().urls, c.urls);
  for (const std::string &target : browserLog().targets) EXPECT_EQ(target, "_self");
  for (NPP instance : browserLog().urlInstances) EXPECT_EQ(instance, &npp_);
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, CallbackTable,
    ::testing::Values(
        CallbackCase{"Both",
                     {{"id", "theId"}, {"TextChangeCallBackFunc", "f"}},
                     {"javascript:f('theId', 1)"}},
        CallbackCase{"IdOnly", {{"id", "theId"}}, {}},
        CallbackCase{"FunctionOnly", {{"TextChangeCallBackFunc", "f"}}, {}},
        CallbackCase{"EmptyFunction", {{"id", "theId"}, {"TextChangeCallBackFunc", ""}}, {}},
        CallbackCase{"EmptyId", {{"id", ""}, {"TextChangeCallBackFunc", "f"}}, {}},
        // Ordinary ids go in byte for byte.
        CallbackCase{"OrdinaryId",
                     {{"id", "pwd-box_1.a:b"}, {"TextChangeCallBackFunc", "page.onChange"}},
                     {"javascript:page.onChange('pwd-box_1.a:b', 1)"}},
        // An id cannot end the string it is placed in, nor smuggle in a line break or a
        // percent escape that the browser would decode before running the script.
        CallbackCase{"QuoteInId",
                     {{"id", "a');alert(1);('"}, {"TextChangeCallBackFunc", "f"}},
                     {"javascript:f('a\\');alert(1);(\\'', 1)"}},
        CallbackCase{"BackslashAndBreakInId",
                     {{"id", "x\\\ny"}, {"TextChangeCallBackFunc", "f"}},
                     {"javascript:f('x\\\\\\x0Ay', 1)"}},
        CallbackCase{"PercentInId",
                     {{"id", "p%27q#r"}, {"TextChangeCallBackFunc", "f"}},
                     {"javascript:f('p\\x2527q\\x23r', 1)"}},
        CallbackCase{"LineSeparatorInId",
                     {{"id", "u\xE2\x80\xA8v\xC3\xA9"}, {"TextChangeCallBackFunc", "f"}},
                     {"javascript:f('u\\u2028v\xC3\xA9', 1)"}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(NomerisCtlTest, ClearCallsBackOnlyWhenSomethingWasRemoved) {
  NomerisCtlHandle *control = makeControl({{"id", "b"}, {"TextChangeCallBackFunc", "f"}});
  browserLog().clear();
  control->clearAllInputCharacters();
  // Clearing a box that holds nothing neither calls the page nor asks for a redraw.
  EXPECT_TRUE(browserLog().urls.empty());
  EXPECT_TRUE(browserLog().invalidated.empty());

  focus(control, true);
  typeText(control, "abc");
  browserLog().clear();
  control->clearAllInputCharacters();
  EXPECT_EQ(control->inputCharactersLength(), 0);
  // After a clear the length argument is 0.
  EXPECT_EQ(browserLog().urls, std::vector<std::string>{"javascript:f('b', 0)"});
  ASSERT_EQ(browserLog().invalidated.size(), 1u);
  // The invalidated rectangle is the whole 100 x 20 box.
  const NPRect whole = browserLog().invalidated[0];
  EXPECT_EQ(whole.top, 0);
  EXPECT_EQ(whole.left, 0);
  EXPECT_EQ(whole.bottom, 20);
  EXPECT_EQ(whole.right, 100);
}

// ---- Encrypted results ----

std::vector<unsigned char> derItem(unsigned char tag, std::vector<unsigned char> content) {
  // Builds one DER element from a tag, a length and the content bytes.
  std::vector<unsigned char> out{tag};
  const size_t n = content.size();
  // Below 0x80 the length takes the short form. Otherwise it takes the long form with one length
  // byte, which covers content up to 255 bytes.
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(n));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Encodes n big-endian bytes as a DER INTEGER that is never negative.
std::vector<unsigned char> derUnsigned(const unsigned char *p, size_t n) {
  while (n > 1 && *p == 0) ++p, --n;
  std::vector<unsigned char> content;
  // A set top bit would make the INTEGER negative, so a 0x00 byte is put in front.
  if (*p & 0x80) content.push_back(0);
  content.insert(content.end(), p, p + n);
  return derItem(0x02, content);
}

// Plays the page's server: decrypts X || Y || C3 || C2 (the box's form) with the
// demonstration private key through OpenSSL's own SM2, in an openssl process of its own: in
// this process the toolkit's SM2 key method answers for SM2 keys once a control has started
// the toolkit, and the comparison would be with our own code.
std::optional<std::vector<unsigned char>> serverDecrypt(const std::vector<unsigned char> &raw) {
  // raw is 32 bytes of X, 32 of Y and 32 of C3, with C2 taking whatever follows, so anything
  // shorter than 96 bytes cannot be parsed.
  if (raw.size() < 96) return std::nullopt;
  std::vector<unsigned char> body = derUnsigned(raw.data(), 32);
  const auto y = derUnsigned(raw.data() + 32, 32);
  body.insert(body.end(), y.begin(), y.end());
  const auto c3 = derItem(0x04, {raw.begin() + 64, raw.begin() + 96});
  body.insert(body.end(), c3.begin(), c3.end());
  const auto c2 = derItem(0x04, {raw.begin() + 96, raw.end()});
  body.insert(body.end(), c2.begin(), c2.end());
  // The result is SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3, OCTET STRING C2 }, the DER
  // form that openssl pkeyutl decrypts for SM2.
  const auto der = derItem(0x30, body);

  const vesk_test::TempDir dir;
  const std::string key_pem(demo_server_key::kPrivateKeyPem);
  const std::string key = dir.Write("server.pem", key_pem);
  const std::string cipher = dir.Write("random.der", der);
  const std::string plain = dir.File("random.bin");
  // The paths are single-quoted so that the shell passes each one as a single argument.
  const vesk_test::CliResult result = vesk_test::RunCli(
      "openssl pkeyutl -decrypt -inkey '" + key + "' -in '" + cipher + "' -out '" + plain + "'");
  // A failed decryption is reported as a test failure together with openssl's output.
  if (!result.ok()) {
    ADD_FAILURE() << "openssl pkeyutl -decrypt: " << result.output;
    return std::nullopt;
  }
  return vesk_test::ReadBytes(plain);
}

TEST_F(NomerisCtlTest, ClientRandomIsReadableByTheServerWithTheBuiltInKey) {
  // A build with another public key cannot be decrypted with the demonstration private key, so the
  // test is skipped.
  if (std::strcmp(VESK_SERVER_SM2_PUBLIC_KEY, demo_server_key::kPublicKeyBase64) != 0)
    GTEST_SKIP() << "built with a deployment's server key";
  NomerisCtlHandle *control = makeControl({{"CipherType", "1"}});
  char *text = nullptr;
  // 0 means success, and the text is then handed to the caller, who frees it with delete[].
  ASSERT_EQ(control->getBase64EncryptedClientRandom(&text), 0u);
  ASSERT_NE(text, nullptr);
  const std::string base64(text);
  delete[] text;
  // 152 base64 characters hold 112 bytes: a 64-byte point, a 32-byte C3 and a 16-byte C2.
  EXPECT_EQ(base64.size(), 152u);
  const auto random = serverDecrypt(vesk_test::Base64Bytes(base64));
  ASSERT_TRUE(random.has_value());
  EXPECT_EQ(random->size(), 16u);
}

TEST_F(NomerisCtlTest, ResultsFailCleanlyWithoutWhatTheyNeed) {
  NomerisCtlHandle *control = makeControl();  // cipher type 0, no server random
  // The address of npp_ is used only as a marker to show that a failing call leaves the
  // out-pointer as it was; it is never dereferenced.
  char *const untouched = reinterpret_cast<char *>(&npp_);
  char *text = untouched;
  EXPECT_EQ(control->getBase64EncryptedClientRandom(&text), 0xA0071005u);
  EXPECT_EQ(static_cast<void *>(text), static_cast<void *>(untouched));
  EXPECT_NE(control->getBase64EncryptedInputValue(&text), 0u);
  EXPECT_EQ(static_cast<void *>(text), static_cast<void *>(untouched));
  // A null out-pointer gives the same code from both results, checked before anything else is
  // needed.
  EXPECT_EQ(control->getBase64EncryptedClientRandom(nullptr), 0x80070057u);
  EXPECT_EQ(control->getBase64EncryptedInputValue(nullptr), 0x80070057u);
}

TEST_F(NomerisCtlTest, EncryptedValueOnceServerRandomAndValueArePresent) {
  NomerisCtlHandle *control =
      makeControl({{"CipherType", "1"}, {"ServerRandom", "AAECAwQFBgcICQoLDA0ODw=="}});
  char *text = nullptr;
  // With no typed value yet the encrypted value fails even though the cipher type and server
  // random are set.
  EXPECT_NE(control->getBase64EncryptedInputValue(&text), 0u);  // nothing entered yet
  focus(control, true);
  typeText(control, "secret");
  ASSERT_EQ(control->getBase64EncryptedInputValue(&text), 0u);
  ASSERT_NE(text, nullptr);
  EXPECT_GT(std::strlen(text), 0u);
  // The plain value must not show through in the returned text.
  EXPECT_EQ(std::string(text).find("secret"), std::string::npos);
  delete[] text;
}

// ---- Detaching and destruction ----

TEST_F(NomerisCtlTest, DetachedControlNeitherDrawsNorCallsThePage) {
  // Round 0 detaches through nomerisPluginInstanceDestroy and round 1 through
  // nomerisPluginDestroy; each must leave the same silent control.
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which);
    NomerisCtlHandle *control = makeControl({{"id", "b"}, {"TextChangeCallBackFunc", "f"}});
    focus(control, true);
    typeText(control, "ab");
    if (which == 0)
      control->nomerisPluginInstanceDestroy();
    else
      control->nomerisPluginDestroy();
    // The log is cleared after detaching, so only the calls made afterwards count.
    browserLog().clear();
    EXPECT_TRUE(draw(control).empty());
    control->clearAllInputCharacters();
    control->redrawNomeris();
    EXPECT_EQ(control->execJavascriptFunction(platform::String::fromASCII("x()")), 0);
    EXPECT_TRUE(browserLog().urls.empty());
    EXPECT_TRUE(browserLog().invalidated.empty());
    // No timer is left on the main run loop once the control is detached.
    EXPECT_EQ(platform::RunLoop::main().timerCount(), 0u);
  }
}

TEST_F(NomerisCtlTest, LastReleaseDestroysTheInputHandle) {
  NomerisCtlHandle *control = makeControl();
  // The raw handle is kept so that the input core can be asked about it after the control is gone.
  void *handle = control->sipHandle();
  ASSERT_NE(handle, nullptr);
  int length = -1;
  EXPECT_EQ(GetInputCharacterLength(handle, &length), 0u);
  // This releases the last reference; after it the core must refuse the handle instead of reading
  // a value from it.
  releaseControl(control);
  EXPECT_EQ(GetInputCharacterLength(handle, &length), SIP_ERR_INVALID_HANDLE);
}

// ---- Trace lines ----

TEST_F(NomerisCtlTest, TracesSettingsButNeverTheServerRandom) {
  LogCapture capture;
  ASSERT_TRUE(capture.ok()) << "logging did not open on the capture file";
  const std::string random = "AAECAwQFBgcICQoLDA0ODw==";
  NomerisCtlHandle *control = makeControl({{"MaxLength", "12"}, {"ServerRandom", random}});
  focus(control, true);
  typeText(control, "pw");
  const std::string log = capture.Text();
  // Whole trace lines are matched, newline included.
  EXPECT_NE(log.find("<NomerisCtlHandle init>InitializeSIPHandle nResult 0x00000000\n"),
            std::string::npos);
  EXPECT_NE(log.find("Plugin parameter MaxLength is: 12\n"), std::string::npos);
  // Only the length of the server random's text is traced: 24 characters.
  EXPECT_NE(log.find("<setNomerisParameters>Plugin parameter ServerRandom length is: 24\n"),
            std::string::npos);
  EXPECT_NE(log.find("<setNomerisParameters>SetServerRandom nResult 0\n"), std::string::npos);
  EXPECT_NE(log.find("<NomerisCtlHandle>InsertCharacter nResult 0\n"), std::string::npos);
  // The server random's text itself must appear nowhere in the trace.
  EXPECT_EQ(log.find(random), std::string::npos);
}

// ---- Copies of secrets ----

// The server random goes from the page's parameters into the input core, and the typed value
// through the box, without any copy that is released unwiped: not the parameter's text (as
// UTF-8 or as UTF-16), not its bytes, not the value. The server random is given twice (the
// later pair wins) and used to release the value; the box then goes with everything it holds.
TEST_F(NomerisCtlTest, ReleasesNoUnwipedCopyOfTheServerRandomOrTheValue) {
  const std::string random = "w6leD3stQYbhmj9cCNe2Tg==";
  const std::string randomBytes =
      "\xc3\xa9\x5e\x0f\x7b\x2d\x41\x86\xe1\x9a\x3f\x5c\x08\xd7\xb6\x4e";
  const std::string typed = "Zq7#Lm2$Vx9!";
  // The second pair replaces the first, so the copy made from the first must be wiped before it is
  // released.
  const Params params = {{"CipherType", "1"}, {"ServerRandom", random}, {"ServerRandom", random}};
  // Each secret is watched in UTF-8 and in UTF-16, since a copy may be held in either encoding.
  const vesk_test::FreedMemoryWatch::Needles needles = {
      {"the server random's text", random},
      {"the server random's text in UTF-16", vesk_test::UTF16(random)},
      {"the server random", randomBytes},
      {"the typed value", typed},
      {"the typed value in UTF-16", vesk_test::UTF16(typed)}};
  NomerisCtlHandle *control = makeControl();
  {
    // The watch covers applying the pairs, typing, producing the encrypted value and releasing the
    // control; the control's creation comes before it.
    vesk_test::FreedMemoryWatch watch(needles);
    applyParameters(control, params);
    focus(control, true);
    typeText(control, typed);
    char *value = nullptr;
    ASSERT_EQ(control->getBase64EncryptedInputValue(&value), 0u);
    // The encrypted text is not one of the needles, so releasing it here is allowed.
    delete[] value;
    releaseControl(control);
    // An empty result means no needle was seen in memory released while the watch was alive; the
    // check runs inside the block, before the watch ends.
    EXPECT_EQ(watch.Found(), "");
  }
}

// The page's expressions and the box's answers to them are released wiped too: the strength
// expression given as a parameter, an expression given by script, and the form the matcher
// compiles (here with \v written out), as the box checks the value against them, answers a
// repeat from memory, forgets the answers at the next keystroke and finally goes.
TEST_F(NomerisCtlTest, ReleasesNoUnwipedCopyOfThePagesExpressions) {
  // The lookaheads require a 'Q' and a '7' among 9 to 40 characters from the class. "Q7abcdefPz8"
  // has 11 such characters and passes.
  const std::string strength = "^(?=.*Q)(?=.*7)[A-Za-z0-9#]{9,40}$";
  const std::string given = "[^\\v]*Pz8[^\\v]*";
  // The same expression with \v written as \x0B, the form the matcher compiles.
  const std::string compiled = "[^\\x0B]*Pz8[^\\x0B]*";
  const Params params = {{"IntensityRegExp", strength}};
  const vesk_test::FreedMemoryWatch::Needles needles = {
      {"the strength expression", strength},
      {"the given expression", given},
      {"the given expression as compiled", compiled}};
  NomerisCtlHandle *control = makeControl();
  {
    vesk_test::FreedMemoryWatch watch(needles);
    applyParameters(control, params);
    focus(control, true);
    typeText(control, "Q7abcdefPz8");
    EXPECT_TRUE(control->checkComplexIntensity());
    EXPECT_TRUE(control->checkMatchRegex(given.c_str()));
    // This repeat of the same expression is answered from the remembered result.
    EXPECT_TRUE(control->checkMatchRegex(given.c_str()));  // the remembered answer
    // A keystroke drops the remembered answers. "Q7abcdefPz8x" still matches, because the trailing
    // [^\v]* takes the x.
    typeText(control, "x");
    EXPECT_TRUE(control->checkMatchRegex(given.c_str()));
    // Releasing the control must wipe the expressions it still holds.
    releaseControl(control);
    EXPECT_EQ(watch.Found(), "");
  }
}

}  // namespace
