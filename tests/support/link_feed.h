// Frames into the bench link's receive path, as a peer on the segment sends them.
#pragma once

#include <vector>

#include "cmdu.h"
#include "link.h"

namespace zqtest {

// One CMDU from `from`: a topology discovery to the multicast address, anything else to `to`.
// source: the sender as the carrier tells it (a UDP port), 0 for none.
inline void feed_link(const zqhost::cmdu::Mac &to, const zqhost::cmdu::Mac &from, uint16_t type, uint16_t mid,
                      std::vector<zqhost::cmdu::Tlv> tlvs = {}, uint64_t source = 0) {
    using namespace zqhost::cmdu;
    Cmdu c;
    c.type = type;
    c.mid = mid;
    c.tlvs = std::move(tlvs);
    for (auto &f : encode(type == kTopologyDiscovery ? kMulticast : to, from, c)) zqhost::link::receive(f, source);
}

}  // namespace zqtest
