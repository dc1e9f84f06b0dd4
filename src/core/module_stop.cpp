#include "core/module_stop.h"

#include "core/guard.h"

namespace {

// Registered while the module loads; constant-initialised, so registration order does not matter.
map_stop_fn g_stops[kMapStopHooks];
int g_stop_count;

}  // namespace

bool map_module_stop_add(map_stop_fn stop) {
    if (!stop || g_stop_count >= kMapStopHooks) return false;
    g_stops[g_stop_count++] = stop;
    return true;
}

void map_module_stop() noexcept {
    for (int i = g_stop_count - 1; i >= 0; --i) {
        try {
            g_stops[i]();
        } catch (...) {
            ZQ_LOG_CAUGHT(MAP_TRACE_CORE);
        }
    }
}
