// A temporary device root for the configuration tests.
#pragma once

#include "zqhost.h"
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/map_log.h"
#include "core/sysroot.h"
#include "unit/core/fake_platform.h"
#include "zqmap/map_config.h"
#include "zqmap/map_trace.h"
#include "support/test_dir.h"

namespace cfgtest {

namespace fs = std::filesystem;

inline fs::path fixture(const std::string &name) { return fs::path(ZQMAP_FIXTURES) / "config" / name; }

class ConfigTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                test_dir_name("zqmap-config-");
        fs::remove_all(root_);
        fs::create_directories(root_ / "etc/config");
        fs::create_directories(root_ / "var/state");
        zq::set_sys_root(root_.string());
        fake::reset();
        std::memset(&g_map_info, 0, sizeof g_map_info);  // what map_init or a test before left
        MapTraceSet(13, 1);
        // The host starts its stack only once its own device exists.
        zqhost::dm::clear();
        zqhost::dm::create_self({0x02, 0x5a, 0x51, 0x00, 0x00, 0x99}, I5_ROLE_CONTROLLER);
    }
    void TearDown() override {
        zqhost::dm::clear();
        std::memset(&g_map_info, 0, sizeof g_map_info);
        zq::set_sys_root("");
        fs::remove_all(root_);
        MapTraceSet(13, 1);
    }
    // Lays the fixture as the device's configuration file.
    void use_config(const std::string &name) {
        fs::copy_file(fixture(name), root_ / "etc/easymesh_cfg.json", fs::copy_options::overwrite_existing);
    }
    void write_config(const std::string &text) {
        FILE *f = std::fopen((root_ / "etc/easymesh_cfg.json").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    // Lays the uci packages of a fixture folder into the root.
    void use_uci(const std::string &dir) {
        for (const auto &e : fs::directory_iterator(fixture(dir)))
            fs::copy_file(e.path(), root_ / "etc/config" / e.path().filename(),
                          fs::copy_options::overwrite_existing);
    }
    // map_init with the output captured.
    int init(const char *role, map_event_cb_t *cb = nullptr) {
        testing::internal::CaptureStdout();
        int rc = map_init(role, cb);
        out_ = testing::internal::GetCapturedStdout();
        return rc;
    }
    fs::path root_;
    std::string out_;
};

}  // namespace cfgtest
