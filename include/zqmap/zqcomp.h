/* Component synchronisation over the vendor transport: the component table, the message
 * layer, negotiation of component lists, the update list, the dumps into a ubus reply, and
 * the LED, time, firmware, removal, reset and reboot components with their LuCI calls. */
#ifndef ZQMAP_ZQCOMP_H
#define ZQMAP_ZQCOMP_H

#include <stdint.h>
#include "zqmap_api.h"
#include "map_list.h"

ZQMAP_BEGIN_DECLS

struct i5_dm_device;
struct i5_timer;
struct json_object;
/* The ubus reply buffer (libubox) a dump adds its attributes to. */
struct blob_buf;

#define ZQCOMP_TYPE_COMP 0x0000
#define ZQCOMP_TYPE_LED 0x0010
#define ZQCOMP_TYPE_FIRMWARE 0x0011
#define ZQCOMP_TYPE_TIME 0x0012
#define ZQCOMP_TYPE_MESH 0x0013
#define ZQCOMP_TYPE_SYSTEM 0x0014

#define ZQCOMP_HDR_LEN 6
#define ZQCOMP_NO_RSP 0xff
#define ZQCOMP_ERROR_CODE 10086
#define ZQCOMP_MAX_VERS 10
#define ZQCOMP_MAX_OPS 10
#define ZQCOMP_UPDATE_MAX 10
#define ZQCOMP_SEND_LIFE 30
#define ZQCOMP_DELAY_MS 3000

/* Lookup result codes; they double as the "code" of error replies. */
#define ZQCOMP_LOOKUP_OK 0
#define ZQCOMP_LOOKUP_NO_TYPE 2
#define ZQCOMP_LOOKUP_NO_OPCODE 3
#define ZQCOMP_LOOKUP_NO_VERSION 4

/* The 6-byte message header, in host order here; on the wire every field is big-endian. */
typedef struct zqcomp_hdr {
    uint16_t type;
    uint8_t version;
    uint8_t opcode;
    uint16_t datalen;
} zqcomp_hdr_t;

/* Per-message context: one received message or one request. */
typedef struct zqcomp_ctx {
    uint8_t *peer;
    uint8_t *recv_buf;  /* body text after the header; null for a request being made */
    uint16_t recv_len;  /* bytes received after the header */
    uint8_t *send_buf;  /* header room, body text, NUL */
    uint16_t send_len;
    uint16_t code;
    uint16_t body_len;  /* body bytes that really arrived: min(datalen, recv_len) */
} zqcomp_ctx_t;

typedef int (*zqcomp_op_fn)(zqcomp_ctx_t *ctx);

typedef struct zqcomp_op {
    uint8_t opcode;
    uint8_t rsp_opcode; /* ZQCOMP_NO_RSP: not answered */
    uint8_t no_rsp;
    zqcomp_op_fn make;
    zqcomp_op_fn handle;
} zqcomp_op_t;

typedef struct zqcomp_ver {
    uint8_t version;
    uint8_t supported;
    uint16_t op_count;
    zqcomp_op_t *ops;
} zqcomp_ver_t;

typedef struct zqcomp_comp {
    dlist_node node;
    uint16_t type;
    uint16_t supported;
    uint16_t ver_count;
    zqcomp_ver_t *vers;
} zqcomp_comp_t;

/* One negotiated type of a peer, an item of the host list in the peer's context. */
typedef struct zqcomp_nego {
    void *ll_next;
    void *ll_owner;
    uint16_t type;
    uint8_t version;
} zqcomp_nego_t;

typedef struct zqcomp_update {
    dlist_node node;
    uint16_t type;
    struct i5_timer *timer;
} zqcomp_update_t;

ZQMAP_API extern dlist_head comp_list;
ZQMAP_API extern dlist_head update_comp_list;
ZQMAP_API extern struct i5_timer *reset_timer;
ZQMAP_API extern struct i5_timer *reboot_timer;

/* ---- table and message layer: 1 for success, 0 for failure unless stated ---- */
ZQMAP_API void zqcomp_init(void);
ZQMAP_API int zqcomp_complist_add(dlist_head *list, zqcomp_comp_t *comp);
ZQMAP_API zqcomp_comp_t *zqcomp_comp_find(uint16_t type);
ZQMAP_API zqcomp_ver_t *zqcomp_ver_find(zqcomp_comp_t *comp, uint8_t version);
ZQMAP_API zqcomp_op_t *zqcomp_op_find(zqcomp_ver_t *ver, uint8_t opcode);
/* A lookup code (0, 2, 3, 4); *row is set only when found and asked for. */
ZQMAP_API int zqcomp_op_lookup(uint16_t type, uint8_t version, uint8_t opcode, zqcomp_op_t **row);
/* The transport's data handler and the response handler of every send. */
ZQMAP_API int zqcomp_recv_cb(uint8_t *al_mac, uint8_t sub_type, uint8_t *payload, uint16_t len, int timeout,
                             int is_req, void *arg);
