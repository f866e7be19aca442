// SIPHandle: the held value, the randoms, the storage cipher and the expression checks.
#include "SIPHandle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "SIPCryptoUtility.h"
#include "SIPResultCode.h"
#include "VeskResultCodes.h"
#include "fake_random.h"
#include "log_capture.h"
#include "release_test_support.h"

namespace {

using sipcore_test::Base64Text;
using sipcore_test::Bytes;
using vesk_test::TakeBytes;

Bytes Held(const unsigned char *p, int n) { return p != nullptr && n > 0 ? Bytes(p, p + n) : Bytes{}; }

Bytes Decrypt(SIPHandle &h, const unsigned char *p, int n) {
  Bytes cipher = Held(p, n);
  unsigned char *out = nullptr;
  int size = 0;
  if (h.SymDecryptValue(cipher.data(), static_cast<int>(cipher.size()), &out, &size) != VESK_OK)
    return {};
  return TakeBytes(out, size);
}

Bytes Value(SIPHandle &h) {
  unsigned char *out = nullptr;
  int size = 0;
  EXPECT_EQ(h.GetSrcValue(&out, &size), VESK_OK);
  return TakeBytes(out, size);
}

unsigned int Insert(SIPHandle &h, const std::string &bytes) {
  Bytes data(bytes.begin(), bytes.end());
  return h.InsertCharacter(data.data(), static_cast<int>(data.size()));
}

unsigned int SetServerRandomText(SIPHandle &h, std::string text) {
  return h.SetServerRandom(text.empty() ? nullptr : &text[0]);
}

TEST(SIPHandleTest, NewHandleHoldsAKeyAndAnEncryptedClientRandom) {
  SIPHandle h;
  ASSERT_TRUE(h.IsReady());
  ASSERT_NE(h.m_pbySessionKey, nullptr);
  ASSERT_EQ(h.m_nSessionKeySize, 32);
  for (int i = 0; i < 32; ++i) EXPECT_NE(h.m_pbySessionKey[i], 0) << i;
  EXPECT_EQ(h.m_nClientRandomSize, 32);
  const Bytes clientRandom = Decrypt(h, h.m_pbyClientRandom, h.m_nClientRandomSize);
  ASSERT_EQ(clientRandom.size(), 16u);
  for (unsigned char b : clientRandom) EXPECT_NE(b, 0);
  EXPECT_EQ(h.m_pbyServerRandom, nullptr);
  EXPECT_EQ(h.m_nServerRandomSize, 0);
  EXPECT_EQ(h.m_pbyTempEncryptedValue, nullptr);
  EXPECT_EQ(h.m_nInputCharactersLength, 0);
  EXPECT_EQ(h.m_pszMatchReg, nullptr);

  SIPHandle other;
  EXPECT_NE(Held(h.m_pbySessionKey, 32), Held(other.m_pbySessionKey, 32));
  EXPECT_NE(clientRandom, Decrypt(other, other.m_pbyClientRandom, other.m_nClientRandomSize));
}

TEST(SIPHandleTest, ConstructionWithoutAWorkingGeneratorIsNotReady) {
  for (FakeRandom::Mode mode : {FakeRandom::Mode::kBytesFail, FakeRandom::Mode::kAlwaysZero}) {
    FakeRandom fake(mode);
    SIPHandle h;
    EXPECT_FALSE(h.IsReady());
    EXPECT_EQ(h.m_pbySessionKey, nullptr);
    EXPECT_EQ(h.m_pbyClientRandom, nullptr);
    // Nothing can be stored under a missing key.
    EXPECT_EQ(Insert(h, "a"), VESK_ERR_ENCRYPT_FAILED);
  }
}

TEST(SIPHandleTest, StorageKeyIsTheKeyXoredWithTheMaskByte) {
  struct Case {
    unsigned char k0, k16, k31, mask;
  };
  // mask = (k[31] | k[0]) & k[16]
  const Case cases[] = {{0x81, 0x0F, 0x10, 0x01}, {0xF0, 0xFF, 0x0F, 0xFF}, {0x12, 0x00, 0x34, 0x00}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mask));
    SIPHandle h;
    for (int i = 0; i < 32; ++i) h.m_pbySessionKey[i] = static_cast<unsigned char>(0x40 + i);
    h.m_pbySessionKey[0] = c.k0;
    h.m_pbySessionKey[16] = c.k16;
    h.m_pbySessionKey[31] = c.k31;
    Bytes expected = Held(h.m_pbySessionKey, 32);
    for (unsigned char &b : expected) b ^= c.mask;

