/* Blanket operations: the module's door to the Wi-Fi platform. */
#ifndef ZQMAP_BLANKET_H
#define ZQMAP_BLANKET_H

#include <stdint.h>
#include "zqmap_api.h"
#include "map_list.h"

ZQMAP_BEGIN_DECLS

/* One BSS's settings; index in the 12-record array = 4 * kind + band. */
typedef struct blanket_bss_info {
    uint32_t enable;
    char ssid[65];
    uint16_t auth_type;
    uint16_t encrypt_type;
    char key[65];
    /* One bit each, so store 0 or 1: assigning 2 would keep only the low bit and read back as 0. */
    uint8_t prifle1_disallowed : 1;
    uint8_t prifle2_disallowed : 1;
    uint32_t valid;
} blanket_bss_info_t;

/* Three kinds of four bands: kind 2 with band 3 gives 4 * 2 + 3 = 11, the last index. */
#define BLANKET_BSS_NUM 12

/* Operating class table row; a table ends with op_class 0. */
typedef struct chan_rc_map {
    uint8_t op_class;
    uint8_t chan_num;
    uint8_t chan[59];
} chan_rc_map_t;

/* Declared without a length, so sizeof does not work on these tables in including files; walk the
   rows until op_class is 0. */
ZQMAP_API extern const chan_rc_map_t chan_rc_map_2g[];
ZQMAP_API extern const chan_rc_map_t chan_rc_map_5g[];

/* Leading chanspec of the host's interface information record. */
typedef struct blanket_chanspec {
    /* Not packed: with usual alignment a padding byte follows band, putting bandwidth at offset 2
       and channel at 4. Reordering or packing the fields would break reads from the host's record. */
    uint8_t band;
    uint16_t bandwidth;
    uint8_t channel;
} blanket_chanspec_t;

/* Counted in bytes from the start of the record. A six-byte address there covers bytes 73 to 78,
   so a buffer must hold at least 79 bytes before it is read. */
#define BLANKET_ITF_INFO_BSSID_OFFSET 73

typedef struct blanket_ipv4_info {
    uint8_t type;
    uint32_t address;
    uint32_t gateway;
} blanket_ipv4_info_t;

/* Steering request records built by the "clisend" method. */
typedef struct map_steer_sta {
    /* The node is embedded in the record, so a record can sit on one list at a time and must be
       unlinked before it is freed. */
    dlist_node link;
    uint8_t sta_mac[6];
} map_steer_sta_t;

typedef struct map_steer_target {
    dlist_node link;
    uint8_t bssid[6];
    uint8_t target_op_class;
    uint8_t target_channel;
} map_steer_target_t;

/* The in-memory form, not the packed one: the fields ahead of the lists already take 24 bytes, so
   it cannot be copied out as the 22-byte record. sta_list links map_steer_sta_t records and
   target_list links map_steer_target_t records. */
typedef struct map_steer_req {
    uint32_t reserved0;
    uint8_t neighbor_al_mac[6];
    uint8_t source_bssid[6];
    uint16_t request_flags;
    uint16_t opportunity_window;
    uint16_t disassoc_timer;
    uint16_t reserved1;
    dlist_head sta_list;
    dlist_head target_list;
} map_steer_req_t;

/* The 22-byte packed record handed to the platform. */
#define BLANKET_BTM_REQ_LEN 22
#define BLANKET_BCN_REQ_LEN 72
#define BLANKET_CHAN_INFO_LEN 130

/* The untyped arguments carry neither type nor size, so the compiler cannot catch a wrong or short
   buffer in this group. */
ZQMAP_API int blanket_get_rssi(const char *ifname, void *arg1, void *arg2);
ZQMAP_API int blanket_get_sta_info(const char *ifname, void *arg1, void *arg2);
ZQMAP_API int blanket_get_rate(const char *ifname, void *arg1);
ZQMAP_API int blanket_get_chanim_stats(const char *ifname, void *arg1, void *arg2, void *arg3);
ZQMAP_API int blanket_get_link_available(const char *ifname, void *arg1);
ZQMAP_API int blanket_get_channel_utilization(const char *ifname, void *arg1);
ZQMAP_API int blanket_get_if_stat(const char *ifname, void *arg1);
ZQMAP_API int blanket_ioctl_get_ssid(const char *ifname, char *buffer, int size);

ZQMAP_API int blanket_set_tx_power(const char *ifname, uint32_t power);
ZQMAP_API int blanket_kickout_sta(const char *ifname, const uint8_t *sta_mac);
ZQMAP_API int blanket_set_backhaul_sta(uint8_t a, uint8_t b);
ZQMAP_API int blanket_set_backhaul_ap(uint8_t a, uint8_t b);
ZQMAP_API int blanket_get_backhaul_sta_link(const char *ifname);

ZQMAP_API int blanket_string2band_type(const char *band);
/* The result has no row count; as with the tables above, op_class 0 marks the end. */
ZQMAP_API const chan_rc_map_t *blanket_get_rc_map(int band);
ZQMAP_API int blanket_get_channel(const char *ifname);
ZQMAP_API int blanket_get_bandwidth(const char *ifname);
ZQMAP_API int blanket_get_tx_power(const char *ifname);
ZQMAP_API int blanket_get_ssid(const char *ifname, char *buffer, int size);
ZQMAP_API int blanket_get_bssid(const char *ifname, uint8_t *mac);
ZQMAP_API int blanket_ioctl_get_bssid(const char *ifname, uint8_t *mac);
/* Noise levels in dBm are normally negative, so the value travels through the pointer, where it
   cannot be confused with a return status. */
ZQMAP_API int blanket_get_noise(const char *ifname, int *noise);
ZQMAP_API int blanket_ioctl_get_sta_list(const char *ifname, void *buffer, int max);
ZQMAP_API int blanket_get_client_info(const char *ifname, void *buffer, int max);
ZQMAP_API int blanket_get_interface_info(const char *ifname, void *info);
ZQMAP_API int blanket_set_channel(void *records);
ZQMAP_API int blanket_send_rrm_beacon_req(const char *ifname, const void *request);
/* Takes a single station and a single target beside the request, although the request's own lists
   can hold several of each; the caller chooses which pair to pass. */
ZQMAP_API int blanket_send_btm_req(const char *ifname, const map_steer_req_t *request,
                                   const map_steer_sta_t *sta, const map_steer_target_t *target);
ZQMAP_API int blanket_ioctl_get_iface_mac(const char *ifname, uint8_t *mac);
ZQMAP_API int blanket_get_bridge_mac(const char *brname, uint8_t *mac);
ZQMAP_API int blanket_get_ipv4_info(blanket_ipv4_info_t *out);
ZQMAP_API int blanket_get_vlan_id(void);
/* This and the next function begin with blank_, not blanket_, so a search for the usual prefix
   misses them. */
ZQMAP_API int blank_wifi_restart(void);
ZQMAP_API int blank_agent_restart(void);
ZQMAP_API void blanket_init(void);

ZQMAP_END_DECLS

#endif
