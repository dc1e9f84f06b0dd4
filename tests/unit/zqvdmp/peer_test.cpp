// Two devices, two processes: this process is A, a forked child is B, each with its own
// engine and key pair. The test carries the frames between them, drops chosen ones and
// drives both manual clocks tick by tick.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "zqv_env.h"
#include "zqvdmp/zq_rsa_internal.h"
#include "support/peer_channel.h"

using namespace zqvtest;

namespace {

using namespace zqtest;

enum Op : uint8_t { kDeliver = 'D', kTick = 'T', kSend = 'S', kRespond = 'R', kQuery = 'Q', kExit = 'X' };

Bytes frames_reply(uint8_t state) {
    Bytes r{state};
    auto out = take_outbox();
    put32(r, static_cast<uint32_t>(out.size()));
    for (auto &f : out) put_bytes(r, f.data);
    return r;
}

// One side: runs the commands on its own engine and answers with its state and the
// frames the host was given meanwhile.
struct Side {
    std::unique_ptr<zqtest::ManualClock> clock;
    std::unique_ptr<Node> node;
    Mac peer;

    Side(const Mac &self, const Mac &peer_mac) : peer(peer_mac) {
        clock = std::make_unique<zqtest::ManualClock>();
        node = std::make_unique<Node>(self, peer_mac);
    }
    ~Side() {
        node.reset();
        clock.reset();
    }
    Bytes run(const Bytes &cmd) {
        size_t pos = 1;
        switch (cmd.at(0)) {
        case kDeliver: deliver(peer, get_bytes(cmd, pos)); break;
        case kTick: clock->advance(1000); break;
        case kSend: {
            Bytes p = get_bytes(cmd, pos);
            zqvdmp_send(node->peer_mac(), 0, p.data(), static_cast<uint16_t>(p.size()), 30, 1, record_handler,
                        nullptr);
            break;
        }
        case kRespond: respond() = cmd.at(1) != 0; break;
        case kQuery: {
            Bytes r{node->ctx()->state};
            put32(r, static_cast<uint32_t>(events().size()));
            for (auto &e : events()) {
                r.push_back(e.sub_type);
                r.push_back(static_cast<uint8_t>(e.timeout));
                r.push_back(static_cast<uint8_t>(e.is_req));
                put_bytes(r, e.payload);
            }
            put32(r, zqvdmp_pkt_free_count());
            return r;
        }
        default: break;
        }
        return frames_reply(node->ctx()->state);
    }
};

struct Summary {
    uint8_t state = 0;
    std::vector<Event> events;
    uint32_t free_pkts = 0;
    int requests() const {
        int n = 0;
        for (auto &e : events) n += e.is_req;
        return n;
    }
    std::vector<Bytes> responses() const {
        std::vector<Bytes> r;
        for (auto &e : events)
            if (!e.is_req && !e.timeout && !e.payload.empty()) r.push_back(e.payload);
        return r;
    }
    int timeouts() const {
        int n = 0;
        for (auto &e : events) n += e.timeout;
        return n;
    }
};

struct InFlight {
    bool from_a;
    Bytes data;
};

// What to lose: the n-th frame (1-based) from one side that matches.
struct Loss {
    const char *what;
    bool from_a;
    std::function<bool(const Bytes &)> match;
    int nth = 1;
    // The responder's resent answer meets an RST and sends it back to the start: the
    // requester's countdown then runs out and a second negotiation follows.
    size_t negotiations = 1;
};

class TwoPeers : public ::testing::Test {
protected:
    int fd = -1;
    pid_t child = -1;
    std::unique_ptr<Side> a;
    std::vector<InFlight> wire;
    std::vector<Loss> losses;
    std::vector<int> seen;  // matches so far per loss
    std::vector<bool> done;
    std::set<std::pair<bool, uint16_t>> nego_reqs;  // negotiations started, by side and mid

    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
        fflush(stdout);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(sv[0]);
            serve(sv[1]);
            _exit(0);
        }
        close(sv[1]);
        fd = sv[0];
        a = std::make_unique<Side>(kMacA, kMacB);
        fresh_keys();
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
    // A forked engine starts from its parent's memory: give each side its own pair.
    static void fresh_keys() {
        if (zqvdmp_engine_running()) zq_rsa_gen_keys(const_cast<zq_rsa_keys_t *>(zqvdmp_module_keys()), 1024);
    }
    static void serve(int sock) {
        Side b(kMacB, kMacA);
        fresh_keys();
        for (;;) {
            Bytes cmd = recv_msg(sock);
            if (cmd.empty() || cmd[0] == kExit) break;
            if (!send_msg(sock, b.run(cmd))) break;
        }
    }

