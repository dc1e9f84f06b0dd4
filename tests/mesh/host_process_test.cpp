// A real zqmap-host process in a temporary device root.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "zqmap-sim/child.h"
#include "device_root.h"
#include "zqroot.h"

namespace fs = std::filesystem;

namespace {

// The host runs against a root on disk, so each test gets a new one: gtest builds a separate
// fixture object, and with it root_, for every test.
class HostProcess : public testing::Test {
protected:
    // A failed ASSERT here is fatal to the set-up, so gtest skips the test body and no host is
    // started on a half-made root.
    void SetUp() override {
        ASSERT_TRUE(root_.ok()) << root_.error();
        std::string err;
        ASSERT_TRUE(zqsim::lay_out_root(root_.path(), &err)) << err;
    }
    // Only the role varies, so the refusal test differs from the normal start in that one word.
    std::vector<std::string> argv(const std::string &role) const {
        return {ZQMAP_HOST_BIN, "--root", root_.path(), "--desc",
                root_.path() + "/etc/zqmap/device.json", "--role", role, "--lib", ZQMAP_LIB,
                "--name", "zqmap-host", "--trace-module", "4=3"};
    }
    zqroot::TempRoot root_;
};

bool starts_with(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }

// The output is searched only after stop() returns, because the last line looked for is printed
// during shutdown.
TEST_F(HostProcess, StartsTheStackLogsWithPrefixAndStopsOnSigterm) {
    zqsim::Child host;
    ASSERT_TRUE(host.start(argv("controller")));
    ASSERT_TRUE(host.wait_for(
        [](const std::string &l) { return starts_with(l, "zqmap-host: 1905.1 stack started"); },
        20000))
        << host.output();
    EXPECT_EQ(host.stop(SIGTERM, 10000), 0) << host.output();
    const std::string &out = host.output();
    // Matches a prefix such as "zqmap-host>>[some_name,120] ", with the space after the bracket
    // included.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(zqmap-host>>\[[A-Za-z_0-9]+,[0-9]+\] )")))
        << out;
    // The configuration dump and the filled stack block.
    EXPECT_NE(out.find("map config params:"), std::string::npos) << out;
    EXPECT_NE(out.find("al_mac 02:5A:51:00:00:01"), std::string::npos) << out;
    EXPECT_NE(out.find("zqmap-host: stopped"), std::string::npos) << out;
}

// A bus that does not come up ends the host, with the daemon's own words: here ubusd
// cannot make its socket, since a file stands where its folder goes.
TEST_F(HostProcess, EndsWithTheDaemonsErrorWhenItsBusDoesNotComeUp) {
    const fs::path dir = fs::path(root_.path()) / "var/run/ubus";
    fs::remove_all(dir);
    fs::create_directories(dir.parent_path());
    std::ofstream(dir) << "not a folder\n";
    zqsim::Child host;
    ASSERT_TRUE(host.start(argv("controller")));
    host.wait_for([](const std::string &) { return false; }, 10000);
    EXPECT_EQ(host.stop(SIGTERM, 5000), 1) << host.output();
    EXPECT_NE(host.output().find("zqmap-host: no bus for " + root_.path() + ": "), std::string::npos) << host.output();
    EXPECT_NE(host.output().find("ubusd could not serve " + dir.string() + "/ubus.sock: usock: Not a directory\n"),
              std::string::npos)
        << host.output();
    EXPECT_EQ(host.output().find("1905.1 stack started"), std::string::npos) << host.output();
}

TEST_F(HostProcess, RefusesAnUnknownRole) {
    zqsim::Child host;
    ASSERT_TRUE(host.start(argv("satellite")));
    // The predicate accepts no line, so no output can end this wait early: the host has up to 10 s
    // to give up by itself before stop() is called. The expected status is then 1, not the 0 of an
    // orderly stop.
    host.wait_for([](const std::string &) { return false; }, 10000);
    EXPECT_EQ(host.stop(SIGTERM, 5000), 1) << host.output();
    EXPECT_NE(host.output().find("role:\"satellite\" is error"), std::string::npos) << host.output();
}

// Every root gets its own fallback pair in the form the module reads, and the bench's
// LuCI controllers with their uci binding.
TEST(DeviceRoot, KeyPairOfItsOwnControllersAndSettings) {
    zqroot::TempRoot a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    std::string err;
    ASSERT_TRUE(zqsim::lay_out_root(a.path(), &err)) << err;
    ASSERT_TRUE(zqsim::lay_out_root(b.path(), &err)) << err;
    // Returns the file's lines. EXPECT is used since gtest's ASSERT needs a function returning
    // void; a file that can't be opened gives an empty vector, which the size checks catch.
    auto key_of = [](const std::string &root) {
        fs::path p = fs::path(root) / zqsim::kRsaKeyFile;
        // The mask drops the set-id and sticky bits; what remains must be exactly 0600.
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        std::ifstream in(p);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    };
    auto ka = key_of(a.path()), kb = key_of(b.path());
    ASSERT_EQ(ka.size(), 3u);
    // 256 hex digits are 128 bytes, or 1024 bits; lower case is refused.
    const std::regex hex256("[0-9A-F]{256}");
    EXPECT_TRUE(std::regex_match(ka[0], hex256)) << ka[0];
    // A first digit of 8 or more means the top bit is set. The character comparison works for
    // letters too, as 'A' to 'F' follow '9' in ASCII.
    EXPECT_GE(ka[0][0], '8');  // a 1024-bit modulus
    EXPECT_EQ(ka[1], "010001");
    EXPECT_TRUE(std::regex_match(ka[2], hex256));
    ASSERT_EQ(kb.size(), 3u);
    EXPECT_NE(ka[0], kb[0]);
    EXPECT_NE(ka[2], kb[2]);
    // Laid out again: a new pair replaces the old one.
    ASSERT_TRUE(zqsim::lay_out_root(a.path(), &err)) << err;
    EXPECT_NE(key_of(a.path())[0], ka[0]);

    const fs::path lua = fs::path(a.path()) / zqroot::kLuaDir;
    EXPECT_TRUE(fs::exists(lua / "uci.so"));
    EXPECT_TRUE(fs::exists(lua / "luci/controller/admin/easymesh_network.lua"));
    EXPECT_TRUE(fs::exists(lua / "luci/controller/admin/easymesh.lua"));
    std::ifstream settings(fs::path(a.path()) / "etc/zqmap/settings");
    std::string text((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    // The newlines on both sides pin the whole line, so neither a longer key ending in this one
    // nor a longer value can match.
    EXPECT_NE(text.find("\nbss.ssid.backhaul.5g=ZOQUARI_5G_BACK\n"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\nbss\\.passphrase\\.long=[0-9]{10}\n"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\nbss\\.passphrase\\.short=[0-9]{8}\n"))) << text;
}

// Without --keep the sim has to form the mesh, stop it and exit by itself within the wait.
TEST(MainJob, ControllerAloneFormsAndStops) {
    zqsim::Child sim;
    ASSERT_TRUE(sim.start({ZQMAP_SIM_BIN, "--agents", "0"}));
    sim.wait_for([](const std::string &) { return false; }, 60000);
    EXPECT_EQ(sim.stop(SIGTERM, 5000), 0) << sim.output();
    EXPECT_NE(sim.output().find("every device stopped cleanly"), std::string::npos) << sim.output();
}

}  // namespace
