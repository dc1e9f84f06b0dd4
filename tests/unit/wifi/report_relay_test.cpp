// Beacon reports and BTM responses: the station checks, the 6-second windows on the
// manual clock, and the element checks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "support/manual_clock.h"
#include "wifi/report_relay.h"
#include "wifi_test_util.h"
#include "zqmap/map_sta.h"

using namespace wifi_test;
using Bytes = std::vector<uint8_t>;

namespace {

using Mac = std::array<uint8_t, 6>;
const Mac kAl = {0x02, 0x5a, 0x51, 0x00, 0x00, 0x01};
const Mac kSrc = {0x02, 0x5a, 0x51, 0x00, 0x01, 0x00};
const Mac kSta = {0xaa, 0xbb, 0xcc, 0x00, 0x00, 0x01};
// Differs from kSta in the last octet alone, so a station check that compared fewer than six
// octets would let it through.
const Mac kOther = {0xaa, 0xbb, 0xcc, 0x00, 0x00, 0x02};

// A Measurement Report element: token, mode, type, then body bytes.
Bytes mr(uint8_t mode, size_t extra) {
    // The length octet counts token, mode, type and body, but not the id or itself. mr(0, 4)
    // therefore declares 7 and is 9 bytes long, and extra must stay at 252 or below to fit the
    // octet.
    const uint8_t head[] = {39, static_cast<uint8_t>(3 + extra), 1, mode, 5};
    Bytes e(sizeof head + extra, 0x11);
    for (size_t i = 0; i < sizeof head; ++i) e[i] = head[i];
    return e;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Builds a response of exactly len bytes: category, action, token and status in bytes 0 to 3, a
// zero, then the target address in bytes 5 to 10. A larger len is padded with zeros and a smaller
// one cuts the head, so the length can be varied apart from the contents.
Bytes btm(uint8_t status, size_t len) {
    const uint8_t head[] = {10, 8, 7, status, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    Bytes b(len, 0);
    for (size_t i = 0; i < len && i < sizeof head; ++i) b[i] = head[i];
    return b;
}

class ReportRelay : public testing::Test {
protected:
    // The contexts and request times live in the global g_map_info, so it is cleared here or one
    // test's arming would reach into the next.
    void SetUp() override {
        g_map_info = map_config_t{};
        MapTraceSet(MAP_TRACE_STA, 1);
    }
    void TearDown() override {
        g_map_info = map_config_t{};
        MapTraceSet(MAP_TRACE_MODULE_NUM, 0);
    }
    static void arm_beacon() { map_report_ctx_arm(map_report_kind::beacon, kAl.data(), nullptr, 0, kSta.data()); }
    // With a null sta the response of any station is relayed; with an address, only that
    // station's.
    static void arm_btm(const uint8_t *sta) {
        map_report_ctx_arm(map_report_kind::btm, kAl.data(), kSrc.data(), 0x1234, sta);
    }
    static std::string beacon(const Mac &from, const Bytes &b, int *rc = nullptr) {
        return captured([&] {
            static const uint8_t none = 0;
            const uint8_t *p = b.empty() ? &none : b.data();
            int r = map_wlanif_beacon_report_handle(from.data(), p, static_cast<uint32_t>(b.size()));
            if (rc) *rc = r;
        });
    }
    static std::string btm_rsp(const Mac &from, const Bytes &b) {
        return captured([&] { map_wlanif_btm_response_handle(from.data(), b.data(), static_cast<uint32_t>(b.size())); });
    }
    // Counts are running totals within a test, so an unchanged number after a call shows that the
    // call relayed nothing.
    static size_t sent(const char *what) { return zqhost::captures_of(what).size(); }
    // As a fixture member it is constructed before SetUp and the test body, so the arming already
    // takes its stamps from the manual clock.
    zqtest::ManualClock clock_;
};

TEST_F(ReportRelay, BeaconWindowInWholeSeconds) {
    arm_beacon();
    const Bytes rep = mr(0, 4);
    std::string out = beacon(kOther, rep);
    EXPECT_TRUE(has_line(out, "map_wlanif_beacon_report_handle",
                         "beacon report target mac error. target[AABBCC000001] rev[AABBCC000002]")) << out;
    // 5999 ms is still 5 whole seconds and the report is relayed; one millisecond more makes the
    // difference 6 and it is refused.
    clock_.advance(5999);
    beacon(kSta, rep);
    // The single relay is the one from kSta: the report from kOther was not sent on, and refusing
    // it left the context armed.
    EXPECT_EQ(sent("ieee1905_send_beacon_report"), 1u);
    clock_.advance(1);
    out = beacon(kSta, rep);
    EXPECT_TRUE(has_line(out, "map_wlanif_beacon_report_handle", "rcv beacon report too late. delta_time[6]")) << out;
    EXPECT_EQ(sent("ieee1905_send_beacon_report"), 1u);
}

// The window runs on the module's monotonic stamp: wall-clock jumps neither open nor close it.
TEST_F(ReportRelay, WallClockJumpsAreIgnored) {
    arm_beacon();
    arm_btm(kSta.data());
    const long wall = g_map_info.bcn_req_time.sec;
    // Measured on the wall clock, both requests would now be an hour old and their answers too
    // late.
    zqhost::manual::set_wall(wall + 3600, 0);
    beacon(kSta, mr(0, 4));
    btm_rsp(kSta, btm(0, 17));
    zqhost::manual::set_wall(wall - 3600, 0);
    beacon(kSta, mr(0, 4));
    EXPECT_EQ(sent("ieee1905_send_beacon_report"), 2u);
    EXPECT_EQ(sent("ieee1905_send_btm_report"), 1u);
    clock_.advance(6000);
    // The wall clock is put back to the second of the arming, where a wall-clock difference would
    // be 0. The refusal with delta_time[6] can only come from the 6000 ms on the monotonic side.
    zqhost::manual::set_wall(wall, 0);
    EXPECT_TRUE(has_line(btm_rsp(kSta, btm(0, 17)), "map_wlanif_btm_response_handle",
                         "rcv BTM response too late. delta_time[6]"));
    EXPECT_EQ(g_map_info.btm_req_time.sec, wall);  // the host still reads wall time
}

// Contexts filled in field by field (no arming helper) run on the wall clock, as before.
TEST_F(ReportRelay, FieldArmedContextUsesTheWallClock) {
    long sec = 0, usec = 0;
    zqhost::wall_time(&sec, &usec);
    std::memcpy(g_map_info.map_bcn_report_ctx.sta_mac, kSta.data(), 6);
    // Five seconds back is inside the window and six, set below, is the first value outside it,
    // the same limit as for an armed context.
    g_map_info.bcn_req_time = {sec - 5, 0};
    beacon(kSta, mr(0, 4));
    EXPECT_EQ(sent("ieee1905_send_beacon_report"), 1u);
    g_map_info.bcn_req_time = {sec - 6, 0};
    EXPECT_TRUE(has_line(beacon(kSta, mr(0, 4)), "map_wlanif_beacon_report_handle",
                         "rcv beacon report too late. delta_time[6]"));
    // Before any request: too late.
    g_map_info.btm_req_time = {};
    btm_rsp(kOther, btm(0, 17));
    EXPECT_EQ(sent("ieee1905_send_btm_report"), 0u);
}

TEST_F(ReportRelay, BeaconElements) {
    arm_beacon();
    int rc = 0;
    // Three reports, then an element of another id.
    const Bytes three = cat({mr(0, 4), mr(0, 0), mr(0, 10), Bytes{221, 2, 0, 0}});
    std::string out = beacon(kSta, three, &rc);
    auto c = zqhost::captures_of("ieee1905_send_beacon_report");
    ASSERT_EQ(c.size(), 1u);
    // The values are response, element count and total length. The three elements take 9, 5 and 15
    // bytes, and the element with id 221 ends the run without being counted or copied.
    EXPECT_EQ(c[0].ints, (std::vector<int64_t>{0, 3, 9 + 5 + 15}));
    EXPECT_EQ(c[0].data, Bytes(three.begin(), three.begin() + 29));
    EXPECT_EQ(c[0].macs, (std::vector<zqhost::Mac>{kAl, kSta}));
    EXPECT_TRUE(has_line(out, "map_wlanif_beacon_report_handle",
                         "neighbor_al_mac[025A51000001] sta_mac[AABBCC000001] response[0x00] report_element_count[3] "
                         "report_element_len[29]")) << out;

    // Incapable: relayed without measurements.
    out = beacon(kSta, mr(0x02, 4));
    c = zqhost::captures_of("ieee1905_send_beacon_report");
    ASSERT_EQ(c.size(), 2u);
    // Mode 0x02 turns the response into 0x40 with count and length 0, although the element itself
    // is complete.
    EXPECT_EQ(c[1].ints, (std::vector<int64_t>{0x40, 0, 0}));
    EXPECT_TRUE(has_line(out, "map_wlanif_beacon_report_handle", "beacon report NULL[AABBCC000001]")) << out;

    // A final report cut short is not handed over.
    const Bytes cut = cat({mr(0, 2), Bytes{39, 9, 1, 0}});
    // The last element declares 9 octets but only 2 follow, so the count stops at the first
    // element and its 7 bytes.
    beacon(kSta, cut);
    c = zqhost::captures_of("ieee1905_send_beacon_report");
    EXPECT_EQ(c.back().ints, (std::vector<int64_t>{0, 1, 7}));
}

TEST_F(ReportRelay, BeaconRefusals) {
    arm_beacon();
    // The first two bodies lack a length octet and log 0. Then come a length too small for token,
    // mode and type, a length of 5 with only 2 octets behind it, and a sound length under the
    // wrong id.
    const struct {
        Bytes body;
        const char *line;
    } cases[] = {
        {{}, "length error mr_tagLen[0]"},
        {{39}, "length error mr_tagLen[0]"},  // no length octet to show
        {{39, 1, 7}, "length error mr_tagLen[1]"},
        {{39, 5, 1, 0}, "length error mr_tagLen[5]"},
        {{38, 3, 1, 0, 5}, "tagNum error mr_tagNum[38]"},
    };
    // All cases share one arming: the clock stands still and the sender is the armed station, so
    // each refusal comes from the body.
    for (const auto &c : cases) {
        int rc = 0;
        const std::string out = beacon(kSta, c.body, &rc);
        EXPECT_TRUE(has_line(out, "map_wlanif_beacon_report_handle", c.line)) << c.line << "\n" << out;
        EXPECT_EQ(rc, -1);
    }
    EXPECT_EQ(map_wlanif_beacon_report_handle(nullptr, cases[4].body.data(), 5), -1);
    EXPECT_EQ(map_wlanif_beacon_report_handle(kSta.data(), nullptr, 5), -1);
    EXPECT_EQ(sent("ieee1905_send_beacon_report"), 0u);
}

TEST_F(ReportRelay, BtmResponses) {
    arm_btm(nullptr);
    std::string out = btm_rsp(kSta, btm(0, 17));
    auto c = zqhost::captures_of("ieee1905_send_btm_report");
    ASSERT_EQ(c.size(), 1u);
    const Mac target = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // The order is neighbour, source BSSID, answering station, steer target. The context was armed
    // without a station, so the third address comes from the response's sender.
    EXPECT_EQ(c[0].macs, (std::vector<zqhost::Mac>{kAl, kSrc, kSta, target}));
    EXPECT_EQ(c[0].ints, (std::vector<int64_t>{0, 0x1234}));
    EXPECT_TRUE(has_line(out, "map_wlanif_btm_response_handle",
                         "neighbor_al_mac[025A51000001] source_bssid[025A51000100] sta_mac[AABBCC000001] "
                         "trgt_bssid[021122334455] status[0] request_flags[1234]")) << out;

    // An accept without a target must not carry the previous response's.
    out = btm_rsp(kSta, btm(0, 16));
    EXPECT_TRUE(has_line(out, "map_wlanif_btm_response_handle",
                         "BTM response Accept, but not include steer target bssid.")) << out;
    c = zqhost::captures_of("ieee1905_send_btm_report");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].macs[3], Mac{});

    // This response puts a target into play again, so that one left over would show up in the
    // status 6 response that follows.
    btm_rsp(kSta, btm(0, 17));
    btm_rsp(kSta, btm(6, 17));
    c = zqhost::captures_of("ieee1905_send_btm_report");
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[3].macs[3], Mac{});
    EXPECT_EQ(c[3].ints[0], 6);

