// "clisend": beacon metrics requests, BSS transition requests and kick-outs, with the
// association cache holding a BTM-capable station, a station without the bit, or none.
#include <cstdlib>

#include "rest_env.h"
#include "wifi/asso_req.h"
#include "wifi_platform.h"
#include "zqmap/map_ubus.h"

namespace zqtest {
namespace {

using devrec::mac;
namespace dm = zqhost::dm;

// Rows that expect silence pair this empty list with a false replied flag, since the handler then
// sends no message at all.
const Ops kNoReply = {};
const Ops kOk = {"int32 re=0"};

// An association request body whose Extended Capabilities carry the BSS Transition bit or not.
void cache(const zqhost::Mac &sta, bool btm) {
    // Two elements with no fixed fields before them: id 0 with the two-byte SSID "ab", then id 127
    // with three bytes. BSS Transition is bit 19 of the Extended Capabilities, and 19 = 2 * 8 + 3,
    // so it sits in the third byte under mask 0x08.
    const uint8_t body[] = {0, 2, 'a', 'b', 127, 3, 0, 0, static_cast<uint8_t>(btm ? 0x08 : 0)};
    // The frame goes over in a malloc block, and this helper does not free it after the call.
    auto *frame = static_cast<uint8_t *>(std::malloc(sizeof body));
    std::memcpy(frame, body, sizeof body);
    map_asso_req_new(frame, sizeof body, sta.data(), mac(2, 1).data());
}

std::string hex(const uint8_t *p, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    // The braces append two characters per byte, high nibble first, so 0x19 becomes "19".
    for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
}

// A 16-bit field of a host-ordered record, as its bytes read in memory.
std::string hex_host16(uint16_t v) { return hex(reinterpret_cast<const uint8_t *>(&v), 2); }

// Builds the interface layouts the handler must tell apart: radio 1 with fronthaul rax0 and
// backhaul rax1, radio 0 with backhaul ra1 alone, and eth0 with no radio. Tests send JSON through
// cli(), then read what reached the wifi platform, the 1905 host and the report contexts in
// g_map_info.
class Clisend : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        map_radio_t &r = g_map_info.radio[1];
        std::snprintf(r.name, sizeof r.name, "wifi1");
        std::snprintf(r.band, sizeof r.band, "5g");
        std::snprintf(r.vap_name[r.vap_num++], 16, "rax0");
        itf("rax0", &r, "fBSS");
        itf("rax1", &r, "bBSS");
        itf("eth0", nullptr, "");
        map_radio_t &r0 = g_map_info.radio[0];  // a radio without a fronthaul BSS
        std::snprintf(r0.name, sizeof r0.name, "wifi0");
        std::snprintf(r0.band, sizeof r0.band, "2.4g");
        itf("ra1", &r0, "bBSS");
        // The own device also has to list rax0: its MAC here, 02:00:00:00:02:00, is what a BTM
        // request carries as source BSSID.
        i5_dm_device_t *self = dm::create_self(mac(0, 1), I5_ROLE_AGENT);
        dm::add_interface(self, mac(2, 0), "rax0", I5_MEDIA_TYPE_WIFI_AC, I5_BAND_5GL);
        // Cleared last, so that tests comparing the whole call list see just what the handler did.
        zqwifi::clear_calls();
        // The association list lives outside the fixture, and a station left in it could change
        // which way a later steering request goes. It is therefore emptied both before and after a
        // test.
        map_asso_req_list_free();
    }
    void TearDown() override {
        map_asso_req_list_free();
        RestTest::TearDown();
    }
    // Appends to the global table without a bounds check. The radio pointer is stored as given,
    // and null makes an interface that belongs to no radio.
    void itf(const char *name, map_radio_t *radio, const char *map_type) {
        map_interface_t &i = g_map_info.itf[g_map_info.itf_num++];
        std::snprintf(i.name, sizeof i.name, "%s", name);
        std::snprintf(i.map_type, sizeof i.map_type, "%s", map_type);
        i.parent = radio;
        i.enable = 1;
    }
    // The default ifname is the backhaul rax1, so a passing test also proves the step from the
    // named interface to its radio's fronthaul. A null nei leaves the neimac field out altogether.
    // Values are pasted in unescaped and must not contain quotes or backslashes.
    Outcome cli(const char *action, const char *sta, const char *nei = nullptr, const char *ifname = "rax1") {
        std::string args = std::string(R"({"action":")") + action + R"(","ifname":")" + ifname +
                           R"(","index":3,"stamac":")" + sta + "\"";
        if (nei) args += std::string(R"(,"neimac":")") + nei + "\"";
        args += "}";
        return call_handler(map_send_frame2client, "clisend", args.c_str());
    }
    // Returns copies in call order, which stay valid after clear_calls().
    static std::vector<zqwifi::Call> platform(const std::string &name) {
        std::vector<zqwifi::Call> out;
        for (const auto &c : zqwifi::calls())
            if (c.name == name) out.push_back(c);
        return out;
    }
    // Comparing this full list also catches a platform call that was not expected, which filtering
    // by name would miss.
    static std::vector<std::string> platform_names() {
        std::vector<std::string> out;
        for (const auto &c : zqwifi::calls()) out.push_back(c.name);
        return out;
    }
};

