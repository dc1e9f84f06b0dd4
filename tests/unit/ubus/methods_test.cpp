// The methods of "map", one table per method over the recording reply.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/sysroot.h"
#include "recording_reply.h"
#include "support/manual_clock.h"
#include "support/recording_runner.h"
#include "zqmap/map_config.h"
#include "zqmap/map_trace.h"

using zqtest::call_handler;
using zqtest::Outcome;
using Ops = std::vector<std::string>;

namespace {

const Ops kNoReply = {};

// One row of a method's table. reply lists the fields in the order they were added, each as type,
// name and value; args may be null when a test fills it in later.
struct Case {
    const char *name;
    const char *args;
    bool replied;
    Ops reply;
};

void expect_case(ubus_handler_t h, const char *method, const Case &c) {
    SCOPED_TRACE(c.name);
    Outcome o = call_handler(h, method, c.args);
    // Refused input still returns status 0. A caller can tell it only by the missing reply or by a
    // negative ret.
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.replied, c.replied);
    EXPECT_EQ(o.reply, c.reply);
}

// A device root of the test's own: what the methods write (the run-time file, the list
// files) stays inside it, never in the machine's /tmp.
class Methods : public ::testing::Test {
protected:
    zqtest::ManualClock clock;
    std::string root;
    void SetUp() override {
        for (auto &l : MapTraceModules) l = 1;
        char tmpl[] = "/tmp/zqbus-methods-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::filesystem::create_directories(root + "/tmp");
        zq::set_sys_root(root);
    }
    void TearDown() override {
        MapTraceInit();
        zq::reset_sys_root();
        std::filesystem::remove_all(root);
    }
};

}  // namespace

TEST(MethodTable, RowsPoliciesAndOrder) {
    struct Row {
        const char *name;
        std::vector<std::pair<std::string, int>> policy;
    };
    // A fixed underlying type of int lets the values convert to the int in each policy pair
    // without a cast.
    enum T : int { String = BLOBMSG_TYPE_STRING, Int32 = BLOBMSG_TYPE_INT32 };
    // Rows and policy fields are compared by position, so moving a field within its policy fails
    // here as much as renaming it.
    const std::vector<Row> want = {
        {"map_trace", {{"action", T::String}, {"module", T::Int32}, {"level", T::Int32}}},
        {"1905_trace", {{"action", T::String}, {"module", T::Int32}, {"level", T::Int32}}},
        {"show", {{"module", T::String}, {"param", T::String}}},
        {"send1905", {{"dstalmac", T::String}, {"msgtype", T::Int32}, {"msgvalfile", T::String}}},
        {"notify", {{"confname", T::String}}},
        {"clisend", {{"action", T::String}, {"ifname", T::String}, {"index", T::Int32},
                     {"stamac", T::String}, {"neimac", T::String}}},
        {"cipher_test", {}},
        {"blanket_test", {}},
        {"comp_send_test", {}},
        {"brglistener", {{"action", T::String}, {"ifname", T::String}, {"type", T::String},
                         {"ifindex", T::Int32}, {"mac", T::String}}},
        {"wps_listener", {{"action", T::String}, {"ifname", T::String}}},
        {"meshd", {{"action", T::String}, {"ifname", T::String}, {"mac", T::String}}},
        {"zqvdmp", {{"action", T::String}, {"type", T::String}, {"mac", T::String}}},
        {"wifi_reload", {}},
        {"bh_sta_link", {}},
        {"backhaultype", {}},
        {"mesh_stop", {}},
        {"mesh_client", {}},
    };
    auto methods = zq::ubus::map_methods();
    // Has to stop the test on a mismatch, because the loop below indexes both tables with the same
    // i.
    ASSERT_EQ(methods.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_STREQ(methods[i].name, want[i].name);
        EXPECT_NE(methods[i].handler, nullptr);
        std::vector<std::pair<std::string, int>> got;
        for (int k = 0; k < methods[i].n_policy; ++k) got.emplace_back(methods[i].policy[k].name, methods[i].policy[k].type);
        EXPECT_EQ(got, want[i].policy);
    }
    EXPECT_STREQ(zq::ubus::map_object().name, "map");
    ASSERT_NE(zq::ubus::map_object().type, nullptr);
    EXPECT_STREQ(zq::ubus::map_object().type->name, "map");
    // libubus fills in the type's id when an object is registered, so 0 means that this one has
    // not been.
    EXPECT_EQ(zq::ubus::map_object().type->id, 0u);
    EXPECT_EQ(zq::ubus::map_object().type->methods, methods.data());
    EXPECT_EQ(zq::ubus::map_object().n_methods, 18);
    // The unpublished rows' own policies.
    EXPECT_STREQ(zq::ubus::backhaul_sta_link_policy[0].name, "ifname");
    EXPECT_STREQ(zq::ubus::backhaul_sta_link_policy[1].name, "action");
    EXPECT_STREQ(zq::ubus::backhaul_type_policy[0].name, "type");
}

