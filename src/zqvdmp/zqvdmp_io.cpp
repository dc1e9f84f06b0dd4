// Send and receive paths: building, queueing, flushing, the encryption gate, the checks
// of a received packet, request and response matching and the upper calls.
#include <cstring>
#include <initializer_list>

#include "zqvdmp/zqvdmp_internal.h"

using namespace zqvdmp_hdr;

namespace {

// Turns upper-layer sends into queued packets and received vendor messages into handler calls and
// answers. A packet is built in a pool record, put on a send queue, flushed through the encryption
// gate and then parked in the wait cache until an answer with its mid releases it. A received
// message is checked, matched to its context, held if the pool is short, and otherwise dispatched
// by type. Handlers may send while they run, so the flush can be entered again from inside itself.
// The record under a running handler is published in g_zqvdmp_handling. Sending writes the byte
// just before the header, so that byte must belong to the buffer.
int zqvdmp_send_vendor_msg(uint8_t *al_mac, uint8_t *header, uint32_t len) {
    uint8_t *vendor_data = header - 1;
    vendor_data[0] = ZQVDMP_PROTOCOL;
    i5_vendor_msg_t msg;
    std::memset(&msg, 0, sizeof msg);
    std::memcpy(msg.peer_al_mac, al_mac, 6);
    msg.data = vendor_data;
    // len covers header and payload, and the protocol byte adds one: an ACK with no payload goes
    // out as 8 + 1 = 9 bytes, the least the receive check accepts.
    msg.len = len + 1;
    // The host call reports success as 0, while the transport functions here use 1, so the result
    // is turned round.
    return ieee1905_send_vendor_specific_msg(&msg) == 0 ? 1 : 0;
}

// The gate for unicast data. Below READY the packet itself is not sent: a negotiation is asked for
// and 1 is returned, and the flush then parks the packet in the wait cache, from where it goes out
// once the cipher is ready.
int zqvdmp_send_encrypt(zqvdmp_ctx_t *ctx, zqvdmp_pkt_t *pkt, zqvdmp_send_fn send) {
    if (ctx->state < ZQVDMP_STATE_READY) {
        zqvdmp_send_cipher_nego_req(ctx);
        return 1;
    }
    zqvdmp_cipher_suite_t *suite = ctx->cipher_suite;
    if (!suite) {
        ZQV_LOG(1, "cipher_suite is NULL");
        return 0;
    }
    // Suite 0 has no encryption, so the packet leaves as it was built, without the protect flag.
    if (suite->id == 0) return send(zqvdmp_ctx_mac(ctx), pkt->header);
    if (!suite->ops.encrypt) {
        ZQV_LOG(4, "BUG...");
        return 0;
    }
    // The suite calls send itself on what it has encrypted. The record keeps its plain text, so a
    // later resend can be encrypted anew.
    if (suite->ops.encrypt(ctx, pkt, send) == 1) return 1;
    ZQV_LOG(1, "Encrypt fail");
    return 0;
}

// Control packets bypass the gate because the negotiation travels in them; sent through it, they
// would wait for the very state they are meant to bring about. Packets without a context also go
// out directly, to al_mac.
int zqvdmp_send_pkt(uint8_t *al_mac, zqvdmp_ctx_t *ctx, zqvdmp_pkt_t *pkt) {
    if (ctx && type(pkt->header) == ZQVDMP_TYPE_DATA && flag(pkt->header, kFlagUnicast))
        return zqvdmp_send_encrypt(ctx, pkt, zqvdmp_lower_send);
    return zqvdmp_lower_send(al_mac, pkt->header);
}

// Puts the packet on exactly one list. On 0 it is on none and still belongs to the caller, which
// must free it. Packets without a context carry their destination in dst_mac, since no device
// record supplies it.
int zqvdmp_enqueue(zqvdmp_ctx_t *ctx, zqvdmp_pkt_t *pkt, bool with_ctx) {
    if (!with_ctx) {
        pkt->life = 10;
        dlist_append(&g_zqvdmp_global_queue, &pkt->node);
        return 1;
    }
    if (!ctx) {
        ZQV_LOG(1, "BUG, pkt cache need ctx.");
        return 0;
    }
    dlist_append(&ctx->send_queue, &pkt->node);
    return 1;
}

int send_ack_rst(const uint8_t *al_mac, const uint8_t *answered, uint8_t sub, const char *alloc_fail,
                 const char *send_fail) {
    // The answered header is copied whole so that the mid and the ack flag survive. The receiver
    // of an ACK or RST uses that flag to decide whether a request or a response of its own is
    // meant. The payload is not copied, so its length has to become 0.
    auto fill = [&](uint8_t *h) {
        std::memcpy(h, answered, ZQVDMP_HDR_LEN);
        set_type(h, ZQVDMP_TYPE_CTRL, sub);
        set_flag(h, kFlagProtect, false);
        set_flag(h, kFlagUnicast, true);
        set_plen(h, 0);
    };
    if (!zqvdmp_legacy()) {
        // An ACK or RST is never kept: it goes out at once from a buffer of its own and
        // takes no record, so it goes out even with every record in use. Held back, it
        // would make the peer resend and hold its packets longer.
        uint8_t vendor_data[1 + ZQVDMP_HDR_LEN];
        uint8_t mac[6];
        std::memcpy(mac, al_mac, 6);
        fill(vendor_data + 1);
        return zqvdmp_lower_send(mac, vendor_data + 1);
    }
    zqvdmp_pkt_t *p = zqvdmp_pkt_alloc(nullptr, 0);
    if (!p) {
        ZQV_LOG(1, "%s", alloc_fail);
        ZQV_LOG(1, "%s", send_fail);
        return 0;
    }
    fill(p->header);
    std::memcpy(p->dst_mac, al_mac, 6);
    if (zqvdmp_qm_send(nullptr, p, false) == 1) return 1;
    ZQV_LOG(1, "%s", send_fail);
    // A refused packet is on no list, so it goes back to the pool here or the record would be
    // lost.
    zqvdmp_pkt_free(p);
    return 0;
}

// Has the shape a suite's decrypt expects for its receiver, so plain and decrypted packets reach
// the handler the same way. A clear ack flag means is_req is 1.
int zqvdmp_upper_recv_pkt(zqvdmp_ctx_t *ctx, uint8_t *header, const zqvdmp_cb_t *cb) {
    return zqvdmp_upper_recv(ctx, sub_type(header), payload(header), plen(header), 0,
                             flag(header, kFlagAck) ? 0 : 1, cb);
}

// The result tells whether the packet could be opened, not what the handler thought of it: with
// suite 0 the handler's result is ignored and 1 returned. A request its handler rejects is
// therefore still answered.
int zqvdmp_recv_decrypt(zqvdmp_ctx_t *ctx, uint8_t *header, const zqvdmp_cb_t *cb) {
    ZQV_LOG(3, "zqvdmp_recv_decrypt.");
    if (ctx->state != ZQVDMP_STATE_READY) {
        ZQV_LOG(1, "ctx not ready");
        return 0;
    }
    zqvdmp_cipher_suite_t *suite = ctx->cipher_suite;
    if (!suite) {
        ZQV_LOG(1, "cipher_suite is NULL");
        return 0;
    }
    if (suite->id == 0) {
        zqvdmp_upper_recv_pkt(ctx, header, cb);
        return 1;
    }
    // With a real suite, unflagged data is not ciphertext; decrypting it would take the start of
    // the payload for an IV.
    if (!flag(header, kFlagProtect)) {
        ZQV_LOG(1, "not encrypted pkt ignore..");
        return 0;
    }
    if (!suite->ops.decrypt) {
        ZQV_LOG(1, "BUG...");
        return 0;
    }
    int rc = suite->ops.decrypt(ctx, header, zqvdmp_upper_recv_pkt, cb);
    if (rc != 1) ZQV_LOG(1, "decrypt fail");
    return rc;
}

using ReqHandle = int (*)(zqvdmp_ctx_t *, uint8_t *);
using RspHandle = int (*)(zqvdmp_ctx_t *, uint8_t *, const zqvdmp_cb_t *);

// Control payloads travel plain, so the response goes straight to the callback stored with the
// request. The callback's result decides whether that request is released or keeps waiting.
int zqvdmp_ctrl_rsp_handle(zqvdmp_ctx_t *ctx, uint8_t *header, const zqvdmp_cb_t *cb) {
    return zqvdmp_upper_recv(ctx, sub_type(header), payload(header), plen(header), 0, 0, cb);
}

int zqvdmp_data_rsp_handle(zqvdmp_ctx_t *ctx, uint8_t *header, const zqvdmp_cb_t *cb) {
    return zqvdmp_recv_decrypt(ctx, header, cb) == 1 ? 1 : 0;
}

// The last ZQVDMP_HANDLED_REQS data requests handled in this session: a request resent after
// its answer was lost, or replayed by a third party, is answered but not handled again.
bool handled_before(const zqvdmp_ctx_t *ctx, uint16_t m) {
    // Only the first handled_req_count entries belong to this session; later slots may still hold
    // mids of an earlier one.
    for (uint8_t i = 0; i < ctx->handled_req_count; ++i)
        if (ctx->handled_req_mids[i] == m) return true;
    return false;
}

// A ring: once it is full, each new mid overwrites the oldest and the count stays at
// ZQVDMP_HANDLED_REQS. A request repeated after that many newer ones is no longer recognised.
void remember_handled(zqvdmp_ctx_t *ctx, uint16_t m) {
    ctx->handled_req_mids[ctx->handled_req_next] = m;
    ctx->handled_req_next = static_cast<uint8_t>((ctx->handled_req_next + 1) % ZQVDMP_HANDLED_REQS);
    if (ctx->handled_req_count < ZQVDMP_HANDLED_REQS) ++ctx->handled_req_count;
}

// A repeat of a data request already handled: the peer lost our answer.
int answer_again(zqvdmp_ctx_t *ctx, uint8_t *header) {
    const uint16_t m = mid(header);
    for (dlist_head *head : {&ctx->send_queue, &ctx->wait_cache}) {
        for (dlist_node *n = head->list.next; n != &head->list; n = n->next) {
            zqvdmp_pkt_t *p = pkt_of(n);
            if (type(p->header) == ZQVDMP_TYPE_DATA && flag(p->header, kFlagAck) && zqvdmp_hdr::mid(p->header) == m) {
                if (head == &ctx->send_queue) return 1;  // goes out with the next flush anyway
                // The stored answer moves back through the send queue, and the flush inside
                // zqvdmp_qm_send returns it to the wait cache. If queueing is refused it is put
                // back by hand, since a node on no list would be lost to the pool.
                dlist_remove(head, n);
                if (zqvdmp_qm_send(ctx, p, true) != 1) dlist_append(&ctx->wait_cache, n);
                return 1;
            }
        }
    }
    // No stored response has this mid, either because the request was answered by a bare ACK or
    // because its response was already released, so an ACK is enough.
    return zqvdmp_send_ack(zqvdmp_ctx_mac(ctx), header);
}

int zqvdmp_process_data_req(zqvdmp_ctx_t *ctx, uint8_t *header) {
    // Data from the peer means it is READY, so it has our key: the ACK of our AES push
    // that is still missing was lost.
    if (ctx->state == ZQVDMP_STATE_CIPHER_KEY_EXCHANGE && !zqvdmp_legacy()) zqvdmp_suite1_peer_has_key(ctx);
    // The request is neither acknowledged nor remembered here, so a resend that arrives after the
    // negotiation is handled as new.
    if (ctx->state < ZQVDMP_STATE_READY) {
        ZQV_LOG(3, "Encrypt not negotiated, start negotiation.");
        zqvdmp_send_cipher_nego_req(ctx);
        return 1;
    }
    if (!zqvdmp_legacy() && handled_before(ctx, mid(header))) {
        ZQV_LOG(2, "request mid=0x%04x already handled: answered again, not handled", mid(header));
        return answer_again(ctx, header);
    }
    // Bit 0 of flags means a response was queued. It is cleared before the handler runs and set by
    // zqvdmp_send_interactive when the handler responds; a value left from an earlier request
    // would suppress the ACK below.
    ctx->flags &= static_cast<uint8_t>(~1u);
    if (zqvdmp_recv_decrypt(ctx, header, &ctx->data_handler) != 1) {
        ZQV_LOG(1, "decrypt fail.");
        return 0;
    }
    // Remembered only once it could be opened: a request that failed to decrypt gets another
    // chance when it is resent.
    remember_handled(ctx, mid(header));
    // A response carries the request's mid and releases it at the peer by itself, so a separate
    // ACK is sent only when the handler gave none.
    if (ctx->flags & 1) return 1;
    return zqvdmp_send_ack(zqvdmp_ctx_mac(ctx), header);
}

int zqvdmp_process_interactive(zqvdmp_ctx_t *ctx, uint8_t *header, ReqHandle req, RspHandle rsp) {
    if (!flag(header, kFlagAck)) {
        ctx->last_req_mid = mid(header);
        if (!req) {
            ZQV_LOG(1, "req_handle is NULL");
            return 0;
        }
        return req(ctx, header);
    }
    zqvdmp_pkt_t *cached = zqvdmp_pkt_cache_find(ctx, mid(header), 0);
    // A responder that got our request twice keeps two answers with its mid; an RST for
    // the second would send it back to the start, so it is acknowledged like the first.
    if (!cached && !zqvdmp_legacy() && type(header) == ZQVDMP_TYPE_CTRL && sub_type(header) == ZQVDMP_CTRL_CIPHER_NEGO &&
        ctx->handled_nego_rsp_mid == mid(header))
        return zqvdmp_send_ack(zqvdmp_ctx_mac(ctx), header);
    if (!cached) {
        ZQV_LOG(1, "find not pkt cache, send rst.");
        return zqvdmp_send_rst(zqvdmp_ctx_mac(ctx), header);
    }
    const uint8_t want = cached->expected;
    if ((want & 0x03) != type(header) || (want >> 2) != sub_type(header)) {
        ZQV_LOG(4, "match ack type fail, ignore");
        return 0;
    }
    if (!rsp) {
        ZQV_LOG(1, "rsp_handle is NULL");
        return 0;
    }
    const zqvdmp_cb_t cb = cached->handler;
    const int rc = [&] {
        HandlingScope handling(cached);
        return rsp(ctx, header, &cb);
    }();
    if (rc != 1) {
        ZQV_LOG(1, "rsp handle fail");
        return 0;
    }
    if (type(header) == ZQVDMP_TYPE_CTRL && sub_type(header) == ZQVDMP_CTRL_CIPHER_NEGO)
        ctx->handled_nego_rsp_mid = mid(header);
    // The handler may have dropped the cache meanwhile (a context reset); look again.
    if (zqvdmp_pkt_t *still = zqvdmp_pkt_cache_find(ctx, mid(header), 0); still == cached) {
        dlist_remove(&ctx->wait_cache, &cached->node);
        zqvdmp_pkt_free(cached);
    }
    return zqvdmp_send_ack(zqvdmp_ctx_mac(ctx), header);
}

int zqvdmp_process_ack_rst(zqvdmp_ctx_t *ctx, uint8_t *header) {
    zqvdmp_pkt_t *p = zqvdmp_pkt_cache_find(ctx, mid(header), flag(header, kFlagAck) ? 1 : 0);
    if (!p) {
        ZQV_LOG(1, "Can't find pkt.");
        return 0;
    }
    const zqvdmp_cb_t cb = p->handler;
    {
        HandlingScope handling(p);
        zqvdmp_upper_recv(ctx, sub_type(header), nullptr, 0, 0, 0, &cb);
    }
    if (zqvdmp_pkt_cache_find(ctx, mid(header), flag(header, kFlagAck) ? 1 : 0) == p) {
        dlist_remove(&ctx->wait_cache, &p->node);
        zqvdmp_pkt_free(p);
    }
    return 1;
}

int zqvdmp_process_ctrl(zqvdmp_ctx_t *ctx, uint8_t *header) {
    switch (sub_type(header)) {
    case ZQVDMP_CTRL_CIPHER_NEGO:
        return zqvdmp_process_interactive(ctx, header, zqvdmp_process_cipher_nego_req, zqvdmp_ctrl_rsp_handle);
    case ZQVDMP_CTRL_ACK:
    case ZQVDMP_CTRL_RST: return zqvdmp_process_ack_rst(ctx, header);
    case ZQVDMP_CTRL_CIPHER_KEY_EXCHANGE:
        return zqvdmp_process_interactive(ctx, header, zqvdmp_key_exchange_req_handle, zqvdmp_ctrl_rsp_handle);
    default: return 0;
    }
}

int zqvdmp_process_data(zqvdmp_ctx_t *ctx, uint8_t *header) {
    ZQV_LOG(3, "Recv data. ");
    // Data without the unicast flag counts as processed but reaches no handler and gets no answer,
    // in line with zqvdmp_room_needed asking no room for it.
    if (!flag(header, kFlagUnicast)) return 1;
    return zqvdmp_process_interactive(ctx, header, zqvdmp_process_data_req, zqvdmp_data_rsp_handle);
}

bool zqvdmp_check_zqvdmphead(const i5_vendor_msg_t *msg) {
    if (!msg->data) return false;
    // One protocol byte and eight header bytes must be there before either is read; this also
    // keeps len - 9 below from wrapping.
    if (msg->len < 9) {
        ZQV_LOG(1, "Err length of vendor_data, len=%d", static_cast<int>(msg->len));
        return false;
    }
    if (msg->data[0] != ZQVDMP_PROTOCOL) {
        ZQV_LOG(1, "Err protocol[0x%x]", msg->data[0]);
        return false;
    }
    // The stated payload must fit in what arrived: with len 25 there are 16 bytes, so 16 passes
    // and 17 fails. A smaller plen passes too, and the surplus bytes are ignored.
    return plen(msg->data + 1) <= msg->len - 9;
}

// One peer that never acknowledges must not hold the whole pool: its data may take two
// thirds of it. Its own negotiation is not counted (a few packets at most), so held data
// can never keep it from becoming ready.
bool within_share(zqvdmp_ctx_t *ctx) {
    if (zqvdmp_legacy()) return true;
    // The share is 30 * 2 / 3 = 20: with 19 packets held a send is accepted, with 20 it is
    // refused.
    const uint32_t held = ctx->send_queue.count + ctx->wait_cache.count;
    if (held < kZqvdmpPeerShare) {
        ctx->share_refused = 0;
        return true;
    }
    // Logged once per spell of refusals; the next accepted send clears the mark.
    if (!ctx->share_refused) {
        const uint8_t *m = zqvdmp_ctx_mac(ctx);
        ZQV_LOG(1, MAC_FMT " holds %u packets, its share of the pool: send refused.",
                m[0], m[1], m[2], m[3], m[4], m[5], static_cast<unsigned>(held));
        ctx->share_refused = 1;
    }
    return false;
}

// Contexts that became ready during this receive send their held data now, after the
// answer to the packet that completed the exchange has gone out.
void flush_ready_contexts() {
    i5_dm_device_t *self = i5DmGetSelfDevice();
    for (auto *d = self; d; d = static_cast<i5_dm_device_t *>(d->ll.ll_next)) {
        zqvdmp_ctx_t *ctx = zqvdmp_ctx_of(d);
        if (ctx && ctx->flush_on_ready) {
            // Cleared before the flush so that it runs once per request. The state is checked
            // again because the context may have left READY since the mark was set.
            ctx->flush_on_ready = 0;
            if (ctx->state == ZQVDMP_STATE_READY) zqvdmp_flush_held_data(ctx);
        }
    }
}

}  // namespace

