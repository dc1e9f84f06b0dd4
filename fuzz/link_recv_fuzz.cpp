// Frames off the segment into the 1905.1 link's receive path: decoding, reassembly, the
// fault rules, topology (responses and their TLVs into the data model) and the hand-off of
// vendor messages, with the module attached as zqmap-host attaches it: its device entries
// on every device added and removed, its receive entries, and on every topology change the
// levels and the list files. The input is a run of frames, each [u16 length][bytes]. The
// first byte picks whether the frames pass for a known peer's answers to our topology query
// (their source and message id rewritten), and whether the clock moves on between frames.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_root.h"
#include "cmdu.h"
#include "fuzz_norun.h"
#include "link.h"
#include "zqhost.h"
#include "zqmap/map_device.h"
#include "zqmap/map_files.h"
#include "zqmap/map_preconfig.h"
#include "zqmap/map_trace.h"
#include "zqmap/zq_vendor.h"
#include "zqmap/zqvdmp.h"

namespace {

using zqhost::cmdu::Mac;

const Mac kSelf{0x02, 0xAA, 0, 0, 0, 1};
const Mac kPeer{0x02, 0xBB, 0, 0, 0, 2};

zqfuzz::NoRun g_runner;

void on_added(i5_dm_device_t *dev) { map_device_init(dev); }
void on_removed(i5_dm_device_t *dev) { map_device_deinit(dev); }

// What zqmap-host does when the model changed: every record's level and connection type,
// then the list files.
void on_topology() {
    for (auto *d = static_cast<i5_dm_device_t *>(i5_dm_network_topology.device_list.ll_next); d;
         d = static_cast<i5_dm_device_t *>(d->ll.ll_next)) {
        device_vndr_data *rec = d->device_vndr_data;
        if (!rec) continue;
        const int hop = map_comput_hop(d);
        rec->level = hop < 0 ? 255 : static_cast<uint8_t>(hop);
        if (d != i5DmFindController()) rec->conn_type = static_cast<uint8_t>(map_get_conn_type(d));
    }
    map_update_ieee1905_device_list_file();
}

void attach_module() {
    zqhost::dm::set_device_hooks(on_added, on_removed);
    zqhost::link::Receivers rx;
    rx.zqvdmp = zq_process_vendor_specific_msg;
    rx.vendor_tlv = [](i5_vendor_msg_t *m) { handleVendorSpecificMsg(m); };
    rx.preconfig = zq_vendor_pre_config_msg_recv;
    zqhost::link::set_receivers(std::move(rx));
    zqhost::link::set_topology_hook(on_topology);
}

// Every device leaves through the module's entry, the own one last.
void drop_devices() {
    for (;;) {
        i5_dm_device_t *last = nullptr;
        for (auto *d = static_cast<i5_dm_device_t *>(i5_dm_network_topology.device_list.ll_next); d;
             d = static_cast<i5_dm_device_t *>(d->ll.ll_next))
            last = d;
        if (!last) return;
        i5DmDeviceDelete(last->DeviceId);
    }
}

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
    MapTraceInit();
    for (auto &m : MapTraceModules) m = 0;
    zq::set_runner(&g_runner);
    setenv("LUA_PATH", "/nonexistent/?.lua", 1);
    attach_module();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    drop_devices();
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
