/*
 * Turns the own device's records into topology TLVs, and turns a peer's TLVs back into records of
 * that peer's device. On the sending side small builders walk the data model's linked lists, and
 * own_topology joins their results into one list. On the receiving side fill_device runs matching
 * readers in dependency order: interfaces and neighbours, then link metrics, then BSSs, then
 * clients. Builders and readers share one byte layout, so a field changed in one must change in
 * the other. The readers keep what was applied before a value ran short; nothing is rolled back.
 */
#include "topology.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "link_internal.h"
#include "zqhost.h"

namespace zqhost::link {
namespace {

using namespace detail;

// Zero is a real service code here, so role_of compares for equality and cannot treat 0 as "no
// service".
constexpr uint8_t kServiceController = 0x00;
constexpr uint8_t kServiceAgent = 0x01;

// ---- made from the own device ----

cmdu::Tlv device_info(const i5_dm_device_t *self) {
    // The interface count precedes the entries, hence one walk to count and a second to write.
    cmdu::Writer di;
    di.mac(mac_of(self->DeviceId));
    uint8_t n = 0;
    for (auto *i = first<i5_dm_interface_t>(self->interface_list); i; i = next(i)) ++n;
    di.u8(n);
    for (auto *i = first<i5_dm_interface_t>(self->interface_list); i; i = next(i)) {
        // Every entry is address, media type, length of the media-specific part, then that part.
        // For wireless it is 6 + 1 + 1 + 1 + 1 = 10 bytes, and the length byte must stay equal to
        // what follows, because the receiver skips by it to find the next interface.
        di.mac(mac_of(i->InterfaceId)).u16(i->MediaType);
        if (i5DmIsInterfaceWireless(i->MediaType)) {
            // BSSID, role (0 AP, 0x40 station), channel band, centre frequency indexes
            di.u8(10).mac(mac_of(i->InterfaceId)).u8(i->isBsta ? 0x40 : 0x00).u8(0).u8(i->channel).u8(0);
        } else {
            di.u8(0);
        }
    }
    return tlv(cmdu::kTlvDeviceInfo, di.take());
}

// Neighbour TLVs of one type, one per local interface: its MAC, then each neighbour's (a
// 1905.1 neighbour's with a flags byte).
void neighbor_tlvs(uint8_t type, const std::map<Mac, std::vector<Mac>> &by_local, std::vector<cmdu::Tlv> &out) {
    // The map is ordered by MAC, so the TLVs come out in address order, not list order. An
    // interface without neighbours has no key and gets no TLV.
    for (const auto &[local, macs] : by_local) {
        cmdu::Writer w;
        w.mac(local);
        for (const auto &m : macs) {
            w.mac(m);
            // Makes an entry 7 bytes instead of 6. read_1905_neighbors consumes address and flags
            // as a pair, so dropping this byte would shift every later address.
            if (type == cmdu::kTlv1905Neighbors) w.u8(0);
        }
        out.push_back(tlv(type, w.take()));
    }
}

// The data model keeps one flat list, while a TLV speaks for one local interface. Three entries
// over two interfaces therefore become two TLVs.
void non1905_neighbors(const i5_dm_device_t *self, std::vector<cmdu::Tlv> &out) {
    std::map<Mac, std::vector<Mac>> legacy;
    for (auto *l = first<i5_dm_legacy_neighbor_t>(self->legacy_neighbor_list); l; l = next(l))
        legacy[mac_of(l->LocalInterfaceId)].push_back(mac_of(l->NeighborInterfaceId));
    neighbor_tlvs(cmdu::kTlvNon1905Neighbors, legacy, out);
}

// Neighbours are named by AL MAC here. The address of the neighbour's own interface travels only
// in the metric TLVs.
void neighbors_1905(const i5_dm_device_t *self, std::vector<cmdu::Tlv> &out) {
    std::map<Mac, std::vector<Mac>> nbrs;
    for (auto *b = first<i5_dm_1905_neighbor_t>(self->neighbor1905_list); b; b = next(b))
        nbrs[mac_of(b->LocalInterfaceId)].push_back(mac_of(b->Ieee1905Id));
    neighbor_tlvs(cmdu::kTlv1905Neighbors, nbrs, out);
}

// What both link metric TLVs start with: the two AL MACs, the two interfaces, the media.
void metric_head(cmdu::Writer &w, const i5_dm_device_t *self, const i5_dm_1905_neighbor_t *b, uint16_t media) {
    // metric_entry reads these fields back in the same order: four addresses and the media type, 4
    // * 6 + 2 = 26 bytes before the part that differs by metric type.
    w.mac(mac_of(self->DeviceId)).mac(mac_of(b->Ieee1905Id));
    w.mac(mac_of(b->LocalInterfaceId)).mac(mac_of(b->NeighborInterfaceId)).u16(media);
}

cmdu::Tlv transmitter_metric(const i5_dm_device_t *self, const i5_dm_1905_neighbor_t *b, uint16_t media) {
    cmdu::Writer t;
    metric_head(t, self, b, media);
    t.u8(0);
    t.u32(b->txPacketErrors).u32(b->transmittedPackets).u16(b->macThroughPutCapacity);
    t.u16(b->linkAvailability).u16(b->phyRate);
    return tlv(cmdu::kTlvTransmitterMetric, t.take());
}

cmdu::Tlv receiver_metric(const i5_dm_device_t *self, const i5_dm_1905_neighbor_t *b, uint16_t media) {
    cmdu::Writer r;
    metric_head(r, self, b, media);
    // Sent as a raw byte: -60 goes out as 0xC4, and the int8_t cast in read_receiver_metric makes
    // it -60 again.
    r.u32(b->rxPacketErrors).u32(b->receivedPackets).u8(static_cast<uint8_t>(b->rcpi));
    return tlv(cmdu::kTlvReceiverMetric, r.take());
}

cmdu::Tlv supported_service(const i5_dm_device_t *self) {
    cmdu::Writer sv;
    // One service is named. The controller bit takes precedence, and a device without it is
    // announced as an agent.
    sv.u8(1).u8((self->flags & I5_ROLE_CONTROLLER) ? kServiceController : kServiceAgent);
    return tlv(cmdu::kTlvSupportedService, sv.take());
}

// The radios of the BSS TLVs: wireless interfaces that carry BSSs.
bool carries_bss(const i5_dm_interface_t *i) { return i5DmIsInterfaceWireless(i->MediaType) && i->bss_list.ll_next; }

std::optional<cmdu::Tlv> ap_operational_bss(const i5_dm_device_t *self) {
    uint8_t radios = 0;
    // The radio count comes first on the wire but is known only after the walk, so the body is
    // built apart and appended behind it. With no radio to report the whole TLV is left out.
    cmdu::Writer body;
    for (auto *i = first<i5_dm_interface_t>(self->interface_list); i; i = next(i)) {
        if (!carries_bss(i)) continue;
        ++radios;
        uint8_t nb = 0;
        for (auto *b = first<i5_dm_bss_t>(i->bss_list); b; b = next(b)) ++nb;
        body.mac(mac_of(i->InterfaceId)).u8(nb);
        for (auto *b = first<i5_dm_bss_t>(i->bss_list); b; b = next(b)) {
            // The length is bounded by the array, so an SSID without a terminating NUL is not read
            // past its end.
            size_t sl = strnlen(b->ssid, sizeof b->ssid - 1);
            body.mac(mac_of(b->BSSID)).u8(static_cast<uint8_t>(sl));
            body.bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(b->ssid), sl));
        }
    }
    if (!radios) return std::nullopt;
    cmdu::Writer ob;
    ob.u8(radios).bytes(body.take());
    return tlv(cmdu::kTlvApOperationalBss, ob.take());
}

