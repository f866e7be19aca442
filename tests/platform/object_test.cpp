// Reference counting: Ref retains and releases, the last release deletes.
#include "platform/object.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Counts its own destruction through a counter the test owns, so the test can see exactly which
// release deletes it.
class Probe : public Object {
 public:
  explicit Probe(int *deaths) : deaths_(deaths) {}
  ~Probe() override { ++*deaths_; }

 private:
  int *deaths_;
};

TEST(ObjectTest, RefsShareOneObjectUntilTheLastGoes) {
  int deaths = 0;
  {
    Ref<Probe> first = makeRef<Probe>(&deaths);
    EXPECT_EQ(first->retainCount(), 1u);
    Ref<Probe> copy = first;
    EXPECT_EQ(first->retainCount(), 2u);
    Ref<Probe> moved = std::move(copy);
    // Moving leaves the source empty and takes its reference over without retaining, so the count
    // stays at 2.
    EXPECT_FALSE(copy);
    EXPECT_EQ(first->retainCount(), 2u);
    // Converting to a base-class Ref retains the same object, so the count reaches 3.
    Ref<Object> base = first;
    EXPECT_EQ(first->retainCount(), 3u);
    first.reset();
    moved = nullptr;
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(base->retainCount(), 1u);
  }
  EXPECT_EQ(deaths, 1);

  Probe *raw = new Probe(&deaths);  // created with one reference
  raw->retain();
  { Ref<Probe> adopted = Ref<Probe>::adopt(raw); }
  EXPECT_EQ(deaths, 1);
  raw->release();
  EXPECT_EQ(deaths, 2);
}

}  // namespace
}  // namespace platform
