// Request arguments against every method of "map" and the two event handlers: whatever
// the JSON, a handler logs, replies or refuses, and never reads past what it was given.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "../fuzz_root.h"
#include "ubus/map_ubus.h"
#include "unit/runner/recording_runner.h"
#include "zqhost.h"
#include "zqmap/map_trace.h"
#include "zqubus.h"

namespace {

// Every reply is turned into what its caller would read.
class NullPort final : public zq::ubus::ReplyPort {
public:
    int send(ubus_context *, ubus_request_data *, blob_attr *msg) override {
        (void)zqubus::to_json(msg);
        return 0;
    }
};

zqtest::RecordingRunner g_runner;
NullPort g_port;

bool setup() {
    zq::set_runner(&g_runner);
    zq::ubus::set_reply_port(&g_port);
    zqhost::manual::enable();
    auto *self = zqhost::dm::create_self({2, 0, 0, 0, 0, 1}, I5_ROLE_AGENT);
    zqhost::dm::add_interface(self, {2, 0, 0, 0, 0, 0x10}, "wl1", I5_MEDIA_TYPE_WIFI_AC, I5_BAND_5GL);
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

    zqubus::Message msg(text);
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
    g_runner.calls.clear();
    zqhost::clear_captures();
    return 0;
}
