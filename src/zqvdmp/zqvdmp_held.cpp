// Requests that arrive while the pool has no room for what answering them takes wait
// here, outside the pool, and are handled in their order as packets come free. Handled
// at once, their answer would find no packet and be lost while the request itself is
// acknowledged, so the peer would never ask again.
#include <cstdlib>
#include <cstring>

#include "core/module_stop.h"
#include "zqvdmp/zqvdmp_internal.h"

using namespace zqvdmp_hdr;

namespace {

struct Held {
    uint8_t mac[6];
    uint8_t *data;  // the vendor data as it came
    uint32_t len;
};

Held g_held[kZqvdmpHeldMax];
uint32_t g_count = 0;
uint32_t g_bytes = 0;
uint32_t g_total = 0;
bool g_replaying = false;

const uint8_t *header_of(const uint8_t *vendor_data) { return vendor_data + 1; }

bool same_request(const Held &e, const uint8_t *mac, const uint8_t *h) {
    const uint8_t *eh = header_of(e.data);
    return std::memcmp(e.mac, mac, 6) == 0 && eh[1] == h[1] && mid(eh) == mid(h);
}

void take_out(uint32_t i) {
    g_bytes -= g_held[i].len;
    std::memmove(&g_held[i], &g_held[i + 1], (g_count - i - 1) * sizeof(Held));
    --g_count;
}

}  // namespace

uint32_t zqvdmp_room_needed(const uint8_t *h) {
    if (flag(h, kFlagAck)) return 0;  // a response frees its request
    if (type(h) == ZQVDMP_TYPE_CTRL)
        return sub_type(h) == ZQVDMP_CTRL_CIPHER_NEGO || sub_type(h) == ZQVDMP_CTRL_CIPHER_KEY_EXCHANGE ? 1 : 0;
    if (type(h) == ZQVDMP_TYPE_DATA && flag(h, kFlagUnicast)) return kZqvdmpAnswerRoom;
    return 0;
}

bool zqvdmp_hold_if_busy(const i5_vendor_msg_t *msg) {
    if (zqvdmp_legacy() || g_replaying) return false;
    const uint8_t *h = header_of(msg->data);
    const uint32_t need = zqvdmp_room_needed(h);
    // Behind requests already waiting a new one waits too: they are handled in order.
    if (need == 0 || (g_count == 0 && zqvdmp_pkt_free_count() >= need)) return false;
    const uint8_t *m = msg->peer_al_mac;
    for (uint32_t i = 0; i < g_count; ++i)
        if (same_request(g_held[i], m, h)) return true;  // the peer's resend of one that waits
    if (g_count == kZqvdmpHeldMax || msg->len > kZqvdmpHeldBytes - g_bytes) {
        ZQV_LOG(1, "pool busy: request mid=0x%04x of " MAC_FMT " left for its resend", mid(h), m[0], m[1], m[2],
                m[3], m[4], m[5]);
        return true;
    }
    auto *copy = static_cast<uint8_t *>(std::malloc(msg->len));
    if (!copy) {
        ZQV_LOG(1, "malloc for a held request failed");
        return true;
    }
    std::memcpy(copy, msg->data, msg->len);
    Held &e = g_held[g_count++];
    std::memcpy(e.mac, m, 6);
    e.data = copy;
    e.len = msg->len;
    g_bytes += msg->len;
    ++g_total;
    ZQV_LOG(2, "pool busy (%u free): request mid=0x%04x of " MAC_FMT " waits", zqvdmp_pkt_free_count(), mid(h),
            m[0], m[1], m[2], m[3], m[4], m[5]);
    return true;
}

void zqvdmp_handle_held() {
    if (g_replaying) return;
    g_replaying = true;
    for (uint32_t i = 0; i < g_count && zqvdmp_pkt_free_count() > 0;) {
        if (zqvdmp_pkt_free_count() < zqvdmp_room_needed(header_of(g_held[i].data))) {
            ++i;
            continue;
        }
        const Held e = g_held[i];
        take_out(i);
        i5_vendor_msg_t msg;
        std::memset(&msg, 0, sizeof msg);
        std::memcpy(msg.peer_al_mac, e.mac, 6);
        msg.data = e.data;
        msg.len = e.len;
        zq_process_vendor_specific_msg(&msg);
        std::free(e.data);
        i = 0;  // what was handled may have freed room for an earlier one
    }
    g_replaying = false;
}

void zqvdmp_drop_held(const uint8_t *mac) {
    for (uint32_t i = 0; i < g_count;) {
        if (std::memcmp(g_held[i].mac, mac, 6) != 0) {
            ++i;
            continue;
        }
        std::free(g_held[i].data);
        take_out(i);
    }
}

uint32_t zqvdmp_held_count() { return g_count; }
uint32_t zqvdmp_held_total() { return g_total; }

namespace {

// The module's stop: every waiting request dropped, the counts from zero.
void held_stop() {
    for (uint32_t i = 0; i < g_count; ++i) std::free(g_held[i].data);
    std::memset(g_held, 0, sizeof g_held);
    g_count = 0;
    g_bytes = 0;
    g_total = 0;
    g_replaying = false;
}
[[maybe_unused]] const bool kStopHooked = map_module_stop_add(held_stop);

}  // namespace
