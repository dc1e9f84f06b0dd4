/* Files under /tmp for other programs: the topology list files, the run-time file and
 * the sync file. */
#ifndef ZQMAP_MAP_FILES_H
#define ZQMAP_MAP_FILES_H

#include <stdint.h>
#include "zqmap_api.h"
#include "blanket.h"

ZQMAP_BEGIN_DECLS

struct i5_dm_device;

/* ---- topology list files ---- */
ZQMAP_API int map_update_ieee1905_device_list_file(void);
ZQMAP_API int map_add_neighbor_list_file(struct i5_dm_device *dev);
ZQMAP_API int map_del_neighbor_list_file(struct i5_dm_device *dev);
ZQMAP_API int map_update_neighbor_list_file(struct i5_dm_device *dev);
ZQMAP_API int map_update_available_list_file(void);

/* ---- run-time file /tmp/easymesh.rte ---- */
/* WPS values: 0 idle, 255 in progress, 1 succeeded, 2 failed. */
typedef struct map_rtefile_info {
    uint32_t pid;
    uint8_t wps_enrollee;
    uint8_t wps_registrar;
} map_rtefile_info_t;

/* Clears the record and reads the file: 0, or -1 (null record, no file). */
ZQMAP_API int get_rtefile_info(map_rtefile_info_t *info);
/* Writes the file anew: 0, or -1 (null record, failed write). */
ZQMAP_API int set_rtefile_info(map_rtefile_info_t *info);

/* ---- sync file /tmp/easymesh_sync_cfg.json ---- */
typedef struct map_sync_cfg {
    uint8_t controller_almac[6];
    blanket_bss_info_t *bss_info; /* BLANKET_BSS_NUM records */
} map_sync_cfg_t;

/* 0 written, or -1 (null sync or array, failed write). */
ZQMAP_API int sync_cfg_update(map_sync_cfg_t *sync);

ZQMAP_END_DECLS

#endif
