// One device's transport against literal bytes: header checks, message ids, the pool,
// the resend schedule, ACKs and the guards on zqvdmp_send.
#include <gtest/gtest.h>

#include <algorithm>

#include "zqv_env.h"

using namespace zqvtest;

namespace {

class Engine : public ::testing::Test {
protected:
    zqtest::ManualClock clock;
    Node node{kMacA, kMacB};

    // Plain transport: the cipher NONE counts as negotiated.
    void make_ready() {
        node.ctx()->cipher_suite = zqvdmp_cipher_find(0);
        node.ctx()->state = ZQVDMP_STATE_READY;
    }
    int send_req(Bytes payload, int life = 30) {
        return zqvdmp_send(node.peer_mac(), 0, payload.data(), static_cast<uint16_t>(payload.size()), life, 1,
                           record_handler, nullptr);
    }
    // Ticks (counted from the send) at which frames went out, and at which handlers
    // were told of an expiry.
    std::vector<int> run_ticks(int n, std::vector<int> *expired_at) {
        std::vector<int> sent;
        for (int t = 1; t <= n; ++t) {
            const size_t before = events().size();
            clock.advance(1000);
            const size_t k = take_outbox().size();
            for (size_t i = 0; i < k; ++i) sent.push_back(t);
            for (size_t i = before; i < events().size(); ++i)
                if (events()[i].timeout) expired_at->push_back(t);
        }
        return sent;
    }
};

TEST_F(Engine, ReceivedHeaderChecks) {
    make_ready();
    const uint32_t free_before = zqvdmp_pkt_free_count();
    struct Case {
        const char *what;
        Bytes data;
    };
    const Case cases[] = {
        {"8 bytes", {0x80, 0, 0x40, 0x40, 0, 0, 1, 0}},
        {"bad protocol", {0x81, 0, 0x40, 0x40, 0, 0, 1, 0, 0}},
        {"plen past the end", {0x80, 0, 0x40, 0x40, 0, 0, 1, 0, 2, 0xAA}},
        {"type 2", {0x80, 0, 0x80, 0x40, 0, 0, 1, 0, 0}},
        {"control sub_type 9", {0x80, 0, 0x09, 0x40, 0, 0, 1, 0, 0}},
        {"data without unicast", {0x80, 0, 0x40, 0x00, 0, 0, 1, 0, 0}},
    };
    for (const auto &c : cases) {
        deliver(kMacB, c.data);
        EXPECT_TRUE(take_outbox().empty()) << c.what;
        EXPECT_TRUE(events().empty()) << c.what;
    }
    // A sender the data model does not know, and the own address, are refused too.
    deliver(Mac{9, 9, 9, 9, 9, 9}, {0x80, 0, 0x40, 0x40, 0, 0, 1, 0, 0});
    deliver(kMacA, {0x80, 0, 0x40, 0x40, 0, 0, 1, 0, 0});
    EXPECT_TRUE(take_outbox().empty());
    EXPECT_EQ(zqvdmp_pkt_free_count(), free_before);
}

TEST_F(Engine, DataRequestIsHandedUpAndAcknowledged) {
    make_ready();
    // plen 2 of 3 following bytes: the extra byte is ignored.
    deliver(kMacB, {0x80, 0x00, 0x40, 0x40, 0x00, 0x12, 0x34, 0x00, 0x02, 'h', 'i', 'X'});
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].payload, (Bytes{'h', 'i'}));
    EXPECT_EQ(events()[0].is_req, 1);
    auto out = take_outbox();
    ASSERT_EQ(out.size(), 1u);
    // Empty ACK: a copy of the request's header, type 0 sub 0, unicast, plen 0.
    EXPECT_EQ(out[0].from, kMacB);
    EXPECT_EQ(out[0].data, (Bytes{0x80, 0x00, 0x00, 0x40, 0x00, 0x12, 0x34, 0x00, 0x00}));
}

TEST_F(Engine, RequestHeaderAndMidWrap) {
    make_ready();
    ASSERT_EQ(send_req({'a', 'b', 'c'}), 1);
    auto out = take_outbox();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, (Bytes{0x80, 0x00, 0x40, 0x40, 0x00, 0x00, 0x01, 0x00, 0x03, 'a', 'b', 'c'}));
    node.ctx()->mid = 65534;
    send_req({});
    send_req({});
    send_req({});
    out = take_outbox();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(f_mid(out[0].data), 65535);
    EXPECT_EQ(f_mid(out[1].data), 0);
    EXPECT_EQ(f_mid(out[2].data), 1);
}

