// Mesh removal, factory reset and reboot: the receiver answers first and acts 3000 ms
// later; the sender of a removal marks the device once it answered.
#include <initializer_list>

#include "core/module_stop.h"
#include "zqcomp/zqcomp_internal.h"
#include "zqmap/map_device.h"
#include "zqmap/map_files.h"

using namespace zqc;

// For both timers a non-null handle means the action is already pending. The callbacks clear it
// before they act.
i5_timer_t *reset_timer = nullptr;
i5_timer_t *reboot_timer = nullptr;

namespace zqc {

int zqcomp_factory_reset_timer_add() {
    // A repeated request counts as accepted but does not push the action back: one that arrives
    // 1000 ms after the first still sees the reset 3000 ms after the first.
    if (reset_timer) return 1;
    ZQC_LOG(3, "Delay %dms do factory reset!!!.", ZQCOMP_DELAY_MS);
    reset_timer = i5TimerNew(ZQCOMP_DELAY_MS, zqcomp_delay_factory_reset_timeout, nullptr);
    return reset_timer ? 1 : 0;
}

int zqcomp_reboot_timer_add() {
    if (reboot_timer) return 1;
    ZQC_LOG(3, "Delay %dms do reboot!!!.", ZQCOMP_DELAY_MS);
    reboot_timer = i5TimerNew(ZQCOMP_DELAY_MS, zqcomp_delay_reboot_timeout, nullptr);
    return reboot_timer ? 1 : 0;
}

void zqcomp_delay_factory_reset_timeout(void *) {
    // Cleared before the reset is tried, so that after a failure a new request can arm the timer
    // again.
    if (reset_timer) {
        i5TimerFree(reset_timer);
        reset_timer = nullptr;
    }
    // The flag is 0 while the reset runs and stays 0 when it succeeds. It goes back to 1 only when
    // the reset reports failure.
    ieee1905_set_message_start(0);
    if (zq_vendor_comp_factory_reset() == 1) return;
    ieee1905_set_message_start(1);
    ZQC_LOG(1, "Factory reset failed.");
}

void zqcomp_delay_reboot_timeout(void *) {
    if (reboot_timer) {
        i5TimerFree(reboot_timer);
        reboot_timer = nullptr;
    }
    if (zq_vendor_comp_reboot() != 1) ZQC_LOG(1, "Reboot failed.");
}

int zqcomp_mesh_rm_req_make(zqcomp_ctx_t *) { return 1; }
// Shares its timer with the system reset request, so both arriving together lead to one factory
// reset.
int zqcomp_mesh_rm_req_handle(zqcomp_ctx_t *) { return zqcomp_factory_reset_timer_add(); }
int zqcomp_mesh_rm_rsp_make(zqcomp_ctx_t *ctx) { return zqcomp_send_rsp_json(ctx, nullptr); }

int zqcomp_mesh_rm_rsp_handle(zqcomp_ctx_t *ctx) {
    ZQC_LOG(3, "mesh remove rsp handle.");
    // The body must parse, but its content is not wanted, hence the null output.
    if (zqcomp_parse_json(ctx, nullptr) != 1) return 0;
    i5_dm_device_t *dev = i5DmDeviceFind(ctx->peer);
    if (!dev) return 0;
    // map_set_device_flag reports success as 0, which becomes this layer's 1. The device list file
    // is rewritten in either case.
    const int rc = map_set_device_flag(dev, MAP_DEV_FLAG_REMOVE_RSP_RCVED) == 0 ? 1 : 0;
    map_update_ieee1905_device_list_file();
    return rc;
}

int zqcomp_system_reset_req_make(zqcomp_ctx_t *) { return 1; }
int zqcomp_system_reset_req_handle(zqcomp_ctx_t *) { return zqcomp_factory_reset_timer_add(); }
int zqcomp_system_reset_rsp_make(zqcomp_ctx_t *) { return 1; }
int zqcomp_system_reset_rsp_handle(zqcomp_ctx_t *) { return 1; }
int zqcomp_system_reboot_req_make(zqcomp_ctx_t *) { return 1; }
int zqcomp_system_reboot_req_handle(zqcomp_ctx_t *) { return zqcomp_reboot_timer_add(); }
int zqcomp_system_reboot_rsp_make(zqcomp_ctx_t *) { return 1; }
int zqcomp_system_reboot_rsp_handle(zqcomp_ctx_t *) { return 1; }

}  // namespace zqc

namespace {

// The module's stop: no reset, reboot or upgrade delayed, no component update waiting.
void zqcomp_stop() {
    // Walks the addresses of the handles so that the variables themselves are cleared, not copies
    // of them.
    for (i5_timer_t **t : {&reset_timer, &reboot_timer, &zqc::upgrade_timer}) {
        if (*t) i5TimerFree(*t);
        *t = nullptr;
    }
    zqcomp_update_list_clean();
}
// The initialiser registers the stop function when the program loads. The bool exists to give that
// call a place to run.
[[maybe_unused]] const bool kStopHooked = map_module_stop_add(zqcomp_stop);

}  // namespace
