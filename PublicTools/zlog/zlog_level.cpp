// zlog_level.cpp: the level table.
#include "zlog_level.h"

#include <syslog.h>

#include <cctype>

namespace zlog_impl {

// Sizes are compared first, so "WARN" and "WARNING" differ at once. Each byte goes through
// unsigned char before toupper, because a negative char value would be outside what toupper
// accepts.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Only these numbers are defined at first, so Get maps any other number, such as 30, to the
// UNKNOWN entry.
LevelTable::LevelTable() {
  Define(kLevelAll, "*", LOG_DEBUG);
  Define(20, "DEBUG", LOG_DEBUG);
  Define(40, "INFO", LOG_INFO);
  Define(60, "NOTICE", LOG_NOTICE);
  Define(80, "WARN", LOG_WARNING);
  Define(100, "ERROR", LOG_ERR);
  Define(120, "FATAL", LOG_ALERT);
  Define(kLevelUnknown, "UNKNOWN", LOG_ERR);
  Define(kLevelNone, "!", LOG_INFO);
}

const LevelInfo &LevelTable::Get(int number) const {
  // UNKNOWN is always defined by the constructor, so this fallback reference is valid for any
  // input, including negative numbers or 300.
  if (number < 0 || number >= kLevelCount || !levels_[number].defined) return levels_[kLevelUnknown];
  return levels_[number];
}

void LevelTable::Define(int number, std::string_view name, int syslog_level) {
  // number indexes levels_ directly, so callers must keep it within 0..kLevelCount-1.
  LevelInfo &info = levels_[number];
  info.defined = true;
  info.upper.clear();
  info.lower.clear();
  for (char c : name) {
    info.upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    info.lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  info.syslog_level = syslog_level;
}

int LevelTable::Find(std::string_view name) const {
  for (int i = 0; i < kLevelCount; ++i) {
    // The scan runs upward from 0, so the lowest number sharing a name wins. "warn" matches "WARN"
    // at 80.
    if (levels_[i].defined && EqualsIgnoreCase(levels_[i].upper, name)) return i;
  }
  return -1;
}

int SyslogLevelFromName(std::string_view name) {
  static const struct {
    const char *name;
    int value;
  } kNames[] = {{"LOG_EMERG", LOG_EMERG},     {"LOG_ALERT", LOG_ALERT},   {"LOG_CRIT", LOG_CRIT},
                {"LOG_ERR", LOG_ERR},         {"LOG_WARNING", LOG_WARNING}, {"LOG_NOTICE", LOG_NOTICE},
                {"LOG_INFO", LOG_INFO},       {"LOG_DEBUG", LOG_DEBUG}};
  // A linear, case-insensitive search of eight names. Because -1 is not a syslog level, callers
  // can tell "not found" apart.
  for (const auto &entry : kNames) {
    if (EqualsIgnoreCase(entry.name, name)) return entry.value;
  }
  return -1;
}

}  // namespace zlog_impl
