// Association request bodies: the element walk for the BSS Transition bit, and the cache
// that keeps them (the first byte picks one of a few stations, so entries are updated too).
#include <cstdint>
#include <cstring>

#include "../fuzz_root.h"
#include "wifi/asso_req.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint8_t out = 0;
    map_asso_req_get_btm_cap(data, static_cast<uint32_t>(size), &out);
    if (size == 0) return 0;
    const uint8_t bssid[6] = {0x02, 0x5a, 0x51, 0, 0, 1};
    const uint8_t sta[6] = {0xaa, 0xbb, 0xcc, 0, 0, static_cast<uint8_t>(data[0] & 3)};
    map_wlanif_assoc_req_handle(bssid, sta, data + 1, static_cast<uint32_t>(size - 1));
    if (map_asso_req_t *e = map_asso_req_find(sta, bssid)) {
        uint8_t again = 0;
        if (map_asso_req_get_btm_cap(e->frame, e->frame_len, &again) == 0 && again != e->btm_capable) __builtin_trap();
    }
    if (g_mapclientinfo.count > 4) map_asso_req_list_free();
    return 0;
}