TEST_F(Clisend, BeaconMetricsRequest) {
    EXPECT_EQ(cli("bcnmetric", "02:00:00:00:05:01", "02:00:00:00:00:09").reply, kOk);
    auto req = platform("map_pltfrm_send_rrm_beacon_req");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].args[0], "rax0");  // the radio's fronthaul, whatever interface was named
    // Receiver, station, class 115, channel 255, wildcard BSSID, detail 2, no SSID, one
    // report of 4 bytes.
    const std::string head = "020000000009" "020000000501" "73" "ff" "ffffffffffff" "02" "00" + std::string(66, '0') +
                             "01" "04" "000000";
    // The string of 66 zeros stands for 33 bytes, which makes the head 60 bytes or 120 hex digits.
    // Whatever follows it in the record is not compared.
    EXPECT_EQ(req[0].args[1].substr(0, head.size()), head);
    const auto &ctx = g_map_info.map_bcn_report_ctx;
    EXPECT_EQ(hex(ctx.neighbor_al_mac, 6), "020000000009");
    EXPECT_EQ(hex(ctx.sta_mac, 6), "020000000501");
    // Only that a time was stored is checked, not which one.
    EXPECT_NE(g_map_info.bcn_req_time.sec, 0);
}

TEST_F(Clisend, SteeringByCapability) {
    cache(mac(5, 1), true);
    cache(mac(5, 2), false);
    struct Row {
        const char *name;
        const char *sta;
        const char *platform_call;
    };
    // A station missing from the cache is treated like a capable one. Only a cached request that
    // lacks the bit turns the mandate into a kick-out.
    const Row rows[] = {
        {"BTM-capable station", "02:00:00:00:05:01", "map_pltfrm_send_btm_req"},
        {"station without the bit", "02:00:00:00:05:02", "map_pltfrm_kickout_sta"},
        {"station not cached", "02:00:00:00:05:03", "map_pltfrm_send_btm_req"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Calls pile up across rows; without this the second row would see two names.
        zqwifi::clear_calls();
        EXPECT_EQ(cli("btm_mandate", r.sta, "02:00:00:00:00:09").reply, kOk);
        EXPECT_EQ(platform_names(), (std::vector<std::string>{r.platform_call}));
        // The context is filled on the kick-out path too, so these checks hold for all three rows.
        const auto &ctx = g_map_info.map_btm_report_ctx;
        EXPECT_EQ(hex(ctx.neighbor_al_mac, 6), "020000000009");
        // This is the MAC of the own rax0, not the BSSID 02:00:00:00:02:01 that cache() stored
        // with the station.
        EXPECT_EQ(hex(ctx.source_bssid, 6), "020000000200");
        EXPECT_EQ(ctx.request_flags, 0x19);
    }
    // Station, source BSSID, flags 0x19, wildcard target, class and channel 0.
    zqwifi::clear_calls();
    cli("btm_mandate", "02:00:00:00:05:01", "02:00:00:00:00:09");
    auto btm = platform("map_pltfrm_send_btm_req");
    ASSERT_EQ(btm.size(), 1u);
    EXPECT_EQ(btm[0].args[0], "rax0");
    // The flags are compared in the host's byte order: 0x19 reads "1900" on a little-endian
    // machine and "0019" on a big-endian one.
    EXPECT_EQ(btm[0].args[1], "020000000501" "020000000200" + hex_host16(0x19) + "ffffffffffff" "00" "00");
    EXPECT_TRUE(zqhost::captures_of("ieee1905_send_steering_completed_message").empty());
}

TEST_F(Clisend, OpportunityAndKickout) {
    EXPECT_EQ(cli("btm_opportunity", "02:00:00:00:05:01", "02:00:00:00:00:09").reply, kOk);
    // An opportunity puts nothing on the air: the handler reports steering as completed straight
    // away.
    EXPECT_TRUE(platform_names().empty());
    auto done = zqhost::captures_of("ieee1905_send_steering_completed_message");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].ints[0], 0x02);  // flags
    EXPECT_EQ(done[0].ints[1], 10);    // opportunity window
    EXPECT_EQ(done[0].ints[3], 0);     // no stations
    EXPECT_EQ(g_map_info.map_btm_report_ctx.request_flags, 0x02);

    // Neither a neimac nor a cached association is needed for a kick-out.
    EXPECT_EQ(cli("kickout", "02:00:00:00:05:01").reply, kOk);
    auto kick = platform("map_pltfrm_kickout_sta");
    ASSERT_EQ(kick.size(), 1u);
    EXPECT_EQ(kick[0].args[0], "rax0");
}

