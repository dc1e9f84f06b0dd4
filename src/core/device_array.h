// The array of device vendor records: pointers in order of arrival, grown in steps of 32.
#pragma once

#include <cstdint>

#include "zqmap/map_device.h"

inline constexpr uint32_t kMapDeviceArrayStep = 32;

// Empties the array (no storage, count 0, capacity 0); the records are not freed.
void map_device_array_reset();
// A new start of the module: frees the records no host device points at, then empties
// the array. Linked records stay allocated: the host still holds them.
void map_device_array_restart();
// Whether the record is one of the array's.
bool map_device_array_holds(const device_vndr_data *record);
