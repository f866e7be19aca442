// zlog_format.cpp: reading and rendering conversion patterns, %E(VAR) expansion and the
// hex-dump layout.
#include "zlog_format.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "zlog_diag.h"

namespace zlog_impl {
namespace {

constexpr size_t kMaxWidth = 1u << 20;  // widths beyond this are configuration mistakes
// These are the characters allowed between '%' and the conversion letter. IsModifierChar rejects
// '\0' because strchr would otherwise match the string's terminator.
constexpr char kModifierChars[] = "-.0123456789";
constexpr char kDefaultTimeFormat[] = "%F %T";

[[nodiscard]] bool IsModifierChar(char c) {
  return c != '\0' && std::strchr(kModifierChars, c) != nullptr;
}

// Reads decimal digits from run starting at *pos and advances *pos past them. It fails as soon as
// the value passes kMaxWidth, so the arithmetic cannot overflow. Finding no digits is not an
// error: the value is 0.
[[nodiscard]] bool ParseNumber(std::string_view run, size_t *pos, size_t *value) {
  size_t v = 0;
  while (*pos < run.size() && run[*pos] >= '0' && run[*pos] <= '9') {
    v = v * 10 + static_cast<size_t>(run[*pos] - '0');
    if (v > kMaxWidth) return false;
    ++*pos;
  }
  *value = v;
  return true;
}

// TimeFormatHasFraction: does a strftime format use our %ms / %us additions?
[[nodiscard]] bool TimeFormatHasFraction(std::string_view fmt) {
  // The loop stops one character early so that fmt[k + 1] is always valid. A "%%" pair is skipped
  // whole, so "%%ms" counts as literal text and not as a fraction.
  for (size_t k = 0; k + 1 < fmt.size(); ++k) {
    if (fmt[k] != '%') continue;
    if (fmt[k + 1] == '%') {
      ++k;
    } else if (fmt.compare(k + 1, 2, "ms") == 0 || fmt.compare(k + 1, 2, "us") == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The grammar is an optional '-', a minimum width, and then an optional '.' with a maximum width.
// The whole run must be consumed. For example, "-10.5" gives left-aligned, minimum 10, maximum 5,
// while "5-" fails. An empty run gives the defaults, and "." alone gives has_max with a maximum of
// 0.
bool ParseModifier(std::string_view run, Modifier *out) {
  Modifier m;
  size_t pos = 0;
  if (pos < run.size() && run[pos] == '-') {
    m.left = true;
    ++pos;
  }
  if (!ParseNumber(run, &pos, &m.min_width)) return false;
  if (pos < run.size() && run[pos] == '.') {
    ++pos;
    m.has_max = true;
    if (!ParseNumber(run, &pos, &m.max_width)) return false;
  }
  if (pos != run.size()) return false;
  *out = m;
  return true;
}

// The text is truncated first and padded afterwards. For "abcdef", modifier "-4.3" keeps "abc" and
// pads one space on the right ("abc "); modifier "8" gives two leading spaces.
void AppendModified(const Modifier &mod, std::string_view text, std::string *out) {
  if (mod.has_max && text.size() > mod.max_width) text = text.substr(0, mod.max_width);
  size_t pad = mod.min_width > text.size() ? mod.min_width - text.size() : 0;
  if (!mod.left) out->append(pad, ' ');
  out->append(text.data(), text.size());
  if (mod.left) out->append(pad, ' ');
}

// Replaces each %[modifier]E(NAME) with the variable's value, shaped by the modifier, or "(null)"
// when the variable is unset. Every other '%' sequence is copied unchanged so the pattern parser
// can read it later. The result is built in a separate string and stored in *text only on success,
// so a failure leaves *text as it was.
bool ExpandEnvironment(std::string *text, size_t max_len) {
  const std::string &in = *text;
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '%') {
      out += in[i++];
      continue;
    }
    size_t j = i + 1;
    while (j < in.size() && IsModifierChar(in[j])) ++j;
    // The whole "%%" is copied so its second '%' cannot start a conversion. For example,
    // "%%E(HOME)" stays literal text.
    if (j < in.size() && in[j] == '%') {  // "%%" (or "%5%"): not a variable
      out.append(in, i, j + 1 - i);
      i = j + 1;
      continue;
    }
    // The name ends at the first ')', so a variable name cannot contain ')'.
    if (j + 1 < in.size() && in[j] == 'E' && in[j + 1] == '(') {
      size_t close = in.find(')', j + 2);
      if (close == std::string::npos) {
        ZLOG_DIAG_ERROR("no ')' closes %%E( in [%s]", in.c_str());
        return false;
      }
      std::string name = in.substr(j + 2, close - j - 2);
      if (name.empty()) {
        ZLOG_DIAG_ERROR("empty variable name in %%E() in [%s]", in.c_str());
        return false;
      }
      Modifier mod;
      if (!ParseModifier(std::string_view(in).substr(i + 1, j - i - 1), &mod)) {
        ZLOG_DIAG_ERROR("bad modifier of %%E(%s) in [%s]", name.c_str(), in.c_str());
        return false;
      }
      const char *value = getenv(name.c_str());
      AppendModified(mod, value != nullptr ? value : "(null)", &out);
      i = close + 1;
      continue;
    }
    // For any other conversion only the '%' is copied here; the letters after it are copied one at
    // a time by the plain-character branch on later passes.
    out += '%';
    ++i;
  }
  // The limit is checked after expansion, because a short %E(VAR) can expand to a long value.
  if (out.size() > max_len) {
    ZLOG_DIAG_ERROR("[%s] is longer than %zu bytes once variables are expanded", in.c_str(), max_len);
    return false;
  }
  *text = std::move(out);
  return true;
}

// The clock is read once per record and cached, so every time conversion in that record, such as
// %d and %ms, shows the same instant.
void RecordContext::EnsureTime() {
  if (has_time) return;
  gettimeofday(&now, nullptr);
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  has_time = true;
}

// items_ is cleared at the start and the new items are moved in only on success, so a failed parse
// leaves an empty pattern. Consecutive plain characters collect in one literal, which is flushed
// as a single kLiteral item before each conversion.
ParseStatus Pattern::Parse(std::string_view text) {
  items_.clear();
  std::vector<Item> items;
  std::string literal;
  auto flush_literal = [&] {
    if (literal.empty()) return;
    Item s;
    s.kind = Kind::kLiteral;
    s.text = std::move(literal);
    items.push_back(std::move(s));
    literal.clear();
  };
  const std::string shown(text);

  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      literal += text[i++];
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && IsModifierChar(text[j])) ++j;
    // A modifier that runs to the end of the text, as in "abc%-5", has no conversion letter after
    // it.
    if (j >= text.size()) {
      ZLOG_DIAG_ERROR("pattern [%s] ends inside a conversion", shown.c_str());
      return ParseStatus::kSyntax;
    }
    Item item;
    std::string_view run = text.substr(i + 1, j - i - 1);
    if (!run.empty()) {
      if (!ParseModifier(run, &item.mod)) {
        ZLOG_DIAG_ERROR("bad modifier [%s] in pattern [%s]", std::string(run).c_str(), shown.c_str());
        return ParseStatus::kSyntax;
      }
      item.has_modifier = true;
    }
    const char conv = text[j];
    size_t next = j + 1;
    // followed_by_s makes "%ms" and "%us" two-letter conversions. As a result, "%m" directly
    // followed by 's' is always read as milliseconds, never as the message followed by the letter
    // s.
    const bool followed_by_s = next < text.size() && text[next] == 's';
    switch (conv) {
      case 'd':
        item.kind = Kind::kTime;
        // The format inside %d(...) runs to the first ')'. Empty parentheses, or none, fall back
        // to "%F %T".
        if (next < text.size() && text[next] == '(') {
          size_t close = text.find(')', next + 1);
          if (close == std::string_view::npos) {
            ZLOG_DIAG_ERROR("no ')' closes %%d( in pattern [%s]", shown.c_str());
            return ParseStatus::kSyntax;
          }
          item.text = std::string(text.substr(next + 1, close - next - 1));
          next = close + 1;
        }
        if (item.text.empty()) item.text = kDefaultTimeFormat;
        item.time_has_fraction = TimeFormatHasFraction(item.text);
        break;
      // %D does not advance past parentheses, so any "(...)" after it remains literal text.
      case 'D':
        item.kind = Kind::kTime;
        item.text = kDefaultTimeFormat;
        break;
      case 'm':
        item.kind = followed_by_s ? Kind::kMillis : Kind::kMessage;
        if (followed_by_s) ++next;
        break;
      case 'u':
        if (!followed_by_s) {
          ZLOG_DIAG_ERROR("unknown conversion %%u in pattern [%s]", shown.c_str());
          return ParseStatus::kSyntax;
        }
        item.kind = Kind::kMicros;
        ++next;
        break;
      case 'n': item.kind = Kind::kNewline; break;
      case 'c': item.kind = Kind::kCategory; break;
      case 'V': item.kind = Kind::kLevelUpper; break;
      case 'v': item.kind = Kind::kLevelLower; break;
      case 'F': item.kind = Kind::kFile; break;
      case 'f': item.kind = Kind::kFileBase; break;
      case 'L': item.kind = Kind::kLine; break;
      case 'U': item.kind = Kind::kFunc; break;
      case 'p': item.kind = Kind::kPid; break;
      case 't': item.kind = Kind::kThreadHex; break;
      case 'T': item.kind = Kind::kThreadDec; break;
      case 'H': item.kind = Kind::kHost; break;
      // Without a modifier, "%%" joins the current literal as a plain '%'. With one, as in "%5%",
      // it becomes a kPercent item so that it can be padded.
      case '%':
        if (!item.has_modifier) {
          literal += '%';
          i = next;
          continue;
        }
        item.kind = Kind::kPercent;
        break;
      case 'M': {
        // A per-thread mapped value as zlog writes it. This backend keeps no map, so every
        // key is unmapped and shows as empty text (padded by a width modifier).
        size_t close = next < text.size() && text[next] == '(' ? text.find(')', next + 1) : std::string_view::npos;
        // A missing ')' and an empty key "%M()" are both rejected.
        if (close == std::string_view::npos || close == next + 1) {
          ZLOG_DIAG_ERROR("%%M in pattern [%s] is not a complete %%M(key)", shown.c_str());
          return ParseStatus::kSyntax;
        }
        item.kind = Kind::kMappedValue;
        next = close + 1;
        break;
      }
      case 'g':
      case 'G':
      case 'k':
      case 'r':
        ZLOG_DIAG_ERROR("conversion %%%c in pattern [%s] is not supported by this backend", conv,
                        shown.c_str());
        return ParseStatus::kUnsupported;
      case 'E':
        ZLOG_DIAG_ERROR("%%E in pattern [%s] is not a complete %%E(VAR)", shown.c_str());
        return ParseStatus::kSyntax;
      default:
        ZLOG_DIAG_ERROR("unknown conversion %%%c in pattern [%s]", conv, shown.c_str());
        return ParseStatus::kSyntax;
    }
    // The pending literal is flushed before the conversion is pushed, so the items keep the order
    // in which they appear in the text.
    flush_literal();
    items.push_back(std::move(item));
    i = next;
  }
  flush_literal();
  items_ = std::move(items);
  return ParseStatus::kOk;
}

// Returns false for an empty pattern or one made only of literal text.
bool Pattern::HasConversions() const {
  for (const Item &s : items_) {
    if (s.kind != Kind::kLiteral) return true;
  }
  return false;
}

// An item with a modifier is rendered into the scratch string first and then cut and padded. Every
// other item is appended straight to out. The scratch string is reused from one item to the next.
void Pattern::Render(RecordContext *ctx, std::string *out) const {
  std::string piece;
  for (const Item &item : items_) {
    if (item.kind == Kind::kLiteral) {
      out->append(item.text);
    } else if (!item.has_modifier) {
      RenderItem(item, ctx, out);
    } else {
      piece.clear();
      RenderItem(item, ctx, &piece);
      AppendModified(item.mod, piece, out);
    }
  }
}

void Pattern::RenderItem(const Item &item, RecordContext *ctx, std::string *out) const {
  char buf[64];
  switch (item.kind) {
    case Kind::kLiteral:
      out->append(item.text);
      break;
    case Kind::kTime: {
      ctx->EnsureTime();
      std::string fmt;
      const std::string *use = &item.text;
      // Before strftime runs, each %ms is replaced with 3-digit milliseconds and each %us with
      // 6-digit microseconds, while "%%" is kept as it is so strftime still reads it as an escape.
      // For example, with tv_usec 123456, "%T.%ms" becomes "%T.123".
      if (item.time_has_fraction) {
        for (size_t k = 0; k < item.text.size(); ++k) {
          if (item.text[k] == '%' && k + 2 < item.text.size() &&
              (item.text.compare(k + 1, 2, "ms") == 0 || item.text.compare(k + 1, 2, "us") == 0)) {
            bool millis = item.text[k + 1] == 'm';
            snprintf(buf, sizeof(buf), millis ? "%03ld" : "%06ld",
                     millis ? static_cast<long>(ctx->now.tv_usec / 1000) : static_cast<long>(ctx->now.tv_usec));
            fmt += buf;
            k += 2;
          } else if (item.text[k] == '%' && k + 1 < item.text.size() && item.text[k + 1] == '%') {
            fmt += "%%";
            ++k;
          } else {
            fmt += item.text[k];
          }
        }
        use = &fmt;
      }
      char text[1024];
      // strftime returns 0 when the result does not fit in 1024 bytes, and then nothing is
      // appended.
      size_t n = strftime(text, sizeof(text), use->c_str(), &ctx->local);
      out->append(text, n);
      break;
    }
    case Kind::kMillis:
      ctx->EnsureTime();
      // The value is zero-padded to 3 digits: a tv_usec of 45000 gives "045".
      snprintf(buf, sizeof(buf), "%03ld", static_cast<long>(ctx->now.tv_usec / 1000));
      out->append(buf);
      break;
    case Kind::kMicros:
      ctx->EnsureTime();
      snprintf(buf, sizeof(buf), "%06ld", static_cast<long>(ctx->now.tv_usec));
      out->append(buf);
      break;
    case Kind::kMessage:
      out->append(ctx->message.data(), ctx->message.size());
      break;
    case Kind::kNewline:
      out->push_back('\n');
      break;
    case Kind::kCategory:
      out->append(ctx->category.data(), ctx->category.size());
      break;
    case Kind::kLevelUpper:
      out->append(ctx->levels->Get(ctx->level).upper);
      break;
    case Kind::kLevelLower:
      out->append(ctx->levels->Get(ctx->level).lower);
      break;
    case Kind::kFile:
      out->append(ctx->file.data(), ctx->file.size());
      break;
    case Kind::kFileBase: {
      std::string_view base = ctx->file;
      size_t slash = base.rfind('/');
      if (slash != std::string_view::npos) base = base.substr(slash + 1);
      out->append(base.data(), base.size());
      break;
    }
    case Kind::kLine:
      snprintf(buf, sizeof(buf), "%ld", ctx->line);
      out->append(buf);
      break;
    case Kind::kFunc:
      out->append(ctx->func.data(), ctx->func.size());
      break;
    case Kind::kPid:
      snprintf(buf, sizeof(buf), "%ld", static_cast<long>(getpid()));
      out->append(buf);
      break;
    case Kind::kThreadHex:
      snprintf(buf, sizeof(buf), "0x%x", static_cast<unsigned int>(pthread_self()));
      out->append(buf);
      break;
    case Kind::kThreadDec:
      snprintf(buf, sizeof(buf), "%lu", static_cast<unsigned long>(pthread_self()));
      out->append(buf);
      break;
    case Kind::kHost:
      out->append(ctx->hostname.data(), ctx->hostname.size());
      break;
    case Kind::kPercent:
      out->push_back('%');
      break;
    case Kind::kMappedValue:
      break;
  }
}

// Writes a header and then one row per 16 bytes. Each row carries a 10-digit row number counted
// from 1, a hex column, and a text column that shows '.' for non-printable bytes. The last short
// row is padded with spaces so the columns line up.
void AppendHexDump(const void *buf, size_t len, size_t limit, std::string *out) {
  if (buf == nullptr) {
    out->append("buf=(null)");
    return;
  }
  static const char kHeader[] =
      "             0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F    0123456789ABCDEF";
  static const char kHex[] = "0123456789abcdef";
  const unsigned char *bytes = static_cast<const unsigned char *>(buf);
  out->push_back('\n');
  out->append(kHeader);
  // This is ceil(len / 16): 20 bytes give 2 rows, and 0 bytes still give one blank row.
  const size_t rows = len == 0 ? 1 : len / 16 + (len % 16 != 0);
  for (size_t r = 0; r < rows; ++r) {
    // The limit counts all of out, including text written before the dump. It is checked only
    // before each row, so the output can pass the limit by up to one row. A limit of 0 means no
    // limit.
    if (limit != 0 && out->size() > limit) break;
    char number[32];
    snprintf(number, sizeof(number), "\n%010zu   ", r + 1);
    out->append(number);
    for (size_t k = 0; k < 16; ++k) {
      size_t idx = r * 16 + k;
      if (idx < len) {
        out->push_back(kHex[bytes[idx] >> 4]);
        out->push_back(kHex[bytes[idx] & 0x0f]);
        out->push_back(' ');
      } else {
        out->append(3, ' ');
      }
    }
    out->append(2, ' ');
    for (size_t k = 0; k < 16; ++k) {
      size_t idx = r * 16 + k;
      if (idx >= len) {
        out->push_back(' ');
      } else {
        unsigned char c = bytes[idx];
        out->push_back(c >= 32 && c <= 126 ? static_cast<char>(c) : '.');
      }
    }
  }
}

}  // namespace zlog_impl
