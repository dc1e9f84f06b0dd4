/* Per-module trace levels of the module's log lines. */
#ifndef ZQMAP_MAP_TRACE_H
#define ZQMAP_MAP_TRACE_H

#include <stdint.h>
#include "zqmap_api.h"

/* Keeps one log level per module number in a shared table, with functions to read, set and
   initialise it. */
ZQMAP_BEGIN_DECLS

#define MAP_TRACE_MODULE_NUM 13

enum {
    /* Named numbers end at 12, the last index of the 13-entry table. */
    MAP_TRACE_CORE = 4,
    MAP_TRACE_LUA = 5,
    MAP_TRACE_STA = 6,
    MAP_TRACE_UBUS = 7,
    MAP_TRACE_UTIL = 8,
    MAP_TRACE_BLANKET = 9,
    MAP_TRACE_CHAN = 10,
    MAP_TRACE_VENDOR = 11,
    MAP_TRACE_PRECFG = 12,
};

ZQMAP_API extern uint32_t MapTraceModules[MAP_TRACE_MODULE_NUM];

ZQMAP_API int32_t MapTraceGet(int module);
ZQMAP_API void MapTraceSet(int module, int level);
ZQMAP_API void MapTraceInit(void);

ZQMAP_END_DECLS

#endif
