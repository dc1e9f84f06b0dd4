#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/runner.h"
#include "core/sysroot.h"
#include "support/recording_runner.h"
#include "zqmap/map_trace.h"
#include "zqmap/map_util.h"
#include "zqroot.h"

namespace fs = std::filesystem;

namespace {

// The stream is a temporary that closes at the end of its statement, so the text is complete
// before the mode changes or a command reads it. Scripts need exec set to be runnable from the
// root's bin.
void write(const std::string &path, const std::string &text, bool exec = false) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    if (exec) fs::permissions(path, fs::perms(0755));
}

// A failed start (negative status) and death by a signal both map to -1, which no real exit code
// from 0 to 255 can equal.
int exit_code(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// A laid-out device root per test, in force as the system root.
class InRoot : public testing::Test {
protected:
    explicit InRoot(zqroot::Options options = {}) : root_(options) {}
    void SetUp() override {
        ASSERT_TRUE(root_.ok()) << root_.error();
        zq::set_sys_root(root_.path());
    }
    // This runs before root_ is destroyed, so the global root never names a deleted directory.
    void TearDown() override { zq::set_sys_root(""); }
    std::string at(const std::string &rel) const { return root_.path() + "/" + rel; }
    std::vector<std::string> log() const { return root_.log(); }
    // A command that could not start yields a marker text, which makes a comparison fail readably
    // instead of looking like empty output.
    std::string shell_out(const std::string &cmd, size_t max = 4096) {
        return zq::runner().shell(cmd, {0, max}).value_or("<not started>");
    }

    zqroot::TempRoot root_;
};

using Runner = InRoot;

TEST_F(Runner, CommandsReachTheRootsStandIns) {
    // Each command must exit with 0 and leave one log line, in order. The lang_set row also proves
    // that an absolute path inside a shell test is looked up in the root, since otherwise the part
    // after && would not run.
    const char *const commands[] = {
        "reboot",
        "/etc/init.d/easymesh_agent restart",
        "/etc/init.d/cwmp reload",
        "[ -f /sbin/lang_set ] && lang_set",
        "uci_commit_flash",
        "wifi vap ra0",
        "firstboot -y",
        "killall meshd",
        "cloud_getFwList",
        "wl -i apcli0 bssid 00:11:22:33:44:55",
    };
    for (const char *cmd : commands) EXPECT_EQ(exit_code(zq::run_shell(cmd)), 0) << cmd;
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "reboot",
                         "/etc/init.d/easymesh_agent restart",
                         "/etc/init.d/cwmp reload",
                         "lang_set",
                         "uci_commit_flash",
                         "wifi vap ra0",
                         "firstboot -y",
                         "killall meshd",
                         "cloud_getFwList",
                         "wl -i apcli0 bssid 00:11:22:33:44:55",
                     }));
}

TEST_F(Runner, PathIsClosedToTheRoot) {
    EXPECT_EQ(shell_out("echo $PATH"), root_.path() + "/bin:" + root_.path() + "/sbin\n");
    EXPECT_EQ(shell_out("echo $ZQMAP_ROOT"), root_.path() + "\n");
    EXPECT_EQ(shell_out("for c in reboot firstboot wifi killall; do command -v $c; done"),
              at("sbin/reboot\n") + at("sbin/firstboot\n") + at("sbin/wifi\n") +
                  at("sbin/killall\n"));
    // A tool the root does not link is simply not there, through the shell or not.
    EXPECT_EQ(exit_code(zq::run_shell("id")), 127);
    // The same missing tool shows up in two ways: the shell starts and reports 127, while a direct
    // exec has nothing to start and returns no value.
    EXPECT_EQ(zq::runner().exec({"id"}, {}), std::nullopt);
    // Nor are the machine's init scripts and programs, named by path.
    EXPECT_EQ(exit_code(zq::run_shell("/etc/init.d/networking stop")), 127);
    EXPECT_EQ(exit_code(zq::run_shell("/usr/bin/id")), 127);
    EXPECT_EQ(zq::runner().exec({"/usr/bin/id"}, {}), std::nullopt);
    // A relative path with ".." must not climb out of the root to the host's programs.
    EXPECT_EQ(zq::runner().exec({"../../usr/bin/id"}, {}), std::nullopt);
    EXPECT_EQ(shell_out("/bin/sh -c 'echo inner'"), "inner\n");  // the root's link
    EXPECT_TRUE(log().empty());
}

