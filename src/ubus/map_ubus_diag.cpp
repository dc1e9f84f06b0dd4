// "show" answers one question or prints a dump; "send1905" has the host send a raw
// 1905.1 message whose body a file holds; "notify" pushes one vendor setting group to the
// agents. Also the module's bounded file reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/dm_walk.h"
#include "core/fd.h"
#include "core/file_read.h"
#include "core/guard.h"
#include "core/map_log.h"
#include "core/sysroot.h"
#include "core/util_internal.h"
#include "i5_host.h"
#include "ubus/map_ubus.h"
#include "ubus/map_ubus_rest.h"
#include "zqmap/map_trace.h"
#include "zqmap/map_util.h"
#include "zqmap/zq_vendor.h"

using namespace zq::ubus;

namespace {

// Answers diagnostic requests from the bus. map_show picks a branch by module name, which either
// fills the reply text or prints a dump to stdout. map_send_1905_message finds the device, reads a
// value file when the message type needs a body and calls the host's send function, while
// map_send_renew_message syncs one named setting group before the renewal goes out. The last two
// share reply_result, where a null reason means success. Both file openers leave the checks on the
// descriptor and the reading to read_regular.
constexpr int kValueSize = 4096;
// The trace levels listed are those of modules 0 to 12.
constexpr int kMapTraceLevels = 13;

struct VendorConfOid {
    uint16_t oid;
    char name[32];
};
// A request matches a row by its exact name, and the row's oid is what gets synced. A name may
// have at most 31 characters, as the array also holds the terminator.
constexpr VendorConfOid vendorConfOidTable[] = {
    {0, "cwmp"},     {1, "ledCtr"},       {2, "ledSchedule"}, {3, "sntpConfig"},
    {4, "language"}, {5, "igmpSnooping"}, {6, "wireless"},
};

// Both enums index the parsed attributes, so their order follows show_policy and i5message_policy.
enum { SHOW_MODULE, SHOW_PARAM, SHOW_MAX };
enum { I5MSG_DSTALMAC, I5MSG_MSGTYPE, I5MSG_MSGVALFILE, I5MSG_MAX };

// The first size bytes of a file through the module's one reader, terminated: the count,
// or -1 for no file and for anything that is not a regular file (logged).
int read_cut(std::string_view path, char *buf, int size, const zq::ReadSite &site, int dir = -1,
             const char *dir_path = nullptr) {
    std::string bytes;
    zq::ReadOptions opt;
    opt.cut = true;
    opt.dir = dir;
    opt.dir_path = dir_path;
    if (zq::read_file(path, static_cast<size_t>(size), &bytes, site, opt) != zq::FileRead::ok) return -1;
    if (!bytes.empty()) std::memcpy(buf, bytes.data(), bytes.size());
    buf[bytes.size()] = '\0';
    return static_cast<int>(bytes.size());
}

// A value file: a name inside the send directory, given bare or under the directory's
// path. The directory and the file are opened without following links.
int read_value_file(const char *given, char *buf, int size) {
    std::string_view name = given;
    const std::string_view dir = std::string_view(kSend1905Dir);
    if (name.size() > dir.size() && name.substr(0, dir.size()) == dir && name[dir.size()] == '/')
        name.remove_prefix(dir.size() + 1);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return -1;
    const std::string dir_path = zq::root_path(kSend1905Dir);
    if (dir_path.empty()) return -1;
    zq::Fd d(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d.get() < 0) return -1;
    return read_cut(name, buf, size, ZQ_READ_SITE(kUbusMod), d.get(), kSend1905Dir);
}

// Null stands for three cases: no own device, a text that is no address, or no such interface. mac
// is read only after the conversion succeeded.
i5_dm_interface_t *own_interface_by_mac(const char *text) {
    uint8_t mac[6];
    i5_dm_device_t *self = i5DmGetSelfDevice();
    if (!self || mac_str_to_num(text, mac) != 0) return nullptr;
    return i5DmInterfaceFind(self, mac);
}

// The string takes its own copy within this expression, so nothing points into what mac_text
// returned.
std::string mac_colon(const uint8_t *mac) { return zq::mac_text(mac).data(); }

// "l0, l1, ..." in full: every level whole, whatever its digits.
template <typename Get>
std::string level_list(int count, Get get) {
    std::string out;
    for (int i = 0; i < count; ++i) out += std::to_string(get(i)) + ", ";
    // Drops the last separator: "1, 2, " of six characters becomes "1, 2". With a count of 0 the
    // text is empty, and the test keeps the subtraction from wrapping.
    if (out.size() >= 2) out.resize(out.size() - 2);
    return out;
}

// The BSSID of the first BSS with exactly the SSID on the own interface with the MAC;
// param is "MAC,SSID". Split on a copy: the caller's message stays as it came.
bool show_bssid(const char *param, std::string *result) {
    const std::string copy = param;
    const size_t comma = copy.find(',');
    if (comma == std::string::npos) {
        MAP_LOG(kUbusMod, 1, "iface mac is invalied.\n");
        return false;
    }
    const std::string mac = copy.substr(0, comma);
    const size_t end = copy.find(',', comma + 1);
    // The SSID ends at a second comma, if there is one: in "M,ab,c" the commas are at 1 and 4, so
    // 4 - 1 - 1 = 2 characters, "ab", are taken. Without a second comma, npos as the count takes
    // the rest.
    const std::string ssid = copy.substr(comma + 1, end == std::string::npos ? end : end - comma - 1);
    i5_dm_interface_t *itf = own_interface_by_mac(mac.c_str());
    if (!itf) {
        MAP_LOG(kUbusMod, 1, "iface mac is invalied.\n");
        return false;
    }
    for (auto *b = static_cast<i5_dm_bss_t *>(itf->bss_list.ll_next); b;
         b = static_cast<i5_dm_bss_t *>(b->ll.ll_next)) {
        // The stored SSID may fill its array without a terminator, so its length is bounded by the
        // array. Lengths count in the comparison: "home" does not match "home2".
        if (std::string_view(b->ssid, strnlen(b->ssid, sizeof b->ssid)) == ssid) {
            *result = mac_colon(b->BSSID);
            return true;
        }
    }
    MAP_LOG(kUbusMod, 1, "ssid is invalied.\n");
    return false;
}

// The answer to one question, false for "failed".
bool show_answer(std::string_view module, const char *param, std::string *result) {
    // The branches that print leave the result empty, and so does an unknown module; both still
    // return true, so the caller sees an empty result and not "failed".
    if (module == "topo") {
        map_show_topology();
    } else if (module == "socket") {
        i5SocketDumpSockets();
    } else if (module == "ifmac") {
        // An interface that is not found gives an empty result here, whereas the "band" and
        // "bssid" questions fail.
        if (i5_dm_interface_t *itf = own_interface_by_name(param)) *result = mac_colon(itf->InterfaceId);
    } else if (module == "bssid") {
        return show_bssid(param, result);
    } else if (module == "almac") {
        if (const uint8_t *al = ieee1905_get_al_mac()) *result = mac_colon(al);
    } else if (module == "band") {
        i5_dm_interface_t *itf = own_interface_by_mac(param);
        if (!itf) {
            MAP_LOG(kUbusMod, 1, "radio mac is invalied.\n");
            return false;
        }
        *result = itf->band == I5_BAND_2G ? "2g" : "5g";
    } else if (module == "map_trace") {
        *result = level_list(kMapTraceLevels, [](int m) { return MapTraceGet(m); });
    } else if (module == "1905_trace") {
        *result = level_list(I5_TRACE_MODULE_NUM, [](int m) { return i5TraceGet(m); });
    } else if (module == "white_client_list") {
        map_show_white_client_list();
    } else if (module == "private_bh_list") {
        map_show_private_bh_list();
    }
    return true;
}

// The format must hold exactly six integer conversions, one for each byte of the address.
void print_mac_line(const char *fmt, const uint8_t *m) {
    MAP_PRINT(fmt, m[0], m[1], m[2], m[3], m[4], m[5]);
}

using zq::first_of;
using zq::next_of;

void show_interface(const i5_dm_interface_t *i) {
    const uint8_t *m = i->InterfaceId;
    // The line below prints the first ten bytes of this field.
    const uint8_t *s = i->MediaSpecificInfo;
    MAP_PRINT("    IFACE:  name:%s  mac[" MAC_FMT "]  status:%d  type:%04X  "
              "mapflag:%02X  Conf:%d\n            band:%d  chanspec:%04X  "
              "spc:%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X\n",
              i->ifname, m[0], m[1], m[2], m[3], m[4], m[5], i->status, i->MediaType, i->mapFlags,
              i->configured, i->band, i->chanspec, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8],
              s[9]);
    // Lists are nested as in the data model: each BSS of the interface, and under it the clients
    // of that BSS. A null entry ends either walk.
    for (auto *b = first_of<i5_dm_bss_t>(i->bss_list); b; b = next_of(b)) {
        const uint8_t *x = b->BSSID;
        MAP_PRINT("            BSS:  %s  [" MAC_FMT "]  ifname:%s  Clients:%d\n",
                  b->ssid, x[0], x[1], x[2], x[3], x[4], x[5], b->ifname, static_cast<int>(b->ClientsNum));
        for (auto *c = first_of<i5_dm_clients_t>(b->client_list); c; c = next_of(c))
            print_mac_line("            client:  [" MAC_FMT "]\n", c->mac);
    }
}

