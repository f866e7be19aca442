// Placeholder facade: logging stays off. Replaced by the full facade.
#include "vesk_zlog.h"

extern "C" {
zlog_category_t *g_ptr_zlogCategory = nullptr;
int vesk_zlog_init_with_config_name(const char *) { return VESK_ZLOG_ERR_NO_CONFIG; }
int vesk_zlog_init(void) { return vesk_zlog_init_with_config_name(nullptr); }
void vesk_zlog_fini(void) {}
int TRACE(int, const char *, ...) { return VESK_ZLOG_ERR_NOT_OPEN; }
int TRACE_BINARY(int, const void *, int) { return 0; }
}
