// The vendor transport between running devices: negotiation started by a data request
// sent from the bench (no component sync is started, so nothing else sends), single
// losses, a duplicating link and a simultaneous start.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <map>
#include <memory>

#include "json_view.h"
#include "kept_mesh.h"

namespace {

using namespace zqmesh;

struct Event {
    std::string payload;
    int timeout;
};

struct PeerView {
    std::map<std::string, std::string> state;            // by AL MAC
    std::map<std::string, std::vector<Event>> answers;   // answers to our requests, by peer
    std::map<std::string, std::vector<Event>> received;  // requests handed up, by peer
};

PeerView view(const KeptMesh &mesh, const std::string &name) {
    PeerView v;
    Json st = parse_json(mesh.ask(name, "status"));
    if (!st) return v;
    json_object *devs = nullptr, *zq = nullptr, *x = nullptr;
    if (json_object_object_get_ex(st.get(), "devices", &devs))
        for (size_t i = 0; i < json_object_array_length(devs); ++i) {
            json_object *d = json_object_array_get_idx(devs, i), *mac = nullptr, *s = nullptr;
            if (json_object_object_get_ex(d, "al_mac", &mac) && json_object_object_get_ex(d, "zqvdmp", &s))
                v.state[json_object_get_string(mac)] = json_object_get_string(s);
        }
    if (!json_object_object_get_ex(st.get(), "zqvdmp", &zq)) return v;
    for (auto [key, dst] : {std::pair{"answers", &v.answers}, std::pair{"received", &v.received}}) {
        if (!json_object_object_get_ex(zq, key, &x)) continue;
        for (size_t i = 0; i < json_object_array_length(x); ++i) {
            json_object *e = json_object_array_get_idx(x, i), *f = nullptr;
            std::string mac;
            Event ev{};
            if (json_object_object_get_ex(e, "mac", &f)) mac = json_object_get_string(f);
            if (json_object_object_get_ex(e, "payload", &f)) ev.payload = json_object_get_string(f);
            if (json_object_object_get_ex(e, "timeout", &f)) ev.timeout = json_object_get_int(f);
            (*dst)[mac].push_back(ev);
        }
    }
    return v;
}

// Suite 1 fills the plaintext with zeros to whole blocks.
std::string padded(std::string hex) {
    while (hex.size() % 32) hex += "0";
    return hex;
}

std::string agent(int i) { return "agent" + std::to_string(i); }

// One request from the controller to an agent, with a single rule on the agent's link.
struct LossCase {
    const char *rule;  // on the agent; each drops one of the exchange's packets
};

// Every packet of the exchange is one of the first few each way: dropping the n-th one
// received by the agent (the controller's sends) or sent by it covers each single loss.
const LossCase kLosses[] = {
    {"drop,kind=zqvdmp,dir=rx,nth=1"}, {"drop,kind=zqvdmp,dir=rx,nth=2"}, {"drop,kind=zqvdmp,dir=rx,nth=3"},
    {"drop,kind=zqvdmp,dir=rx,nth=4"}, {"drop,kind=zqvdmp,dir=rx,nth=5"}, {"drop,kind=zqvdmp,dir=rx,nth=6"},
    {"drop,kind=zqvdmp,dir=tx,nth=1"}, {"drop,kind=zqvdmp,dir=tx,nth=2"}, {"drop,kind=zqvdmp,dir=tx,nth=3"},
    {"drop,kind=zqvdmp,dir=tx,nth=4"}, {"drop,kind=zqvdmp,dir=tx,nth=5"},
    // Every packet the agent receives arrives twice: each request is still handled once.
    {"dup,kind=zqvdmp,dir=rx"},
};

TEST(Zqvdmp, NegotiatesAndAnswersEachRequestOnceDespiteOneLoss) {
    constexpr int kCases = static_cast<int>(sizeof kLosses / sizeof kLosses[0]);
    KeptMesh mesh(kCases, false, {"--no-comp-sync"});
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    for (int i = 1; i <= kCases; ++i) {
        ASSERT_EQ(mesh.ask("controller", "zqvdmp-tap " + mac_of(i)), "ok");
        ASSERT_EQ(mesh.ask(agent(i), "zqvdmp-tap " + mac_of(0)), "ok");
        ASSERT_EQ(mesh.ask(agent(i), std::string("fault ") + kLosses[i - 1].rule), "ok");
        EXPECT_EQ(view(mesh, "controller").state[mac_of(i)], "INIT");
    }
    // Each agent's exchange runs at once, on contexts of their own.
    for (int i = 1; i <= kCases; ++i) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "A5%02X5A", i);
        ASSERT_EQ(mesh.ask("controller", "zqvdmp-send " + mac_of(i) + " 5 " + hex), "ok");
    }
    auto done = [&](int i) {
        PeerView c = view(mesh, "controller"), a = view(mesh, agent(i));
        return c.state[mac_of(i)] == "READY" && a.state[mac_of(0)] == "READY" && !c.answers[mac_of(i)].empty() &&
               !a.received[mac_of(0)].empty();
    };
    EXPECT_TRUE(eventually(
        [&] {
            for (int i = 1; i <= kCases; ++i)
                if (!done(i)) return false;
            return true;
        },
        60000));
    // A second request to each agent, answered after the first: a late repeat of the
    // first exchange would show up by then. (Repeats over the whole schedule are the
    // transport's unit tests', on the manual clock.)
    for (int i = 1; i <= kCases; ++i) ASSERT_EQ(mesh.ask("controller", "zqvdmp-send " + mac_of(i) + " 5 B0"), "ok");
    EXPECT_TRUE(eventually(
        [&] {
            PeerView v = view(mesh, "controller");
            for (int i = 1; i <= kCases; ++i)
                if (v.answers[mac_of(i)].size() < 2) return false;
            return true;
        },
        60000));
    PeerView c = view(mesh, "controller");
    for (int i = 1; i <= kCases; ++i) {
        SCOPED_TRACE(kLosses[i - 1].rule);
        PeerView a = view(mesh, agent(i));
        char hex[16];
        std::snprintf(hex, sizeof hex, "A5%02X5A", i);
        EXPECT_EQ(c.state[mac_of(i)], "READY");
        EXPECT_EQ(a.state[mac_of(0)], "READY");
        ASSERT_EQ(a.received[mac_of(0)].size(), 2u) << "handled " << a.received[mac_of(0)].size() << " times";
        EXPECT_EQ(a.received[mac_of(0)][0].payload, padded(hex));
        EXPECT_EQ(a.received[mac_of(0)][1].payload, padded("B0"));
        ASSERT_EQ(c.answers[mac_of(i)].size(), 2u) << "answered " << c.answers[mac_of(i)].size() << " times";
        EXPECT_EQ(c.answers[mac_of(i)][0].timeout, 0);
        Json st = parse_json(mesh.ask(agent(i), "status"));
        json_object *faults = member(member(st.get(), "link"), "faults");
        ASSERT_TRUE(faults && json_object_array_length(faults) > 0) << text_of(st.get());
        EXPECT_FALSE(find_in(faults, R"({"applied":0})")) << "the rule never fired: " << text_of(st.get());
    }
}

