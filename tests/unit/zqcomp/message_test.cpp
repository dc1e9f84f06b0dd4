// The message layer: request names, lookup codes and the error reply, the unchecked
// senders the dispatch now refuses, and responses that are never answered.
#include "unit/zqcomp/comp_env.h"

namespace {

using namespace comptest;

// An agent whose controller is kCtrl, and a second agent as a stranger.
class AgentSide : public ::testing::Test {
protected:
    // The node exists before SetUp runs, so both peers are known when they are marked
    // synchronised. Without that step a named request would go out as COMP_SYNC, as
    // UnsynchronisedPeerGetsCompSyncBytes shows.
    Node node{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}, {kAgent2, I5_ROLE_AGENT}}};
    void SetUp() override {
        node.synced(kCtrl);
        node.synced(kAgent2);
    }
};

TEST_F(AgentSide, RequestNamesMapToTypeAndOpcode) {
    struct Row {
        const char *name;
        uint16_t type;
        uint8_t opcode;
    } const rows[] = {
        {"COMP_SYNC", 0x0000, 0},        {"COMP_UPDATE", 0x0000, 3},      {"LED_SYNC", 0x0010, 0},
        {"TIME_SYNC", 0x0012, 0},        {"TIME_SNTPC_CFG", 0x0012, 2},   {"FIRMWARE_INFO", 0x0011, 0},
        {"FIRMWARE_UPGRADE", 0x0011, 2}, {"FIRMWARE_STATUS", 0x0011, 4},  {"MESH_REMOVE", 0x0013, 0},
        {"SYSTEM_RESET", 0x0014, 0},     {"SYSTEM_REBOOT", 0x0014, 2},
    };
    for (const Row &r : rows) {
        // Empties the record of sent messages, so that the count of one below belongs to this row
        // alone.
        Node::take();
        EXPECT_EQ(zqcomp_send_type_req_to_dev(r.name, const_cast<uint8_t *>(kCtrl.data())), 1) << r.name;
        auto sent = Node::take();
        ASSERT_EQ(sent.size(), 1u) << r.name;
        EXPECT_FALSE(sent[0].rsp);
        EXPECT_EQ(sent[0].comp().type, r.type) << r.name;
        EXPECT_EQ(sent[0].comp().version, 1) << r.name;
        EXPECT_EQ(sent[0].comp().opcode, r.opcode) << r.name;
    }
    // Names match exactly: another case or a trailing space makes a different name. The call then
    // returns 0 and sends nothing.
    for (const char *bad : {"led_sync", "Comp_Sync", "COMP_SYNC ", "", "ERROR"}) {
        EXPECT_EQ(zqcomp_send_type_req_to_dev(bad, const_cast<uint8_t *>(kCtrl.data())), 0) << bad;
        EXPECT_TRUE(Node::take().empty()) << bad;
    }
}

TEST_F(AgentSide, UnsynchronisedPeerGetsCompSyncBytes) {
    // Undoes SetUp for this peer in both places, the negotiated list and the synced flag. The
    // LED_SYNC call still returns 1, because a COMP_SYNC went out in its place.
    zqcomp_nego_complist_free(const_cast<uint8_t *>(kCtrl.data()));
    zqcomp_comp_synced_set(kCtrl.data(), 0);
    EXPECT_EQ(zqcomp_send_type_req_to_dev("LED_SYNC", const_cast<uint8_t *>(kCtrl.data())), 1);
    auto sent = Node::take();
    ASSERT_EQ(sent.size(), 1u);
    // Two bytes of type 0, version 1, opcode 0, then two bytes of datalen 0: a bare six-byte
    // header without a body.
    EXPECT_EQ(sent[0].payload, (Bytes{0, 0, 1, 0, 0, 0}));
}

TEST_F(AgentSide, LookupFailuresGetTheErrorReplyWithTheirCode) {
    struct Row {
        uint16_t type;
        uint8_t ver, op;
        int code;
    } const rows[] = {{0x0015, 1, 0, 2}, {0x0010, 2, 0, 4}, {0x0010, 1, 7, 3}};
    // The rows fail at different depths. Type 0x0015 is not in the table (code 2), type 0x0010 has
    // no version 2 (code 4), and its version 1 has no opcode 7 (code 3).
    for (const Row &r : rows) {
        node.request(kCtrl, msg(r.type, r.ver, r.op));
        auto sent = Node::take();
        ASSERT_EQ(sent.size(), 1u);
        const Sent &s = sent[0];
        EXPECT_TRUE(s.rsp);
        const zqcomp_hdr_t h = s.comp();
        EXPECT_EQ(h.type, 0);
        EXPECT_EQ(h.version, 1);
        EXPECT_EQ(h.opcode, 2);
        // The body's closing zero byte is sent but not counted in datalen: a datalen of 40 makes a
        // payload of 6 + 40 + 1 = 47 bytes.
        EXPECT_EQ(s.payload.size(), 6u + h.datalen + 1);
        EXPECT_EQ(s.payload.back(), 0);
        auto j = parse(s.body());
        ASSERT_TRUE(j);
        EXPECT_EQ(jint(j.get(), "code"), r.code);
        EXPECT_EQ(jint(j.get(), "data", "Error"), 10086);
    }
}

