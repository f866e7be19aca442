// Digests: SM3 with and without the SM2 Z prefix, of data and of files, the Z value for a given
// identity, and MD5 / SHA-x by NID with their OID table.
#include "DataSigning.h"
#include "RSADataSigning.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <gtest/gtest.h>

#include "dururive_test_util.h"
#include "sm2_test_keys.h"
#include "temp_dir.h"

namespace {

using vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::TempDir;
using vesk_test::UpperHex;

// Bytes of the string's characters without a terminator, so Text("abc") is the three-byte message.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Pattern(size_t n) { return vesk_test::PatternBytes(n, 31, 7); }

// The library's own implementation of a digest (fetched from its provider, so never the
// records that the toolkit registers under the same names).
Bytes LibraryDigest(const char* name, const Bytes& data) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  // Sized for the largest digest, then cut to the n bytes EVP_Digest reports, e.g. 32 for SM3 and
  // 64 for SHA512.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  // On a failed fetch or digest the result is an empty vector, which compares unequal to any
  // expected digest instead of aborting the test; EVP_MD_free accepts a null md.
  const int ok = md != nullptr && EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
  EVP_MD_free(md);
  if (!ok) return Bytes();
  out.resize(n);
  return out;
}

using Sm2Key = vesk_test::Sm2HexKey;
const Sm2Key& kExampleKey = vesk_test::kSm2ExampleKey;

// SM3 of data in memory, of data through CalculateSM3FileHashEx.
Bytes Sm3OfData(Bytes data, Bytes x, Bytes y, bool withZ, VESK_RESULT* result) {
  // Prefilled with 0xEE so a test can tell whether the call wrote the digest, since a refused call
  // returns it unchanged; empty data, X or Y are passed as nullptr.
  Bytes digest(32, 0xEE);
  *result = CalculateSM3Hash(data.empty() ? nullptr : data.data(), static_cast<int>(data.size()),
                             x.empty() ? nullptr : x.data(), y.empty() ? nullptr : y.data(),
                             digest.data(), withZ);
  return digest;
}

Bytes Sm3OfFile(const Bytes& data, Bytes x, Bytes y, bool withZ, VESK_RESULT* result) {
  TempDir dir;
  FILE* fp = fopen(dir.Write("in", data).c_str(), "rb");
  Bytes digest(32, 0xEE);
  // If the temporary file cannot be opened, result stays as the caller set it and the untouched
  // 0xEE digest comes back, so the caller's checks fail.
  if (fp == nullptr) return digest;
  fseek(fp, static_cast<long>(data.size() / 2), SEEK_SET);  // Ex digests from the start anyway
  *result = CalculateSM3FileHashEx(fp, x.empty() ? nullptr : x.data(),
                                   y.empty() ? nullptr : y.data(), digest.data(), withZ);
  fclose(fp);
  return digest;
}

TEST(SM3Digest, KnownAnswersInMemoryAndFromFiles) {
  struct Case {
    Bytes data;
    const char* digest;
  };
  const Case cases[] = {
      // GB/T 32905 examples.
      {Text("abc"), "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
      {Text("abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd"),
       "DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732"},
      {Bytes(), "1AB21D8355CFA17F8E61194831E81A8F22BEC8C728FEFB747ED035EB5082AA2B"},
  };
  // Each known answer is checked through both paths; the empty message passes nullptr with size 0,
  // which is accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digest);
    VESK_RESULT result = VESK_ERR_FAILED;
    EXPECT_EQ(UpperHex(Sm3OfData(c.data, {}, {}, false, &result)), c.digest);
    EXPECT_EQ(result, VESK_OK);
    result = VESK_ERR_FAILED;
    EXPECT_EQ(UpperHex(Sm3OfFile(c.data, {}, {}, false, &result)), c.digest);
    EXPECT_EQ(result, VESK_OK);
  }
}