std::optional<cmdu::Tlv> associated_clients(const i5_dm_device_t *self) {
    uint8_t bss_with = 0;
    cmdu::Writer body;
    for (auto *i = first<i5_dm_interface_t>(self->interface_list); i; i = next(i)) {
        if (!carries_bss(i)) continue;
        for (auto *b = first<i5_dm_bss_t>(i->bss_list); b; b = next(b)) {
            // A BSS without clients is not listed at all, and the leading count covers only those
            // that are.
            if (!b->client_list.ll_next) continue;
            ++bss_with;
            uint16_t nc = 0;
            for (auto *c = first<i5_dm_clients_t>(b->client_list); c; c = next(c)) ++nc;
            body.mac(mac_of(b->BSSID)).u16(nc);
            for (auto *c = first<i5_dm_clients_t>(b->client_list); c; c = next(c)) body.mac(mac_of(c->mac)).u16(0);
        }
    }
    if (!bss_with) return std::nullopt;
    cmdu::Writer ac;
    ac.u8(bss_with).bytes(body.take());
    return tlv(cmdu::kTlvAssociatedClients, ac.take());
}

// ---- applied to a peer's device ----

uint8_t band_of_media(uint16_t media) {
    // Media not listed, wired ones included, give band 0.
    switch (media) {
        case 0x0100: case 0x0101: case 0x0103: return I5_BAND_2G;
        case 0x0102: case 0x0104: case 0x0105: return I5_BAND_5GL;
        case 0x0108: return I5_BAND_6G;  // the bench uses 802.11ax for 6 GHz only
        default: return 0;
    }
}

