// Shared bits of the blanket operations' log lines.
#pragma once

#include "zqmap/map_trace.h"

inline constexpr int kBlanketMod = MAP_TRACE_BLANKET;

// "%s" never gets a null: some callers hand names on unchecked.
inline const char *blanket_txt(const char *s) { return s ? s : ""; }
