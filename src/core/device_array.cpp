/*
 * Keeps device records in a growable pointer array in order of arrival, beside a fixed table of
 * the records whose device left. The table's records are still in the array, so taking one out of
 * the array also takes it off the table. When the table is full, adding to it removes the oldest
 * record from both and frees it.
 */
#include "core/device_array.h"

#include <cstdlib>
#include <limits>

#include "core/map_log.h"

map_device_array_t g_map_device_array;

namespace {

// Records whose device left, in the order they left; a fixed table, so that a flood of
// short-lived devices costs no allocation here.
device_vndr_data *g_unlinked[kMapMaxUnlinkedRecords];
uint32_t g_unlinked_count = 0;

}  // namespace

void map_device_array_relinked(const device_vndr_data *record) {
    for (uint32_t i = 0; i < g_unlinked_count; ++i) {
        if (g_unlinked[i] != record) continue;
        for (uint32_t j = i + 1; j < g_unlinked_count; ++j) g_unlinked[j - 1] = g_unlinked[j];
        g_unlinked[--g_unlinked_count] = nullptr;
        return;
    }
}

void map_device_array_unlinked(device_vndr_data *record) {
    // Removing an earlier entry first keeps a record in the table once and makes it the newest. It
    // also makes room, so a record already in a full table evicts nothing.
    map_device_array_relinked(record);
    if (g_unlinked_count == kMapMaxUnlinkedRecords) {
        device_vndr_data *oldest = g_unlinked[0];
        MAP_LOG(MAP_TRACE_CORE, 3, "%u records of devices that left, free the oldest\n",
                static_cast<unsigned>(g_unlinked_count));
        // Relies on the record still being in the array: its removal there lowers the table's
        // count from 256 to 255, which gives the slot written below.
        map_device_array_del(oldest);  // also takes it off this table
        std::free(oldest);
    }
    g_unlinked[g_unlinked_count++] = record;
}

uint32_t map_device_array_unlinked_count() { return g_unlinked_count; }

void map_device_array_restart() {
    auto &a = g_map_device_array;
    // The freed pointers stay in both tables until the reset that follows, which clears them
    // without reading the records.
    for (uint32_t i = 0; i < a.count; ++i)
        if (a.records[i] && !a.records[i]->host_dev) std::free(a.records[i]);
    map_device_array_reset();
}

bool map_device_array_holds(const device_vndr_data *record) {
    const auto &a = g_map_device_array;
    for (uint32_t i = 0; i < a.count; ++i)
        if (record && a.records[i] == record) return true;
    return false;
}

void map_device_array_reset() {
    // Only the pointer storage belongs to the array; records live with their devices.
    std::free(g_map_device_array.records);
    g_map_device_array = {};
    for (uint32_t i = 0; i < g_unlinked_count; ++i) g_unlinked[i] = nullptr;
    g_unlinked_count = 0;
}

int map_device_array_add(device_vndr_data *record) {
    auto &a = g_map_device_array;
    if (a.count >= a.capacity) {
        MAP_LOG(MAP_TRACE_CORE, 3, "device array need realloc, used=%d\n", static_cast<int>(a.count));
        // Tested before the addition, which could otherwise wrap to a small capacity and shrink
        // the storage.
        if (a.capacity > std::numeric_limits<uint32_t>::max() - kMapDeviceArrayStep) {
            MAP_LOG(MAP_TRACE_CORE, 1, "realloc err\n");
            return -1;
        }
        uint32_t grown = a.capacity + kMapDeviceArrayStep;
        MAP_LOG(MAP_TRACE_CORE, 3, "resize=%d\n", static_cast<int>(grown));
        // The result is held apart because a failed realloc leaves the old block valid; the array
        // then stays as it was and the record is not added.
        void *p = std::realloc(a.records, sizeof(device_vndr_data *) * grown);
        if (!p) {
            MAP_LOG(MAP_TRACE_CORE, 1, "realloc err\n");
            return -1;
        }
        a.records = static_cast<device_vndr_data **>(p);
        for (uint32_t i = a.capacity; i < grown; ++i) a.records[i] = nullptr;
        a.capacity = grown;
    }
    a.records[a.count++] = record;
    return 0;
}

int map_device_array_del(device_vndr_data *record) {
    auto &a = g_map_device_array;
    for (uint32_t i = 0; i < a.count; ++i) {
        if (a.records[i] != record) continue;
        // Shifting down keeps the order of arrival: removing B from A, B, C leaves A, C and a null
        // slot. The record itself is not freed.
        for (uint32_t j = i + 1; j < a.count; ++j) a.records[j - 1] = a.records[j];
        a.records[--a.count] = nullptr;
        map_device_array_relinked(record);
        return 0;
    }
    return -1;
}
