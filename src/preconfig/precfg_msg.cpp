// The pre-config message header, its AES-256-CBC encryption keyed by the sender's AL MAC,
// and the sending and opening steps every message goes through.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/map_log.h"
#include "core/settings.h"
#include "core/guard.h"
#include "preconfig/precfg_internal.h"

namespace {

using namespace zq::precfg;

constexpr size_t kKeyTextBuf = 64;
constexpr int kKeyBits = 256;
// AES-256 runs 14 rounds and needs one 4-word round key more than that, so the schedule takes 4 *
// 15 = 60 words.
constexpr int kRoundKeyWords = 60;

void put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The casts come before the shifts because a plain uint8_t promotes to int, where a first byte of
// 0x80 or more shifted by 24 would run into the sign bit.
uint32_t get_be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The run-time key: the shared prefix and the sender's AL MAC in upper-case groups, 32
// bytes. Never stored, never logged.
struct KeyMaterial {
    char text[kKeyTextBuf] = {};
    std::array<uint8_t, 16> iv{};
    uint32_t rk[kRoundKeyWords] = {};
    ~KeyMaterial() {
        OPENSSL_cleanse(text, sizeof text);
        OPENSSL_cleanse(rk, sizeof rk);
    }
    // Must succeed before text or iv is used. Sender and receiver get the same key only if both
    // pass the sending side's MAC.
    bool build(const uint8_t *mac) {
        zq::VendorSecrets s;
        if (!zq::vendor_secrets(&s)) return false;
        int n = std::snprintf(text, sizeof text, "%s" MAC_FMT, s.key_prefix.data(),
                              mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        // The IV is copied out before cleanse() wipes the secrets it comes from.
        iv = s.iv();
        s.cleanse();
        // snprintf returns the untruncated length, so this one test refuses a prefix that is too
        // short, too long or cut off. Exactly 32 characters fill the 256-bit key.
        return n == 32;
    }
};

// Shared by both directions. On success the caller owns *out, a heap block of ZQ_PRECFG_MSG_MAX
// bytes whatever *outlen says; on failure neither output is touched.
int crypt(bool enc, const uint8_t *in, int len, const uint8_t *mac, uint8_t **out, int *outlen) {
    if (!in || !mac || !out || !outlen || len < 0) return -1;
    // The padded ciphertext must fit the 4096-byte output; a ciphertext is whole blocks.
    if (enc ? len >= static_cast<int>(ZQ_PRECFG_MSG_MAX) : (len > static_cast<int>(ZQ_PRECFG_MSG_MAX) || len % 16 || !len)) {
        MAP_LOG(kMsgMod, 1, "%s length %d does not fit\n", enc ? "plain text" : "cipher text", len);
        return -1;
    }
    KeyMaterial km;
    if (!km.build(mac)) return -1;
    if ((enc ? rijndaelKeySetupEnc(km.rk, km.text, kKeyBits) : rijndaelKeySetupDec(km.rk, km.text, kKeyBits)) == 0)
        return -1;
    // The full size is allocated and zeroed, so reading the header of a very short plaintext stays
    // inside the block.
    auto *buf = static_cast<uint8_t *>(std::calloc(1, ZQ_PRECFG_MSG_MAX));
    if (!buf) {
        MAP_LOG(kMsgMod, 1, "Malloc failed\n");
        return -1;
    }
    int r = enc ? aes_cbc_encrypt_pad(km.rk, 32, km.iv.data(), len, in, buf, I5_AES_PAD_PKCS7)
                : aes_cbc_decrypt_pad(km.rk, 32, km.iv.data(), len, in, buf, I5_AES_PAD_PKCS7);
    if (enc) MAP_LOG(kMsgMod, 4, "Cipher text len after encryption = %d\n", r);
    else MAP_LOG(kMsgMod, 4, "Plain text len after decryption = %d\n", r);
    // A negative result means the cipher step failed. The buffer may already hold partial
    // plaintext, so it is wiped before it is freed.
    if (r < 0 || r > static_cast<int>(ZQ_PRECFG_MSG_MAX)) {
        OPENSSL_cleanse(buf, ZQ_PRECFG_MSG_MAX);
        std::free(buf);
        return -1;
    }
    *out = buf;
    *outlen = r;
    return 0;
}

void release(uint8_t *p, size_t n) {
    if (!p) return;
    OPENSSL_cleanse(p, n);
    std::free(p);
}

}  // namespace

namespace zq::precfg {

// The size travels with the pointer and has to be the allocated one. A default-constructed deleter
// has size 0 and would free without wiping.
void FreeCleansed::operator()(uint8_t *p) const { release(p, size); }

// The limit counts input bytes, and each can grow to four characters, so 256 bytes give at most
// 1024. The backslash is escaped too, as \x5C, so that literal text cannot pass for an escape.
std::string escaped(const void *p, size_t len, size_t max) {
    std::string out;
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; b && i < len && i < max && b[i]; ++i) {
        if (b[i] >= 0x20 && b[i] < 0x7F && b[i] != '\\') {
            out += static_cast<char>(b[i]);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b[i]);
            out += hex;
        }
    }
    return out;
}