TEST_F(AgentSide, RefusedMessages) {
    struct Row {
        const char *what;
        Mac from;
        Bytes m;
    } const rows[] = {
        {"removal from a non-controller", kAgent2, msg(0x0013, 1, 0)},
        {"reboot from a non-controller", kAgent2, msg(0x0014, 1, 2)},
        {"update from a non-controller", kAgent2, msg(0x0000, 1, 3, R"({"code":0,"data":{"compList":[16]}})")},
        {"unknown update type", kCtrl, msg(0x0000, 1, 3, R"({"code":0,"data":{"compList":[17, 153]}})")},
        {"a reply opcode sent as request", kCtrl, msg(0x0010, 1, 1, R"({"code":0,"data":{}})")},
        {"an error reply sent as request", kCtrl, msg(0x0000, 1, 2, R"({"code":0,"data":{}})")},
    };
    // The first three rows are refused for their sender, the others for their content although
    // they come from the controller. Each refusal is an opcode 2 response to whoever sent the
    // message.
    for (const Row &r : rows) {
        node.request(r.from, r.m);
        auto sent = Node::take();
        ASSERT_EQ(sent.size(), 1u) << r.what;
        EXPECT_TRUE(sent[0].rsp) << r.what;
        EXPECT_EQ(sent[0].comp().opcode, 2) << r.what;
        EXPECT_EQ(sent[0].to, r.from) << r.what;
    }
    EXPECT_EQ(reset_timer, nullptr);
    EXPECT_EQ(reboot_timer, nullptr);
    // Type 17 in the fourth row is known and stands before the unknown 153, yet it must not stay
    // queued: one bad entry refuses the whole list.
    EXPECT_EQ(update_comp_list.count, 0u);
}

TEST_F(AgentSide, UnsolicitedOrMismatchedRepliesAreDroppedUnanswered) {
    // The body is a complete LED reply, so a refusal below can only come from how the reply is
    // paired with a request, not from its content.
    Bytes led = msg(0x0010, 1, 1, R"({"code":0,"data":{"enable":true,"nightEnable":false,"startHour":1,"startMin":2,"endHour":3,"endMin":4}})");
    // No request of ours: no handler argument.
    EXPECT_EQ(zqcomp_recv_cb(const_cast<uint8_t *>(kCtrl.data()), 0, led.data(), static_cast<uint16_t>(led.size()),
                             0, 0, nullptr), 0);
    // An LED reply in answer to our TIME_SYNC.
    Bytes copy = led;
    // The tag names type 0x0012, opcode 0 as the pending request. The reply has type 0x0010, so it
    // does not belong to it.
    EXPECT_EQ(zqcomp_recv_cb(const_cast<uint8_t *>(kCtrl.data()), 0, copy.data(), static_cast<uint16_t>(copy.size()),
                             0, 0, zqc::pending_tag(0x0012, 0)), 0);
    // An LED reply to our LED_SYNC, but from another agent.
    copy = led;
    // Here type and opcode do fit the pending request, so the sender is the one thing left to
    // refuse.
    EXPECT_EQ(zqcomp_recv_cb(const_cast<uint8_t *>(kAgent2.data()), 0, copy.data(),
                             static_cast<uint16_t>(copy.size()), 0, 0, zqc::pending_tag(0x0010, 0)), 0);
    EXPECT_TRUE(Node::take().empty());
    // Dropped also means not stored: none of the three calls may write the start hour of 1 to the
    // configuration.
    EXPECT_EQ(node.uci("zqsync.led.startHour"), std::nullopt);
}

// A reply taken for our request is handled, not failed: the transport logs "process fail."
// for any other result.
TEST_F(AgentSide, ATakenReplyCountsAsHandled) {
    Bytes led = msg(0x0010, 1, 1, R"({"code":0,"data":{"enable":true,"nightEnable":false,"startHour":1,"startMin":2,"endHour":3,"endMin":4}})");
    // The same body as in the test above, now with a fitting tag and from the controller. Opcode 1
    // answers the pending opcode 0, so the callback returns 1 and the values are stored.
    EXPECT_EQ(zqcomp_recv_cb(const_cast<uint8_t *>(kCtrl.data()), 0, led.data(), static_cast<uint16_t>(led.size()),
                             0, 0, zqc::pending_tag(0x0010, 0)), 1);
    EXPECT_TRUE(Node::take().empty());
    EXPECT_EQ(node.uci("zqsync.led.startHour"), "1");
}

