// Two devices, two processes: this process is A, a forked child is B, each with its own
// engine and key pair. The pair carries the frames between them, loses chosen ones,
// picks the order in which the two directions are delivered and drives both manual
// clocks tick by tick. Used by the transport's tests and by the loss benchmark.
#pragma once

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "support/peer_channel.h"
#include "zqv_env.h"
#include "zqvdmp/zq_rsa_internal.h"

namespace zqvtest {

enum Op : uint8_t {
    kDeliver = 'D', kTick = 'T', kSend = 'S', kRespond = 'R', kQuery = 'Q', kLegacy = 'L', kRestart = 'N', kExit = 'X'
};

inline Bytes frames_reply(uint8_t state) {
    Bytes r{state};
    auto out = take_outbox();
    zqtest::put32(r, static_cast<uint32_t>(out.size()));
    for (auto &f : out) zqtest::put_bytes(r, f.data);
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
        zqvdmp_set_legacy(false);
    }
    ~Side() {
        zqvdmp_set_legacy(false);
        node.reset();
        clock.reset();
    }
    Bytes run(const Bytes &cmd) {
        using namespace zqtest;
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
        case kLegacy: zqvdmp_set_legacy(cmd.at(1) != 0); break;
        case kRestart: {
            // The device starts again: fresh contexts, message ids from the start.
            const Mac self = Mac{node->self_mac()[0], node->self_mac()[1], node->self_mac()[2], node->self_mac()[3],
                                 node->self_mac()[4], node->self_mac()[5]};
            node.reset();
            zqhost::dm::clear();
            node = std::make_unique<Node>(self, peer);
            break;
        }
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
    // Texts handed up (requests and responses), cut at the zero fill.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (auto &e : events)
            if (!e.timeout && !e.payload.empty()) out.push_back(std::string(e.payload.begin(), e.payload.end()).c_str());
        return out;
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
};

inline const char *state_name(uint8_t s) {
    static const char *const names[] = {"IDLE", "INIT", "CIPHER_NEGO", "CIPHER_KEY_EXCHANGE", "READY"};
    return s < 5 ? names[s] : "?";
}

inline Bytes request_text(char c) { return Bytes{'r', 'e', 'q', static_cast<uint8_t>(c)}; }

class PeerPair {
public:
    int fd = -1;
    pid_t child = -1;
    std::unique_ptr<Side> a;
    std::deque<InFlight> wire_a, wire_b;  // sent by A, by B
    std::vector<Loss> losses;
    std::vector<int> seen;  // matches so far per loss
    std::vector<bool> done;
    std::set<std::pair<bool, uint16_t>> nego_reqs;  // negotiations started, by side and mid
    // Which direction goes next when both have frames in flight: true for A's. Unset:
    // strictly in the order sent.
    std::function<bool()> pick_a;
    // Drops a frame as its sender sends it or its receiver takes it: true to lose it.
    std::function<bool(bool at_a, bool sending)> side_loss;
    uint64_t order = 0;
    std::deque<uint64_t> order_a, order_b;  // send order of the frames in flight

    bool open() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return false;
        std::fflush(stdout);
        child = fork();
        if (child < 0) return false;
        if (child == 0) {
            ::close(sv[0]);
            serve(sv[1]);
            _exit(0);
        }
        ::close(sv[1]);
        fd = sv[0];
        a = std::make_unique<Side>(kMacA, kMacB);
        fresh_keys();
        return true;
    }
    void close() {
        a.reset();
        if (fd >= 0) {
            zqtest::send_msg(fd, Bytes{kExit});
            ::close(fd);
            fd = -1;
        }
        int status = 0;
        if (child > 0) waitpid(child, &status, 0);
        child = -1;
        wire_a.clear();
        wire_b.clear();
        order_a.clear();
        order_b.clear();
        nego_reqs.clear();
        pick_a = nullptr;
        side_loss = nullptr;
        set_losses({});
    }
    // A forked engine starts from its parent's memory: give each side its own pair.
    static void fresh_keys() {
        if (zqvdmp_engine_running()) zq_rsa_gen_keys(const_cast<zq_rsa_keys_t *>(zqvdmp_module_keys()), 1024);
    }
    static void serve(int sock) {
        Side b(kMacB, kMacA);
        fresh_keys();
        for (;;) {
            Bytes cmd = zqtest::recv_msg(sock);
            if (cmd.empty() || cmd[0] == kExit) break;
            if (!zqtest::send_msg(sock, b.run(cmd))) break;
        }
    }

