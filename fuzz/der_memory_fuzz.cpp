// Fuzzes the DER/BER decoder on memory buffers. A decoded tree must stay inside its source;
// rebuilt as an in-memory tree it must encode again, and for DER with minimal definite lengths
// the encoding must equal the input's root TLV.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "ASN1EngineEx.h"

namespace {

// Checks positions against the source; false when the input used an indefinite or
// non-minimal length somewhere (so its re-encoding differs legitimately).
bool CheckNode(const NodeEx* node, const uint8_t* data, size_t size, int depth) {
  if (depth > MAX_RECURSIVE_DEEP_LEVEL) abort();
  if (node->Buffer != data || node->FileLength != size || node->StartPosition < 0) abort();
  const uint64_t start = static_cast<uint64_t>(node->StartPosition);
  if (start > size || node->ValueLength > size - start) abort();
  if (node->InfiniteLength != 0 || node->Value != nullptr || node->ValueSize != 0) abort();
  if (node->TotalLength != 1 + node->LengthOctetsSize + node->ValueLength) abort();
  bool canonical = node->LengthOctetsSize ==
                   static_cast<uint64_t>(EncodeASN1Length(static_cast<long long>(node->ValueLength), nullptr));
  if (node->LengthOctetsSize == 1 && data[start - 1] == 0x80) canonical = false;
  uint64_t children = 0;
  for (const NodeEx* child : node->vetNodes) {
    if (child->Parent != node) abort();
    canonical = CheckNode(child, data, size, depth + 1) && canonical;
    children += child->TotalLength;
  }
  if (!node->vetNodes.empty() && canonical && children != node->ValueLength) abort();
  return canonical;
}

// The same tree built in memory: leaves copy their content, constructed nodes add children.
NodeEx* Rebuild(const NodeEx* node) {
  NodeEx* copy = new NodeEx();
  copy->Tag = node->Tag;
  const bool constructed =
      !(node->Tag <= 0x1F || (node->Tag >= 0x80 && node->Tag <= 0x8F));
  if (constructed) {
    for (const NodeEx* child : node->vetNodes) {
      if (!copy->AddChild(Rebuild(child))) abort();
    }
  } else {
    copy->Value = new unsigned char[node->ValueLength + 1];
    memcpy(copy->Value, node->Buffer + node->StartPosition, node->ValueLength);
    copy->ValueLength = copy->ValueSize = node->ValueLength;
  }
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // An exact-size copy, so that any read past the input is caught.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size ? size : 1]);
  if (size) memcpy(buffer.get(), data, size);

  NodeEx* root = nullptr;
  const VESK_RESULT result = DecodeASN1MemoryEx(buffer.get(), size, &root);
  std::unique_ptr<NodeEx> owner(root);
  if (result != VESK_OK) return 0;
  if (root == nullptr) abort();

  const bool canonical = CheckNode(root, buffer.get(), size, 1);
  PrintNodeEx(root);

  NodeEx* duplicate = nullptr;
  if (DuplicateNodeEx(root, &duplicate, true) != VESK_OK) abort();
  delete duplicate;

  // Decoded nodes do not count their content: the memory encoder must refuse them cleanly.
  unsigned char* encoded = nullptr;
  int encoded_size = 0;
  if (root->ValueLength != 0 &&
      EncodeASN1ToMemory(root, &encoded, &encoded_size, nullptr) == VESK_OK) {
    abort();
  }

  std::unique_ptr<NodeEx> rebuilt(Rebuild(root));
  encoded = nullptr;
  encoded_size = 0;
  const VESK_RESULT encode_result = EncodeASN1ToMemory(rebuilt.get(), &encoded, &encoded_size, nullptr);
  if (encode_result == VESK_OK) {
    if (canonical && (static_cast<uint64_t>(encoded_size) != root->TotalLength ||
                      memcmp(encoded, buffer.get(), encoded_size) != 0)) {
      abort();
    }
    delete[] encoded;
  } else if (encoded != nullptr || canonical) {
    abort();
  }
  return 0;
}
