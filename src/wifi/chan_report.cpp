// Global operating classes of a band, channel and bandwidth; the channel preferences and
// the operating channel report that the host sends, and the way back from a report.
#include "zqmap/map_chan.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/map_log.h"
#include "i5_host.h"
#include "zqmap/blanket.h"

namespace {

// Maps a band, channel and bandwidth to an operating class, and uses that class as the upper limit
// when it picks the classes of a channel's table row. The report builder runs this query, shrinks
// the entries to class and channel pairs, and adds the radio's identifier and transmit power. The
// way back scans such pairs and writes bandwidth, channel and class into an interface. Query
// results and reports are heap blocks that pass to the caller, and failures are logged and leave
// no report.
constexpr int kMod = MAP_TRACE_CHAN;

// Ordered by width, because the way back from a report compares these values to find the widest
// class.
enum : uint8_t { BW20 = 0, BW40 = 1, BW80 = 2, BW160 = 3 };

}  // namespace

struct map_chan_pref_row {
    uint8_t channel;
    uint8_t op_class_num;
    uint8_t center_80;
    uint8_t center_160;
    uint8_t op_class[MAP_CHAN_PREF_MAX_OPCLASS];
};
// Four single-byte fields and six class slots make the ten bytes, so a change to
// MAP_CHAN_PREF_MAX_OPCLASS stops the build here.
static_assert(sizeof(map_chan_pref_row) == 10);

// n must equal the number of classes listed. A smaller n hides the last ones, and a larger one
// makes the query read zero-filled slots as classes.
#define ROW_24(ch, n, ...) {ch, n, 0, 0, {__VA_ARGS__}}
#define ROW_5(ch, n, c80, c160, ...) {ch, n, c80, c160, {__VA_ARGS__}}

const map_chan_pref_row map_chan_pref_table[MAP_CHAN_PREF_ROWS] = {
    ROW_24(1, 2, 81, 83), ROW_24(2, 2, 81, 83), ROW_24(3, 2, 81, 83), ROW_24(4, 2, 81, 83),
    ROW_24(5, 3, 81, 83, 84), ROW_24(6, 3, 81, 83, 84), ROW_24(7, 3, 81, 83, 84),
    ROW_24(8, 3, 81, 83, 84), ROW_24(9, 3, 81, 83, 84),
    ROW_24(10, 2, 81, 84), ROW_24(11, 2, 81, 84), ROW_24(12, 2, 81, 84), ROW_24(13, 2, 81, 84),
    ROW_24(14, 1, 82),
    ROW_5(36, 5, 42, 50, 115, 116, 128, 129, 130), ROW_5(40, 5, 42, 50, 115, 117, 128, 129, 130),
    ROW_5(44, 5, 42, 50, 115, 116, 128, 129, 130), ROW_5(48, 5, 42, 50, 115, 117, 128, 129, 130),
    ROW_5(52, 5, 58, 50, 118, 119, 128, 129, 130), ROW_5(56, 5, 58, 50, 118, 120, 128, 129, 130),
    ROW_5(60, 5, 58, 50, 118, 119, 128, 129, 130), ROW_5(64, 5, 58, 50, 118, 120, 128, 129, 130),
    ROW_5(100, 5, 106, 114, 121, 122, 128, 129, 130), ROW_5(104, 5, 106, 114, 121, 123, 128, 129, 130),
    ROW_5(108, 5, 106, 114, 121, 122, 128, 129, 130), ROW_5(112, 5, 106, 114, 121, 123, 128, 129, 130),
    ROW_5(116, 5, 122, 114, 121, 122, 128, 129, 130), ROW_5(120, 5, 122, 114, 121, 123, 128, 129, 130),
    ROW_5(124, 5, 122, 114, 121, 122, 128, 129, 130), ROW_5(128, 5, 122, 114, 121, 123, 128, 129, 130),
    ROW_5(132, 4, 138, 0, 121, 122, 128, 130), ROW_5(136, 4, 138, 0, 121, 123, 128, 130),
    ROW_5(140, 4, 138, 0, 121, 122, 128, 130), ROW_5(144, 4, 138, 0, 121, 123, 128, 130),
    ROW_5(149, 6, 155, 163, 124, 125, 126, 128, 129, 130), ROW_5(153, 6, 155, 163, 124, 125, 127, 128, 129, 130),
    ROW_5(157, 6, 155, 163, 124, 125, 126, 128, 129, 130), ROW_5(161, 6, 155, 163, 124, 125, 127, 128, 129, 130),
    ROW_5(165, 5, 171, 163, 125, 126, 128, 129, 130), ROW_5(169, 5, 171, 163, 125, 127, 128, 129, 130),
    ROW_5(173, 5, 171, 163, 125, 126, 128, 129, 130), ROW_5(177, 5, 171, 163, 125, 127, 128, 129, 130),
};

