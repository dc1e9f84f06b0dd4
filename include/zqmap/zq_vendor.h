/* ZQ vendor TLV messages, their encryption, the vendor configuration store and the
 * time zone conversion the host may call. */
#ifndef ZQMAP_ZQ_VENDOR_H
#define ZQMAP_ZQ_VENDOR_H

#include <stdint.h>
#include "zqmap_api.h"
#include "i5_vendor_msg.h"

ZQMAP_BEGIN_DECLS

struct zqvdmp_ctx;
struct i5_timer;

#define ZQ_VENDOR_TLV_MAX_VALUE 4096
#define ZQ_VENDOR_TLV_HDR_LEN 8

#define ZQ_TYPE_CONF_SEARCH 1
#define ZQ_TYPE_CONF_REQUEST 2
#define ZQ_TYPE_CONF_RESPONSE 3
#define ZQ_TYPE_CONF_RENEW 4
#define ZQ_TYPE_REMOVE_DEV 5
#define ZQ_TYPE_VENDOR_ACK 11
#define ZQ_TYPE_REBOOT_DEV 13

/* A built record: its length (value length + 8) and where it lies. */
typedef struct zq_vendor_tlv_desc {
    uint16_t len;
    uint8_t *tlv;
} zq_vendor_tlv_desc_t;

/* The vendor configuration store: the text's length without a terminator, then the text. */
typedef struct emesh_zq_config {
    uint32_t length;
    char text[ZQ_VENDOR_TLV_MAX_VALUE];
} emesh_zq_config_t;

ZQMAP_API extern uint8_t multicast_mac[6];
/* The pending delayed factory reset; null when none is pending. */
ZQMAP_API extern struct i5_timer *zq_vendor_reset_timer;

/* Receive entry: 0 when the message's handler succeeded, else -1. */
ZQMAP_API int handleVendorSpecificMsg(i5_vendor_msg_t *msg);

/* Senders: 0 once handed to the host, else -1. */
ZQMAP_API int sendZQConfigSearchPacket(void);
ZQMAP_API int sendZQConfigRenewPacket(void);
ZQMAP_API int sendZQConfigRspPacket(struct zqvdmp_ctx *to);
ZQMAP_API int sendZQConfigReqPacket(struct zqvdmp_ctx *to);
ZQMAP_API int sendZQVendorAckPacket(struct zqvdmp_ctx *to);
ZQMAP_API int sendZQAPDevRemovePacket(struct zqvdmp_ctx *to);
ZQMAP_API int sendZQAPDevRebootPacket(struct zqvdmp_ctx *to);

/* The store. */
ZQMAP_API emesh_zq_config_t *emesh_get_l_ZQConfig(void);
ZQMAP_API int easymesh_getZqVendorConf(char *buf, int32_t size);
ZQMAP_API int easymesh_writeZQVendorConfig(void);
ZQMAP_API void easymesh_syncZQVendorConfig(uint16_t oid);
ZQMAP_API int easymesh_updateZQVendorConfig(const char *text);
ZQMAP_API int easymesh_getZqVendorDevInfo(char *buf, uint32_t size);
ZQMAP_API int easymesh_updateZqVendorDevInfo(const char *text, const uint8_t *al_mac);
ZQMAP_API int covertZqTlvToVendorMsg(uint8_t type, uint32_t flag, uint32_t len, const uint8_t *value,
                                     uint8_t *record, zq_vendor_tlv_desc_t *desc);

/* Signed minutes east of UTC of an offset text (+hh:mm / -hh:mm), or -32768. */
ZQMAP_API int local_timezone_to_value(const char *text);

ZQMAP_END_DECLS

#endif
