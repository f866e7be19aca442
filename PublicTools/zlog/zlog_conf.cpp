// zlog_conf.cpp: reading the configuration file.
#include "zlog_conf.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <initializer_list>

#include "zlog_diag.h"

namespace zlog_impl {
namespace {

constexpr char kBlanks[] = " \t\r\n\v\f";
// A file that grows past 16 MiB (16 << 20 bytes) while being read is refused by ReadWholeFile.
constexpr size_t kMaxConfigFile = 16u << 20;

std::string_view TrimLeft(std::string_view s) {
  size_t b = s.find_first_not_of(kBlanks);
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

std::string_view TrimRight(std::string_view s) {
  size_t e = s.find_last_not_of(kBlanks);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// FirstToken returns the first blank-delimited word of s; *rest gets what follows it.
std::string_view FirstToken(std::string_view s, std::string_view *rest) {
  // Leading blanks are skipped; *rest begins at the blank that ends the word. "  ab cd" gives "ab"
  // with rest " cd"; blank or empty input gives two empty views.
  s = TrimLeft(s);
  size_t e = s.find_first_of(kBlanks);
  if (e == std::string_view::npos) e = s.size();
  if (rest != nullptr) *rest = s.substr(e);
  return s.substr(0, e);
}

[[nodiscard]] bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

[[nodiscard]] bool IsName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

[[nodiscard]] bool ParseUnsigned(std::string_view text, size_t max_digits, unsigned long *out) {
  // max_digits bounds the value: with 9 digits it stays below 10^9, so the loop cannot overflow.
  // Leading zeros are accepted, "007" gives 7; empty text or any non-digit fails.
  if (text.empty() || text.size() > max_digits) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  *out = v;
  return true;
}

// StripComment cuts a line at the first '#' outside double quotes.
std::string_view StripComment(std::string_view line) {
  // Each '"' toggles quoting, so after an odd number of quotes a '#' is kept: in  x "b # c
  // nothing is cut.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == '#' && !quoted) {
      return line.substr(0, i);
    }
  }
  return line;
}

// QuotedText: s must start with '"'; the text runs to the last '"' of s.
[[nodiscard]] bool QuotedText(std::string_view s, std::string *out) {
  if (s.empty() || s[0] != '"') return false;
  // Searching from the end keeps inner quotes: "a"b" gives a"b. Text after the last quote is not
  // checked here; callers that forbid it test s.back(). last == 0 means only the opening quote was
  // found.
  size_t last = s.rfind('"');
  if (last == 0) return false;
  *out = std::string(s.substr(1, last - 1));
  return true;
}

// Names compare without regard to case; any other facility, LOG_DAEMON for one, gives -1.
[[nodiscard]] int SyslogFacilityFromName(std::string_view name) {
  static const struct {
    const char *name;
    int value;
  } kFacilities[] = {{"LOG_USER", LOG_USER},     {"LOG_LOCAL0", LOG_LOCAL0}, {"LOG_LOCAL1", LOG_LOCAL1},
                     {"LOG_LOCAL2", LOG_LOCAL2}, {"LOG_LOCAL3", LOG_LOCAL3}, {"LOG_LOCAL4", LOG_LOCAL4},
                     {"LOG_LOCAL5", LOG_LOCAL5}, {"LOG_LOCAL6", LOG_LOCAL6}, {"LOG_LOCAL7", LOG_LOCAL7}};
  for (const auto &f : kFacilities) {
    if (EqualsIgnoreCase(f.name, name)) return f.value;
  }
  return -1;
}

// The values are ordered: HandleSection accepts a header only if it comes later than the current
// one, so sections appear at most once, in this order, and any may be left out.
enum class Section { kNone = 0, kGlobal = 1, kLevels = 2, kFormats = 3, kRules = 4 };

class Parser {
 public:
  explicit Parser(Config *conf) : conf_(conf) {}

