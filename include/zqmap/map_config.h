/* The map information record, module start-up and configuration access. */
#ifndef ZQMAP_MAP_CONFIG_H
#define ZQMAP_MAP_CONFIG_H

#include <stdint.h>
#include <stddef.h>
#include "zqmap_api.h"

/* Gathers the device's configuration in one global record, g_map_info: interfaces, radios, radio
   capabilities, identity strings, and the context of beacon and BTM exchanges. Its tables are
   fixed arrays inside the record, so whoever adds an entry must first check it against the
   matching MAP_MAX limit. Option values pass between uci paths and caller-provided text buffers,
   while the set_itf functions take a prefix and one new radio setting. */
ZQMAP_BEGIN_DECLS

#define MAP_MAX_INTERFACES 32
#define MAP_MAX_RADIOS 4
#define MAP_MAX_VIFS 8
#define MAP_MAX_VAPS 8
#define MAP_MAX_OP_CLASS 16
#define MAP_MAX_NON_OP_CHAN 13

typedef struct map_vif {
    char name[16];
    uint32_t vlan_id;
} map_vif_t;

typedef struct map_radio {
    char name[16];
    char band[8];
    uint16_t channel;
    uint16_t bandwidth;
    uint16_t chanrespcode;
    uint32_t vap_num;
    /* Each row holds 15 characters and a terminator. Only MAP_MAX_VAPS rows exist, although
       vap_num is wide enough to hold a far larger number. */
    char vap_name[MAP_MAX_VAPS][16];
} map_radio_t;

typedef struct map_interface {
    char name[16];
    char type[16];
    char map_type[8];
    /* A plain address: copying the interface, or the whole record, leaves the copy pointing at the
       same radio object as before. */
    map_radio_t *parent;
    uint8_t enable;
    uint8_t guest;
    uint8_t priv_bh;
    uint8_t vif_num;
    map_vif_t vif[MAP_MAX_VIFS];
} map_interface_t;

typedef struct map_op_class {
    uint8_t op_class;
    uint8_t max_tx_power;
    uint8_t non_op_chan_num;
    uint8_t non_op_chan[MAP_MAX_NON_OP_CHAN];
} map_op_class_t;

typedef struct map_radio_caps {
    char name[16];
    uint8_t max_bss_support;
    uint8_t nss;
    uint8_t HT_enable;
    uint8_t HT_sgi_20_support;
    uint8_t HT_sgi_40_support;
    uint8_t HT_40_support;
    uint8_t VHT_enable;
    uint8_t VHT_tx_mcs_map;
    uint8_t VHT_rx_mcs_map;
    uint8_t VHT_sgi_80_support;
    uint8_t VHT_sgi_160_support;
    uint8_t VHT_80p80_support;
    uint8_t VHT_160_support;
    uint8_t VHT_SU_beamformer_support;
    uint8_t VHT_MU_beamformer_support;
    uint8_t op_class_num;
    map_op_class_t op_class[MAP_MAX_OP_CLASS];
} map_radio_caps_t;

/* Wall-clock time as gettimeofday gives it. */
typedef struct map_req_time {
    /* Wall-clock time jumps when the system clock is set, so a difference between two of these can
       be too large or even negative. */
    long sec;
    long usec;
} map_req_time_t;

typedef struct map_bcn_report_ctx {
    uint8_t neighbor_al_mac[6];
    uint8_t sta_mac[6];
    uint8_t response;
    uint8_t report_element_count;
    uint16_t report_element_len;
    /* Kept outside the context, so a structure copy shares this buffer instead of duplicating the
       report elements. */
    uint8_t *elements;
} map_bcn_report_ctx_t;

typedef struct map_btm_report_ctx {
    uint8_t neighbor_al_mac[6];
    uint16_t request_flags;
    uint8_t source_bssid[6];
    uint8_t sta_mac[6];
    uint8_t status;
    uint8_t trgt_bssid[6];
} map_btm_report_ctx_t;

typedef struct map_event_cb {
    void (*wifi_reload)(void);
    int (*remove_agent)(uint8_t *al_mac);
} map_event_cb_t;

typedef struct map_config {
    /* 1905_trace_module and 1905_trace_level: a leading digit is not a legal name. */
    uint32_t _1905_trace_module;
    uint32_t _1905_trace_level;
    uint8_t profile;
    uint8_t registrar;
    uint8_t multi_channel;
    uint8_t guest_network;
    uint8_t ts_policy;
    uint16_t prim_vlan_id;
    uint16_t sec_vlan_id;
    uint8_t ts_def_pcp;
    uint8_t itf_num;
    map_interface_t itf[MAP_MAX_INTERFACES];
    char backhaul_type[16];
    char brname[16];
    char apcli0_ssid[48];
    /* An SSID has at most 32 bytes, so 48 leaves room for the terminator. */
    char fh_ssid[MAP_MAX_RADIOS][48];
    char bh_ssid[MAP_MAX_RADIOS][48];
    char role[16];
    char sysmode[16];
    char devname[32];
    char manufacturer_name[32];
    char manufacturer_model[32];
    char webui_url[64];
    uint8_t sup_steer;
    uint8_t sup_usta_chan;
    uint8_t sup_usta_nonechan;
    /* No count accompanies this array or radio_caps, unlike itf with itf_num, so a scan is bounded
       by MAP_MAX_RADIOS. */
    map_radio_t radio[MAP_MAX_RADIOS];
    map_radio_caps_t radio_caps[MAP_MAX_RADIOS];
    /* A single slot: the record can describe one beacon report exchange at a time, with its time
       in bcn_req_time. */
    map_bcn_report_ctx_t map_bcn_report_ctx;
    map_req_time_t bcn_req_time;
    map_btm_report_ctx_t map_btm_report_ctx;
    map_req_time_t btm_req_time;
    map_event_cb_t event_cb;
} map_config_t;

/* One row of the uci block functions. */
typedef struct uci_block_row {
    const char *path;
    /* Longest text is 67 characters plus the terminator. */
    char value[68];
} uci_block_row_t;

ZQMAP_API extern map_config_t g_map_info;

ZQMAP_API int map_init(const char *role, map_event_cb_t *event_cb);
ZQMAP_API map_config_t *map_get_map_config(void);
ZQMAP_API uint8_t convert_radioband21905band(uint8_t band);
ZQMAP_API int convert_1905band2radioband(uint8_t bits);
ZQMAP_API void map_get_role(uint32_t *flags);

ZQMAP_API void map_config_load(map_config_t *record, const char *path);
ZQMAP_API void config_update(void);
ZQMAP_API void set_itf_channel(const char *prefix, uint8_t channel);
/* The width is 16 bits because a value such as 320 would not fit the uint8_t used for channels. */
ZQMAP_API void set_itf_bandwidth(const char *prefix, uint16_t bandwidth);
ZQMAP_API void set_itf_chanrespcode(const char *prefix, uint8_t code);
/* Rows are 16 bytes apart, the same stride as vap_name in map_radio_t; a table of 32-byte names
   would be read at wrong offsets. */
ZQMAP_API int map_config_name_in_list(const char *name, const char (*names)[16], int count);
ZQMAP_API int config_load_uci(const char *path, char *out, int size);
ZQMAP_API int config_stor_uci(const char *path, const char *value);
ZQMAP_API int uci_get_block(uci_block_row_t *rows, int count);
ZQMAP_API int uci_set_block(uci_block_row_t *rows, int count);
ZQMAP_API int uci_get_int(const char *path, int *out, int def);
ZQMAP_API int uci_get_string(const char *path, char *buffer, int size, const char *def);

ZQMAP_END_DECLS

#endif
