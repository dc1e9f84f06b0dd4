// Whole meshes: zqmap-sim lays out and starts the devices; the tests watch them through
// the control sockets and the files in their roots.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "json_view.h"
#include "kept_mesh.h"

namespace fs = std::filesystem;

namespace {

using namespace zqmesh;

TEST(Mesh, FormsAndIsPrinted) {
    zqsim::Child sim;
    ASSERT_TRUE(sim.start({ZQMAP_SIM_BIN, "--agents", "2", "--period-ms", "200", "--timeout", sim_timeout(30), "--verbose"}));
    sim.wait_for([](const std::string &) { return false; }, 60000);
    ASSERT_EQ(sim.stop(SIGTERM, 5000), 0) << sim.output();
    const std::string &out = sim.output();
    EXPECT_NE(out.find("2/2 agents seen by the controller"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(agent1\s+02:5A:51:01:00:01 agent\s+1 .* controller)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(agent2\s+02:5A:51:02:00:01 agent\s+1 .* controller)"))) << out;
    // The components by name.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(agent1 .* 6: comp,led,firmware,time,mesh,system)"))) << out;
    // The list file, printed with --verbose, holds both agents' link metrics (866 Mbit/s from
    // the descriptions).
    const std::regex speed(R"(\n\s+"link_speed_5g":\s*886784)");
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), speed), std::sregex_iterator()), 2) << out;
    // Its path is not printed: it goes with the roots (--keep keeps it).
    EXPECT_NE(out.find("zqmap-sim: the controller's client list (tmp/easymesh_client_list):\n{"), std::string::npos) << out;
    EXPECT_NE(out.find("every device stopped cleanly"), std::string::npos) << out;
}

TEST(Mesh, ChainOfTwoAgentsHasLevelsOneAndTwo) {
    KeptMesh mesh(2, true);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    EXPECT_TRUE(std::regex_search(mesh.output(), std::regex(R"(agent2\s+02:5A:51:02:00:01 agent\s+2 .* agent1)")))
        << mesh.output();
    // Every host draws the same tree: the second agent sees itself two hops down.
    Json st = parse_json(mesh.ask("agent2", "status"));
    json_object *self = device_in(st.get(), mac_of(2));
    EXPECT_TRUE(holds(self, "{\"role\":\"agent\",\"self\":true,\"level\":2,\"parent\":\"" + mac_of(1) + "\"}"))
        << text_of(st.get());
}

TEST(Mesh, AgentThatStopsIsRemovedAndTheListFileFollows) {
    KeptMesh mesh(2, false);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    ASSERT_NE(mesh.ask("controller", "status").find(mac_of(2)), std::string::npos);
    mesh.stop("agent2", SIGTERM);  // a clean stop: topology notification
    EXPECT_TRUE(eventually([&] { return mesh.ask("controller", "status").find(mac_of(2)) == std::string::npos; }, 3000))
        << mesh.ask("controller", "status");
    mesh.stop("agent1", SIGKILL);  // silent: gone after three periods
    EXPECT_TRUE(eventually([&] { return mesh.ask("controller", "status").find(mac_of(1)) == std::string::npos; }, 5000))
        << mesh.ask("controller", "status");
    // A device that left keeps its record, reset: level 255.
    fs::path list = mesh.host("controller")->root / "tmp/easymesh_client_list";
    EXPECT_TRUE(eventually(
        [&] {
            std::string t = slurp(list);
            std::smatch m;
            return std::regex_search(t, m, std::regex(R"("level":\s*255)")) &&
                   t.find("02-5A-51-02-00-01") != std::string::npos;
        },
        3000))
        << slurp(list);
}

TEST(Mesh, FaultsFromTheControlSocket) {
    KeptMesh mesh(1, false);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    EXPECT_EQ(mesh.ask("controller", "fault explode"), "error: action must be drop, dup or delay=MS");
    // The controller hears nothing: the agent falls silent and is removed...
    ASSERT_EQ(mesh.ask("controller", "fault drop,dir=rx"), "ok");
    EXPECT_TRUE(eventually([&] { return mesh.ask("controller", "status").find(mac_of(1)) == std::string::npos; }, 5000));
    Json st = parse_json(mesh.ask("controller", "status"));
    EXPECT_TRUE(find_in(member(member(st.get(), "link"), "faults"), R"({"rule":"drop,dir=rx"})")) << text_of(st.get());
    // ...and comes back once the rule is gone; the first response after it is dropped.
    ASSERT_EQ(mesh.ask("controller", "fault clear"), "ok");
    ASSERT_EQ(mesh.ask("controller", "fault drop,type=3,dir=rx,nth=1"), "ok");
    EXPECT_TRUE(eventually([&] { return mesh.ask("controller", "status").find(mac_of(1)) != std::string::npos; }, 5000));
    st = parse_json(mesh.ask("controller", "status"));
    json_object *rule = find_in(member(member(st.get(), "link"), "faults"), R"({"rule":"drop,type=3,dir=rx,nth=1","applied":1})");
    EXPECT_TRUE(rule && member(rule, "matched")) << text_of(st.get());
}

}  // namespace

