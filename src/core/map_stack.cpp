// The 1905.1 stack configuration block, and lookups over the configured interfaces and radios.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/guard.h"
#include "core/map_log.h"
#include "core/radio_queries.h"
#include "core/util_internal.h"
#include "i5_host.h"
#include "zqmap/map_stack.h"

namespace {

// Translates the global configuration g_map_info into the block that ieee1905_init takes, and
// answers lookups over the same interface and radio tables. ieee1905_module_init runs the
// map_get_* builders in turn, checks that an AL MAC is present and then starts the stack. The
// builders add to a block the host may have partly filled: some fields are assigned, while flag
// bits are ORed in and radios appended. Lookups that return pointers point into g_map_info, so
// callers see and can change the live configuration. No lock is taken here.
constexpr uint32_t kTopoQueryTimeout = 5000;
constexpr uint32_t kTopoQueryRetries = 7;
constexpr uint32_t kMsgLevelAllModules = 22;

bool is_agent() { return std::string_view(g_map_info.role) == "agent"; }

uint16_t media_of(std::string_view type) {
    if (type == "bridge") return 0x8000;
    if (type == "wireless") return 0x9001;
    if (type == "ether") return 0x9002;
    if (type == "plc") return 0x9004;
    // Any other type, an empty one included, ends up with this value.
    return 0x9008;
}

// The clamp keeps loops inside the itf array even if the configured count is larger than the
// table.
int used_itfs() {
    return g_map_info.itf_num < MAP_MAX_INTERFACES ? g_map_info.itf_num : MAP_MAX_INTERFACES;
}

uint32_t vap_count(const map_radio_t &r) { return r.vap_num < MAP_MAX_VAPS ? r.vap_num : MAP_MAX_VAPS; }

bool all_zero(const uint8_t (&mac)[6]) {
    for (uint8_t b : mac)
        if (b) return false;
    return true;
}

}  // namespace

// The caller must free module_ids. If the allocation fails, the level is still set, with count 0
// and a null array.
void map_get_ieee1905_msglevel(ieee1905_msglevel_t *list) {
    if (!list) return;
    list->count = 0;
    list->module_ids = nullptr;
    list->level = g_map_info._1905_trace_level;
    uint32_t mask = g_map_info._1905_trace_module;
    if (mask != 0 || g_map_info._1905_trace_level != 0) {
        // Room for the largest possible list, since a full mask yields one id per bit.
        auto *ids = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * IEEE1905_MSGLEVEL_MAX));
        if (!ids) {
            MAP_LOG(MAP_TRACE_CORE, 1, "malloc err\n");
        } else {
            list->module_ids = ids;
            if (mask) {
                // The ids are bit positions: mask 0x5 gives ids 0 and 2, count 2.
                for (uint32_t bit = 0; bit < IEEE1905_MSGLEVEL_MAX; ++bit)
                    if (mask & (1u << bit)) ids[list->count++] = bit;
            } else {
                // A level without a module mask still needs one id in the list.
                ids[list->count++] = kMsgLevelAllModules;
            }
        }
    }
    MAP_LOG(MAP_TRACE_CORE, 3, "\nieee1905 msglevel:");
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  level: %d\n  count: %d\n", static_cast<int>(list->level),
                 list->count);
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  module: ");
    for (uint8_t i = 0; i < list->count; ++i)
        MAP_LOG_CONT(MAP_TRACE_CORE, 3, "%d ", static_cast<int>(list->module_ids[i]));
}

// Bits are added to what the block already holds: from 0, sup_steer with sup_usta_nonechan gives
// 0x60.
void map_get_basic_cap(ieee1905_config_t *block) {
    if (!block) return;
    if (g_map_info.sup_steer) block->basic_cap |= 0x20;
    if (g_map_info.sup_usta_chan) block->basic_cap |= 0x80;
    if (g_map_info.sup_usta_nonechan) block->basic_cap |= 0x40;
    MAP_LOG(MAP_TRACE_CORE, 3, "\nbasic cap: 0x%x\n", block->basic_cap);
}

