// The weak-pattern check: dictionary words, alphabet runs and keyboard runs.
#include "PassStrengthCheck.h"

#include <cstring>

namespace {

constexpr unsigned int kDictionaryWordCount = 42;
constexpr unsigned int kKeyboardLayers = 2;
constexpr unsigned int kKeyboardRows = 4;
constexpr unsigned int kAlphabetRows = 3;

// Characters of a row's text before its terminator, within its 32 bytes.
constexpr unsigned int TextLength(const _COMMONLINEDATA &line) {
  unsigned int n = 0;
  while (n < sizeof(line.text) && line.text[n] != '\0') ++n;
  return n;
}

// Characters of a row that lookups and steps may use: its length, but never past the text's
// terminator or its 32 bytes, whatever the length field says.
constexpr unsigned int UsableLength(const _COMMONLINEDATA &line) {
  const unsigned int n = TextLength(line);
  return line.length < n ? line.length : n;
}

// A table entry is well formed when its text ends within its 32 bytes and its length is the
// text's length.
constexpr bool WellFormed(const _COMMONLINEDATA &line) {
  const unsigned int n = TextLength(line);
  return n < sizeof(line.text) && n == line.length;
}

// The column of character in the usable part of line; false when it is not there.
[[nodiscard]] bool FindInLine(const _COMMONLINEDATA &line, char character, unsigned int *column) {
  const unsigned int length = UsableLength(line);
  for (unsigned int c = 0; c < length; ++c) {
    if (line.text[c] == character) {
      *column = c;
      return true;
    }
  }
  return false;
}

}  // namespace

constexpr _COMMONLINEDATA Dictionary[43] = {
    {"password", 8},   {"iloveyou", 8},  {"princess", 8}, {"sunshine", 8},
    {"football", 8},   {"baseball", 8},  {"superman", 8}, {"computer", 8},
    {"whatever", 8},   {"monkey", 6},    {"dragon", 6},   {"master", 6},
    {"shadow", 6},     {"secret", 6},    {"letmein", 7},  {"welcome", 7},
    {"michael", 7},    {"admin", 5},     {"root", 4},     {"123456", 6},
    {"12345678", 8},   {"1234567890", 10}, {"111111", 6}, {"888888", 6},
    {"123123", 6},     {"654321", 6},    {"5201314", 7},  {"147258369", 9},
    {"abc123", 6},     {"a123456", 7},   {"qwe123", 6},   {"1q2w3e4r", 8},
    {"passw0rd", 8},   {"trustno1", 8},  {"admin123", 8}, {"woaini1314", 10},
    {"test123", 7},    {"Password", 8},  {"Passw0rd", 8}, {"Admin123", 8},
    {"Welcome1", 8},   {"P@ssw0rd", 8},  {"", 0},
};

constexpr _COMMONLINEDATA AlphabetData[kAlphabetRows] = {
    {"abcdefghijklmnopqrstuvwxyz", 26},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26},
    {"0123456789", 10},
};

constexpr _KEYBOARDDATA KeyBoardData = {{
    {
        {"`1234567890-= ", 14},
        {" qwertyuiop[]\\", 14},
        {" asdfghjkl;'  ", 14},
        {" zxcvbnm,./   ", 14},
    },
    {
        {"~!@#$%^&*()_+ ", 14},
        {" QWERTYUIOP{}|", 14},
        {" ASDFGHJKL:\"  ", 14},
        {" ZXCVBNM<>?   ", 14},
    },
}};

namespace {

constexpr bool DictionaryIsWellFormed() {
  for (unsigned int i = 0; i < kDictionaryWordCount; ++i) {
    if (!WellFormed(Dictionary[i]) || Dictionary[i].length < 4 || Dictionary[i].length > 10) {
      return false;
    }
  }
  for (char c : Dictionary[kDictionaryWordCount].text) {
    if (c != '\0') return false;
  }
  return Dictionary[kDictionaryWordCount].length == 0;
}

constexpr bool KeyboardIsWellFormed() {
  for (const auto &layer : KeyBoardData.lines) {
    for (const _COMMONLINEDATA &line : layer) {
      if (!WellFormed(line) || line.length != 14) return false;
    }
  }
  return true;
}

static_assert(DictionaryIsWellFormed(), "dictionary words must be 4 to 10 characters, then one zero entry");
static_assert(KeyboardIsWellFormed(), "keyboard rows must be 14 characters");
static_assert(WellFormed(AlphabetData[0]) && WellFormed(AlphabetData[1]) &&
                  WellFormed(AlphabetData[2]),
              "alphabet rows must match their lengths");

enum class StepKind { kSameKey, kAlongRow, kAcrossRows };

struct Position {
  unsigned int layer = 0;
  unsigned int row = 0;
  unsigned int column = 0;
};

// The table a run check walks: the alphabet (one layer, no steps across rows) or the keyboard.
struct RunTable {
  const _COMMONLINEDATA *alphabet = nullptr;
  const _KEYBOARDDATA *keyboard = nullptr;

  const _COMMONLINEDATA &Line(const Position &pos) const {
    return keyboard != nullptr ? keyboard->lines[pos.layer][pos.row] : alphabet[pos.row];
  }
  unsigned int RowCount() const { return keyboard != nullptr ? kKeyboardRows : kAlphabetRows; }

