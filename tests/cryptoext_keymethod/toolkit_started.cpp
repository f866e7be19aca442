// Every test of this program runs with the toolkit started, as the programs that use the key
// method do: the start-up registers it.
#include <gtest/gtest.h>

#include "DURuriveInit.h"

namespace {

class ToolkitStarted : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(VESK_OK, DURuriveInitialize()); }
};

const ::testing::Environment *const kToolkitStarted =
    ::testing::AddGlobalTestEnvironment(new ToolkitStarted);

}  // namespace
