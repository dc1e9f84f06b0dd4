// "clisend": a beacon report request, a BSS transition request or a kick-out for one
// station, through the fronthaul BSS of a configured interface's radio.
#include <cstring>
#include <string_view>

#include "core/dlist.h"
#include "core/map_log.h"
#include "i5_host.h"
#include "ubus/map_ubus.h"
#include "ubus/map_ubus_rest.h"
#include "wifi/asso_req.h"
#include "wifi/report_relay.h"
#include "zqmap/blanket.h"
#include "zqmap/map_config.h"
#include "zqmap/map_stack.h"
#include "zqmap/map_ubus.h"
#include "zqmap/map_util.h"

using namespace zq::ubus;

namespace {

// Turns one bus request into one action on a station. The handler at the end checks the arguments,
// replaces the given interface by the fronthaul BSS of its radio and then branches on the action
// text. Beacon and BTM requests first arm the report context with the receiver's address, then go
// out; BTM requests pass through send_pairs, where a station known to lack BTM support is kicked
// out instead. A refused request ends without a reply, so a "re" of 0 tells the caller that the
// action was accepted, not that the station obeyed.
constexpr int kFronthaulKind = 1;
// Bit 0x02 must stay clear here: map_send_btm tests it to tell the two kinds apart, and 0x19 &
// 0x02 is 0, so a mandate goes on to send_pairs.
constexpr uint16_t kFlagsMandate = 0x19;
constexpr uint16_t kFlagOpportunity = 0x02;
constexpr uint16_t kDisassocTimer = 5000;
constexpr uint16_t kOpportunityWindow = 10;
// Fixed in the request, also on 2.4 GHz.
constexpr uint8_t kBeaconOpClass = 115;

// These are positions in tb, so their order has to match cliframe_policy.
enum { CLI_ACTION, CLI_IFNAME, CLI_INDEX, CLI_STAMAC, CLI_NEIMAC, CLI_MAX };

#define CLI_MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

// The fronthaul BSS name of the interface's radio; null (logged) when there is none.
const char *fronthaul_of(const char *ifname) {
    const map_interface_t *itf = map_find_interface_by_name(ifname);
    if (!itf) {
        MAP_LOG(kUbusMod, 1, "ifname[%.*s] can not math interface.\n", MAP_LOG_TEXT(ifname));
        return nullptr;
    }
    // An interface without a radio gets -1, which skips the name lookup just as a negative band
    // does.
    const int band = itf->parent ? blanket_string2band_type(itf->parent->band) : -1;
    const char *fh = band >= 0 ? map_get_interface_name(band, kFronthaulKind) : nullptr;
    if (!fh || !fh[0]) MAP_LOG(kUbusMod, 1, "ifname[%.*s] has no fronthaul BSS.\n", MAP_LOG_TEXT(ifname));
    return fh && fh[0] ? fh : nullptr;
}

// Walks stations and targets side by side. A single target never advances, so it serves each
// station; with two or more, the first station gets the first target and so on, and the shorter
// list ends the walk. Three stations with one target make three requests, three stations with two
// targets make two.
void send_pairs(const char *ifname, const map_steer_req_t &req) {
    // The lists are circular: the head is the end mark, and in an empty list its next is the head
    // itself, so the loop body does not run.
    const dlist_node *sentinel_s = &req.sta_list.list;
    const dlist_node *sentinel_t = &req.target_list.list;
    const bool several_targets = req.target_list.count >= 2;
    const dlist_node *t = req.target_list.list.next;
    for (const dlist_node *s = req.sta_list.list.next; s != sentinel_s && t != sentinel_t; s = s->next) {
        // The casts from node to entry hold only while the link is the first member of both
        // structs.
        auto *sta = reinterpret_cast<const map_steer_sta_t *>(s);
        auto *target = reinterpret_cast<const map_steer_target_t *>(t);
        MAP_LOG(kUbusMod, 3, "sta[" MAC_FMT_PLAIN "] bssid[" MAC_FMT_PLAIN "] target_op_class[%u] target_channel[%u]\n",
                CLI_MAC_ARGS(sta->sta_mac), CLI_MAC_ARGS(target->bssid), target->target_op_class,
                target->target_channel);
        // Only a cached association request that denies BTM leads to a kick-out; a station with
        // nothing cached still gets the BTM request.
        const map_asso_req_t *cached = map_asso_req_find(sta->sta_mac, nullptr);
        if (cached && cached->btm_capable == 0) blanket_kickout_sta(ifname, sta->sta_mac);
        else blanket_send_btm_req(ifname, &req, sta, target);
        if (several_targets) t = t->next;
    }
}

}  // namespace

void map_send_bcnmetrc(const char *ifname, const uint8_t *sta, const uint8_t *receiver) {
    // The leading 3 counts the bytes after it, the operating class and two channels. A further
    // channel changes both this count and the array size.
    uint8_t chan_report[4] = {3, kBeaconOpClass, 36, 48};
    map_bcn_metric_req_t req{};
    std::memcpy(req.neighbor_al_mac, receiver, 6);
    std::memcpy(req.sta_mac, sta, 6);
    req.opclass = kBeaconOpClass;
    // In a beacon request, channel 255 refers the station to the channel report set below, and the
    // all-ones BSSID asks about any BSS.
    req.channel = 255;
    std::memset(req.bssid, 0xFF, sizeof req.bssid);
    req.reporting_detail = 2;
    req.ap_chan_report_num = 1;
    req.ap_chan_report_len = sizeof chan_report;
    // This points at a local array, so the request is good only until this function returns.
    req.ap_chan_report = chan_report;
    // Armed before sending, so that a quick report already finds its receiver.
    map_report_ctx_arm(map_report_kind::beacon, receiver, nullptr, 0, sta);
    blanket_send_rrm_beacon_req(ifname, &req);
}

