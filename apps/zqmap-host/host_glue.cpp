#include "host_glue.h"

#include "bench_ops.h"
#include "vendor_ops.h"

#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "i5_host.h"
#include "loop.h"
#include "zqhost.h"
#include "zqmap/map_device.h"

namespace {

// A name outside these four gives 0, no band bit at all; media_code then falls to its default
// case.
uint8_t band_bits(const std::string &band) {
    if (band == "2.4g") return I5_BAND_2G;
    if (band == "5g") return I5_BAND_5GL;
    if (band == "5g2") return I5_BAND_5GH;
    if (band == "6g") return I5_BAND_6G;
    return 0;
}

// The result also matters to host_glue_build_self, which tests the media type for wireless when it
// picks a radio's fallback interface.
uint16_t media_code(const zqwifi::Interface &i) {
    if (i.media != "wifi") return I5_MEDIA_TYPE_ETH_1000;
    switch (band_bits(i.band)) {
        case I5_BAND_2G: return I5_MEDIA_TYPE_WIFI_N24;
        case I5_BAND_6G: return I5_MEDIA_TYPE_WIFI_AX;
        default: return I5_MEDIA_TYPE_WIFI_AC;
    }
}

using DevFn = int (*)(i5_dm_device_t *);
using RecvFn = void (*)(i5_vendor_msg_t *);
using RecvIntFn = int (*)(i5_vendor_msg_t *);
using ListFn = int (*)();

// Filled once by host_glue_attach_module. module_entry ends the process when a name is missing, so
// after attaching no pointer here is null and the callers don't check; nothing may call through it
// earlier.
struct Entries {
    DevFn init = nullptr, deinit = nullptr, hop = nullptr, conn = nullptr;
    ListFn list_file = nullptr;
    RecvFn zqvdmp = nullptr, preconfig = nullptr;
    RecvIntFn vendor_tlv = nullptr;
};
Entries g_entries;

// A failed init is only logged and the other steps still run; refresh_now skips a device left
// without a record. The refresh is not forced, so the list file is rewritten only if a level or
// connection type differs.
void on_added(i5_dm_device_t *dev) {
    if (g_entries.init(dev) != 0)
        std::printf("zqmap-host: map_device_init failed for %02X:%02X:%02X:%02X:%02X:%02X\n", dev->DeviceId[0],
                    dev->DeviceId[1], dev->DeviceId[2], dev->DeviceId[3], dev->DeviceId[4], dev->DeviceId[5]);
    bench_on_device_added(dev);
    host_glue_refresh_levels(false);
}

// Still in the data model here; the host deletes it right after.
void on_removed(i5_dm_device_t *dev) {
    bench_on_device_removed(dev);
    g_entries.deinit(dev);
}

}  // namespace