/* Dispatches one message that came as a request; len counts the bytes after the header. */
ZQMAP_API int zqcomp_recv(uint8_t *al_mac, uint8_t *msg, uint16_t len);
ZQMAP_API int zqcomp_make_error_rsp(zqcomp_ctx_t *ctx, uint8_t *msg, zqcomp_hdr_t *hdr);
ZQMAP_API int zqcomp_req_send(uint8_t *al_mac, uint16_t type, uint8_t opcode);
ZQMAP_API int zqcomp_send_type_req_to_dev(const char *name, uint8_t *al_mac);
ZQMAP_API int zqcomp_send_type_req_to_all(const char *name);
ZQMAP_API int zqcomp_send(uint8_t *al_mac, uint8_t *buf, uint16_t len, int is_req);
ZQMAP_API int zqcomp_send_json(zqcomp_ctx_t *ctx, struct json_object *obj);
ZQMAP_API int zqcomp_send_rsp_json(zqcomp_ctx_t *ctx, struct json_object *data);
ZQMAP_API int zqcomp_parse_json(zqcomp_ctx_t *ctx, struct json_object **data);
ZQMAP_API int zq_json_get_int(struct json_object *obj, const char *key, int32_t *out);
ZQMAP_API int zq_json_get_bool(struct json_object *obj, const char *key, uint8_t *out);
ZQMAP_API int zq_json_get_string(struct json_object *obj, const char *key, char *out, int size);
ZQMAP_API void zqcomp_pkt_print(int direction, const uint8_t *al_mac, const uint8_t *msg);

/* ---- negotiation ---- */
ZQMAP_API int zqcomp_comp_synced_get(const uint8_t *al_mac);
ZQMAP_API int zqcomp_comp_synced_set(const uint8_t *al_mac, uint8_t value);
ZQMAP_API zqcomp_nego_t *zqcomp_nego_complist_find(const uint8_t *al_mac, uint16_t type);
ZQMAP_API void zqcomp_nego_complist_add(const uint8_t *al_mac, uint16_t type, uint8_t version);
ZQMAP_API void zqcomp_nego_complist_free(uint8_t *al_mac);
/* Host entries: "COMP_SYNC" at once, or after 2000 ms (kind 1) / 4000 ms (other kinds). */
ZQMAP_API int zqcomp_init_send_comp_sync(struct i5_dm_device *dev);
ZQMAP_API void zqcomp_comp_sync_timer_add(struct i5_dm_device *dev, int kind);

/* ---- update list and dumps ---- */
ZQMAP_API int zqcomp_update_list_ubus_add(const char *name);
ZQMAP_API int zqcomp_update_list_add(uint16_t type);
ZQMAP_API void zqcomp_update_list_clean(void);
ZQMAP_API void zqcomp_self_complist_ubus_dump(struct blob_buf *buf);
ZQMAP_API void zqcomp_dev_nego_complist_ubus_dump(struct blob_buf *buf, const uint8_t *al_mac);
ZQMAP_API void zqcomp_all_nego_complist_ubus_dump(struct blob_buf *buf);
/* out: 18 bytes; returns out, or null. */
ZQMAP_API char *zqcomp_mac_to_str(const uint8_t *al_mac, char *out);

/* ---- records exchanged with the LuCI controller ---- */
typedef struct zq_vendor_comp_led_info {
    uint8_t enable;
    uint8_t nightEnable;
    int32_t startHour;
    int32_t startMin;
    int32_t endHour;
    int32_t endMin;
} zq_vendor_comp_led_info_t;

typedef struct zq_vendor_comp_time_info {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    uint8_t sntpcSuccess;
} zq_vendor_comp_time_info_t;

typedef struct zq_vendor_comp_sntpc_cfg_info {
    uint8_t is24Hour;
    int32_t type;
    char ntpServer1[64];
    char ntpServer2[64];
    uint8_t dstEnable;
    int32_t startMonth;
    int32_t startNumWeek;
    int32_t startWeekDay;
    int32_t startHour;
    int32_t endMonth;
    int32_t endNumWeek;
    int32_t endWeekDay;
    int32_t endHour;
    int32_t timeZone;
    int32_t zoneId;
} zq_vendor_comp_sntpc_cfg_info_t;

typedef struct zq_vendor_comp_firmware_info {
    char mac[18];
    char name[33];
    char version[65];
    char currentVersion[65];
    char releaseNote[2049];
    uint8_t needToUpgrade;
    int32_t upgradeLevel;
} zq_vendor_comp_firmware_info_t;

typedef struct zq_vendor_comp_upgrade_status {
    char mac[18];
    char status[17];
    int32_t process;
    int32_t upgradeTime;
    int32_t rebootTime;
} zq_vendor_comp_upgrade_status_t;

/* LuCI calls: 1 when the call succeeded, else 0. */
ZQMAP_API int zq_vendor_comp_led_info_lua_get(zq_vendor_comp_led_info_t *info);
ZQMAP_API int zq_vendor_comp_led_info_lua_set(zq_vendor_comp_led_info_t *info);
ZQMAP_API int zq_vendor_comp_time_info_lua_get(zq_vendor_comp_time_info_t *info);
ZQMAP_API int zq_vendor_comp_time_info_lua_set(zq_vendor_comp_time_info_t *info);
ZQMAP_API int zq_vendor_comp_sntpc_cfg_info_lua_get(zq_vendor_comp_sntpc_cfg_info_t *info);
ZQMAP_API int zq_vendor_comp_sntpc_cfg_info_lua_set(zq_vendor_comp_sntpc_cfg_info_t *info);
ZQMAP_API int zq_vendor_comp_firmware_info_lua_get(zq_vendor_comp_firmware_info_t *info);
ZQMAP_API int zq_vendor_comp_firmware_info_lua_record(zq_vendor_comp_firmware_info_t *info);
ZQMAP_API int zq_vendor_comp_firmware_upgrade_lua_set(void);
ZQMAP_API int zq_vendor_comp_upgrade_status_lua_get(zq_vendor_comp_upgrade_status_t *info);
ZQMAP_API int zq_vendor_comp_upgrade_status_lua_record(zq_vendor_comp_upgrade_status_t *info);
ZQMAP_API int zq_vendor_comp_factory_reset(void);
ZQMAP_API int zq_vendor_comp_reboot(void);

ZQMAP_END_DECLS

#endif
