// Component sync between running devices: negotiation both ways, the settings the agents
// take from the controller, the records the controller keeps of them, the component actions
// through zqmap-ctl, and the restarts that removal, reset and reboot ask for.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "json_view.h"
#include "kept_mesh.h"

namespace {

using namespace zqmesh;

// What one host keeps of a peer.
struct Peer {
    bool present = false;
    std::string zqvdmp;
    int synced = -1;
    int flags = 0;
    std::vector<int> types;
};

Peer peer(const KeptMesh &mesh, const std::string &name, const std::string &mac) {
    Peer p;
    Json st = parse_json(mesh.ask(name, "status"));
    json_object *devs = nullptr;
    if (!st || !json_object_object_get_ex(st.get(), "devices", &devs)) return p;
    for (size_t i = 0; i < json_object_array_length(devs); ++i) {
        json_object *d = json_object_array_get_idx(devs, i), *v = nullptr;
        if (!json_object_object_get_ex(d, "al_mac", &v) || mac != json_object_get_string(v)) continue;
        p.present = true;
        if (json_object_object_get_ex(d, "zqvdmp", &v)) p.zqvdmp = json_object_get_string(v);
        if (json_object_object_get_ex(d, "comp_synced", &v)) p.synced = json_object_get_int(v);
        if (json_object_object_get_ex(d, "record_flags", &v)) p.flags = json_object_get_int(v);
        if (json_object_object_get_ex(d, "nego_comp", &v))
            for (size_t k = 0; k < json_object_array_length(v); ++k) {
                json_object *t = nullptr;
                if (json_object_object_get_ex(json_object_array_get_idx(v, k), "type", &t))
                    p.types.push_back(json_object_get_int(t));
            }
    }
    return p;
}

const std::vector<int> kAllTypes{0x0000, 0x0010, 0x0011, 0x0012, 0x0013, 0x0014};

bool negotiated(const KeptMesh &mesh, const std::string &agent, const std::string &agent_mac) {
    Peer c = peer(mesh, "controller", agent_mac), a = peer(mesh, agent, mac_of(0));
    return c.zqvdmp == "READY" && a.zqvdmp == "READY" && c.synced == 1 && a.synced == 1 && c.types == kAllTypes &&
           a.types == kAllTypes;
}

std::string zqsync(const KeptMesh &mesh, const std::string &name, const std::string &package = "zqsync") {
    return slurp(mesh.root(name) / "etc/config" / package);
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string dash(std::string mac) {
    for (auto &c : mac)
        if (c == ':') c = '-';
    return mac;
}

// The controller's LED schedule as its LuCI store would keep it.
void set_controller_led(const KeptMesh &mesh, const std::string &start_hour, const std::string &start_min) {
    std::ofstream out(mesh.root("controller") / "etc/config/zqsync", std::ios::app);
    out << "\nconfig led 'led'\n\toption enable 'on'\n\toption nightEnable 'on'\n\toption startHour '" << start_hour
        << "'\n\toption startMin '" << start_min << "'\n\toption endHour '6'\n\toption endMin '30'\n";
}

class Comp : public SharedMesh<Comp, 2> {};

// Runs first: the later cases change the settings and restart devices.
TEST_F(Comp, A_NegotiatedBothWaysAndSettingsTaken) {
    for (int i = 1; i <= 2; ++i) {
        const std::string a = "agent" + std::to_string(i);
        SCOPED_TRACE(a);
        EXPECT_TRUE(eventually([&] { return negotiated(*mesh_, a, mac_of(i)); }, 10000))
            << mesh_->ask("controller", "status") << "\n" << mesh_->ask(a, "status");
        // The controller's defaults (it keeps no LED or time section of its own yet).
        EXPECT_TRUE(eventually([&] { return has(zqsync(*mesh_, a), "option ntpServer1 'pool.ntp.org'"); }, 10000))
            << zqsync(*mesh_, a);
        std::string t = zqsync(*mesh_, a);
        for (const char *opt : {"config led 'led'", "option startHour '22'", "option endHour '7'", "option enable 'on'",
                                "config time 'time'", "option year '", "config sntp 'sntp'", "option is24Hour 'yes'"})
            EXPECT_TRUE(has(t, opt)) << opt << "\n" << t;
        // The controller keeps the agent's firmware information, apart from its settings.
        std::string hex = mac_of(i);
        hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
        EXPECT_TRUE(eventually(
            [&] {
                std::string c = zqsync(*mesh_, "controller", "zqsync_agents");
                return has(c, "config firmware 'firmware_" + hex + "'") && has(c, "option mac '" + dash(mac_of(i)) + "'");
            },
            10000))
            << zqsync(*mesh_, "controller", "zqsync_agents");
    }
    EXPECT_TRUE(has(zqsync(*mesh_, "controller", "zqsync_agents"), "option currentVersion 'V1.0.0 bench'"))
        << zqsync(*mesh_, "controller", "zqsync_agents");
    EXPECT_FALSE(has(zqsync(*mesh_, "controller"), "firmware_")) << zqsync(*mesh_, "controller");
}

TEST_F(Comp, B_DumpCompShowsTheNegotiatedLists) {
    auto r = mesh_->ctl("controller", "zqvdmp", R"({"action":"dump_comp","type":"dev","mac":")" + mac_of(1) + "\"}");
    ASSERT_EQ(r.first, 0) << r.second;
    std::string want = "{\"" + mac_of(1) + "\":[";
    for (size_t i = 0; i < kAllTypes.size(); ++i)
        want += (i ? "," : "") + std::string("{\"type\":") + std::to_string(kAllTypes[i]) + ",\"ver\":1}";
    want += "]}";
    EXPECT_TRUE(json_equal(r.second, want)) << r.second;
    // Every agent's list; the agent's own of the controller.
    auto all = mesh_->ctl("controller", "zqvdmp", R"({"action":"dump_comp","type":"dev"})");
    EXPECT_TRUE(has(all.second, mac_of(1)) && has(all.second, mac_of(2))) << all.second;
    auto back = mesh_->ctl("agent1", "zqvdmp", R"({"action":"dump_comp","type":"dev","mac":")" + mac_of(0) + "\"}");
    Json backj = parse_json(back.second);
    EXPECT_TRUE(find_in(member(backj.get(), mac_of(0).c_str()), R"({"type":20})")) << back.second;
}