TEST(SM3Digest, LongInputsAgreeWithTheLibraryAcrossFileBlocks) {
  // Sizes sit one below, at and one above 16384 bytes, then three multiples plus 17, so full and
  // partial final blocks of a file read are both compared with the library's SM3.
  for (size_t size : {size_t{16383}, size_t{16384}, size_t{16385}, size_t{3 * 16384 + 17}}) {
    SCOPED_TRACE(size);
    const Bytes data = Pattern(size);
    const std::string expected = UpperHex(LibraryDigest("SM3", data));
    VESK_RESULT result = VESK_ERR_FAILED;
    EXPECT_EQ(UpperHex(Sm3OfData(data, {}, {}, false, &result)), expected);
    EXPECT_EQ(result, VESK_OK);
    result = VESK_ERR_FAILED;
    EXPECT_EQ(UpperHex(Sm3OfFile(data, {}, {}, false, &result)), expected);
    EXPECT_EQ(result, VESK_OK);
  }
}

TEST(SM3Digest, WithZMatchesTheStandardExample) {
  // GM/T 0003.5 example on the SM2 curve with the default identity: Z, then e for the message
  // "message digest".
  const Bytes x = HexBytes(kExampleKey.x), y = HexBytes(kExampleKey.y);
  Bytes z(32, 0);
  // The array holds 17 bytes with its terminator and only the 16 characters are passed as the
  // identity; x and y are const, so the copies xx and yy supply mutable pointers.
  unsigned char id[] = "1234567812345678";
  Bytes xx = x, yy = y;
  ASSERT_EQ(SM2_CalculateZValue(id, 16, xx.data(), yy.data(), z.data()), 1);
  EXPECT_EQ(UpperHex(z), "B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3");

  // e is SM3 over Z followed by the message; the memory and file paths must each reach it from X
  // and Y alone, computing Z themselves.
  const char kE[] = "F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640";
  VESK_RESULT result = VESK_ERR_FAILED;
  EXPECT_EQ(UpperHex(Sm3OfData(Text("message digest"), x, y, true, &result)), kE);
  EXPECT_EQ(result, VESK_OK);
  result = VESK_ERR_FAILED;
  EXPECT_EQ(UpperHex(Sm3OfFile(Text("message digest"), x, y, true, &result)), kE);
  EXPECT_EQ(result, VESK_OK);
}

TEST(SM3Digest, WithZFromFilesEqualsFromMemoryForEveryValidKey) {
  // Keys whose X or Y begins with a zero byte are points of the curve like any other (the
  // digests agree with the library's own SM2 in the cross-check program).
  const Bytes message = Pattern(100);
  for (const Sm2Key& key : vesk_test::kSm2TestKeys) {
    SCOPED_TRACE(key.name);
    VESK_RESULT result = VESK_ERR_FAILED;
    const Bytes e = Sm3OfData(message, HexBytes(key.x), HexBytes(key.y), true, &result);
    ASSERT_EQ(result, VESK_OK);
    // A digest different from plain SM3 of the same message shows that Z was prefixed; result is
    // reset before the file path, so that path must set VESK_OK itself.
    EXPECT_NE(e, Sm3OfData(message, {}, {}, false, &result));
    result = VESK_ERR_FAILED;
    EXPECT_EQ(Sm3OfFile(message, HexBytes(key.x), HexBytes(key.y), true, &result), e);
    EXPECT_EQ(result, VESK_OK);
  }
}

