// NodeEx: length octets, building and encoding trees (checked against libcrypto's parser),
// the depth and size limits, file regions, decoding from memory and file, duplication.
#include "ASN1EngineEx.h"

#include <limits.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "dururive_test_util.h"
#include "temp_dir.h"

namespace {

using vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::TempDir;
using NodePtr = std::unique_ptr<NodeEx>;

NodeEx* Leaf(unsigned char tag, const Bytes& value) {
  NodeEx* node = new NodeEx();
  node->Tag = tag;
  node->Value = new unsigned char[value.size() + 1];
  if (!value.empty()) memcpy(node->Value, value.data(), value.size());
  node->ValueLength = node->ValueSize = value.size();
  return node;
}

NodeEx* Constructed(unsigned char tag, std::initializer_list<NodeEx*> children) {
  NodeEx* node = new NodeEx();
  node->Tag = tag;
  for (NodeEx* child : children) EXPECT_TRUE(node->AddChild(child));
  return node;
}

// A header-only node: declares its content length and holds none.
NodeEx* HeaderOnly(unsigned char tag, uint64_t declared) {
  NodeEx* node = new NodeEx();
  node->Tag = tag;
  node->ValueLength = declared;
  return node;
}

// A chain of `levels` nested SEQUENCEs around a NULL (levels counts the NULL too).
NodeEx* Chain(int levels) {
  NodeEx* node = Leaf(0x05, Bytes());
  for (int i = 1; i < levels; ++i) node = Constructed(0x30, {node});
  return node;
}

VESK_RESULT ToMemory(NodeEx* node, Bytes* out, int* depth = nullptr) {
  unsigned char* data = nullptr;
  int size = 0;
  const VESK_RESULT r = EncodeASN1ToMemory(node, &data, &size, depth);
  if (r == VESK_OK) {
    out->assign(data, data + size);
  } else {
    EXPECT_EQ(data, nullptr) << "buffer handed out on failure";
  }
  delete[] data;
  return r;
}

VESK_RESULT ToFile(NodeEx* node, const TempDir& dir, Bytes* out, int* depth = nullptr) {
  const std::string path = dir.File("encoded");
  FILE* fp = fopen(path.c_str(), "wb");
  EXPECT_NE(fp, nullptr);
  int written = 0;
  const VESK_RESULT r = EncodeASN1ToFile(node, fp, &written, depth);
  fclose(fp);
  *out = vesk_test::ReadBytes(path);
  if (r == VESK_OK) {
    EXPECT_EQ(written, static_cast<int>(out->size()));
  }
  return r;
}

// libcrypto's view of a DER encoding: parses as a generic SEQUENCE and re-encodes identically.
void ExpectLibraryAccepts(const Bytes& der) {
  const unsigned char* p = der.data();
  ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(p, der.data() + der.size());
  unsigned char* again = nullptr;
  const int again_len = i2d_ASN1_SEQUENCE_ANY(seq, &again);
  ASSERT_GT(again_len, 0);
  EXPECT_EQ(Bytes(again, again + again_len), der);
  OPENSSL_free(again);
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);

  BIO* sink = BIO_new(BIO_s_mem());
  EXPECT_EQ(ASN1_parse(sink, der.data(), static_cast<long>(der.size()), 0), 1);
  BIO_free(sink);
}

// A compact picture of a tree: tag:ValueLength{children}.
std::string Describe(const NodeEx* node) {
  char head[64];
  snprintf(head, sizeof(head), "%02X:%llu", node->Tag,
           static_cast<unsigned long long>(node->ValueLength));
  std::string out = head;
  if (!node->vetNodes.empty()) {
    out += "{";
    for (size_t i = 0; i < node->vetNodes.size(); ++i) {
      if (i) out += ",";
      out += Describe(node->vetNodes[i]);
    }
    out += "}";
  }
  return out;
}

