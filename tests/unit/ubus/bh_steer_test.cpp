// Backhaul steering as event sequences on the manual clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "recording_reply.h"
#include "support/recording_runner.h"
#include "support/manual_clock.h"
#include "wifi/bh_steer.h"
#include "wifi_platform.h"
#include "zqmap/blanket.h"

namespace {

using zqhost::Mac;

const Mac kAl = {2, 0, 0, 0, 0, 1};
const Mac kBsta = {2, 0, 0, 0, 0, 0x20};
const Mac kOther = {2, 0, 0, 0, 0, 0x21};
const Mac kTarget = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
const Mac kElsewhere = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x60};

ieee1905_bh_steer_req_t *request(const Mac &bsta, const Mac &target, uint8_t opclass, uint8_t channel) {
    auto *r = static_cast<ieee1905_bh_steer_req_t *>(std::calloc(1, sizeof(ieee1905_bh_steer_req_t)));
    std::memcpy(r->bsta_mac, bsta.data(), 6);
    std::memcpy(r->trgt_bssid, target.data(), 6);
    r->opclass = opclass;
    r->channel = channel;
    r->result = 0xee;
    return r;
}

class BhSteer : public ::testing::Test {
protected:
    zqtest::ManualClock clock;
    zqtest::RecordingRunner runner;
    zqtest::ScopedRunner scoped{runner};

    void SetUp() override {
        blanket_init();
        auto *self = zqhost::dm::create_self(kAl, I5_ROLE_AGENT);
        zqhost::dm::add_interface(self, kBsta, "wlbh0", I5_MEDIA_TYPE_WIFI_AC, I5_BAND_5GL);
        zqhost::dm::add_interface(self, kOther, "wlbh1", I5_MEDIA_TYPE_WIFI_N24, I5_BAND_2G);
        associate(kElsewhere);
    }
    void TearDown() override {
        blanket_init();
        zq::set_bh_steer_timer_new(nullptr);
        zqwifi::reset();
    }
    // Where the bSTA is associated now, as the platform's BSSID query reports it.
    void associate(const Mac &bssid) {
        zqwifi::Description d;
        d.backhaul_sta = zqwifi::BackhaulSta{"wlbh0", "", true, bssid};
        zqwifi::set_device(d);
    }
    std::vector<zqhost::Capture> responses() {
        return zqhost::captures_of("ieee1905_send_bh_steering_repsonse");
    }
    // The response's result byte (ints are opclass, channel, result).
    static int64_t result_of(const zqhost::Capture &c) { return c.ints.at(2); }
    // "bh_sta_link" linkup, as a script reports it.
    bool linkup(const char *ifname) {
        std::string args = std::string(R"({"action":"linkup","ifname":")") + ifname + "\"}";
        return zqtest::call_handler(map_backhaul_sta_link, "bh_sta_link", args.c_str()).replied;
    }
};

}  // namespace

TEST(BhSteerOpClass, Tables) {
    struct Case {
        uint8_t band, opclass, channel;
        int want;
    };
    const Case cases[] = {
        {I5_BAND_2G, 81, 13, 0},   {I5_BAND_2G, 83, 13, -1},  {I5_BAND_5GL, 115, 52, -1},
        {I5_BAND_5GL, 128, 42, 0}, {I5_BAND_5GH, 128, 36, -1}, {I5_BAND_5GL, 81, 1, -1},
        {I5_BAND_2G | I5_BAND_5GL, 115, 36, -1}, {I5_BAND_2G | I5_BAND_5GL, 81, 6, 0},
        {I5_BAND_6G, 131, 5, -1},  {I5_BAND_5GH, 121, 144, 0}, {I5_BAND_2G, 99, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.band) << "/" << int(c.opclass) << "/" << int(c.channel));
        EXPECT_EQ(blanket_opclass_has_channel(c.band, c.opclass, c.channel), c.want);
    }
}

TEST_F(BhSteer, LinkupOnTheTargetAnswersOnce) {
    auto *req = request(kBsta, kTarget, 115, 36);
    ASSERT_EQ(blanket_send_assoc_req("wlbh0", req), 0);
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_FALSE(runner.calls[0].shell);
    EXPECT_EQ(runner.calls[0].argv,
              (std::vector<std::string>{"wl", "-i", "wlbh0", "bssid", "0A:1B:2C:3D:4E:5F"}));
    ASSERT_EQ(clock.pending().size(), 1u);
    EXPECT_EQ(clock.pending()[0].remaining_ms, 8000);

    clock.advance(3000);
    associate(kTarget);
    EXPECT_TRUE(linkup("wlbh0"));
    auto r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(result_of(r[0]), 0);
    EXPECT_EQ(r[0].macs[1], kBsta);
    EXPECT_EQ(blanket_bh_steer_state.state, BH_STEER_DONE);
    EXPECT_EQ(blanket_bh_steer_state.req, nullptr);

    // A further link-up and the expiry send nothing more; the expiry returns to idle.
    EXPECT_EQ(blanket_bh_steer_linkup_handle(kBsta.data(), "wlbh0"), -1);
    clock.advance(5000);
    EXPECT_EQ(responses().size(), 1u);
    EXPECT_EQ(blanket_bh_steer_state.state, BH_STEER_IDLE);
    EXPECT_EQ(blanket_bh_steer_state.timer, nullptr);
}

