// Sized forms of the text utilities for the module's own callers: each takes the size
// of its output and refuses (-1 / null) rather than write past it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace zq {

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

// Value of a hexadecimal digit of either case, -1 for any other character.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


// A fixed-size text field set from a text cut to size - 1 characters; null sets it empty.
inline void set_text(char *field, size_t size, const char *text) {
    if (!text) text = "";
    const size_t n = strnlen(text, size - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}
template <size_t N>
void set_text(char (&field)[N], const char *text) {
    set_text(field, N, text);
}

// The text of a fixed-size field that may fill it without a NUL.
inline std::string_view field_text(const char *field, size_t max) { return {field, strnlen(field, max)}; }
template <size_t N>
std::string_view field_text(const char (&field)[N]) {
    return field_text(field, N);
}

inline bool mac_eq(const uint8_t *a, const uint8_t *b) { return std::memcmp(a, b, 6) == 0; }

// IEEE 1905.1 media type code as text ("Unknown" for codes without one).
inline const char *media_type_to_str(uint16_t code) {
    switch (code) {
    case 0x0000:
    case 0x0001: return "Eth";
    case 0x0100: return "Wi-Fi 11b";
    case 0x0101: return "Wi-Fi 11g";
    case 0x0102: return "Wi-Fi 11a";
    case 0x0103: return "Wi-Fi 11n24";
    case 0x0104: return "Wi-Fi 11n5";
    case 0x0105: return "Wi-Fi 11ac";
    case 0x0106: return "Wi-Fi 11ad";
    case 0x0107: return "Wi-Fi 11af";
    case 0x0108: return "Wi-Fi 11ax";
    case 0x0200:
    case 0x0201: return "PLC";
    case 0x0300: return "MoCA";
    default: return "Unknown";
    }
}

// Length of the text when a NUL lies within its first max + 1 bytes, else -1.
inline int bounded_strlen(const char *text, int max) {
    if (text == nullptr || max < 0) return -1;
    size_t limit = static_cast<size_t>(max) + 1;
    size_t n = strnlen(text, limit);
    return n == limit ? -1 : static_cast<int>(n);
}

inline constexpr size_t kMacTextSize = 18;  // "00:11:22:33:44:55" and NUL
inline constexpr size_t kIpTextSize = 16;   // "255.255.255.255" and NUL

constexpr size_t base64_encoded_size(size_t length) { return 4 * ((length + 2) / 3) + 1; }

// 0, or -1 for a null MAC or an output below 18 bytes.
int mac_num_to_str(const uint8_t *mac, std::span<char> out, bool dash);
// The MAC as text by value, for log lines.
std::array<char, kMacTextSize> mac_text(const uint8_t *mac, bool dash = false);

// 0, or -1 for an output below 16 bytes.
int ip_int_to_str(uint32_t value, std::span<char> out);

// out, or null when the output cannot hold the text and its NUL.
char *base64_encode(std::span<const uint8_t> in, std::span<char> out);
// Bytes written, or -1 for a null text or when they would not fit.
int base64_decode(const char *text, std::span<uint8_t> out);

}  // namespace zq
