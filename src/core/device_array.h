// The array of device vendor records: pointers in order of arrival, grown in steps of 32.
#pragma once

#include <cstdint>

#include "zqmap/map_device.h"

// Records in order of arrival; capacity grows in steps of 32 and never shrinks. The
// module's own: the host reaches the records through the entries, not this array.
struct map_device_array_t {
    device_vndr_data **records;
    uint32_t count;
    uint32_t capacity;
};
extern map_device_array_t g_map_device_array;

inline constexpr uint32_t kMapDeviceArrayStep = 32;

// Empties the array (no storage, count 0, capacity 0); the records are not freed.
void map_device_array_reset();
// A new start of the module: frees the records no host device points at, then empties
// the array. Linked records stay allocated: the host still holds them.
void map_device_array_restart();
// Whether the record is one of the array's.
bool map_device_array_holds(const device_vndr_data *record);

// Records kept for devices that left, so that a returning device finds its own again. At
// most this many are kept: beyond it the one whose device left first is freed.
inline constexpr uint32_t kMapMaxUnlinkedRecords = 256;
// The record's device left (the record stays in the array, reset); may free the oldest.
void map_device_array_unlinked(device_vndr_data *record);
// The record's device is back, or the record leaves the array: no longer counted.
void map_device_array_relinked(const device_vndr_data *record);
uint32_t map_device_array_unlinked_count();

// Records joined or left: the client list is rebuilt once at the next loop turn, however
// many changed in this one (at once when the host gives no timer).
void map_list_file_devices_changed();
