// Fuzzes Decode_SM2Cipher. A decoded cipher text is 96 bytes plus C2; encoded again it must
// keep the fixed layout (INTEGERs of 32 or 33 bytes, a 32-byte HASH) and decode to the same
// bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "CMSEnvelopeOperations.h"

namespace {

// Offset of the content of the TLV at der[at], or 0 when it does not fit.
size_t ContentOffset(const unsigned char* der, size_t size, size_t at, size_t* length) {
  if (at + 2 > size) return 0;
  const unsigned char first = der[at + 1];
  if (first < 0x80) {
    *length = first;
    return at + 2;
  }
  const size_t count = first & 0x7F;
  if (count == 0 || count > 4 || at + 2 + count > size) return 0;
  size_t value = 0;
  for (size_t i = 0; i < count; ++i) value = (value << 8) | der[at + 2 + i];
  *length = value;
  return at + 2 + count;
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
  if (decoded == nullptr || decoded_size < 96 || static_cast<size_t>(decoded_size) > size + 96) {
    abort();
  }
  if (decoded_size == 96) return 0;  // no C2: nothing to encode

  unsigned char* der = nullptr;
  int der_size = 0;
  if (Encode_SM2Cipher(decoded, decoded_size, &der, &der_size) != VESK_OK) abort();
  std::unique_ptr<unsigned char[]> der_owner(der);

  // SEQUENCE { INTEGER (32 or 33), INTEGER (32 or 33), OCTET STRING (32), OCTET STRING }.
  const size_t n = static_cast<size_t>(der_size);
  size_t length = 0;
  if (der[0] != 0x30) abort();
  size_t at = ContentOffset(der, n, 0, &length);
  if (at == 0 || at + length != n) abort();
  for (int field = 0; field < 3; ++field) {
    const unsigned char tag = field < 2 ? 0x02 : 0x04;
    if (at >= n || der[at] != tag) abort();
    const size_t content = ContentOffset(der, n, at, &length);
    if (content == 0) abort();
    if (field < 2) {
      // 33 bytes only as 0x00 before a set top bit; 32 bytes never with a set top bit.
      if (length == 33) {
        if (der[content] != 0x00 || (der[content + 1] & 0x80) == 0) abort();
      } else if (length != 32 || (der[content] & 0x80) != 0) {
        abort();
      }
    } else if (length != 32) {
      abort();
    }
    at = content + length;
  }

  unsigned char* again = nullptr;
  int again_size = 0;
  if (Decode_SM2Cipher(der, der_size, &again, &again_size) != VESK_OK) abort();
  std::unique_ptr<unsigned char[]> again_owner(again);
  if (again_size != decoded_size || memcmp(again, decoded, decoded_size) != 0) abort();
  return 0;
}