// Interfaces must be added before the radios are walked, because each BSS is attached to an
// interface found in that list. Any role other than "agent" makes the own device a controller.
void host_glue_build_self(const zqwifi::Description &desc, const std::string &role) {
    uint8_t flags = role == "agent" ? I5_ROLE_AGENT : I5_ROLE_CONTROLLER;
    i5_dm_device_t *self = zqhost::dm::create_self(desc.al_mac, flags);
    if (!self) return;
    std::string bsta = desc.backhaul_sta ? desc.backhaul_sta->ifname : "";
    for (const auto &itf : desc.interfaces) {
        i5_dm_interface_t *ifr =
            zqhost::dm::add_interface(self, itf.mac, itf.name, media_code(itf), band_bits(itf.band));
        // The mark keeps the backhaul station out of the radio_if search below, so a BSS can't
        // fall back onto it.
        if (ifr) ifr->isBsta = !bsta.empty() && itf.name == bsta;
    }
    // A BSS sits on the interface of its name, else on the radio's first access-point
    // interface of the same band.
    for (const auto &radio : desc.radios) {
        i5_dm_interface_t *radio_if = nullptr;
        for (auto *i = static_cast<i5_dm_interface_t *>(self->interface_list.ll_next); i;
             i = static_cast<i5_dm_interface_t *>(i->ll.ll_next))
            if (!radio_if && !i->isBsta && i5DmIsInterfaceWireless(i->MediaType) && i->band == band_bits(radio.band))
                radio_if = i;
        for (auto *i = static_cast<i5_dm_interface_t *>(self->interface_list.ll_next); i;
             i = static_cast<i5_dm_interface_t *>(i->ll.ll_next))
            if (band_bits(radio.band) == i->band) i->channel = static_cast<uint8_t>(radio.channel);
        for (const auto &bss : radio.bss) {
            i5_dm_interface_t *ifr = i5DmFindInterfaceFromIfname(self, bss.ifname.c_str(),
                                                                  static_cast<int>(bss.ifname.size()));
            if (!ifr) ifr = radio_if;
            if (!ifr) continue;
            i5_dm_bss_t *b = zqhost::dm::add_bss(ifr, bss.bssid, bss.ssid);
            if (!b) continue;
            // The BSS keeps its own interface name even when it was attached to the radio's
            // fallback interface.
            std::snprintf(b->ifname, sizeof b->ifname, "%s", bss.ifname.c_str());
            for (const auto &sta : bss.stations) zqhost::dm::add_client(b, sta.mac);
        }
    }
    // Device information: what the maker's search would bring; by default what the root's
    // getfirm prints, so that both tell the same.
    auto setting = [&](const char *key, const char *firm = nullptr) {
        // A setting present in the description wins, even an empty one; the firmware item is asked
        // only when the key is absent.
        auto it = desc.settings.find(key);
        return it != desc.settings.end() ? it->second : firm ? bench_firmware_item(firm) : std::string();
    };
    std::snprintf(self->hardware_version, sizeof self->hardware_version, "%s",
                  setting("hardware_version", "HARDVERSION").c_str());
    std::snprintf(self->software_version, sizeof self->software_version, "%s",
                  setting("software_version", "SOFTVERSION").c_str());
    std::snprintf(self->device_type, sizeof self->device_type, "%s", setting("device_type", "DTYPE").c_str());
    // No firmware item stands behind this one, so an absent setting gives 0. Base 0 lets the text
    // choose its notation: "0x10" gives 16, "10" gives 10.
    self->manufacturer_type = static_cast<uint32_t>(std::strtoul(setting("manufacturer_type").c_str(), nullptr, 0));
}

void host_glue_started_config(std::vector<uint32_t> *ids, uint32_t *level) {
    const auto &rec = zqhost::init_record();
    *ids = rec.module_ids;
    *level = rec.level;
}

bool host_glue_catch_signals() { return zqhost::loop::stop_on_signals({SIGTERM, SIGINT}) == 0; }

int host_glue_run() { return zqhost::loop::run() == 0 ? 0 : 1; }

void *g_module = nullptr;
void *host_glue_module() { return g_module; }

// The order matters: on_added and on_removed use g_entries unchecked, so the hooks are set after
// the lookups, and the own device is announced after the hooks.
void host_glue_attach_module(void *lib) {
    g_module = lib;
    g_entries.init = module_entry<DevFn>(lib, "map_device_init");
    g_entries.deinit = module_entry<DevFn>(lib, "map_device_deinit");
    g_entries.hop = module_entry<DevFn>(lib, "map_comput_hop");
    g_entries.conn = module_entry<DevFn>(lib, "map_get_conn_type");
    g_entries.list_file = module_entry<ListFn>(lib, "map_update_ieee1905_device_list_file");
    g_entries.zqvdmp = module_entry<RecvFn>(lib, "zq_process_vendor_specific_msg");
    g_entries.vendor_tlv = module_entry<RecvIntFn>(lib, "handleVendorSpecificMsg");
    g_entries.preconfig = module_entry<RecvFn>(lib, "zq_vendor_pre_config_msg_recv");
    zqhost::dm::set_device_hooks(on_added, on_removed);
    zqhost::link::Receivers rx;
    rx.zqvdmp = g_entries.zqvdmp;
    // The module handles the message first; its result then goes to the bench together with the
    // peer's address.
    rx.vendor_tlv = [](i5_vendor_msg_t *m) { bench_vendor_received(m->peer_al_mac, g_entries.vendor_tlv(m)); };
    rx.preconfig = g_entries.preconfig;
    zqhost::link::set_receivers(std::move(rx));
    // The hook runs when the model changed (a device's response, parents, neighbours, own
    // clients): the list files show link metrics and clients too, which come in later
    // responses than a device's first, so they are rewritten then, not only on new levels.
    zqhost::link::set_topology_hook([] { host_glue_refresh_levels(true); });
    // The own device first; the others as the link finds them.
    zqhost::dm::announce(i5DmGetSelfDevice());
}

