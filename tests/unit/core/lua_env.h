// Shared set-up of the Lua tests: a temporary device root, the Lua search paths of the
// fixture and bench controllers, captured log lines and uci access to the root.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "core/sysroot.h"
#include "zqmap/map_trace.h"
#include "support/test_dir.h"
#include "support/uci_store.h"

#ifndef ZQLUCI_CPATH_DIR
#error "ZQLUCI_CPATH_DIR: the folder of uci.so (set by platform/luci)"
#endif

namespace luatest {

namespace fs = std::filesystem;

inline fs::path fixture(const std::string &name) { return fs::path(ZQMAP_FIXTURES) / "lua" / name; }

// Both flushes matter: the first keeps text already buffered in stdio out of the capture, the
// second gets what fn printed into it before it is read. Captures don't nest, so fn must not start
// one itself.
inline std::string captured(const std::function<void()> &fn) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

inline bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The root path, environment variables and trace level set here belong to the whole process, so
// tests in one process must run one after another. A derived SetUp has to call this one before it
// uses root_.
class RootTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                test_dir_name("zqmap-lua-");
        // Clears what an aborted run may have left under the same name.
        fs::remove_all(root_);
        for (const char *d : {"etc/config", "etc/zqmap", "var/state", "var/log"})
            fs::create_directories(root_ / d);
        setenv("ZQMAP_ROOT", root_.c_str(), 1);
        // Lua tries the entries in order, so a fixture module hides one of the same name in
        // ZQLUCI_LUA_DIR. Without a ";;" the built-in default path is not searched. Lua reads the
        // variable when a state opens its package library, so a state made earlier keeps its old
        // path.
        set_lua_path(fixture("?.lua").string() + ";" + ZQLUCI_LUA_DIR + "/?.lua");
        setenv("LUA_CPATH", (std::string(ZQLUCI_CPATH_DIR) + "/?.so").c_str(), 1);
        zq::set_sys_root(root_.string());
        MapTraceSet(13, 3);
    }
    void TearDown() override {
        // The variables are removed, not put back to values they had before the test.
        unsetenv("ZQMAP_ROOT");
        unsetenv("LUA_PATH");
        unsetenv("LUA_CPATH");
        zq::set_sys_root("");
        MapTraceSet(13, 1);
        fs::remove_all(root_);
    }
    void set_lua_path(const std::string &path) { setenv("LUA_PATH", path.c_str(), 1); }
    // Overwriting lets a test call this again to get the fixture's files back after changing them.
    void use_uci() {
        for (const auto &e : fs::directory_iterator(fixture("uci")))
            fs::copy_file(e.path(), root_ / "etc/config" / e.path().filename(),
                          fs::copy_options::overwrite_existing);
    }
    void use_settings() {
        fs::copy_file(fixture("settings"), root_ / "etc/zqmap/settings",
                      fs::copy_options::overwrite_existing);
    }
    void write(const std::string &rel, const std::string &text) {
        std::ofstream(root_ / rel, std::ios::trunc) << text;
    }
    // A missing file reads as an empty string, the same as an empty one.
    std::string read(const std::string &rel) const {
        std::ifstream in(root_ / rel);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The committed or saved value of a uci option; nullopt when it does not exist.
    std::optional<std::string> uci(const std::string &path) const { return store().get(path); }
    // A failed assertion leaves only this helper; the calling test is marked failed but goes on.
    void uci_set(const std::string &path, const std::string &value, bool commit = true) {
        ASSERT_TRUE(store().set(path, value, commit)) << path;
    }
    void uci_delete(const std::string &path) { ASSERT_TRUE(store().remove(path)) << path; }
    zqtest::UciStore store() const { return zqtest::UciStore(root_.string()); }
    std::string luci_log() const { return read("var/log/luci.log"); }

    fs::path root_;
};

}  // namespace luatest
