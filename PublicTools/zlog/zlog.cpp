// zlog.cpp: the zlog C API over the configuration, formats and outputs. One reader/writer
// lock guards the library: records take it shared, opening, closing and category creation
// exclusively. No C++ exception leaves these functions.
#include "zlog.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "zlog_conf.h"
#include "zlog_diag.h"
#include "zlog_format.h"

// The handle zlog_get_category hands out. Its rule list and level set are fixed when the category
// is first made, from the configuration open at that time, so Accepts can turn a record away on
// its level before any formatting is done.
struct zlog_category_s {
  std::string name;
  std::vector<const zlog_impl::Rule *> rules;  // the rules that select it, in file order
  std::bitset<zlog_impl::kLevelCount> levels;  // the levels any of them takes
};

namespace {

using zlog_impl::Config;
using zlog_impl::RecordContext;
using zlog_impl::Rule;

// Checked with strlen before the lock is taken: a name of exactly 1024 bytes is accepted, one of
// 1025 gets NULL.
constexpr size_t kMaxCategoryName = 1024;

// Everything one zlog_init builds; zlog_fini destroys it as a whole, with every category it owns.
// live holds the same pointers as categories so a raw handle can be checked without a name lookup.
struct Library {
  Config conf;
  std::string hostname;
  std::map<std::string, std::unique_ptr<zlog_category_s>> categories;
  std::unordered_set<const zlog_category_s *> live;  // to ignore handles from an earlier opening
};

// g_mutex guards g_library and all it holds. zlog_init, zlog_fini and zlog_get_category take it
// exclusively; vzlog and hzlog take it shared, so records from several threads are rendered and
// written at once while opening and closing wait for them.
std::shared_mutex g_mutex;
std::unique_ptr<Library> g_library;

// Rules are taken in file order. A '!' rule is a fallback: it is used only when no other rule
// selects the name, and with several '!' rules the last one wins. With rules "a.* ..." and "!.*
// ...", category "a" gets only the first rule and category "b" only the second. The level set is
// the union of the chosen rules' levels.
std::unique_ptr<zlog_category_s> MakeCategory(const Config &conf, const std::string &name) {
  auto category = std::make_unique<zlog_category_s>();
  category->name = name;
  const Rule *orphan_rule = nullptr;
  for (const auto &rule : conf.rules) {
    if (rule->match == Rule::Match::kOrphan) {
      orphan_rule = rule.get();
    } else if (rule->Selects(name)) {
      category->rules.push_back(rule.get());
    }
  }
  if (category->rules.empty() && orphan_rule != nullptr) category->rules.push_back(orphan_rule);
  for (const Rule *rule : category->rules) category->levels |= rule->levels;
  return category;
}

// CapRecord keeps a record within "buffer max": a longer one is cut and ends in "...\n".
void CapRecord(std::string *record, size_t max) {
  // max 0 means no limit. With max 10, a 15-byte record keeps its first 6 bytes and gets "...\n",
  // 10 bytes in all; with max 3 the record becomes just "...".
  if (max == 0 || record->size() <= max) return;
  static const char kMark[] = "...\n";
  if (max < 4) {
    record->assign(kMark, max);
    return;
  }
  record->resize(max - 4);
  record->append(kMark);
}

// Emit renders and writes one record through every rule of the category that takes level.
// The caller holds the lock shared and has checked the category and level.
void Emit(const Library &lib, const zlog_category_s *category, const char *file, size_t filelen,
          const char *func, size_t funclen, long line, int level, std::string_view message) {
  RecordContext ctx;
  ctx.category = category->name;
  ctx.file = file != nullptr ? std::string_view(file, filelen) : std::string_view();
  ctx.func = func != nullptr ? std::string_view(func, funclen) : std::string_view();
  ctx.line = line;
  ctx.level = level;
  ctx.levels = &lib.conf.levels;
  ctx.message = message;
  ctx.hostname = lib.hostname;
  std::string record;
  for (const Rule *rule : category->rules) {
    // category->levels is the union over its rules, so a level that passed Accepts may still be
    // skipped by some rules here.
    if (!rule->levels.test(static_cast<size_t>(level))) continue;
    record.clear();
    rule->format->Render(&ctx, &record);
    CapRecord(&record, lib.conf.buffer_max);
    rule->output->Write(&ctx, record);
  }
}

// Accepts: is the library open, the handle one of its categories, and level taken?
const Library *Accepts(const zlog_category_t *category, int level) {
  // The range check keeps the bitset test below within its bounds; a negative or too large level
  // is dropped silently.
  if (category == nullptr || level < 0 || level >= zlog_impl::kLevelCount) return nullptr;
  const Library *lib = g_library.get();
  // A handle not in live, such as one kept from before a zlog_fini and a new zlog_init, is ignored
  // rather than used.
  if (lib == nullptr || lib->live.count(category) == 0) return nullptr;
  if (!category->levels.test(static_cast<size_t>(level))) return nullptr;
  return lib;
}

// The message is built only up to one byte past "buffer max", enough for the cut record to
// show that it was cut.
size_t MessageLimit(const Library &lib) { return lib.conf.buffer_max == 0 ? 0 : lib.conf.buffer_max + 1; }

}  // namespace

