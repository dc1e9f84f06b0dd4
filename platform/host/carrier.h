// Carriers of whole 1905.1 Ethernet frames.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cmdu.h"

namespace zqhost::link {

class FrameCarrier {
public:
    virtual ~FrameCarrier() = default;
    virtual int fd() const = 0;
    // Puts one frame on the segment; false when it could not go out.
    virtual bool send(std::span<const uint8_t> frame) = 0;
    // Reads one waiting frame; false when none was read.
    virtual bool receive(std::vector<uint8_t> *frame) = 0;
    // The sender of the frame receive() read last, as the carrier tells senders apart (UDP:
    // the source port); 0 when it cannot (raw: every frame's source is an AL MAC).
    virtual uint64_t last_source() const { return 0; }
};

// UDP on 127.0.0.1: one segment. Every host leaves a file named after its port, holding its
// AL MAC, in the segment directory. Switched: a unicast frame goes to the host it names, a
// multicast one to every port there but one's own; as a hub every frame goes to every port.
std::unique_ptr<FrameCarrier> open_udp(const std::string &segment_dir, const cmdu::Mac &al_mac, bool hub,
                                       std::string *error);
// AF_PACKET on the named interface, ethertype 0x893A, promiscuous so that frames to AL MACs
// other than the interface's own arrive.
std::unique_ptr<FrameCarrier> open_raw(const std::string &ifname, std::string *error);

}  // namespace zqhost::link
