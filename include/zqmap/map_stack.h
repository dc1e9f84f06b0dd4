/* The 1905.1 stack configuration block and the lookups over the configuration. */
#ifndef ZQMAP_MAP_STACK_H
#define ZQMAP_MAP_STACK_H

#include <stdint.h>
#include "zqmap_api.h"
#include "map_config.h"

/* Describes the fixed-layout block through which the 1905.1 stack gets its settings, together with
   the functions that fill it and look up interfaces, radios and backhaul names. The fillers named
   map_get_ receive only their destination, so the configuration they draw on comes from outside
   their parameters. Only ieee1905_module_init is given both the configuration record and the
   block. */
ZQMAP_BEGIN_DECLS

#define IEEE1905_CFG_MAX_IFR 32
#define IEEE1905_CFG_MAX_RADIO 6
#define IEEE1905_CFG_MAX_VAP 32
#define IEEE1905_MSGLEVEL_MAX 22

typedef struct ieee1905_ifr {
    /* Twice the width of the names in map_config_t, so names must be copied one by one, not as a
       whole array. */
    char ifname[32];
    uint16_t media;
    uint8_t reserved[2];
    uint32_t map_flags;
    uint32_t enable;
    uint32_t priv_bh;
} ieee1905_ifr_t;

typedef struct ieee1905_radio {
    char name[32];
    uint8_t vap_num;
    char vap_name[IEEE1905_CFG_MAX_VAP][32];
} ieee1905_radio_t;

/* The host's stack configuration block; every offset is fixed. */
typedef struct ieee1905_config {
    uint8_t profile;                 /* 0 */
    uint8_t basic_cap;               /* 1 */
    uint8_t reserved0[2];
    uint32_t flags;                  /* 4 */
    uint16_t prim_vlan_id;           /* 8 */
    uint8_t default_pcp;             /* 10 */
    uint8_t reserved1;
    uint16_t tpid;                   /* 12 */
    uint8_t reserved2[14];
    uint32_t arg;                    /* 28 */
    uint32_t multi_ap_mode;          /* 32 */
    uint8_t al_mac[6];               /* 36 */
    uint8_t freq_band_2g_enable;     /* 42 */
    uint8_t freq_band_5g_enable;     /* 43 */
    uint8_t backhaul_type;           /* 44 */
    uint8_t reserved3[8];
    uint8_t device_mode;             /* 53 */
    uint8_t reserved4[6];
    uint32_t topo_query_timeout;     /* 60 */
    uint32_t topo_query_retries;     /* 64 */
    uint8_t ifr_num;                 /* 68 */
    uint8_t reserved5[3];
    /* Each entry takes 48 bytes (32 + 2 + 2 + 3 * 4), so 32 entries fill 1536 bytes and radio_num
       lands at 72 + 1536 = 1608. */
    ieee1905_ifr_t ifr[IEEE1905_CFG_MAX_IFR];          /* 72 */
    uint8_t radio_num;                                 /* 1608 */
    /* Starts at an odd offset because a radio entry holds only byte-sized members and needs no
       padding; a wider member there would shift the array. */
    ieee1905_radio_t radio[IEEE1905_CFG_MAX_RADIO];    /* 1609 */
} ieee1905_config_t;

typedef struct ieee1905_msglevel {
    uint8_t count;
    uint32_t *module_ids;
    /* One level applies to the whole list; separate levels need separate lists. */
    uint32_t level;
} ieee1905_msglevel_t;

ZQMAP_API int ieee1905_module_init(map_config_t *map, int argc, char **argv, uint32_t arg,
                                   ieee1905_config_t *block);
ZQMAP_API void map_get_basic_cap(ieee1905_config_t *block);
ZQMAP_API void map_get_interface_config(ieee1905_config_t *block);
ZQMAP_API void map_get_radio_list_config(ieee1905_config_t *block);
ZQMAP_API void map_get_adptr_config(ieee1905_config_t *block);
ZQMAP_API void map_get_ieee1905_msglevel(ieee1905_msglevel_t *list);
/* The secondary VLAN ID has its own output because the block has a field for the primary one only. */
ZQMAP_API void map_get_basic_common_vlan_config(ieee1905_config_t *block, uint16_t *secondary);
ZQMAP_API map_interface_t *map_find_interface_by_name(const char *name);
ZQMAP_API map_radio_t *map_find_radio_by_name(const char *name);
ZQMAP_API char *map_get_interface_name(int radio_idx, int kind);
ZQMAP_API map_radio_caps_t *map_get_radio_caps(const char *band);
ZQMAP_API uint8_t map_get_band_of_interface(const char *name);
ZQMAP_API int map_is_radio_configed(int idx);
ZQMAP_API char *map_get_bh_name_by_radio_idx(int idx);
ZQMAP_API int map_get_bh_bssid_by_radio_idx(int idx, char *text);

ZQMAP_END_DECLS

#endif
