// MAC text parser of the ubus methods: "xx:xx:xx:xx:xx:xx", "xxxx:xxxx:xxxx" or
// "xxxxxxxxxxxx"; what follows the sixth byte is ignored.
#include <cstring>

#include "core/util_internal.h"
#include "ubus/map_ubus.h"

namespace {

// One byte of one or two hex digits, taking two when there are two. Unlike a scanf
// conversion it takes no sign, space or 0x: a field is hex digits or nothing.
bool byte_at(const char *&p, uint8_t &out) {
    int hi = zq::hex_value(*p);
    if (hi < 0) return false;
    ++p;
    int lo = zq::hex_value(*p);
    if (lo < 0) {
        out = static_cast<uint8_t>(hi);
        return true;
    }
    ++p;
    out = static_cast<uint8_t>(hi << 4 | lo);
    return true;
}

// fmt: 'x' a byte, ':' a colon.
bool read_form(const char *text, const char *fmt, uint8_t (&mac)[6]) {
    const char *p = text;
    int n = 0;
    for (const char *f = fmt; *f; ++f) {
        if (*f == ':') {
            if (*p != ':') return false;
            ++p;
        } else if (!byte_at(p, mac[n++])) {
            return false;
        }
    }
    return n == 6;
}

}  // namespace

uint8_t *map_ubus_parse_mac(const char *text, uint8_t *out) {
    if (!text || !out) return nullptr;
    uint8_t mac[6];
    bool ok = read_form(text, "x:x:x:x:x:x", mac);
    if (!ok && strnlen(text, 14) >= 14) ok = read_form(text, "xx:xx:xx", mac);
    if (!ok && strnlen(text, 12) >= 12) ok = read_form(text, "xxxxxx", mac);
    if (!ok) return nullptr;
    std::memcpy(out, mac, sizeof mac);
    return out;
}
