/*
 * Runs the blanket operations on top of a platform layer that records its calls, answers with
 * fixed values and can be told to fail by function name. A typical test clears the recorded calls,
 * runs one operation while its trace output is captured, then compares the result, the printed
 * line and the calls that reached the platform. Calls and failures stay until they are cleared, so
 * the order of clearing, setting and running matters. The band and operating class tables are
 * checked on their own, without the platform.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "wifi_test_util.h"
#include "zqmap/blanket.h"

using namespace wifi_test;
using zqwifi::Call;

namespace {

// The first of the two stations the platform lists on ra0.
const uint8_t kSta1[6] = {0xaa, 0xbb, 0xcc, 0x00, 0x00, 0x01};

// The text has to match whole: another case, a trailing space or a missing unit gives -1, and so
// does null. "5g2" is a band of its own, but "6g2" is not.
TEST(BandText, ExactAndCaseSensitive) {
    const struct {
        const char *text;
        int band;
    } cases[] = {{"2.4g", 0}, {"5g", 1},  {"5g2", 2},    {"6g", 3},  {"2.4G", -1},
                 {"5G", -1},  {"", -1},   {"5g ", -1},   {"2.4", -1}, {"6g2", -1},
                 {nullptr, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(blanket_string2band_type(c.text), c.band) << (c.text ? c.text : "(null)");
}

// Each table as (op class, channels), in table order, up to the closing row.
std::vector<std::pair<int, std::vector<int>>> rows(const chan_rc_map_t *t) {
    std::vector<std::pair<int, std::vector<int>>> out;
    // A row with operating class 0 ends the table; there is no separate length, so a table without
    // that row would be read past its end.
    for (; t->op_class; ++t) {
        std::vector<int> ch(t->chan, t->chan + t->chan_num);
        // The slots behind the used ones have to be 0, up to index 58.
        for (int i = t->chan_num; i < 59; ++i) EXPECT_EQ(t->chan[i], 0) << int(t->op_class);
        out.emplace_back(t->op_class, ch);
    }
    EXPECT_EQ(t->chan_num, 0);
    return out;
}

TEST(OpClassTables, PerBand) {
    // The pointers are compared, so the caller gets the table itself and no copy.
    EXPECT_EQ(blanket_get_rc_map(0), chan_rc_map_2g);
    EXPECT_EQ(blanket_get_rc_map(1), chan_rc_map_5g);
    // Bands 2 and 3 are valid results of the text conversion but have no table here, so a caller
    // has to be ready for null.
    for (int band : {2, 3, -1, 4}) EXPECT_EQ(blanket_get_rc_map(band), nullptr) << band;

    using R = std::vector<std::pair<int, std::vector<int>>>;
    // The outer parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(rows(chan_rc_map_2g), (R{{81, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
                                       {83, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                                       {84, {5, 6, 7, 8, 9, 10, 11, 12, 13}}}));
    // Class 128 lists centre channels of 80 MHz blocks, such as 42 for 36 to 48, which is why its
    // numbers do not appear in the rows above.
    EXPECT_EQ(rows(chan_rc_map_5g),
              (R{{115, {36, 40, 44, 48}},
                 {118, {52, 56, 60, 64}},
                 {121, {100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144}},
                 {125, {149, 153, 157, 161, 165, 169, 173}},
                 {116, {36, 44}},
                 {117, {40, 48}},
                 {119, {52, 60}},
                 {120, {56, 64}},
                 {122, {100, 108, 116, 124, 132, 140}},
                 {123, {104, 112, 120, 128, 136, 144}},
                 {126, {149, 157, 165}},
                 {127, {153, 161, 169}},
                 {128, {42, 58, 106, 122, 138, 155}}}));
}

using BlanketOps = WifiTest;

// The pass-through family hands its arguments on unchanged and maps the result.
TEST_F(BlanketOps, PassThroughFamily) {
    int a = 0, b = 0, c = 0;
    char ssid[16];
    // Pointers are turned into text with %p to match the recorded arguments. Equal text shows that
    // the caller's own buffer was handed on and not a copy.
    auto p = [](const void *x) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%p", x);
        return std::string(buf);
    };
    const struct {
        const char *op;
        std::function<int()> call;
        Call expect;
        const char *fail_text;
    } cases[] = {
        {"blanket_get_rssi", [&] { return blanket_get_rssi("ra0", (void *)kSta1, &a); },
         {"map_pltfrm_get_rssi", {"ra0", p(kSta1), p(&a)}}, "map_pltfrm_get_rssi fail"},
        {"blanket_get_sta_info", [&] { return blanket_get_sta_info("ra0", &a, &b); },
         {"map_pltfrm_get_sta_info", {"ra0", p(&a), p(&b)}}, "map_pltfrm_get_sta_info fail"},
        {"blanket_get_rate", [&] { return blanket_get_rate("rax0", &a); },
         {"map_pltfrm_get_rate_of_interface", {"rax0", p(&a)}},
         "map_pltfrm_get_rate_of_interface fail"},
        {"blanket_get_chanim_stats", [&] { return blanket_get_chanim_stats("ra0", &a, &b, &c); },
         {"map_pltfrm_get_chanim_stats", {"ra0", p(&a), p(&b), p(&c)}},
         "map_pltfrm_get_chanim_stats fail"},
        {"blanket_get_link_available", [&] { return blanket_get_link_available("ra0", &b); },
         {"map_pltfrm_get_link_available", {"ra0", p(&b)}}, "map_pltfrm_get_link_available fail"},
        {"blanket_get_channel_utilization",
         [&] { return blanket_get_channel_utilization("ra0", &c); },
         {"map_pltfrm_get_channel_utilization", {"ra0", p(&c)}},
         "map_pltfrm_get_channel_utilization fail"},
        {"blanket_get_if_stat", [&] { return blanket_get_if_stat("ra0", nullptr); },
         {"map_pltfrm_get_if_stat", {"ra0", p(nullptr)}}, "map_pltfrm_get_if_stat fail"},
        {"blanket_ioctl_get_ssid", [&] { return blanket_ioctl_get_ssid("ra0", ssid, 16); },
         {"map_pltfrm_get_ssid", {"ra0", p(ssid), "16"}}, "map_pltfrm_get_ssid fail."},
    };
    // This c hides the int c above; the lambdas were built before the loop and still refer to the
    // int.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        zqwifi::clear_failures();
        zqwifi::clear_calls();
        // -2 is neither of the two results expected below, so a call that did not run would show.
        int rc = -2;
        std::string out = captured([&] { rc = c.call(); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, "");
        EXPECT_EQ(zqwifi::calls(), std::vector<Call>{c.expect});

        // The platform's 5 has to come back as -1: a result other than 0 is a failure, and its
        // value is not handed on.
        zqwifi::set_failure(c.expect.name, 5);
        zqwifi::clear_calls();
        out = captured([&] { rc = c.call(); });
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(has_line(out, c.op, c.fail_text)) << out;
        // One call also on failure, so the operation does not try again.
        EXPECT_EQ(zqwifi::calls(), std::vector<Call>{c.expect});
    }
    EXPECT_EQ(a, -41);  // the stand-in answered the RSSI query
}

// Forwarders report success whatever the platform says; the link state is the platform's.
TEST_F(BlanketOps, Forwarders) {
    const struct {
        const char *fn;
        std::function<int()> call;
        Call expect;
    } cases[] = {
        {"map_pltfrm_set_tx_power", [] { return blanket_set_tx_power("rax0", 23); },
         {"map_pltfrm_set_tx_power", {"rax0", "23"}}},
        {"map_pltfrm_kickout_sta", [] { return blanket_kickout_sta("ra0", kSta1); },
         {"map_pltfrm_kickout_sta", {"ra0", "aabbcc000001"}}},
        {"map_pltfrm_set_backhaul_sta", [] { return blanket_set_backhaul_sta(1, 2); },
         {"map_pltfrm_set_backhaul_sta", {"1", "2"}}},
        {"map_pltfrm_set_backhaul_ap", [] { return blanket_set_backhaul_ap(0, 255); },
         {"map_pltfrm_set_backhaul_ap", {"0", "255"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fn);
        // Both rounds expect 0 and the same single call, so a caller of these setters cannot learn
        // from the result that the platform refused.
        for (bool fail : {false, true}) {
            zqwifi::clear_failures();
            if (fail) zqwifi::set_failure(c.fn, -1);
            zqwifi::clear_calls();
            EXPECT_EQ(c.call(), 0);
            EXPECT_EQ(zqwifi::calls(), std::vector<Call>{c.expect});
        }
    }
    // The last round of the loop leaves a failure set.
    zqwifi::clear_failures();
    EXPECT_EQ(blanket_get_tx_power("rax0"), 23);
    EXPECT_EQ(blanket_get_backhaul_sta_link("apclix0"), 1);
    EXPECT_EQ(blanket_get_backhaul_sta_link("ra0"), 0);
    zqwifi::set_failure("map_pltfrm_get_backhaul_sta_link_state", 7);
    // The 7 comes through as it is, where the pass-through family would have made it -1.
    EXPECT_EQ(blanket_get_backhaul_sta_link("apclix0"), 7);
}

TEST_F(BlanketOps, ValuesRead) {
    // One capture covers all the reads, and the lines are picked out of it afterwards by operation
    // name and text.
    std::string out = captured([] {
        EXPECT_EQ(blanket_get_channel("ra0"), 6);
        EXPECT_EQ(blanket_get_channel("apclix0"), 36);
        EXPECT_EQ(blanket_get_bandwidth("rax0"), 2);
        EXPECT_EQ(blanket_get_tx_power("ra0"), 17);
        int noise = 0;
        EXPECT_EQ(blanket_get_noise("ra0", &noise), 0);
        EXPECT_EQ(noise, -92);
        uint8_t mac[6] = {};
        EXPECT_EQ(blanket_get_bssid("rax0", mac), 0);
        // The platform gives six raw bytes; the trace line checked below shows the same address
        // with colons.
        EXPECT_EQ(hex(mac, 6), "020000000120");
        EXPECT_EQ(blanket_ioctl_get_bssid("apclix0", mac), 0);
        EXPECT_EQ(hex(mac, 6), "020000000021");
    });
    EXPECT_TRUE(has_line(out, "blanket_get_tx_power", "ifname[ra0] tx_power[17]")) << out;
    EXPECT_TRUE(has_line(out, "blanket_get_noise", "Ifname[ra0] noise[-92]")) << out;
    EXPECT_TRUE(has_line(out, "blanket_get_bssid", "Ifname[rax0] mac[02:00:00:00:01:20]")) << out;

    // Level 3 hides the value lines.
    MapTraceSet(MAP_TRACE_BLANKET, 3);
    EXPECT_EQ(captured([] { blanket_get_tx_power("ra0"); }), "");
}

TEST_F(BlanketOps, TxPowerDefaultsTo20) {
    // An unknown interface and a failing platform both give 20 and not -1, so the caller cannot
    // tell the default from a radio that is really set to 20.
    EXPECT_EQ(blanket_get_tx_power("nosuch0"), 20);
    zqwifi::set_failure("map_pltfrm_get_tx_power", -1);
    EXPECT_EQ(blanket_get_tx_power("ra0"), 20);
}

// Refused arguments: -1, the given line (or none) and no platform call.
TEST_F(BlanketOps, RefusedArguments) {
    char buf[8];
    uint8_t mac[6];
    int noise;
    uint8_t list[64];
    // Whether a refusal prints differs from one operation to the next: blanket_get_bssid is silent
    // where blanket_ioctl_get_bssid prints "err para.", though both return -1. The table holds
    // each operation to its own habit.
    const struct {
        const char *op;
        std::function<int()> call;
        const char *text;  // null: no line
    } cases[] = {
        {"blanket_get_ssid", [&] { return blanket_get_ssid(nullptr, buf, 8); }, nullptr},
        {"blanket_get_ssid", [&] { return blanket_get_ssid("ra0", nullptr, 8); }, nullptr},
        {"blanket_get_ssid", [&] { return blanket_get_ssid("ra0", buf, 0); }, nullptr},
        {"blanket_get_ssid", [&] { return blanket_get_ssid("ra0", buf, -3); }, nullptr},
        {"blanket_get_bssid", [&] { return blanket_get_bssid(nullptr, mac); }, nullptr},
        {"blanket_get_bssid", [&] { return blanket_get_bssid("ra0", nullptr); }, nullptr},
        {"blanket_ioctl_get_bssid", [&] { return blanket_ioctl_get_bssid(nullptr, mac); }, "err para."},
        {"blanket_ioctl_get_bssid", [&] { return blanket_ioctl_get_bssid("ra0", nullptr); }, "err para."},
        {"blanket_get_noise", [&] { return blanket_get_noise(nullptr, &noise); }, "invalid params"},
        {"blanket_get_noise", [&] { return blanket_get_noise("ra0", nullptr); }, "invalid params"},
        {"blanket_ioctl_get_sta_list", [&] { return blanket_ioctl_get_sta_list(nullptr, list, 4); }, "err para."},
        {"blanket_ioctl_get_sta_list", [&] { return blanket_ioctl_get_sta_list("ra0", nullptr, 4); }, "err para."},
        {"blanket_ioctl_get_sta_list", [&] { return blanket_ioctl_get_sta_list("ra0", list, -1); }, "err para."},
        {"blanket_get_client_info", [&] { return blanket_get_client_info(nullptr, list, 4); }, "invalid input value"},
        {"blanket_get_client_info", [&] { return blanket_get_client_info("ra0", nullptr, 4); }, "invalid input value"},
        {"blanket_get_interface_info", [&] { return blanket_get_interface_info(nullptr, list); }, nullptr},
        {"blanket_get_interface_info", [&] { return blanket_get_interface_info("ra0", nullptr); }, nullptr},
        {"blanket_set_channel", [&] { return blanket_set_channel(nullptr); }, nullptr},
        {"blanket_get_bridge_mac", [&] { return blanket_get_bridge_mac(nullptr, mac); }, nullptr},
        {"blanket_get_bridge_mac", [&] { return blanket_get_bridge_mac("lo", nullptr); }, nullptr},
        {"blanket_send_btm_req", [&] { return blanket_send_btm_req("ra0", nullptr, nullptr, nullptr); }, "err para."},
        {"blanket_send_rrm_beacon_req", [&] { return blanket_send_rrm_beacon_req("ra0", nullptr); }, "err para."},
        {"blanket_get_ipv4_info", [&] { return blanket_get_ipv4_info(nullptr); }, nullptr},
    };
    int i = 0;
    for (const auto &c : cases) {
        // Several rows share an operation name, so the running number tells which one failed.
        SCOPED_TRACE(std::string(c.op) + " case " + std::to_string(i++));
        zqwifi::clear_calls();
        int rc = 0;
        const std::string out = captured([&] { rc = c.call(); });
        EXPECT_EQ(rc, -1);
        // A row without a text asks for no output at all, not just for the absence of a certain
        // line.
        if (c.text)
            EXPECT_TRUE(has_line(out, c.op, c.text)) << out;
        else
            EXPECT_EQ(out, "");
        // The arguments have to be tested before the platform is asked.
        EXPECT_TRUE(zqwifi::calls().empty());
    }
}

// A failing platform: -1 and the operation's line.
TEST_F(BlanketOps, PlatformFailures) {
    uint8_t mac[6];
    int noise;
    uint8_t list[64];
    char buf[16];
    // fn is the platform function that is made to fail, op the operation expected to report it.
    // Three rows fail the same BSSID query and expect three different lines, since each operation
    // prints its own.
    const struct {
        const char *fn;
        const char *op;
        std::function<int()> call;
        const char *text;
    } cases[] = {
        {"map_pltfrm_get_channel_of_interface", "blanket_get_channel",
         [] { return blanket_get_channel("ra0"); }, "map_pltfrm_get_channel_of_interface fail"},
        {"map_pltfrm_get_bandwidth", "blanket_get_bandwidth",
         [] { return blanket_get_bandwidth("ra0"); }, "map_pltfrm_get_bandwidth fail"},
        {"map_pltfrm_get_ssid", "blanket_get_ssid", [&] { return blanket_get_ssid("ra0", buf, 16); },
         "map_pltfrm_get_ssid fail"},
        {"map_pltfrm_get_bssid", "blanket_get_bssid", [&] { return blanket_get_bssid("ra0", mac); },
         "Ifname[ra0] map_pltfrm_get_bssid fail"},
        {"map_pltfrm_get_bssid", "blanket_ioctl_get_bssid",
         [&] { return blanket_ioctl_get_bssid("ra0", mac); }, "map_pltfrm_get_bssid fail."},
        {"map_pltfrm_get_noise", "blanket_get_noise", [&] { return blanket_get_noise("ra0", &noise); },
         "map_pltfrm_get_noise fail"},
        {"map_pltfrm_get_sta_list", "blanket_ioctl_get_sta_list",
         [&] { return blanket_ioctl_get_sta_list("ra0", list, 4); }, "map_pltfrm_get_sta_list fail"},
        {"map_pltfrm_get_sta_list", "blanket_get_client_info",
         [&] { return blanket_get_client_info("ra0", list, 4); }, "Get client list failed"},
        {"map_pltfrm_get_bssid", "blanket_get_interface_info",
         [&] { return blanket_get_interface_info("ra0", list); }, "map_pltfrm_get_interface_info fail"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        // Clearing first leaves one failing function per row, so the line seen belongs to that
        // function.
        zqwifi::clear_failures();
        zqwifi::set_failure(c.fn, 1);
        int rc = 0;
        const std::string out = captured([&] { rc = c.call(); });
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(has_line(out, c.op, c.text)) << out;
    }
    // An unknown interface fails in the stand-in itself.
    zqwifi::clear_failures();
    EXPECT_EQ(blanket_get_channel("nosuch0"), -1);
}

// With size n the last byte is NUL, even when the platform fills all n bytes; size 0
// touches nothing, not even the byte before the buffer.
TEST_F(BlanketOps, SsidSizeRules) {
    const struct {
        // The size counts the closing NUL: 7 leaves room for the six characters "HomeNe", and 8 is
        // just enough for all of "HomeNet".
        int size;
        const char *text;
    } cases[] = {{1, ""}, {4, "Hom"}, {7, "HomeNe"}, {8, "HomeNet"}, {32, "HomeNet"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::array<char, 40> area;
        area.fill('#');
        // The buffer starts 4 bytes in, with '#' on both sides. Even size 32 ends at index 35 of
        // the 40, so there is a byte left behind it to check.
        char *buf = area.data() + 4;
        std::string out = captured([&] { EXPECT_EQ(blanket_get_ssid("ra0", buf, c.size), 0); });
        EXPECT_STREQ(buf, c.text);
        // For size 32 the text ends long before this, but the last byte has to be NUL as well.
        EXPECT_EQ(buf[c.size - 1], '\0');
        EXPECT_EQ(area[3], '#');
        // The first byte behind the given size has to stay untouched.
        EXPECT_EQ(buf[c.size], '#');
        EXPECT_TRUE(has_line(out, "blanket_get_ssid", "Ifname[ra0] ssid:'" + std::string(c.text) + "'"))
            << out;
    }
    std::array<char, 8> area;
    area.fill('#');
    zqwifi::clear_calls();
    EXPECT_EQ(blanket_get_ssid("ra0", area.data() + 4, 0), -1);
    EXPECT_TRUE(zqwifi::calls().empty());
    for (char ch : area) EXPECT_EQ(ch, '#');
}

TEST_F(BlanketOps, ClientInfoIsTheFirstWord) {
    const struct {
        // The most stations the caller has room for. The platform has two on ra0, so 10 and 2 both
        // give 2, while 1 cuts the list to one. 0 is accepted and gives 0; it is not refused as a
        // negative number is in the station list.
        int max;
        int count;
    } cases[] = {{10, 2}, {2, 2}, {1, 1}, {0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.max);
        // Room for a 4-byte count and ten addresses of 6 bytes, 64 bytes in all.
        uint8_t list[4 + 6 * 10];
        std::memset(list, 0xEE, sizeof list);
        EXPECT_EQ(blanket_get_client_info("ra0", list, c.max), c.count);
        // With a count of 0 there is no first address to compare.
        if (c.count) {
            EXPECT_EQ(hex(list + 4, 6), "aabbcc000001");
        }
    }
    zqwifi::clear_calls();
    uint8_t list[64];
    // ra1 has no stations: an empty list is the result 0 and no failure, and the limit of 5
    // reaches the platform unchanged.
    EXPECT_EQ(blanket_get_client_info("ra1", list, 5), 0);
    EXPECT_EQ(zqwifi::calls(), (std::vector<Call>{{"map_pltfrm_get_sta_list", {"ra1", "5"}}}));
}

TEST_F(BlanketOps, KickoutRemovesTheStation) {
    uint8_t list[64];
    EXPECT_EQ(blanket_kickout_sta("ra0", kSta1), 0);
    // The platform forgets the station, so the second one moves up into the first place, right
    // behind the count.
    EXPECT_EQ(blanket_get_client_info("ra0", list, 10), 1);
    EXPECT_EQ(hex(list + 4, 6), "aabbcc000002");
}

// Only the chanspec and the BSSID are written; the host's bytes stay.
TEST_F(BlanketOps, InterfaceInfo) {
    // Byte 0 is the band, bytes 2 and 3 the bandwidth in host byte order and byte 4 the channel,
    // so channel 36 shows as 24. Bytes 1 and 5 keep the fill. The band here is 1 for 2.4 GHz and 2
    // for 5 GHz, one more than the numbers blanket_string2band_type gives.
    const struct {
        const char *ifname;
        std::string head;  // bytes 0..5
        const char *bssid;
    } cases[] = {
        {"ra0", "01ee" + hex_host16(1) + "06ee", "020000000110"},    // 2.4 GHz, 40 MHz, channel 6
        {"rax0", "02ee" + hex_host16(2) + "24ee", "020000000120"},   // 5 GHz, 80 MHz, channel 36
        {"apclix0", "00ee" + hex_host16(2) + "24ee", "020000000021"},  // not in the module's table: band 0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ifname);
        std::array<uint8_t, 96> info;
        info.fill(0xEE);
        std::string out = captured([&] { EXPECT_EQ(blanket_get_interface_info(c.ifname, info.data()), 0); });
        EXPECT_EQ(hex(info.data(), 6), c.head);
        // The BSSID sits at offset 73, so it fills bytes 73 to 78.
        EXPECT_EQ(hex(info.data() + 73, 6), c.bssid);
        // The head was compared above; this covers bytes 6 to 72 and 79 to 95, which belong to the
        // caller.
        for (size_t i = 6; i < info.size(); ++i)
            if (i < 73 || i >= 79) {
                EXPECT_EQ(info[i], 0xEE) << i;
            }
        EXPECT_NE(out.find("] ifname[" + std::string(c.ifname) + "] bssid["), std::string::npos) << out;
    }
    std::array<uint8_t, 96> info;
    info.fill(0xEE);
    std::string out = captured([&] { blanket_get_interface_info("ra0", info.data()); });
    EXPECT_TRUE(has_line(out, "blanket_get_interface_info",
                         "ifname[ra0] bssid[02:00:00:00:01:10] chanspec[band=1, bandwidth=1, channel=6]"))
        << out;

    // Channel and bandwidth the platform does not give count as 0.
    zqwifi::set_failure("map_pltfrm_get_channel_of_interface", -1);
    zqwifi::set_failure("map_pltfrm_get_bandwidth", -1);
    info.fill(0xEE);
    EXPECT_EQ(blanket_get_interface_info("ra0", info.data()), 0);
    EXPECT_EQ(hex(info.data(), 6), "01ee000000ee");
}

TEST_F(BlanketOps, SetChannelRecords) {
    // The index is the radio: record 0 goes to ra0 and record 1 to rax0. The records start at
    // zero, so valid is clear unless it is set below.
    std::array<blanket_bss_info_t, 4> recs{};
    // Gives a record as raw bytes, because the test is about fixed offsets and not about field
    // names.
    auto bytes = [&](int slot) { return reinterpret_cast<uint8_t *>(&recs[slot]); };
    // The values 1 to 64 differ from each other, so a shifted or shortened copy would show.
    for (int i = 0; i < 64; ++i) bytes(0)[i] = static_cast<uint8_t>(i + 1);
    bytes(0)[64] = 0x55;  // bytes 64..66 are not passed on
    // Four bytes, so the closing NUL is copied too.
    std::memcpy(bytes(0) + 67, "ch6", 4);
    recs[0].valid = 1;
    // 5 GHz: a text longer than 64 characters is cut.
    std::memset(bytes(1) + 67, 'x', 70);
    recs[1].valid = 1;
    recs[2].valid = 1;  // the 5g2 radio has no fronthaul BSS: skipped
    std::memcpy(bytes(3) + 67, "ignored", 8);  // not valid

    zqwifi::clear_calls();
    EXPECT_EQ(blanket_set_channel(recs.data()), 0);

    // The message is 130 bytes: the first 64 of the record, one zero byte, then up to 64
    // characters of text and a NUL. The text moves from offset 67 in the record to 65 here,
    // because the three bytes 64 to 66 give way to the single zero.
    std::array<uint8_t, 130> want0{};
    for (int i = 0; i < 64; ++i) want0[i] = static_cast<uint8_t>(i + 1);
    std::memcpy(want0.data() + 65, "ch6", 4);
    std::array<uint8_t, 130> want1{};
    // The 64 characters fill bytes 65 to 128, and byte 129 stays 0 as the terminator.
    std::memset(want1.data() + 65, 'x', 64);
    // The order counts: each radio gets its 0, its channel data and its 1 before the next radio is
    // touched, and records 2 and 3 leave no calls.
    const std::vector<Call> want = {
        {"map_pltfrm_set_interface_down_up", {"ra0", "0"}},
        {"map_pltfrm_set_channel_info", {"ra0", hex(want0.data(), 130)}},
        {"map_pltfrm_set_interface_down_up", {"ra0", "1"}},
        {"map_pltfrm_set_interface_down_up", {"rax0", "0"}},
        {"map_pltfrm_set_channel_info", {"rax0", hex(want1.data(), 130)}},
        {"map_pltfrm_set_interface_down_up", {"rax0", "1"}},
    };
    EXPECT_EQ(zqwifi::calls(), want);

    // Platform failures are not tested.
    zqwifi::set_failure("map_pltfrm_set_channel_info", -1);
    EXPECT_EQ(blanket_set_channel(recs.data()), 0);
}

TEST_F(BlanketOps, BtmRequestRecord) {
    map_steer_req_t req{};
    const uint8_t src[6] = {0x02, 0, 0, 0, 0x01, 0x10};
    std::memcpy(req.source_bssid, src, 6);
    req.request_flags = 0x0119;
    // The fill 77 would stand out in the record if this field were copied by mistake.
    std::memset(req.neighbor_al_mac, 0x77, 6);  // not part of the record
    map_steer_sta_t sta{};
    std::memcpy(sta.sta_mac, kSta1, 6);
    map_steer_target_t target{};
    std::memset(target.bssid, 0xFF, 6);
    target.target_op_class = 115;
    target.target_channel = 36;

    zqwifi::clear_calls();
    EXPECT_EQ(blanket_send_btm_req("ra0", &req, &sta, &target), 0);
    uint8_t flags[2];
    std::memcpy(flags, &req.request_flags, 2);  // host byte order
    // Station, source BSSID, flags, target BSSID, class and channel follow one another without
    // padding: 6 + 6 + 2 + 6 + 1 + 1 = 22 bytes, or 44 hex digits. Class 115 is 73 and channel 36
    // is 24.
    const std::string want = "aabbcc000001" "020000000110" + hex(flags, 2) + "ffffffffffff" "73" "24";
    ASSERT_EQ(want.size(), 44u);
    EXPECT_EQ(zqwifi::calls(), (std::vector<Call>{{"map_pltfrm_send_btm_req", {"ra0", want}}}));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // On a little-endian host the low byte comes first, so 0x0119 is written as 19 01.
    EXPECT_EQ(hex(flags, 2), "1901");
#endif
}

TEST_F(BlanketOps, BeaconRequestCopy) {
    uint8_t req[BLANKET_BCN_REQ_LEN];
    // The bytes run from A0 to E7 over the 72 expected below without repeating, so a shift or a
    // gap in the copy would show.
    for (int i = 0; i < BLANKET_BCN_REQ_LEN; ++i) req[i] = static_cast<uint8_t>(0xA0 + i);
    zqwifi::clear_calls();
    // The closing line is still printed at level 3, where the lines with values read from the
    // platform are hidden.
    MapTraceSet(MAP_TRACE_BLANKET, 3);
    std::string out = captured([&] { EXPECT_EQ(blanket_send_rrm_beacon_req("rax0", req), 0); });
    EXPECT_EQ(zqwifi::calls(),
              (std::vector<Call>{{"map_pltfrm_send_rrm_beacon_req", {"rax0", hex(req, 72)}}}));
    EXPECT_TRUE(has_line(out, "blanket_send_rrm_beacon_req", " send_rrm_beacon_req over")) << out;
}

TEST_F(BlanketOps, ConstantResults) {
    EXPECT_EQ(blanket_get_vlan_id(), 0);
    // From here on nothing may reach the platform: the restart just returns 0, and the
    // initialisation makes no platform call either.
    zqwifi::clear_calls();
    EXPECT_EQ(blank_wifi_restart(), 0);
    blanket_init();
    EXPECT_TRUE(zqwifi::calls().empty());
}

}  // namespace
