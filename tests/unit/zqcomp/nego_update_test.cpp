// Negotiation list bodies and role follow-ups, the sync timer, the update list on the
// manual clock, and the dumps into a recording reply builder.
#include <algorithm>
#include <set>

#include "unit/ubus/recording_reply.h"
#include "unit/zqcomp/comp_env.h"

namespace {

using namespace comptest;

// The items are pasted in as they are, so the caller supplies the commas between entries. This
// also lets a row pass malformed entries inside a valid envelope.
std::string list_body(const std::string &items) {
    return R"({"code":0,"data":{"compList":[)" + items + "]}}";
}

// Walks the peer's list in stored order. The list head is no entry itself, so the walk starts at
// its ll_next. The peer must already have a context, because the result is used without a null
// test.
std::vector<std::pair<uint16_t, uint8_t>> nego_list(const Mac &peer) {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    zqvdmp_ctx_t *c = zqvdmp_find_ctx_by_mac(peer.data());
    for (auto *e = static_cast<zqcomp_nego_t *>(c->nego_comp_list.ll_next); e;
         e = static_cast<zqcomp_nego_t *>(e->ll_next))
        out.push_back({e->type, e->version});
    return out;
}

// Turns sent requests back into their names by type and opcode together, since COMP_SYNC and
// COMP_UPDATE share type 0. Responses are skipped, and the order of sending is kept so that
// callers can compare it.
std::vector<std::string> names_of(const std::vector<Sent> &sent) {
    std::vector<std::string> out;
    for (const Sent &s : sent) {
        if (s.rsp) continue;
        const zqcomp_hdr_t h = s.comp();
        for (const auto &r : zqc::request_names())
            if (r.type == h.type && r.opcode == h.opcode) out.push_back(r.name);
    }
    return out;
}

// Sends COMP_SYNC to the peer and answers it with the body.
void negotiate(Node &node, const Mac &peer, const std::string &body) {
    // A failed ASSERT leaves this helper only, not the calling test, which then goes on with a
    // peer that has not negotiated.
    ASSERT_EQ(zqcomp_send_type_req_to_dev("COMP_SYNC", const_cast<uint8_t *>(peer.data())), 1);
    auto req = node.last_request(peer);
    ASSERT_TRUE(req.has_value());
    // Discards our own COMP_SYNC, so a later take sees just what the reply set off.
    Node::take();
    node.deliver(peer, msg(0, 1, 1, body), true, req->mid);
}

TEST(Negotiation, ListBodies) {
    struct Row {
        const char *what;
        std::string items;
        bool synced;
        std::vector<std::pair<uint16_t, uint8_t>> list;
    } const rows[] = {
        {"best of several versions", R"({"type":16,"verList":[{"ver":1},{"ver":2},{"ver":3}]})", true, {{16, 1}}},
        {"no common version", R"({"type":16,"verList":[{"ver":5}]})", true, {{16, 0}}},
        {"unknown type skipped", R"({"type":153,"verList":[{"ver":1}]},{"type":18,"verList":[{"ver":1}]})", true,
         {{18, 1}}},
        {"type out of range skipped", R"({"type":65536,"verList":[{"ver":1}]},{"type":16,"verList":[{"ver":1}]})",
         true, {{16, 1}}},
        {"version out of range skipped", R"({"type":16,"verList":[{"ver":256},{"ver":-1},{"ver":1}]})", true,
         {{16, 1}}},
        {"the later duplicate wins", R"({"type":16,"verList":[{"ver":1}]},{"type":16,"verList":[{"ver":9}]})", true,
         {{16, 0}}},
        {"missing type ends the read", R"({"type":16,"verList":[{"ver":1}]},{"verList":[{"ver":1}]})", false, {}},
        {"type given as text", R"({"type":"16","verList":[]})", false, {}},
        {"verList not an array", R"({"type":16,"verList":{}})", false, {}},
        {"missing ver", R"({"type":16,"verList":[{"v":1}]})", false, {}},
    };
    for (const Row &r : rows) {
        // A new node for each row, so no list or synced flag carries over from the row before.
        Node node{kCtrl, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}}};
        // Ready but not yet synchronised: the flag starts at 0, so a 1 below must come from the
        // body just delivered.
        node.ready(kAgent1);
        negotiate(node, kAgent1, list_body(r.items));
        // A type without a common version is still a successful negotiation, recorded as version
        // 0. A structural error is not: in the "missing type" row the valid entry for 16 is thrown
        // away too, and the peer stays unsynchronised.
        EXPECT_EQ(zqcomp_comp_synced_get(kAgent1.data()), r.synced ? 1 : 0) << r.what;
        EXPECT_EQ(nego_list(kAgent1), r.list) << r.what;
    }
}

