// Packet pool, global queue, peer contexts and the start of the engine.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/device_hooks.h"
#include "zqvdmp/zqvdmp_ctx.h"
#include "zqvdmp/zqvdmp_internal.h"
#include "zqvdmp/zqvdmp_upper.h"

// Holds a fixed pool of packets and one transport context per device record, and starts the engine
// they share. A packet leaves the free list on allocation, sits in a context's send queue or wait
// cache, and returns when freed. Device hooks create and destroy the contexts. Creating the self
// device's context starts the engine, and packet allocation is refused until then.
i5_timer_t *zqvdmp_timer = nullptr;
dlist_head g_zqvdmp_global_queue{};
zqvdmp_pkt_t *g_zqvdmp_handling = nullptr;

namespace {

zqvdmp_pkt_t g_pool[kZqvdmpPoolSize];
dlist_head g_free{};
bool g_running = false;
bool g_legacy = false;
uint32_t g_peak = 0;
uint32_t g_refused = 0;

// Empties a context but leaves its memory to the caller, which refills or frees it. host_dev must
// still be set, since its DeviceId is the key for the compression lists.
void release_ctx_contents(zqvdmp_ctx_t *ctx) {
    zqcomp_nego_complist_free(ctx->host_dev->DeviceId);
    ctx->comp_synced = 0;
    zqvdmp_free_all_pkts(ctx);
    if (ctx->sync_timer) {
        i5TimerFree(ctx->sync_timer);
        ctx->sync_timer = nullptr;
    }
    zqvdmp_reset_cipher(ctx);
}

void fill_ctx(zqvdmp_ctx_t *ctx, i5_dm_device_t *dev) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->host_dev = dev;
    ctx->state = ZQVDMP_STATE_INIT;
    dlist_init(&ctx->wait_cache);
    dlist_init(&ctx->send_queue);
    ctx->data_handler = {zqcomp_recv_cb, nullptr};
    // Any 16-bit mid, 0 included, can be real, so -1 stands for none.
    ctx->handled_nego_rsp_mid = -1;
    ctx->answered_nego_mid = -1;
}

void free_list(dlist_head *head) {
    while (!dlist_empty(head)) {
        zqvdmp_pkt_t *p = pkt_of(head->list.next);
        dlist_remove(head, &p->node);
        zqvdmp_pkt_free(p);
    }
}

}  // namespace

bool zqvdmp_engine_running() { return g_running; }

bool zqvdmp_legacy() { return g_legacy; }
void zqvdmp_set_legacy(bool on) { g_legacy = on; }

uint32_t zqvdmp_pkt_free_count() { return g_free.count; }

void zqvdmp_pool_stats_get(zqvdmp_pool_stats_t *out) {
    if (!out) return;
    out->size = static_cast<uint32_t>(kZqvdmpPoolSize);
    // Before the start the free list counts 0, which would make the whole pool look in use.
    out->in_use = g_running ? static_cast<uint32_t>(kZqvdmpPoolSize) - g_free.count : 0;
    out->peak = g_peak;
    out->refused = g_refused;
    out->held = zqvdmp_held_total();
    out->holding = zqvdmp_held_count();
}

zqvdmp_ctx_t *zqvdmp_ctx_of(i5_dm_device_t *dev) {
    if (!dev || !dev->device_vndr_data) return nullptr;
    return dev->device_vndr_data->zqvdmp_ctx;
}

uint8_t *zqvdmp_ctx_mac(zqvdmp_ctx_t *ctx) { return ctx->host_dev->DeviceId; }

bool zqvdmp_ctx_is_self(const zqvdmp_ctx_t *ctx) {
    // Without the null test, a context with no device would count as self while no self device
    // exists.
    return ctx->host_dev != nullptr && ctx->host_dev == i5DmGetSelfDevice();
}

// The order matters: the registry is set up before suites register, and zqvdmp_set_cipher refuses
// an id that is not registered. Suite 0 is registered but not put on the preference list, so it
// can be recorded yet is neither offered nor matched.
int zqvdmp_init() {
    if (const char *v = std::getenv("ZQVDMP_LEGACY_PEER"); v && std::strcmp(v, "1") == 0) g_legacy = true;
    dlist_init(&g_free);
    for (auto &p : g_pool) {
        std::memset(&p, 0, sizeof p);
        dlist_append(&g_free, &p.node);
    }
    dlist_init(&g_zqvdmp_global_queue);
    ZQV_LOG(4, "Pkt cache init done.");
    zqvdmp_cipher_registry_init();
    ZQV_LOG(4, "Cipher cache init done.");
    zqvdmp_reg_cipher(0, nullptr);
    zqvdmp_cipher_suite_1_init();
    zqvdmp_set_cipher(1);
    zqvdmp_timer = i5TimerNew(1000, zqvdmp_timeout_cb, nullptr);
    g_running = true;
    return 0;
}

