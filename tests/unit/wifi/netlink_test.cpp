// The driver event socket: a real NETLINK_USERSOCK socket, events sent by another process
// from the stand-in's port and from a foreign one.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "core/sysroot.h"
#include "wifi_events.h"
#include "wifi_test_util.h"
#include "zqhost.h"
#include "zqmap/map_sta.h"

using namespace wifi_test;
using zqwifi::Event;
using zqwifi::EventType;
using Bytes = std::vector<uint8_t>;

namespace {

// Exercises the path from a netlink datagram to the event handlers. map_netlink_init() opens the
// module's socket, a forked child sends encoded events to it, and serve() then runs the socket's
// process callback in the parent. The handlers are either the module's own or recorders that
// append to g_seen, and they have to be installed before serve() runs. The last test calls the
// encoder and parser directly, with no socket. Events name the station kSta and, where they carry
// a BSSID, kBss.
const zqwifi::Mac kSta = {0xaa, 0xbb, 0xcc, 0x00, 0x00, 0x01};
const zqwifi::Mac kBss = {0x02, 0x5a, 0x51, 0x00, 0x01, 0x00};

std::vector<Event> g_seen;

// Runs fn in a child process and waits for it; fn's result is the child's exit status.
int in_child(const std::function<bool()> &fn) {
    pid_t pid = fork();
    // _exit skips the exit handlers and stdio flushing that the child inherited from the test
    // process, so buffered test output is not written twice.
    if (pid == 0) _exit(fn() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, so callers that expect 0 fail on a crash as well as on
    // a false result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Netlink : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zqmap-netlink.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/tmp");
        zq::set_sys_root(root_);
        zqhost::manual::reset();
        MapTraceSet(MAP_TRACE_STA, 1);
        g_seen.clear();
    }
    void TearDown() override {
        for (i5_socket_t *s : zqhost::sockets())
            if (s->type == I5_SOCKET_TYPE_NETLINK) i5SocketClose(s);
        zqwifi::events_reset();
        zqwifi::set_event_entries({});
        map_asso_req_list_free();
        zqhost::manual::reset();
        MapTraceSet(MAP_TRACE_MODULE_NUM, 0);
        zq::set_sys_root("");
        std::filesystem::remove_all(root_);
    }
    static i5_socket_t *module_socket() {
        for (i5_socket_t *s : zqhost::sockets())
            if (s->type == I5_SOCKET_TYPE_NETLINK) return s;
        return nullptr;
    }
    // What the host's loop does when the socket is readable.
    static std::string serve() {
        // There is no null check here, so map_netlink_init() must have succeeded before serve() is
        // called.
        i5_socket_t *s = module_socket();
        return captured([s] { s->process(s); });
    }
    // Installs handlers that copy each event into g_seen. The callback passes the BSSID before the
    // station, while Event lists the station first. A beacon report brings no BSSID, so that field
    // stays zero and still compares equal to an event written with {}.
    static void record_events() {
        zqwifi::EventEntries e;
        e.assoc_req = [](const uint8_t *bssid, const uint8_t *sta, const uint8_t *body, uint32_t len) {
            Event ev{EventType::AssocReq, {}, {}, Bytes(body, body + len)};
            std::memcpy(ev.sta.data(), sta, 6);
            std::memcpy(ev.bssid.data(), bssid, 6);
            g_seen.push_back(ev);
        };
        e.beacon_report = [](const uint8_t *sta, const uint8_t *buf, uint32_t len) {
            Event ev{EventType::BeaconReport, {}, {}, Bytes(buf, buf + len)};
            std::memcpy(ev.sta.data(), sta, 6);
            g_seen.push_back(ev);
            return 0;
        };
        zqwifi::set_event_entries(e);
    }
    std::string root_;
};

TEST_F(Netlink, BatchFromTheDriverPortReachesTheModule) {
    zqwifi::EventEntries e;
    e.assoc_req = map_wlanif_assoc_req_handle;
    e.associate = wireless_client_associate;
    zqwifi::set_event_entries(e);
    ASSERT_EQ(map_netlink_init(), 0);
    ASSERT_NE(module_socket(), nullptr);
    const Bytes body = {0x00, 0x01, 'x'};
    // Order within the batch matters: the request caches its body for the station, and the
    // association that follows makes the module report that body. One datagram holds both, so one
    // serve() is enough.
    ASSERT_EQ(in_child([&] {
                  std::string err;
                  return zqwifi::send_events({{EventType::AssocReq, kSta, kBss, body},
                                              {EventType::Associated, kSta, kBss, {}}},
                                             &err);
              }),
              0);
    serve();
    EXPECT_EQ(g_mapclientinfo.count, 1);
    auto c = zqhost::captures_of("ieee1905_sta_assoc_disassoc");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].data, body);
    // Nothing more to read: the empty socket is passed over quietly.
    EXPECT_EQ(serve(), "");
}

