// Request arguments against every method of "map" and the two event handlers: whatever
// the JSON, a handler logs, replies or refuses, and never reads past what it was given.
// The methods that open device files do so in a temporary device root; the timers they arm
// (removal rounds, WPS polls) run on the manual clock after each input.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "../fuzz_root.h"
#include "ubus/map_ubus.h"
#include "zqmap/map_config.h"
#include "zqmap/map_device.h"
#include "support/recording_runner.h"
#include "zqhost.h"
#include "zqmap/map_trace.h"
#include "unit/ubus/json_msg.h"

namespace {

// Every reply is turned into what its caller would read.
class NullPort final : public zq::ubus::ReplyPort {
public:
    int send(ubus_context *, ubus_request_data *, blob_attr *msg) override {
        (void)zqtest::to_json(msg);
        return 0;
    }
};

// Answers as the real runner does: never more output than the caller keeps.
class BoundedRunner final : public zqtest::RecordingRunner {
public:
    std::optional<std::string> shell(std::string_view command, zq::OutputMode mode) override {
        return cut(RecordingRunner::shell(command, mode), mode);
    }
    std::optional<std::string> exec(const std::vector<std::string> &argv, zq::OutputMode mode) override {
        return cut(RecordingRunner::exec(argv, mode), mode);
    }

private:
    static std::optional<std::string> cut(std::optional<std::string> out, zq::OutputMode mode) {
        if (out && mode.max > 0 && out->size() > mode.max) out->resize(mode.max);
        return out;
    }
};

BoundedRunner g_runner;
NullPort g_port;

std::string g_root;

void put(const std::string &rel, const std::string &text) {
    std::ofstream(g_root + rel, std::ios::binary | std::ios::trunc) << text;
}

void configure(const char *name, map_radio_t *radio, const char *map_type) {
    map_interface_t &i = g_map_info.itf[g_map_info.itf_num++];
    std::snprintf(i.name, sizeof i.name, "%s", name);
    std::snprintf(i.map_type, sizeof i.map_type, "%s", map_type);
    i.parent = radio;
    i.enable = 1;
}

bool setup() {
    g_root = zqfuzz::device_root().path();
    std::filesystem::create_directories(g_root + "/tmp/send1905");
    std::filesystem::create_directories(g_root + "/etc/zqmap");
    put("/tmp/send1905/v", std::string("\x01\x02\x03\x04\x05\x06\x11\x12\x13\x14\x15\x16", 12));
    put("/tmp/easymesh_available_list", R"({"easymesh_dev_available_list":[]})");
    put("/etc/zqmap/settings", "vendor.key_prefix=zqBench#Mesh-01\nvendor.iv=5a716d6170426e636849763132333435\n");
    zq::set_runner(&g_runner);
    g_runner.fallback = std::string("PBC Status: Active\n");
    zq::ubus::set_reply_port(&g_port);
    zqhost::manual::enable();
    auto *self = zqhost::dm::create_self({2, 0, 0, 0, 0, 1}, I5_ROLE_CONTROLLER);
    zqhost::dm::add_interface(self, {2, 0, 0, 0, 0, 0x10}, "wl1", I5_MEDIA_TYPE_WIFI_AC, I5_BAND_5GL);
    map_device_init(self);
    // An agent at level 1 and one at level 2, with records, for the removal rounds.
    auto *a1 = zqhost::dm::add_device({2, 0, 0, 0, 0, 2}, I5_ROLE_AGENT, self);
    map_device_init(a1);
    map_device_init(zqhost::dm::add_device({2, 0, 0, 0, 0, 3}, I5_ROLE_AGENT, a1));
    g_map_info.event_cb.remove_agent = [](uint8_t *) { return 0; };
    map_radio_t &r = g_map_info.radio[1];
    std::snprintf(r.name, sizeof r.name, "wifi1");
    std::snprintf(r.band, sizeof r.band, "5g");
    std::snprintf(r.vap_name[r.vap_num++], 16, "wl1");
    configure("wl1", &r, "fBSS");
    configure("br-lan", nullptr, "");
    return true;
}

void quiet() {
    for (auto &l : MapTraceModules) l = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = setup();
    (void)ready;
    quiet();
    const std::string text(reinterpret_cast<const char *>(data), size);
    // The MAC parser reads texts as the methods hand them over: NUL-terminated.
    uint8_t mac[6];
    map_ubus_parse_mac(text.c_str(), mac);

    zqtest::Message msg(text);
    if (!msg.get()) return 0;
    ubus_request_data req{};
    for (const ubus_method &m : zq::ubus::map_methods()) {
        m.handler(nullptr, &zq::ubus::map_object(), &req, m.name, msg.get());
        quiet();
        // Every published policy, read the way handlers read it.
        blob_attr *tb[8];
        if (m.n_policy <= 8 &&
            blobmsg_parse(m.policy, m.n_policy, tb, blob_data(msg.get()), static_cast<unsigned>(blob_len(msg.get()))) == 0) {
            for (int i = 0; i < m.n_policy; ++i) {
                if (!tb[i]) continue;
                if (m.policy[i].type == BLOBMSG_TYPE_STRING) map_ubus_parse_mac(blobmsg_get_string(tb[i]), mac);
                else (void)blobmsg_get_u32(tb[i]);
            }
        }
    }
    map_ubus_wps_cb(nullptr, nullptr, "wps", msg.get());
    map_ubus_wifi_cb(nullptr, nullptr, "wifi", msg.get());
    quiet();
    // Whatever the methods armed runs: at most 11 removal rounds a level, 131 WPS polls.
    zqhost::manual::advance(140000);
    g_runner.calls.clear();
    zqhost::clear_captures();
    return 0;
}
