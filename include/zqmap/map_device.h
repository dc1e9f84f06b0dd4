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

/* The host's data model gained / lost a device: 0, or -1. */
ZQMAP_API int map_device_init(struct i5_dm_device *dev);
ZQMAP_API int map_device_deinit(struct i5_dm_device *dev);
/* ORs flag into the device's record; 0, or -1 without a device or record. */
ZQMAP_API int map_set_device_flag(struct i5_dm_device *dev, uint32_t flag);
/* 0 when the record was removed and freed, -2 when none has that AL MAC. */
ZQMAP_API int map_dev_info_find_and_del(const uint8_t *al_mac);
ZQMAP_API device_vndr_data *map_device_array_find(const uint8_t *al_mac);
ZQMAP_API int map_device_array_add(device_vndr_data *record);
ZQMAP_API int map_device_array_del(device_vndr_data *record);
/* Hops from the device to the controller (0 to 8), or -1. */
ZQMAP_API int map_comput_hop(struct i5_dm_device *dev);
/* 0 none, 1 2.4 GHz, 2 5 GHz, 4 6 GHz, 7 wired. */
ZQMAP_API int map_get_conn_type(struct i5_dm_device *dev);

ZQMAP_END_DECLS

#endif
