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
#include "zquci.h"
#include "support/test_dir.h"

#ifndef ZQLUCI_CPATH_DIR
#error "ZQLUCI_CPATH_DIR: the folder of zquci_lua.so (set by platform/luci)"
#endif

namespace luatest {

namespace fs = std::filesystem;

// Resolves against the source fixtures, not the temporary root, so tests copy files from here
// before changing them.
inline fs::path fixture(const std::string &name) { return fs::path(ZQMAP_FIXTURES) / "lua" / name; }

// The first flush sends text still in the stdio buffer to the real stdout; otherwise it would land
// in the captured string. Only one stdout capture can be active at a time, so fn must not start
// its own.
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

class RootTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                test_dir_name("zqmap-lua-");
        // Clears a tree left under the same name by a run that ended before TearDown.
        fs::remove_all(root_);
        for (const char *d : {"etc/config", "etc/zqmap", "var/state", "var/log"})
            fs::create_directories(root_ / d);
        setenv("ZQMAP_ROOT", root_.c_str(), 1);
        // Lua puts the module name in place of "?" and tries the entries in order, so a fixture
        // module wins over one of the same name in ZQLUCI_LUA_DIR.
        set_lua_path(fixture("?.lua").string() + ";" + ZQLUCI_LUA_DIR + "/?.lua");
        setenv("LUA_CPATH", (std::string(ZQLUCI_CPATH_DIR) + "/?.so").c_str(), 1);
        // The root is given twice: the environment variable reaches child processes, this call
        // sets it inside the test process.
        zq::set_sys_root(root_.string());
        MapTraceSet(13, 3);
    }
    void TearDown() override {
        unsetenv("ZQMAP_ROOT");
        unsetenv("LUA_PATH");
        unsetenv("LUA_CPATH");
        zq::set_sys_root("");
        MapTraceSet(13, 1);
        fs::remove_all(root_);
    }
    // Replaces the whole search path that SetUp made; TearDown unsets it again.
    void set_lua_path(const std::string &path) { setenv("LUA_PATH", path.c_str(), 1); }
    // Overwrites files of the same name, so a second call restores them; other files in etc/config
    // stay.
    void use_uci() {
        for (const auto &e : fs::directory_iterator(fixture("uci")))
            fs::copy_file(e.path(), root_ / "etc/config" / e.path().filename(),
                          fs::copy_options::overwrite_existing);
    }
    void use_settings() {
        fs::copy_file(fixture("settings"), root_ / "etc/zqmap/settings",
                      fs::copy_options::overwrite_existing);
    }
    // Replaces the whole file. The parent folder must exist, as a stream creates none and a failed
    // open goes unreported here.
    void write(const std::string &rel, const std::string &text) {
        std::ofstream(root_ / rel, std::ios::trunc) << text;
    }
    // A missing file reads as an empty string, the same as an empty file.
    std::string read(const std::string &rel) const {
        std::ifstream in(root_ / rel);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The caller owns the context and must free it. Both folders lie under the root, which keeps
    // the host's configuration out of the tests.
    zquci_context *store() const {
        zquci_context *ctx = zquci_alloc_context();
        zquci_set_confdir(ctx, (root_ / "etc/config").c_str());
        zquci_set_savedir(ctx, (root_ / "var/state").c_str());
        return ctx;
    }
    // The committed or staged value of a uci option; nullopt when it does not exist.
    std::optional<std::string> uci(const std::string &path) const {
        zquci_context *ctx = store();
        zquci_ptr ptr{};
        // The lookup takes a writable buffer, so it works on a copy and the caller's path stays
        // intact.
        std::string copy = path;
        int rc = zquci_lookup(ctx, &ptr, copy.data());
        zquci_free_context(ctx);
        if (rc != ZQUCI_OK || !ptr.found) return std::nullopt;
        return std::string(ptr.value);
    }
    // The commit takes only the package, the text before the first dot: "network.lan.proto"
    // commits "network". A failed ASSERT leaves this helper, not the calling test.
    void uci_set(const std::string &path, const std::string &value, bool commit = true) {
        zquci_context *ctx = store();
        ASSERT_EQ(zquci_set(ctx, path.c_str(), value.c_str()), ZQUCI_OK) << path;
        if (commit) {
            ASSERT_EQ(zquci_commit(ctx, path.substr(0, path.find('.')).c_str()), ZQUCI_OK);
        }
        zquci_free_context(ctx);
    }
    void uci_delete(const std::string &path) {
        zquci_context *ctx = store();
        ASSERT_EQ(zquci_delete(ctx, path.c_str()), ZQUCI_OK) << path;
        ASSERT_EQ(zquci_commit(ctx, path.substr(0, path.find('.')).c_str()), ZQUCI_OK);
        zquci_free_context(ctx);
    }
    std::string luci_log() const { return read("var/log/luci.log"); }

    fs::path root_;
};

}  // namespace luatest