// The length sent comes from the header's plen field, so it must be final before this call.
int zqvdmp_lower_send(uint8_t *al_mac, uint8_t *header) {
    if (zqvdmp_send_vendor_msg(al_mac, header, ZQVDMP_HDR_LEN + static_cast<uint32_t>(plen(header))) == 1) {
        zqvdmp_pkt_print(1, al_mac, header);
        return 1;
    }
    ZQV_LOG(1, "Send failed.");
    return 0;
}

// Returns 1 once the packet is queued, after which the lists own the record; on 0 it has been
// freed or was never taken. Only data is subject to the peer's share, so negotiation can proceed
// while data fills it.
int zqvdmp_send_interactive(zqvdmp_ctx_t *ctx, uint8_t type, uint8_t sub, const uint8_t *data, uint16_t len,
                            int life, int is_req, zqvdmp_handler_fn handler, void *arg) {
    if (type == ZQVDMP_TYPE_DATA && !within_share(ctx)) {
        ZQV_LOG(1, "Pkt alloc fail.");
        ZQV_LOG(1, "Send fail.");
        return 0;
    }
    zqvdmp_pkt_t *p = zqvdmp_pkt_alloc(data, len);
    if (!p) {
        ZQV_LOG(1, "Pkt alloc fail.");
        ZQV_LOG(1, "Send fail.");
        return 0;
    }
    uint8_t *h = p->header;
    h[0] = 0;
    set_type(h, type, sub);
    h[2] = kFlagUnicast;
    h[3] = 0;
    p->life = static_cast<uint8_t>(life);
    p->retries = 4;
    p->backoff = 1;
    p->handler = {handler, arg};
    if (is_req) {
        // Type goes into bits 1-0 and sub_type above it: type 1 with sub_type 5 gives 5 << 2 | 1 =
        // 21, and the receive side gets back 21 & 3 = 1 and 21 >> 2 = 5.
        p->expected = static_cast<uint8_t>((type & 0x03) | (sub & 0x3F) << 2);
        set_mid(h, zqvdmp_next_mid(ctx));
    } else {
        // A response is followed only by an ACK or RST, which are matched by mid and ack flag, so
        // it expects no type. It borrows the mid of the last request received and so has to be
        // sent before another request replaces it.
        p->expected = 0;
        set_flag(h, kFlagAck, true);
        set_mid(h, static_cast<uint16_t>(ctx->last_req_mid));
        ctx->flags |= 1;
    }
    if (zqvdmp_qm_send(ctx, p, true) == 1) return 1;
    ZQV_LOG(1, "Send fail.");
    zqvdmp_pkt_free(p);
    return 0;
}

