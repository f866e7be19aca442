// Timers on the main run loop: firing times on the manual clock, invalidation (also from
// inside the timer's own callback) and release of what the callback holds.
#include "platform/run_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { RunLoop::main().reset(); }
  void TearDown() override { RunLoop::main().reset(); }
  RunLoop &loop() { return RunLoop::main(); }
};

class Probe : public Object {
 public:
  explicit Probe(int *deaths) : deaths_(deaths) {}
  ~Probe() override { ++*deaths_; }
  int fired = 0;

 private:
  int *deaths_;
};

TEST_F(RunLoopTest, RepeatingTimerFiresEveryIntervalOfManualTime) {
  int fired = 0;
  Ref<Timer> timer = Timer::create(0.5, true, [&](Timer &) { ++fired; });
  loop().addTimer(timer);
  const struct {
    double advance;
    int totalFired;
  } steps[] = {{0.375, 0}, {0.125, 1}, {0.25, 1}, {0.25, 2}, {1.0, 4}, {0.0, 4}};
  double now = 0;
  for (const auto &step : steps) {
    loop().runFor(step.advance);
    now += step.advance;
    EXPECT_EQ(fired, step.totalFired) << "at t=" << now;
  }
  EXPECT_DOUBLE_EQ(loop().now(), now);
  EXPECT_EQ(loop().timerCount(), 1u);

  timer->invalidate();
  loop().runFor(5);
  EXPECT_EQ(fired, 4);
  EXPECT_EQ(loop().timerCount(), 0u);
  loop().addTimer(timer);  // an invalidated timer cannot be scheduled again
  EXPECT_EQ(loop().timerCount(), 0u);
}

TEST_F(RunLoopTest, TimersFireInTimeOrderAndSeeTheirFiringTime) {
  std::vector<std::pair<std::string, double>> log;
  auto logAs = [&](const char *name) {
    return [&log, name](Timer &) { log.emplace_back(name, RunLoop::main().now()); };
  };
  Ref<Timer> slow = Timer::create(0.5, true, logAs("slow"));
  Ref<Timer> fast = Timer::create(0.3, true, logAs("fast"));
  Ref<Timer> once = Timer::create(0.4, false, logAs("once"));
  loop().addTimer(slow);
  loop().addTimer(fast);
  loop().addTimer(once);
  loop().runFor(1.0);
  const std::vector<std::pair<std::string, double>> expected = {
      {"fast", 0.3}, {"once", 0.4}, {"slow", 0.5}, {"fast", 0.6}, {"fast", 0.9}, {"slow", 1.0}};
  ASSERT_EQ(log.size(), expected.size());
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].first, expected[i].first) << i;
    EXPECT_NEAR(log[i].second, expected[i].second, 1e-9) << i;
  }
  EXPECT_FALSE(once->isValid());
  EXPECT_EQ(loop().timerCount(), 2u);
}

TEST_F(RunLoopTest, InvalidateReleasesWhatTheCallbackHolds) {
  int deaths = 0;
  Ref<Probe> probe = makeRef<Probe>(&deaths);
  Ref<Timer> timer = Timer::create(0.5, true, [held = probe](Timer &) { ++held->fired; });
  loop().addTimer(timer);
  EXPECT_EQ(probe->retainCount(), 2u);
  loop().runFor(0.5);
  EXPECT_EQ(probe->fired, 1);
  timer->invalidate();
  EXPECT_EQ(probe->retainCount(), 1u);
  probe.reset();
  EXPECT_EQ(deaths, 1);
}

// The object that owns the timer stops it from inside the timer's callback and is thereby
// released for the last time; it must stay alive until the callback returns.
TEST_F(RunLoopTest, CallbackMayInvalidateItsOwnTimerWhileHoldingTheLastReference) {
  int deaths = 0;
  {
    Ref<Probe> probe = makeRef<Probe>(&deaths);
    Ref<Timer> timer = Timer::create(0.5, true, [held = probe](Timer &self) {
      self.invalidate();
      ++held->fired;  // still alive: the run loop keeps the callback until it returns
    });
    loop().addTimer(timer);
  }
  EXPECT_EQ(deaths, 0);
  loop().runFor(2);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(loop().timerCount(), 0u);
}

TEST_F(RunLoopTest, TimerAddedFromACallbackCountsFromTheFiringTime) {
  std::vector<double> innerFired;
  Ref<Timer> inner =
      Timer::create(0.25, false, [&](Timer &) { innerFired.push_back(RunLoop::main().now()); });
  Ref<Timer> outer = Timer::create(0.5, false, [&](Timer &) { RunLoop::main().addTimer(inner); });
  loop().addTimer(outer);
  loop().runFor(1.0);
  ASSERT_EQ(innerFired.size(), 1u);
  EXPECT_NEAR(innerFired[0], 0.75, 1e-9);
}

TEST_F(RunLoopTest, RealClockFiresWhileSleeping) {
  loop().useRealClock(true);
  int fired = 0;
  Ref<Timer> timer = Timer::create(0.02, true, [&](Timer &) { ++fired; });
  loop().addTimer(timer);
  const double start = loop().now();
  loop().runFor(0.1);
  EXPECT_GE(loop().now() - start, 0.1);
  // Five firings are due; a slow machine skips missed ones rather than catching up.
  EXPECT_GE(fired, 1);
  EXPECT_LE(fired, 5);
  timer->invalidate();
}

}  // namespace
}  // namespace platform