TEST(EncodeASN1Length, WritesShortAndLongForms) {
  struct Case {
    long long length;
    const char* octets;
  };
  const Case cases[] = {
      {0, "00"},
      {127, "7F"},
      {128, "81 80"},
      {255, "81 FF"},
      {256, "82 01 00"},
      {65535, "82 FF FF"},
      {65536, "83 01 00 00"},
      {0x100000000LL, "85 01 00 00 00 00"},
      {LLONG_MAX, "88 7F FF FF FF FF FF FF FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const Bytes expected = HexBytes(c.octets);
    unsigned char* octets = nullptr;
    EXPECT_EQ(EncodeASN1Length(c.length, nullptr), static_cast<int>(expected.size()));
    ASSERT_EQ(EncodeASN1Length(c.length, &octets), static_cast<int>(expected.size()));
    EXPECT_EQ(Bytes(octets, octets + expected.size()), expected);
    delete[] octets;
  }
  unsigned char* untouched = nullptr;
  EXPECT_EQ(EncodeASN1Length(-1, &untouched), -1);
  EXPECT_EQ(untouched, nullptr);
}

TEST(ASN1Encode, WrapsValueBytesInOneTLV) {
  struct Case {
    unsigned char tag;
    Bytes value;
    Bytes expected;
  };
  const Bytes long_value(300, 0xAB);
  const Case cases[] = {
      {0x05, Bytes(), HexBytes("05 00")},
      {0x02, HexBytes("01 00"), HexBytes("02 02 01 00")},
      {0x04, long_value, Concat(HexBytes("04 82 01 2C"), long_value)},
  };
  for (const Case& c : cases) {
    Bytes value = c.value;
    unsigned char* out = nullptr;
    int size = 0;
    ASSERT_EQ(ASN1Encode(c.tag, vesk_test::NonNullData(value), static_cast<int>(value.size()),
                         &out, &size),
              VESK_OK);
    EXPECT_EQ(Bytes(out, out + size), c.expected);
    delete[] out;
  }
}

TEST(ASN1Encode, RefusesBadArguments) {
  unsigned char value[4] = {1, 2, 3, 4};
  unsigned char* out = nullptr;
  int size = 0;
  EXPECT_EQ(ASN1Encode(0x04, value, 4, nullptr, &size), VESK_ERR_FAILED);
  EXPECT_EQ(ASN1Encode(0x04, value, 4, &out, nullptr), VESK_ERR_FAILED);
  EXPECT_EQ(ASN1Encode(0x04, value, -1, &out, &size), VESK_ERR_FAILED);
  EXPECT_EQ(ASN1Encode(0x04, nullptr, 4, &out, &size), VESK_ERR_FAILED);
  // 1 + 5 length octets + INT_MAX does not fit the int count: refused before any read.
  EXPECT_EQ(ASN1Encode(0x04, value, INT_MAX, &out, &size), VESK_ERR_FAILED);
  EXPECT_EQ(out, nullptr);
}

// Built trees encode to the same DER in memory and in a file, and libcrypto parses it back
// to the same bytes.
TEST(EncodeASN1, BuiltTreesAreValidDerInMemoryAndInFiles) {
  TempDir dir;
  const std::function<NodeEx*()> trees[] = {
      [] {
        return Constructed(0x30, {Leaf(0x06, HexBytes("2A 86 48 86 F7 0D 01 01 01")),
                                  Leaf(0x05, Bytes())});
      },
      [] {
        return Constructed(
            0x30, {Leaf(0x02, HexBytes("05")), Leaf(0x04, Bytes(300, 0x11)),
                   Constructed(0x31, {Leaf(0x0C, Bytes{'a', 'b'}), Leaf(0x0C, Bytes{'c'})}),
                   Constructed(0xA0, {Leaf(0x02, HexBytes("00 FF"))}),
                   Leaf(0x80, HexBytes("DE AD"))});
      },
      [] {
        return Constructed(0x30, {Leaf(0x04, Bytes(70000, 0x22)),
                                  Constructed(0x30, {Constructed(0x30, {Leaf(0x01, HexBytes("FF"))})})});
      },
  };
  for (const auto& make : trees) {
    NodePtr tree(make());
    EXPECT_EQ(tree->ValueSize, tree->ValueLength);
    EXPECT_EQ(tree->GetTotalRequiredSize(), tree->GetCurrentRequiredLength());
    Bytes in_memory, in_file;
    ASSERT_EQ(ToMemory(tree.get(), &in_memory), VESK_OK);
    ASSERT_EQ(ToFile(tree.get(), dir, &in_file), VESK_OK);
    EXPECT_EQ(in_memory.size(), tree->GetTotalRequiredSize());
    EXPECT_EQ(in_memory, in_file);
    ExpectLibraryAccepts(in_memory);
  }
}

// A header-only node leaves its content to the caller: memory gets everything before it, a
// file completed by the caller is the full DER.
TEST(EncodeASN1, HeaderOnlyNodeLeavesItsContentToTheCaller) {
  TempDir dir;
  const Bytes oid = HexBytes("2A 86 48 86 F7 0D 01 07 01");
  const Bytes content(1000, 0x5C);
  NodePtr full(Constructed(0x30, {Leaf(0x06, oid), Leaf(0x04, content)}));
  NodePtr partial(Constructed(0x30, {Leaf(0x06, oid), HeaderOnly(0x04, content.size())}));
  EXPECT_EQ(partial->ValueLength, full->ValueLength);
  EXPECT_EQ(partial->ValueSize + content.size(), partial->ValueLength);
  EXPECT_EQ(partial->GetTotalRequiredSize(), full->GetTotalRequiredSize());
  EXPECT_EQ(partial->GetCurrentRequiredLength() + content.size(), full->GetTotalRequiredSize());

  Bytes full_der, head_only, in_file;
  ASSERT_EQ(ToMemory(full.get(), &full_der), VESK_OK);
  ASSERT_EQ(ToMemory(partial.get(), &head_only), VESK_OK);
  EXPECT_EQ(head_only, Bytes(full_der.begin(), full_der.end() - content.size()));

  ASSERT_EQ(ToFile(partial.get(), dir, &in_file), VESK_OK);
  EXPECT_EQ(Concat(in_file, content), full_der);
  ExpectLibraryAccepts(full_der);
}

TEST(EncodeASN1, Accepts128LevelsAndRefuses129) {
  TempDir dir;
  struct Case {
    int levels;
    VESK_RESULT expected;
  };
  for (const Case& c : {Case{128, VESK_OK}, Case{129, VESK_ERR_ASN1_TOO_DEEP}}) {
    SCOPED_TRACE(c.levels);
    NodePtr tree(Chain(c.levels));
    Bytes out;
    int depth = 0;
    EXPECT_EQ(ToMemory(tree.get(), &out, &depth), c.expected);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(ToFile(tree.get(), dir, &out, &depth), c.expected);
    EXPECT_EQ(depth, 0);
    // Without a caller counter the limit still holds, so the recursion stays bounded.
    EXPECT_EQ(ToMemory(tree.get(), &out, nullptr), c.expected);
    EXPECT_EQ(ToFile(tree.get(), dir, &out, nullptr), c.expected);
  }
}

TEST(EncodeASN1ToMemory, AcceptsExactlyTheMemoryLimit) {
  // Tag, 84 and four length octets: 6 header bytes.
  const uint64_t limit_content = MAX_ASN1_DATA_MEMORY_SIZE - 6;
  NodePtr leaf(Leaf(0x04, Bytes()));
  delete[] leaf->Value;
  leaf->Value = new unsigned char[limit_content + 1]();
  struct Case {
    uint64_t content;
    VESK_RESULT expected;
  };
  for (const Case& c : {Case{limit_content, VESK_OK}, Case{limit_content + 1, VESK_ERR_ASN1_TOO_LARGE}}) {
    leaf->ValueLength = leaf->ValueSize = c.content;
    EXPECT_EQ(leaf->GetCurrentRequiredLength(), c.content + 6);
    unsigned char* data = nullptr;
    int size = 0;
    EXPECT_EQ(EncodeASN1ToMemory(leaf.get(), &data, &size, nullptr), c.expected);
    if (c.expected == VESK_OK) {
      EXPECT_EQ(static_cast<uint64_t>(size), MAX_ASN1_DATA_MEMORY_SIZE);
    }
    delete[] data;
  }
}

TEST(EncodeASN1ToMemory, RefusesBadArgumentsAndContentItCannotHold) {
  NodePtr leaf(Leaf(0x04, HexBytes("01 02")));
  unsigned char* data = nullptr;
  int size = 0;
  EXPECT_EQ(EncodeASN1ToMemory(nullptr, &data, &size, nullptr), VESK_ERR_FAILED);
  EXPECT_EQ(EncodeASN1ToMemory(leaf.get(), nullptr, &size, nullptr), VESK_ERR_FAILED);
  EXPECT_EQ(EncodeASN1ToMemory(leaf.get(), &data, nullptr, nullptr), VESK_ERR_FAILED);
  unsigned char foreign[4];
  unsigned char* not_null = foreign;
  EXPECT_EQ(EncodeASN1ToMemory(leaf.get(), &not_null, &size, nullptr), VESK_ERR_FAILED);

  // Decoded nodes take their content from the source, which their sizes do not count.
  Bytes der = HexBytes("30 04 04 02 01 02");
  NodeEx* decoded = nullptr;
  ASSERT_EQ(DecodeASN1MemoryEx(der.data(), der.size(), &decoded), VESK_OK);
  NodePtr owner(decoded);
  Bytes out;
  EXPECT_EQ(ToMemory(decoded, &out), VESK_ERR_FAILED);

  // A leaf whose counted size is larger than its declared length would overrun the buffer.
  NodePtr parent(Constructed(0x30, {Leaf(0x04, Bytes(10, 1))}));
  parent->vetNodes[0]->ValueSize = 11;
  parent->ValueSize = 11;  // still smaller than what the child would write
  EXPECT_EQ(ToMemory(parent.get(), &out), VESK_ERR_FAILED);
}

// File-region nodes: chunked copies across the 3 MiB boundary, and short regions refused.
TEST(EncodeASN1, CopiesFileRegionsAndRefusesShortOnes) {
  TempDir dir;
  Bytes source(ASN1_FILE_CHUNK_SIZE + 100);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i % 251);
  FILE* region_file = fopen(dir.Write("region", source).c_str(), "rb");
  ASSERT_NE(region_file, nullptr);

  const uint64_t offset = 7;
  const uint64_t length = ASN1_FILE_CHUNK_SIZE + 50;  // more than one chunk
  NodeEx* region = new NodeEx();
  region->Tag = 0x04;
  region->File = region_file;
  region->StartPosition = offset;
  region->ValueLength = region->ValueSize = length;
  NodePtr tree(Constructed(0x30, {region}));

  const Bytes content(source.begin() + offset, source.begin() + offset + length);
  NodePtr expected_tree(Constructed(0x30, {Leaf(0x04, content)}));
  Bytes expected, in_memory, in_file;
  ASSERT_EQ(ToMemory(expected_tree.get(), &expected), VESK_OK);
  ASSERT_EQ(ToMemory(tree.get(), &in_memory), VESK_OK);
  ASSERT_EQ(ToFile(tree.get(), dir, &in_file), VESK_OK);
  EXPECT_TRUE(in_memory == expected);
  EXPECT_TRUE(in_file == expected);

  // The region now reaches 10 bytes past the end of the file.
  region->StartPosition = static_cast<int64_t>(source.size() - length + 10);
  EXPECT_EQ(ToMemory(tree.get(), &in_memory), VESK_ERR_READ_FAULT);
  EXPECT_EQ(ToFile(tree.get(), dir, &in_file), VESK_ERR_READ_FAULT);
  fclose(region_file);
}

