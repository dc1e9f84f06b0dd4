// Beacon reports and BTM responses of stations, checked and relayed to the host within
// 6 seconds of their request.
#include "wifi/report_relay.h"

#include <cstring>

#include "core/clock.h"
#include "core/map_log.h"
#include "core/module_stop.h"
#include "i5_host.h"
#include "zqmap/map_config.h"
#include "zqmap/map_sta.h"

namespace {

// Matches a station's answer to the request that asked for it and passes it to the 1905 layer.
// Arming fills the pending context in g_map_info and a private record beside it, one pair per
// kind, so a new request replaces the pending one of its kind. When an answer comes in, its
// handler checks the station, the age and the frame's form, completes the context and sends it. A
// request therefore has to be armed before its answer arrives.
constexpr int kMod = MAP_TRACE_STA;
constexpr uint32_t kWindowSec = 6;
constexpr uint8_t kMeasurementReport = 39;
constexpr uint8_t kMrModeRefusals = 0x07;  // late, incapable, refused
constexpr uint8_t kNoMeasurements = 0x40;
constexpr uint8_t kCategoryWnm = 10;
constexpr uint8_t kActionBtmResponse = 8;
constexpr uint32_t kBtmTargetLen = 17;


// The wall field copies the time stamped in g_map_info. While the two are equal, this record
// belongs to the pending request; once they differ, its station and monotonic stamp are ignored.
struct Armed {
    bool valid = false;
    map_req_time_t wall{};
    int64_t mono_ms = 0;
    bool has_sta = false;
    uint8_t sta[6]{};
};
Armed g_armed[2];

// The comparison serves as the index: false, 0, for beacon and true, 1, for btm.
Armed &armed(map_report_kind k) { return g_armed[k == map_report_kind::btm]; }
map_req_time_t &req_time(map_report_kind k) {
    return k == map_report_kind::btm ? g_map_info.btm_req_time : g_map_info.bcn_req_time;
}

// The module's stop: no request waits for its report.
void report_relay_stop() {
    for (Armed &a : g_armed) a = Armed{};
}
[[maybe_unused]] const bool kStopHooked = map_module_stop_add(report_relay_stop);

}  // namespace

void map_report_ctx_arm(map_report_kind kind, const uint8_t *receiver_al_mac, const uint8_t *source_bssid,
                        uint16_t request_flags, const uint8_t *sta_mac) {
    Armed &a = armed(kind);
    // Starts from an empty record, so a station left by the previous request cannot filter the
    // answers to this one when sta_mac is null.
    a = Armed{};
    if (kind == map_report_kind::beacon) {
        auto &ctx = g_map_info.map_bcn_report_ctx;
        ctx = map_bcn_report_ctx_t{};
        if (receiver_al_mac) std::memcpy(ctx.neighbor_al_mac, receiver_al_mac, 6);
        if (sta_mac) std::memcpy(ctx.sta_mac, sta_mac, 6);
    } else {
        auto &ctx = g_map_info.map_btm_report_ctx;
        ctx = map_btm_report_ctx_t{};
        if (receiver_al_mac) std::memcpy(ctx.neighbor_al_mac, receiver_al_mac, 6);
        if (source_bssid) std::memcpy(ctx.source_bssid, source_bssid, 6);
        ctx.request_flags = request_flags;
    }
    if (sta_mac) {
        a.has_sta = true;
        std::memcpy(a.sta, sta_mac, 6);
    }
    map_req_time_t &t = req_time(kind);
    zq::wall_time(&t.sec, &t.usec);
    // Copied from g_map_info instead of reading the clock again: a second reading could differ by
    // a microsecond, and the record would then never match.
    a.wall = t;
    a.mono_ms = zq::now_ms();
    a.valid = true;
}

uint32_t map_report_ctx_age(map_report_kind kind) {
    const Armed &a = armed(kind);
    const map_req_time_t &t = req_time(kind);
    // Each stamp is cut to whole seconds before subtracting, so the result counts second
    // boundaries: armed at 1900 ms and read at 7000 ms gives 7 - 1 = 6, which already closes the
    // window.
    if (a.valid && a.wall.sec == t.sec && a.wall.usec == t.usec)
        return static_cast<uint32_t>(zq::now_ms() / 1000 - a.mono_ms / 1000);
    long sec = 0, usec = 0;
    zq::wall_time(&sec, &usec);
    // If the wall clock was set back, the negative difference turns into a huge unsigned value,
    // for example -1 into 4294967295, and the answer counts as late.
    return static_cast<uint32_t>(sec - t.sec);
}

