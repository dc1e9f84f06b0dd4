// The simple methods of "map": trace levels, Wi-Fi reload, mesh stop, the client list,
// backhaul link and type reports, and the test stubs.
#include <cstring>
#include <string_view>

#include "core/map_log.h"
#include "i5_host.h"
#include "ubus/map_ubus.h"
#include "wifi/bh_steer.h"
#include "zqmap/map_config.h"
#include "zqmap/map_files.h"
#include "zqmap/map_trace.h"


using namespace zq::ubus;

namespace {

// Answers short requests within the call itself: a handler checks its arguments if it takes any,
// calls the host or the trace functions, and fills one reply, which begin_reply must open before
// fields are added and send_reply ends. Failures are reported in two ways: the trace methods
// answer with "ret" -1, while the backhaul methods stay silent on a message or argument they
// cannot use. Results are signed but travel as unsigned 32-bit numbers, so -1 reaches the caller
// as 4294967295.
int reply_u32(ubus_context *ctx, ubus_request_data *req, const char *key, int32_t value) {
    blobmsg_add_u32(begin_reply(), key, static_cast<uint32_t>(value));
    return send_reply(ctx, req);
}

// Selects the set of trace levels. Host module numbers are checked against I5_TRACE_MODULE_NUM
// here; Map numbers are passed on as they came.
enum class Trace { Map, Host };

// Shared body of both trace methods; each failure is recorded in ret, so the caller gets a reply
// in every case. An action other than "set" and "get" changes nothing and is answered with "ret" 0
// and no level.
int trace_handle(Trace which, ubus_context *ctx, ubus_request_data *req, blob_attr *msg) {
    blob_attr *tb[TRACE_MAX];
    int32_t ret = 0;
    int32_t level = 0;
    bool is_get = false;
    if (parse_msg(trace_policy, tb, msg) != 0) {
        MAP_LOG(kUbusMod, 1, "Parse blog msg failed.\n");
        ret = -1;
    } else if (!tb[TRACE_ACTION] || !tb[TRACE_MODULE]) {
        MAP_LOG(kUbusMod, 1, "trace_policy error.\n");
        ret = -1;
    } else {
        std::string_view action = blobmsg_get_string(tb[TRACE_ACTION]);
        // Read as signed, so 4294967295 becomes -1 and fails the lower bound of the host range.
        const auto module = static_cast<int32_t>(blobmsg_get_u32(tb[TRACE_MODULE]));
        const bool host_range = module >= 0 && module < I5_TRACE_MODULE_NUM;
        if (action == "set") {
            // Only "set" needs a level, which is why its absence is not tested together with the
            // action and module above.
            if (!tb[TRACE_LEVEL]) {
                MAP_LOG(kUbusMod, 1, "trace_policy error.\n");
                ret = -1;
            } else if (which == Trace::Host && !host_range) {
                // The host keeps 22 modules: a number past them is refused here.
                MAP_LOG(kUbusMod, 1, "module:%d is out of range.\n", module);
                ret = -1;
            } else {
                level = static_cast<int32_t>(blobmsg_get_u32(tb[TRACE_LEVEL]));
                if (which == Trace::Map) MapTraceSet(module, level);
                else i5TraceSet(module, level, 0, 0);
            }
        } else if (action == "get") {
            is_get = true;
            if (which == Trace::Host && !host_range) {
                MAP_LOG(kUbusMod, 1, "module:%d is out of range.\n", module);
                ret = -1;
            } else {
                level = which == Trace::Map ? MapTraceGet(module) : i5TraceGet(module);
            }
        }
        MAP_LOG(kUbusMod, 3, "module:%d, level:%d\n", module, level);
    }
    blob_buf *b = begin_reply();
    blobmsg_add_u32(b, "ret", static_cast<uint32_t>(ret));
    // A failed "get" has no level to show: "ret" -1 alone.
    if (is_get && ret == 0) blobmsg_add_u32(b, "level", static_cast<uint32_t>(level));
    send_reply(ctx, req);
    return 0;
}

// The own device's interface of that name; names the host could not hold are refused
// before the lookup, which compares only the first (length % 256) bytes.
i5_dm_interface_t *own_interface(const char *name) {
    // Counting stops one past the limit: a result of kIfnameMax + 1 already proves the name too
    // long, however long it really is.
    const size_t len = strnlen(name, kIfnameMax + 1);
    if (len == 0 || len > kIfnameMax) return nullptr;
    i5_dm_device_t *self = i5DmGetSelfDevice();
    return self ? i5DmFindInterfaceFromIfname(self, name, static_cast<int>(len)) : nullptr;
}

}  // namespace

MAP_UBUS_HANDLER(map_map_trace_handle) {
    (void)obj, (void)method;
    MAP_LOG(kUbusMod, 3, "map_map_trace_handle enter\n");
    return trace_handle(Trace::Map, ctx, req, msg);
}

MAP_UBUS_HANDLER(map_ieee1905_trace_handle) {
    (void)obj, (void)method;
    MAP_LOG(kUbusMod, 3, "map_ieee1905_trace_handle enter\n");
    return trace_handle(Trace::Host, ctx, req, msg);
}