TEST_F(Engine, ResendScheduleAndExpiry) {
    make_ready();
    for (int life : {10, 30}) {
        events().clear();
        clock.advance(500);  // between two ticks
        ASSERT_EQ(send_req({'x'}, life), 1);
        ASSERT_EQ(take_outbox().size(), 1u);
        std::vector<int> expired;
        const auto sent = run_ticks(40, &expired);
        if (life == 10) {
            EXPECT_EQ(sent, (std::vector<int>{2, 5, 10}));
            EXPECT_EQ(expired, std::vector<int>{11});
        } else {
            EXPECT_EQ(sent, (std::vector<int>{2, 5, 10, 19}));
            EXPECT_EQ(expired, std::vector<int>{31});
        }
        ASSERT_EQ(events().size(), 1u);
        EXPECT_EQ(events()[0].timeout, 1);
        EXPECT_EQ(zqvdmp_pkt_free_count(), 30u);
        clock.advance(500);
    }
}

// Without an answer the countdown ends the negotiation at tick 11 and drops its request
// without its handler. The data request still waits: the engine negotiates again at
// once, where a peer without the repairs waits for the data's next resend (tick 19, one
// attempt before the data's life ends at 31).
TEST_F(Engine, NegotiationRequestIsDroppedByTheCountdown) {
    for (bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "without the repairs" : "repaired");
        zqvdmp_ctx_init(node.peer_dev());
        zqvdmp_set_legacy(legacy);
        take_outbox();
        ASSERT_EQ(send_req({'q'}), 1);  // held at the gate, starts a negotiation
        auto out = take_outbox();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].data, (Bytes{0x80, 0x00, 0x02, 0x40, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x01, 0x01}));
        EXPECT_EQ(node.ctx()->state, ZQVDMP_STATE_CIPHER_NEGO);
        std::vector<int> nego_sends;
        for (int t = 1; t <= 11; ++t) {
            clock.advance(1000);
            for (auto &f : take_outbox())
                if (f_type(f.data) == 0 && f_sub(f.data) == 2) nego_sends.push_back(t);
        }
        EXPECT_TRUE(events().empty());  // dropped without its handler
        if (legacy) {
            EXPECT_EQ(nego_sends, (std::vector<int>{2, 5, 10}));
            EXPECT_EQ(node.ctx()->state, ZQVDMP_STATE_INIT);
            // Only the data request is left, waiting for the next negotiation.
            EXPECT_EQ(node.ctx()->wait_cache.count + node.ctx()->send_queue.count, 1u);
        } else {
            EXPECT_EQ(nego_sends, (std::vector<int>{2, 5, 10, 11}));
            EXPECT_EQ(node.ctx()->state, ZQVDMP_STATE_CIPHER_NEGO);
            EXPECT_EQ(node.ctx()->wait_cache.count + node.ctx()->send_queue.count, 2u);  // the data, the new request
        }
    }
    zqvdmp_set_legacy(false);
}

// One peer that never acknowledges holds at most 20 of the 30 packets; the rest serve the
// others until the pool itself is empty. A peer without the repairs lets one peer take all.
TEST_F(Engine, PoolOf30WithAShareOf20PerPeer) {
    make_ready();
    zqhost::set_result("ieee1905_send_vendor_specific_msg", 1);  // nothing leaves
    const Mac mac_c{0x02, 0xCC, 0, 0, 0, 0x03};
    i5_dm_device_t *c = Node::add_ready_peer(mac_c);
    auto send_c = [&] {
        uint8_t p = 'c';
        return zqvdmp_send(const_cast<uint8_t *>(mac_c.data()), 0, &p, 1, 30, 1, record_handler, nullptr);
    };
    for (int i = 0; i < 20; ++i) ASSERT_EQ(send_req({'p'}), 1) << i;
    MapTraceModules[MAP_TRACE_VENDOR] = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(send_req({'p'}), 0);
    EXPECT_EQ(send_req({'p'}), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    const std::string line = "02:BB:00:00:00:02 holds 20 packets, its share of the pool: send refused.";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";
    for (int i = 0; i < 10; ++i) ASSERT_EQ(send_c(), 1) << i;
    EXPECT_EQ(zqvdmp_pkt_free_count(), 0u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(send_c(), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("No free pkt left."), std::string::npos);
    MapTraceModules[MAP_TRACE_VENDOR] = 0;
    // With the pool in use a request waits for room to be answered (below); an RST or
    // ACK still goes out (it is never kept), except from a peer without the repairs.
    zqhost::set_result("ieee1905_send_vendor_specific_msg", 0);
    take_outbox();
    for (bool legacy : {false, true}) {
        zqvdmp_set_legacy(legacy);
        // A response to no request of ours: answered with an RST.
        deliver(kMacB, {0x80, 0x00, 0x40, 0x60, 0x00, 0x12, 0x34, 0x00, 0x00});
        const auto out = take_outbox();
        if (legacy) {
            EXPECT_TRUE(out.empty());
        } else {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].data, (Bytes{0x80, 0x00, 0x01, 0x60, 0x00, 0x12, 0x34, 0x00, 0x00}));
        }
    }
    zqvdmp_set_legacy(false);
    zqhost::set_result("ieee1905_send_vendor_specific_msg", 1);
    Node::unlink(c);
    EXPECT_EQ(zqvdmp_pkt_free_count(), 10u);
    zqvdmp_set_legacy(true);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(send_req({'p'}), 1) << i;
    zqvdmp_set_legacy(false);
    EXPECT_EQ(zqvdmp_pkt_free_count(), 0u);
    EXPECT_EQ(send_req({'p'}), 0);
    events().clear();
    Node::unlink(node.peer_dev());
    EXPECT_EQ(zqvdmp_pkt_free_count(), 30u);
    EXPECT_TRUE(events().empty());  // no handler of a dropped packet runs
    Node::link(node.peer_dev());
    zqvdmp_ctx_init(node.peer_dev());
}

