// Blanket operations that ask the kernel, uci or the init scripts rather than the
// Wi-Fi platform.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "core/fd.h"
#include "core/map_log.h"
#include "core/runner.h"
#include "wifi/blanket_log.h"
#include "zqmap/blanket.h"
#include "zqmap/map_config.h"
#include "zqmap/map_util.h"

namespace {

constexpr const char *kAgentRestart = "/etc/init.d/easymesh_agent restart";

// A field keeps its value unless the text is a dotted address.
void read_ipv4(const char *text, uint32_t &field) {
    uint32_t value = 0;
    if (ip_str_to_int(text, &value) == 0) field = value;
}

}  // namespace

int blanket_ioctl_get_iface_mac(const char *ifname, uint8_t *mac) {
    if (!ifname || !mac) return -1;
    zq::Fd sock(socket(AF_INET, SOCK_STREAM, 0));
    if (sock.get() < 0) return -1;
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::memcpy(ifr.ifr_name, ifname, strnlen(ifname, IFNAMSIZ - 1));
    if (ioctl(sock.get(), SIOCGIFHWADDR, &ifr) < 0) return -1;
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

int blanket_get_bridge_mac(const char *brname, uint8_t *mac) {
    if (!brname || !mac) return -1;
    if (blanket_ioctl_get_iface_mac(brname, mac) != 0) {
        MAP_LOG(kBlanketMod, 1, "ioctl_get_iface_mac fail\n");
        return -1;
    }
    MAP_LOG(kBlanketMod, 4, "Bridge(%s) mac[" MAC_FMT "]\n", brname,
            MAC_ARGS(mac));
    return 0;
}

int blanket_get_ipv4_info(blanket_ipv4_info_t *out) {
    if (!out) return -1;
    char ipaddr[18] = {};
    char lan_type[64] = {};
    char gateway[18] = {};
    uci_get_string("network.lan.ipaddr", ipaddr, sizeof ipaddr, "0.0.0.0");
    uci_get_string("network.lan.lan_type", lan_type, sizeof lan_type, "dynamic");
    uci_get_string("network.lan.gateway", gateway, sizeof gateway, "0.0.0.0");

    const std::string_view type(lan_type);
    out->type = type == "dynamic" ? 3 : type == "static" ? 2 : type == "dhcp" ? 1 : 0;
    read_ipv4(ipaddr, out->address);
    read_ipv4(gateway, out->gateway);
    return 0;
}

int blank_agent_restart(void) {
    // Waited for, its output left to the host's own: a captured pipe closed early would
    // kill the script at its first line. The outcome is not judged.
    try {
        zq::run_shell(kAgentRestart);
    } catch (const std::exception &e) {
        MAP_LOG(kBlanketMod, 1, "agent restart not run: %s\n", e.what());
    }
    return 0;
}