TEST_F(Methods, MapTrace) {
    // Differs from the 1 of the other modules, so a get that read the wrong module would show.
    MapTraceModules[7] = 3;
    // A get needs the module, a set needs the level too, and a value of the wrong type counts as
    // absent. An unknown action with a module and level returns 0 without changing anything.
    const Case cases[] = {
        {"get", R"({"action":"get","module":7})", true, {"int32 ret=0", "int32 level=3"}},
        {"set one", R"({"action":"set","module":5,"level":4})", true, {"int32 ret=0"}},
        {"set without level", R"({"action":"set","module":6})", true, {"int32 ret=-1"}},
        {"get without module", R"({"action":"get"})", true, {"int32 ret=-1"}},
        {"no action", R"({"module":7})", true, {"int32 ret=-1"}},
        {"module as text", R"({"action":"get","module":"7"})", true, {"int32 ret=-1"}},
        {"level as bool", R"({"action":"set","module":6,"level":true})", true, {"int32 ret=-1"}},
        {"other action", R"({"action":"reset","module":7,"level":9})", true, {"int32 ret=0"}},
        {"not a table", R"([1,2])", true, {"int32 ret=-1"}},
    };
    for (const Case &c : cases) expect_case(map_map_trace_handle, "map_trace", c);
    EXPECT_EQ(MapTraceModules[5], 4u);
    // Module 6 was named by two refused sets and module 7 by "reset" with level 9; both keep their
    // old levels.
    EXPECT_EQ(MapTraceModules[6], 1u);
    EXPECT_EQ(MapTraceModules[7], 3u);

    // Module 13 and up set all 13 levels.
    expect_case(map_map_trace_handle, "map_trace",
                {"set all", R"({"action":"set","module":13,"level":4})", true, {"int32 ret=0"}});
    for (uint32_t l : MapTraceModules) EXPECT_EQ(l, 4u);
}

TEST_F(Methods, HostTraceStaysInTheHostsModules) {
    // Module 21 is the last one accepted; 22 and -1 lie just outside the range. The range matters
    // only to get and set, which is why the unknown action with module 99 still gives 0.
    const Case cases[] = {
        {"set 21", R"({"action":"set","module":21,"level":5})", true, {"int32 ret=0"}},
        {"get 21", R"({"action":"get","module":21})", true, {"int32 ret=0", "int32 level=5"}},
        {"set 22", R"({"action":"set","module":22,"level":5})", true, {"int32 ret=-1"}},
        {"get 22", R"({"action":"get","module":22})", true, {"int32 ret=-1"}},
        {"set -1", R"({"action":"set","module":-1,"level":5})", true, {"int32 ret=-1"}},
        {"set without level", R"({"action":"set","module":3})", true, {"int32 ret=-1"}},
        {"other action, any module", R"({"action":"x","module":99})", true, {"int32 ret=0"}},
    };
    for (const Case &c : cases) expect_case(map_ieee1905_trace_handle, "1905_trace", c);
    // Read from the host itself, to show that the level arrived there and that the later refused
    // sets left it alone.
    EXPECT_EQ(i5TraceGet(21), 5);
}