  // Physical lines split at '\n' (a last line without one still counts) are trimmed; blank lines
  // and lines starting with '#' are dropped, even inside a continuation. A line ending in '\' is
  // joined to the next with no separator: "a \" then "b" becomes "ab". start_line keeps the first
  // physical line of a joined line for diagnostics.
  bool ParseText(std::string_view text) {
    std::string joined;
    int line_no = 0;
    int start_line = 0;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      pos = nl == std::string_view::npos ? text.size() : nl + 1;
      ++line_no;
      // The raw length is checked before trimming, so blank padding counts towards kMaxConfigLine.
      if (raw.size() > kMaxConfigLine) {
        ZLOG_DIAG_ERROR("line %d is longer than %zu bytes", line_no, kMaxConfigLine);
        return false;
      }
      std::string_view t = Trim(raw);
      if (t.empty() || t[0] == '#') continue;
      const bool continued = t.back() == '\\';
      if (continued) t = TrimRight(t.substr(0, t.size() - 1));
      if (joined.empty()) start_line = line_no;
      joined.append(t.data(), t.size());
      if (joined.size() > kMaxConfigLine) {
        ZLOG_DIAG_ERROR("line %d is longer than %zu bytes once joined", start_line, kMaxConfigLine);
        return false;
      }
      if (continued) continue;
      if (!HandleLine(joined, start_line)) return false;
      joined.clear();
    }
    // A file ending in a continued line still has its joined text handled.
    if (!joined.empty() && !HandleLine(joined, start_line)) return false;
    return true;
  }

  // StartRules sets up what the rules need: the default format and the rotation lock.
  bool StartRules() {
    // Called once, on the [rules] header. The default format is parsed here from
    // default_format_text unless [global] already set it. The lock path is the rotate lock file
    // setting, else the configuration file's own path, else /tmp/zlog.lock when that path is empty
    // as in the built-in configuration. The lock exists before any rule is read because MakeFile
    // hands it to every file output.
    if (!default_format_set_) {
      if (conf_->default_format.Parse(conf_->default_format_text) != ParseStatus::kOk) return false;
      default_format_set_ = true;
    }
    conf_->rotate_lock = std::make_unique<RotateLock>();
    if (!conf_->rotate_lock_path.empty()) {
      conf_->rotate_lock->path = conf_->rotate_lock_path;
    } else {
      conf_->rotate_lock->path = conf_->path.empty() ? "/tmp/zlog.lock" : conf_->path;
    }
    return true;
  }

 private:
  bool HandleLine(std::string_view line, int line_no) {
    // Comments are cut only here, from the joined line; ParseText has already dropped lines that
    // start with '#'.
    std::string_view t = Trim(StripComment(line));
    if (t.empty()) return true;
    if (t[0] == '[') return HandleSection(t, line_no);
    switch (section_) {
      // A setting line before any header fails whatever strict init says.
      case Section::kNone:
        ZLOG_DIAG_ERROR("line %d [%s] comes before any section", line_no, std::string(t).c_str());
        return false;
      case Section::kGlobal:
        return HandleGlobal(t, line_no);
      case Section::kLevels:
        return Accept(HandleLevel(t), t, line_no);
      case Section::kFormats:
        return Accept(HandleFormat(t), t, line_no);
      case Section::kRules:
        return Accept(HandleRule(t), t, line_no);
    }
    return false;
  }

  // Accept decides whether a bad line ends the reading: always for an unsupported feature,
  // and for a wrong line unless strict init is off.
  bool Accept(ParseStatus status, std::string_view line, int line_no) {
    const std::string shown(line);
    switch (status) {
      case ParseStatus::kOk:
        return true;
      case ParseStatus::kUnsupported:
        ZLOG_DIAG_ERROR("line %d [%s] uses a feature this backend does not support", line_no, shown.c_str());
        return false;
      case ParseStatus::kSyntax:
        if (conf_->strict) {
          ZLOG_DIAG_ERROR("line %d [%s] is wrong", line_no, shown.c_str());
          return false;
        }
        ZLOG_DIAG_WARN("line %d [%s] is wrong; skipped as strict init is off", line_no, shown.c_str());
        return true;
    }
    return false;
  }

