// The "wps" and "wifi" event handlers, and "mesh_client", over a temporary device root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/sysroot.h"
#include "recording_reply.h"
#include "support/manual_clock.h"
#include "support/recording_runner.h"
#include "zqmap/map_files.h"

namespace fs = std::filesystem;

namespace {

class Events : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so scoped lets go of runner while runner still
    // exists. While scoped lives, a command run by the code under test is recorded in
    // runner.calls.
    zqtest::ManualClock clock;
    zqtest::RecordingRunner runner;
    zqtest::ScopedRunner scoped{runner};
    std::string root;

    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/zqbus-ev-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root + "/tmp");
        zq::set_sys_root(root);
    }
    void TearDown() override {
        // Paths stop pointing into the temporary root before it is deleted.
        zq::reset_sys_root();
        fs::remove_all(root);
    }
    // A missing file reads as "", so comparing with "" checks that no file was written.
    std::string rte() {
        std::ifstream in(root + "/tmp/easymesh.rte");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void wps(const char *json) {
        zqtest::Message m(json);
        map_ubus_wps_cb(nullptr, nullptr, "wps", m.get());
    }
};

}  // namespace

TEST_F(Events, WpsProgressInTheRunTimeFile) {
    struct Case {
        const char *args;
        const char *file;  // after the event; "" when none is written
    };
    // With action 2, a status of 2 on either band gives enrollee 1, and anything else gives 2: 3
    // and 2 end in 1, 3 and 3 in 2. Other actions write nothing.
    const Case cases[] = {
        {R"({"action":2,"2g_status":3,"5g_status":2})", "pid=0\nwps_enrollee=1\nwps_registrar=0\n"},
        {R"({"action":2,"2g_status":2})", "pid=0\nwps_enrollee=1\nwps_registrar=0\n"},
        {R"({"action":2,"2g_status":3,"5g_status":3})", "pid=0\nwps_enrollee=2\nwps_registrar=0\n"},
        {R"({"action":2})", "pid=0\nwps_enrollee=2\nwps_registrar=0\n"},
        {R"({"action":2,"2g_status":"2"})", "pid=0\nwps_enrollee=2\nwps_registrar=0\n"},  // wrong type: absent
        {R"({"action":3})", ""},
        {R"({"action":"2","2g_status":2})", ""},  // no usable action
        {R"({})", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // The handler keeps values already in the file, so each row starts without one; that is
        // why pid and registrar are 0 in the expected text.
        fs::remove(root + "/tmp/easymesh.rte");
        wps(c.args);
        EXPECT_EQ(rte(), c.file);
    }
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(Events, WpsStartClearsTheMeshSwitchAndMarksTheEnrollee) {
    // Seeds pid 77, enrollee 1 and registrar 2. The start may change only the enrollee, to 255.
    map_rtefile_info_t info{77, 1, 2};
    ASSERT_EQ(set_rtefile_info(&info), 0);
    wps(R"({"action":1})");
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_TRUE(runner.calls[0].shell);
    EXPECT_EQ(runner.calls[0].argv[0], "nvram set easymesh_enable=0");
    EXPECT_EQ(rte(), "pid=77\nwps_enrollee=255\nwps_registrar=2\n");
    // Already running: the file is left as it is.
    fs::remove(root + "/tmp/easymesh.rte");
    // A rewrite would add the pid and registrar lines, so the unchanged single line shows that the
    // file was not written again.
    std::ofstream(root + "/tmp/easymesh.rte") << "wps_enrollee=255\n";
    wps(R"({"action":1})");
    EXPECT_EQ(rte(), "wps_enrollee=255\n");
}

TEST_F(Events, WifiEventChangesNothing) {
    for (const char *json : {R"({"action":1,"band":0,"region":"EU"})", R"({"action":1})", "{}", "[]"}) {
        zqtest::Message m(json);
        map_ubus_wifi_cb(nullptr, nullptr, "wifi", m.get());
    }
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_FALSE(fs::exists(root + "/tmp/easymesh.rte"));
}

// Without a connection libubus is never handed a null context.
TEST_F(Events, RegistrationWithoutABusFails) {
    EXPECT_EQ(map_ubus_register_wps_event(), UBUS_STATUS_CONNECTION_FAILED);
    EXPECT_EQ(map_ubus_register_wifi_event(), UBUS_STATUS_CONNECTION_FAILED);
}

TEST_F(Events, MeshClientRewritesTheList) {
    {
        zqtest::Outcome o = zqtest::call_handler(map_mesh_client, "mesh_client", "{}");
        ASSERT_TRUE(o.replied);
        EXPECT_EQ(o.reply, (std::vector<std::string>{"int32 ret=-1"}));  // no own device
    }
    // Once an own device exists the list file is written, even with no client in the model.
    zqhost::dm::create_self({2, 0, 0, 0, 0, 1}, I5_ROLE_CONTROLLER);
    zqtest::Outcome o = zqtest::call_handler(map_mesh_client, "mesh_client", "{}");
    EXPECT_EQ(o.reply, (std::vector<std::string>{"int32 ret=0"}));
    EXPECT_TRUE(fs::exists(root + "/tmp/easymesh_client_list"));
}

// The event lines name the callback itself.
TEST_F(Events, LinesNameTheCallback) {
    // Module 7 needs level 3 for the line to be printed. The level is global, so it goes back to 1
    // before the check.
    MapTraceModules[7] = 3;
    testing::internal::CaptureStdout();
    wps(R"({"action":3})");
    const std::string out = testing::internal::GetCapturedStdout();
    MapTraceModules[7] = 1;
    EXPECT_NE(out.find(">>[map_ubus_wps_cb,"), std::string::npos) << out;
}
