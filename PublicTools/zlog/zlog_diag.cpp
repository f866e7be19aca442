// zlog_diag.cpp: appends the backend's own diagnostics to the files named by
// ZLOG_PROFILE_ERROR and ZLOG_PROFILE_DEBUG.
#include "zlog_diag.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace zlog_impl {
namespace {

// Shared by both channels: the mutex guards the two paths and the loaded flag, so a reload by
// ReloadDiagnosticsTargets cannot change a path while Diag is reading it.
struct Targets {
  std::mutex mutex;
  bool loaded = false;
  std::string error_path;
  std::string debug_path;
};

Targets &GetTargets() {
  // A function-local static is initialised once, on the first call, even when several threads call
  // at the same time.
  static Targets *targets = new Targets;  // never destroyed: used until the process ends
  return *targets;
}

// The caller must hold t->mutex. An unset variable becomes an empty path, and Diag treats an empty
// path as a silent channel.
void LoadLocked(Targets *t) {
  const char *error = getenv("ZLOG_PROFILE_ERROR");
  const char *debug = getenv("ZLOG_PROFILE_DEBUG");
  t->error_path = error != nullptr ? error : "";
  t->debug_path = debug != nullptr ? debug : "";
  t->loaded = true;
}

const char *BaseName(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

void ReloadDiagnosticsTargets() {
  Targets &t = GetTargets();
  std::lock_guard<std::mutex> guard(t.mutex);
  LoadLocked(&t);
}

void Diag(DiagLevel level, const char *src_file, int src_line, const char *format, ...) {
  Targets &t = GetTargets();
  std::lock_guard<std::mutex> guard(t.mutex);
  if (!t.loaded) LoadLocked(&t);
  const std::string &path = level == DiagLevel::kDebug ? t.debug_path : t.error_path;
  if (path.empty()) return;

  const char *name = level == DiagLevel::kDebug ? "DEBUG" : level == DiagLevel::kWarn ? "WARN " : "ERROR";
  struct timeval now {};
  gettimeofday(&now, nullptr);
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  // If strftime fails, the stamp is left empty rather than holding undefined bytes.
  if (strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &local) == 0) stamp[0] = '\0';

  char text[2048];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n < 0) text[0] = '\0';

  char line[2400];
  n = snprintf(line, sizeof(line), "%s %s (%ld:%s:%d) %s\n", stamp, name, static_cast<long>(getpid()),
               BaseName(src_file), src_line, text);
  if (n < 0) return;
  // snprintf returns the untruncated length, so it is clamped to the buffer (at most 2399 bytes),
  // and the last byte is forced to '\n' so a cut-off message still ends its line.
  size_t len = static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1;
  if (len > 0 && line[len - 1] != '\n') line[len - 1] = '\n';

  // The file is opened and closed for each message, so no descriptor is kept and a path changed by
  // a reload takes effect on the next message.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line, len);
  (void)ignored;
  close(fd);
}

}  // namespace zlog_impl
