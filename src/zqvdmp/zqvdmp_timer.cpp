// The one-second tick: ageing, the negotiation countdown, expiry and resends.
#include "zqvdmp/zqvdmp_internal.h"

using namespace zqvdmp_hdr;

namespace {

// A packet with life n survives n ticks and leaves on the next one: life 2 becomes 1, then 0, and
// the third tick moves it to expired. The successor is read first because relinking n into the
// other list overwrites its links.
void age_into(dlist_head *head, dlist_head *expired) {
    for (dlist_node *n = head->list.next, *next; n != &head->list; n = next) {
        next = n->next;
        zqvdmp_pkt_t *p = pkt_of(n);
        if (p->life > 0) {
            --p->life;
        } else {
            dlist_remove(head, n);
            dlist_append(expired, n);
        }
    }
}

bool data_waits(const dlist_head *head) {
    for (const dlist_node *n = head->list.next; n != &head->list; n = n->next)
        if (type(pkt_of(const_cast<dlist_node *>(n))->header) == ZQVDMP_TYPE_DATA) return true;
    return false;
}

void tick_ctx(zqvdmp_ctx_t *ctx) {
    dlist_head expired, resend;
    dlist_init(&expired);
    dlist_init(&resend);
    // A negotiation or key exchange given up while data waits starts again now: the
    // data's next resend may come only after its life, so waiting for it would leave a
    // lossy link one or two attempts in all.
    bool given_up = false;

    // A countdown of n likewise gives up on tick n+1. The old negotiation packets are dropped
    // before the ageing below, so they are not aged or resent in this tick.
    if (ctx->state == ZQVDMP_STATE_CIPHER_NEGO || ctx->state == ZQVDMP_STATE_CIPHER_KEY_EXCHANGE) {
        if (ctx->nego_countdown == 0) {
            given_up = true;
            zqvdmp_reset_cipher(ctx);
            zqvdmp_drop_nego_pkts(ctx);
        } else {
            --ctx->nego_countdown;
        }
    }

    age_into(&ctx->send_queue, &expired);
    age_into(&ctx->wait_cache, &expired);

    while (!dlist_empty(&expired)) {
        zqvdmp_pkt_t *p = pkt_of(expired.list.next);
        // The handler is copied and the packet stays linked until the callback returns; only then
        // is it unlinked and freed.
        const zqvdmp_cb_t cb = p->handler;
        if (type(p->header) == ZQVDMP_TYPE_CTRL && sub_type(p->header) == ZQVDMP_CTRL_CIPHER_KEY_EXCHANGE)
            given_up = true;
        zqvdmp_upper_recv(ctx, sub_type(p->header), nullptr, 0, 1, 0, &cb);
        dlist_remove(&expired, &p->node);
        zqvdmp_pkt_free(p);
    }
    // The state is read after the callbacks have run, so nothing starts here unless it is INIT at
    // this point and data still waits.
    if (given_up && !zqvdmp_legacy() && ctx->state == ZQVDMP_STATE_INIT &&
        (data_waits(&ctx->send_queue) || data_waits(&ctx->wait_cache)))
        zqvdmp_send_cipher_nego_req(ctx);

    for (dlist_node *n = ctx->wait_cache.list.next, *next; n != &ctx->wait_cache.list; n = next) {
        next = n->next;
        zqvdmp_pkt_t *p = pkt_of(n);
        if (p->backoff == 0) {
            dlist_remove(&ctx->wait_cache, n);
            dlist_append(&resend, n);
            if (p->retries > 0) --p->retries;
            // The wait doubles with each resend: retries 3 drops to 2 and gives 1 << 2 = 4, then
            // 8, then 16. At 0 retries it stays 16 and resending goes on until life runs out.
            // Retries must not exceed 4 after the decrement, or the shift count turns negative.
            p->backoff = static_cast<uint8_t>(1u << (4 - p->retries));
        } else {
            --p->backoff;
        }
    }

    // Sending waits until the walk is over, so a failed packet appended to wait_cache is not met
    // again in the same tick.
    while (!dlist_empty(&resend)) {
        zqvdmp_pkt_t *p = pkt_of(resend.list.next);
        dlist_remove(&resend, &p->node);
        if (zqvdmp_qm_send(ctx, p, true) != 1) {
            ZQV_LOG(1, "zqvdmp_qm_send failed.");
            dlist_append(&ctx->wait_cache, &p->node);
        }
    }
}

}  // namespace

void zqvdmp_timeout_cb(void *) {
    if (zqvdmp_timer) {
        i5TimerFree(zqvdmp_timer);
        zqvdmp_timer = nullptr;
    }
    // Packets here belong to no context's queue, so they expire without a callback.
    for (dlist_node *n = g_zqvdmp_global_queue.list.next, *next; n != &g_zqvdmp_global_queue.list; n = next) {
        next = n->next;
        zqvdmp_pkt_t *p = pkt_of(n);
        if (p->life > 0) {
            --p->life;
        } else {
            dlist_remove(&g_zqvdmp_global_queue, n);
            zqvdmp_pkt_free(p);
        }
    }
    i5_dm_device_t *self = i5DmGetSelfDevice();
    for (auto *d = self; d; d = static_cast<i5_dm_device_t *>(d->ll.ll_next)) {
        if (d == self) continue;
        zqvdmp_ctx_t *ctx = zqvdmp_ctx_of(d);
        if (!ctx) {
            ZQV_LOG(3, "map_dev NULL, skip.");
            continue;
        }
        tick_ctx(ctx);
    }
    // Armed again even when there is no own device and the loop above did nothing.
    zqvdmp_timer = i5TimerNew(1000, zqvdmp_timeout_cb, nullptr);
    zqvdmp_handle_held();  // expiry may have made room
}

void zqvdmp_drop_nego_pkts(zqvdmp_ctx_t *ctx) {
    zqvdmp_drop_ctrl_pkts(ctx, ZQVDMP_CTRL_CIPHER_NEGO, false);
    zqvdmp_drop_ctrl_pkts(ctx, ZQVDMP_CTRL_CIPHER_KEY_EXCHANGE, false);
}