namespace {

// The changes of one loop turn (a burst of responses, joins) make one refresh, at the next.
i5_timer_t *g_refresh_timer = nullptr;
// Remembers whether one of the merged calls asked for force: calls with false, true, false before
// the timer fires make one forced refresh.
bool g_refresh_force = false;

void refresh_now(bool force) {
    bool changed = force;
    const i5_dm_device_t *controller = i5DmFindController();
    for (auto *d = static_cast<i5_dm_device_t *>(i5_dm_network_topology.device_list.ll_next); d;
         d = static_cast<i5_dm_device_t *>(d->ll.ll_next)) {
        device_vndr_data *rec = d->device_vndr_data;
        if (!rec) continue;
        const int hop = g_entries.hop(d);
        // A negative hop count is stored as 255, the same value host_glue_level gives for a device
        // it can't place.
        const uint8_t level = hop < 0 ? 255 : static_cast<uint8_t>(hop);
        changed |= rec->level != level;
        rec->level = level;
        // The controller has no parent link to type; asking would only log that.
        if (d != controller) {
            // Narrowed before the comparison, so an answer of -1 is stored as 255 and the same
            // answer next time does not count as a change.
            uint8_t conn = static_cast<uint8_t>(g_entries.conn(d));
            changed |= rec->conn_type != conn;
            rec->conn_type = conn;
        }
    }
    // Runs after the loop, so the records are all updated before the file is written, and at most
    // once per refresh.
    if (changed) g_entries.list_file();
}

// Timer and flag are reset before the work, so a request arriving during refresh_now starts a new
// timer instead of being lost.
void refresh_due(void *) {
    i5TimerFree(g_refresh_timer);
    g_refresh_timer = nullptr;
    const bool force = g_refresh_force;
    g_refresh_force = false;
    refresh_now(force);
}

}  // namespace

void host_glue_refresh_levels(bool force) {
    // Merged before the early return; otherwise a forced call would lose its force whenever an
    // unforced refresh was already pending.
    g_refresh_force |= force;
    if (g_refresh_timer) return;
    g_refresh_timer = i5TimerNew(0, refresh_due, nullptr);
    // Without a timer the refresh happens at once.
    if (!g_refresh_timer) refresh_due(nullptr);
}

int host_glue_level(const i5_dm_device_t *dev) {
    if (dev->device_vndr_data) return dev->device_vndr_data->level;
    int h = zqhost::link::hops(dev);
    return h < 0 ? 255 : h;
}

// refresh_now stores values from 0 to 255, so -1 stays distinct and means the device has no
// record.
int host_glue_conn_type(const i5_dm_device_t *dev) {
    if (dev->device_vndr_data) return dev->device_vndr_data->conn_type;
    return -1;
}

// Neighbours are appended before the OUIs are checked, so on false cfg is already partly filled
// and should not be used.
bool host_glue_link_config(const zqwifi::Description &desc, zqhost::link::Config *cfg, std::string *error) {
    for (const auto &n : desc.neighbors) {
        zqhost::link::NeighborLink l;
        l.al_mac = n.al_mac;
        l.local_mac = n.local_mac;
        l.neighbor_mac = n.neighbor_mac;
        // Limited before narrowing, since a plain cast would wrap: 70000 becomes 65535 here, not
        // 4464. The two limits below work likewise, with 100 and 220 as their tops.
        l.throughput = static_cast<uint16_t>(n.mac_throughput > 0xFFFF ? 0xFFFF : n.mac_throughput);
        l.availability = static_cast<uint16_t>(n.link_available > 100 ? 100 : n.link_available);
        l.rcpi = static_cast<uint8_t>(n.rcpi > 220 ? 220 : n.rcpi);
        cfg->neighbors.push_back(l);
    }
    for (auto [key, dst] : {std::pair{"vendor_oui", &cfg->vendor_oui}, std::pair{"preconfig_oui", &cfg->preconfig_oui}}) {
        auto it = desc.settings.find(key);
        // Without the setting, the value already in cfg stays.
        if (it == desc.settings.end()) continue;
        unsigned b[3];
        char tail = 0;
        // The trailing %c catches extra text: "aa:bb:cc" converts three items and passes,
        // "aa:bb:cc:dd" converts four and "aa:bb" two, and both are refused.
        if (std::sscanf(it->second.c_str(), "%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &tail) != 3) {
            *error = std::string("setting ") + key + ": not an OUI (aa:bb:cc)";
            return false;
        }
        for (int i = 0; i < 3; ++i) (*dst)[i] = static_cast<uint8_t>(b[i]);
    }
    return true;
}
