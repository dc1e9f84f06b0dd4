// The 1905.1 link between bench hosts: a carrier for whole Ethernet frames (UDP datagrams
// on 127.0.0.1, or raw frames on a named interface), discovery and topology, the vendor
// senders, and fault injection. See README.md ("The 1905.1 link").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmdu.h"
#include "i5_host.h"

namespace zqhost::link {

using Mac = cmdu::Mac;

enum class Carrier { Udp, Raw };

// A direct neighbour of the own device, from its description.
struct NeighborLink {
    Mac al_mac{};
    Mac local_mac{};     // own interface
    Mac neighbor_mac{};  // the neighbour's interface
    uint16_t throughput = 0;
    uint16_t availability = 0;
    uint8_t rcpi = 0;
};

struct Config {
    Carrier carrier = Carrier::Udp;
    // UDP: the segment directory where every host of the segment leaves its port.
    // Raw: the interface name.
    std::string segment;
    // UDP only: every frame to every host of the segment (a hub), for captures that want
    // to see all traffic on each host; otherwise switched by AL MAC.
    bool udp_hub = false;
    // Interface name the receive entries are given for frames that arrive.
    std::string ifname = "eth0";
    int period_ms = 2000;  // topology discovery; silent for three periods = gone
    Mac vendor_oui{0x02, 0x5A, 0x51};
    Mac preconfig_oui{0x02, 0x5A, 0x52};
    std::vector<NeighborLink> neighbors;
    size_t max_payload = cmdu::kMaxPayload;
};

// What a received vendor-specific payload is, by content.
enum class Kind { None, Zqvdmp, VendorTlv, Preconfig };
Kind classify(std::span<const uint8_t> payload);
const char *kind_name(Kind k);

struct Receivers {
    std::function<void(i5_vendor_msg_t *)> zqvdmp;      // zq_process_vendor_specific_msg
    std::function<void(i5_vendor_msg_t *)> vendor_tlv;  // handleVendorSpecificMsg
    std::function<void(i5_vendor_msg_t *)> preconfig;   // zq_vendor_pre_config_msg_recv
};
void set_receivers(Receivers r);

// Called after the data model gained or lost a device or a parent changed.
void set_topology_hook(std::function<void()> hook);

// Opens the carrier, plugs the senders in and sends the first topology discovery.
bool start(const Config &cfg, std::string *error);
// Sends a topology notification (the bench's "leaving"), closes the carrier.
void stop();
bool running();
// Hosts heard on the segment so far.
size_t peers_heard();
// The receive path of one frame as it comes off the carrier: decode, reassembly, fault
// rules, then topology or the receive entries. Tests and fuzzing feed it directly.
// source: the sender as the carrier tells senders apart (a UDP port), 0 when it cannot;
// then each AL MAC is a sender of its own.
void receive(std::span<const uint8_t> frame, uint64_t source = 0);
// Bytes the reassembly holds for unfinished fragment sets.
size_t reassembly_bytes();

// ---- fault injection ----
struct FaultRule {
    enum class Action { Drop, Duplicate, Delay } action = Action::Drop;
    int msg_type = -1;        // -1: any
    Kind kind = Kind::None;   // None: any frame; else only vendor messages of that kind
    enum class Dir { Any, Tx, Rx } dir = Dir::Any;
    uint32_t nth = 0;         // the n-th match only
    uint32_t every = 0;       // every n-th match
    int delay_ms = 0;
    uint32_t matched = 0;     // matches so far
    uint32_t applied = 0;     // times the action was taken
};
// "drop|dup|delay=MS[,type=N][,kind=zqvdmp|vtlv|precfg][,dir=tx|rx][,nth=N|,every=N]"
bool parse_fault(std::string_view spec, FaultRule *rule, std::string *error);
std::string fault_text(const FaultRule &r);
void add_fault(const FaultRule &rule);
void clear_faults();
const std::vector<FaultRule> &faults();

struct Stats {
    uint64_t tx = 0, rx = 0, dropped = 0, duplicated = 0, delayed = 0, bad = 0;
};
Stats stats();
const Config &config();

// Hops from the device to the controller along the parent chain, -1 when it does not
// reach one.
int hops(const i5_dm_device_t *dev);

}  // namespace zqhost::link
