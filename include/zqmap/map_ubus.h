/* The ubus object "map": what the host calls once it has started. */
#ifndef ZQMAP_MAP_UBUS_H
#define ZQMAP_MAP_UBUS_H

#include <stdint.h>
#include "zqmap_api.h"

ZQMAP_BEGIN_DECLS

/* Connects to the bus, publishes "map" and hands the socket to the host's loop; 0 or -1. */
ZQMAP_API int map_ubus_init(void);

/* Asks the device to leave the mesh (the vendor device-removal message): 0, or -1 for a
 * device the host does not know, one without a record, or a refused send. */
ZQMAP_API int map_remove_device(uint8_t *al_mac);

struct i5_timer;
/* The pending round of the agent removal procedure, null when none. */
ZQMAP_API extern struct i5_timer *ptmr_remove_agent;

/* Beacon metrics request handed to the Wi-Fi platform: 72 bytes on the router. */
typedef struct map_bcn_metric_req {
    uint8_t neighbor_al_mac[6];  /* receiver of the report */
    uint8_t sta_mac[6];
    uint8_t opclass;
    uint8_t channel;
    uint8_t bssid[6];
    uint8_t reporting_detail;
    uint8_t ssid_len;
    char ssid[33];
    uint8_t ap_chan_report_num;
    uint8_t ap_chan_report_len;
    uint8_t reserved0[3];
    uint8_t *ap_chan_report;     /* valid during the call only */
    uint8_t reserved1[8];
} map_bcn_metric_req_t;

ZQMAP_END_DECLS

#endif
