/*
 * zlog.h: the zlog 1.2 C API, implemented by the project's own logging backend
 * (a system zlog, when installed, is linked instead).
 */
#ifndef ZLOG_H
#define ZLOG_H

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

/* zlog_init opens the library from a configuration file; 0 on success, -1 on failure. */
int zlog_init(const char *confpath);
/* zlog_fini closes every output and frees every category; safe when not open. */
void zlog_fini(void);
/* zlog_get_category returns the named category (created on first use), or NULL. */
zlog_category_t *zlog_get_category(const char *cname);

/* zlog writes one printf-style record through every rule of the category that takes level. */
void zlog(zlog_category_t *category, const char *file, size_t filelen, const char *func,
          size_t funclen, long line, int level, const char *format, ...)
    __attribute__((format(printf, 8, 9)));
/* hzlog writes one record whose message is a hex dump of buf[0..buflen). */
void hzlog(zlog_category_t *category, const char *file, size_t filelen, const char *func,
           size_t funclen, long line, int level, const void *buf, size_t buflen);

#ifdef __cplusplus
}
#endif

#endif /* ZLOG_H */
