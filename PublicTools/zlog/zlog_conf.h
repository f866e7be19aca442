// zlog_conf.h: the configuration file: [global] settings, [levels], named [formats] and
// [rules], read into a Config that owns every format and output.
#ifndef ZLOG_CONF_H
#define ZLOG_CONF_H

#include <sys/types.h>

#include <bitset>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zlog_format.h"
#include "zlog_level.h"
#include "zlog_output.h"

namespace zlog_impl {

constexpr size_t kMaxConfigLine = 4096;

struct Rule {
  enum class Match { kAll, kExact, kPrefix, kOrphan };
  std::string selector;  // the category part of the selector
  Match match = Match::kExact;
  std::bitset<kLevelCount> levels;  // the record levels the rule takes
  const Pattern *format = nullptr;
  std::unique_ptr<Output> output;

  // Selects: does the selector name this category? (Orphan rules are decided by the caller.)
  bool Selects(std::string_view category) const;
};

struct NamedFormat {
  std::string name;
  Pattern pattern;
};

struct Config {
  std::string path;  // the configuration file; empty for the built-in configuration
  bool strict = true;
  size_t buffer_min = 1024;
  size_t buffer_max = size_t{2} * 1024 * 1024;  // 0: no limit
  std::string rotate_lock_path;
  mode_t file_perms = 0600;
  size_t fsync_period = 0;
  bool uses_syslog = false;
  bool uses_rotation = false;  // a file output rotates by size
  std::string default_format_text = "%d %V [%p:%F:%L] %m%n";
  LevelTable levels;
  std::vector<std::unique_ptr<NamedFormat>> formats;
  Pattern default_format;
  std::unique_ptr<RotateLock> rotate_lock;
  std::vector<std::unique_ptr<Rule>> rules;  // last: outputs refer to the lock and formats
};

// LoadConfigFile reads path into conf; false (with diagnostics) when the file cannot be read
// or the configuration is not acceptable.
[[nodiscard]] bool LoadConfigFile(const std::string &path, Config *conf);
// LoadBuiltinConfig: the default format and one rule "*.* >stdout".
[[nodiscard]] bool LoadBuiltinConfig(Config *conf);

// ParseByteSize reads "N", "NK", "NKB", ... (K/M/G = 10^3.., KB/MB/GB = 2^10..); N <= 0 is 0.
[[nodiscard]] bool ParseByteSize(std::string_view text, size_t *out);

}  // namespace zlog_impl

#endif  // ZLOG_CONF_H
