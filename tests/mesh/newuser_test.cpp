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
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kept_mesh.h"
#include "zqmap-sim/options.h"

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

std::string kAgentsRange(const std::string &v) {
    return "zqmap-sim: --agents " + v + ": the number of agents must be a whole number from 1 to 250 (or 0: the controller alone)";
}

// The sim's own parsing, linked in: each number is read whole and in its range.
TEST_F(NewUser, ArgumentsAreReadWholeAndInTheirRange) {
    auto parse = [](std::vector<std::string> words, zqsim::Options *o) {
        std::vector<char *> av{const_cast<char *>("zqmap-sim")};
        for (auto &w : words) av.push_back(w.data());
        std::string why;
        return zqsim::parse_args(static_cast<int>(av.size()), av.data(), o, &why) ? std::string() : why;
    };
    zqsim::Options o;
    EXPECT_EQ(parse({"--agents", "250", "--timeout", "1", "--period-ms", "200", "--trace", "0"}, &o), "");
    EXPECT_EQ(o.agents, 250);
    EXPECT_EQ(o.timeout_s, 1);
    EXPECT_EQ(o.period_ms, 200);
    EXPECT_EQ(o.trace, 0);
    zqsim::Options none;
    EXPECT_EQ(parse({}, &none), "");
    EXPECT_EQ(none.agents, 0);  // the controller alone
    EXPECT_EQ(parse({"--agents", "0"}, &o), "");
    EXPECT_EQ(o.agents, 0);
    for (const char *bad : {"-1", "251", "1000", "abc", "2x", "", " 2", "0x10"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ("zqmap-sim: " + parse({"--agents", bad}, &o), kAgentsRange(bad));
    }
    EXPECT_EQ(parse({"--timeout", "0"}, &o),
              "--timeout 0: the wait for the mesh must be a whole number of seconds from 1 to 1000000 (default 30)");
    EXPECT_EQ(parse({"--timeout", "1000001"}, &o),
              "--timeout 1000001: the wait for the mesh must be a whole number of seconds from 1 to 1000000 (default 30)");
    EXPECT_EQ(parse({"--period-ms", "0"}, &o),
              "--period-ms 0: the discovery period must be a whole number of milliseconds from 1 to 1000000 (default 500)");
    EXPECT_EQ(parse({"--trace", "-1"}, &o), "--trace -1: the module's trace level must be a whole number from 0 to 1000000 (default 3)");
    EXPECT_EQ(parse({"--timeout"}, &o),
              "--timeout needs a value: the wait for the mesh must be a whole number of seconds from 1 to 1000000 (default 30)");
    EXPECT_EQ(parse({"--base"}, &o), "--base needs a value");
    EXPECT_EQ(parse({"--legacy", "some"}, &o), "--legacy some: the hosts are controller, agents or all");
    EXPECT_EQ(parse({"--raw", "eth0"}, &o), "--raw eth0: the form is NETNS_PREFIX:IFNAME");
    EXPECT_EQ(parse({"--agent", "2"}, &o), "unknown argument --agent");
}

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
        // A bad number names the argument and its range.
        {{"--agents", "-1"}, kAgentsRange("-1")},
        {{"--agents", "1000"}, kAgentsRange("1000")},
        {{"--agents", "abc"}, kAgentsRange("abc")},
        {{"--agents"},
         "zqmap-sim: --agents needs a value: the number of agents must be a whole number from 1 to 250 (or 0: the "
         "controller alone)"},
        {{"--timeout", "0"},
         "zqmap-sim: --timeout 0: the wait for the mesh must be a whole number of seconds from 1 to 1000000 (default 30)"},
        {{"--agents-of-mine"}, "zqmap-sim: unknown argument --agents-of-mine"},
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
    // The table fits a screen: the client list is printed with --verbose only, and its path
    // only where it stays (with --keep): here it went with the roots.
    EXPECT_TRUE(has(out, "zqmap-sim: the controller's client list (tmp/easymesh_client_list): written (--verbose "
                         "prints it, --keep keeps it)\n"))
        << out;
    EXPECT_FALSE(has(out, (made / "controller/tmp/easymesh_client_list").string())) << out;
    EXPECT_FALSE(has(out, "\"easymesh_client_list\"")) << out;
    // The controller has no backhaul: its row names no connection kind ("Disconnect" was the
    // module's 0).
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n  controller  02:5A:51:00:00:01 controller +0  -  +- )"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n  agent1 +02:5A:51:01:00:01 agent +1  5GHz +controller )"))) << out;
    EXPECT_FALSE(has(out, "Disconnect")) << out;

    const fs::path mine = dir_ / "mine";
    fs::create_directory(mine);
    std::ofstream(mine / "note") << "kept";
    std::tie(rc, out) = run({ZQMAP_SIM_BIN, "--agents", "1", "--base", mine.string(), "--period-ms", "200"});
    ASSERT_EQ(rc, 0) << out;
    std::vector<std::string> left;
    for (auto &e : fs::directory_iterator(mine)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"note"});
}

// A kept mesh's list file stays: its path is printed.
TEST_F(NewUser, AKeptClientListIsNamedByItsPath) {
    KeptMesh mesh(1, false);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    const fs::path list = mesh.root("controller") / "tmp/easymesh_client_list";
    EXPECT_TRUE(has(mesh.output(), "zqmap-sim: the controller's client list, " + list.string() +
                                       ": written (--verbose prints it)\n"))
        << mesh.output();
    EXPECT_TRUE(fs::exists(list));
}

