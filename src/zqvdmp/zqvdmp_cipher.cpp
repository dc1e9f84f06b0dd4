// Cipher registry, preference list, negotiation and the carriage of key exchanges.
#include <cstdlib>
#include <cstring>

#include "core/guard.h"

#include "zqvdmp/zqvdmp_internal.h"

using namespace zqvdmp_hdr;

namespace {

zqvdmp_cipher_suite_t g_suite_pool[kZqvdmpMaxSuites];
dlist_head g_suite_free{};
dlist_head g_registry{};

struct {
    uint16_t count;
    uint8_t ids[kZqvdmpMaxSuites];
} g_pref{};

bool offered_by_us(uint8_t id) {
    for (uint16_t i = 0; i < g_pref.count; ++i)
        if (g_pref.ids[i] == id) return true;
    return false;
}

zqvdmp_ctx_t *ctx_of_mac(uint8_t *al_mac) { return zqvdmp_find_ctx_by_mac(al_mac); }

int zqvdmp_process_cipher_nego_ack(uint8_t *al_mac, uint8_t sub, uint8_t *, uint16_t, int timeout, int, void *arg);

// A key exchange packet that outlives a finished exchange (the ACK of our last key push was
// lost, and the peer's data showed it holds the key; or a second push to a peer that took
// the first) expires with nothing left to undo. Resetting here would leave this side INIT
// while the peer stays READY, and only new traffic would tell either of them.
bool exchange_finished(const zqvdmp_ctx_t *ctx) { return !zqvdmp_legacy() && ctx->state == ZQVDMP_STATE_READY; }

// Key exchange from a peer whose ACK of our negotiation response has not arrived: it took
// the response (it only starts its exchange then), so the ACK's work is done now.
void record_on_implied_ack(zqvdmp_ctx_t *ctx) {
    for (dlist_node *n = ctx->wait_cache.list.next; n != &ctx->wait_cache.list; n = n->next) {
        zqvdmp_pkt_t *p = pkt_of(n);
        const uint8_t *h = p->header;
        if (p == g_zqvdmp_handling || type(h) != ZQVDMP_TYPE_CTRL || sub_type(h) != ZQVDMP_CTRL_CIPHER_NEGO ||
            !flag(h, kFlagAck) || p->handler.fn != zqvdmp_process_cipher_nego_ack)
            continue;
        const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p->handler.arg));
        dlist_remove(&ctx->wait_cache, n);
        zqvdmp_pkt_free(p);
        zqvdmp_record_ciper(ctx, id);
        return;
    }
}

int zqvdmp_process_cipher_nego_rsp(uint8_t *al_mac, uint8_t sub, uint8_t *payload, uint16_t len, int timeout,
                                   int, void *) {
    zqvdmp_ctx_t *ctx = ctx_of_mac(al_mac);
    if (!ctx) {
        ZQV_LOG(1, "Ctx not found.");
        return 0;
    }
    if (timeout) {
        ZQV_LOG(4, "Wait ciper rsp timeout.");
        ctx->state = ZQVDMP_STATE_INIT;
        return 0;
    }
    if (sub == ZQVDMP_CTRL_RST) {
        ZQV_LOG(4, "Recv peer rst.");
        ctx->state = ZQVDMP_STATE_INIT;
        return 0;
    }
    if (sub != ZQVDMP_CTRL_CIPHER_NEGO) {
        ZQV_LOG(4, "Sub_type is not ciper nego.");
        ctx->state = ZQVDMP_STATE_INIT;
        return 0;
    }
    if (!payload || len < 2 || len < 2 + get_be16(payload)) {
        ZQV_LOG(4, "invalid payload.");
        ctx->state = ZQVDMP_STATE_INIT;
        return 0;
    }
    if (get_be16(payload) == 0) {
        ZQV_LOG(4, "cipher cnt is 0.");
        return 0;
    }
    const uint8_t id = payload[2];
    if (offered_by_us(id) && zqvdmp_record_ciper(ctx, id) == 1) return 1;
    ZQV_LOG(4, "record ciper fail.");
    ctx->state = ZQVDMP_STATE_INIT;
    return 0;
}

