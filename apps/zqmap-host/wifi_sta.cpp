// Control requests and status members of the station events:
//   "sta assoc IFNAME MAC BODYFILE"      association request (body read from the file), then
//                                        "associated", as driver events; refused when
//                                        IFNAME's ACL lists the station
//   "sta disassoc IFNAME MAC"            the disassociation
//   "sta beacon-report MAC FILE"         a station's beacon report (elements from the file)
//   "sta btm-response MAC FILE"          a station's BTM response (action frame body)
//   "report-arm beacon AL_MAC STA"       arms the beacon report context for STA, now
//   "report-arm btm AL_MAC BSSID FLAGS"  arms the BTM report context, now
//   "block IFNAME MAC SECONDS", "unblock IFNAME MAC"
//                                        a Client Association Control Request for IFNAME
//   "chanpref BAND CHANNEL BANDWIDTH"    the channel preference query (band bits)
//   "chanreport IFNAME"                  the operating channel report of IFNAME, then the
//                                        interface's channel set back from it
// Status: "stations" (associations the module reported) and "acl" (each interface's ACL).
#include "wifi_sta.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "cmdu.h"
#include "control_ext.h"
#include "host_glue.h"
#include "i5_host.h"
#include "map_pltfrm.h"
#include "wifi_events.h"
#include "wifi_platform.h"
#include "zqhost.h"
#include "zqmap/blanket_block.h"
#include "zqmap/map_chan.h"
#include "zqmap/map_config.h"

namespace {

using zqwifi::Event;
using zqwifi::EventType;
using zqwifi::Mac;

// Entries of the loaded module, looked up by bench_wifi_attach. The request handlers call through
// them, so the attach has to come before the first request.
struct Module {
    int (*block)(const char *, ieee1905_client_assoc_ctrl_req_t *) = nullptr;
    void (*chanpref)(uint8_t, uint8_t, uint8_t, map_chan_pref_result_t *) = nullptr;
    map_chan_report_t *(*chanreport)(const ieee1905_chan_info *, const i5_dm_interface *) = nullptr;
    i5_dm_interface *(*from_report)(i5_dm_interface *, const map_chan_report_t *) = nullptr;
    // Points at the module's own record: what report_arm writes here is what the module reads.
    map_config_t *info = nullptr;
};
Module g_mod;

// One station's current association. on_station keeps a single entry per station MAC, and ifname
// is empty when the BSS is not in the own data model.
struct Association {
    std::string ifname;
    Mac sta{}, bssid{};
};
std::vector<Association> g_assoc;

using zqhost::cmdu::mac_text;

std::vector<std::string> words(const std::string &s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    return w;
}

// A body file: a regular file no longer than one driver datagram, read without waiting (a
// FIFO or a device is refused, not opened for good).
constexpr size_t kBodyFileMax = 4096;

// Returns true when the whole file was read. The type is checked on the open descriptor, so the
// file checked is the file read. On false, out may hold part of the content and is not to be used.
bool read_file(const std::string &path, std::vector<uint8_t> *out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kBodyFileMax;
    out->clear();
    // One byte more than the limit, so that an oversized file shows itself: 4096 bytes are
    // followed by a read of 0 and accepted, while 4097 bytes make out larger than kBodyFileMax and
    // are refused.
    uint8_t buf[kBodyFileMax + 1];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is repeated. Otherwise 0 is the end of the file and
        // success, and a negative result is a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out->insert(out->end(), buf, buf + n);
        ok = out->size() <= kBodyFileMax;  // grown since fstat
    }
    ::close(fd);
    return ok;
}

std::string cannot_read(const std::string &path) {
    return "error: cannot read " + path + " (a regular file of at most " + std::to_string(kBodyFileMax) +
           " bytes)";
}