TEST(EncodeASN1ToFile, ReportsFailedWrites) {
  TempDir dir;
  FILE* read_only = fopen(dir.Write("ro", Bytes()).c_str(), "rb");
  ASSERT_NE(read_only, nullptr);
  NodePtr leaf(Leaf(0x04, Bytes(10, 1)));
  int written = 0;
  EXPECT_EQ(EncodeASN1ToFile(leaf.get(), read_only, &written, nullptr), VESK_ERR_WRITE_FAULT);
  EXPECT_EQ(EncodeASN1ToFile(leaf.get(), nullptr, &written, nullptr), VESK_ERR_FAILED);
  EXPECT_EQ(EncodeASN1ToFile(leaf.get(), read_only, nullptr, nullptr), VESK_ERR_FAILED);
  fclose(read_only);
}

// Decodes the same bytes from memory and from a file, and checks both give the same tree.
class Decoded {
 public:
  Decoded(const TempDir& dir, const Bytes& der) : der_(der) {
    memory_result_ = DecodeASN1MemoryEx(vesk_test::NonNullData(der_), der_.size(), &memory_root_);
    file_ = fopen(dir.Write("der", der).c_str(), "rb");
    EXPECT_NE(file_, nullptr);
    fseek(file_, static_cast<long>(der.size() / 2), SEEK_SET);  // decoding starts at 0 anyway
    file_result_ = DecodeASN1FileEx(file_, &file_root_);
  }
  ~Decoded() {
    delete memory_root_;
    delete file_root_;
    if (file_) fclose(file_);
  }
  VESK_RESULT result() const {
    EXPECT_EQ(memory_result_, file_result_);
    return memory_result_;
  }
  std::string tree() const {
    if (!memory_root_ || !file_root_) return "<none>";
    EXPECT_EQ(Describe(memory_root_), Describe(file_root_));
    return Describe(memory_root_);
  }
  NodeEx* memory_root() const { return memory_root_; }
  NodeEx* file_root() const { return file_root_; }

