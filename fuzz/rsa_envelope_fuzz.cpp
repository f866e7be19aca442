// Fuzzes the RSA envelope readers on the same bytes: the data reader on an exact-size copy, the
// file reader on an in-memory stdio file, both with a fixed PKCS#12 file (the seeds are
// envelopes to its key, so mutations of their fields get past the key's decryption). The two
// readers must agree: both open the envelope, to the same plain text, or both refuse it, and a
// refusal hands nothing out.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "Base64Utility.h"
#include "DURuriveInit.h"
#include "RSADataEncryption.h"
#include "envelope_fuzz_keys.h"
#include "fuzz_files.h"

namespace {

using fuzz_files::Bytes;
using fuzz_files::FilePtr;
using fuzz_files::ReadOnlyFile;

const Bytes& Pfx() {
  static const Bytes pfx = [] {
    unsigned char* der = nullptr;
    int der_len = 0;
    if (Base64DecodeEx(kRsaEnvelopeFuzzPfx, static_cast<int>(strlen(kRsaEnvelopeFuzzPfx)), &der,
                       &der_len) != VESK_OK) {
      abort();
    }
    Bytes out(der, der + der_len);
    delete[] der;
    return out;
  }();
  return pfx;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // RC4 lives in the library's legacy provider, which the start-up loads.
  if (DURuriveInitialize() != VESK_OK) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 18)) return 0;
  char* password = const_cast<char*>(kRsaEnvelopeFuzzPassword);

  std::unique_ptr<unsigned char[]> envelope(new unsigned char[size]);
  memcpy(envelope.get(), data, size);
  Bytes pfx_copy = Pfx();
  FilePtr pfx = ReadOnlyFile(pfx_copy.data(), pfx_copy.size());
  unsigned char* plain = nullptr;
  int plain_len = -1;
  const VESK_RESULT by_data = RSA_DecryptDataFromDERCMSEnvelope(
      envelope.get(), static_cast<int>(size), pfx.get(), password, &plain, &plain_len);
  std::unique_ptr<unsigned char[]> plain_owner(plain);
  fuzz_files::RequireOutputOnSuccessOnly(by_data == VESK_OK, plain, plain_len);

  Bytes envelope_copy(data, data + size), pfx_copy2 = Pfx();
  FilePtr envelope_file = ReadOnlyFile(envelope_copy.data(), envelope_copy.size());
  FilePtr pfx2 = ReadOnlyFile(pfx_copy2.data(), pfx_copy2.size());
  fuzz_files::WrittenFile out;
  const VESK_RESULT by_file =
      RSA_DecryptFileFromCMSEnvelope(envelope_file.get(), pfx2.get(), password, out.get());
  const Bytes written = out.Close();

  if ((by_data == VESK_OK) != (by_file == VESK_OK)) abort();
  if (by_data == VESK_OK && written != Bytes(plain, plain + plain_len)) abort();
  return 0;
}