// The first print leaves its line open, and one of the two prints after the role test closes it.
// Keep that pair together when adding a field.
void show_device(const i5_dm_device_t *d, const i5_dm_device_t *self) {
    const uint8_t *m = d->DeviceId;
    MAP_PRINT("\ndevice[" MAC_FMT "] Interface:%d  LegNEIGHBOR:%d  "
              "1905NEIGHBOR:%d  Bridging:%d  ",
              m[0], m[1], m[2], m[3], m[4], m[5], static_cast<int>(d->interfaceNumber),
              static_cast<int>(d->legacyNeighborNumber), static_cast<int>(d->neighbor1905Number),
              static_cast<int>(d->bridgingTupleNumber));
    // Without a configuration the role stays 0, so the auto-configuration state is left out. It is
    // shown only for the own device, and only when that is an agent.
    uint32_t role = 0;
    if (const i5_config_t *cfg = ieee1905_get_i5_config()) role = cfg->flags;
    if (d == self && (role & I5_ROLE_AGENT)) MAP_PRINT(", [%sAutoConfiged]\n", d->autoConfigured ? "" : "Not");
    else MAP_PRINT("\n");
    if (d->parent) print_mac_line("    BH -> [" MAC_FMT "]\n", d->parent->DeviceId);
    for (auto *i = first_of<i5_dm_interface_t>(d->interface_list); i; i = next_of(i)) show_interface(i);
    for (auto *n = first_of<i5_dm_legacy_neighbor_t>(d->legacy_neighbor_list); n; n = next_of(n)) {
        const uint8_t *a = n->LocalInterfaceId, *b = n->NeighborInterfaceId;
        MAP_PRINT("    LegNEIGHBOR:  LocalInterfaceId[" MAC_FMT "]  ->  "
                  "NeighborInterfaceId[" MAC_FMT "]\n",
                  a[0], a[1], a[2], a[3], a[4], a[5], b[0], b[1], b[2], b[3], b[4], b[5]);
    }
    for (auto *n = first_of<i5_dm_1905_neighbor_t>(d->neighbor1905_list); n; n = next_of(n)) {
        const uint8_t *a = n->Ieee1905Id, *b = n->LocalInterfaceId, *c = n->NeighborInterfaceId;
        MAP_PRINT("    1905NEIGHBOR:  Ieee1905Id[" MAC_FMT "]  ->  "
                  "LocalInterfaceId[" MAC_FMT "]\n"
                  "                   NeighborInterfaceId[" MAC_FMT "]\n",
                  a[0], a[1], a[2], a[3], a[4], a[5], b[0], b[1], b[2], b[3], b[4], b[5], c[0], c[1], c[2],
                  c[3], c[4], c[5]);
        // The casts make the counters fit the %d conversions; a field added here needs its
        // conversion and argument at the same position.
        MAP_PRINT("                   macThroughPutCapacity:%d  linkAvailability:%d  txPacketErrors:%d  "
                  "transmittedPackets:%d\n                   phyRate:%d  receivedPackets:%d  "
                  "rxPacketErrors:%d  rcpi:%d  active_time:%ld\n",
                  n->macThroughPutCapacity, n->linkAvailability, static_cast<int>(n->txPacketErrors),
                  static_cast<int>(n->transmittedPackets), n->phyRate, static_cast<int>(n->receivedPackets),
                  static_cast<int>(n->rxPacketErrors), n->rcpi, n->active_time);
    }
    for (auto *t = first_of<i5_dm_bridging_tuple_t>(d->bridging_tuple_list); t; t = next_of(t))
        MAP_PRINT("    Bridging:  %s,  forwardingInterfaceListNumEntries[%d]\n", t->ifname,
                  static_cast<int>(t->forwardingInterfaceListNumEntries));
}

