// Fuzzes the Base64 decoder on arbitrary text (including too-small output capacities), and
// checks that every input encodes with each flag and decodes back to itself.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Base64Utility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int length = static_cast<int>(size);
  const char* text = reinterpret_cast<const char*>(data);

  // The allocating decoder: never more bytes than characters.
  unsigned char* decoded = nullptr;
  int decoded_size = -1;
  const VESK_RESULT result = Base64DecodeEx(text, length, &decoded, &decoded_size);
  if (result == VESK_OK) {
    if (decoded_size < 0 || decoded_size > length) abort();
  } else if (length > 0 || decoded != nullptr) {
    abort();
  }

  // The core decoder with a capacity smaller than needed writes nothing past it.
  if (size > 0) {
    const int capacity = data[0] % 8;
    std::vector<unsigned char> small(capacity + 1);  // never a NULL destination
    int count = capacity;
    const bool fits = Base64Decode(text, length, small.data(), &count);
    if (result == VESK_OK && fits != (decoded_size <= capacity)) abort();
    if (fits && memcmp(small.data(), decoded, count) != 0) abort();
  }
  delete[] decoded;

  // Round trip of the input as binary data.
  for (unsigned long flags = 0; flags <= 2; ++flags) {
    std::vector<unsigned char> bytes(data, data + size);
    bytes.reserve(1);
    char* encoded = nullptr;
    int encoded_size = 0;
    if (Base64EncodeEx(bytes.data(), length, &encoded, &encoded_size, flags) != VESK_OK) {
      if (size == 0 && flags == 2) continue;  // an empty text without line breaks is refused
      abort();
    }
    if (static_cast<int>(strlen(encoded)) != encoded_size) abort();
    unsigned char* back = nullptr;
    int back_size = 0;
    if (encoded_size > 0) {
      if (Base64DecodeEx(encoded, encoded_size, &back, &back_size) != VESK_OK) abort();
      if (back_size != length || memcmp(back, data, size) != 0) abort();
    } else if (size != 0) {
      abort();
    }
    delete[] back;
    delete[] encoded;
  }
  return 0;
}
