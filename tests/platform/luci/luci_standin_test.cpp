// The bench controllers on their own: field checks, writes into the root's uci with
// values intact, only their own packages committed, and the call log.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <lua.hpp>

#include "support/private_tmp.h"
#include "unit/core/lua_env.h"
#include "zqmap/map_lua.h"

namespace {

using luatest::captured;
using luatest::has;

// Adds one helper, call, to the base fixture. A test drives a controller through call, then judges
// the outcome from the store (uci, read) and from luci_log.
class StandinTest : public luatest::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        use_uci();
    }
    // Calls dispatch of the controller with the given fields (all texts); the answer's success.
    bool call(const char *module, std::initializer_list<std::pair<const char *, std::string>> fields) {
        // Stays false unless dispatch succeeds. ASSERT_NE below leaves just the lambda, so a
        // module that does not open marks the test as failed and call still returns false.
        bool ok = false;
        captured([&] {
            lua_State *L = map_lua_open(module);
            ASSERT_NE(L, nullptr);
            lua_getfield(L, -1, "dispatch");
            lua_newtable(L);
            for (const auto &[k, v] : fields) {
                // The explicit length passes the bytes on whole, whatever they contain. A key
                // given twice would keep its later value, since both go into the same table.
                lua_pushlstring(L, v.data(), v.size());
                lua_setfield(L, -2, k);
            }
            ok = map_lua_call_luci(L) == 0;
            if (ok) lua_pop(L, 1);
            // The module table from map_lua_open must be all that is left: a successful call's one
            // result has just been popped, and a failed call has to leave nothing extra behind.
            EXPECT_EQ(lua_gettop(L), 1);
            map_lua_close(L);
        });
        return ok;
    }
};

constexpr const char *kNet = "luci.controller.admin.easymesh_network";
constexpr const char *kMesh = "luci.controller.admin.easymesh";

TEST_F(StandinTest, ValuesReachUciIntact) {
    // Quotes of both kinds, a command substitution, backticks and a semicolon: a shell or a
    // quoting step on the way to the store would change at least one of them.
    const std::string odd = "a 'b' \"c\" $(reboot) `x`; d";
    ASSERT_TRUE(call(kNet, {{"form", "sync_ap_easymesh"}, {"operation", "write"},
                            {"ssid_5g", "5G \"quoted\" 'x'"}, {"wep_key1_2g", odd},
                            {"backhaul_psk_key_5g", "pass phrase 'q'"}, {"channel_5g", "36"}}));
    // The suffix picks the section: ssid_5g lands in rax0, wep_key1_2g in ra0, channel_5g in
    // wifi1. The backhaul key goes to another package, easymesh, under rax2.
    EXPECT_EQ(uci("wireless.rax0.ssid"), "5G \"quoted\" 'x'");
    EXPECT_EQ(uci("wireless.ra0.wep_key1"), odd);
    EXPECT_EQ(uci("easymesh.rax2.psk_key"), "pass phrase 'q'");
    EXPECT_EQ(uci("wireless.wifi1.channel"), "36");
    // The log may tell of the write but not show the values. Each of these two words occurs in
    // just one submitted value, the SSID and the backhaul key.
    EXPECT_FALSE(has(luci_log(), "quoted")) << luci_log();
    EXPECT_FALSE(has(luci_log(), "phrase")) << luci_log();
    EXPECT_EQ(read("var/log/commands.log"), "");  // nothing ran
}

TEST_F(StandinTest, RefusedFieldsWriteNothing) {
    // Several values sit just past a limit: 33 bytes is one more than an SSID can hold, "short"
    // has 5 characters where a WPA passphrase needs 8, and a 64-character key has to be hex
    // digits, which 'g' is not.
    struct Case {
        const char *key;
        std::string value;
        const char *reason;
    } cases[] = {
        {"ssid_2g", "", "bad field ssid_2g"},
        {"ssid_2g", std::string(33, 's'), "bad field ssid_2g"},
        {"ssid_2g", "two\nlines", "bad field ssid_2g"},
        {"psk_key_2g", "short", "bad field psk_key_2g"},
        {"psk_key_2g", std::string(64, 'g'), "bad field psk_key_2g"},
        {"enable_2g", "yes", "bad field enable_2g"},
        {"encryption_2g", "wep", "bad field encryption_2g"},
        {"channel_2g", "-1", "bad field channel_2g"},
        {"surprise", "1", "unknown field surprise"},
    };
    for (const Case &c : cases) {
        // A good ssid_5g goes along with each bad field, so a controller that wrote fields while
        // still checking others would leave a trace in rax0.
        EXPECT_FALSE(call(kNet, {{"form", "sync_ap_easymesh"}, {"operation", "write"},
                                 {"ssid_5g", "would be written"}, {c.key, c.value}}))
            << c.key;
        // The newline in the expected text pins the end of the log line, so the reason must match
        // in full and not just as a prefix.
        EXPECT_TRUE(has(luci_log(), std::string("refused: ") + c.reason + "\n")) << luci_log();
    }
    // After nine refused calls the SSID is still the one the root started with.
    EXPECT_EQ(uci("wireless.rax0.ssid"), "Home 5G");
    EXPECT_FALSE(call(kNet, {{"form", "sync_ap_easymesh"}, {"operation", "read"}}));
    EXPECT_FALSE(call(kNet, {{"form", "nothing"}, {"operation", "write"}}));
    EXPECT_TRUE(has(luci_log(), "easymesh_network nothing write refused: no such form\n")) << luci_log();
    // The first call writes the MAC with colons beside a plain joined; the second uses dashes but
    // hangs a command on joined. Both must be refused.
    EXPECT_FALSE(call(kMesh, {{"form", "slave_info"}, {"operation", "set_slave_mac"},
                              {"slaveMac", "02:11:22:33:44:55"}, {"joined", "1"}}));
    EXPECT_FALSE(call(kMesh, {{"form", "slave_info"}, {"operation", "set_slave_mac"},
                              {"slaveMac", "02-11-22-33-44-55"}, {"joined", "1; reboot"}}));
}

