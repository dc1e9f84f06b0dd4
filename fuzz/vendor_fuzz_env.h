// The device the vendor fuzz targets feed: a root with the seven groups' uci packages and
// the shared vendor settings, the own device and one peer with their records and contexts,
// and a runner that answers "uci get" from the root's uci store without starting anything.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/runner.h"
#include "fuzz_root.h"
#include "core/sysroot.h"
#include "zqhost.h"
#include "zqmap/map_config.h"
#include "zqmap/map_device.h"
#include "zqmap/map_trace.h"
#include "zqmap/zqvdmp.h"
#include "zqvdmp/zqvdmp_ctx.h"

namespace vfuzz {

// Fixed addresses with the locally administered bit set in the first byte. A target that builds a
// received message copies kPeer in as its sender; any other address would not belong to the peer
// that device() registers.
inline const zqhost::Mac kSelf{0x02, 0xAA, 0, 0, 0, 1};
inline const zqhost::Mac kPeer{0x02, 0xBB, 0, 0, 0, 2};

class UciRunner : public zq::CommandRunner {
public:
    // Only text starting with "uci get " is looked up: "uci get ledpm.leds.enable" passes
    // "ledpm.leds.enable" on to the loader. Other commands and failed lookups return an empty
    // string rather than nullopt, so the caller sees a command that ran and printed nothing.
    std::optional<std::string> shell(std::string_view command, zq::OutputMode) override {
        constexpr std::string_view get = "uci get ";
        if (command.substr(0, get.size()) != get) return std::string();
        char buf[256] = {};
        std::string path(command.substr(get.size()));
        if (config_load_uci(path.c_str(), buf, sizeof buf) != 0) return std::string();
        // The newline mimics the line a real "uci get" prints, so callers that strip or parse it
        // meet the same shape.
        return std::string(buf) + "\n";
    }
    std::optional<std::string> exec(const std::vector<std::string> &, zq::OutputMode) override {
        return std::string();
    }
};

struct Device {
    // Plain pointers that this struct never frees; copying a Device shares the same two devices.
    i5_dm_device_t *self = nullptr;
    i5_dm_device_t *peer = nullptr;
    std::string root;
    // The packages as a factory default; every input starts from them.
    void packages() const {
        const char *files[][2] = {
            {"cwmp", "config cwmp 'info'\n\toption enable 'on'\n\toption url 'http://acs'\n\toption username 'u'\n"
                     "\toption password 'p'\n\toption inform_enable 'on'\n\toption inform_interval '60'\n"
                     "\toption conn_reqport '7547'\n\toption conn_reqpath '/c'\n\toption conn_username 'cu'\n"
                     "\toption conn_password 'cp'\n\toption datamodel 'tr098'\n\toption flag '1'\n"},
            {"ledctrl", "config ledctrl 'GENERAL'\n\toption main_enable 'on'\n\toption enable 'on'\n"},
            {"ledpm", "config ledpm 'leds'\n\toption enable 'on'\n\toption time_start '22:00'\n\toption time_end '06:00'\n"},
            {"system", "config timeserver 'ntp'\n\tlist server 'a'\n\tlist server 'b'\n"},
            {"systime", "config systime 'zoneinfo'\n\toption zoneId 'Europe/Berlin'\n"},
            {"locale", "config locale 'sysinfo'\n\toption locale 'en'\n"},
            {"iptv", "config iptv 'iptv'\n\toption igmp_snooping_enable 'on'\n\toption igmp_version '2'\n"},
            {"wireless", "config wifi-iface 'ra0'\n\toption hidden 'off'\n\nconfig wifi-iface 'rax0'\n\toption hidden 'off'\n"},
        };
        // Truncation drops whatever the previous input wrote, and each temporary stream closes at
        // the end of its statement, so the text is on disk before a handler reads it. Only
        // packages in the table are restored, and /etc/config must already exist.
        for (auto &f : files) std::ofstream(root + "/etc/config/" + f[0], std::ios::trunc) << f[1];
    }
    // Own role from the input: a controller with an agent peer, or an agent with its controller.
    void roles(bool controller) {
        // Assignment replaces the whole flag word, so no role bit from an earlier input survives
        // and the two devices hold opposite roles.
        self->flags = controller ? I5_ROLE_CONTROLLER : I5_ROLE_AGENT;
        peer->flags = controller ? I5_ROLE_AGENT : I5_ROLE_CONTROLLER;
    }
    // Valid only after link() has given the peer its record; before that the chain dereferences a
    // null pointer.
    zqvdmp_ctx_t *peer_ctx() const { return peer->device_vndr_data->zqvdmp_ctx; }
};

// Call once per device, since each call allocates a new zeroed record and overwrites the pointer
// to the old one. The record is attached before the context is initialised, because
// zqvdmp_ctx_init gets only the device and the context is later read through that record.
inline void link(i5_dm_device_t *dev) {
    auto *rec = static_cast<device_vndr_data *>(std::calloc(1, sizeof(device_vndr_data)));
    std::memcpy(rec->al_mac, dev->DeviceId, 6);
    rec->host_dev = dev;
    dev->device_vndr_data = rec;
    zqvdmp_ctx_init(dev);
}

inline Device &device() {
    // The lambda runs on the first call alone, so devices and records persist across inputs;
    // per-input state has to be reset by roles(), packages() and the targets themselves.
    static Device d = [] {
        Device x;
        x.root = zqfuzz::device_root().path();
        std::filesystem::create_directories(x.root + "/etc/config");
        std::filesystem::create_directories(x.root + "/etc/zqmap");
        std::ofstream(x.root + "/etc/zqmap/settings")
            << "vendor.key_prefix=zqFuzz#Prefix01\nvendor.iv=00112233445566778899aabbccddeeff\n";
        zq::set_sys_root(x.root);
        // Static because set_runner receives its address, which must outlive this lambda.
        static UciRunner runner;
        zq::set_runner(&runner);
        zqhost::manual::reset();
        zqhost::manual::enable();
        MapTraceInit();
        // Cleared after MapTraceInit, so that levels set during initialisation cannot leave
        // tracing on.
        for (auto &m : MapTraceModules) m = 0;
        x.self = zqhost::dm::create_self(kSelf, I5_ROLE_CONTROLLER);
        x.peer = zqhost::dm::add_device(kPeer, I5_ROLE_AGENT, x.self);
        link(x.self);
        link(x.peer);
        return x;
    }();
    return d;
}

}  // namespace vfuzz
