// MAC and IPv4 address texts in both directions.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/util_internal.h"
#include "zqmap/map_util.h"

namespace {


}  // namespace

namespace zq {

// Byte i takes positions 3 * i and 3 * i + 1, high digit first: 0x0A at i = 1 puts '0' and 'A' at
// 3 and 4, with the separator at 5. The sixth byte has none, so the NUL lands at 17.
int mac_num_to_str(const uint8_t *mac, std::span<char> out, bool dash) {
    if (mac == nullptr || out.size() < kMacTextSize) return -1;
    const char sep = dash ? '-' : ':';
    for (size_t i = 0; i < 6; ++i) {
        out[3 * i] = zq::kUpperHex[mac[i] >> 4];
        out[3 * i + 1] = zq::kUpperHex[mac[i] & 0x0F];
        if (i < 5) out[3 * i + 2] = sep;
    }
    out[17] = '\0';
    return 0;
}

// Returns the text by value, so calls share no buffer. A null mac gives an empty string.
std::array<char, kMacTextSize> mac_text(const uint8_t *mac, bool dash) {
    std::array<char, kMacTextSize> text{};
    if (mac_num_to_str(mac, text, dash) != 0) text[0] = '\0';
    return text;
}

// The top byte is printed first: 0xC0A80101 gives 192.168.1.1.
int ip_int_to_str(uint32_t value, std::span<char> out) {
    if (out.size() < kIpTextSize) return -1;
    std::snprintf(out.data(), out.size(), "%u.%u.%u.%u", (value >> 24) & 0xFF,
                  (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
    return 0;
}

}  // namespace zq

// The size of out cannot be checked here; the caller must provide kMacTextSize characters.
int mac_num_to_str(const uint8_t *mac, char *out, int dash) {
    if (out == nullptr) return -1;
    return zq::mac_num_to_str(mac, std::span<char>(out, zq::kMacTextSize), dash != 0);
}

// Six pairs joined by one separator (":" or "-") throughout, or 12 digits without any.
// Nothing is written unless the whole text is good.
int mac_str_to_num(const char *text, uint8_t *out) {
    if (text == nullptr || out == nullptr) return -1;
    // Counting to 18, one past the longest form, lets a longer text fail the length test instead
    // of passing as 17.
    const size_t len = strnlen(text, 18);
    size_t step;
    char sep = '\0';
    if (len == 17) {
        step = 3;
        sep = text[2];
        if (sep != ':' && sep != '-') return -1;
    } else if (len == 12) {
        step = 2;
    } else {
        return -1;
    }
    uint8_t mac[6];
    for (size_t i = 0; i < 6; ++i) {
        const char *pair = text + i * step;
        int hi = zq::hex_value(pair[0]);
        int lo = zq::hex_value(pair[1]);
        if (hi < 0 || lo < 0) return -1;
        if (step == 3 && i < 5 && pair[2] != sep) return -1;
        mac[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    std::memcpy(out, mac, sizeof mac);
    return 0;
}

// Four decimal parts of 0..255 joined by "."; line ends after the address are allowed
// (texts read from files and command output), anything else is refused.
int ip_str_to_int(const char *text, uint32_t *out) {
    if (text == nullptr || out == nullptr) return -1;
    // The longest address has 15 characters, and a CR LF after it makes 17.
    std::string_view s(text, strnlen(text, 17));
    if (size_t end = s.find_first_of("\r\n"); end != std::string_view::npos) {
        if (s.find_first_not_of("\r\n", end) != std::string_view::npos) return -1;
        s = s.substr(0, end);
    }
    uint32_t value = 0;
    int parts = 0;
    size_t pos = 0;
    for (;;) {
        unsigned part = 0;
        size_t digits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            part = part * 10 + static_cast<unsigned>(s[pos] - '0');
            // Testing after each digit keeps part at 2559 or less, so a long run of digits cannot
            // overflow it.
            if (part > 255) return -1;
            ++pos;
            ++digits;
        }
        // Refuses an empty text, "1..2.3" and a trailing dot, which all leave a part without
        // digits.
        if (digits == 0) return -1;
        value = value << 8 | part;
        ++parts;
        if (pos == s.size()) break;
        if (s[pos] != '.' || parts == 4) return -1;
        ++pos;
    }
    if (parts != 4) return -1;
    *out = value;
    return 0;
}

int ip_int_to_str(uint32_t value, char *out) {
    if (out == nullptr) return -1;
    return zq::ip_int_to_str(value, std::span<char>(out, zq::kIpTextSize));
}
