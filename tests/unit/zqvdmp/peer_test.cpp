// Two devices, two processes (see two_peers.h): losses, restarts and simultaneous
// starts, each also against a peer built without this engine's repairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "two_peers.h"

using namespace zqvtest;

namespace {

class TwoPeers : public ::testing::Test, public PeerPair {
protected:
    void SetUp() override { ASSERT_TRUE(open()); }
    void TearDown() override { close(); }
    void reopen() {
        close();
        ASSERT_TRUE(open());
    }
};

bool is_nego_req(const Bytes &d) { return f_type(d) == 0 && f_sub(d) == 2 && !f_ack(d); }
bool is_nego_rsp(const Bytes &d) { return f_type(d) == 0 && f_sub(d) == 2 && f_ack(d); }
bool is_ack_of_rsp(const Bytes &d) { return f_type(d) == 0 && f_sub(d) == 0 && f_ack(d); }
bool is_rsa_push(const Bytes &d) { return f_kx(d) == 0; }
bool is_aes_push(const Bytes &d) { return f_kx(d) == 1; }
bool is_data_rsp(const Bytes &d) { return f_type(d) == 1 && f_ack(d); }

const char *const kPeerKinds[] = {"both repaired", "A without repairs", "B without repairs"};

// Ticks until both ends are READY and each has its answer, at most `limit`.
int ticks_until_answered(PeerPair &p, int limit, int phase, size_t answers_a, size_t answers_b) {
    int t = 0;
    for (; t < limit; ++t) {
        const Summary sa = p.query_a(), sb = p.query_b();
        if (sa.state == ZQVDMP_STATE_READY && sb.state == ZQVDMP_STATE_READY && sa.responses().size() >= answers_a &&
            sb.responses().size() >= answers_b)
            break;
        p.tick(1, phase);
    }
    return t;
}

// Both ends READY, each text handed up exactly once on its side, nothing expired.
void expect_ready_with(const Summary &sa, const Summary &sb, std::initializer_list<const char *> at_a,
                       std::initializer_list<const char *> at_b) {
    EXPECT_EQ(sa.state, ZQVDMP_STATE_READY);
    EXPECT_EQ(sb.state, ZQVDMP_STATE_READY);
    const auto ta = sa.texts(), tb = sb.texts();
    for (const char *want : at_a) EXPECT_EQ(std::count(ta.begin(), ta.end(), want), 1) << "A " << want;
    for (const char *want : at_b) EXPECT_EQ(std::count(tb.begin(), tb.end(), want), 1) << "B " << want;
    EXPECT_EQ(sa.timeouts() + sb.timeouts(), 0);
}

// A requests, B answers; one frame is lost. Each end may be a peer without this engine's
// repairs: every loss still ends READY on the first negotiation, soon after the lost
// frame's first resend, with the request handled once and the pool whole.
TEST_F(TwoPeers, SingleLossesEndReadyWithTheRequestAnsweredOnce) {
    const std::vector<Loss> table = {
        {"none", true, [](const Bytes &) { return false; }},
        {"negotiation request", true, is_nego_req},
        {"negotiation response", false, is_nego_rsp},
        {"ACK of the negotiation response", true, is_ack_of_rsp},
        {"RSA push of A", true, is_rsa_push},
        {"RSA push of B", false, is_rsa_push},
        {"AES push of B", false, is_aes_push},
        {"ACK of B's AES push", true, is_ack_of_rsp, 2},
        {"ACK of A's AES push", false, is_ack_of_rsp},
        {"data response", false, is_data_rsp},
    };
    for (int kind = 0; kind < 3; ++kind) {
        for (size_t row = 0; row < table.size(); ++row) {
            const std::string what = std::string(kPeerKinds[kind]) + ": " + table[row].what;
            if (kind || row) reopen();
            if (kind) legacy(kind == 1, true);
            set_losses({table[row]});
            run_b(Bytes{kRespond, 1});
            run_a(send_cmd(request_text('1')));
            pump();
            const int t = ticks_until_answered(*this, 40, 0, 1, 0);
            EXPECT_LE(t, 10) << what;
            tick(35);
            const Summary sa = query_a(), sb = query_b();
            EXPECT_TRUE(done[0] || row == 0) << what << ": the loss never happened";
            EXPECT_EQ(sa.state, ZQVDMP_STATE_READY) << what;
            EXPECT_EQ(sb.state, ZQVDMP_STATE_READY) << what;
            // A responder without the repairs handles a repeated request again, as the
            // protocol has it; the requester still takes one answer.
            const bool repeat = kind == 2 && std::string(table[row].what) == "data response";
            EXPECT_EQ(sb.requests(), repeat ? 2 : 1) << what;
            ASSERT_EQ(sa.responses().size(), 1u) << what;
            // Handed up zero-filled to whole blocks: the text, then zeros.
            Bytes want{'r', 's', 'p', ':', 'r', 'e', 'q', '1'};
            want.resize(32, 0);
            EXPECT_EQ(sa.responses()[0], want) << what;
            EXPECT_EQ(sa.timeouts(), 0) << what;
            EXPECT_EQ(nego_reqs.size(), 1u) << what;
            EXPECT_EQ(sa.free_pkts, 30u) << what;
            EXPECT_EQ(sb.free_pkts, 30u) << what;
        }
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
    expect_ready_with(query_a(), query_b(), {"reqb", "reqe", "reqf", "rsp:reqa", "rsp:reqc", "rsp:reqd"},
                      {"reqa", "reqc", "reqd", "rsp:reqb", "rsp:reqe", "rsp:reqf"});
}

// Both ends start at once, in many delivery orders, one of them possibly a peer without
// this engine's repairs. Every order ends READY on the first negotiation with one key per
// direction: requests both ways, before and after, arrive intact and once each.
TEST_F(TwoPeers, SimultaneousStartAgreesOnTheKeysInEveryOrder) {
    for (int kind = 0; kind < 3; ++kind) {
        for (unsigned seed = 0; seed < 24; ++seed) {
            SCOPED_TRACE(std::string(kPeerKinds[kind]) + ", order " + std::to_string(seed));
            if (kind || seed) reopen();
            if (kind) legacy(kind == 1, true);
            std::mt19937 rng(seed);
            if (seed) pick_a = [&rng] { return (rng() & 1) != 0; };
            run_a(Bytes{kRespond, 1});
            run_b(Bytes{kRespond, 1});
            if (seed & 1) {
                run_b(send_cmd(request_text('b')));
                run_a(send_cmd(request_text('a')));
            } else {
                run_a(send_cmd(request_text('a')));
                run_b(send_cmd(request_text('b')));
            }
            pump();
            const int t = ticks_until_answered(*this, 40, static_cast<int>(seed % 3), 1, 1);
            // The first resend of the held requests (tick 2) is as late as it gets; a
            // reset and second negotiation would take past the countdown (tick 11).
            EXPECT_LE(t, 5);
            run_a(send_cmd(request_text('c')));
            run_b(send_cmd(request_text('d')));
            pump();
            // Past the life of every key exchange packet: spare ones expire, the keys stay.
            tick(35);
            expect_ready_with(query_a(), query_b(), {"reqb", "reqd", "rsp:reqa", "rsp:reqc"},
                              {"reqa", "reqc", "rsp:reqb", "rsp:reqd"});
            EXPECT_EQ(nego_reqs.size(), 2u);
        }
    }
}

// Each host drops every fifth transport frame it sends or receives, counted on its own;
// over every alignment of the two counters and of the clocks the negotiation converges
// while the loss goes on, and the waiting request is answered once.
TEST_F(TwoPeers, PeriodicLossOnBothSidesConverges) {
    int worst = 0;
    for (int phase = 0; phase < 3; ++phase)
        for (int off_a = 0; off_a < 5; ++off_a)
            for (int off_b = 0; off_b < 5; ++off_b) {
                const std::string what = "phase " + std::to_string(phase) + ", offsets " + std::to_string(off_a) +
                                         "/" + std::to_string(off_b);
                if (phase || off_a || off_b) reopen();
                int count[2] = {off_a, off_b};
                side_loss = [&count](bool at_a, bool) { return ++count[at_a ? 0 : 1] % 5 == 0; };
                run_b(Bytes{kRespond, 1});
                run_a(send_cmd(request_text('p')));
                pump();
                const int t = ticks_until_answered(*this, 90, phase, 1, 0);
                worst = std::max(worst, t);
                EXPECT_LT(t, 60) << what;
                tick(35, phase);
                const Summary sa = query_a(), sb = query_b();
                EXPECT_EQ(sa.state, ZQVDMP_STATE_READY) << what;
                EXPECT_EQ(sb.state, ZQVDMP_STATE_READY) << what;
                EXPECT_EQ(sb.requests(), 1) << what;
                EXPECT_EQ(sa.responses().size(), 1u) << what;
                EXPECT_EQ(sa.timeouts(), 0) << what;
            }
    RecordProperty("worst_ticks", worst);
}

// The ACK of A's AES push and the RSTs for all its resends are lost: A holds the peer's
// key but never learns that its own arrived, and gives the key exchange up while its
// request waits. It negotiates again at once, so the request is still answered within
// its life, against a responder with or without the repairs.
TEST_F(TwoPeers, KeyExchangeGivenUpWithDataWaitingStartsAgain) {
    auto ack_or_rst = [](const Bytes &d) { return f_type(d) == 0 && (f_sub(d) == 0 || f_sub(d) == 1); };
    for (int kind = 0; kind < 2; ++kind) {
        const std::string what = kind ? "B without repairs" : "both repaired";
        if (kind) reopen();
        if (kind) legacy(false, true);
        std::vector<Loss> l;
        for (int n = 0; n < 5; ++n) l.push_back({"ACK or RST of A's AES push", false, ack_or_rst});
        set_losses(l);
        run_b(Bytes{kRespond, 1});
        run_a(send_cmd(request_text('k')));
        pump();
        const int t = ticks_until_answered(*this, 40, 0, 1, 0);
        EXPECT_LT(t, 30) << what;
        tick(35);
        const Summary sa = query_a(), sb = query_b();
        EXPECT_TRUE(done[4]) << what << ": not every ACK and RST was lost";
        EXPECT_EQ(sa.state, ZQVDMP_STATE_READY) << what;
        EXPECT_EQ(sb.state, ZQVDMP_STATE_READY) << what;
        EXPECT_EQ(sb.requests(), 1) << what;
        EXPECT_EQ(sa.responses().size(), 1u) << what;
        EXPECT_EQ(sa.timeouts(), 0) << what;
        EXPECT_EQ(nego_reqs.size(), 2u) << what;
    }
}

// Random loss of one frame in five each way. At 183, 209, 352, 379 and 957 B once took
// READY from A's data (the ACK of its AES push lost) and then let that push expire into
// INIT while A stayed READY. At 534 A's negotiations went unanswered and the next one
// waited for the request's resend, too late for its life. At 702 A gave the key exchange
// up and negotiated afresh while B, its countdown re-armed, ignored the new negotiation
// until the request expired. Past the life of every key exchange packet both ends are
// READY and the request was answered.
TEST_F(TwoPeers, RandomLossEndsReadyOnBothSides) {
    for (unsigned seed : {183u, 209u, 352u, 379u, 957u, 534u, 702u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        if (seed != 183) reopen();
        seeded_loss(seed, 20);
        run_b(Bytes{kRespond, 1});
        run_a(send_cmd(request_text('r')));
        pump();
        EXPECT_LT(ticks_until_answered(*this, 120, 0, 1, 0), 120);
        tick(35);
        const Summary sa = query_a(), sb = query_b();
        EXPECT_EQ(sa.state, ZQVDMP_STATE_READY);
        EXPECT_EQ(sb.state, ZQVDMP_STATE_READY);
        EXPECT_EQ(sa.responses().size(), 1u);
        EXPECT_EQ(sb.requests(), 1);
    }
}

// The same against a requester without the repairs: at these seeds A gives its key
// exchange up and negotiates afresh at its request's next resend, while B still waits in
// the key exchange it answered. B takes the new negotiation, so both end READY (A's
// request has run out of its life by then); ignoring it, both ended INIT.
TEST_F(TwoPeers, FreshNegotiationOfAPeerWithoutTheRepairsIsTaken) {
    for (unsigned seed : {50u, 95u, 407u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        if (seed != 50) reopen();
        legacy(true, true);
        seeded_loss(seed, 20);
        run_b(Bytes{kRespond, 1});
        run_a(send_cmd(request_text('r')));
        pump();
        ticks_until_answered(*this, 120, 0, 1, 0);
        tick(35);
        const Summary sa = query_a(), sb = query_b();
        EXPECT_EQ(sa.state, ZQVDMP_STATE_READY);
        EXPECT_EQ(sb.state, ZQVDMP_STATE_READY);
    }
}

// A's negotiation request is lost (B did not know A yet); B's own negotiation makes both
// ends READY. A's request, still waiting, is not sent again: B would negotiate anew.
TEST_F(TwoPeers, NegotiationOvertakenByThePeersIsNotResent) {
    set_losses({{"A's negotiation request", true, is_nego_req}});
    run_a(Bytes{kRespond, 1});
    run_b(Bytes{kRespond, 1});
    run_a(send_cmd(request_text('a')));
    pump();
    run_b(send_cmd(request_text('b')));
    pump();
    ASSERT_LT(ticks_until_answered(*this, 20, 0, 1, 1), 20);
    const int sent = nego_req_frames;
    tick(35);
    EXPECT_EQ(nego_req_frames, sent);
    expect_ready_with(query_a(), query_b(), {"reqb", "rsp:reqa"}, {"reqa", "rsp:reqb"});
}

// A request captured on the wire and replayed after a newer one is not handled again. A
// requester's own resends of an older request still get their answers: A sends two, both
// answers are lost, and the resends of both (the older after the newer was handled) are
// answered from what B sent, each request handled once. Against a requester with and
// without the repairs.
TEST_F(TwoPeers, ReplayedOlderRequestIsNotHandledAgain) {
    for (int kind = 0; kind < 2; ++kind) {
        const std::string what = kind ? "A without repairs" : "both repaired";
        if (kind) reopen();
        if (kind) legacy(true, true);
        Bytes captured;
        set_losses({{"none, the first data request is kept", true, [&captured](const Bytes &d) {
                         if (f_type(d) == 1 && !f_ack(d) && captured.empty()) captured = d;
                         return false;
                     }}});
        run_b(Bytes{kRespond, 1});
        run_a(send_cmd(request_text('x')));
        pump();
        EXPECT_LE(ticks_until_answered(*this, 40, 0, 1, 0), 10) << what;
        run_a(send_cmd(request_text('y')));
        pump();
        ASSERT_FALSE(captured.empty()) << what;
        Bytes replay{kDeliver};
        zqtest::put_bytes(replay, captured);
        run_b(replay);
        pump();

        set_losses({{"answer to p", false, is_data_rsp}, {"answer to q", false, is_data_rsp}});
        run_a(send_cmd(request_text('p')));
        run_a(send_cmd(request_text('q')));
        pump();
        tick(35);
        EXPECT_TRUE(done[0] && done[1]) << what << ": the answers were not lost";
        expect_ready_with(query_a(), query_b(), {"rsp:reqx", "rsp:reqy", "rsp:reqp", "rsp:reqq"},
                          {"reqx", "reqy", "reqp", "reqq"});
        EXPECT_EQ(query_a().free_pkts, 30u) << what;
        EXPECT_EQ(query_b().free_pkts, 30u) << what;
    }
}

// A peer that starts again numbers its requests from the start with a new key: the same
// ids are new requests, handled and answered.
TEST_F(TwoPeers, PeerThatStartsAgainIsHandledUnderItsOldIds) {
    run_a(Bytes{kRespond, 1});
    run_b(send_cmd(request_text('a')));
    pump();
    ASSERT_LE(ticks_until_answered(*this, 40, 0, 0, 1), 10);
    run_b(send_cmd(request_text('b')));
    pump();
    tick(35);
    run_b(Bytes{kRestart});
    run_b(send_cmd(request_text('c')));
    pump();
    ASSERT_LE(ticks_until_answered(*this, 40, 0, 0, 1), 20);
    tick(35);
    const Summary sa = query_a(), sb = query_b();
    const auto ta = sa.texts(), tb = sb.texts();
    for (const char *want : {"reqa", "reqb", "reqc"}) EXPECT_EQ(std::count(ta.begin(), ta.end(), want), 1) << want;
    EXPECT_EQ(std::count(tb.begin(), tb.end(), std::string("rsp:reqc")), 1) << testing::PrintToString(tb);
    EXPECT_EQ(sa.state, ZQVDMP_STATE_READY);
    EXPECT_EQ(sb.state, ZQVDMP_STATE_READY);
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