 private:
  Bytes der_;
  FILE* file_ = nullptr;
  NodeEx* memory_root_ = nullptr;
  NodeEx* file_root_ = nullptr;
  VESK_RESULT memory_result_ = VESK_OK, file_result_ = VESK_OK;
};

TEST(DecodeASN1, DecodesDerAndBerFromMemoryAndFile) {
  TempDir dir;
  struct Case {
    const char* der;
    const char* tree;
  };
  const Case cases[] = {
      {"05 00", "05:0"},
      {"30 06 02 01 05 04 01 AA", "30:6{02:1,04:1}"},
      // Context tags: 0x80 primitive, 0xA0 constructed, 0x90 constructed by its tag value.
      {"80 02 AA BB", "80:2"},
      {"A0 03 02 01 05", "A0:3{02:1}"},
      {"90 03 02 01 05", "90:3{02:1}"},
      // 0x04 content that looks like a TLV stays a leaf; 0x24 is parsed.
      {"04 03 02 01 05", "04:3"},
      {"24 03 02 01 05", "24:3{02:1}"},
      // Indefinite lengths: the end-of-contents octets count in ValueLength.
      {"30 80 04 01 AA 00 00", "30:5{04:1}"},
      {"30 80 30 80 02 01 01 00 00 00 00", "30:9{30:5{02:1}}"},
      {"30 80 00 00", "30:2"},
      {"24 80 04 80 01 02 00 00 00 00", "24:8{04:4}"},
      {"30 09 30 80 02 01 01 00 00 05 00", "30:9{30:5{02:1},05:0}"},
      // Long and non-minimal length forms, up to eight length octets.
      {"04 81 01 AA", "04:1"},
      {"04 84 00 00 00 01 AA", "04:1"},
      {"04 88 00 00 00 00 00 00 00 01 AA", "04:1"},
      {"04 89 00 00 00 00 00 00 00 00 01 AA", "04:1"},
      // Only the root is read: bytes after it are not looked at.
      {"05 00 FF FF", "05:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.der);
    Decoded decoded(dir, HexBytes(c.der));
    EXPECT_EQ(decoded.result(), VESK_OK);
    EXPECT_EQ(decoded.tree(), c.tree);
  }
}

TEST(DecodeASN1, RecordsPositionsIntoTheSource) {
  TempDir dir;
  const Bytes der = Concat(HexBytes("30 81 84 04 81 81"), Bytes(129, 0x77));
  Decoded decoded(dir, Concat(der, HexBytes("05 00")));
  ASSERT_EQ(decoded.result(), VESK_OK);
  for (NodeEx* root : {decoded.memory_root(), decoded.file_root()}) {
    EXPECT_EQ(root->StartPosition, 3);
    EXPECT_EQ(root->LengthOctetsSize, 2u);
    EXPECT_EQ(root->TotalLength, der.size());
    EXPECT_EQ(root->FileLength, der.size() + 2);
    ASSERT_EQ(root->vetNodes.size(), 1u);
    const NodeEx* leaf = root->vetNodes[0];
    EXPECT_EQ(leaf->Parent, root);
    EXPECT_EQ(leaf->StartPosition, 6);
    EXPECT_EQ(leaf->ValueLength, 129u);
    EXPECT_EQ(leaf->ValueSize, 0u);
    EXPECT_EQ(leaf->Value, nullptr);
  }
  EXPECT_NE(decoded.memory_root()->Buffer, nullptr);
  EXPECT_NE(decoded.file_root()->File, nullptr);
}

// Hostile inputs fail cleanly (ASan watches the reads); never a crash, a hang or a leak.
TEST(DecodeASN1, RefusesMalformedInput) {
  TempDir dir;
  const char* const cases[] = {
      "",
      "30",
      "30 05 02 01",                       // file shorter than the declared length
      "04 82 01",                          // length octets cut short
      "04 FF 01 02",                       // 127 length octets announced
      "04 84 FF FF FF FF 00",              // length near 2^32
      "04 88 FF FF FF FF FF FF FF FF 00",  // length near 2^64
      "04 88 7F FF FF FF FF FF FF FE 00",
      "04 89 01 00 00 00 00 00 00 00 00",  // does not fit 64 bits
      "30 03 02 02 01 01",                 // child claims more than its parent holds
      "30 02 30 80 00 00",                 // indefinite child ends beyond its parent
      "30 80",                             // no end-of-contents
      "30 80 02 01 01",
      "30 80 02 01 01 00",
      "04 80 01 02 00",                    // indefinite primitive without two zero bytes
      "30 80 30 80 30 80 00 00",
  };
  for (const char* der : cases) {
    SCOPED_TRACE(der);
    Decoded decoded(dir, HexBytes(der));
    EXPECT_EQ(decoded.result(), VESK_ERR_FAILED);
  }
}

TEST(DecodeASN1, Accepts127LevelsAndRefuses128) {
  TempDir dir;
  struct Case {
    int levels;
    bool indefinite;
    VESK_RESULT expected;
  };
  const Case cases[] = {
      {127, false, VESK_OK},
      {128, false, VESK_ERR_FAILED},
      {127, true, VESK_OK},
      {128, true, VESK_ERR_FAILED},
      {100000, true, VESK_ERR_FAILED},  // the recursion stops at the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    Bytes der;
    if (c.indefinite) {
      for (int i = 1; i < c.levels; ++i) der.insert(der.end(), {0x30, 0x80});
      der.insert(der.end(), {0x05, 0x00});
      for (int i = 1; i < c.levels; ++i) der.insert(der.end(), {0x00, 0x00});
    } else {
      NodePtr chain(Chain(c.levels));
      ASSERT_EQ(ToMemory(chain.get(), &der), VESK_OK);
    }
    Decoded decoded(dir, der);
    EXPECT_EQ(decoded.result(), c.expected);
  }
}

// A SEQUENCE of count empty OCTET STRINGs (04 00), definite or indefinite.
Bytes ManyEmptyChildren(size_t count, bool indefinite) {
  Bytes der;
  if (indefinite) {
    der = HexBytes("30 80");
  } else {
    const size_t length = 2 * count;
    der = {0x30, 0x84, static_cast<unsigned char>(length >> 24),
           static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 8),
           static_cast<unsigned char>(length)};
  }
  for (size_t i = 0; i < count; ++i) der.insert(der.end(), {0x04, 0x00});
  if (indefinite) der.insert(der.end(), {0x00, 0x00});
  return der;
}