namespace {

bool is_24g(uint8_t band) { return band & I5_BAND_2G; }
// Only 6 GHz among the band bits: no table of this module describes it.
bool is_6g_only(uint8_t band) { return !(band & (I5_BAND_2G | I5_BAND_5GL | I5_BAND_5GH)) && (band & I5_BAND_6G); }

bool in(uint8_t ch, uint8_t lo, uint8_t hi) { return ch >= lo && ch <= hi; }
bool one_of(uint8_t ch, std::initializer_list<uint8_t> list) {
    for (uint8_t c : list)
        if (c == ch) return true;
    return false;
}

// Channels 5 to 9 list both 83 and 84 in the table, but one class is chosen here: at 40 MHz
// channel 5 gives 83 and channel 6 gives 84. Zero means no class.
uint8_t opclass_24g(uint8_t channel, uint8_t bw) {
    if (bw == BW20) {
        if (in(channel, 1, 13)) return 81;
        if (channel == 14) return 82;
    } else if (bw == BW40) {
        if (in(channel, 1, 5)) return 83;
        if (in(channel, 6, 13)) return 84;
    } else {
        MAP_LOG(kMod, 1, "Wrong bandWidth\n");
        return 0;
    }
    MAP_LOG(kMod, 1, "Wrong channel!\n");
    return 0;
}

uint8_t opclass_5g(uint8_t ch, uint8_t bw) {
    switch (bw) {
    case BW20:
        if (in(ch, 36, 48)) return 115;
        if (in(ch, 52, 64)) return 118;
        if (in(ch, 100, 144)) return 121;
        if (in(ch, 149, 161)) return 124;
        if (in(ch, 165, 169)) return 125;
        break;
    case BW40:
        if (one_of(ch, {36, 44})) return 116;
        if (one_of(ch, {40, 48})) return 117;
        if (one_of(ch, {52, 60})) return 119;
        if (one_of(ch, {56, 64})) return 120;
        if (one_of(ch, {100, 108, 116, 124, 132, 140})) return 122;
        if (one_of(ch, {104, 112, 120, 128, 136, 144})) return 123;
        if (one_of(ch, {149, 157})) return 126;
        // 165 is listed with 127 although its table row names 126.
        if (one_of(ch, {153, 161, 165})) return 127;
        break;
    case BW80:
        if (in(ch, 36, 165)) return 128;
        break;
    case BW160:
        if (in(ch, 36, 128)) return 129;
        break;
    default:
        MAP_LOG(kMod, 1, "Wrong bandWidth\n");
        return 0;
    }
    MAP_LOG(kMod, 1, "Wrong channel\n");
    return 0;
}

// The ranges also admit numbers between real channels, such as 37. Those match no table row, so
// the query ends without entries.
bool query_channel_ok(uint8_t band, uint8_t ch) {
    if (is_24g(band)) return in(ch, 1, 14);
    return in(ch, 36, 64) || in(ch, 100, 144) || in(ch, 149, 165);
}

}  // namespace

// Any class not listed counts as 20 MHz, for example 81, 115 or 125.
uint8_t map_get_bw_from_opclass(uint8_t op_class) {
    switch (op_class) {
    case 83: case 84: case 116: case 117: case 119: case 120: case 122: case 123: case 126: case 127: case 132:
        return BW40;
    case 128: case 130: case 133:
        return BW80;
    case 129: case 134:
        return BW160;
    default:
        return BW20;
    }
}

// The 2.4 GHz bit decides first; every other band value is looked up as 5 GHz. Zero means that no
// class fits.
uint8_t map_getoptclass(uint8_t band, uint8_t channel, uint8_t bandwidth) {
    return is_24g(band) ? opclass_24g(channel, bandwidth) : opclass_5g(channel, bandwidth);
}

// Every return before the count is stored leaves the result untouched, so callers should zero it
// first. On success the caller owns the entries and releases them with free.
void map_make_channel_prefrence_query(uint8_t band, uint8_t channel, uint8_t bandwidth,
                                      map_chan_pref_result_t *result) {
    if (!result) return;
    if (is_6g_only(band)) {
        MAP_LOG(kMod, 1, "band(%d) has no channel prefrence table\n", band);
        return;
    }
    if (!query_channel_ok(band, channel)) {
        MAP_LOG(kMod, 1, "channel(%d) for band(%d) is error!\n", channel, band);
        return;
    }
    const uint8_t current = map_getoptclass(band, channel, bandwidth);
    map_chan_pref_entry_t entries[MAP_CHAN_PREF_MAX_OPCLASS];
    uint8_t count = 0;
    for (const auto &row : map_chan_pref_table) {
        if (row.channel != channel) continue;
        for (uint8_t i = 0; i < row.op_class_num && count < MAP_CHAN_PREF_MAX_OPCLASS; ++i) {
            const uint8_t oc = row.op_class[i];
            // Classes are compared as plain numbers. Channel 36 at 80 MHz gives 128, so 115, 116
            // and 128 stay while 129 and 130 drop out. When no class was found the limit is zero
            // and the whole row is skipped.
            if (oc > current) continue;
            map_chan_pref_entry_t &e = entries[count++];
            std::memset(&e, 0, sizeof e);
            e.op_class = oc;
            e.chan_num = 1;
            // 80 and 160 MHz classes are reported by centre channel, narrower ones by the channel
            // itself: for channel 36, class 128 carries 42 and class 129 carries 50.
            e.chan_list[0] = oc == 128 || oc == 130 ? row.center_80 : oc == 129 ? row.center_160 : channel;
            e.preference = MAP_CHAN_PREF_VALUE;
        }
    }
    if (!count) {
        MAP_LOG(kMod, 1, "no find channel prefrence!\n");
        return;
    }
    // Set before the allocation, so a failed malloc leaves a nonzero count with null entries.
    // Callers must test both.
    result->count = count;
    auto *block = static_cast<map_chan_pref_entry_t *>(std::malloc(count * sizeof(map_chan_pref_entry_t)));
    if (!block) {
        MAP_LOG(kMod, 1, "chn_prf is NULL!\n");
        result->entries = nullptr;
        return;
    }
    std::memcpy(block, entries, count * sizeof(map_chan_pref_entry_t));
    result->entries = block;
}