TEST_F(Clisend, Refusals) {
    struct Row {
        const char *name;
        const char *action, *sta, *nei, *ifname;
    };
    // Each row breaks one thing. Kick-out works without neimac, so the interface rows can fail
    // only on ifname, and the "scan" row has two good MACs, leaving the action as its sole fault.
    const Row rows[] = {
        {"bcnmetric without neimac", "bcnmetric", "02:00:00:00:05:01", nullptr, "rax0"},
        {"btm_mandate without neimac", "btm_mandate", "02:00:00:00:05:01", nullptr, "rax0"},
        {"stamac that does not convert", "kickout", "02:00:00:05:01", nullptr, "rax0"},
        {"neimac that does not convert", "bcnmetric", "02:00:00:00:05:01", "zz:00:00:00:00:09", "rax0"},
        {"interface not configured", "kickout", "02:00:00:00:05:01", nullptr, "wl7"},
        {"interface without radio", "kickout", "02:00:00:00:05:01", nullptr, "eth0"},
        {"radio without fronthaul", "kickout", "02:00:00:00:05:01", nullptr, "ra1"},
        {"unsupported action", "scan", "02:00:00:00:05:01", "02:00:00:00:00:09", "rax0"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Outcome o = cli(r.action, r.sta, r.nei, r.ifname);
        // A refusal is not an error status: the handler returns 0 and the missing reply is the
        // only sign.
        EXPECT_EQ(o.status, 0);
        EXPECT_FALSE(o.replied);
    }
    // Raw JSON, because cli() can't leave stamac out or send it as a number.
    const Case cases[] = {
        {"no stamac", R"({"action":"kickout","ifname":"rax0"})", false, kNoReply},
        {"stamac not text", R"({"action":"kickout","ifname":"rax0","stamac":1})", false, kNoReply},
        {"not a table", R"("x")", false, kNoReply},
    };
    for (const Case &c : cases) expect_case(map_send_frame2client, "clisend", c);

    // The own device lacks the fronthaul interface: no BTM request, no context armed.
    zqhost::dm::clear_lists(i5DmGetSelfDevice());
    // The same arguments succeed in SteeringByCapability, so the emptied device lists are what
    // stops the request.
    EXPECT_FALSE(cli("btm_mandate", "02:00:00:00:05:01", "02:00:00:00:00:09").replied);
    // Nothing in this test resets the context or the platform calls, so these checks also cover
    // the refused rows above.
    EXPECT_EQ(g_map_info.map_btm_report_ctx.request_flags, 0);
    EXPECT_TRUE(platform_names().empty());
    EXPECT_TRUE(zqhost::captures_of("ieee1905_send_steering_completed_message").empty());
}

}  // namespace
}  // namespace zqtest