    unsigned char *out = nullptr;
    int size = 0;
    ASSERT_EQ(h.GetTempRandomdData(&out, &size), VESK_OK);
    Bytes storageKey = TakeBytes(out, size);
    EXPECT_EQ(storageKey, expected);

    // Held items are the storage cipher under that key.
    Bytes plain = {'p', 'a', 's', 's'};
    ASSERT_EQ(h.SymEncryptValue(plain.data(), 4, &out, &size), VESK_OK);
    Bytes held = TakeBytes(out, size);
    ASSERT_EQ(SM4EncryptByPin_CBC(plain.data(), 4, storageKey.data(), 32, &out, &size), VESK_OK);
    EXPECT_EQ(held, TakeBytes(out, size));
  }
  SIPHandle h;
  unsigned char *out = nullptr;
  int size = 0;
  EXPECT_EQ(h.GetTempRandomdData(nullptr, &size), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(h.GetTempRandomdData(&out, nullptr), VESK_ERR_INVALID_ARG);
}

TEST(SIPHandleTest, HeldValueCipherTextSizeAndDeterminism) {
  for (size_t n : {size_t{1}, size_t{15}, size_t{16}, size_t{17}}) {
    SCOPED_TRACE(n);
    SIPHandle h;
    const std::string value(n, 'x');
    ASSERT_EQ(Insert(h, value), VESK_OK);
    EXPECT_EQ(h.m_nTempEncryptedValueSize, static_cast<int>((n / 16 + 1) * 16));
    EXPECT_EQ(h.m_nInputCharactersLength, static_cast<int>(n));
    EXPECT_EQ(Value(h), Bytes(value.begin(), value.end()));
  }

  // One handle: the same value always gives the same cipher text, however it was typed.
  SIPHandle a, b;
  ASSERT_EQ(Insert(a, "secret"), VESK_OK);
  const Bytes first = Held(a.m_pbyTempEncryptedValue, a.m_nTempEncryptedValueSize);
  ASSERT_EQ(a.ClearAllCharacter(), VESK_OK);
  for (char c : std::string("secrets")) ASSERT_EQ(Insert(a, std::string(1, c)), VESK_OK);
  ASSERT_EQ(a.DeleteLastCharacter(), VESK_OK);
  EXPECT_EQ(Held(a.m_pbyTempEncryptedValue, a.m_nTempEncryptedValueSize), first);
  // Two handles: the same value under different keys.
  ASSERT_EQ(Insert(b, "secret"), VESK_OK);
  EXPECT_NE(Held(b.m_pbyTempEncryptedValue, b.m_nTempEncryptedValueSize), first);
}

TEST(SIPHandleTest, SetServerRandom) {
  const Bytes random16 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    const char *name;
    std::string text;
    unsigned int result;
  };
  const Case cases[] = {
      {"15 bytes", Base64Text(Bytes(15, 7)), SIP_ERR_SERVER_RANDOM_SIZE},
      {"17 bytes", Base64Text(Bytes(17, 7)), SIP_ERR_SERVER_RANDOM_SIZE},
      {"no Base64 characters", "!!!!", SIP_ERR_SERVER_RANDOM_SIZE},
      {"empty text", "", VESK_ERR_INVALID_ARG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SIPHandle h;
    ASSERT_EQ(SetServerRandomText(h, Base64Text(random16)), VESK_OK);
    EXPECT_EQ(h.m_nServerRandomSize, 32);
    EXPECT_EQ(Decrypt(h, h.m_pbyServerRandom, h.m_nServerRandomSize), random16);
    // A failed call leaves the handle without a server random.
    EXPECT_EQ(SetServerRandomText(h, c.text), c.result);
    EXPECT_EQ(h.m_pbyServerRandom, nullptr);
    EXPECT_EQ(h.m_nServerRandomSize, 0);
  }
  SIPHandle h;
  EXPECT_EQ(h.SetServerRandom(nullptr), VESK_ERR_INVALID_ARG);
  // A later call replaces the random.
  const Bytes other(16, 0xEE);
  ASSERT_EQ(SetServerRandomText(h, Base64Text(random16)), VESK_OK);
  ASSERT_EQ(SetServerRandomText(h, Base64Text(other)), VESK_OK);
  EXPECT_EQ(Decrypt(h, h.m_pbyServerRandom, h.m_nServerRandomSize), other);
}