TEST(Negotiation, VersionZeroIsRecordedAndItsRequestsStayHome) {
    Node node{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}}};
    node.ready(kCtrl);
    // Our table has only version 1 of type 16, so an offer of 5 leaves the pair {16, 0}. The peer
    // counts as synchronised, which is why the requests below do not fall back to COMP_SYNC.
    negotiate(node, kCtrl, list_body(R"({"type":16,"verList":[{"ver":5}]})"));
    Node::take();
    EXPECT_EQ(zqcomp_send_type_req_to_dev("LED_SYNC", const_cast<uint8_t *>(kCtrl.data())), 0);
    EXPECT_EQ(zqcomp_send_type_req_to_dev("TIME_SYNC", const_cast<uint8_t *>(kCtrl.data())), 0);  // not negotiated
    EXPECT_TRUE(Node::take().empty());
}

TEST(Negotiation, RoleFollowUps) {
    // Offers version 1 of all six types in our table, so a request missing below is missing
    // because of the role, not because of the versions.
    const std::string full = list_body(
        R"({"type":0,"verList":[{"ver":1}]},{"type":16,"verList":[{"ver":1}]},{"type":17,"verList":[{"ver":1}]},)"
        R"({"type":18,"verList":[{"ver":1}]},{"type":19,"verList":[{"ver":1}]},{"type":20,"verList":[{"ver":1}]})");
    {
        Node node{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}}};
        node.ready(kCtrl);
        ASSERT_EQ(zqcomp_send_type_req_to_dev("COMP_SYNC", const_cast<uint8_t *>(kCtrl.data())), 1);
        auto req = node.last_request(kCtrl);
        Node::take();
        node.deliver(kCtrl, msg(0, 1, 1, full), true, req->mid);
        // An agent fetches settings from its controller: one request for type 16 and two for type
        // 18. The comparison includes their order.
        EXPECT_EQ(names_of(Node::take()), (std::vector<std::string>{"LED_SYNC", "TIME_SYNC", "TIME_SNTPC_CFG"}));
    }
    {
        Node node{kCtrl, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}}};
        node.ready(kAgent1);
        ASSERT_EQ(zqcomp_send_type_req_to_dev("COMP_SYNC", const_cast<uint8_t *>(kAgent1.data())), 1);
        auto req = node.last_request(kAgent1);
        Node::take();
        node.deliver(kAgent1, msg(0, 1, 1, full), true, req->mid);
        // The same list makes a controller ask for firmware data instead, with two requests for
        // type 17. The other types lead to no request in either role.
        EXPECT_EQ(names_of(Node::take()), (std::vector<std::string>{"FIRMWARE_INFO", "FIRMWARE_STATUS"}));
    }
}

TEST(Negotiation, FailedRenegotiationStartsOverOnTheNextRequest) {
    Node node{kCtrl, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}}};
    node.ready(kAgent1);
    negotiate(node, kAgent1, list_body(R"({"type":17,"verList":[{"ver":1}]})"));
    ASSERT_EQ(zqcomp_comp_synced_get(kAgent1.data()), 1);
    // The reply with code 1 must undo the earlier success as well, both the flag and the stored
    // list. Otherwise requests would go on under an agreement that no longer holds.
    negotiate(node, kAgent1, R"({"code":1,"data":{}})");
    EXPECT_EQ(zqcomp_comp_synced_get(kAgent1.data()), 0);
    EXPECT_TRUE(nego_list(kAgent1).empty());
    Node::take();
    // Type 17 was usable under the first list. With that list gone the call still returns 1, but
    // what leaves is COMP_SYNC.
    EXPECT_EQ(zqcomp_send_type_req_to_dev("FIRMWARE_STATUS", const_cast<uint8_t *>(kAgent1.data())), 1);
    auto sent = Node::take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, (Bytes{0, 0, 1, 0, 0, 0}));
}