std::string ifname_text(const char *field) { return field ? std::string(field, strnlen(field, kIfnameLen)) : ""; }

Json parse_bounded(const void *p, size_t len) {
    if (!p) return nullptr;
    // The parser needs a terminated string and the input may lack its NUL, hence the bounded copy.
    // It is wiped after parsing because the text can carry keys.
    std::string text(static_cast<const char *>(p), strnlen(static_cast<const char *>(p), len));
    Json j(json_tokener_parse(text.c_str()));
    OPENSSL_cleanse(text.data(), text.size());
    return j;
}

// Plaintext is built in buf, encrypted into a second block and copied back over buf, which rec
// already points to. Both blocks are wiped and freed on return, so rec.data is valid only during
// the host call.
int send_message(const uint8_t *dst, uint8_t subtype, const BodyWriter &body, const char *ifname) {
    if (ifname && strnlen(ifname, kIfnameLen) >= kIfnameLen) {
        MAP_LOG(kMsgMod, 1, "interface name too long\n");
        return -1;
    }
    auto *buf = static_cast<uint8_t *>(std::calloc(1, ZQ_PRECFG_MSG_MAX));
    if (!buf) {
        MAP_LOG(kMsgMod, 1, "malloc for msg_buf err\n");
        return -1;
    }
    Plain owned(buf, FreeCleansed{ZQ_PRECFG_MSG_MAX});
    i5_vendor_msg_t rec{};
    std::memcpy(rec.peer_al_mac, dst, 6);
    rec.data = buf;
    size_t len = static_cast<size_t>(zq_vendor_insert_zqvdmuhead(buf, ZQ_TYPE_PRE_NETWORKING, subtype));
    // An empty function sends the header alone. A writer that fills all the space passes the check
    // below, but encryption then refuses the message for want of padding room.
    if (body) {
        int n = body(buf + len, static_cast<uint32_t>(ZQ_PRECFG_MSG_MAX - len));
        if (n < 0 || static_cast<size_t>(n) > ZQ_PRECFG_MSG_MAX - len) return -1;
        len += static_cast<size_t>(n);
    }
    // Written only now because the body length was unknown when the header went in. The field
    // counts what follows its own 8 bytes, the subtype and the body: a 20-byte body stores 21.
    put_be32(buf + 4, static_cast<uint32_t>(len - 8));
    uint8_t *cipher = nullptr;
    int cipher_len = 0;
    if (zq_vendor_pre_config_encrypt(buf, static_cast<int>(len), ieee1905_get_al_mac(), &cipher, &cipher_len) != 0) {
        MAP_LOG(kMsgMod, 1, "Encrypt err\n");
        return -1;
    }
    Plain owned_cipher(cipher, FreeCleansed{ZQ_PRECFG_MSG_MAX});
    if (cipher_len < 0 || cipher_len > static_cast<int>(ZQ_PRECFG_MSG_MAX)) {
        MAP_LOG(kMsgMod, 1, "cipher_len[%d] is too long\n", cipher_len);
        return -1;
    }
    // Padding makes the ciphertext longer than the plaintext, so the copy leaves no readable tail
    // in buf.
    std::memcpy(buf, cipher, static_cast<size_t>(cipher_len));
    rec.len = static_cast<uint32_t>(cipher_len);
    ieee1905_send_pre_cfg_vendor_specific_msg(&rec, ifname);
    return 0;
}

