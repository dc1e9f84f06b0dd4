// Default SSIDs and passphrases of the BSS settings: device settings, not code.
// They live in the root's /etc/zqmap/settings as "key=value" lines ('#' starts a
// comment line) and are read at each use; values are never logged.
#pragma once

#include <string>
#include <string_view>

#include "core/settings.h"

namespace zq::bss {

using zq::kSettingsFile;

// Keys of the settings file.
inline constexpr const char *kSsidFront = "bss.ssid.front";
inline constexpr const char *kSsidGuest = "bss.ssid.guest";
inline constexpr const char *kSsidBackhaul = "bss.ssid.backhaul";
inline constexpr const char *kSsidFront2g = "bss.ssid.front.2g";
inline constexpr const char *kSsidFront5g = "bss.ssid.front.5g";
inline constexpr const char *kSsidBackhaul2g = "bss.ssid.backhaul.2g";
inline constexpr const char *kSsidBackhaul5g = "bss.ssid.backhaul.5g";
inline constexpr const char *kSsidGuest2g = "bss.ssid.guest.2g";
inline constexpr const char *kSsidGuest5g = "bss.ssid.guest.5g";
inline constexpr const char *kPassphraseLong = "bss.passphrase.long";    // 10 digits
inline constexpr const char *kPassphraseShort = "bss.passphrase.short";  // 8 digits

// The setting's value, or "" (logged by key) when the file or the key is missing.
std::string setting(std::string_view key);

}  // namespace zq::bss
