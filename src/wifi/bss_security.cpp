#include "wifi/bss_security.h"

#include <cstring>

#include "core/map_log.h"
#include "wifi/blanket_log.h"
#include "zqmap/blanket_bss.h"

namespace zq::bss {
namespace {

bool is(const char *s, const char *t) { return s && std::strcmp(s, t) == 0; }

// Compares whole masks, so AES and TKIP together fall through to "auto".
const char *cipher_text(uint16_t encrypt) {
    if (encrypt == BLANKET_ENCRYPT_AES) return "aes";
    if (encrypt == BLANKET_ENCRYPT_TKIP) return "tkip";
    return "auto";
}

// An exact match again: with both PSK bits set, or a further bit beside one, the answer is "auto".
const char *psk_version_text(uint16_t auth) {
    if (auth == BLANKET_AUTH_WPA_PSK) return "wpa";
    if (auth == BLANKET_AUTH_WPA2_PSK) return "rsn";
    return "auto";
}

constexpr uint16_t kPskBits = BLANKET_AUTH_WPA_PSK | BLANKET_AUTH_WPA2_PSK;
constexpr uint16_t kCipherBits = BLANKET_ENCRYPT_TKIP | BLANKET_ENCRYPT_AES;

}  // namespace

void texts_to_bits(const char *type, const char *version, const char *cipher, uint16_t &auth,
                   uint16_t &encrypt, VersionLog log) {
    // Its lines are those of the reader that translates: the array reader or the block
    // reader.
    const char *func = log == VersionLog::psk_ver ? "blanket_get_bssinfo" : "blanket_get_bssinfo_v2";
    auto version_unmatched = [&] {
        if (log == VersionLog::psk_ver)
            MAP_LOG_AT(kBlanketMod, 1, func, __LINE__, "psk_ver:%s not match\n", blanket_txt(version));
        else
            MAP_LOG_AT(kBlanketMod, 1, func, __LINE__, "wpa_ver:%s not match\n", blanket_txt(version));
    };
    if (is(type, "none")) {
        auth = BLANKET_AUTH_OPEN;
        encrypt = BLANKET_ENCRYPT_NONE;
    } else if (is(type, "psk")) {
        if (is(version, "auto")) auth = kPskBits;
        else if (is(version, "wpa")) auth = BLANKET_AUTH_WPA_PSK;
        else if (is(version, "rsn")) auth = BLANKET_AUTH_WPA2_PSK;
        else version_unmatched();
        if (is(cipher, "auto")) encrypt = kCipherBits;
        else if (is(cipher, "tkip")) encrypt = BLANKET_ENCRYPT_TKIP;
        else if (is(cipher, "aes") || is(cipher, "ccmp")) encrypt = BLANKET_ENCRYPT_AES;
        else MAP_LOG_AT(kBlanketMod, 1, func, __LINE__, "cipher:%s not match\n", blanket_txt(cipher));
    } else if (is(type, "psk_sae")) {
        if (is(version, "auto") || is(version, "sae_transition"))
            auth = BLANKET_AUTH_WPA2_PSK | BLANKET_AUTH_SAE;
        else if (is(version, "sae_only"))
            auth = BLANKET_AUTH_SAE;
        else
            version_unmatched();
        encrypt = BLANKET_ENCRYPT_AES;
    } else {
        MAP_LOG_AT(kBlanketMod, 1, func, __LINE__, "sectype:%s not match\n", blanket_txt(type));
    }
}

SecurityTexts bits_to_form_texts(uint16_t auth, uint16_t encrypt) {
    SecurityTexts t;
    // Either mask alone is enough for "none", and version and cipher then stay empty.
    if (auth == BLANKET_AUTH_OPEN || encrypt == BLANKET_ENCRYPT_NONE) {
        t.type = "none";
        return t;
    }
    if (auth & BLANKET_AUTH_SAE) {
        t.type = "psk_sae";
        // SAE together with only the WPA bit gives "sae_only" here but "auto" in
        // bits_to_block_texts, which compares the whole mask.
        t.version = (auth & BLANKET_AUTH_WPA2_PSK) ? "sae_transition" : "sae_only";
    } else if (auth & kPskBits) {
        t.type = "psk";
        t.version = psk_version_text(auth);
    }
    if (encrypt & kCipherBits) t.cipher = cipher_text(encrypt);
    return t;
}

SecurityTexts bits_to_block_texts(uint16_t auth, uint16_t encrypt) {
    SecurityTexts t;
    if (auth == BLANKET_AUTH_OPEN || encrypt == BLANKET_ENCRYPT_NONE) {
        t.type = "none";
        return t;
    }
    if (auth & BLANKET_AUTH_SAE) {
        t.type = "psk_sae";
        t.version = auth == BLANKET_AUTH_SAE ? "sae_only" : "auto";
    } else if (auth & kPskBits) {
        t.type = "psk";
        t.version = psk_version_text(auth);
    }
    // With neither PSK nor SAE bits, type and version are empty but a cipher may still be set.
    if (encrypt & kCipherBits) t.cipher = cipher_text(encrypt);
    return t;
}

}  // namespace zq::bss
