// The components through their LuCI controller: LED and time replies checked and written,
// NTP server texts, firmware information and upgrade, removal, reset and reboot delays.
#include "support/recording_runner.h"
#include "unit/zqcomp/comp_env.h"

namespace {

using namespace comptest;

// Fatal assertions work only in functions returning void, so a missing request is recorded as a
// failure and an empty Sent is returned. Its body() is "" and its mid 0, and the caller runs on
// with those.
Sent must_request(const Node &node, const Mac &to) {
    auto r = node.last_request(to);
    if (!r) {
        ADD_FAILURE() << "no request sent";
        return Sent{};
    }
    return *r;
}

// An agent whose only peer is its controller. The link is made ready and synchronised before each
// test, so a request goes out at once and replies can be delivered without a handshake.
class Agent : public ::testing::Test {
protected:
    Node node{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}}};
    void SetUp() override { node.synced(kCtrl); }
    // Sends the request and answers it with the body under (type, reply opcode).
    void exchange(const char *req, uint16_t type, uint8_t rsp_op, const std::string &data) {
        // A fatal failure in here ends only this helper, not the test that called it.
        ASSERT_EQ(zqcomp_send_type_req_to_dev(req, const_cast<uint8_t *>(kCtrl.data())), 1);
        auto r = node.last_request(kCtrl);
        ASSERT_TRUE(r.has_value());
        // The outbox is emptied after the request has been copied into r, so a later take() in the
        // test returns only what the reply itself set off.
        Node::take();
        // The reply is matched to its request by the message id, so it carries r->mid and the ACK
        // flag. The data text is pasted in as it stands and must be valid JSON.
        node.deliver(kCtrl, msg(type, 1, rsp_op, R"({"code":0,"data":)" + data + "}"), true, r->mid);
    }
};

// Hour 24 and minute 60 are each one past the end of their range. One bad field rejects the whole
// reply, which is why startHour is still missing after the second exchange although 22 was
// acceptable there.
TEST_F(Agent, LedReplyIsCheckedThenWritten) {
    exchange("LED_SYNC", 0x10, 1, R"({"enable":true,"nightEnable":false,"startHour":24,"startMin":0,"endHour":7,"endMin":30})");
    EXPECT_EQ(node.uci("zqsync.led.startHour"), std::nullopt);
    exchange("LED_SYNC", 0x10, 1, R"({"enable":1,"nightEnable":"","startHour":22,"startMin":0,"endHour":7,"endMin":60})");
    EXPECT_EQ(node.uci("zqsync.led.startHour"), std::nullopt);
    exchange("LED_SYNC", 0x10, 1, R"({"enable":1,"nightEnable":"","startHour":22,"startMin":0,"endHour":7,"endMin":30})");
    // Switches may arrive as true, 1 or an empty string; they are written as "on" and "off", with
    // the empty string counting as off.
    EXPECT_EQ(node.uci("zqsync.led.enable"), "on");
    EXPECT_EQ(node.uci("zqsync.led.nightEnable"), "off");
    EXPECT_EQ(node.uci("zqsync.led.startHour"), "22");
    EXPECT_EQ(node.uci("zqsync.led.endMin"), "30");
}

// Each field is held to its own range: month 0 is refused, while day 31 passes in month 2 because
// the day is not compared with the month.
TEST_F(Agent, TimeReplyRanges) {
    exchange("TIME_SYNC", 0x12, 1, R"({"date":{"year":2024,"month":0,"day":1},"time":{"hour":1,"minute":2,"second":3},"sntpcSuccess":true})");
    EXPECT_EQ(node.uci("zqsync.time.month"), std::nullopt);
    exchange("TIME_SYNC", 0x12, 1, R"({"date":{"year":2024,"month":2,"day":31},"time":{"hour":1,"minute":2,"second":3},"sntpcSuccess":true})");
    EXPECT_EQ(node.uci("zqsync.time.day"), "31");
    EXPECT_EQ(node.uci("zqsync.time.sntpcSuccess"), "yes");
}

