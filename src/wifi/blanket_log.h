// Shared bits of the blanket operations' log lines.
#pragma once

#include "zqmap/map_trace.h"

#define BLANKET_MOD MAP_TRACE_BLANKET
#define BLANKET_MAC_FMT "%02hhX:%02hhX:%02hhX:%02hhX:%02hhX:%02hhX"
#define BLANKET_MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

// "%s" never gets a null: some callers hand names on unchecked.
inline const char *blanket_txt(const char *s) { return s ? s : ""; }
