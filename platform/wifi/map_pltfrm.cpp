// map_pltfrm_* answered from the device description. Each call is recorded first;
// an injected failure then returns before anything is read or written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "map_pltfrm.h"
#include "wifi_platform.h"

namespace zqwifi {
namespace {

// What the platform calls share: the device they answer from and change, the log of calls in
// order, and the injected results keyed by C function name.
struct State {
    Description device;
    std::vector<Call> calls;
    std::map<std::string, int> failures;
};

// Built on first use, so it is ready even for a call made during static initialization elsewhere.
State &state() {
    static State s;
    return s;
}

std::string name_arg(const char *ifname) { return ifname ? ifname : "(null)"; }

// Logs the address alone; what it points to is not read.
std::string ptr_arg(const void *p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// Writes two hex digits per byte, so a 22-byte record becomes 44 characters. A non-null p must
// have n readable bytes behind it.
std::string bytes_arg(const uint8_t *p, size_t n) {
    if (!p) return "(null)";
    std::string out;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        out += buf;
    }
    return out;
}

// Records the call; returns true with *rc set when a failure is injected.
bool note_call(const char *fn, std::vector<std::string> args, int *rc) {
    // The log entry comes before the failure lookup, so calls() also shows the calls that were
    // made to fail. A failure is not used up: it hits each later call of that function until
    // clear_failures or reset.
    State &s = state();
    s.calls.push_back({fn, std::move(args)});
    auto it = s.failures.find(fn);
    if (it == s.failures.end()) return false;
    *rc = it->second;
    return true;
}

// The pointer leads into the device's own vectors. Writes through it change later answers, and it
// must not be kept across set_device or a change to the radios or their BSS lists. If two BSSes
// share a name, the first one wins.
Bss *find_bss(const char *ifname) {
    if (!ifname) return nullptr;
    for (auto &r : state().device.radios)
        for (auto &b : r.bss)
            if (b.ifname == ifname) return &b;
    return nullptr;
}

Radio *find_radio_by_name(const std::string &name) {
    for (auto &r : state().device.radios)
        if (r.name == name) return &r;
    return nullptr;
}

// The backhaul station's association as the root's `wl` stand-in last set it
// (<root>/var/state/wl-<ifname>.bssid), over what the description says.
void refresh_bsta_association(BackhaulSta &b) {
    // With ZQMAP_ROOT unset or empty, the association in the device is used as it is.
    const char *root = std::getenv("ZQMAP_ROOT");
    if (!root || !*root) return;
    std::ifstream in(std::string(root) + "/var/state/wl-" + b.ifname + ".bssid");
    std::string line;
    // A missing or empty file keeps the present association, and so does a first line that is not
    // a MAC address.
    if (!std::getline(in, line)) return;
    if (auto mac = parse_mac(line)) {
        b.bssid = *mac;
        b.associated = true;
    }
}

// Refreshes before it returns, so each successful lookup reads the state file again and follows
// changes made between calls. The refreshed values stay in the device.
const BackhaulSta *find_bsta(const char *ifname) {
    auto &b = state().device.backhaul_sta;
    if (!b || !ifname || b->ifname != ifname) return nullptr;
    refresh_bsta_association(*b);
    return &*b;
}

// The radio an interface runs on: its BSS's radio, the radio of that name, or the
// backhaul station's radio.
Radio *find_radio(const char *ifname) {
    if (!ifname) return nullptr;
    for (auto &r : state().device.radios) {
        // A radio's own name is compared before those of its BSSes. The backhaul station comes
        // last, so its state file is read only when no radio or BSS has the name.
        if (r.name == ifname) return &r;
        for (auto &b : r.bss)
            if (b.ifname == ifname) return &r;
    }
    // The station refers to its radio by name; if no radio bears that name the result is null and
    // the callers answer -1.
    if (const BackhaulSta *s = find_bsta(ifname)) return find_radio_by_name(s->radio);
    return nullptr;
}

// This is a macro because it must return from the calling function and because __func__ must be
// that function's name, for example "map_pltfrm_get_noise", which is the key set_failure takes. It
// stands first in each body, ahead of the argument checks, so an injected result leaves the
// outputs and the device untouched.
#define RECORD(...)                                   \
    do {                                              \
        int injected_ = 0;                            \
        if (note_call(__func__, {__VA_ARGS__}, &injected_)) \
            return injected_;                         \
    } while (0)

}  // namespace

void set_device(Description d) { state().device = std::move(d); }

// The device is replaced only after a full parse, so on failure the one loaded earlier stays in
// place.
bool load_device(const std::string &path, std::string *error) {
    auto d = load_description(path, error);
    if (!d) return false;
    set_device(std::move(*d));
    return true;
}

// This is a live reference: edits made through it show up in the next platform call.
Description &device() { return state().device; }
const std::vector<Call> &calls() { return state().calls; }
void clear_calls() { state().calls.clear(); }
// The value is returned as given. Even 0 counts as injected: the call then reports success without
// doing its work.
void set_failure(const std::string &function, int result) { state().failures[function] = result; }
void clear_failures() { state().failures.clear(); }

// The ACLs and driver sockets are separate state, which events_reset clears.
void reset() {
    State &s = state();
    s.device = Description{};
    s.calls.clear();
    s.failures.clear();
}

}  // namespace zqwifi