    void take(bool from_a, const Bytes &reply) {
        size_t pos = 1;
        const uint32_t n = get32(reply, pos);
        for (uint32_t i = 0; i < n; ++i) {
            wire.push_back({from_a, get_bytes(reply, pos)});
            const Bytes &d = wire.back().data;
            if (f_type(d) == 0 && f_sub(d) == 2 && !f_ack(d)) nego_reqs.insert({from_a, f_mid(d)});
        }
    }
    void run_a(const Bytes &cmd) { take(true, a->run(cmd)); }
    void run_b(const Bytes &cmd) {
        ASSERT_TRUE(send_msg(fd, cmd));
        take(false, recv_msg(fd));
    }
    bool lost(const InFlight &f) {
        for (size_t i = 0; i < losses.size(); ++i) {
            if (done[i] || losses[i].from_a != f.from_a || !losses[i].match(f.data)) continue;
            if (++seen[i] == losses[i].nth) {
                done[i] = true;
                return true;
            }
        }
        return false;
    }
    // Delivers everything in flight, in order, until the wire is quiet.
    void pump() {
        for (int guard = 0; !wire.empty() && guard < 1000; ++guard) {
            InFlight f = wire.front();
            wire.erase(wire.begin());
            if (lost(f)) continue;
            Bytes cmd{kDeliver};
            put_bytes(cmd, f.data);
            if (f.from_a) run_b(cmd);
            else run_a(cmd);
        }
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            run_a(Bytes{kTick});
            run_b(Bytes{kTick});
            pump();
        }
    }
    static Bytes send_cmd(const Bytes &payload) {
        Bytes c{kSend};
        put_bytes(c, payload);
        return c;
    }
    static Summary parse(const Bytes &r) {
        Summary s;
        s.state = r.at(0);
        size_t pos = 1;
        const uint32_t n = get32(r, pos);
        for (uint32_t i = 0; i < n; ++i) {
            Event e{r.at(pos), r.at(pos + 1), r.at(pos + 2), {}};
            pos += 3;
            e.payload = get_bytes(r, pos);
            s.events.push_back(e);
        }
        s.free_pkts = get32(r, pos);
        return s;
    }
    Summary query_a() { return parse(a->run(Bytes{kQuery})); }
    Summary query_b() {
        send_msg(fd, Bytes{kQuery});
        return parse(recv_msg(fd));
    }
    void set_losses(std::vector<Loss> l) {
        losses = std::move(l);
        seen.assign(losses.size(), 0);
        done.assign(losses.size(), false);
    }
};

Bytes request_text(char c) { return Bytes{'r', 'e', 'q', static_cast<uint8_t>(c)}; }

bool is_nego_req(const Bytes &d) { return f_type(d) == 0 && f_sub(d) == 2 && !f_ack(d); }
bool is_nego_rsp(const Bytes &d) { return f_type(d) == 0 && f_sub(d) == 2 && f_ack(d); }
bool is_ack_of_rsp(const Bytes &d) { return f_type(d) == 0 && f_sub(d) == 0 && f_ack(d); }
bool is_rsa_push(const Bytes &d) { return f_kx(d) == 0; }
bool is_aes_push(const Bytes &d) { return f_kx(d) == 1; }
bool is_data_rsp(const Bytes &d) { return f_type(d) == 1 && f_ack(d); }

