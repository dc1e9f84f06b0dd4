/* Station events of the Wi-Fi platform: the association request cache, the client
 * capability store, associations, beacon reports and BTM responses, the driver socket. */
#ifndef ZQMAP_MAP_STA_H
#define ZQMAP_MAP_STA_H

#include <stdint.h>
#include "zqmap_api.h"

ZQMAP_BEGIN_DECLS

/* At most this many cached association requests. */
#define MAP_ASSO_REQ_MAX 64
/* Longest request body the client capability store keeps; readers use a buffer this big. */
#define MAP_CLIENT_CAP_DATA_MAX 2048
/* At most this many records in the store. */
#define MAP_CLIENT_CAP_RECORD_MAX 256

/* A cached association request; an item of the host's list (its first two words). */
typedef struct map_asso_req {
    void *ll_next;
    void *ll_owner;
    uint8_t *frame;          /* the module's copy of the request body */
    uint32_t frame_len;
    uint8_t sta_mac[6];
    uint8_t bssid[6];
    uint8_t btm_capable;     /* BSS Transition bit of Extended Capabilities */
} map_asso_req_t;

/* The cache: a host list head (first word: first entry) and the entry count. */
typedef struct map_asso_req_list {
    void *ll_next;
    void *ll_owner;
    uint8_t count;
} map_asso_req_list_t;

ZQMAP_API extern map_asso_req_list_t g_mapclientinfo;

/* One record of the store: a writer's body, or a lookup's buffer (MAP_CLIENT_CAP_DATA_MAX
 * bytes), with the key pair. */
typedef struct map_client_cap {
    uint8_t *data;
    uint32_t data_len;
    uint8_t sta_mac[6];
    uint8_t bssid[6];
} map_client_cap_t;

ZQMAP_API void map_wlanif_assoc_req_handle(const uint8_t *bssid, const uint8_t *sta_mac,
                                           const uint8_t *body, uint32_t len);
/* The host's result, or -1 when refused or when no request of the station is cached. */
ZQMAP_API int wireless_client_associate(const uint8_t *sta_mac, const uint8_t *bssid);
ZQMAP_API int wireless_client_disassociate(const uint8_t *sta_mac, const uint8_t *bssid);
/* Copies the data of the record (sta_mac, bssid) into rec->data and sets rec->data_len;
 * rec stays untouched when no record matches. 0, or -1 for absent arguments. */
ZQMAP_API int map_find_client_cap_database(map_client_cap_t *rec);
ZQMAP_API void map_asso_req_list_free(void);

/* The host's report sender's result; -1 when the answer is refused. */
ZQMAP_API int map_wlanif_beacon_report_handle(const uint8_t *sta_mac, const uint8_t *buf,
                                              uint32_t len);
ZQMAP_API int map_wlanif_btm_response_handle(const uint8_t *sta_mac, const uint8_t *body,
                                             uint32_t len);

/* Opens, registers and binds the driver event socket; 0, or negative on failure. */
ZQMAP_API int map_netlink_init(void);

ZQMAP_END_DECLS

#endif