TEST(SM3Digest, WithZRefusesKeysOffTheCurve) {
  Bytes y_plus_one = HexBytes(kExampleKey.y);
  // Flipping the lowest bit of Y moves the example point off the curve while X stays a valid
  // coordinate.
  y_plus_one.back() ^= 1;
  struct Case {
    const char* name;
    Bytes x, y;
  };
  const Case cases[] = {
      {"off the curve", HexBytes(kExampleKey.x), y_plus_one},
      {"all zero", Bytes(32, 0), Bytes(32, 0)},
      {"coordinate above the prime", Bytes(32, 0xFF), HexBytes(kExampleKey.y)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // result starts as VESK_OK so the expected VESK_ERR_FAILED must come from the call, and the
    // digest must stay 0xEE on both paths.
    VESK_RESULT result = VESK_OK;
    EXPECT_EQ(Sm3OfData(Text("abc"), c.x, c.y, true, &result), Bytes(32, 0xEE));
    EXPECT_EQ(result, VESK_ERR_FAILED);
    result = VESK_OK;
    EXPECT_EQ(Sm3OfFile(Text("abc"), c.x, c.y, true, &result), Bytes(32, 0xEE));
    EXPECT_EQ(result, VESK_ERR_FAILED);
  }
}

TEST(SM3Digest, RefusesBadArgumentsWithoutWritingTheDigest) {
  unsigned char data[4] = {1, 2, 3, 4};
  Bytes x = HexBytes(kExampleKey.x), y = HexBytes(kExampleKey.y);
  Bytes digest(32, 0xEE);
  struct Case {
    const char* name;
    unsigned char* data;
    int size;
    unsigned char* x;
    unsigned char* y;
    unsigned char* digest;
    bool withZ;
  };
  // X and Y are checked only when withZ is true; other tests pass null for both with withZ false
  // and succeed.
  const Case cases[] = {
      {"negative size", data, -1, nullptr, nullptr, digest.data(), false},
      {"no data", nullptr, 4, nullptr, nullptr, digest.data(), false},
      {"no digest buffer", data, 4, nullptr, nullptr, nullptr, false},
      {"no X", data, 4, nullptr, y.data(), digest.data(), true},
      {"no Y", data, 4, x.data(), nullptr, digest.data(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CalculateSM3Hash(c.data, c.size, c.x, c.y, c.digest, c.withZ), VESK_ERR_INVALID_ARG);
    EXPECT_EQ(digest, Bytes(32, 0xEE));
  }
  // A null stream is refused by both file functions before the shared digest buffer is written.
  EXPECT_EQ(CalculateSM3FileHash(nullptr, 0, nullptr, nullptr, digest.data(), false),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(CalculateSM3FileHashEx(nullptr, nullptr, nullptr, digest.data(), false),
            VESK_ERR_INVALID_ARG);
  EXPECT_EQ(digest, Bytes(32, 0xEE));
}

// CalculateSM3FileHash reads exactly count bytes from wherever the stream stands; e.g. offset
// 30000 plus 16384 needs bytes up to 46384 of a 40000-byte file, so it is a read fault with the
// digest untouched.
TEST(SM3FileHash, DigestsTheNextBytesFromTheCurrentPosition) {
  TempDir dir;
  const Bytes content = Pattern(40000);
  const std::string path = dir.Write("in", content);
  struct Case {
    long offset;
    unsigned long count;
    VESK_RESULT result;
  };
  const Case cases[] = {
      {0, 0, VESK_OK},           {0, 16384, VESK_OK},          {0, 16385, VESK_OK},
      {100, 2 * 16384, VESK_OK}, {39999, 1, VESK_OK},          {0, 40000, VESK_OK},
      {0, 40001, VESK_ERR_READ_FAULT}, {30000, 16384, VESK_ERR_READ_FAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
    FILE* fp = fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    fseek(fp, c.offset, SEEK_SET);
    Bytes digest(32, 0xEE);
    EXPECT_EQ(CalculateSM3FileHash(fp, c.count, nullptr, nullptr, digest.data(), false), c.result);
    if (c.result == VESK_OK) {
      // On success the digest equals the library's SM3 of exactly that slice, and ftell shows the
      // stream stops just past it.
      const Bytes slice(content.begin() + c.offset, content.begin() + c.offset + c.count);
      EXPECT_EQ(digest, LibraryDigest("SM3", slice));
      EXPECT_EQ(ftell(fp), static_cast<long>(c.offset + c.count));
    } else {
      EXPECT_EQ(digest, Bytes(32, 0xEE));
    }
    fclose(fp);
  }
}

// Z by hand: SM3(ENTL || ID || a || b || Gx || Gy || X || Y) on the SM2 curve.
Bytes ZByHand(const Bytes& id, const Bytes& x, const Bytes& y) {
  // ENTL is the identity's length in bits as two big-endian bytes, e.g. 18 bytes give 144 = 00 90;
  // 8191 bytes give 65528, the largest byte count that fits.
  const unsigned bits = static_cast<unsigned>(id.size() * 8);
  Bytes input = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
  input = Concat(input, id);
  input = Concat(input, HexBytes("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
                                 "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
                                 "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
                                 "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"));
  return LibraryDigest("SM3", Concat(Concat(input, x), y));
}

TEST(SM2ZValue, AnyIdentityUpTo8191Bytes) {
  Bytes x = HexBytes(kExampleKey.x), y = HexBytes(kExampleKey.y);
  for (size_t size : {size_t{0}, size_t{18}, size_t{8191}}) {
    SCOPED_TRACE(size);
    Bytes id = Pattern(size);
    Bytes z(32, 0xEE);
    // A zero-length identity is passed as nullptr and still gives Z over an ENTL of 00 00; success
    // is reported as 1, not VESK_OK.
    EXPECT_EQ(SM2_CalculateZValue(size ? id.data() : nullptr, static_cast<int>(size), x.data(),
                                  y.data(), z.data()),
              1);
    EXPECT_EQ(z, ZByHand(id, x, y));
  }
}

TEST(SM2ZValue, RefusesIdentitiesWhoseBitLengthWouldWrap) {
  Bytes x = HexBytes(kExampleKey.x), y = HexBytes(kExampleKey.y);
  // 8192 bytes are 65536 bits, which would wrap to 00 00 in the two ENTL bytes; that and each
  // other case give 0 with z unwritten.
  Bytes id = Pattern(8192);
  Bytes z(32, 0xEE);
  struct Case {
    const char* name;
    unsigned char* id;
    int size;
    unsigned char* x;
    unsigned char* z;
  };
  const Case cases[] = {
      {"8192 bytes", id.data(), 8192, x.data(), z.data()},
      {"negative size", id.data(), -1, x.data(), z.data()},
      {"no identity", nullptr, 5, x.data(), z.data()},
      {"no X", id.data(), 5, nullptr, z.data()},
      {"no Z buffer", id.data(), 5, x.data(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SM2_CalculateZValue(c.id, c.size, c.x, y.data(), c.z), 0);
    EXPECT_EQ(z, Bytes(32, 0xEE));
  }
}

// One row per hash NID: the name for the library reference, the digest size in bytes, and the OID
// texts GetAlgOIDbyHashNID gives, the encryption OID applying only when accurate is true.
struct HashRow {
  int nid;
  const char* name;
  size_t size;
  const char* digest_oid;
  const char* accurate_encryption_oid;
};
const HashRow kHashRows[] = {
    {4, "MD5", 16, "1.2.840.113549.2.5", "1.2.840.113549.1.1.4"},
    {64, "SHA1", 20, "1.3.14.3.2.26", "1.2.840.113549.1.1.1"},
    {672, "SHA256", 32, "2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11"},
    {673, "SHA384", 48, "2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.12"},
    {674, "SHA512", 64, "2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13"},
};

TEST(HashByNid, DataAndFileDigestsAgreeWithTheLibrary) {
  TempDir dir;
  for (const HashRow& row : kHashRows) {
    for (size_t size : {size_t{0}, size_t{3}, size_t{16384}, size_t{2 * 16384 + 1}}) {
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(size));
      const Bytes data = Pattern(size);
      const Bytes expected = LibraryDigest(row.name, data);
      // Guards the table itself: the library's digest must have the row's size before the
      // toolkit's output is compared with it.
      ASSERT_EQ(expected.size(), row.size);

      Bytes in = data;
      unsigned char* digest = nullptr;
      int digest_size = 0;
      // A zero size passes nullptr as data; the digest is allocated by the call and freed with
      // delete[].
      ASSERT_EQ(CalculateDataHash(size ? in.data() : nullptr, static_cast<int>(size), row.nid,
                                  &digest, &digest_size),
                VESK_OK);
      EXPECT_EQ(Bytes(digest, digest + digest_size), expected);
      delete[] digest;

      FILE* fp = fopen(dir.Write("in", data).c_str(), "rb");
      ASSERT_NE(fp, nullptr);
      fseek(fp, 0, SEEK_END);  // the whole file is digested wherever it stands
      digest = nullptr;
      digest_size = 0;
      EXPECT_EQ(CalculateFileHash(fp, row.nid, &digest, &digest_size), VESK_OK);
      EXPECT_EQ(Bytes(digest, digest + digest_size), expected);
      delete[] digest;
      fclose(fp);
    }
  }
}

TEST(HashByNid, UnsupportedNidsAndBadArguments) {
  TempDir dir;
  FILE* fp = fopen(dir.Write("in", Text("abc")).c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  unsigned char data[3] = {'a', 'b', 'c'};
  // kUnset points at the test's own TempDir object, a non-null value no call would produce, and
  // digest_size starts at -7, so any write by a refused call shows at the end.
  unsigned char* const kUnset = reinterpret_cast<unsigned char*>(&dir);
  unsigned char* digest = kUnset;
  int digest_size = -7;

  // SM3 (922) is not a hash of this family; the two operations answer differently.
  EXPECT_EQ(CalculateDataHash(data, 3, 922, &digest, &digest_size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(CalculateFileHash(fp, 922, &digest, &digest_size), VESK_ERR_BAD_HASH_ALG);
  const EVP_MD* md = EVP_md5();
  // GetEVPMDbyNID leaves md untouched when it refuses a NID, so it still equals EVP_md5()
  // afterwards; a null output is an argument error.
  EXPECT_EQ(GetEVPMDbyNID(922, &md), VESK_ERR_BAD_HASH_ALG);
  EXPECT_EQ(md, EVP_md5());
  EXPECT_EQ(GetEVPMDbyNID(674, &md), VESK_OK);
  EXPECT_EQ(EVP_MD_get_type(md), NID_sha512);
  EXPECT_EQ(GetEVPMDbyNID(64, nullptr), VESK_ERR_INVALID_ARG);

  EXPECT_EQ(CalculateDataHash(data, -1, 64, &digest, &digest_size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(CalculateDataHash(nullptr, 3, 64, &digest, &digest_size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(CalculateDataHash(data, 3, 64, nullptr, &digest_size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(CalculateDataHash(data, 3, 64, &digest, nullptr), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(CalculateFileHash(nullptr, 64, &digest, &digest_size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(CalculateFileHash(fp, 64, nullptr, &digest_size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(digest, kUnset);
  EXPECT_EQ(digest_size, -7);
  fclose(fp);
}

TEST(HashByNid, UnreadableFileIsAReadFault) {
  TempDir dir;
  // Append mode opens the file for writing only, so the first read fails; that is reported as
  // VESK_ERR_READ_FAULT with no digest allocated.
  FILE* fp = fopen(dir.Write("in", Pattern(100)).c_str(), "ab");  // write-only stream
  ASSERT_NE(fp, nullptr);
  unsigned char* digest = nullptr;
  int digest_size = 0;
  EXPECT_EQ(CalculateFileHash(fp, 672, &digest, &digest_size), VESK_ERR_READ_FAULT);
  EXPECT_EQ(digest, nullptr);
  fclose(fp);
}

TEST(GetAlgOIDbyHashNID, GivesTheTableRows) {
  for (const HashRow& row : kHashRows) {
    for (bool accurate : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (accurate ? " accurate" : " plain"));
      char* digest_oid = nullptr;
      char* encryption_oid = nullptr;
      ASSERT_EQ(GetAlgOIDbyHashNID(row.nid, &digest_oid, &encryption_oid, accurate), VESK_OK);
      EXPECT_STREQ(digest_oid, row.digest_oid);
      // With accurate false the encryption OID is 1.2.840.113549.1.1.1 for every row; with true it
      // is the row's own.
      EXPECT_STREQ(encryption_oid,
                   accurate ? row.accurate_encryption_oid : "1.2.840.113549.1.1.1");
      // 512-byte buffers, zero after the text.
      for (const char* buffer : {digest_oid, encryption_oid}) {
        // Reading 512 bytes from each buffer relies on the allocation being that size; every byte
        // after the terminator must be zero.
        EXPECT_EQ(std::string(buffer, 512).find_first_not_of('\0', strlen(buffer)),
                  std::string::npos);
      }
      delete[] digest_oid;
      delete[] encryption_oid;
    }
  }
}

TEST(GetAlgOIDbyHashNID, RefusesOtherNidsAndMissingOutputs) {
  char sentinel[1] = {0};
  char* const kUnset = sentinel;
  char* digest_oid = kUnset;
  char* encryption_oid = kUnset;
  // A NID outside the table gives VESK_ERR_BAD_HASH_ALG and null output pointers are argument
  // errors; no refused call changes either output.
  EXPECT_EQ(GetAlgOIDbyHashNID(922, &digest_oid, &encryption_oid, true), VESK_ERR_BAD_HASH_ALG);
  EXPECT_EQ(GetAlgOIDbyHashNID(64, nullptr, &encryption_oid, true), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(GetAlgOIDbyHashNID(64, &digest_oid, nullptr, true), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(digest_oid, kUnset);
  EXPECT_EQ(encryption_oid, kUnset);
}

}  // namespace
