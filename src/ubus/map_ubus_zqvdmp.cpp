// "zqvdmp": component actions by hand (announce an update, send a component request,
// dump the own table or the negotiated lists) and the method's own help. Every value of
// its replies is a string, apart from the numbers of the dumps.
#include <string_view>

#include "core/map_log.h"
#include "i5_host.h"
#include "ubus/map_ubus.h"
#include "zqmap/map_device.h"
#include "zqmap/map_trace.h"
#include "zqmap/zqcomp.h"

using namespace zq::ubus;

namespace {

constexpr int kUbusMod = MAP_TRACE_UBUS;

enum { ZQVDMP_ACTION, ZQVDMP_TYPE, ZQVDMP_MAC, ZQVDMP_MAX };

constexpr const char *kMacFormats = "xx:xx:xx:xx:xx:xx,xxxx:xxxx:xxxx,xxxxxxxxxxxx";
constexpr const char *kActions = "sync_comp,dump_comp,help";

// The dumps write into the reply through the pointer type the router's libubox uses.
blob_buf *as_blob(zqubus::Reply &r) { return reinterpret_cast<blob_buf *>(&r); }

void add_error(zqubus::Reply &r, const char *error) {
    r.add_string("success", "false");
    r.add_string("error", error);
}

void wrong_mac(zqubus::Reply &r) {
    add_error(r, "wrong mac format");
    r.add_string("supported_format", kMacFormats);
}

// The peer dump adds nothing for a device it cannot read; the caller still gets an
// array named by the address it asked for, empty.
void dump_dev(zqubus::Reply &r, const uint8_t *mac) {
    i5_dm_device_t *dev = i5DmDeviceFind(mac);
    if (dev && dev->device_vndr_data && dev->device_vndr_data->zqvdmp_ctx) {
        zqcomp_dev_nego_complist_ubus_dump(as_blob(r), mac);
        return;
    }
    char name[18];
    if (!zqcomp_mac_to_str(mac, name)) return;
    MAP_LOG(kUbusMod, 3, "no component record of %s.\n", name);
    r.close_array(r.open_array(name));
}

void update_comp(zqubus::Reply &r, const char *type) {
    if (!type) {
        add_error(r, "type_str empty");
    } else if (zqcomp_update_list_ubus_add(type) == 0) {
        add_error(r, "update_comp type not supported");
        r.add_string("supported_type", "LED,TIME");
    }
}

void sync_comp(zqubus::Reply &r, const char *type, const char *mac_text) {
    if (!type) {
        add_error(r, "sync_comp type not supported");
        r.add_string("supported_type", "COMP,LED,FIRMWARE");
        return;
    }
    if (mac_text) {
        uint8_t mac[6];
        if (!map_ubus_parse_mac(mac_text, mac)) {
            wrong_mac(r);
            return;
        }
        zqcomp_send_type_req_to_dev(type, mac);
        r.add_string("info", "sync specific agent specific comp");
        return;
    }
    zqcomp_send_type_req_to_all(type);
    r.add_string("info", "sync all agent specific comp");
}

void dump_comp(zqubus::Reply &r, const char *type, const char *mac_text) {
    uint8_t mac[6];
    if (mac_text && !map_ubus_parse_mac(mac_text, mac)) {
        wrong_mac(r);
        return;
    }
    if (!type) return;
    const std::string_view t = type;
    if (t == "self") {
        zqcomp_self_complist_ubus_dump(as_blob(r));
    } else if (t == "dev") {
        if (mac_text) dump_dev(r, mac);
        else zqcomp_all_nego_complist_ubus_dump(as_blob(r));
    } else {
        add_error(r, "dump_comp type not supported");
        r.add_string("supported_type", "self/dev");
    }
}

void help(zqubus::Reply &r) {
    r.add_string("success", "true");
    r.add_string("action", "string");
    r.add_string("supported_action", kActions);
    r.add_string("type", "string (can be empty when mac is empty)");
    r.add_string("supported_type", "sync_comp:COMP,LED,FIRMWARE, dump_comp:self,dev");
    r.add_string("mac", "string (can be empty)");
    r.add_string("supported_mac", kMacFormats);
}

}  // namespace

MAP_UBUS_HANDLER(map_zqvdmp_handle) {
    (void)obj, (void)method;
    const zqubus::Value *tb[ZQVDMP_MAX];
    if (zqubus::parse(zqvdmp_policy, msg, tb) != 0) {
        MAP_LOG(kUbusMod, 1, "Parse blog msg failed.\n");
        return 0;
    }
    if (!tb[ZQVDMP_ACTION]) {
        MAP_LOG(kUbusMod, 1, "zqvdmp_policy action get error.\n");
        return 0;
    }
    const std::string_view action = zqubus::get_string(tb[ZQVDMP_ACTION]);
    const char *type = tb[ZQVDMP_TYPE] ? zqubus::get_string(tb[ZQVDMP_TYPE]) : nullptr;
    const char *mac = tb[ZQVDMP_MAC] ? zqubus::get_string(tb[ZQVDMP_MAC]) : nullptr;

    zqubus::Reply &r = begin_reply();
    if (mac && !type) {
        add_error(r, "type needed, type can only be empty when mac is empty");
    } else if (action == "update_comp") {
        update_comp(r, type);
    } else if (action == "sync_comp") {
        sync_comp(r, type, mac);
    } else if (action == "dump_comp") {
        dump_comp(r, type, mac);
    } else if (action == "help") {
        help(r);
    } else {
        add_error(r, "action not supported");
        r.add_string("supported_action", kActions);
    }
    send_reply(ctx, req);
    return 0;
}