  bool HandleSection(std::string_view t, int line_no) {
    const std::string shown(t);
    // The name may have blanks inside the brackets, "[ rules ]" is accepted, but nothing may
    // follow ']'.
    size_t close = t.find(']');
    if (close == std::string_view::npos || !Trim(t.substr(close + 1)).empty()) {
      ZLOG_DIAG_ERROR("line %d [%s] is not a section header", line_no, shown.c_str());
      return false;
    }
    std::string_view name = Trim(t.substr(1, close - 1));
    Section next;
    if (name == "global") {
      next = Section::kGlobal;
    } else if (name == "levels") {
      next = Section::kLevels;
    } else if (name == "formats") {
      next = Section::kFormats;
    } else if (name == "rules") {
      next = Section::kRules;
    } else {
      ZLOG_DIAG_ERROR("line %d: unknown section [%s]", line_no, shown.c_str());
      return false;
    }
    // "[rules]" followed by "[formats]", or "[global]" twice, fails here.
    if (next <= section_) {
      ZLOG_DIAG_ERROR("line %d: section %s repeated or out of order", line_no, shown.c_str());
      return false;
    }
    section_ = next;
    ZLOG_DIAG_DEBUG("section %s", shown.c_str());
    return next == Section::kRules ? StartRules() : true;
  }

  bool HandleGlobal(std::string_view t, int line_no) {
    // The key is everything before the first '=' and is split into words, so "buffer   max"
    // matches {"buffer", "max"}. value is the first word after '='; only default format reads the
    // whole remainder, from after. A line without '=' or without a value fails whatever strict
    // init says.
    size_t eq = t.find('=');
    std::string_view key = eq == std::string_view::npos ? std::string_view() : Trim(t.substr(0, eq));
    std::string_view after = eq == std::string_view::npos ? std::string_view() : Trim(t.substr(eq + 1));
    std::string_view value = FirstToken(after, nullptr);
    if (key.empty() || value.empty()) {
      ZLOG_DIAG_ERROR("line %d [%s] is not \"key = value\"", line_no, std::string(t).c_str());
      return false;
    }
    std::vector<std::string_view> words;
    for (std::string_view rest = key; !Trim(rest).empty();) words.push_back(FirstToken(rest, &rest));
    auto is = [&words](std::initializer_list<const char *> expected) {
      if (words.size() != expected.size()) return false;
      size_t i = 0;
      for (const char *w : expected) {
        if (words[i++] != w) return false;
      }
      return true;
    };

    ParseStatus status = ParseStatus::kOk;
    size_t size = 0;
    if (is({"strict", "init"})) {
      // ZLOG_STRICT_INIT, when set to anything, forces strict; otherwise every value but "false"
      // in any case turns it on. Lines read before this one were judged under the earlier setting.
      conf_->strict = getenv("ZLOG_STRICT_INIT") != nullptr || !EqualsIgnoreCase(value, "false");
    } else if (is({"buffer", "min"}) || is({"buffer", "max"}) || is({"fsync", "period"})) {
      if (!ParseByteSize(value, &size)) {
        status = ParseStatus::kSyntax;
      } else if (words[0] == "fsync") {
        conf_->fsync_period = size;
      } else if (words[1] == "min") {
        conf_->buffer_min = size;
      } else {
        conf_->buffer_max = size;
      }
    } else if (is({"file", "perms"})) {
      unsigned long perms = 0;
      // Up to 5 octal digits; ParseUnsigned only vets them and strtoul reads them in base 8. The
      // mask keeps the permission bits: "10644" gives 0644.
      bool octal = value.size() <= 5 && value.find_first_not_of("01234567") == std::string_view::npos;
      if (!octal || !ParseUnsigned(value, 5, &perms)) {
        status = ParseStatus::kSyntax;
      } else {
        conf_->file_perms = static_cast<mode_t>(strtoul(std::string(value).c_str(), nullptr, 8) & 07777);
      }
    } else if (is({"rotate", "lock", "file"})) {
      // "self" means the configuration file itself; conf_->path is set by LoadConfigFile before
      // parsing starts.
      conf_->rotate_lock_path = value == "self" ? conf_->path : std::string(value);
    } else if (is({"default", "format"})) {
      std::string text;
      Pattern pattern;
      // The pattern is quoted text that may hold blanks, so it is taken from after rather than
      // value. The current default is replaced only when the new pattern parses, and
      // default_format_set_ stops StartRules from parsing default_format_text again.
      if (!QuotedText(after, &text) || !ExpandEnvironment(&text, kMaxConfigLine)) {
        status = ParseStatus::kSyntax;
      } else {
        status = pattern.Parse(text);
        if (status == ParseStatus::kOk) {
          conf_->default_format_text = text;
          conf_->default_format = std::move(pattern);
          default_format_set_ = true;
        }
      }
    } else if (is({"reload", "conf", "period"})) {
      // Configurations written for zlog often set it. The configuration is read once per
      // zlog_init and never again, so the setting is checked, accepted and has no effect.
      if (!ParseByteSize(value, &size)) {
        status = ParseStatus::kSyntax;
      } else if (size != 0) {
        ZLOG_DIAG_WARN("line %d: reload conf period = %zu is accepted and ignored: the configuration is "
                       "read once, at zlog_init",
                       line_no, size);
      }
    } else {
      ZLOG_DIAG_ERROR("[%s] is not a global setting", std::string(key).c_str());
      status = ParseStatus::kSyntax;
    }
    return Accept(status, t, line_no);
  }