int zqvdmp_process_cipher_nego_ack(uint8_t *al_mac, uint8_t sub, uint8_t *, uint16_t, int timeout, int,
                                   void *arg) {
    ZQV_LOG(3, "recv cipher nego ack.");
    zqvdmp_ctx_t *ctx = ctx_of_mac(al_mac);
    if (!ctx) {
        ZQV_LOG(1, "invalid fd");
        return 0;
    }
    if (timeout) {
        ZQV_LOG(4, "wait ciper rsp timeout");
        ctx->state = ZQVDMP_STATE_INIT;
        return 0;
    }
    if (sub == ZQVDMP_CTRL_RST) {
        ZQV_LOG(4, "recv peer rst");
        ctx->state = ZQVDMP_STATE_INIT;
        return 0;
    }
    if (sub != ZQVDMP_CTRL_ACK) {
        ZQV_LOG(4, "sub_type is not ack");
        ctx->state = ZQVDMP_STATE_INIT;
        return 0;
    }
    const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    if (zqvdmp_record_ciper(ctx, id) == 1) return 1;
    ZQV_LOG(4, "record ciper fail");
    ctx->state = ZQVDMP_STATE_INIT;
    return 0;
}

int zqvdmp_process_cipher_key_exchange(uint8_t *al_mac, uint8_t, uint8_t *payload, uint16_t len, int timeout,
                                       int, void *) {
    zqvdmp_ctx_t *ctx = ctx_of_mac(al_mac);
    if (!ctx) {
        ZQV_LOG(1, "param invalid.");
        return 0;
    }
    if (timeout) {
        ZQV_LOG(1, "cipher exchange timeout.");
        if (!exchange_finished(ctx)) zqvdmp_reset_cipher(ctx);
        return 0;
    }
    if (ctx->state == ZQVDMP_STATE_CIPHER_NEGO && !zqvdmp_legacy()) record_on_implied_ack(ctx);
    // Once READY the suite still hears a peer that restarted its side late: its new push
    // is answered with the key in use, and the answer to our last push renews the peer's.
    const bool late = !zqvdmp_legacy() && ctx->state == ZQVDMP_STATE_READY && ctx->pCipherPriv;
    if (ctx->state != ZQVDMP_STATE_CIPHER_KEY_EXCHANGE && !late) {
        ZQV_LOG(3, "not in state ZQVDMP_STATE_CIPHER_KEY_EXCHANGE.");
        return 1;
    }
    if (!payload || len < 2) {
        ZQV_LOG(1, "invaild payloadLen.");
        return 0;
    }
    if (!ctx->cipher_suite || payload[0] != static_cast<uint8_t>(ctx->cipher_suite->id)) {
        ZQV_LOG(1, "match cipher type fail.");
        return 0;
    }
    if (!ctx->cipher_suite->ops.process) return 1;
    return ctx->cipher_suite->ops.process(ctx, payload + 1, static_cast<uint16_t>(len - 1));
}

int zqvdmp_process_cipher_key_exchange_ack(uint8_t *al_mac, uint8_t, uint8_t *, uint16_t, int timeout, int,
                                           void *) {
    zqvdmp_ctx_t *ctx = ctx_of_mac(al_mac);
    if (!ctx) {
        ZQV_LOG(1, "param invalid");
        return 0;
    }
    if (timeout) {
        ZQV_LOG(1, "cipher exchange timeout");
        if (!exchange_finished(ctx)) zqvdmp_reset_cipher(ctx);
        return 0;
    }
    if (!ctx->cipher_suite) {
        ZQV_LOG(1, "ctx->cipher_suite is NULL.");
        return 0;
    }
    if (!ctx->cipher_suite->ops.ack) return 1;
    return ctx->cipher_suite->ops.ack(ctx);
}

}  // namespace

void zqvdmp_cipher_registry_init() {
    dlist_init(&g_suite_free);
    dlist_init(&g_registry);
    for (auto &s : g_suite_pool) {
        std::memset(&s, 0, sizeof s);
        dlist_append(&g_suite_free, &s.node);
    }
    g_pref.count = 0;
}

int zqvdmp_reg_cipher(uint32_t id, const zqvdmp_cipher_ops_t *ops) {
    if (!zqvdmp_engine_running() && g_suite_free.list.next == nullptr) return 0;
    if (dlist_empty(&g_suite_free)) return 0;
    auto *s = reinterpret_cast<zqvdmp_cipher_suite_t *>(g_suite_free.list.next);
    dlist_remove(&g_suite_free, &s->node);
    std::memset(s, 0, sizeof *s);
    s->id = id;
    if (ops) s->ops = *ops;
    dlist_append(&g_registry, &s->node);
    return 1;
}

zqvdmp_cipher_suite_t *zqvdmp_cipher_find(uint32_t id) {
    if (g_registry.list.next) {
        for (dlist_node *n = g_registry.list.next; n != &g_registry.list; n = n->next) {
            auto *s = reinterpret_cast<zqvdmp_cipher_suite_t *>(n);
            if (s->id == id) return s;
        }
    }
    ZQV_LOG(3, "not found ");
    return nullptr;
}

