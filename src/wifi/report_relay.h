// The pending beacon report and BTM report contexts of g_map_info, and how a request arms
// them. The station steering method calls map_report_ctx_arm when it sends its request.
#pragma once

#include <cstdint>

enum class map_report_kind : uint8_t { beacon, btm };

// Arms one context for the answer to a request sent now: clears it, sets the receiver's
// AL MAC (the 1905.1 device that gets the report) and, for a BTM request, the source BSSID
// and the request flags; records the station asked (for a BTM request, the only station
// whose response is relayed; null relays any) and stamps the request time: wall time in
// g_map_info, as the host reads it, and a monotonic stamp of the module's own, which the
// 6-second window is measured on.
void map_report_ctx_arm(map_report_kind kind, const uint8_t *receiver_al_mac, const uint8_t *source_bssid,
                        uint16_t request_flags, const uint8_t *sta_mac);

// Whole seconds since the context's request: on the monotonic stamp while the request time
// in g_map_info is the one map_report_ctx_arm wrote, else on the wall clock.
uint32_t map_report_ctx_age(map_report_kind kind);
