// The vendor configuration messages on the bench host: an agent searches for its
// controller's configuration once the transport with it is READY, and again every 30 s
// until a message from the controller was taken; control requests "vendor ...".
#pragma once

#include <cstdint>
#include <string>

#include "i5_host.h"

void bench_vendor_attach(void *lib);
// A device the data model gained (an agent starts its search for the controller, unless
// the host starts no component sync).
void bench_vendor_on_device_added(i5_dm_device_t *dev);
// What the module's receive entry returned for a vendor TLV record from the sender.
void bench_vendor_received(const uint8_t *sender, int rc);
// Frees the host timers; after the loop.
void bench_vendor_stop();

// The value of ITEM in the root's etc/firmware-info (what its getfirm prints); "" without.
std::string bench_firmware_item(const char *item);