MAP_UBUS_HANDLER(map_cipher_test) {
    (void)obj, (void)method, (void)msg;
    reply_u32(ctx, req, "success", 0);
    return 0;
}

MAP_UBUS_HANDLER(map_blanket_test) {
    (void)obj, (void)method, (void)msg;
    reply_u32(ctx, req, "success", 0);
    return 0;
}

// The lookup affects the log only; the reply is the same with or without a controller.
MAP_UBUS_HANDLER(map_comp_send_test) {
    (void)obj, (void)method, (void)msg;
    MAP_LOG(kUbusMod, 3, "map_comp_send_test\n");
    if (!i5DmFindController()) MAP_LOG(kUbusMod, 3, "Controller not found.\n");
    reply_u32(ctx, req, "success", 0);
    return 0;
}

// The callback is optional, and the reply does not tell whether one was set.
MAP_UBUS_HANDLER(map_wifi_reload) {
    (void)obj, (void)method, (void)msg;
    if (g_map_info.event_cb.wifi_reload) g_map_info.event_cb.wifi_reload();
    reply_u32(ctx, req, "success", 0);
    return 0;
}

MAP_UBUS_HANDLER(map_mesh_stop) {
    (void)obj, (void)method, (void)msg;
    // Only clears the flag and returns; nothing here waits for the mesh to stop. Without a
    // configuration the request is still answered with 0.
    if (i5_config_t *cfg = ieee1905_get_i5_config()) cfg->running = 0;
    reply_u32(ctx, req, "success", 0);
    return 0;
}

MAP_UBUS_HANDLER(map_mesh_client) {
    (void)obj, (void)method, (void)msg;
    // The result of the update goes out unchanged as "ret".
    reply_u32(ctx, req, "ret", map_update_ieee1905_device_list_file());
    return 0;
}

MAP_UBUS_HANDLER(map_backhaul_sta_link) {
    (void)obj, (void)method;
    blob_attr *tb[BH_STA_MAX];
    MAP_LOG(kUbusMod, 3, "backhaul sta linkup or linkdown.\n");
    if (parse_msg(backhaul_sta_link_policy, tb, msg) != 0) {
        MAP_LOG(kUbusMod, 1, "Parse blog msg failed.\n");
        return 0;
    }
    if (!tb[BH_STA_IFNAME] || !tb[BH_STA_ACTION]) {
        MAP_LOG(kUbusMod, 1, "backhaul_sta_link_policy error.\n");
        return 0;
    }
    const char *ifname = blobmsg_get_string(tb[BH_STA_IFNAME]);
    std::string_view action = blobmsg_get_string(tb[BH_STA_ACTION]);
    MAP_LOG(kUbusMod, 3, "bh_sta_ifname:%.*s, bh_sta_action:%.*s\n", MAP_LOG_TEXT(ifname),
            MAP_LOG_TEXT(blobmsg_get_string(tb[BH_STA_ACTION])));
    // The action is settled before the interface is looked up, so an unsupported action gets no
    // reply, while an unknown interface name still gets its "re".
    const bool up = action == "linkup";
    if (!up && action != "linkdown") {
        MAP_LOG(kUbusMod, 1, "unsupported action.\n");
        return 0;
    }
    i5_dm_interface_t *itf = own_interface(ifname);
    if (!itf) {
        // The report is taken (and logged) like any other: scripts wait for "re" either way.
        MAP_LOG(kUbusMod, 1, "can not find %.*s\n", MAP_LOG_TEXT(ifname));
    } else if (up) {
        // On link-up the host is told of the association first and the steering code second, both
        // with the same interface id; on link-down only the host is told.
        ieee1905_bSTA_associated_to_backhaul_ap(itf->InterfaceId, ifname, 0, 0);
        blanket_bh_steer_linkup_handle(itf->InterfaceId, ifname);
    } else {
        ieee1905_bSTA_disassociated_from_backhaul_ap(itf->InterfaceId);
    }
    reply_u32(ctx, req, "re", 0);
    return 0;
}

// Checks and logs the type without storing it: "eth" and "wifi" get the same "re" 0, and other
// values end without a reply.
MAP_UBUS_HANDLER(map_backhaul_type) {
    (void)obj, (void)method;
    // One slot for the single entry of backhaul_type_policy, so index 0 is "type".
    blob_attr *tb[1];
    MAP_LOG(kUbusMod, 3, "Recv backhual config event.\n");
    if (parse_msg(backhaul_type_policy, tb, msg) != 0) {
        MAP_LOG(kUbusMod, 1, "Parse blog msg failed.\n");
        return 0;
    }
    if (!tb[0]) {
        MAP_LOG(kUbusMod, 1, "backhaul_type_policy error.\n");
        return 0;
    }
    std::string_view type = blobmsg_get_string(tb[0]);
    MAP_LOG(kUbusMod, 3, "type:%.*s\n", MAP_LOG_TEXT(blobmsg_get_string(tb[0])));
    if (type != "eth" && type != "wifi") {
        MAP_LOG(kUbusMod, 1, "unsupported action.\n");
        return 0;
    }
    reply_u32(ctx, req, "re", 0);
    return 0;
}
