// Hexadecimal and base64 texts.
#include <cstring>

#include "core/util_internal.h"
#include "zqmap/map_util.h"

const char *base64char = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {


// Position in the alphabet, 0xFF outside it.
uint8_t b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0xFF;
}

// Groups of 4 characters to 3 bytes; a short final group gives what its characters
// hold (2 characters one byte, 3 two), and nothing is read past the NUL.
int b64_decode(const char *text, uint8_t *out, size_t cap) {
    size_t n = 0;
    auto put = [&](unsigned byte) {
        if (n >= cap) return false;
        out[n++] = static_cast<uint8_t>(byte);
        return true;
    };
    const char *p = text;
    while (*p != '\0') {
        char c[4] = {};
        int got = 0;
        while (got < 4 && p[got] != '\0') {
            c[got] = p[got];
            ++got;
        }
        p += got;
        if (got < 2) break;
        const unsigned v0 = b64_value(c[0]), v1 = b64_value(c[1]);
        if (!put(v0 << 2 | (v1 >> 4 & 0x03))) return -1;
        if (got < 3 || c[2] == '=') break;
        const unsigned v2 = b64_value(c[2]);
        if (!put((v1 & 0x0F) << 4 | (v2 >> 2 & 0x0F))) return -1;
        if (got < 4 || c[3] == '=') break;
        const unsigned v3 = b64_value(c[3]);
        if (!put((v2 & 0x03) << 6 | (v3 & 0x3F))) return -1;
    }
    return static_cast<int>(n);
}

}  // namespace

namespace zq {

char *base64_encode(std::span<const uint8_t> in, std::span<char> out) {
    if (out.size() < base64_encoded_size(in.size())) return nullptr;
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const unsigned v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
        out[o++] = base64char[v >> 18 & 0x3F];
        out[o++] = base64char[v >> 12 & 0x3F];
        out[o++] = base64char[v >> 6 & 0x3F];
        out[o++] = base64char[v & 0x3F];
    }
    if (const size_t rest = in.size() - i; rest > 0) {
        const unsigned v = in[i] << 16 | (rest == 2 ? in[i + 1] << 8 : 0);
        out[o++] = base64char[v >> 18 & 0x3F];
        out[o++] = base64char[v >> 12 & 0x3F];
        out[o++] = rest == 2 ? base64char[v >> 6 & 0x3F] : '=';
        out[o++] = '=';
    }
    out[o] = '\0';
    return out.data();
}

int base64_decode(const char *text, std::span<uint8_t> out) {
    if (text == nullptr) return -1;
    return b64_decode(text, out.data(), out.size());
}

}  // namespace zq

int bytes2HexStr(const uint8_t *bytes, int count, char *out, int size) {
    if (bytes == nullptr || out == nullptr || count <= 0) return -1;
    if (2LL * count >= size) return -1;
    for (int i = 0; i < count; ++i) {
        out[2 * i] = zq::kUpperHex[bytes[i] >> 4];
        out[2 * i + 1] = zq::kUpperHex[bytes[i] & 0x0F];
    }
    out[2 * count] = '\0';
    return 2 * count;
}

// Pairs of hexadecimal digits, each optionally preceded by one "-". Only digits count
// against the output size; a bad digit, an odd digit count, or a dash that does not lead
// a pair is refused before anything is written.
int hexStr2Bytes(const char *text, uint8_t *out, int size) {
    if (text == nullptr || out == nullptr || size < 0) return -1;
    size_t digits = 0;
    bool after_dash = false;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '-') {
            if (after_dash || digits % 2 != 0) return -1;
            after_dash = true;
            continue;
        }
        if (zq::hex_value(*p) < 0) return -1;
        after_dash = false;
        ++digits;
    }
    if (after_dash || digits % 2 != 0) return -1;
    if (digits / 2 > static_cast<size_t>(size)) return -1;
    size_t n = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '-') continue;
        out[n++] = static_cast<uint8_t>(zq::hex_value(p[0]) << 4 | zq::hex_value(p[1]));
        ++p;
    }
    return 0;
}

char *base64_encode(const uint8_t *in, char *out, int length) {
    if (out == nullptr || length < 0 || (in == nullptr && length > 0)) return nullptr;
    const size_t len = static_cast<size_t>(length);
    return zq::base64_encode(std::span<const uint8_t>(in, len),
                             std::span<char>(out, zq::base64_encoded_size(len)));
}

int base64_decode(const char *text, uint8_t *out) {
    if (text == nullptr || out == nullptr) return -1;
    // The caller sized out from the text; decoding never writes more than 3 bytes per 4.
    return b64_decode(text, out, SIZE_MAX);
}
