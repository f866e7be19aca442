// Fuzzes the SignedData position parsers: the memory parser with every output asked for, the
// file parser over the same bytes through a memory stream, SM2Q1 decoding of the signature and
// the attribute look-up of both attribute sets. When the file parser reads a message the memory
// parser reads it to the same pieces, and the file position is given back either way.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "PKCS7SignedDataOperations.h"
#include "fuzz_files.h"

namespace {

using fuzz_files::FilePtr;

// One output pair taken over; "absent" when NULL was handed out.
struct Piece {
  bool present = false;
  std::string bytes;
};
// Copies n bytes out of p and frees p with delete[], so every buffer a parser hands out is
// released here; a NULL p gives an absent piece and its length is ignored, while a non-NULL p with
// a negative length aborts.
template <class T>
Piece Take(T* p, int n) {
  Piece piece;
  if (p == nullptr) return piece;
  if (n < 0) abort();
  piece.present = true;
  piece.bytes.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  delete[] p;
  return piece;
}
bool Same(const Piece& a, const Piece& b) { return a.present == b.present && a.bytes == b.bytes; }

// Looks up a fixed attribute OID in one attribute set; a found value is taken only to free it, and
// a failed look-up must leave value NULL.
void LookUp(const Piece& attributes) {
  if (!attributes.present) return;
  unsigned char* value = nullptr;
  int size = -1;
  if (ParseSignedUnsignedAttributes(reinterpret_cast<const unsigned char*>(attributes.bytes.data()),
                                    static_cast<int>(attributes.bytes.size()),
                                    "1.2.840.113549.1.9.3", &value, &size) == VESK_OK) {
    Take(value, size);
  } else if (value != nullptr) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const int n = static_cast<int>(size);

  unsigned char *cert = nullptr, *sig = nullptr, *content = nullptr, *sattrs = nullptr,
                *uattrs = nullptr;
  char *oid1 = nullptr, *oid2 = nullptr;
  // Every length starts at -1, so a length the parser never set still shows -1.
  int len[7] = {-1, -1, -1, -1, -1, -1, -1};
  const VESK_RESULT memory_result =
      ParsePKCS7Signature(data, n, &cert, &len[0], &sig, &len[1], &content, &len[2], &oid1, &len[3],
                          &oid2, &len[4], &sattrs, &len[5], &uattrs, &len[6]);
  // Pieces in parser order: certificate, signature, content, the two OIDs, signed and unsigned
  // attributes.
  Piece m[7];
  if (memory_result == VESK_OK) {
    m[0] = Take(cert, len[0]);
    m[1] = Take(sig, len[1]);
    m[2] = Take(content, len[2]);
    m[3] = Take(oid1, len[3]);
    m[4] = Take(oid2, len[4]);
    m[5] = Take(sattrs, len[5]);
    m[6] = Take(uattrs, len[6]);
    // A successful parse must hand out a signature even when other pieces are absent.
    if (!m[1].present) abort();
    // Only a signature of 66 to 72 bytes goes to the SM2Q1 decoder, and a decoded one must be
    // exactly SM2_RAW_RS_SIZE bytes.
    if (m[1].bytes.size() >= 66 && m[1].bytes.size() <= 72) {
      unsigned char* raw = nullptr;
      int raw_size = -1;
      if (Decode_SM2Q1(reinterpret_cast<const unsigned char*>(m[1].bytes.data()),
                       static_cast<int>(m[1].bytes.size()), &raw, &raw_size) == VESK_OK) {
        if (raw_size != SM2_RAW_RS_SIZE) abort();
        Take(raw, raw_size);
      }
    }
    LookUp(m[5]);
    LookUp(m[6]);
  } else if (cert != nullptr || sig != nullptr || content != nullptr || oid1 != nullptr ||
             oid2 != nullptr || sattrs != nullptr || uattrs != nullptr) {
    abort();
  }

  FilePtr in(fmemopen(const_cast<uint8_t*>(data), size, "rb"));
  if (!in) return 0;
  // The parse starts at a non-zero file position, for example data[0] = 10 with size 4 gives 2,
  // and the parser must give it back.
  const long position = static_cast<long>(data[0] % size);
  fseek(in.get(), position, SEEK_SET);
  // Content is not reset because the file parser reports an offset and a size instead of a buffer.
  cert = sig = sattrs = uattrs = nullptr;
  oid1 = oid2 = nullptr;
  long long offset = -1;
  int content_size = -1;
  const VESK_RESULT file_result = ParsePKCS7AttachedSignatureFile(
      in.get(), &cert, &len[0], &sig, &len[1], &offset, &content_size, &oid1, &len[3], &oid2,
      &len[4], &sattrs, &len[5], &uattrs, &len[6]);
  if (ftell(in.get()) != position) abort();
  if (file_result != VESK_OK) {
    if (cert != nullptr || sig != nullptr || oid1 != nullptr || oid2 != nullptr ||
        sattrs != nullptr || uattrs != nullptr || offset != -1 || content_size != -1) {
      abort();
    }
    return 0;
  }
  // A message the file parser reads must also have been read by the memory parser, content
  // included.
  if (memory_result != VESK_OK || !m[2].present) abort();
  // The content range must lie inside the input: offset 40 with content_size 20 needs at least 60
  // bytes.
  if (offset < 0 || content_size < 0 || static_cast<size_t>(offset + content_size) > size) abort();
  Piece f[7];
  f[0] = Take(cert, len[0]);
  f[1] = Take(sig, len[1]);
  // The content is cut from the input at the reported range, so it compares with the memory
  // parser's copy.
  f[2].present = true;
  f[2].bytes.assign(reinterpret_cast<const char*>(data) + offset,
                    static_cast<size_t>(content_size));
  f[3] = Take(oid1, len[3]);
  f[4] = Take(oid2, len[4]);
  f[5] = Take(sattrs, len[5]);
  f[6] = Take(uattrs, len[6]);
  for (int i = 0; i < 7; ++i) {
    if (!Same(m[i], f[i])) abort();
  }
  return 0;
}
