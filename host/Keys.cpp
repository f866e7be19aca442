// Characters and key names to the virtual key codes of a US keyboard.
#include <cctype>
#include <cstring>

#include "BrowserHost.h"

namespace npbrowser {

namespace {

// One key of the main block; keyForCharacter matches a character against both fields, so upper and
// lower case share a key code and differ only in the Shift modifier.
struct KeyEntry {
  char plain;    // the character without Shift
  char shifted;  // with Shift (0: none)
  uint16_t keyCode;
};

// The main block of a US keyboard.
constexpr KeyEntry kKeys[] = {
    {'a', 'A', 0},   {'s', 'S', 1},   {'d', 'D', 2},   {'f', 'F', 3},   {'h', 'H', 4},
    {'g', 'G', 5},   {'z', 'Z', 6},   {'x', 'X', 7},   {'c', 'C', 8},   {'v', 'V', 9},
    {'b', 'B', 11},  {'q', 'Q', 12},  {'w', 'W', 13},  {'e', 'E', 14},  {'r', 'R', 15},
    {'y', 'Y', 16},  {'t', 'T', 17},  {'1', '!', 18},  {'2', '@', 19},  {'3', '#', 20},
    {'4', '$', 21},  {'6', '^', 22},  {'5', '%', 23},  {'=', '+', 24},  {'9', '(', 25},
    {'7', '&', 26},  {'-', '_', 27},  {'8', '*', 28},  {'0', ')', 29},  {']', '}', 30},
    {'o', 'O', 31},  {'u', 'U', 32},  {'[', '{', 33},  {'i', 'I', 34},  {'p', 'P', 35},
    {'l', 'L', 37},  {'j', 'J', 38},  {'\'', '"', 39}, {'k', 'K', 40},  {';', ':', 41},
    {'\\', '|', 42}, {',', '<', 43},  {'/', '?', 44},  {'n', 'N', 45},  {'m', 'M', 46},
    {'.', '>', 47},  {'`', '~', 50},
};

struct NamedKey {
  const char *name;
  uint16_t keyCode;
};

// Names are lowercase because namedKey lower-cases its argument before comparing, so "Left" and
// "LEFT" both find 123.
constexpr NamedKey kNamedKeys[] = {
    {"return", 36}, {"tab", 48},    {"space", 49}, {"delete", kKeyCodeDelete},
    {"escape", 53}, {"f1", 122},    {"left", 123}, {"right", 124},
    {"down", 125},  {"up", 126},    {"home", 115}, {"end", 119},
    {"forwarddelete", 117},
};

}  // namespace

KeyStroke keyForCharacter(char32_t character) {
  KeyStroke key;
  std::u16string units;
  // Characters above the Basic Multilingual Plane become a UTF-16 surrogate pair; U+1F600 gives v
  // = 0xF600, a high unit of 0xD800 + 0x3D = 0xD83D and a low unit of 0xDC00 + 0x200 = 0xDE00.
  if (character >= 0x10000) {
    const char32_t v = character - 0x10000;
    units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  } else {
    units.push_back(static_cast<char16_t>(character));
  }
  key.characters = units;
  key.charactersIgnoringModifiers = units;
  // Space has no row in kKeys, so it is caught here, with the same code namedKey gives "space".
  if (character == ' ') {
    key.keyCode = 49;
    return key;
  }
  for (const KeyEntry &entry : kKeys) {
    // Casting through unsigned char compares the table's ASCII entries as code points; each row is
    // tried plain before shifted, and the first match wins.
    if (character == static_cast<unsigned char>(entry.plain)) {
      key.keyCode = entry.keyCode;
      return key;
    }
    if (entry.shifted != 0 && character == static_cast<unsigned char>(entry.shifted)) {
      key.keyCode = entry.keyCode;
      key.modifiers = NPCocoaModifierShift;
      // With Shift, the unmodified characters are the key's plain one, so '?' reports "/" here.
      key.charactersIgnoringModifiers.assign(1, static_cast<char16_t>(entry.plain));
      return key;
    }
  }
  // Anything else as if composed with Option on the 'a' key.
  key.keyCode = 0;
  // Control characters, non-ASCII and astral characters all land here, keeping their own text in
  // characters but giving "a" ignoring modifiers.
  key.modifiers = NPCocoaModifierOption;
  key.charactersIgnoringModifiers.assign(1, u'a');
  return key;
}

KeyStroke namedKey(const std::string &name) {
  KeyStroke key;
  // An unknown name keeps this code and empty characters.
  key.keyCode = 0xFFFF;
  std::string lower;
  for (char c : name)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (const NamedKey &entry : kNamedKeys) {
    if (lower == entry.name) {
      key.keyCode = entry.keyCode;
      // The characters these keys yield on the platform: Delete 0x7F, Return CR, Tab, space,
      // Escape; function and arrow keys private-use characters.
      char16_t c = 0;
      switch (entry.keyCode) {
        case 36: c = u'\r'; break;
        case 48: c = u'\t'; break;
        case 49: c = u' '; break;
        case kKeyCodeDelete: c = 0x7F; break;
        case 53: c = 0x1B; break;
        // Function, arrow, home, end and forward-delete keys take 0xF700 plus the low byte of
        // their code, so "left" (123 = 0x7B) yields 0xF77B.
        default: c = static_cast<char16_t>(0xF700 + (entry.keyCode & 0xFF)); break;
      }
      key.characters.assign(1, c);
      key.charactersIgnoringModifiers = key.characters;
      return key;
    }
  }
  return key;
}

}  // namespace npbrowser
