// One device of the onboarding exchange on the manual clock: its root with the shared
// settings, its own AL MAC, and what it handed to the host's pre-config sender. The test
// plays the other side with the same header and encryption keyed by that side's AL MAC.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/sysroot.h"
#include "support/manual_clock.h"
#include "zqhost.h"
#include "zqmap/map_config.h"
#include "preconfig/precfg_internal.h"
#include "zqmap/map_preconfig.h"
#include "zqmap/map_trace.h"

namespace pctest {

using Mac = zqhost::Mac;
using Bytes = std::vector<uint8_t>;
inline const Mac kSelf{0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
inline const Mac kPeer{0x02, 0xBB, 0x00, 0x00, 0x00, 0x02};
inline const Mac kThird{0x02, 0xCC, 0x00, 0x00, 0x00, 0x03};
inline const Mac kMulticast{0x01, 0x80, 0xC2, 0x00, 0x00, 0x13};

inline constexpr const char *kSettings =
    "vendor.key_prefix=zqBench#Mesh-01\nvendor.iv=5a716d6170426e636849763132333435\n";

// A plain message: header with the given type, subtype and length field, then the body.
inline Bytes plain(uint8_t subtype, const Bytes &body = {}, uint32_t type = ZQ_TYPE_PRE_NETWORKING) {
    Bytes m(9);
    zq_vendor_insert_zqvdmuhead(m.data(), type, subtype);
    m.insert(m.end(), body.begin(), body.end());
    uint32_t len = static_cast<uint32_t>(m.size() - 8);
    m[4] = static_cast<uint8_t>(len >> 24), m[5] = static_cast<uint8_t>(len >> 16);
    m[6] = static_cast<uint8_t>(len >> 8), m[7] = static_cast<uint8_t>(len);
    return m;
}

inline Bytes seal(const Bytes &p, const Mac &sender) {
    uint8_t *out = nullptr;
    int n = 0;
    EXPECT_EQ(zq_vendor_pre_config_encrypt(p.data(), static_cast<int>(p.size()), sender.data(), &out, &n), 0);
    Bytes c(out, out + (n > 0 ? n : 0));
    std::free(out);
    return c;
}

inline Bytes open(const Bytes &c, const Mac &sender) {
    uint8_t *out = nullptr;
    int n = 0;
    if (zq_vendor_pre_config_decrypt(c.data(), static_cast<int>(c.size()), sender.data(), &out, &n) != 0) return {};
    Bytes p(out, out + n);
    std::free(out);
    return p;
}

inline Bytes text_body(const std::string &t) {
    Bytes b(t.begin(), t.end());
    b.push_back(0);
    return b;
}

// Delivers a message as the host does, from sender on ifname.
inline void deliver(const Bytes &cipher, const Mac &sender, const char *ifname = "eth0") {
    i5_vendor_msg_t msg{};
    std::memcpy(msg.peer_al_mac, sender.data(), 6);
    std::memcpy(msg.ifname, ifname, strnlen(ifname, sizeof msg.ifname));
    Bytes copy = cipher;
    msg.data = copy.data();
    msg.len = static_cast<uint32_t>(copy.size());
    zq_vendor_pre_config_msg_recv(&msg);
}
inline void send_from(const Mac &sender, uint8_t subtype, const Bytes &body = {}, const char *ifname = "eth0") {
    deliver(seal(plain(subtype, body), sender), sender, ifname);
}

struct Sent {
    Mac to;
    std::string ifname;
    bool has_ifname;
    Bytes plain;  // opened with the own key
    uint8_t subtype() const { return plain.size() > 8 ? plain[8] : 0; }
    std::string body() const {
        return plain.size() > 9 ? std::string(plain.begin() + 9, plain.end()) : std::string();
    }
};

class Device : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zqmap-precfg.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/etc/zqmap");
        write_settings(kSettings);
        zq::set_sys_root(root_);
        zq::vendor_secrets_reset_log();
        MapTraceInit();
        for (auto &m : MapTraceModules) m = 0;
        zqhost::dm::create_self(kSelf, I5_ROLE_AGENT);
        g_map_info = map_config_t{};
        zqhost::clear_captures();
    }
    void TearDown() override {
        map_stop_pre_config();
        g_map_info = map_config_t{};
        map_stop_pre_config();
        zq::reset_sys_root();
        std::filesystem::remove_all(root_);
    }
    void write_settings(const std::string &text) { std::ofstream(root_ + "/etc/zqmap/settings") << text; }
    static void set_role(const char *role) { std::snprintf(g_map_info.role, sizeof g_map_info.role, "%s", role); }

    // What the device sent since the last take, opened.
    static std::vector<Sent> take() {
        std::vector<Sent> out;
        for (const auto &c : zqhost::captures_of("ieee1905_send_pre_cfg_vendor_specific_msg"))
            out.push_back({c.macs.at(0), c.ifname, c.has_ifname, open(c.data, kSelf)});
        zqhost::clear_captures();
        return out;
    }
    static std::vector<uint8_t> subtypes(const std::vector<Sent> &s) {
        std::vector<uint8_t> out;
        for (auto &x : s) out.push_back(x.subtype());
        return out;
    }

    zqtest::ManualClock clock_;
    std::string root_;
};

}  // namespace pctest
