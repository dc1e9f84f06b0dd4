// The membership actions of "meshd" and "notify" on running devices: leaving the mesh
// level by level, one setting group pushed to every agent, onboarding started by script.
#include <gtest/gtest.h>

#include <fstream>

#include "json_view.h"
#include "kept_mesh.h"

namespace {

using namespace zqmesh;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string host_log(const KeptMesh &m, const std::string &name) {
    return slurp(m.root(name) / "var/log/zqmap-host.log");
}

void write(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::trunc);
    out << text;
}

std::string ledpm(const char *start, const char *end) {
    return std::string("\nconfig ledpm 'leds'\n\toption enable 'on'\n\toption time_start '") + start +
           "'\n\toption time_end '" + end + "'\n";
}

// A chain controller - agent1 - agent2: agent2 is asked first, then agent1, each answers and
// resets to its defaults, then the controller runs its leave commands.
TEST(MeshdMesh, LeaveTheMeshLevelByLevel) {
    KeptMesh mesh(2, true);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    const std::string ask2 = "removal of agent " + mac_of(2) + " asked by the module";
    const std::string ask1 = "removal of agent " + mac_of(1) + " asked by the module";
    auto r = mesh.ctl("controller", "meshd", R"({"action":"disable_easymesh"})");
    EXPECT_EQ(r.first, 0) << r.second;
    EXPECT_TRUE(json_equal(r.second, R"({"ret":0})")) << r.second;
    const fs::path cmds = mesh.root("controller") / "var/log/commands.log";
    EXPECT_TRUE(eventually([&] { return has(slurp(cmds), "killall easymesh-controller"); }, 40000))
        << slurp(cmds) << host_log(mesh, "controller");
    const std::string log = host_log(mesh, "controller");
    ASSERT_TRUE(has(log, ask2) && has(log, ask1)) << log;
    // Level 2 first, and level 1 only once level 2 is done.
    EXPECT_LT(log.rfind(ask2), log.find(ask1)) << log;
    const std::string c = slurp(cmds);
    const size_t lua = c.find("do_leave_easymesh"), wifi = c.find("wifi reload", lua), meshd = c.find("killall meshd", wifi),
                 ctl = c.find("killall easymesh-controller", meshd);
    EXPECT_TRUE(lua != std::string::npos && wifi != std::string::npos && meshd != std::string::npos &&
                ctl != std::string::npos)
        << c;
#ifndef __SANITIZE_ADDRESS__
    // The machine's lua cannot load the sanitizer build's uci module; the plain build checks.
    EXPECT_TRUE(has(slurp(mesh.root("controller") / "var/log/luci.log"), "easymesh do_leave_easymesh ok"));
#endif
    for (const char *a : {"agent1", "agent2"})
        EXPECT_TRUE(eventually([&] { return has(host_log(mesh, a), "default configuration restored from"); }, 10000))
            << a << "\n" << host_log(mesh, a);
}

// "notify" names one group: the controller's store holds that group alone and every agent,
// asked to fetch the configuration again, applies it.
TEST(MeshdMesh, NotifyReachesEveryAgent) {
    KeptMesh mesh(2, false);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    write(mesh.root("controller") / "etc/config/ledpm", ledpm("22:30", "06:15"));
    for (const char *a : {"agent1", "agent2"}) write(mesh.root(a) / "etc/config/ledpm", ledpm("00:00", "00:00"));
    auto r = mesh.ctl("controller", "notify", R"({"confname":"ledSchedule"})");
    EXPECT_EQ(r.first, 0) << r.second;
    Json reply = parse_json(r.second);
    EXPECT_TRUE(holds(reply.get(), R"({"result":"success"})") && member(reply.get(), "mid")) << r.second;
    for (const char *a : {"agent1", "agent2"})
        EXPECT_TRUE(eventually(
            [&] {
                const std::string t = slurp(mesh.root(a) / "etc/config/ledpm");
                return has(t, "option time_start '22:30'") && has(t, "option time_end '06:15'");
            },
            15000))
            << a << "\n" << slurp(mesh.root(a) / "etc/config/ledpm") << host_log(mesh, a);
}

// "start_pre_config" on the controller and on a new device onboards it.
TEST(MeshdMesh, StartPreConfigOnBothSidesOnboards) {
    char tmpl[] = "/tmp/zqmesh.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    zqsim::Child sim;
    ASSERT_TRUE(sim.start({ZQMAP_SIM_BIN, "--agents", "1", "--onboard", "--base", tmpl, "--period-ms", "200",
                           "--timeout", sim_timeout(40)}));
    sim.wait_for([](const std::string &) { return false; }, 90000);
    const int rc = sim.stop(SIGTERM, 5000);
    EXPECT_EQ(rc, 0) << sim.output();
    EXPECT_TRUE(has(sim.output(), "(meshd start_pre_config)")) << sim.output();
    EXPECT_TRUE(has(sim.output(), "zqmap-sim: onboarded (")) << sim.output();
    std::error_code ec;
    fs::remove_all(tmpl, ec);
}

// The README's removal run: the script's calls and waits all succeed.
TEST(MeshdMesh, RemoveAgentScript) {
    char tmpl[] = "/tmp/zqmesh.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    zqsim::Child sim;
    ASSERT_TRUE(sim.start({ZQMAP_SIM_BIN, "--agents", "2", "--base", tmpl, "--period-ms", "200", "--timeout", sim_timeout(40),
                           "--script", ZQMAP_SOURCE_DIR "/apps/zqmap-sim/example/scripts/remove-agent"}));
    sim.wait_for([](const std::string &) { return false; }, 150000);
    EXPECT_EQ(sim.stop(SIGTERM, 5000), 0) << sim.output();
    EXPECT_TRUE(has(sim.output(), "[agent2] zqmap-host: default configuration restored from")) << sim.output();
    std::error_code ec;
    fs::remove_all(tmpl, ec);
}

}  // namespace

