// Driver datagrams through the Wi-Fi stand-in's event parser into the module's station
// event entries, as the driver socket hands them over.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "../fuzz_root.h"
#include "core/sysroot.h"

#include "map_pltfrm.h"
#include "wifi_events.h"
#include "zqhost.h"
#include "zqmap/map_sta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool attached = [] {
        // Associations write the store: inside the target's own root.
        mkdir((zqfuzz::device_root().path() + "/tmp").c_str(), 0755);
        zq::set_sys_root(zqfuzz::device_root().path());
        zqwifi::EventEntries e;
        e.assoc_req = map_wlanif_assoc_req_handle;
        e.associate = wireless_client_associate;
        e.disassociate = wireless_client_disassociate;
        e.beacon_report = map_wlanif_beacon_report_handle;
        e.btm_response = map_wlanif_btm_response_handle;
        zqwifi::set_event_entries(e);
        return true;
    }();
    (void)attached;
    map_pltfrm_wlanif_events_handle(data, static_cast<int>(size > 4096 ? 4096 : size));
    if (g_mapclientinfo.count > 8) map_asso_req_list_free();
    zqhost::clear_captures();
    return 0;
}
