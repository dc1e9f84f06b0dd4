// The Wi-Fi layer answers core's radio queries with its blanket operations, log lines and all.
#include "core/radio_queries.h"

#include "zqmap/blanket.h"

namespace {

const zq::RadioQueries kBlanketQueries{blanket_string2band_type, blanket_get_channel, blanket_get_bandwidth,
                                       blanket_get_bridge_mac, blanket_ioctl_get_bssid};
// Registered while the module loads, before the host can call any entry.
[[maybe_unused]] const bool kRegistered = (zq::set_radio_queries(&kBlanketQueries), true);

}  // namespace
