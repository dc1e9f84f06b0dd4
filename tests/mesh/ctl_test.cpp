// The object "map" of running devices, called through zqmap-ctl.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "json_view.h"
#include "kept_mesh.h"
#include "zqroot.h"

namespace {

using namespace zqmesh;

class MapObject : public SharedMesh<MapObject, 1> {};

TEST_F(MapObject, MapTraceSetThenGet) {
    auto set = mesh_->ctl("agent1", "map_trace", R"({"action":"set","module":9,"level":2})");
    EXPECT_EQ(set.first, 0);
    EXPECT_TRUE(json_equal(set.second, R"({"ret":0})")) << set.second;
    auto get = mesh_->ctl("agent1", "map_trace", R"({"action":"get","module":9})");
    EXPECT_EQ(get.first, 0);
    EXPECT_TRUE(json_equal(get.second, R"({"ret":0,"level":2})")) << get.second;
    // The other device keeps its own level.
    auto other = mesh_->ctl("controller", "map_trace", R"({"action":"get","module":9})");
    EXPECT_EQ(other.first, 0);
    EXPECT_FALSE(holds(parse_json(other.second).get(), R"({"level":2})")) << other.second;
    // "get" without "module": "ret" -1 alone, printed signed.
    auto bad = mesh_->ctl("agent1", "map_trace", R"({"action":"get"})");
    EXPECT_EQ(bad.first, 0);
    EXPECT_TRUE(json_equal(bad.second, R"({"ret":-1})")) << bad.second;
}

TEST_F(MapObject, MeshClientRewritesTheListFile) {
    fs::path list = mesh_->root("controller") / "tmp/easymesh_client_list";
    ASSERT_TRUE(fs::exists(list));
    fs::remove(list);
    auto r = mesh_->ctl("controller", "mesh_client");
    EXPECT_EQ(r.first, 0);
    EXPECT_TRUE(json_equal(r.second, R"({"ret":0})")) << r.second;
    EXPECT_NE(slurp(list).find("02-5A-51-01-00-01"), std::string::npos) << slurp(list);
}

// Only the component method takes a MAC.
TEST_F(MapObject, BadMacIsRefused) {
    auto r = mesh_->ctl("controller", "zqvdmp", R"({"action":"dump_comp","type":"dev","mac":"0a1b2c3d4e5"})");
    EXPECT_EQ(r.first, 0) << r.second;
    EXPECT_TRUE(holds(parse_json(r.second).get(), R"({"error":"wrong mac format"})")) << r.second;
}

// The host hands the module a Backhaul Steering Request; wl stores the association and the
// link-up report through "bh_sta_link" completes it.
TEST_F(MapObject, BackhaulSteeringCompletesThroughBhStaLink) {
    const std::string target = "02:5A:51:00:02:02";  // the controller's 5 GHz backhaul BSS
    ASSERT_EQ(mesh_->ask("agent1", "bh-steer apclix0 " + target + " 115 36"), "ok");
    fs::path assoc = mesh_->root("agent1") / "var/state/wl-apclix0.bssid";
    EXPECT_TRUE(eventually([&] { return slurp(assoc).find(target) != std::string::npos; }, 3000)) << slurp(assoc);
    auto log = zqroot::command_log(mesh_->root("agent1").string());
    bool ran = false;
    for (auto &l : log)
        ran |= l.rfind("wl ", 0) == 0 && l.find("apclix0") != std::string::npos && l.find("bssid") != std::string::npos &&
               l.find(target) != std::string::npos;
    EXPECT_TRUE(ran) << testing::PrintToString(log);
    EXPECT_EQ(mesh_->ask("agent1", "captures ieee1905_send_bh_steering_repsonse"), "[]");

    auto r = mesh_->ctl("agent1", "bh_sta_link", R"({"ifname":"apclix0","action":"linkup"})");
    EXPECT_EQ(r.first, 0);
    EXPECT_TRUE(json_equal(r.second, R"({"re":0})")) << r.second;
    // Controller, bSTA, target; op class, channel, result 0.
    EXPECT_EQ(mesh_->ask("agent1", "captures ieee1905_send_bh_steering_repsonse"),
              R"([{"macs":["02:5A:51:00:00:01","02:5A:51:01:02:10",")" + target + R"("],"ints":[115,36,0]}])");

    // A channel the op class does not list is refused at once with result 4.
    EXPECT_EQ(mesh_->ask("agent1", "bh-steer apclix0 " + target + " 115 1"), "refused 4");
    std::string caps = mesh_->ask("agent1", "captures ieee1905_send_bh_steering_repsonse");
    EXPECT_NE(caps.find(R"("ints":[115,1,4])"), std::string::npos) << caps;
    // An unknown interface is logged and answered like a known one; no response is sent.
    auto unknown = mesh_->ctl("agent1", "bh_sta_link", R"({"ifname":"nosuch0","action":"linkup"})");
    EXPECT_EQ(unknown, std::make_pair(0, std::string("{\n\t\"re\": 0\n}\n")));
    EXPECT_EQ(mesh_->ask("agent1", "captures ieee1905_send_bh_steering_repsonse"), caps);
}

}  // namespace