int zqvdmp_send(uint8_t *al_mac, uint8_t sub, uint8_t *data, uint16_t len, int life, int is_req,
                zqvdmp_handler_fn handler, void *arg) {
    zqvdmp_ctx_t *ctx = zqvdmp_find_ctx_by_mac(al_mac);
    if (!ctx) {
        ZQV_LOG(1, "Param invalid.");
        return 0;
    }
    // Only IDLE is refused. In the other states below READY the packet is accepted, stops at the
    // gate and waits for zqvdmp_flush_held_data.
    if (ctx->state == ZQVDMP_STATE_IDLE) {
        ZQV_LOG(1, "State is idle.");
        return 0;
    }
    // Neither the flush nor the tick serves the own device: the packet would never leave.
    if (zqvdmp_ctx_is_self(ctx)) {
        ZQV_LOG(1, "Param invalid.");
        return 0;
    }
    if (len > ZQVDMP_MAX_PLAIN_LEN) {
        ZQV_LOG(1, "payload too long: %u.", static_cast<unsigned>(len));
        return 0;
    }
    return zqvdmp_send_interactive(ctx, ZQVDMP_TYPE_DATA, sub, data, len, life, is_req, handler, arg);
}

int zqvdmp_send_ack(const uint8_t *al_mac, const uint8_t *header) {
    return send_ack_rst(al_mac, header, ZQVDMP_CTRL_ACK, "pkt alloc fail.", "send fail.");
}

