// Devices under careless or hostile local clients: the control socket and the restart file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "device_root.h"
#include "json_view.h"
#include "kept_mesh.h"
#include "zqroot.h"

namespace fs = std::filesystem;

namespace {

using namespace zqmesh;

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int connect_to(const fs::path &path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.string().size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything until the host ends the connection; false when it ended with a reset.
bool read_to_end(int fd, std::string *out, int timeout_ms = 10000) {
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. The limit
    // applies to each read(), not to the whole reply.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) return true;
        // A timeout lands here as well as a reset, so false means "no orderly end in time". Bytes
        // read before it stay in out.
        if (n < 0) return false;
        out->append(buf, static_cast<size_t>(n));
    }
}

// Uses a mesh of its own, not a shared one. The steps build on each other: wait until the peer is
// ready, load the socket with slow clients, then send an overlong line, and last go through
// zqmap-ctl.
TEST(ControlSocket, SlowAndOverlongClientsNeitherStallTheDeviceNorGetReset) {
    KeptMesh mesh(1, false);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    const fs::path ctl = mesh.root("controller") / "var/run/zqmap-host.ctl";
    ASSERT_TRUE(eventually([&] { return find_in(member(parse_json(mesh.ask("controller", "status")).get(), "devices"), R"({"zqvdmp":"READY"})"); }, 20000))
        << mesh.ask("controller", "status");

    // One client sends its request a byte every 150 ms; another never ends its line.
    std::atomic<bool> done{false};
    // These two are plain variables: the slow thread writes them and the test reads them only
    // after join(). done is atomic because it is read while the other thread may set it.
    std::string slow_reply;
    bool slow_clean = false;
    std::thread slow([&] {
        int fd = connect_to(ctl);
        if (fd < 0) return;
        // Seven bytes at 150 ms each keep this request unfinished for about a second.
        for (char ch : std::string("status\n")) {
            // MSG_NOSIGNAL turns a connection closed by the host into a failed send; without it
            // SIGPIPE would kill the whole test process.
            if (send(fd, &ch, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        slow_clean = read_to_end(fd, &slow_reply);
        close(fd);
    });
    std::thread dribble([&] {
        int fd = connect_to(ctl);
        if (fd < 0) return;
        // The count bounds the thread at about 60 s if done is never set. Its 400 bytes at most
        // stay under the 4096-byte line cap, so this client tests an unfinished line and not an
        // overlong one.
        for (int i = 0; i < 400 && !done; ++i) {
            if (send(fd, "x", 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        close(fd);
    });
    // Meanwhile (the dribbling client writes until told to stop) the device answers every
    // other request and keeps its peer.
    constexpr int kAsked = 10;
    // Replies are only counted while the threads run. A fatal ASSERT here would return past the
    // joins, and destroying a joinable std::thread terminates the process.
    int answered = 0;
    for (int i = 0; i < kAsked; ++i) answered += !mesh.ask("controller", "status").empty();
    // Must come before the joins, or dribble.join() would wait for the remaining bytes of its
    // loop.
    done = true;
    slow.join();
    dribble.join();
    EXPECT_EQ(answered, kAsked) << answered << " of " << kAsked << " requests answered while slow clients wrote";
    // Also false when the slow client could not connect, since the flag is set only after its
    // read.
    EXPECT_TRUE(slow_clean);
    EXPECT_NE(slow_reply.find("\"devices\":"), std::string::npos) << slow_reply;
    // mac_of(1) is 02:5A:51:01:00:01, the agent's address; the log check below adds that the peer
    // was not dropped and taken back in between.
    std::string st = mesh.ask("controller", "status");
    EXPECT_NE(st.find(mac_of(1)), std::string::npos) << st;
    EXPECT_EQ(slurp(mesh.root("controller") / "var/log/zqmap-host.log").find("left (silent)"), std::string::npos);

    // A line over the cap: an error reply, then the end, not a reset.
    int fd = connect_to(ctl);
    ASSERT_GE(fd, 0);
    std::string big(20000, 'a');
    big += "\n";
    size_t off = 0;
    // send() may take only part of the 20001 bytes, so off tracks what has gone. An error just
    // ends the loop: the host may stop taking input past its cap, and the verdict rests on the
    // reply.
    while (off < big.size()) {
        ssize_t n = send(fd, big.data() + off, big.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    std::string reply;
    EXPECT_TRUE(read_to_end(fd, &reply));
    close(fd);
    EXPECT_EQ(reply, "error: request line longer than 4096 bytes\n");
    EXPECT_NE(mesh.ask("controller", "status").find(mac_of(1)), std::string::npos);

    // zqmap-ctl is the client: the request words go as one line, the reply is printed.
    auto host = [&](std::vector<std::string> words) {
        std::vector<std::string> av{ZQMAP_CTL_BIN, "--root", mesh.root("controller").string(), "-t", "5", "host"};
        av.insert(av.end(), words.begin(), words.end());
        zqsim::Child c;
        if (!c.start(av)) return std::make_pair(-1, std::string());
        c.wait_for([](const std::string &) { return false; }, 10000);
        int rc = c.stop(SIGTERM, 2000);
        return std::make_pair(rc, c.output());
    };
    auto [rc, out] = host({"status"});
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(device_in(parse_json(out).get(), mac_of(1))) << out;
    EXPECT_EQ(host({"fault", "drop,type=4,nth=1000000"}), std::make_pair(0, std::string("ok\n")));
    EXPECT_EQ(host({"fault", "clear"}), std::make_pair(0, std::string("ok\n")));
    // An error reply is still printed, but the exit status becomes 1, so scripts can tell it from
    // the "ok" cases above.
    EXPECT_EQ(host({"explode"}), std::make_pair(1, std::string("error: unknown request\n")));
}

// No mesh is needed here: the test starts a single host as its own child and can wait on the lines
// it prints.
class RestartFile : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.ok()) << root_.error();
        std::string err;
        ASSERT_TRUE(zqsim::lay_out_root(root_.path(), &err)) << err;
    }
    zqroot::TempRoot root_;
};

// Only a regular file is a request; a FIFO (which would hang open()) and a link are removed.
TEST_F(RestartFile, FifoAndSymlinkAreRemovedNotActedOn) {
    zqsim::Child host;
    ASSERT_TRUE(host.start({ZQMAP_HOST_BIN, "--root", root_.path(), "--desc", root_.path() + "/etc/zqmap/device.json",
                            "--role", "controller", "--lib", ZQMAP_LIB, "--trace-module", "4=1"}));
    const fs::path ctl = fs::path(root_.path()) / "var/run/zqmap-host.ctl";
    // True only for a real status reply, so it serves both as the start-up check, where early
    // failures are retried, and as proof later that the host is not stuck.
    auto answers = [&] {
        auto r = zqsim::ask(ctl.string(), "status");
        return r && r->find("\"devices\":") != std::string::npos;
    };
    ASSERT_TRUE(eventually(answers, 20000)) << host.output();
    const fs::path req = fs::path(root_.path()) / "var/run/zqmap-restart";

    ASSERT_EQ(mkfifo(req.c_str(), 0600), 0);
    // The log line is awaited first, so that the check for removal does not run before the host
    // has looked at the entry.
    EXPECT_TRUE(host.wait_for([](const std::string &l) { return l.find("is not a regular file") != std::string::npos; }, 10000))
        << host.output();
    std::error_code ec;
    // symlink_status looks at the entry itself. For the link below, a plain exists(req) would
    // follow it to the target instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(req, ec)));
    EXPECT_TRUE(answers());

    // The target is a regular file with a request in it, so only the link in front of it can be
    // the reason for refusal. It must outlive the link, and its "reboot" must not show up as asked
    // in the output.
    const fs::path target = fs::path(root_.path()) / "tmp/planted";
    { std::ofstream(target) << "reboot\n"; }
    fs::create_symlink(target, req);
    EXPECT_TRUE(host.wait_for([](const std::string &l) { return l.find("is not a regular file") != std::string::npos; }, 10000))
        << host.output();
    EXPECT_FALSE(fs::exists(fs::symlink_status(req, ec)));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(answers());
    EXPECT_EQ(host.output().find("reboot asked"), std::string::npos) << host.output();

    // Exit status 0 shows that the same process lived through both entries and still stops in
    // order.
    EXPECT_EQ(host.stop(SIGTERM, 10000), 0) << host.output();
}

}  // namespace
