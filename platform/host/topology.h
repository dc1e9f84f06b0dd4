// The topology response's TLVs: made from the own device, and applied to a peer's device
// in the data model. One function per TLV kind in topology.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cmdu.h"
#include "i5_host.h"

namespace zqhost::link {

// One Associated Clients TLV (a value of at most 65535 bytes: the BSS count, then per BSS
// its BSSID and client count and 8 bytes per client) names at most this many clients of
// one BSS; a response naming more for a BSS has the rest cut.
constexpr size_t kMaxClientsPerBss = (0xFFFF - 1 - 6 - 2) / 8;

// The own device's topology response.
std::vector<cmdu::Tlv> own_topology();
// Fills the peer's device from its response; budget: the clients the sender's bound leaves
// for this device. Returns the clients not added for that bound.
size_t fill_device(i5_dm_device_t *dev, const std::vector<cmdu::Tlv> &tlvs, size_t budget);
// The roles the Supported Service TLV names (I5_ROLE_*).
uint8_t role_of(const std::vector<cmdu::Tlv> &tlvs);

}  // namespace zqhost::link
