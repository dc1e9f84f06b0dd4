// Association requests of stations: the bounded cache, the BSS Transition bit, and the
// association and disassociation entries that report to the host.
#include "wifi/asso_req.h"

#include <cstdlib>
#include <cstring>

#include "core/map_log.h"
#include "i5_host.h"

// Caches the latest association request of each station in a host linked list headed by this
// variable, and reports stations to the host. map_wlanif_assoc_req_handle copies a request body
// in, replacing the station's entry or adding one and evicting the oldest when the cache is full.
// wireless_client_associate later looks that entry up, so the request must have been handled
// first. Each entry owns its heap-allocated frame, and the head's count must follow every add and
// free.
map_asso_req_list_t g_mapclientinfo;

namespace {

constexpr int kMod = MAP_TRACE_STA;
// The IEEE 802.11 element ID of Extended Capabilities, whose bit 19 announces BSS Transition.
constexpr uint8_t kExtCapId = 127;


map_asso_req_t *first_entry() { return static_cast<map_asso_req_t *>(g_mapclientinfo.ll_next); }
map_asso_req_t *next_entry(const map_asso_req_t *e) { return static_cast<map_asso_req_t *>(e->ll_next); }

// The result is dropped: without a usable element btm_capable keeps its value, so callers must
// have zeroed it first.
void read_btm_bit(map_asso_req_t *e) { map_asso_req_get_btm_cap(e->frame, e->frame_len, &e->btm_capable); }

}  // namespace

// Expects the body to begin at its first element, with no fixed fields before it. The bytes 7F 03
// 00 00 08 give *out = 1.
int map_asso_req_get_btm_cap(const uint8_t *body, uint32_t len, uint8_t *out) {
    if (!body || !out) return -1;
    uint32_t off = 0;
    // The subtraction cannot wrap, because the length check below keeps off at or under len. A
    // single leftover byte ends the walk.
    while (len - off >= 2) {
        const uint8_t id = body[off];
        const uint32_t elen = body[off + 1];
        if (elen > len - off - 2) return -1;
        // Bit 19 is bit 3 of the third capability byte, at off + 4 after ID and length; a shorter
        // element lacks that byte and is skipped.
        if (id == kExtCapId && elen >= 3) {
            *out = (body[off + 4] >> 3) & 1;
            return 0;
        }
        off += 2 + elen;
    }
    return -1;
}

// A null bssid matches the station on any BSS.
map_asso_req_t *map_asso_req_find(const uint8_t *sta_mac, const uint8_t *bssid) {
    if (!sta_mac) return nullptr;
    for (map_asso_req_t *e = first_entry(); e; e = next_entry(e))
        if (std::memcmp(e->sta_mac, sta_mac, 6) == 0 && (!bssid || std::memcmp(e->bssid, bssid, 6) == 0))
            return e;
    return nullptr;
}

// Takes ownership of frame and frees it even on failure. The caller has already ruled out a
// duplicate station and made room.
void map_asso_req_new(uint8_t *frame, uint32_t len, const uint8_t *sta_mac, const uint8_t *bssid) {
    auto *e = static_cast<map_asso_req_t *>(std::calloc(1, sizeof(map_asso_req_t)));
    if (!e) {
        MAP_LOG(kMod, 1, "malloc fail\n");
        std::free(frame);
        return;
    }
    i5LlItemAdd(&g_mapclientinfo, &g_mapclientinfo, e);
    e->frame = frame;
    e->frame_len = len;
    std::memcpy(e->sta_mac, sta_mac, 6);
    std::memcpy(e->bssid, bssid, 6);
    read_btm_bit(e);
    ++g_mapclientinfo.count;
    MAP_LOG(kMod, 3, "add client[" MAC_FMT_PLAIN "] btm[%u] count[%u]\n", MAC_ARGS(sta_mac), e->btm_capable,
            g_mapclientinfo.count);
}

// Takes ownership of frame, which must not be the entry's current one. The entry keeps its place
// in the list, so eviction goes by first arrival, not by last update.
void map_asso_req_update(uint8_t *frame, uint32_t len, map_asso_req_t *entry, const uint8_t *bssid) {
    if (!entry) {
        std::free(frame);
        return;
    }
    std::free(entry->frame);
    entry->frame = frame;
    entry->frame_len = len;
    std::memcpy(entry->bssid, bssid, 6);
    // A station that stopped announcing BSS Transition must not keep its old bit.
    entry->btm_capable = 0;
    read_btm_bit(entry);
    MAP_LOG(kMod, 3, "update client[" MAC_FMT_PLAIN "] btm[%u]\n", MAC_ARGS(entry->sta_mac), entry->btm_capable);
}