TEST(SIPHandleTest, InsertRefusalsChangeNothing) {
  SIPHandle h;
  ASSERT_EQ(Insert(h, "ab"), VESK_OK);
  const Bytes held = Held(h.m_pbyTempEncryptedValue, h.m_nTempEncryptedValueSize);
  unsigned char bytes[] = {'c', 0x00, 'd'};
  struct Case {
    const char *name;
    unsigned char *data;
    int size;
  };
  const Case cases[] = {
      {"null bytes", nullptr, 1},
      {"size 0", bytes, 0},
      {"negative size", bytes, -1},
      // The released forms read the value up to its first zero byte: a zero is refused.
      {"zero byte inside", bytes, 3},
      {"zero byte alone", bytes + 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(h.InsertCharacter(c.data, c.size), VESK_ERR_INVALID_ARG);
    EXPECT_EQ(Held(h.m_pbyTempEncryptedValue, h.m_nTempEncryptedValueSize), held);
    EXPECT_EQ(h.m_nInputCharactersLength, 2);
  }
}

TEST(SIPHandleTest, EditingSequence) {
  SIPHandle h;
  EXPECT_EQ(h.DeleteLastCharacter(), VESK_OK);  // nothing entered: nothing to do
  EXPECT_EQ(h.m_nInputCharactersLength, 0);

  ASSERT_EQ(Insert(h, "ab"), VESK_OK);  // two bytes in one call
  EXPECT_EQ(h.m_nInputCharactersLength, 2);
  ASSERT_EQ(h.DeleteLastCharacter(), VESK_OK);
  EXPECT_EQ(h.m_nInputCharactersLength, 1);
  EXPECT_EQ(Value(h), (Bytes{'a'}));

  ASSERT_EQ(h.DeleteLastCharacter(), VESK_OK);  // the last byte empties the value
  EXPECT_EQ(h.m_nInputCharactersLength, 0);
  EXPECT_EQ(h.m_pbyTempEncryptedValue, nullptr);
  EXPECT_EQ(h.m_nTempEncryptedValueSize, 0);
  EXPECT_EQ(Value(h), Bytes{});

  // Clearing empties the value only.
  ASSERT_EQ(SetServerRandomText(h, Base64Text(Bytes(16, 3))), VESK_OK);
  char reg[] = "a+";
  ASSERT_EQ(h.SetMatchReg(reg), VESK_OK);
  const Bytes server = Held(h.m_pbyServerRandom, h.m_nServerRandomSize);
  const Bytes client = Held(h.m_pbyClientRandom, h.m_nClientRandomSize);
  ASSERT_EQ(Insert(h, "xyz"), VESK_OK);
  ASSERT_EQ(h.ClearAllCharacter(), VESK_OK);
  EXPECT_EQ(h.m_nInputCharactersLength, 0);
  EXPECT_EQ(h.m_pbyTempEncryptedValue, nullptr);
  EXPECT_EQ(Held(h.m_pbyServerRandom, h.m_nServerRandomSize), server);
  EXPECT_EQ(Held(h.m_pbyClientRandom, h.m_nClientRandomSize), client);
  ASSERT_NE(h.m_pszMatchReg, nullptr);
  EXPECT_STREQ(h.m_pszMatchReg, "a+");
}

TEST(SIPHandleTest, UnreadableValueIsLeftAsItWas) {
  SIPHandle h;
  ASSERT_EQ(Insert(h, "abc"), VESK_OK);
  // A cipher text that is not whole blocks cannot be decrypted.
  const int nSaved = h.m_nTempEncryptedValueSize;
  h.m_nTempEncryptedValueSize = 15;
  EXPECT_EQ(Insert(h, "d"), VESK_ERR_DECRYPT_FAILED);
  EXPECT_EQ(h.DeleteLastCharacter(), VESK_ERR_FAILED);
  EXPECT_EQ(h.m_nInputCharactersLength, 3);
  h.m_nTempEncryptedValueSize = nSaved;
  EXPECT_EQ(Value(h), (Bytes{'a', 'b', 'c'}));
}

TEST(SIPHandleTest, TextFormOfTheValue) {
  SIPHandle h;
  char *text = reinterpret_cast<char *>(1);
  ASSERT_EQ(h.GetSrcValue(&text), VESK_OK);
  EXPECT_EQ(text, nullptr);  // nothing entered
  ASSERT_EQ(Insert(h, "p4ss"), VESK_OK);
  ASSERT_EQ(h.GetSrcValue(&text), VESK_OK);
  EXPECT_STREQ(text, "p4ss");
  delete[] text;
  unsigned char *bytes = nullptr;
  int size = 0;
  EXPECT_EQ(h.GetSrcValue(nullptr, &size), VESK_ERR_FAILED);
  EXPECT_EQ(h.GetSrcValue(&bytes, nullptr), VESK_ERR_FAILED);
  EXPECT_EQ(h.GetSrcValue(static_cast<char **>(nullptr)), VESK_ERR_FAILED);
}

TEST(SIPHandleTest, OwnExpression) {
  SIPHandle h;
  bool match = true;
  EXPECT_EQ(h.CheckCurrentValueMatchSelfReg(&match), SIP_ERR_NO_VALUE);
  ASSERT_EQ(Insert(h, "abc123"), VESK_OK);
  // No expression: success, and the caller's flag is left as it was.
  EXPECT_EQ(h.CheckCurrentValueMatchSelfReg(&match), VESK_OK);
  EXPECT_TRUE(match);

  struct Case {
    const char *reg;
    unsigned int result;
    bool match;
  };
  const Case cases[] = {
      {"[a-z]+[0-9]+", VESK_OK, true},
      {"[a-z]+", VESK_OK, false},  // whole value only
      {"[a-z", SIP_ERR_REGEX, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reg);
    std::string reg = c.reg;
    ASSERT_EQ(h.SetMatchReg(&reg[0]), VESK_OK);
    match = !c.match;
    EXPECT_EQ(h.CheckCurrentValueMatchSelfReg(&match), c.result);
    EXPECT_EQ(match, c.result == VESK_OK ? c.match : !c.match);
  }
  // Setting the handle's own text again keeps it.
  ASSERT_EQ(h.SetMatchReg(h.m_pszMatchReg), VESK_OK);
  EXPECT_STREQ(h.m_pszMatchReg, "[a-z");
  // The empty text clears the expression.
  char empty[] = "";
  EXPECT_EQ(h.SetMatchReg(empty), VESK_OK);
  EXPECT_EQ(h.m_pszMatchReg, nullptr);
  EXPECT_EQ(h.CheckCurrentValueMatchSelfReg(nullptr), VESK_ERR_INVALID_ARG);
}

TEST(SIPHandleTest, GivenExpressions) {
  SIPHandle h;
  bool match = false;
  char reg[] = "a.c";
  EXPECT_EQ(h.CheckCurrentValueMatchReg(reg, &match), SIP_ERR_NO_VALUE);
  ASSERT_EQ(Insert(h, "abc"), VESK_OK);
  EXPECT_EQ(h.CheckCurrentValueMatchReg(nullptr, &match), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(h.CheckCurrentValueMatchReg(reg, nullptr), VESK_ERR_INVALID_ARG);
  ASSERT_EQ(h.CheckCurrentValueMatchReg(reg, &match), VESK_OK);
  EXPECT_TRUE(match);
  char bad[] = "(";
  match = true;
  EXPECT_EQ(h.CheckCurrentValueMatchReg(bad, &match), SIP_ERR_REGEX);
  EXPECT_TRUE(match);
}

// Each answer is one yes/no fact about the value. A handle gives at most SIP_MAX_REGEX_ANSWERS
// answers that depend on its value; repeats on an unchanged value and expressions that do not
// compile are free, the handle's own expression shares the count.
TEST(SIPHandleTest, RegexAnswersAreCountedPerValueAndRefusedWhenSpent) {
  LogCapture log;
  ASSERT_TRUE(log.ok());
  SIPHandle h;
  ASSERT_EQ(Insert(h, "Secret99"), VESK_OK);
  std::string own = "^(?=.*\\d)(?=.*[A-Z]).{8,}$";
  ASSERT_EQ(h.SetMatchReg(&own[0]), VESK_OK);
  bool match = false;
  auto ask = [&h, &match](std::string reg) {
    match = false;
    return h.CheckCurrentValueMatchReg(&reg[0], &match);
  };

  int counted = 0;
  // Asked again and again on the same value, as a page does: one answer. The own expression,
  // whether asked as itself or given as text, is one more.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(ask("^S.*"), VESK_OK);
    EXPECT_TRUE(match);
    ASSERT_EQ(h.CheckCurrentValueMatchSelfReg(&match), VESK_OK);
    EXPECT_TRUE(match);
    ASSERT_EQ(ask(own), VESK_OK);
    EXPECT_TRUE(match);
    // Expressions that do not compile or go beyond the grammar tell nothing, count nothing.
    for (const char *refused : {"(", "(?>S)", "S*+", "(?(?=S)S|x)", "(S)(?1)"})
      EXPECT_EQ(ask(refused), SIP_ERR_REGEX) << refused;
  }
  counted += 2;
  // A match that reaches its work bound depends on the value too: counted once, remembered.
  const std::string hostile = "(x?)\\1(\\w|\\w|\\w|\\w|\\w|\\w|\\w|\\w)*[#!]";
  for (int round = 0; round < 2; ++round) EXPECT_EQ(ask(hostile), SIP_ERR_REGEX);
  counted += 1;
  // Any edit makes it a new value, even one that ends as the old one.
  ASSERT_EQ(Insert(h, "x"), VESK_OK);
  ASSERT_EQ(h.DeleteLastCharacter(), VESK_OK);
  ASSERT_EQ(ask("^S.*"), VESK_OK);
  EXPECT_TRUE(match);
  counted += 1;

  // The rest of the count, then refusal.
  for (int i = counted; i < SIP_MAX_REGEX_ANSWERS; ++i) {
    ASSERT_EQ(ask("^.{" + std::to_string(i) + "}"), VESK_OK) << i;
    EXPECT_EQ(match, i == 8);
  }
  log.Clear();
  match = true;
  std::string probe = "^T.*";
  EXPECT_EQ(h.CheckCurrentValueMatchReg(&probe[0], &match), SIP_ERR_REGEX);
  EXPECT_TRUE(match);  // not written
  EXPECT_EQ(log.Text(),
            "CheckCurrentValueMatchReg - Check pszMatchReg success\n"
            "CheckCurrentValueMatchReg - Check pIsMatch success\n"
            "CheckCurrentValueMatchReg - "
            "Check m_pbyTempEncryptedValue and m_nTempEncryptedValueSize success\n"
            "CheckCurrentValueMatchReg - Check regex answer budget failed(0xe0010005)\n");
  // Earlier answers on this value are still given; the own expression was not asked on it.
  ASSERT_EQ(ask("^S.*"), VESK_OK);
  EXPECT_TRUE(match);
  EXPECT_EQ(h.CheckCurrentValueMatchSelfReg(&match), SIP_ERR_REGEX);
  // Nothing brings the count back, not even clearing the value.
  ASSERT_EQ(h.ClearAllCharacter(), VESK_OK);
  ASSERT_EQ(Insert(h, "Secret99"), VESK_OK);
  EXPECT_EQ(ask("^S.*"), SIP_ERR_REGEX);
}

// A counted answer leaves SIP_REGEX_ANSWER_MILLISECONDS after the call began, whatever the
// match took: an ordinary rule that answers in microseconds and an expression stopped at the
// work bound alike. Answers that count nothing never read the value and never wait: the
// earlier answer asked again, an expression beyond the grammar, one that does not compile.
TEST(SIPHandleTest, CountedAnswersLeaveAtAFixedTime) {
  LogCapture log;
  ASSERT_TRUE(log.ok());
  SIPHandle h;
  ASSERT_EQ(Insert(h, "Secret99"), VESK_OK);
  struct Ask {
    const char *reg;
    unsigned int result;
    bool counted;
  };
  const Ask asks[] = {
      {"^S.*", VESK_OK, true},
      {"(x?)\\1(\\w|\\w|\\w|\\w)*[#!]", SIP_ERR_REGEX, true},  // at the work bound
      {"^S.*", VESK_OK, false},                                // asked again
      {"(?>S)", SIP_ERR_REGEX, false},                          // beyond the grammar
      {"[z-a]", SIP_ERR_REGEX, false},                          // does not compile
  };
  for (const Ask &a : asks) {
    SCOPED_TRACE(a.reg);
    log.Clear();
    std::string reg = a.reg;
    bool match = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(h.CheckCurrentValueMatchReg(&reg[0], &match), a.result);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(match, a.result == VESK_OK);
    const std::string trace = log.Text();
    EXPECT_EQ(trace.find("Check GetSrcValue") != std::string::npos, a.counted) << trace;
    // The duration step is the last one before the wait.
    EXPECT_EQ(trace.find("Check regex answer duration success") != std::string::npos, a.counted)
        << trace;
    if (a.counted) {
      EXPECT_GE(elapsed, std::chrono::milliseconds(SIP_REGEX_ANSWER_MILLISECONDS));
    }
  }
}

}  // namespace