TEST_F(Runner, UnknownCommandsHitTheRefusingStub) {
    // The stub also exits with 127, like a missing command, but it leaves a "refused:" line in the
    // log. That line is what tells the two apart.
    EXPECT_EQ(exit_code(zq::run_shell("iwpriv ra0 set Channel=6")), 127);
    EXPECT_EQ(exit_code(zq::run_argv({"brctl", "addif", "br-lan", "eth1"})), 127);
    testing::internal::CaptureStderr();
    // The stub logs its base name, so /sbin/sysupgrade appears below as plain sysupgrade.
    EXPECT_EQ(exit_code(zq::run_argv({"/sbin/sysupgrade", "-n", "/tmp/fw.bin"})), 127);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sysupgrade: not available in this device root\n");
    EXPECT_EQ(log(), (std::vector<std::string>{"refused: iwpriv ra0 set Channel=6",
                                               "refused: brctl addif br-lan eth1",
                                               "refused: sysupgrade -n /tmp/fw.bin"}));
}

// No shell may interpret these values, or the marker file would appear and reboot would be logged
// as a command of its own.
TEST_F(Runner, ArgvValuesArePassedLiterally) {
    const std::string marker = at("tmp/pwned");
    const std::vector<std::string> argv = {
        "wl", "-i", "ra0; reboot", "bssid", "$(touch " + marker + ")", "a'b\"c", "", "`reboot`"};
    EXPECT_EQ(exit_code(zq::run_argv(argv)), 0);
    EXPECT_FALSE(fs::exists(marker));
    // The log quotes only the words that need it. A single quote inside a word closes the quoting,
    // adds an escaped quote and reopens it, so a'b"c is logged as 'a'\''b"c', and the empty
    // argument as ''.
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "wl -i 'ra0; reboot' bssid '$(touch " + marker +
                         ")' 'a'\\''b\"c' '' '`reboot`'"}));

    // This script prints each argument in brackets on a line of its own, so a split, joined or
    // expanded argument would be visible.
    write(at("bin/args"), "#!/bin/sh\nfor a; do printf '[%s]\\n' \"$a\"; done\n", true);
    char out[128];
    ASSERT_NE(zq::map_exe_argv({"args", "a b", "c;d", "'e'", "$HOME"}, out, sizeof out, 0),
              nullptr);
    EXPECT_STREQ(out, "[a b]\n[c;d]\n['e']\n[$HOME]\n");
    ASSERT_NE(zq::map_exe_argv({"args", "x\ny", "z"}, out, sizeof out, 2), nullptr);
    // The output is "[x", "y]" and "[z]" on three lines, since the newline inside the first
    // argument counts as a line break.
    EXPECT_STREQ(out, "y]");  // same line semantics as the shell form
}

TEST_F(Runner, ExitStatusAndNoLeakedDescriptors) {
    EXPECT_EQ(exit_code(zq::run_shell("exit 3")), 3);
    // Without close-on-exec this descriptor would survive into the child, so the runner has to
    // close it there itself.
    int fd = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
    ASSERT_GE(fd, 0);
    std::string probe = "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && echo open || echo closed";
    EXPECT_EQ(shell_out(probe), "closed\n");
    ::close(fd);
}

struct OutputCase {
    int line;
    int size;
    const char *expected;
};

TEST_F(Runner, MapExeAndResOutputModes) {
    write(at("tmp/lines.txt"), "one\r\ntwo\nthree-long-line\nfour");
    const OutputCase cases[] = {
        {1, 64, "one"},
        {2, 64, "two"},
        {3, 64, "three-long-line"},
        {4, 64, "four"},
        {9, 64, "four"},                             // fewer lines: the last one read stays
        {0, 64, "one\r\ntwo\nthree-long-line\nfour"},
        {-1, 64, "one\r\ntwo\nthree-long-line\nfour"},
        {0, 8, "one\r\ntw"},                         // size - 1 bytes at most
        {1, 3, "on"},
        {3, 6, "three"},                             // a line is read 5 characters at a time
        {4, 6, "-long"},
        {1, 1, ""},
        {0, 1, ""},
    };
    for (const OutputCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " size " << c.size);
        char buf[80];
        // The filler exposes any write at or beyond c.size. The buffer is larger than the biggest
        // size in the table, so there is always a tail to check.
        std::memset(buf, 'Z', sizeof buf);
        ASSERT_EQ(map_exe_and_res("cat /tmp/lines.txt", buf, c.size, c.line), buf);
        EXPECT_STREQ(buf, c.expected);
        for (int i = c.size; i < static_cast<int>(sizeof buf); ++i) ASSERT_EQ(buf[i], 'Z') << i;
    }
    char buf[16] = "stale";
    // cat fails here, but the shell did start, so the call still returns the buffer. Null is kept
    // for bad arguments and for commands that cannot start, as below.
    EXPECT_EQ(map_exe_and_res("cat /tmp/none 2>/dev/null", buf, sizeof buf, 1), buf);
    EXPECT_STREQ(buf, "");  // cleared even when nothing is printed
    EXPECT_EQ(map_exe_and_res(nullptr, buf, sizeof buf, 0), nullptr);
    EXPECT_EQ(map_exe_and_res("true", nullptr, 8, 0), nullptr);
    EXPECT_EQ(map_exe_and_res("true", buf, 0, 0), nullptr);
    EXPECT_EQ(zq::map_exe_argv({"no-such-tool"}, buf, sizeof buf, 0), nullptr);
    EXPECT_EQ(zq::map_exe_argv({}, buf, sizeof buf, 0), nullptr);
}