TEST_F(TwoPeers, SingleLossesEndReadyWithTheRequestAnsweredOnce) {
    const std::vector<Loss> table = {
        {"none", true, [](const Bytes &) { return false; }},
        {"negotiation request", true, is_nego_req},
        {"negotiation response", false, is_nego_rsp},
        {"ACK of the negotiation response", true, is_ack_of_rsp, 1, 2},
        {"RSA push of A", true, is_rsa_push},
        {"RSA push of B", false, is_rsa_push},
        {"AES push of B", false, is_aes_push},
        {"ACK of B's AES push", true, is_ack_of_rsp, 2},
        {"ACK of A's AES push", false, is_ack_of_rsp},
        {"data response", false, is_data_rsp},
    };
    for (size_t row = 0; row < table.size(); ++row) {
        if (row > 0) {
            TearDown();
            wire.clear();
            nego_reqs.clear();
            SetUp();
        }
        set_losses({table[row]});
        run_b(Bytes{kRespond, 1});
        run_a(send_cmd(request_text('1')));
        pump();
        tick(35);
        const Summary sa = query_a(), sb = query_b();
        const char *what = table[row].what;
        EXPECT_TRUE(done[0] || row == 0) << what << ": the loss never happened";
        EXPECT_EQ(sa.state, ZQVDMP_STATE_READY) << what;
        EXPECT_EQ(sb.state, ZQVDMP_STATE_READY) << what;
        EXPECT_EQ(sb.requests(), 1) << what;
        ASSERT_EQ(sa.responses().size(), 1u) << what;
        // Handed up zero-filled to whole blocks: the text, then zeros.
        Bytes want{'r', 's', 'p', ':', 'r', 'e', 'q', '1'};
        want.resize(32, 0);
        EXPECT_EQ(sa.responses()[0], want) << what;
        EXPECT_EQ(sa.timeouts(), 0) << what;
        // No reset sends a side back to the start, but where the protocol itself does.
        EXPECT_EQ(nego_reqs.size(), table[row].negotiations) << what;
        EXPECT_EQ(sa.free_pkts, 30u) << what;
        EXPECT_EQ(sb.free_pkts, 30u) << what;
    }
}

TEST_F(TwoPeers, FirstRequestGoesOutAsSoonAsReady) {
    run_b(Bytes{kRespond, 1});
    run_a(send_cmd(request_text('f')));
    pump();
    // The request held at the gate leaves as soon as the key exchange completes, not at
    // its next scheduled resend (tick 5).
    int ticks = 0;
    while (ticks < 10 && !(query_a().state == ZQVDMP_STATE_READY && query_b().state == ZQVDMP_STATE_READY)) {
        tick();
        ++ticks;
    }
    EXPECT_LT(ticks, 5);
    EXPECT_EQ(query_b().requests(), 1);
    EXPECT_EQ(query_a().responses().size(), 1u);
}

TEST_F(TwoPeers, SimultaneousStartThenRequestsBothWays) {
    run_a(Bytes{kRespond, 1});
    run_b(Bytes{kRespond, 1});
    run_a(send_cmd(request_text('a')));
    run_b(send_cmd(request_text('b')));
    pump();
    tick(35);
    for (char c : {'c', 'd'}) {
        run_a(send_cmd(request_text(c)));
        run_b(send_cmd(request_text(static_cast<char>(c + 2))));
        pump();
    }
    tick(3);
    const Summary sa = query_a(), sb = query_b();
    EXPECT_EQ(sa.state, ZQVDMP_STATE_READY);
    EXPECT_EQ(sb.state, ZQVDMP_STATE_READY);
    auto texts = [](const Summary &s) {
        std::vector<std::string> out;
        for (auto &e : s.events)
            if (!e.timeout && !e.payload.empty())
                out.push_back(std::string(e.payload.begin(), e.payload.end()).c_str());
        return out;
    };
    const auto ta = texts(sa), tb = texts(sb);
    for (const char *want : {"reqb", "reqe", "reqf", "rsp:reqa", "rsp:reqc", "rsp:reqd"})
        EXPECT_EQ(std::count(ta.begin(), ta.end(), want), 1) << "A " << want;
    for (const char *want : {"reqa", "reqc", "reqd", "rsp:reqb", "rsp:reqe", "rsp:reqf"})
        EXPECT_EQ(std::count(tb.begin(), tb.end(), want), 1) << "B " << want;
    EXPECT_EQ(sa.timeouts() + sb.timeouts(), 0);
}

// Without a key pair (generation fails and no fallback file) suite 1 stays unregistered.
TEST(NoKeyPair, SuiteOneIsNotRegistered) {
    fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        zq::rsa_set_keygen_fails(true);
        zqvdmp_cipher_registry_init();
        zqvdmp_reg_cipher(0, nullptr);
        const int rc = zqvdmp_cipher_suite_1_init();
        _exit(rc == 0 && zqvdmp_cipher_find(1) == nullptr && zqvdmp_set_cipher(1) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
