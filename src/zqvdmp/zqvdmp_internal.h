// Inside the transport: the packet record, the wire header, the engine's lists and the
// functions its files call on each other.
#pragma once

#include <cstdint>

#include "core/dlist.h"
#include "core/map_log.h"
#include "i5_host.h"
#include "zqmap/map_device.h"
#include "zqmap/zqvdmp.h"
#include "zqvdmp/zqvdmp_ctx.h"

inline constexpr int kZqvdmpPoolSize = 30;
inline constexpr int kZqvdmpMaxSuites = 2;

// One packet: a node of exactly one list at a time.
struct zqvdmp_pkt {
    dlist_node node;  // first: list nodes convert back to packets
    uint8_t *buffer;  // protocol byte, header, payload
    uint8_t *header;  // buffer + 1
    uint8_t life;
    uint8_t retries;
    uint8_t backoff;
    uint8_t expected;  // bits 1-0 type, 7-2 sub_type of the answering response
    zqvdmp_cb_t handler;
    uint8_t dst_mac[6];  // ACK and RST only
};
using zqvdmp_pkt_t = zqvdmp_pkt;

inline zqvdmp_pkt_t *pkt_of(dlist_node *n) { return reinterpret_cast<zqvdmp_pkt_t *>(n); }

struct zqvdmp_cipher_suite {
    dlist_node node;
    uint32_t id;
    zqvdmp_cipher_ops_t ops;
};
using zqvdmp_cipher_suite_t = zqvdmp_cipher_suite;

// ---- wire header: 8 bytes after the protocol byte, big-endian fields ----
namespace zqvdmp_hdr {
inline constexpr uint8_t kTypeShift = 6;
inline constexpr uint8_t kSubTypeMask = 0x3F;
inline constexpr uint8_t kFlagProtect = 0x80;
inline constexpr uint8_t kFlagUnicast = 0x40;
inline constexpr uint8_t kFlagAck = 0x20;
inline constexpr uint8_t kFlagReserved = 0x1F;

inline uint8_t type(const uint8_t *h) { return static_cast<uint8_t>(h[1] >> kTypeShift); }
inline uint8_t sub_type(const uint8_t *h) { return h[1] & kSubTypeMask; }
inline void set_type(uint8_t *h, uint8_t type, uint8_t sub) {
    h[1] = static_cast<uint8_t>((type & 0x03) << kTypeShift | (sub & kSubTypeMask));
}
inline bool flag(const uint8_t *h, uint8_t bit) { return (h[2] & bit) != 0; }
inline void set_flag(uint8_t *h, uint8_t bit, bool on) {
    h[2] = static_cast<uint8_t>(on ? h[2] | bit : h[2] & ~bit);
}
inline uint16_t mid(const uint8_t *h) { return static_cast<uint16_t>(h[4] << 8 | h[5]); }
inline void set_mid(uint8_t *h, uint16_t v) {
    h[4] = static_cast<uint8_t>(v >> 8);
    h[5] = static_cast<uint8_t>(v);
}
inline uint16_t plen(const uint8_t *h) { return static_cast<uint16_t>(h[6] << 8 | h[7]); }
inline void set_plen(uint8_t *h, uint16_t v) {
    h[6] = static_cast<uint8_t>(v >> 8);
    h[7] = static_cast<uint8_t>(v);
}
inline uint8_t *payload(uint8_t *h) { return h + ZQVDMP_HDR_LEN; }
}  // namespace zqvdmp_hdr

inline uint16_t get_be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void put_be16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// ---- engine globals (zqvdmp_ctx.cpp) ----
// Test seam: true makes this engine behave like a peer built without the repairs below
// (the protocol's own behaviour on repeats, restarts and stale answers), so tests can
// check that the repairs hold against such a peer. Set by tests, or by the environment
// variable ZQVDMP_LEGACY_PEER=1 when the engine starts.
bool zqvdmp_legacy();
void zqvdmp_set_legacy(bool on);
// Packets of the pool one peer may hold (send queue and wait cache): the rest stay for
// the others.
inline constexpr uint32_t kZqvdmpPeerShare = kZqvdmpPoolSize * 2 / 3;
// Free packets a received data request needs before it is handled: its answer, and room
// left for what this side sends on the answers it receives meanwhile.
inline constexpr uint32_t kZqvdmpAnswerRoom = 4;
// Requests held until the pool has room for them, at the most, and their bytes.
inline constexpr uint32_t kZqvdmpHeldMax = 64;
inline constexpr uint32_t kZqvdmpHeldBytes = 128 * 1024;
extern i5_timer_t *zqvdmp_timer;
extern dlist_head g_zqvdmp_global_queue;
bool zqvdmp_engine_running();