TEST(Negotiation, ReceivingCompSyncAnswersTheTableAndLearnsNothing) {
    Node node{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}}};
    node.ready(kCtrl);
    node.request(kCtrl, msg(0, 1, 0));
    auto sent = Node::take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].rsp);
    EXPECT_EQ(sent[0].comp().opcode, 1);
    auto j = parse(sent[0].body());
    ASSERT_TRUE(j);
    json_object *data = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(j.get(), "data", &data));
    // Compared as JSON values, so spacing and key order do not matter, but the order of types and
    // opcodes in the arrays does. A new type or opcode in the table must be added here.
    auto want = parse(R"({"compList":[{"type":0,"verList":[{"ver":1,"opList":[0,1,2,3]}]},)"
                      R"({"type":16,"verList":[{"ver":1,"opList":[0,1]}]},)"
                      R"({"type":17,"verList":[{"ver":1,"opList":[0,1,2,3,4,5]}]},)"
                      R"({"type":18,"verList":[{"ver":1,"opList":[0,1,2,3]}]},)"
                      R"({"type":19,"verList":[{"ver":1,"opList":[0,1]}]},)"
                      R"({"type":20,"verList":[{"ver":1,"opList":[0,1,2,3]}]}]})");
    EXPECT_TRUE(json_object_equal(data, want.get())) << json_object_to_json_string(data);
    // Answering a peer's COMP_SYNC tells it our table and nothing about its own, so our side must
    // still send a request before it counts as synchronised.
    EXPECT_EQ(zqcomp_comp_synced_get(kCtrl.data()), 0);
}

TEST(Negotiation, SyncTimerDelaysAndKeepsAPendingOne) {
    for (int kind : {1, 0, 2}) {
        Node node{kCtrl, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}}};
        node.ready(kAgent1);
        // Kind 1 waits 2000 ms, kinds 0 and 2 wait 4000 ms.
        const int want = kind == 1 ? 2000 : 4000;
        zqcomp_comp_sync_timer_add(node.dev(kAgent1), kind);
        node.clock.advance(want / 2);
        // For kind 1 this call comes at 1000 ms, so a restarted timer would fire at 3000 instead
        // of 2000. For kinds 0 and 2 it comes at 2000, so an additional timer would make two
        // messages at 4000.
        zqcomp_comp_sync_timer_add(node.dev(kAgent1), 1);  // kept as it is
        node.clock.advance(want / 2 - 1);
        EXPECT_TRUE(Node::take().empty()) << kind;
        node.clock.advance(1);
        auto sent = Node::take();
        ASSERT_EQ(sent.size(), 1u) << kind;
        EXPECT_EQ(sent[0].payload, (Bytes{0, 0, 1, 0, 0, 0}));
        // The pointer must be cleared once the timer has fired, or a later add would take it for
        // one still pending and arm nothing.
        EXPECT_EQ(node.ctx(kAgent1)->sync_timer, nullptr);
    }
}

TEST(UpdateList, AgentFetchesAfterItsDelay) {
    Node node{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}}};
    node.synced(kCtrl);
    node.request(kCtrl, msg(0, 1, 3, R"({"code":0,"data":{"compList":[16,18,"x",16]}})"));
    // Four entries leave two: the text "x" is skipped without spoiling the list, and the second 16
    // is already there.
    EXPECT_EQ(update_comp_list.count, 2u);
    EXPECT_TRUE(Node::take().empty());  // no reply to an announcement
    node.clock.advance(2999);
    EXPECT_TRUE(Node::take().empty());
    node.clock.advance(1);
    // Two queued types give three requests, because type 18 is fetched with both TIME_SYNC and
    // TIME_SNTPC_CFG. Entries leave the list once fetched.
    EXPECT_EQ(names_of(Node::take()), (std::vector<std::string>{"LED_SYNC", "TIME_SYNC", "TIME_SNTPC_CFG"}));
    EXPECT_EQ(update_comp_list.count, 0u);
}

TEST(UpdateList, LowSixteenBitsAndTheCap) {
    Node node{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}}};
    node.synced(kCtrl);
    // 65552 is 0x10010, and its low sixteen bits are 0x0010. It is therefore stored as type 16,
    // which the last add below relies on.
    node.request(kCtrl, msg(0, 1, 3, R"({"code":0,"data":{"compList":[65552]}})"));
    ASSERT_EQ(update_comp_list.count, 1u);
    // Sixteen new types are offered with one slot taken. Nine fit, 0x100 to 0x108, and the list
    // stops at ten.
    for (uint16_t t = 0x100; t < 0x110; ++t) zqcomp_update_list_add(t);
    EXPECT_EQ(update_comp_list.count, 10u);
    EXPECT_EQ(zqcomp_update_list_add(0x200), 0);
    // A duplicate is reported as success even when the list is full, since it needs no slot.
    EXPECT_EQ(zqcomp_update_list_add(0x0010), 1);  // already there
    // Emptying cancels every pending fetch.
    zqcomp_update_list_clean();
    // Other timers of the node may still be pending, so the check is for this callback and not for
    // an empty clock.
    for (const auto &p : node.clock.pending()) EXPECT_NE(p.cb, zqc::zqcomp_update_list_timeout);
    node.clock.advance(5000);
    EXPECT_TRUE(Node::take().empty());
}

