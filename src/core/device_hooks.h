// What other subsystems keep per device: each registers a pair of calls on the device
// records, so that the records need not know them.
#pragma once

#include "i5_host.h"

struct map_device_hook {
    // After the device is linked to its vendor record.
    void (*linked)(i5_dm_device_t *dev);
    // Before the device leaves its record, while it is still in the data model.
    void (*unlinking)(i5_dm_device_t *dev);
};

inline constexpr int kMapDeviceHooks = 4;
// Registers a hook that lives as long as the module; false when kMapDeviceHooks are taken.
bool map_device_hook_add(const map_device_hook *hook);
