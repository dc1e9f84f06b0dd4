// Per-device transport contexts, created and released with the device's vendor record.
#pragma once

#include "i5_host.h"

// Registered on the device records' hooks: for every device the host gains, after its
// vendor record is linked; for the own device it also starts the engine.
void zqvdmp_ctx_init(i5_dm_device_t *dev);
// While the device is still in the data model and linked to its record.
void zqvdmp_ctx_deinit(i5_dm_device_t *dev);
// The device's context through its vendor record; null when either is missing.
struct zqvdmp_ctx;
struct zqvdmp_ctx *zqvdmp_ctx_of(i5_dm_device_t *dev);