    out = btm_rsp(kSta, Bytes{10, 7, 1, 0});
    EXPECT_TRUE(has_line(out, "map_wlanif_btm_response_handle", "not BTM response frame. category[10] action[7]"));
    // Three bytes end before the status octet at index 3, so the frame is dropped and the total
    // stays at 4.
    btm_rsp(kSta, Bytes{10, 8, 1});
    EXPECT_EQ(sent("ieee1905_send_btm_report"), 4u);
    EXPECT_EQ(map_wlanif_btm_response_handle(kSta.data(), nullptr, 17), -1);
}

// Armed for a steered station, the relay answers for that station only.
TEST_F(ReportRelay, BtmResponseOfTheSteeredStationOnly) {
    arm_btm(kSta.data());
    std::string out = btm_rsp(kOther, btm(0, 17));
    EXPECT_EQ(sent("ieee1905_send_btm_report"), 0u);
    // A refused response must not leave its sender in the context.
    EXPECT_EQ(0, std::memcmp(g_map_info.map_btm_report_ctx.sta_mac, Mac{}.data(), 6));
    btm_rsp(kSta, btm(0, 17));
    EXPECT_EQ(sent("ieee1905_send_btm_report"), 1u);
    // Re-armed field by field: any station again.
    zqhost::wall_time(&g_map_info.btm_req_time.sec, &g_map_info.btm_req_time.usec);
    // The clock has not moved since the arming, so the extra microsecond makes this request time
    // differ from the one stored then. That marks the context as filled in by hand and lifts the
    // limit to kSta.
    g_map_info.btm_req_time.usec += 1;
    btm_rsp(kOther, btm(0, 17));
    EXPECT_EQ(sent("ieee1905_send_btm_report"), 2u);
}

}  // namespace
