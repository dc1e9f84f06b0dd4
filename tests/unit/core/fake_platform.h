// The Wi-Fi platform stand-in as the configuration tests steer it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fake {

// Empty device, no calls, no failures.
void reset();
// A platform radio answering for its own name and for the BSS interfaces listed.
void radio(const std::string &name, uint32_t channel, uint32_t bandwidth,
           std::vector<std::string> bss = {}, std::array<uint8_t, 6> bssid = {});
// The platform function fails from now on.
void fail(const std::string &function);
// Forgets the calls made so far.
void clear_calls();
// Interface names that the platform function was asked about, in order.
std::vector<std::string> asked(const std::string &function);

}  // namespace fake
