// "meshd": every action over the recording reply, and the agent removal rounds on the
// manual clock.
#include <algorithm>
#include <map>

#include "rest_env.h"
#include "zqmap/map_device.h"
#include "zqmap/map_ubus.h"

namespace zqtest {
namespace {

using devrec::mac;
using zqhost::Mac;
namespace dm = zqhost::dm;

const Ops kNoReply = {};
// The same empty list as kNoReply, but used with replied set to true: the handler did answer, with
// no fields in it.
const Ops kEmpty = {};

// The host's remove-agent callback: records each ask; listed devices answer at once.
struct Remover {
    // The host callback is a plain function pointer without a context argument, so its state has
    // to be static. It outlives a test, which is why SetUp clears it.
    static inline std::vector<Mac> asked;
    static inline std::vector<Mac> answering;
    static inline int result = 0;
    // The address is copied before anything else, since the device that owns it may be deleted
    // later. For a listed device the answer flag is set during the ask itself, so the next round
    // already finds it answered.
    static int cb(uint8_t *al) {
        Mac m;
        std::memcpy(m.data(), al, 6);
        asked.push_back(m);
        if (std::find(answering.begin(), answering.end(), m) != answering.end())
            map_set_device_flag(i5DmDeviceFind(al), MAP_DEV_FLAG_REMOVE_RSP_RCVED);
        return result;
    }
    static size_t count(const Mac &m) { return std::count(asked.begin(), asked.end(), m); }
};

class Meshd : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        Remover::asked.clear();
        Remover::answering.clear();
        Remover::result = 0;
        g_map_info.event_cb.remove_agent = Remover::cb;
    }
    // Adds an agent together with its vendor record. Tests that need a device without a record
    // call dm::add_device directly.
    i5_dm_device_t *device(const Mac &m, i5_dm_device_t *parent) {
        i5_dm_device_t *d = dm::add_device(m, I5_ROLE_AGENT, parent);
        EXPECT_EQ(map_device_init(d), 0);
        return d;
    }
    // Controller 0:1; agent 0:2 at level 1, agents 0:3 and 0:4 at level 2 behind it.
    void chain() {
        i5_dm_device_t *self = dm::create_self(mac(0, 1), I5_ROLE_CONTROLLER);
        map_device_init(self);
        i5_dm_device_t *a1 = device(mac(0, 2), self);
        device(mac(0, 3), a1);
        device(mac(0, 4), a1);
    }
    Outcome disable() { return call_handler(map_meshd_handle, "meshd", R"({"action":"disable_easymesh"})"); }
    static bool is_leave(const std::string &c) { return c.find("do_leave_easymesh") != std::string::npos; }
    // Compared as a whole vector, so a missing, extra or reordered command fails the test.
    const std::vector<std::string> kLeave = {
        "lua -e 'require(\"luci.controller.admin.easymesh\").do_leave_easymesh()';wifi reload",
        "killall meshd", "killall easymesh-controller"};
};

TEST_F(Meshd, Actions) {
    i5_dm_device_t *self = dm::create_self(mac(0, 1), I5_ROLE_AGENT);
    map_device_init(self);
    i5_dm_device_t *ctl = dm::add_device(mac(0, 9), I5_ROLE_CONTROLLER, nullptr);
    self->parent = ctl;
    // 7, -3 and 5 are arbitrary and all different, so each reply shows that the host's own result
    // is passed on unchanged.
    zqhost::set_result("ieee1905_add_private_ava_client", 7);
    zqhost::set_result("ieee1905_clear_all_private_ava_client", -3);
    Remover::result = 5;
    // Addresses pass with dashes or without separators. A missing or malformed one gets no reply
    // at all, whereas an unknown action such as "reboot" gets an empty reply.
    const Case cases[] = {
        // The controller has no vendor record yet: its address without an IP.
        {"findcontroller", R"({"action":"findcontroller"})", true,
         {"int32 ret=0", "string mac=02:00:00:00:00:09", "string ip="}},
        {"add_agent", R"({"action":"add_agent","mac":"02-00-00-00-00-05"})", true, {"int32 ret=7"}},
        {"add_agent, bad mac", R"({"action":"add_agent","mac":"02:00:00:00:00"})", false, kNoReply},
        {"add_agent, no mac", R"({"action":"add_agent"})", false, kNoReply},
        {"remove_agent", R"({"action":"remove_agent","mac":"020000000005"})", true, {"int32 ret=5"}},
        {"remove_agent, no mac", R"({"action":"remove_agent"})", false, kNoReply},
        {"remove_agent, mac not text", R"({"action":"remove_agent","mac":5})", false, kNoReply},
        {"clear_white", R"({"action":"clear_white"})", true, {"int32 ret=-3"}},
        {"reboot", R"({"action":"reboot"})", true, kEmpty},
        {"no action", R"({"mac":"02:00:00:00:00:05"})", false, kNoReply},
        {"action not text", R"({"action":1})", false, kNoReply},
    };
    for (const Case &c : cases) expect_case(map_meshd_handle, "meshd", c);
    auto added = zqhost::captures_of("ieee1905_add_private_ava_client");
    // Of the three add_agent rows, only the one with a valid address may reach the host.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].macs[0], mac(0, 5));
    ASSERT_EQ(Remover::asked.size(), 1u);
    EXPECT_EQ(Remover::asked[0], mac(0, 5));

    // With a record, its address; without a callback, the empty reply.
    map_device_init(ctl);
    // The first octet sits in the top byte: 0xC0, 0xA8, 0x01, 0x02 read as 192.168.1.2.
    ctl->device_vndr_data->ip = 0xC0A80102;
    expect_case(map_meshd_handle, "meshd",
                {"findcontroller with record", R"({"action":"findcontroller"})", true,
                 {"int32 ret=0", "string mac=02:00:00:00:00:09", "string ip=192.168.1.2"}});
    g_map_info.event_cb.remove_agent = nullptr;
    expect_case(map_meshd_handle, "meshd",
                {"remove_agent without callback", R"({"action":"remove_agent","mac":"020000000005"})", true, kEmpty});
}