int zqvdmp_send_rst(const uint8_t *al_mac, const uint8_t *header) {
    return send_ack_rst(al_mac, header, ZQVDMP_CTRL_RST, "Pkt alloc fail.", "Send fail.");
}

// A result of 1 means queued, not sent: failures inside the flush are not reported back. The
// caller must not free the packet after it.
int zqvdmp_qm_send(zqvdmp_ctx_t *ctx, zqvdmp_pkt_t *pkt, bool with_ctx) {
    if (zqvdmp_enqueue(ctx, pkt, with_ctx) != 1) return 0;
    zqvdmp_qm_flush();
    return 1;
}

void zqvdmp_qm_flush() {
    dlist_head work;
    dlist_init(&work);
    // The queue is emptied into a local list first. Sending can queue more packets and enter this
    // function again, for instance when the gate starts a negotiation, and each run then walks
    // only its own list.
    dlist_move_all(&g_zqvdmp_global_queue, &work);
    while (!dlist_empty(&work)) {
        zqvdmp_pkt_t *p = pkt_of(work.list.next);
        // These get a single attempt: the record is freed whatever the send returns.
        zqvdmp_send_pkt(p->dst_mac, nullptr, p);
        dlist_remove(&work, &p->node);
        zqvdmp_pkt_free(p);
    }
    i5_dm_device_t *self = i5DmGetSelfDevice();
    for (auto *d = self; d; d = static_cast<i5_dm_device_t *>(d->ll.ll_next)) {
        zqvdmp_ctx_t *ctx = zqvdmp_ctx_of(d);
        if (d == self || !ctx) continue;
        dlist_init(&work);
        dlist_move_all(&ctx->send_queue, &work);
        while (!dlist_empty(&work)) {
            zqvdmp_pkt_t *p = pkt_of(work.list.next);
            dlist_remove(&work, &p->node);
            // Off every list while it is sent: a reset the send triggers cannot free it.
            zqvdmp_send_pkt(zqvdmp_ctx_mac(ctx), ctx, p);
            // Parked even if the send failed or the gate kept it back, so that it can be resent or
            // matched later.
            dlist_append(&ctx->wait_cache, &p->node);
        }
    }
}