void zqvdmp_ctx_init(i5_dm_device_t *dev) {
    if (!dev || !dev->device_vndr_data) return;
    device_vndr_data *rec = dev->device_vndr_data;
    zqvdmp_ctx_t *ctx = rec->zqvdmp_ctx;
    if (!ctx) {
        ctx = static_cast<zqvdmp_ctx_t *>(std::malloc(sizeof(zqvdmp_ctx_t)));
        if (!ctx) {
            ZQV_LOG(1, "malloc for zqvdmp_ctx_t failed");
            return;
        }
        rec->zqvdmp_ctx = ctx;
    } else if (ctx->host_dev) {
        // Zeroing a live context would strand its packets outside the pool for good.
        release_ctx_contents(ctx);
    }
    fill_ctx(ctx, dev);
    if (dev == i5DmGetSelfDevice()) {
        // Running the start again would zero the pool and relink packets that other contexts still
        // have queued.
        if (!g_running) zqvdmp_init();
        zqcomp_init();
    }
}

// The contents go first because they need host_dev; the record's pointer is cleared last, so later
// lookups return null instead of freed memory.
void zqvdmp_ctx_deinit(i5_dm_device_t *dev) {
    if (!dev || !dev->device_vndr_data || !dev->device_vndr_data->zqvdmp_ctx) return;
    zqvdmp_ctx_t *ctx = dev->device_vndr_data->zqvdmp_ctx;
    release_ctx_contents(ctx);
    zqvdmp_drop_held(dev->DeviceId);
    std::free(ctx);
    dev->device_vndr_data->zqvdmp_ctx = nullptr;
}

namespace {

// Each device record carries its transport context.
const map_device_hook kCtxHook{zqvdmp_ctx_init, zqvdmp_ctx_deinit};
// The variable exists for its initializer, which registers the hook during static initialization.
[[maybe_unused]] const bool kCtxHooked = map_device_hook_add(&kCtxHook);

}  // namespace

zqvdmp_ctx_t *zqvdmp_find_ctx_by_mac(const uint8_t *al_mac) {
    if (!al_mac) return nullptr;
    i5_dm_device_t *dev = i5DmDeviceFind(al_mac);
    if (!dev) {
        ZQV_LOG(1, "can not find device");
        return nullptr;
    }
    return zqvdmp_ctx_of(dev);
}

zqvdmp_ctx_t *zqvdmp_find_ctx_by_msg(const i5_vendor_msg_t *msg) {
    return msg ? zqvdmp_find_ctx_by_mac(msg->peer_al_mac) : nullptr;
}

// Returns a packet that is in no list; the caller must queue or free it. The buffer keeps one byte
// ahead of the header: for len 100 it has 109 bytes, with 108 from the header on. With null data
// the payload stays zeroed, though plen is still set to len.
zqvdmp_pkt_t *zqvdmp_pkt_alloc(const uint8_t *data, uint16_t len) {
    if (!g_running || dlist_empty(&g_free)) {
        ZQV_LOG(1, "No free pkt left.");
        ++g_refused;
        return nullptr;
    }
    zqvdmp_pkt_t *p = pkt_of(g_free.list.next);
    dlist_remove(&g_free, &p->node);
    g_peak = std::max(g_peak, static_cast<uint32_t>(kZqvdmpPoolSize) - g_free.count);
    std::memset(p, 0, sizeof *p);
    p->buffer = static_cast<uint8_t *>(std::calloc(1, static_cast<size_t>(len) + 9));
    if (!p->buffer) {
        dlist_append(&g_free, &p->node);
        return nullptr;
    }
    p->header = p->buffer + 1;
    if (data && len) std::memcpy(zqvdmp_hdr::payload(p->header), data, len);
    zqvdmp_hdr::set_plen(p->header, len);
    return p;
}

// The packet must already be unlinked from its queue, because its node is relinked into the free
// list here.
void zqvdmp_pkt_free(zqvdmp_pkt_t *pkt) {
    if (!pkt) return;
    std::free(pkt->buffer);
    pkt->buffer = nullptr;
    pkt->header = nullptr;
    dlist_append(&g_free, &pkt->node);
}

uint8_t *zqvdmp_send_buf_alloc(uint32_t len, uint8_t **header) {
    // Keeps len + 9 within 32 bits, so the size cannot wrap where size_t is that narrow.
    if (len > 0xFFFFFFFFu - 9) return nullptr;
    auto *buf = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(len) + 9));
    if (buf && header) *header = buf + 1;
    return buf;
}