  ParseStatus HandleLevel(std::string_view t) {
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return ParseStatus::kSyntax;
    std::string_view name = Trim(t.substr(0, eq));
    std::string_view rest = Trim(t.substr(eq + 1));
    size_t comma = rest.find(',');
    std::string_view number_text = Trim(rest.substr(0, comma));
    unsigned long number = 0;
    // The accepted form is NAME = N[, LOG_xxx] with N in 1..253 and NAME of letters, digits and
    // '_'; without the syslog part the level maps to LOG_DEBUG. For example "TRACE = 10" defines
    // level 10 at LOG_DEBUG.
    if (!IsName(name) || !ParseUnsigned(number_text, 3, &number) || number < 1 || number > 253) {
      ZLOG_DIAG_ERROR("level line [%s]: want NAME = 1..253[, LOG_xxx]", std::string(t).c_str());
      return ParseStatus::kSyntax;
    }
    int syslog_level = LOG_DEBUG;
    if (comma != std::string_view::npos) {
      syslog_level = SyslogLevelFromName(Trim(rest.substr(comma + 1)));
      if (syslog_level < 0) {
        ZLOG_DIAG_ERROR("level line [%s]: unknown syslog level", std::string(t).c_str());
        return ParseStatus::kSyntax;
      }
    }
    conf_->levels.Define(static_cast<int>(number), name, syslog_level);
    return ParseStatus::kOk;
  }

  ParseStatus HandleFormat(std::string_view t) {
    size_t eq = t.find('=');
    std::string text;
    if (eq == std::string_view::npos || !IsName(Trim(t.substr(0, eq))) ||
        !QuotedText(TrimLeft(t.substr(eq + 1)), &text)) {
      ZLOG_DIAG_ERROR("format line [%s]: want name = \"pattern\"", std::string(t).c_str());
      return ParseStatus::kSyntax;
    }
    std::string name(Trim(t.substr(0, eq)));
    if (!ExpandEnvironment(&text, kMaxConfigLine)) return ParseStatus::kSyntax;
    auto format = std::make_unique<NamedFormat>();
    format->name = name;
    // The pattern is parsed before the duplicate check, so a second definition with a bad pattern
    // still fails the line, while a good one is dropped with a warning.
    ParseStatus status = format->pattern.Parse(text);
    if (status != ParseStatus::kOk) return status;
    if (FindFormat(name) != nullptr) {
      ZLOG_DIAG_WARN("format [%s] defined again; the first definition is kept", name.c_str());
      return ParseStatus::kOk;
    }
    conf_->formats.push_back(std::move(format));
    return ParseStatus::kOk;
  }

  // Rules keep the pointer it returns; each format lives in its own heap object made by
  // make_unique, so adding later formats leaves it valid.
  const Pattern *FindFormat(std::string_view name) const {
    for (const auto &f : conf_->formats) {
      if (f->name == name) return &f->pattern;
    }
    return nullptr;
  }

