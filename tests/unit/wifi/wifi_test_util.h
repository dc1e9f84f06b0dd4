// Shared set-up of the blanket tests: the fixture device, captured log lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "i5_host.h"
#include "wifi_platform.h"
#include "zqmap/map_config.h"
#include "zqmap/map_trace.h"

namespace wifi_test {

inline std::string fixture_path(const char *name) {
    return std::string(ZQMAP_FIXTURES) + "/wifi/" + name;
}

// Output printed while fn runs.
inline std::string captured(const std::function<void()> &fn) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// True when out holds the line "<process>>>[func,<line>] text".
inline bool has_line(const std::string &out, const std::string &func, const std::string &text) {
    const std::string head = std::string(g_map_process_name) + ">>[" + func + ",";
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(head, 0) != 0) continue;
        const size_t close = line.find("] ", head.size());
        if (close == std::string::npos) continue;
        const std::string digits = line.substr(head.size(), close - head.size());
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
            line.substr(close + 2) == text)
            return true;
    }
    return false;
}

inline std::string hex(const uint8_t *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// A 16-bit field of a host-ordered record, as its bytes read in memory.
inline std::string hex_host16(uint16_t v) { return hex(reinterpret_cast<const uint8_t *>(&v), 2); }

// The fixture agent as the platform's device, and the module's interface table with
// ra0 (fronthaul of 2.4 GHz), ra1 (guest of 2.4 GHz), rax0 (fronthaul of 5 GHz) and a
// 5g2 radio without a fronthaul BSS.
class WifiTest : public testing::Test {
protected:
    void SetUp() override {
        zqwifi::reset();
        std::string err;
        ASSERT_TRUE(zqwifi::load_device(fixture_path("agent1.json"), &err)) << err;
        MapTraceSet(MAP_TRACE_BLANKET, 4);
        g_map_info = map_config_t{};
        add_radio(0, "wifi0", "2.4g", {"ra0", "ra1"});
        add_radio(1, "wifi1", "5g", {"rax0"});
        add_radio(2, "wifi2", "5g2", {"rai2"});
        add_itf("ra0", 0, "fBSS", 0);
        add_itf("ra1", 0, "fBSS", 1);
        add_itf("rax0", 1, "fBSS", 0);
        add_itf("rai2", 2, "bBSS", 0);
    }
    void TearDown() override {
        zqwifi::reset();
        g_map_info = map_config_t{};
        MapTraceSet(MAP_TRACE_MODULE_NUM, 0);
    }

    static void add_radio(int slot, const char *name, const char *band,
                          std::vector<const char *> vaps) {
        map_radio_t &r = g_map_info.radio[slot];
        std::snprintf(r.name, sizeof r.name, "%s", name);
        std::snprintf(r.band, sizeof r.band, "%s", band);
        for (const char *v : vaps) std::snprintf(r.vap_name[r.vap_num++], 16, "%s", v);
    }
    static void add_itf(const char *name, int slot, const char *map_type, uint8_t guest) {
        map_interface_t &i = g_map_info.itf[g_map_info.itf_num++];
        std::snprintf(i.name, sizeof i.name, "%s", name);
        std::snprintf(i.map_type, sizeof i.map_type, "%s", map_type);
        i.parent = &g_map_info.radio[slot];
        i.enable = 1;
        i.guest = guest;
    }
};

}  // namespace wifi_test
