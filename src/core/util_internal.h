// Sized forms of the text utilities for the module's own callers: each takes the size
// of its output and refuses (-1 / null) rather than write past it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zq {

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

// Value of a hexadecimal digit of either case, -1 for any other character.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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
