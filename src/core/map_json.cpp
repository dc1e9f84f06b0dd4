// Additions to cJSON for the host. The printed-text cache lives in a side table keyed by
// item address: cJSON 1.7 has no spare field for it, and releasing it from the free hook
// ties its life to the item's own allocation. A reference item is a distinct allocation,
// so deleting one never touches the cache of the item it refers to.
#include <cstdlib>
#include <new>
#include <unordered_map>

#include "core/json_internal.h"
#include "zqmap/map_json.h"

namespace {

using CacheTable = std::unordered_map<const void *, char *>;

// Never destroyed: items may still be deleted from other static destructors at exit.
// Null when it could not be made: then no text is cached.
CacheTable *cache() {
    static auto *table = new (std::nothrow) CacheTable;
    return table;
}

}  // namespace

namespace zq {

// Released with its item once the host has installed the hooks (cJSON_Init); until then a
// deleted item's text stays in the table until a new item at the same address prints.
const char *cJSON_PrintToCache(cJSON *item) {
    if (item == nullptr) return nullptr;
    CacheTable *table = cache();
    if (!table) return nullptr;
    if (auto it = table->find(item); it != table->end()) {
        std::free(it->second);
        table->erase(it);
    }
    char *text = cJSON_PrintUnformatted(item);
    if (text == nullptr) return nullptr;
    try {
        table->emplace(item, text);
    } catch (const std::bad_alloc &) {
        std::free(text);
        return nullptr;
    }
    return text;
}

size_t json_cached_texts() { return cache() ? cache()->size() : 0; }

}  // namespace zq

void cJSON_Init(void) {
    cJSON_Hooks hooks{std::malloc, cJsonFree};
    cJSON_InitHooks(&hooks);
}

void cJsonFree(void *pointer) {
    if (pointer == nullptr) return;
    CacheTable *table = cache();
    if (table && !table->empty()) {
        if (auto it = table->find(pointer); it != table->end()) {
            std::free(it->second);
            table->erase(it);
        }
    }
    std::free(pointer);
}

int cJSON_GetJsonObjType(const cJSON *item) {
    if (item == nullptr) return -1;
    switch (item->type & 0xFF) {
    case cJSON_False: return 0;
    case cJSON_True: return 1;
    case cJSON_NULL: return 2;
    case cJSON_Number: return 3;
    case cJSON_String: return 4;
    case cJSON_Array: return 5;
    case cJSON_Object: return 6;
    default: return -1;  // invalid or raw: no code of its own
    }
}

const char *cJSON_GetJsonObjString(cJSON *item) {
    if (item == nullptr) return nullptr;
    if ((item->type & 0xFF) == cJSON_String) return item->valuestring;
    return zq::cJSON_PrintToCache(item);
}

cJSON *cJSON_CreateInt8Array(const int8_t *values, int count) {
    if (count < 0 || (values == nullptr && count > 0)) return nullptr;
    cJSON *array = cJSON_CreateArray();
    if (array == nullptr) return nullptr;
    for (int i = 0; i < count; ++i) {
        cJSON *number = cJSON_CreateNumber(values[i]);
        if (number == nullptr) break;
        cJSON_AddItemToArray(array, number);
    }
    return array;
}