TEST_F(BhSteer, WrongBstaOrBssidKeepsWaitingUntilTimeout) {
    ASSERT_EQ(blanket_send_assoc_req("wlbh0", request(kBsta, kTarget, 115, 40)), 0);
    associate(kTarget);
    // Another bSTA came up on the target.
    EXPECT_EQ(blanket_bh_steer_linkup_handle(kOther.data(), "wlbh0"), -1);
    EXPECT_TRUE(linkup("wlbh1"));
    // The right bSTA on another BSS, or one whose BSSID cannot be read.
    associate(kElsewhere);
    EXPECT_TRUE(linkup("wlbh0"));
    zqwifi::set_failure("map_pltfrm_get_bssid");
    EXPECT_EQ(blanket_bh_steer_linkup_handle(kBsta.data(), "wlbh0"), -1);
    zqwifi::clear_failures();
    EXPECT_TRUE(responses().empty());
    EXPECT_EQ(blanket_bh_steer_state.state, BH_STEER_WAITING);

    clock.advance(7999);
    EXPECT_TRUE(responses().empty());
    clock.advance(1);
    auto r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(result_of(r[0]), 5);
    EXPECT_EQ(blanket_bh_steer_state.state, BH_STEER_IDLE);
    EXPECT_EQ(blanket_bh_steer_state.req, nullptr);
    // After the end nothing completes.
    associate(kTarget);
    EXPECT_EQ(blanket_bh_steer_linkup_handle(kBsta.data(), "wlbh0"), -1);
}

TEST_F(BhSteer, RefusedRequestsLeaveTheStateAlone) {
    ASSERT_EQ(blanket_send_assoc_req("wlbh0", request(kBsta, kTarget, 115, 36)), 0);
    const auto before = blanket_bh_steer_state;
    runner.calls.clear();

    struct Case {
        const char *name;
        Mac bsta;
        uint8_t opclass, channel;
    };
    const Case cases[] = {
        {"channel not in the op class", kBsta, 115, 52},
        {"2.4 GHz op class for a 5 GHz bSTA", kBsta, 81, 6},
        {"no interface of this device", {9, 9, 9, 9, 9, 9}, 115, 36},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *req = request(c.bsta, kTarget, c.opclass, c.channel);
        EXPECT_EQ(blanket_send_assoc_req("wlbh0", req), -1);
        EXPECT_EQ(req->result, 4);
        std::free(req);  // still the caller's
    }
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_TRUE(responses().empty());
    EXPECT_EQ(blanket_bh_steer_state.state, before.state);
    EXPECT_EQ(blanket_bh_steer_state.req, before.req);
    EXPECT_EQ(blanket_bh_steer_state.timer, before.timer);
    EXPECT_EQ(blanket_send_assoc_req("wlbh0", nullptr), -1);
}

TEST_F(BhSteer, ReplacingRequestGetsAFreshWait) {
    ASSERT_EQ(blanket_send_assoc_req("wlbh0", request(kBsta, kElsewhere, 115, 36)), 0);
    clock.advance(6000);
    ASSERT_EQ(blanket_send_assoc_req("wlbh0", request(kBsta, kTarget, 115, 44)), 0);
    ASSERT_EQ(clock.pending().size(), 1u);
    EXPECT_EQ(clock.pending()[0].remaining_ms, 8000);
    clock.advance(7999);
    EXPECT_TRUE(responses().empty());  // the first got none
    clock.advance(1);
    auto r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(result_of(r[0]), 5);
    EXPECT_EQ(r[0].macs[2], kTarget);
}

TEST_F(BhSteer, TimerFailureAnswersAtOnce) {
    zq::set_bh_steer_timer_new([](int, i5_timer_cb, void *) -> i5_timer_t * { return nullptr; });
    ASSERT_EQ(blanket_send_assoc_req("wlbh0", request(kBsta, kTarget, 115, 36)), 0);
    auto r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(result_of(r[0]), 5);
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(blanket_bh_steer_state.state, BH_STEER_IDLE);
    EXPECT_EQ(blanket_bh_steer_state.req, nullptr);
}

TEST_F(BhSteer, BlanketInitClearsAWaitingSteering) {
    ASSERT_EQ(blanket_send_assoc_req("wlbh0", request(kBsta, kTarget, 115, 36)), 0);
    blanket_init();
    EXPECT_EQ(blanket_bh_steer_state.state, BH_STEER_IDLE);
    EXPECT_EQ(blanket_bh_steer_state.req, nullptr);
    EXPECT_EQ(blanket_bh_steer_state.timer, nullptr);
    EXPECT_TRUE(clock.pending().empty());
    clock.advance(9000);
    EXPECT_TRUE(responses().empty());
}
