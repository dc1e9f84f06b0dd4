// Every method of "map" through OpenWrt's own `ubus -s <socket>` command, and events
// through `ubus listen` and `ubus send` on a device's bus.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "json_view.h"
#include "kept_mesh.h"
#include "zqroot.h"

namespace {

using namespace zqmesh;

// The keys of a reply with the JSON type of each value.
using Shape = std::map<std::string, json_type>;

// Keeps key names and value types but not the values, so replies can be compared even where a
// message id or a level varies. A nested object counts as one entry of its type.
Shape shape_of(json_object *o) {
    Shape s;
    json_object_object_foreach(o, key, value) s[key] = json_object_get_type(value);
    return s;
}

// The static helpers reach mesh_ without a test object, so the mesh belongs to the class. What one
// test sets on a device can still be there for the next.
class UbusCommand : public SharedMesh<UbusCommand, 1> {
protected:
    static std::vector<std::string> ubus(const std::string &device, std::vector<std::string> args) {
        // ubus gives up by itself after 5 seconds, within the 10 seconds that call() waits, so a
        // method that hangs shows up as a failing exit status of the command.
        std::vector<std::string> av{ZQMAP_UBUS_BIN, "-s", zqroot::bus_socket(mesh_->root(device).string()), "-t", "5"};
        av.insert(av.end(), args.begin(), args.end());
        return av;
    }
    // `ubus call map <method> <json>`: the exit status and the output.
    static std::pair<int, std::string> call(const std::string &device, const std::string &method,
                                            const std::string &json) {
        zqsim::Child c;
        // A command that could not be started gives -1, which no exit status of a normal program
        // equals, so it cannot pass for success.
        if (!c.start(ubus(device, {"call", "map", method, json}))) return {-1, ""};
        c.wait_for([](const std::string &) { return false; }, 10000);
        int rc = c.stop(SIGTERM, 2000);
        return {rc, c.output()};
    }
};

TEST_F(UbusCommand, AnswersEveryMethod) {
    constexpr json_type S = json_type_string, I = json_type_int;
    // A row holds the method, its JSON arguments and the exact shape of the reply. Shapes are
    // compared as whole maps, so an extra key fails just as a missing one or a wrong type does.
    const struct {
        const char *method, *args;
        Shape reply;  // empty: the method sends no reply
    } cases[] = {
        {"map_trace", R"({"action":"get","module":7})", {{"ret", I}, {"level", I}}},
        {"1905_trace", R"({"action":"set","module":3,"level":1})", {{"ret", I}}},
        {"show", R"({"module":"map_trace","param":""})", {{"result", S}}},
        {"send1905", R"({"dstalmac":"02:5A:51:00:00:01","msgtype":2,"msgvalfile":""})", {{"result", S}, {"mid", I}}},
        {"notify", R"({"confname":"ledSchedule"})", {{"result", S}, {"mid", I}}},
        {"clisend", R"({"action":"nosuch","ifname":"rax1","index":3,"stamac":"02:00:00:00:00:33"})", {}},
        {"cipher_test", "{}", {{"success", I}}},
        {"blanket_test", "{}", {{"success", I}}},
        {"comp_send_test", "{}", {{"success", I}}},
        {"brglistener", R"({"action":"add","ifname":"rax1","type":"wifi","ifindex":3,"mac":"02:00:00:00:00:33"})",
         {{"ret", I}}},
        {"wps_listener", R"({"action":"start","ifname":"rax1"})", {{"re", I}}},
        {"meshd", R"({"action":"findcontroller"})", {{"ret", I}, {"mac", S}, {"ip", S}}},
        {"zqvdmp", R"({"action":"help"})",
         {{"success", S}, {"action", S}, {"supported_action", S}, {"type", S}, {"supported_type", S}, {"mac", S},
          {"supported_mac", S}}},
        {"wifi_reload", "{}", {{"success", I}}},
        {"bh_sta_link", R"({"ifname":"apclix0","action":"linkdown"})", {{"re", I}}},
        {"backhaultype", R"({"type":"wifi"})", {{"re", I}}},
        {"mesh_client", "{}", {{"ret", I}}},
        {"mesh_stop", "{}", {{"success", I}}},
    };
    std::set<std::string> called;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        called.insert(c.method);
        auto [rc, out] = call("agent1", c.method, c.args);
        ASSERT_EQ(rc, 0) << out;
        // A method without a reply must still let the command exit with 0, which was asserted
        // above; only then does empty output mean silence and not an error.
        if (c.reply.empty()) {
            EXPECT_EQ(out, "");
            continue;
        }
        Json reply = parse_json(out);
        ASSERT_NE(reply, nullptr) << out;
        // shape_of iterates over the keys of an object, so any other JSON type has to be stopped
        // here.
        ASSERT_EQ(json_object_get_type(reply.get()), json_type_object) << out;
        EXPECT_EQ(shape_of(reply.get()), c.reply) << out;
    }
    // The set drops repeated names, so this holds only if the table covers 18 different methods. A
    // new method needs a row and a new count.
    EXPECT_EQ(called.size(), 18u);

