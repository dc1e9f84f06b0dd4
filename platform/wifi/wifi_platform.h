// The Wi-Fi platform stand-in: the device it plays, the calls it was given, and the
// failures tests ask of it.
#pragma once

#include <string>
#include <vector>

#include "description.h"

namespace zqwifi {

struct Call {
    std::string name;               // the map_pltfrm_ function
    std::vector<std::string> args;  // ifname text, numbers in decimal, byte records in hex, pointers as %p
    bool operator==(const Call &) const = default;
};

// The device the platform answers for; replaces the previous one.
void set_device(Description d);
// Loads the device from its description file; false with the reason in *error.
bool load_device(const std::string &path, std::string *error = nullptr);
Description &device();

const std::vector<Call> &calls();
void clear_calls();

// From now on `function` records its call and returns `result` without doing anything.
void set_failure(const std::string &function, int result = -1);
void clear_failures();

// Empty device, no calls, no failures.
void reset();

}  // namespace zqwifi
