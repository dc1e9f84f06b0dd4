// What a new user tries first with zqmap-sim and zqmap-host: mistakes get a clear message
// before anything starts, and a run leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kept_mesh.h"

namespace {

using namespace zqmesh;

// Gives each test a temporary directory of its own and judges the real programs by exit status,
// output and what they leave on disk. Most tests go through run(), which blocks until the program
// has ended and returns its status and text together. The test that kills the sim holds the child
// process itself, since it must look up the hosts in /proc while the sim is alive. The tests
// expect status 2 for refused arguments, 1 when a host ends early and 0 for a full run.
class NewUser : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/zqmap-newuser.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Runs the program to its end: exit status and output.
    std::pair<int, std::string> run(const std::vector<std::string> &argv, int timeout_ms = 60000) {
        zqsim::Child c;
        // No test expects -1, so a program that could not be started fails the status check.
        if (!c.start(argv)) return {-1, ""};
        // The predicate rejects every line, so no output can cut the wait short.
        c.wait_for([](const std::string &) { return false; }, timeout_ms);
        const int rc = c.stop(SIGTERM, 5000);
        return {rc, c.output()};
    }
    fs::path dir_;
};

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

TEST_F(NewUser, BadArgumentsAreRefusedBeforeAnythingStarts) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--fault", "bogus"}, "zqmap-sim: --fault bogus: action must be drop, dup or delay=MS"},
        {{"--base", (dir_ / "missing/mesh").string()},
         "zqmap-sim: --base " + (dir_ / "missing/mesh").string() + ": its parent folder " +
             (dir_ / "missing").string() + " does not exist"},
        {{"--script", (dir_ / "none").string()}, "zqmap-sim: --script " + (dir_ / "none").string() + ": no such file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // The bad option follows otherwise ordinary arguments, so the refusal can be put down to
        // it.
        std::vector<std::string> av{ZQMAP_SIM_BIN, "--agents", "1", "--verbose"};
        av.insert(av.end(), c.args.begin(), c.args.end());
        auto [rc, out] = run(av, 20000);
        EXPECT_EQ(rc, 2) << out;
        // The added newline pins the end of the message: extra text after it on the line fails the
        // test.
        EXPECT_TRUE(has(out, c.message + "\n")) << out;
        EXPECT_FALSE(has(out, "device roots under")) << out;
    }
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// A host that ends early: its own words come with the sim's.
TEST_F(NewUser, AHostThatEndsEarlyIsQuoted) {
    auto [rc, out] = run({ZQMAP_SIM_BIN, "--agents", "1", "--base", (dir_ / "mesh").string(), "--raw",
                          "zqmap-no-such-ns:eth0", "--timeout", "20"});
    EXPECT_EQ(rc, 1) << out;
    // The dot does not match a newline, so the namespace must appear in the first quoted line.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(zqmap-sim: \w+: zqmap-host exited \(\d+\); its last output:\n    .*zqmap-no-such-ns)")))
        << out;
    EXPECT_FALSE(fs::exists(dir_ / "mesh"));
}

// --base without --keep: the roots (keys, passphrases) go at the end; a base the sim did not
// make stays, emptied of what it made.
TEST_F(NewUser, BaseWithoutKeepLeavesNothingBehind) {
    const fs::path made = dir_ / "mesh";
    auto [rc, out] = run({ZQMAP_SIM_BIN, "--agents", "1", "--base", made.string(), "--period-ms", "200"});
    ASSERT_EQ(rc, 0) << out;
    EXPECT_FALSE(fs::exists(made)) << out;
    // The table fits a screen: the client list is printed with --verbose only.
    EXPECT_TRUE(has(out, "/controller/tmp/easymesh_client_list (--verbose prints it)")) << out;
    // The quotes matter: the path expected above holds the same name without them.
    EXPECT_FALSE(has(out, "\"easymesh_client_list\"")) << out;

    const fs::path mine = dir_ / "mine";
    fs::create_directory(mine);
    // The temporary stream closes at the end of this statement, so the note is on disk before the
    // sim starts.
    std::ofstream(mine / "note") << "kept";
    std::tie(rc, out) = run({ZQMAP_SIM_BIN, "--agents", "1", "--base", mine.string(), "--period-ms", "200"});
    ASSERT_EQ(rc, 0) << out;
    std::vector<std::string> left;
    for (auto &e : fs::directory_iterator(mine)) left.push_back(e.path().filename().string());
    // Comparing the whole listing catches both a lost note and a leftover; with one name expected,
    // directory order cannot matter.
    EXPECT_EQ(left, std::vector<std::string>{"note"});
}

// Takes a snapshot from /proc. If that cannot be opened the result is empty, which the caller's
// size check catches.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    DIR *d = ::opendir("/proc");
    if (!d) return out;
    while (dirent *e = ::readdir(d)) {
        // atoi gives 0 for entries such as "self", which skips everything that is not a process.
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream st("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(st, line);
        // The command name may itself hold spaces and parentheses, so the fields are counted from
        // the last one: "812 (a) b) S 790" leaves "S 790", state S and parent 790.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

// Killed outright, the sim takes its hosts along.
TEST_F(NewUser, HostsEndWithTheirSim) {
    zqsim::Child sim;
    ASSERT_TRUE(sim.start({ZQMAP_SIM_BIN, "--agents", "1", "--base", (dir_ / "mesh").string(), "--period-ms", "200",
                           "--timeout", "60"}));
    ASSERT_TRUE(sim.wait_for([](const std::string &l) { return l.find(" 2/2 hosts up, ") != std::string::npos; }, 30000))
        << sim.output();
    // The pids must be collected before the kill, because orphaned hosts get another parent and
    // would no longer match.
    const std::vector<pid_t> hosts = children_of(sim.pid());
    // One controller and one agent; an empty list would let the loop below pass without checking
    // anything.
    ASSERT_EQ(hosts.size(), 2u) << sim.output();
    ::kill(sim.pid(), SIGKILL);
    for (pid_t h : hosts) EXPECT_TRUE(eventually([&] { return gone(h); }, 10000)) << "host " << h << " still runs";
}

TEST_F(NewUser, HostRefusesARootWithoutADevice) {
    const fs::path root = dir_ / "missing";
    auto [rc, out] = run({ZQMAP_HOST_BIN, "--root", root.string(), "--desc", ZQMAP_SOURCE_DIR
                          "/apps/zqmap-sim/example/controller/root/etc/zqmap/device.json", "--lib", ZQMAP_LIB},
                         20000);
    EXPECT_EQ(rc, 2) << out;
    EXPECT_TRUE(has(out, "zqmap-host: --root " + root.string() + ": no such folder\n")) << out;
    // The refusal must not create the folder either; the second run then gets it empty.
    EXPECT_FALSE(fs::exists(root));
    fs::create_directory(root);
    std::tie(rc, out) = run({ZQMAP_HOST_BIN, "--root", root.string(), "--desc", ZQMAP_SOURCE_DIR
                             "/apps/zqmap-sim/example/controller/root/etc/zqmap/device.json", "--lib", ZQMAP_LIB},
                            20000);
    EXPECT_EQ(rc, 2) << out;
    EXPECT_TRUE(has(out, "zqmap-host: --root " + root.string() + ": holds no device (no " + root.string() +
                             "/etc/easymesh_cfg.json")) << out;
    EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace

