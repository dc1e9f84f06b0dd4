// "brglistener" attaches the host's sniffer to bridge ports; "wps_listener" follows a WPS
// push-button session through hostapd and leaves its outcome in the run-time file.
#include <cstring>
#include <string>
#include <string_view>

#include "core/map_log.h"
#include "core/module_stop.h"
#include "core/runner.h"
#include "i5_host.h"
#include "ubus/map_ubus.h"
#include "ubus/map_ubus_rest.h"
#include "zqmap/blanket.h"
#include "zqmap/map_config.h"
#include "zqmap/map_files.h"
#include "zqmap/map_stack.h"
#include "zqmap/map_util.h"

using namespace zq::ubus;

// Passes sniffer requests to the host and follows WPS sessions by polling. The WPS part shares
// this one context: a start marks the run-time record as running, flags the radio's band and arms
// the timer. Each timeout polls the flagged bands, then either arms the timer again or calls
// finish, which clears the context and writes the outcome. A start on a second band joins the
// session under way and begins its period and round count anew.
map_wps_listener_ctx_t map_wps_listener_ctx{};

namespace {

constexpr int kWpsOutputSize = 512;
constexpr int kFronthaulKind = 1;

enum { BRG_ACTION, BRG_IFNAME, BRG_TYPE, BRG_IFINDEX, BRG_MAC, BRG_MAX };
enum { WPSL_ACTION, WPSL_IFNAME, WPSL_MAX };

// Failed also stands for output that is missing or not understood, so a band that cannot be read
// does not keep the session alive.
enum class Wps { Running, Failed, Succeeded };

// Reads the record first and changes one field, so that the other fields are written back as they
// were.
void set_registrar(uint8_t value) {
    map_rtefile_info_t info{};
    get_rtefile_info(&info);
    info.wps_registrar = value;
    set_rtefile_info(&info);
}

// Whether the text right after marker begins with word.
bool after_is(std::string_view text, size_t at, std::string_view word) {
    // at must not exceed the length, or substr throws. The callers pass the position just after a
    // marker they found, which is at most the length. A text shorter than word compares unequal.
    return text.substr(at).substr(0, word.size()) == word;
}

// "PBC Status: Disabled" followed by "Last WPS result: Success" gives Succeeded. "PBC Status:
// Active" gives Running whatever the last result says, since that line may belong to an earlier
// session.
Wps parse_status(std::string_view out) {
    constexpr std::string_view kPbc = "PBC Status: ";
    constexpr std::string_view kLast = "Last WPS result: ";
    const size_t p = out.find(kPbc);
    if (p == std::string_view::npos) return Wps::Failed;
    const size_t at = p + kPbc.size();
    if (after_is(out, at, "Active")) return Wps::Running;
    if (!after_is(out, at, "Disabled")) return Wps::Failed;  // Timed-out, Overlap, others
    // The search starts behind the status, so a result line printed before it is not taken.
    const size_t l = out.find(kLast, at);
    if (l == std::string_view::npos) return Wps::Failed;
    return after_is(out, l + kLast.size(), "Success") ? Wps::Succeeded : Wps::Failed;
}

// func: the poll round's function, whose line this is.
Wps poll_band(int band, const char *func) {
    const char *name = map_get_interface_name(band, kFronthaulKind);
    if (!name || !name[0]) return Wps::Failed;
    const std::string ifname(name, strnlen(name, 15));
    char out[kWpsOutputSize];
    // The name comes from the configuration: an argument, never shell text.
    if (!zq::map_exe_argv({"hostapd_cli", "-i", ifname, "wps_get_status"}, out, sizeof out, 0))
        out[0] = '\0';
    // The command's whole output (up to the 511 characters examined), escaped, never cut.
    MAP_LOG_AT(kUbusMod, 3, func, __LINE__, "wps status[%.*s]:%s\n", MAP_LOG_TEXT(ifname.c_str()),
               MAP_LOG_WHOLE(out, strnlen(out, sizeof out - 1)));
    return parse_status(std::string_view(out, strnlen(out, sizeof out - 1)));
}

// Ends the session: the result written, the state cleared, no timer left.
void finish(map_wps_listener_ctx_t &ctx, uint8_t result) {
    // The timer goes first, because clearing the context drops the only pointer to it.
    if (ctx.timer) i5TimerFree(ctx.timer);
    ctx = map_wps_listener_ctx_t{};
    set_registrar(result);
}

// Band slot of a configured interface's radio, -1 when it has none or an unknown band.
int band_of(const char *ifname) {
    const map_interface_t *itf = map_find_interface_by_name(ifname);
    if (!itf || !itf->parent) return -1;
    const int band = blanket_string2band_type(itf->parent->band);
    // The result indexes the band flags, so it is held to 0 to 3, the same slots the timeout
    // walks.
    return band >= 0 && band < 4 ? band : -1;
}

}  // namespace