TEST_F(Comp, C_SyncCompLedOnAnAgentFetchesTheControllersSchedule) {
    set_controller_led(*mesh_, "21", "15");
    auto r = mesh_->ctl("agent1", "zqvdmp", R"({"action":"sync_comp","type":"LED_SYNC","mac":")" + mac_of(0) + "\"}");
    EXPECT_EQ(r.first, 0);
    EXPECT_TRUE(json_equal(r.second, R"({"info":"sync specific agent specific comp"})")) << r.second;
    EXPECT_TRUE(eventually([&] { return has(zqsync(*mesh_, "agent1"), "option startHour '21'"); }, 5000))
        << zqsync(*mesh_, "agent1");
    std::string t = zqsync(*mesh_, "agent1");
    EXPECT_TRUE(has(t, "option startMin '15'") && has(t, "option nightEnable 'on'") && has(t, "option endMin '30'")) << t;
    // Asked of one agent only.
    EXPECT_TRUE(has(zqsync(*mesh_, "agent2"), "option startHour '22'")) << zqsync(*mesh_, "agent2");
}

TEST_F(Comp, D_UpdateCompLedReachesEveryAgent) {
    set_controller_led(*mesh_, "20", "45");
    auto r = mesh_->ctl("controller", "zqvdmp", R"({"action":"update_comp","type":"LED"})");
    EXPECT_EQ(r.first, 0) << r.second;
    for (const char *a : {"agent1", "agent2"})
        EXPECT_TRUE(eventually(
            [&] {
                std::string t = zqsync(*mesh_, a);
                return has(t, "option startHour '20'") && has(t, "option startMin '45'");
            },
            15000))
            << a << "\n" << zqsync(*mesh_, a);
}

