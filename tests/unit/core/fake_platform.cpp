#include "unit/core/fake_platform.h"

#include "wifi_platform.h"

namespace fake {

void reset() { zqwifi::reset(); }

void radio(const std::string &name, uint32_t channel, uint32_t bandwidth, std::vector<std::string> bss,
           std::array<uint8_t, 6> bssid) {
    zqwifi::Radio r;
    r.name = name;
    r.band = "2.4g";
    r.channel = channel;
    r.bandwidth = bandwidth;
    for (auto &ifname : bss) {
        zqwifi::Bss b;
        b.ifname = ifname;
        // Every BSS of the radio gets the same BSSID.
        b.bssid = bssid;
        r.bss.push_back(b);
    }
    zqwifi::device().radios.push_back(r);
}

void fail(const std::string &function) { zqwifi::set_failure(function); }

void clear_calls() { zqwifi::clear_calls(); }

std::vector<std::string> asked(const std::string &function) {
    std::vector<std::string> names;
    // Calls logged without arguments carry no name and are skipped; repeated names are kept.
    for (const auto &c : zqwifi::calls())
        if (c.name == function && !c.args.empty()) names.push_back(c.args[0]);
    return names;
}

}  // namespace fake
