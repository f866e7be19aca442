// Timers on the main run loop. The run loop's clock is manual by default: time stands still
// until runFor advances it, firing the timers that fall due on the way, in time order. The
// host can switch to the real clock, where runFor sleeps until each timer falls due.
// Single-threaded: timers are added, fired and invalidated on the plug-in thread.
#ifndef VESK_PLATFORM_RUN_LOOP_H
#define VESK_PLATFORM_RUN_LOOP_H

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/object.h"

namespace platform {

class Timer : public Object {
 public:
  using Callback = std::function<void(Timer &)>;

  // A timer that calls callback every interval seconds (repeating) or once. The callback,
  // and whatever it holds, is kept until the timer is invalidated (a one-shot timer
  // invalidates itself after firing). Intervals below 0.1 ms are raised to 0.1 ms.
  static Ref<Timer> create(double interval, bool repeats, Callback callback);

  // invalidate stops the timer for good and releases its callback. The run loop drops it.
  void invalidate();
  bool isValid() const { return valid_; }
  double interval() const { return interval_; }
  bool repeats() const { return repeats_; }
  // The run-loop time of the next firing (meaningful once the timer is scheduled).
  double fireDate() const { return fireDate_; }

 private:
  friend class RunLoop;
  Timer(double interval, bool repeats, Callback callback);
  void fire();

  double interval_;
  bool repeats_;
  Callback callback_;
  bool valid_ = true;
  bool scheduled_ = false;
  double fireDate_ = 0;
};

class RunLoop {
 public:
  // The main run loop, where the plug-in's timers run.
  static RunLoop &main();

  // addTimer schedules a valid timer to fire first at now() + its interval; the run loop
  // holds a reference until the timer is invalidated. A timer is scheduled at most once.
  void addTimer(const Ref<Timer> &timer);

  // Seconds since the clock started (manual: the sum of runFor durations).
  double now() const;
  // runFor lets seconds pass: fires every timer falling due up to now() + seconds, in the
  // order of their fire dates (a repeating timer as often as it falls due). On the real
  // clock it sleeps meanwhile; a repeating timer that fell behind skips the missed firings.
  void runFor(double seconds);
  // Valid scheduled timers.
  size_t timerCount() const;

  void useRealClock(bool real);
  bool usesRealClock() const { return realClock_; }
  // reset invalidates every scheduled timer and returns to the manual clock at time 0.
  void reset();

 private:
  RunLoop() = default;
  Timer *nextDue(double limit) const;
  void purge();

  std::vector<Ref<Timer>> timers_;
  bool realClock_ = false;
  double manualNow_ = 0;
  double realStart_ = 0;
};

}  // namespace platform

#endif  // VESK_PLATFORM_RUN_LOOP_H
