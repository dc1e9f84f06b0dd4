// The module on OpenWrt's ubusd, called through zqmap-ctl, in a temporary device root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "core/sysroot.h"
#include "loop.h"
#include "support/manual_clock.h"
#include "ubus/map_ubus.h"
#include "zqmap/map_trace.h"
#include "zqroot.h"

namespace fs = std::filesystem;

namespace {

std::string ctl_bin() {
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    return (fs::path(std::string(self, static_cast<size_t>(n))).parent_path().parent_path() /
            "apps/zqmap-ctl/zqmap-ctl").string();
}

struct CtlRun {
    int status = -1;
    std::string out, err;
};

// Runs zqmap-ctl while the host loop serves the module's socket.
CtlRun ctl(const std::string &root, std::vector<std::string> args) {
    int out[2], err[2];
    if (pipe(out) || pipe(err)) return {};
    std::vector<std::string> argv = {ctl_bin(), "--root", root};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<char *> cargv;
        for (auto &a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        _exit(126);
    }
    close(out[1]);
    close(err[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    CtlRun r;
    auto drain = [](int fd, std::string &s) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    };
    for (;;) {
        zqhost::loop::run_once(5);
        drain(out[0], r.out);
        drain(err[0], r.err);
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
            break;
        }
    }
    drain(out[0], r.out);
    drain(err[0], r.err);
    close(out[0]);
    close(err[0]);
    return r;
}

}  // namespace

