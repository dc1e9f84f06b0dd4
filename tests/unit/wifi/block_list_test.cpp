// Client association control: each interface's ACL, the 16-station pool and the timer.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/dlist.h"
#include "support/manual_clock.h"
#include "wifi/block_list.h"
#include "wifi_events.h"
#include "wifi_test_util.h"
#include "zqmap/blanket.h"

using namespace wifi_test;
using Mac = zqwifi::Mac;

namespace {

// Station n gets the address 02:00:00:00:00:n with n in the last byte, so sta(17) ends in 0x11.
// The cast keeps only the low byte, so numbers are distinct within 0 to 255.
Mac sta(int n) { return {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(n)}; }

// A client association control request as the host hands it over.
struct Request {
    struct Node {
        dlist_node link;
        uint8_t mac[6];
    };
    ieee1905_client_assoc_ctrl_req_t rec{};
    std::vector<Node> nodes;
    // The list links point into nodes, so the vector gets its full size before the first append.
    // Growing it in the loop could move the nodes and leave earlier links dangling; copying a
    // Request would leave the copy's list on the original's nodes.
    Request(bool block, uint16_t validity, const std::vector<Mac> &stas) : nodes(stas.size()) {
        // 0 blocks and 1 unblocks, the reverse of what the bool suggests.
        rec.assoc_control = block ? 0 : 1;
        rec.validity_period = validity;
        dlist_init(&rec.sta_list);
        for (size_t i = 0; i < stas.size(); ++i) {
            std::memcpy(nodes[i].mac, stas[i].data(), 6);
            dlist_append(&rec.sta_list, &nodes[i].link);
        }
    }
};

// Each test sends requests through apply(), then compares three views of the result: the ACL last
// pushed to an interface, the global list's entry count and the pending timers. Time moves only
// through clock_, so expiry is exact.
class BlockList : public WifiTest {
protected:
    void SetUp() override {
        WifiTest::SetUp();
        zqwifi::events_reset();
        blanket_init();
    }
    // The block list is global and the tests expect exact counts, so it is emptied here before the
    // next test starts.
    void TearDown() override {
        blanket_block_reset();
        zqwifi::events_reset();
        WifiTest::TearDown();
    }
    // The request dies when apply() returns, so later checks see only what the call kept. The call
    // must return 0 even when a station is refused; refusals show only in the returned log.
    std::string apply(const char *ifname, bool block, uint16_t validity, const std::vector<Mac> &stas) {
        Request r(block, validity, stas);
        return captured([&] { EXPECT_EQ(blanket_block_unblock_sta(ifname, &r.rec), 0); });
    }
    // An interface that never had an ACL and one whose ACL was emptied both give an empty vector.
    // Using find() also keeps the lookup from adding an entry.
    static std::vector<Mac> acl(const char *ifname) {
        auto it = zqwifi::acls().find(ifname);
        return it == zqwifi::acls().end() ? std::vector<Mac>{} : it->second;
    }
    static size_t pending() { return zqhost::manual::pending().size(); }
    zqtest::ManualClock clock_;
};

TEST_F(BlockList, BlockPushesTheInterfacesStationsInSixByteSlots) {
    apply("ra0", true, 30, {sta(1), sta(2), sta(3)});
    EXPECT_EQ(acl("ra0"), (std::vector<Mac>{sta(1), sta(2), sta(3)}));
    const std::vector<uint8_t> image = zqwifi::acl_image("ra0");
    // The image has a fixed size: 192 bytes are 32 slots of 6. Three stations fill bytes 0 to 17
    // and the rest must be zero.
    ASSERT_EQ(image.size(), 192u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, std::memcmp(image.data() + 6 * i, sta(i + 1).data(), 6));
    for (size_t i = 18; i < image.size(); ++i) EXPECT_EQ(image[i], 0) << i;
    ASSERT_EQ(pending(), 1u);
    EXPECT_EQ(clock_.pending()[0].remaining_ms, 30000);
}

TEST_F(BlockList, BlockAgainKeepsOneEntryAndRestartsTheTimer) {
    apply("ra0", true, 30, {sta(1)});
    clock_.advance(10000);
    // 20 of the first 30 seconds are left here, yet the new validity of 5 wins: a repeated block
    // replaces the remaining time even when that shortens it.
    const std::string out = apply("ra0", true, 5, {sta(1)});
    EXPECT_TRUE(has_line(out, "blanket_block_list_add", "block sta[02:00:00:00:00:01] is existed")) << out;
    EXPECT_EQ(acl("ra0"), std::vector<Mac>{sta(1)});
    EXPECT_EQ(g_blanket_block_state.list.count, 1u);
    ASSERT_EQ(pending(), 1u);
    EXPECT_EQ(clock_.pending()[0].remaining_ms, 5000);
}

// Each interface refuses only the stations blocked on it; the timer empties every one.
TEST_F(BlockList, InterfacesKeepTheirOwnStations) {
    apply("ra0", true, 30, {sta(1)});
    apply("rax0", true, 30, {sta(2)});
    EXPECT_EQ(acl("ra0"), std::vector<Mac>{sta(1)});
    EXPECT_EQ(acl("rax0"), std::vector<Mac>{sta(2)});
    // One timer serves both interfaces, so a single expiry clears both.
    EXPECT_EQ(clock_.advance(30000), 1);
    EXPECT_TRUE(acl("ra0").empty());
    EXPECT_TRUE(acl("rax0").empty());
    EXPECT_EQ(g_blanket_block_state.list.count, 0u);
    EXPECT_EQ(pending(), 0u);
}

TEST_F(BlockList, UnblockOnOneOfTwoInterfaces) {
    apply("ra0", true, 30, {sta(1), sta(2)});
    apply("rax0", true, 30, {sta(1)});
    EXPECT_EQ(g_blanket_block_state.list.count, 2u);  // one entry per station

    apply("ra0", false, 0, {sta(1)});
    EXPECT_EQ(acl("ra0"), std::vector<Mac>{sta(2)});
    EXPECT_EQ(acl("rax0"), std::vector<Mac>{sta(1)});
    // Station 1 keeps its entry because rax0 still blocks it; an entry goes only with its last
    // interface.
    EXPECT_EQ(g_blanket_block_state.list.count, 2u);

    // Not blocked on ra0 any more: refused there, still blocked on rax0.
    std::string out = apply("ra0", false, 0, {sta(1)});
    EXPECT_TRUE(has_line(out, "blanket_block_list_del", "block sta[02:00:00:00:00:01] is not existed")) << out;
    EXPECT_EQ(acl("rax0"), std::vector<Mac>{sta(1)});

    apply("rax0", false, 0, {sta(1)});
    EXPECT_EQ(pending(), 1u);  // sta 2 is still blocked
    // Removing the last entry also cancels the timer, with no time having passed.
    apply("ra0", false, 0, {sta(2)});
    EXPECT_EQ(g_blanket_block_state.list.count, 0u);
    EXPECT_EQ(pending(), 0u);
    EXPECT_TRUE(acl("ra0").empty());
    EXPECT_TRUE(acl("rax0").empty());
}

TEST_F(BlockList, PoolServesSixteenStationsAtATime) {
    std::vector<Mac> sixteen;
    for (int i = 1; i <= 16; ++i) sixteen.push_back(sta(i));
    apply("ra0", true, 30, sixteen);
    apply("rax0", true, 30, sixteen);  // the same stations take no further entries
    EXPECT_EQ(acl("rax0").size(), 16u);

    std::string out = apply("ra0", true, 30, {sta(17)});
    EXPECT_TRUE(has_line(out, "blanket_block_list_add", "block sta pool is full")) << out;
    EXPECT_EQ(acl("ra0").size(), 16u);

    // Station 1 must leave both interfaces before its entry is free for station 17. Repeating the
    // swap would expose an entry that is not returned to the pool, since the list is full again
    // after each round.
    for (int round = 0; round < 3; ++round) {
        apply("ra0", false, 0, {sta(1)});
        apply("rax0", false, 0, {sta(1)});
        out = apply("ra0", true, 30, {sta(17)});
        EXPECT_FALSE(has_line(out, "blanket_block_list_add", "block sta pool is full")) << out;
        apply("ra0", false, 0, {sta(17)});
        apply("ra0", true, 30, {sta(1)});
        apply("rax0", true, 30, {sta(1)});
    }
    EXPECT_EQ(g_blanket_block_state.list.count, 16u);
}

TEST_F(BlockList, ValidityZeroEndsAtTheNextTimerRun) {
    // Validity 0 does not mean forever: the block takes effect, then ends on a timer due at once.
    apply("ra1", true, 0, {sta(4)});
    EXPECT_EQ(acl("ra1"), std::vector<Mac>{sta(4)});
    EXPECT_EQ(clock_.advance(0), 1);
    EXPECT_TRUE(acl("ra1").empty());
}

TEST_F(BlockList, TimerFiresAtTheValidity) {
    apply("ra0", true, 10, {sta(1)});
    EXPECT_EQ(clock_.advance(9999), 0);
    EXPECT_EQ(acl("ra0"), std::vector<Mac>{sta(1)});
    EXPECT_EQ(clock_.advance(1), 1);
    EXPECT_TRUE(acl("ra0").empty());
}

TEST_F(BlockList, AbsentArgumentsChangeNothing) {
    Request r(true, 5, {sta(1)});
    EXPECT_EQ(blanket_block_unblock_sta(nullptr, &r.rec), 0);
    EXPECT_EQ(blanket_block_unblock_sta("ra0", nullptr), 0);
    EXPECT_EQ(pending(), 0u);
    // Checks the map itself, because acl() could not tell an absent ACL from an empty one.
    EXPECT_TRUE(zqwifi::acls().empty());
}

}  // namespace
