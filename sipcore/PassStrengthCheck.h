// PassStrengthCheck.h: the weak-pattern check of the secure input core.
//
// A password is a weak pattern when it is a word of a fixed list of common weak passwords, or a
// chain of runs along the alphabet or the digits, or a chain of runs along a US keyboard.
// Pure computation over the password's bytes (which need not be NUL-terminated: only the
// given number of bytes is read) and constant tables; nothing is traced.
#ifndef PASS_STRENGTH_CHECK_H
#define PASS_STRENGTH_CHECK_H

#include <cstdint>

// One row of a table, or one word: text NUL-terminated within its 32 bytes, length its
// number of characters.
struct _COMMONLINEDATA {
  char text[32];
  uint32_t length;
};

// The keyboard: two layers (0 unshifted, 1 shifted) of four rows of 14 characters each. Rows
// 1 to 3 start with a blank and trailing blanks fill every row, so that a column number
// approximates the physical key column.
struct _KEYBOARDDATA {
  _COMMONLINEDATA lines[2][4];
};

// The 42 common weak passwords (4 to 10 characters), followed by one all-zero entry.
extern const _COMMONLINEDATA Dictionary[43];
// The alphabet rows: "a".."z", "A".."Z", "0123456789".
extern const _COMMONLINEDATA AlphabetData[3];
// The US keyboard in the layout described above.
extern const _KEYBOARDDATA KeyBoardData;

// PassStrengthCheck answers 1 when the first length bytes of password are a weak pattern
// (dictionary word, alphabet runs or keyboard runs, checked in that order), 0 when they are
// not, and -1 when password is null or a character lies outside the keyboard table and
// neither the dictionary nor the alphabet check answered 1.
int PassStrengthCheck(const char *password, unsigned int length);

// CheckPasswithDictionary answers 1 when one of the first count words has exactly n characters
// and they equal the password's first n bytes (case-sensitive), 0 when none does (always for
// count 0), -1 for a null password or word table.
int CheckPasswithDictionary(const char *password, unsigned int n, const _COMMONLINEDATA *words,
                            unsigned int count);

// CheckPasswithAlphabet and CheckPasswithKeyBoard answer 1 when the password is a chain of
// runs in their table, 0 when it is not, -1 for a null argument or a run that starts at a
// character that the table does not hold. The empty password answers 1.
//
// The second character fixes the kind of step for the whole password: the same key again,
// a neighbour along the row (left or right, the direction may change at any step), or, on the
// keyboard only, a neighbour across the rows in the same column and layer. A run ends at a
// character that does not continue it by a step of that kind; a run of fewer than 2 characters
// then makes the answer 0, otherwise a new run starts at that character. The last run may be
// a single character.
int CheckPasswithAlphabet(const char *password, unsigned int n, const _COMMONLINEDATA *rows);
int CheckPasswithKeyBoard(const char *password, unsigned int n, const _KEYBOARDDATA *keyboard);

// GetPositionInAlphabet finds the first occurrence of character in rows 0, 1, 2 (in that
// order) and writes its row and column: 0 found, -1 not found (nothing written).
int GetPositionInAlphabet(char character, const _COMMONLINEDATA *rows, unsigned int *row,
                          unsigned int *column);

// GetPositionInKeyBoard finds the first occurrence of character, looking at rows 0 to 3 and,
// within a row, at layer 0 before layer 1; writes layer, row and column: 0 found, -1 not found
// (nothing written). The blank is found at layer 0, row 0, column 13.
int GetPositionInKeyBoard(char character, const _KEYBOARDDATA *keyboard, unsigned int *layer,
                          unsigned int *row, unsigned int *column);

#endif  // PASS_STRENGTH_CHECK_H
