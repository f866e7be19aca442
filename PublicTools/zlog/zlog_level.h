// zlog_level.h: the table of level numbers 0..255, their names and syslog levels.
#ifndef ZLOG_LEVEL_H
#define ZLOG_LEVEL_H

#include <array>
#include <string>
#include <string_view>

namespace zlog_impl {

constexpr int kLevelCount = 256;
constexpr int kLevelAll = 0;       // the "*" selector
constexpr int kLevelUnknown = 254; // printed for numbers that have no name
constexpr int kLevelNone = 255;    // the "!" entry

struct LevelInfo {
  bool defined = false;
  std::string upper;
  std::string lower;
  int syslog_level = 0;
};

class LevelTable {
 public:
  // Starts with DEBUG 20, INFO 40, NOTICE 60, WARN 80, ERROR 100, FATAL 120 and the internal
  // entries "*" 0, UNKNOWN 254, "!" 255.
  LevelTable();

  // Get returns the entry of number, or the UNKNOWN entry when number has no name.
  const LevelInfo &Get(int number) const;
  // Define names number (replacing an earlier name of that number).
  void Define(int number, std::string_view name, int syslog_level);
  // Find returns the lowest number named name (case-insensitive), or -1.
  int Find(std::string_view name) const;

 private:
  std::array<LevelInfo, kLevelCount> levels_;
};

// EqualsIgnoreCase compares two names without regard to letter case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// SyslogLevelFromName maps "LOG_EMERG".."LOG_DEBUG" (case-insensitive) to its value, or -1.
int SyslogLevelFromName(std::string_view name);

}  // namespace zlog_impl

#endif  // ZLOG_LEVEL_H
