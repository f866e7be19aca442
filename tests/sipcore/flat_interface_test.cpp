// The flat interface and the handle registry: handle validity, toolkit start-up and shut-down
// with the first and last handle, forwarding, and the step trace lines.
#include "SIPInterface.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DURuriveInit.h"
#include "GlobalData.h"
#include "SIPHandle.h"
#include "VeskResultCodes.h"
#include "fake_random.h"
#include "log_capture.h"
#include "release_test_support.h"

namespace {

using sipcore_test::Base64Text;
using sipcore_test::Bytes;
using sipcore_test::Handle;

// Every function that takes a handle, called with h.
std::vector<std::pair<const char *, std::function<unsigned int(void *)>>> EveryHandleCall() {
  // Static, so the capture-free lambdas below can reach them and the pointers stay valid after the
  // list is returned.
  static char text[] = "00";
  static char *out = nullptr;
  static unsigned char byte = 'a';
  static int number = 0;
  static bool flag = false;
  static unsigned char match = 0;
  // In the comparison entry, h is passed as both handles, so an unknown first handle is what gets
  // refused.
  return {
      {"SetServerRandom", [](void *h) { return SetServerRandom(h, text); }},
      {"SetMatchReg", [](void *h) { return SetMatchReg(h, text); }},
      {"InsertCharacter", [](void *h) { return InsertCharacter(h, &byte, 1); }},
      {"DeleteCharacter", [](void *h) { return DeleteCharacter(h); }},
      {"ClearAllCharacters", [](void *h) { return ClearAllCharacters(h); }},
      {"GetInputCharacterLength", [](void *h) { return GetInputCharacterLength(h, &number); }},
      {"GetEncryptedValue", [](void *h) { return GetEncryptedValue(h, 1, 1, &out); }},
      {"GetEncryptedValueWithPinPublicKey",
       [](void *h) { return GetEncryptedValueWithPinPublicKey(h, 1, text, &out); }},
      {"GetEncryptedClientRandom",
       [](void *h) { return GetEncryptedClientRandom(h, 1, text, 1, &out); }},
      {"GetBase64InputHashValue", [](void *h) { return GetBase64InputHashValue(h, text, 2, &out); }},
      {"CheckCharactersMatchReg", [](void *h) { return CheckCharactersMatchReg(h, text, &flag); }},
      {"CheckCharactersMatchSelfReg", [](void *h) { return CheckCharactersMatchSelfReg(h, &flag); }},
      {"CheckInputValueMatch (first)", [](void *h) { return CheckInputValueMatch(h, h, &match); }},
      {"DRUV_SetServerRandom", [](void *h) { return DRUV_SetServerRandom(h, text); }},
      {"DRUV_GetRSAEncryptedValue", [](void *h) { return DRUV_GetRSAEncryptedValue(h, text, &out); }},
      {"DRUV_GetSM2EncryptedValue", [](void *h) { return DRUV_GetSM2EncryptedValue(h, text, &out); }},
      {"DRUV_GetPasswordHashWithSalt",
       [](void *h) { return DRUV_GetPasswordHashWithSalt(h, text, &out); }},
      {"DRUV_GetPasswordStrength", [](void *h) { return DRUV_GetPasswordStrength(h, &number); }},
      {"UninitializeSIPHadle", [](void *h) { return UninitializeSIPHadle(h); }},
  };
}

// Four kinds of bad handle go through every handle call: null, destroyed, a real SIPHandle that
// was never registered, and a pointer to something else. Each call must answer
// SIP_ERR_INVALID_HANDLE. Validity is decided by the registry, not by what the pointer points at.
TEST(FlatInterfaceTest, UnknownHandlesAreRefused) {
  // The live handle is made first: the allocator may hand a freed address to a new handle.
  Handle live;
  ASSERT_EQ(live.Type("keep"), VESK_OK);
  // Made and released at once, so its address is known but no longer registered.
  void *destroyed = nullptr;
  ASSERT_EQ(InitializeSIPHandle(&destroyed), VESK_OK);
  ASSERT_EQ(UninitializeSIPHadle(destroyed), VESK_OK);
  SIPHandle unregistered;  // a real object, but never handed out
  int notAHandle = 0;
  // Taken after the setup, so any registry change made by the refused calls would show.
  const int nLive = GetSIPHandleCounter();
  const std::pair<const char *, void *> handles[] = {
      {"null", nullptr}, {"destroyed", destroyed}, {"unregistered", &unregistered},
      {"foreign pointer", &notAHandle}};
  for (const auto &handle : handles) {
    for (const auto &call : EveryHandleCall()) {
      SCOPED_TRACE(std::string(handle.first) + " handle, " + call.first);
      EXPECT_EQ(call.second(handle.second), SIP_ERR_INVALID_HANDLE);
    }
  }
  // Nothing changed: the registry and the live handle are as they were.
  EXPECT_EQ(GetSIPHandleCounter(), nLive);
  // The live handle still holds the four characters of "keep".
  int length = 0;
  ASSERT_EQ(GetInputCharacterLength(live.get(), &length), VESK_OK);
  EXPECT_EQ(length, 4);
  // The second handle of the comparison is checked too.
  unsigned char match = 0;
  EXPECT_EQ(CheckInputValueMatch(live.get(), destroyed, &match), SIP_ERR_INVALID_HANDLE);
}

// The toolkit starts when the first handle is made and stops when the last one is released. Other
// live handles would keep it running, so the test skips in that case.
TEST(FlatInterfaceTest, FirstHandleStartsTheToolkitAndLastStopsIt) {
  if (GetSIPHandleCounter() != 0) GTEST_SKIP() << "handles of another test are still live";
  // Stops the toolkit so the test starts from a known state.
  ASSERT_EQ(DURuriveUninitialize(), VESK_OK);
  ASSERT_EQ(g_InitState, DURURIVE_STATE_NOT_STARTED);

  void *first = nullptr;
  void *second = nullptr;
  ASSERT_EQ(InitializeSIPHandle(&first), VESK_OK);
  EXPECT_EQ(g_InitState, DURURIVE_STATE_STARTED);
  ASSERT_EQ(InitializeSIPHandle(&second), VESK_OK);
  EXPECT_NE(first, second);
  EXPECT_EQ(GetSIPHandleCounter(), 2);
  EXPECT_EQ(UninitializeSIPHadle(first), VESK_OK);
  EXPECT_EQ(g_InitState, DURURIVE_STATE_STARTED);  // one handle still live
  // Releasing the same handle twice is refused the second time.
  EXPECT_EQ(UninitializeSIPHadle(first), SIP_ERR_INVALID_HANDLE);
  EXPECT_EQ(UninitializeSIPHadle(second), VESK_OK);
  EXPECT_EQ(g_InitState, DURURIVE_STATE_NOT_STARTED);
  EXPECT_EQ(GetSIPHandleCounter(), 0);

  // A new first handle starts it again and works as the first one did.
  Handle again;
  ASSERT_EQ(again.init_result(), VESK_OK);
  EXPECT_EQ(g_InitState, DURURIVE_STATE_STARTED);
  // The backspace removes b, so a and c remain and the length is 2.
  EXPECT_EQ(again.Type("ab\bc"), VESK_OK);
  int length = 0;
  ASSERT_EQ(GetInputCharacterLength(again.get(), &length), VESK_OK);
  EXPECT_EQ(length, 2);
}

// When the random generator fails or reports it is not seeded, handle creation fails. The caller's
// pointer is left unchanged and nothing is registered.
TEST(FlatInterfaceTest, NoHandleWithoutAWorkingKey) {
  const int nBefore = GetSIPHandleCounter();
  for (FakeRandom::Mode mode : {FakeRandom::Mode::kBytesFail, FakeRandom::Mode::kNotSeeded}) {
    FakeRandom fake(mode);
    // A non-null marker, only compared and never dereferenced, that shows the output was not
    // overwritten.
    void *handle = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(InitializeSIPHandle(&handle), VESK_ERR_FAILED);
    EXPECT_EQ(handle, reinterpret_cast<void *>(0x1)) << "nothing is handed out";
    EXPECT_EQ(GetSIPHandleCounter(), nBefore) << "nothing is registered";
  }
  // A null output pointer is refused before any handle is made.
  EXPECT_EQ(InitializeSIPHandle(nullptr), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(GetSIPHandleCounter(), nBefore);
}

// The handles are made with new because RemoveSIPHandle destroys a registered handle.
TEST(FlatInterfaceTest, Registry) {
  const int nBefore = GetSIPHandleCounter();
  SIPHandle *a = new SIPHandle();
  SIPHandle *b = new SIPHandle();
  EXPECT_FALSE(IsKnownSIPHandle(a));
  EXPECT_FALSE(IsKnownSIPHandle(nullptr));
  ASSERT_TRUE(AddSIPHandle(a));
  // Adding the same handle twice reports success but registers it once, so the count grows by 2
  // for a and b.
  ASSERT_TRUE(AddSIPHandle(a));  // a duplicate is ignored
  ASSERT_TRUE(AddSIPHandle(b));
  EXPECT_EQ(GetSIPHandleCounter(), nBefore + 2);
  EXPECT_TRUE(IsKnownSIPHandle(a));
  RemoveSIPHandle(a);  // destroys a, keeps the order of the others
  EXPECT_FALSE(IsKnownSIPHandle(a));
  // After a is removed, b is still last.
  EXPECT_EQ(vtrSIPHandleSet.back(), b);
  EXPECT_EQ(GetSIPHandleCounter(), nBefore + 1);
  SIPHandle stranger;
  // A handle that was never registered is left alone, so this stack object is never destroyed by
  // the registry.
  RemoveSIPHandle(&stranger);  // unregistered: left alone
  RemoveSIPHandle(b);
  EXPECT_EQ(GetSIPHandleCounter(), nBefore);
}

TEST(FlatInterfaceTest, ForwardsToTheHandle) {
  Handle h;
  ASSERT_EQ(h.init_result(), VESK_OK);
  // The length counts bytes, not characters: one three-byte UTF-8 character gives 3.
  unsigned char three[] = {0xE5, 0xAF, 0x86};  // one UTF-8 character, three bytes
  ASSERT_EQ(InsertCharacter(h.get(), three, 3), VESK_OK);
  int length = 0;
  ASSERT_EQ(GetInputCharacterLength(h.get(), &length), VESK_OK);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(GetInputCharacterLength(h.get(), nullptr), VESK_ERR_INVALID_ARG);
  unsigned char zero = 0;
  // A zero byte cannot be entered.
  EXPECT_EQ(InsertCharacter(h.get(), &zero, 1), VESK_ERR_INVALID_ARG);

  // Fifteen decoded bytes are refused, because the server random must decode to 16 bytes.
  std::string random = Base64Text(Bytes(15, 1));
  EXPECT_EQ(SetServerRandom(h.get(), &random[0]), SIP_ERR_SERVER_RANDOM_SIZE);
  ASSERT_EQ(ClearAllCharacters(h.get()), VESK_OK);
  ASSERT_EQ(GetInputCharacterLength(h.get(), &length), VESK_OK);
  EXPECT_EQ(length, 0);

  ASSERT_EQ(h.Type("abc"), VESK_OK);
  char reg[] = "a.c";
  bool match = false;
  // "a.c" is used as a regular expression, so it matches "abc".
  ASSERT_EQ(CheckCharactersMatchReg(h.get(), reg, &match), VESK_OK);
  EXPECT_TRUE(match);
  // SetMatchReg stores the expression that the later self-check uses.
  ASSERT_EQ(SetMatchReg(h.get(), reg), VESK_OK);
  match = false;
  ASSERT_EQ(CheckCharactersMatchSelfReg(h.get(), &match), VESK_OK);
  EXPECT_TRUE(match);

  // Without a handle: the text first, the expression second.
  char text[] = "abc";
  match = false;
  ASSERT_EQ(CheckStringMatchRegex(text, reg, &match), VESK_OK);
  EXPECT_TRUE(match);
  // An unbalanced parenthesis fails to compile and gives SIP_ERR_REGEX.
  char lone[] = "(";
  EXPECT_EQ(CheckStringMatchRegex(text, lone, &match), SIP_ERR_REGEX);
}

// Each flat call writes one trace line per step, in the form "Name - step success" or "Name - step
// failed(code)". An unknown handle stops the call after the handle check. The test finds each
// expected line after the previous one and checks that the Base64 random never appears in the log.
TEST(FlatInterfaceTest, StepTraceLines) {
  LogCapture capture;
  ASSERT_TRUE(capture.ok()) << "logging did not open on the capture file";
  Handle h;
  ASSERT_EQ(h.init_result(), VESK_OK);

  struct Case {
    const char *name;
    std::function<unsigned int()> call;
    unsigned int result;
    std::vector<std::string> lines;  // in this order among the lines written
  };
  // Base64 of 16 bytes is accepted; 17 bytes fail the size check.
  std::string good = Base64Text(Bytes(16, 9));
  std::string bad = Base64Text(Bytes(17, 9));
  const Case cases[] = {
      {"set server random",
       [&] { return SetServerRandom(h.get(), &good[0]); },
       VESK_OK,
       {"SetServerRandom - Check pSIPHandle invalid success",
        "SetServerRandom - Check server random size is 16 success",
        "SetServerRandom - SetServerRandom success"}},
      {"wrong server random size",
       [&] { return SetServerRandom(h.get(), &bad[0]); },
       SIP_ERR_SERVER_RANDOM_SIZE,
       {"SetServerRandom - Check pSIPHandle invalid success",
        "SetServerRandom - Check server random size is 16 failed(0xe0010007)",
        "SetServerRandom - SetServerRandom failed(0xe0010007)"}},
      {"unknown handle",
       [&] { return SetServerRandom(nullptr, &good[0]); },
       SIP_ERR_INVALID_HANDLE,
       {"SetServerRandom - Check pSIPHandle invalid failed(0xe0010001)"}},
      {"delete",
       [&] { return DeleteCharacter(h.get()); },
       VESK_OK,
       {"DeleteCharacter - DeleteLastCharacter success"}},
      {"unknown second handle of a comparison",
       [&] {
         unsigned char match = 0;
         // The address of a std::string stands as an unknown second handle; the first handle
         // passes its check before the second fails.
         return CheckInputValueMatch(h.get(), &good, &match);
       },
       SIP_ERR_INVALID_HANDLE,
       {"CheckInputValueMatch - Check pSrcSIPHandle invalid success",
        "CheckInputValueMatch - Check pDstSIPHandle invalid failed(0xe0010001)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so each case sees only the lines of its own call.
    capture.Clear();
    EXPECT_EQ(c.call(), c.result);
    const std::string log = capture.Text();
    size_t at = 0;
    for (const std::string &line : c.lines) {
      const size_t found = log.find(line + "\n", at);
      ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << log;
      // The next line is searched for after this one, which enforces the listed order.
      at = found + line.size();
    }
    // The Base64 text of the accepted random must not appear anywhere in the log.
    EXPECT_EQ(log.find(good), std::string::npos) << "no random is traced";
  }
}

}  // namespace
