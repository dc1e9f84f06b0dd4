// The stand-in's ACLs and driver event socket.
#include "wifi_events.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "map_pltfrm.h"

namespace zqwifi {
namespace {

// Largest datagram encode_events builds. It also keeps each payload length well inside the 16-bit
// length field.
constexpr size_t kDatagramMax = 4096;
// Each event is preceded by two bytes of type and two bytes of payload length.
constexpr size_t kHeader = 4;

// ACLs are held in two forms: address lists, which acl_denies searches, and the raw 192-byte
// buffers, which acl_image returns.
struct Events {
    std::map<std::string, std::vector<Mac>> acls;
    std::map<std::string, std::vector<uint8_t>> images;
    EventEntries entries;
    StationObserver observer = nullptr;
    int rx = -1;  // the module's socket (the module binds it)
    int tx = -1;  // the stand-in's sending socket
    uint32_t tx_port = 0;
};

Events &ev() {
    static Events e;
    return e;
}

Mac mac_at(const uint8_t *p) {
    Mac m{};
    std::memcpy(m.data(), p, 6);
    return m;
}

// The high byte goes first, so 300 is stored as 0x01 0x2c; parse_events reads it back in that
// order.
void put_u16(std::vector<uint8_t> *out, size_t v) {
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v));
}

// The order of the addresses depends on the type: an association request puts the BSSID first, the
// associated and disassociated events put the station first. decode_one must keep the same order.
// Those last two need an empty body, since decode_one takes them only at exactly 12 bytes.
std::vector<uint8_t> payload(const Event &e) {
    std::vector<uint8_t> p;
    auto add = [&p](const Mac &m) { p.insert(p.end(), m.begin(), m.end()); };
    switch (e.type) {
    case EventType::AssocReq: add(e.bssid); add(e.sta); break;
    case EventType::Associated:
    case EventType::Disassociated: add(e.sta); add(e.bssid); break;
    default: add(e.sta); break;
    }
    p.insert(p.end(), e.body.begin(), e.body.end());
    return p;
}

bool decode_one(uint16_t type, const uint8_t *p, size_t n, Event *e) {
    // The known events start with at least one 6-byte address.
    if (n < 6) return false;
    e->type = static_cast<EventType>(type);
    switch (e->type) {
    case EventType::AssocReq:
        if (n < 12) return false;
        e->bssid = mac_at(p);
        e->sta = mac_at(p + 6);
        // What follows the two addresses is the body, so a 20-byte payload leaves 8 bytes and a
        // 12-byte one leaves none.
        e->body.assign(p + 12, p + n);
        return true;
    case EventType::Associated:
    case EventType::Disassociated:
        if (n != 12) return false;
        e->sta = mac_at(p);
        e->bssid = mac_at(p + 6);
        return true;
    case EventType::BeaconReport:
    case EventType::BtmResponse:
        e->sta = mac_at(p);
        e->body.assign(p + 6, p + n);
        return true;
    }
    return false;
}

void deliver(const Event &e) {
    const EventEntries &en = ev().entries;
    const uint8_t *body = e.body.data();
    const auto len = static_cast<uint32_t>(e.body.size());
    // Stays -1 when no entry is set. The observer thus hears only of associations and
    // disassociations that the module's entry answered with 0; the other event types return before
    // reaching it.
    int rc = -1;
    switch (e.type) {
    case EventType::AssocReq:
        if (en.assoc_req) en.assoc_req(e.bssid.data(), e.sta.data(), body, len);
        return;
    case EventType::Associated:
        if (en.associate) rc = en.associate(e.sta.data(), e.bssid.data());
        break;
    case EventType::Disassociated:
        if (en.disassociate) rc = en.disassociate(e.sta.data(), e.bssid.data());
        break;
    case EventType::BeaconReport:
        if (en.beacon_report) en.beacon_report(e.sta.data(), body, len);
        return;
    case EventType::BtmResponse:
        if (en.btm_response) en.btm_response(e.sta.data(), body, len);
        return;
    }
    if (rc == 0 && ev().observer) ev().observer(e);
}

// Leaves -1 behind, so a repeated call closes nothing and cannot hit a descriptor number that has
// been reused.
void close_fd(int *fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

}  // namespace

const std::map<std::string, std::vector<Mac>> &acls() { return ev().acls; }

// An interface with no list, or with an empty one, refuses no station.
bool acl_denies(const std::string &ifname, const Mac &sta) {
    auto it = ev().acls.find(ifname);
    if (it == ev().acls.end()) return false;
    for (const auto &m : it->second)
        if (m == sta) return true;
    return false;
}

std::vector<uint8_t> acl_image(const std::string &ifname) {
    auto it = ev().images.find(ifname);
    return it == ev().images.end() ? std::vector<uint8_t>{} : it->second;
}

bool encode_events(const std::vector<Event> &events, std::vector<uint8_t> *out) {
    out->clear();
    bool all = true;
    for (const auto &e : events) {
        std::vector<uint8_t> p = payload(e);
        // An event that does not fit is skipped, yet a shorter one after it may still go in; the
        // false result tells the caller that something is missing.
        if (out->size() + kHeader + p.size() > kDatagramMax) {
            all = false;
            continue;
        }
        put_u16(out, static_cast<uint16_t>(e.type));
        put_u16(out, p.size());
        out->insert(out->end(), p.begin(), p.end());
    }
    return all;
}