// Null gives 0xFFFF, apart from the 0x9008 of an unknown text. "bridge" and "eth" must match
// whole, while a radio band may stand anywhere: "wlan_5g" gives 0x9001, but "eth0" gives 0x9008.
uint16_t map_port_type_from_str(const char *text) {
    if (!text) return 0xFFFF;
    const std::string_view t = text;
    if (t == "bridge") return 0x8000;
    if (t == "eth") return 0x9002;
    if (t.find("2.4g") != std::string_view::npos || t.find("5g") != std::string_view::npos)
        return 0x9001;
    return 0x9008;
}

void map_wps_listener_timeout(void *arg) {
    auto &ctx = *static_cast<map_wps_listener_ctx_t *>(arg);
    if (ctx.timer) i5TimerFree(ctx.timer);
    ctx.timer = nullptr;
    bool running = false, succeeded = false;
    for (int band = 0; band < 4; ++band) {
        if (ctx.band[band] != 1) continue;
        const Wps w = poll_band(band, __func__);
        running |= w == Wps::Running;
        succeeded |= w == Wps::Succeeded;
    }
    if (!running) {
        finish(ctx, succeeded ? 1 : 2);
        return;
    }
    if (ctx.rounds < kWpsMaxRearms) {
        ++ctx.rounds;
        ctx.timer = i5TimerNew(static_cast<int>(ctx.period), map_wps_listener_timeout, &ctx);
        if (ctx.timer) return;
        MAP_LOG(kUbusMod, 1, "wps listener timer is error.\n");
    } else {
        MAP_LOG(kUbusMod, 1, "wps listener gives up after %d polls.\n", kWpsMaxRearms + 1);
    }
    // A session nobody follows any more has not succeeded: the next start begins afresh.
    finish(ctx, 2);
}

MAP_UBUS_HANDLER(map_bridge_listener) {
    (void)obj, (void)method;
    blob_attr *tb[BRG_MAX];
    // Broadcast is the default, used when the request brings no address.
    uint8_t mac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    MAP_LOG(kUbusMod, 3, "Recv bridge port event.\n");
    if (parse_msg(brglistener_policy, tb, msg) != 0) {
        MAP_LOG(kUbusMod, 1, "Parse blog msg failed.\n");
        return 0;
    }
    if (!tb[BRG_ACTION]) {
        MAP_LOG(kUbusMod, 1, "brglistener_policy error.\n");
        return 0;
    }
    const char *action = blobmsg_get_string(tb[BRG_ACTION]);
    const char *ifname = tb[BRG_IFNAME] ? blobmsg_get_string(tb[BRG_IFNAME]) : nullptr;
    const char *type = tb[BRG_TYPE] ? blobmsg_get_string(tb[BRG_TYPE]) : nullptr;
    const int32_t ifindex = tb[BRG_IFINDEX] ? static_cast<int32_t>(blobmsg_get_u32(tb[BRG_IFINDEX])) : 0;
    const char *mac_text = tb[BRG_MAC] ? blobmsg_get_string(tb[BRG_MAC]) : nullptr;
    MAP_LOG(kUbusMod, 3, "action:%.*s, ifname:%.*s, type:%.*s, ifindex:%d, mac:%.*s\n", MAP_LOG_TEXT(action),
            MAP_LOG_TEXT(ifname), MAP_LOG_TEXT(type), ifindex, MAP_LOG_TEXT(mac_text));
    const std::string_view a = action;
    // An "add" without an interface name falls through to the unsupported branch and gets no
    // reply.
    if (a == "add" && ifname) {
        if (mac_text) mac_str_to_num(mac_text, mac);  // a refused text leaves the broadcast
        i5InterfaceSnifferSet(ifname, mac);
    } else if (a == "clean") {
        i5InterfaceSnifferClean();
    } else {
        MAP_LOG(kUbusMod, 1, "unsupported action.\n");
        return 0;
    }
    blobmsg_add_u32(begin_reply(), "ret", 0);
    send_reply(ctx, req);
    return 0;
}

