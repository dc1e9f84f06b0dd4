// Weak test-only stand-ins for the Wi-Fi layer and the system root, so the
// configuration can be tested before those land; to be removed once the Wi-Fi layer
// and the system root are in.
#include "unit/config/fake_platform.h"

#include <cstring>
#include <string_view>

#include "core/sysroot.h"
#include "zqmap/blanket.h"

namespace fake {
Platform &platform() {
    static Platform p;
    return p;
}
void reset() { platform() = Platform{}; }
}  // namespace fake

namespace {
int lookup(const std::map<std::string, int> &m, const char *name) {
    if (!name) return -1;
    auto it = m.find(name);
    return it == m.end() ? -1 : it->second;
}
std::string &root_text() {
    static std::string r;
    return r;
}
}  // namespace

extern "C" {

__attribute__((weak)) int blanket_string2band_type(const char *band) {
    if (!band) return -1;
    std::string_view b = band;
    if (b == "2.4g") return 0;
    if (b == "5g") return 1;
    if (b == "5g2") return 2;
    if (b == "6g") return 3;
    return -1;
}

__attribute__((weak)) int blanket_get_channel(const char *ifname) {
    return lookup(fake::platform().channel, ifname);
}

__attribute__((weak)) int blanket_get_bandwidth(const char *ifname) {
    return lookup(fake::platform().bandwidth, ifname);
}

__attribute__((weak)) int blanket_get_bridge_mac(const char *brname, uint8_t *mac) {
    auto &p = fake::platform();
    if (!brname || !mac) return -1;
    p.bridge_asked = brname;
    if (!p.bridge_ok) return -1;
    std::memcpy(mac, p.bridge_mac.data(), 6);
    return 0;
}

__attribute__((weak)) int blanket_ioctl_get_bssid(const char *ifname, uint8_t *mac) {
    auto &p = fake::platform();
    if (!ifname || !mac) return -1;
    p.bssid_asked = ifname;
    if (!p.bssid_ok) return -1;
    std::memcpy(mac, p.bssid.data(), 6);
    return 0;
}

}  // extern "C"

namespace zq {

__attribute__((weak)) const std::string &sys_root() { return root_text(); }

__attribute__((weak)) void set_sys_root(std::string root) { root_text() = std::move(root); }

__attribute__((weak)) std::string root_path(std::string_view path) {
    if (root_text().empty() || path.empty() || path[0] != '/') return std::string(path);
    return root_text() + std::string(path);
}

}  // namespace zq
