// File size, string splitting and hexadecimal text of the toolkit's Misc helpers.
#include "Misc.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dururive_test_util.h"
#include "temp_dir.h"

namespace {

using ::testing::ElementsAre;
using vesk_test::Bytes;
using vesk_test::HexBytes;
using vesk_test::TempDir;

// Turns the split pieces into strings for comparison; a null entry becomes "<null>" so it shows in
// the failure message instead of being handed to the std::string constructor.
std::vector<std::string> Strings(const std::vector<char*>& pieces) {
  std::vector<std::string> out;
  for (const char* piece : pieces) out.push_back(piece ? piece : "<null>");
  return out;
}

TEST(GetFileSizeEx, ReportsSizeAndRewindsToTheStart) {
  TempDir dir;
  struct Case {
    size_t size;
    long position_before;
  };
  // An empty file, a one-byte file read from its end and a file read from its middle: each
  // position is moved off the start so the rewind to offset 0 can be seen.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{1000, 500}}) {
    SCOPED_TRACE(c.size);
    FILE* fp = fopen(dir.Write("f", Bytes(c.size, 0x5A)).c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    fseek(fp, c.position_before, SEEK_SET);
    // A sentinel that no case size equals, so a size that was never written fails the check.
    unsigned int size = 0xDEADBEEF;
    EXPECT_EQ(GetFileSize_Ex(fp, &size), VESK_OK);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(ftell(fp), 0);
    fclose(fp);
  }
}

TEST(GetFileSizeEx, RefusesBadArgumentsAndUnsizableFiles) {
  TempDir dir;
  FILE* fp = fopen(dir.Write("f", Bytes(10)).c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  // Starts at 7 so the pipe case can show that a failed call leaves the size untouched.
  unsigned int size = 7;
  EXPECT_EQ(GetFileSize_Ex(nullptr, &size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(GetFileSize_Ex(fp, nullptr), VESK_ERR_INVALID_ARG);
  fclose(fp);

  // The read end of a pipe has no size to seek to, so the call fails; the write end is closed
  // after the read stream to release both descriptors.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* pipe_read = fdopen(fds[0], "rb");
  ASSERT_NE(pipe_read, nullptr);
  EXPECT_EQ(GetFileSize_Ex(pipe_read, &size), VESK_ERR_FAILED);
  EXPECT_EQ(size, 7u);
  fclose(pipe_read);
  close(fds[1]);
}

// Sizes are unsigned 32-bit: a file of 4 GiB must be refused, not reported modulo 2^32.
TEST(GetFileSizeEx, RefusesFilesOfFourGibibytesOrMore) {
  TempDir dir;
  // One empty file is grown in place by truncate for each case, which adds no data blocks; where
  // the file system refuses, the test is skipped.
  const std::string path = dir.Write("sparse", Bytes());
  struct Case {
    uint64_t size;
    VESK_RESULT expected;
  };
  // 0xFFFFFFFF is the largest size an unsigned int holds and is reported; 2^32 and 2^32 + 16 would
  // read back as 0 and 16 modulo 2^32, so both must fail.
  for (const Case& c : {Case{0xFFFFFFFFull, VESK_OK}, Case{0x100000000ull, VESK_ERR_FAILED},
                        Case{0x100000010ull, VESK_ERR_FAILED}}) {
    SCOPED_TRACE(c.size);
    if (truncate(path.c_str(), static_cast<off_t>(c.size)) != 0) GTEST_SKIP() << "no sparse files";
    FILE* fp = fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    unsigned int size = 123;
    EXPECT_EQ(GetFileSize_Ex(fp, &size), c.expected);
    // Only the first case succeeds and reports 0xFFFFFFFF; a refused case keeps the 123 sentinel.
    EXPECT_EQ(size, c.expected == VESK_OK ? 0xFFFFFFFFu : 123u);
    fclose(fp);
  }
}

TEST(SplitString, AppendsOnlyNonEmptyPieces) {
  struct Case {
    const char* text;
    const char* separator;
    std::vector<std::string> pieces;
  };
  // Empty pieces before, between and after separators are dropped. With "--", "a--b---c" splits at
  // the first two dashes of "---", leaving "-c"; a separator longer than the text leaves the text
  // whole.
  const Case cases[] = {
      {"ab,,cd,", ",", {"ab", "cd"}},
      {"no separator", ",", {"no separator"}},
      {",lead", ",", {"lead"}},
      {",,,", ",", {}},
      {"a--b---c", "--", {"a", "b", "-c"}},
      {"x", "longer than text", {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<char*> pieces;
    EXPECT_EQ(SplitString(c.text, c.separator, pieces), VESK_OK);
    EXPECT_EQ(Strings(pieces), c.pieces);
    // The pieces are heap strings owned by the caller and released here.
    CleanupStringVector(pieces);
  }
}

TEST(SplitString, KeepsEntriesAlreadyInTheVector) {
  std::vector<char*> pieces{strdup("old")};
  EXPECT_EQ(SplitString("a;b", ";", pieces), VESK_OK);
  EXPECT_THAT(Strings(pieces), ElementsAre("old", "a", "b"));
  CleanupStringVector(pieces);
}

TEST(SplitString, RefusesMissingOrEmptyTextAndSeparatorLeavingTheVectorAlone) {
  struct Case {
    const char* text;
    const char* separator;
  };
  // Each missing or empty argument fails with VESK_ERR_FAILED, not VESK_ERR_INVALID_ARG.
  for (const Case& c : {Case{nullptr, ","}, Case{"", ","}, Case{"a,b", nullptr}, Case{"a,b", ""}}) {
    std::vector<char*> pieces{strdup("kept")};
    EXPECT_EQ(SplitString(c.text, c.separator, pieces), VESK_ERR_FAILED);
    EXPECT_THAT(Strings(pieces), ElementsAre("kept"));
    CleanupStringVector(pieces);
  }
}

TEST(CleanupStringVector, FreesPiecesSkipsNullEntriesAndEmptiesTheVector) {
  std::vector<char*> pieces{strdup("a"), nullptr, strdup("b"), nullptr};
  CleanupStringVector(pieces);
  EXPECT_TRUE(pieces.empty());
}

TEST(ConvertBinaryDataToString, WritesUpperCaseDigitsInEitherByteOrder) {
  struct Case {
    Bytes data;
    bool reverse;
    const char* text;
  };
  // Reversing writes the bytes from last to first, each still as two upper-case digits: 01 AB
  // gives "AB01", not "BA10". Lower-case digits in the input come out upper-case, and an empty
  // buffer still gives a string, an empty one.
  const Case cases[] = {
      {HexBytes("01 AB"), false, "01AB"},
      {HexBytes("01 AB"), true, "AB01"},
      {HexBytes("00 FF 7f 80 c3"), false, "00FF7F80C3"},
      {HexBytes("00 FF 7f 80 c3"), true, "C3807FFF00"},
      {Bytes(), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Bytes data = c.data;
    char* text = nullptr;
    EXPECT_EQ(ConvertBinaryDataToString(data.data(), static_cast<int>(data.size()), &text,
                                        c.reverse),
              VESK_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    // The text is allocated with array new, so delete[] releases it.
    delete[] text;
  }
}

TEST(ConvertBinaryDataToString, RefusesBadArgumentsBeforeAllocating) {
  unsigned char data[2] = {1, 2};
  char* text = nullptr;
  EXPECT_EQ(ConvertBinaryDataToString(data, 2, nullptr, false), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(ConvertBinaryDataToString(data, -1, &text, false), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(ConvertBinaryDataToString(nullptr, 2, &text, true), VESK_ERR_INVALID_ARG);
  // A null output pointer, a negative length and null data are each refused before any text is
  // handed out, so text is still null.
  EXPECT_EQ(text, nullptr);
}

}  // namespace