// A null reason is success. The reason strings used here are literals, so nobody has to free them.
int reply_result(ubus_context *ctx, ubus_request_data *req, const char *reason) {
    blob_buf *b = begin_reply();
    if (reason) {
        blobmsg_add_string(b, "result", "failed");
        blobmsg_add_string(b, "reason", reason);
    } else {
        blobmsg_add_string(b, "result", "success");
        const i5_config_t *cfg = ieee1905_get_i5_config();
        // Read after the send, so "mid" is the identifier as the send left it, or 0 without a
        // configuration.
        blobmsg_add_u16(b, "mid", cfg ? cfg->last_message_identifier : 0);
    }
    return send_reply(ctx, req);
}

// The message goes out, or the reason it does not.
const char *send_1905(blob_attr *const *tb) {
    uint8_t dst[6];
    i5_dm_device_t *dev = nullptr;
    // A text that does not convert leaves dev null, so a bad address and an unknown device give
    // the same reason.
    if (mac_str_to_num(blobmsg_get_string(tb[I5MSG_DSTALMAC]), dst) == 0) dev = i5DmDeviceFind(dst);
    if (!dev) {
        MAP_LOG(kUbusMod, 1, "Device not found.\n");
        return "Device not found";
    }
    // Cut to 16 bits before it is compared: 0x18005 is handled as 0x8005.
    const auto type = static_cast<uint16_t>(blobmsg_get_u32(tb[I5MSG_MSGTYPE]));
    const char *path = blobmsg_get_string(tb[I5MSG_MSGVALFILE]);
    // One byte more than read_value_file is told, for the terminator. The vector is never resized,
    // so bytes stays valid through the send.
    std::vector<char> value(kValueSize + 1, 0);
    auto *bytes = reinterpret_cast<const uint8_t *>(value.data());
    int n = 0;
    // Only these three types take a body. For 0x0002 the file argument must be present but is not
    // opened, and an unsupported type is turned away without a read.
    if (type == 0x8005 || type == 0x8009 || type == 0x8018) {
        n = read_value_file(path, value.data(), kValueSize);
        // A capability query carries two whole addresses.
        if (n < 1 || (type == 0x8009 && n < 12)) {
            MAP_LOG(kUbusMod, 1, "Read %.*s failed.\n", MAP_LOG_TEXT(path));
            return "Read file failed";
        }
    }
    switch (type) {
        case 0x8005:
            // The body is taken as text: it ends at the first zero byte or after n bytes, so a
            // final newline in the file is sent along.
            i5MessageChannelPreferenceReportSendUnsolicited(
                dev->psock, dst, bytes, static_cast<uint16_t>(strnlen(value.data(), static_cast<size_t>(n))));
            break;
        // The file holds the addresses in the opposite order to the arguments: bytes 6 to 11 go
        // first, then bytes 0 to 5.
        case 0x8009: i5MessageClientCapabilityQuerySend(dev->psock, dst, bytes + 6, bytes); break;
        case 0x8018:
            // The first byte is an argument of its own and the rest is the payload. n is at least
            // 1 here, so n - 1 cannot wrap, and a one-byte file sends an empty payload.
            i5MessageHigherLayerDataMessageSend(dev->psock, dst, static_cast<int8_t>(bytes[0]), bytes + 1,
                                                static_cast<uint32_t>(n - 1));
            break;
        case 0x0002: i5MessageRawTopologyQuerySend(dev->psock, dst, 1, 2); break;
        default: MAP_LOG(kUbusMod, 1, "msgtype is not support\n"); return "msgtype is not support";
    }
    return nullptr;
}

}  // namespace

