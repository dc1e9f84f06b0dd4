// The map information record and the module's first entry.
#include <cstring>
#include <string_view>

#include "core/guard.h"
#include "core/device_array.h"
#include "core/map_log.h"
#include "core/util_internal.h"
#include "zqmap/map_config.h"

// Holds the one map configuration record of the process and fills it at start. map_init clears the
// record, restarts the device array, loads the JSON configuration, then applies the caller's
// callback and role and traces the result. Other code reads the record through this global or
// map_get_map_config, and map_get_role derives its bits from the role text stored here, so
// map_init has to run first. Two small helpers convert between radio slots and band bits.
map_config_t g_map_info;

namespace {

constexpr const char *kConfigFile = "/etc/easymesh_cfg.json";

const char *on_off(uint8_t flag) { return flag ? "on" : "off"; }

void dump_config(const map_config_t &m) {
    // Leaves early when level 3 tracing is off, so the loops below cost nothing in normal running.
    if (!MAP_TRACE_ON(MAP_TRACE_CORE, 3)) return;
    MAP_LOG(MAP_TRACE_CORE, 3, "\nmap config params:");
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "\n  sysmode: %s\n", m.sysmode);
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  role: %s\n", m.role);
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  map_profile: %d\n", m.profile);
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  brname: %s\n", m.brname);
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  devname: %s\n", m.devname);
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  manufacturer_name: %s\n", m.manufacturer_name);
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  manufacturer_model: %s\n", m.manufacturer_model);
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  registrar: %s\n", on_off(m.registrar));
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  multi_chan: %s\n", on_off(m.multi_channel));
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  guest_network: %s\n", on_off(m.guest_network));
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  sup_steer: %s\n", on_off(m.sup_steer));
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  sup_usta_chan: %s\n", on_off(m.sup_usta_chan));
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  sup_usta_nonechan: %s\n", on_off(m.sup_usta_nonechan));
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  radio info:\n");
    for (int i = 0; i < MAP_MAX_RADIOS; ++i) {
        const map_radio_t &r = m.radio[i];
        // A slot without a name is not configured and is left out.
        if (!r.name[0]) continue;
        MAP_LOG_CONT(MAP_TRACE_CORE, 3,
                     "    name: %s, band: %s, channel: %u, bandwidth: %u, max_bss_support: %u, nss: %u\n",
                     r.name, r.band, r.channel, r.bandwidth, m.radio_caps[i].max_bss_support,
                     m.radio_caps[i].nss);
    }
    MAP_LOG_CONT(MAP_TRACE_CORE, 3, "  interface info:\n");
    // itf_num comes from the record, so the array size bounds the loop as well; the vif loop below
    // does the same.
    for (int i = 0; i < m.itf_num && i < MAP_MAX_INTERFACES; ++i) {
        const map_interface_t &itf = m.itf[i];
        MAP_LOG_CONT(MAP_TRACE_CORE, 3, "    name: %s, type: %s, enable: %u", itf.name, itf.type,
                     itf.enable);
        if (std::strcmp(itf.type, "wireless") == 0) {
            MAP_LOG_CONT(MAP_TRACE_CORE, 3, ", maptype: %s, parent: %s, guest: %u, vifnum: %u",
                         itf.map_type, itf.parent ? itf.parent->name : "", itf.guest, itf.vif_num);
            for (int v = 0; v < itf.vif_num && v < MAP_MAX_VIFS; ++v)
                MAP_LOG_CONT(MAP_TRACE_CORE, 3, ", vifname: %s, vlanid: %u", itf.vif[v].name,
                             itf.vif[v].vlan_id);
        }
        // Ends the line begun with the interface name, whether or not the wireless details were
        // added to it.
        MAP_LOG_CONT(MAP_TRACE_CORE, 3, "\n");
    }
}

}  // namespace

int map_init(const char *role, map_event_cb_t *event_cb) {
    return ZQ_GUARDED(MAP_TRACE_CORE, -1, [&]() -> int {
        std::memset(&g_map_info, 0, sizeof(g_map_info));
        map_device_array_restart();
        map_config_load(&g_map_info, kConfigFile);
        if (event_cb) g_map_info.event_cb = *event_cb;

        std::string_view r = role ? role : "";
        if (role && r == "controller") {
            zq::set_text(g_map_info.role, sizeof(g_map_info.role), "controller");
            g_map_info.registrar = 1;
        } else if (role && r == "agent") {
            zq::set_text(g_map_info.role, sizeof(g_map_info.role), "agent");
            g_map_info.registrar = 0;
        } else {
            // A null role is shown as such; it must not reach "%s".
            MAP_LOG(MAP_TRACE_CORE, 1, "role:\"%s\" is error\n", role ? role : "(null)");
            return -1;
        }
        dump_config(g_map_info);
        return 0;
    });
}

map_config_t *map_get_map_config(void) { return &g_map_info; }

uint8_t convert_radioband21905band(uint8_t band) {
    // Slot n becomes bit n: slot 2 gives 1 << 2 = 4. An out-of-range slot gives 0, which no valid
    // slot does.
    if (band < MAP_MAX_RADIOS) return static_cast<uint8_t>(1u << band);
    MAP_LOG(MAP_TRACE_CORE, 1, "input error map_band\n");
    return 0;
}

int convert_1905band2radioband(uint8_t bits) {
    // The lowest set bit wins: 6 has bits 1 and 2 set and gives 1. With no bit in range the result
    // is -1.
    for (int i = 0; i < MAP_MAX_RADIOS; ++i)
        if (bits & (1u << i)) return i;
    return -1;
}

void map_get_role(uint32_t *flags) {
    if (!flags) return;
    // Bits are added to what *flags already holds, so the caller must initialise it. An agent adds
    // 2 and a controller 5; any other role text, such as the empty one before map_init, adds
    // nothing.
    std::string_view r = g_map_info.role;
    if (r == "agent")
        *flags |= 2;
    else if (r == "controller")
        *flags |= 1 | 4;
}