void map_asso_req_free(map_asso_req_t *entry) {
    if (!entry) return;
    MAP_LOG(kMod, 3, "free client[" MAC_FMT_PLAIN "]\n", MAC_ARGS(entry->sta_mac));
    std::free(entry->frame);
    entry->frame = nullptr;
    // The count drops only when the host reports success, and never below zero.
    if (i5LlItemFree(&g_mapclientinfo, entry) == 0 && g_mapclientinfo.count) --g_mapclientinfo.count;
}

void map_asso_req_free_last(void) {
    map_asso_req_t *last = first_entry();
    if (!last) return;
    while (next_entry(last)) last = next_entry(last);
    map_asso_req_free(last);
}

void map_asso_req_free_oldest(void) { map_asso_req_free(first_entry()); }

void map_asso_req_list_free(void) {
    while (map_asso_req_t *e = first_entry()) map_asso_req_free(e);
    g_mapclientinfo.count = 0;
}

void map_asso_req_clear_head(void) { std::memset(&g_mapclientinfo, 0, sizeof g_mapclientinfo); }

void map_wlanif_assoc_req_handle(const uint8_t *bssid, const uint8_t *sta_mac, const uint8_t *body, uint32_t len) {
    if (!bssid || !sta_mac || (!body && len)) {
        MAP_LOG(kMod, 1, "err para.\n");
        return;
    }
    // malloc(0) may return null, which would look like a failure, so an empty body still gets one
    // byte.
    auto *copy = static_cast<uint8_t *>(std::malloc(len ? len : 1));
    if (!copy) {
        MAP_LOG(kMod, 1, "malloc fail\n");
        return;
    }
    if (len) std::memcpy(copy, body, len);
    MAP_LOG(kMod, 3, "Client[" MAC_FMT_PLAIN "] aassociated on BSS[" MAC_FMT_PLAIN "]\n", MAC_ARGS(sta_mac),
            MAC_ARGS(bssid));
    // Searching by station alone keeps one entry per station; a roaming client's entry moves to
    // the new BSS.
    if (map_asso_req_t *e = map_asso_req_find(sta_mac, nullptr)) {
        map_asso_req_update(copy, len, e, bssid);
        return;
    }
    // The host's list appends, so the oldest entry is the first one.
    if (g_mapclientinfo.count >= MAP_ASSO_REQ_MAX) map_asso_req_free_oldest();
    map_asso_req_new(copy, len, sta_mac, bssid);
}

int wireless_client_associate(const uint8_t *sta_mac, const uint8_t *bssid) {
    if (!sta_mac || !bssid) {
        MAP_LOG(kMod, 1, "Unable to read interface information\n");
        return -1;
    }
    MAP_LOG(kMod, 3, "client_mac[" MAC_FMT_PLAIN "] bssid[" MAC_FMT_PLAIN "]\n", MAC_ARGS(sta_mac),
            MAC_ARGS(bssid));
    map_asso_req_t *e = map_asso_req_find(sta_mac, bssid);
    if (!e) return -1;
    // The record borrows the entry's frame rather than copying it.
    map_client_cap_t rec{e->frame, e->frame_len, {}, {}};
    std::memcpy(rec.sta_mac, e->sta_mac, 6);
    std::memcpy(rec.bssid, e->bssid, 6);
    // A failed store update does not hold back the report to the host.
    update_client_cap_database(&rec);
    return ieee1905_sta_assoc_disassoc(bssid, sta_mac, 1, 0, 1, e->frame, e->frame_len, 0);
}

// Needs no cached request and leaves any entry in place.
int wireless_client_disassociate(const uint8_t *sta_mac, const uint8_t *bssid) {
    if (!sta_mac || !bssid) {
        MAP_LOG(kMod, 1, "Unable to read interface information\n");
        return -1;
    }
    MAP_LOG(kMod, 3, "client_mac[" MAC_FMT_PLAIN "] bssid[" MAC_FMT_PLAIN "]\n", MAC_ARGS(sta_mac),
            MAC_ARGS(bssid));
    return ieee1905_sta_assoc_disassoc(bssid, sta_mac, 0, 0, 1, nullptr, 0, 0);
}
