/* The per-peer vendor transport: peer contexts, sending, receiving, cipher suites and
 * the RSA key helpers that cipher suite 1 uses. */
#ifndef ZQMAP_ZQVDMP_H
#define ZQMAP_ZQVDMP_H

#include <stdint.h>
#include "zqmap_api.h"
#include "map_list.h"
#include "i5_vendor_msg.h"

ZQMAP_BEGIN_DECLS

#define ZQVDMP_PROTOCOL 0x80
#define ZQVDMP_HDR_LEN 8

#define ZQVDMP_TYPE_CTRL 0
#define ZQVDMP_TYPE_DATA 1

#define ZQVDMP_CTRL_ACK 0
#define ZQVDMP_CTRL_RST 1
#define ZQVDMP_CTRL_CIPHER_NEGO 2
#define ZQVDMP_CTRL_CIPHER_KEY_EXCHANGE 3

#define ZQVDMP_STATE_IDLE 0
#define ZQVDMP_STATE_INIT 1
#define ZQVDMP_STATE_CIPHER_NEGO 2
#define ZQVDMP_STATE_CIPHER_KEY_EXCHANGE 3
#define ZQVDMP_STATE_READY 4

/* Largest payload zqvdmp_send takes: 16 bytes of IV plus the padded payload must fit
 * the 16-bit length field. */
#define ZQVDMP_MAX_PLAIN_LEN 65504

struct i5_dm_device;
struct i5_timer;
struct zqvdmp_cipher_suite;
struct zqvdmp_pkt;
struct zqvdmp_ctx;

/* Upper-layer handler: 1 means handled. */
typedef int (*zqvdmp_handler_fn)(uint8_t *al_mac, uint8_t sub_type, uint8_t *payload,
                                 uint16_t len, int timeout, int is_req, void *arg);

/* A handler with its argument. */
typedef struct zqvdmp_cb {
    zqvdmp_handler_fn fn;
    void *arg;
} zqvdmp_cb_t;

/* Head of a host list (first item, owner). */
typedef struct zqvdmp_host_list {
    void *ll_next;
    void *ll_owner;
} zqvdmp_host_list_t;

/* Data request ids a context remembers per session. */
#define ZQVDMP_HANDLED_REQS 16

typedef struct zqvdmp_ctx {
    struct i5_dm_device *host_dev;
    uint32_t mid;                /* low 16 bits: the last request's mid */
    uint32_t last_req_mid;       /* mid of the last request received */
    uint8_t flags;               /* bit 0: a response went out while a request was handled */
    uint8_t state;               /* ZQVDMP_STATE_* */
    uint8_t comp_synced;
    zqvdmp_host_list_t nego_comp_list;
    struct i5_timer *sync_timer;
    dlist_head wait_cache;
    dlist_head send_queue;
    uint16_t nego_countdown;
    struct zqvdmp_cipher_suite *cipher_suite;
    void *pCipherPriv;
    zqvdmp_cb_t data_handler;
    /* mids of the last ZQVDMP_HANDLED_REQS data requests whose handler ran in this session
     * (a ring; count, next slot): a repeat, or a replay of an older one, is answered again
     * without running the handler a second time */
    uint16_t handled_req_mids[ZQVDMP_HANDLED_REQS];
    uint8_t handled_req_count;
    uint8_t handled_req_next;
    /* set when the context became ready inside a receive: held data goes out once the
     * packet that completed the key exchange has been answered */
    uint8_t flush_on_ready;
    /* set once a send to this peer was refused for its share of the pool (logged once) */
    uint8_t share_refused;
    /* mid of the last cipher negotiation response accepted, or -1: the responder's repeat
     * of it is acknowledged again instead of reset */
    int32_t handled_nego_rsp_mid;
    /* mid of the negotiation request this side answered to start the running exchange,
     * or -1: another request from the peer during the key exchange starts afresh */
    int32_t answered_nego_mid;
} zqvdmp_ctx_t;

/* Send function handed to a suite's encryption: peer AL MAC and the header to send. */
typedef int (*zqvdmp_send_fn)(uint8_t *al_mac, uint8_t *header);
/* Receive function handed to a suite's decryption. */
typedef int (*zqvdmp_recv_fn)(zqvdmp_ctx_t *ctx, uint8_t *header, const zqvdmp_cb_t *cb);