void read_device_info(i5_dm_device_t *dev, const cmdu::Tlv &t) {
    cmdu::Reader r(t.value);
    Mac al{};
    uint8_t n = 0;
    // The AL MAC is read only to move past it; the device to fill was chosen by the caller.
    if (!r.mac(&al) || !r.u8(&n)) return;
    for (uint8_t k = 0; k < n; ++k) {
        Mac m{};
        uint16_t media = 0;
        uint8_t sl = 0;
        if (!r.mac(&m) || !r.u16(&media) || !r.u8(&sl)) return;
        // The length byte comes from the peer and may claim more than is left, so the view is
        // clamped first. The skip then decides whether the entry is accepted.
        auto spec = r.rest().first(std::min<size_t>(sl, r.left()));
        if (!r.skip(sl)) return;
        auto *ifr = dm::add_interface(dev, m, "", media, band_of_media(media));
        if (ifr && spec.size() >= 10) {
            // Offsets follow device_info's layout: bytes 0 to 5 BSSID, 6 role, 7 band, 8 and 9
            // frequency indexes. Only the role's high four bits are compared.
            ifr->isBsta = (spec[6] & 0xF0) == 0x40;
            ifr->channel = spec[8];
        }
    }
}

// budget and cut: as for fill_device.
void read_non1905_neighbors(i5_dm_device_t *dev, const cmdu::Tlv &t, size_t &budget, size_t &cut) {
    cmdu::Reader r(t.value);
    Mac local{};
    if (!r.mac(&local)) return;
    for (Mac m{}; r.mac(&m);) {
        // Only a successful add uses up budget. With 2 left and five addable neighbours, two are
        // added and cut grows by 3. Both are references, so the next TLV continues from what
        // remains.
        if (budget == 0) ++cut;
        else if (dm::add_legacy_neighbor(dev, local, m)) --budget;
    }
}

void read_1905_neighbors(i5_dm_device_t *dev, const cmdu::Tlv &t) {
    cmdu::Reader r(t.value);
    Mac local{};
    if (!r.mac(&local)) return;
    Mac m{};
    uint8_t flags = 0;
    while (r.mac(&m) && r.u8(&flags)) {
        if (auto *nb = dm::add_1905_neighbor(dev, local, m, Mac{})) {
            // The neighbour's interface is still all zeros at this point; a metric TLV fills it in
            // later. The flags byte from the wire is read for position and not stored.
            nb->active_time = now_s();
            dm::set_attached(nb, 1);
        }
    }
}

// The 1905.1 neighbour entry a link metric TLV speaks of, its neighbour's interface set from
// the TLV; null when the device has no such entry.
i5_dm_1905_neighbor_t *metric_entry(i5_dm_device_t *dev, cmdu::Reader &r) {
    // On success the reader stands at the first field specific to the metric type, which both
    // callers rely on.
    Mac from{}, to{}, local{}, remote{};
    uint16_t media = 0;
    if (!r.mac(&from) || !r.mac(&to) || !r.mac(&local) || !r.mac(&remote) || !r.u16(&media)) return nullptr;
    i5_dm_1905_neighbor_t *e = nullptr;
    // Both addresses must match, since the same neighbour may be reached over more than one local
    // interface.
    for (auto *n = first<i5_dm_1905_neighbor_t>(dev->neighbor1905_list); n; n = next(n))
        if (same(n->Ieee1905Id, to) && same(n->LocalInterfaceId, local)) e = n;
    if (e) std::memcpy(e->NeighborInterfaceId, remote.data(), 6);
    return e;
}

