/*
 * zlog.h: the zlog 1.2 C API, implemented by the project's own logging backend
 * (a system zlog, when installed, is linked instead).
 */
#ifndef ZLOG_H
#define ZLOG_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zlog_category_s zlog_category_t;

typedef enum {
  ZLOG_LEVEL_DEBUG = 20,
  ZLOG_LEVEL_INFO = 40,
  ZLOG_LEVEL_NOTICE = 60,
  ZLOG_LEVEL_WARN = 80,
  ZLOG_LEVEL_ERROR = 100,
  ZLOG_LEVEL_FATAL = 120
} zlog_level;

/* zlog_init opens the library from a configuration file; 0 on success, -1 on failure.
 * NULL or "" uses the file named by ZLOG_CONF_PATH, or else a built-in configuration that
 * writes every record to standard output. A second call while open fails and changes
 * nothing. */
int zlog_init(const char *confpath);
/* zlog_fini closes every output and frees every category; safe when not open. */
void zlog_fini(void);
/* zlog_get_category returns the named category (created on first use), or NULL when the
 * library is not open, cname is NULL or longer than 1024 bytes. */
zlog_category_t *zlog_get_category(const char *cname);

/* zlog writes one printf-style record through every rule of the category that takes level.
 * file and func are used with the given lengths. */
void zlog(zlog_category_t *category, const char *file, size_t filelen, const char *func,
          size_t funclen, long line, int level, const char *format, ...)
    __attribute__((format(printf, 8, 9)));
/* vzlog is zlog with a va_list. */
void vzlog(zlog_category_t *category, const char *file, size_t filelen, const char *func,
           size_t funclen, long line, int level, const char *format, va_list args)
    __attribute__((format(printf, 8, 0)));
/* hzlog writes one record whose message is a hex dump of buf[0..buflen). */
void hzlog(zlog_category_t *category, const char *file, size_t filelen, const char *func,
           size_t funclen, long line, int level, const void *buf, size_t buflen);

/* Convenience forms that pass the caller's own position. */
#define ZLOG_POSITION_ __FILE__, sizeof(__FILE__) - 1, __func__, sizeof(__func__) - 1, __LINE__
#define zlog_fatal(cat, ...) zlog(cat, ZLOG_POSITION_, ZLOG_LEVEL_FATAL, __VA_ARGS__)
#define zlog_error(cat, ...) zlog(cat, ZLOG_POSITION_, ZLOG_LEVEL_ERROR, __VA_ARGS__)
#define zlog_warn(cat, ...) zlog(cat, ZLOG_POSITION_, ZLOG_LEVEL_WARN, __VA_ARGS__)
#define zlog_notice(cat, ...) zlog(cat, ZLOG_POSITION_, ZLOG_LEVEL_NOTICE, __VA_ARGS__)
#define zlog_info(cat, ...) zlog(cat, ZLOG_POSITION_, ZLOG_LEVEL_INFO, __VA_ARGS__)
#define zlog_debug(cat, ...) zlog(cat, ZLOG_POSITION_, ZLOG_LEVEL_DEBUG, __VA_ARGS__)
#define hzlog_fatal(cat, buf, len) hzlog(cat, ZLOG_POSITION_, ZLOG_LEVEL_FATAL, buf, len)
#define hzlog_error(cat, buf, len) hzlog(cat, ZLOG_POSITION_, ZLOG_LEVEL_ERROR, buf, len)
#define hzlog_warn(cat, buf, len) hzlog(cat, ZLOG_POSITION_, ZLOG_LEVEL_WARN, buf, len)
#define hzlog_notice(cat, buf, len) hzlog(cat, ZLOG_POSITION_, ZLOG_LEVEL_NOTICE, buf, len)
#define hzlog_info(cat, buf, len) hzlog(cat, ZLOG_POSITION_, ZLOG_LEVEL_INFO, buf, len)
#define hzlog_debug(cat, buf, len) hzlog(cat, ZLOG_POSITION_, ZLOG_LEVEL_DEBUG, buf, len)

#ifdef __cplusplus
}
#endif

#endif /* ZLOG_H */