void map_get_interface_config(ieee1905_config_t *block) {
    if (!block) return;
    // Unlike the radio list, this one starts afresh. The clearing also gives zero flags to entries
    // that the wireless branch below does not touch.
    std::memset(block->ifr, 0, sizeof(block->ifr));
    block->ifr_num = 0;
    MAP_LOG(MAP_TRACE_CORE, 3, "\ninterface config:");
    for (int i = 0; i < used_itfs() && block->ifr_num < IEEE1905_CFG_MAX_IFR; ++i) {
        const map_interface_t &itf = g_map_info.itf[i];
        ieee1905_ifr_t &e = block->ifr[block->ifr_num++];
        zq::set_text(e.ifname, sizeof(e.ifname), itf.name);
        e.media = media_of(itf.type);
        e.enable = itf.enable;
        if (std::string_view(itf.type) == "wireless") {
            std::string_view mt = itf.map_type;
            if (mt == "fBSS") {
                // A guest fronthaul carries both bits, 1 + 8 = 9, and a plain one carries 1.
                e.map_flags = itf.guest ? 1 + 8 : 1;
            } else if (mt == "bBSS") {
                e.map_flags = 2;
                e.priv_bh = itf.priv_bh ? 1 : 0;
            } else if (mt == "bSTA") {
                e.map_flags = 4;
            }
        }
        MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  ifname: %s\n  enable: %d\n  media:  0x%x\n  mapflag:0x%x\n",
                     e.ifname, static_cast<int>(e.enable), e.media, e.map_flags);
    }
}

void map_get_radio_list_config(ieee1905_config_t *block) {
    if (!block) return;
    MAP_LOG(MAP_TRACE_CORE, 3, "config radio list:");
    // The host may have entries of its own: count on from there, never past the 6 slots.
    for (int slot = 0; slot < MAP_MAX_RADIOS; ++slot) {
        const map_radio_t &r = g_map_info.radio[slot];
        if (!r.name[0] || block->radio_num >= IEEE1905_CFG_MAX_RADIO) break;
        ieee1905_radio_t &e = block->radio[block->radio_num++];
        std::memset(&e, 0, sizeof(e));
        zq::set_text(e.name, sizeof(e.name), r.name);
        for (int i = 0; i < used_itfs() && e.vap_num < IEEE1905_CFG_MAX_VAP; ++i) {
            const map_interface_t &itf = g_map_info.itf[i];
            // Wired interfaces, and wireless ones not tied to a radio, belong in no VAP list.
            if (std::string_view(itf.type) != "wireless" || !itf.parent) continue;
            // The parent is matched by name here, whereas map_get_bh_name_by_radio_idx compares
            // addresses.
            if (std::strcmp(itf.parent->name, r.name) != 0) continue;
            zq::set_text(e.vap_name[e.vap_num++], sizeof(e.vap_name[0]), itf.name);
        }
        MAP_LOG_CONT(MAP_TRACE_CORE, 3, "radio name: %s  ", e.name);
        MAP_LOG_CONT(MAP_TRACE_CORE, 3, "vap list: ");
        for (uint8_t v = 0; v < e.vap_num; ++v) MAP_LOG_CONT(MAP_TRACE_CORE, 3, "%s, ", e.vap_name[v]);
        MAP_LOG_CONT(MAP_TRACE_CORE, 3, "\n");
    }
}