void zqvdmp_forget_handled_reqs(zqvdmp_ctx_t *ctx) {
    // The stored mids may stay, since a count of 0 hides them.
    ctx->handled_req_count = 0;
    ctx->handled_req_next = 0;
}

void zqvdmp_flush_held_data(zqvdmp_ctx_t *ctx) {
    bool moved = false;
    for (dlist_node *n = ctx->wait_cache.list.next, *next; n != &ctx->wait_cache.list; n = next) {
        // Taken before the node changes lists, which rewrites its links.
        next = n->next;
        if (type(pkt_of(n)->header) != ZQVDMP_TYPE_DATA) continue;
        // The resends spent at the gate carried nothing: the schedule starts again (the
        // life does not).
        pkt_of(n)->retries = 4;
        pkt_of(n)->backoff = 1;
        dlist_remove(&ctx->wait_cache, n);
        dlist_append(&ctx->send_queue, n);
        moved = true;
    }
    // Flushed only after the walk: a flush appends what it sends to the wait cache, so inside the
    // loop the same packets would be met again and again.
    if (moved) zqvdmp_qm_flush();
}

int zqvdmp_upper_recv(zqvdmp_ctx_t *ctx, uint8_t sub, uint8_t *data, uint16_t len, int timeout, int is_req,
                      const zqvdmp_cb_t *cb) {
    // A packet without a handler counts as processed, so it is released and acknowledged like any
    // other.
    if (!cb || !cb->fn) return 1;
    int rc = cb->fn(zqvdmp_ctx_mac(ctx), sub, data, len, timeout, is_req, cb->arg);
    if (rc != 1) ZQV_LOG(1, "process fail.");
    return rc;
}

