#include "core/settings.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cstring>

#include "core/file_read.h"
#include "core/map_log.h"
#include "core/sysroot.h"

namespace zq {

namespace {
bool g_refusal_logged = false;
}

std::string setting_value(std::string_view key, bool *found) {
    *found = false;
    std::string text, value;
    try {
        if (read_file(kSettingsFile, kSettingsMax, &text, ZQ_READ_SITE(MAP_TRACE_UTIL)) == FileRead::ok) {
            // Lines as getline gives them: a last line without its newline counts too.
            std::string_view rest = text;
            while (!rest.empty()) {
                const size_t nl = rest.find('\n');
                std::string_view line = rest.substr(0, nl);
                rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (line.empty() || line.front() == '#') continue;
                const size_t eq = line.find('=');
                if (eq == std::string_view::npos || line.substr(0, eq) != key) continue;
                *found = true;
                value = line.substr(eq + 1);
                break;
            }
        }
    } catch (const std::exception &e) {
        *found = false;
        value.clear();
        MAP_LOG(MAP_TRACE_UTIL, 1, "settings read failed: %s\n", e.what());
    }
    // The file holds the secrets: no copy of it stays behind.
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    return value;
}

std::array<uint8_t, 16> VendorSecrets::iv() const {
    std::array<uint8_t, 16> v{};
    std::memcpy(v.data(), iv_text.data(), v.size());
    return v;
}

void VendorSecrets::cleanse() {
    OPENSSL_cleanse(key_prefix.data(), key_prefix.size());
    OPENSSL_cleanse(iv_text.data(), iv_text.size());
}

bool vendor_secrets(VendorSecrets *out) {
    bool have_prefix = false, have_iv = false;
    std::string prefix = setting_value(kVendorKeyPrefix, &have_prefix);
    std::string iv = setting_value(kVendorIv, &have_iv);
    bool prefix_ok = have_prefix && prefix.size() == kVendorKeyPrefixLen;
    // A byte above 0x7f fails whether char is signed (negative, below 0x20) or unsigned (not below
    // 0x7f).
    for (char c : prefix) prefix_ok = prefix_ok && c >= 0x20 && c < 0x7f;
    bool iv_ok = have_iv && iv.size() == kVendorIvTextLen;
    // The cast matters: isxdigit is undefined for negative values other than EOF.
    for (char c : iv) iv_ok = iv_ok && std::isxdigit(static_cast<unsigned char>(c));
    bool ok = prefix_ok && iv_ok;
    if (ok) {
        std::memcpy(out->key_prefix.data(), prefix.data(), kVendorKeyPrefixLen);
        out->key_prefix[kVendorKeyPrefixLen] = '\0';
        std::memcpy(out->iv_text.data(), iv.data(), kVendorIvTextLen);
        out->iv_text[kVendorIvTextLen] = '\0';
        g_refusal_logged = false;
    } else if (!g_refusal_logged) {
        g_refusal_logged = true;
        if (!prefix_ok)
            MAP_LOG(MAP_TRACE_UTIL, 1, "setting %s %s: vendor and pre-config messages off\n", kVendorKeyPrefix,
                    have_prefix ? "malformed (15 printable characters)" : "missing");
        if (!iv_ok)
            MAP_LOG(MAP_TRACE_UTIL, 1, "setting %s %s: vendor and pre-config messages off\n", kVendorIv,
                    have_iv ? "malformed (32 hex digits)" : "missing");
    }
    // Runs on both paths, since a refused text may still be most of a real secret.
    OPENSSL_cleanse(prefix.data(), prefix.size());
    OPENSSL_cleanse(iv.data(), iv.size());
    return ok;
}

void vendor_secrets_reset_log() { g_refusal_logged = false; }

}  // namespace zq