  ParseStatus HandleRule(std::string_view t) {
    const std::string shown(t);
    std::string_view rest;
    // The selector is the first word and is split at its first '.'. "net_.=INFO" gives category
    // "net_" (a prefix match) and level "=INFO"; ".x", "x." and "x" are refused.
    std::string_view selector = FirstToken(t, &rest);
    size_t dot = selector.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == selector.size()) {
      ZLOG_DIAG_ERROR("rule [%s]: selector must be category.level", shown.c_str());
      return ParseStatus::kSyntax;
    }
    std::string_view category = selector.substr(0, dot);
    std::string_view level = selector.substr(dot + 1);
    for (char c : category) {
      if (!IsNameChar(c) && c != '*' && c != '!') {
        ZLOG_DIAG_ERROR("rule [%s]: category selector may hold only [A-Za-z0-9_*!]", shown.c_str());
        return ParseStatus::kSyntax;
      }
    }

    auto rule = std::make_unique<Rule>();
    rule->selector = std::string(category);
    // "*" and "!" count only as the whole category; any other text ending in '_' matches by
    // prefix, and everything else, even text holding '*' or '!', must equal the name.
    if (category == "*") {
      rule->match = Rule::Match::kAll;
    } else if (category == "!") {
      rule->match = Rule::Match::kOrphan;
    } else if (category.back() == '_') {
      rule->match = Rule::Match::kPrefix;
    } else {
      rule->match = Rule::Match::kExact;
    }

    if (level == "*") {
      rule->levels.set();
    } else {
      // Without an operator a rule takes level n and above; '=' takes n alone and '!' every level
      // but n. If INFO is level 40, "!INFO" sets every bit of the set except bit 40.
      char op = '.';
      if (level[0] == '=' || level[0] == '!') {
        op = level[0];
        level.remove_prefix(1);
      }
      // An operator with no name, as in "x.=", leaves level empty and is refused like an unknown
      // name.
      int number = level.empty() ? -1 : conf_->levels.Find(level);
      if (number < 0) {
        ZLOG_DIAG_ERROR("rule [%s]: unknown level [%s]", shown.c_str(), std::string(level).c_str());
        return ParseStatus::kSyntax;
      }
      for (int i = 0; i < kLevelCount; ++i) {
        bool take = op == '=' ? i == number : op == '!' ? i != number : i >= number;
        rule->levels.set(static_cast<size_t>(i), take);
      }
    }

    std::string_view action = Trim(rest);
    // The action is the output, then an optional ';' and one format name. With "a.log"; simple the
    // rule uses the format simple; a bare ';' keeps the default format, and a second word after
    // the name fails.
    size_t semi = action.find(';');
    std::string_view output = Trim(action.substr(0, semi));
    if (semi != std::string_view::npos) {
      std::string_view after_name;
      std::string_view name = FirstToken(action.substr(semi + 1), &after_name);
      if (!Trim(after_name).empty()) {
        ZLOG_DIAG_ERROR("rule [%s]: text after the format name", shown.c_str());
        return ParseStatus::kSyntax;
      }
      if (!name.empty()) {
        rule->format = FindFormat(name);
        if (rule->format == nullptr) {
          ZLOG_DIAG_ERROR("rule [%s]: no format named [%s]", shown.c_str(), std::string(name).c_str());
          return ParseStatus::kSyntax;
        }
      }
    }
    // The default format belongs to the same Config as the rule, so this pointer stays valid as
    // long as the rule.
    if (rule->format == nullptr) rule->format = &conf_->default_format;
    if (output.empty()) {
      ZLOG_DIAG_ERROR("rule [%s]: no output", shown.c_str());
      return ParseStatus::kSyntax;
    }

    ParseStatus status = MakeOutput(output, rule.get());
    if (status != ParseStatus::kOk) return status;
    ZLOG_DIAG_DEBUG("rule [%s] added", shown.c_str());
    conf_->rules.push_back(std::move(rule));
    return ParseStatus::kOk;
  }

