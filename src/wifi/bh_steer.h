// Backhaul steering inside the module: the link-up path of "bh_sta_link", the timer,
// and the reset that blanket_init does.
#pragma once

#include <cstdint>

#include "i5_host.h"
#include "zqmap/blanket_bh_steer.h"

enum : uint8_t {
    BH_STEER_IDLE = 0,
    BH_STEER_WAITING = 2,
    BH_STEER_DONE = 4,
};

typedef struct blanket_bh_steer_state {
    uint8_t state;
    ieee1905_bh_steer_req_t *req;  // held from acceptance to the response
    i5_timer_t *timer;
} blanket_bh_steer_state_t;

extern blanket_bh_steer_state_t blanket_bh_steer_state;

// 0 when this link-up completed the steering, -1 otherwise.
int blanket_bh_steer_linkup_handle(const uint8_t *bsta_mac, const char *ifname);
// 0 when the band's table lists the channel under the op class, -1 otherwise.
int blanket_opclass_has_channel(uint8_t band_bits, uint8_t opclass, uint8_t channel);
void blanket_bh_steer_timeout(void *state);
// Frees a pending timer and a held request (no response): the state of a fresh start.
void blanket_bh_steer_reset(void);

namespace zq {
// How the steering arms its timer; tests swap in one that fails. Null restores i5TimerNew.
using TimerNewFn = i5_timer_t *(*)(int ms, i5_timer_cb cb, void *arg);
void set_bh_steer_timer_new(TimerNewFn fn);
}  // namespace zq