// Without agents (no --agents, or 0) the sim says that the controller runs alone, and does so.
TEST_F(NewUser, WithoutAgentsTheControllerRunsAlone) {
    for (const std::vector<std::string> &agents : {std::vector<std::string>{}, std::vector<std::string>{"--agents", "0"}}) {
        SCOPED_TRACE(agents.empty() ? "no --agents" : "--agents 0");
        std::vector<std::string> av{ZQMAP_SIM_BIN, "--base", (dir_ / "alone").string(), "--period-ms", "200"};
        av.insert(av.end(), agents.begin(), agents.end());
        auto [rc, out] = run(av);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_TRUE(has(out, "; no agents: the controller runs alone (--agents N adds 1 to 250)\n")) << out;
        EXPECT_TRUE(has(out, "zqmap-sim: forming the mesh: 1/1 hosts up, the controller alone (")) << out;
        EXPECT_FALSE(has(out, "0/0")) << out;
        EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n  controller  02:5A:51:00:00:01 controller +0  -  )"))) << out;
        EXPECT_TRUE(has(out, "every device stopped cleanly")) << out;
    }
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

// The host of the sim's child pid whose root is <base>/<name>; 0 when none.
pid_t host_of(pid_t sim, const fs::path &base, const std::string &name) {
    for (pid_t pid : children_of(sim)) {
        std::string cmd = slurp("/proc/" + std::to_string(pid) + "/cmdline");
        for (auto &c : cmd)
            if (c == '\0') c = ' ';
        if (has(cmd, " --root " + (base / name).string() + " ")) return pid;
    }
    return 0;
}

// The progress line counts as up the hosts that have answered (none at first), and a host
// that is busy (stopped here) keeps what it said last: the READY count does not go back.
TEST_F(NewUser, ProgressCountsHostsThatAnswerAndABusyHostKeepsItsCounts) {
    const fs::path base = dir_ / "mesh";
    zqsim::Child sim;
    // The vendor configuration never arrives, so that the mesh never forms and the wait goes
    // on; a period of 2 s keeps a stopped agent in the controller's data model for 6 s.
    ASSERT_TRUE(sim.start({ZQMAP_SIM_BIN, "--agents", "2", "--base", base.string(), "--period-ms", "2000", "--timeout",
                           sim_timeout(60), "--fault", "drop,kind=vtlv"}));
    ASSERT_TRUE(sim.wait_for([](const std::string &l) { return has(l, ", 2/2 READY and negotiated"); }, scaled_ms(60000)))
        << sim.output();
    // The first look finds no host answering yet: none is counted up.
    std::istringstream lines(sim.output());
    std::string first;
    while (std::getline(lines, first) && !has(first, "forming the mesh: ")) {
    }
    EXPECT_TRUE(has(first, "zqmap-sim: forming the mesh: 0/3 hosts up, 0/2 agents seen by the controller (")) << sim.output();
    EXPECT_FALSE(has(sim.output(), "not answering")) << sim.output();

    const pid_t agent1 = host_of(sim.pid(), base, "agent1");
    ASSERT_GT(agent1, 0) << sim.output();
    const size_t before = sim.output().size();
    ASSERT_EQ(::kill(agent1, SIGSTOP), 0);
    const bool busy = sim.wait_for([](const std::string &l) { return has(l, " busy)"); }, 10000);
    ::kill(agent1, SIGCONT);
    ASSERT_TRUE(busy) << sim.output();
    const std::string after = sim.output().substr(before);
    EXPECT_TRUE(std::regex_search(after, std::regex(R"(forming the mesh: 3/3 hosts up \(1 busy\), 2/2 agents seen by the )"
                                                    R"(controller, 2/2 READY and negotiated, 0/2 vendor configuration applied)")))
        << after;
    EXPECT_FALSE(std::regex_search(after, std::regex(R"([01]/2 READY)"))) << after;
    sim.stop(SIGTERM, 20000);
    EXPECT_FALSE(fs::exists(base)) << sim.output();
}

// zqmap-ctl names the socket it could not reach and why.
TEST_F(NewUser, CtlSaysWhichSocketItCouldNotReachAndWhy) {
    const fs::path root = dir_ / "nothing";
    auto [rc, out] = run({ZQMAP_CTL_BIN, "--root", root.string(), "list"}, 20000);
    EXPECT_NE(rc, 0) << out;
    EXPECT_EQ(out, "zqmap-ctl: cannot reach the bus at " + (root / "var/run/ubus/ubus.sock").string() +
                       ": No such file or directory\n");
    std::tie(rc, out) = run({ZQMAP_CTL_BIN, "--root", root.string(), "host", "status"}, 20000);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_EQ(out, "zqmap-ctl: no answer from the host's control socket " + (root / "var/run/zqmap-host.ctl").string() +
                       ": cannot connect: No such file or directory\n");
    // A socket that takes the connection and says nothing.
    const fs::path quiet = dir_ / "quiet.ctl";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", quiet.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    std::tie(rc, out) = run({ZQMAP_CTL_BIN, "--control", quiet.string(), "-t", "1", "host", "status"}, 20000);
    ::close(fd);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_EQ(out, "zqmap-ctl: no answer from the host's control socket " + quiet.string() +
                       ": connected, but no reply within 1000 ms\n");
    // Its socket gone: the bus is refused.
    std::tie(rc, out) = run({ZQMAP_CTL_BIN, "--socket", quiet.string(), "list"}, 20000);
    EXPECT_NE(rc, 0) << out;
    EXPECT_EQ(out, "zqmap-ctl: cannot reach the bus at " + quiet.string() + ": Connection refused\n");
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

