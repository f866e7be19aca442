/*
 * vesk_zlog.h: the logging facade. Every component but the crypto-library extensions writes
 * its trace records through TRACE; the log is opened from a zlog configuration file.
 */
#ifndef VESK_ZLOG_H
#define VESK_ZLOG_H

#include "zlog.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Trace levels of the facade (mapped onto ERROR, WARN, INFO and NOTICE of the library). */
#define TRACE_LEVEL_ERROR 1
#define TRACE_LEVEL_WARN 2
#define TRACE_LEVEL_INFO 3
#define TRACE_LEVEL_NOTICE 4

/* Result codes of the facade. */
#define VESK_ZLOG_ERR_INIT 0x6002
#define VESK_ZLOG_ERR_NO_MEMORY 0x6004
#define VESK_ZLOG_ERR_LEVEL 0x6005
#define VESK_ZLOG_ERR_NOT_OPEN 0x6006
#define VESK_ZLOG_ERR_NO_CONFIG 0x6007

/* The open category; NULL while logging is off. */
extern zlog_category_t *g_ptr_zlogCategory;

/* vesk_zlog_init_with_config_name opens logging from configPath (NULL: the default path); when
 * that is not a usable file (a regular file owned by the effective user or root, not writable
 * by group or others, named directly or through symbolic links that are each owned by the
 * effective user or root), from the file named by ZLOG_CONF_PATH. Returns 0 (also when
 * already open), VESK_ZLOG_ERR_NO_CONFIG or VESK_ZLOG_ERR_INIT. */
int vesk_zlog_init_with_config_name(const char *configPath);
/* vesk_zlog_init opens logging from the default path. */
int vesk_zlog_init(void);
/* vesk_zlog_fini closes logging. */
void vesk_zlog_fini(void);
/* TRACE writes one printf-style record at level 1..4; the text is written as formatted.
 * Returns 0, VESK_ZLOG_ERR_NOT_OPEN, VESK_ZLOG_ERR_NO_MEMORY or VESK_ZLOG_ERR_LEVEL. */
int TRACE(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* TRACE_BINARY writes one hex-dump record of length bytes at data. Returns 0 (also while
 * logging is off) or VESK_ZLOG_ERR_LEVEL for a level outside 1..4 or a negative length. */
int TRACE_BINARY(int level, const void *data, int length);

#ifdef __cplusplus
}
#endif

#endif /* VESK_ZLOG_H */
