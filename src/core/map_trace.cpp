/*
 * Keeps one trace level per module in a shared array; the setter takes an index past the end to
 * mean every module, the getter answers 0 for it.
 */
#include "zqmap/map_trace.h"

uint32_t MapTraceModules[MAP_TRACE_MODULE_NUM];

int32_t MapTraceGet(int module) {
    if (module < 0 || module >= MAP_TRACE_MODULE_NUM) return 0;
    return static_cast<int32_t>(MapTraceModules[module]);
}

void MapTraceSet(int module, int level) {
    if (module < 0) return;
    if (module >= MAP_TRACE_MODULE_NUM) {
        for (auto &l : MapTraceModules) l = static_cast<uint32_t>(level);
        return;
    }
    MapTraceModules[module] = static_cast<uint32_t>(level);
}

void MapTraceInit(void) {
    for (auto &l : MapTraceModules) l = 1;
}
