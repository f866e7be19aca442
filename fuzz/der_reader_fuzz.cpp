// Fuzzes the toolkit's strict DER reader and the certificate reader built beside it.
//   - DerCheckTree must agree on memory and on a stdio file of the same bytes (read through the
//     file source's window), and hand out the same outermost element.
//   - Every element of an accepted tree is DER: OpenSSL's header reader finds the same tag and
//     length, the length is definite, and its encoding is the shortest one.
//   - DerReadSm2Integer accepts only a non-negative INTEGER of at most 33 octets below the SM2
//     order, and its field is that value.
//   - ReadX509Bytes reads bytes that do not begin with a PEM header exactly as ReadX509Der does,
//     and a certificate read as DER fills the bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "CertificateOperations.h"
#include "CertificateReading.h"
#include "DerReader.h"
#include "fuzz_files.h"
#include "ossl_ptr.h"

namespace {

using dururive::DerCursor;
using dururive::DerElement;
using dururive::DerSource;

const unsigned char kSm2Order[32] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6, 0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23};

// The shortest length octets of n.
std::vector<unsigned char> LengthOctets(uint64_t n) {
  if (n < 0x80) return {static_cast<unsigned char>(n)};
  std::vector<unsigned char> out;
  for (uint64_t m = n; m != 0; m >>= 8) out.insert(out.begin(), static_cast<unsigned char>(m));
  out.insert(out.begin(), static_cast<unsigned char>(0x80 | out.size()));
  return out;
}

// Checks every element of cursor against OpenSSL's header reader and the shortest encoding.
void CheckElements(const uint8_t* data, DerCursor in, int depth) {
  if (depth > 70) abort();
  while (!dururive::DerAtEnd(in)) {
    DerElement element;
    if (!dururive::DerRead(&in, &element)) abort();  // the tree was accepted
    const unsigned char* p = data + element.nStart;
    long length = 0;
    int tag = 0, cls = 0;
    const int ret = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(element.Length()));
    ERR_clear_error();
    if ((ret & 0x80) != 0 || (ret & 0x21) == 0x21) abort();  // error or indefinite
    if (static_cast<uint64_t>(length) != element.contents.nLength) abort();
    if (p != data + element.contents.nPosition) abort();
    const std::vector<unsigned char> octets = LengthOctets(element.contents.nLength);
    if (element.nHeaderLength != 1 + octets.size() ||
        memcmp(data + element.nStart + 1, octets.data(), octets.size()) != 0) {
      abort();
    }
    if (element.IsConstructed()) CheckElements(data, element.contents, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;

  // Memory and file sources agree.
  const DerSource memory(data, size);
  DerElement memory_root;
  const bool memory_ok = dururive::DerCheckTree(memory, &memory_root);
  fuzz_files::FilePtr fp = fuzz_files::ReadOnlyFile(const_cast<uint8_t*>(data), size);
  const DerSource file(fp.get(), size);
  DerElement file_root;
  const bool file_ok = dururive::DerCheckTree(file, &file_root);
  if (memory_ok != file_ok) abort();
  if (memory_ok) {
    if (memory_root.byTag != file_root.byTag || memory_root.Length() != size ||
        file_root.Length() != size || memory_root.nHeaderLength != file_root.nHeaderLength) {
      abort();
    }
    DerCursor all = dururive::DerAll(memory);
    CheckElements(data, all, 0);
  }

  // An SM2 r or s.
  DerCursor in = dururive::DerAll(memory);
  unsigned char field[32];
  uint64_t octets = 0;
  if (dururive::DerReadSm2Integer(&in, field, &octets)) {
    if (size < 2 || data[0] != 0x02 || octets == 0 || octets > 33) abort();
    // The value octets end where the element ends.
    const size_t element_end = size - static_cast<size_t>(in.nLength);
    const uint8_t* digits = data + element_end - static_cast<size_t>(octets);
    if ((digits[0] & 0x80) != 0) abort();
    if (memcmp(field, kSm2Order, 32) >= 0) abort();
    const size_t skip = octets > 32 ? 1 : 0;
    if (skip == 1 && digits[0] != 0) abort();
    const size_t n = static_cast<size_t>(octets) - skip;
    for (size_t i = 0; i < 32 - n; ++i) {
      if (field[i] != 0) abort();
    }
    if (memcmp(field + 32 - n, digits + skip, n) != 0) abort();
  }

  // Certificates: bytes that are not PEM are read exactly as strict DER.
  bool tried_der = false;
  cryptoext::X509Ptr read(ReadX509Bytes(data, size, &tried_der));
  if (read != nullptr && tried_der) {
    cryptoext::X509Ptr der(ReadX509Der(data, size));
    if (der == nullptr || X509_cmp(read.get(), der.get()) != 0) abort();
    const unsigned char* p = data;
    cryptoext::X509Ptr library(d2i_X509(nullptr, &p, static_cast<long>(size)));
    if (library == nullptr || p != data + size) abort();
  }
  ERR_clear_error();
  return 0;
}