TEST_F(AgentSide, ResponsesAreNeverAnswered) {
    // A failing error reply, a failing removal reply, a broken list: each as the response
    // to a request of ours, through the transport.
    struct Row {
        const char *req;
        Bytes rsp;
    } const rows[] = {
        {"LED_SYNC", msg(0x0000, 1, 2, R"({"code":4,"data":{"Error":10086}})")},
        {"MESH_REMOVE", msg(0x0013, 1, 1, R"({"code":1,"data":{}})")},
        {"COMP_SYNC", msg(0x0000, 1, 1, R"({"code":0,"data":{"compList":[{"verList":[]}]}})")},
        {"TIME_SYNC", msg(0x0012, 1, 1, "not json")},
    };
    for (const Row &r : rows) {
        // Done again for each row, because a failed reply can clear the synced state. The next
        // named request would then go out as COMP_SYNC.
        node.synced(kCtrl);
        ASSERT_EQ(zqcomp_send_type_req_to_dev(r.req, const_cast<uint8_t *>(kCtrl.data())), 1) << r.req;
        auto req = node.last_request(kCtrl);
        ASSERT_TRUE(req.has_value());
        Node::take();
        // The response must carry the message id of the recorded request, or the transport could
        // not match it and the handler under test would not be reached.
        node.deliver(kCtrl, r.rsp, true, req->mid);
        auto sent = Node::take();
        // A failed response may lead to new requests, so the list need not be empty. What must not
        // appear is a response to a response, which could keep two peers answering each other.
        for (auto &s : sent) EXPECT_FALSE(s.rsp) << r.req << ": answered a response";
    }
}

TEST(Receipt, ShortOrForeignPayloadsAreIgnored) {
    Node node{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}}};
    node.synced(kCtrl);
    // One byte short of the six-byte header, so the datalen field is incomplete and the message
    // cannot be read.
    uint8_t five[5] = {0, 0x10, 1, 0, 0};
    EXPECT_EQ(zqcomp_recv_cb(const_cast<uint8_t *>(kCtrl.data()), 0, five, 5, 0, 1, nullptr), 0);
    Bytes led = msg(0x0010, 1, 0);
    // A well-formed LED_SYNC request, but with 1 as second argument where the other calls pass 0.
    // That alone makes the callback ignore it.
    EXPECT_EQ(zqcomp_recv_cb(const_cast<uint8_t *>(kCtrl.data()), 1, led.data(), 6, 0, 1, nullptr), 0);
    // ACKs and expiries carry no payload and are not failures.
    EXPECT_EQ(zqcomp_recv_cb(const_cast<uint8_t *>(kCtrl.data()), 0, nullptr, 0, 1, 0, nullptr), 1);
    EXPECT_TRUE(Node::take().empty());
}

TEST(Receipt, DatalenBeyondTheBytesReadsOnlyWhatArrived) {
    Node node{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}}};
    node.synced(kCtrl);
    // datalen claims 200 bytes; 20 arrived, in a buffer of exactly that size.
    const std::string body = R"({"code":0,"data":{}})";
    // The vector has no spare bytes, so a read that trusted datalen would leave the allocation,
    // where a memory checker can see it.
    std::vector<uint8_t> exact(6 + body.size());
    zqc::hdr_write(exact.data(), {0x0011, 1, 0, 200});
    std::memcpy(exact.data() + 6, body.data(), body.size());
    // zqcomp_recv takes the number of body bytes after the header, here 20, while zqcomp_recv_cb
    // takes the length of the whole message. Mixing them up shifts the limit by six.
    zqcomp_recv(const_cast<uint8_t *>(kCtrl.data()), exact.data(), static_cast<uint16_t>(body.size()));
    auto sent = Node::take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].comp().opcode, 2);  // no "needToCheck": the error reply
}

TEST(Bodies, SuccessUnlessCodeIsANonZeroInteger) {
    struct Row {
        const char *body;
        int ok;
    } const rows[] = {
        {R"({"data":{}})", 1}, {R"({"code":"7","data":{}})", 1}, {R"({"code":0,"data":{}})", 1},
        {R"({"code":3,"data":{}})", 0}, {R"([1,2])", 0}, {"", 0}, {R"({"code":0})", 0},
    };
    for (const Row &r : rows) {
        // A writable copy, since the context takes a non-const pointer and the rows hold string
        // literals. It must outlive the parse call.
        std::string text = r.body;
        zqcomp_ctx_t ctx{nullptr, reinterpret_cast<uint8_t *>(text.data()), static_cast<uint16_t>(text.size()),
                         nullptr, 0, 0, static_cast<uint16_t>(text.size())};
        json_object *data = nullptr;
        // A code of "7" is text, not an integer, so it does not count as a failure, and neither
        // does a missing code. A missing data object or a body that is not an object does.
        EXPECT_EQ(zqcomp_parse_json(&ctx, &data), r.ok) << r.body;
        // The caller releases what the parser handed out. Starting from null keeps this valid for
        // rows where nothing was set, as json_object_put accepts null.
        json_object_put(data);
    }
}

}  // namespace