// A request that comes while the pool has no room for its answer waits outside the pool
// and is answered once records come free; handled at once, its answer would be refused
// and the request acknowledged, so the peer would never ask again.
TEST_F(Engine, RequestWaitsForRoomToBeAnswered) {
    make_ready();
    respond() = true;
    zqhost::set_result("ieee1905_send_vendor_specific_msg", 1);  // nothing leaves: the sends stay cached
    for (int i = 0; i < 20; ++i) ASSERT_EQ(send_req({'p'}, 3), 1) << i;
    const Mac mac_c{0x02, 0xCC, 0, 0, 0, 0x03};
    i5_dm_device_t *c = Node::add_ready_peer(mac_c);
    for (int i = 0; i < 8; ++i) {
        uint8_t p = 'c';
        ASSERT_EQ(zqvdmp_send(const_cast<uint8_t *>(mac_c.data()), 0, &p, 1, 30, 1, record_handler, nullptr), 1);
    }
    ASSERT_EQ(zqvdmp_pkt_free_count(), 2u);
    zqhost::set_result("ieee1905_send_vendor_specific_msg", 0);
    events().clear();
    take_outbox();
    zqvdmp_pool_stats_t before{};
    zqvdmp_pool_stats_get(&before);

    const Bytes req{0x80, 0x00, 0x40, 0x40, 0x00, 0x12, 0x34, 0x00, 0x01, 'q'};
    deliver(kMacB, req);
    deliver(kMacB, req);  // the peer's resend while it waits
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(take_outbox().empty()) << "neither answered nor acknowledged yet";
    zqvdmp_pool_stats_t st{};
    zqvdmp_pool_stats_get(&st);
    EXPECT_EQ(st.held - before.held, 1u);
    EXPECT_EQ(st.holding, 1u);

    // B's sends expire at the tick after their life: room, and the request is handled once
    // and answered.
    for (int t = 0; t < 6 && events().empty(); ++t) clock.advance(1000);
    ASSERT_EQ(events().size(), 21u);  // 20 expiries and the request
    EXPECT_EQ(events().back().is_req, 1);
    EXPECT_EQ(events().back().payload, (Bytes{'q'}));
    size_t answers = 0;
    for (const auto &f : take_outbox())
        if (f_type(f.data) == ZQVDMP_TYPE_DATA && f_ack(f.data) && f_mid(f.data) == 0x1234) {
            ++answers;
            EXPECT_EQ(f_plen(f.data), 5u);  // "rsp:q", not an empty ACK
        }
    EXPECT_EQ(answers, 1u);
    zqvdmp_pool_stats_get(&st);
    EXPECT_EQ(st.holding, 0u);
    EXPECT_EQ(st.refused, before.refused) << "no allocation was refused";
    Node::unlink(c);
}

TEST_F(Engine, ReinitialisingAContextReturnsItsPackets) {
    make_ready();
    for (int i = 0; i < 5; ++i) send_req({'r'});
    EXPECT_EQ(zqvdmp_pkt_free_count(), 25u);
    zqvdmp_ctx_init(node.peer_dev());
    EXPECT_EQ(zqvdmp_pkt_free_count(), 30u);
    EXPECT_EQ(node.ctx()->state, ZQVDMP_STATE_INIT);
    EXPECT_EQ(node.ctx()->wait_cache.count, 0u);
}

