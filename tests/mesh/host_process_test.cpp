// A real zqmap-host process in a temporary device root.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>

#include "zqmap-sim/child.h"
#include "device_root.h"
#include "zqroot.h"

namespace fs = std::filesystem;

namespace {

class HostProcess : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.ok()) << root_.error();
        std::string err;
        ASSERT_TRUE(zqsim::lay_out_root(root_.path(), &err)) << err;
    }
    std::vector<std::string> argv(const std::string &role) const {
        return {ZQMAP_HOST_BIN, "--root", root_.path(), "--desc",
                root_.path() + "/etc/zqmap/device.json", "--role", role, "--lib", ZQMAP_LIB,
                "--name", "zqmap-host", "--trace-module", "4=3"};
    }
    zqroot::TempRoot root_;
};

bool starts_with(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }

TEST_F(HostProcess, StartsTheStackLogsWithPrefixAndStopsOnSigterm) {
    zqsim::Child host;
    ASSERT_TRUE(host.start(argv("controller")));
    ASSERT_TRUE(host.wait_for(
        [](const std::string &l) { return starts_with(l, "zqmap-host: 1905.1 stack started"); },
        20000))
        << host.output();
    EXPECT_EQ(host.stop(SIGTERM, 10000), 0) << host.output();
    const std::string &out = host.output();
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(zqmap-host>>\[[A-Za-z_0-9]+,[0-9]+\] )")))
        << out;
    // The configuration dump and the filled stack block.
    EXPECT_NE(out.find("map config params:"), std::string::npos) << out;
    EXPECT_NE(out.find("al_mac 02:5A:51:00:00:01"), std::string::npos) << out;
    EXPECT_NE(out.find("zqmap-host: stopped"), std::string::npos) << out;
}

TEST_F(HostProcess, RefusesAnUnknownRole) {
    zqsim::Child host;
    ASSERT_TRUE(host.start(argv("satellite")));
    host.wait_for([](const std::string &) { return false; }, 10000);
    EXPECT_EQ(host.stop(SIGTERM, 5000), 1) << host.output();
    EXPECT_NE(host.output().find("role:\"satellite\" is error"), std::string::npos) << host.output();
}

#ifdef ZQMAP_SIM_BIN
TEST(MainJob, ControllerAloneFormsAndStops) {
    zqsim::Child sim;
    ASSERT_TRUE(sim.start({ZQMAP_SIM_BIN, "--agents", "0"}));
    sim.wait_for([](const std::string &) { return false; }, 60000);
    EXPECT_EQ(sim.stop(SIGTERM, 5000), 0) << sim.output();
    EXPECT_NE(sim.output().find("every device stopped cleanly"), std::string::npos) << sim.output();
}
#endif

}  // namespace