TEST_F(Meshd, FindControllerWithoutOne) {
    dm::create_self(mac(0, 1), I5_ROLE_AGENT);
    // Without a controller the reply holds only ret=-1; the mac and ip fields are left out, not
    // sent empty.
    expect_case(map_meshd_handle, "meshd", {"none", R"({"action":"findcontroller"})", true, {"int32 ret=-1"}});
}

TEST_F(Meshd, AvailableDevices) {
    dm::create_self(mac(0, 1), I5_ROLE_AGENT);  // an agent leaves the file as it is
    const auto file = path("tmp/easymesh_available_list");
    expect_case(map_meshd_handle, "meshd", {"no file", R"({"action":"available_devices"})", true, kEmpty});

    devrec::write_file(file, R"({"easymesh_dev_available_list":[{"mac":"02-00-00-00-00-07"}]})");
    Outcome o = call_handler(map_meshd_handle, "meshd", R"({"action":"available_devices"})");
    ASSERT_TRUE(o.replied);
    EXPECT_EQ(o.json, R"({"easymesh_dev_available_list":[{"mac":"02-00-00-00-00-07"}]})");
    // The file is read directly: no command runs.
    EXPECT_TRUE(commands().empty());

    // The line shows the list whole, however many devices: past 256 bytes, nothing cut.
    std::string many = R"({"easymesh_dev_available_list":[)";
    for (int i = 0; i < 40; ++i) many += std::string(i ? "," : "") + R"({"mac":"02-00-00-00-00-)" + (i < 10 ? "0" : "") + std::to_string(i) + "\"}";
    many += "]}";
    ASSERT_GT(many.size(), 1000u);
    devrec::write_file(file, many + "\n");
    std::string log = captured([&] { o = call_handler(map_meshd_handle, "meshd", R"({"action":"available_devices"})"); });
    EXPECT_TRUE(has_line(log, "result:'" + many + "\\x0A'")) << log;
    EXPECT_NE(log.find(">>[map_meshd_handle,"), std::string::npos) << log;

    devrec::write_file(file, "[1,2]");
    EXPECT_EQ(call_handler(map_meshd_handle, "meshd", R"({"action":"available_devices"})").json, "{}");

    // Longer than a bus message may carry: refused whole, not cut into broken JSON.
    devrec::write_file(file, R"({"a":")" + std::string(1 << 20, 'x') + R"("})");
    o = call_handler(map_meshd_handle, "meshd", R"({"action":"available_devices"})");
    EXPECT_TRUE(o.replied);
    EXPECT_EQ(o.json, "{}");

    // A link planted in the file's place is not followed.
    devrec::write_file(path("tmp/other"), R"({"secret":"1"})");
    devrec::fs::remove(file);
    devrec::fs::create_symlink(path("tmp/other"), file);
    EXPECT_EQ(call_handler(map_meshd_handle, "meshd", R"({"action":"available_devices"})").json, "{}");
}

TEST_F(Meshd, DisableWithoutAgentsLeavesAtOnce) {
    // With no agent to wait for, the leave commands run inside the call itself and no timer is
    // armed.
    dm::create_self(mac(0, 1), I5_ROLE_CONTROLLER);
    Outcome o = disable();
    EXPECT_EQ(o.reply, (Ops{"int32 ret=0"}));
    EXPECT_EQ(commands(), kLeave);
    EXPECT_EQ(ptmr_remove_agent, nullptr);
    EXPECT_TRUE(pending_of(remove_agent_timeout).empty());
}