uint16_t zqvdmp_next_mid(zqvdmp_ctx_t *ctx) {
    // The first mid of a fresh context is 1; after 0xFFFF comes 0.
    ++ctx->mid;
    return static_cast<uint16_t>(ctx->mid & 0xFFFF);
}

// Both ends number their own requests, so one mid can belong to our request and to our answer to
// the peer's; the ACK flag tells them apart. The match stays linked in the cache.
zqvdmp_pkt_t *zqvdmp_pkt_cache_find(zqvdmp_ctx_t *ctx, uint16_t mid, int ack) {
    for (dlist_node *n = ctx->wait_cache.list.next; n != &ctx->wait_cache.list; n = n->next) {
        const uint8_t *h = pkt_of(n)->header;
        if (zqvdmp_hdr::mid(h) == mid && zqvdmp_hdr::flag(h, zqvdmp_hdr::kFlagAck) == (ack != 0))
            return pkt_of(n);
    }
    return nullptr;
}

void zqvdmp_free_all_pkts(zqvdmp_ctx_t *ctx) {
    free_list(&ctx->send_queue);
    free_list(&ctx->wait_cache);
}

void zqvdmp_drop_ctrl_pkts(zqvdmp_ctx_t *ctx, uint8_t sub_type, bool responses_only) {
    for (dlist_head *head : {&ctx->send_queue, &ctx->wait_cache}) {
        for (dlist_node *n = head->list.next, *next; n != &head->list; n = next) {
            // Freeing relinks the node into the free list, so its successor is read first.
            next = n->next;
            zqvdmp_pkt_t *p = pkt_of(n);
            const uint8_t *h = p->header;
            // The packet being handled is still in use further up the call chain, so it is left
            // alone.
            if (p == g_zqvdmp_handling || zqvdmp_hdr::type(h) != ZQVDMP_TYPE_CTRL ||
                zqvdmp_hdr::sub_type(h) != sub_type)
                continue;
            if (responses_only && !zqvdmp_hdr::flag(h, zqvdmp_hdr::kFlagAck)) continue;
            dlist_remove(head, n);
            zqvdmp_pkt_free(p);
        }
    }
}

void zqvdmp_pkt_print(int direction, const uint8_t *al_mac, const uint8_t *h) {
    if (!MAP_TRACE_ON(MAP_TRACE_VENDOR, 3) || !al_mac || !h) return;
    if (direction == 1)
        ZQV_LOG(3, ">>>Send to>>>" MAC_FMT, al_mac[0], al_mac[1], al_mac[2],
                al_mac[3], al_mac[4], al_mac[5]);
    else
        ZQV_LOG(3, "<<<Recv from<<<" MAC_FMT, al_mac[0], al_mac[1],
                al_mac[2], al_mac[3], al_mac[4], al_mac[5]);
    ZQV_LOG(3, "type=0x%02x, sub_type=0x%02x, flag_protect=%d, flag_unicast=%d, flag_ack=%d, len=%d, mid=0x%04x",
            zqvdmp_hdr::type(h), zqvdmp_hdr::sub_type(h), zqvdmp_hdr::flag(h, zqvdmp_hdr::kFlagProtect) ? 1 : 0,
            zqvdmp_hdr::flag(h, zqvdmp_hdr::kFlagUnicast) ? 1 : 0, zqvdmp_hdr::flag(h, zqvdmp_hdr::kFlagAck) ? 1 : 0,
            zqvdmp_hdr::plen(h), zqvdmp_hdr::mid(h));
}

// Steps over one type byte, two length bytes and the value: a length of 5 moves 8 bytes on. There
// is no bounds check, so the caller must know the TLV lies within its buffer.
uint8_t *cmdu_tlv_next(uint8_t *tlv) {
    if (!tlv) return nullptr;
    return tlv + 3 + get_be16(tlv + 1);
}

uint8_t *cmdu_tlv_find_without_eom(uint8_t *buffer, uint16_t len, uint8_t type) {
    if (!buffer || len == 0) return nullptr;
    size_t pos = 0;
    while (pos < len) {
        if (len - pos < 3) return nullptr;
        const size_t vlen = get_be16(buffer + pos + 1);
        // The whole value must fit before the type is compared, so a returned TLV never runs past
        // len. With len 10, a first TLV of length 4 uses 7 bytes; the 3 left can only hold one of
        // length 0.
        if (len - pos - 3 < vlen) return nullptr;
        if (buffer[pos] == type) return buffer + pos;
        pos += 3 + vlen;
    }
    return nullptr;
}
