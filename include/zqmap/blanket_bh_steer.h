/* Backhaul steering: the host hands over a Backhaul Steering Request record. */
#ifndef ZQMAP_BLANKET_BH_STEER_H
#define ZQMAP_BLANKET_BH_STEER_H

#include <stdint.h>
#include "zqmap_api.h"

ZQMAP_BEGIN_DECLS

struct ieee1905_bh_steer_req;

/* Result bytes written into the request before the host sends the response. */
#define BLANKET_BH_STEER_OK 0
#define BLANKET_BH_STEER_BAD_CHANNEL 4
#define BLANKET_BH_STEER_NOT_FOUND 5

/* Waits this long for the bSTA to come up on the target. */
#define BLANKET_BH_STEER_WAIT_MS 8000

/* 0: accepted, the request is the module's from here on; -1: refused (result 4), it stays
 * the caller's. */
ZQMAP_API int blanket_send_assoc_req(const char *ifname, struct ieee1905_bh_steer_req *req);

ZQMAP_END_DECLS

#endif