// Every TLV is a node of about 150 bytes: 48 MB of 04 00 took 3.19 GB and 15.7 s. One decode
// makes at most ASN1_MAX_DECODED_NODES nodes (the root counts), or one per
// ASN1_BYTES_PER_EXTRA_NODE bytes of a larger source, and beyond that fails with
// VESK_ERR_INVALID_FORMAT, from memory and from a file alike.
TEST(DecodeASN1, NodeBudgetBoundsTheTree) {
  TempDir dir;
  const size_t budget = static_cast<size_t>(ASN1_MAX_DECODED_NODES);
  struct Case {
    size_t children;
    bool indefinite;
    VESK_RESULT expected;
  };
  const Case cases[] = {
      {budget - 1, false, VESK_OK},
      {budget, false, VESK_ERR_INVALID_FORMAT},
      {budget - 1, true, VESK_OK},
      {budget, true, VESK_ERR_INVALID_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.children) + (c.indefinite ? " indefinite" : ""));
    Decoded decoded(dir, ManyEmptyChildren(c.children, c.indefinite));
    EXPECT_EQ(decoded.result(), c.expected);
    if (c.expected == VESK_OK) {
      EXPECT_EQ(decoded.file_root()->vetNodes.size(), c.children);
    }
  }

  // A file of 300 MiB, nearly all of it one OCTET STRING (never read: the file is sparse),
  // followed by more small nodes than the flat budget: its budget grows with its size, and it
  // decodes; the same small nodes alone are refused.
  const size_t small = budget + 1000;
  const uint64_t big = uint64_t{300} << 20;
  Bytes head = HexBytes("30 84 00 00 00 00 04 84");
  for (int shift = 24; shift >= 0; shift -= 8) head.push_back(static_cast<unsigned char>(big >> shift));
  const uint64_t length = (head.size() - 6) + big + 2 * small;
  for (int i = 0; i < 4; ++i) head[2 + i] = static_cast<unsigned char>(length >> (24 - 8 * i));
  const std::string path = dir.Write("big", head);
  FILE* file = fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fseeko(file, static_cast<off_t>(head.size() + big), SEEK_SET), 0);
  Bytes pairs;
  for (size_t i = 0; i < small; ++i) pairs.insert(pairs.end(), {0x04, 0x00});
  ASSERT_EQ(fwrite(pairs.data(), 1, pairs.size(), file), pairs.size());
  ASSERT_EQ(fflush(file), 0);
  NodeEx* root = nullptr;
  EXPECT_EQ(DecodeASN1FileEx(file, &root), VESK_OK);
  NodePtr owned(root);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->vetNodes.size(), small + 1);
  EXPECT_EQ(root->vetNodes[0]->ValueLength, big);
  fclose(file);
}

