// Every comparison in this program is with OpenSSL's own SM2: no SM2 key method of ours may be
// registered in its process (the toolkit's start-up would register one).
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

class LibrarySm2Untouched : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(nullptr, EVP_PKEY_meth_find(EVP_PKEY_SM2)); }
  void TearDown() override { EXPECT_EQ(nullptr, EVP_PKEY_meth_find(EVP_PKEY_SM2)); }
};

const ::testing::Environment *const kLibrarySm2Untouched =
    ::testing::AddGlobalTestEnvironment(new LibrarySm2Untouched);

TEST(LibrarySm2, NoKeyMethodOfOursIsRegistered) {
  EXPECT_EQ(nullptr, EVP_PKEY_meth_find(EVP_PKEY_SM2));
}

}  // namespace