TEST_F(Netlink, CutDatagramKeepsItsFirst4096Bytes) {
    record_events();
    ASSERT_EQ(map_netlink_init(), 0);
    // One whole report, then one that runs past byte 4096.
    std::vector<Event> events = {{EventType::BeaconReport, kSta, {}, Bytes(100, 0x27)},
                                 {EventType::BeaconReport, kSta, {}, Bytes(4500, 0x28)}};
    Bytes first, second;
    zqwifi::encode_events({events[0]}, &first);
    Bytes big = first;
    // The length field counts the 6 address bytes and the body, but not the 4-byte header: 4506 is
    // sent as 0x11, 0x9a. The first event takes 4 + 6 + 100 = 110 bytes, so a cut at 4096 leaves
    // 3986 bytes of the second, which needs 4510 and is dropped.
    const size_t n = 6 + 4500;
    big.insert(big.end(), {0, 4, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    big.insert(big.end(), kSta.begin(), kSta.end());
    big.insert(big.end(), 4500, 0x28);
    ASSERT_EQ(in_child([&] {
                  std::string err;
                  return zqwifi::send_datagram(big, &err);
              }),
              0);
    const std::string out = serve();
    EXPECT_TRUE(has_line(out, "map_netlink_process", "netlink msg longer than 4096 bytes: cut")) << out;
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0], events[0]);
}

// Any local process can send on NETLINK_USERSOCK; only the driver's port is believed.
TEST_F(Netlink, DatagramFromAnotherPortIsDropped) {
    record_events();
    ASSERT_EQ(map_netlink_init(), 0);
    sockaddr_nl to{};
    socklen_t tl = sizeof to;
    ASSERT_EQ(getsockname(module_socket()->sd, reinterpret_cast<sockaddr *>(&to), &tl), 0);
    ASSERT_NE(to.nl_pid, 0u);
    Bytes forged;
    // The event itself is well formed, so the sender's port is the only ground for dropping it.
    zqwifi::encode_events({{EventType::BeaconReport, kSta, {}, Bytes(8, 0x27)}}, &forged);
    ASSERT_EQ(in_child([&] {
                  int fd = socket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK);
                  // nl_pid stays 0, which lets the kernel choose a port for the child's socket.
                  sockaddr_nl own{};
                  own.nl_family = AF_NETLINK;
                  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0) return false;
                  return sendto(fd, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
                         static_cast<ssize_t>(forged.size());
              }),
              0);
    const std::string out = serve();
    EXPECT_NE(out.find("dropped: driver port is"), std::string::npos) << out;
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(Netlink, EmptyReadOnAnotherDescriptor) {
    record_events();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
    ASSERT_EQ(map_netlink_init(), 0);
    // A zero-length datagram makes the read return 0, which differs from an empty queue, where a
    // non-blocking read fails with EAGAIN.
    ASSERT_EQ(send(sv[1], "", 0, 0), 0);
    i5_socket_t fake{};
    fake.sd = sv[0];
    i5_socket_t *real = module_socket();
    const std::string out = captured([&] { real->process(&fake); });
    EXPECT_TRUE(has_line(out, "map_netlink_process", "not able to recieve msg from netlink")) << out;
    EXPECT_TRUE(g_seen.empty());
    close(sv[0]);
    close(sv[1]);
}

// The entries the first start cached are freed, not only forgotten.
TEST_F(Netlink, SecondStartFreesTheCache) {
    const uint8_t body[3] = {1, 2, 3};
    map_wlanif_assoc_req_handle(kBss.data(), kSta.data(), body, 3);
    ASSERT_EQ(g_mapclientinfo.count, 1);
    // Raised from the fixture's level 1 before the start, because the trace line from
    // map_asso_req_free is the evidence that the entry was released.
    MapTraceSet(MAP_TRACE_STA, 3);
    int rc = -1;
    const std::string out = captured([&] { rc = map_netlink_init(); });
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(has_line(out, "map_asso_req_free", "free client[AABBCC000001]")) << out;
    EXPECT_EQ(g_mapclientinfo.count, 0);
    EXPECT_EQ(g_mapclientinfo.ll_next, nullptr);
}

