// The weak-pattern check: dictionary words, alphabet runs and keyboard runs.
#include "PassStrengthCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// The password in a heap buffer of exactly its size, without a terminator, so that a read past
// the given length shows up under AddressSanitizer.
struct ExactBuffer {
  explicit ExactBuffer(const std::string &s) : size(static_cast<unsigned int>(s.size())),
                                               bytes(new char[s.size()]) {
    if (!s.empty()) memcpy(bytes.get(), s.data(), s.size());
  }
  unsigned int size;
  std::unique_ptr<char[]> bytes;
};

std::string Repeat(const std::string &s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

struct StrengthCase {
  std::string password;
  int expected;
};

TEST(PassStrengthCheckTest, RatesPatterns) {
  const StrengthCase cases[] = {
      // Alphabet and digit runs; the last run may be a single character.
      {"abc", 1}, {"cba", 1}, {"hijk", 1}, {"abcxyz", 1}, {"aabb", 1}, {"123321", 1}, {"abd", 1},
      // A run of one character before the end is not a chain.
      {"abdf", 0},
      // The second character fixes the kind of step for every later run.
      {"aabc", 0}, {"qwsx", 0},
      // Neither the same character nor a neighbour.
      {"13", 0},
      // The blank is in no alphabet row (-1 there) and the keyboard check answers 0.
      {"ab c", 0},
      // Keyboard runs: along a row, across the rows, in both layers.
      {"qwerty", 1}, {"QWERTY", 1}, {"qwqw", 1}, {"zxcvbnm", 1}, {"!@#$", 1}, {"qaz", 1},
      {"1qaz2wsx", 1}, {"3edc", 1}, {"azaz", 1}, {"QA", 1},
      // Across the rows stays within the layer; no step from the last row into the next layer.
      {"qA", 0}, {"z!", 0},
      // Dictionary words match exactly and case-sensitively.
      {"password", 1}, {"Password", 1}, {"P@ssw0rd", 1}, {"woaini1314", 1},
      {"PASSWORD", 0}, {"passwords", 0}, {"passwor", 0}, {"pAssword", 0},
      // Short passwords.
      {"a", 1}, {"", 1},
      // Characters outside the keyboard: undecidable unless an earlier check answered 1.
      {"\x80", -1}, {"\xC3\xA9", -1}, {"qw\x80", -1}, {"abc\x80", 0}, {std::string("ab\0", 3), 0},
      // Long values are walked once, character by character.
      {std::string(100000, 'a'), 1}, {Repeat("1qaz2wsx3edc4rfv", 5000), 1},
      {Repeat("abdf", 25000), 0},
  };
  for (const StrengthCase &c : cases) {
    ExactBuffer buf(c.password);
    EXPECT_EQ(PassStrengthCheck(buf.bytes.get(), buf.size), c.expected)
        << "password \"" << c.password.substr(0, 32) << "\" (" << c.password.size() << " bytes)";
  }
}

TEST(PassStrengthCheckTest, EveryDictionaryWordIsWeak) {
  for (unsigned int i = 0; i < 42; ++i) {
    const _COMMONLINEDATA &word = Dictionary[i];
    ExactBuffer buf(std::string(word.text, word.length));
    EXPECT_EQ(CheckPasswithDictionary(buf.bytes.get(), buf.size, Dictionary, 42), 1) << word.text;
    EXPECT_EQ(PassStrengthCheck(buf.bytes.get(), buf.size), 1) << word.text;
  }
  const _COMMONLINEDATA &end = Dictionary[42];
  EXPECT_EQ(end.length, 0u);
  EXPECT_EQ(std::string(end.text, sizeof(end.text)), std::string(sizeof(end.text), '\0'));
}

TEST(PassStrengthCheckTest, DictionaryLookup) {
  const _COMMONLINEDATA words[] = {{"letmein", 7}, {"Dragon", 6}, {"zzzz", 4}};
  struct Case {
    const char *password;
    unsigned int n;
    unsigned int count;
    int expected;
  };
  const Case cases[] = {
      {"letmein", 7, 2, 1},
      {"letmein!!", 7, 2, 1},  // only the first n bytes are the password
      {"letmein", 6, 2, 0},    // the length must equal the word's
      {"LETMEIN", 7, 2, 0},
      {"Dragon", 6, 2, 1},
      {"dragon", 6, 2, 0},
      {"zzzz", 4, 2, 0},       // words past count are not consulted
      {"zzzz", 4, 3, 1},
      {"letmein", 7, 0, 0},
      {nullptr, 7, 2, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CheckPasswithDictionary(c.password, c.n, words, c.count), c.expected)
        << (c.password ? c.password : "(null)") << " n=" << c.n << " count=" << c.count;
  }
}

// The two run checks on their own, where PassStrengthCheck's combination hides their answers.
TEST(PassStrengthCheckTest, RunChecksSeparately) {
  struct Case {
    std::string password;
    int alphabet;
    int keyboard;
  };
  const Case cases[] = {
      {"ab c", -1, 0},
      {"yz", 1, 0},
      {"za", 0, 1},   // no wrap-around in the alphabet; a column on the keyboard
      {"90", 0, 1},   // the digit row ends at 9; the keyboard row goes on to 0
      {"A", 1, 1},
      {"", 1, 1},
      {"\x80", -1, -1},
      // A step never reaches past a row's last character (the terminator is no neighbour).
      {std::string("z\0", 2), 0, 0},
      {std::string("\\\0", 2), -1, 0},
      {"z!", 0, 0},
  };
  for (const Case &c : cases) {
    ExactBuffer buf(c.password);
    EXPECT_EQ(CheckPasswithAlphabet(buf.bytes.get(), buf.size, AlphabetData), c.alphabet)
        << "alphabet: \"" << c.password << "\"";
    EXPECT_EQ(CheckPasswithKeyBoard(buf.bytes.get(), buf.size, &KeyBoardData), c.keyboard)
        << "keyboard: \"" << c.password << "\"";
  }
}

TEST(PassStrengthCheckTest, PositionsInTables) {
  struct AlphabetCase {
    char character;
    int result;
    unsigned int row, column;
  };
  const AlphabetCase alphabet[] = {
      {'a', 0, 0, 0}, {'z', 0, 0, 25}, {'A', 0, 1, 0}, {'Z', 0, 1, 25}, {'0', 0, 2, 0},
      {'9', 0, 2, 9}, {' ', -1, 0, 0}, {'\0', -1, 0, 0}, {'\x80', -1, 0, 0},
  };
  for (const AlphabetCase &c : alphabet) {
    unsigned int row = 99, column = 99;
    EXPECT_EQ(GetPositionInAlphabet(c.character, AlphabetData, &row, &column), c.result)
        << "character " << int(c.character);
    if (c.result == 0) {
      EXPECT_EQ(row, c.row) << c.character;
      EXPECT_EQ(column, c.column) << c.character;
    }
  }

  struct KeyboardCase {
    char character;
    int result;
    unsigned int layer, row, column;
  };
  const KeyboardCase keyboard[] = {
      {'`', 0, 0, 0, 0},  {' ', 0, 0, 0, 13},  {'=', 0, 0, 0, 12}, {'\\', 0, 0, 1, 13},
      {'|', 0, 1, 1, 13}, {'Q', 0, 1, 1, 1},   {'\'', 0, 0, 2, 11}, {'"', 0, 1, 2, 11},
      {'m', 0, 0, 3, 7},  {'/', 0, 0, 3, 10},  {'?', 0, 1, 3, 10}, {'+', 0, 1, 0, 12},
      {'\0', -1, 0, 0, 0}, {'\t', -1, 0, 0, 0}, {'\x80', -1, 0, 0, 0},
  };
  for (const KeyboardCase &c : keyboard) {
    unsigned int layer = 99, row = 99, column = 99;
    EXPECT_EQ(GetPositionInKeyBoard(c.character, &KeyBoardData, &layer, &row, &column), c.result)
        << "character " << int(c.character);
    if (c.result == 0) {
      EXPECT_EQ(layer, c.layer) << c.character;
      EXPECT_EQ(row, c.row) << c.character;
      EXPECT_EQ(column, c.column) << c.character;
    }
  }
}

TEST(PassStrengthCheckTest, NullArgumentsAreUndecidable) {
  EXPECT_EQ(PassStrengthCheck(nullptr, 3), -1);
  EXPECT_EQ(CheckPasswithAlphabet(nullptr, 3, AlphabetData), -1);
  EXPECT_EQ(CheckPasswithAlphabet("abc", 3, nullptr), -1);
  EXPECT_EQ(CheckPasswithKeyBoard(nullptr, 3, &KeyBoardData), -1);
  EXPECT_EQ(CheckPasswithKeyBoard("qwe", 3, nullptr), -1);
  EXPECT_EQ(CheckPasswithDictionary("root", 4, nullptr, 1), -1);
}

}  // namespace
