// Backhaul steering: check the channel, point the bSTA at the target, and answer the
// controller once the link comes up there or the wait runs out.
#include "wifi/bh_steer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/guard.h"
#include "core/map_log.h"
#include "core/runner.h"
#include "wifi/blanket_log.h"
#include "zqmap/blanket.h"

blanket_bh_steer_state_t blanket_bh_steer_state;

namespace {

zq::TimerNewFn g_timer_new = nullptr;

i5_timer_t *arm(int ms, i5_timer_cb cb, void *arg) {
    return g_timer_new ? g_timer_new(ms, cb, arg) : i5TimerNew(ms, cb, arg);
}

void release_held() {
    std::free(blanket_bh_steer_state.req);
    blanket_bh_steer_state.req = nullptr;
}

void cancel_timer() {
    if (blanket_bh_steer_state.timer) i5TimerFree(blanket_bh_steer_state.timer);
    blanket_bh_steer_state.timer = nullptr;
}

void respond(ieee1905_bh_steer_req_t *req, uint8_t result) {
    req->result = result;
    ieee1905_send_bh_steering_repsonse(req);
}

std::string mac_arg(const uint8_t *m) {
    char text[18];
    std::snprintf(text, sizeof text, MAC_FMT, MAC_ARGS(m));
    return text;
}

}  // namespace

namespace zq {
void set_bh_steer_timer_new(TimerNewFn fn) { g_timer_new = fn; }
}  // namespace zq

int blanket_opclass_has_channel(uint8_t band_bits, uint8_t opclass, uint8_t channel) {
    const chan_rc_map_t *table = nullptr;
    if (band_bits & I5_BAND_2G) table = chan_rc_map_2g;
    else if (band_bits & (I5_BAND_5GL | I5_BAND_5GH)) table = chan_rc_map_5g;
    if (!table) return -1;
    for (const chan_rc_map_t *row = table; row->op_class != 0; ++row) {
        if (row->op_class != opclass) continue;
        const int n = row->chan_num < sizeof row->chan ? row->chan_num : sizeof row->chan;
        for (int i = 0; i < n; ++i)
            if (row->chan[i] == channel) return 0;
        return -1;
    }
    return -1;
}

int blanket_send_assoc_req(const char *ifname, struct ieee1905_bh_steer_req *req) {
    (void)ifname;  // the bSTA is found through the request's MAC
    if (!req) return -1;
    i5_dm_device_t *self = i5DmGetSelfDevice();
    i5_dm_interface_t *itf = self ? i5DmInterfaceFind(self, req->bsta_mac) : nullptr;
    if (!itf) {
        // Not our bSTA: refused before the steering state is touched.
        MAP_LOG(kBlanketMod, 2, "bSTA[" MAC_FMT "] is not an interface of this device\n",
                MAC_ARGS(req->bsta_mac));
        req->result = BLANKET_BH_STEER_BAD_CHANNEL;
        return -1;
    }
    if (blanket_opclass_has_channel(itf->band, req->opclass, req->channel) != 0) {
        MAP_LOG(kBlanketMod, 2, "bSTA can not operate on opclass[%d] channel[%d]\n", req->opclass,
                req->channel);
        req->result = BLANKET_BH_STEER_BAD_CHANNEL;
        return -1;
    }
    blanket_bh_steer_state_t &st = blanket_bh_steer_state;
    cancel_timer();
    if (st.req != req) release_held();  // replaced: no response for it
    st.state = BH_STEER_WAITING;
    st.req = req;
    st.timer = arm(BLANKET_BH_STEER_WAIT_MS, blanket_bh_steer_timeout, &st);
    if (!st.timer) {
        // No timer, no end to the wait: answer now rather than hold it for ever.
        MAP_LOG(kBlanketMod, 2, "BH steering timer failed\n");
        respond(req, BLANKET_BH_STEER_NOT_FOUND);
        release_held();
        st.state = BH_STEER_IDLE;
        return 0;
    }
    // The name comes from the host's record: an argument, never shell text. A command that
    // cannot be had leaves the wait to its timer, which answers the request.
    try {
        const std::string name(itf->ifname, strnlen(itf->ifname, sizeof itf->ifname));
        zq::run_argv({"wl", "-i", name, "bssid", mac_arg(req->trgt_bssid)});
    } catch (...) {
        ZQ_LOG_CAUGHT(kBlanketMod);
    }
    return 0;
}

int blanket_bh_steer_linkup_handle(const uint8_t *bsta_mac, const char *ifname) {
    blanket_bh_steer_state_t &st = blanket_bh_steer_state;
    if (st.state != BH_STEER_WAITING || !st.req || !bsta_mac) return -1;
    ieee1905_bh_steer_req_t *req = st.req;
    if (std::memcmp(bsta_mac, req->bsta_mac, I5_MAC_LEN) != 0) {
        MAP_LOG(kBlanketMod, 2,
                "Linkup bSTA[" MAC_FMT "] is not BH steering bSTA[" MAC_FMT "]\n",
                MAC_ARGS(bsta_mac), MAC_ARGS(req->bsta_mac));
        return -1;
    }
    uint8_t bssid[I5_MAC_LEN] = {};
    if (blanket_ioctl_get_bssid(ifname, bssid) == 0 &&
        std::memcmp(bssid, req->trgt_bssid, I5_MAC_LEN) == 0) {
        respond(req, BLANKET_BH_STEER_OK);
        release_held();
        st.state = BH_STEER_DONE;
        return 0;
    }
    MAP_LOG(kBlanketMod, 2,
            "Linkup bssid[" MAC_FMT "] is not Targt bssid[" MAC_FMT "]\n",
            MAC_ARGS(bssid), MAC_ARGS(req->trgt_bssid));
    return -1;
}

void blanket_bh_steer_timeout(void *arg) {
    auto *st = static_cast<blanket_bh_steer_state_t *>(arg);
    if (!st) return;
    if (st->timer) i5TimerFree(st->timer);
    st->timer = nullptr;
    if (st->state != BH_STEER_DONE && st->req) {
        respond(st->req, BLANKET_BH_STEER_NOT_FOUND);
        std::free(st->req);
    }
    st->req = nullptr;
    st->state = BH_STEER_IDLE;
}

void blanket_bh_steer_reset(void) {
    cancel_timer();
    release_held();
    blanket_bh_steer_state.state = BH_STEER_IDLE;
}