bool parse_events(const uint8_t *buf, size_t len, std::vector<Event> *out) {
    out->clear();
    size_t off = 0;
    bool whole = true;
    while (off < len) {
        // A cut-off header or payload ends the parse, because the start of a next event can no
        // longer be found. Events decoded so far stay in out.
        if (len - off < kHeader) return false;
        const uint16_t type = static_cast<uint16_t>(buf[off] << 8 | buf[off + 1]);
        const size_t n = static_cast<size_t>(buf[off + 2] << 8 | buf[off + 3]);
        // The header check above keeps this subtraction from wrapping below zero.
        if (n > len - off - kHeader) return false;
        Event e;
        // An event of unknown type or wrong size is stepped over by its length, so the ones behind
        // it are still read, and the result becomes false.
        if (decode_one(type, buf + off + kHeader, n, &e)) out->push_back(std::move(e));
        else whole = false;
        off += kHeader + n;
    }
    return whole;
}

void set_event_entries(const EventEntries &entries) { ev().entries = entries; }

void set_station_observer(StationObserver observer) { ev().observer = observer; }

bool send_datagram(const std::vector<uint8_t> &bytes, std::string *error) {
    Events &s = ev();
    // The comma operator stores the text and then yields false; error must not be null.
    if (s.rx < 0 || s.tx < 0) return *error = "no driver socket", false;
    sockaddr_nl to{};
    socklen_t tl = sizeof to;
    // The module binds its own socket, and the port id reads as 0 until then. In netlink, 0
    // addresses the kernel, so sending there would not reach the module.
    if (getsockname(s.rx, reinterpret_cast<sockaddr *>(&to), &tl) != 0 || to.nl_pid == 0)
        return *error = "the module's driver socket is not bound", false;
    to.nl_family = AF_NETLINK;
    to.nl_groups = 0;
    // MSG_DONTWAIT makes a full receive queue an error instead of blocking the caller.
    if (sendto(s.tx, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0)
        return *error = std::string("send: ") + std::strerror(errno), false;
    return true;
}

bool send_events(const std::vector<Event> &events, std::string *error) {
    std::vector<uint8_t> dgram;
    // When one event had to be left out, none of them is sent.
    if (!encode_events(events, &dgram)) return *error = "events longer than one datagram", false;
    return send_datagram(dgram, error);
}

// The entries and the observer stay registered.
void events_reset() {
    Events &s = ev();
    close_fd(&s.tx);
    s.rx = -1;  // the module's socket: the host closes it
    s.tx_port = 0;
    s.acls.clear();
    s.images.clear();
}

}  // namespace zqwifi

using namespace zqwifi;

extern "C" {

int map_pltfrm_acl_reload(const char *ifname, const uint8_t *acl, int count) {
    // At 6 bytes each, 32 addresses fill the 192-byte buffer. A null acl is accepted only with
    // count 0, which empties the list.
    if (!ifname || (!acl && count) || count < 0 || count > 32) return -1;
    std::vector<Mac> &list = ev().acls[ifname];
    list.clear();
    for (int i = 0; i < count; ++i) list.push_back(mac_at(acl + 6 * i));
    // The full buffer is copied whatever the count, so all 192 bytes must be readable even for one
    // station.
    if (acl) ev().images[ifname].assign(acl, acl + 192);
    std::printf("zqwifi: acl of %s: %d station(s)\n", ifname, count);
    return 0;
}

int map_pltfrm_netlink_init(int *sd, void *addr) {
    if (!sd || !addr) return -1;
    Events &s = ev();
    // A repeated init would otherwise leak the earlier sending socket.
    close_fd(&s.tx);
    int rx = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
    if (rx < 0) return -1;
    int tx = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
    sockaddr_nl own{};
    own.nl_family = AF_NETLINK;
    socklen_t ol = sizeof own;
    // Port 0: the kernel picks a free one, read back for the module's filter.
    if (tx < 0 || bind(tx, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0 ||
        getsockname(tx, reinterpret_cast<sockaddr *>(&own), &ol) != 0) {
        if (tx >= 0) ::close(tx);
        ::close(rx);
        return -1;
    }
    // The descriptors are stored only once both sockets exist and the sender's port id is known.
    s.rx = rx;
    s.tx = tx;
    s.tx_port = own.nl_pid;
    // Port id and groups stay 0, so the kernel assigns the port id when the module binds;
    // send_datagram reads it back from the socket.
    sockaddr_nl bind_to{};
    bind_to.nl_family = AF_NETLINK;
    // A sockaddr_nl takes 12 of the 16 bytes, and the clearing covers the remaining 4.
    std::memset(addr, 0, 16);
    std::memcpy(addr, &bind_to, sizeof bind_to);
    *sd = rx;
    return 0;
}

// Gives 0 before the first successful init and again after events_reset.
uint32_t map_pltfrm_netlink_driver_port(void) { return ev().tx_port; }

void map_pltfrm_wlanif_events_handle(const uint8_t *buf, int len) {
    if (!buf || len <= 0) return;
    // The whole datagram is decoded before the first delivery. Events ahead of a cut-off one are
    // still delivered, in the order they were received.
    std::vector<Event> events;
    if (!parse_events(buf, static_cast<size_t>(len), &events))
        std::printf("zqwifi: driver datagram of %d bytes: a partial or unknown event dropped\n", len);
    for (const auto &e : events) deliver(e);
}

}  // extern "C"
