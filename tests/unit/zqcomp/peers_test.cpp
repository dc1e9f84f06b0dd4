// A controller and an agent negotiate for real over the transport with cipher suite 1:
// this process is the controller, a forked child the agent, each with its own engine,
// key pair and device root. The test carries the frames, drops chosen ones and drives
// both manual clocks tick by tick.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "unit/zqcomp/comp_env.h"
#include "support/peer_channel.h"

namespace {

using namespace comptest;

using namespace zqtest;

// The first byte of each command. Only kDeliver carries more, the frame itself, and kExit is the
// one command that gets no reply.
enum Op : uint8_t { kDeliver = 'D', kTick = 'T', kSync = 'S', kQuery = 'Q', kExit = 'X' };

// Raw frames the host was given: the whole vendor data, as the peer's host receives it.
std::vector<Bytes> &raw_out() {
    static std::vector<Bytes> r;
    return r;
}

// One peer with its engine and clock. The test calls run directly on the controller, and the child
// calls it for commands read from the socket, so both sides go through the same code.
struct Side {
    std::unique_ptr<Node> node;
    Mac self, peer;
    std::vector<std::string> watch;  // uci paths reported by a query

    Side(const Mac &s, uint8_t role, const Mac &p, uint8_t peer_role, std::vector<std::string> w)
        : self(s), peer(p), watch(std::move(w)) {
        node = std::make_unique<Node>(s, role, std::vector<std::pair<Mac, uint8_t>>{{p, peer_role}});
        // Nothing reaches a network. Vendor messages are collected for the test to carry, and the
        // link reports 0 for every call.
        zqhost::set_link([](const zqhost::Capture &c) {
            if (c.what == "ieee1905_send_vendor_specific_msg") raw_out().push_back(c.data);
            return 0;
        });
        if (zqvdmp_engine_running()) zq_rsa_gen_keys(const_cast<zq_rsa_keys_t *>(zqvdmp_module_keys()), 1024);
    }
    Bytes run(const Bytes &cmd) {
        size_t pos = 1;
        switch (cmd.at(0)) {
        case kDeliver: {
            Bytes f = get_bytes(cmd, pos);
            i5_vendor_msg_t vm{};
            std::memcpy(vm.peer_al_mac, peer.data(), 6);
            // The message only points into f, so f has to live until the handler returns.
            vm.data = f.data();
            vm.len = static_cast<uint32_t>(f.size());
            zq_process_vendor_specific_msg(&vm);
            break;
        }
        case kTick: node->clock.advance(1000); break;
        case kSync: zqcomp_init_send_comp_sync(node->dev(peer)); break;
        case kQuery: {
            // A query returns its own layout and leaves raw_out alone, so frames not yet collected
            // go out with the next command. parse_state reads these fields in the same order.
            Bytes r;
            zqvdmp_ctx_t *c = node->ctx(peer);
            r.push_back(c->state);
            r.push_back(static_cast<uint8_t>(zqcomp_comp_synced_get(peer.data())));
            uint8_t n = 0;
            for (auto *e = static_cast<zqcomp_nego_t *>(c->nego_comp_list.ll_next); e;
                 e = static_cast<zqcomp_nego_t *>(e->ll_next))
                n = static_cast<uint8_t>(n + (e->version == 1));
            r.push_back(n);
            put32(r, zqvdmp_pkt_free_count());
            std::string text;
            // An unset path still takes a line, so that each value keeps the position of its path
            // in watch.
            for (const auto &w : watch) text += node->uci(w).value_or("(none)") + "\n";
            put_bytes(r, Bytes(text.begin(), text.end()));
            return r;
        }
        default: break;
        }
        Bytes r;
        put32(r, static_cast<uint32_t>(raw_out().size()));
        for (auto &f : raw_out()) put_bytes(r, f);
        // Without this the next reply would hand over the same frames again.
        raw_out().clear();
        return r;
    }
};

struct State {
    uint8_t cipher = 0, synced = 0, nego_v1 = 0;
    uint32_t free_pkts = 0;
    std::vector<std::string> values;
};

const std::string kAgentHex = "02A100000002";

class ControllerAndAgent : public ::testing::Test {
protected:
    int fd = -1;
    pid_t child = -1;
    std::unique_ptr<Side> a;
    struct InFlight {
        bool from_a;
        Bytes data;
    };
    std::vector<InFlight> wire;
    // Gets the zero-based number of the frame and returns true to lose it. Lost frames are counted
    // too.
    std::function<bool(size_t)> drop = [](size_t) { return false; };
    size_t carried = 0;