    // Integers come back signed; the trace level set is the level read.
    auto [rc, out] = call("agent1", "map_trace", R"({"action":"set","module":9})");
    Json bad = parse_json(out);
    ASSERT_NE(bad, nullptr) << out;
    // The request has no level and is answered with -1. If the sign were lost on the way, a large
    // positive number would come back.
    EXPECT_EQ(json_object_get_int(json_object_object_get(bad.get(), "ret")), -1);
    // The table above already set this module to level 1. Using 4 makes the read that follows
    // prove this call took effect.
    call("agent1", "1905_trace", R"({"action":"set","module":3,"level":4})");
    std::tie(rc, out) = call("agent1", "1905_trace", R"({"action":"get","module":3})");
    Json got = parse_json(out);
    ASSERT_NE(got, nullptr) << out;
    EXPECT_EQ(json_object_get_int(json_object_object_get(got.get(), "level")), 4);
}

TEST_F(UbusCommand, ListenHearsWhatSendSends) {
    zqsim::Child listen;
    // One listener is started for both event types, so the order in which they arrive can be read
    // from a single output.
    ASSERT_TRUE(listen.start(ubus("controller", {"listen", "wps", "wifi"})));
    // The listener registers on its own time: send until it has heard one.
    bool heard = false;
    // An event sent before the listener has registered is lost to it, so one send could fail by
    // timing alone. Up to 50 rounds listen for 200 ms each, about 10 seconds besides the time the
    // sends take.
    for (int i = 0; i < 50 && !heard; ++i) {
        zqsim::Child send;
        ASSERT_TRUE(send.start(ubus("controller", {"send", "wps", R"({"action":2,"2g_status":2})"})));
        send.wait_for([](const std::string &) { return false; }, 5000);
        EXPECT_EQ(send.stop(SIGTERM, 2000), 0) << send.output();
        heard = listen.wait_for([](const std::string &l) { return l.find("\"wps\"") != std::string::npos; }, 200);
    }
    ASSERT_TRUE(heard) << listen.output();
    // Having heard wps, the listener is known to be registered, so this event is sent once.
    zqsim::Child send;
    ASSERT_TRUE(send.start(ubus("controller", {"send", "wifi", R"({"action":1,"band":5,"region":"EU"})"})));
    send.wait_for([](const std::string &) { return false; }, 5000);
    ASSERT_TRUE(listen.wait_for([](const std::string &l) { return l.find("\"wifi\"") != std::string::npos; }, 5000))
        << listen.output();
    listen.stop(SIGTERM, 2000);
    // Each event line is { "<type>": <data> }.
    std::string last = listen.output();
    // Several wps lines may come before the wifi one, so the last line is cut out. The final
    // newline goes first, or rfind would find that one and leave nothing. With a single line rfind
    // returns npos, and adding 1 wraps to 0, which keeps the whole text.
    last.pop_back();
    last = last.substr(last.rfind('\n') + 1);
    Json event = parse_json(last);
    ASSERT_NE(event, nullptr) << last;
    json_object *data = json_object_object_get(event.get(), "wifi");
    ASSERT_NE(data, nullptr) << last;
    // Reading both values back shows that the number and the string pass through the bus with
    // their content unchanged.
    EXPECT_EQ(json_object_get_int(json_object_object_get(data, "band")), 5);
    EXPECT_STREQ(json_object_get_string(json_object_object_get(data, "region")), "EU");
}

}  // namespace

