// Station events on a running mesh: an association on an agent reaches the controller's
// client list file; a block refuses the station on that interface only, until its timer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "json_view.h"
#include "kept_mesh.h"

namespace {

using namespace zqmesh;

// Commands and the status JSON use this form with colons, while the controller's client list
// writes the same address with dashes.
const char *kSta = "AA:BB:CC:00:00:01";

// An association request body: SSID, then Extended Capabilities with BSS Transition.
std::string body_file(const KeptMesh &mesh) {
    const std::string path = (mesh.root("agent1") / "tmp/assoc_req.bin").string();
    // Each element is an id, a length and that many bytes. In the second, the length is 3 and the
    // value 0x08 in the last byte sets bit 2 * 8 + 3 = 19, the BSS Transition bit.
    const unsigned char body[] = {0x00, 0x02, 'z', 'q', 0x7f, 0x03, 0x00, 0x00, 0x08};
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is handed to a command.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(body), sizeof body);
    return path;
}

TEST(StaEvents, AssociationReachesTheControllersClientList) {
    KeptMesh mesh(1, false);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    const std::string body = body_file(mesh);
    ASSERT_EQ(mesh.ask("agent1", std::string("sta assoc ra0 ") + kSta + " " + body), "ok");
    // The "ok" answers the command, and the station may show up in the status later, hence the
    // polling. The match includes the BSSID, so the station must be listed under the right BSS of
    // ra0.
    EXPECT_TRUE(eventually(
        [&] {
            Json st = parse_json(mesh.ask("agent1", "status"));
            return find_in(member(st.get(), "stations"), std::string("{\"ifname\":\"ra0\",\"mac\":\"") + kSta +
                                                              "\",\"bssid\":\"02:5A:51:01:01:00\"}") != nullptr;
        },
        10000))
        << mesh.ask("agent1", "status");
    // Checked once without polling, so it relies on the store being there by the time the station
    // shows in the status.
    EXPECT_TRUE(fs::exists(mesh.root("agent1") / "tmp/easymesh_client_cap_database"));
    const fs::path list = mesh.root("controller") / "tmp/easymesh_client_list";
    // This crosses from the agent to the controller, which gets a longer limit than the agent's
    // own status.
    EXPECT_TRUE(eventually([&] { return slurp(list).find("AA-BB-CC-00-00-01") != std::string::npos; }, 15000))
        << slurp(list);

    // The way back: after the station leaves, its address must disappear from the same list.
    ASSERT_EQ(mesh.ask("agent1", std::string("sta disassoc ra0 ") + kSta), "ok");
    EXPECT_TRUE(eventually([&] { return slurp(list).find("AA-BB-CC-00-00-01") == std::string::npos; }, 15000))
        << slurp(list);
    // The body path does not exist either, yet the error names the BSS: the interface is checked
    // before the file.
    EXPECT_EQ(mesh.ask("agent1", "sta assoc nowhere0 AA:BB:CC:00:00:01 /none"), "error: no BSS nowhere0 in the description");
}

// A FIFO at the client capability store's path is no store: the first association goes
// on and the agent keeps answering.
TEST(StaEvents, AFifoAtTheStoreDoesNotHoldTheAgent) {
    KeptMesh mesh(1, false);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    const fs::path store = mesh.root("agent1") / "tmp/easymesh_client_cap_database";
    // mkfifo fails on a path that exists, so a store already written has to go first. Removing a
    // missing file is no error, so either state works.
    fs::remove(store);
    // Opening a FIFO in blocking mode waits for the other end, and nobody opens it here. An agent
    // that opened it that way would hang and the status polls below would fail.
    ASSERT_EQ(mkfifo(store.c_str(), 0644), 0);
    ASSERT_EQ(mesh.ask("agent1", std::string("sta assoc ra0 ") + kSta + " " + body_file(mesh)), "ok");
    EXPECT_TRUE(eventually(
        [&] { return mesh.ask("agent1", "status").find(std::string("\"mac\":\"") + kSta) != std::string::npos; },
        10000))
        << mesh.ask("agent1", "status");
    // symlink_status does not follow links, so the path itself must have become a regular file:
    // the FIFO has been replaced, not just avoided.
    EXPECT_TRUE(eventually([&] { return fs::is_regular_file(fs::symlink_status(store)); }, 10000));
}

