// Requests and status sections that other files of zqmap-host add to the control socket.
// Each such file registers its own in a function of its own, declared at the end; main calls
// them once, in that order, before the control socket opens (requests are matched, and
// status members follow, in the order they were registered).
#pragma once

#include <string>

struct json_object;

// A request line starting with prefix is answered by handler(line without the prefix).
using ControlHandler = std::string (*)(const std::string &args);
bool control_register(const char *prefix, ControlHandler handler);

// Adds members to the status object (root) or to one device's object (dev, with its AL MAC).
using StatusHook = void (*)(json_object *root);
bool status_register(StatusHook hook);
using DeviceStatusHook = void (*)(json_object *dev, const unsigned char *al_mac);
bool device_status_register(DeviceStatusHook hook);

void pool_watch_register();     // status "zqvdmp_pool"
void preconfig_ops_register();  // status "preconfig"
void vendor_ops_register();     // "vendor ..."; status "wifi_state", "vendor"
void wifi_sta_register();       // "sta ...", "block ...", ...; status "stations", "acl"
