/* Device vendor records: one per 1905.1 device the host knows, keyed by AL MAC. */
#ifndef ZQMAP_MAP_DEVICE_H
#define ZQMAP_MAP_DEVICE_H

#include <stdint.h>
#include "zqmap_api.h"

ZQMAP_BEGIN_DECLS

#define MAP_DEV_FLAG_REMOVE_RSP_RCVED 0x40

struct i5_dm_device;
struct zqvdmp_ctx;

typedef struct map_dev_band_info {
    uint32_t link_speed;
    uint8_t if_mac[6];
    int32_t signal;
} map_dev_band_info_t;

typedef struct device_vndr_data {
    uint32_t flags;
    uint32_t ip;
    uint8_t level;
    uint8_t conn_type;
    uint8_t wpa3_support;
    uint8_t op_mode;
    char product_name[64];
    char vendor_name[64];
    uint8_t oui[3];
    uint8_t range_extender;
    uint8_t bridge_mode;
    map_dev_band_info_t band_info[4];
    uint8_t al_mac[6];
    struct i5_dm_device *host_dev;
    struct zqvdmp_ctx *zqvdmp_ctx;
} device_vndr_data;

ZQMAP_END_DECLS

#endif
