// A counted expression check still running when its fixed duration is over answers
// SIP_ERR_REGEX. No expression can make a check run that long (the work bound keeps it to a
// few milliseconds), so this program puts its own step trace line in place of the input core's
// (the linker then takes this definition and leaves SIPTrace.cpp out) and stalls the check
// right after the value is read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "SIPHandle.h"
#include "SIPResultCode.h"
#include "SIPTrace.h"
#include "VeskResultCodes.h"

namespace {

const char *g_pszStallStep = nullptr;  // the step whose trace line stalls
int g_nStalls = 0;

constexpr auto kStall = std::chrono::milliseconds(SIP_REGEX_ANSWER_MILLISECONDS + 20);

}  // namespace

void SIPTraceWriteStep(const char * /*pszOperation*/, const char *pszStep,
                       unsigned int /*nResult*/) {
  if (g_pszStallStep != nullptr && pszStep != nullptr && strcmp(pszStep, g_pszStallStep) == 0) {
    ++g_nStalls;
    std::this_thread::sleep_for(kStall);
  }
}

namespace {

TEST(AnswerOverrunTest, LateCheckAnswersRegexErrorOnce) {
  SIPHandle h;
  std::string value = "Secret99";
  ASSERT_EQ(h.InsertCharacter(reinterpret_cast<unsigned char *>(&value[0]),
                              static_cast<int>(value.size())),
            VESK_OK);
  g_pszStallStep = "Check GetSrcValue";
  std::string reg = "^S.*";  // true on the value
  bool match = false;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(h.CheckCurrentValueMatchReg(&reg[0], &match), SIP_ERR_REGEX);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kStall);
  EXPECT_FALSE(match);  // not written
  EXPECT_EQ(g_nStalls, 1);

  // The late answer is the answer on this value: asked again, it is given at once, without
  // reading the value again.
  EXPECT_EQ(h.CheckCurrentValueMatchReg(&reg[0], &match), SIP_ERR_REGEX);
  EXPECT_FALSE(match);
  EXPECT_EQ(g_nStalls, 1);

  // A check that keeps to its time answers.
  g_pszStallStep = nullptr;
  std::string other = "^Secret\\d\\d$";
  EXPECT_EQ(h.CheckCurrentValueMatchReg(&other[0], &match), VESK_OK);
  EXPECT_TRUE(match);
}

}  // namespace
