/*
 * Exercises the host's own versions of the ieee1905 and i5 calls from the caller's side, through
 * what they return and what they record. A call under test leaves a capture holding its integers,
 * addresses, payload and message id, and the test looks it up by function name. Sizes of those
 * lookups are asserted exactly, so each test depends on starting with an empty record. Init has a
 * record of its own, and needs an own device to be created first. A forced result or a link
 * callback can replace the return value of a call.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "support/manual_clock.h"

namespace {

// Layout is pinned at compile time: an address at 6, another at 12, then the fields at 18, 19 and
// 20 with no padding between them. A reordered or widened field stops the build instead of
// shifting what the other side reads.
static_assert(offsetof(ieee1905_bh_steer_req_t, bsta_mac) == 6);
static_assert(offsetof(ieee1905_bh_steer_req_t, trgt_bssid) == 12);
static_assert(offsetof(ieee1905_bh_steer_req_t, opclass) == 18);
static_assert(offsetof(ieee1905_bh_steer_req_t, channel) == 19);
static_assert(offsetof(ieee1905_bh_steer_req_t, result) == 20);
static_assert(offsetof(ieee1905_client_assoc_ctrl_req_t, assoc_control) == 6);
static_assert(offsetof(ieee1905_client_assoc_ctrl_req_t, validity_period) == 8);
// Checked only where pointers take four bytes. With eight-byte pointers the first operand is true
// and the assertion passes whatever the offset is.
static_assert(sizeof(void *) != 4 || offsetof(ieee1905_client_assoc_ctrl_req_t, sta_list) == 12);

using zqhost::Mac;

class HostTest : public ::testing::Test {
protected:
    zqtest::ManualClock clock;
};

TEST_F(HostTest, InitNeedsOwnDeviceAndCopiesWhatItIsGiven) {
    ieee1905_config_t block{};
    block.al_mac[0] = 0x02;
    block.arg = 7;
    EXPECT_EQ(ieee1905_init(0, nullptr, nullptr, &block), -1);  // no own device yet
    zqhost::dm::create_self(Mac{2, 0, 0, 0, 0, 1}, I5_ROLE_CONTROLLER);
    // The device exists by now, so the missing config block alone causes this -1.
    EXPECT_EQ(ieee1905_init(0, nullptr, nullptr, nullptr), -1);

    // On the heap so that it can be freed before the record is read; a record that kept only the
    // pointer would then read freed memory.
    auto *ids = static_cast<uint32_t *>(std::malloc(3 * sizeof(uint32_t)));
    ids[0] = 0;
    ids[1] = 5;
    ids[2] = 40;  // out of the host's range: kept, not applied
    // Three ids, all to be set to level 4.
    ieee1905_msglevel_t list{3, ids, 4};
    char a0[] = "zqmap-host", a1[] = "-v";
    char *argv[] = {a0, a1};
    ASSERT_EQ(ieee1905_init(2, argv, &list, &block), 0);
    std::free(ids);  // as the caller does right after
    // A record that still pointed at the caller's block would now show 0xAA where 0x02 and 7 are
    // expected.
    std::memset(&block, 0xAA, sizeof block);

    const auto &rec = zqhost::init_record();
    EXPECT_TRUE(rec.called);
    EXPECT_EQ(rec.argv, (std::vector<std::string>{"zqmap-host", "-v"}));
    EXPECT_EQ(rec.block.al_mac[0], 0x02);
    EXPECT_EQ(rec.block.arg, 7u);
    EXPECT_EQ(rec.count, 3);
    EXPECT_EQ(rec.module_ids, (std::vector<uint32_t>{0, 5, 40}));
    EXPECT_EQ(rec.level, 4u);
    EXPECT_EQ(i5TraceGet(0), 4);
    EXPECT_EQ(i5TraceGet(5), 4);
    // Module 1 was not in the list, so it stays at 0 while 0 and 5 move to 4.
    EXPECT_EQ(i5TraceGet(1), 0);
    EXPECT_EQ(ieee1905_get_i5_config()->running, 1u);
}

TEST_F(HostTest, InitClampsTheIdCount) {
    zqhost::dm::create_self(Mac{2, 0, 0, 0, 0, 1}, I5_ROLE_AGENT);
    uint32_t ids[IEEE1905_MSGLEVEL_MAX] = {};
    // The count claims 200 ids, but the array has IEEE1905_MSGLEVEL_MAX of them. The recorded size
    // must be that maximum, or the copy would run past the array.
    ieee1905_msglevel_t list{200, ids, 1};
    ieee1905_config_t block{};
    ASSERT_EQ(ieee1905_init(0, nullptr, &list, &block), 0);
    EXPECT_EQ(zqhost::init_record().module_ids.size(), size_t{IEEE1905_MSGLEVEL_MAX});
}

TEST_F(HostTest, TraceLevels) {
    i5TraceSet(21, 3, 0, 0);
    i5TraceSet(22, 3, 0, 0);
    i5TraceSet(-1, 3, 0, 0);
    // 21 is the last module number that is kept. Setting 22 or -1 changes nothing, and reading
    // them gives -1, which cannot be confused with level 0.
    EXPECT_EQ(i5TraceGet(21), 3);
    EXPECT_EQ(i5TraceGet(22), -1);
    EXPECT_EQ(i5TraceGet(-1), -1);
}

TEST_F(HostTest, SendersRecordCopiesAndTakeMessageIds) {
    uint8_t payload[4] = {0x80, 1, 2, 3};
    i5_vendor_msg_t msg{};
    // The address contains zero bytes, so it is copied by length; a string copy would stop after
    // the first byte.
    std::memcpy(msg.peer_al_mac, "\x02\x00\x00\x00\x00\x09", 6);
    msg.data = payload;
    msg.len = sizeof payload;
    EXPECT_EQ(ieee1905_send_vendor_specific_msg(&msg), 0);
    payload[1] = 0xFF;  // the capture is a copy
    // Read straight after the first send, because later sends move this counter on.
    const uint16_t mid = ieee1905_get_i5_config()->last_message_identifier;
    EXPECT_EQ(ieee1905_send_pre_cfg_vendor_specific_msg(&msg, nullptr), 0);
    EXPECT_EQ(ieee1905_send_pre_cfg_vendor_specific_msg(&msg, "eth1"), 0);
    uint8_t file[5] = {3, 9, 8, 7, 6};
    // The first byte goes in as a number and the other four as payload, so the capture has 3 in
    // ints[1] and 9, 8, 7, 6 in data.
    i5MessageHigherLayerDataMessageSend(nullptr, msg.peer_al_mac, static_cast<int8_t>(file[0]), file + 1, 4);

    auto v = zqhost::captures_of("ieee1905_send_vendor_specific_msg");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].data, (std::vector<uint8_t>{0x80, 1, 2, 3}));
    EXPECT_EQ(v[0].macs[0], (Mac{2, 0, 0, 0, 0, 9}));
    EXPECT_EQ(v[0].mid, mid);
    auto p = zqhost::captures_of("ieee1905_send_pre_cfg_vendor_specific_msg");
    ASSERT_EQ(p.size(), 2u);
    // A null interface name is recorded as absent, not as an empty name.
    EXPECT_FALSE(p[0].has_ifname);
    EXPECT_TRUE(p[1].has_ifname);
    EXPECT_EQ(p[1].ifname, "eth1");
    auto h = zqhost::captures_of("i5MessageHigherLayerDataMessageSend");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].ints[1], 3);
    EXPECT_EQ(h[0].data, (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(h[0].mid, ieee1905_get_i5_config()->last_message_identifier);

    // The forced result holds for this function name until the results are cleared.
    zqhost::set_result("ieee1905_send_vendor_specific_msg", -1);
    EXPECT_EQ(ieee1905_send_vendor_specific_msg(&msg), -1);
    zqhost::clear_results();
    // A null message is accepted, and the 0 also shows that the forced -1 is gone.
    EXPECT_EQ(ieee1905_send_vendor_specific_msg(nullptr), 0);
}

TEST_F(HostTest, SteeringCompletedCopiesListEntries) {
    // The list links nodes, not whole entries, so the address has to follow the node directly for
    // the callee to find it.
    struct Sta {
        dlist_node link;
        uint8_t mac[6];
    } sta{};
    map_steer_req_t req{};
    req.request_flags = 0x19;
    req.sta_list.count = 1;
    // The list is circular: the head points to the one entry and the entry points back to the
    // head, which is where a walk ends.
    req.sta_list.list.next = req.sta_list.list.prev = &sta.link;
    sta.link.next = sta.link.prev = &req.sta_list.list;
    std::memcpy(sta.mac, "\x0a\x0b\x0c\x0d\x0e\x0f", 6);
    // An empty list is a head that points to itself, not one with null links.
    req.target_list.list.next = req.target_list.list.prev = &req.target_list.list;
    ieee1905_send_steering_completed_message(&req);
    auto c = zqhost::captures_of("ieee1905_send_steering_completed_message");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].ints[0], 0x19);
    EXPECT_EQ(c[0].data, (std::vector<uint8_t>{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}));
}

TEST_F(HostTest, NoticesAndLink) {
    int seen = 0;
    // The comma expression counts the call and then yields 5, which the sender must hand back as
    // its own result.
    zqhost::set_link([&](const zqhost::Capture &) { return ++seen, 5; });
    uint8_t body[3] = {1, 2, 3};
    const uint8_t bssid[6] = {2, 0, 0, 0, 2, 1}, sta[6] = {2, 0, 0, 0, 9, 9};
    EXPECT_EQ(ieee1905_sta_assoc_disassoc(bssid, sta, 1, 0, 1, body, 3, 0), 5);
    zqhost::set_link(nullptr);
    // With the link removed, these two calls are still captured but leave the counter at 1.
    ieee1905_set_message_start(0);
    i5InterfaceSnifferSet("eth0.2", sta);
    EXPECT_EQ(seen, 1);
    auto s = zqhost::captures_of("ieee1905_sta_assoc_disassoc");
    ASSERT_EQ(s.size(), 1u);
    // Only the integer arguments land here, in call order: 1, 0, 1, the body length 3, and 0.
    EXPECT_EQ(s[0].ints, (std::vector<int64_t>{1, 0, 1, 3, 0}));
    EXPECT_EQ(s[0].data.size(), 3u);
    EXPECT_EQ(zqhost::captures_of("ieee1905_set_message_start")[0].ints[0], 0);
    EXPECT_EQ(zqhost::captures_of("i5InterfaceSnifferSet")[0].ifname, "eth0.2");
}

}  // namespace
