// Cipher suite 1's private state per peer and its operations.
#pragma once

#include <cstdint>

#include "zqmap/zqvdmp.h"

enum : uint32_t {
    ZQVDMP_SUITE1_INIT = 1,
    ZQVDMP_SUITE1_WAIT_AES_KEY = 2,
    ZQVDMP_SUITE1_WAIT_AES_KEY_ACK = 3,
    ZQVDMP_SUITE1_WAIT_RSA_KEY = 4,
    ZQVDMP_SUITE1_DONE = 6,
};

struct suite1_side_t {
    zq_rsa_keys_t keys;
    uint8_t aes_key[16];
    uint32_t state;
};

// own: the module pair (not owned) and the key this side sent; peer: the peer's public
// key (owned) and the key received from it.
struct suite1_priv_t {
    suite1_side_t own;
    suite1_side_t peer;
    // This exchange's own key is made once: every AES push of it carries the same key.
    uint8_t own_key_made;
    // mid of the peer's RSA push last answered, or -1.
    int32_t answered_push_mid;
};

int zqvdmp_start_key_exchange(zqvdmp_ctx_t *ctx);
int zqvdmp_cipher_suite_1_deinit(zqvdmp_ctx_t *ctx);
int zqvdmp_process_cipher_suite_1(zqvdmp_ctx_t *ctx, uint8_t *data, uint16_t len);
int zqvdmp_process_aes_key_push_ack(zqvdmp_ctx_t *ctx);
int zqvdmp_aes_encrypt(zqvdmp_ctx_t *ctx, zqvdmp_pkt *pkt, zqvdmp_send_fn send);
int zqvdmp_aes_decrypt(zqvdmp_ctx_t *ctx, uint8_t *header, zqvdmp_recv_fn recv, const zqvdmp_cb_t *cb);
int zqvdmp_cipher_suite_1_dump(zqvdmp_ctx_t *ctx);
// AES-128-CBC without padding over whole blocks; 0, or -1.
int zqvdmp_aes128_cbc(int encrypt, const uint8_t key[16], const uint8_t iv[16], const uint8_t *in, int len,
                      uint8_t *out);
