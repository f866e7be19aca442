// Byte-level mappings between the SM content types and the library's PKCS#7 types.
#include "sm_content_types.h"

#include <string.h>

#include <openssl/objects.h>

#include "sm_objects.h"

namespace cryptoext {

namespace {

constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagOid = 0x06;
constexpr unsigned char kTagSequence = 0x30;
constexpr unsigned char kConstructed = 0x20;

constexpr int kLibraryNidData = 21;        // 1.2.840.113549.1.7.1
constexpr int kLibraryNidSignedData = 22;  // 1.2.840.113549.1.7.2

// One TLV header read from the input.
struct Tlv {
  size_t offset = 0;       // of the tag octet
  size_t header_len = 0;   // tag and length octets
  bool indefinite = false;
  size_t content_len = 0;  // definite lengths only
};

// Reads the header at der[at] of an element that must end by |end|: a one-octet tag, a short
// or long (at most four octets) length or, for a constructed tag, the indefinite form. A
// definite content must lie within |end|.
[[nodiscard]] bool ReadHeader(const unsigned char *der, size_t at, size_t end, Tlv *tlv) {
  if (at > end || end - at < 2) return false;
  const unsigned char tag = der[at];
  if ((tag & 0x1F) == 0x1F) return false;
  const unsigned char first = der[at + 1];
  tlv->offset = at;
  tlv->header_len = 2;
  tlv->indefinite = false;
  tlv->content_len = 0;
  if (first == 0x80) {
    if ((tag & kConstructed) == 0) return false;
    tlv->indefinite = true;
    return true;
  }
  if (first < 0x80) {
    tlv->content_len = first;
  } else {
    const size_t count = first & 0x7F;
    if (count > 4 || end - at - 2 < count) return false;
    for (size_t i = 0; i < count; ++i) tlv->content_len = (tlv->content_len << 8) | der[at + 2 + i];
    tlv->header_len += count;
  }
  return tlv->content_len <= end - at - tlv->header_len;
}

void AppendLength(size_t n, std::vector<unsigned char> *out) {
  if (n < 0x80) {
    out->push_back(static_cast<unsigned char>(n));
    return;
  }
  unsigned char octets[sizeof(size_t)];
  size_t count = 0;
  for (size_t v = n; v != 0; v >>= 8) octets[count++] = static_cast<unsigned char>(v & 0xFF);
  out->push_back(static_cast<unsigned char>(0x80 | count));
  while (count > 0) out->push_back(octets[--count]);
}

// The OID of a system or library number as DER content octets; false when it has none.
[[nodiscard]] bool OidContent(int nid, const unsigned char **data, size_t *len) {
  const ASN1_OBJECT *obj = ObjNid2Obj(nid);
  if (obj == nullptr || OBJ_length(obj) == 0) return false;
  *data = OBJ_get0_data(obj);
  *len = OBJ_length(obj);
  return true;
}

// Where to find the OID: the element |skip[i]| (0-based) of the SEQUENCE entered at level i,
// the SEQUENCE at level i+1 being that element; at the last level the element is the OID.
// Replaces the OID |from_nid| by |to_nid| and encodes every enclosing definite length again.
[[nodiscard]] bool ReplaceOidAt(const unsigned char *der, size_t len, const size_t *skip,
                                size_t levels, const unsigned char *skipped_tags, int from_nid,
                                int to_nid, std::vector<unsigned char> *out) {
  const unsigned char *from = nullptr, *to = nullptr;
  size_t from_len = 0, to_len = 0;
  if (der == nullptr || !OidContent(from_nid, &from, &from_len) ||
      !OidContent(to_nid, &to, &to_len)) {
    return false;
  }

  std::vector<Tlv> enclosing;
  size_t at = 0, end = len;
  Tlv oid;
  for (size_t level = 0; level < levels; ++level) {
    Tlv seq;
    if (!ReadHeader(der, at, end, &seq) || der[at] != kTagSequence) return false;
    enclosing.push_back(seq);
    at += seq.header_len;
    if (!seq.indefinite) end = at + seq.content_len;
    for (size_t i = 0; i < skip[level]; ++i) {
      Tlv element;
      if (!ReadHeader(der, at, end, &element) || element.indefinite ||
          der[at] != skipped_tags[level]) {
        return false;
      }
      at += element.header_len + element.content_len;
    }
    // The element reached is the next level's SEQUENCE, or the OID at the last level.
  }
  if (!ReadHeader(der, at, end, &oid) || der[at] != kTagOid || oid.indefinite ||
      oid.content_len != from_len || memcmp(der + at + oid.header_len, from, from_len) != 0) {
    return false;
  }

  const size_t old_oid_len = oid.header_len + oid.content_len;
  std::vector<unsigned char> new_oid;
  new_oid.push_back(kTagOid);
  AppendLength(to_len, &new_oid);
  new_oid.insert(new_oid.end(), to, to + to_len);

  std::vector<unsigned char> result;
  result.reserve(len + new_oid.size());
  size_t copied = 0;
  for (const Tlv &seq : enclosing) {
    result.insert(result.end(), der + copied, der + seq.offset);
    result.push_back(der[seq.offset]);
    if (seq.indefinite) {
      result.push_back(0x80);
    } else {
      AppendLength(seq.content_len - old_oid_len + new_oid.size(), &result);
    }
    copied = seq.offset + seq.header_len;
  }
  result.insert(result.end(), der + copied, der + oid.offset);
  result.insert(result.end(), new_oid.begin(), new_oid.end());
  result.insert(result.end(), der + oid.offset + old_oid_len, der + len);
  out->swap(result);
  return true;
}

}  // namespace

bool ReplaceContentInfoType(const unsigned char *der, size_t len, int from_nid, int to_nid,
                            std::vector<unsigned char> *out) {
  static const size_t kSkip[] = {0};
  static const unsigned char kSkippedTags[] = {0};
  return out != nullptr &&
         ReplaceOidAt(der, len, kSkip, 1, kSkippedTags, from_nid, to_nid, out);
}

bool ReplacePfxAuthSafeType(const unsigned char *der, size_t len, int from_nid, int to_nid,
                            std::vector<unsigned char> *out) {
  // PFX: skip the version INTEGER, enter the authSafe ContentInfo, its first element.
  static const size_t kSkip[] = {1, 0};
  static const unsigned char kSkippedTags[] = {kTagInteger, 0};
  return out != nullptr &&
         ReplaceOidAt(der, len, kSkip, 2, kSkippedTags, from_nid, to_nid, out);
}

bool MapSmSignedDataToSignedData(const unsigned char *der, size_t len,
                                 std::vector<unsigned char> *out) {
  return ReplaceContentInfoType(der, len, NID_sm_pkcs7_signedData, kLibraryNidSignedData, out);
}

bool MapSmDataAuthSafeToData(const unsigned char *der, size_t len,
                             std::vector<unsigned char> *out) {
  return ReplacePfxAuthSafeType(der, len, NID_sm_pkcs7_data, kLibraryNidData, out);
}

}  // namespace cryptoext
