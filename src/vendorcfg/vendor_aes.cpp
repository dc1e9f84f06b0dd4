// AES-128-CBC of the vendor TLV records: key = the shared prefix and the current
// controller's AL MAC in lower-case hex, the shared initial vector, zero padding.
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/aes.h>

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "core/settings.h"
#include "i5_host.h"
#include "vendorcfg/vendor_internal.h"

namespace {

// Both directions work in units of this size: encryption pads up to it, decryption rounds down to
// it.
constexpr uint32_t kBlock = 16;
// The MAC takes 17 characters and the terminator one, which leaves 18 for the prefix; snprintf
// cuts a longer text. The cipher itself takes just the first 16 bytes of the text.
constexpr size_t kKeyText = 36;

// A len of 20 gives (20 + 15) / 16 * 16 = 32, while 16 stays 16 and 0 stays 0, so a full last
// block gets no extra padding.
uint32_t round_up(uint32_t len) { return (len + kBlock - 1) / kBlock * kBlock; }

// A buffer that is cleansed before it is released.
struct Secret : std::vector<uint8_t> {
    explicit Secret(size_t n) : std::vector<uint8_t>(n, 0) {}
    // Runs before the vector's own destructor frees the memory. Keep the size fixed after
    // construction: growing would release the old storage unwiped.
    ~Secret() { OPENSSL_cleanse(data(), size()); }
};

// The zeroed work buffer of a call, or none with the line when it cannot be had.
std::optional<Secret> work_buffer(size_t n) {
    try {
        // Built in place because the declared destructor takes away the implicit move: passing in
        // a finished Secret would copy the bytes.
        return std::optional<Secret>(std::in_place, n);
    } catch (const std::bad_alloc &) {
        ZQV_LOG(1, "Failed to alloc out. ");
        return std::nullopt;
    }
}

struct Cipher {
    Aes aes;
    bool ok;
    Cipher() { ok = wc_AesInit(&aes, nullptr, INVALID_DEVID) == 0; }
    // The wolfSSL context is freed on each return path, but only if its initialisation succeeded.
    ~Cipher() {
        if (ok) wc_AesFree(&aes);
    }
};

// Needs 16 readable bytes at key and room in out for the padded length. An empty input succeeds
// with outlen 0 and never touches the key.
int aes_enc(const uint8_t *in, uint32_t len, uint8_t *out, uint32_t outsize, uint32_t *outlen, const char *key,
            const uint8_t *iv) {
    uint32_t padded = round_up(len);
    if (outsize < padded) return -1;
    if (len == 0) {
        *outlen = 0;
        return 0;
    }
    Cipher c;
    if (!c.ok || wc_AesSetKey(&c.aes, reinterpret_cast<const byte *>(key), 16, iv, AES_ENCRYPTION) != 0) return -1;
    // Zero padding: the record in a block-sized copy, never read past the caller's bytes.
    Secret plain(padded);
    std::memcpy(plain.data(), in, len);
    if (wc_AesCbcEncrypt(&c.aes, out, plain.data(), padded) != 0) return -1;
    *outlen = padded;
    return 0;
}

// The caller must zero out first, since the bytes after the last whole block are not written here.
int aes_dec(const uint8_t *in, uint32_t len, uint8_t *out, uint32_t outsize, const char *key, const uint8_t *iv) {
    if (outsize < len) return -1;
    Cipher c;
    if (!c.ok || wc_AesSetKey(&c.aes, reinterpret_cast<const byte *>(key), 16, iv, AES_DECRYPTION) != 0) return -1;
    // This refuses len 0 as well, so an empty message fails to decrypt although an empty record
    // encrypts.
    if (len < kBlock) {
        ZQV_LOG(1, "input len too short:%d,it maybe some error", static_cast<int>(len));
        return -1;
    }
    // Whole blocks only; a trailing partial block stays as the caller zeroed it.
    return wc_AesCbcDecrypt(&c.aes, out, in, len / kBlock * kBlock) == 0 ? 0 : -1;
}

// The key text of the current controller; false without one or without the settings.
bool key_text(char *key, zq::VendorSecrets *s) {
    // The key depends on which device is controller now, so it is worked out again for each
    // message and both ends must agree on the controller.
    i5_dm_device_t *ctl = i5DmFindController();
    if (!ctl) {
        ZQV_LOG(1, "controller is NULL!");
        return false;
    }
    if (!zq::vendor_secrets(s)) return false;
    const uint8_t *m = ctl->DeviceId;
    std::snprintf(key, kKeyText, "%s%02x:%02x:%02x:%02x:%02x:%02x", s->key_prefix.data(), m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return true;
}

struct Keys {
    char key[kKeyText] = {};
    zq::VendorSecrets s;
    // The key text and the settings are wiped on each way out of the callers, early failures
    // included.
    ~Keys() {
        OPENSSL_cleanse(key, sizeof key);
        s.cleanse();
    }
};

}  // namespace

namespace zqv {

int zq1905_aes_encrypt(const uint8_t *in, uint32_t len, const char *key, uint32_t *outlen, uint8_t *out,
                       uint32_t outsize) {
    if (!in || !key || !out || !outlen) {
        ZQV_LOG(1, "Invalid parameters. ");
        return -1;
    }
    uint32_t padded = round_up(len);
    if (padded > outsize) {
        ZQV_LOG(1, "Length exceed. ");
        return -1;
    }
    zq::VendorSecrets s;
    if (!zq::vendor_secrets(&s)) return -1;
    // The vector is copied out first, because the settings it comes from are wiped on the next
    // line.
    const auto iv = s.iv();
    s.cleanse();
    std::optional<Secret> work = work_buffer(padded + 1);
    if (!work) return -1;
    int rc = aes_enc(in, len, work->data(), padded, outlen, key, iv.data());
    if (rc != 0) return -1;
    // out is written only after the whole encryption succeeded, so a failure leaves the caller's
    // buffer as it was.
    std::memcpy(out, work->data(), padded);
    *outlen = padded;
    return 0;
}

// The length returned is that of the ciphertext, zero padding included; the true record length has
// to come from the record's own header. With 40 bytes in, 32 are decrypted and the last 8 are
// zeros.
int zq1905_aes_decrypt(const uint8_t *in, uint32_t len, const char *key, uint8_t *out, uint32_t outsize,
                       uint32_t *outlen) {
    if (!in || !key || !out || !outlen) {
        ZQV_LOG(1, "Invalid parameters. ");
        return -1;
    }
    zq::VendorSecrets s;
    if (!zq::vendor_secrets(&s)) return -1;
    const auto iv = s.iv();
    s.cleanse();
    // Too long for out: refused by aes_dec before anything is read.
    std::optional<Secret> work = work_buffer(len > outsize ? 1 : static_cast<size_t>(len) + 1);
    if (!work) return -1;
    if (aes_dec(in, len, work->data(), outsize, key, iv.data()) != 0) return -1;
    if (len > outsize) {
        ZQV_LOG(1, "Length exceed. ");
        return -1;
    }
    std::memcpy(out, work->data(), len);
    *outlen = len;
    return 0;
}

// out must have room for the padded record, as its size is not passed in.
int vendor_specific_msg_aes_encrypt(const zq_vendor_tlv_desc_t *desc, uint8_t *out, uint32_t *outlen) {
    if (!desc || !desc->tlv || !out || !outlen) return -1;
    Keys k;
    if (!key_text(k.key, &k.s)) return -1;
    uint8_t buf[kCipherMax] = {};
    uint32_t len = 0;
    // The largest multiple of 16 within 1482 is 1472, so a record above 1472 bytes is refused.
    if (zq1905_aes_encrypt(desc->tlv, desc->len, k.key, &len, buf, kCipherMax) != 0) {
        ZQV_LOG(1, "Failed to encrypt.");
        return -1;
    }
    std::memcpy(out, buf, len);
    *outlen = len;
    return 0;
}

// out must hold kRecordBuf bytes whatever the message length, because all of them are cleared
// before the copy.
int vendor_specific_msg_aes_decrypt(const i5_vendor_msg_t *msg, uint8_t *out) {
    if (!msg || !out || (!msg->data && msg->len)) return -1;
    Keys k;
    if (!key_text(k.key, &k.s)) return -1;
    Secret buf(kCipherMax);
    uint32_t len = 0;
    // Stands in for missing data of length 0, so that the null check in zq1905_aes_decrypt passes
    // and the length check decides.
    static const uint8_t none = 0;
    if (zq1905_aes_decrypt(msg->data ? msg->data : &none, msg->len, k.key, buf.data(), kCipherMax, &len) != 0) {
        ZQV_LOG(1, "Failed to decrypt.");
        return -1;
    }
    // The work buffer is larger than a record, so the decrypted length is checked again before it
    // goes into the caller's smaller one.
    if (len > kRecordBuf) {
        ZQV_LOG(1, "unhandle len:%d %d", static_cast<int>(len), static_cast<int>(kRecordBuf));
        return -1;
    }
    std::memset(out, 0, kRecordBuf);
    std::memcpy(out, buf.data(), len);
    return 0;
}

}  // namespace zqv
