// Blanket operations: argument checks, log lines and the 0 / -1 convention around
// the Wi-Fi platform functions.
#include "zqmap/blanket.h"

#include <cstddef>
#include <cstring>

#include "core/map_log.h"
#include "core/module_stop.h"
#include "map_pltfrm.h"
#include "zqmap/map_stack.h"
#include "wifi/blanket_log.h"
#include "wifi/bh_steer.h"
#include "wifi/block_list.h"

// The platform's result decides; the arguments are handed on untouched.
#define BLANKET_PASS(call, text)                       \
    do {                                               \
        if ((call) == 0) return 0;                     \
        MAP_LOG(kBlanketMod, 1, text "\n");            \
        return -1;                                     \
    } while (0)

// The macro holds both return statements, so nothing may follow it in a function body. Any
// non-zero platform result becomes -1 after a log line, and the arguments, null pointers included,
// are not checked here. The getters down to blanket_ioctl_get_ssid all work this way.
int blanket_get_rssi(const char *ifname, void *arg1, void *arg2) {
    BLANKET_PASS(map_pltfrm_get_rssi(ifname, arg1, arg2), "map_pltfrm_get_rssi fail");
}

int blanket_get_sta_info(const char *ifname, void *arg1, void *arg2) {
    BLANKET_PASS(map_pltfrm_get_sta_info(ifname, arg1, arg2), "map_pltfrm_get_sta_info fail");
}

int blanket_get_rate(const char *ifname, void *arg1) {
    BLANKET_PASS(map_pltfrm_get_rate_of_interface(ifname, arg1),
                 "map_pltfrm_get_rate_of_interface fail");
}

int blanket_get_chanim_stats(const char *ifname, void *arg1, void *arg2, void *arg3) {
    BLANKET_PASS(map_pltfrm_get_chanim_stats(ifname, arg1, arg2, arg3),
                 "map_pltfrm_get_chanim_stats fail");
}

int blanket_get_link_available(const char *ifname, void *arg1) {
    BLANKET_PASS(map_pltfrm_get_link_available(ifname, arg1),
                 "map_pltfrm_get_link_available fail");
}

int blanket_get_channel_utilization(const char *ifname, void *arg1) {
    BLANKET_PASS(map_pltfrm_get_channel_utilization(ifname, arg1),
                 "map_pltfrm_get_channel_utilization fail");
}

int blanket_get_if_stat(const char *ifname, void *arg1) {
    BLANKET_PASS(map_pltfrm_get_if_stat(ifname, arg1), "map_pltfrm_get_if_stat fail");
}

// Unlike blanket_get_ssid, neither checks its arguments nor terminates the buffer itself.
int blanket_ioctl_get_ssid(const char *ifname, char *buffer, int size) {
    BLANKET_PASS(map_pltfrm_get_ssid(ifname, buffer, size), "map_pltfrm_get_ssid fail.");
}

// Forwarders: the platform's result is not the caller's concern.
int blanket_set_tx_power(const char *ifname, uint32_t power) {
    // The platform function takes a pointer, so it gets the address of a local copy.
    uint32_t copy = power;
    map_pltfrm_set_tx_power(ifname, &copy);
    return 0;
}

int blanket_kickout_sta(const char *ifname, const uint8_t *sta_mac) {
    map_pltfrm_kickout_sta(ifname, sta_mac);
    return 0;
}

int blanket_set_backhaul_sta(uint8_t a, uint8_t b) {
    map_pltfrm_set_backhaul_sta(a, b);
    return 0;
}

int blanket_set_backhaul_ap(uint8_t a, uint8_t b) {
    map_pltfrm_set_backhaul_ap(a, b);
    return 0;
}

// Hands back the platform's link state as it is, not the 0 / -1 convention.
int blanket_get_backhaul_sta_link(const char *ifname) {
    return map_pltfrm_get_backhaul_sta_link_state(ifname);
}

// The result is the position in the list, so the order of the names is part of the contract: "5g2"
// gives 2. Case matters, and "5G" gives -1 like null or an unknown name.
int blanket_string2band_type(const char *band) {
    static constexpr const char *kBands[] = {"2.4g", "5g", "5g2", "6g"};
    if (!band) return -1;
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(band, kBands[i]) == 0) return i;
    return -1;
}

int blanket_get_channel(const char *ifname) {
    uint32_t channel = 0;
    if (map_pltfrm_get_channel_of_interface(ifname, &channel) != 0) {
        MAP_LOG(kBlanketMod, 1, "map_pltfrm_get_channel_of_interface fail\n");
        return -1;
    }
    return static_cast<int>(channel);
}

