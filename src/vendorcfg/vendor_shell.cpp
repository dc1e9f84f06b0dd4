// Shell output readers, bounded copy and number formatting of the setting groups.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/guard.h"
#include "core/runner.h"
#include "vendorcfg/vendor_internal.h"

namespace {

// The command's output up to the first LF (the LF kept), at most max characters;
// nullopt when it could not start.
std::optional<std::string> first_line(const char *cmd, int size) {
    // size must be at least 1, which both callers check; 0 would turn size - 1 into a huge limit.
    std::optional<std::string> out =
        zq::runner().shell(cmd, zq::OutputMode{0, static_cast<size_t>(size - 1)});
    if (!out) return out;
    size_t lf = out->find('\n');
    if (lf != std::string::npos) out->resize(lf + 1);
    // The caller's buffer holds size - 1 characters whatever the runner in place gave.
    if (out->size() > static_cast<size_t>(size - 1)) out->resize(static_cast<size_t>(size - 1));
    return out;
}

}  // namespace

int util_popen_line(const char *cmd, char *buf, int size) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, -1, [&]() -> int {
        if (!cmd || !buf || size <= 0) return -1;
        std::optional<std::string> line = first_line(cmd, size);
        if (!line || line->empty()) return -1;
        while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
        std::memcpy(buf, line->data(), line->size());
        buf[line->size()] = '\0';
        return 0;
    });
}

int util_exec(const char *cmd, char *buf, int size) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, -1, [&]() -> int {
        if (!cmd || !buf || size <= 0) return -1;
        std::optional<std::string> line = first_line(cmd, size);
        if (!line) return -1;
        if (line->empty()) {
            ZQV_LOG(1, "fgets error for %s", cmd);
            return -1;
        }
        if (line->back() == '\n') line->pop_back();
        std::memcpy(buf, line->data(), line->size());
        buf[line->size()] = '\0';
        return static_cast<int>(line->size());
    });
}

// dst must really have n bytes, since its last one is always cleared. With n = 8, "abcdefghij"
// becomes "abcdefg". A null pointer or n below 1 leaves dst alone.
void util_strlcpy(char *dst, const char *src, int n) {
    if (!dst || !src || n < 1) return;
    size_t len = strnlen(src, static_cast<size_t>(n - 1));
    std::memcpy(dst, src, len);
    dst[len] = '\0';
    dst[n - 1] = '\0';
}

// buf needs up to 33 bytes, for base 2. Only base 10 gets a sign: -1 in base 16 gives "FFFFFFFF".
char *number_to_string(int32_t value, char *buf, int base) {
    if (!buf) return buf;
    if (base < 2 || base > 36) {
        buf[0] = '\0';
        return buf;
    }
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    char *p = buf;
    uint32_t mag = static_cast<uint32_t>(value);
    if (base == 10 && value < 0) {
        *p++ = '-';
        mag = 0u - mag;  // the magnitude, the most negative value included
    }
    char *first = p;
    // Digits come out lowest first, so -45 is built as "-54" and turned round after the sign. The
    // loop runs once even for 0, which gives "0".
    do {
        *p++ = digits[mag % static_cast<uint32_t>(base)];
        mag /= static_cast<uint32_t>(base);
    } while (mag);
    *p = '\0';
    std::reverse(first, p);
    return buf;
}

// Zero or less means there is no usable text, either a failure or a blank line;
// easymesh_getZqVendorDevInfo relies on this for its defaults.
int get_softversion(char *buf, int size) { return util_exec("getfirm SOFTVERSION", buf, size); }
int get_hardversion(char *buf, int size) { return util_exec("getfirm HARDVERSION", buf, size); }
int get_deviceType(char *buf, int size) { return util_exec("getfirm DTYPE", buf, size); }