  ParseStatus MakeOutput(std::string_view output, Rule *rule) {
    const std::string shown(output);
    size_t comma = output.find(',');
    // The target is the text before the first ',' and the options follow it; a '|' output instead
    // takes the whole remaining text as its command, commas included.
    std::string_view target = Trim(output.substr(0, comma));
    const bool has_options = comma != std::string_view::npos;
    std::string_view options = has_options ? Trim(output.substr(comma + 1)) : std::string_view();
    if (target.empty()) {
      ZLOG_DIAG_ERROR("output [%s] is empty", shown.c_str());
      return ParseStatus::kSyntax;
    }

    switch (target[0]) {
      case '-':
        if (target.size() < 2 || target[1] != '"') {
          ZLOG_DIAG_ERROR("output [%s]: '-' must be followed by a quoted path", shown.c_str());
          return ParseStatus::kSyntax;
        }
        return MakeFile(target.substr(1), true, has_options, options, rule);
      case '"':
        return MakeFile(target, false, has_options, options, rule);
      case '>': {
        std::string_view name = Trim(target.substr(1));
        if (name == "stdout" || name == "stderr") {
          if (has_options) {
            ZLOG_DIAG_ERROR("output [%s] takes no options", shown.c_str());
            return ParseStatus::kSyntax;
          }
          rule->output = MakeStreamOutput(name == "stdout" ? STDOUT_FILENO : STDERR_FILENO);
          return ParseStatus::kOk;
        }
        if (name == "syslog") {
          // A syslog output needs a facility option such as >syslog, LOG_LOCAL0; one without
          // options is refused. uses_syslog makes zlog_init call openlog.
          int facility = has_options ? SyslogFacilityFromName(options) : -1;
          if (facility < 0) {
            ZLOG_DIAG_ERROR("output [%s]: syslog needs LOG_USER or LOG_LOCAL0..7", shown.c_str());
            return ParseStatus::kSyntax;
          }
          conf_->uses_syslog = true;
          rule->output = MakeSyslogOutput(facility);
          return ParseStatus::kOk;
        }
        ZLOG_DIAG_ERROR("output [%s]: want >stdout, >stderr or >syslog", shown.c_str());
        return ParseStatus::kSyntax;
      }
      case '|': {
        std::string command(Trim(output.substr(1)));
        if (command.empty()) {
          ZLOG_DIAG_ERROR("output [%s]: no command", shown.c_str());
          return ParseStatus::kSyntax;
        }
        rule->output = MakePipeOutput(command);
        // A null output from MakePipeOutput fails only this line, as a syntax error, so with
        // strict init off the rule is skipped.
        return rule->output ? ParseStatus::kOk : ParseStatus::kSyntax;
      }
      case '$':
        ZLOG_DIAG_ERROR("output [%s]: user-defined outputs are not supported by this backend", shown.c_str());
        return ParseStatus::kUnsupported;
      default:
        ZLOG_DIAG_ERROR("output [%s] is of no known kind", shown.c_str());
        return ParseStatus::kSyntax;
    }
  }

  ParseStatus MakeFile(std::string_view quoted, bool sync, bool has_options, std::string_view options, Rule *rule) {
    const std::string shown(quoted);
    std::string path;
    // The closing quote must end the target: "a.log"x is refused. A '-' target arrives here
    // without its '-' and makes the file synchronous.
    if (!QuotedText(quoted, &path) || quoted.back() != '"') {
      ZLOG_DIAG_ERROR("file output [%s]: want \"path\"", shown.c_str());
      return ParseStatus::kSyntax;
    }
    if (!ExpandEnvironment(&path, kMaxConfigLine)) return ParseStatus::kSyntax;
    if (path.empty()) {
      ZLOG_DIAG_ERROR("file output [%s]: empty path", shown.c_str());
      return ParseStatus::kSyntax;
    }
    RotationSettings rotation;
    if (has_options) {
      ParseStatus status = ParseRotation(options, &rotation);
      if (status != ParseStatus::kOk) return status;
    }
    FileSettings settings;
    settings.sync = sync;
    settings.perms = conf_->file_perms;
    // The fsync period applies only to files without '-'; a '-' file gets 0.
    settings.fsync_period = sync ? 0 : conf_->fsync_period;

    // Only a non-zero max_size marks the configuration as rotating, which makes LoadConfigFile
    // create the lock file; a negative size reads as 0.
    const bool rotates = rotation.max_size != 0;
    // A path holding '%' is parsed as a pattern and goes to MakeDynamicFileOutput; any other path
    // goes to MakeStaticFileOutput, whose null result fails the line.
    if (path.find('%') != std::string::npos) {
      Pattern pattern;
      ParseStatus status = pattern.Parse(path);
      if (status != ParseStatus::kOk) return status;
      rule->output = MakeDynamicFileOutput(std::move(pattern), settings, std::move(rotation), conf_->rotate_lock.get());
    } else {
      rule->output = MakeStaticFileOutput(path, settings, std::move(rotation), conf_->rotate_lock.get());
      if (!rule->output) return ParseStatus::kSyntax;
    }
    if (rotates) conf_->uses_rotation = true;
    return ParseStatus::kOk;
  }

