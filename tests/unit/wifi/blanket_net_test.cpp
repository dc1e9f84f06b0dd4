/*
 * Checks three things that reach outside the module: the MAC address the kernel gives for an
 * interface, the LAN settings in the uci network file, and the restart of the agent. The interface
 * tests ask the running kernel about its loopback device. The LAN tests write their own network
 * file below a temporary root before each query. The restart is run first against a runner that
 * only records, then against a real script. Root and runner are global, so whatever a test sets it
 * also has to put back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/runner.h"
#include "core/sysroot.h"
#include "wifi_test_util.h"
#include "zqroot.h"
#include "zqmap/blanket.h"

using namespace wifi_test;

namespace {

TEST(IfaceMac, FromTheKernel) {
    // The 0xAA fill tells a write from no write: loopback has an all-zero address, so success
    // gives zeros and a failure leaves the fill.
    uint8_t mac[6];
    std::memset(mac, 0xAA, sizeof mac);
    EXPECT_EQ(blanket_ioctl_get_iface_mac("lo", mac), 0);
    EXPECT_EQ(hex(mac, 6), "000000000000");

    // An interface that does not exist, an empty name, and one too long for the 16-byte name field
    // of the kernel's request.
    const char *missing[] = {"zqnoif0", "", "a-name-much-longer-than-sixteen-characters"};
    for (const char *name : missing) {
        SCOPED_TRACE(name);
        std::memset(mac, 0xAA, sizeof mac);
        EXPECT_EQ(blanket_ioctl_get_iface_mac(name, mac), -1);
        EXPECT_EQ(hex(mac, 6), "aaaaaaaaaaaa");
    }
    EXPECT_EQ(blanket_ioctl_get_iface_mac(nullptr, mac), -1);
}

TEST(IfaceMac, BridgeMacKeepsThePreviousAddressOnFailure) {
    MapTraceSet(MAP_TRACE_BLANKET, 4);
    uint8_t mac[6];
    std::memset(mac, 0xAA, sizeof mac);
    std::string out = captured([&] { EXPECT_EQ(blanket_get_bridge_mac("zqnobr0", mac), -1); });
    EXPECT_TRUE(has_line(out, "blanket_get_bridge_mac", "ioctl_get_iface_mac fail")) << out;
    EXPECT_EQ(hex(mac, 6), "aaaaaaaaaaaa");

    // Loopback is no bridge, yet it is accepted: the address is read as for any other interface.
    out = captured([&] { EXPECT_EQ(blanket_get_bridge_mac("lo", mac), 0); });
    EXPECT_TRUE(has_line(out, "blanket_get_bridge_mac", "Bridge(lo) mac[00:00:00:00:00:00]")) << out;
    MapTraceSet(MAP_TRACE_MODULE_NUM, 0);
}

// The lan settings live in the network package of a temporary device root.
class Ipv4Info : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zqmap-ipv4.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/etc/config");
        std::filesystem::create_directories(root_ + "/var/state");
        zq::set_sys_root(root_);
    }
    void TearDown() override {
        zq::reset_sys_root();
        std::filesystem::remove_all(root_);
    }
    // The file is rewritten whole, so options of an earlier case do not linger.
    void set_lan(const std::map<std::string, std::string> &options) {
        std::ofstream f(root_ + "/etc/config/network", std::ios::trunc);
        f << "config interface 'lan'\n";
        for (const auto &[k, v] : options) f << "\toption " << k << " '" << v << "'\n";
    }
    std::string root_;
};

// The type is matched exactly: "DHCP" and "static " with its trailing space are unknown and give
// 0, while an absent one gives 3, the same as "dynamic".
TEST_F(Ipv4Info, LanTypeAndAddresses) {
    // uci holds no empty option: one written as '' reads as absent.
    const struct {
        const char *lan_type;  // null: not in uci
        uint8_t type;
    } cases[] = {{nullptr, 3}, {"dynamic", 3}, {"static", 2}, {"dhcp", 1},
                 {"DHCP", 0},  {"pppoe", 0},   {"", 3},       {"static ", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lan_type ? c.lan_type : "(none)");
        std::map<std::string, std::string> lan{{"ipaddr", "192.168.0.1"}, {"gateway", "10.0.0.254"}};
        if (c.lan_type) lan["lan_type"] = c.lan_type;
        set_lan(lan);
        blanket_ipv4_info_t info{};
        // 9 is no type the table expects, so a call that left the field alone would show.
        info.type = 9;
        EXPECT_EQ(blanket_get_ipv4_info(&info), 0);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.address, 0xC0A80001u);
        EXPECT_EQ(info.gateway, 0x0A0000FEu);
    }
}

// An absent address is set to 0, but one that cannot be parsed leaves the caller's value in place.
TEST_F(Ipv4Info, MissingAndBadAddresses) {
    blanket_ipv4_info_t info{};
    info.address = 0x11111111;
    info.gateway = 0x22222222;
    EXPECT_EQ(blanket_get_ipv4_info(&info), 0);  // uci holds nothing: the defaults
    EXPECT_EQ(info.type, 3);
    EXPECT_EQ(info.address, 0u);
    EXPECT_EQ(info.gateway, 0u);

    set_lan({{"ipaddr", "not-an-address"}, {"gateway", "10.0.0"}});
    info.address = 0x11111111;
    info.gateway = 0x22222222;
    EXPECT_EQ(blanket_get_ipv4_info(&info), 0);
    EXPECT_EQ(info.address, 0x11111111u);
    EXPECT_EQ(info.gateway, 0x22222222u);
}

// Stands in for the runner and keeps the commands without running them. An exec call is stored
// with a prefix, so it cannot pass for the expected shell command.
struct Recorder : zq::CommandRunner {
    std::vector<std::string> shells;
    std::optional<std::string> answer;
    std::optional<std::string> shell(std::string_view command, zq::OutputMode) override {
        shells.emplace_back(command);
        return answer;
    }
    std::optional<std::string> exec(const std::vector<std::string> &argv, zq::OutputMode) override {
        shells.push_back("exec:" + (argv.empty() ? std::string() : argv[0]));
        return answer;
    }
};

TEST(AgentRestart, RunsTheFixedCommandWhateverItGives) {
    for (bool started : {true, false}) {
        Recorder rec;
        // An engaged answer is a command that ran and printed nothing; without it the runner
        // reports a failure, and the restart returns 0 in both cases.
        if (started) rec.answer = "";
        zq::set_runner(&rec);
        EXPECT_EQ(blank_agent_restart(), 0);
        // The runner is taken out before rec goes out of scope, or the global pointer would
        // dangle.
        zq::set_runner(nullptr);
        EXPECT_EQ(rec.shells, std::vector<std::string>{"/etc/init.d/easymesh_agent restart"});
    }
}

// The script prints before it does its work: it must be let finish, its output not cut.
TEST(AgentRestart, ScriptThatPrintsFinishesItsWork) {
    zqroot::TempRoot root;
    ASSERT_TRUE(root.ok()) << root.error();
    const std::string script = root.path() + "/etc/init.d/easymesh_agent";
    // The marker is written only after the output and a short sleep, so it is missing if the
    // caller returns early or the script dies on a closed pipe.
    std::ofstream(script, std::ios::trunc)
        << "#!/bin/sh\nfor i in 1 2 3; do echo \"restarting $i\"; done\nsleep 0.2\n"
           "echo done > \"$ZQMAP_ROOT/var/run/agent-restarted\"\n";
    // A file made by a stream is not executable.
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    zq::set_sys_root(root.path());
    std::string out = captured([] { EXPECT_EQ(blank_agent_restart(), 0); });
    zq::set_sys_root("");
    std::ifstream marker(root.path() + "/var/run/agent-restarted");
    std::string text;
    std::getline(marker, text);
    EXPECT_EQ(text, "done") << out;
}

}  // namespace
