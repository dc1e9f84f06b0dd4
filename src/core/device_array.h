// The array of device vendor records: pointers in order of arrival, grown in steps of 32.
#pragma once

#include <cstdint>

// The record itself comes with the device records; here it is only stored.
struct device_vndr_data;

struct map_device_array_t {
    device_vndr_data **records;
    uint32_t count;
    uint32_t capacity;
};

inline constexpr uint32_t kMapDeviceArrayStep = 32;

extern map_device_array_t g_map_device_array;

// Empties the array (no storage, count 0, capacity 0); the records are not freed.
void map_device_array_reset();
// Appends the record; 0, or -1 when the storage cannot grow (array unchanged).
int map_device_array_add(device_vndr_data *record);
// Removes the record, keeping the order of the others; 0, or -1 when it is not stored.
int map_device_array_del(device_vndr_data *record);