/* The seven operations of a cipher suite; each returns 1 for success. */
typedef struct zqvdmp_cipher_ops {
    int (*start)(zqvdmp_ctx_t *ctx);
    int (*deinit)(zqvdmp_ctx_t *ctx);
    int (*process)(zqvdmp_ctx_t *ctx, uint8_t *data, uint16_t len);
    int (*ack)(zqvdmp_ctx_t *ctx);
    int (*encrypt)(zqvdmp_ctx_t *ctx, struct zqvdmp_pkt *pkt, zqvdmp_send_fn send);
    int (*decrypt)(zqvdmp_ctx_t *ctx, uint8_t *header, zqvdmp_recv_fn recv, const zqvdmp_cb_t *cb);
    int (*dump)(zqvdmp_ctx_t *ctx);
} zqvdmp_cipher_ops_t;

ZQMAP_API zqvdmp_ctx_t *zqvdmp_find_ctx_by_mac(const uint8_t *al_mac);
ZQMAP_API uint8_t *zqvdmp_send_buf_alloc(uint32_t len, uint8_t **header);
ZQMAP_API uint8_t *cmdu_tlv_next(uint8_t *tlv);
ZQMAP_API uint8_t *cmdu_tlv_find_without_eom(uint8_t *buffer, uint16_t len, uint8_t type);

/* 1 when queued, 0 when refused. */
ZQMAP_API int zqvdmp_send(uint8_t *al_mac, uint8_t sub_type, uint8_t *data, uint16_t len, int life,
                          int is_req, zqvdmp_handler_fn handler, void *arg);
ZQMAP_API void zq_process_vendor_specific_msg(i5_vendor_msg_t *msg);

ZQMAP_API int zqvdmp_reg_cipher(uint32_t id, const zqvdmp_cipher_ops_t *ops);

/* Use of the packet pool since the engine started: records in use now and at the most,
 * the allocations refused because none was free, and the received requests held until
 * the pool had room to answer them (in all, and waiting now). */
typedef struct zqvdmp_pool_stats {
    uint32_t size;
    uint32_t in_use;
    uint32_t peak;
    uint32_t refused;
    uint32_t held;
    uint32_t holding;
} zqvdmp_pool_stats_t;
ZQMAP_API void zqvdmp_pool_stats_get(zqvdmp_pool_stats_t *out);
ZQMAP_API int zqvdmp_set_cipher(uint32_t id);
ZQMAP_API void zqvdmp_reset_cipher(zqvdmp_ctx_t *ctx);
ZQMAP_API int zqvdmp_send_cipher_key_exchange(zqvdmp_ctx_t *ctx, uint8_t *data, uint16_t len, int life,
                                              int is_req);

/* ---- RSA key helpers: 0 on success, -1 on failure ---- */
typedef struct zq_rsa_key_bin {
    uint32_t len;
    uint8_t *data;
} zq_rsa_key_bin_t;

typedef struct zq_rsa_keys {
    zq_rsa_key_bin_t n;
    zq_rsa_key_bin_t e;
    zq_rsa_key_bin_t d;
} zq_rsa_keys_t;

ZQMAP_API void zq_rsa_key_bin_free(zq_rsa_key_bin_t *bin);
ZQMAP_API int zq_rsa_key_bin_new(const uint8_t *src, uint32_t size, zq_rsa_key_bin_t *bin);
ZQMAP_API int zq_rsa_key_bin_to_str(const zq_rsa_key_bin_t *bin, char *out, int size);
ZQMAP_API int zq_rsa_key_str_to_bin(const char *text, zq_rsa_key_bin_t *bin);
ZQMAP_API void zq_rsa_free_keys(zq_rsa_keys_t *keys);
ZQMAP_API int zq_rsa_set_str_keys(zq_rsa_keys_t *keys, const char *n, const char *e, const char *d);
ZQMAP_API int zq_rsa_set_bin_keys(zq_rsa_keys_t *keys, const zq_rsa_key_bin_t *n, const zq_rsa_key_bin_t *e,
                                  const zq_rsa_key_bin_t *d);
ZQMAP_API int zq_rsa_gen_keys(zq_rsa_keys_t *keys, int bits);
ZQMAP_API int zq_rsa_encrypt(const zq_rsa_keys_t *keys, const uint8_t *in, uint32_t inlen, uint8_t *out,
                             uint32_t outsize, uint32_t *outlen);
ZQMAP_API int zq_rsa_decrypt(const zq_rsa_keys_t *keys, const uint8_t *in, uint32_t inlen, uint8_t *out,
                             uint32_t outsize, uint32_t *outlen);

ZQMAP_END_DECLS

#endif