// The caller may use parsed only after true: a late failure leaves it partly filled. *plain takes
// the buffer right after decryption, so it is released on those paths too.
bool open_message(const i5_vendor_msg_t *msg, zqvdmu_msg_t *parsed, Plain *plain) {
    if (!msg) {
        MAP_LOG(kMsgMod, 1, "msg_data is NULL\n");
        return false;
    }
    // Checked before the length is narrowed to int. A length of 0 passes here and is refused by
    // the decryption.
    if (msg->len > ZQ_PRECFG_MSG_MAX || !msg->data) {
        MAP_LOG(kMsgMod, 1, "payload of %u bytes dropped\n", msg->len);
        return false;
    }
    uint8_t *out = nullptr;
    int out_len = 0;
    if (zq_vendor_pre_config_decrypt(msg->data, static_cast<int>(msg->len), msg->peer_al_mac, &out, &out_len) != 0) {
        MAP_LOG(kMsgMod, 1, "decryption failed\n");
        return false;
    }
    *plain = Plain(out, FreeCleansed{ZQ_PRECFG_MSG_MAX});
    if (zq_vendor_checkout_zqvdmuhead(out, parsed) != 0) {
        MAP_LOG(kMsgMod, 1, "zq_vendor_checkout_zqvdmuhead failed \n");
        return false;
    }
    // The length field counts the subtype: 0 would wrap the content length.
    uint64_t field = get_be32(out + 4);
    // The sum is done in 64 bits so that a field near the 32-bit limit cannot wrap. A field of 21
    // needs at least 29 plaintext bytes and yields a content length of 20.
    if (out_len < ZQVDMUHEAD_LEN || field == 0 || field + 8 > static_cast<uint64_t>(out_len)) {
        MAP_LOG(kMsgMod, 1, "plain text of %d bytes too short for its header\n", out_len);
        return false;
    }
    if (parsed->content_len >= 2)
        MAP_LOG(kMsgMod, 4, "recv content: %s\n", escaped(parsed->content, parsed->content_len).c_str());
    // All 32 bits are compared, so a type with any upper byte set is refused even if its low byte
    // matches.
    if (parsed->type != ZQ_TYPE_PRE_NETWORKING) {
        MAP_LOG(kMsgMod, 1, "zqType:[0x%02X] is not ZQ_TYPE_PRE_NETWORKING\n", parsed->type);
        return false;
    }
    // The header carries no MAC; the address comes from the message record, the same one that
    // keyed the decryption.
    std::memcpy(parsed->al_mac, msg->peer_al_mac, 6);
    return true;
}

}  // namespace zq::precfg

extern "C" {

int zq_vendor_insert_zqvdmuhead(uint8_t *buf, uint32_t type, uint8_t subtype) {
    if (!buf) return -1;
    put_be32(buf, type & 0xFF);
    put_be32(buf + 4, 0);
    buf[8] = subtype;
    return ZQVDMUHEAD_LEN;
}

// Takes no length, so the caller must provide a full header's worth of readable bytes. The content
// is not copied: it points into buf and lives only as long as buf does.
int zq_vendor_checkout_zqvdmuhead(const uint8_t *buf, zqvdmu_msg_t *parsed) {
    if (!buf || !parsed) return -1;
    parsed->type = get_be32(buf);
    parsed->subtype = buf[8];
    parsed->content_len = get_be32(buf + 4) - 1;
    parsed->content = const_cast<uint8_t *>(buf) + ZQVDMUHEAD_LEN;
    return 0;
}

int zq_vendor_pre_config_encrypt(const uint8_t *in, int len, const uint8_t *mac, uint8_t **out, int *outlen) {
    return ZQ_GUARDED(kMsgMod, -1, [&]() -> int {
        return crypt(true, in, len, mac, out, outlen);
    });
}

int zq_vendor_pre_config_decrypt(const uint8_t *in, int len, const uint8_t *mac, uint8_t **out, int *outlen) {
    return ZQ_GUARDED(kMsgMod, -1, [&]() -> int {
        return crypt(false, in, len, mac, out, outlen);
    });
}

}  // extern "C"