void read_transmitter_metric(i5_dm_device_t *dev, const cmdu::Tlv &t) {
    cmdu::Reader r(t.value);
    i5_dm_1905_neighbor_t *e = metric_entry(dev, r);
    if (!e) return;
    uint8_t bridge = 0;
    uint32_t errs = 0, pkts = 0;
    uint16_t tput = 0, avail = 0, phy = 0;
    // Nothing is assigned unless all six fields are present, so a short TLV leaves the old
    // figures. The error and packet counts are read only to reach the fields behind them.
    if (r.u8(&bridge) && r.u32(&errs) && r.u32(&pkts) && r.u16(&tput) && r.u16(&avail) && r.u16(&phy)) {
        e->macThroughPutCapacity = tput;
        e->linkAvailability = avail;
        e->phyRate = phy;
    }
}

void read_receiver_metric(i5_dm_device_t *dev, const cmdu::Tlv &t) {
    cmdu::Reader r(t.value);
    i5_dm_1905_neighbor_t *e = metric_entry(dev, r);
    if (!e) return;
    uint32_t errs = 0, pkts = 0;
    uint8_t rssi = 0;
    if (r.u32(&errs) && r.u32(&pkts) && r.u8(&rssi)) e->rcpi = static_cast<int8_t>(rssi);
}

// False when a BSS is cut short: nothing after it in the response is applied.
bool read_ap_operational_bss(i5_dm_device_t *dev, const cmdu::Tlv &t) {
    cmdu::Reader r(t.value);
    uint8_t radios = 0;
    if (!r.u8(&radios)) return true;
    for (uint8_t k = 0; k < radios; ++k) {
        Mac id{};
        uint8_t nb = 0;
        if (!r.mac(&id) || !r.u8(&nb)) return true;
        // May be null for a radio the device does not list. Its BSSs are still parsed, so that the
        // next radio is read from the right place, but not added.
        auto *ifr = i5DmInterfaceFind(dev, id.data());
        for (uint8_t j = 0; j < nb; ++j) {
            Mac bssid{};
            uint8_t sl = 0;
            // The length is checked against what is left before the string is built from it.
            if (!r.mac(&bssid) || !r.u8(&sl) || r.left() < sl) return false;
            std::string ssid(reinterpret_cast<const char *>(r.rest().data()), sl);
            r.skip(sl);
            if (ifr) dm::add_bss(ifr, bssid, ssid);
        }
    }
    return true;
}

// budget and cut_for_sender: as for fill_device; cut: per BSS, the clients past its bound.
// False when a client is cut short: no later TLV of the kind is read.
bool read_associated_clients(i5_dm_device_t *dev, const cmdu::Tlv &t, size_t &budget, size_t &cut_for_sender,
                             std::map<i5_dm_bss_t *, size_t> &cut) {
    cmdu::Reader r(t.value);
    uint8_t nb = 0;
    if (!r.u8(&nb)) return true;
    for (uint8_t k = 0; k < nb; ++k) {
        Mac bssid{};
        uint16_t nc = 0;
        if (!r.mac(&bssid) || !r.u16(&nc)) return true;
        i5_dm_bss_t *bss = i5DmFindBSSFromDevice(dev, bssid.data());
        for (uint16_t j = 0; j < nc; ++j) {
            Mac c{};
            uint16_t age = 0;
            if (!r.mac(&c) || !r.u16(&age)) return false;
            // Clients of an unknown BSS are read past and counted nowhere.
            if (!bss) continue;
            // The per-BSS bound, (65535 - 9) / 8 = 8190, is tested before the budget, so a client
            // over both limits is counted once, against its BSS.
            if (bss->ClientsNum >= kMaxClientsPerBss) ++cut[bss];
            else if (budget == 0) ++cut_for_sender;
            else if (dm::add_client(bss, c)) --budget;
        }
    }
    return true;
}

