/* Pre-config onboarding: the message header and its encryption, the exchange and its
 * status driver, the message bodies, and the RSA helpers it uses. */
#ifndef ZQMAP_MAP_PRECONFIG_H
#define ZQMAP_MAP_PRECONFIG_H

#include <stdint.h>
#include "zqmap_api.h"
#include "map_list.h"
#include "blanket.h"
#include "i5_vendor_msg.h"

ZQMAP_BEGIN_DECLS

#define ZQ_TYPE_PRE_NETWORKING 8

enum {
    PRECFG_MSG_APINFO = 1,
    PRECFG_MSG_APINFO_ACK = 2,
    PRECFG_MSG_RSAKEY = 3,
    PRECFG_MSG_RSAKEY_ACK = 4,
    PRECFG_MSG_BACKHAUL_REQ = 5,
    PRECFG_MSG_BACKHAUL_RSP = 6,
};

enum {
    MAP_PRE_CONFIG_STATUS_IDLE = 0,
    MAP_PRE_CONFIG_STATUS_WAIT_APINFO_ACK = 1,
    MAP_PRE_CONFIG_STATUS_WAIT_RSA_ACK = 2,
    MAP_PRE_CONFIG_STATUS_WAIT_BACKHAUL_RSP = 3,
};

/* The wire header: type and length big-endian, then the subtype. */
typedef struct zqvdmuhead {
    uint8_t type[4];
    uint8_t length[4]; /* bytes after this field: 1 + body */
    uint8_t subtype;
} zqvdmuhead;

#define ZQVDMUHEAD_LEN 9
#define ZQ_PRECFG_MSG_MAX 4096

/* A received message, parsed; content points into the decrypted buffer. */
typedef struct zqvdmu_msg {
    uint8_t al_mac[6];
    uint32_t type;
    uint8_t subtype;
    uint32_t content_len;
    uint8_t *content;
} zqvdmu_msg_t;

typedef struct zq_vendor_apinfo {
    char sn[64];
    uint8_t mac[6];
    char device_model[64];
    char device_id[64];
    char device_type[64];
} zq_vendor_apinfo_t;

typedef struct zq_vendor_pre_config_item {
    dlist_node list;
    uint8_t al_mac[6];
    char *pub_key;
    uint16_t pub_key_size;
    char *priv_key;
    uint16_t priv_key_size;
    dlist_head peer_list;
    int64_t advanced_ms; /* a peer: when it last moved the exchange forward */
} zq_vendor_pre_config_item_t;

/* Driver. */
ZQMAP_API int map_start_pre_config(void);
ZQMAP_API int map_stop_pre_config(void);
ZQMAP_API uint8_t map_pre_config_get_status(void);
ZQMAP_API void map_pre_config_update_status(uint8_t status, const char *ifname);

/* Context and peers. */
ZQMAP_API void zq_vendor_pre_config_init(void);
ZQMAP_API void zq_vendor_pre_config_deinit(void);
ZQMAP_API zq_vendor_pre_config_item_t *zq_vendor_pre_config_get_peer(void);
ZQMAP_API void zq_vendor_pre_config_clear_peer(void);

/* Receive entry, called by the host. */
ZQMAP_API void zq_vendor_pre_config_msg_recv(i5_vendor_msg_t *msg);

/* Senders: 0 when handed to the host. */
ZQMAP_API int zq_vendor_pre_config_apinfo_send(void);
ZQMAP_API int zq_vendor_pre_config_apinfo_ack_send(zq_vendor_pre_config_item_t *peer, const char *ifname);
ZQMAP_API int zq_vendor_pre_config_rsakey_send(zq_vendor_pre_config_item_t *peer, const char *ifname);
ZQMAP_API int zq_vendor_pre_config_rsakey_ack_send(zq_vendor_pre_config_item_t *peer, const char *ifname);
ZQMAP_API int zq_vendor_pre_config_backhaul_req_send(zq_vendor_pre_config_item_t *peer, const char *ifname);
ZQMAP_API int zq_vendor_pre_config_backhaul_rsp_send(zq_vendor_pre_config_item_t *peer, const char *ifname);

/* RSA helpers (PKCS#1 v1.5, RSA-1024 keys made here). The key object is an OpenSSL
 * EVP_PKEY; every helper that writes bytes is told how much room the output has. */
struct evp_pkey_st;
ZQMAP_API int em_RSA_key_generate(char **priv, char **pub);
ZQMAP_API int em_RSA_get_ne_from_public_key(const char *pub, char *n, uint32_t *n_size, char *e,
                                            uint32_t *e_size);
ZQMAP_API int em_RSA_create_public_key(const char *n, const char *e, char **pem);
ZQMAP_API struct evp_pkey_st *em_RSA_publicKey_create(const char *n, const char *e);
ZQMAP_API int em_RSA_public_encrypt(const uint8_t *in, uint32_t len, const char *pub, uint8_t *out,
                                    uint32_t outsize);
ZQMAP_API int em_RSA_private_decrypt(const uint8_t *in, uint32_t len, const char *priv, uint8_t *out,
                                     uint32_t outsize);
ZQMAP_API int em_RSA_public_encrypt_by_RSA(struct evp_pkey_st *key, const uint8_t *from, int flen, uint8_t *to,
                                           uint32_t tosize);
ZQMAP_API int em_RSA_public_decrypt_by_RSA(struct evp_pkey_st *key, const uint8_t *from, int flen, uint8_t *to,
                                           uint32_t tosize);
ZQMAP_API int em_RSA_public_decrypt(const uint8_t *in, uint32_t len, const char *pub, uint8_t *out,
                                    uint32_t outsize);
ZQMAP_API int em_RSA_private_encrypt(const uint8_t *in, uint32_t len, const char *priv, uint8_t *out,
                                     uint32_t outsize);

ZQMAP_END_DECLS

#endif
