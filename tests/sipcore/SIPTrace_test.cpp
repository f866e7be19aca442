// The step trace line of the input core, read back from a real log file.
#include "SIPTrace.h"

#include <gtest/gtest.h>

#include <string>

#include "SIPResultCode.h"
#include "log_capture.h"

namespace {

TEST(SIPTraceTest, WritesStepLinesAndReturnsTheCode) {
  LogCapture capture;
  ASSERT_TRUE(capture.ok()) << "logging did not open on the capture file";

  struct Case {
    const char *operation;
    const char *step;
    unsigned int result;
    const char *line;
  };
  const Case cases[] = {
      {"CheckRegexMatch", "Check pszReg", 0, "CheckRegexMatch - Check pszReg success"},
      {"SetServerRandom", "Check pSIPHandle invalid", SIP_ERR_INVALID_HANDLE,
       "SetServerRandom - Check pSIPHandle invalid failed(0xe0010001)"},
      {"GenRandomData", "Check nRandomDataSize", 0x80070057U,
       "GenRandomData - Check nRandomDataSize failed(0x80070057)"},
      {"RSA_Encrypt_ByPubKey", SIP_STEP_ALLOCATE_MEMORY, 0,
       "RSA_Encrypt_ByPubKey - ALLOCATE_MEMORY : New buffer success"},
      // Names are text, never a format of their own.
      {"Op %s %n", "%x%x", 1, "Op %s %n - %x%x failed(0x00000001)"},
      {nullptr, nullptr, 0, " -  success"},
  };
  std::string expected;
  for (const Case &c : cases) {
    EXPECT_EQ(SIPTraceStep(c.operation, c.step, c.result), c.result) << c.line;
    expected += std::string(c.line) + "\n";
  }
  EXPECT_EQ(capture.Text(), expected);

  // A line longer than the buffer is cut at 511 characters.
  capture.Clear();
  const std::string longName(600, 'x');
  EXPECT_EQ(SIPTraceStep(longName.c_str(), "Step", 0xFFFFFFFFU), 0xFFFFFFFFU);
  EXPECT_EQ(capture.Text(), std::string(511, 'x') + "\n");
}

}  // namespace