void fill_clients(i5_dm_device_t *dev, const std::vector<cmdu::Tlv> &tlvs, size_t &budget, size_t &cut_for_sender) {
    // Kept across all the TLVs, so that a BSS over its bound gives one log line with a total, not
    // one per client.
    std::map<i5_dm_bss_t *, size_t> cut;
    for (const auto &t : tlvs)
        if (t.type == cmdu::kTlvAssociatedClients && !read_associated_clients(dev, t, budget, cut_for_sender, cut))
            break;
    for (const auto &[bss, n] : cut)
        log_line("device %s: %s", cmdu::mac_text(mac_of(dev->DeviceId)),
                 "BSS " + cmdu::mac_text(mac_of(bss->BSSID)) + ": " + std::to_string(n) + " clients not added, " +
                     std::to_string(kMaxClientsPerBss) + " per BSS at most");
}

}  // namespace

std::vector<cmdu::Tlv> own_topology() {
    std::vector<cmdu::Tlv> out;
    i5_dm_device_t *self = i5DmGetSelfDevice();
    if (!self) return out;
    out.push_back(device_info(self));
    non1905_neighbors(self, out);
    neighbors_1905(self, out);
    // Each 1905.1 neighbour's link metrics, transmitter then receiver.
    for (auto *b = first<i5_dm_1905_neighbor_t>(self->neighbor1905_list); b; b = next(b)) {
        auto *li = i5DmInterfaceFind(self, b->LocalInterfaceId);
        // Media 0 is sent when the neighbour's local interface is not in the interface list.
        const uint16_t media = li ? li->MediaType : 0;
        out.push_back(transmitter_metric(self, b, media));
        out.push_back(receiver_metric(self, b, media));
    }
    out.push_back(supported_service(self));
    // Operational BSSs by radio (the interface that carries them), then their clients.
    if (auto t = ap_operational_bss(self)) out.push_back(std::move(*t));
    if (auto t = associated_clients(self)) out.push_back(std::move(*t));
    return out;
}

// A peer may send its TLVs in any order, so the list is walked once per stage. A metric placed
// ahead of its neighbour TLV would otherwise find no entry to update, and a client no BSS. Records
// are added or updated here, none removed. The budget is shared by non-1905 neighbours and
// associated clients, neighbours drawing on it first.
size_t fill_device(i5_dm_device_t *dev, const std::vector<cmdu::Tlv> &tlvs, size_t budget) {
    size_t cut = 0;
    for (const auto &t : tlvs) {
        if (t.type == cmdu::kTlvDeviceInfo) read_device_info(dev, t);
        else if (t.type == cmdu::kTlvNon1905Neighbors) read_non1905_neighbors(dev, t, budget, cut);
        else if (t.type == cmdu::kTlv1905Neighbors) read_1905_neighbors(dev, t);
    }
    // Metrics, once the entries exist.
    for (const auto &t : tlvs) {
        if (t.type == cmdu::kTlvTransmitterMetric) read_transmitter_metric(dev, t);
        else if (t.type == cmdu::kTlvReceiverMetric) read_receiver_metric(dev, t);
    }
    // BSSs on the interface that carries them, then their clients.
    for (const auto &t : tlvs)
        if (t.type == cmdu::kTlvApOperationalBss && !read_ap_operational_bss(dev, t)) return cut;
    fill_clients(dev, tlvs, budget, cut);
    return cut;
}

uint8_t role_of(const std::vector<cmdu::Tlv> &tlvs) {
    for (const auto &t : tlvs)
        if (t.type == cmdu::kTlvSupportedService && t.value.size() >= 2) {
            uint8_t role = 0;
            // The first byte is the count, and the loop stops at the count or the end of the
            // value, whichever comes first. Bytes 2, 0, 1 give both roles; 1, 0, 1 give controller
            // alone. Unknown codes add nothing, and the first TLV of at least two bytes decides.
            for (size_t i = 1; i < t.value.size() && i <= t.value[0]; ++i)
                role |= t.value[i] == kServiceController ? I5_ROLE_CONTROLLER
                        : t.value[i] == kServiceAgent    ? I5_ROLE_AGENT
                                                         : 0;
            return role;
        }
    return 0;
}

}  // namespace zqhost::link