  // ParseRotation reads "SIZE [* COUNT] [~ "ARCHIVE"]".
  ParseStatus ParseRotation(std::string_view options, RotationSettings *rotation) {
    const std::string shown(options);
    std::string_view s = TrimLeft(options);
    size_t end = 0;
    while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '-')) ++end;
    if (!ParseByteSize(s.substr(0, end), &rotation->max_size)) {
      ZLOG_DIAG_ERROR("rotation [%s]: want SIZE [* COUNT] [~ \"ARCHIVE\"]", shown.c_str());
      return ParseStatus::kSyntax;
    }
    s = TrimLeft(s.substr(end));
    if (!s.empty() && s[0] == '*') {
      s = TrimLeft(s.substr(1));
      end = 0;
      while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
      unsigned long count = 0;
      // The count is at most 9 digits; an archive part must come last and close the options.
      if (!ParseUnsigned(s.substr(0, end), 9, &count)) {
        ZLOG_DIAG_ERROR("rotation [%s]: bad archive count", shown.c_str());
        return ParseStatus::kSyntax;
      }
      rotation->max_count = count;
      s = TrimLeft(s.substr(end));
    }
    if (!s.empty() && s[0] == '~') {
      std::string archive;
      s = TrimLeft(s.substr(1));
      if (!QuotedText(s, &archive) || s.back() != '"' || !ExpandEnvironment(&archive, kMaxConfigLine)) {
        ZLOG_DIAG_ERROR("rotation [%s]: want ~ \"archive path\"", shown.c_str());
        return ParseStatus::kSyntax;
      }
      s = std::string_view();
      return ParseArchive(archive, rotation);
    }
    if (!s.empty()) {
      ZLOG_DIAG_ERROR("rotation [%s]: unexpected [%s]", shown.c_str(), std::string(s).c_str());
      return ParseStatus::kSyntax;
    }
    return ParseStatus::kOk;
  }

  ParseStatus ParseArchive(const std::string &archive, RotationSettings *rotation) {
    // The first '#' followed by at most 2 digits and 'r' or 's' splits the archive path; other '#'
    // are passed over. "app.#3s.log" gives sequence numbering of width 3, prefix "app." and suffix
    // ".log"; "#123r" has too many digits and is skipped.
    for (size_t hash = archive.find('#'); hash != std::string::npos; hash = archive.find('#', hash + 1)) {
      size_t k = hash + 1;
      while (k < archive.size() && archive[k] >= '0' && archive[k] <= '9') ++k;
      if (k >= archive.size() || (archive[k] != 'r' && archive[k] != 's')) continue;
      unsigned long width = 0;
      if (k > hash + 1 && (!ParseUnsigned(std::string_view(archive).substr(hash + 1, k - hash - 1), 2, &width))) {
        continue;
      }
      rotation->has_archive = true;
      rotation->sequence = archive[k] == 's';
      rotation->width = width;
      ParseStatus status = rotation->archive_prefix.Parse(std::string_view(archive).substr(0, hash));
      if (status != ParseStatus::kOk) return status;
      return rotation->archive_suffix.Parse(std::string_view(archive).substr(k + 1));
    }
    ZLOG_DIAG_ERROR("archive path [%s] must hold #r or #s", archive.c_str());
    return ParseStatus::kSyntax;
  }

  Config *conf_;
  Section section_ = Section::kNone;
  bool default_format_set_ = false;
};

