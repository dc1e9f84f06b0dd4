// Cipher suite 1 in force on a context with keys set by hand, so that the data path
// encrypts and decrypts without a key exchange.
#pragma once

#include <cstdlib>

#include "zqmap/zqvdmp.h"
#include "zqvdmp/zqvdmp_internal.h"
#include "zqvdmp/zqvdmp_suite1.h"

namespace zqtest {

// Own key 00..0F, peer key F0..FF; the context becomes READY. The context owns the state.
inline suite1_priv_t *suite1_with_fixed_keys(zqvdmp_ctx_t *ctx) {
    ctx->cipher_suite = zqvdmp_cipher_find(1);
    auto *priv = static_cast<suite1_priv_t *>(std::calloc(1, sizeof(suite1_priv_t)));
    for (int i = 0; i < 16; ++i) {
        priv->own.aes_key[i] = static_cast<uint8_t>(i);
        priv->peer.aes_key[i] = static_cast<uint8_t>(0xF0 + i);
    }
    priv->own.state = priv->peer.state = ZQVDMP_SUITE1_DONE;
    ctx->pCipherPriv = priv;
    ctx->state = ZQVDMP_STATE_READY;
    return priv;
}

}  // namespace zqtest