TEST_F(Runner, GetfirmInfo) {
    write(at("etc/firmware-info"), "SOFTVERSION=V2.1 build 7\nDTYPE=AX3000\r\n");
    char out[64] = "keep";
    EXPECT_EQ(getfirm_info("getfirm SOFTVERSION", out, sizeof out), 0);
    EXPECT_STREQ(out, "V2.1 build 7");
    EXPECT_EQ(getfirm_info("getfirm DTYPE", out, sizeof out), 0);
    EXPECT_STREQ(out, "AX3000");  // cut at CR
    // Room for 5 bytes leaves 4 characters and the terminator.
    EXPECT_EQ(getfirm_info("getfirm SOFTVERSION", out, 5), 0);
    EXPECT_STREQ(out, "V2.1");

    std::strcpy(out, "keep");
    // With no output the result is still 0 and the buffer keeps its old text, unlike
    // map_exe_and_res, which clears it. A caller can therefore preset a default.
    EXPECT_EQ(getfirm_info("getfirm HARDVERSION", out, sizeof out), 0);  // prints nothing
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(getfirm_info("echo", out, sizeof out), 0);  // an empty line is a line
    EXPECT_STREQ(out, "");
    EXPECT_EQ(log(), (std::vector<std::string>{"getfirm SOFTVERSION", "getfirm DTYPE",
                                               "getfirm SOFTVERSION", "getfirm HARDVERSION"}));
}

TEST(RunnerRecorder, ReplacesTheRealRunner) {
    zqtest::RecordingRunner rec;
    // Answers are used up in call order: the text goes to the first call, and the missing value
    // makes the second look like a failed start.
    rec.answers = {std::string("abc\n"), std::nullopt};
    {
        zqtest::ScopedRunner scope(rec);
        char out[16];
        EXPECT_EQ(map_exe_and_res("wifi", out, sizeof out, 1), out);
        EXPECT_STREQ(out, "abc\n");  // the recorder answers as it likes
        EXPECT_EQ(map_exe_and_res("reboot", out, sizeof out, 0), nullptr);

        // The failure message is printed only while this module's trace is on. The level is set
        // back to 0 further down because it is global.
        MapTraceSet(MAP_TRACE_UTIL, 1);
        std::strcpy(out, "keep");
        rec.answers = {std::nullopt};
        testing::internal::CaptureStdout();
        EXPECT_EQ(getfirm_info("getfirm DTYPE", out, sizeof out), -1);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(">>[getfirm_info,"), std::string::npos) << printed;
        EXPECT_NE(printed.find("] Failed to execute getfirm\n"), std::string::npos) << printed;
        EXPECT_STREQ(out, "keep");
        MapTraceSet(MAP_TRACE_UTIL, 0);
        EXPECT_EQ(zq::run_argv({"uci", "commit"}), 0);
    }
    // The four calls are wifi, reboot, getfirm and uci, in that order. The first asks for at most
    // 15 bytes, its 16-byte buffer less the terminator, and only the last bypasses the shell.
    ASSERT_EQ(rec.calls.size(), 4u);
    EXPECT_TRUE(rec.calls[0].shell);
    EXPECT_EQ(rec.calls[0].argv, std::vector<std::string>{"wifi"});
    EXPECT_EQ(rec.calls[0].mode.lines, 1);
    EXPECT_EQ(rec.calls[0].mode.max, 15u);
    EXPECT_EQ(rec.calls[2].mode.lines, 0);
    EXPECT_FALSE(rec.calls[3].shell);
    EXPECT_EQ(&zq::runner(), &zq::runner());
}

// With an empty root, commands run on the host with its own search path. The argument vector still
// reaches echo without a shell, so a;b and $x come out unchanged.
TEST(RunnerOnTheRouter, NoRootRunsAsGiven) {
    zq::set_sys_root("");
    char out[32];
    ASSERT_EQ(map_exe_and_res("echo router", out, sizeof out, 1), out);
    EXPECT_STREQ(out, "router");
    ASSERT_NE(zq::map_exe_argv({"echo", "a;b", "$x"}, out, sizeof out, 0), nullptr);
    EXPECT_STREQ(out, "a;b $x\n");
    EXPECT_EQ(zq::map_exe_argv({"zqmap-no-such-tool"}, out, sizeof out, 0), nullptr);
}

}  // namespace
