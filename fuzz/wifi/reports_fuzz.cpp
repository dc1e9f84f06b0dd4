// A station's beacon report and BTM response, within their windows: the first byte picks
// which station answers and which handler gets the rest.
#include <cstdint>

#include "../fuzz_root.h"
#include "wifi/report_relay.h"
#include "zqhost.h"
#include "zqmap/map_sta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t al[6] = {0x02, 0x5a, 0x51, 0, 0, 1};
    const uint8_t src[6] = {0x02, 0x5a, 0x51, 0, 1, 0};
    const uint8_t sta[6] = {0xaa, 0xbb, 0xcc, 0, 0, 1};
    const uint8_t other[6] = {0xaa, 0xbb, 0xcc, 0, 0, 2};
    map_report_ctx_arm(map_report_kind::beacon, al, nullptr, 0, sta);
    map_report_ctx_arm(map_report_kind::btm, al, src, 0x0100, (data[0] & 4) ? sta : nullptr);
    const uint8_t *who = (data[0] & 2) ? other : sta;
    const auto len = static_cast<uint32_t>(size - 1);
    if (data[0] & 1) map_wlanif_btm_response_handle(who, data + 1, len);
    else map_wlanif_beacon_report_handle(who, data + 1, len);
    zqhost::clear_captures();
    return 0;
}