    void take(bool from_a, const Bytes &reply) {
        size_t pos = 1;
        const uint32_t n = zqtest::get32(reply, pos);
        for (uint32_t i = 0; i < n; ++i) {
            Bytes d = zqtest::get_bytes(reply, pos);
            if (f_type(d) == 0 && f_sub(d) == 2 && !f_ack(d)) nego_reqs.insert({from_a, f_mid(d)});
            if (side_loss && side_loss(from_a, true)) continue;
            (from_a ? wire_a : wire_b).push_back({from_a, std::move(d)});
            (from_a ? order_a : order_b).push_back(order++);
        }
    }
    void run_a(const Bytes &cmd) { take(true, a->run(cmd)); }
    void run_b(const Bytes &cmd) {
        zqtest::send_msg(fd, cmd);
        take(false, zqtest::recv_msg(fd));
    }
    bool lost(const InFlight &f) {
        for (size_t i = 0; i < losses.size(); ++i) {
            if (done[i] || losses[i].from_a != f.from_a || !losses[i].match(f.data)) continue;
            if (++seen[i] == losses[i].nth) {
                done[i] = true;
                return true;
            }
        }
        return side_loss && side_loss(!f.from_a, false);
    }
    // Delivers everything in flight until the wire is quiet.
    void pump() {
        for (int guard = 0; (!wire_a.empty() || !wire_b.empty()) && guard < 2000; ++guard) {
            bool from_a;
            if (wire_a.empty()) from_a = false;
            else if (wire_b.empty()) from_a = true;
            else if (pick_a) from_a = pick_a();
            else from_a = order_a.front() < order_b.front();
            auto &w = from_a ? wire_a : wire_b;
            InFlight f = std::move(w.front());
            w.pop_front();
            (from_a ? order_a : order_b).pop_front();
            if (lost(f)) continue;
            Bytes cmd{kDeliver};
            zqtest::put_bytes(cmd, f.data);
            if (f.from_a) run_b(cmd);
            else run_a(cmd);
        }
    }
    // One second on both clocks; phase 0 ticks both then delivers, 1 delivers after each,
    // 2 ticks B first.
    void tick(int n = 1, int phase = 0) {
        for (int i = 0; i < n; ++i) {
            if (phase == 2) {
                run_b(Bytes{kTick});
                pump();
                run_a(Bytes{kTick});
            } else {
                run_a(Bytes{kTick});
                if (phase == 1) pump();
                run_b(Bytes{kTick});
            }
            pump();
        }
    }
    static Bytes send_cmd(const Bytes &payload) {
        Bytes c{kSend};
        zqtest::put_bytes(c, payload);
        return c;
    }
    static Summary parse(const Bytes &r) {
        Summary s;
        s.state = r.at(0);
        size_t pos = 1;
        const uint32_t n = zqtest::get32(r, pos);
        for (uint32_t i = 0; i < n; ++i) {
            Event e{r.at(pos), r.at(pos + 1), r.at(pos + 2), {}};
            pos += 3;
            e.payload = zqtest::get_bytes(r, pos);
            s.events.push_back(e);
        }
        s.free_pkts = zqtest::get32(r, pos);
        return s;
    }
    Summary query_a() { return parse(a->run(Bytes{kQuery})); }
    Summary query_b() {
        zqtest::send_msg(fd, Bytes{kQuery});
        return parse(zqtest::recv_msg(fd));
    }
    void legacy(bool side_a, bool on) {
        if (side_a) run_a(Bytes{kLegacy, static_cast<uint8_t>(on)});
        else run_b(Bytes{kLegacy, static_cast<uint8_t>(on)});
    }
    void set_losses(std::vector<Loss> l) {
        losses = std::move(l);
        seen.assign(losses.size(), 0);
        done.assign(losses.size(), false);
    }
};

}  // namespace zqvtest