TEST_F(Engine, SendGuards) {
    make_ready();
    Bytes big(ZQVDMP_MAX_PLAIN_LEN + 1, 0);
    EXPECT_EQ(zqvdmp_send(node.peer_mac(), 0, big.data(), static_cast<uint16_t>(big.size()), 30, 1, nullptr,
                          nullptr),
              0);
    big.resize(ZQVDMP_MAX_PLAIN_LEN);
    EXPECT_EQ(zqvdmp_send(node.peer_mac(), 0, big.data(), static_cast<uint16_t>(big.size()), 30, 1, nullptr,
                          nullptr),
              1);
    EXPECT_EQ(zqvdmp_send(node.self_mac(), 0, big.data(), 4, 30, 1, nullptr, nullptr), 0);
    uint8_t unknown[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(zqvdmp_send(unknown, 0, big.data(), 4, 30, 1, nullptr, nullptr), 0);
    EXPECT_EQ(zqvdmp_pkt_free_count(), 29u);
}

TEST_F(Engine, ResponseWithoutRequestGetsRstAndAckFindsRequest) {
    make_ready();
    deliver(kMacB, {0x80, 0x00, 0x40, 0x60, 0x00, 0x00, 0x07, 0x00, 0x00});
    auto out = take_outbox();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, (Bytes{0x80, 0x00, 0x01, 0x60, 0x00, 0x00, 0x07, 0x00, 0x00}));
    send_req({'z'});
    take_outbox();
    deliver(kMacB, {0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x01, 0x00, 0x00});  // ACK of mid 1
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].sub_type, 0);
    EXPECT_EQ(events()[0].timeout, 0);
    EXPECT_EQ(zqvdmp_pkt_free_count(), 30u);
}

TEST_F(Engine, RepeatedRequestIsAnsweredWithoutHandlingItAgain) {
    make_ready();
    const Bytes req{0x80, 0x00, 0x40, 0x40, 0x00, 0x00, 0x05, 0x00, 0x01, 'r'};
    for (bool answer : {false, true}) {
        zqvdmp_ctx_init(node.peer_dev());
        make_ready();
        node.ctx()->data_handler = {record_handler, nullptr};
        respond() = answer;
        events().clear();
        deliver(kMacB, req);
        auto first = take_outbox();
        deliver(kMacB, req);
        auto second = take_outbox();
        EXPECT_EQ(events().size(), 1u) << answer;
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0].data, first[0].data) << "the same answer goes out again";
        EXPECT_EQ(f_ack(first[0].data), answer);
    }
    // The last 16 ids are kept: mid 5 replayed after 15 newer ones is answered, not handled;
    // after 16 newer ones it has left the ring and is handled again.
    for (uint8_t m = 6; m < 21; ++m) deliver(kMacB, {0x80, 0x00, 0x40, 0x40, 0x00, 0x00, m, 0x00, 0x00});
    EXPECT_EQ(events().size(), 16u);
    take_outbox();
    deliver(kMacB, req);
    EXPECT_EQ(events().size(), 16u) << "replayed within the last 16";
    EXPECT_EQ(take_outbox().size(), 1u) << "and answered";
    deliver(kMacB, {0x80, 0x00, 0x40, 0x40, 0x00, 0x00, 21, 0x00, 0x00});
    deliver(kMacB, req);
    EXPECT_EQ(events().size(), 18u);
}

// A peer whose cipher was negotiated anew starts its ids again: the same id is a new request.
TEST_F(Engine, NewCipherForgetsTheLastHandledRequest) {
    make_ready();
    const Bytes req{0x80, 0x00, 0x40, 0x40, 0x00, 0x00, 0x05, 0x00, 0x01, 'r'};
    deliver(kMacB, req);
    ASSERT_EQ(events().size(), 1u);
    ASSERT_EQ(zqvdmp_record_ciper(node.ctx(), 0), 1);  // cipher NONE: ready at once
    ASSERT_EQ(node.ctx()->state, ZQVDMP_STATE_READY);
    deliver(kMacB, req);
    EXPECT_EQ(events().size(), 2u) << "handled again after the cipher was recorded";
    zqvdmp_reset_cipher(node.ctx());
    make_ready();
    deliver(kMacB, req);
    EXPECT_EQ(events().size(), 3u) << "handled again after the cipher was reset";
}

TEST(TlvSearch, FindsOnlyWholeTlvs) {
    Bytes buf{2, 0, 3, 1, 2, 3, 3, 0, 128};
    buf.resize(buf.size() + 128, 0x55);
    EXPECT_EQ(cmdu_tlv_find_without_eom(buf.data(), static_cast<uint16_t>(buf.size()), 3), buf.data() + 6);
    EXPECT_EQ(cmdu_tlv_next(buf.data()), buf.data() + 6);
    EXPECT_EQ(cmdu_tlv_find_without_eom(buf.data(), static_cast<uint16_t>(buf.size() - 1), 3), nullptr);
    EXPECT_EQ(cmdu_tlv_find_without_eom(buf.data(), static_cast<uint16_t>(buf.size() - 1), 2), buf.data());
    EXPECT_EQ(cmdu_tlv_find_without_eom(buf.data(), 8, 3), nullptr);  // ends inside the head
    EXPECT_EQ(cmdu_tlv_find_without_eom(buf.data(), 0, 2), nullptr);
    EXPECT_EQ(cmdu_tlv_find_without_eom(nullptr, 5, 2), nullptr);
}

}  // namespace