// A body file is a regular file of one datagram at most: a FIFO nobody writes, a directory
// or a longer file is refused at once, and the host goes on answering.
TEST(StaEvents, BodyFilesAreRegularAndBounded) {
    KeptMesh mesh(1, false);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    const fs::path dir = mesh.root("agent1") / "tmp";
    ASSERT_EQ(mkfifo((dir / "fifo.bin").c_str(), 0644), 0);
    fs::create_directory(dir / "dir.bin");
    // The two sizes sit on either side of the limit: 4097 bytes must be refused as a file, 4096
    // must get past that check and fail later for another reason.
    std::ofstream(dir / "long.bin", std::ios::binary) << std::string(4097, 'x');
    std::ofstream(dir / "edge.bin", std::ios::binary) << std::string(4096, 'x');
    for (const char *name : {"fifo.bin", "dir.bin", "long.bin"}) {
        const std::string path = (dir / name).string();
        // Both commands must give the same text, which includes the path as it was passed.
        const std::string refused = "error: cannot read " + path + " (a regular file of at most 4096 bytes)";
        EXPECT_EQ(mesh.ask("agent1", std::string("sta assoc ra0 ") + kSta + " " + path), refused);
        EXPECT_EQ(mesh.ask("agent1", std::string("sta beacon-report ") + kSta + " " + path), refused);
    }
    // One of exactly 4096 bytes is read (the datagram then has no room for it).
    EXPECT_EQ(mesh.ask("agent1", std::string("sta btm-response ") + kSta + " " + (dir / "edge.bin").string()),
              "error: events longer than one datagram");
    // A last question after all the refusals shows that none of them left the host stuck.
    EXPECT_NE(mesh.ask("agent1", "status").find("\"stations\""), std::string::npos);
}

TEST(StaEvents, BlockRefusesOnThatInterfaceOnlyUntilItsTimer) {
    KeptMesh mesh(1, false);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    const std::string body = body_file(mesh);
    // The 3 is the timer of the block. The checks up to the association on rax0 are made without
    // polling because they have to finish before it runs out.
    ASSERT_EQ(mesh.ask("agent1", std::string("block ra0 ") + kSta + " 3"), "ok");
    const Json st = parse_json(mesh.ask("agent1", "status"));
    // The whole object is compared, so an entry for rax0 or a second station under ra0 would fail
    // here.
    EXPECT_TRUE(json_object_equal(member(st.get(), "acl"), parse_json(std::string("{\"ra0\":[\"") + kSta + "\"]}").get()))
        << text_of(st.get());
    EXPECT_EQ(mesh.ask("agent1", std::string("sta assoc ra0 ") + kSta + " " + body),
              std::string("error: the ACL of ra0 refuses ") + kSta);
    // The same station with the same body is accepted on the other interface while ra0 still
    // refuses it.
    EXPECT_EQ(mesh.ask("agent1", std::string("sta assoc rax0 ") + kSta + " " + body), "ok");
    // When the timer runs out the station leaves the list but the key ra0 stays, so an empty array
    // is expected and not a missing entry.
    EXPECT_TRUE(eventually([&] { return holds(member(parse_json(mesh.ask("agent1", "status")).get(), "acl"), R"({"ra0":[]})"); },
                           15000))
        << mesh.ask("agent1", "status");
    EXPECT_EQ(mesh.ask("agent1", std::string("sta assoc ra0 ") + kSta + " " + body), "ok");
}