// Only the first server varies. It is placed between the quotes without escaping, so callers must
// pass text free of quotes and backslashes.
std::string sntp(const std::string &server1) {
    return R"({"is24Hour":true,"type":1,"ntpServer1":")" + server1 +
           R"(","ntpServer2":"","dstEnable":false,"dstStartTime":{"month":3,"week":5,"day":0,"hour":2},)"
           R"("dstEndTime":{"month":10,"week":5,"day":0,"hour":3},"timezone":-480,"zoneId":7})";
}

TEST_F(Agent, SntpReplyServerTextsAndTheFollowingTimeRequest) {
    // The four texts cover a shell substitution, a leading dash that a command could read as an
    // option, a space and a command separator.
    for (const char *bad : {"$(reboot)", "-oProxyCommand", "a b", "x;y"}) {
        const std::string before = node.luci_log();
        exchange("TIME_SNTPC_CFG", 0x12, 3, sntp(bad));
        EXPECT_EQ(node.uci("zqsync.sntp.ntpServer1"), std::nullopt) << bad;
        // A refused reply also has no follow-up: the time request that an accepted one sets off,
        // checked further down, must not appear.
        EXPECT_TRUE(Node::take().empty()) << bad;
        // Refused by the module itself: the controller (which also checks) is not called.
        EXPECT_EQ(node.luci_log(), before) << bad;
    }
    // An overlong name is cut rather than refused: of the 70 characters, the first 63 are stored.
    const std::string long_name(70, 'n');
    exchange("TIME_SNTPC_CFG", 0x12, 3, sntp(long_name));
    EXPECT_EQ(node.uci("zqsync.sntp.ntpServer1"), std::string(63, 'n'));
    EXPECT_EQ(node.uci("zqsync.sntp.timeZone"), "-480");
    // Accepting the server settings makes the agent ask for the time at once, with opcode 0 of the
    // same component.
    auto sent = Node::take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].comp().type, 0x12);
    EXPECT_EQ(sent[0].comp().opcode, 0);
}

TEST_F(Agent, FirmwareInfoRequest) {
    zqtest::RecordingRunner rr;
    zqtest::ScopedRunner scope(rr);
    // needToCheck decides only whether the list is fetched. This request is answered as well,
    // which is why two replies are taken below.
    node.request(kCtrl, msg(0x11, 1, 0, R"({"code":0,"data":{"needToCheck":false}})"));
    EXPECT_TRUE(rr.calls.empty());
    node.request(kCtrl, msg(0x11, 1, 0, R"({"code":0,"data":{"needToCheck":true}})"));
    ASSERT_EQ(rr.calls.size(), 1u);
    EXPECT_TRUE(rr.calls[0].shell);
    // The trailing & puts the fetch in the background, so the shell returns without waiting for
    // it.
    EXPECT_EQ(rr.calls[0].argv[0], "cloud_getFwList &");
    auto sent = Node::take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].comp().opcode, 1);
    auto j = parse(sent[1].body());
    json_object *data = nullptr, *cur = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(j.get(), "data", &data));
    ASSERT_TRUE(json_object_object_get_ex(data, "currentVersion", &cur));
    EXPECT_STRNE(json_object_get_string(cur), "");
    // Without needToCheck the request is answered with opcode 2 and code 1 instead of the firmware
    // information.
    node.request(kCtrl, msg(0x11, 1, 0, R"({"code":0,"data":{}})"));
    sent = Node::take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].comp().opcode, 2);
    EXPECT_EQ(jint(parse(sent[0].body()).get(), "code"), 1);
}

