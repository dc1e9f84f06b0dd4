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

class NullPort final : public zq::ubus::ReplyPort {
public:
    zqubus::Reply &buf() override { return buf_; }
    int send(zqubus::Context *, zqubus::Request *) override {
        (void)buf_.json();
        return 0;
    }

private:
    zqubus::BlobBuf buf_;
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
    zqubus::Request req{1};
    for (const zqubus::Method &m : zq::ubus::map_methods()) {
        m.handler(nullptr, &zq::ubus::map_object(), &req, m.name, msg.get());
        quiet();
        // Every published policy, read the way handlers read it.
        const zqubus::Value *tb[8];
        if (m.policy.size() <= 8 && zqubus::parse(m.policy, msg.get(), tb) == 0) {
            for (size_t i = 0; i < m.policy.size(); ++i) {
                if (!tb[i]) continue;
                if (m.policy[i].type == zqubus::Type::String) map_ubus_parse_mac(zqubus::get_string(tb[i]), mac);
                else (void)zqubus::get_u32(tb[i]);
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