// Returns null unless the configuration has the agent role and the query yields entries. The
// caller owns both the report and its separately allocated pairs.
map_chan_report_t *map_make_channel_report(const ieee1905_chan_info *chan, const i5_dm_interface *itf) {
    if (!chan || !itf) return nullptr;
    const i5_config_t *cfg = ieee1905_get_i5_config();
    if (!cfg || !(cfg->flags & I5_ROLE_AGENT)) {
        MAP_LOG(kMod, 1, "agent is no!\n");
        return nullptr;
    }
    auto *report = static_cast<map_chan_report_t *>(std::calloc(1, sizeof(map_chan_report_t)));
    if (!report) {
        MAP_LOG(kMod, 1, "malloc chan report fail\n");
        return nullptr;
    }
    // The query leaves its result as it was when it fails.
    map_chan_pref_result_t pref{};
    map_make_channel_prefrence_query(itf->band, chan->channel, static_cast<uint8_t>(chan->bandwidth & 0xFF), &pref);
    if (!pref.count || !pref.entries) {
        MAP_LOG(kMod, 1, "chan report get opclass failed\n");
        std::free(pref.entries);
        std::free(report);
        return nullptr;
    }
    map_chan_pair_t pairs[MAP_CHAN_PREF_MAX_OPCLASS];
    const uint8_t count = pref.count;
    // The pairs are copied to the stack so that the query's block can be freed before the next
    // allocation, leaving later error paths only the report to release.
    for (uint8_t i = 0; i < count; ++i) pairs[i] = {pref.entries[i].op_class, pref.entries[i].chan_list[0]};
    std::free(pref.entries);
    // Relies on map_chan_pair_t taking exactly two bytes.
    report->pairs = static_cast<map_chan_pair_t *>(std::malloc(2u * count));
    if (!report->pairs) {
        MAP_LOG(kMod, 1, "malloc chan report fail\n");
        std::free(report);
        return nullptr;
    }
    std::memcpy(report->pairs, pairs, 2u * count);
    std::memcpy(report->ruid, itf->InterfaceId, 6);
    report->count = count;
    report->tx_power = static_cast<uint8_t>(blanket_get_tx_power(itf->ifname) & 0xFF);
    return report;
}

// Returns the same pointer it was given. A null or empty report leaves the interface unchanged.
i5_dm_interface *chan_report_to_dev_channel(i5_dm_interface *itf, const map_chan_report_t *report) {
    if (!itf || !report) {
        MAP_LOG(kMod, 1, "err para.\n");
        return itf;
    }
    if (!report->count || !report->pairs) {
        MAP_LOG(kMod, 1, "empty chan report\n");
        return itf;
    }
    uint8_t widest = BW20, channel = 0, op_class = 0;
    for (uint8_t i = 0; i < report->count; ++i) {
        const map_chan_pair_t &p = report->pairs[i];
        const uint8_t bw = map_get_bw_from_opclass(p.op_class);
        // A 20 MHz pair always sets the channel, while a 40 MHz pair only fills it when none is
        // known. Wider pairs are passed over because they may carry a centre channel: 115/36,
        // 116/36, 128/42 gives channel 36 with 80 MHz and class 128.
        if (bw == BW20 || (bw == BW40 && channel == 0)) channel = p.channel;
        // Strictly greater, so the first of several equally wide classes is kept.
        if (bw > widest) {
            widest = bw;
            op_class = p.op_class;
        }
    }
    // Reached with zero when no 20 or 40 MHz pair supplied a channel; the first pair's number then
    // stands in, even if it is a centre.
    if (channel == 0) channel = report->pairs[0].channel;
    itf->bandwidth = widest;
    itf->channel = channel;
    itf->opclass = op_class;
    return itf;
}