int map_wlanif_beacon_report_handle(const uint8_t *sta_mac, const uint8_t *buf, uint32_t len) {
    if (!sta_mac || !buf) {
        MAP_LOG(kMod, 1, "err para.\n");
        return -1;
    }
    map_bcn_report_ctx_t &ctx = g_map_info.map_bcn_report_ctx;
    if (std::memcmp(sta_mac, ctx.sta_mac, 6) != 0) {
        MAP_LOG(kMod, 1, "beacon report target mac error. target[" MAC_FMT_PLAIN "] rev[" MAC_FMT_PLAIN "]\n",
                MAC_ARGS(ctx.sta_mac), MAC_ARGS(sta_mac));
        return -1;
    }
    const uint32_t delta = map_report_ctx_age(map_report_kind::beacon);
    if (delta >= kWindowSec) {
        MAP_LOG(kMod, 1, "rcv beacon report too late. delta_time[%u]\n", delta);
        return -1;
    }
    // The first element whole, with at least its token and mode octets.
    const uint32_t tag_len = len >= 2 ? buf[1] : 0;
    // Testing len < 2 first keeps len - 2 from wrapping. A tag length of at least 2 makes four
    // bytes present, which the read of buf[3] below relies on.
    if (len < 2 || tag_len > len - 2 || tag_len < 2) {
        MAP_LOG(kMod, 1, "length error mr_tagLen[%u]\n", tag_len);
        return -1;
    }
    if (buf[0] != kMeasurementReport) {
        MAP_LOG(kMod, 1, "tagNum error mr_tagNum[%u]\n", buf[0]);
        return -1;
    }
    // Cleared before the mode is looked at, so a refusal goes out with no elements counted from an
    // earlier report.
    ctx.report_element_count = 0;
    ctx.report_element_len = 0;
    if (buf[3] & kMrModeRefusals) {
        MAP_LOG(kMod, 0, "beacon report NULL[" MAC_FMT_PLAIN "]\n", MAC_ARGS(ctx.sta_mac));
        ctx.response = kNoMeasurements;
    } else {
        ctx.response = 0;
        // Only the pointer is kept, so the elements are readable just as long as the caller's
        // buffer.
        ctx.elements = const_cast<uint8_t *>(buf);
        uint32_t off = 0;
        // The count holds 255 elements and the length 65535 bytes: the rest is not handed over.
        while (len - off >= 2 && ctx.report_element_count < 255) {
            // Off never passes len, so len - off cannot wrap. Two elements with lengths 3 and 5
            // take 5 and 7 bytes and give a count of 2 and a total of 12. A foreign, empty or cut
            // element ends the walk, and those before it are still sent.
            const uint32_t elen = buf[off + 1];
            if (buf[off] != kMeasurementReport || elen == 0 || elen > len - off - 2) break;
            if (ctx.report_element_len + 2 + elen > 0xFFFF) break;
            ++ctx.report_element_count;
            ctx.report_element_len = static_cast<uint16_t>(ctx.report_element_len + 2 + elen);
            off += 2 + elen;
        }
    }
    MAP_LOG(kMod, 0,
            "neighbor_al_mac[" MAC_FMT_PLAIN "] sta_mac[" MAC_FMT_PLAIN "] response[0x%02X] report_element_count[%u] "
            "report_element_len[%u]\n",
            MAC_ARGS(ctx.neighbor_al_mac), MAC_ARGS(ctx.sta_mac), ctx.response, ctx.report_element_count,
            ctx.report_element_len);
    return ieee1905_send_beacon_report(&ctx);
}

int map_wlanif_btm_response_handle(const uint8_t *sta_mac, const uint8_t *body, uint32_t len) {
    if (!sta_mac || !body) {
        MAP_LOG(kMod, 1, "err para.\n");
        return -1;
    }
    map_btm_report_ctx_t &ctx = g_map_info.map_btm_report_ctx;
    const Armed &a = armed(map_report_kind::btm);
    // If btm_req_time was rewritten since arming, the recorded station says nothing about the
    // pending request, and the station filter is skipped.
    const bool helper_armed = a.valid && a.wall.sec == g_map_info.btm_req_time.sec &&
                              a.wall.usec == g_map_info.btm_req_time.usec;
    if (helper_armed && a.has_sta && std::memcmp(a.sta, sta_mac, 6) != 0) {
        MAP_LOG(kMod, 1, "BTM response from sta[" MAC_FMT_PLAIN "], steered sta[" MAC_FMT_PLAIN "]\n",
                MAC_ARGS(sta_mac), MAC_ARGS(a.sta));
        return -1;
    }
    std::memcpy(ctx.sta_mac, sta_mac, 6);
    const uint32_t delta = map_report_ctx_age(map_report_kind::btm);
    if (delta >= kWindowSec) {
        MAP_LOG(kMod, 1, "rcv BTM response too late. delta_time[%u]\n", delta);
        return -1;
    }
    // The status is read from body[3], so four bytes are the least that can be parsed.
    if (len < 4) return -1;
    if (body[0] != kCategoryWnm || body[1] != kActionBtmResponse) {
        MAP_LOG(kMod, 1, "not BTM response frame. category[%u] action[%u]\n", body[0], body[1]);
        return -1;
    }
    ctx.status = body[3];
    if (ctx.status != 0) {
        std::memset(ctx.trgt_bssid, 0, 6);
    } else if (len >= kBtmTargetLen) {
        // Category, action, token, status and termination delay take one octet each, which puts
        // the target BSSID at body[5] to body[10].
        std::memcpy(ctx.trgt_bssid, body + 5, 6);
    } else {
        MAP_LOG(kMod, 1, "BTM response Accept, but not include steer target bssid.\n");
        // An earlier response's target must not pass for this one's.
        std::memset(ctx.trgt_bssid, 0, 6);
    }
    MAP_LOG(kMod, 0,
            "neighbor_al_mac[" MAC_FMT_PLAIN "] source_bssid[" MAC_FMT_PLAIN "] sta_mac[" MAC_FMT_PLAIN
            "] trgt_bssid[" MAC_FMT_PLAIN "] status[%u] request_flags[%04X]\n",
            MAC_ARGS(ctx.neighbor_al_mac), MAC_ARGS(ctx.source_bssid), MAC_ARGS(ctx.sta_mac),
            MAC_ARGS(ctx.trgt_bssid), ctx.status, ctx.request_flags);
    return ieee1905_send_btm_report(&ctx);
}