// File sources are read through a window of the file: headers and end-of-contents octets that
// straddle its edges decode as from memory, and both trees encode to the same bytes.
TEST(DecodeASN1FileEx, HeadersAcrossTheReadWindowDecodeAsFromMemory) {
  TempDir dir;
  Bytes der = HexBytes("30 80");
  const size_t sizes[] = {65530, 1, 4095, 65533, 0, 70000, 3, 131070, 127, 128};
  for (size_t size : sizes) {
    der.insert(der.end(), {0x04, 0x83, static_cast<unsigned char>(size >> 16),
                           static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)});
    der.insert(der.end(), size, 0x5A);
  }
  // Indefinite primitives, scanned for their end-of-contents octets through the window: with
  // these lengths the two zero octets fall on both sides of its edge.
  for (size_t filler : {65533, 65534, 65535, 65536, 65537, 1}) {
    der.insert(der.end(), {0x04, 0x80});
    der.insert(der.end(), filler, 0x11);
    der.insert(der.end(), {0x00, 0x00});
  }
  der.insert(der.end(), {0x00, 0x00});
  Decoded decoded(dir, der);
  ASSERT_EQ(decoded.result(), VESK_OK);
  EXPECT_FALSE(decoded.tree().empty());
  Bytes from_file, from_memory;
  ASSERT_EQ(ToFile(decoded.file_root(), dir, &from_file), VESK_OK);
  ASSERT_EQ(ToFile(decoded.memory_root(), dir, &from_memory), VESK_OK);
  EXPECT_TRUE(from_file == from_memory);
}

