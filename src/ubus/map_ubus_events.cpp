// The "wps" and "wifi" event handlers and their registrations, which nothing calls.
#include <cstdint>

#include "core/map_log.h"
#include "core/runner.h"
#include "ubus/map_ubus.h"
#include "zqmap/map_files.h"


using namespace zq::ubus;

namespace {

constexpr uint8_t kWpsRunning = 255;

ubus_event_handler g_wps_event{};
ubus_event_handler g_wifi_event{};
// The event type each record was registered for; null while it is not.
const char *g_wps_type = nullptr;
const char *g_wifi_type = nullptr;

int32_t int_or(blob_attr *v, int32_t fallback) {
    return v ? static_cast<int32_t>(blobmsg_get_u32(v)) : fallback;
}

// Reads the record (a missing file leaves it cleared), lets change() edit it, writes it.
template <typename F>
void update_rte(F change) {
    map_rtefile_info_t info{};
    get_rtefile_info(&info);
    if (change(info)) set_rtefile_info(&info);
}

int register_event(ubus_event_handler &ev, ubus_event_handler_t cb, const char *type, const char *&registered) {
    ev.cb = cb;
    // Without a connection there is nothing to register with.
    int ret = context() ? ubus_register_event_handler(context(), &ev, type) : UBUS_STATUS_CONNECTION_FAILED;
    if (ret != 0) MAP_LOG(kUbusMod, 1, "Register event failed.\n");
    else registered = type;
    return ret;
}

}  // namespace

// The bodies, by the callbacks' own names for their log lines.
namespace map_ubus_body {
static int map_ubus_wps_cb(blob_attr *msg);
static int map_ubus_wifi_cb(blob_attr *msg);
}  // namespace map_ubus_body

void map_ubus_wps_cb(ubus_context *, ubus_event_handler *, const char *, blob_attr *msg) noexcept {
    guarded(__func__, [msg] { return map_ubus_body::map_ubus_wps_cb(msg); });
}

void map_ubus_wifi_cb(ubus_context *, ubus_event_handler *, const char *, blob_attr *msg) noexcept {
    guarded(__func__, [msg] { return map_ubus_body::map_ubus_wifi_cb(msg); });
}

int map_ubus_body::map_ubus_wps_cb(blob_attr *msg) {
    blob_attr *tb[WPS_MAX];
    if (parse_msg(wps_event_policy, tb, msg) != 0 || !tb[WPS_ACTION]) {
        MAP_LOG(kUbusMod, 1, "Invalid action.\n");
        return 0;
    }
    const int32_t action = int_or(tb[WPS_ACTION], 0);
    // An absent status is one that is not 2.
    const int32_t s2g = int_or(tb[WPS_2G_STATUS], 0);
    const int32_t s5g = int_or(tb[WPS_5G_STATUS], 0);
    MAP_LOG(kUbusMod, 3, "WPS action: %d\n", action);
    MAP_LOG(kUbusMod, 3, "WPS status: %d(2G) %d(5G)\n", s2g, s5g);
    if (action == 1) {
        zq::run_shell("nvram set easymesh_enable=0");
        update_rte([](map_rtefile_info_t &info) {
            if (info.wps_enrollee == kWpsRunning) return false;
            info.wps_enrollee = kWpsRunning;
            return true;
        });
    } else if (action == 2) {
        const bool done = (tb[WPS_2G_STATUS] && s2g == 2) || (tb[WPS_5G_STATUS] && s5g == 2);
        update_rte([done](map_rtefile_info_t &info) {
            info.wps_enrollee = done ? 1 : 2;
            return true;
        });
    }
    return 0;
}

int map_ubus_body::map_ubus_wifi_cb(blob_attr *msg) {
    blob_attr *tb[WIFI_MAX];
    if (parse_msg(wifi_event_policy, tb, msg) != 0 || !tb[WIFI_ACTION]) {
        MAP_LOG(kUbusMod, 1, "Invalid action.\n");
        return 0;
    }
    MAP_LOG(kUbusMod, 3, "WIFI action: %d\n", int_or(tb[WIFI_ACTION], 0));
    MAP_LOG(kUbusMod, 3, "WIFI band: %d, region: %.*s\n", int_or(tb[WIFI_BAND], -1),
            MAP_LOG_TEXT(tb[WIFI_REGION] ? blobmsg_get_string(tb[WIFI_REGION]) : "none"));
    return 0;
}

int map_ubus_register_wps_event(void) { return register_event(g_wps_event, map_ubus_wps_cb, "wps", g_wps_type); }

int map_ubus_register_wifi_event(void) {
    return register_event(g_wifi_event, map_ubus_wifi_cb, "wifi", g_wifi_type);
}

// libubus publishes the objects again after a reconnection, but not what their event
// handlers listen to.
void zq::ubus::register_events_again() {
    if (g_wps_type) register_event(g_wps_event, map_ubus_wps_cb, g_wps_type, g_wps_type);
    if (g_wifi_type) register_event(g_wifi_event, map_ubus_wifi_cb, g_wifi_type, g_wifi_type);
}

void zq::ubus::forget_events() {
    g_wps_event = {};
    g_wifi_event = {};
    g_wps_type = nullptr;
    g_wifi_type = nullptr;
}