int zqvdmp_set_cipher(uint32_t id) {
    if (!zqvdmp_cipher_find(id)) {
        ZQV_LOG(1, "cipher not find.");
        return 0;
    }
    if (g_pref.count >= kZqvdmpMaxSuites) {
        ZQV_LOG(1, "too many cipher set.");
        return 0;
    }
    g_pref.ids[g_pref.count++] = static_cast<uint8_t>(id);
    return 1;
}

void zqvdmp_reset_cipher(zqvdmp_ctx_t *ctx) {
    if (!ctx) return;
    if (ctx->pCipherPriv) {
        if (ctx->cipher_suite && ctx->cipher_suite->ops.deinit) {
            ctx->cipher_suite->ops.deinit(ctx);
        } else {
            ZQV_LOG(1, "no cipher_suite but have pCipherPriv.");
            std::free(ctx->pCipherPriv);
        }
    }
    ctx->cipher_suite = nullptr;
    ctx->pCipherPriv = nullptr;
    ctx->state = ZQVDMP_STATE_INIT;
    if (zqvdmp_legacy()) return;
    // A key exchange answer still cached belongs to the exchange being thrown away; left
    // in place it would be matched against the next exchange and cross the keys.
    zqvdmp_drop_ctrl_pkts(ctx, ZQVDMP_CTRL_CIPHER_KEY_EXCHANGE, false);
    zqvdmp_forget_handled_reqs(ctx);
    ctx->flush_on_ready = 0;
}

int zqvdmp_record_ciper(zqvdmp_ctx_t *ctx, uint32_t id) {
    zqvdmp_cipher_suite_t *suite = zqvdmp_cipher_find(id);
    if (!suite) {
        ZQV_LOG(1, "Cipher[%u] not support.", id);
        return 0;
    }
    ZQV_LOG(3, "Cipher nego finish, use cipher suite [0x%02x].", id);
    // Both ends record twice when they start together (on the answer to their own request
    // and on the ACK of their answer to the other's). The second recording carries on
    // with the exchange already running: its packets stay and the own key stays, so
    // whichever of them the peer takes, it takes the same key.
    if (!zqvdmp_legacy() && id != 0 && ctx->cipher_suite == suite && ctx->pCipherPriv) {
        if (ctx->state == ZQVDMP_STATE_READY) return 1;
        if (ctx->state == ZQVDMP_STATE_CIPHER_KEY_EXCHANGE) return suite->ops.start ? suite->ops.start(ctx) : 1;
    }
    zqvdmp_reset_cipher(ctx);
    ctx->cipher_suite = suite;
    if (id == 0) {
        ZQV_LOG(3, "Cipher nego finish, use cipher NONE.");
        zqvdmp_became_ready(ctx);
        return 1;
    }
    ctx->state = ZQVDMP_STATE_CIPHER_KEY_EXCHANGE;
    if (!suite->ops.start) {
        ZQV_LOG(1, "Cipher suite op start not found.");
        return 1;
    }
    return suite->ops.start(ctx);
}

void zqvdmp_became_ready(zqvdmp_ctx_t *ctx) {
    ctx->state = ZQVDMP_STATE_READY;
    if (zqvdmp_legacy()) return;
    ctx->flush_on_ready = 1;
    // A negotiation of ours that the peer's overtook (the peer did not know us yet when
    // ours came) is over too: resent now, it would make the peer negotiate again.
    zqvdmp_drop_ctrl_pkts(ctx, ZQVDMP_CTRL_CIPHER_NEGO, false);
}

int zqvdmp_send_cipher_nego_req(zqvdmp_ctx_t *ctx) {
    if (ctx->state == ZQVDMP_STATE_CIPHER_NEGO || ctx->state == ZQVDMP_STATE_CIPHER_KEY_EXCHANGE) {
        ZQV_LOG(4, "Already in cipher nego state.");
        return 1;
    }
    uint8_t payload[2 + kZqvdmpMaxSuites];
    put_be16(payload, g_pref.count);
    std::memcpy(payload + 2, g_pref.ids, g_pref.count);
    if (zqvdmp_send_interactive(ctx, ZQVDMP_TYPE_CTRL, ZQVDMP_CTRL_CIPHER_NEGO, payload,
                                static_cast<uint16_t>(2 + g_pref.count), 10, 1, zqvdmp_process_cipher_nego_rsp,
                                nullptr) == 1) {
        ctx->nego_countdown = 10;
        ctx->state = ZQVDMP_STATE_CIPHER_NEGO;
        ctx->answered_nego_mid = -1;
    } else {
        ZQV_LOG(1, "Send cipher nego req fail.");
    }
    return 1;
}