TEST(UpdateList, RandomDelaysStayWithinFourSeconds) {
    // A null source selects the random delay in place of a fixed one.
    zqc::set_delay_source(nullptr);
    std::set<int> seen;
    for (int i = 0; i < 200; ++i) seen.insert(zqc::update_delay_sec());
    EXPECT_GE(*seen.begin(), 0);
    EXPECT_LE(*seen.rbegin(), 4);
    // Rules out a constant. With 200 draws a random source is very unlikely to give one value
    // throughout.
    EXPECT_GT(seen.size(), 1u);
}

TEST(UpdateList, ControllerAnnouncesToEveryAgent) {
    Node node{kCtrl, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}, {kAgent2, I5_ROLE_AGENT}}};
    node.synced(kAgent1);
    node.synced(kAgent2);
    // The name is case-sensitive: "led" returns 0 and must announce nothing, so the two messages
    // counted below both come from "LED".
    EXPECT_EQ(zqcomp_update_list_ubus_add("led"), 0);
    EXPECT_EQ(zqcomp_update_list_ubus_add("LED"), 1);
    auto sent = Node::take();
    ASSERT_EQ(sent.size(), 2u);
    for (const Sent &s : sent) {
        EXPECT_EQ(s.comp().opcode, 3);
        auto j = parse(s.body());
        json_object *data = nullptr, *list = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(j.get(), "data", &data));
        ASSERT_TRUE(json_object_object_get_ex(data, "compList", &list));
        ASSERT_EQ(json_object_array_length(list), 1u);
        EXPECT_EQ(json_object_get_int(json_object_array_get_idx(list, 0)), 16);
    }
    // The controller announces at once, without the clock moving, and leaves nothing queued. The
    // delayed fetch belongs to the agent side.
    EXPECT_EQ(update_comp_list.count, 0u);
}

TEST(Dumps, OwnTableAndNegotiatedLists) {
    Node node{kCtrl, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}}};
    zqcomp_nego_complist_add(kAgent1.data(), 0x10, 1);
    // Version 0 means no common version, and the dumps still show it, so an operator can tell such
    // a type from one that was never offered.
    zqcomp_nego_complist_add(kAgent1.data(), 0x11, 0);
    zqtest::Buffer rec;
    zqcomp_self_complist_ubus_dump(rec.get());
    EXPECT_EQ(rec.json(), R"({"SelfCompList":[{"type":0,"vers":[1]},{"type":16,"vers":[1]},{"type":17,"vers":[1]},)"
                          R"({"type":18,"vers":[1]},{"type":19,"vers":[1]},{"type":20,"vers":[1]}]})");
    // Checks the builder calls as well as the JSON: the tables inside the array must be opened
    // without a name.
    EXPECT_EQ(rec.ops()[0], "array SelfCompList [");
    EXPECT_EQ(rec.ops()[1], "table (none) {");
    EXPECT_EQ(rec.ops()[2], "int32 type=0");
    rec.init();
    blob_buf *buf = rec.get();
    zqcomp_dev_nego_complist_ubus_dump(buf, kAgent1.data());
    EXPECT_EQ(rec.json(), R"({"02:A1:00:00:00:02":[{"type":16,"ver":1},{"type":17,"ver":0}]})");
    rec.init();
    const Mac stranger{0x02, 0xEE, 0, 0, 0, 9};
    zqcomp_dev_nego_complist_ubus_dump(buf, stranger.data());
    // An unknown address writes nothing at all, while a known device without entries gets an empty
    // array, as the first entry of the next dump shows.
    EXPECT_TRUE(rec.ops().empty());
    zqcomp_all_nego_complist_ubus_dump(buf);
    EXPECT_EQ(rec.json(), R"({"02:C0:00:00:00:01":[],"02:A1:00:00:00:02":[{"type":16,"ver":1},{"type":17,"ver":0}]})");
}

}  // namespace
