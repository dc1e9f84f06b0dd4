// Cipher suite 1: RSA-1024 public key push, AES-128 key push sealed with it, and
// AES-128-CBC of data packets under a random IV.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/guard.h"
#include "zqmap/map_util.h"
#include "zqvdmp/zqvdmp_internal.h"
#include "zqvdmp/zqvdmp_suite1.h"

using namespace zqvdmp_hdr;

namespace {

// Agrees AES keys with a peer and encrypts data packets with them. Each side pushes its RSA public
// key, the other answers with its own AES key sealed under it, and the ACK of that answer ends the
// direction. own.state follows our push and peer.state our answer; when both are DONE the context
// is made ready. The engine reaches this code through the operations registered at init, and
// per-peer state hangs on pCipherPriv. This RSA pair must exist before any exchange starts and is
// shared by every context, so releasing a context must leave it alone.
zq_rsa_keys_t g_module_keys{};

// Null before an exchange has started and after deinit, so callers check the result.
suite1_priv_t *priv_of(zqvdmp_ctx_t *ctx) { return ctx ? static_cast<suite1_priv_t *>(ctx->pCipherPriv) : nullptr; }

// The key of a packet by its direction: requests travel under the requester's key.
const uint8_t *key_for(suite1_priv_t *priv, bool is_rsp, bool encrypting) {
    // We encrypt requests with our key and responses with the peer's; we decrypt requests with the
    // peer's and responses with ours. Both ends thus pick the same key for the same packet.
    const bool own = encrypting ? !is_rsp : is_rsp;
    return own ? priv->own.aes_key : priv->peer.aes_key;
}

// A key exchange still running whose first direction just completed gets the countdown
// again, long enough for the other direction's pending packet to reach its resend at
// tick 19: under loss the earlier resends may all be lost.
constexpr uint16_t kRearm = 20;
void rearm_countdown(zqvdmp_ctx_t *ctx) {
    if (!zqvdmp_legacy() && ctx->state == ZQVDMP_STATE_CIPHER_KEY_EXCHANGE) ctx->nego_countdown = kRearm;
}

int push_rsa_key(zqvdmp_ctx_t *ctx, suite1_priv_t *priv) {
    const zq_rsa_key_bin_t &e = priv->own.keys.e, &n = priv->own.keys.n;
    // One byte for the kind of message, then two TLVs of 3 + length bytes each. With a 3-byte
    // exponent and a 128-byte modulus that is 1 + 6 + 131 = 138 bytes: the modulus TLV starts at
    // offset 7 and its value at 10.
    zq::HeapBytes buf(7 + static_cast<size_t>(e.len) + n.len);
    if (!buf) {
        ZQV_LOG(1, "malloc fail.");
        return 0;
    }
    buf[0] = 0;
    buf[1] = 2;
    put_be16(&buf[2], static_cast<uint16_t>(e.len));
    if (e.len) std::memcpy(&buf[4], e.data, e.len);
    buf[4 + e.len] = 3;
    put_be16(&buf[5 + e.len], static_cast<uint16_t>(n.len));
    if (n.len) std::memcpy(&buf[7 + e.len], n.data, n.len);
    if (zqvdmp_send_cipher_key_exchange(ctx, buf.data(), static_cast<uint16_t>(buf.size()), 30, 1) == 1) {
        // A repeated push must not reopen a direction that already has its key, so DONE stays.
        if (priv->own.state != ZQVDMP_SUITE1_DONE) priv->own.state = ZQVDMP_SUITE1_WAIT_AES_KEY;
        return 1;
    }
    ZQV_LOG(1, "send rsa pub push fail.");
    return 0;
}

int zqvdmp_send_rsa_pub_push(zqvdmp_ctx_t *ctx) {
    suite1_priv_t *priv = priv_of(ctx);
    if (!priv) return 0;
    ZQV_LOG(3, "Send rsa pub push.");
    // Guards the first push only; later ones call push_rsa_key directly.
    if (priv->own.state != ZQVDMP_SUITE1_INIT) {
        ZQV_LOG(1, "Not in init state.");
        return 0;
    }
    return push_rsa_key(ctx, priv);
}

int zqvdmp_send_aes_key_push(zqvdmp_ctx_t *ctx) {
    suite1_priv_t *priv = priv_of(ctx);
    if (!priv) return 0;
    ZQV_LOG(3, "send aes key push.");
    // One key per exchange: a second push from the peer is answered with the same key, so it does
    // not matter which answer arrives. The mark is set only after random bytes were obtained, so a
    // failed attempt is tried again.
    if (zqvdmp_legacy() || !priv->own_key_made) {
        if (zq_random(priv->own.aes_key, 16) != 0) {
            ZQV_LOG(1, "no random bytes for the aes key.");
            return 0;
        }
        priv->own_key_made = 1;
    }
    // Type 1, big-endian length 16, then the key: 3 + 16 = 19 bytes.
    uint8_t tlv[19] = {1, 0, 16};
    std::memcpy(tlv + 3, priv->own.aes_key, 16);
    uint8_t sealed[128];
    uint32_t sealed_len = 0;
    const int rc = zq_rsa_encrypt(&priv->peer.keys, tlv, sizeof tlv, sealed, sizeof sealed, &sealed_len);
    // Wiped before the result is looked at, so that the failure path leaves no key on the stack
    // either.
    OPENSSL_cleanse(tlv, sizeof tlv);
    if (rc != 0) {
        ZQV_LOG(1, "encrypt aes key failed.");
        return 0;
    }
    zq::HeapBytes buf(1 + static_cast<size_t>(sealed_len));
    if (!buf) {
        ZQV_LOG(1, "malloc failed.");
        return 0;
    }
    buf[0] = 1;
    std::memcpy(&buf[1], sealed, sealed_len);
    const int sent = zqvdmp_send_cipher_key_exchange(ctx, buf.data(), static_cast<uint16_t>(buf.size()), 30, 0);
    // Changed only when the answer went out; otherwise the old state remains and a resent push can
    // be answered.
    if (sent == 1) priv->peer.state = ZQVDMP_SUITE1_WAIT_AES_KEY_ACK;
    return sent;
}

// A peer built to the same rules always pushes a 1024-bit modulus and the exponent
// 65537; anything else is refused before it reaches the RSA code.
bool acceptable_e(const uint8_t *v, uint16_t len) { return len == 3 && v[0] == 1 && v[1] == 0 && v[2] == 1; }
// The top bit must be set so that the modulus really has 1024 bits: a first byte of 0x7F would
// make it 1023.
bool acceptable_n(const uint8_t *v, uint16_t len) { return len == 128 && (v[0] & 0x80) != 0; }

int zqvdmp_process_rsa_pub_push(zqvdmp_ctx_t *ctx, uint8_t *data, uint16_t len) {
    suite1_priv_t *priv = priv_of(ctx);
    if (!priv || !data || !len) return 0;
    ZQV_LOG(4, "recv rsa pub push.");
    // A push with a new mid after ours was answered: the peer restarted its side of the
    // exchange (it recorded the cipher again) and waits for an answer in its new state.
    const bool restarted = !zqvdmp_legacy() && priv->peer.state != ZQVDMP_SUITE1_WAIT_RSA_KEY && priv->own_key_made &&
                           priv->answered_push_mid != static_cast<int32_t>(ctx->last_req_mid & 0xFFFF);
    // A repeat of a push already answered is reported as processed without a new answer.
    if (priv->peer.state != ZQVDMP_SUITE1_WAIT_RSA_KEY && !restarted) {
        ZQV_LOG(4, "Not in wait rsa key state.");
        return 1;
    }
    // Each part is found by its TLV type, so their order does not matter. The length stands at
    // offset 1 and the value at offset 3.
    uint8_t *te = cmdu_tlv_find_without_eom(data, len, 2);
    if (!te) {
        ZQV_LOG(1, "no tlv.");
        ZQV_LOG(1, "get rsa key e tlv failed.");
        return 0;
    }
    const uint16_t elen = get_be16(te + 1);
    if (elen > 128) {
        ZQV_LOG(1, "tlv->len = %d ", elen);
        ZQV_LOG(1, "get rsa key e tlv failed.");
        return 0;
    }
    if (!acceptable_e(te + 3, elen)) {
        ZQV_LOG(1, "get rsa key e tlv failed.");
        return 0;
    }
    uint8_t *tn = cmdu_tlv_find_without_eom(data, len, 3);
    if (!tn || get_be16(tn + 1) > 128 || !acceptable_n(tn + 3, get_be16(tn + 1))) {
        ZQV_LOG(1, "get rsa key n tlv failed.");
        return 0;
    }
    zq_rsa_key_bin_t e{}, n{};
    if (zq_rsa_key_bin_new(te + 3, elen, &e) != 0) {
        ZQV_LOG(1, "key bin new failed.");
        return 0;
    }
    if (zq_rsa_key_bin_new(tn + 3, get_be16(tn + 1), &n) != 0) {
        ZQV_LOG(1, "key bin new failed.");
        zq_rsa_key_bin_free(&e);
        return 0;
    }
    // On failure both numbers still belong to this function and are freed. On success they are
    // left alone, and deinit later releases peer.keys.
    if (zq_rsa_set_bin_keys(&priv->peer.keys, &n, &e, nullptr) != 0) {
        ZQV_LOG(1, "save rsa pub key failed.");
        zq_rsa_key_bin_free(&e);
        zq_rsa_key_bin_free(&n);
        return 0;
    }
    ZQV_LOG(3, "Save rsa pub key successed.");
    // Sending the answer sets the state back to waiting for an ACK. If our direction was finished
    // before the peer restarted, DONE is restored below, so that a lost ACK does not undo it.
    const uint32_t before = priv->peer.state;
    const int rc = zqvdmp_send_aes_key_push(ctx);
    // Noted only after a successful send: a push whose answer failed must not be taken for an
    // answered one.
    if (rc == 1) priv->answered_push_mid = static_cast<int32_t>(ctx->last_req_mid & 0xFFFF);
    if (restarted && before == ZQVDMP_SUITE1_DONE) priv->peer.state = ZQVDMP_SUITE1_DONE;
    return rc;
}

// Called whenever a direction completes. The two may finish in either order, and the later one
// makes the context ready.
void zqvdmp_process_key_exchange_result(zqvdmp_ctx_t *ctx) {
    suite1_priv_t *priv = priv_of(ctx);
    if (priv && priv->own.state == ZQVDMP_SUITE1_DONE && priv->peer.state == ZQVDMP_SUITE1_DONE) {
        ZQV_LOG(3, "Cipher key exchange finish!");
        zqvdmp_became_ready(ctx);
    }
}

int zqvdmp_process_aes_key_push(zqvdmp_ctx_t *ctx, uint8_t *data, uint16_t len) {
    suite1_priv_t *priv = priv_of(ctx);
    if (!priv || !data || !len) return 0;
    ZQV_LOG(3, "recv aes key push.");
    // An answer to another of our pushes after the first was taken: a peer that restarted
    // its side made a new key and sends with it, so the newest answer wins.
    const bool renewal = !zqvdmp_legacy() && priv->own.state == ZQVDMP_SUITE1_DONE && g_zqvdmp_handling != nullptr;
    // A repeated answer that is not a renewal counts as processed and leaves the key in use
    // untouched.
    if (priv->own.state != ZQVDMP_SUITE1_WAIT_AES_KEY && !renewal) {
        ZQV_LOG(4, "not in wait aes key state.");
        return 1;
    }
    uint8_t plain[128] = {};
    uint32_t plain_len = 0;
    int rc = 0;
    if (zq_rsa_decrypt(&priv->own.keys, data, len, plain, sizeof plain, &plain_len) != 0) {
        ZQV_LOG(1, "decrypt aes key fail.");
    } else if (uint8_t *t = cmdu_tlv_find_without_eom(plain, static_cast<uint16_t>(plain_len), 1); !t) {
        ZQV_LOG(1, "get ase key tlv fail.");
    } else if (get_be16(t + 1) != 16) {
        ZQV_LOG(1, "invalid aes key len.");
    } else {
        // own.state follows our push, but the key it brings is the peer's and so is stored on the
        // peer side. It is in place before the state becomes DONE, because readiness may let data
        // out that needs it.
        std::memcpy(priv->peer.aes_key, t + 3, 16);
        // A renewal only replaces the key: the direction is already done, and the context must not
        // be made ready twice.
        if (!renewal) {
            priv->own.state = ZQVDMP_SUITE1_DONE;
            zqvdmp_process_key_exchange_result(ctx);
            // Runs after the result check, so it acts only if the other direction still keeps the
            // exchange open.
            rearm_countdown(ctx);
        }
        rc = 1;
    }
    // Every path after the decryption passes here, so the key is wiped on failures too.
    OPENSSL_cleanse(plain, sizeof plain);
    return rc;
}

// The cipher is fetched once and one context serves every packet (the engine runs on one
// thread): each packet only sets its key and IV. Both live for the process; the schedule
// left in the context is of a key the peer's record holds anyway.
// Initial vectors come from the same secure source in blocks: one system call serves many
// packets instead of one each. Bytes are wiped as they are handed out.
int iv_bytes(uint8_t *out, int n) {
    // 512 bytes serve 32 vectors of 16 bytes. The unused bytes are the last left ones: after the
    // first vector left is 496 and the next starts at offset 16.
    static uint8_t pool[512];
    static int left = 0;
    if (n > static_cast<int>(sizeof pool)) return zq_random(out, n);
    // A remainder too small for the request is dropped and the whole block refilled. If that
    // fails, left stays as it was and the next call tries again.
    if (left < n) {
        if (zq_random(pool, static_cast<int>(sizeof pool)) != 0) return -1;
        left = static_cast<int>(sizeof pool);
    }
    uint8_t *src = pool + sizeof pool - left;
    std::memcpy(out, src, static_cast<size_t>(n));
    OPENSSL_cleanse(src, static_cast<size_t>(n));
    left -= n;
    return 0;
}

int aes_cbc(bool enc, const uint8_t *key, const uint8_t *iv, const uint8_t *in, int len, uint8_t *out) {
    static EVP_CIPHER *cipher = nullptr;
    static EVP_CIPHER_CTX *c = nullptr;
    // Created on first use; if that fails the pointer stays null and the next packet tries again.
    if (!cipher) cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    if (!c) c = EVP_CIPHER_CTX_new();
    uint8_t iv_copy[16];
    std::memcpy(iv_copy, iv, 16);
    int n = 0;
    if (!cipher || !c || EVP_CipherInit_ex2(c, cipher, key, iv_copy, enc ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(c, 0) != 1)
        return -1;
    // With padding off and whole blocks as input, the update writes all the output, so no final
    // step follows. A length of 0 succeeds and writes nothing.
    if (len > 0 && EVP_CipherUpdate(c, out, &n, in, len) != 1) return -1;
    return 0;
}

}  // namespace

const zq_rsa_keys_t *zqvdmp_module_keys() { return &g_module_keys; }

void zqvdmp_suite1_peer_has_key(zqvdmp_ctx_t *ctx) {
    suite1_priv_t *priv = priv_of(ctx);
    // pCipherPriv is read as this suite's record, which holds only if suite 1 is the chosen one.
    if (!priv || !ctx->cipher_suite || ctx->cipher_suite->id != 1) return;
    // Our own direction must be done first: without the peer's key its requests could not be
    // decrypted.
    if (priv->own.state == ZQVDMP_SUITE1_DONE && priv->peer.state == ZQVDMP_SUITE1_WAIT_AES_KEY_ACK) {
        priv->peer.state = ZQVDMP_SUITE1_DONE;
        zqvdmp_process_key_exchange_result(ctx);
    }
}

int zqvdmp_aes128_cbc(int encrypt, const uint8_t key[16], const uint8_t iv[16], const uint8_t *in, int len,
                      uint8_t *out) {
    // The cipher runs without padding, so only whole blocks are accepted: 0 and 32 pass, 20 does
    // not.
    if (len < 0 || len % 16 != 0) return -1;
    return aes_cbc(encrypt != 0, key, iv, in, len, out);
}

int zqvdmp_start_key_exchange(zqvdmp_ctx_t *ctx) {
    // Recorded again while the exchange runs: it goes on, with one more push of our key
    // for a peer that restarted its side.
    if (suite1_priv_t *running = priv_of(ctx); running && !zqvdmp_legacy()) {
        // The result is ignored because a failed extra push does not end the exchange already
        // running.
        push_rsa_key(ctx, running);
        return 1;
    }
    auto *priv = static_cast<suite1_priv_t *>(std::calloc(1, sizeof(suite1_priv_t)));
    if (!priv) {
        ZQV_LOG(1, "malloc fail.");
        return 0;
    }
    // Copies the structure, not the key material behind it, so own.keys must not be freed with the
    // context.
    priv->own.keys = g_module_keys;
    priv->own.state = ZQVDMP_SUITE1_INIT;
    priv->peer.state = ZQVDMP_SUITE1_WAIT_RSA_KEY;
    // Mids run from 0 to 65535, so -1 matches none and no push counts as answered yet.
    priv->answered_push_mid = -1;
    // Must be set before the push, which finds its state through the context.
    ctx->pCipherPriv = priv;
    zqvdmp_send_rsa_pub_push(ctx);
    return 1;
}

int zqvdmp_cipher_suite_1_deinit(zqvdmp_ctx_t *ctx) {
    suite1_priv_t *priv = priv_of(ctx);
    if (!priv) return 0;
    priv->own.state = 0;
    priv->peer.state = 0;
    // Has to precede the wipe, which clears the pointers it needs. A second deinit finds a null
    // record and returns 0.
    zq_rsa_free_keys(&priv->peer.keys);
    OPENSSL_cleanse(priv, sizeof *priv);  // the AES keys; the module pair is only referenced
    std::free(priv);
    ctx->pCipherPriv = nullptr;
    return 1;
}

int zqvdmp_process_cipher_suite_1(zqvdmp_ctx_t *ctx, uint8_t *data, uint16_t len) {
    // An empty payload is accepted without effect, as is an unknown kind below.
    if (!data || !len) return 1;
    ZQV_LOG(3, "Start key interactive, keyExchangeSubType=%d.", data[0]);
    switch (data[0]) {
    case 0: return zqvdmp_process_rsa_pub_push(ctx, data + 1, static_cast<uint16_t>(len - 1));
    case 1: return zqvdmp_process_aes_key_push(ctx, data + 1, static_cast<uint16_t>(len - 1));
    default: return 1;
    }
}

int zqvdmp_process_aes_key_push_ack(zqvdmp_ctx_t *ctx) {
    suite1_priv_t *priv = priv_of(ctx);
    if (!priv) return 0;
    ZQV_LOG(3, "recv aes key ack.");
    // The ACK shows that the peer has our AES key. It may come after the peer's data has already
    // closed this direction; it is then accepted and changes nothing.
    if (priv->peer.state == ZQVDMP_SUITE1_WAIT_AES_KEY_ACK) {
        priv->peer.state = ZQVDMP_SUITE1_DONE;
        zqvdmp_process_key_exchange_result(ctx);
        rearm_countdown(ctx);
    } else {
        ZQV_LOG(4, "not in wait aes key state.");
    }
    return 1;
}

int zqvdmp_aes_encrypt(zqvdmp_ctx_t *ctx, zqvdmp_pkt *pkt, zqvdmp_send_fn send) {
    const uint32_t plain = plen(pkt->header);
    // Rounds up to whole blocks: 20 becomes 35 / 16 * 16 = 32, 16 stays 16 and 0 stays 0.
    const uint32_t padded = (plain + 15) / 16 * 16;
    suite1_priv_t *priv = priv_of(ctx);
    if (!priv) return 0;
    // IV and ciphertext must fit the 16-bit length field, which allows at most 65504 bytes of
    // padded text.
    if (16 + padded > 0xFFFF) return 0;
    uint8_t *hdr = nullptr;
    uint8_t *buf = zqvdmp_send_buf_alloc(16 + padded + ZQVDMP_HDR_LEN - 8, &hdr);
    if (!buf) {
        ZQV_LOG(1, "malloc fail");
        return 0;
    }
    std::memset(buf, 0, 16 + padded + 9);
    // The packet goes out as a copy with the same type, flags and mid. The record keeps the plain
    // text, so each resend gets a fresh IV.
    std::memcpy(hdr, pkt->header, ZQVDMP_HDR_LEN);
    uint8_t *out = payload(hdr);
    int rc = 0;
    zq::HeapBytes in(padded);
    if (!in) {
        ZQV_LOG(1, "malloc fail");
        std::free(buf);
        return 0;
    }
    if (plain) std::memcpy(in.data(), payload(pkt->header), plain);
    // The IV is the first 16 bytes of the payload and the ciphertext follows it, so the receiver
    // finds both without further fields.
    if (iv_bytes(out, 16) != 0) {
        ZQV_LOG(1, "no random bytes for the iv.");
    } else if (aes_cbc(true, key_for(priv, flag(pkt->header, kFlagAck), true), out, in.data(),
                       static_cast<int>(padded), out + 16) != 0) {
        ZQV_LOG(1, "set aes key fail");
    } else {
        // Counts the IV and the padding: 20 plain bytes give 16 + 32 = 48. The original length is
        // not sent.
        set_plen(hdr, static_cast<uint16_t>(16 + padded));
        set_flag(hdr, kFlagProtect, true);
        rc = send(zqvdmp_ctx_mac(ctx), hdr);
    }
    OPENSSL_cleanse(in.data(), in.size());
    std::free(buf);
    return rc;
}

int zqvdmp_aes_decrypt(zqvdmp_ctx_t *ctx, uint8_t *header, zqvdmp_recv_fn recv, const zqvdmp_cb_t *cb) {
    const int total = plen(header);
    const int c = total - 16;
    ZQV_LOG(3, "zqvdmp->plen = %d payloadLenDec = %d", total, c);
    // At least an IV, then whole blocks: 48 leaves 32 and passes, 47 leaves 31 and fails, and 16
    // alone is an empty payload.
    if (total < 16 || c % 16 != 0) return 0;
    suite1_priv_t *priv = priv_of(ctx);
    if (!priv) return 0;
    // Decrypts into a copy, so the received message keeps its ciphertext and header.
    zq::HeapBytes copy(ZQVDMP_HDR_LEN + static_cast<size_t>(c));
    if (!copy) {
        ZQV_LOG(1, "malloc fail");
        return 0;
    }
    std::memcpy(copy.data(), header, ZQVDMP_HDR_LEN);
    const uint8_t *iv = payload(header);
    if (aes_cbc(false, key_for(priv, flag(header, kFlagAck), false), iv, iv + 16, c, copy.data() + ZQVDMP_HDR_LEN) !=
        0) {
        ZQV_LOG(1, "set aes key fail");
        return 0;
    }
    // The padding is not removed: 20 bytes sent arrive as 32, so the payload itself has to show
    // where it ends.
    set_plen(copy.data(), static_cast<uint16_t>(c));
    set_flag(copy.data(), kFlagProtect, false);
    recv(ctx, copy.data(), cb);
    // The plain text is gone after this line, so a handler that needs it later must copy it. Its
    // result is dropped; 1 says the packet could be opened.
    OPENSSL_cleanse(copy.data(), copy.size());
    return 1;
}

// Logs the states and the public numbers of both sides; neither the AES keys nor the private
// exponent is written.
int zqvdmp_cipher_suite_1_dump(zqvdmp_ctx_t *ctx) {
    suite1_priv_t *priv = priv_of(ctx);
    if (!priv) return 0;
    ZQV_LOG(1, "cipher suite 1 info:");
    const struct {
        const char *name;
        const suite1_side_t *side;
    } sides[] = {{"local", &priv->own}, {"peer", &priv->peer}};
    for (const auto &s : sides) {
        char text[257];
        ZQV_LOG(1, "direction[%s], state:%u", s.name, s.side->state);
        // An empty string on failure keeps unset stack bytes out of the log.
        if (zq_rsa_key_bin_to_str(&s.side->keys.n, text, sizeof text) < 0) text[0] = '\0';
        ZQV_LOG(1, "\trsa_n:%s", text);
        if (zq_rsa_key_bin_to_str(&s.side->keys.e, text, sizeof text) < 0) text[0] = '\0';
        ZQV_LOG(1, "\trsa_e:%s", text);
    }
    return 1;
}

int zqvdmp_cipher_suite_1_init() {
    // Comes before the registration, so the suite is offered only when there is a key pair to run
    // it with.
    if (zq_rsa_gen_keys(&g_module_keys, 1024) != 0) {
        ZQV_LOG(1, "no RSA key pair: this device cannot negotiate a cipher with any peer.");
        return 0;
    }
    // The entries are matched by position and must follow the member order of zqvdmp_cipher_ops_t.
    static const zqvdmp_cipher_ops_t ops = {zqvdmp_start_key_exchange,     zqvdmp_cipher_suite_1_deinit,
                                            zqvdmp_process_cipher_suite_1, zqvdmp_process_aes_key_push_ack,
                                            zqvdmp_aes_encrypt,            zqvdmp_aes_decrypt,
                                            zqvdmp_cipher_suite_1_dump};
    zqvdmp_reg_cipher(1, &ops);
    return 1;
}
