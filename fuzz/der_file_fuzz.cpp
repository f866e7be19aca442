// Fuzzes the DER/BER decoder on stdio files. A decoded tree keeps reading its file; encoded
// again to a file from those regions, DER with minimal definite lengths must come out as the
// input's root TLV.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "ASN1EngineEx.h"
#include "fuzz_files.h"

namespace {

using fuzz_files::FilePtr;

// Checks positions against the file; false when an indefinite or non-minimal length was used.
bool CheckNode(const NodeEx* node, FILE* file, const uint8_t* data, size_t size) {
  if (node->File != file || node->Buffer != nullptr || node->FileLength != size) abort();
  if (node->StartPosition < 0) abort();
  const uint64_t start = static_cast<uint64_t>(node->StartPosition);
  if (start > size || node->ValueLength > size - start || node->InfiniteLength != 0) abort();
  bool canonical = node->LengthOctetsSize ==
                   static_cast<uint64_t>(EncodeASN1Length(static_cast<long long>(node->ValueLength), nullptr));
  if (node->LengthOctetsSize == 1 && data[start - 1] == 0x80) canonical = false;
  for (const NodeEx* child : node->vetNodes) {
    if (child->Parent != node) abort();
    canonical = CheckNode(child, file, data, size) && canonical;
  }
  return canonical;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  FilePtr in(fmemopen(const_cast<uint8_t*>(data), size, "rb"));
  if (!in) return 0;
  // Decoding starts at offset 0 wherever the file stands.
  fseek(in.get(), static_cast<long>(data[0] % size), SEEK_SET);

  NodeEx* root = nullptr;
  const VESK_RESULT result = DecodeASN1FileEx(in.get(), &root);
  std::unique_ptr<NodeEx> owner(root);
  if (result != VESK_OK) return 0;
  if (root == nullptr) abort();
  const bool canonical = CheckNode(root, in.get(), data, size);

  char* out_data = nullptr;
  size_t out_size = 0;
  FilePtr out(open_memstream(&out_data, &out_size));
  if (!out) return 0;
  int written = 0;
  const VESK_RESULT encode_result = EncodeASN1ToFile(root, out.get(), &written, nullptr);
  out.reset();  // flushes into out_data
  if (encode_result != VESK_OK || static_cast<size_t>(written) != out_size) abort();
  if (canonical && (out_size != root->TotalLength || memcmp(out_data, data, out_size) != 0)) {
    abort();
  }
  free(out_data);
  return 0;
}