// Reads in 4096-byte chunks and stops once the text passes kMaxConfigFile; a read error or an
// oversized file gives false. The 'e' mode opens the file close-on-exec under glibc.
[[nodiscard]] bool ReadWholeFile(const std::string &path, std::string *out) {
  FILE *file = fopen(path.c_str(), "re");
  if (file == nullptr) {
    ZLOG_DIAG_ERROR("cannot open configuration file [%s], errno[%d]", path.c_str(), errno);
    return false;
  }
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) {
    text.append(chunk, n);
    if (text.size() > kMaxConfigFile) break;
  }
  const bool failed = ferror(file) != 0;
  fclose(file);
  if (failed || text.size() > kMaxConfigFile) {
    ZLOG_DIAG_ERROR("cannot read configuration file [%s]", path.c_str());
    return false;
  }
  *out = std::move(text);
  return true;
}

}  // namespace

// A prefix selector matches its name without the '_' or any name starting with it: "net_" selects
// "net" and "net_io" but not "network". kOrphan selects nothing here; MakeCategory uses it only as
// the fallback.
bool Rule::Selects(std::string_view category) const {
  switch (match) {
    case Match::kAll:
      return true;
    case Match::kExact:
      return category == selector;
    case Match::kPrefix:
      return category == std::string_view(selector).substr(0, selector.size() - 1) ||
             category.substr(0, selector.size()) == selector;
    case Match::kOrphan:
      return false;
  }
  return false;
}

bool ParseByteSize(std::string_view text, size_t *out) {
  // Digits are followed directly by an optional unit in any case: k is 1000, kb 1024, and m, mb,
  // g, gb likewise. "4kb" gives 4096 and "4k" 4000; "4 kb" fails because the blank stays in the
  // suffix. The digits may not exceed 2^40, and a leading '-' yields 0.
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<uint64_t>(text[digits] - '0');
    if (value > (uint64_t{1} << 40)) return false;
    ++digits;
  }
  if (digits == 0) return false;
  std::string_view suffix = text.substr(digits);
  uint64_t unit;
  if (suffix.empty() || EqualsIgnoreCase(suffix, "b")) {
    unit = 1;
  } else if (EqualsIgnoreCase(suffix, "k")) {
    unit = 1000;
  } else if (EqualsIgnoreCase(suffix, "kb")) {
    unit = 1024;
  } else if (EqualsIgnoreCase(suffix, "m")) {
    unit = uint64_t{1000} * 1000;
  } else if (EqualsIgnoreCase(suffix, "mb")) {
    unit = uint64_t{1024} * 1024;
  } else if (EqualsIgnoreCase(suffix, "g")) {
    unit = uint64_t{1000} * 1000 * 1000;
  } else if (EqualsIgnoreCase(suffix, "gb")) {
    unit = uint64_t{1024} * 1024 * 1024;
  } else {
    return false;
  }
  *out = negative ? 0 : static_cast<size_t>(value * unit);
  return true;
}

// The path is stored before parsing because "rotate lock file = self" and StartRules read it. The
// lock file is created only when some file output rotates.
bool LoadConfigFile(const std::string &path, Config *conf) {
  std::string text;
  if (!ReadWholeFile(path, &text)) return false;
  conf->path = path;
  Parser parser(conf);
  if (!parser.ParseText(text)) return false;
  // The lock file exists from start-up on, so that other processes can lock it too.
  if (conf->uses_rotation && conf->rotate_lock) CreateRotateLockFile(*conf->rotate_lock);
  return true;
}

// Clearing the path sends the rotation lock to /tmp/zlog.lock; the one rule sends every category
// at every level to standard output with the default format.
bool LoadBuiltinConfig(Config *conf) {
  conf->path.clear();
  Parser parser(conf);
  return parser.ParseText("[rules]\n*.* >stdout\n");
}

}  // namespace zlog_impl
