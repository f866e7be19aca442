#include "platform/run_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace platform {

namespace {

constexpr double kMinimumInterval = 0.0001;

double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Timer::Timer(double interval, bool repeats, Callback callback)
    : interval_(std::isfinite(interval) && interval > kMinimumInterval ? interval
                                                                       : kMinimumInterval),
      repeats_(repeats),
      callback_(std::move(callback)) {}

Ref<Timer> Timer::create(double interval, bool repeats, Callback callback) {
  return Ref<Timer>::adopt(new Timer(interval, repeats, std::move(callback)));
}

void Timer::invalidate() {
  valid_ = false;
  // Move out first: destroying the callback may end objects that invalidate timers again.
  Callback dropped = std::move(callback_);
  callback_ = nullptr;
}

void Timer::fire() {
  if (!valid_) return;
  // Keep the timer and a copy of the callback (with what it holds) alive for the call, even
  // when the callback invalidates this timer.
  Ref<Timer> keep(this);
  Callback callback = callback_;
  if (!repeats_) invalidate();
  if (callback) callback(*this);
}

RunLoop &RunLoop::main() {
  // Never destroyed: timers still scheduled at exit keep what they hold.
  static RunLoop *loop = new RunLoop;
  return *loop;
}

void RunLoop::addTimer(const Ref<Timer> &timer) {
  if (!timer || !timer->isValid() || timer->scheduled_) return;
  timer->scheduled_ = true;
  timer->fireDate_ = now() + timer->interval();
  timers_.push_back(timer);
}

double RunLoop::now() const { return realClock_ ? steadySeconds() - realStart_ : manualNow_; }

Timer *RunLoop::nextDue(double limit) const {
  Timer *next = nullptr;
  for (const Ref<Timer> &t : timers_)
    if (t->isValid() && t->fireDate() <= limit && (!next || t->fireDate() < next->fireDate()))
      next = t.get();
  return next;
}

void RunLoop::purge() {
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [](const Ref<Timer> &t) { return !t->isValid(); }),
                timers_.end());
}

void RunLoop::runFor(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const double end = now() + seconds;
  for (;;) {
    Ref<Timer> due(nextDue(end));
    if (!due) break;
    if (realClock_) {
      const double wait = due->fireDate() - now();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    } else {
      manualNow_ = std::max(manualNow_, due->fireDate());
    }
    double next = due->fireDate() + due->interval();
    if (realClock_ && next <= now())  // fell behind: skip the missed firings
      next += std::ceil((now() - next) / due->interval()) * due->interval();
    due->fireDate_ = next;
    due->fire();
    purge();
  }
  if (realClock_) {
    const double wait = end - now();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  } else {
    manualNow_ = std::max(manualNow_, end);
  }
  purge();
}

size_t RunLoop::timerCount() const {
  return static_cast<size_t>(std::count_if(timers_.begin(), timers_.end(),
                                           [](const Ref<Timer> &t) { return t->isValid(); }));
}

void RunLoop::useRealClock(bool real) {
  if (real == realClock_) return;
  // Keep the timers' distance to their fire dates across the switch.
  const double before = now();
  realClock_ = real;
  if (real)
    realStart_ = steadySeconds() - before;
  else
    manualNow_ = before;
}

void RunLoop::reset() {
  std::vector<Ref<Timer>> timers;
  timers.swap(timers_);
  for (const Ref<Timer> &t : timers) t->invalidate();
  realClock_ = false;
  manualNow_ = 0;
}

}  // namespace platform
