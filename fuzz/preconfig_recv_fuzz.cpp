// Messages from a fixed sender into zq_vendor_pre_config_msg_recv, on both sides of the
// exchange: the first input byte picks the side (answering controller with its window open
// and the sender known with a key, or the new device waiting for the response), whether
// the rest goes in as a raw payload or as the plaintext of a valid ciphertext, and whether
// the retry timers then run.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "core/clock.h"
#include "core/sysroot.h"
#include "preconfig/precfg_internal.h"
#include "zqhost.h"
#include "zqmap/map_config.h"
#include "zqmap/map_preconfig.h"
#include "zqmap/map_trace.h"

namespace {

const zqhost::Mac kSelf{0x02, 0xAA, 0, 0, 0, 1};
const zqhost::Mac kPeer{0x02, 0xBB, 0, 0, 0, 2};
std::string g_key_body;

void deliver(const uint8_t *data, size_t len) {
    i5_vendor_msg_t msg{};
    std::memcpy(msg.peer_al_mac, kPeer.data(), 6);
    std::memcpy(msg.ifname, "eth0", 4);
    std::vector<uint8_t> copy(data, data + len);
    msg.data = copy.data();
    msg.len = static_cast<uint32_t>(copy.size());
    zq_vendor_pre_config_msg_recv(&msg);
}

void deliver_sealed(const uint8_t *plain, size_t len) {
    uint8_t *out = nullptr;
    int n = 0;
    if (len >= ZQ_PRECFG_MSG_MAX ||
        zq_vendor_pre_config_encrypt(plain, static_cast<int>(len), kPeer.data(), &out, &n) != 0)
        return;
    deliver(out, static_cast<size_t>(n));
    std::free(out);
}

void send_sub(uint8_t sub, const std::string &body = "") {
    std::vector<uint8_t> m(9);
    zq_vendor_insert_zqvdmuhead(m.data(), ZQ_TYPE_PRE_NETWORKING, sub);
    m.insert(m.end(), body.begin(), body.end());
    if (!body.empty()) m.push_back(0);
    uint32_t l = static_cast<uint32_t>(m.size() - 8);
    m[4] = static_cast<uint8_t>(l >> 24), m[5] = static_cast<uint8_t>(l >> 16);
    m[6] = static_cast<uint8_t>(l >> 8), m[7] = static_cast<uint8_t>(l);
    deliver_sealed(m.data(), m.size());
}

void role(const char *r) { std::snprintf(g_map_info.role, sizeof g_map_info.role, "%s", r); }

// The new device bound to the sender and waiting for the response.
void new_device_waiting() {
    role("agent");
    if (map_pre_config_get_status() == MAP_PRE_CONFIG_STATUS_WAIT_BACKHAUL_RSP) return;
    map_stop_pre_config();
    map_start_pre_config();
    send_sub(PRECFG_MSG_APINFO_ACK);
    send_sub(PRECFG_MSG_RSAKEY_ACK);
}

// The controller with its window open and the sender announced with a usable key.
void controller_answering() {
    role("controller");
    map_start_pre_config();
    send_sub(PRECFG_MSG_APINFO, "{}");
    send_sub(PRECFG_MSG_RSAKEY, g_key_body);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const std::string root = zqfuzz::device_root().path();
    std::filesystem::create_directories(root + "/etc/zqmap");
    std::ofstream(root + "/etc/zqmap/settings")
        << "vendor.key_prefix=zqBench#Mesh-01\nvendor.iv=5a716d6170426e636849763132333435\n";
    zq::set_sys_root(root);
    zqhost::manual::enable();
    static const zq::ClockSource src{[] { return zqhost::now_ms(); },
                                     [](long *s, long *us) { zqhost::wall_time(s, us); }};
    zq::set_clock_source(&src);
    MapTraceInit();
    for (auto &m : MapTraceModules) m = 0;
    zqhost::dm::create_self(kSelf, I5_ROLE_AGENT);
    char *priv = nullptr, *pub = nullptr;
    char n[300], e[300];
    uint32_t ns = sizeof n, es = sizeof e;
    if (em_RSA_key_generate(&priv, &pub) != 0 || em_RSA_get_ne_from_public_key(pub, n, &ns, e, &es) != 0) std::abort();
    g_key_body = std::string("{\"rsaPubKey_e\":\"") + e + "\",\"rsaPubKey_n\":\"" + n + "\"}";
    std::free(priv);
    std::free(pub);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    if (pick & 1) controller_answering();
    else new_device_waiting();
    if (pick & 2) deliver(data + 1, size - 1);
    else deliver_sealed(data + 1, size - 1);
    if (pick & 4) zqhost::manual::advance(3000);
    zqhost::clear_captures();
    return 0;
}
