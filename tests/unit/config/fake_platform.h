// Steering of the test-only stand-ins for the Wi-Fi layer (to be removed once it lands).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace fake {

struct Platform {
    std::map<std::string, int> channel;    // missing name: -1
    std::map<std::string, int> bandwidth;  // missing name: -1
    bool bridge_ok = true;
    std::array<uint8_t, 6> bridge_mac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::string bridge_asked;
    bool bssid_ok = true;
    std::array<uint8_t, 6> bssid{0x0a, 0xbc, 0xde, 0x01, 0x02, 0x03};
    std::string bssid_asked;
};

Platform &platform();
void reset();

}  // namespace fake
