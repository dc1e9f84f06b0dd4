// The module's one log macro: "%s>>[%s,%d] " with the host's process name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zqmap/map_trace.h"
#include "i5_host.h"

// A line prints when its module's level, read now, reaches the threshold;
// threshold 0 prints whenever the level is not negative.
#define MAP_TRACE_ON(mod, lvl) (static_cast<int32_t>(MapTraceModules[(mod)]) >= (lvl))

// A value that a caller or a peer gave is shown cut to kMapLogTextMax bytes: format it
// with "%.*s" and pass MAP_LOG_TEXT(value) (null shows as "(null)").
inline constexpr size_t kMapLogTextMax = 256;
inline int map_log_text_len(const char *s) { return s ? static_cast<int>(strnlen(s, kMapLogTextMax)) : 6; }
inline const char *map_log_text(const char *s) { return s ? s : "(null)"; }
#define MAP_LOG_TEXT(s) map_log_text_len(s), map_log_text(s)
inline int map_log_len(int n) { return n < 0 ? 0 : n > static_cast<int>(kMapLogTextMax) ? static_cast<int>(kMapLogTextMax) : n; }

#define MAP_LOG(mod, lvl, fmt, ...) MAP_LOG_AT(mod, lvl, __func__, __LINE__, fmt, ##__VA_ARGS__)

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