// The reply goes out at once and the upgrade starts from a timer, so the controller gets its
// answer first. A request arriving while the timer is pending is answered too, but arms nothing.
TEST_F(Agent, UpgradeStartsAfterItsReplyOnce) {
    node.request(kCtrl, msg(0x11, 1, 2));
    i5_timer_t *const first_timer = zqc::upgrade_timer;
    const size_t pending_after_first = node.clock.pending().size();
    node.request(kCtrl, msg(0x11, 1, 2));
    // The second request keeps the pending start: no second timer.
    EXPECT_EQ(zqc::upgrade_timer, first_timer);
    // Comparing the number of pending timers catches a second timer that was started without being
    // stored in upgrade_timer.
    EXPECT_EQ(node.clock.pending().size(), pending_after_first);
    auto sent = Node::take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].comp().opcode, 3);
    EXPECT_EQ(node.luci_log().find("firmware_upgrade"), std::string::npos);
    ASSERT_NE(zqc::upgrade_timer, nullptr);
    // Node fixes the delay source at 3, so advancing by 3000 ms reaches the start; the callback
    // also clears the timer pointer.
    node.clock.advance(3000);
    EXPECT_EQ(zqc::upgrade_timer, nullptr);
    const std::string log = node.luci_log();
    const size_t first = log.find("firmware firmware_upgrade ok");
    ASSERT_NE(first, std::string::npos) << log;
    // The search resumes one character past the first hit, so any second upgrade in the log would
    // be found.
    EXPECT_EQ(log.find("firmware firmware_upgrade ok", first + 1), std::string::npos) << log;
}

// Removal (0x13) and factory reset (0x14, opcode 0) both lead to the same delayed reset, and the
// two reboot requests to one delayed reboot. All four requests are still answered.
TEST_F(Agent, ResetAndRebootDelaysAreDeduplicated) {
    node.request(kCtrl, msg(0x13, 1, 0));
    node.request(kCtrl, msg(0x14, 1, 0));
    node.request(kCtrl, msg(0x14, 1, 2));
    node.request(kCtrl, msg(0x14, 1, 2));
    auto sent = Node::take();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(jint(parse(sent[0].body()).get(), "code"), 0);  // the removal reply
    EXPECT_EQ(sent[2].payload.size(), 6u);  // the reboot reply is the bare header
    // Pending timers are told apart by their callback, each comparison adding 0 or 1.
    int resets = 0, reboots = 0;
    for (const auto &p : node.clock.pending()) {
        resets += p.cb == zqc::zqcomp_delay_factory_reset_timeout;
        reboots += p.cb == zqc::zqcomp_delay_reboot_timeout;
    }
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(reboots, 1);
    // Captures from the requests are dropped, so that the checks below see only what the timers
    // do.
    zqhost::clear_captures();
    node.clock.advance(3000);
    EXPECT_EQ(reset_timer, nullptr);
    EXPECT_EQ(reboot_timer, nullptr);
    const auto starts = zqhost::captures_of("ieee1905_set_message_start");
    // Messaging is stopped once, with 0, and a reset that succeeds does not start it again.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].ints.at(0), 0);
    EXPECT_NE(node.luci_log().find("system factory ok"), std::string::npos);
    EXPECT_NE(node.luci_log().find("system reboot ok"), std::string::npos);
}

TEST_F(Agent, FailedFactoryResetResumesMessaging) {
    node.request(kCtrl, msg(0x14, 1, 0));
    // With this path the Lua controller cannot be found, so the reset fails when its timer fires.
    // The variable is not put back here; the next Node sets it afresh in its constructor.
    setenv("LUA_PATH", "/nonexistent/?.lua", 1);
    zqhost::clear_captures();
    node.clock.advance(3000);
    const auto starts = zqhost::captures_of("ieee1905_set_message_start");
    // The 0 stops messaging ahead of the reset, and the 1 resumes it after the failure, so the
    // device stays reachable.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].ints.at(0), 0);
    EXPECT_EQ(starts[1].ints.at(0), 1);
    EXPECT_EQ(reset_timer, nullptr);
    // A later request arms a new delay.
    node.request(kCtrl, msg(0x14, 1, 0));
    EXPECT_NE(reset_timer, nullptr);
}

