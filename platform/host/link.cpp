// Discovery, topology, the vendor senders and fault injection over one frame carrier.
#include "link.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "carrier.h"
#include "link_internal.h"
#include "topology.h"
#include "zqhost.h"

namespace zqhost::link {
namespace {

using namespace detail;

constexpr int kHostSocketType = 1;
// A device's host may be busy for a while in one module call (the vendor setting groups run
// their commands synchronously): silence is judged over three periods, but never under this.
constexpr int64_t kMinSilenceMs = 2000;

// Devices the link adds to the data model, the own one included; a segment full of
// made-up senders stops there.
constexpr size_t kMaxDevices = 256;
constexpr size_t kMaxPeers = 2 * kMaxDevices;
// A host asks about this many known peers per period; in a larger mesh each is asked
// less often, so that a host's work per period does not grow with the mesh.
constexpr size_t kQueriesPerPeriod = 8;
// Every host hears every discovery on the segment: beyond this many peers a host sends
// its own once every few periods (a new host still sends one at its start), and the
// silence that makes a peer leave grows alike.
constexpr size_t kDiscoveriesPerPeriod = 16;
// What one sender can make this host hold. A sender (a port of the UDP segment; on a
// carrier that cannot tell, each AL MAC) is one device, with a few to spare for one that
// comes back under another AL MAC before its old one has gone silent; its devices hold
// together at most as many clients, wireless and wired, as one BSS can name.
constexpr size_t kMaxDevicesPerSender = 4;
constexpr size_t kMaxClientsPerSender = kMaxClientsPerBss;
// Senders as the link keeps them apart: a carrier's source above 2^48, else the AL MAC.
using SenderId = uint64_t;

struct Peer {
    SenderId sender = 0;  // the one it was last heard from
    int64_t last_heard = 0;
    // -1 means never asked, which lets the first discovery from an unknown sender trigger a query
    // at once.
    int64_t queried_at = -1;
    std::array<uint16_t, 4> query_mids{};  // our last queries to it; 0 = none
    std::vector<uint8_t> last_response;  // the TLV bytes last applied
};

struct Delayed {
    bool tx = true;
    std::vector<std::vector<uint8_t>> frames;  // tx
    cmdu::Frame frame;                         // rx
    SenderId sender = 0;                       // rx
    i5_timer_t *timer = nullptr;
};

struct State {
    Config cfg;
    std::unique_ptr<FrameCarrier> carrier;
    i5_socket_t *sock = nullptr;
    i5_timer_t *timer = nullptr;
    Receivers rx;
    std::function<void()> topo_hook;
    std::map<Mac, Peer> peers;
    // The devices the link added, with the sender each came from and the clients last cut
    // from its response for that sender's bound.
    struct Owned {
        SenderId sender = 0;
        size_t cut = 0;
    };
    std::map<Mac, Owned> owners;
    // Per sender at its bound: the devices it named that were not added, and how many of
    // them were logged.
    struct Refused {
        std::set<Mac> macs;
        size_t logged = 0;
        size_t last_period = 0;  // macs.size() at the last period
        int waited = 0;          // periods with refusals not logged yet
    };
    std::map<SenderId, Refused> refused;
    cmdu::Reassembler reasm;
    std::vector<FaultRule> faults;
    std::vector<Delayed *> delayed;
    Stats stats;
    bool running = false;
    uint64_t periods = 0;
    // What the own neighbour entries and the parents were last made from.
    uint64_t neighbors_gen = ~0ULL;
    long neighbors_s = 0;
    uint64_t parents_gen = ~0ULL;
    const i5_dm_device_t *parents_root = nullptr;
    bool parents_stale = true;
};

State g;

Mac self_mac() {
    Mac m{};
    std::memcpy(m.data(), ieee1905_get_al_mac(), 6);
    return m;
}

// ---- faults ----

FaultRule *triggered(FaultRule::Dir dir, uint16_t type, Kind kind) {
    // Every rule is checked even after a hit, so that the counters of later rules keep running.
    // The first rule that fires decides the action, and only that one is counted as applied.
    FaultRule *hit = nullptr;
    for (auto &r : g.faults) {
        if (r.dir != FaultRule::Dir::Any && r.dir != dir) continue;
        if (r.msg_type >= 0 && r.msg_type != type) continue;
        if (r.kind != Kind::None && r.kind != kind) continue;
        ++r.matched;
        // With nth=2 a rule fires on its second match only, with every=3 on matches 3, 6, 9 and so
        // on, and with neither on each match. Both together fire on either condition.
        bool fire = (r.nth && r.matched == r.nth) || (r.every && r.matched % r.every == 0) || (!r.nth && !r.every);
        if (fire && !hit) {
            ++r.applied;
            hit = &r;
        }
    }
    return hit;
}

// Counts frames the carrier accepted, not messages; send_cmdu relies on this to notice a partly
// sent message.
void put_frames(const std::vector<std::vector<uint8_t>> &frames) {
    for (const auto &f : frames)
        if (g.carrier && g.carrier->send(f)) ++g.stats.tx;
}

void handle(const cmdu::Frame &f, SenderId sender);

void on_delayed(void *arg) {
    auto *d = static_cast<Delayed *>(arg);
    g.delayed.erase(std::remove(g.delayed.begin(), g.delayed.end(), d), g.delayed.end());
    i5TimerFree(d->timer);
    if (d->tx) put_frames(d->frames);
    else handle(d->frame, d->sender);
    delete d;
}

// Takes ownership of d in either case: it is deleted here when no timer can be had, so the caller
// must not touch it after a false return.
bool delay(Delayed *d, int ms) {
    d->timer = i5TimerNew(ms, on_delayed, d);
    if (!d->timer) {
        delete d;
        return false;
    }
    g.delayed.push_back(d);
    ++g.stats.delayed;
    return true;
}

// An OUI is the first three bytes of the Mac-sized setting; the TLV's fourth byte is payload.
bool same_oui(const Mac &oui, const std::vector<uint8_t> &value) {
    return value.size() >= 3 && std::equal(oui.begin(), oui.begin() + 3, value.begin());
}

// Only the first vendor TLV with a full OUI decides, in line with deliver_vendor, which handles
// one such TLV per message. The preconfiguration OUI is tested before the payload is classified,
// so its payload bytes do not matter.
Kind kind_of(uint16_t type, const std::vector<cmdu::Tlv> &tlvs) {
    if (type != cmdu::kVendorSpecific) return Kind::None;
    for (const auto &t : tlvs) {
        if (t.type != cmdu::kTlvVendorSpecific || t.value.size() < 3) continue;
        if (same_oui(g.cfg.preconfig_oui, t.value))
            return Kind::Preconfig;
        return classify(std::span<const uint8_t>(t.value).subspan(3));
    }
    return Kind::None;
}

bool send_cmdu(const Mac &dst, cmdu::Cmdu c) {
    if (!g.carrier) return false;
    // Zero asks for a fresh identifier. A response must bring its own, since the asking host
    // matches the answer by it.
    if (c.mid == 0) c.mid = ++i5_config.last_message_identifier;
    auto frames = cmdu::encode(dst, self_mac(), c, g.cfg.max_payload);
    // The kind is worked out only when rules exist, so normal sending does not pay for it.
    if (FaultRule *r = g.faults.empty() ? nullptr : triggered(FaultRule::Dir::Tx, c.type, kind_of(c.type, c.tlvs))) {
        switch (r->action) {
            // Reported as sent, so that the caller sees what it would see if the frame had been
            // lost on the way.
            case FaultRule::Action::Drop: ++g.stats.dropped; return true;
            // Sends one copy here; the second goes out after the switch with the same message
            // identifier.
            case FaultRule::Action::Duplicate: ++g.stats.duplicated; put_frames(frames); break;
            case FaultRule::Action::Delay: {
                auto *d = new Delayed;
                d->frames = std::move(frames);
                // True here means that the frames are scheduled, not that the carrier has taken
                // them.
                return delay(d, r->delay_ms);
            }
        }
    }
    // Read after a possible duplicate, so only the last copy is judged. If a message needs three
    // frames and the carrier takes two, the difference is 2 and the result is false.
    uint64_t before = g.stats.tx;
    put_frames(frames);
    return g.stats.tx - before == frames.size();
}

// ---- discovery and queries ----

void send_discovery() {
    i5_dm_device_t *self = i5DmGetSelfDevice();
    if (!self) return;
    Mac tx = mac_of(self->DeviceId);
    // Names the first interface as the sending one; without any interface the AL MAC serves in its
    // place.
    if (auto *i = first<i5_dm_interface_t>(self->interface_list)) tx = mac_of(i->InterfaceId);
    cmdu::Cmdu c;
    c.type = cmdu::kTopologyDiscovery;
    c.tlvs.push_back(tlv(cmdu::kTlvAlMac, cmdu::Writer().mac(self_mac()).take()));
    c.tlvs.push_back(tlv(cmdu::kTlvMac, cmdu::Writer().mac(tx).take()));
    send_cmdu(cmdu::kMulticast, std::move(c));
}

// Chooses the identifier itself instead of leaving it to send_cmdu, because it must be recorded in
// the peer before an answer can arrive.
void send_query(const Mac &to) {
    cmdu::Cmdu c;
    c.type = cmdu::kTopologyQuery;
    c.mid = ++i5_config.last_message_identifier;
    // Zero marks a free slot in query_mids, so it is passed over when the 16-bit counter wraps
    // from 65535.
    if (c.mid == 0) c.mid = ++i5_config.last_message_identifier;
    Peer &p = g.peers[to];
    p.queried_at = now_ms();
    // Moves the oldest identifier to the front, where it is overwritten. With {9, 8, 7, 6} and the
    // new identifier 10, the rotation gives {6, 9, 8, 7} and the store gives {10, 9, 8, 7}.
    std::rotate(p.query_mids.rbegin(), p.query_mids.rbegin() + 1, p.query_mids.rend());
    p.query_mids[0] = c.mid;
    send_cmdu(to, std::move(c));
}

// A response counts only as the answer to one of our recent queries to that sender.
bool answers_our_query(Peer &p, uint16_t mid) {
    auto it = std::find(p.query_mids.begin(), p.query_mids.end(), mid);
    // The test for 0 is needed because unused slots hold 0 and would match it.
    if (mid == 0 || it == p.query_mids.end()) return false;
    // All remembered queries are forgotten at once, so a duplicate of this response, or a late
    // answer to an older query, is not applied.
    p.query_mids.fill(0);
    return true;
}

size_t device_count() {
    size_t n = 0;
    for (auto *d = first<i5_dm_device_t>(i5_dm_network_topology.device_list); d; d = next(d)) ++n;
    return n;
}

// ---- what one sender can add ----

SenderId sender_of(uint64_t source, const Mac &from) {
    if (source) return 1ULL << 48 | source;
    SenderId id = 0;
    for (uint8_t b : from) id = id << 8 | b;
    return id;
}

std::string sender_text(SenderId s) {
    if (s >> 48) return "port " + std::to_string(s & 0xFFFFFFFFFFFFULL);
    Mac m{};
    for (int i = 5; i >= 0; --i, s >>= 8) m[static_cast<size_t>(i)] = static_cast<uint8_t>(s);
    return cmdu::mac_text(m);
}

size_t clients_held(const i5_dm_device_t *d) {
    size_t n = d->legacyNeighborNumber;
    for (auto *i = first<i5_dm_interface_t>(d->interface_list); i; i = next(i))
        for (auto *b = first<i5_dm_bss_t>(i->bss_list); b; b = next(b)) n += b->ClientsNum;
    return n;
}

// The sender's devices in the model but `except`, and their clients; entries of devices
// gone since (the module may delete one) are dropped on the way.
std::pair<size_t, size_t> held_by(SenderId s, const Mac &except) {
    size_t devices = 0, clients = 0;
    for (auto it = g.owners.begin(); it != g.owners.end();) {
        const i5_dm_device_t *d = i5DmDeviceFind(it->first.data());
        if (!d) {
            it = g.owners.erase(it);
            continue;
        }
        if (it->second.sender == s && it->first != except) {
            ++devices;
            clients += clients_held(d);
        }
        ++it;
    }
    return {devices, clients};
}

// Whether the device may be the sender's: it is already, or the sender has room.
bool room_for(SenderId s, const Mac &m) {
    auto it = g.owners.find(m);
    if (it != g.owners.end() && it->second.sender == s && i5DmDeviceFind(m.data())) return true;
    return held_by(s, m).first < kMaxDevicesPerSender;
}

// Noted for the period's line; a sender refuses only while it holds its bound of devices,
// so few senders are noted, each with at most as many AL MACs as the link keeps peers.
void refuse(SenderId s, const Mac &m) {
    State::Refused &r = g.refused[s];
    if (r.macs.size() < kMaxPeers) r.macs.insert(m);
}

// Each sender's devices not added, counted, in one line once the count has settled for a
// period (a sender naming ever new ones is said every few periods at most).
constexpr int kRefusedLogPeriods = 10;
void log_refused() {
    for (auto it = g.refused.begin(); it != g.refused.end();) {
        State::Refused &r = it->second;
        const bool settled = r.macs.size() == r.last_period;
        r.last_period = r.macs.size();
        // A sender with no device left has room again: a later refusal is news.
        const bool room = held_by(it->first, Mac{}).first == 0;
        if (r.macs.size() > r.logged && (settled || room || ++r.waited >= kRefusedLogPeriods)) {
            r.waited = 0;
            log_line("sender %s: %s", sender_text(it->first),
                     std::to_string(r.macs.size()) + " devices not added, " + std::to_string(kMaxDevicesPerSender) +
                         " per sender at most");
            r.logged = r.macs.size();
        }
        if (room) it = g.refused.erase(it);
        else ++it;
    }
}

// ---- the parent chain ----

// Devices by AL MAC; a device's neighbours are visited lowest AL MAC first, so that every
// host draws the same tree.
bool recompute_parents() {
    // Stamped first, so that parents_stale() compares later states with the one this tree was
    // drawn from.
    g.parents_gen = dm::generation();
    g.parents_stale = false;
    i5_dm_device_t *root = i5DmFindController();
    g.parents_root = root;
    std::vector<i5_dm_device_t *> devs;
    for (auto *d = first<i5_dm_device_t>(i5_dm_network_topology.device_list); d; d = next(d)) devs.push_back(d);
    std::sort(devs.begin(), devs.end(),
              [](const i5_dm_device_t *a, const i5_dm_device_t *b) { return std::memcmp(a->DeviceId, b->DeviceId, 6) < 0; });
    const size_t n = devs.size();
    // Binary search, valid because devs was just sorted by the same comparison. It returns n for
    // an address that is not in the model.
    auto index_of = [&](const uint8_t *mac) {
        auto it = std::lower_bound(devs.begin(), devs.end(), mac, [](const i5_dm_device_t *d, const uint8_t *m) {
            return std::memcmp(d->DeviceId, m, 6) < 0;
        });
        if (it == devs.end() || std::memcmp((*it)->DeviceId, mac, 6) != 0) return n;
        return static_cast<size_t>(it - devs.begin());
    };
    std::vector<std::vector<size_t>> adj(n);
    for (size_t i = 0; i < n; ++i)
        for (auto *nb = first<i5_dm_1905_neighbor_t>(devs[i]->neighbor1905_list); nb; nb = next(nb)) {
            const size_t o = index_of(nb->Ieee1905Id);
            if (o == n || o == i) continue;
            // Entered in both directions, since a link may be reported by only one of its ends. A
            // link reported by both appears twice, which does no harm because seen lets a device
            // be visited once.
            adj[i].push_back(o);
            adj[o].push_back(i);
        }
    // Stays null for the controller, for devices no link chain reaches, and for all devices when
    // there is no controller.
    std::vector<i5_dm_device_t *> parent(n, nullptr);
    if (root) {
        std::vector<bool> seen(n, false);
        // Breadth-first walk from the controller, so each device gets a path with the fewest hops.
        // If the controller links to B and C, both of these link to D, and B has the lower
        // address, then B is taken from the queue first and becomes D's parent.
        std::vector<size_t> queue{index_of(root->DeviceId)};
        seen[queue[0]] = true;
        for (size_t h = 0; h < queue.size(); ++h) {
            const size_t d = queue[h];
            std::sort(adj[d].begin(), adj[d].end());  // indexes follow the AL MACs
            for (size_t o : adj[d])
                if (!seen[o]) {
                    seen[o] = true;
                    parent[o] = devs[d];
                    queue.push_back(o);
                }
        }
    }
    bool changed = false;
    for (size_t i = 0; i < n; ++i)
        if (devs[i]->parent != parent[i]) {
            devs[i]->parent = parent[i];
            changed = true;
        }
    // False when the redrawn tree equals the old one, which lets on_period skip the topology hook.
    return changed;
}

// The parents were made from other devices, links or another controller.
bool parents_stale() {
    return g.parents_stale || g.parents_gen != dm::generation() || g.parents_root != i5DmFindController();
}

bool sync_own_neighbors();

// Entries carry their time in seconds: within one second and with the same devices a
// second pass would change nothing.
bool refresh_own_neighbors() {
    if (g.neighbors_gen == dm::generation() && g.neighbors_s == now_s()) return false;
    return sync_own_neighbors();
}

void topology_changed() {
    // Parents are redrawn before the hook runs, so the hook sees a tree that fits the current
    // devices and links.
    if (parents_stale()) recompute_parents();
    if (g.topo_hook) g.topo_hook();
}

// Own 1905.1 neighbour entries for present neighbours of the description.
bool sync_own_neighbors() {
    // Brings the own neighbour list in line with the configured links in two steps: entries of
    // vanished devices go, then each configured neighbour that is in the model gets an entry or a
    // new time stamp. True means an entry was added or removed; a new time stamp alone does not
    // count.
    i5_dm_device_t *self = i5DmGetSelfDevice();
    if (!self) return false;
    g.neighbors_gen = dm::generation();
    g.neighbors_s = now_s();
    bool changed = false;
    // Drop entries of devices no longer in the model.
    for (auto *n = first<i5_dm_1905_neighbor_t>(self->neighbor1905_list); n;) {
        // Fetched before the entry may be freed below.
        auto *nx = next(n);
        if (!i5DmDeviceFind(n->Ieee1905Id)) {
            i5LlItemFree(&self->neighbor1905_list, n);
            // i5LlItemFree sees only the list head, so the device's count has to be kept here.
            --self->neighbor1905Number;
            changed = true;
        }
        n = nx;
    }
    for (const auto &l : g.cfg.neighbors) {
        // A configured neighbour that has not joined yet is passed over; a later pass adds its
        // entry once the device is in the model.
        if (!i5DmDeviceFind(l.al_mac.data())) continue;
        i5_dm_1905_neighbor_t *found = nullptr;
        for (auto *n = first<i5_dm_1905_neighbor_t>(self->neighbor1905_list); n; n = next(n))
            if (same(n->Ieee1905Id, l.al_mac) && same(n->LocalInterfaceId, l.local_mac)) found = n;
        if (!found) {
            found = dm::add_1905_neighbor(self, l.local_mac, l.al_mac, l.neighbor_mac);
            if (!found) continue;
            // The configured figures are written only when the entry is made. Later passes touch
            // just active_time, so values changed since then are kept. The one throughput setting
            // serves as both MAC capacity and PHY rate.
            found->macThroughPutCapacity = l.throughput;
            found->linkAvailability = l.availability;
            found->phyRate = l.throughput;
            found->rcpi = static_cast<int8_t>(l.rcpi);
            dm::set_attached(found, 1);
            changed = true;
        }
        found->active_time = now_s();
    }
    if (changed) g.parents_stale = true;
    return changed;
}

// ---- applying a peer's topology response ----

// A response as kept to compare the next one with: each TLV's type, length and value.
std::vector<uint8_t> flatten(const std::vector<cmdu::Tlv> &tlvs) {
    std::vector<uint8_t> flat;
    for (const auto &t : tlvs) {
        const size_t len = t.value.size();
        // Each TLV takes three bytes plus its value, with the length high byte first: 300 is
        // stored as 0x01, 0x2C. same_as_flat must read the same layout.
        flat.insert(flat.end(), {t.type, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
        flat.insert(flat.end(), t.value.begin(), t.value.end());
    }
    return flat;
}

// Compares in place, without flattening the new response first. at grows only after the remaining
// size was checked, so the subtraction cannot wrap.
bool same_as_flat(const std::vector<cmdu::Tlv> &tlvs, const std::vector<uint8_t> &flat) {
    size_t at = 0;
    for (const auto &t : tlvs) {
        const size_t len = t.value.size();
        if (flat.size() - at < 3 + len || flat[at] != t.type || flat[at + 1] != static_cast<uint8_t>(len >> 8) ||
            flat[at + 2] != static_cast<uint8_t>(len))
            return false;
        const auto value = flat.begin() + static_cast<std::ptrdiff_t>(at + 3);
        if (!std::equal(t.value.begin(), t.value.end(), value)) return false;
        at += 3 + len;
    }
    // Catches a new response that matches the beginning of the old one but ends earlier.
    return at == flat.size();
}

std::vector<Mac> neighbor_ids(const i5_dm_device_t *dev) {
    std::vector<Mac> ids;
    for (auto *n = first<i5_dm_1905_neighbor_t>(dev->neighbor1905_list); n; n = next(n))
        ids.push_back(mac_of(n->Ieee1905Id));
    return ids;
}

void apply_response(const Mac &from, const cmdu::Frame &f, SenderId sender) {
    if (from == self_mac()) return;
    Peer &p = g.peers[from];
    if (!answers_our_query(p, f.mid)) return;
    if (!room_for(sender, from)) {
        refuse(sender, from);
        return;
    }
    i5_dm_device_t *dev = i5DmDeviceFind(from.data());
    if (dev && same_as_flat(f.tlvs, p.last_response)) {
        // Nothing new: only the links it names are seen again now.
        for (auto *n = first<i5_dm_1905_neighbor_t>(dev->neighbor1905_list); n; n = next(n)) n->active_time = now_s();
        return;
    }
    if (!dev && device_count() >= kMaxDevices) {
        log_line("device %s not added: %s devices already", cmdu::mac_text(from), std::to_string(kMaxDevices));
        return;
    }
    p.last_response = flatten(f.tlvs);
    uint8_t role = role_of(f.tlvs);
    const size_t others = held_by(sender, from).second;
    const size_t budget = others < kMaxClientsPerSender ? kMaxClientsPerSender - others : 0;
    size_t cut = 0;
    if (!dev) {
        dev = dm::add_device(from, role, nullptr, false);
        if (!dev) return;
        cut = fill_device(dev, f.tlvs, budget);
        sync_own_neighbors();
        recompute_parents();
        log_line("device %s joined (%s)", cmdu::mac_text(from),
                 (role & I5_ROLE_CONTROLLER) ? "controller" : "agent");
        dm::announce(dev);
    } else {
        dev->flags = role;
        const std::vector<Mac> links = neighbor_ids(dev);
        dm::clear_lists(dev);
        cut = fill_device(dev, f.tlvs, budget);
        if (neighbor_ids(dev) != links) g.parents_stale = true;
        sync_own_neighbors();
    }
    // Said once for each new count, not for every response that repeats it.
    State::Owned &own = g.owners[from];
    if (cut && (own.sender != sender || own.cut != cut))
        log_line("device %s: %s", cmdu::mac_text(from),
                 std::to_string(cut) + " clients not added, " + std::to_string(kMaxClientsPerSender) +
                     " per sender at most (" + sender_text(sender) + ")");
    own = State::Owned{sender, cut};
    topology_changed();
}

void remove_peer(const Mac &m, const char *why) {
    g.peers.erase(m);
    g.owners.erase(m);
    if (!i5DmDeviceFind(m.data())) return;
    log_line("device %s left (%s)", cmdu::mac_text(m), why);
    i5DmDeviceDelete(m.data());
    sync_own_neighbors();
    topology_changed();
}

// ---- receiving ----

void deliver_vendor(const cmdu::Frame &f) {
    for (const auto &t : f.tlvs) {
        if (t.type != cmdu::kTlvVendorSpecific || t.value.size() < 3) continue;
        // The receiver gets a copy without the OUI. The buffer belongs to this call, so msg.data
        // is valid only until the receiver returns.
        std::vector<uint8_t> payload(t.value.begin() + 3, t.value.end());
        i5_vendor_msg_t msg{};
        std::memcpy(msg.peer_al_mac, f.src.data(), 6);
        std::snprintf(msg.ifname, sizeof msg.ifname, "%s", g.cfg.ifname.c_str());
        msg.data = payload.data();
        msg.len = static_cast<uint32_t>(payload.size());
        bool pre = same_oui(g.cfg.preconfig_oui, t.value);
        bool ours = same_oui(g.cfg.vendor_oui, t.value);
        // The preconfiguration OUI wins if both settings hold the same three bytes. A TLV with any
        // other OUI is dropped without notice.
        if (pre) {
            if (g.rx.preconfig) g.rx.preconfig(&msg);
        } else if (ours) {
            Kind k = classify(payload);
            if (k == Kind::Zqvdmp && g.rx.zqvdmp) g.rx.zqvdmp(&msg);
            if (k == Kind::VendorTlv && g.rx.vendor_tlv) g.rx.vendor_tlv(&msg);
        }
        return;  // one vendor TLV per message
    }
}

void handle(const cmdu::Frame &f, SenderId sender) {
    Mac from = f.src;
    bool known = i5DmDeviceFind(from.data()) != nullptr;
    if (!known && !g.peers.count(from) && g.peers.size() >= kMaxPeers) return;
    Peer &p = g.peers[from];
    p.last_heard = now_ms();
    p.sender = sender;
    if (refresh_own_neighbors()) topology_changed();
    switch (f.type) {
        case cmdu::kTopologyDiscovery:
        case cmdu::kTopologyNotification:
            if (f.type == cmdu::kTopologyNotification) {
                remove_peer(from, "notification");
                return;
            }
            if (!known && (p.queried_at < 0 || now_ms() - p.queried_at >= g.cfg.period_ms)) {
                // A sender at its bound is not asked about more devices.
                if (room_for(sender, from)) send_query(from);
                else refuse(sender, from);
            }
            break;
        case cmdu::kTopologyQuery: {
            cmdu::Cmdu c;
            c.type = cmdu::kTopologyResponse;
            c.mid = f.mid;
            c.tlvs = own_topology();
            send_cmdu(from, std::move(c));
            break;
        }
        case cmdu::kTopologyResponse: apply_response(from, f, sender); break;
        case cmdu::kVendorSpecific: deliver_vendor(f); break;
        default: break;
    }
}

void on_readable(i5_socket_t *) {
    std::vector<uint8_t> buf;
    while (g.carrier && g.carrier->receive(&buf)) {
        if (buf.empty()) continue;
        receive(buf, g.carrier->last_source());
        if (!g.carrier) return;  // a receive entry stopped the link
    }
}

void on_period(void *) {
    i5TimerFree(g.timer);
    g.timer = nullptr;
    if (!g.running) return;
    const auto spread = static_cast<int64_t>((g.peers.size() + kDiscoveriesPerPeriod - 1) / kDiscoveriesPerPeriod);
    const int64_t every_discovery = std::max<int64_t>(1, spread);
    if (++g.periods % static_cast<uint64_t>(every_discovery) == 0) send_discovery();
    int64_t now = now_ms();
    std::vector<Mac> gone;
    for (auto &[m, p] : g.peers)
        if (now - p.last_heard > std::max<int64_t>(3LL * g.cfg.period_ms * every_discovery, kMinSilenceMs))
            gone.push_back(m);
    for (auto &m : gone) remove_peer(m, "silent");
    // Refresh what every device says of itself; a device the module deleted comes back here.
    // Beyond kQueriesPerPeriod peers a known one is asked once every few periods.
    const int64_t every = g.cfg.period_ms * static_cast<int64_t>((g.peers.size() + kQueriesPerPeriod - 1) / kQueriesPerPeriod);
    std::vector<Mac> ask;
    for (auto &[m, p] : g.peers) {
        const bool in_model = i5DmDeviceFind(m.data()) != nullptr;
        if (!in_model && !room_for(p.sender, m)) continue;  // its sender is at its bound
        if (every <= g.cfg.period_ms || !in_model || p.queried_at < 0 || now - p.queried_at >= every - g.cfg.period_ms / 2)
            ask.push_back(m);
    }
    for (auto &m : ask) send_query(m);
    log_refused();
    if (sync_own_neighbors() || (parents_stale() && recompute_parents())) topology_changed();
    g.timer = i5TimerNew(g.cfg.period_ms, on_period, nullptr);
}

// Receives the host's recorded calls through set_link. The two vendor senders are turned into
// frames; other calls return 0, which stands for sent. The first address in c.macs is the
// destination, and without one the call fails.
int link_send(const Capture &c) {
    bool vendor = c.what == "ieee1905_send_vendor_specific_msg";
    bool pre = c.what == "ieee1905_send_pre_cfg_vendor_specific_msg";
    if (!vendor && !pre) return 0;  // recorded only
    if (!g.running || c.macs.empty()) return -1;
    const Mac &oui = pre ? g.cfg.preconfig_oui : g.cfg.vendor_oui;
    cmdu::Cmdu m;
    m.type = cmdu::kVendorSpecific;
    m.mid = c.mid;
    // Only three bytes of the Mac-sized setting go out, and the module's data follows directly;
    // deliver_vendor removes the same three bytes.
    std::vector<uint8_t> v(oui.begin(), oui.begin() + 3);
    v.insert(v.end(), c.data.begin(), c.data.end());
    m.tlvs.push_back(tlv(cmdu::kTlvVendorSpecific, std::move(v)));
    return send_cmdu(c.macs[0], std::move(m)) ? 0 : -1;
}

}  // namespace

void receive(std::span<const uint8_t> buf, uint64_t source) {
    const Mac self = self_mac();
    // Frames for other hosts (a hub, a promiscuous interface) and our own are passed
    // over before any decoding.
    if (buf.size() >= 12) {
        const bool to_us = same(buf.data(), self) || same(buf.data(), cmdu::kMulticast);
        if (!to_us || same(buf.data() + 6, self)) return;
    }
    std::string err;
    auto f = cmdu::decode(buf, &err);
    if (!f) {
        ++g.stats.bad;
        return;
    }
    if (f->src == self || (f->dst != self && f->dst != cmdu::kMulticast)) return;
    ++g.stats.rx;
    const SenderId sender = sender_of(source, f->src);
    auto whole = g.reasm.add(std::move(*f), now_ms());
    if (!whole) return;
    FaultRule *r = nullptr;
    if (!g.faults.empty()) r = triggered(FaultRule::Dir::Rx, whole->type, kind_of(whole->type, whole->tlvs));
    if (r) {
        if (r->action == FaultRule::Action::Drop) {
            ++g.stats.dropped;
            return;
        }
        if (r->action == FaultRule::Action::Delay) {
            auto *d = new Delayed;
            d->tx = false;
            d->frame = std::move(*whole);
            d->sender = sender;
            delay(d, r->delay_ms);
            return;
        }
        ++g.stats.duplicated;
        handle(*whole, sender);
    }
    handle(*whole, sender);
}

size_t reassembly_bytes() { return g.reasm.pending_bytes(); }

// The marked form has a 9-byte header that starts with 0x80 and holds the length of the rest in
// bytes 7 and 8, high byte first. A 13-byte payload with 0 and 4 there fits, as 13 - 9 = 4.
// Everything else, an empty payload included, counts as a vendor TLV.
Kind classify(std::span<const uint8_t> p) {
    if (p.size() >= 9 && p[0] == 0x80 && static_cast<size_t>(p[7] << 8 | p[8]) == p.size() - 9) return Kind::Zqvdmp;
    return Kind::VendorTlv;
}

// These words are also the values parse_fault accepts for kind, so a new name has to be added in
// both places.
const char *kind_name(Kind k) {
    switch (k) {
        case Kind::Zqvdmp: return "zqvdmp";
        case Kind::VendorTlv: return "vtlv";
        case Kind::Preconfig: return "precfg";
        default: return "any";
    }
}

void set_receivers(Receivers r) { g.rx = std::move(r); }
void set_topology_hook(std::function<void()> hook) { g.topo_hook = std::move(hook); }

bool start(const Config &cfg, std::string *error) {
    if (g.running) return *error = "already running", false;
    if (!i5DmGetSelfDevice()) return *error = "no own device", false;
    g.cfg = cfg;
    if (g.cfg.period_ms <= 0) g.cfg.period_ms = 2000;
    g.carrier = cfg.carrier == Carrier::Udp ? open_udp(cfg.segment, self_mac(), cfg.udp_hub, error) : open_raw(cfg.segment, error);
    if (!g.carrier) return false;
    g.sock = i5SocketNew(g.carrier->fd(), kHostSocketType, on_readable);
    if (!g.sock) {
        g.carrier.reset();
        return *error = "cannot watch the link socket", false;
    }
    g.running = true;
    g.peers.clear();  // what receive() was given before the start
    g.owners.clear();
    g.refused.clear();
    set_link(link_send);
    send_discovery();
    g.timer = i5TimerNew(g.cfg.period_ms, on_period, nullptr);
    return true;
}

void stop() {
    if (!g.running) return;
    cmdu::Cmdu c;
    c.type = cmdu::kTopologyNotification;
    c.tlvs.push_back(tlv(cmdu::kTlvAlMac, cmdu::Writer().mac(self_mac()).take()));
    send_cmdu(cmdu::kMulticast, std::move(c));
    g.running = false;
    set_link(nullptr);
    if (g.timer) i5TimerFree(g.timer);
    g.timer = nullptr;
    for (auto *d : g.delayed) {
        i5TimerFree(d->timer);
        delete d;
    }
    g.delayed.clear();
    if (g.sock) i5SocketClose(g.sock);
    g.sock = nullptr;
    g.carrier.reset();
    g.peers.clear();
    g.owners.clear();
    g.refused.clear();
    g.neighbors_gen = ~0ULL;
    g.parents_stale = true;
}

bool running() { return g.running; }
size_t peers_heard() { return g.peers.size(); }

// The first field names the action and the others narrow it down, as in delay=500,type=4,nth=2. A
// field given twice takes its last value. The result is written only when the whole text is valid,
// so on failure the caller's rule is unchanged.
bool parse_fault(std::string_view spec, FaultRule *rule, std::string *error) {
    FaultRule r;
    bool first_field = true;
    while (!spec.empty()) {
        size_t comma = spec.find(',');
        std::string_view f = spec.substr(0, comma);
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        size_t eq = f.find('=');
        std::string key(f.substr(0, eq));
        std::string val = eq == std::string_view::npos ? "" : std::string(f.substr(eq + 1));
        // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so 010 is 8. The
        // text must be used up completely and lie between 0 and 0x7fffffff.
        auto number = [&](long *out) {
            char *end = nullptr;
            *out = std::strtol(val.c_str(), &end, 0);
            return !val.empty() && !*end && *out >= 0 && *out <= 0x7fffffff;
        };
        long n = 0;
        if (first_field) {
            first_field = false;
            if (key == "drop") r.action = FaultRule::Action::Drop;
            else if (key == "dup") r.action = FaultRule::Action::Duplicate;
            else if (key == "delay" && number(&n)) r.action = FaultRule::Action::Delay, r.delay_ms = static_cast<int>(n);
            else return *error = "action must be drop, dup or delay=MS", false;
            continue;
        }
        // Zero is refused for nth and every because it means unset in the rule.
        if (key == "type" && number(&n) && n <= 0xFFFF) r.msg_type = static_cast<int>(n);
        else if (key == "kind" && val == "zqvdmp") r.kind = Kind::Zqvdmp;
        else if (key == "kind" && val == "vtlv") r.kind = Kind::VendorTlv;
        else if (key == "kind" && val == "precfg") r.kind = Kind::Preconfig;
        else if (key == "dir" && val == "tx") r.dir = FaultRule::Dir::Tx;
        else if (key == "dir" && val == "rx") r.dir = FaultRule::Dir::Rx;
        else if (key == "nth" && number(&n) && n > 0) r.nth = static_cast<uint32_t>(n);
        else if (key == "every" && number(&n) && n > 0) r.every = static_cast<uint32_t>(n);
        else return *error = "bad field \"" + std::string(f) + "\"", false;
    }
    if (first_field) return *error = "empty rule", false;
    *rule = r;
    return true;
}

// Writes a rule in the form parse_fault reads, leaving out fields that match everything. Numbers
// come out in decimal, so type=0x10 reads back as type=16.
std::string fault_text(const FaultRule &r) {
    std::string s = r.action == FaultRule::Action::Drop ? "drop"
                    : r.action == FaultRule::Action::Duplicate ? "dup"
                                                               : "delay=" + std::to_string(r.delay_ms);
    if (r.msg_type >= 0) s += ",type=" + std::to_string(r.msg_type);
    if (r.kind != Kind::None) s += std::string(",kind=") + kind_name(r.kind);
    if (r.dir != FaultRule::Dir::Any) s += r.dir == FaultRule::Dir::Tx ? ",dir=tx" : ",dir=rx";
    if (r.nth) s += ",nth=" + std::to_string(r.nth);
    if (r.every) s += ",every=" + std::to_string(r.every);
    return s;
}

void add_fault(const FaultRule &rule) { g.faults.push_back(rule); }
void clear_faults() { g.faults.clear(); }
const std::vector<FaultRule> &faults() { return g.faults; }
Stats stats() { return g.stats; }
const Config &config() { return g.cfg; }

// Follows the parent pointers up to the controller: 0 for the controller itself, 2 for an agent
// behind another agent. The limit of 16 ends the walk even if the pointers formed a loop. A null
// device, a missing controller or an unreached device gives -1.
int hops(const i5_dm_device_t *dev) {
    const i5_dm_device_t *ctl = i5DmFindController();
    for (int h = 0; dev && h <= 16; ++h, dev = dev->parent)
        if (dev == ctl) return h;
    return -1;
}

}  // namespace zqhost::link