TEST_F(Meshd, RemovalWorksInwardsLevelByLevel) {
    chain();
    // Both agents of level 2 answer during the ask, so a single round is enough for that level.
    Remover::answering = {mac(0, 3), mac(0, 4)};
    std::string out = captured([&] { EXPECT_EQ(disable().reply, (Ops{"int32 ret=0"})); });
    EXPECT_TRUE(has_line(out, "start to remove agent of level is 2."));
    EXPECT_EQ(Remover::asked, (std::vector<Mac>{mac(0, 3), mac(0, 4)}));
    ASSERT_NE(ptmr_remove_agent, nullptr);
    ASSERT_EQ(pending_of(remove_agent_timeout).size(), 1u);
    EXPECT_EQ(pending_of(remove_agent_timeout)[0].remaining_ms, 2000);

    // Level 2 answered: level 1 next; its agent answers only when asked a second time.
    Remover::asked.clear();
    // This tick finds level 2 complete, moves on to level 1 and asks its agent in the same step.
    clock_.advance(2000);
    EXPECT_EQ(Remover::asked, (std::vector<Mac>{mac(0, 2)}));
    // Listed only after the first ask, so that ask stays unanswered and the next tick has to
    // repeat it.
    Remover::answering.push_back(mac(0, 2));
    clock_.advance(2000);
    EXPECT_EQ(Remover::count(mac(0, 2)), 2u);
    // The second ask was answered, but a round looks at the answers only when it begins, so the
    // leave waits for one more tick.
    EXPECT_TRUE(commands().empty());
    clock_.advance(2000);
    EXPECT_EQ(commands(), kLeave);
    EXPECT_EQ(ptmr_remove_agent, nullptr);
    EXPECT_TRUE(pending_of(remove_agent_timeout).empty());
}

TEST_F(Meshd, SilentLevelIsAskedTenRounds) {
    chain();
    // Only 0:3 stays silent, and that alone holds back the whole level.
    Remover::answering = {mac(0, 4), mac(0, 2)};
    disable();
    // disable() asks once and nine ticks ask again, which makes ten. Level 1 must not be asked
    // before level 2 is given up.
    for (int i = 0; i < 9; ++i) clock_.advance(2000);
    EXPECT_EQ(Remover::count(mac(0, 3)), 10u);
    EXPECT_EQ(Remover::count(mac(0, 2)), 0u);
    // The tenth tick gives up on 0:3 without an eleventh ask and goes straight to level 1.
    std::string out = captured([&] { clock_.advance(2000); });
    EXPECT_TRUE(has_line(out, "remove level 2 agent, times out of MAX_REMOVE_AGENT_RETRY_TIME(10)"));
    EXPECT_EQ(Remover::count(mac(0, 3)), 10u);
    EXPECT_EQ(Remover::count(mac(0, 2)), 1u);
    // Agent 0:2 has answered, so the leave goes ahead although 0:3 never did.
    clock_.advance(2000);
    EXPECT_EQ(commands(), kLeave);
}

TEST_F(Meshd, NewLeaveStartsItsRoundsAfresh) {
    chain();
    Remover::answering = {mac(0, 4), mac(0, 2)};
    disable();
    for (int i = 0; i < 5; ++i) clock_.advance(2000);
    // One round from disable() and five from the ticks.
    EXPECT_EQ(map_remove_agent_retries(), 6);
    Remover::asked.clear();
    disable();  // the pending round is freed, the counter starts again
    EXPECT_EQ(pending_of(remove_agent_timeout).size(), 1u);
    // The record was cleared, so ten asks belong to the new leave alone. A count carried on from 6
    // would have reached the limit early and asked 0:2 within these ticks.
    for (int i = 0; i < 9; ++i) clock_.advance(2000);
    EXPECT_EQ(Remover::count(mac(0, 3)), 10u);
    EXPECT_EQ(Remover::count(mac(0, 2)), 0u);
}

TEST_F(Meshd, FailedCallbackAndMissingRecords) {
    chain();
    Remover::result = -1;
    // A device of the level without a record counts as answered and is not asked.
    i5_dm_device_t *bare = dm::add_device(mac(0, 5), I5_ROLE_AGENT, i5DmDeviceFind(mac(0, 2).data()));
    // Guards the setup: the check below means something only if this device really has no record.
    ASSERT_EQ(bare->device_vndr_data, nullptr);
    std::string out = captured([&] { disable(); });
    EXPECT_TRUE(has_line(out, "send remove_device [02:00:00:00:00:03] failed!!!"));
    EXPECT_TRUE(has_line(out, "device not init"));
    EXPECT_EQ(Remover::count(mac(0, 5)), 0u);

    // Taken away between two rounds. The pending round still runs, and each ask has to end as a
    // logged failure, not as a call through a null pointer.
    g_map_info.event_cb.remove_agent = nullptr;
    out = captured([&] { clock_.advance(2000); });
    EXPECT_TRUE(has_line(out, "g_map_info.event_cb.remove_agent is NULL !!!"));
    EXPECT_TRUE(has_line(out, "send remove_device [02:00:00:00:00:04] failed!!!"));
}