void map_get_adptr_config(ieee1905_config_t *block) {
    if (!block) return;
    uint32_t mode = is_agent() ? 2 : 1;
    block->multi_ap_mode |= mode;
    block->device_mode = static_cast<uint8_t>(mode);

    uint8_t mac[6] = {};
    if (zq::radio().bridge_mac(g_map_info.brname, mac) == 0) {
        std::memcpy(block->al_mac, mac, sizeof(mac));
        MAP_LOG(MAP_TRACE_CORE, 3, "get %s mac:" MAC_FMT " as almac",
                g_map_info.brname, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    } else {
        // Keep the address the host put there.
        MAP_LOG(MAP_TRACE_CORE, 1, "get %s mac err\n", g_map_info.brname);
    }

    block->freq_band_2g_enable = g_map_info.radio[0].name[0] ? 1 : 0;
    block->freq_band_5g_enable = g_map_info.radio[1].name[0] ? 1 : 0;
    std::string_view bh = g_map_info.backhaul_type;
    block->backhaul_type = bh == "wireless" ? 1 : bh == "wire" ? 2 : 0;
    block->topo_query_timeout = kTopoQueryTimeout;
    block->topo_query_retries = kTopoQueryRetries;
    MAP_LOG(MAP_TRACE_CORE, 3,
            "\nadptr config:\n  multi_ap_mode:  0x%x\n  device_mode:    0x%x\n  freq_band_2g_enable: %d\n"
            "  freq_band_5g_enable: %d\n  backhaul_type:  %d\n  topo_query_timeout: %d\n"
            "  topo_query_retries: %d\n",
            block->multi_ap_mode, block->device_mode, block->freq_band_2g_enable,
            block->freq_band_5g_enable, block->backhaul_type,
            static_cast<int>(block->topo_query_timeout), static_cast<int>(block->topo_query_retries));
}

void map_get_basic_common_vlan_config(ieee1905_config_t *block, uint16_t *secondary) {
    if (!block) return;
    // Bit 2 is ORed in so that it can stand beside bit 1, which ieee1905_module_init sets for
    // multi_channel.
    if (g_map_info.ts_policy) block->flags |= 2;
    block->prim_vlan_id = g_map_info.prim_vlan_id;
    block->default_pcp = g_map_info.ts_def_pcp;
    // 0x8100 is the tag protocol identifier of IEEE 802.1Q.
    block->tpid = 0x8100;
    // The block has no part in this value; a caller that does not want it passes null.
    if (secondary) *secondary = g_map_info.sec_vlan_id;
    MAP_LOG(MAP_TRACE_CORE, 3, "Primary VLAN ID[%d] Secondary VLAN ID[%d] Default PCP[%d] Flags[%x]\n\n",
            block->prim_vlan_id, g_map_info.sec_vlan_id, block->default_pcp, block->flags);
}

int ieee1905_module_init(map_config_t *, int argc, char **argv, uint32_t arg,
                         ieee1905_config_t *block) {
    if (!block) return -1;
    return ZQ_GUARDED(MAP_TRACE_CORE, -1, [&]() -> int {
        ieee1905_msglevel_t list{};
        map_get_ieee1905_msglevel(&list);
        block->profile = g_map_info.profile;
        map_get_basic_cap(block);
        map_get_interface_config(block);
        map_get_radio_list_config(block);
        map_get_adptr_config(block);
        if (g_map_info.multi_channel) block->flags |= 1;
        block->arg = arg;
        // Without an AL MAC the stack cannot speak: neither the bridge nor the host gave one.
        if (all_zero(block->al_mac)) {
            MAP_LOG(MAP_TRACE_CORE, 1, "no AL MAC, 1905 stack not started\n");
            std::free(list.module_ids);
            return -1;
        }
        int rc = ieee1905_init(argc, argv, &list, block);
        std::free(list.module_ids);
        return rc;
    });
}

// A match on one of the virtual interfaces returns the interface that holds it, so the result's
// name can differ from the one asked for.
map_interface_t *map_find_interface_by_name(const char *name) {
    if (!name) return nullptr;
    for (int i = 0; i < used_itfs(); ++i) {
        map_interface_t &itf = g_map_info.itf[i];
        // The bound is the field size, so a name that fills the field without a NUL is not read
        // past its end.
        if (std::strncmp(itf.name, name, sizeof(itf.name)) == 0) return &itf;
        for (int v = 0; v < itf.vif_num && v < MAP_MAX_VIFS; ++v)
            if (std::strncmp(itf.vif[v].name, name, sizeof(itf.vif[v].name)) == 0) return &itf;
    }
    return nullptr;
}

map_radio_t *map_find_radio_by_name(const char *name) {
    // Unused radio slots have empty names, so an empty search text would match one of them.
    if (!name || !name[0]) return nullptr;
    for (map_radio_t &r : g_map_info.radio)
        if (std::strncmp(r.name, name, sizeof(r.name)) == 0) return &r;
    return nullptr;
}

// kind is a set of bits: 1 fronthaul, 2 backhaul BSS, 4 backhaul station, 8 guest fronthaul. The
// first VAP of the radio that fits any wanted bit wins, so kind 3 depends on VAP order.
char *map_get_interface_name(int radio_idx, int kind) {
    if (radio_idx < 0 || radio_idx >= MAP_MAX_RADIOS) return nullptr;
    map_radio_t &r = g_map_info.radio[radio_idx];
    for (uint32_t i = 0; i < vap_count(r); ++i) {
        const map_interface_t *itf = map_find_interface_by_name(r.vap_name[i]);
        // A VAP name absent from the interface table has no map_type to test, so it is passed
        // over.
        if (!itf) continue;
        std::string_view mt = itf->map_type;
        bool fbss = mt == "fBSS";
        // Bit 8 overrides bit 1: kind 9 accepts guest fronthauls and refuses plain ones.
        if (((kind & 1) && !(kind & 8) && fbss && !itf->guest) || ((kind & 2) && mt == "bBSS") ||
            ((kind & 8) && fbss && itf->guest) || ((kind & 4) && mt == "bSTA"))
            return r.vap_name[i];
    }
    return nullptr;
}

map_radio_caps_t *map_get_radio_caps(const char *band) {
    if (!band) return nullptr;
    int idx = zq::radio().band_slot(band);
    if (idx < 0 || idx >= MAP_MAX_RADIOS) return nullptr;
    return &g_map_info.radio_caps[idx];
}

// Returns 1, 2 or 8 for 2.4, 5 and 6 GHz, and 0 when the name or band is unknown. Names of virtual
// interfaces are not searched, unlike in map_find_interface_by_name.
uint8_t map_get_band_of_interface(const char *name) {
    if (!name) return 0;
    for (int i = 0; i < used_itfs(); ++i) {
        const map_interface_t &itf = g_map_info.itf[i];
        if (!itf.parent || std::strncmp(itf.name, name, sizeof(itf.name)) != 0) continue;
        std::string_view band = itf.parent->band;
        if (band == "2.4g") return 1;
        if (band == "5g") return 2;
        if (band == "6g") return 8;
        return 0;
    }
    return 0;
}

int map_is_radio_configed(int idx) {
    return idx >= 0 && idx < MAP_MAX_RADIOS && g_map_info.radio[idx].name[0] != '\0';
}

char *map_get_bh_name_by_radio_idx(int idx) {
    if (idx < 0 || idx >= MAP_MAX_RADIOS) return nullptr;
    for (int i = 0; i < used_itfs(); ++i) {
        map_interface_t &itf = g_map_info.itf[i];
        // The address comparison requires parent to point into g_map_info.radio itself; a copy of
        // the radio would not match.
        if (itf.parent == &g_map_info.radio[idx] && std::string_view(itf.map_type) == "bBSS")
            return itf.name;
    }
    return nullptr;
}

int map_get_bh_bssid_by_radio_idx(int idx, char *text) {
    const char *bh = map_get_bh_name_by_radio_idx(idx);
    if (!bh) {
        MAP_LOG(MAP_TRACE_CORE, 1, "radio idx %d bh is NULL\n", idx);
        return -1;
    }
    uint8_t mac[6] = {};
    if (!text || zq::radio().bssid(bh, mac) != 0) {
        MAP_LOG(MAP_TRACE_CORE, 1, "blanket_ioctl_get_bssid fail");
        return -1;
    }
    std::snprintf(text, 18, MAC_FMT, mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return 0;
}