// Accepts a whole word as a number between lo and hi, both included, and leaves out untouched
// otherwise. Base 0 takes C notation: "0x10" is 16 and "010" is 8.
bool number(const std::string &s, long lo, long hi, long *out) {
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 0);
    // The empty word needs its own test, since strtol stops at its terminator and returns 0. A
    // value too large for long comes back as LONG_MAX and falls to the range test with the limits
    // used here.
    if (s.empty() || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// The description's BSS of an interface name.
const zqwifi::Bss *bss_of(const std::string &ifname) {
    // Returns a pointer into the description, not a copy, or null for an unknown name.
    for (const auto &r : zqwifi::device().radios)
        for (const auto &b : r.bss)
            if (b.ifname == ifname) return &b;
    return nullptr;
}

// Turns the outcome of sending into the reply text of a control request, with the sender's own
// reason after "error: ".
std::string send(const std::vector<Event> &events) {
    std::string err;
    return zqwifi::send_events(events, &err) ? "ok" : "error: " + err;
}

// The module reported an association or disassociation: the own data model follows, so
// the next topology response carries the client.
void on_station(const Event &e) {
    // The BSS is looked up in the own data model by its BSSID and may be missing. The station is
    // then still recorded in g_assoc, but no client is added or removed.
    i5_dm_device_t *self = i5DmGetSelfDevice();
    i5_dm_bss_t *bss = self ? i5DmFindBSSFromDevice(self, e.bssid.data()) : nullptr;
    i5_dm_clients_t *known = nullptr;
    if (bss)
        for (auto *c = static_cast<i5_dm_clients_t *>(bss->client_list.ll_next); c;
             c = static_cast<i5_dm_clients_t *>(c->ll.ll_next))
            if (std::memcmp(c->mac, e.sta.data(), 6) == 0) known = c;
    // The station's old entry goes first for both event types, so a station that associates again
    // or moves to another BSS is listed once, with its latest BSS.
    for (auto it = g_assoc.begin(); it != g_assoc.end();)
        it = it->sta == e.sta ? g_assoc.erase(it) : it + 1;
    if (e.type == EventType::Associated) {
        // A client already in the BSS's list is not added again, so a repeated association leaves
        // one client.
        if (bss && !known) zqhost::dm::add_client(bss, e.sta);
        // strnlen bounds the copy to the array, as the name may fill it without a terminator.
        g_assoc.push_back({bss ? std::string(bss->ifname, strnlen(bss->ifname, sizeof bss->ifname)) : "", e.sta, e.bssid});
    } else if (bss && known && i5LlItemFree(&bss->client_list, known) == 0 && bss->ClientsNum) {
        --bss->ClientsNum;
    }
    std::printf("zqmap-host: station %s %s BSS %s\n", mac_text(e.sta.data()).c_str(),
                e.type == EventType::Associated ? "associated with" : "left", mac_text(e.bssid.data()).c_str());
    host_glue_refresh_levels(true);
}

std::string sta_request(const std::string &args) {
    const auto w = words(args);
    if (w.empty()) return "error: sta assoc|disassoc|beacon-report|btm-response ...";
    const std::string &cmd = w[0];
    // The word count is tested together with the command, so the indexes used below exist. A known
    // command with the wrong number of words falls through to the usage text.
    if ((cmd == "assoc" && w.size() == 4) || (cmd == "disassoc" && w.size() == 3)) {
        const zqwifi::Bss *b = bss_of(w[1]);
        auto sta = zqwifi::parse_mac(w[2]);
        if (!b) return "error: no BSS " + w[1] + " in the description";
        if (!sta) return "error: bad MAC " + w[2];
        // Answered before the ACL is consulted, so a station that was put on the list while
        // associated can still leave.
        if (cmd == "disassoc") return send({{EventType::Disassociated, *sta, b->bssid, {}}});
        if (zqwifi::acl_denies(w[1], *sta)) return "error: the ACL of " + w[1] + " refuses " + w[2];
        std::vector<uint8_t> body;
        if (!read_file(w[3], &body)) return cannot_read(w[3]);
        // Both events go in one call with the request first, the order in which a station joins.
        // The request carries the body, the association itself has none.
        return send({{EventType::AssocReq, *sta, b->bssid, body}, {EventType::Associated, *sta, b->bssid, {}}});
    }
    if ((cmd == "beacon-report" || cmd == "btm-response") && w.size() == 3) {
        auto sta = zqwifi::parse_mac(w[1]);
        if (!sta) return "error: bad MAC " + w[1];
        std::vector<uint8_t> body;
        if (!read_file(w[2], &body)) return cannot_read(w[2]);
        // The BSSID stays zero for these two events: the request names a station and a file, and
        // no interface to take it from.
        return send({{cmd == "beacon-report" ? EventType::BeaconReport : EventType::BtmResponse, *sta, {}, body}});
    }
    return "error: sta assoc IFNAME MAC BODYFILE | disassoc IFNAME MAC | beacon-report MAC FILE | btm-response MAC FILE";
}

// Arms a context field by field, with the wall time, as the module's record describes.
std::string report_arm(const std::string &args) {
    const auto w = words(args);
    // The record exists once bench_wifi_attach has found it. Without it there is nothing to arm,
    // whatever the arguments are.
    if (!g_mod.info) return "error: no map information record";
    timeval now{};
    gettimeofday(&now, nullptr);
    if (w.size() == 3 && w[0] == "beacon") {
        auto al = zqwifi::parse_mac(w[1]), sta = zqwifi::parse_mac(w[2]);
        if (!al || !sta) return "error: bad MAC";
        auto &ctx = g_mod.info->map_bcn_report_ctx;
        // Cleared as a whole before it is filled, so nothing from an earlier arming remains in the
        // members not set here.
        ctx = map_bcn_report_ctx_t{};
        std::memcpy(ctx.neighbor_al_mac, al->data(), 6);
        std::memcpy(ctx.sta_mac, sta->data(), 6);
        // The arming time is stored beside the context, in the record itself, and is taken anew
        // for each request.
        g_mod.info->bcn_req_time = {now.tv_sec, now.tv_usec};
        return "ok";
    }
    long flags = 0;
    // The limit 0xFFFF matches the 16-bit request_flags, so the cast below loses nothing. The
    // flags may be given in hex, such as 0x10.
    if (w.size() == 4 && w[0] == "btm" && number(w[3], 0, 0xFFFF, &flags)) {
        auto al = zqwifi::parse_mac(w[1]), bssid = zqwifi::parse_mac(w[2]);
        if (!al || !bssid) return "error: bad MAC";
        auto &ctx = g_mod.info->map_btm_report_ctx;
        ctx = map_btm_report_ctx_t{};
        std::memcpy(ctx.neighbor_al_mac, al->data(), 6);
        std::memcpy(ctx.source_bssid, bssid->data(), 6);
        ctx.request_flags = static_cast<uint16_t>(flags);
        g_mod.info->btm_req_time = {now.tv_sec, now.tv_usec};
        return "ok";
    }
    return "error: report-arm beacon AL_MAC STA | btm AL_MAC BSSID FLAGS";
}

// Shared by both commands. "block" takes three words with the seconds, "unblock" takes two and
// sends a validity period of 0.
std::string block_request(const std::vector<std::string> &w, bool block) {
    long seconds = 0;
    if (w.size() != (block ? 3u : 2u) || (block && !number(w[2], 0, 0xFFFF, &seconds)))
        return block ? "error: block IFNAME MAC SECONDS" : "error: unblock IFNAME MAC";
    auto sta = zqwifi::parse_mac(w[1]);
    if (!sta) return "error: bad MAC " + w[1];
    // A list element as the request's station list expects it: the link first, the MAC right after
    // it. It lives on the stack like req, so both are valid just for the duration of the call
    // below.
    struct Node {
        dlist_node link;
        uint8_t mac[6];
    } node{};
    std::memcpy(node.mac, sta->data(), 6);
    ieee1905_client_assoc_ctrl_req_t req{};
    // An interface name that is not in the description leaves the BSSID all zero. The request is
    // still made, with the name as given.
    if (const zqwifi::Bss *b = bss_of(w[0])) std::memcpy(req.bssid, b->bssid.data(), 6);
    // 0 blocks the station and 1 lets it associate again.
    req.assoc_control = block ? 0 : 1;
    req.validity_period = static_cast<uint16_t>(seconds);
    req.sta_list.count = 1;
    // A circular list of one: the head points at the node both ways and the node points back at
    // the head. A walk that starts at the head's next ends after one element, when it meets the
    // head again.
    req.sta_list.list.next = req.sta_list.list.prev = &node.link;
    node.link.next = node.link.prev = &req.sta_list.list;
    g_mod.block(w[0].c_str(), &req);
    return "ok";
}

std::string block_cmd(const std::string &args) { return block_request(words(args), true); }
std::string unblock_cmd(const std::string &args) { return block_request(words(args), false); }

std::string chanpref_cmd(const std::string &args) {
    const auto w = words(args);
    long band = 0, ch = 0, bw = 0;
    // Each value has to fit the uint8_t it is cast to. Because of the short circuit the words are
    // read after their count was checked.
    if (w.size() != 3 || !number(w[0], 0, 255, &band) || !number(w[1], 0, 255, &ch) || !number(w[2], 0, 255, &bw))
        return "error: chanpref BAND CHANNEL BANDWIDTH";
    // Zeroed first, so a query that fills in nothing leaves entries null and the reply is an empty
    // array.
    map_chan_pref_result_t r{};
    g_mod.chanpref(static_cast<uint8_t>(band), static_cast<uint8_t>(ch), static_cast<uint8_t>(bw), &r);
    json_object *arr = json_object_new_array();
    for (int i = 0; r.entries && i < r.count; ++i) {
        json_object *o = json_object_new_object();
        json_object_object_add(o, "opclass", json_object_new_int(r.entries[i].op_class));
        // Shows the first channel of the entry's list; further ones are not in the reply.
        json_object_object_add(o, "channel", json_object_new_int(r.entries[i].chan_list[0]));
        json_object_object_add(o, "preference", json_object_new_int(r.entries[i].preference));
        json_object_array_add(arr, o);
    }
    // The entries were allocated by the module and are released here, after their values were
    // copied into the JSON objects. Null is fine for free.
    std::free(r.entries);
    // The text belongs to the JSON object, so it is copied before json_object_put releases both.
    std::string out = json_object_to_json_string_ext(arr, JSON_C_TO_STRING_PLAIN);
    json_object_put(arr);
    return out;
}

std::string chanreport_cmd(const std::string &args) {
    const auto w = words(args);
    if (w.size() != 1) return "error: chanreport IFNAME";
    i5_dm_interface_t *itf = i5DmFindInterfaceFromIfname(i5DmGetSelfDevice(), w[0].c_str(), static_cast<int>(w[0].size()));
    if (!itf) return "error: no interface " + w[0];
    uint32_t channel = 0, bandwidth = 0;
    // Channel and bandwidth come from the platform layer and not from the data model's interface,
    // which is what the report is later applied to.
    if (map_pltfrm_get_channel_of_interface(w[0].c_str(), &channel) != 0 ||
        map_pltfrm_get_bandwidth(w[0].c_str(), &bandwidth) != 0)
        return "error: no radio for " + w[0];
    // Filled by position: bandwidth, then channel, then a zero.
    ieee1905_chan_info_t chan{static_cast<uint16_t>(bandwidth), static_cast<uint8_t>(channel), 0};
    map_chan_report_t *rep = g_mod.chanreport(&chan, itf);
    if (!rep) return "error: no channel report";
    json_object *o = json_object_new_object();
    json_object_object_add(o, "ruid", json_object_new_string(mac_text(rep->ruid).c_str()));
    json_object *pairs = json_object_new_array();
    for (int i = 0; i < rep->count; ++i) {
        json_object *p = json_object_new_object();
        json_object_object_add(p, "opclass", json_object_new_int(rep->pairs[i].op_class));
        json_object_object_add(p, "channel", json_object_new_int(rep->pairs[i].channel));
        json_object_array_add(pairs, p);
    }
    json_object_object_add(o, "pairs", pairs);
    json_object_object_add(o, "tx_power", json_object_new_int(rep->tx_power));
    // Has to come before the three "set_" values: they are read from the interface after the
    // report was applied, so the reply shows the report beside what was made of it.
    g_mod.from_report(itf, rep);
    json_object_object_add(o, "set_channel", json_object_new_int(itf->channel));
    json_object_object_add(o, "set_bandwidth", json_object_new_int(itf->bandwidth));
    json_object_object_add(o, "set_opclass", json_object_new_int(itf->opclass));
    // The pairs are reached through the report, so they are freed before it. Both belong to the
    // caller.
    std::free(rep->pairs);
    std::free(rep);
    std::string out = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
    json_object_put(o);
    return out;
}

void status(json_object *root) {
    json_object *stas = json_object_new_array();
    for (const auto &a : g_assoc) {
        json_object *o = json_object_new_object();
        json_object_object_add(o, "ifname", json_object_new_string(a.ifname.c_str()));
        json_object_object_add(o, "mac", json_object_new_string(mac_text(a.sta.data()).c_str()));
        json_object_object_add(o, "bssid", json_object_new_string(mac_text(a.bssid.data()).c_str()));
        json_object_array_add(stas, o);
    }
    json_object_object_add(root, "stations", stas);
    json_object *acl = json_object_new_object();
    // Lists each interface the ACL table holds, with an empty array where its list is empty.
    for (const auto &[ifname, list] : zqwifi::acls()) {
        json_object *arr = json_object_new_array();
        for (const auto &m : list) json_object_array_add(arr, json_object_new_string(mac_text(m.data()).c_str()));
        json_object_object_add(acl, ifname.c_str(), arr);
    }
    json_object_object_add(root, "acl", acl);
}

}  // namespace

