// Fuzzes the two CMS envelope readers on the same bytes: the memory reader on an exact-size copy,
// the file reader on an in-memory stdio file positioned somewhere inside. They must agree on the
// result and the fields, the file reader must give the position back, and its content node,
// read region by region, must give the memory reader's content. Decoded fields must encode
// again into an envelope that reads back as the same fields.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "ASN1EngineEx.h"
#include "CMSEnvelopeOperations.h"
#include "fuzz_files.h"

namespace {

using Bytes = std::vector<unsigned char>;
using fuzz_files::FilePtr;

struct Fields {
  VESK_RESULT result = VESK_OK;
  Bytes rid, key, content, param;
  std::string key_oid, content_oid;
};

Bytes Take(unsigned char* data, int length) {
  if (length < 0 || (data == nullptr && length != 0)) abort();
  Bytes out(data, data + (data != nullptr ? length : 0));
  delete[] data;
  return out;
}

std::string TakeText(char* text, int length) {
  if (text == nullptr || length <= 0 || strlen(text) != static_cast<size_t>(length)) abort();
  std::string out(text);
  delete[] text;
  return out;
}

Fields ReadMemory(const Bytes& der) {
  std::unique_ptr<unsigned char[]> copy(new unsigned char[der.size()]);
  memcpy(copy.get(), der.data(), der.size());
  unsigned char *rid = nullptr, *key = nullptr, *content = nullptr, *param = nullptr;
  char *key_oid = nullptr, *content_oid = nullptr;
  int rid_len = 0, key_len = 0, content_len = 0, key_oid_len = 0, content_oid_len = 0,
      param_len = 0;
  Fields f;
  f.result = Decode_CMSEnvelopeData(copy.get(), static_cast<int>(der.size()), &rid, &rid_len, &key,
                                    &key_len, &content, &content_len, &key_oid, &key_oid_len,
                                    &content_oid, &content_oid_len, &param, &param_len);
  if (f.result != VESK_OK) {
    if (rid || key || content || param || key_oid || content_oid) abort();
    return f;
  }
  if (rid == nullptr || key == nullptr || content == nullptr) abort();
  if ((param == nullptr) != (param_len == 0)) abort();
  f.rid = Take(rid, rid_len);
  f.key = Take(key, key_len);
  f.content = Take(content, content_len);
  f.param = Take(param, param_len);
  f.key_oid = TakeText(key_oid, key_oid_len);
  f.content_oid = TakeText(content_oid, content_oid_len);
  return f;
}

// The content of the file reader's node: its own region, or its chunks' regions in order.
Bytes JoinRegions(const NodeEx* node, FILE* fp, size_t size) {
  std::vector<const NodeEx*> parts;
  if (node->vetNodes.empty()) parts.push_back(node);
  for (const NodeEx* chunk : node->vetNodes) {
    if (chunk->Tag != 0x04 || !chunk->vetNodes.empty() || chunk->Parent != node) abort();
    parts.push_back(chunk);
  }
  Bytes out;
  for (const NodeEx* part : parts) {
    if (part->File != fp || part->StartPosition < 0 ||
        static_cast<uint64_t>(part->StartPosition) > size ||
        part->ValueLength > size - static_cast<uint64_t>(part->StartPosition)) {
      abort();
    }
    Bytes region(part->ValueLength);
    if (fseeko(fp, part->StartPosition, SEEK_SET) != 0 ||
        fread(region.data(), 1, region.size(), fp) != region.size()) {
      abort();
    }
    out.insert(out.end(), region.begin(), region.end());
  }
  return out;
}

Fields ReadFile(const Bytes& der, size_t start) {
  Bytes copy = der;
  FilePtr fp = fuzz_files::ReadOnlyFile(copy.data(), copy.size());
  fseeko(fp.get(), static_cast<off_t>(start), SEEK_SET);
  const off_t before = ftello(fp.get());
  unsigned char *rid = nullptr, *key = nullptr, *param = nullptr;
  char *key_oid = nullptr, *content_oid = nullptr;
  NodeEx* node = nullptr;
  int rid_len = 0, key_len = 0, key_oid_len = 0, content_oid_len = 0, param_len = 0;
  Fields f;
  f.result = Decode_CMSEnvelopeFile(fp.get(), &rid, &rid_len, &key, &key_len, &node, &key_oid,
                                    &key_oid_len, &content_oid, &content_oid_len, &param,
                                    &param_len);
  if (ftello(fp.get()) != before) abort();
  if (f.result != VESK_OK) {
    if (rid || key || node || param || key_oid || content_oid) abort();
    return f;
  }
  if (rid == nullptr || key == nullptr || node == nullptr || param == nullptr) abort();
  std::unique_ptr<NodeEx> owner(node);
  if (node->Parent != nullptr) abort();
  f.content = JoinRegions(node, fp.get(), copy.size());
  f.rid = Take(rid, rid_len);
  f.key = Take(key, key_len);
  f.param = Take(param, param_len);
  f.key_oid = TakeText(key_oid, key_oid_len);
  f.content_oid = TakeText(content_oid, content_oid_len);
  return f;
}

bool SameFields(const Fields& a, const Fields& b) {
  return a.rid == b.rid && a.key == b.key && a.content == b.content && a.param == b.param &&
         a.key_oid == b.key_oid && a.content_oid == b.content_oid;
}

// The fields written again as an envelope (parameters as an OCTET STRING).
Bytes Encode(Fields f) {
  unsigned char* param = nullptr;
  int param_len = 0;
  if (ASN1Encode(0x04, f.param.data(), static_cast<int>(f.param.size()), &param, &param_len) !=
      VESK_OK) {
    abort();
  }
  std::unique_ptr<unsigned char[]> param_owner(param);
  unsigned char* der = nullptr;
  int der_len = 0;
  if (Encode_CMSEnvelope("1.2.840.113549.1.7.3", f.rid.data(), static_cast<int>(f.rid.size()),
                         f.key_oid.c_str(), f.key.data(), static_cast<int>(f.key.size()),
                         "1.2.840.113549.1.7.1", f.content_oid.c_str(), param, param_len,
                         f.content.data(), static_cast<int>(f.content.size()), &der,
                         &der_len) != VESK_OK) {
    abort();
  }
  return Take(der, der_len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const Bytes der(data, data + size);
  const Fields memory = ReadMemory(der);
  const Fields file = ReadFile(der, data[0] % size);
  // An in-memory file never comes up short: both readers see the same envelope.
  if (memory.result != file.result) abort();
  if (memory.result != VESK_OK) return 0;
  if (!SameFields(memory, file)) abort();

  const Fields again = ReadMemory(Encode(memory));
  if (again.result != VESK_OK || !SameFields(memory, again)) abort();
  return 0;
}
