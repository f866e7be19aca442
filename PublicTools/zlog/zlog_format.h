// zlog_format.h: conversion patterns (record formats and file paths), their width and
// precision modifiers, %E(VAR) expansion and the hex-dump layout.
#ifndef ZLOG_FORMAT_H
#define ZLOG_FORMAT_H

#include <sys/time.h>
#include <time.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zlog_level.h"

namespace zlog_impl {

// Outcome of reading a piece of configuration: kSyntax is a bad line (skipped when strict
// init is off), kUnsupported a feature this backend does not provide (always fatal).
enum class ParseStatus { kOk, kSyntax, kUnsupported };

// %[-][MIN][.MAX]: keep the first MAX characters, then pad to MIN with spaces (on the left,
// or on the right with '-').
struct Modifier {
  bool left = false;
  size_t min_width = 0;
  bool has_max = false;
  size_t max_width = 0;
};

// ParseModifier reads the run of "-.0123456789" between '%' and the conversion.
[[nodiscard]] bool ParseModifier(std::string_view run, Modifier *out);
void AppendModified(const Modifier &mod, std::string_view text, std::string *out);

// ExpandEnvironment replaces every %[mods]E(VAR) of text by the variable's value ("(null)"
// when unset), leaving "%%" alone. False, with a diagnostic, on a missing ')', an empty name,
// bad modifiers or a result longer than max_len.
[[nodiscard]] bool ExpandEnvironment(std::string *text, size_t max_len);

// Everything a pattern may show about one record. The time is taken on first use and then
// shared by every conversion and every rule of the record.
struct RecordContext {
  std::string_view category;
  std::string_view file;
  std::string_view func;
  long line = 0;
  int level = 0;
  const LevelTable *levels = nullptr;
  std::string_view message;
  std::string_view hostname;

  void EnsureTime();
  bool has_time = false;
  struct timeval now {};
  struct tm local {};
};

class Pattern {
 public:
  // Parse reads a pattern; on failure the pattern is left empty and a diagnostic written.
  [[nodiscard]] ParseStatus Parse(std::string_view text);
  // Render appends the pattern's text for one record.
  void Render(RecordContext *ctx, std::string *out) const;
  // HasConversions: false when the pattern is plain text.
  bool HasConversions() const;

 private:
  enum class Kind {
    kLiteral, kTime, kMillis, kMicros, kMessage, kNewline, kCategory, kLevelUpper, kLevelLower,
    kFile, kFileBase, kLine, kFunc, kPid, kThreadHex, kThreadDec, kHost, kPercent, kMappedValue
  };
  struct Item {
    Kind kind = Kind::kLiteral;
    std::string text;  // the literal, or the strftime format of kTime
    bool time_has_fraction = false;
    bool has_modifier = false;
    Modifier mod;
  };
  void RenderItem(const Item &item, RecordContext *ctx, std::string *out) const;

  std::vector<Item> items_;
};

// AppendHexDump appends the dump of buf[0..len): a newline, the header line, then each row of
// 16 bytes after a newline. Stops adding rows once out holds more than limit bytes
// (0: no limit). A NULL buf gives "buf=(null)".
void AppendHexDump(const void *buf, size_t len, size_t limit, std::string *out);

}  // namespace zlog_impl

#endif  // ZLOG_FORMAT_H