int blanket_get_bandwidth(const char *ifname) {
    uint32_t bandwidth = 0;
    if (map_pltfrm_get_bandwidth(ifname, &bandwidth) != 0) {
        MAP_LOG(kBlanketMod, 1, "map_pltfrm_get_bandwidth fail\n");
        return -1;
    }
    return static_cast<int>(bandwidth);
}

int blanket_get_tx_power(const char *ifname) {
    int32_t power = 20;  // what the radio runs at when the platform cannot tell
    map_pltfrm_get_tx_power(ifname, &power);
    MAP_LOG(kBlanketMod, 4, "ifname[%s] tx_power[%d]\n", blanket_txt(ifname), power);
    return power;
}

int blanket_get_ssid(const char *ifname, char *buffer, int size) {
    // size 0 has no byte to terminate: refuse it before the platform writes anything.
    if (!ifname || !buffer || size <= 0) return -1;
    if (map_pltfrm_get_ssid(ifname, buffer, size) != 0) {
        MAP_LOG(kBlanketMod, 1, "map_pltfrm_get_ssid fail\n");
        return -1;
    }
    buffer[size - 1] = '\0';
    MAP_LOG(kBlanketMod, 4, "Ifname[%s] ssid:'%s'\n", ifname, buffer);
    return 0;
}

int blanket_get_bssid(const char *ifname, uint8_t *mac) {
    if (!ifname || !mac) return -1;
    if (map_pltfrm_get_bssid(ifname, mac) != 0) {
        MAP_LOG(kBlanketMod, 1, "Ifname[%s] map_pltfrm_get_bssid fail\n", ifname);
        return -1;
    }
    MAP_LOG(kBlanketMod, 4, "Ifname[%s] mac[" MAC_FMT "]\n", ifname,
            MAC_ARGS(mac));
    return 0;
}

int blanket_ioctl_get_bssid(const char *ifname, uint8_t *mac) {
    if (!ifname || !mac) {
        MAP_LOG(kBlanketMod, 1, "err para.\n");
        return -1;
    }
    if (map_pltfrm_get_bssid(ifname, mac) != 0) {
        MAP_LOG(kBlanketMod, 1, "map_pltfrm_get_bssid fail.\n");
        return -1;
    }
    return 0;
}

int blanket_get_noise(const char *ifname, int *noise) {
    if (!ifname || !noise) {
        MAP_LOG(kBlanketMod, 1, "invalid params\n");
        return -1;
    }
    if (map_pltfrm_get_noise(ifname, noise) != 0) {
        MAP_LOG(kBlanketMod, 1, "map_pltfrm_get_noise fail\n");
        return -1;
    }
    MAP_LOG(kBlanketMod, 4, "Ifname[%s] noise[%d]\n", ifname, *noise);
    return 0;
}

int blanket_ioctl_get_sta_list(const char *ifname, void *buffer, int max) {
    if (!ifname || !buffer || max < 0) {
        MAP_LOG(kBlanketMod, 1, "err para.\n");
        return -1;
    }
    if (map_pltfrm_get_sta_list(ifname, buffer, max) != 0) {
        MAP_LOG(kBlanketMod, 1, "map_pltfrm_get_sta_list fail\n");
        return -1;
    }
    return 0;
}

int blanket_get_client_info(const char *ifname, void *buffer, int max) {
    if (!ifname || !buffer) {
        MAP_LOG(kBlanketMod, 1, "invalid input value\n");
        return -1;
    }
    if (blanket_ioctl_get_sta_list(ifname, buffer, max) != 0) {
        MAP_LOG(kBlanketMod, 1, "Get client list failed\n");
        return -1;
    }
    uint32_t count = 0;
    std::memcpy(&count, buffer, sizeof count);
    return static_cast<int>(count);
}

