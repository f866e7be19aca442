// vesk_zlog.cpp: the logging facade. It opens zlog from a configuration file (falling back
// to the file named by ZLOG_CONF_PATH), keeps the one category "vesk_category", maps the four
// trace levels onto zlog levels and writes records at the facade's own source position.
#include "vesk_zlog.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <memory>
#include <string>
#include <vector>

#ifndef VESK_ZLOG_DEFAULT_CONFIG
#define VESK_ZLOG_DEFAULT_CONFIG "/usr/lib/vesklog.conf"
#endif
// Largest text buffer TRACE grows to; the doubling stops here instead of overflowing.
#ifndef VESK_ZLOG_MAX_TEXT_CAPACITY
#define VESK_ZLOG_MAX_TEXT_CAPACITY (1 << 30)
#endif

extern "C" {
zlog_category_t *g_ptr_zlogCategory = nullptr;
}

namespace {

constexpr char kDefaultConfig[] = VESK_ZLOG_DEFAULT_CONFIG;
constexpr char kConfigVariable[] = "ZLOG_CONF_PATH";
constexpr char kCategoryName[] = "vesk_category";
constexpr int kFirstCapacity = 4096;
constexpr int kMaxCapacity = VESK_ZLOG_MAX_TEXT_CAPACITY;
static_assert(kMaxCapacity >= kFirstCapacity && kMaxCapacity <= (1 << 30), "text capacity limit out of range");
constexpr mode_t kDirectoryMode = 0754;
constexpr size_t kMaxConfigLine = 4096;

// Every record carries the facade's own position.
constexpr char kSourceFile[] = __FILE__;
constexpr char kTraceFunction[] = "TRACE";
constexpr char kBinaryFunction[] = "TRACE_BINARY";

struct LevelRow {
  int library_level;
  long trace_line;
  long binary_line;
};
// Facade levels 1..4: ERROR, WARN, INFO, NOTICE.
constexpr LevelRow kLevels[] = {
    {ZLOG_LEVEL_ERROR, 295, 352},
    {ZLOG_LEVEL_WARN, 298, 355},
    {ZLOG_LEVEL_INFO, 301, 358},
    {ZLOG_LEVEL_NOTICE, 304, 361},
};

const LevelRow *FindLevel(int level) {
  if (level < TRACE_LEVEL_ERROR || level > TRACE_LEVEL_NOTICE) return nullptr;
  return &kLevels[level - TRACE_LEVEL_ERROR];
}

// Symbolic links followed at most on the way to a configuration file.
constexpr int kMaxConfigLinks = 8;

// OwnedByUserOrRoot: the effective user or root owns the file, so no other local user can
// change it (or, for a link, point it elsewhere).
[[nodiscard]] bool OwnedByUserOrRoot(const struct stat &st) {
  return st.st_uid == geteuid() || st.st_uid == 0;
}

// ResolveSafeConfigFile: a configuration decides which files are appended to, which
// directories are created and which commands run, so only a file that no other local user
// controls is used: a regular file (not a pipe, socket or directory) owned by the effective
// user or root and writable by neither group nor others. The name may be a symbolic link
// (configuration files under /etc often are) when each link on the way is owned by the
// effective user or root and the file at its end passes those checks. *resolved receives the
// path of that file itself, which is what gets opened: a link changed after the check is not
// followed again.
[[nodiscard]] bool ResolveSafeConfigFile(const char *path, std::string *resolved) {
  if (path == nullptr || path[0] == '\0') return false;
  std::string current = path;
  for (int links = 0;; ++links) {
    struct stat st;
    memset(&st, 0, sizeof(st));
    if (lstat(current.c_str(), &st) != 0) return false;
    if (!OwnedByUserOrRoot(st)) return false;
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
      *resolved = std::move(current);
      return true;
    }
    if (links == kMaxConfigLinks) return false;
    std::vector<char> target(PATH_MAX);
    const ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
    std::string next(target.data(), static_cast<size_t>(n));
    if (next[0] != '/') {
      // A relative target is taken from the link's own directory.
      const size_t slash = current.rfind('/');
      if (slash != std::string::npos) next.insert(0, current, 0, slash + 1);
    }
    current = std::move(next);
  }
}

