// Fuzzes Decode_SM2Cipher. What decodes is exactly the DER of what was read: the input equals
// Encode_SM2Cipher of the decoded cipher text, or differs from it only where a coordinate is
// written as a minimal INTEGER shorter than 32 bytes or as 33 bytes with a needless 0x00 before
// a clear top bit (as other encoders write them); the decoded cipher text is 96 bytes plus at
// least one byte of C2, and encoded again it decodes to the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "CMSEnvelopeOperations.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A DER TLV, written here independently of the toolkit's encoder.
Bytes Tlv(unsigned char tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    Bytes octets;
    for (size_t v = n; v != 0; v >>= 8) octets.insert(octets.begin(), static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(0x80 | octets.size()));
    out.insert(out.end(), octets.begin(), octets.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The forms of a coordinate's INTEGER content.
enum Form { kCanonical, kMinimal, kPadded, kFormCount };

// The INTEGER content of a 32-byte coordinate: as it stands (with a 0x00 before a set top
// bit), the shortest two's-complement form of the number (kMinimal), or the 32 bytes behind a
// 0x00 whatever their top bit (kPadded).
Bytes Coordinate(const unsigned char* field, Form form) {
  size_t first = 0;
  if (form == kMinimal) {
    while (first < 31 && field[first] == 0x00) ++first;
  }
  Bytes out;
  if ((field[first] & 0x80) || form == kPadded) out.push_back(0x00);
  out.insert(out.end(), field + first, field + 32);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // An exact-size copy, so that any read past the input is caught.
  std::unique_ptr<unsigned char[]> input(new unsigned char[size ? size : 1]);
  if (size) memcpy(input.get(), data, size);

  unsigned char* decoded = nullptr;
  int decoded_size = 0;
  if (Decode_SM2Cipher(input.get(), static_cast<int>(size), &decoded, &decoded_size) != VESK_OK) {
    if (decoded != nullptr) abort();
    return 0;
  }
  std::unique_ptr<unsigned char[]> decoded_owner(decoded);
  if (decoded == nullptr || decoded_size <= 96 || static_cast<size_t>(decoded_size) > size + 96) {
    abort();
  }
  const size_t c2_size = static_cast<size_t>(decoded_size) - 96;

  unsigned char* der = nullptr;
  int der_size = 0;
  if (Encode_SM2Cipher(decoded, decoded_size, &der, &der_size) != VESK_OK) abort();
  std::unique_ptr<unsigned char[]> der_owner(der);

  // The canonical encoding, and the forms with minimal or padded INTEGERs: the input is one of
  // them. A form other than the canonical one counts only where it differs from it (a minimal
  // INTEGER shorter than 32 bytes, a padded one before a clear top bit).
  const Bytes c2(decoded + 64, decoded + 64 + c2_size);
  const Bytes c3(decoded + 64 + c2_size, decoded + decoded_size);
  const Bytes canonical_x = Coordinate(decoded, kCanonical);
  const Bytes canonical_y = Coordinate(decoded + 32, kCanonical);
  bool matched = false;
  for (int x_form = kCanonical; x_form < kFormCount && !matched; ++x_form) {
    for (int y_form = kCanonical; y_form < kFormCount && !matched; ++y_form) {
      const Bytes x = Coordinate(decoded, static_cast<Form>(x_form));
      const Bytes y = Coordinate(decoded + 32, static_cast<Form>(y_form));
      if ((x_form != kCanonical && x == canonical_x) || (y_form != kCanonical && y == canonical_y)) {
        continue;
      }
      Bytes content = Tlv(0x02, x);
      for (const Bytes& field : {Tlv(0x02, y), Tlv(0x04, c3), Tlv(0x04, c2)}) {
        content.insert(content.end(), field.begin(), field.end());
      }
      const Bytes expected = Tlv(0x30, content);
      if (x_form == kCanonical && y_form == kCanonical &&
          (expected.size() != static_cast<size_t>(der_size) ||
           memcmp(expected.data(), der, expected.size()) != 0)) {
        abort();  // Encode_SM2Cipher writes the canonical form
      }
      matched = expected.size() == size && memcmp(expected.data(), input.get(), size) == 0;
    }
  }
  if (!matched) abort();

  unsigned char* again = nullptr;
  int again_size = 0;
  if (Decode_SM2Cipher(der, der_size, &again, &again_size) != VESK_OK) abort();
  std::unique_ptr<unsigned char[]> again_owner(again);
  if (again_size != decoded_size || memcmp(again, decoded, decoded_size) != 0) abort();
  return 0;
}