using namespace zqwifi;

extern "C" {

// Pass-through calls. Only get_rssi has a meaning here: arg1 a station MAC, arg2 an int32
// that receives its RSSI. The others answer success and write nothing.
int map_pltfrm_get_rssi(const char *ifname, void *arg1, void *arg2) {
    RECORD(name_arg(ifname), ptr_arg(arg1), ptr_arg(arg2));
    Bss *b = find_bss(ifname);
    if (!b || !arg1 || !arg2) return -1;
    for (const auto &st : b->stations) {
        if (std::memcmp(st.mac.data(), arg1, 6) == 0) {
            // The arguments are untyped, so the value is copied as bytes and arg2 needs no
            // particular alignment.
            std::memcpy(arg2, &st.rssi, sizeof st.rssi);
            return 0;
        }
    }
    // An unknown station is an error, and arg2 keeps its old content.
    return -1;
}

int map_pltfrm_get_sta_info(const char *ifname, void *arg1, void *arg2) {
    RECORD(name_arg(ifname), ptr_arg(arg1), ptr_arg(arg2));
    return 0;
}

int map_pltfrm_get_rate_of_interface(const char *ifname, void *arg1) {
    RECORD(name_arg(ifname), ptr_arg(arg1));
    return 0;
}

int map_pltfrm_get_chanim_stats(const char *ifname, void *arg1, void *arg2, void *arg3) {
    RECORD(name_arg(ifname), ptr_arg(arg1), ptr_arg(arg2), ptr_arg(arg3));
    return 0;
}

int map_pltfrm_get_link_available(const char *ifname, void *arg1) {
    RECORD(name_arg(ifname), ptr_arg(arg1));
    return 0;
}

int map_pltfrm_get_channel_utilization(const char *ifname, void *arg1) {
    RECORD(name_arg(ifname), ptr_arg(arg1));
    return 0;
}

int map_pltfrm_get_if_stat(const char *ifname, void *arg1) {
    RECORD(name_arg(ifname), ptr_arg(arg1));
    return 0;
}

// Like a driver: copies up to size bytes and terminates only when there is room.
int map_pltfrm_get_ssid(const char *ifname, char *buffer, int size) {
    RECORD(name_arg(ifname), ptr_arg(buffer), std::to_string(size));
    Bss *b = find_bss(ifname);
    if (!b || !buffer || size < 0) return -1;
    const size_t n = static_cast<size_t>(size);
    // With the SSID "home", size 8 copies 5 bytes, the last being the terminator, while size 4
    // copies just the four letters. A caller must therefore bound its reads by size.
    const size_t len = b->ssid.size() < n ? b->ssid.size() + 1 : n;
    std::memcpy(buffer, b->ssid.c_str(), len);
    return 0;
}

int map_pltfrm_get_bssid(const char *ifname, uint8_t *mac) {
    RECORD(name_arg(ifname));
    if (!mac) return -1;
    if (Bss *b = find_bss(ifname)) {
        std::memcpy(mac, b->bssid.data(), 6);
        return 0;
    }
    // A BSS of that name is preferred. For the backhaul station the answer is the BSS it has
    // joined, so there is none while it is not associated.
    if (const BackhaulSta *s = find_bsta(ifname); s && s->associated) {
        std::memcpy(mac, s->bssid.data(), 6);
        return 0;
    }
    return -1;
}

int map_pltfrm_get_channel_of_interface(const char *ifname, uint32_t *channel) {
    RECORD(name_arg(ifname));
    Radio *r = find_radio(ifname);
    if (!r || !channel) return -1;
    *channel = r->channel;
    return 0;
}

int map_pltfrm_get_bandwidth(const char *ifname, uint32_t *bandwidth) {
    RECORD(name_arg(ifname));
    Radio *r = find_radio(ifname);
    if (!r || !bandwidth) return -1;
    *bandwidth = r->bandwidth;
    return 0;
}

int map_pltfrm_get_tx_power(const char *ifname, int32_t *power) {
    RECORD(name_arg(ifname));
    Radio *r = find_radio(ifname);
    if (!r || !power) return -1;
    *power = r->tx_power;
    return 0;
}

int map_pltfrm_set_tx_power(const char *ifname, uint32_t *power) {
    RECORD(name_arg(ifname), power ? std::to_string(*power) : "(null)");
    Radio *r = find_radio(ifname);
    if (!r || !power) return -1;
    // The power belongs to the radio, so map_pltfrm_get_tx_power then gives the new value for the
    // other interfaces on it as well.
    r->tx_power = static_cast<int32_t>(*power);
    return 0;
}

int map_pltfrm_get_noise(const char *ifname, int *noise) {
    RECORD(name_arg(ifname));
    Radio *r = find_radio(ifname);
    if (!r || !noise) return -1;
    *noise = r->noise;
    return 0;
}

int map_pltfrm_get_sta_list(const char *ifname, void *buffer, int max) {
    RECORD(name_arg(ifname), std::to_string(max));
    Bss *b = find_bss(ifname);
    if (!b || !buffer || max < 0) return -1;
    // Stations beyond max are left out, and the stored count is the number written, not the number
    // present. With 3 stations and max 2 the count is 2 and the addresses sit at offsets 4 and 10,
    // so the buffer needs 4 + 6 * max bytes.
    const size_t n = std::min(b->stations.size(), static_cast<size_t>(max));
    auto *out = static_cast<uint8_t *>(buffer);
    const auto count = static_cast<uint32_t>(n);
    // The count is stored in the host's byte order, copied as bytes because the buffer may be
    // unaligned.
    std::memcpy(out, &count, sizeof count);
    for (size_t i = 0; i < n; ++i) std::memcpy(out + 4 + 6 * i, b->stations[i].mac.data(), 6);
    return 0;
}

int map_pltfrm_kickout_sta(const char *ifname, const uint8_t *sta_mac) {
    RECORD(name_arg(ifname), bytes_arg(sta_mac, 6));
    Bss *b = find_bss(ifname);
    if (!b || !sta_mac) return -1;
    auto &v = b->stations;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (std::memcmp(it->mac.data(), sta_mac, 6) == 0) {
            // erase invalidates the iterator, so the loop has to end here. The station leaves the
            // device's list, and no driver event is sent from this function.
            v.erase(it);
            return 0;
        }
    }
    return -1;
}

