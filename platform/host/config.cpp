// i5_config, the stack start, trace levels and the process name.
#include <array>
#include <cstring>

#include "host_internal.h"
#include "zqhost.h"

char g_map_process_name[I5_PROCESS_NAME_LEN] = "zqmap-host";
i5_config_t i5_config{};

namespace zqhost {
namespace {

InitRecord g_init;
std::array<int, I5_TRACE_MODULE_NUM> g_trace{};

}  // namespace

const InitRecord &init_record() { return g_init; }

// Everything but the role flags returns to its default, including running, so ieee1905_init has to
// be called again to set it.
void internal::reset_config() {
    g_init = InitRecord{};
    g_trace.fill(0);
    const uint32_t flags = i5_config.flags;  // the own device's role stays with the model
    i5_config = i5_config_t{};
    i5_config.flags = flags;
}

}  // namespace zqhost

extern "C" {

i5_config_t *ieee1905_get_i5_config(void) { return &i5_config; }

uint8_t *ieee1905_get_al_mac(void) { return zqhost::internal::self_al_mac(); }

int ieee1905_init(int argc, char **argv, ieee1905_msglevel_t *list, ieee1905_config_t *block) {
    // The own device has to exist first; a refused call leaves the earlier record and trace levels
    // as they were.
    if (!block || !i5DmGetSelfDevice()) return -1;
    zqhost::InitRecord rec;
    rec.called = true;
    rec.argc = argc;
    for (int i = 0; argv && i < argc; ++i) rec.argv.emplace_back(argv[i] ? argv[i] : "");
    std::memcpy(&rec.block, block, sizeof rec.block);
    if (list) {
        // The caller frees the id array right after this call: keep copies.
        rec.count = list->count > IEEE1905_MSGLEVEL_MAX ? IEEE1905_MSGLEVEL_MAX : list->count;
        rec.level = list->level;
        // rec.count is already clamped, which bounds how many ids are read. With a null id array
        // the vector stays empty while count keeps its number.
        if (list->module_ids) rec.module_ids.assign(list->module_ids, list->module_ids + rec.count);
        // Ids outside the trace table stay in the record but set no level.
        for (uint32_t id : rec.module_ids)
            if (id < I5_TRACE_MODULE_NUM) zqhost::g_trace[id] = static_cast<int>(rec.level);
    }
    zqhost::g_init = std::move(rec);
    i5_config.running = 1;
    return 0;
}

// Modules out of range are ignored, and the last two arguments have no effect.
void i5TraceSet(int module, int level, int, int) {
    if (module >= 0 && module < I5_TRACE_MODULE_NUM) zqhost::g_trace[module] = level;
}

int i5TraceGet(int module) {
    // -1 marks an unknown module, as 0 is the level of a module after a reset.
    if (module < 0 || module >= I5_TRACE_MODULE_NUM) return -1;
    return zqhost::g_trace[module];
}

}  // extern "C"