// Both ends send at once: they agree on one set of keys and each plaintext arrives intact,
// also when one end is a transport without this project's repairs.
void simultaneous_start(std::vector<std::string> extra) {
    extra.push_back("--no-comp-sync");
    KeptMesh mesh(1, false, extra);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    ASSERT_EQ(mesh.ask("controller", "zqvdmp-tap " + mac_of(1)), "ok");
    ASSERT_EQ(mesh.ask("agent1", "zqvdmp-tap " + mac_of(0)), "ok");
    ASSERT_EQ(mesh.ask("controller", "zqvdmp-send " + mac_of(1) + " 5 0102030405060708090A0B0C0D0E0F1011"), "ok");
    ASSERT_EQ(mesh.ask("agent1", "zqvdmp-send " + mac_of(0) + " 6 FFEE"), "ok");
    EXPECT_TRUE(eventually(
        [&] {
            PeerView c = view(mesh, "controller"), a = view(mesh, "agent1");
            return !c.received[mac_of(1)].empty() && !a.received[mac_of(0)].empty() &&
                   c.answers[mac_of(1)].size() == 1 && a.answers[mac_of(0)].size() == 1;
        },
        40000));
    // A second round on the agreed keys.
    ASSERT_EQ(mesh.ask("controller", "zqvdmp-send " + mac_of(1) + " 5 CAFE"), "ok");
    ASSERT_EQ(mesh.ask("agent1", "zqvdmp-send " + mac_of(0) + " 6 BEEF"), "ok");
    EXPECT_TRUE(eventually(
        [&] {
            return view(mesh, "controller").received[mac_of(1)].size() == 2 &&
                   view(mesh, "agent1").received[mac_of(0)].size() == 2;
        },
        20000));
    PeerView c = view(mesh, "controller"), a = view(mesh, "agent1");
    EXPECT_EQ(c.state[mac_of(1)], "READY");
    EXPECT_EQ(a.state[mac_of(0)], "READY");
    ASSERT_EQ(a.received[mac_of(0)].size(), 2u);
    EXPECT_EQ(a.received[mac_of(0)][0].payload, padded("0102030405060708090A0B0C0D0E0F1011"));
    EXPECT_EQ(a.received[mac_of(0)][1].payload, padded("CAFE"));
    ASSERT_EQ(c.received[mac_of(1)].size(), 2u);
    EXPECT_EQ(c.received[mac_of(1)][0].payload, padded("FFEE"));
    EXPECT_EQ(c.received[mac_of(1)][1].payload, padded("BEEF"));
}

TEST(Zqvdmp, SimultaneousStartThenRequestsBothWays) { simultaneous_start({}); }
TEST(Zqvdmp, SimultaneousStartWithAnAgentWithoutTheRepairs) { simultaneous_start({"--legacy", "agents"}); }
TEST(Zqvdmp, SimultaneousStartWithAControllerWithoutTheRepairs) { simultaneous_start({"--legacy", "controller"}); }

TEST(Zqvdmp, BenchSendsAreChecked) {
    KeptMesh mesh(1, false, {"--no-comp-sync"});
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    EXPECT_EQ(mesh.ask("controller", "zqvdmp-send " + mac_of(1) + " 5 ABC"), "error: zqvdmp-send MAC SUB_TYPE HEX|- [LIFE]");
    EXPECT_EQ(mesh.ask("controller", "zqvdmp-send " + mac_of(0) + " 5 AB"), "error: refused: the own device is no peer of the transport");
    EXPECT_EQ(mesh.ask("controller", "zqvdmp-tap 02:5A:51:7F:00:01"), "error: no zqvdmp context for 02:5A:51:7F:00:01");
    EXPECT_TRUE(find_in(member(parse_json(mesh.ask("controller", "status")).get(), "devices"), R"({"zqvdmp":"INIT"})"));
}

}  // namespace