TEST_F(Methods, StubsReloadStopAndClientList) {
    const Ops ok = {"int32 success=0"};
    for (auto h : {map_cipher_test, map_blanket_test, map_comp_send_test, map_wifi_reload}) {
        Outcome o = call_handler(h, "stub", "{}");
        EXPECT_TRUE(o.replied);
        EXPECT_EQ(o.reply, ok);
    }

    static int reloads;  // a lambda without captures counts here
    reloads = 0;
    map_event_cb_t saved = g_map_info.event_cb;
    g_map_info.event_cb.wifi_reload = [] { ++reloads; };
    EXPECT_EQ(call_handler(map_wifi_reload, "wifi_reload", "{}").reply, ok);
    EXPECT_EQ(reloads, 1);
    g_map_info.event_cb = saved;

    ieee1905_get_i5_config()->running = 1;
    EXPECT_EQ(call_handler(map_mesh_stop, "mesh_stop", "{}").reply, ok);
    EXPECT_EQ(ieee1905_get_i5_config()->running, 0u);
}

TEST_F(Methods, BackhaulStaLink) {
    auto *self = zqhost::dm::create_self({2, 0, 0, 0, 0, 1}, I5_ROLE_AGENT);
    // The handler gets only a name. The address ending in 0x10 that the host receives has to come
    // from this interface of the own device.
    zqhost::dm::add_interface(self, {2, 0, 0, 0, 0, 0x10}, "wl1", I5_MEDIA_TYPE_WIFI_AC, I5_BAND_5GL);
    const Case cases[] = {
        {"linkup", R"({"ifname":"wl1","action":"linkup"})", true, {"int32 re=0"}},
        {"linkdown", R"({"ifname":"wl1","action":"linkdown"})", true, {"int32 re=0"}},
        // A name the own device does not have is logged and still answered.
        {"unknown name", R"({"ifname":"wl9","action":"linkup"})", true, {"int32 re=0"}},
        {"unknown name down", R"({"ifname":"wl9","action":"linkdown"})", true, {"int32 re=0"}},
        // 256 + 3 characters starting with "wl1": a length taken modulo 256 would match.
        {"long name", nullptr, true, {"int32 re=0"}},
        {"16 characters", R"({"ifname":"wl1xxxxxxxxxxxxx","action":"linkup"})", true, {"int32 re=0"}},
        {"other action", R"({"ifname":"wl1","action":"up"})", false, kNoReply},
        {"no action", R"({"ifname":"wl1"})", false, kNoReply},
        {"ifname as number", R"({"ifname":1,"action":"linkup"})", false, kNoReply},
        {"not a table", R"("wl1")", false, kNoReply},
    };
    // 259 characters in all, and 259 modulo 256 is 3, the length of "wl1".
    const std::string long_name = "wl1" + std::string(256, 'x');
    const std::string long_args = R"({"ifname":")" + long_name + R"(","action":"linkup"})";
    // Rows are copied because the null args is filled in here. The pointer stays valid, since
    // long_args lives until the end of the test.
    for (Case c : cases) {
        if (!c.args) c.args = long_args.c_str();
        expect_case(map_backhaul_sta_link, "bh_sta_link", c);
    }
    auto up = zqhost::captures_of("ieee1905_bSTA_associated_to_backhaul_ap");
    auto down = zqhost::captures_of("ieee1905_bSTA_disassociated_from_backhaul_ap");
    // Six rows are answered with re=0, but only the two with the exact name "wl1" may reach the
    // host, one for each direction.
    ASSERT_EQ(up.size(), 1u);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(up[0].ifname, "wl1");
    EXPECT_EQ(up[0].macs[0], (zqhost::Mac{2, 0, 0, 0, 0, 0x10}));
    EXPECT_EQ(down[0].macs[0], (zqhost::Mac{2, 0, 0, 0, 0, 0x10}));
}

TEST_F(Methods, BackhaulType) {
    // Unlike an interface name, an unknown type is not answered at all, just like a missing one or
    // one that is not text.
    const Case cases[] = {
        {"eth", R"({"type":"eth"})", true, {"int32 re=0"}},
        {"wifi", R"({"type":"wifi"})", true, {"int32 re=0"}},
        {"plc", R"({"type":"plc"})", false, kNoReply},
        {"missing", R"({})", false, kNoReply},
        {"wrong type", R"({"type":1})", false, kNoReply},
    };
    for (const Case &c : cases) expect_case(map_backhaul_type, "backhaultype", c);
}

