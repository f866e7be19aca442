// Fuzzes the hexadecimal text of binary data in both byte orders and parses it back.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "Misc.h"

namespace {

int DigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;  // lower case or anything else is wrong
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  unsigned char* bytes = const_cast<unsigned char*>(data);
  for (bool reverse : {false, true}) {
    char* text = nullptr;
    if (ConvertBinaryDataToString(size ? bytes : nullptr, static_cast<int>(size), &text,
                                  reverse) != VESK_OK) {
      abort();
    }
    if (strlen(text) != 2 * size) abort();
    for (size_t i = 0; i < size; ++i) {
      const int high = DigitValue(text[2 * i]);
      const int low = DigitValue(text[2 * i + 1]);
      if (high < 0 || low < 0) abort();
      const uint8_t expected = reverse ? data[size - 1 - i] : data[i];
      if (high * 16 + low != expected) abort();
    }
    delete[] text;
  }
  // A negative length is refused before anything is read or allocated.
  char* text = nullptr;
  if (size > 0 && ConvertBinaryDataToString(bytes, -static_cast<int>(size % 1000 + 1), &text,
                                            data[0] & 1) != VESK_ERR_INVALID_ARG) {
    abort();
  }
  return 0;
}
