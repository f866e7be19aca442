// Decoding a 64 MiB SignedData file into a NodeEx tree (DecodeASN1FileEx), and the attached
// SignedData file verifier (which reads the file with the strict DER reader), on two files of
// the same size:
//  - /0, content: the enclosed content is one 64 MiB OCTET STRING (a handful of nodes);
//  - /1, nodes: the enclosed content is a constructed OCTET STRING packed with empty ones (04 00),
//    32 million TLVs, as an attacker would send it.
// Peak memory is measured per run with /usr/bin/time -v (see the README's Performance section):
//   /usr/bin/time -v build/bench/vesk_toolkit_bench --benchmark_filter='BM_Decode.*/1'
// The packed file is refused once the node budget is spent (VESK_ERR_INVALID_FORMAT, which the
// tests check); here only its cost counts. The content file's decoding must succeed.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "ASN1EngineEx.h"
#include "DURuriveInit.h"
#include "DataSigning.h"
#include "bench_files.h"

namespace {

using File = bench_files::FilePtr;

constexpr uint64_t kContentSize = uint64_t{64} << 20;

void Append(std::vector<unsigned char>* out, std::initializer_list<unsigned char> bytes) {
  out->insert(out->end(), bytes);
}

// Tag and a four-octet length.
void Header(std::vector<unsigned char>* out, unsigned char tag, uint64_t length) {
  Append(out, {tag, 0x84, static_cast<unsigned char>(length >> 24),
               static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 8),
               static_cast<unsigned char>(length)});
}

// ContentInfo { signedData, [0] SignedData { version 1, digestAlgorithms {}, encapContentInfo
// { data, [0] content } } } where the content is 64 MiB: one OCTET STRING, or a constructed
// one whose children are empty OCTET STRINGs. Written to path.
bool WriteSignedDataFile(const std::string& path, bool packed) {
  const uint64_t content_total = 6 + kContentSize;  // 24/04 header + value
  const uint64_t encap_value = 11 + 6 + content_total;
  const uint64_t signed_value = 3 + 2 + 6 + encap_value;
  const uint64_t outer_value = 11 + 6 + 6 + signed_value;
  std::vector<unsigned char> head;
  Header(&head, 0x30, outer_value);
  Append(&head, {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02});
  Header(&head, 0xA0, 6 + signed_value);
  Header(&head, 0x30, signed_value);
  Append(&head, {0x02, 0x01, 0x01, 0x31, 0x00});
  Header(&head, 0x30, encap_value);
  Append(&head, {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});
  Header(&head, 0xA0, content_total);
  Header(&head, packed ? 0x24 : 0x04, kContentSize);
  File out(fopen(path.c_str(), "wb"));
  if (!out || fwrite(head.data(), 1, head.size(), out.get()) != head.size()) return false;
  std::vector<unsigned char> block(size_t{1} << 20, 0);
  for (size_t i = 0; i < block.size(); i += 2) block[i] = packed ? 0x04 : 0x5A;
  for (uint64_t done = 0; done < kContentSize; done += block.size()) {
    if (fwrite(block.data(), 1, block.size(), out.get()) != block.size()) return false;
  }
  return fclose(out.release()) == 0;
}

struct Fixture {
  bench_files::TempDir dir;
  std::string content = dir / "content.p7", nodes = dir / "nodes.p7";
  Fixture() {
    if (dir.path().empty() || DURuriveInitialize() != VESK_OK ||
        !WriteSignedDataFile(content, false) || !WriteSignedDataFile(nodes, true)) {
      abort();
    }
  }
  const std::string& Path(bool packed) const { return packed ? nodes : content; }
};

const Fixture& Files() {
  static const Fixture* fixture = new Fixture();
  return *fixture;
}

void BM_DecodeSignedDataFile64MiB(benchmark::State& state) {
  const bool packed = state.range(0) != 0;
  File fp(fopen(Files().Path(packed).c_str(), "rb"));
  bench_files::TimeEachIteration(state, static_cast<int64_t>(kContentSize), "decoding failed",
                                 [&] {
                                   NodeEx* root = nullptr;
                                   const VESK_RESULT result = DecodeASN1FileEx(fp.get(), &root);
                                   delete root;
                                   return packed || result == VESK_OK;
                                 });
  state.SetLabel(packed ? "nodes" : "content");
}
BENCHMARK(BM_DecodeSignedDataFile64MiB)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The verifier on the packed file: it fails either way (the file holds no signature); what it
// costs to get there is the point.
void BM_VerifyFileSignaturePKCS7Attached64MiBOfNodes(benchmark::State& state) {
  File fp(fopen(Files().Path(true).c_str(), "rb"));
  bench_files::TimeEachIteration(state, static_cast<int64_t>(kContentSize), "file not opened",
                                 [&] {
                                   long long offset = 0;
                                   int length = 0;
                                   const VESK_RESULT result = VerifyFileSignature_PKCS7Attached(
                                       fp.get(), &offset, &length, nullptr, nullptr, true);
                                   return fp != nullptr && result != VESK_OK;
                                 });
}
BENCHMARK(BM_VerifyFileSignaturePKCS7Attached64MiBOfNodes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
