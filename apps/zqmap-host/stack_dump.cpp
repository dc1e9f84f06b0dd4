/*
 * Prints to stdout what the host was handed when the module started its 1905.1 stack: the device's
 * own settings, then its interfaces, its radios with their VAPs, and the message levels. It keeps
 * no state and changes nothing it is given.
 */
#include "stack_dump.h"

#include <cstdio>

void print_stack_started(const ieee1905_config_t &b, const std::vector<uint32_t> &ids,
                         uint32_t level) {
    std::printf("zqmap-host: 1905.1 stack started\n");
    std::printf("  al_mac %02X:%02X:%02X:%02X:%02X:%02X  profile %u  basic_cap 0x%02x  flags 0x%x\n",
                b.al_mac[0], b.al_mac[1], b.al_mac[2], b.al_mac[3], b.al_mac[4], b.al_mac[5],
                b.profile, b.basic_cap, b.flags);
    std::printf("  multi_ap_mode 0x%x  device_mode %u  2g %u  5g %u  backhaul_type %u  "
                "topo_query %u ms x %u\n",
                b.multi_ap_mode, b.device_mode, b.freq_band_2g_enable, b.freq_band_5g_enable,
                b.backhaul_type, b.topo_query_timeout, b.topo_query_retries);
    std::printf("  interfaces %u:", b.ifr_num);
    // The count printed above is the block's own, while the walk also stops at the array's size: a
    // count beyond IEEE1905_CFG_MAX_IFR shows in the text, but ifr is not read past its end. The
    // radio and VAP loops do the same.
    for (unsigned i = 0; i < b.ifr_num && i < IEEE1905_CFG_MAX_IFR; ++i)
        std::printf(" %.31s(media 0x%04x flags 0x%x%s)", b.ifr[i].ifname, b.ifr[i].media,
                    b.ifr[i].map_flags, b.ifr[i].priv_bh ? " private" : "");
    std::printf("\n  radios %u:", b.radio_num);
    for (unsigned r = 0; r < b.radio_num && r < IEEE1905_CFG_MAX_RADIO; ++r) {
        std::printf(" %.31s[", b.radio[r].name);
        for (unsigned v = 0; v < b.radio[r].vap_num && v < IEEE1905_CFG_MAX_VAP; ++v)
            std::printf("%s%.31s", v ? " " : "", b.radio[r].vap_name[v]);
        std::printf("]");
    }
    std::printf("\n  message levels: level %u, modules", level);
    if (ids.empty()) std::printf(" none");
    for (auto id : ids) std::printf(" %u", id);
    std::printf("\n");
}
