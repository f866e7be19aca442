// Placeholder backend: opens nothing. Replaced by the full backend.
#include "zlog.h"

extern "C" {
int zlog_init(const char *) { return -1; }
void zlog_fini(void) {}
zlog_category_t *zlog_get_category(const char *) { return nullptr; }
void zlog(zlog_category_t *, const char *, size_t, const char *, size_t, long, int, const char *, ...) {}
void hzlog(zlog_category_t *, const char *, size_t, const char *, size_t, long, int, const void *, size_t) {}
}
