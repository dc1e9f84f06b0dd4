// Device settings that replace built-in secrets: "key=value" lines of the root's
// /etc/zqmap/settings ('#' starts a comment line), read at each use, never logged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zq {

inline constexpr const char *kSettingsFile = "/etc/zqmap/settings";
// The largest settings file read; a larger one (or anything but a regular file) is logged
// and taken as missing.
inline constexpr size_t kSettingsMax = 64 * 1024;

// The value of key; "" with *found false when the file or the key is missing.
std::string setting_value(std::string_view key, bool *found);

// Shared by every device of a mesh: the vendor messages and the pre-config messages.
inline constexpr const char *kVendorKeyPrefix = "vendor.key_prefix";  // exactly 15 printable characters
inline constexpr const char *kVendorIv = "vendor.iv";                 // exactly 32 hex digits
inline constexpr size_t kVendorKeyPrefixLen = 15;
inline constexpr size_t kVendorIvTextLen = 32;

struct VendorSecrets {
    std::array<char, kVendorKeyPrefixLen + 1> key_prefix{};  // NUL-terminated
    std::array<char, kVendorIvTextLen + 1> iv_text{};        // NUL-terminated
    // The initial vector is the ASCII of the text's first 16 characters, not decoded hex.
    std::array<uint8_t, 16> iv() const;
    void cleanse();
};

// Reads and checks both settings. A missing or malformed one is logged once per
// process (until a read succeeds again) and the call returns false.
bool vendor_secrets(VendorSecrets *out);

// Tests only: forget that the refusal was logged.
void vendor_secrets_reset_log();

}  // namespace zq