TEST_F(Comp, E_BadMacIsRefusedForSyncComp) {
    auto r = mesh_->ctl("controller", "zqvdmp", R"({"action":"sync_comp","type":"LED_SYNC","mac":"-1-1-1-1-1-1"})");
    EXPECT_EQ(r.first, 0) << r.second;
    EXPECT_TRUE(holds(parse_json(r.second).get(), R"({"error":"wrong mac format"})")) << r.second;
}

// A reboot asked by the controller: the agent leaves (a clean stop), runs again as the
// same process and negotiates anew.
TEST_F(Comp, F_RebootMakesTheAgentLeaveAndComeBack) {
    const pid_t pid = mesh_->host("agent1")->pid;
    auto r = mesh_->ctl("controller", "zqvdmp", R"({"action":"sync_comp","type":"SYSTEM_REBOOT","mac":")" + mac_of(1) + "\"}");
    ASSERT_EQ(r.first, 0) << r.second;
    const fs::path ctl_log = mesh_->root("controller") / "var/log/zqmap-host.log";
    EXPECT_TRUE(eventually([&] { return has(slurp(ctl_log), "device " + mac_of(1) + " left (notification)"); }, 10000))
        << slurp(ctl_log);
    const fs::path log = mesh_->root("agent1") / "var/log/zqmap-host.log";
    EXPECT_TRUE(has(slurp(log), "zqmap-host: reboot asked: restarting")) << slurp(log);
    EXPECT_TRUE(eventually([&] { return negotiated(*mesh_, "agent1", mac_of(1)); }, 20000))
        << mesh_->ask("controller", "status");
    EXPECT_FALSE(gone(pid));
    EXPECT_FALSE(fs::exists(mesh_->root("agent1") / "var/run/zqmap-restart"));
    // The LuCI form recorded the call.
    EXPECT_TRUE(has(slurp(mesh_->root("agent1") / "var/log/luci.log"), "system reboot ok")) << slurp(mesh_->root("agent1") / "var/log/luci.log");
}

// Removal: the controller flags the agent once it answered and drops it from the list
// file; the agent resets to its defaults and comes back as a new device.
TEST_F(Comp, G_MeshRemoveFlagsTheAgentAndItResets) {
    const fs::path list = mesh_->root("controller") / "tmp/easymesh_client_list";
    ASSERT_TRUE(has(slurp(list), dash(mac_of(2))));
    // Something the reset must take away.
    ASSERT_TRUE(has(zqsync(*mesh_, "agent2"), "config led 'led'"));
    auto r = mesh_->ctl("controller", "zqvdmp", R"({"action":"sync_comp","type":"MESH_REMOVE","mac":")" + mac_of(2) + "\"}");
    ASSERT_EQ(r.first, 0) << r.second;
    // The agent acts 3 s after its answer: the flag shows in between.
    EXPECT_TRUE(eventually([&] { return (peer(*mesh_, "controller", mac_of(2)).flags & 0x40) != 0; }, 2500))
        << mesh_->ask("controller", "status");
    EXPECT_FALSE(has(slurp(list), dash(mac_of(2)))) << slurp(list);
    EXPECT_TRUE(has(slurp(list), dash(mac_of(1)))) << slurp(list);
    const fs::path log = mesh_->root("agent2") / "var/log/zqmap-host.log";
    EXPECT_TRUE(eventually([&] { return has(slurp(log), "default configuration restored from"); }, 8000)) << slurp(log);
    EXPECT_TRUE(eventually([&] { return negotiated(*mesh_, "agent2", mac_of(2)); }, 20000))
        << mesh_->ask("controller", "status");
    EXPECT_TRUE(eventually([&] { return has(slurp(list), dash(mac_of(2))); }, 5000)) << slurp(list);
}