int map_pltfrm_set_backhaul_sta(uint8_t a, uint8_t b) {
    // The values are only logged; the device's backhaul station stays as it is.
    RECORD(std::to_string(a), std::to_string(b));
    return 0;
}

int map_pltfrm_set_backhaul_ap(uint8_t a, uint8_t b) {
    RECORD(std::to_string(a), std::to_string(b));
    return 0;
}

int map_pltfrm_get_backhaul_sta_link_state(const char *ifname) {
    RECORD(name_arg(ifname));
    const BackhaulSta *s = find_bsta(ifname);
    // An unknown interface answers 0, the same as a station that is not associated.
    return s && s->associated ? 1 : 0;
}

int map_pltfrm_set_interface_down_up(const char *ifname, int up) {
    RECORD(name_arg(ifname), std::to_string(up));
    return 0;
}

int map_pltfrm_set_channel_info(const char *ifname, const uint8_t *record) {
    // The whole record goes into the log as 260 hex digits, so a non-null record must have all 130
    // bytes readable.
    RECORD(name_arg(ifname), bytes_arg(record, 130));
    return 0;
}

int map_pltfrm_send_rrm_beacon_req(const char *ifname, const uint8_t *request) {
    RECORD(name_arg(ifname), bytes_arg(request, 72));
    return 0;
}

int map_pltfrm_send_btm_req(const char *ifname, const uint8_t *record) {
    RECORD(name_arg(ifname), bytes_arg(record, 22));
    return 0;
}

}  // extern "C"
