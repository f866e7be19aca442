// Toolkit start-up and shut-down: the three states, the installed callbacks and mutexes, the
// library's state after a shut-down, and the locking callback itself.
#include "DURuriveInit.h"
#include "RSADataEncryption.h"
#include "th_lock.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "log_capture.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every test starts from a shut-down toolkit and leaves it as it found it.
class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    was_started_ = g_InitState == DURURIVE_STATE_STARTED;
    ASSERT_EQ(DURuriveUninitialize(), VESK_OK);
    ASSERT_EQ(g_InitState, DURURIVE_STATE_NOT_STARTED);
  }
  void TearDown() override {
    g_InitState = DURURIVE_STATE_STARTED;
    DURuriveUninitialize();
    if (was_started_) DURuriveInitialize();
  }

  static void ExpectStarted() {
    EXPECT_EQ(g_InitState, DURURIVE_STATE_STARTED);
    EXPECT_GE(GetThreadLockCount(), 1);
    EXPECT_EQ(GetInstalledLockingCallback(), &pthreads_locking_callback);
    EXPECT_EQ(GetInstalledIdCallback(), &pthreads_thread_id);
  }

  bool was_started_ = false;
};

TEST_F(StartUp, StartStopAndStartAgain) {
  LogCapture log;
  const std::string kLine = "DURuriveInitialize success!";

  ASSERT_EQ(DURuriveInitialize(), VESK_OK);
  ExpectStarted();
  // A second start-up does nothing at all.
  EXPECT_EQ(DURuriveInitialize(), VESK_OK);
  ExpectStarted();
  if (log.ok()) {
    EXPECT_EQ(Count(log.Text(), kLine), 1u) << log.Text();
  }

  // One shut-down is enough: there is no count.
  ASSERT_EQ(DURuriveUninitialize(), VESK_OK);
  EXPECT_EQ(g_InitState, DURURIVE_STATE_NOT_STARTED);
  EXPECT_EQ(GetThreadLockCount(), 0);
  EXPECT_EQ(GetInstalledLockingCallback(), nullptr);
  EXPECT_EQ(GetInstalledIdCallback(), &pthreads_thread_id);  // stays installed
  EXPECT_EQ(DURuriveUninitialize(), VESK_OK);

  ASSERT_EQ(DURuriveInitialize(), VESK_OK);
  ExpectStarted();
  if (log.ok()) {
    EXPECT_EQ(Count(log.Text(), kLine), 2u) << log.Text();
  }
}

TEST_F(StartUp, StatesOtherThanTheNormalOnes) {
  struct Case {
    const char* name;
    uint32_t state;
    VESK_RESULT (*operation)();
    VESK_RESULT result;
  };
  const Case cases[] = {
      {"start-up while starting", DURURIVE_STATE_STARTING, DURuriveInitialize, VESK_OK},
      {"shut-down while starting", DURURIVE_STATE_STARTING, DURuriveUninitialize, VESK_ERR_FAILED},
      {"start-up in an unknown state", 7, DURuriveInitialize, VESK_ERR_FAILED},
      {"shut-down in an unknown state", 7, DURuriveUninitialize, VESK_ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // From a started toolkit, so that "does nothing" is visible in the mutexes and callbacks.
    ASSERT_EQ(DURuriveInitialize(), VESK_OK);
    const int locks = GetThreadLockCount();
    g_InitState = c.state;
    EXPECT_EQ(c.operation(), c.result);
    EXPECT_EQ(g_InitState, c.state);
    EXPECT_EQ(GetThreadLockCount(), locks);
    EXPECT_EQ(GetInstalledLockingCallback(), &pthreads_locking_callback);
    g_InitState = DURURIVE_STATE_STARTED;
    ASSERT_EQ(DURuriveUninitialize(), VESK_OK);
  }
}

bool Sha256Works() {
  unsigned char md[32];
  unsigned int n = 0;
  const bool ok = EVP_Digest("abc", 3, md, &n, EVP_sha256(), nullptr) == 1 && n == 32;
  ERR_clear_error();
  return ok;
}

bool Rc4Works() {
  unsigned char key[16] = {1}, data[5] = {2};
  unsigned char* out = nullptr;
  int out_size = 0;
  const bool ok = SymEncrypt(5, nullptr, key, 16, data, 5, &out, &out_size) == VESK_OK;
  delete[] out;
  ERR_clear_error();
  return ok;
}

TEST_F(StartUp, TheLibraryKeepsWorkingAfterShutDown) {
  // Run alone (as the test runner does), the start-up is the process's first library call: the
  // library then loads no provider by itself any more, and a shut-down that unloaded every
  // provider would leave it unable to digest anything.
  ASSERT_EQ(DURuriveInitialize(), VESK_OK);
  EXPECT_TRUE(Sha256Works());
  EXPECT_TRUE(Rc4Works());
  ASSERT_EQ(DURuriveUninitialize(), VESK_OK);
  EXPECT_TRUE(Sha256Works());
  ASSERT_EQ(DURuriveInitialize(), VESK_OK);
  EXPECT_TRUE(Sha256Works());
  EXPECT_TRUE(Rc4Works());
}

TEST_F(StartUp, LockingCallbackExcludesOtherThreads) {
  ASSERT_EQ(DURuriveInitialize(), VESK_OK);
  pthreads_locking_callback(CRYPTO_LOCK | CRYPTO_WRITE, 0, nullptr, 0);
  std::atomic<bool> entered{false};
  unsigned long other_id = 0;
  std::thread other([&] {
    other_id = pthreads_thread_id();
    pthreads_locking_callback(CRYPTO_LOCK | CRYPTO_READ, 0, nullptr, 0);
    entered = true;
    pthreads_locking_callback(CRYPTO_UNLOCK | CRYPTO_READ, 0, nullptr, 0);
  });
  usleep(50 * 1000);
  EXPECT_FALSE(entered);
  pthreads_locking_callback(CRYPTO_UNLOCK | CRYPTO_WRITE, 0, nullptr, 0);
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(pthreads_thread_id(), static_cast<unsigned long>(pthread_self()));
  EXPECT_NE(other_id, pthreads_thread_id());

  // Lock numbers outside the array are ignored.
  pthreads_locking_callback(CRYPTO_LOCK, GetThreadLockCount(), nullptr, 0);
  pthreads_locking_callback(CRYPTO_LOCK, -1, nullptr, 0);
  ASSERT_EQ(DURuriveUninitialize(), VESK_OK);
  pthreads_locking_callback(CRYPTO_LOCK, 0, nullptr, 0);  // no mutexes at all
}

}  // namespace