void wifi_sta_register() {
    control_register("sta ", sta_request);
    control_register("report-arm ", report_arm);
    control_register("block ", block_cmd);
    control_register("unblock ", unblock_cmd);
    control_register("chanpref ", chanpref_cmd);
    control_register("chanreport ", chanreport_cmd);
    status_register(status);
}

void bench_wifi_attach(void *lib) {
    g_mod.block = module_entry<decltype(g_mod.block)>(lib, "blanket_block_unblock_sta");
    g_mod.chanpref = module_entry<decltype(g_mod.chanpref)>(lib, "map_make_channel_prefrence_query");
    g_mod.chanreport = module_entry<decltype(g_mod.chanreport)>(lib, "map_make_channel_report");
    g_mod.from_report = module_entry<decltype(g_mod.from_report)>(lib, "chan_report_to_dev_channel");
    g_mod.info = module_entry<map_config_t *>(lib, "g_map_info");
    zqwifi::EventEntries entries;
    entries.assoc_req = module_entry<decltype(entries.assoc_req)>(lib, "map_wlanif_assoc_req_handle");
    entries.associate = module_entry<decltype(entries.associate)>(lib, "wireless_client_associate");
    entries.disassociate = module_entry<decltype(entries.disassociate)>(lib, "wireless_client_disassociate");
    entries.beacon_report = module_entry<decltype(entries.beacon_report)>(lib, "map_wlanif_beacon_report_handle");
    entries.btm_response = module_entry<decltype(entries.btm_response)>(lib, "map_wlanif_btm_response_handle");
    zqwifi::set_event_entries(entries);
    zqwifi::set_station_observer(on_station);
    auto init = module_entry<int (*)()>(lib, "map_netlink_init");
    if (init() != 0) {
        std::printf("zqmap-host: map_netlink_init failed: no driver events\n");
        return;
    }
    // The description's stations that carry their association request associate now.
    std::vector<Event> events;
    for (const auto &r : zqwifi::device().radios)
        for (const auto &b : r.bss)
            for (const auto &s : b.stations)
                if (!s.assoc_req.empty()) {
                    events.push_back({EventType::AssocReq, s.mac, b.bssid, s.assoc_req});
                    events.push_back({EventType::Associated, s.mac, b.bssid, {}});
                }
    if (!events.empty()) std::printf("zqmap-host: driver events of the description: %s\n", send(events).c_str());
}

void bench_wifi_stop() {
    std::vector<i5_socket_t *> driver;
    // The sockets are gathered first and closed in a second loop, so closing one cannot disturb
    // the walk over the host's list.
    for (i5_socket_t *s : zqhost::sockets())
        if (s->type == I5_SOCKET_TYPE_NETLINK) driver.push_back(s);
    for (i5_socket_t *s : driver) i5SocketClose(s);
    // Comes last, when the driver sockets are closed and no further event can arrive through them.
    zqwifi::events_reset();
}
