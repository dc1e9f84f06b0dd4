// The module's one log macro: "%s>>[%s,%d] " with the host's process name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "zqmap/map_trace.h"
#include "i5_host.h"

// A line prints when its module's level, read now, reaches the threshold;
// threshold 0 prints whenever the level is not negative.
#define MAP_TRACE_ON(mod, lvl) (static_cast<int32_t>(MapTraceModules[(mod)]) >= (lvl))

// A value that a caller or a peer gave is shown cut to kMapLogTextMax bytes, with control
// bytes, "\\" and bytes past 0x7E written as \xHH, so that it can never start a line of its
// own: format it with "%.*s" and pass MAP_LOG_TEXT(value) (null shows as "(null)"), or
// MAP_LOG_BYTES(p, n) for n bytes that need not end in a NUL (stopping at one).
inline constexpr size_t kMapLogTextMax = 256;
struct MapLogShown {
    char text[kMapLogTextMax * 4 + 1];
};
inline constexpr int kMapLogShownMax = static_cast<int>(sizeof(MapLogShown::text));
inline MapLogShown map_log_shown(const void *p, size_t n) {
    MapLogShown out;
    size_t o = 0;
    if (!p) {
        std::memcpy(out.text, "(null)", 7);
        return out;
    }
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n && i < kMapLogTextMax && b[i]; ++i) {
        if (b[i] >= 0x20 && b[i] < 0x7F && b[i] != '\\') {
            out.text[o++] = static_cast<char>(b[i]);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out.text[o++] = '\\';
            out.text[o++] = 'x';
            out.text[o++] = hex[b[i] >> 4];
            out.text[o++] = hex[b[i] & 15];
        }
    }
    out.text[o] = '\0';
    return out;
}
inline MapLogShown map_log_shown(const char *s) { return map_log_shown(s, s ? strnlen(s, kMapLogTextMax) : 0); }
#define MAP_LOG_TEXT(s) kMapLogShownMax, map_log_shown(s).text
inline size_t map_log_count(long long n) { return n < 0 ? 0 : static_cast<size_t>(n); }
#define MAP_LOG_BYTES(p, n) kMapLogShownMax, map_log_shown((p), map_log_count(n)).text

// The same escaping for the module's own texts that a line shows whole, however long
// (a command's output, a list file): up to n bytes or the first NUL, nothing cut. Format
// it with "%s" and pass MAP_LOG_WHOLE(p, n); without memory the text shows empty.
inline std::string map_log_whole(const void *p, size_t n) noexcept {
    std::string out;
    if (!p) return "(null)";
    try {
        const auto *b = static_cast<const unsigned char *>(p);
        size_t len = 0;
        while (len < n && b[len]) ++len;
        out.reserve(len);
        for (size_t i = 0; i < len; i += kMapLogTextMax) {
            const size_t part = len - i < kMapLogTextMax ? len - i : kMapLogTextMax;
            out += map_log_shown(b + i, part).text;
        }
    } catch (...) {
        out.clear();
    }
    return out;
}
#define MAP_LOG_WHOLE(p, n) map_log_whole((p), map_log_count(n)).c_str()

// The function a line names is the one that logs. A line made inside a lambda (whose
// __func__ is "operator()") does not compile, but for the body ZQ_GUARDED runs for an entry:
// its capture zq_func, the entry's name, hides the marker below and names the line. Any
// other lambda logs with MAP_LOG_AT and the name of the function it belongs to.
struct zq_no_entry_t {};
inline constexpr zq_no_entry_t zq_func{};
constexpr const char *zq_log_name(zq_no_entry_t, const char *func) { return func; }
inline const char *zq_log_name(const char *entry, const char *) { return entry; }
template <typename T>
inline constexpr bool zq_in_entry_v = !std::is_same_v<std::remove_cvref_t<T>, zq_no_entry_t>;
constexpr bool map_log_named(const char *func) { return std::string_view(func) != "operator()"; }
#define ZQ_LOG_NAMED (zq_in_entry_v<decltype(zq_func)> || map_log_named(__func__))
#define ZQ_FUNC zq_log_name(zq_func, __func__)
// The same test inside an expression: MAP_LOG_NAMED_HERE() compiles only where a line is
// named as above.
template <bool Named>
constexpr int map_log_named_here() {
    static_assert(Named, "a log line names the function it belongs to");
    return 0;
}
#define MAP_LOG_NAMED_HERE() map_log_named_here<ZQ_LOG_NAMED>()
#define MAP_LOG(mod, lvl, fmt, ...)                                                        \
    do {                                                                                   \
        static_assert(ZQ_LOG_NAMED, "a log line names the function it belongs to");         \
        MAP_LOG_AT(mod, lvl, ZQ_FUNC, __LINE__, fmt, ##__VA_ARGS__);                       \
    } while (0)

// The same line on behalf of another function (a guard logging for the entry it wraps).
#define MAP_LOG_AT(mod, lvl, func, line, fmt, ...)                                         \
    do {                                                                                   \
        if (MAP_TRACE_ON(mod, lvl))                                                        \
            std::printf("%s>>[%s,%d] " fmt, g_map_process_name, (func), (line),            \
                        ##__VA_ARGS__);                                                    \
    } while (0)

// Further lines of a multi-line dump: same test, no prefix.
#define MAP_LOG_CONT(mod, lvl, fmt, ...)                                                   \
    do {                                                                                   \
        if (MAP_TRACE_ON(mod, lvl))                                                        \
            std::printf(fmt, ##__VA_ARGS__);                                               \
    } while (0)

// A MAC address in texts: "AA:BB:CC:DD:EE:FF" with MAC_FMT, "AABBCCDDEEFF" with MAC_FMT_PLAIN;
// MAC_ARGS(m) passes its six bytes.
#define MAC_FMT "%02hhX:%02hhX:%02hhX:%02hhX:%02hhX:%02hhX"
#define MAC_FMT_PLAIN "%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX"
#define MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

// A line of the vendor trace module (the vendor configuration and its transport), newline added.
#define ZQV_LOG(lvl, fmt, ...) MAP_LOG(MAP_TRACE_VENDOR, lvl, fmt "\n", ##__VA_ARGS__)

// Lines printed without a trace test.
#define MAP_PRINT(fmt, ...) std::printf(fmt, ##__VA_ARGS__)