MAP_UBUS_HANDLER(map_wps_listener) {
    (void)obj, (void)method;
    blob_attr *tb[WPSL_MAX];
    MAP_LOG(kUbusMod, 3, "Recv wps action.\n");
    if (parse_msg(wpslistener_policy, tb, msg) != 0) {
        MAP_LOG(kUbusMod, 1, "Parse blog msg failed.\n");
        return 0;
    }
    if (!tb[WPSL_ACTION] || !tb[WPSL_IFNAME]) {
        MAP_LOG(kUbusMod, 1, "wpslistener_policy error.\n");
        return 0;
    }
    const char *action = blobmsg_get_string(tb[WPSL_ACTION]);
    const char *ifname = blobmsg_get_string(tb[WPSL_IFNAME]);
    MAP_LOG(kUbusMod, 3, "action:%.*s, ifname:%.*s\n", MAP_LOG_TEXT(action), MAP_LOG_TEXT(ifname));
    if (std::string_view(action) != "start") {
        MAP_LOG(kUbusMod, 1, "unsupported action.\n");
        return 0;
    }
    // Only the band is kept from the given name; the poll later asks the fronthaul BSS of that
    // band, which may be another interface.
    const int band = band_of(ifname);
    if (band < 0) {
        MAP_LOG(kUbusMod, 1, "%.*s is no interface of a known radio.\n", MAP_LOG_TEXT(ifname));
        return 0;
    }
    map_wps_listener_ctx_t &st = map_wps_listener_ctx;
    // A repeated start for a band already followed is just acknowledged: it neither restarts the
    // timer nor extends the number of polls.
    if (st.band[band] != 1) {
        map_rtefile_info_t info{};
        get_rtefile_info(&info);
        // The record is written only when it changes, which spares a write when a second band
        // joins.
        if (info.wps_registrar != kWpsRegistrarRunning) {
            info.wps_registrar = kWpsRegistrarRunning;
            set_rtefile_info(&info);
        }
        // The context holds one timer for all bands, so the old one must be freed before its
        // pointer is overwritten.
        if (st.timer) i5TimerFree(st.timer);
        st.timer = nullptr;
        st.rounds = 0;
        st.period = kWpsPollMs;
        // Flagged before the timer is armed, so the timeout finds the band to poll.
        st.band[band] = 1;
        st.timer = i5TimerNew(static_cast<int>(st.period), map_wps_listener_timeout, &st);
        // Writing 0 takes back the running mark set above. The request then ends without a reply.
        if (!st.timer) {
            MAP_LOG(kUbusMod, 1, "wps listener timer is error.\n");
            // The running poll's timer is gone too: no band is followed any more.
            finish(st, 0);
            return 0;
        }
    }
    blobmsg_add_u32(begin_reply(), "re", 0);
    send_reply(ctx, req);
    return 0;
}

namespace {

// The module's stop: no WPS session followed, nothing written for it.
void wps_listener_stop() {
    if (map_wps_listener_ctx.timer) i5TimerFree(map_wps_listener_ctx.timer);
    map_wps_listener_ctx = map_wps_listener_ctx_t{};
}
[[maybe_unused]] const bool kStopHooked = map_module_stop_add(wps_listener_stop);

}  // namespace
