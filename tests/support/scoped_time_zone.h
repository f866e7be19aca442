// ScopedTimeZone: sets the process's local time zone (TZ) for a test's duration and restores
// the previous value, or its absence, when it goes.
#ifndef VESK_TESTS_SCOPED_TIME_ZONE_H
#define VESK_TESTS_SCOPED_TIME_ZONE_H

#include <stdlib.h>
#include <time.h>

#include <string>

namespace vesk_test {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char *zone) {
    const char *old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone &) = delete;
  ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace vesk_test

#endif  // VESK_TESTS_SCOPED_TIME_ZONE_H
