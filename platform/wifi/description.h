// The device description file: one JSON file per bench device (see DESCRIPTION.md).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqwifi {

using Mac = std::array<uint8_t, 6>;

struct Station {
    Mac mac{};
    int32_t rssi = 0;
    std::vector<uint8_t> assoc_req;  // body of its association request; empty: none
};

struct Bss {
    std::string ifname;
    std::string ssid;
    Mac bssid{};
    std::vector<Station> stations;
};

struct Radio {
    std::string name;
    std::string band;  // "2.4g", "5g", "5g2", "6g"
    uint32_t channel = 0;
    uint32_t bandwidth = 0;  // 0 20 MHz, 1 40, 2 80, 3 160
    int32_t tx_power = 20;
    int32_t noise = 0;
    std::vector<Bss> bss;
};

struct BackhaulSta {
    std::string ifname;
    std::string radio;  // name of the radio it runs on; may be empty
    bool associated = false;
    Mac bssid{};  // the BSS it is associated with
};

struct Interface {
    std::string name;
    Mac mac{};
    std::string media;  // "ethernet" or "wifi"
    std::string band;   // band text for Wi-Fi interfaces, else empty
};

struct Neighbor {
    Mac al_mac{};
    Mac local_mac{};     // own interface the neighbour is seen on
    Mac neighbor_mac{};  // the neighbour's interface
    uint32_t mac_throughput = 0;
    uint32_t link_available = 0;
    uint32_t rcpi = 0;
};

struct Description {
    Mac al_mac{};
    std::string role;  // "controller" or "agent"
    std::vector<Interface> interfaces;
    std::vector<Neighbor> neighbors;
    std::vector<Radio> radios;
    std::optional<BackhaulSta> backhaul_sta;
    std::map<std::string, std::string> settings;
};

// Parse a description text; nullopt with the reason in *error on a malformed file.
std::optional<Description> parse_description(std::string_view text, std::string *error = nullptr);
std::optional<Description> load_description(const std::string &path, std::string *error = nullptr);

// "aa:bb:cc:dd:ee:ff" (":" or "-" between pairs).
std::optional<Mac> parse_mac(std::string_view text);

}  // namespace zqwifi
