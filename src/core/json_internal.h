// Inside view of the cJSON additions: the printed-text cache.
#pragma once

#include <cstddef>

#include <cjson/cJSON.h>

namespace zq {

// Prints the item compactly into its cache, releasing the previous text; null on failure.
const char *cJSON_PrintToCache(cJSON *item);
// Number of items that hold a cached text (tests check that deletion releases them).
size_t json_cached_texts();

}  // namespace zq