// The controller's texts fill their fields whole: a field of n bytes keeps n - 1 characters.
TEST(Firmware, ReadRowsKeepWholeFieldTexts) {
    // The link is not synchronised because the test calls the two read functions directly and
    // exchanges no messages.
    Node node{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}}};
    // A controller of its own that answers texts as long as the fields hold.
    const fs::path dir = fs::path(node.root()) / "test-lua";
    fs::create_directories(dir / "luci/controller/admin");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Lua loads it.
    std::ofstream(dir / "luci/controller/admin/easymesh_network.lua")
        << "local M = {}\n"
           "function M.dispatch(a)\n"
           "  if a.operation == 'firmware_info_read' then return {success = true, data = {\n"
           "    name = string.rep('d', 32), version = string.rep('v', 64),\n"
           "    currentVersion = string.rep('c', 64), releaseNote = string.rep('r', 2048)}} end\n"
           "  if a.operation == 'upgrade_status_read' then\n"
           "    return {success = true, data = {status = string.rep('s', 16)}} end\n"
           "  return {success = false}\n"
           "end\n"
           "return M\n";
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    // Node has set the variable, so it is not null.
    const std::string saved = std::getenv("LUA_PATH");
    // Lua takes the first match along the path, so the test's controller hides the regular one
    // while other modules are still found through the saved part.
    setenv("LUA_PATH", (dir.string() + "/?.lua;" + saved).c_str(), 1);
    zq_vendor_comp_firmware_info_t fw{};
    const int fw_rc = zq_vendor_comp_firmware_info_lua_get(&fw);
    zq_vendor_comp_upgrade_status_t up{};
    const int up_rc = zq_vendor_comp_upgrade_status_lua_get(&up);
    // Restored before the first ASSERT, since a failing one would return and leave the altered
    // path in place.
    setenv("LUA_PATH", saved.c_str(), 1);
    ASSERT_EQ(fw_rc, 1);
    EXPECT_EQ(std::string(fw.name), std::string(32, 'd'));
    EXPECT_EQ(std::string(fw.version), std::string(64, 'v'));
    EXPECT_EQ(std::string(fw.currentVersion), std::string(64, 'c'));
    EXPECT_EQ(std::string(fw.releaseNote), std::string(2048, 'r'));
    ASSERT_EQ(up_rc, 1);
    EXPECT_EQ(std::string(up.status), std::string(16, 's'));
}

// A reply is recorded only when it is complete. Both deliveries carry the same data except for
// upgradeLevel, and only the one that has it creates the agent's section.
TEST(Controller, RecordsFirmwareOfItsAgents) {
    Node node{kCtrl, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}}};
    node.synced(kAgent1);
    ASSERT_EQ(zqcomp_send_type_req_to_dev("FIRMWARE_INFO", const_cast<uint8_t *>(kAgent1.data())), 1);
    Sent req = must_request(node, kAgent1);
    auto j = parse(req.body());
    EXPECT_EQ(json_object_get_boolean(json_object_object_get(json_object_object_get(j.get(), "data"), "needToCheck")), 1);
    node.deliver(kAgent1, msg(0x11, 1, 1, R"({"code":0,"data":{"name":"AP","version":"V2","currentVersion":"V1",)"
                                          R"("releaseNote":")" + std::string(3000, 'r') +
                                          R"(","needToUpgrade":true}})"), true, req.mid);
    EXPECT_EQ(node.uci("zqsync_agents.firmware_02A100000002.name"), std::nullopt);  // no upgradeLevel
    // A fresh request is needed because the first reply has already answered the earlier message
    // id.
    ASSERT_EQ(zqcomp_send_type_req_to_dev("FIRMWARE_INFO", const_cast<uint8_t *>(kAgent1.data())), 1);
    req = must_request(node, kAgent1);
    node.deliver(kAgent1, msg(0x11, 1, 1, R"({"code":0,"data":{"name":"AP","version":"V2","currentVersion":"V1",)"
                                          R"("releaseNote":")" + std::string(3000, 'r') +
                                          R"(","needToUpgrade":true,"upgradeLevel":2}})"), true, req.mid);
    // The section name holds the agent's address without separators, while the mac option writes
    // it with dashes.
    EXPECT_EQ(node.uci("zqsync_agents.firmware_02A100000002.mac"), "02-A1-00-00-00-02");
    EXPECT_EQ(node.uci("zqsync_agents.firmware_02A100000002.version"), "V2");
    EXPECT_EQ(node.uci("zqsync_agents.firmware_02A100000002.needToUpgrade"), "yes");
    // The shared converter hands the controller at most 2047 characters.
    EXPECT_EQ(node.uci("zqsync_agents.firmware_02A100000002.releaseNote"), std::string(2047, 'r'));

    ASSERT_EQ(zqcomp_send_type_req_to_dev("FIRMWARE_STATUS", const_cast<uint8_t *>(kAgent1.data())), 1);
    req = must_request(node, kAgent1);
    node.deliver(kAgent1, msg(0x11, 1, 5, R"({"code":0,"data":{"status":"fetch","downloadProcess":40}})"), true,
                 req.mid);
    EXPECT_EQ(node.uci("zqsync_agents.upgrade_02A100000002.status"), "fetch");
    EXPECT_EQ(node.uci("zqsync_agents.upgrade_02A100000002.process"), "40");
    // The reply carries no upgradeTime, and the missing value is stored as 0 rather than refusing
    // the reply.
    EXPECT_EQ(node.uci("zqsync_agents.upgrade_02A100000002.upgradeTime"), "0");
}

