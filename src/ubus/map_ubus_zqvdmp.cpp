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
#include "zqvdmp/zqvdmp_ctx.h"

using namespace zq::ubus;

namespace {

// Turns one bus request into a component action or a dump. The handler reads the arguments, passes
// null for those left out, applies the rule common to all actions and hands a single open reply to
// the function for the action. Those functions only add fields; the handler sends the reply once
// at the end, so a refusal is an ordinary reply with "success" set to "false". These indexes
// follow the order of zqvdmp_policy.
enum { ZQVDMP_ACTION, ZQVDMP_TYPE, ZQVDMP_MAC, ZQVDMP_MAX };

// The forms map_ubus_parse_mac accepts, shown both in the help and in the refusal of a bad
// address.
constexpr const char *kMacFormats = "xx:xx:xx:xx:xx:xx,xxxx:xxxx:xxxx,xxxxxxxxxxxx";
constexpr const char *kActions = "sync_comp,dump_comp,help";

// Leaves the reply open, so callers can add the accepted values after the error.
void add_error(blob_buf *r, const char *error) {
    blobmsg_add_string(r, "success", "false");
    blobmsg_add_string(r, "error", error);
}

void wrong_mac(blob_buf *r) {
    add_error(r, "wrong mac format");
    blobmsg_add_string(r, "supported_format", kMacFormats);
}

// The peer dump adds nothing for a device it cannot read; the caller still gets an
// array named by the address it asked for, empty.
void dump_dev(blob_buf *r, const uint8_t *mac) {
    if (zqvdmp_ctx_of(i5DmDeviceFind(mac))) {
        zqcomp_dev_nego_complist_ubus_dump(r, mac);
        return;
    }
    // Holds 17 characters of address and the terminator.
    char name[18];
    if (!zqcomp_mac_to_str(mac, name)) return;
    MAP_LOG(kUbusMod, 3, "no component record of %s.\n", name);
    // The inner call opens the array and its result is what closes it, so nothing gets in between.
    blobmsg_close_array(r, blobmsg_open_array(r, name));
}

void update_comp(blob_buf *r, const char *type) {
    if (!type) {
        // Zero from the call below means the type was refused; an accepted type adds no field, so
        // its reply is empty.
        add_error(r, "type_str empty");
    } else if (zqcomp_update_list_ubus_add(type) == 0) {
        add_error(r, "update_comp type not supported");
        blobmsg_add_string(r, "supported_type", "LED,TIME");
    }
}

// The type text is not checked here but passed on as given, so "info" says that the request was
// handed over, not that a device answered it.
void sync_comp(blob_buf *r, const char *type, const char *mac_text) {
    if (!type) {
        add_error(r, "sync_comp type not supported");
        blobmsg_add_string(r, "supported_type", "COMP,LED,FIRMWARE");
        return;
    }
    if (mac_text) {
        uint8_t mac[6];
        if (!map_ubus_parse_mac(mac_text, mac)) {
            wrong_mac(r);
            return;
        }
        zqcomp_send_type_req_to_dev(type, mac);
        blobmsg_add_string(r, "info", "sync specific agent specific comp");
        return;
    }
    zqcomp_send_type_req_to_all(type);
    blobmsg_add_string(r, "info", "sync all agent specific comp");
}

void dump_comp(blob_buf *r, const char *type, const char *mac_text) {
    uint8_t mac[6];
    // Checked before the type, so a malformed address is refused even for "self", which does not
    // use it.
    if (mac_text && !map_ubus_parse_mac(mac_text, mac)) {
        wrong_mac(r);
        return;
    }
    // The handler refuses an address without a type, so neither was given here and the reply stays
    // empty.
    if (!type) return;
    const std::string_view t = type;
    if (t == "self") {
        zqcomp_self_complist_ubus_dump(r);
    } else if (t == "dev") {
        // mac holds an address only when mac_text was given; without one, the lists of all devices
        // are dumped.
        if (mac_text) dump_dev(r, mac);
        else zqcomp_all_nego_complist_ubus_dump(r);
    } else {
        add_error(r, "dump_comp type not supported");
        blobmsg_add_string(r, "supported_type", "self/dev");
    }
}

void help(blob_buf *r) {
    blobmsg_add_string(r, "success", "true");
    blobmsg_add_string(r, "action", "string");
    blobmsg_add_string(r, "supported_action", kActions);
    blobmsg_add_string(r, "type", "string (can be empty when mac is empty)");
    blobmsg_add_string(r, "supported_type", "sync_comp:COMP,LED,FIRMWARE, dump_comp:self,dev");
    blobmsg_add_string(r, "mac", "string (can be empty)");
    blobmsg_add_string(r, "supported_mac", kMacFormats);
}

}  // namespace

MAP_UBUS_HANDLER(map_zqvdmp_handle) {
    (void)obj, (void)method;
    blob_attr *tb[ZQVDMP_MAX];
    if (parse_msg(zqvdmp_policy, tb, msg) != 0) {
        MAP_LOG(kUbusMod, 1, "Parse blog msg failed.\n");
        return 0;
    }
    if (!tb[ZQVDMP_ACTION]) {
        MAP_LOG(kUbusMod, 1, "zqvdmp_policy action get error.\n");
        return 0;
    }
    const std::string_view action = blobmsg_get_string(tb[ZQVDMP_ACTION]);
    // Null means the argument was absent. An empty string counts as given: "dump_comp" with type
    // "" is refused as unsupported, while without a type it gets an empty reply.
    const char *type = tb[ZQVDMP_TYPE] ? blobmsg_get_string(tb[ZQVDMP_TYPE]) : nullptr;
    const char *mac = tb[ZQVDMP_MAC] ? blobmsg_get_string(tb[ZQVDMP_MAC]) : nullptr;

    blob_buf *r = begin_reply();
    // Tested ahead of the action, so even "help" is refused when it comes with a MAC but no type.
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
        blobmsg_add_string(r, "supported_action", kActions);
    }
    send_reply(ctx, req);
    return 0;
}