// The agent's host is killed outright in the middle of its sync and starts again at once;
// then the controller reboots it again and again, waiting each time until both ends hold
// the other READY and synchronised again, with a fresh negotiation on the agent's side.
TEST_F(Comp, H_KilledAndRebootedAgentIsNegotiatedAgainEveryTime) {
    const fs::path log = mesh_->root("agent1") / "var/log/zqmap-host.log";
    auto count = [&](const std::string &text) {
        const std::string all = slurp(log);
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    };
    const std::string stack_up = "zqmap-host: 1905.1 stack started";
    size_t starts = count(stack_up);
    // Killed while its sync runs: right after the controller started it anew.
    ASSERT_EQ(mesh_->ask("controller", "vendor reboot " + mac_of(1)).rfind("error", 0), std::string::npos);
    ASSERT_TRUE(eventually([&] { return count(stack_up) > starts; }, 10000));
    ASSERT_TRUE(mesh_->kill_and_restart("agent1"));
    starts = count(stack_up);
    EXPECT_TRUE(eventually([&] { return count(stack_up) > starts && negotiated(*mesh_, "agent1", mac_of(1)); },
                           20000))
        << mesh_->ask("controller", "status") << "\n" << mesh_->ask("agent1", "status");
    constexpr int kCycles = 50;
    int recovered = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        starts = count(stack_up);
        const std::string r = mesh_->ask("controller", "vendor reboot " + mac_of(1));
        if (r.rfind("error", 0) == 0) {
            ADD_FAILURE() << "cycle " << cycle << ": " << r;
            break;
        }
        if (!eventually([&] { return count(stack_up) > starts && negotiated(*mesh_, "agent1", mac_of(1)); },
                        20000)) {
            ADD_FAILURE() << "cycle " << cycle << " not recovered:\n"
                          << mesh_->ask("controller", "status") << "\n" << mesh_->ask("agent1", "status");
            break;
        }
        ++recovered;
    }
    EXPECT_EQ(recovered, kCycles);
}

// Every fifth zqvdmp frame each device receives is lost, from the start: the retransmissions carry
// the cipher negotiation through, and a COMP_SYNC lost for good is started again by the
// host's 12 s check.
TEST(CompLossy, NegotiatesWhenEveryFifthFrameIsDropped) {
    KeptMesh mesh(2, false, {"--fault", "drop,kind=zqvdmp,dir=rx,every=5", "--timeout", sim_timeout(55)});
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    for (int i = 1; i <= 2; ++i) EXPECT_TRUE(negotiated(mesh, "agent" + std::to_string(i), mac_of(i)));
    for (const char *h : {"controller", "agent1", "agent2"}) {
        Json st = parse_json(mesh.ask(h, "status"));
        json_object *rule = find_in(member(member(st.get(), "link"), "faults"), R"({"rule":"drop,kind=zqvdmp,dir=rx,every=5"})");
        EXPECT_TRUE(rule) << text_of(st.get());
        EXPECT_FALSE(holds(rule, R"({"applied":0})")) << h << ": the rule never fired: " << text_of(st.get());
    }
    EXPECT_TRUE(eventually([&] { return has(zqsync(mesh, "agent2"), "option ntpServer1 'pool.ntp.org'"); }, 20000))
        << zqsync(mesh, "agent2");
}

// Agents, or the controller, whose transport lacks this project's repairs still
// negotiate and synchronise both ways with repaired peers.
TEST(CompLegacy, AgentsOrControllerWithoutTheRepairsSynchronise) {
    for (const char *side : {"agents", "controller"}) {
        SCOPED_TRACE(side);
        KeptMesh mesh(3, false, {"--legacy", side, "--timeout", sim_timeout(55)});
        ASSERT_TRUE(mesh.ok()) << mesh.output();
        for (int i = 1; i <= 3; ++i) {
            const std::string a = "agent" + std::to_string(i);
            EXPECT_TRUE(eventually([&] { return negotiated(mesh, a, mac_of(i)); }, 20000))
                << mesh.ask("controller", "status") << "\n" << mesh.ask(a, "status");
            EXPECT_TRUE(eventually([&] { return has(zqsync(mesh, a), "option ntpServer1 'pool.ntp.org'"); }, 20000))
                << zqsync(mesh, a);
        }
    }
}

}  // namespace

