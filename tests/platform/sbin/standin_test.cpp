/*
 * Lays out device roots in temporary directories and runs their commands to see that these act on
 * the root and not on the machine. A test builds a TempRoot and passes it to enter, which points
 * the process-wide system root at it; commands then go through zq's runner, and the checks read
 * exit codes, output, files and the root's log. The tests that need the machine's own /tmp/.uci or
 * /var/run/uci run their body in a child process with private directories and get back a number
 * and the captured text.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <utility>
#include <vector>

#include "core/runner.h"
#include "core/sysroot.h"
#include "support/private_tmp.h"
#include "support/uci_bin.h"
#include "zqroot.h"

namespace fs = std::filesystem;

namespace {

void write(const std::string &path, const std::string &text, bool exec = false) {
    fs::create_directories(fs::path(path).parent_path());
    // The unnamed stream is closed at the end of this statement, so the text is on file before the
    // mode changes and before a script written here is run.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    if (exec) fs::permissions(path, fs::perms(0755));
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes a wait status, not an exit code: 32512 (127 * 256) gives 127. A negative status or a death
// by signal gives -1, which no normal exit can produce.
int exit_code(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::string out_of(const std::vector<std::string> &argv) {
    // The placeholder matches no expected output, so a command that did not start fails the
    // comparison and shows why.
    return zq::runner().exec(argv, {0, 4096}).value_or("<not started>");
}

// A scratch directory outside any root, removed at the end.
class Scratch {
public:
    Scratch() {
        std::string t = "/tmp/zqscratch-XXXXXX";
        // mkdtemp fills in the X's in place, so it needs the string's own writable buffer. On
        // failure path_ stays empty, which tests can check.
        if (::mkdtemp(t.data())) path_ = t;
    }
    ~Scratch() {
        std::error_code ec;
        // The error_code overload reports trouble without throwing, which a destructor must not
        // do.
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

class StandIn : public testing::Test {
protected:
    // The system root is shared by the whole process, so it is reset after each test. By then the
    // test's own TempRoot, a local of its body, is already gone.
    void TearDown() override { zq::set_sys_root(""); }
    void enter(const zqroot::TempRoot &root) {
        ASSERT_TRUE(root.ok()) << root.error();
        zq::set_sys_root(root.path());
    }
};

TEST_F(StandIn, LayoutHoldsEveryPieceOfTheRoot) {
    zqroot::TempRoot root;
    enter(root);
    const std::string r = root.path();
    for (const char *dir : {"etc/config", "etc/init.d", "var/state", "var/log", "tmp", "bin",
                            "sbin", "usr/sbin", "usr/bin", "lib"})
        EXPECT_TRUE(fs::is_directory(r + "/" + dir)) << dir;
    for (const std::string &tool : zqroot::linked_tools())
        EXPECT_TRUE(fs::is_symlink(r + "/bin/" + tool)) << tool;
    for (const std::string &name : zqroot::init_scripts()) {
        EXPECT_EQ(exit_code(zq::run_shell("/etc/init.d/" + name + " reload")), 0) << name;
    }
    for (const std::string &name : zqroot::refused_commands()) {
        // Capture starts afresh for each name, so the message is compared with that one command's
        // output.
        testing::internal::CaptureStderr();
        EXPECT_EQ(exit_code(zq::run_argv({name, "x"})), 127) << name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  name + ": not available in this device root\n");
    }
    std::vector<std::string> log = root.log();
    // One line per command run above, no more and no fewer. It is an ASSERT because front and back
    // below need a log that is not empty.
    ASSERT_EQ(log.size(), zqroot::init_scripts().size() + zqroot::refused_commands().size());
    EXPECT_EQ(log.front(), "/etc/init.d/" + zqroot::init_scripts().front() + " reload");
    EXPECT_EQ(log.back(), "refused: " + zqroot::refused_commands().back() + " x");
}

TEST_F(StandIn, LayoutRefusesBadRootsAndNeverWritesThroughOldLinks) {
    std::string error;
    // Nothing, a relative path, the machine's own root, then paths with a space, a semicolon and a
    // command substitution, which a shell would not take as one plain word.
    for (const char *bad : {"", "relative", "/", "/tmp/a b", "/tmp/x;reboot", "/tmp/$(id)"}) {
        EXPECT_FALSE(zqroot::lay_out(bad, {}, &error)) << bad;
        EXPECT_NE(error.find("unusable root"), std::string::npos);
    }

    Scratch scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string victim = scratch.path() + "/machine-reboot";
    const std::string r = scratch.path() + "/root";
    write(victim, "machine file\n", true);
    fs::create_directories(r + "/sbin");
    // If the layout opened sbin/reboot for writing, the link would lead it to the victim file. It
    // has to replace the link itself, which the two checks after lay_out confirm.
    fs::create_symlink(victim, r + "/sbin/reboot");
    write(r + "/etc/firmware-info", "DTYPE=KEPT\n");
    ASSERT_TRUE(zqroot::lay_out(r + "/", {}, &error)) << error;
    EXPECT_EQ(read(victim), "machine file\n");
    EXPECT_FALSE(fs::is_symlink(r + "/sbin/reboot"));
    EXPECT_EQ(read(r + "/etc/firmware-info"), "DTYPE=KEPT\n");  // data files are kept
    // An existing data file survives a layout that is given no text for it, but text given
    // explicitly replaces it.
    ASSERT_TRUE(zqroot::lay_out(r, {.firmware_info = "DTYPE=NEW\n"}, &error)) << error;
    EXPECT_EQ(read(r + "/etc/firmware-info"), "DTYPE=NEW\n");
}

TEST_F(StandIn, TempRootIsRemoved) {
    std::string path;
    {
        zqroot::TempRoot root;
        ASSERT_TRUE(root.ok()) << root.error();
        path = root.path();
        // Seeing the file here gives the check after the block its meaning: the root did exist and
        // went with its TempRoot.
        EXPECT_TRUE(fs::exists(path + "/sbin/reboot"));
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(StandIn, UciRunsTheGivenProgramOverTheRootsStore) {
    Scratch scratch;
    const std::string fake = scratch.path() + "/fake-uci";
    // Prints each argument followed by a bar, so a value split in two would show up as an extra
    // bar.
    write(fake, "#!/bin/sh\nfor a; do printf '%s|' \"$a\"; done\n", true);
    zqroot::TempRoot root({.uci_bin = fake});
    enter(root);
    const std::string r = root.path();
    EXPECT_EQ(out_of({"uci", "set", "wireless.ra0.ssid=my net; reboot"}),
              "-c|" + r + "/etc/config|-C|" + r + "/var/run/uci|-t|" + r + "/tmp/.uci|set|wireless.ra0.ssid=my net; reboot|");
    // The log holds the command as the caller gave it, without the added folder options, and
    // quotes the argument that a shell would otherwise split.
    EXPECT_EQ(root.log(), std::vector<std::string>{"uci set 'wireless.ra0.ssid=my net; reboot'"});
}

TEST_F(StandIn, UciWithoutAProgramIsRefused) {
    zqroot::TempRoot root({.uci_bin = "/nonexistent/uci"});
    enter(root);
    testing::internal::CaptureStderr();
    EXPECT_EQ(exit_code(zq::run_shell("uci commit")), 127);
    testing::internal::GetCapturedStderr();
    // The log marks the command as refused, so a test can tell it from a uci call that was passed
    // on.
    EXPECT_EQ(root.log(), std::vector<std::string>{"refused: uci commit"});
}

TEST_F(StandIn, OpenWrtUciKeepsAValueWhole) {
    const char *bin = zqtest::uci_bin();
    if (::access(bin, X_OK) != 0) GTEST_SKIP() << "OpenWrt's uci command is not built: " << bin;
    zqroot::TempRoot root({.uci_bin = bin});
    enter(root);
    write(root.path() + "/etc/config/demo", "config demo 'main'\n\toption name 'x'\n");
    EXPECT_EQ(exit_code(zq::run_argv({"uci", "set", "demo.main.name=a 'b'; reboot"})), 0);
    EXPECT_EQ(exit_code(zq::run_shell("uci commit demo")), 0);
    EXPECT_EQ(out_of({"uci", "get", "demo.main.name"}), "a 'b'; reboot\n");
    // Had any step handed the value to a shell, the part after the semicolon would have run as a
    // command of its own and left this line in the log.
    for (const std::string &line : root.log()) EXPECT_NE(line, "reboot");
}

// Runs body with private copies of dirs (a mount namespace); its exit status and what it
// wrote on its standard output and error.
std::pair<int, std::string> said_in_private(const std::string &root, const std::vector<std::string> &dirs,
                                            const std::function<int()> &body) {
    int out[2];
    if (pipe(out) != 0) return {-1, "no pipe"};
    // The body runs in a child process, so redirecting its output or replacing it by exec leaves
    // the test itself untouched. The pipe is not read until the body has ended, so what it prints
    // must fit in the pipe's buffer.
    const int rc = zqtest::with_private_dirs(root, dirs, [&] {
        dup2(out[1], 2);
        dup2(out[1], 1);
        return body();
    });
    // The parent's copy of the write end must go before the loop below, or read would wait forever
    // for an end of file.
    close(out[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    close(out[0]);
    return {rc, said};
}

// OpenWrt's uci reads the machine's /tmp/.uci as well, which anyone may fill: while that
// exists, the root's uci refuses. Shown in a mount namespace with a /tmp of its own.
TEST_F(StandIn, UciRefusesWhileTheMachineStagesChanges) {
    const char *bin = zqtest::uci_bin();
    if (::access(bin, X_OK) != 0) GTEST_SKIP() << "OpenWrt's uci command is not built: " << bin;
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    zqroot::TempRoot root({.uci_bin = bin});
    ASSERT_TRUE(root.ok()) << root.error();
    write(root.path() + "/etc/config/demo", "config demo 'main'\n\toption name 'x'\n");
    const auto [rc, said] = said_in_private(root.path(), {"/tmp"}, [&] {
        const std::string uci = root.path() + "/sbin/uci";
        // Shows that uci works before the folder appears. Its output is dropped so that the
        // captured text holds nothing but the refusal.
        if (std::system((uci + " get demo.main.name >/dev/null").c_str()) != 0) return 124;
        fs::create_directories("/tmp/.uci");
        // exec turns the child into uci, so rc is uci's own exit status. The 126 after it is
        // reached just when exec fails.
        execl(uci.c_str(), uci.c_str(), "get", "demo.main.name", static_cast<char *>(nullptr));
        return 126;
    });
    if (rc == 125) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(rc, 1) << said;
    EXPECT_EQ(said, "uci: refused: /tmp/.uci exists on this machine\n");
}

// A package of the root's var/run/uci is read and committed in place of etc/config's, as
// libuci does with the machine's /var/run/uci on a router.
TEST_F(StandIn, UciTakesTheRootsOverridePackages) {
    const char *bin = zqtest::uci_bin();
    if (::access(bin, X_OK) != 0) GTEST_SKIP() << "OpenWrt's uci command is not built: " << bin;
    zqroot::TempRoot root({.uci_bin = bin});
    enter(root);
    write(root.path() + "/etc/config/demo", "config demo 'main'\n\toption name 'x'\n");
    write(root.path() + "/var/run/uci/demo", "config demo 'main'\n\toption name 'o'\n");
    // The two files hold different values, x and o, so the answer shows which one was read.
    EXPECT_EQ(out_of({"uci", "get", "demo.main.name"}), "o\n");
    EXPECT_EQ(exit_code(zq::run_argv({"uci", "set", "demo.main.name=p"})), 0);
    EXPECT_EQ(exit_code(zq::run_shell("uci commit demo")), 0);
    EXPECT_NE(read(root.path() + "/var/run/uci/demo").find("option name 'p'"), std::string::npos);
    // The commit went to the override: p is there, while etc/config keeps x.
    EXPECT_NE(read(root.path() + "/etc/config/demo").find("option name 'x'"), std::string::npos);
}

// libuci also reads and commits a package of the machine's /var/run/uci (its built-in
// override folder): while the machine has one, the root's uci and wifi refuse, and
// machine_uci_folder names it. Shown in a mount namespace with a /tmp and a /var/run of
// its own.
TEST_F(StandIn, UciRefusesWhileTheMachineHasAnOverridePackage) {
    const char *bin = zqtest::uci_bin();
    if (::access(bin, X_OK) != 0) GTEST_SKIP() << "OpenWrt's uci command is not built: " << bin;
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    zqroot::TempRoot root({.uci_bin = bin});
    ASSERT_TRUE(root.ok()) << root.error();
    write(root.path() + "/etc/config/demo", "config demo 'main'\n\toption name 'x'\n");
    const auto [rc, said] = said_in_private(root.path(), {"/tmp", "/var/run"}, [&] {
        const std::string uci = root.path() + "/sbin/uci", wifi = root.path() + "/sbin/wifi";
        // Each step has its own number, 119 to 124, so rc names the one that failed; 1 is left for
        // uci's refusal at the end.
        if (!zqroot::machine_uci_folder().empty()) return 120;
        fs::create_directories("/var/run/uci");  // an empty folder holds no package
        if (!zqroot::machine_uci_folder().empty()) return 121;
        if (std::system((uci + " get demo.main.name >/dev/null").c_str()) != 0) return 124;
        write("/var/run/uci/demo", "config demo 'main'\n\toption name 'machine'\n");
        if (zqroot::machine_uci_folder() != "/var/run/uci/demo") return 122;
        // wifi has to fail too. Its message is discarded because the text compared at the end must
        // be uci's alone.
        if (std::system((wifi + " vap ra0 2>/dev/null").c_str()) == 0) return 123;
        if (read("/var/run/uci/demo").find("'machine'") == std::string::npos) return 119;
        execl(uci.c_str(), uci.c_str(), "get", "demo.main.name", static_cast<char *>(nullptr));
        return 126;
    });
    if (rc == 125) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(rc, 1) << said;
    EXPECT_EQ(said, "uci: refused: /var/run/uci/demo exists on this machine\n");
    // The machine's /tmp/.uci is named first.
    EXPECT_EQ(zqtest::with_private_dirs(root.path(), {"/tmp", "/var/run"}, [] {
                  fs::create_directories("/var/run/uci");
                  std::ofstream("/var/run/uci/demo") << "";
                  // A check that follows links would find nothing here, so the link itself has to
                  // be looked at. With an override package present as well, the answer also shows
                  // which of the two comes first.
                  fs::create_symlink("/nowhere", "/tmp/.uci");  // a dangling link counts too
                  return zqroot::machine_uci_folder() == "/tmp/.uci" ? 0 : 1;
              }),
              0);
}

TEST_F(StandIn, LuaFindsTheRootsModulesAndItsCommandsStayInside) {
    zqroot::TempRoot root;
    enter(root);
    if (!fs::exists(root.path() + "/usr/libexec/zqmap/lua")) GTEST_SKIP() << "no Lua 5.1 here";
    write(root.path() + "/usr/lib/lua/luci/controller/admin/easymesh.lua",
          "local M = {}\n"
          "function M.do_leave_easymesh() os.execute('firstboot -y') end\n"
          "return M\n");
    EXPECT_EQ(exit_code(zq::run_shell(
                  "lua -e 'require(\"luci.controller.admin.easymesh\").do_leave_easymesh()';wifi reload")),
              0);
    // The order shows the nesting: lua is logged before the firstboot that its script starts, and
    // wifi follows once lua is done. The firstboot line proves that os.execute reached the root's
    // command.
    EXPECT_EQ(root.log(), (std::vector<std::string>{
                              "lua -e 'require(\"luci.controller.admin.easymesh\").do_leave_easymesh()'",
                              "firstboot -y", "wifi reload"}));
}

TEST_F(StandIn, HostapdCliAndNvramActOnTheRoot) {
    zqroot::TempRoot root;
    enter(root);
    EXPECT_EQ(out_of({"hostapd_cli", "-i", "ra0", "wps_get_status"}),
              "PBC Status: Disabled\nLast WPS result: None\n");
    // The state file lacks a final newline, yet the output expected below ends with one.
    write(root.path() + "/var/state/wps/ra0", "PBC Status: Active\nLast WPS result: None");
    EXPECT_EQ(out_of({"hostapd_cli", "-i", "ra0", "wps_get_status"}),
              "PBC Status: Active\nLast WPS result: None\n");
    // An interface name that climbs out of the state folder is an error, not a path to follow.
    EXPECT_EQ(exit_code(zq::run_argv({"hostapd_cli", "-i", "../../etc", "wps_get_status"})), 1);

    EXPECT_EQ(exit_code(zq::run_shell("nvram set easymesh_enable=0")), 0);
    EXPECT_EQ(exit_code(zq::run_shell("nvram set other=1")), 0);
    EXPECT_EQ(exit_code(zq::run_shell("nvram set easymesh_enable=1")), 0);
    EXPECT_EQ(out_of({"nvram", "get", "easymesh_enable"}), "1\n");
    // Setting a name again drops its old line and appends the new one, so easymesh_enable, set
    // first, ends up after other.
    EXPECT_EQ(read(root.path() + "/etc/nvram"), "other=1\neasymesh_enable=1\n");
    // Three hostapd_cli calls, the failed one included, and four nvram calls: 3 + 4 = 7.
    EXPECT_EQ(root.log().size(), 7u);
}

}  // namespace