// ---- packet record and contexts (zqvdmp_ctx.cpp) ----
int zqvdmp_init();
zqvdmp_ctx_t *zqvdmp_find_ctx_by_msg(const i5_vendor_msg_t *msg);
zqvdmp_pkt_t *zqvdmp_pkt_alloc(const uint8_t *data, uint16_t len);
void zqvdmp_pkt_free(zqvdmp_pkt_t *pkt);
uint32_t zqvdmp_pkt_free_count();
uint16_t zqvdmp_next_mid(zqvdmp_ctx_t *ctx);
zqvdmp_pkt_t *zqvdmp_pkt_cache_find(zqvdmp_ctx_t *ctx, uint16_t mid, int ack);
void zqvdmp_free_all_pkts(zqvdmp_ctx_t *ctx);
void zqvdmp_pkt_print(int direction, const uint8_t *al_mac, const uint8_t *header);
uint8_t *zqvdmp_ctx_mac(zqvdmp_ctx_t *ctx);
bool zqvdmp_ctx_is_self(const zqvdmp_ctx_t *ctx);
// Drops the control packets of one sub_type (and, when ack_only, only responses) from
// the send queue and wait cache without their handlers; the packet being handled stays.
void zqvdmp_drop_ctrl_pkts(zqvdmp_ctx_t *ctx, uint8_t sub_type, bool responses_only);
// The packet whose handler runs right now, which no drop may free under it.
extern zqvdmp_pkt_t *g_zqvdmp_handling;
// Marks a packet as the one being handled for the scope's life, restoring the outer one.
class HandlingScope {
public:
    explicit HandlingScope(zqvdmp_pkt_t *pkt) noexcept : outer_(g_zqvdmp_handling) { g_zqvdmp_handling = pkt; }
    ~HandlingScope() { g_zqvdmp_handling = outer_; }
    HandlingScope(const HandlingScope &) = delete;
    HandlingScope &operator=(const HandlingScope &) = delete;

private:
    zqvdmp_pkt_t *outer_;
};

// ---- send and receive (zqvdmp_io.cpp) ----
int zqvdmp_send_interactive(zqvdmp_ctx_t *ctx, uint8_t type, uint8_t sub_type, const uint8_t *data,
                            uint16_t len, int life, int is_req, zqvdmp_handler_fn handler, void *arg);
int zqvdmp_send_ack(const uint8_t *al_mac, const uint8_t *header);
int zqvdmp_send_rst(const uint8_t *al_mac, const uint8_t *header);
int zqvdmp_qm_send(zqvdmp_ctx_t *ctx, zqvdmp_pkt_t *pkt, bool with_ctx);
void zqvdmp_qm_flush();
int zqvdmp_upper_recv(zqvdmp_ctx_t *ctx, uint8_t sub_type, uint8_t *payload, uint16_t len, int timeout,
                      int is_req, const zqvdmp_cb_t *cb);
int zqvdmp_lower_send(uint8_t *al_mac, uint8_t *header);
// A new session of the peer (cipher reset, new peer key): its request ids start afresh.
void zqvdmp_forget_handled_reqs(zqvdmp_ctx_t *ctx);
// Data packets waiting in the wait cache go out again now (the cipher just became ready).
void zqvdmp_flush_held_data(zqvdmp_ctx_t *ctx);

// ---- requests waiting for room (zqvdmp_held.cpp) ----
// Free packets handling the received packet takes: 0 for what frees or needs none.
uint32_t zqvdmp_room_needed(const uint8_t *header);
// True when the message was kept to be handled later (or left for the peer's resend).
bool zqvdmp_hold_if_busy(const i5_vendor_msg_t *msg);
// Handles the kept requests that fit the pool now, in their order.
void zqvdmp_handle_held();
// Forgets the kept requests of a peer whose context goes.
void zqvdmp_drop_held(const uint8_t *mac);
uint32_t zqvdmp_held_count();
uint32_t zqvdmp_held_total();

// ---- tick (zqvdmp_timer.cpp) ----
void zqvdmp_timeout_cb(void *arg);
void zqvdmp_drop_nego_pkts(zqvdmp_ctx_t *ctx);

// ---- cipher registry and negotiation (zqvdmp_cipher.cpp) ----
void zqvdmp_cipher_registry_init();
zqvdmp_cipher_suite_t *zqvdmp_cipher_find(uint32_t id);
int zqvdmp_record_ciper(zqvdmp_ctx_t *ctx, uint32_t id);
int zqvdmp_send_cipher_nego_req(zqvdmp_ctx_t *ctx);
int zqvdmp_send_cipher_nego_rsp(zqvdmp_ctx_t *ctx, uint8_t id);
int zqvdmp_cipher_match(const uint8_t *offer, uint16_t len, uint8_t *chosen);
int zqvdmp_process_cipher_nego_req(zqvdmp_ctx_t *ctx, uint8_t *header);
int zqvdmp_key_exchange_req_handle(zqvdmp_ctx_t *ctx, uint8_t *header);
// Called when the context reaches READY.
void zqvdmp_became_ready(zqvdmp_ctx_t *ctx);

// ---- cipher suite 1 (zqvdmp_suite1.cpp) ----
int zqvdmp_cipher_suite_1_init();
// The peer shows it holds our key (it sent data): our side's direction is done as if the
// ACK of our AES push had come. Only once our own direction is done too.
void zqvdmp_suite1_peer_has_key(zqvdmp_ctx_t *ctx);
const zq_rsa_keys_t *zqvdmp_module_keys();
