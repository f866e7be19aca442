// zlog_diag.h: the backend's own diagnostics. They never go to standard output or error:
// warnings and errors are appended to the file named by ZLOG_PROFILE_ERROR, debug tracing
// to the file named by ZLOG_PROFILE_DEBUG; an unset variable keeps that channel silent.
#ifndef ZLOG_DIAG_H
#define ZLOG_DIAG_H

namespace zlog_impl {

enum class DiagLevel { kDebug, kWarn, kError };

// ReloadDiagnosticsTargets reads the two variables again (done by every zlog_init; other
// uses read them once, on first use).
void ReloadDiagnosticsTargets();

// Diag appends "MM-DD HH:MM:SS LEVEL (pid:srcfile:line) text\n" to the channel's file.
void Diag(DiagLevel level, const char *src_file, int src_line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace zlog_impl

#define ZLOG_DIAG_ERROR(...) \
  ::zlog_impl::Diag(::zlog_impl::DiagLevel::kError, __FILE__, __LINE__, __VA_ARGS__)
#define ZLOG_DIAG_WARN(...) \
  ::zlog_impl::Diag(::zlog_impl::DiagLevel::kWarn, __FILE__, __LINE__, __VA_ARGS__)
#define ZLOG_DIAG_DEBUG(...) \
  ::zlog_impl::Diag(::zlog_impl::DiagLevel::kDebug, __FILE__, __LINE__, __VA_ARGS__)

#endif  // ZLOG_DIAG_H
