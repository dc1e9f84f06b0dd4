// The transport is not built yet: devices get no context.
#include "zqvdmp/zqvdmp_ctx.h"

void zqvdmp_ctx_init(i5_dm_device_t *) {}
void zqvdmp_ctx_deinit(i5_dm_device_t *) {}
