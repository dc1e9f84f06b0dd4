// A device root, the manual clock, a recording command runner and clean module records
// for the methods that act on the mesh, the files and the Wi-Fi side.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_reply.h"
#include "support/manual_clock.h"
#include "ubus/map_ubus_rest.h"
#include "unit/core/devrec_env.h"
#include "support/recording_runner.h"
#include "zqmap/map_config.h"
#include "zqmap/map_trace.h"
#include "support/test_dir.h"

namespace zqtest {

using Ops = std::vector<std::string>;

// One request and its exact answer in the recorder's text form. With replied false the list has to
// be empty, because call_handler fills Outcome::reply only after a send.
struct Case {
    const char *name;
    const char *args;
    bool replied;
    Ops reply;
};

inline void expect_case(ubus_handler_t h, const char *method, const Case &c) {
    SCOPED_TRACE(c.name);
    Outcome o = call_handler(h, method, c.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.replied, c.replied);
    EXPECT_EQ(o.reply, c.reply);
}

inline std::string captured(const std::function<void()> &f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// The bracket and the newline pin both ends of the message: "done" is found in "[x] done\n" but
// not in "[x] done now\n".
inline bool has_line(const std::string &out, const std::string &msg) {
    return out.find("] " + msg + "\n") != std::string::npos;
}

class RestTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = devrec::fs::temp_directory_path() /
                test_dir_name("zqmap-ubus-");
        // Removing first drops leftovers of the same name, so the root holds nothing but an empty
        // tmp when the test starts.
        devrec::fs::remove_all(root_);
        devrec::fs::create_directories(root_ / "tmp");
        zq::set_sys_root(root_.string());
        std::memset(&g_map_info, 0, sizeof g_map_info);
        map_device_array_reset();
        zqhost::dm::clear();
        zq::set_runner(&runner_);
        MapTraceSet(13, 1);
        MapTraceModules[MAP_TRACE_UBUS] = 3;
        map_wps_listener_ctx = {};
    }
    void TearDown() override {
        // Timers are freed while their handles are still set; clearing the pointer or the context
        // first would lose the handle.
        if (ptmr_remove_agent) i5TimerFree(ptmr_remove_agent);
        ptmr_remove_agent = nullptr;
        if (map_wps_listener_ctx.timer) i5TimerFree(map_wps_listener_ctx.timer);
        map_wps_listener_ctx = {};
        // runner_ is a member of this fixture, so it is uninstalled before the fixture and the
        // runner with it are destroyed.
        zq::set_runner(nullptr);
        devrec::free_all_records();
        zqhost::dm::clear();
        std::memset(&g_map_info, 0, sizeof g_map_info);
        zq::set_sys_root("");
        devrec::fs::remove_all(root_);
        MapTraceInit();
    }
    // Shell texts and argument vectors the module ran, in order.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto &c : runner_.calls) {
            std::string line;
            // Arguments are joined by single spaces, so {"rm", "a b"} and {"rm", "a", "b"} both
            // give "rm a b".
            for (const auto &a : c.argv) line += (line.empty() ? "" : " ") + a;
            out.push_back(line);
        }
        return out;
    }
    // Pending host timers of one callback.
    std::vector<zqhost::manual::Pending> pending_of(i5_timer_cb cb) const {
        std::vector<zqhost::manual::Pending> out;
        for (const auto &p : clock_.pending())
            if (p.cb == cb) out.push_back(p);
        return out;
    }
    devrec::fs::path path(const std::string &rel) const { return root_ / rel; }

    ManualClock clock_;
    RecordingRunner runner_;
    devrec::fs::path root_;
};

}  // namespace zqtest
