/* Operating classes, channel preferences and operating channel reports for the host. */
#ifndef ZQMAP_MAP_CHAN_H
#define ZQMAP_MAP_CHAN_H

#include <stdint.h>
#include "zqmap_api.h"

ZQMAP_BEGIN_DECLS

struct i5_dm_interface;
struct ieee1905_chan_info;

#define MAP_CHAN_PREF_ROWS 42
#define MAP_CHAN_PREF_MAX_OPCLASS 6
#define MAP_CHAN_PREF_LIST_LEN 59
#define MAP_CHAN_PREF_VALUE 14

/* One channel preference entry as the host reads it (63 bytes). */
typedef struct map_chan_pref_entry {
    uint8_t op_class;
    uint8_t chan_num;
    uint8_t chan_list[MAP_CHAN_PREF_LIST_LEN];
    uint8_t preference;
    uint8_t reserved;
} map_chan_pref_entry_t;

/* Query result: count entries in one malloc'd block, owned by the caller. */
typedef struct map_chan_pref_result {
    uint8_t count;
    map_chan_pref_entry_t *entries;
} map_chan_pref_result_t;

typedef struct map_chan_pair {
    uint8_t op_class;
    uint8_t channel;
} map_chan_pair_t;

/* Operating channel report; the report and its pairs are malloc'd, owned by the host. */
typedef struct map_chan_report {
    uint8_t ruid[6];
    uint8_t count;
    map_chan_pair_t *pairs;
    uint8_t tx_power;
} map_chan_report_t;

ZQMAP_API uint8_t map_get_bw_from_opclass(uint8_t op_class);
ZQMAP_API uint8_t map_getoptclass(uint8_t band, uint8_t channel, uint8_t bandwidth);
ZQMAP_API void map_make_channel_prefrence_query(uint8_t band, uint8_t channel, uint8_t bandwidth,
                                                map_chan_pref_result_t *result);
ZQMAP_API map_chan_report_t *map_make_channel_report(const struct ieee1905_chan_info *chan,
                                                     const struct i5_dm_interface *itf);
ZQMAP_API struct i5_dm_interface *chan_report_to_dev_channel(struct i5_dm_interface *itf,
                                                             const map_chan_report_t *report);

ZQMAP_END_DECLS

#endif