i5_dm_interface_t *own_interface_by_name(const char *name) {
    // Looks at no more than one character past the limit, enough to tell a name that is too long,
    // which is refused and not shortened.
    const size_t len = strnlen(name, kIfnameMax + 1);
    if (len == 0 || len > kIfnameMax) return nullptr;
    i5_dm_device_t *self = i5DmGetSelfDevice();
    return self ? i5DmFindInterfaceFromIfname(self, name, static_cast<int>(len)) : nullptr;
}

int map_read_file(const char *path, char *buf, int size) {
    if (!path || !buf || size < 0) return -1;
    return ZQ_GUARDED(kUbusMod, -1, [&]() -> int {
        return read_cut(path, buf, size, ZQ_READ_SITE(kUbusMod));
    });
}

void map_show_topology() {
    i5_dm_device_t *self = i5DmGetSelfDevice();
    // The walk covers each device in the topology, the own one included; self is passed along only
    // so that show_device can recognise it.
    for (auto *d = static_cast<i5_dm_device_t *>(i5_dm_network_topology.device_list.ll_next); d;
         d = static_cast<i5_dm_device_t *>(d->ll.ll_next))
        show_device(d, self);
    // stdout is usually fully buffered when it is not a terminal, so without this the dump could
    // appear much later than the reply.
    std::fflush(stdout);
}