// Another tool's staged edit stays staged.
TEST_F(StandinTest, CommitsOnlyItsOwnPackages) {
    write("etc/config/network", "config interface 'lan'\n\toption proto 'static'\n");
    // The false leaves this edit uncommitted, so it is the bait: a commit across all packages
    // would carry dhcp into etc/config/network.
    uci_set("network.lan.proto", "dhcp", false);
    ASSERT_TRUE(call(kNet, {{"form", "sync_ap_easymesh"}, {"operation", "write"},
                            {"ssid_2g", "Committed"}}));
    EXPECT_TRUE(has(read("etc/config/wireless"), "Committed"));
    EXPECT_FALSE(has(read("etc/config/network"), "dhcp"));
    EXPECT_EQ(uci("network.lan.proto"), "dhcp");  // still only staged
}

TEST_F(StandinTest, MissingSectionsAreMade) {
    // An empty package has no rax1 section, so the controller must create it before it can set an
    // option there.
    write("etc/config/wireless", "");
    ASSERT_TRUE(call(kNet, {{"form", "sync_ap_easymesh"}, {"operation", "write"},
                            {"guest_enable_5g", "on"}}));
    // Asking for a section without an option yields its type, which shows that the new section is
    // a wifi-iface and not just any section.
    EXPECT_EQ(uci("wireless.rax1"), "wifi-iface");
    EXPECT_EQ(uci("wireless.rax1.enable"), "on");
}

}  // namespace

// Every cursor of OpenWrt's Lua binding also reads the machine's /tmp/.uci: while that
// exists, the controllers' store refuses to write or read.
TEST_F(StandinTest, StoreRefusesWhileTheMachineStagesChanges) {
    const std::string root = root_.string();
    // The body reports by number, which becomes rc: 2 the first write failed, 3 a write got
    // through despite the folder, 4 the log lacks the reason. 125 is kept for a namespace that
    // could not be set up.
    const int rc = zqtest::with_private_tmp(root, [&] {
        auto write_ssid = [&] {
            return call(kNet, {{"form", "sync_ap_easymesh"}, {"operation", "write"}, {"ssid_5g", "Inside"}});
        };
        // The same write has to work before the folder exists; otherwise the later refusal could
        // have some other cause.
        if (!write_ssid() || uci("wireless.rax0.ssid") != "Inside") return 2;
        std::filesystem::create_directories("/tmp/.uci");
        if (write_ssid()) return 3;
        return has(luci_log(), "/tmp/.uci exists on this machine") ? 0 : 4;
    });
    if (rc == 125) GTEST_SKIP() << "no mount namespace here (needs root)";
    EXPECT_EQ(rc, 0) << luci_log();
}

// libuci also reads and commits a package of its override folder: the store's cursors take
// the root's var/run/uci, and while the machine's /var/run/uci holds the package the store
// refuses, as for /tmp/.uci.
TEST_F(StandinTest, StoreTakesTheRootsOverridesAndRefusesTheMachines) {
    const std::string root = root_.string();
    std::filesystem::create_directories(root + "/var/run/uci");
    // Starting from a copy of etc/config/wireless gives the override the same sections, so the two
    // files differ afterwards just by what the controller commits.
    write("var/run/uci/wireless", read("etc/config/wireless"));
    ASSERT_TRUE(call(kNet, {{"form", "sync_ap_easymesh"}, {"operation", "write"}, {"ssid_5g", "Override"}}));
    EXPECT_TRUE(has(read("var/run/uci/wireless"), "Override"));
    EXPECT_FALSE(has(read("etc/config/wireless"), "Override"));
    // With the override gone, the second half works on etc/config again, and a later refusal can
    // be put down to the machine's file alone.
    std::filesystem::remove(root + "/var/run/uci/wireless");

    const int rc = zqtest::with_private_dirs(root, {"/tmp", "/var/run"}, [&] {
        auto write_ssid = [&](const char *ssid) {
            return call(kNet, {{"form", "sync_ap_easymesh"}, {"operation", "write"}, {"ssid_5g", ssid}});
        };
        if (!write_ssid("Inside") || uci("wireless.rax0.ssid") != "Inside") return 2;
        std::filesystem::create_directories("/var/run/uci");
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // the next write is tried.
        std::ofstream("/var/run/uci/wireless") << "config wifi-iface 'rax0'\n\toption ssid 'Machine'\n";
        if (write_ssid("Again")) return 3;
        if (uci("wireless.rax0.ssid") != "Inside") return 5;
        std::ifstream in("/var/run/uci/wireless");
        const std::string machine((std::istreambuf_iterator<char>(in)), {});
        // A refusal must also leave the machine's file alone: its own SSID is still there and the
        // refused one is not.
        if (machine.find("'Machine'") == std::string::npos || machine.find("Again") != std::string::npos) return 6;
        return has(luci_log(), "/var/run/uci/wireless exists on this machine") ? 0 : 4;
    });
    if (rc == 125) GTEST_SKIP() << "no mount namespace here (needs root)";
    EXPECT_EQ(rc, 0) << luci_log();
}