// The root is handed out as soon as its header is read, also when its contents fail.
TEST(DecodeASN1MemoryEx, HandsOutTheRootOfAFailedDecode) {
  Bytes der = HexBytes("30 05 02 01 05 02 05");
  NodeEx* root = nullptr;
  EXPECT_EQ(DecodeASN1MemoryEx(der.data(), der.size(), &root), VESK_ERR_FAILED);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Tag, 0x30);
  delete root;

  // Truncated inside: the second SEQUENCE claims 5 bytes where 1 is left. The tree handed out
  // holds what was parsed before (the first SEQUENCE and its INTEGER), nothing of the failed
  // child, and deleting the root releases all of it (the sanitizer build checks for leaks).
  Bytes truncated = HexBytes("30 08 30 03 02 01 05 30 05 02");
  root = nullptr;
  EXPECT_EQ(DecodeASN1MemoryEx(truncated.data(), truncated.size(), &root), VESK_ERR_FAILED);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->vetNodes.size(), 1u);
  ASSERT_EQ(root->vetNodes[0]->vetNodes.size(), 1u);
  EXPECT_EQ(root->vetNodes[0]->vetNodes[0]->Tag, 0x02);
  delete root;

  NodeEx* untouched = nullptr;
  EXPECT_EQ(DecodeASN1MemoryEx(der.data(), 1, &untouched), VESK_ERR_FAILED);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(DecodeASN1MemoryEx(nullptr, 4, &untouched), VESK_ERR_FAILED);
  EXPECT_EQ(DecodeASN1MemoryEx(der.data(), der.size(), nullptr), VESK_ERR_FAILED);
  EXPECT_EQ(DecodeASN1FileEx(nullptr, &untouched), VESK_ERR_FAILED);
}