// Joining a netlink group takes CAP_NET_ADMIN in the socket's network namespace: without
// root, fn runs in a child that has a user and a network namespace of its own, where it has
// that. 125 when no such namespace can be had, else 0 when fn's checks passed.
int with_net_admin(const std::function<void()> &fn) {
    if (geteuid() == 0) {
        fn();
        return 0;
    }
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        const std::string uid = std::to_string(geteuid());
        auto write_map = [](const char *path, const std::string &text) {
            FILE *f = std::fopen(path, "w");
            bool ok = f && std::fputs(text.c_str(), f) >= 0;
            if (f) ok = std::fclose(f) == 0 && ok;
            return ok;
        };
        // The own user mapped to itself: the root's files stay its own.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 || !write_map("/proc/self/uid_map", uid + " " + uid + " 1"))
            _exit(125);
        fn();
        std::fflush(stdout);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A receive queue that overflowed: the kernel says so once (ENOBUFS); the loss is logged
// and the events still queued are read after it.
TEST_F(Netlink, OverrunIsLoggedAndEventsGoOn) {
    const int rc = with_net_admin([] {
        record_events();
        ASSERT_EQ(map_netlink_init(), 0);
        const int sd = module_socket()->sd;
        const int group = 1, small = 1;
        ASSERT_EQ(setsockopt(sd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group), 0);
        ASSERT_EQ(setsockopt(sd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        Bytes one;
        zqwifi::encode_events({{EventType::BeaconReport, kSta, {}, Bytes(1000, 0x27)}}, &one);
        // The group's messages overflow the queue; only the kernel's overrun mark tells.
        ASSERT_EQ(in_child([&] {
                      int fd = socket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK);
                      sockaddr_nl own{};
                      own.nl_family = AF_NETLINK;
                      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0) return false;
                      sockaddr_nl to{};
                      to.nl_family = AF_NETLINK;
                      to.nl_groups = 1u << (group - 1);
                      // Port 0 (no kernel end for this protocol) refuses its copy; the group's went out.
                      for (int i = 0; i < 64; ++i)
                          if (sendto(fd, one.data(), one.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0 &&
                              errno != ECONNREFUSED)
                              return false;
                      return true;
                  }),
                  0);
        const std::string out = serve();
        EXPECT_TRUE(has_line(out, "map_netlink_process", "netlink receive buffer overrun: driver events lost")) << out;
        // The queue is read again: what is there is judged as ever (this sender is no driver).
        EXPECT_NE(serve().find("dropped: driver port is"), std::string::npos);
    });
    if (rc == 125) GTEST_SKIP() << "joining a netlink group needs CAP_NET_ADMIN: not root, and no user namespace here";
    EXPECT_EQ(rc, 0) << "the checks failed in the child's namespaces (above)";
}

TEST(WifiEvents, ParserDropsAPartialLastEvent) {
    const std::vector<Event> events = {{EventType::AssocReq, kSta, kBss, {1, 2}},
                                       {EventType::Disassociated, kSta, kBss, {}},
                                       {EventType::BtmResponse, kSta, {}, {10, 8, 0, 0}}};
    Bytes d;
    ASSERT_TRUE(zqwifi::encode_events(events, &d));
    std::vector<Event> out;
    EXPECT_TRUE(zqwifi::parse_events(d.data(), d.size(), &out));
    EXPECT_EQ(out, events);
    // One byte short, the last event no longer matches its length field. The parser returns false
    // but still delivers the two whole events, and out is replaced, not appended to.
    EXPECT_FALSE(zqwifi::parse_events(d.data(), d.size() - 1, &out));
    EXPECT_EQ(out, (std::vector<Event>{events[0], events[1]}));
    // An Associated event of the wrong size is dropped, the next one still read.
    Bytes odd = {0, 2, 0, 1, 0xff};
    odd.insert(odd.end(), d.begin(), d.end());
    EXPECT_FALSE(zqwifi::parse_events(odd.data(), odd.size(), &out));
    EXPECT_EQ(out, events);
}

}  // namespace