TEST_F(Meshd, CallbackThatDropsTheDevice) {
    chain();
    // The host may delete the device it is asked to remove, in the middle of the walk.
    g_map_info.event_cb.remove_agent = [](uint8_t *al) {
        // The ask is recorded while the device still exists. The vendor record is then released
        // before the device that holds it.
        Remover::cb(al);
        i5_dm_device_t *d = i5DmDeviceFind(al);
        map_device_deinit(d);
        return i5DmDeviceDelete(al);
    };
    disable();
    // 0:4 is asked although 0:3 was deleted just before, so the walk must not step on through the
    // deleted device.
    EXPECT_EQ(Remover::asked, (std::vector<Mac>{mac(0, 3), mac(0, 4)}));
    EXPECT_EQ(i5DmDeviceFind(mac(0, 3).data()), nullptr);
}

TEST_F(Meshd, FirstTimerFailureStillReplies) {
    chain();
    zqhost::manual::refuse_timers(1);
    std::string out;
    Outcome o;
    out = captured([&] { o = disable(); });
    // The reply reports that the request was taken, not that the removal rounds are running.
    EXPECT_EQ(o.reply, (Ops{"int32 ret=0"}));
    EXPECT_TRUE(has_line(out, "remove agent timer is error."));
    EXPECT_EQ(ptmr_remove_agent, nullptr);
    // Nothing is armed to drive further rounds, so even a minute later the leave commands have not
    // run.
    clock_.advance(60000);
    EXPECT_TRUE(commands().empty());
}

TEST_F(Meshd, RemoveDevice) {
    chain();
    devrec::fs::create_directories(path("etc/zqmap"));
    devrec::write_file(path("etc/zqmap/settings"),
                       "vendor.key_prefix=zqBench#Mesh-01\nvendor.iv=5a716d6170426e636849763132333435\n");
    Mac unknown = mac(0, 7);
    // An unknown address, a null one and a device without a vendor record each give -1, and none
    // of them may send a message.
    EXPECT_EQ(map_remove_device(unknown.data()), -1);
    EXPECT_EQ(map_remove_device(nullptr), -1);
    i5_dm_device_t *bare = dm::add_device(mac(0, 5), I5_ROLE_AGENT, i5DmGetSelfDevice());
    std::string out = captured([&] { EXPECT_EQ(map_remove_device(bare->DeviceId), -1); });
    EXPECT_TRUE(has_line(out, "map device not init"));
    EXPECT_TRUE(zqhost::captures_of("ieee1905_send_vendor_specific_msg").empty());

    Mac a2 = mac(0, 3);
    EXPECT_EQ(map_remove_device(a2.data()), 0);
    auto sent = zqhost::captures_of("ieee1905_send_vendor_specific_msg");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].macs[0], a2);
    // An agent does not remove devices.
    i5DmGetSelfDevice()->flags = I5_ROLE_AGENT;
    // The same address was accepted a moment ago, so only the changed role can explain the
    // refusal.
    EXPECT_EQ(map_remove_device(a2.data()), -1);
}

TEST_F(Meshd, PreConfigActions) {
    dm::create_self(mac(0, 1), I5_ROLE_CONTROLLER);
    std::snprintf(g_map_info.role, sizeof g_map_info.role, "controller");
    std::string out = captured([] {
        expect_case(map_meshd_handle, "meshd", {"start", R"({"action":"start_pre_config"})", true, {"int32 ret=0"}});
        expect_case(map_meshd_handle, "meshd", {"stop", R"({"action":"stop_pre_config"})", true, {"int32 ret=0"}});
    });
    EXPECT_TRUE(has_line(out, "Startt Pre Config"));
    EXPECT_TRUE(has_line(out, "Stop Pre Config"));
}

TEST_F(Meshd, DeleteDataModelDevice) {
    chain();
    std::string out = captured([] { map_delete_dm_device(nullptr); });
    EXPECT_TRUE(has_line(out, "device id is NULL"));
    i5_dm_device_t *d = i5DmDeviceFind(mac(0, 4).data());
    // The vendor record is released first, while the device that points to it is still in the
    // model.
    map_device_deinit(d);
    map_delete_dm_device(d);
    EXPECT_EQ(i5DmDeviceFind(mac(0, 4).data()), nullptr);
}

}  // namespace
}  // namespace zqtest
