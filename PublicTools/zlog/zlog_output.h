// zlog_output.h: where rendered records go: files (fixed or per-record paths, optionally
// synchronous and size-rotated), standard output and error, syslog and pipes.
#ifndef ZLOG_OUTPUT_H
#define ZLOG_OUTPUT_H

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "zlog_format.h"

namespace zlog_impl {

class Output {
 public:
  virtual ~Output() = default;
  // Write sends one complete record with one write; failures go to the diagnostics only.
  virtual void Write(RecordContext *ctx, std::string_view record) = 0;
};

// The lock that serialises rotations: a mutex inside the process and a write lock on a
// file across processes. A rotation that cannot take both is skipped.
struct RotateLock {
  std::string path;
  std::mutex mutex;
};

// CreateRotateLockFile creates the lock file at start-up with mode 0666 less the umask (an
// existing file is left as it is). A file that cannot be opened is reported, not fatal: each
// rotation tries again and is skipped while it fails.
void CreateRotateLockFile(const RotateLock &lock);

struct RotationSettings {
  size_t max_size = 0;   // 0: never rotate
  size_t max_count = 0;  // archives to keep; 0: all
  bool has_archive = false;
  Pattern archive_prefix;  // archive path before "#[width](r|s)"
  Pattern archive_suffix;  // and after it
  bool sequence = false;   // "#s": new archive gets the next number; "#r": rolling
  size_t width = 0;
};

struct FileSettings {
  bool sync = false;  // opened with O_SYNC
  mode_t perms = 0600;
  size_t fsync_period = 0;
};

std::unique_ptr<Output> MakeStreamOutput(int fd);
std::unique_ptr<Output> MakeSyslogOutput(int facility);
// MakePipeOutput starts command with popen; nullptr when that fails.
std::unique_ptr<Output> MakePipeOutput(const std::string &command);
// MakeStaticFileOutput opens path now (creating it); nullptr when it cannot be opened.
std::unique_ptr<Output> MakeStaticFileOutput(const std::string &path, const FileSettings &settings,
                                             RotationSettings rotation, RotateLock *lock);
// MakeDynamicFileOutput renders path for every record and opens the file then.
std::unique_ptr<Output> MakeDynamicFileOutput(Pattern path, const FileSettings &settings,
                                              RotationSettings rotation, RotateLock *lock);

}  // namespace zlog_impl

#endif  // ZLOG_OUTPUT_H