    void SetUp() override {
        int sv[2];
        // SOCK_SEQPACKET keeps message boundaries, so a command and its reply each stay one unit.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
        // Text still buffered at the fork would exist in both processes and could be printed
        // twice.
        fflush(stdout);
        // The fork comes before either Side is built, so the child inherits no engine, keys or
        // timers from the controller.
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(sv[0]);
            {
                // The inner block destroys the agent before _exit, which would run no destructors.
                Side b(kAgent1, I5_ROLE_AGENT, kCtrl, I5_ROLE_CONTROLLER,
                       {"zqsync.led.startHour", "zqsync.led.endMin", "zqsync.sntp.ntpServer1", "zqsync.time.year"});
                for (;;) {
                    Bytes cmd = recv_msg(sv[1]);
                    if (cmd.empty() || cmd[0] == kExit) break;
                    if (!send_msg(sv[1], b.run(cmd))) break;
                }
            }
            // Ends the child here. A plain return would let it run the rest of the test program as
            // a second copy.
            _exit(0);
        }
        close(sv[1]);
        fd = sv[0];
        a = std::make_unique<Side>(kCtrl, I5_ROLE_CONTROLLER, kAgent1, I5_ROLE_AGENT,
                                   std::vector<std::string>{"zqsync_agents.firmware_" + kAgentHex + ".currentVersion",
                                                            "zqsync_agents.upgrade_" + kAgentHex + ".status"});
        // The agent has no such values of its own; a start hour of 21 and an end minute of 45 on
        // its side later prove that the LED reply arrived.
        zq_vendor_comp_led_info_t led{1, 0, 21, 15, 6, 45};
        ASSERT_EQ(zq_vendor_comp_led_info_lua_set(&led), 1);
    }
    void TearDown() override {
        a.reset();
        if (fd >= 0) {
            send_msg(fd, Bytes{kExit});
            close(fd);
        }
        int status = 0;
        if (child > 0) waitpid(child, &status, 0);
    }
    void take(bool from_a, const Bytes &reply) {
        size_t pos = 0;
        const uint32_t n = get32(reply, pos);
        for (uint32_t i = 0; i < n; ++i) wire.push_back({from_a, get_bytes(reply, pos)});
    }
    void run_a(const Bytes &cmd) { take(true, a->run(cmd)); }
    void run_b(const Bytes &cmd) {
        // Commands and replies strictly alternate. Each command is followed by one receive, or the
        // next reply would be taken for the wrong command.
        ASSERT_TRUE(send_msg(fd, cmd));
        take(false, recv_msg(fd));
    }
    void pump() {
        // Delivering a frame can append new ones, so this runs until both sides fall silent. The
        // guard ends an exchange that never does.
        for (int guard = 0; !wire.empty() && guard < 2000; ++guard) {
            InFlight f = wire.front();
            wire.erase(wire.begin());
            if (drop(carried++)) continue;
            Bytes cmd{kDeliver};
            put_bytes(cmd, f.data);
            if (f.from_a) run_b(cmd);
            else run_a(cmd);
        }
    }
    void tick(int n) {
        for (int i = 0; i < n; ++i) {
            // Both clocks move before any frame is carried, so neither side runs ahead of the
            // other by more than one command.
            run_a(Bytes{kTick});
            run_b(Bytes{kTick});
            pump();
        }
    }
    static State parse_state(const Bytes &r) {
        State s;
        s.cipher = r.at(0);
        s.synced = r.at(1);
        s.nego_v1 = r.at(2);
        size_t pos = 3;
        s.free_pkts = get32(r, pos);
        Bytes text = get_bytes(r, pos);
        std::string t(text.begin(), text.end());
        // Every value ends in a newline, so "21\n45\n" gives two values and no empty third one.
        for (size_t at = 0, nl; (nl = t.find('\n', at)) != std::string::npos; at = nl + 1)
            s.values.push_back(t.substr(at, nl - at));
        return s;
    }
    State query_a() { return parse_state(a->run(Bytes{kQuery})); }
    State query_b() {
        send_msg(fd, Bytes{kQuery});
        return parse_state(recv_msg(fd));
    }
};

TEST_F(ControllerAndAgent, NegotiateAndSynchronise) {
    struct Row {
        const char *what;
        std::function<bool(size_t)> drop;
    } const rows[] = {
        {"every frame", [](size_t) { return false; }},
        {"every fifth frame lost", [](size_t i) { return i % 5 == 4; }},
    };
    for (size_t row = 0; row < std::size(rows); ++row) {
        if (row > 0) {
            // The fixture is rebuilt by hand for the second row, with a new child and new keys.
            // The wire and the frame count are not touched by SetUp, so they are reset here.
            TearDown();
            wire.clear();
            carried = 0;
            SetUp();
        }
        drop = rows[row].drop;
        run_a(Bytes{kSync});
        run_b(Bytes{kSync});
        pump();
        // Forty seconds of manual time, in which timers can resend what was lost and the follow-up
        // requests can finish. In the second row frames 4, 9, 14 and so on are dropped.
        tick(40);
        const State sa = query_a(), sb = query_b();
        const char *what = rows[row].what;
        EXPECT_EQ(sa.cipher, ZQVDMP_STATE_READY) << what;
        EXPECT_EQ(sb.cipher, ZQVDMP_STATE_READY) << what;
        EXPECT_EQ(sa.synced, 1) << what;
        EXPECT_EQ(sb.synced, 1) << what;
        // Types 0 and 16 to 20, each agreed at version 1.
        EXPECT_EQ(sa.nego_v1, 6) << what;
        EXPECT_EQ(sb.nego_v1, 6) << what;
        ASSERT_EQ(sb.values.size(), 4u);
        EXPECT_EQ(sb.values[0], "21") << what;
        EXPECT_EQ(sb.values[1], "45") << what;
        EXPECT_EQ(sb.values[2], "pool.ntp.org") << what;
        // The year depends on the day the test runs, so only its presence is checked.
        EXPECT_NE(sb.values[3], "(none)") << what;
        ASSERT_EQ(sa.values.size(), 2u);
        EXPECT_NE(sa.values[0], "(none)") << what;
        EXPECT_EQ(sa.values[1], "idle") << what;
        // A packet still held after the exchange, for instance one waiting for a lost
        // acknowledgement, would make this count smaller.
        EXPECT_EQ(sa.free_pkts, 30u) << what;
        EXPECT_EQ(sb.free_pkts, 30u) << what;
    }
}

}  // namespace