void map_show_white_client_list() { i5GlueShowConfigPrivateWhiteClientList(); }
void map_show_private_bh_list() { i5GlueShowPrivateBackhaulInterfaceList(); }

MAP_UBUS_HANDLER(map_show) {
    (void)obj, (void)method;
    blob_attr *tb[SHOW_MAX];
    MAP_LOG(kUbusMod, 4, "map_show enter\n");
    std::string result;
    bool ok = false;
    // Each path falls through to the reply below, so a malformed request is answered with
    // "failed". The parameter must be present even for modules that ignore it.
    if (parse_msg(show_policy, tb, msg) != 0) {
        MAP_LOG(kUbusMod, 1, "Parse blog msg failed.\n");
    } else if (!tb[SHOW_MODULE] || !tb[SHOW_PARAM]) {
        MAP_LOG(kUbusMod, 1, "show_policy error.\n");
    } else {
        ok = show_answer(blobmsg_get_string(tb[SHOW_MODULE]), blobmsg_get_string(tb[SHOW_PARAM]), &result);
    }
    blobmsg_add_string(begin_reply(), "result", ok ? result.c_str() : "failed");
    send_reply(ctx, req);
    return 0;
}

MAP_UBUS_HANDLER(map_send_1905_message) {
    (void)obj, (void)method;
    blob_attr *tb[I5MSG_MAX];
    MAP_LOG(kUbusMod, 3, "map_send_1905 enter\n");
    const char *reason = nullptr;
    if (parse_msg(i5message_policy, tb, msg) != 0) {
        MAP_LOG(kUbusMod, 1, "Parse blog msg failed.\n");
        reason = "invalied params";
    } else if (!tb[I5MSG_DSTALMAC] || !tb[I5MSG_MSGTYPE] || !tb[I5MSG_MSGVALFILE]) {
        MAP_LOG(kUbusMod, 1, "i5message_policy error.\n");
        reason = "invalied params";
    } else {
        // Returns null once the host's send function was called; its outcome is not part of the
        // reply.
        reason = send_1905(tb);
    }
    reply_result(ctx, req, reason);
    return 0;
}

MAP_UBUS_HANDLER(map_send_renew_message) {
    (void)obj, (void)method;
    blob_attr *tb[1];
    MAP_LOG(kUbusMod, 1, "map_send_renew enter\n");
    const char *reason = nullptr;
    if (parse_msg(vendor_config_policy, tb, msg) != 0) {
        MAP_LOG(kUbusMod, 1, "Parse blog msg failed.\n");
        reason = "invalied params";
    } else if (!tb[0]) {
        MAP_LOG(kUbusMod, 1, "vendor_config_policy error.\n");
        reason = "invalied params";
    } else {
        const std::string_view name = blobmsg_get_string(tb[0]);
        for (const VendorConfOid &row : vendorConfOidTable) {
            // The comparison covers the whole name and is case-sensitive: "ledctr" does not find
            // "ledCtr".
            if (name != row.name) continue;
            // Synced before the renewal is sent, so that agents reacting to it find the new
            // values.
            easymesh_syncZQVendorConfig(row.oid);
            MAP_LOG(kUbusMod, 1, "update vendor config  oid: %d confName:%s .\n", row.oid, row.name);
            break;
        }
        // A name not in the table leaves the store as it was; the agents fetch it again.
        sendZQConfigRenewPacket();
    }
    reply_result(ctx, req, reason);
    return 0;
}