int zqvdmp_send_cipher_nego_rsp(zqvdmp_ctx_t *ctx, uint8_t id) {
    ZQV_LOG(3, "send cipher nego rsp.");
    // A re-sent request is answered by this response alone: two cached answers with one
    // mid would be ACKed once and RST once, and the RST resets the negotiation.
    if (!zqvdmp_legacy()) zqvdmp_drop_ctrl_pkts(ctx, ZQVDMP_CTRL_CIPHER_NEGO, true);
    uint8_t payload[3];
    put_be16(payload, 1);
    payload[2] = id;
    const int rc = zqvdmp_send_interactive(ctx, ZQVDMP_TYPE_CTRL, ZQVDMP_CTRL_CIPHER_NEGO, payload, 3, 10, 0,
                                           zqvdmp_process_cipher_nego_ack,
                                           reinterpret_cast<void *>(static_cast<uintptr_t>(id)));
    if (rc == 1) {
        ctx->nego_countdown = 10;
        ctx->state = ZQVDMP_STATE_CIPHER_NEGO;
        ctx->answered_nego_mid = static_cast<int32_t>(ctx->last_req_mid & 0xFFFF);
    } else {
        ZQV_LOG(1, "send cipher nego rsp fail");
    }
    return rc;
}

int zqvdmp_cipher_match(const uint8_t *offer, uint16_t len, uint8_t *chosen) {
    if (!offer || len < 2 || !chosen) return 0;
    uint16_t n = get_be16(offer);
    if (n > len - 2) n = static_cast<uint16_t>(len - 2);
    for (uint16_t i = 0; i < g_pref.count; ++i) {
        for (uint16_t j = 0; j < n; ++j) {
            if (offer[2 + j] == g_pref.ids[i]) {
                *chosen = g_pref.ids[i];
                return 1;
            }
        }
    }
    return 0;
}

int zqvdmp_process_cipher_nego_req(zqvdmp_ctx_t *ctx, uint8_t *header) {
    ZQV_LOG(3, "recv cipher nego req.");
    if (ctx->state == ZQVDMP_STATE_CIPHER_KEY_EXCHANGE) {
        // Only a request other than the one answered to start this exchange means the
        // peer gave the exchange up; ignored, it would wait for this side's countdown.
        if (zqvdmp_legacy() || ctx->answered_nego_mid < 0 || mid(header) == ctx->answered_nego_mid) {
            ZQV_LOG(3, "already in key exchange state.");
            return 1;
        }
        ZQV_LOG(2, "peer negotiates afresh: the running key exchange is dropped.");
        zqvdmp_reset_cipher(ctx);
        zqvdmp_drop_nego_pkts(ctx);
    }
    uint8_t id = 0;
    if (!zqvdmp_cipher_match(payload(header), plen(header), &id)) {
        ZQV_LOG(1, "cipher not support.");
        return 0;
    }
    ZQV_LOG(3, "cipher match result=0x%02x .", id);
    return zqvdmp_send_cipher_nego_rsp(ctx, id);
}

int zqvdmp_send_cipher_key_exchange(zqvdmp_ctx_t *ctx, uint8_t *data, uint16_t len, int life, int is_req) {
    if (!ctx) {
        ZQV_LOG(1, "param invalid.");
        return 0;
    }
    if (len == 0xFFFF) {
        ZQV_LOG(1, "key exchange data too long.");
        return 0;
    }
    zq::HeapBytes payload(static_cast<size_t>(len) + 1);
    if (!payload) {
        ZQV_LOG(1, "malloc fail.");
        return 0;
    }
    if (!ctx->cipher_suite) {
        ZQV_LOG(1, "cipher_suite is NULL.");
        return 0;
    }
    payload[0] = static_cast<uint8_t>(ctx->cipher_suite->id);
    if (data && len) std::memcpy(payload.data() + 1, data, len);
    return zqvdmp_send_interactive(ctx, ZQVDMP_TYPE_CTRL, ZQVDMP_CTRL_CIPHER_KEY_EXCHANGE, payload.data(),
                                   static_cast<uint16_t>(len + 1), life, is_req,
                                   is_req ? zqvdmp_process_cipher_key_exchange
                                          : zqvdmp_process_cipher_key_exchange_ack,
                                   nullptr);
}

int zqvdmp_key_exchange_req_handle(zqvdmp_ctx_t *ctx, uint8_t *header) {
    return zqvdmp_process_cipher_key_exchange(zqvdmp_ctx_mac(ctx), sub_type(header), payload(header),
                                              plen(header), 0, 1, nullptr);
}