// Armed contexts relay a station's answers to the host's report senders.
TEST(StaEvents, BeaconReportAndBtmResponseAreRelayed) {
    KeptMesh mesh(1, false);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    const fs::path dir = mesh.root("agent1") / "tmp";
    // The second byte is the length, 5, of what follows it. With the two leading bytes that makes
    // 7, the last integer expected in the capture.
    const unsigned char report[] = {39, 5, 1, 0, 5, 0x11, 0x11};
    // The sixth to eleventh bytes are the address 02:11:22:33:44:55, which must come back as the
    // last address of the relayed report.
    const unsigned char response[] = {10, 8, 1, 0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0, 0, 0, 0};
    std::ofstream(dir / "bcn.bin", std::ios::binary).write(reinterpret_cast<const char *>(report), sizeof report);
    std::ofstream(dir / "btm.bin", std::ios::binary).write(reinterpret_cast<const char *>(response), sizeof response);
    // Arming comes before the station's answer, since an answer is relayed for an armed context.
    // The address given here returns as the first one in the capture.
    ASSERT_EQ(mesh.ask("agent1", std::string("report-arm beacon 02:5A:51:00:00:01 ") + kSta), "ok");
    ASSERT_EQ(mesh.ask("agent1", std::string("sta beacon-report ") + kSta + " " + (dir / "bcn.bin").string()), "ok");
    EXPECT_TRUE(eventually(
        [&] {
            // Comparing the complete array also proves that the answer was sent once: a second
            // capture would add an element.
            return mesh.ask("agent1", "captures ieee1905_send_beacon_report") ==
                   std::string("[{\"macs\":[\"02:5A:51:00:00:01\",\"") + kSta + "\"],\"ints\":[0,1,7]}]";
        },
        10000))
        << mesh.ask("agent1", "captures ieee1905_send_beacon_report");
    // The value 0x0100 returns as the integer 256 in the capture, after both addresses given here.
    ASSERT_EQ(mesh.ask("agent1", "report-arm btm 02:5A:51:00:00:01 02:5A:51:01:02:00 0x0100"), "ok");
    ASSERT_EQ(mesh.ask("agent1", std::string("sta btm-response ") + kSta + " " + (dir / "btm.bin").string()), "ok");
    EXPECT_TRUE(eventually(
        [&] {
            return mesh.ask("agent1", "captures ieee1905_send_btm_report") ==
                   std::string("[{\"macs\":[\"02:5A:51:00:00:01\",\"02:5A:51:01:02:00\",\"") + kSta +
                       "\",\"02:11:22:33:44:55\"],\"ints\":[0,256]}]";
        },
        10000))
        << mesh.ask("agent1", "captures ieee1905_send_btm_report");
}

TEST(StaEvents, ChannelRequests) {
    KeptMesh mesh(1, false);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    // An 80 MHz channel on 36 spans 36 to 48 and has its centre at 42, so class 128 lists 42,
    // while the 20 and 40 MHz classes 115 and 116 list the primary channel 36.
    EXPECT_EQ(mesh.ask("agent1", "chanpref 2 36 2"),
              "[{\"opclass\":115,\"channel\":36,\"preference\":14},{\"opclass\":116,\"channel\":36,\"preference\":14},"
              "{\"opclass\":128,\"channel\":42,\"preference\":14}]");
    // rax0 runs on channel 36 at 80 MHz.
    EXPECT_EQ(mesh.ask("agent1", "chanreport rax0"),
              "{\"ruid\":\"02:5A:51:01:02:00\",\"pairs\":[{\"opclass\":115,\"channel\":36},{\"opclass\":116,\"channel\":36},"
              "{\"opclass\":128,\"channel\":42}],\"tx_power\":23,\"set_channel\":36,\"set_bandwidth\":2,\"set_opclass\":128}");
    EXPECT_EQ(mesh.ask("controller", "chanreport rax0"), "error: no channel report");
}

}  // namespace