// A tree decoded from a file re-encodes to a file from its file regions, byte for byte.
TEST(DecodeASN1FileEx, DecodedTreeReencodesFromTheFile) {
  TempDir dir;
  NodePtr built(Constructed(0x30, {Leaf(0x02, HexBytes("01 00 01")), Leaf(0x04, Bytes(5000, 9)),
                                   Constructed(0xA0, {Leaf(0x80, HexBytes("AB"))})}));
  Bytes der;
  ASSERT_EQ(ToMemory(built.get(), &der), VESK_OK);
  Decoded decoded(dir, der);
  ASSERT_EQ(decoded.result(), VESK_OK);
  Bytes again;
  ASSERT_EQ(ToFile(decoded.file_root(), dir, &again), VESK_OK);
  EXPECT_TRUE(again == der);
}

TEST(DuplicateNodeEx, ShallowCopiesTheNodeDeepCopiesTheTree) {
  NodePtr tree(Constructed(0x30, {Leaf(0x02, HexBytes("05")),
                                  Constructed(0x31, {Leaf(0x04, HexBytes("AA BB"))})}));
  Bytes original;
  ASSERT_EQ(ToMemory(tree.get(), &original), VESK_OK);

  NodeEx* shallow = nullptr;
  ASSERT_EQ(DuplicateNodeEx(tree.get(), &shallow, false), VESK_OK);
  NodePtr shallow_owner(shallow);
  EXPECT_TRUE(shallow->vetNodes.empty());
  EXPECT_EQ(shallow->Tag, 0x30);
  EXPECT_EQ(shallow->ValueLength, tree->ValueLength);
  EXPECT_EQ(shallow->ValueSize, tree->ValueSize);

  NodeEx* deep = nullptr;
  ASSERT_EQ(DuplicateNodeEx(tree.get(), &deep, true), VESK_OK);
  NodePtr deep_owner(deep);
  tree->vetNodes[0]->Value[0] = 0x06;  // the copy holds its own values
  Bytes copied;
  ASSERT_EQ(ToMemory(deep, &copied), VESK_OK);
  EXPECT_EQ(copied, original);
  // Children of the copy belong to the copy, so deleting the original leaves nothing dangling.
  EXPECT_EQ(deep->vetNodes[1]->Parent, deep);
  EXPECT_EQ(deep->vetNodes[1]->vetNodes[0]->Parent, deep->vetNodes[1]);
  tree.reset();
  EXPECT_EQ(deep->vetNodes[1]->Parent->Tag, 0x30);

  EXPECT_EQ(DuplicateNodeEx(nullptr, &deep, true), VESK_ERR_FAILED);
  EXPECT_EQ(DuplicateNodeEx(deep, nullptr, true), VESK_ERR_FAILED);
}

TEST(DuplicateNodeEx, CopyOfADecodedNodeOutlivesItsTree) {
  Bytes der = HexBytes("30 06 04 01 AA 04 01 BB");
  NodeEx* root = nullptr;
  ASSERT_EQ(DecodeASN1MemoryEx(der.data(), der.size(), &root), VESK_OK);
  NodeEx* copy = nullptr;
  ASSERT_EQ(DuplicateNodeEx(root->vetNodes[1], &copy, true), VESK_OK);
  delete root;
  NodePtr copy_owner(copy);
  EXPECT_EQ(copy->Buffer[copy->StartPosition], 0xBB);
  EXPECT_EQ(copy->ValueLength, 1u);
}

TEST(NodeEx, AddChildIgnoresNullAndCountsChildHeaders) {
  NodePtr parent(Constructed(0x30, {}));
  EXPECT_TRUE(parent->AddChild(nullptr));
  EXPECT_TRUE(parent->vetNodes.empty());
  ASSERT_TRUE(parent->AddChild(HeaderOnly(0x04, 300)));  // 1 + 3 length octets + 300
  ASSERT_TRUE(parent->AddChild(Leaf(0x02, HexBytes("01"))));
  EXPECT_EQ(parent->ValueLength, 304u + 3u);
  EXPECT_EQ(parent->ValueSize, 4u + 3u);
  EXPECT_EQ(parent->vetNodes[0]->Parent, parent.get());
  EXPECT_EQ(parent->GetTotalRequiredSize(), 1u + 3u + 307u);
  EXPECT_EQ(parent->GetCurrentRequiredLength(), 1u + 3u + 7u);
}

}  // namespace