std::string Trim(const std::string &s) {
  const char *blanks = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// ExpandVariables replaces %[-][MIN][.MAX]E(VAR) by the variable's value ("(null)" when
// unset) the way the library does before it reads a file path. False when malformed.
[[nodiscard]] bool ExpandVariables(std::string *text) {
  const std::string &in = *text;
  const char *mod_chars = "-.0123456789";
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '%') {
      out += in[i++];
      continue;
    }
    size_t j = i + 1;
    while (j < in.size() && strchr(mod_chars, in[j]) != nullptr && in[j] != '\0') ++j;
    if (j < in.size() && in[j] == '%') {
      out.append(in, i, j + 1 - i);
      i = j + 1;
      continue;
    }
    if (j + 1 < in.size() && in[j] == 'E' && in[j + 1] == '(') {
      size_t close = in.find(')', j + 2);
      if (close == std::string::npos || close == j + 2) return false;
      std::string mods = in.substr(i + 1, j - i - 1);
      bool left = false;
      size_t pos = 0, min_width = 0, max_width = 0;
      bool has_max = false;
      if (pos < mods.size() && mods[pos] == '-') {
        left = true;
        ++pos;
      }
      while (pos < mods.size() && mods[pos] >= '0' && mods[pos] <= '9' && min_width < 100000)
        min_width = min_width * 10 + static_cast<size_t>(mods[pos++] - '0');
      if (pos < mods.size() && mods[pos] == '.') {
        has_max = true;
        ++pos;
        while (pos < mods.size() && mods[pos] >= '0' && mods[pos] <= '9' && max_width < 100000)
          max_width = max_width * 10 + static_cast<size_t>(mods[pos++] - '0');
      }
      if (pos != mods.size()) return false;
      const char *value = getenv(in.substr(j + 2, close - j - 2).c_str());
      std::string v = value != nullptr ? value : "(null)";
      if (has_max && v.size() > max_width) v.resize(max_width);
      size_t pad = min_width > v.size() ? min_width - v.size() : 0;
      if (!left) out.append(pad, ' ');
      out += v;
      if (left) out.append(pad, ' ');
      i = close + 1;
      continue;
    }
    out += '%';
    ++i;
  }
  if (out.size() > kMaxConfigLine) return false;
  *text = std::move(out);
  return true;
}

// LogicalLines reads a configuration file into its lines as the library sees them: trimmed,
// blank and comment lines dropped, lines ending in '\' joined, '#' comments outside quotes cut.
std::vector<std::string> LogicalLines(const char *path) {
  std::vector<std::string> lines;
  std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(path, "re"), fclose);
  if (!file) return lines;
  std::string joined;
  char *raw = nullptr;
  size_t raw_cap = 0;
  ssize_t n;
  auto finish = [&lines](const std::string &text) {
    bool quoted = false;
    size_t cut = text.size();
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '"') {
        quoted = !quoted;
      } else if (text[i] == '#' && !quoted) {
        cut = i;
        break;
      }
    }
    std::string t = Trim(text.substr(0, cut));
    if (!t.empty()) lines.push_back(std::move(t));
  };
  while ((n = getline(&raw, &raw_cap, file.get())) >= 0) {
    std::string t = Trim(std::string(raw, static_cast<size_t>(n)));
    if (t.empty() || t[0] == '#') continue;
    if (t.back() == '\\') {
      t.pop_back();
      joined += Trim(t);
      continue;
    }
    joined += t;
    finish(joined);
    joined.clear();
  }
  free(raw);
  if (!joined.empty()) finish(joined);
  return lines;
}

// RuleFilePath: the path of a rule's file output ("path" or -"path"), as the library reads it
// before converting patterns. False for other outputs.
[[nodiscard]] bool RuleFilePath(const std::string &rule, std::string *path) {
  size_t blank = rule.find_first_of(" \t");
  if (blank == std::string::npos) return false;
  std::string action = rule.substr(blank);
  std::string output = action.substr(0, action.find(';'));
  std::string target = Trim(output.substr(0, output.find(',')));
  size_t open = 0;
  if (target.compare(0, 1, "\"") == 0) {
    open = 0;
  } else if (target.compare(0, 2, "-\"") == 0) {
    open = 1;
  } else {
    return false;
  }
  size_t close = target.rfind('"');
  if (close == open) return false;
  *path = target.substr(open + 1, close - open - 1);
  return ExpandVariables(path);
}

// CreateOutputDirectories creates, with mode 0754, every directory on the path of each file
// output of the rules section (the library creates none). Failures are ignored: a directory
// still missing makes the library's own opening of that file fail.
void CreateOutputDirectories(const char *config_path) {
  bool in_rules = false;
  for (const std::string &line : LogicalLines(config_path)) {
    if (line[0] == '[') {
      size_t close = line.find(']');
      in_rules = close != std::string::npos && Trim(line.substr(1, close - 1)) == "rules";
      continue;
    }
    std::string path;
    if (!in_rules || !RuleFilePath(line, &path)) continue;
    for (size_t i = 1; i < path.size(); ++i) {
      if (path[i] == '/') (void)mkdir(path.substr(0, i).c_str(), kDirectoryMode);
    }
  }
}