int map_send_btm(const char *ifname, const uint8_t *sta, const uint8_t *receiver, int mandate) {
    const i5_dm_interface_t *own = own_interface_by_name(ifname);
    // Looked up before anything is armed or sent: the source BSSID comes from this interface, and
    // a failure leaves no context behind.
    if (!own) {
        MAP_LOG(kUbusMod, 1, "no own interface %.*s.\n", MAP_LOG_TEXT(ifname));
        return -1;
    }
    map_steer_req_t req{};
    // A zeroed head is not yet an empty list; both must be initialised before an append or a walk,
    // even when they stay empty.
    dlist_init(&req.sta_list);
    dlist_init(&req.target_list);
    std::memcpy(req.neighbor_al_mac, receiver, 6);
    std::memcpy(req.source_bssid, own->InterfaceId, 6);
    // The entries live only for this call.
    map_steer_sta_t sta_entry{};
    map_steer_target_t target{};
    // A mandate carries one station and a wildcard target. An opportunity carries neither, so both
    // its lists stay empty.
    if (mandate) {
        req.request_flags = kFlagsMandate;
        req.disassoc_timer = kDisassocTimer;
        std::memcpy(sta_entry.sta_mac, sta, 6);
        dlist_append(&req.sta_list, &sta_entry.link);
        std::memset(target.bssid, 0xFF, sizeof target.bssid);
        dlist_append(&req.target_list, &target.link);
    } else {
        req.request_flags = kFlagOpportunity;
        req.opportunity_window = kOpportunityWindow;
    }
    // Has to follow the branches above, since it takes the flags they set.
    map_report_ctx_arm(map_report_kind::btm, receiver, req.source_bssid, req.request_flags, sta);
    // With no station listed there is nothing to pair, so the exchange is closed at once with a
    // steering completed message.
    if (req.request_flags & kFlagOpportunity) {
        MAP_LOG(kUbusMod, 3, "request is a steering opportunity, not support.\n");
        ieee1905_send_steering_completed_message(&req);
        return 0;
    }
    send_pairs(ifname, req);
    return 0;
}

int map_kickout_sta(const char *ifname, const uint8_t *sta) { return blanket_kickout_sta(ifname, sta); }

MAP_UBUS_HANDLER(map_send_frame2client) {
    (void)obj, (void)method;
    blob_attr *tb[CLI_MAX];
    MAP_LOG(kUbusMod, 3, "send test frame to client.\n");
    if (parse_msg(cliframe_policy, tb, msg) != 0) {
        MAP_LOG(kUbusMod, 1, "Parse blog msg failed.\n");
        return 0;
    }
    // The neighbour address is not required yet, because a kick-out has no report to relay.
    if (!tb[CLI_ACTION] || !tb[CLI_IFNAME] || !tb[CLI_STAMAC]) {
        MAP_LOG(kUbusMod, 1, "cliframe_policy error.\n");
        return 0;
    }
    const char *action = blobmsg_get_string(tb[CLI_ACTION]);
    const char *ifname = blobmsg_get_string(tb[CLI_IFNAME]);
    const char *stamac = blobmsg_get_string(tb[CLI_STAMAC]);
    if (!action || !ifname || !stamac) {
        MAP_LOG(kUbusMod, 1, "action or ifname or stamac is invalied.\n");
        return 0;
    }
    uint8_t sta[6], receiver[6];
    // An address that does not convert is undefined: no request may carry it.
    if (mac_str_to_num(stamac, sta) != 0) {
        MAP_LOG(kUbusMod, 1, "stamac %.*s is invalied.\n", MAP_LOG_TEXT(stamac));
        return 0;
    }
    // Without this argument receiver stays unset; the needs_receiver test below keeps it from
    // being read in that case.
    const char *neimac = tb[CLI_NEIMAC] ? blobmsg_get_string(tb[CLI_NEIMAC]) : nullptr;
    if (neimac && mac_str_to_num(neimac, receiver) != 0) {
        MAP_LOG(kUbusMod, 1, "neimacstr is invalied.\n");
        return 0;
    }
    MAP_LOG(kUbusMod, 3, "action:%.*s, ifname:%.*s, stamac:%.*s\n", MAP_LOG_TEXT(action), MAP_LOG_TEXT(ifname),
            MAP_LOG_TEXT(stamac));
    const char *fh = fronthaul_of(ifname);
    if (!fh) return 0;
    // The view makes == compare the text; on the bare pointers it would compare addresses.
    const std::string_view a = action;
    const bool needs_receiver = a == "bcnmetric" || a == "btm_mandate" || a == "btm_opportunity";
    if (needs_receiver && !neimac) {
        MAP_LOG(kUbusMod, 1, "neimacstr is invalied.\n");
        return 0;
    }
    if (a == "bcnmetric") {
        map_send_bcnmetrc(fh, sta, receiver);
    } else if (a == "btm_mandate" || a == "btm_opportunity") {
        if (map_send_btm(fh, sta, receiver, a == "btm_mandate") != 0) return 0;
    } else if (a == "kickout") {
        map_kickout_sta(fh, sta);
    } else {
        MAP_LOG(kUbusMod, 1, "unsupported action.\n");
        return 0;
    }
    blobmsg_add_u32(begin_reply(), "re", 0);
    send_reply(ctx, req);
    return 0;
}