  bool Find(char c, Position *pos) const {
    if (keyboard != nullptr) {
      return GetPositionInKeyBoard(c, keyboard, &pos->layer, &pos->row, &pos->column) == 0;
    }
    pos->layer = 0;
    return GetPositionInAlphabet(c, alphabet, &pos->row, &pos->column) == 0;
  }
};

[[nodiscard]] bool Holds(const _COMMONLINEDATA &line, unsigned int column, char c) {
  return column < UsableLength(line) && line.text[column] == c;
}

// One column right (while not in the last column), or else one column left (while not in the
// first); moves the position on success.
[[nodiscard]] bool StepAlongRow(const RunTable &table, Position *pos, char c) {
  const _COMMONLINEDATA &line = table.Line(*pos);
  if (Holds(line, pos->column + 1, c)) {
    ++pos->column;
    return true;
  }
  if (pos->column > 0 && Holds(line, pos->column - 1, c)) {
    --pos->column;
    return true;
  }
  return false;
}

// One row down (while not in the last row), or else one row up (while not in the first), in the
// same column and layer; moves the position on success. Keyboard only.
[[nodiscard]] bool StepAcrossRows(const RunTable &table, Position *pos, char c) {
  if (table.keyboard == nullptr) return false;
  Position down = *pos, up = *pos;
  ++down.row;
  if (down.row < table.RowCount() && Holds(table.Line(down), pos->column, c)) {
    *pos = down;
    return true;
  }
  if (pos->row > 0) {
    --up.row;
    if (Holds(table.Line(up), pos->column, c)) {
      *pos = up;
      return true;
    }
  }
  return false;
}

[[nodiscard]] bool Step(const RunTable &table, StepKind kind, Position *pos, char c) {
  switch (kind) {
    case StepKind::kSameKey:
      return Holds(table.Line(*pos), pos->column, c);
    case StepKind::kAlongRow:
      return StepAlongRow(table, pos, c);
    case StepKind::kAcrossRows:
      return StepAcrossRows(table, pos, c);
  }
  return false;
}

[[nodiscard]] int CheckRuns(const char *password, unsigned int n, const RunTable &table) {
  if (n == 0) return 1;
  Position pos;
  if (!table.Find(password[0], &pos)) return -1;
  if (n == 1) return 1;

  // The second character fixes the kind of step for the whole password.
  StepKind kind;
  const char second = password[1];
  if (Holds(table.Line(pos), pos.column, second)) {
    kind = StepKind::kSameKey;
  } else if (StepAlongRow(table, &pos, second)) {
    kind = StepKind::kAlongRow;
  } else if (StepAcrossRows(table, &pos, second)) {
    kind = StepKind::kAcrossRows;
  } else {
    return 0;
  }

  unsigned int run = 2;
  for (unsigned int i = 2; i < n; ++i) {
    if (Step(table, kind, &pos, password[i])) {
      ++run;
      continue;
    }
    // The run ends here; a new one of the same kind starts at this character.
    if (run < 2) return 0;
    if (!table.Find(password[i], &pos)) return -1;
    run = 1;
  }
  return 1;
}

}  // namespace

int PassStrengthCheck(const char *password, unsigned int length) {
  if (password == nullptr) return -1;
  if (CheckPasswithDictionary(password, length, Dictionary, kDictionaryWordCount) == 1) return 1;
  if (CheckPasswithAlphabet(password, length, AlphabetData) == 1) return 1;
  return CheckPasswithKeyBoard(password, length, &KeyBoardData);
}

int CheckPasswithDictionary(const char *password, unsigned int n, const _COMMONLINEDATA *words,
                            unsigned int count) {
  if (password == nullptr) return -1;
  if (count == 0) return 0;
  if (words == nullptr) return -1;
  for (unsigned int i = 0; i < count; ++i) {
    if (words[i].length == n && n <= UsableLength(words[i]) &&
        memcmp(words[i].text, password, n) == 0) {
      return 1;
    }
  }
  return 0;
}

int CheckPasswithAlphabet(const char *password, unsigned int n, const _COMMONLINEDATA *rows) {
  if (password == nullptr || rows == nullptr) return -1;
  RunTable table;
  table.alphabet = rows;
  return CheckRuns(password, n, table);
}

int CheckPasswithKeyBoard(const char *password, unsigned int n, const _KEYBOARDDATA *keyboard) {
  if (password == nullptr || keyboard == nullptr) return -1;
  RunTable table;
  table.keyboard = keyboard;
  return CheckRuns(password, n, table);
}

int GetPositionInAlphabet(char character, const _COMMONLINEDATA *rows, unsigned int *row,
                          unsigned int *column) {
  if (rows == nullptr || row == nullptr || column == nullptr) return -1;
  for (unsigned int r = 0; r < kAlphabetRows; ++r) {
    if (FindInLine(rows[r], character, column)) {
      *row = r;
      return 0;
    }
  }
  return -1;
}

int GetPositionInKeyBoard(char character, const _KEYBOARDDATA *keyboard, unsigned int *layer,
                          unsigned int *row, unsigned int *column) {
  if (keyboard == nullptr || layer == nullptr || row == nullptr || column == nullptr) return -1;
  for (unsigned int r = 0; r < kKeyboardRows; ++r) {
    for (unsigned int l = 0; l < kKeyboardLayers; ++l) {
      if (FindInLine(keyboard->lines[l][r], character, column)) {
        *layer = l;
        *row = r;
        return 0;
      }
    }
  }
  return -1;
}
