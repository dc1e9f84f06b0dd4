/*
 * Checks how device paths and shell command texts are rewritten to lie under a configurable system
 * root, and that a root with an unacceptable form shuts down everything that depends on it. Tests
 * set the root directly, or through the environment followed by a reset, then compare the
 * rewritten texts with expected ones. The root is process-wide state, so the tests run on one
 * fixture that puts things back; the alias names merely sort them into suites.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "core/runner.h"
#include "core/sysroot.h"
#include "zqmap/map_util.h"

namespace {

// Keeps the process's root and ZQMAP_ROOT as they were before the test.
class RootEnv : public testing::Test {
protected:
    void SetUp() override {
        // The text is copied because a later setenv may invalidate the pointer from getenv. An
        // unset variable leaves the optional empty, which keeps it distinct from one set to "".
        if (const char *v = std::getenv(zq::kSysRootEnv)) saved_ = v;
    }
    void TearDown() override {
        // A variable that was absent is removed, not set to an empty text.
        if (saved_) setenv(zq::kSysRootEnv, saved_->c_str(), 1);
        else unsetenv(zq::kSysRootEnv);
        // An empty root switches rewriting off, so later tests in the same binary do not inherit a
        // test root or a refusal.
        zq::set_sys_root("");
    }
    std::optional<std::string> saved_;
};

struct Case {
    const char *in;
    const char *out;
};

using RootPath = RootEnv;

TEST_F(RootPath, ResolvedInsideTheRoot) {
    zq::set_sys_root("/tmp/r/");  // a trailing slash is not doubled
    // Paths are normalised first and prefixed afterwards. In "/tmp/a/../../../x" the first two
    // ".." remove a and tmp, the third finds nothing left, and "/x" becomes "/tmp/r/x". Being
    // inside the root is decided by whole components, so "/tmp/rx/y" still gets the prefix.
    const Case cases[] = {
        {"/etc/easymesh_cfg.json", "/tmp/r/etc/easymesh_cfg.json"},
        {"/tmp/easymesh.rte", "/tmp/r/tmp/easymesh.rte"},
        {"/etc/config/", "/tmp/r/etc/config/"},
        {"/", "/tmp/r/"},
        {"/tmp/./a//b", "/tmp/r/tmp/a/b"},
        {"/../../etc/shadow", "/tmp/r/etc/shadow"},      // ".." stops at the root
        {"/tmp/a/../../../x", "/tmp/r/x"},
        {"/tmp/r/etc/config/wireless", "/tmp/r/etc/config/wireless"},  // already inside
        {"/tmp/rx/y", "/tmp/r/tmp/rx/y"},
        {"/devices", "/tmp/r/devices"},
        {"/dev/null", "/dev/null"},                      // the kernel's, not the device's
        {"/proc/net/dev", "/proc/net/dev"},
        {"/sys/class/net/br-lan/address", "/sys/class/net/br-lan/address"},
        {"relative/file", "relative/file"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(zq::root_path(c.in), c.out) << c.in;
}

TEST_F(RootPath, UnchangedWithoutRoot) {
    zq::set_sys_root("");
    // Without a root the text is returned as given, not even normalised: "/../x" keeps its "..".
    for (const char *p : {"/etc/easymesh_cfg.json", "/../x", "/tmp/./a", "rel"})
        EXPECT_EQ(zq::root_path(p), p);
    EXPECT_EQ(zq::root_command("/etc/init.d/easymesh_agent restart"),
              "/etc/init.d/easymesh_agent restart");
}

using RootCommand = RootEnv;

TEST_F(RootCommand, DevicePathsInsideCommandTexts) {
    zq::set_sys_root("/tmp/r");
    // A path is rewritten where it starts a word: at the beginning or after a blank, quote,
    // backtick, "=", ";", "|", "(", "<" or ">". The folder name must also end there, so "/etc"
    // matches but "/etcetera" does not, and "/etc" in the middle of "a/etc/b" is left alone.
    const Case cases[] = {
        {"/etc/init.d/easymesh_agent restart", "/tmp/r/etc/init.d/easymesh_agent restart"},
        {"[ -f /sbin/lang_set ] && lang_set", "[ -f /tmp/r/sbin/lang_set ] && lang_set"},
        {"cat /tmp/easymesh_available_list", "cat /tmp/r/tmp/easymesh_available_list"},
        {"cp -f /tmp/a.work /tmp/a", "cp -f /tmp/r/tmp/a.work /tmp/r/tmp/a"},
        {"/usr/sbin/x;/var/run/y|/lib/z", "/tmp/r/usr/sbin/x;/tmp/r/var/run/y|/tmp/r/lib/z"},
        {"a=/etc b='/tmp' c=\"/var/x\" `/sbin/y` (/lib)",
         "a=/tmp/r/etc b='/tmp/r/tmp' c=\"/tmp/r/var/x\" `/tmp/r/sbin/y` (/tmp/r/lib)"},
        {"x>/tmp/out 2</tmp/in", "x>/tmp/r/tmp/out 2</tmp/r/tmp/in"},
        {"cat /tmp/r/tmp/a", "cat /tmp/r/tmp/a"},  // already resolved
        // program folders stay inside too
        {"/bin/sh -c /usr/bin/reboot", "/tmp/r/bin/sh -c /tmp/r/usr/bin/reboot"},
        // not device paths of the root
        {"/usr/lib/x /usr/local/y /home/z", "/usr/lib/x /usr/local/y /home/z"},
        {"ls /etcetera /lib64/ld /tmpx /varx /binx", "ls /etcetera /lib64/ld /tmpx /varx /binx"},
        {"echo a/etc/b", "echo a/etc/b"},
        {"reboot", "reboot"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(zq::root_command(c.in), c.out) << c.in;
}

using BadRoot = RootEnv;

TEST_F(BadRoot, RefusedAndNothingUsable) {
    // The root is pasted into shell command texts, so blanks, quotes and shell operators are
    // refused, as are non-ASCII bytes, relative paths and a root made of slashes alone.
    const char *bad[] = {"/tmp/a b",       "/tmp/x;reboot", "/tmp/$(reboot)", "/tmp/`id`",
                         "/tmp/a\nb",      "/tmp/'q'",      "/tmp/\xc3\xa9",  "relative/root",
                         "/",              "///",           "/tmp/a|b",       "/tmp/a&&b"};
    char out[32];
    for (const char *root : bad) {
        SCOPED_TRACE(root);
        zq::set_sys_root(root);
        EXPECT_TRUE(zq::sys_root_refused());
        EXPECT_EQ(zq::sys_root(), "");  // never the raw text
        EXPECT_EQ(zq::root_path("/etc/easymesh_cfg.json"), "");
        EXPECT_EQ(zq::root_command("reboot"), "");
        // Commands that name no path are refused too, and each entry point reports it in its own
        // way: nullptr, nullopt or -1.
        EXPECT_EQ(map_exe_and_res("echo hi", out, sizeof out, 0), nullptr);
        EXPECT_EQ(zq::runner().exec({"echo", "hi"}, {}), std::nullopt);
        EXPECT_EQ(zq::run_shell("true"), -1);
    }
    // A refusal is not sticky: the next acceptable root clears it.
    zq::set_sys_root("/tmp/good-root_1.x");
    EXPECT_FALSE(zq::sys_root_refused());
    EXPECT_EQ(zq::sys_root(), "/tmp/good-root_1.x");
}

TEST_F(BadRoot, ReadFromTheEnvironmentOnFirstUse) {
    setenv(zq::kSysRootEnv, "/tmp/env-root", 1);
    // Drops the remembered root, so the next use reads the variable again. Without this call a
    // changed variable has no effect.
    zq::reset_sys_root();
    EXPECT_EQ(zq::root_path("/etc/x"), "/tmp/env-root/etc/x");
    setenv(zq::kSysRootEnv, "/tmp/other", 1);  // read once only
    EXPECT_EQ(zq::sys_root(), "/tmp/env-root");

    setenv(zq::kSysRootEnv, "/tmp/x; reboot", 1);
    zq::reset_sys_root();
    EXPECT_TRUE(zq::sys_root_refused());
    EXPECT_EQ(zq::root_path("/etc/x"), "");

    unsetenv(zq::kSysRootEnv);
    zq::reset_sys_root();
    EXPECT_FALSE(zq::sys_root_refused());
    EXPECT_EQ(zq::root_path("/etc/x"), "/etc/x");

    // A variable that is set but empty counts as no root, not as a refused one.
    setenv(zq::kSysRootEnv, "", 1);
    zq::reset_sys_root();
    EXPECT_FALSE(zq::sys_root_refused());
    EXPECT_EQ(zq::sys_root(), "");
}

}  // namespace
