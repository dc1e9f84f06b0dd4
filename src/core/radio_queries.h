// The radio queries core needs of the Wi-Fi layer: a radio's slot from its band text, its
// current channel and bandwidth, the bridge's MAC and a BSS's address. The Wi-Fi layer
// registers its table when the module loads (src/wifi/radio_queries.cpp), so that core names
// no Wi-Fi header while the Wi-Fi layer builds on core.
#pragma once

#include <cstdint>

namespace zq {

struct RadioQueries {
    // Slot of a band text: "2.4g" 0, "5g" 1, "5g2" 2, "6g" 3; -1 for any other text or null.
    int (*band_slot)(const char *band);
    // Current channel, and bandwidth code, of a radio or BSS interface; -1 when not known.
    int (*channel)(const char *ifname);
    int (*bandwidth)(const char *ifname);
    // The bridge's MAC, and a BSS interface's BSSID, into mac: 0, or -1.
    int (*bridge_mac)(const char *brname, uint8_t *mac);
    int (*bssid)(const char *ifname, uint8_t *mac);
};

// The table in force; before any is registered every query fails (-1).
const RadioQueries &radio();

// A table that lives as long as the module; null restores the failing one.
void set_radio_queries(const RadioQueries *queries);

}  // namespace zq
