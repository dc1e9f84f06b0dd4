// Requests and status sections that other files of zqmap-host add to the control socket.
// Register from a static initialiser in the file that serves them:
//   static const bool reg = control_register("vendor ", bench_vendor_request);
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
