// The repairs that zqvdmp_set_legacy turns off, each run on both sides of the switch
// against literal bytes: with the switch on the engine does what a peer without the
// repairs does, with it off the repaired outcome.
#include <gtest/gtest.h>

#include "zqv_env.h"

using namespace zqvtest;

namespace {

class Switch : public ::testing::Test {
protected:
    zqtest::ManualClock clock;
    Node node{kMacA, kMacB};

    ~Switch() override { zqvdmp_set_legacy(false); }

    // A fresh context for the next side of the switch.
    void restart(bool legacy) {
        zqvdmp_set_legacy(false);
        zqvdmp_ctx_init(node.peer_dev());
        node.ctx()->data_handler = {record_handler, nullptr};
        zqvdmp_set_legacy(legacy);
        events().clear();
        respond() = false;
        take_outbox();
    }
    uint32_t cached_nego_reqs() const {
        uint32_t n = 0;
        for (dlist_head *head : {&node.ctx()->send_queue, &node.ctx()->wait_cache})
            for (dlist_node *p = head->list.next; p != &head->list; p = p->next) {
                const uint8_t *h = pkt_of(p)->header;
                n += zqvdmp_hdr::type(h) == ZQVDMP_TYPE_CTRL && zqvdmp_hdr::sub_type(h) == ZQVDMP_CTRL_CIPHER_NEGO &&
                     !zqvdmp_hdr::flag(h, zqvdmp_hdr::kFlagAck);
            }
        return n;
    }
    static Bytes nego_req(uint16_t m) {
        return {0x80, 0x00, 0x02, 0x40, 0x00, static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m), 0x00, 0x03,
                0x00, 0x01, 0x01};
    }
    static size_t nego_rsps_to(const std::vector<Frame> &out, uint16_t m) {
        size_t n = 0;
        for (const auto &f : out) n += f_type(f.data) == 0 && f_sub(f.data) == 2 && f_ack(f.data) && f_mid(f.data) == m;
        return n;
    }
};

// A key exchange request that expires after the context became READY: without the repairs
// the expiry resets the cipher (INIT), repaired the context stays READY with its cipher.
TEST_F(Switch, KeyExchangeExpiryOnceReady) {
    for (bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "without the repairs" : "repaired");
        restart(legacy);
        zqvdmp_ctx_t *ctx = node.ctx();
        ctx->cipher_suite = zqvdmp_cipher_find(0);
        ctx->state = ZQVDMP_STATE_READY;
        uint8_t data = 0x5A;
        ASSERT_EQ(zqvdmp_send_cipher_key_exchange(ctx, &data, 1, 3, 1), 1);
        for (int t = 0; t < 6; ++t) clock.advance(1000);  // past its life of 3
        EXPECT_EQ(ctx->wait_cache.count + ctx->send_queue.count, 0u) << "expired";
        if (legacy) {
            EXPECT_EQ(ctx->state, ZQVDMP_STATE_INIT);
            EXPECT_EQ(ctx->cipher_suite, nullptr);
        } else {
            EXPECT_EQ(ctx->state, ZQVDMP_STATE_READY);
            EXPECT_EQ(ctx->cipher_suite, zqvdmp_cipher_find(0));
        }
    }
}

// Our negotiation request still waits when the context becomes READY through the peer's
// negotiation: without the repairs it stays cached and is resent (the peer negotiates
// again), repaired it is dropped.
TEST_F(Switch, OwnNegotiationOnReady) {
    for (bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "without the repairs" : "repaired");
        restart(legacy);
        uint8_t q = 'q';
        ASSERT_EQ(zqvdmp_send(node.peer_mac(), 0, &q, 1, 30, 1, record_handler, nullptr), 1);
        ASSERT_EQ(node.ctx()->state, ZQVDMP_STATE_CIPHER_NEGO);
        ASSERT_EQ(cached_nego_reqs(), 1u);
        take_outbox();
        ASSERT_EQ(zqvdmp_record_ciper(node.ctx(), 0), 1);  // the peer's negotiation, cipher NONE
        ASSERT_EQ(node.ctx()->state, ZQVDMP_STATE_READY);
        int resent = 0;
        for (int t = 0; t < 3; ++t) {
            clock.advance(1000);
            for (const auto &f : take_outbox()) resent += f_type(f.data) == 0 && f_sub(f.data) == 2 && !f_ack(f.data);
        }
        EXPECT_EQ(cached_nego_reqs(), legacy ? 1u : 0u);
        EXPECT_EQ(resent, legacy ? 1 : 0);
    }
}

// During the key exchange started by answering the peer's request 0x0100, its resend of
// that request is ignored on both sides of the switch; a new request (0x0101) is ignored
// without the repairs and drops the exchange to be answered when repaired.
TEST_F(Switch, NegotiationDuringKeyExchange) {
    for (bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "without the repairs" : "repaired");
        restart(legacy);
        deliver(kMacB, nego_req(0x0100));
        ASSERT_EQ(nego_rsps_to(take_outbox(), 0x0100), 1u);
        deliver(kMacB, {0x80, 0x00, 0x00, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00});  // ACK of our response
        ASSERT_EQ(node.ctx()->state, ZQVDMP_STATE_CIPHER_KEY_EXCHANGE);
        take_outbox();

        deliver(kMacB, nego_req(0x0100));
        EXPECT_EQ(nego_rsps_to(take_outbox(), 0x0100), 0u);
        EXPECT_EQ(node.ctx()->state, ZQVDMP_STATE_CIPHER_KEY_EXCHANGE);

        deliver(kMacB, nego_req(0x0101));
        const auto out = take_outbox();
        if (legacy) {
            EXPECT_EQ(nego_rsps_to(out, 0x0101), 0u);
            EXPECT_EQ(node.ctx()->state, ZQVDMP_STATE_CIPHER_KEY_EXCHANGE);
        } else {
            EXPECT_EQ(nego_rsps_to(out, 0x0101), 1u);
            EXPECT_EQ(node.ctx()->state, ZQVDMP_STATE_CIPHER_NEGO);
        }
    }
}

