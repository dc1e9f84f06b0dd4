// Frames off the segment into the 1905.1 link's receive path: decoding, reassembly, the
// fault rules, topology (responses and their TLVs into the data model) and the hand-off of
// vendor messages. The input is a run of frames, each [u16 length][bytes]. The first byte
// picks whether the frames pass for a known peer's answers to our topology query (their
// source and message id rewritten), and whether the clock moves on between frames.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_root.h"
#include "cmdu.h"
#include "link.h"
#include "zqhost.h"
#include "zqmap/map_trace.h"

namespace {

using zqhost::cmdu::Mac;

const Mac kSelf{0x02, 0xAA, 0, 0, 0, 1};
const Mac kPeer{0x02, 0xBB, 0, 0, 0, 2};

// Our query to the peer, so that its responses are taken: the message id it carries.
uint16_t query_peer() {
    zqhost::cmdu::Cmdu c;
    c.type = zqhost::cmdu::kTopologyDiscovery;
    c.tlvs.push_back({zqhost::cmdu::kTlvAlMac, std::vector<uint8_t>(kPeer.begin(), kPeer.end())});
    for (auto &f : zqhost::cmdu::encode(zqhost::cmdu::kMulticast, kPeer, c)) zqhost::link::receive(f);
    return i5_config.last_message_identifier;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zqhost::manual::reset();
    zqhost::manual::enable();
    for (auto &m : MapTraceModules) m = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    zqhost::manual::reset();  // a fresh data model each round
    zqhost::dm::create_self(kSelf, (pick & 4) ? I5_ROLE_AGENT : I5_ROLE_CONTROLLER);
    const uint16_t mid = (pick & 1) ? query_peer() : 0;
    size_t pos = 1;
    while (pos + 2 <= size) {
        size_t len = static_cast<size_t>(data[pos] << 8 | data[pos + 1]);
        pos += 2;
        len = std::min(len, size - pos);
        // A copy of the exact length, so reads past the frame are caught.
        std::vector<uint8_t> frame(data + pos, data + pos + len);
        pos += len;
        if ((pick & 1) && frame.size() >= 20) {
            std::memcpy(frame.data() + 6, kPeer.data(), 6);
            frame[18] = static_cast<uint8_t>(mid >> 8);
            frame[19] = static_cast<uint8_t>(mid);
        }
        zqhost::link::receive(frame);
        if (pick & 2) zqhost::manual::advance(1000);
    }
    zqhost::clear_captures();
    return 0;
}
