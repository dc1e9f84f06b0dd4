// Driver events of the Wi-Fi stand-in: each interface's ACL, and the station events that
// travel to the module over a NETLINK_USERSOCK socket (see DESCRIPTION.md, "Driver events").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "description.h"

namespace zqwifi {

// ---- ACLs: what map_pltfrm_acl_reload last gave each interface (a deny list) ----
const std::map<std::string, std::vector<Mac>> &acls();
bool acl_denies(const std::string &ifname, const Mac &sta);
// The last 192-byte image the interface was given, as given.
std::vector<uint8_t> acl_image(const std::string &ifname);

// ---- events ----
enum class EventType : uint16_t {
    AssocReq = 1,       // bssid, sta, request body
    Associated = 2,     // sta, bssid
    Disassociated = 3,  // sta, bssid
    BeaconReport = 4,   // sta, measurement report elements
    BtmResponse = 5,    // sta, action frame body
};

struct Event {
    EventType type{};
    Mac sta{};
    Mac bssid{};                // AssocReq, Associated, Disassociated
    std::vector<uint8_t> body;  // AssocReq, BeaconReport, BtmResponse
    bool operator==(const Event &) const = default;
};

// One datagram: per event a header {type u16, payload length u16, big-endian}, then the
// payload. Events that do not fit in 4096 bytes are left out; false when one was.
bool encode_events(const std::vector<Event> &events, std::vector<uint8_t> *out);
// The events of a datagram in order; a partial last event or an event of an unknown type
// (or the wrong size) is dropped, and false is returned.
bool parse_events(const uint8_t *buf, size_t len, std::vector<Event> *out);

// The module's station event entries the parser calls.
struct EventEntries {
    void (*assoc_req)(const uint8_t *bssid, const uint8_t *sta, const uint8_t *body, uint32_t len) = nullptr;
    int (*associate)(const uint8_t *sta, const uint8_t *bssid) = nullptr;
    int (*disassociate)(const uint8_t *sta, const uint8_t *bssid) = nullptr;
    int (*beacon_report)(const uint8_t *sta, const uint8_t *buf, uint32_t len) = nullptr;
    int (*btm_response)(const uint8_t *sta, const uint8_t *body, uint32_t len) = nullptr;
};
// The module's station event entries (a test may leave some out: their events are dropped).
void set_event_entries(const EventEntries &entries);
// Told of an association or disassociation the module reported to the host (result 0).
using StationObserver = void (*)(const Event &event);
void set_station_observer(StationObserver observer);

// Sends one datagram to the module's driver socket from the stand-in's own port, without
// blocking; false with the reason. Needs map_pltfrm_netlink_init first.
bool send_events(const std::vector<Event> &events, std::string *error);
// The same for bytes of any form (tests send cut and foreign datagrams).
bool send_datagram(const std::vector<uint8_t> &bytes, std::string *error);
// The descriptors map_pltfrm_netlink_init opened are closed; the ACLs are dropped.
void events_reset();

}  // namespace zqwifi
