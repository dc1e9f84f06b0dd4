// Operating classes both ways against every table row, channel preferences and the
// operating channel report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "wifi_test_util.h"
#include "zqhost.h"
#include "zqmap/map_chan.h"

using namespace wifi_test;

namespace {

// Checks channel conversions against one table: channel and width to operating class, channel to
// preference pairs, and pairs back to channel, width and class. A Group holds channels that share
// their classes and centre channels; c80 and c160 are the 80 and 160 MHz centres, 0 where the row
// has none. query() turns a preference result into plain pairs, which the tests compare with pairs
// built from the table or written out. A second fixture adds an interface and a device role, and
// takes a whole channel report there and back.
struct Group {
    std::vector<int> channels;
    int c80, c160;
    std::vector<int> classes;
};
// The channel preference table, line by line.
const std::vector<Group> kTable = {
    {{1, 2, 3, 4}, 0, 0, {81, 83}},
    {{5, 6, 7, 8, 9}, 0, 0, {81, 83, 84}},
    {{10, 11, 12, 13}, 0, 0, {81, 84}},
    {{14}, 0, 0, {82}},
    {{36, 44}, 42, 50, {115, 116, 128, 129, 130}},
    {{40, 48}, 42, 50, {115, 117, 128, 129, 130}},
    {{52, 60}, 58, 50, {118, 119, 128, 129, 130}},
    {{56, 64}, 58, 50, {118, 120, 128, 129, 130}},
    {{100, 108}, 106, 114, {121, 122, 128, 129, 130}},
    {{104, 112}, 106, 114, {121, 123, 128, 129, 130}},
    {{116, 124}, 122, 114, {121, 122, 128, 129, 130}},
    {{120, 128}, 122, 114, {121, 123, 128, 129, 130}},
    {{132, 140}, 138, 0, {121, 122, 128, 130}},
    {{136, 144}, 138, 0, {121, 123, 128, 130}},
    {{149, 157}, 155, 163, {124, 125, 126, 128, 129, 130}},
    {{153, 161}, 155, 163, {124, 125, 127, 128, 129, 130}},
    {{165, 173}, 171, 163, {125, 126, 128, 129, 130}},
    {{169, 177}, 171, 163, {125, 127, 128, 129, 130}},
};

using Pairs = std::vector<std::pair<int, int>>;

// r starts zeroed because a rejected request leaves the result untouched, as PreferenceQueries
// checks: the count is then 0, the loop does nothing and free gets a null pointer. On success the
// entries are the caller's to free.
Pairs query(uint8_t band, uint8_t channel, uint8_t bw, std::string *out = nullptr) {
    map_chan_pref_result_t r{};
    const std::string o = captured([&] { map_make_channel_prefrence_query(band, channel, bw, &r); });
    if (out) *out = o;
    Pairs p;
    for (int i = 0; i < r.count; ++i) {
        const map_chan_pref_entry_t &e = r.entries[i];
        EXPECT_EQ(e.chan_num, 1);
        EXPECT_EQ(e.preference, 14);
        EXPECT_EQ(e.reserved, 0);
        // An entry carries one channel, in slot 0; the rest of the fixed-length list has to be
        // zero.
        for (int k = 1; k < MAP_CHAN_PREF_LIST_LEN; ++k) EXPECT_EQ(e.chan_list[k], 0);
        p.emplace_back(e.op_class, e.chan_list[0]);
    }
    std::free(r.entries);
    return p;
}

class ChanReport : public testing::Test {
protected:
    void SetUp() override { MapTraceSet(MAP_TRACE_CHAN, 1); }
    void TearDown() override { MapTraceSet(MAP_TRACE_MODULE_NUM, 0); }
};

TEST_F(ChanReport, BandwidthOfEveryOpClass) {
    // Widths are coded 0 to 3 for 20, 40, 80 and 160 MHz. The last row holds numbers outside these
    // classes; they give 0 too, so a result of 0 does not tell 20 MHz from an unknown class.
    const std::vector<std::pair<std::vector<int>, int>> rows = {
        {{81, 82, 115, 118, 121, 124, 125, 131}, 0},
        {{83, 84, 116, 117, 119, 120, 122, 123, 126, 127, 132}, 1},
        {{128, 130, 133}, 2},
        {{129, 134}, 3},
        {{0, 1, 80, 85, 114, 135, 255}, 0},
    };
    for (const auto &[classes, bw] : rows)
        for (int oc : classes) EXPECT_EQ(map_get_bw_from_opclass(static_cast<uint8_t>(oc)), bw) << oc;
}

// Every table row: the query lists its classes up to the channel's own at each width, and
// the way back from those pairs gives that width and class again.
TEST_F(ChanReport, EveryRowBothWays) {
    for (const auto &g : kTable)
        for (int ch : g.channels) {
            const uint8_t band = ch <= 14 ? I5_BAND_2G : I5_BAND_5GL;
            for (uint8_t bw = 0; bw <= 3; ++bw) {
                const uint8_t current = map_getoptclass(band, static_cast<uint8_t>(ch), bw);
                Pairs want;
                for (int oc : g.classes) {
                    // The comparison is by class number. Channel 36 at 160 MHz has class 129, so
                    // 115, 116, 128 and 129 stay and 130 is left out. Where the width has no
                    // class, current is 0 and want stays empty.
                    if (oc > current) continue;
                    // Wide classes are paired with the centre of their block, not the channel
                    // itself: for channel 36 at 160 MHz that gives 115/36, 116/36, 128/42 and
                    // 129/50.
                    want.emplace_back(oc, oc == 128 || oc == 130 ? g.c80 : oc == 129 ? g.c160 : ch);
                }
                // Above 165 only the query is expected to be empty; want keeps its pairs, so the
                // way back is still checked where a class exists.
                const bool queried = ch <= 165;  // the query's range test stops 5 GHz at 165
                EXPECT_EQ(query(band, static_cast<uint8_t>(ch), bw), queried ? want : Pairs{})
                    << ch << " bw " << int(bw);
                if (!current || want.empty()) continue;
                EXPECT_EQ(map_get_bw_from_opclass(current), bw) << ch;
                std::vector<map_chan_pair_t> pairs;
                for (auto [oc, c] : want) pairs.push_back({static_cast<uint8_t>(oc), static_cast<uint8_t>(c)});
                map_chan_report_t rep{{}, static_cast<uint8_t>(pairs.size()), pairs.data(), 0};
                i5_dm_interface_t itf{};
                ASSERT_EQ(chan_report_to_dev_channel(&itf, &rep), &itf);
                EXPECT_EQ(itf.channel, ch) << ch << " bw " << int(bw);
                EXPECT_EQ(itf.bandwidth, bw) << ch;
                // The first class of the widest width: 83 for channels 6 to 9 at 40 MHz, and 126
                // for 165, whose row lists 126 while the lookup gives 127.
                int first_widest = 0;
                // At 20 MHz bw is 0 and nothing is picked, so the expected class is 0, the value
                // the zeroed interface started with.
                for (auto [oc, c] : want)
                    if (bw && !first_widest && map_get_bw_from_opclass(static_cast<uint8_t>(oc)) == bw) first_widest = oc;
                EXPECT_EQ(itf.opclass, first_widest) << ch << " bw " << int(bw);
            }
        }
}

TEST_F(ChanReport, OpClassLookups) {
    // line is the message expected in the trace, or null where none is checked. The trace name
    // follows bit 0 of the band: 1 and 3 belong to the 2.4 GHz lookup, 2 and 4 to the 5 GHz one.
    const struct {
        uint8_t band, ch, bw, oc;
        const char *line;
    } cases[] = {
        {1, 6, 1, 84, nullptr},   {1, 5, 1, 83, nullptr},  {1, 14, 1, 0, "Wrong channel!"},
        {1, 13, 0, 81, nullptr},  {1, 14, 0, 82, nullptr}, {1, 0, 0, 0, "Wrong channel!"},
        {1, 1, 2, 0, "Wrong bandWidth"}, {2, 165, 1, 127, nullptr}, {2, 132, 3, 0, "Wrong channel"},
        {4, 169, 0, 125, nullptr}, {2, 173, 0, 0, "Wrong channel"}, {2, 165, 2, 128, nullptr},
        {2, 128, 3, 129, nullptr}, {2, 36, 4, 0, "Wrong bandWidth"}, {3, 6, 0, 81, nullptr},
    };
    for (const auto &c : cases) {
        uint8_t oc = 0;
        const std::string out = captured([&] { oc = map_getoptclass(c.band, c.ch, c.bw); });
        EXPECT_EQ(oc, c.oc) << int(c.band) << "/" << int(c.ch) << "/" << int(c.bw);
        if (c.line) {
            EXPECT_TRUE(has_line(out, std::string("opclass_") + (c.band & 1 ? "24g" : "5g"), c.line)) << out;
        }
    }
}

TEST_F(ChanReport, PreferenceQueries) {
    EXPECT_EQ(query(2, 36, 2), (Pairs{{115, 36}, {116, 36}, {128, 42}}));
    EXPECT_EQ(query(2, 36, 3), (Pairs{{115, 36}, {116, 36}, {128, 42}, {129, 50}}));
    std::string out;
    EXPECT_EQ(query(2, 169, 0, &out), Pairs{});
    EXPECT_TRUE(has_line(out, "map_make_channel_prefrence_query", "channel(169) for band(2) is error!")) << out;
    EXPECT_EQ(query(2, 36, 4, &out), Pairs{});
    EXPECT_TRUE(has_line(out, "map_make_channel_prefrence_query", "no find channel prefrence!")) << out;
    EXPECT_EQ(query(8, 36, 0, &out), Pairs{});  // 6 GHz: no 5 GHz classes
    // The count of 7 is a marker: it survives only if the rejected channel 200 causes no write to
    // the result.
    map_chan_pref_result_t keep{7, nullptr};
    map_make_channel_prefrence_query(2, 200, 0, &keep);
    EXPECT_EQ(keep.count, 7);
    map_make_channel_prefrence_query(2, 36, 0, nullptr);
}

// gtest builds a new fixture object for each test, so a test may change itf_ freely. The host's
// state lives outside the object and is therefore reset on both sides of a test.
class ChannelReportOfInterface : public WifiTest {
protected:
    void SetUp() override {
        WifiTest::SetUp();
        MapTraceSet(MAP_TRACE_CHAN, 1);
        zqhost::manual::reset();
        itf_.band = I5_BAND_5GL;
        std::snprintf(itf_.ifname, sizeof itf_.ifname, "rax0");
        for (int i = 0; i < 6; ++i) itf_.InterfaceId[i] = static_cast<uint8_t>(0x10 + i);
    }
    void TearDown() override {
        zqhost::manual::reset();
        WifiTest::TearDown();
    }
    i5_dm_interface_t itf_{};
};

TEST_F(ChannelReportOfInterface, AgentReportsItsClasses) {
    i5_config.flags = I5_ROLE_AGENT;
    ieee1905_chan_info_t chan{0x0102, 36, 0};  // bandwidth 2 in the low byte
    map_chan_report_t *rep = map_make_channel_report(&chan, &itf_);
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(0, std::memcmp(rep->ruid, itf_.InterfaceId, 6));
    // Channel 36 at 80 MHz gives 115/36, 116/36 and 128/42, so the last pair names the centre
    // channel.
    ASSERT_EQ(rep->count, 3);
    EXPECT_EQ(rep->pairs[2].op_class, 128);
    EXPECT_EQ(rep->pairs[2].channel, 42);
    EXPECT_EQ(rep->tx_power, static_cast<uint8_t>(blanket_get_tx_power("rax0")));

    // Reading the report back must recover the primary channel: 36 comes from the 20 MHz pair
    // 115/36, while width and class come from 128.
    i5_dm_interface_t back{};
    chan_report_to_dev_channel(&back, rep);
    EXPECT_EQ(back.bandwidth, 2);
    EXPECT_EQ(back.channel, 36);
    EXPECT_EQ(back.opclass, 128);
    std::free(rep->pairs);
    std::free(rep);

    std::string out;
    itf_.band = I5_BAND_6G;
    out = captured([&] { EXPECT_EQ(map_make_channel_report(&chan, &itf_), nullptr); });
    EXPECT_TRUE(has_line(out, "map_make_channel_report", "chan report get opclass failed")) << out;
    EXPECT_EQ(map_make_channel_report(nullptr, &itf_), nullptr);
}

TEST_F(ChannelReportOfInterface, ControllerMakesNone) {
    i5_config.flags = I5_ROLE_CONTROLLER;
    ieee1905_chan_info_t chan{0, 36, 0};
    const std::string out = captured([&] { EXPECT_EQ(map_make_channel_report(&chan, &itf_), nullptr); });
    EXPECT_TRUE(has_line(out, "map_make_channel_report", "agent is no!")) << out;
}

TEST_F(ChannelReportOfInterface, EmptyOrAbsentReportLeavesTheInterface) {
    itf_.channel = 44;
    itf_.bandwidth = 1;
    itf_.opclass = 116;
    map_chan_report_t empty{{}, 0, nullptr, 0};
    EXPECT_EQ(chan_report_to_dev_channel(&itf_, &empty), &itf_);
    EXPECT_EQ(chan_report_to_dev_channel(&itf_, nullptr), &itf_);
    EXPECT_EQ(chan_report_to_dev_channel(nullptr, &empty), nullptr);
    EXPECT_EQ(itf_.channel, 44);
    EXPECT_EQ(itf_.bandwidth, 1);
    EXPECT_EQ(itf_.opclass, 116);
    // The channel is that of the last 20 MHz pair, else the first pair's.
    map_chan_pair_t p[] = {{116, 44}, {128, 42}};
    // Neither 116 (width 1) nor 128 (width 2) is a 20 MHz class, so the channel falls back to the
    // first pair, 44, and the wider 128 supplies the class.
    map_chan_report_t rep{{}, 2, p, 0};
    chan_report_to_dev_channel(&itf_, &rep);
    EXPECT_EQ(itf_.channel, 44);
    EXPECT_EQ(itf_.opclass, 128);
}

}  // namespace