TEST(Controller, RemovalReplyMarksTheAgentAndRewritesTheList) {
    Node node{kCtrl, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}}};
    node.synced(kAgent1);
    node.clock.advance(0);  // the joins' rebuild of the list, at the next loop turn
    EXPECT_NE(node.read("tmp/easymesh_client_list").find("02-A1-00-00-00-02"), std::string::npos)
        << node.read("tmp/easymesh_client_list");
    // A failing reply leaves the agent as it is.
    ASSERT_EQ(zqcomp_send_type_req_to_dev("MESH_REMOVE", const_cast<uint8_t *>(kAgent1.data())), 1);
    // answer() reuses the id of the last request to this agent, so the failing code is read as the
    // reply to that removal.
    node.answer(kAgent1, msg(0x13, 1, 1, R"({"code":1,"data":{}})"));
    EXPECT_EQ(node.dev(kAgent1)->device_vndr_data->flags & MAP_DEV_FLAG_REMOVE_RSP_RCVED, 0u);
    // A reply that is valid JSON but no object carries no failing code: it counts.
    ASSERT_EQ(zqcomp_send_type_req_to_dev("MESH_REMOVE", const_cast<uint8_t *>(kAgent1.data())), 1);
    node.answer(kAgent1, msg(0x13, 1, 1, "[]"));
    EXPECT_EQ(node.dev(kAgent1)->device_vndr_data->flags & MAP_DEV_FLAG_REMOVE_RSP_RCVED,
              static_cast<uint32_t>(MAP_DEV_FLAG_REMOVE_RSP_RCVED));
    // No clock step lies between the reply and this read: the list has already been rewritten by
    // the time the reply is processed.
    EXPECT_EQ(node.read("tmp/easymesh_client_list").find("02-A1-00-00-00-02"), std::string::npos);
}

TEST(Controller, RefusesAgentOnlyRequests) {
    Node node{kCtrl, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}}};
    node.synced(kAgent1);
    // Factory reset, reboot and removal are orders from a controller to an agent, so a controller
    // must not carry them out when an agent sends them.
    for (uint8_t op : {0, 2}) node.request(kAgent1, msg(0x14, 1, op));
    node.request(kAgent1, msg(0x13, 1, 0));
    // Opcode 2 is the error reply here. take() also empties the outbox, so the LED request below
    // is counted on its own.
    for (const Sent &s : Node::take()) EXPECT_EQ(s.comp().opcode, 2);
    EXPECT_EQ(reset_timer, nullptr);
    EXPECT_EQ(reboot_timer, nullptr);
    // LED settings are served to the agents.
    node.request(kAgent1, msg(0x10, 1, 0));
    auto sent = Node::take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].comp().opcode, 1);
    // The test stores no LED settings; the 22 comes from the controller in the device root and has
    // to change together with it.
    EXPECT_EQ(jint(parse(sent[0].body()).get(), "data", "startHour"), 22);
}

}  // namespace
