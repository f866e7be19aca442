// Fuzzes the SM2/SM4 envelope readers with a fixed key container: the first byte picks the key
// form (even: raw 0x10000, odd: SM2Cipher 0x20000), the rest is the envelope, read by the data
// reader from an exact-size copy and by the file reader from an in-memory stdio file. The seeds
// are envelopes to the container's key. The file reader checks more (recipient, algorithms), so
// whatever it opens the data reader must open to the same plain text; a refusal hands nothing
// out.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "DURuriveInit.h"
#include "DataEncryption.h"
#include "envelope_fuzz_keys.h"
#include "fuzz_files.h"

namespace {

using fuzz_files::Bytes;
using fuzz_files::FilePtr;
using fuzz_files::ReadOnlyFile;

// The container file: its Base64 text.
FilePtr ContainerFile(Bytes* copy) {
  copy->assign(kSm2EnvelopeFuzzContainer,
               kSm2EnvelopeFuzzContainer + strlen(kSm2EnvelopeFuzzContainer));
  return ReadOnlyFile(copy->data(), copy->size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (DURuriveInitialize() != VESK_OK) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 18)) return 0;
  const unsigned long form = (data[0] & 1) ? SM2_ENCRYPTED_KEY_SM2CIPHER : SM2_ENCRYPTED_KEY_RAW;
  ++data;
  --size;
  char* pin = const_cast<char*>(kSm2EnvelopeFuzzPin);

  std::unique_ptr<unsigned char[]> envelope(new unsigned char[size]);
  memcpy(envelope.get(), data, size);
  Bytes container;
  FilePtr pfx = ContainerFile(&container);
  unsigned char* plain = nullptr;
  int plain_len = -1;
  const VESK_RESULT by_data = DecryptDerCMSEnvelopeData(
      envelope.get(), static_cast<int>(size), pfx.get(), pin, form, &plain, &plain_len);
  std::unique_ptr<unsigned char[]> plain_owner(plain);
  fuzz_files::RequireOutputOnSuccessOnly(by_data == VESK_OK, plain, plain_len);

  Bytes envelope_copy(data, data + size), container2;
  FilePtr envelope_file = ReadOnlyFile(envelope_copy.data(), envelope_copy.size());
  FilePtr pfx2 = ContainerFile(&container2);
  fuzz_files::WrittenFile out;
  const VESK_RESULT by_file =
      DecryptDerCMSEnvelopeFile(envelope_file.get(), pfx2.get(), pin, form, out.get());
  const Bytes written = out.Close();

  if (by_file == VESK_OK) {
    if (by_data != VESK_OK || written != Bytes(plain, plain + plain_len)) abort();
  }
  return 0;
}