extern "C" {

// The source is chosen in this order: a non-empty confpath not starting with '[', then a non-empty
// ZLOG_CONF_PATH, then a refusal for confpath text starting with '[', then the built-in rules. So
// "[rules]..." still loads the ZLOG_CONF_PATH file when that variable is set. The Library is built
// apart and published only at the end, so any failure leaves the library closed.
int zlog_init(const char *confpath) {
  try {
    std::unique_lock<std::shared_mutex> guard(g_mutex);
    zlog_impl::ReloadDiagnosticsTargets();
    if (g_library) {
      ZLOG_DIAG_ERROR("zlog_init: already initialised");
      return -1;
    }
    auto lib = std::make_unique<Library>();
    const char *env_path = getenv("ZLOG_CONF_PATH");
    bool loaded;
    if (confpath != nullptr && confpath[0] != '\0' && confpath[0] != '[') {
      ZLOG_DIAG_DEBUG("zlog_init: configuration file [%s]", confpath);
      loaded = zlog_impl::LoadConfigFile(confpath, &lib->conf);
    } else if (env_path != nullptr && env_path[0] != '\0') {
      ZLOG_DIAG_DEBUG("zlog_init: configuration file [%s] from ZLOG_CONF_PATH", env_path);
      loaded = zlog_impl::LoadConfigFile(env_path, &lib->conf);
    } else if (confpath != nullptr && confpath[0] == '[') {
      ZLOG_DIAG_ERROR("zlog_init: configuration text instead of a file is not supported by this backend");
      loaded = false;
    } else {
      ZLOG_DIAG_DEBUG("zlog_init: built-in configuration");
      loaded = zlog_impl::LoadBuiltinConfig(&lib->conf);
    }
    if (!loaded) {
      ZLOG_DIAG_ERROR("zlog_init: failed");
      return -1;
    }
    // One byte is kept back and the buffer zeroed, so the name stays terminated if gethostname
    // truncates it.
    char host[256] = {0};
    if (gethostname(host, sizeof(host) - 1) == 0) lib->hostname = host;
    if (lib->conf.uses_syslog) openlog(nullptr, LOG_NDELAY | LOG_NOWAIT | LOG_PID, LOG_USER);
    g_library = std::move(lib);
    ZLOG_DIAG_DEBUG("zlog_init: done, %zu rules", g_library->conf.rules.size());
    return 0;
  } catch (...) {
    ZLOG_DIAG_ERROR("zlog_init: out of memory");
    return -1;
  }
}

void zlog_fini(void) {
  std::unique_lock<std::shared_mutex> guard(g_mutex);
  if (!g_library) {
    ZLOG_DIAG_WARN("zlog_fini: not initialised");
    return;
  }
  // Read before the reset destroys the configuration; closelog pairs with the openlog of zlog_init
  // under the same condition.
  const bool syslog_open = g_library->conf.uses_syslog;
  g_library.reset();
  if (syslog_open) closelog();
  ZLOG_DIAG_DEBUG("zlog_fini: done");
}

zlog_category_t *zlog_get_category(const char *cname) {
  if (cname == nullptr || strlen(cname) > kMaxCategoryName) return nullptr;
  try {
    std::unique_lock<std::shared_mutex> guard(g_mutex);
    if (!g_library) {
      ZLOG_DIAG_ERROR("zlog_get_category: not initialised");
      return nullptr;
    }
    auto found = g_library->categories.find(cname);
    if (found != g_library->categories.end()) return found->second.get();
    auto category = MakeCategory(g_library->conf, cname);
    zlog_category_t *handle = category.get();
    g_library->live.insert(handle);
    g_library->categories.emplace(cname, std::move(category));
    return handle;
  } catch (...) {
    ZLOG_DIAG_ERROR("zlog_get_category: out of memory");
    return nullptr;
  }
}

void vzlog(zlog_category_t *category, const char *file, size_t filelen, const char *func, size_t funclen,
           long line, int level, const char *format, va_list args) {
  try {
    // The shared lock is held through formatting, rendering and writing, so zlog_fini waits for
    // records in progress.
    std::shared_lock<std::shared_mutex> guard(g_mutex);
    const Library *lib = Accepts(category, level);
    if (lib == nullptr) return;
    std::string message;
    if (format == nullptr) {
      message = "format=(null)";
    } else {
      va_list sizing;
      va_copy(sizing, args);
      // Sizing runs on a copy, leaving args for the second vsnprintf. With buffer max 100 and 250
      // bytes needed, len becomes 101; the 102-byte vector takes 101 characters and the
      // terminator, and CapRecord later cuts the rendered record with the "..." mark.
      int needed = vsnprintf(nullptr, 0, format, sizing);
      va_end(sizing);
      if (needed < 0) {
        ZLOG_DIAG_ERROR("vsnprintf of [%s] failed", format);
        return;
      }
      size_t len = static_cast<size_t>(needed);
      const size_t limit = MessageLimit(*lib);
      if (limit != 0 && len > limit) len = limit;
      std::vector<char> text(len + 1);
      vsnprintf(text.data(), text.size(), format, args);
      message.assign(text.data(), len);
    }
    Emit(*lib, category, file, filelen, func, funclen, line, level, message);
  } catch (...) {
    ZLOG_DIAG_ERROR("zlog: out of memory");
  }
}

void zlog(zlog_category_t *category, const char *file, size_t filelen, const char *func, size_t funclen,
          long line, int level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vzlog(category, file, filelen, func, funclen, line, level, format, args);
  va_end(args);
}

void hzlog(zlog_category_t *category, const char *file, size_t filelen, const char *func, size_t funclen,
           long line, int level, const void *buf, size_t buflen) {
  try {
    std::shared_lock<std::shared_mutex> guard(g_mutex);
    const Library *lib = Accepts(category, level);
    if (lib == nullptr) return;
    std::string dump;
    // The dump is bounded by the same limit as a formatted message.
    zlog_impl::AppendHexDump(buf, buflen, MessageLimit(*lib), &dump);
    Emit(*lib, category, file, filelen, func, funclen, line, level, dump);
  } catch (...) {
    ZLOG_DIAG_ERROR("hzlog: out of memory");
  }
}

}  // extern "C"