// The text buffer of one TRACE call; wiped before it is released, as callers may trace
// values they would rather not leave in freed memory.
struct TextBuffer {
  char *data = nullptr;
  int capacity = 0;
  int used = 0;
  ~TextBuffer() { Release(); }
  void Release() {
    if (data == nullptr) return;
    OPENSSL_cleanse(data, static_cast<size_t>(used < capacity ? used + 1 : capacity));
    free(data);
    data = nullptr;
    capacity = 0;
    used = 0;
  }
  bool Allocate(int size) {
    Release();
    data = static_cast<char *>(malloc(static_cast<size_t>(size)));
    if (data == nullptr) return false;
    capacity = size;
    return true;
  }
};

// FormatText formats into buffer, doubling its capacity until the whole text fits. False
// when the buffer cannot be allocated, would grow past kMaxCapacity, or the format itself
// fails (no capacity would help then).
[[nodiscard]] bool FormatText(TextBuffer *buffer, const char *format, va_list args) {
  if (!buffer->Allocate(kFirstCapacity)) return false;
  for (;;) {
    va_list pass;
    va_copy(pass, args);
    // va_copy has just set pass up; the analyser loses track of a va_list that was passed in
    // as an argument (args, started by the caller's va_start).
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    int count = vsnprintf(buffer->data, static_cast<size_t>(buffer->capacity), format, pass);
    va_end(pass);
    if (count < 0) {
      buffer->used = buffer->capacity;
      return false;
    }
    if (count < buffer->capacity) {
      buffer->used = count;
      return true;
    }
    buffer->used = buffer->capacity - 1;
    if (buffer->capacity > kMaxCapacity / 2) return false;
    if (!buffer->Allocate(buffer->capacity * 2)) return false;
  }
}

}  // namespace

extern "C" {

int vesk_zlog_init_with_config_name(const char *configPath) {
  if (g_ptr_zlogCategory != nullptr) return 0;
  try {
    std::string candidate;
    if (!ResolveSafeConfigFile(configPath != nullptr ? configPath : kDefaultConfig, &candidate)) {
      const char *fallback = getenv(kConfigVariable);
      if (fallback == nullptr || !ResolveSafeConfigFile(fallback, &candidate)) return VESK_ZLOG_ERR_NO_CONFIG;
    }
    CreateOutputDirectories(candidate.c_str());
    if (zlog_init(candidate.c_str()) != 0) return VESK_ZLOG_ERR_INIT;
    zlog_category_t *category = zlog_get_category(kCategoryName);
    if (category == nullptr) {
      zlog_fini();
      return VESK_ZLOG_ERR_INIT;
    }
    g_ptr_zlogCategory = category;
    return 0;
  } catch (...) {
    return VESK_ZLOG_ERR_INIT;
  }
}

int vesk_zlog_init(void) { return vesk_zlog_init_with_config_name(nullptr); }

void vesk_zlog_fini(void) {
  zlog_fini();
  g_ptr_zlogCategory = nullptr;
}

int TRACE(int level, const char *format, ...) {
  zlog_category_t *category = g_ptr_zlogCategory;
  if (category == nullptr) return VESK_ZLOG_ERR_NOT_OPEN;
  if (format == nullptr) format = "";
  TextBuffer text;
  va_list args;
  va_start(args, format);
  const bool formatted = FormatText(&text, format, args);
  va_end(args);
  if (!formatted) return VESK_ZLOG_ERR_NO_MEMORY;
  const LevelRow *row = FindLevel(level);
  if (row == nullptr) return VESK_ZLOG_ERR_LEVEL;
  zlog(category, kSourceFile, sizeof(kSourceFile) - 1, kTraceFunction, sizeof(kTraceFunction) - 1,
       row->trace_line, row->library_level, "%s", text.data);
  return 0;
}

int TRACE_BINARY(int level, const void *data, int length) {
  zlog_category_t *category = g_ptr_zlogCategory;
  if (category == nullptr) return 0;
  const LevelRow *row = FindLevel(level);
  // A negative length would widen to an enormous size and read far past the data.
  if (row == nullptr || length < 0) return VESK_ZLOG_ERR_LEVEL;
  hzlog(category, kSourceFile, sizeof(kSourceFile) - 1, kBinaryFunction, sizeof(kBinaryFunction) - 1,
        row->binary_line, row->library_level, data, static_cast<size_t>(length));
  return 0;
}

}  // extern "C"
