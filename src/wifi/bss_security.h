// uci security texts of a BSS and the 1905.1 authentication and encryption bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zq::bss {

// The reader that translates: the array reader (blanket_get_bssinfo, whose "not match" line
// names the version psk_ver) or the block reader (blanket_get_bssinfo_v2, wpa_ver).
enum class VersionLog { psk_ver, wpa_ver };

// Type T, version V and cipher C to bits; an unmatched text leaves its bits as they were
// and logs as a line of that reader.
void texts_to_bits(const char *type, const char *version, const char *cipher, uint16_t &auth,
                   uint16_t &encrypt, VersionLog log);

// Texts a writer decides; an empty member keeps what was there.
struct SecurityTexts {
    std::optional<std::string> type, version, cipher;
};

// Rules of the LuCI form writer.
SecurityTexts bits_to_form_texts(uint16_t auth, uint16_t encrypt);
// Rules of the block writer: version "auto" for SAE with WPA2, no version with "none".
SecurityTexts bits_to_block_texts(uint16_t auth, uint16_t encrypt);

}  // namespace zq::bss
