// zlog_output.cpp: the output kinds and size rotation.
#include "zlog_output.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "zlog_diag.h"

namespace zlog_impl {
namespace {

// WriteAll writes every byte, going on after short writes and interruptions.
[[nodiscard]] bool WriteAll(int fd, const char *data, size_t len) {
  // A short write leaves the rest for the next pass. With len 100 and n 60, the loop continues at
  // data+60 with len 40. EINTR retries without advancing.
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// WriteAllNoSigpipe is WriteAll for pipes and terminals: a reader that went away gives a
// write error instead of killing the process with SIGPIPE.
[[nodiscard]] bool WriteAllNoSigpipe(int fd, const char *data, size_t len) {
  // SIGPIPE is blocked only in this thread during the write, so a closed reader makes write fail
  // with EPIPE. Whether SIGPIPE was already pending is recorded before blocking, so that an
  // earlier signal is kept and not swallowed.
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  bool ok = WriteAll(fd, data, len);
  int saved = errno;
  // A SIGPIPE raised by this write stays pending while blocked. It is consumed here so that
  // restoring the mask does not deliver it.
  if (!ok && saved == EPIPE && !was_pending) {
    struct timespec zero {};
    // A zero timeout polls without waiting. Only EINTR repeats the call.
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  // errno is restored after the signal calls so that the caller's diagnostic reports the write's
  // own error.
  errno = saved;
  return ok;
}

// OpenLockFile opens (creating it if need be) the file that rotations lock. Readable and
// writable by everyone the umask allows, as zlog makes it: processes of other users that
// share a log directory lock the same file.
int OpenLockFile(const std::string &path) {
  int fd;
  do {
    // Mode 0666 is reduced by the umask and applies only on creation. O_CLOEXEC keeps the
    // descriptor out of children started by popen.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class StreamOutput : public Output {
 public:
  explicit StreamOutput(int fd) : fd_(fd) {}
  void Write(RecordContext *, std::string_view record) override {
    // One lock per output keeps records from different threads from interleaving when a write is
    // split into several.
    std::lock_guard<std::mutex> guard(mutex_);
    if (!WriteAllNoSigpipe(fd_, record.data(), record.size()))
      ZLOG_DIAG_ERROR("write to fd %d failed, errno[%d]", fd_, errno);
  }

 private:
  int fd_;
  std::mutex mutex_;
};

class SyslogOutput : public Output {
 public:
  explicit SyslogOutput(int facility) : facility_(facility) {}
  void Write(RecordContext *ctx, std::string_view record) override {
    // The copy provides a NUL-terminated string. Passing it through "%s" keeps percent signs in
    // the record from being read as conversions.
    std::string text(record);
    // The priority ORs the facility with the level's syslog level. Unnamed level numbers get
    // UNKNOWN's LOG_ERR.
    syslog(facility_ | ctx->levels->Get(ctx->level).syslog_level, "%s", text.c_str());
  }

 private:
  int facility_;
};

class PipeOutput : public Output {
 public:
  explicit PipeOutput(FILE *pipe) : pipe_(pipe) {}
  // pclose closes the pipe and waits for the command to exit.
  ~PipeOutput() override { pclose(pipe_); }
  void Write(RecordContext *, std::string_view record) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Writing to the descriptor bypasses the stdio buffer of pipe_, so each record leaves at once.
    if (!WriteAllNoSigpipe(fileno(pipe_), record.data(), record.size()))
      ZLOG_DIAG_ERROR("write to pipe failed, errno[%d]", errno);
  }

 private:
  FILE *pipe_;
  std::mutex mutex_;
};

// Archive names are <dir>/<prefix><number><suffix>.
struct ArchiveNames {
  std::string dir;     // "" for the current directory
  std::string prefix;  // file-name part before the number
  std::string suffix;
  size_t width = 0;

  // Example: with width 3, dir "logs", prefix "app.log." and number 7, this gives
  // "logs/app.log.007". Width 0 means no padding, and a dir that already ends in '/' gets no
  // second slash.
  std::string Name(unsigned long number) const {
    char digits[32];
    snprintf(digits, sizeof(digits), "%0*lu", static_cast<int>(width), number);
    std::string name = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    return name + prefix + digits + suffix;
  }

  // Existing archive numbers, found by listing the directory.
  std::vector<unsigned long> Scan() const {
    // An unreadable directory yields an empty list. Rotation then proceeds as if no archives
    // exist.
    std::vector<unsigned long> found;
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return found;
    while (struct dirent *entry = readdir(d)) {
      std::string_view name(entry->d_name);
      // Requiring a strictly longer name guarantees at least one digit between prefix and suffix.
      if (name.size() <= prefix.size() + suffix.size()) continue;
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
      std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
      // At most 18 digits keeps the value below 10^18, which fits a 64-bit unsigned long. Leading
      // zeros are accepted whatever the width is.
      if (digits.size() > 18) continue;
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      found.push_back(std::stoul(std::string(digits)));
    }
    closedir(d);
    return found;
  }
};

// Examples: "a/b.log" gives "a" and "b.log", "/x" gives "/" and "x", and "x" gives "" and "x".
void SplitDir(const std::string &path, std::string *dir, std::string *name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir->clear();
    *name = path;
    return;
  }
  *dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  *name = path.substr(slash + 1);
}

class FileOutput : public Output {
 public:
  // lock must be non-null whenever rotation.max_size is nonzero, since MaybeRotate dereferences
  // it.
  FileOutput(std::string path, Pattern pattern, bool dynamic, const FileSettings &settings,
             RotationSettings rotation, RotateLock *lock)
      : path_(std::move(path)),
        pattern_(std::move(pattern)),
        dynamic_(dynamic),
        settings_(settings),
        rotation_(std::move(rotation)),
        lock_(lock) {}
  ~FileOutput() override {
    if (fd_ >= 0) close(fd_);
  }

  // OpenStatic opens the fixed file at start-up: a file that cannot be opened makes the rule
  // invalid. A rotated file is opened again for every record, since rotation renames it.
  bool OpenStatic() {
    int fd = OpenFile(path_);
    if (fd < 0) {
      ZLOG_DIAG_ERROR("open file [%s] failed, errno[%d]", path_.c_str(), errno);
      return false;
    }
    if (rotation_.max_size == 0) {
      fd_ = fd;
    } else {
      close(fd);
    }
    return true;
  }

  // A dynamic path is rendered before taking mutex_, so this output's lock is not held while
  // rendering.
  void Write(RecordContext *ctx, std::string_view record) override {
    std::string rendered;
    const std::string *path = &path_;
    if (dynamic_) {
      pattern_.Render(ctx, &rendered);
      if (rendered.empty() || rendered.size() >= PATH_MAX) {
        ZLOG_DIAG_ERROR("rendered file path of %zu bytes is unusable", rendered.size());
        return;
      }
      path = &rendered;
    }

    // mutex_ stays held through MaybeRotate. The output's writes therefore wait while it rotates.
    std::lock_guard<std::mutex> guard(mutex_);
    // fd_ is kept open only for a fixed path without rotation. Every other case opens, writes and
    // closes per record.
    if (fd_ >= 0) {
      if (!WriteAll(fd_, record.data(), record.size()))
        ZLOG_DIAG_ERROR("write to [%s] failed, errno[%d]", path->c_str(), errno);
      MaybeFsync(fd_);
      return;
    }
    int fd = OpenFile(*path);
    if (fd < 0) {
      ZLOG_DIAG_ERROR("open file [%s] failed, errno[%d]", path->c_str(), errno);
      return;
    }
    if (!WriteAll(fd, record.data(), record.size()))
      ZLOG_DIAG_ERROR("write to [%s] failed, errno[%d]", path->c_str(), errno);
    MaybeFsync(fd);
    close(fd);
    // The size check runs after the write, so the record that reaches the limit still lands in the
    // file that becomes the archive.
    if (rotation_.max_size != 0) MaybeRotate(*path, record.size(), ctx);
  }

 private:
  int OpenFile(const std::string &path) const {
    // With O_APPEND, each write goes to the current end of the file even when another process has
    // appended meanwhile. perms applies only when the file is created.
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (settings_.sync ? O_SYNC : 0);
    int fd;
    do {
      fd = open(path.c_str(), flags, settings_.perms);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  void MaybeFsync(int fd) {
    if (settings_.fsync_period == 0) return;
    // Example: with period 3, writes 1 and 2 return here and the third calls fsync and resets the
    // count. For a dynamic path the count spans all rendered files.
    if (++writes_since_fsync_ < settings_.fsync_period) return;
    writes_since_fsync_ = 0;
    if (fsync(fd) != 0) ZLOG_DIAG_WARN("fsync failed, errno[%d]", errno);
  }

  // A failed stat counts as too small, so a missing file is never rotated. Example: with max 1000,
  // a 900-byte file and a 100-byte record, 1000 <= 1000 keeps the file, while a 901-byte file
  // rotates.
  static bool TooSmallToRotate(const std::string &path, size_t record_len, size_t max_size) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return true;
    return static_cast<unsigned long long>(st.st_size) + record_len <= max_size;
  }

  // MaybeRotate: once the file plus one more record of this length would pass the size
  // limit, the file becomes an archive and a fresh one starts with the next record.
  void MaybeRotate(const std::string &path, size_t record_len, RecordContext *ctx) {
    // A record longer than the limit alone would make every later write rotate.
    if (record_len > rotation_.max_size) return;
    if (TooSmallToRotate(path, record_len, rotation_.max_size)) return;

    // try_to_lock makes a second thread skip rotation instead of waiting. The first thread's
    // rotation already empties the file.
    std::unique_lock<std::mutex> in_process(lock_->mutex, std::try_to_lock);
    if (!in_process.owns_lock()) return;
    int lock_fd = OpenLockFile(lock_->path);
    if (lock_fd < 0) {
      ZLOG_DIAG_WARN("open lock file [%s] failed, errno[%d]; rotation skipped", lock_->path.c_str(), errno);
      return;
    }
    // F_SETLK never blocks, and l_len 0 locks the whole file.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(lock_fd, F_SETLK, &fl) != 0) {
      ZLOG_DIAG_WARN("lock file [%s] busy; rotation skipped", lock_->path.c_str());
      close(lock_fd);
      return;
    }
    // The size is checked again under both locks because another process may have just rotated,
    // leaving a fresh small file.
    if (!TooSmallToRotate(path, record_len, rotation_.max_size)) Rotate(path, ctx);
    fl.l_type = F_UNLCK;
    fcntl(lock_fd, F_SETLK, &fl);
    close(lock_fd);
  }

  void Rotate(const std::string &path, RecordContext *ctx) {
    ArchiveNames names;
    bool sequence = false;
    // Without an archive pattern, archives sit beside the file as "<name>.N" with no padding.
    if (!rotation_.has_archive) {
      std::string base;
      SplitDir(path, &names.dir, &base);
      names.prefix = base + ".";
    } else {
      std::string prefix, suffix;
      rotation_.archive_prefix.Render(ctx, &prefix);
      rotation_.archive_suffix.Render(ctx, &suffix);
      // The suffix may not hold '/' because Scan lists only the directory taken from the prefix.
      if (suffix.find('/') != std::string::npos) {
        ZLOG_DIAG_ERROR("archive number of [%s...%s] is not in the file name", prefix.c_str(), suffix.c_str());
        return;
      }
      SplitDir(prefix, &names.dir, &names.prefix);
      names.suffix = suffix;
      names.width = rotation_.width;
      sequence = rotation_.sequence;
    }

    std::vector<unsigned long> numbers = names.Scan();
    const size_t keep = rotation_.max_count;
    if (!sequence) {
      // Renaming from the highest number down means no archive is overwritten before it has moved.
      // Example: with keep 3 and archives 0, 1, 2, number 2 is deleted (2+1 >= 3), 1 becomes 2, 0
      // becomes 1, then the file becomes 0.
      std::sort(numbers.rbegin(), numbers.rend());
      for (unsigned long n : numbers) {
        if (keep != 0 && n + 1 >= keep) {
          unlink(names.Name(n).c_str());
        } else if (rename(names.Name(n).c_str(), names.Name(n + 1).c_str()) != 0) {
          ZLOG_DIAG_ERROR("rename [%s] failed, errno[%d]", names.Name(n).c_str(), errno);
        }
      }
      // When this rename fails, no new file is created. The record has already been written either
      // way.
      if (rename(path.c_str(), names.Name(0).c_str()) != 0) {
        ZLOG_DIAG_ERROR("rename [%s] to [%s] failed, errno[%d]", path.c_str(), names.Name(0).c_str(), errno);
        return;
      }
      StartLiveFile(path);
      return;
    }

    // Example: with existing archives 4 and 7, next is 8. Gaps are not filled.
    unsigned long next = numbers.empty() ? 0 : *std::max_element(numbers.begin(), numbers.end()) + 1;
    if (rename(path.c_str(), names.Name(next).c_str()) != 0) {
      ZLOG_DIAG_ERROR("rename [%s] to [%s] failed, errno[%d]", path.c_str(), names.Name(next).c_str(), errno);
      return;
    }
    StartLiveFile(path);
    numbers.push_back(next);
    if (keep == 0) return;
    std::sort(numbers.begin(), numbers.end());
    // The oldest numbers beyond keep are deleted. Example: with keep 2 and numbers 4, 7, 8, only 4
    // is removed.
    for (size_t i = 0; i + keep < numbers.size(); ++i) unlink(names.Name(numbers[i]).c_str());
  }

  // StartLiveFile creates the new, empty log file as soon as the old one became an archive,
  // for a rule with a fixed path, as zlog does: whoever watches the log finds the file at once.
  // A path with conversions (such as "%c.log") gets its file with its next record, as in zlog.
  void StartLiveFile(const std::string &path) const {
    if (dynamic_) return;
    // OpenFile uses O_CREAT with the configured perms, so the new file gets the same mode as a
    // first-created one.
    int fd = OpenFile(path);
    if (fd < 0) {
      ZLOG_DIAG_ERROR("create file [%s] after rotation failed, errno[%d]", path.c_str(), errno);
      return;
    }
    close(fd);
  }

  const std::string path_;
  const Pattern pattern_;
  const bool dynamic_;
  const FileSettings settings_;
  const RotationSettings rotation_;
  RotateLock *const lock_;
  // fd_ is -1 except for a fixed path without rotation, where OpenStatic keeps it open until
  // destruction.
  int fd_ = -1;
  std::mutex mutex_;
  // writes_since_fsync_ is read and changed only under mutex_.
  size_t writes_since_fsync_ = 0;
};

}  // namespace

void CreateRotateLockFile(const RotateLock &lock) {
  int fd = OpenLockFile(lock.path);
  if (fd < 0) {
    ZLOG_DIAG_WARN("open lock file [%s] failed, errno[%d]; rotations are skipped until it can be opened",
                   lock.path.c_str(), errno);
    return;
  }
  // Only the file's existence is wanted here. Each rotation opens it again itself.
  close(fd);
}

std::unique_ptr<Output> MakeStreamOutput(int fd) { return std::make_unique<StreamOutput>(fd); }

std::unique_ptr<Output> MakeSyslogOutput(int facility) { return std::make_unique<SyslogOutput>(facility); }

std::unique_ptr<Output> MakePipeOutput(const std::string &command) {
  // "w" gives the output the command's standard input, and "e" sets close-on-exec on the pipe
  // descriptor.
  FILE *pipe = popen(command.c_str(), "we");
  if (pipe == nullptr) {
    ZLOG_DIAG_ERROR("popen [%s] failed, errno[%d]", command.c_str(), errno);
    return nullptr;
  }
  return std::make_unique<PipeOutput>(pipe);
}

std::unique_ptr<Output> MakeStaticFileOutput(const std::string &path, const FileSettings &settings,
                                             RotationSettings rotation, RotateLock *lock) {
  // A fixed path uses an empty Pattern, since Write renders only when dynamic_ is set.
  auto out = std::make_unique<FileOutput>(path, Pattern(), false, settings, std::move(rotation), lock);
  if (!out->OpenStatic()) return nullptr;
  return out;
}

std::unique_ptr<Output> MakeDynamicFileOutput(Pattern path, const FileSettings &settings,
                                              RotationSettings rotation, RotateLock *lock) {
  // path_ stays empty for a dynamic output. Write uses the pattern's rendering for every record
  // instead.
  return std::make_unique<FileOutput>(std::string(), std::move(path), true, settings, std::move(rotation), lock);
}

}  // namespace zlog_impl