TEST(BusRoundTrip, CtlCallsTheModuleThroughTheDaemon) {
    zqtest::ManualClock clock;
    char tmpl[] = "/tmp/zqbus-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    ASSERT_TRUE(fs::exists(ctl_bin())) << ctl_bin();

    std::string error;
    int daemon = zqroot::start_bus(root, ZQMAP_UBUSD_BIN, &error);
    ASSERT_GT(daemon, 0) << error;
    EXPECT_EQ(zqroot::start_bus(root, ZQMAP_UBUSD_BIN), 0);  // one runs there now
    const std::string sock = zqroot::bus_socket(root);
    // ubusd makes its socket for everyone; its folder is the device user's only.
    struct stat st{};
    ASSERT_EQ(stat(fs::path(sock).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    setenv("ZQMAP_ROOT", root.c_str(), 1);
    zq::reset_sys_root();  // read from the environment again, whatever a test before left
    ASSERT_EQ(map_ubus_init(), 0);
    ASSERT_EQ(zqhost::sockets().size(), 1u);
    EXPECT_EQ(zqhost::sockets()[0]->type, I5_SOCKET_TYPE_UBUS);

    CtlRun r = ctl(root, {"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("'map' @"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\t\"zqvdmp\":{\"action\":\"String\",\"type\":\"String\",\"mac\":\"String\"}\n"),
              std::string::npos) << r.out;

    MapTraceModules[7] = 2;
    r = ctl(root, {"call", "map", "map_trace", R"({"action":"get","module":7})"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n\t\"ret\": 0,\n\t\"level\": 2\n}\n");
    r = ctl(root, {"call", "map", "map_trace", R"({"action":"set","module":7})"});
    EXPECT_EQ(r.out, "{\n\t\"ret\": -1\n}\n");  // signed

    // A method that sends no reply ends the call at once with nothing printed.
    r = ctl(root, {"call", "map", "bh_sta_link", R"({"action":"up","ifname":"nope"})"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    r = ctl(root, {"call", "map", "zqvdmp", R"({"action":"reset"})"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n\t\"success\": \"false\",\n\t\"error\": \"action not supported\",\n"
                     "\t\"supported_action\": \"sync_comp,dump_comp,help\"\n}\n");
    // An action "meshd" does not know gets the empty message: an answer, not a refusal.
    r = ctl(root, {"call", "map", "meshd", R"({"action":"help"})"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n\t\n}\n");
    r = ctl(root, {"call", "nothere", "x"});
    EXPECT_EQ(r.status, UBUS_STATUS_NOT_FOUND);
    EXPECT_NE(r.err.find("Not found"), std::string::npos);
    r = ctl(root, {"call", "map", "nomethod"});
    EXPECT_EQ(r.status, UBUS_STATUS_METHOD_NOT_FOUND);
    r = ctl(root, {"call", "map", "map_trace", "[1]"});
    EXPECT_NE(r.status, 0);

    // A registered event reaches its handler as a blobmsg message.
    fs::create_directories(root + "/tmp");
    zq::set_sys_root(root);
    ASSERT_EQ(map_ubus_register_wps_event(), 0);
    r = ctl(root, {"send", "wps", R"({"action":2,"2g_status":3,"5g_status":2})"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string rte = root + "/tmp/easymesh.rte";
    for (int i = 0; i < 400 && !fs::exists(rte); ++i) zqhost::loop::run_once(5);
    std::ifstream in(rte);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("wps_enrollee=1\n"), std::string::npos) << text.str();
    zq::reset_sys_root();

    // An object whose owner never answers: the caller gives up.
    ubus_context *silent = ubus_connect(sock.c_str());
    ASSERT_NE(silent, nullptr);
    static const ubus_method kSlow[] = {UBUS_METHOD_NOARG("wait", nullptr)};
    // Its own type record each run: ubusd numbers a type when it is first published.
    ubus_object_type slow_type = UBUS_OBJECT_TYPE("slow", kSlow);
    ubus_object slow{.name = "slow", .type = &slow_type, .methods = kSlow, .n_methods = 1};
    ASSERT_EQ(ubus_add_object(silent, &slow), 0);
    r = ctl(root, {"-t", "1", "call", "slow", "wait"});
    EXPECT_EQ(r.status, UBUS_STATUS_TIMEOUT);
    EXPECT_NE(r.err.find("Request timed out"), std::string::npos);
    ubus_free(silent);

    // The bus goes away: the dead socket leaves the loop, a timer brings the object back.
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    for (int i = 0; i < 200 && !zqhost::sockets().empty(); ++i) zqhost::loop::run_once(5);
    EXPECT_TRUE(zqhost::sockets().empty());
    ASSERT_EQ(clock.pending().size(), 1u);
    {
        // Something at the path that hangs up before the bus's greeting: libubus closes the
        // descriptor but keeps its number, which a later attempt must not close again.
        fs::remove(sock);
        int lsn = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
        ASSERT_EQ(bind(lsn, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(lsn, 1), 0);
        std::thread hang_up([lsn] { close(accept(lsn, nullptr, nullptr)); });
        clock.advance(zq::ubus::kReconnectMs);
        hang_up.join();
        close(lsn);
        fs::remove(sock);
    }
    int mine[2];
    ASSERT_EQ(pipe(mine), 0);
    clock.advance(zq::ubus::kReconnectMs);  // no bus yet: tries again later
    EXPECT_NE(fcntl(mine[0], F_GETFD), -1);
    EXPECT_NE(fcntl(mine[1], F_GETFD), -1);
    close(mine[0]);
    close(mine[1]);
    ASSERT_EQ(clock.pending().size(), 1u);
    daemon = zqroot::start_bus(root, ZQMAP_UBUSD_BIN);
    ASSERT_GT(daemon, 0);
    clock.advance(zq::ubus::kReconnectMs);
    EXPECT_TRUE(clock.pending().empty());
    ASSERT_EQ(zqhost::sockets().size(), 1u);
    r = ctl(root, {"call", "map", "cipher_test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n\t\"success\": 0\n}\n");
    // The event registered before reaches its handler on the new bus too.
    zq::set_sys_root(root);
    r = ctl(root, {"send", "wps", R"({"action":2})"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto enrollee_failed = [&] {
        std::ifstream again(rte);
        std::stringstream t;
        t << again.rdbuf();
        return t.str().find("wps_enrollee=2\n") != std::string::npos;
    };
    for (int i = 0; i < 400 && !enrollee_failed(); ++i) zqhost::loop::run_once(5);
    EXPECT_TRUE(enrollee_failed());
    zq::reset_sys_root();

    // Gone again, and on the new bus another client holds the name "map" first: the
    // connection comes back without the object, which is asked for again on the timer until
    // the name is free.
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    for (int i = 0; i < 200 && !zqhost::sockets().empty(); ++i) zqhost::loop::run_once(5);
    ASSERT_TRUE(zqhost::sockets().empty());
    daemon = zqroot::start_bus(root, ZQMAP_UBUSD_BIN);
    ASSERT_GT(daemon, 0);
    ubus_context *squatter = ubus_connect(sock.c_str());
    ASSERT_NE(squatter, nullptr);
    static const ubus_method kNone[] = {UBUS_METHOD_NOARG("none", nullptr)};
    static ubus_object_type squat_type = UBUS_OBJECT_TYPE("map", kNone);
    ubus_object squat{.name = "map", .type = &squat_type, .methods = kNone, .n_methods = 1};
    ASSERT_EQ(ubus_add_object(squatter, &squat), 0);
    MapTraceModules[7] = 1;
    testing::internal::CaptureStdout();
    clock.advance(zq::ubus::kReconnectMs);
    clock.advance(zq::ubus::kReconnectMs);  // still taken: logged once
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(zqhost::sockets().size(), 1u);
    EXPECT_NE(said.find("] ubus reconnected without the object \"map\".\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("] ubus reconnected.\n"), std::string::npos) << said;
    size_t refused = said.find("] Failed to publish object: ");
    EXPECT_NE(refused, std::string::npos) << said;
    EXPECT_EQ(said.find("] Failed to publish object: ", refused + 1), std::string::npos) << said;
    ASSERT_EQ(clock.pending().size(), 1u);  // the next try
    ubus_free(squatter);
    // The bus drops the squatter's object as it sees the connection end.
    for (int i = 0; i < 100 && (r = ctl(root, {"list"})).out.find("'map' @") != std::string::npos; ++i) usleep(10000);
    ASSERT_EQ(r.out.find("'map' @"), std::string::npos) << r.out;
    testing::internal::CaptureStdout();
    clock.advance(zq::ubus::kReconnectMs);
    said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("] ubus object \"map\" published again.\n"), std::string::npos) << said;
    EXPECT_TRUE(clock.pending().empty());
    r = ctl(root, {"call", "map", "cipher_test"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n\t\"success\": 0\n}\n");

    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    unsetenv("ZQMAP_ROOT");
    zq::reset_sys_root();
    fs::remove_all(root);
}

// A refused root publishes nothing, not even on a bus that answers at the path its text names.
TEST(BusRoundTrip, RefusedRootPublishesNothing) {
    char tmpl[] = "/tmp/zqbus-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = std::string(tmpl) + "/a;b";
    std::string error;
    int daemon = zqroot::start_bus(root, ZQMAP_UBUSD_BIN, &error);
    ASSERT_GT(daemon, 0) << error;
    setenv("ZQMAP_ROOT", root.c_str(), 1);
    zq::reset_sys_root();
    ASSERT_TRUE(zq::sys_root_refused());
    EXPECT_EQ(map_ubus_init(), -1);
    CtlRun r = ctl(root, {"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("'map'"), std::string::npos) << r.out;
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    unsetenv("ZQMAP_ROOT");
    zq::reset_sys_root();
    fs::remove_all(tmpl);
}