int blanket_get_interface_info(const char *ifname, void *info) {
    if (!ifname || !info) return -1;
    uint8_t bssid[6] = {};
    if (map_pltfrm_get_bssid(ifname, bssid) != 0) {
        MAP_LOG(kBlanketMod, 1, "map_pltfrm_get_interface_info fail\n");
        return -1;
    }
    auto *rec = static_cast<uint8_t *>(info);
    std::memcpy(rec + BLANKET_ITF_INFO_BSSID_OFFSET, bssid, sizeof bssid);

    uint32_t channel = 0, bandwidth = 0;
    map_pltfrm_get_channel_of_interface(ifname, &channel);
    map_pltfrm_get_bandwidth(ifname, &bandwidth);
    const uint8_t band = map_get_band_of_interface(ifname);
    const auto bw16 = static_cast<uint16_t>(bandwidth);
    const auto ch8 = static_cast<uint8_t>(channel);
    // Field by field: the padding bytes of the chanspec are the host's.
    std::memcpy(rec + offsetof(blanket_chanspec_t, band), &band, 1);
    std::memcpy(rec + offsetof(blanket_chanspec_t, bandwidth), &bw16, 2);
    std::memcpy(rec + offsetof(blanket_chanspec_t, channel), &ch8, 1);
    MAP_LOG(kBlanketMod, 4,
            "ifname[%s] bssid[" MAC_FMT "] chanspec[band=%d, bandwidth=%d, channel=%d]\n",
            ifname, MAC_ARGS(bssid), band, bw16, ch8);
    return 0;
}

// Expects an array of four blanket_bss_info_t, where the position of a record is also the index
// used to find its interface. Returns 0 even if no slot was valid or a platform call failed.
int blanket_set_channel(void *records) {
    if (!records) return -1;
    const auto *base = static_cast<const uint8_t *>(records);
    for (int slot = 0; slot < 4; ++slot) {
        const uint8_t *rec = base + slot * sizeof(blanket_bss_info_t);
        uint32_t valid = 0;
        // Copied out bytewise because the records arrive as untyped memory.
        std::memcpy(&valid, rec + offsetof(blanket_bss_info_t, valid), sizeof valid);
        if (!valid) continue;
        const char *ifname = map_get_interface_name(slot, 1);
        if (!ifname) continue;

        // Zeroed for each slot, so byte 64 and whatever follows the text stay zero and nothing
        // carries over from the previous slot.
        uint8_t chan_info[BLANKET_CHAN_INFO_LEN] = {};
        std::memcpy(chan_info, rec, 64);
        const char *text = reinterpret_cast<const char *>(rec + 67);
        // The text moves from offset 67 in the record to 65 in the platform's layout. At most 64
        // characters are taken, filling bytes 65 to 128, so BLANKET_CHAN_INFO_LEN must be at least
        // 129.
        std::memcpy(chan_info + 65, text, strnlen(text, 64));

        // The interface goes down before the channel is set and comes up afterwards. No result is
        // checked in between, so a failed channel change still brings the interface back up.
        map_pltfrm_set_interface_down_up(ifname, 0);
        map_pltfrm_set_channel_info(ifname, chan_info);
        map_pltfrm_set_interface_down_up(ifname, 1);
    }
    return 0;
}

int blanket_send_rrm_beacon_req(const char *ifname, const void *request) {
    if (!request) {
        MAP_LOG(kBlanketMod, 1, "err para.\n");
        return -1;
    }
    uint8_t copy[BLANKET_BCN_REQ_LEN];
    std::memcpy(copy, request, sizeof copy);
    map_pltfrm_send_rrm_beacon_req(ifname, copy);
    MAP_LOG(kBlanketMod, 3, " send_rrm_beacon_req over\n");
    return 0;
}

int blanket_send_btm_req(const char *ifname, const map_steer_req_t *request,
                         const map_steer_sta_t *sta, const map_steer_target_t *target) {
    if (!request || !sta || !target) {
        MAP_LOG(kBlanketMod, 1, "err para.\n");
        return -1;
    }
    uint8_t rec[BLANKET_BTM_REQ_LEN] = {};
    std::memcpy(rec + 0, sta->sta_mac, 6);
    std::memcpy(rec + 6, request->source_bssid, 6);
    std::memcpy(rec + 12, &request->request_flags, 2);
    std::memcpy(rec + 14, target->bssid, 6);
    rec[20] = target->target_op_class;
    rec[21] = target->target_channel;
    map_pltfrm_send_btm_req(ifname, rec);
    return 0;
}

int blanket_get_vlan_id(void) { return 0; }

int blank_wifi_restart(void) { return 0; }

void blanket_init(void) {
    // A steering request still waiting is dropped without an answer to the controller, so calling
    // this during a steering abandons it.
    blanket_bh_steer_reset();
    blanket_block_reset();
}

namespace {

// The module's stop: no backhaul steering waited for, no station blocked for a time.
void blanket_stop() { blanket_init(); }
[[maybe_unused]] const bool kStopHooked = map_module_stop_add(blanket_stop);

}  // namespace