void zq_process_vendor_specific_msg(i5_vendor_msg_t *msg) {
    if (!msg || !zqvdmp_check_zqvdmphead(msg)) {
        ZQV_LOG(1, "Check zqvdmphead failed. ");
        return;
    }
    zqvdmp_ctx_t *ctx = zqvdmp_find_ctx_by_msg(msg);
    if (!ctx || !zqvdmp_engine_running() || zqvdmp_ctx_is_self(ctx)) {
        ZQV_LOG(1, "Find ctx failed. ");
        return;
    }
    // Comes before any handling because a kept message returns through this whole function later,
    // with its context looked up afresh. During that replay the hold refuses to keep it a second
    // time.
    if (zqvdmp_hold_if_busy(msg)) return;
    uint8_t *header = msg->data + 1;
    zqvdmp_pkt_print(0, msg->peer_al_mac, header);
    switch (type(header)) {
    case ZQVDMP_TYPE_CTRL: zqvdmp_process_ctrl(ctx, header); break;
    case ZQVDMP_TYPE_DATA: zqvdmp_process_data(ctx, header); break;
    default: break;
    }
    flush_ready_contexts();
    // What was just handled may have released records, so waiting requests get their turn here.
    // The call returns at once when this message is itself a replay.
    zqvdmp_handle_held();
}
