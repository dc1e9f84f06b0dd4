// What a new user tries first with zqmap-sim and zqmap-host: mistakes get a clear message
// before anything starts, and a run leaves nothing behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kept_mesh.h"

namespace {

using namespace zqmesh;

class NewUser : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zqmap-newuser.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Runs the program to its end: exit status and output.
    std::pair<int, std::string> run(const std::vector<std::string> &argv, int timeout_ms = 60000) {
        zqsim::Child c;
        if (!c.start(argv)) return {-1, ""};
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
        std::vector<std::string> av{ZQMAP_SIM_BIN, "--agents", "1", "--verbose"};
        av.insert(av.end(), c.args.begin(), c.args.end());
        auto [rc, out] = run(av, 20000);
        EXPECT_EQ(rc, 2) << out;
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
    EXPECT_FALSE(has(out, "\"easymesh_client_list\"")) << out;

    const fs::path mine = dir_ / "mine";
    fs::create_directory(mine);
    std::ofstream(mine / "note") << "kept";
    std::tie(rc, out) = run({ZQMAP_SIM_BIN, "--agents", "1", "--base", mine.string(), "--period-ms", "200"});
    ASSERT_EQ(rc, 0) << out;
    std::vector<std::string> left;
    for (auto &e : fs::directory_iterator(mine)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"note"});
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    DIR *d = ::opendir("/proc");
    if (!d) return out;
    while (dirent *e = ::readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream st("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(st, line);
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
    const std::vector<pid_t> hosts = children_of(sim.pid());
    ASSERT_EQ(hosts.size(), 2u) << sim.output();
    ::kill(sim.pid(), SIGKILL);
    for (pid_t h : hosts) EXPECT_TRUE(eventually([&] { return gone(h); }, 10000)) << "host " << h << " still runs";
}

// A terminal that closes ends the sim as SIGTERM does: the hosts stop and the roots (keys,
// passphrases) go.
TEST_F(NewUser, HangUpRemovesTheRoots) {
    const fs::path base = dir_ / "mesh";
    zqsim::Child sim;
    ASSERT_TRUE(sim.start({ZQMAP_SIM_BIN, "--agents", "1", "--base", base.string(), "--period-ms", "200",
                           "--timeout", "60"}));
    ASSERT_TRUE(sim.wait_for([](const std::string &l) { return l.find(" 2/2 hosts up, ") != std::string::npos; }, 30000))
        << sim.output();
    ASSERT_TRUE(fs::exists(base / "agent1/etc/zqmap/zqvdmp_rsa.key")) << sim.output();
    EXPECT_EQ(sim.stop(SIGHUP, 20000), 1) << sim.output();
    EXPECT_TRUE(has(sim.output(), "zqmap-sim: interrupted\n")) << sim.output();
    EXPECT_FALSE(fs::exists(base)) << sim.output();
}

// Runs argv to its end with a /tmp and a /run of their own (empty but for what prepare
// makes there; the source and build trees stay in place), in a mount namespace, and in a
// user namespace of its own when not root. Exit status and output; 125: no namespace here.
std::pair<int, std::string> run_with_own_tmp_and_run(const std::vector<std::string> &argv,
                                                     const std::function<void()> &prepare) {
    int out[2];
    if (pipe(out) != 0) return {-1, ""};
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        // The own user and group mapped to themselves: files made stay theirs.
        const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
        auto write = [](const char *path, const std::string &text) {
            std::ofstream f(path);
            f << text;
            f.close();
            return static_cast<bool>(f);
        };
        if (geteuid() != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write("/proc/self/uid_map", uid + " " + uid + " 1") ||
                !write("/proc/self/setgroups", "deny") || !write("/proc/self/gid_map", gid + " " + gid + " 1"))
                _exit(125);
        } else if (unshare(CLONE_NEWNS) != 0) {
            _exit(125);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(125);
        const std::vector<std::string> keep = {ZQMAP_SOURCE_DIR, ZQMAP_BIN_DIR};
        std::vector<int> fds;
        for (const std::string &k : keep) fds.push_back(::open(k.c_str(), O_RDONLY | O_DIRECTORY));
        std::error_code ec;
        const fs::path run = fs::canonical("/var/run", ec);
        if (ec || mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0 || mount("tmpfs", run.c_str(), "tmpfs", 0, nullptr) != 0)
            _exit(125);
        for (size_t i = 0; i < keep.size(); ++i) {
            fs::create_directories(keep[i], ec);
            const std::string self = "/proc/self/fd/" + std::to_string(fds[i]);
            if (fds[i] < 0 || mount(self.c_str(), keep[i].c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(125);
        }
        try {
            prepare();
        } catch (...) {
            _exit(123);
        }
        dup2(out[1], 1);
        dup2(out[1], 2);
        std::vector<char *> av;
        for (const auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(124);
    }
    close(out[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return {-1, said};
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, said};
}

// OpenWrt's uci and its Lua binding read the machine's /tmp/.uci (staged changes) and
// /var/run/uci (packages in place of a device's own) on every device: while one exists, the
// sim refuses before anything starts, naming it.
TEST_F(NewUser, MachineWideUciFoldersAreRefusedBeforeAnythingStarts) {
    for (const std::string dir : {"/tmp/.uci", "/var/run/uci"}) {
        SCOPED_TRACE(dir);
        auto [rc, out] = run_with_own_tmp_and_run({ZQMAP_SIM_BIN, "--agents", "1", "--timeout", "10"},
                                                  [&] { fs::create_directories(dir); });
        if (rc == 125) GTEST_SKIP() << "no mount namespace here (not root, and no user namespace)";
        EXPECT_EQ(rc, 1) << out;
        EXPECT_TRUE(has(out, "zqmap-sim: refused: " + dir + " exists on this machine: ")) << out;
        EXPECT_FALSE(has(out, "device roots under")) << out;
    }
}

TEST_F(NewUser, HostRefusesARootWithoutADevice) {
    const fs::path root = dir_ / "missing";
    auto [rc, out] = run({ZQMAP_HOST_BIN, "--root", root.string(), "--desc", ZQMAP_SOURCE_DIR
                          "/apps/zqmap-sim/example/controller/root/etc/zqmap/device.json", "--lib", ZQMAP_LIB},
                         20000);
    EXPECT_EQ(rc, 2) << out;
    EXPECT_TRUE(has(out, "zqmap-host: --root " + root.string() + ": no such folder\n")) << out;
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