// A data request that comes with 2 packets free (fewer than answering it may take):
// without the repairs it is handled and answered at once, repaired it waits outside the
// pool until packets come free.
TEST_F(Switch, RequestWhileThePoolIsBusy) {
    const Mac mac_c{0x02, 0xCC, 0, 0, 0, 0x03};
    for (bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "without the repairs" : "repaired");
        restart(false);
        node.ctx()->cipher_suite = zqvdmp_cipher_find(0);
        node.ctx()->state = ZQVDMP_STATE_READY;
        respond() = true;
        zqhost::set_result("ieee1905_send_vendor_specific_msg", 1);  // nothing leaves: the sends stay cached
        for (int i = 0; i < 20; ++i) {
            uint8_t p = 'p';
            ASSERT_EQ(zqvdmp_send(node.peer_mac(), 0, &p, 1, 3, 1, record_handler, nullptr), 1) << i;
        }
        i5_dm_device_t *c = Node::add_ready_peer(mac_c);
        for (int i = 0; i < 8; ++i) {
            uint8_t p = 'c';
            ASSERT_EQ(zqvdmp_send(const_cast<uint8_t *>(mac_c.data()), 0, &p, 1, 30, 1, record_handler, nullptr), 1);
        }
        ASSERT_EQ(zqvdmp_pkt_free_count(), 2u);
        zqhost::set_result("ieee1905_send_vendor_specific_msg", 0);
        take_outbox();
        zqvdmp_set_legacy(legacy);

        deliver(kMacB, {0x80, 0x00, 0x40, 0x40, 0x00, 0x12, 0x34, 0x00, 0x01, 'q'});
        size_t answers = 0;
        for (const auto &f : take_outbox())
            answers += f_type(f.data) == ZQVDMP_TYPE_DATA && f_ack(f.data) && f_mid(f.data) == 0x1234 &&
                       f_plen(f.data) == 5;
        zqvdmp_pool_stats_t st{};
        zqvdmp_pool_stats_get(&st);
        if (legacy) {
            ASSERT_EQ(events().size(), 1u);
            EXPECT_EQ(events()[0].payload, (Bytes{'q'}));
            EXPECT_EQ(answers, 1u);
            EXPECT_EQ(st.holding, 0u);
        } else {
            EXPECT_TRUE(events().empty());
            EXPECT_EQ(answers, 0u);
            EXPECT_EQ(st.holding, 1u);
        }
        zqvdmp_set_legacy(false);
        Node::unlink(c);
        zqhost::dm::remove_device(mac_c);
    }
}

// A data request's handler takes the last 4 free records (its own sends to C): the ACK of
// the request still goes out, from a buffer of its own; without the repairs it needs a
// record and is not sent.
TEST_F(Switch, AckWhenTheHandlerTookTheLastRecords) {
    static const Mac mac_c{0x02, 0xCC, 0, 0, 0, 0x03};
    static int handled = 0;
    auto send_c = [] {
        uint8_t p = 'c';
        return zqvdmp_send(const_cast<uint8_t *>(mac_c.data()), 0, &p, 1, 30, 1, record_handler, nullptr);
    };
    for (bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "without the repairs" : "repaired");
        restart(false);
        node.ctx()->cipher_suite = zqvdmp_cipher_find(0);
        node.ctx()->state = ZQVDMP_STATE_READY;
        zqhost::set_result("ieee1905_send_vendor_specific_msg", 1);  // nothing leaves: the sends stay cached
        for (int i = 0; i < 20; ++i) {
            uint8_t p = 'p';
            ASSERT_EQ(zqvdmp_send(node.peer_mac(), 0, &p, 1, 30, 1, record_handler, nullptr), 1) << i;
        }
        i5_dm_device_t *c = Node::add_ready_peer(mac_c);
        for (int i = 0; i < 6; ++i) ASSERT_EQ(send_c(), 1);
        ASSERT_EQ(zqvdmp_pkt_free_count(), kZqvdmpAnswerRoom);
        zqhost::set_result("ieee1905_send_vendor_specific_msg", 0);
        take_outbox();
        zqvdmp_set_legacy(legacy);
        handled = 0;
        node.ctx()->data_handler = {[](uint8_t *, uint8_t, uint8_t *, uint16_t, int, int, void *) {
                                        ++handled;
                                        while (zqvdmp_pkt_free_count() > 0) {
                                            uint8_t p = 'c';
                                            if (zqvdmp_send(const_cast<uint8_t *>(mac_c.data()), 0, &p, 1, 30, 1,
                                                            record_handler, nullptr) != 1)
                                                break;
                                        }
                                        return 1;
                                    },
                                    nullptr};

        deliver(kMacB, {0x80, 0x00, 0x40, 0x40, 0x00, 0x12, 0x34, 0x00, 0x01, 'q'});
        EXPECT_EQ(handled, 1);
        EXPECT_EQ(zqvdmp_pkt_free_count(), 0u);
        size_t acks = 0;
        for (const auto &f : take_outbox())
            acks += f_type(f.data) == ZQVDMP_TYPE_CTRL && f_sub(f.data) == ZQVDMP_CTRL_ACK && f_mid(f.data) == 0x1234;
        EXPECT_EQ(acks, legacy ? 0u : 1u);
        zqvdmp_set_legacy(false);
        Node::unlink(c);
        zqhost::dm::remove_device(mac_c);
    }
}

}  // namespace