// A caller's value shows in a log line cut short, however long it is.
TEST_F(Methods, CallerValuesAreLoggedBounded) {
    // At level 1 the line with the caller's value might not be printed, and the size check would
    // then prove nothing.
    for (auto &l : MapTraceModules) l = 3;
    const std::string huge(100000, 'x');
    testing::internal::CaptureStdout();
    call_handler(map_backhaul_type, "backhaultype", (R"({"type":")" + huge + R"("})").c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("type:xxxx"), std::string::npos) << out.substr(0, 200);
    // 2000 leaves room for several log lines but is far below the 100000 characters passed in.
    EXPECT_LT(out.size(), 2000u);
    // The lines name the handler itself.
    EXPECT_NE(out.find(">>[map_backhaul_type,"), std::string::npos) << out.substr(0, 200);
}

// A caller's text holding a line break cannot start a line of its own in the log: every
// method and event is given it in every text member, with actions that get past the
// first checks too.
TEST_F(Methods, CallerTextCannotForgeALogLine) {
    for (auto &l : MapTraceModules) l = 4;
    zqtest::RecordingRunner runner;
    zqtest::ScopedRunner scoped{runner};
    // In a raw string the \n stays a backslash and an n, and the JSON parser turns it into a real
    // line break. The % sequences would show up changed if the text were ever used as a format
    // string.
    const std::string forged = R"(x\nFORGED>>[main,1] %s%d%x)";
    testing::internal::CaptureStdout();
    // Addresses forged too, or well formed so that the texts after them are reached.
    for (bool forged_macs : {true, false}) {
        // Each member starts with a comma, because the list is appended after the action in both
        // the method and the event messages.
        std::string members;
        for (const char *key : {"ifname", "type", "module", "param", "confname", "msgvalfile", "region"})
            members += std::string(",\"") + key + "\":\"" + forged + "\"";
        for (const char *key : {"stamac", "neimac", "mac", "dstalmac"})
            members += std::string(",\"") + key + "\":\"" + (forged_macs ? forged : "02:00:00:00:00:09") + "\"";
        // The forged text takes a turn as the action itself; the other actions lead into branches
        // that log the remaining members.
        for (const std::string &action : {forged, std::string("linkup"), std::string("add"), std::string("start"),
                                          std::string("get"), std::string("btm")}) {
            const std::string args = "{\"action\":\"" + action + "\"" + members + "}";
            for (const auto &row : zq::ubus::map_methods()) call_handler(row.handler, row.name, args.c_str());
        }
        // The events take their action as a number, so they get a message of their own with the
        // same members.
        zqtest::Message ev(("{\"action\":1,\"band\":0" + members + "}").c_str());
        map_ubus_wifi_cb(nullptr, nullptr, "wifi", ev.get());
        map_ubus_wps_cb(nullptr, nullptr, "wps", ev.get());
    }
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // The line break has to appear as the four characters \x0A, with the % sequences untouched.
    // This also proves that the text was logged, without which the next check would pass on empty
    // output.
    EXPECT_NE(out.find("x\\x0AFORGED>>[main,1] %s%d%x"), std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(out.find("\nFORGED"), std::string::npos) << out.substr(out.find("\nFORGED") - 200, 400);
}

// Every method does its work: none answers "not supported", whatever it is given.
TEST_F(Methods, NoneIsNotSupported) {
    // Walks the published table itself, so a method added there is covered without a change here.
    for (const auto &row : zq::ubus::map_methods()) {
        SCOPED_TRACE(row.name);
        for (const char *args : {"{}", R"({"action":"help","module":"x","param":""})"})
            EXPECT_EQ(call_handler(row.handler, row.name, args).status, 0);
    }
}

TEST(ReplyBuffer, EmptyReplyIsNotNoReply) {
    zqtest::RecordingReply rec;
    zqtest::ScopedReply scope(rec);
    zq::ubus::begin_reply();
    // No field is added between begin and send. The send has to be counted all the same, with an
    // empty field list, because the callers of "reboot" and similar actions wait for an answer.
    zq::ubus::send_reply(nullptr, nullptr);
    EXPECT_EQ(rec.sends, 1);
    EXPECT_TRUE(rec.sent[0].empty());
    EXPECT_EQ(rec.json(), "{}");
}
