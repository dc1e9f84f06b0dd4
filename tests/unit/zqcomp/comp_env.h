// One device's component layer on the manual clock: the own device and its peers with
// vendor records and contexts made by map_device_init, a device root with the bench's
// LuCI controllers, the frames the host was asked to send, and helpers that deliver
// component messages through the transport as requests or as responses.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <json-c/json.h>

#include "core/sysroot.h"
#include "support/manual_clock.h"
#include "zqcomp/zqcomp_internal.h"
#include "zqhost.h"
#include "zqmap/map_device.h"
#include "zqmap/map_trace.h"
#include "zqmap/zqcomp.h"
#include "zqmap/zqvdmp.h"
#include "zqroot.h"
#include "zqvdmp/zqvdmp_ctx.h"
#include "zqvdmp/zqvdmp_internal.h"
#include "core/device_array.h"

#ifndef ZQLUCI_CPATH_DIR
#error "ZQLUCI_CPATH_DIR: the folder of uci.so (set by platform/luci)"
#endif

namespace comptest {

namespace fs = std::filesystem;
using Mac = zqhost::Mac;
using Bytes = std::vector<uint8_t>;

inline const Mac kCtrl{0x02, 0xC0, 0, 0, 0, 0x01};
inline const Mac kAgent1{0x02, 0xA1, 0, 0, 0, 0x02};
inline const Mac kAgent2{0x02, 0xA2, 0, 0, 0, 0x03};

inline Bytes msg(uint16_t type, uint8_t ver, uint8_t op, const std::string &body = "") {
    Bytes m(6, 0);
    zqcomp_hdr_t h{type, ver, op, static_cast<uint16_t>(body.size())};
    zqc::hdr_write(m.data(), h);
    if (!body.empty()) {
        m.insert(m.end(), body.begin(), body.end());
        m.push_back(0);
    }
    return m;
}

// A frame the host was asked to send, with its component message (plain: cipher none).
struct Sent {
    Mac to;
    bool rsp = false;     // the transport's ACK flag
    uint8_t type = 0;     // transport type: 0 control, 1 data
    uint8_t sub = 0;
    uint16_t mid = 0;
    Bytes payload;        // after the transport header
    zqcomp_hdr_t comp() const { return zqc::hdr_read(payload.data()); }
    std::string body() const {
        if (payload.size() <= 6) return "";
        return std::string(reinterpret_cast<const char *>(payload.data() + 6), comp().datalen);
    }
    bool is_comp() const { return type == 1 && payload.size() >= 6; }
};

inline std::vector<Sent> &outbox() {
    static std::vector<Sent> o;
    return o;
}

// json-c reading of a body text; null when not JSON.
inline zqc::Json parse(const std::string &text) { return zqc::Json(json_tokener_parse(text.c_str())); }
inline int64_t jint(json_object *o, const char *path1, const char *path2 = nullptr) {
    json_object *v = nullptr;
    if (!json_object_object_get_ex(o, path1, &v)) return -999999;
    if (path2 && !json_object_object_get_ex(v, path2, &v)) return -999999;
    return json_object_get_int64(v);
}

class Node {
public:
    // role: I5_ROLE_CONTROLLER or I5_ROLE_AGENT for the own device; peers take the other role
    // (a controller's peers are agents; an agent's first peer is the controller).
    Node(const Mac &self, uint8_t role, std::vector<std::pair<Mac, uint8_t>> peers) {
        MapTraceInit();
        for (auto &m : MapTraceModules) m = 0;
        setenv("ZQMAP_ROOT", root_.path().c_str(), 1);
        setenv("LUA_PATH", (std::string(ZQLUCI_LUA_DIR) + "/?.lua").c_str(), 1);
        setenv("LUA_CPATH", (std::string(ZQLUCI_CPATH_DIR) + "/?.so").c_str(), 1);
        zq::set_sys_root(root_.path());
        map_device_array_reset();
        self_ = zqhost::dm::create_self(self, role);
        for (auto &[mac, r] : peers) peers_.push_back(zqhost::dm::add_device(mac, r, self_));
        zqhost::set_link([](const zqhost::Capture &c) {
            if (c.what == "ieee1905_send_vendor_specific_msg" && !c.macs.empty() && c.data.size() >= 9) {
                Sent s;
                s.to = c.macs[0];
                s.type = c.data[2] >> 6;
                s.sub = c.data[2] & 0x3F;
                s.rsp = (c.data[3] & 0x20) != 0;
                s.mid = static_cast<uint16_t>(c.data[5] << 8 | c.data[6]);
                s.payload.assign(c.data.begin() + 9, c.data.end());
                outbox().push_back(s);
            }
            return 0;
        });
        map_device_init(self_);
        for (auto *p : peers_) map_device_init(p);
        if (zqvdmp_timer) i5TimerFree(zqvdmp_timer);
        zqvdmp_timer = i5TimerNew(1000, zqvdmp_timeout_cb, nullptr);
        zqc::set_delay_source([] { return 3; });
        outbox().clear();
    }
    ~Node() {
        zqcomp_update_list_clean();
        zqc::set_delay_source(nullptr);
        zqhost::set_link(nullptr);
        for (auto it = peers_.rbegin(); it != peers_.rend(); ++it) release(*it);
        release(self_);
        map_device_array_reset();
        zqhost::dm::clear();
        for (i5_timer_t **t : {&reset_timer, &reboot_timer, &zqc::upgrade_timer}) {
            if (*t) i5TimerFree(*t);
            *t = nullptr;
        }
        zq::set_sys_root("");
        unsetenv("ZQMAP_ROOT");
        outbox().clear();
    }
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    // Cipher none and ready: component messages travel in the clear, at once.
    void ready(const Mac &peer) {
        zqvdmp_ctx_t *c = ctx(peer);
        c->cipher_suite = zqvdmp_cipher_find(0);
        c->state = ZQVDMP_STATE_READY;
    }
    // Synchronised with every own type at version 1.
    void synced(const Mac &peer) {
        ready(peer);
        for (uint16_t t : {0x00, 0x10, 0x11, 0x12, 0x13, 0x14}) zqcomp_nego_complist_add(peer.data(), t, 1);
        zqcomp_comp_synced_set(peer.data(), 1);
    }
    zqvdmp_ctx_t *ctx(const Mac &peer) { return zqvdmp_find_ctx_by_mac(peer.data()); }
    i5_dm_device_t *dev(const Mac &peer) { return i5DmDeviceFind(peer.data()); }

    // Delivers a component message through the transport.
    void deliver(const Mac &from, const Bytes &m, bool as_rsp, uint16_t mid) {
        Bytes f{0x80, 0, static_cast<uint8_t>(1 << 6), static_cast<uint8_t>(0x40 | (as_rsp ? 0x20 : 0)), 0,
                static_cast<uint8_t>(mid >> 8), static_cast<uint8_t>(mid), static_cast<uint8_t>(m.size() >> 8),
                static_cast<uint8_t>(m.size())};
        f.insert(f.end(), m.begin(), m.end());
        i5_vendor_msg_t vm{};
        std::memcpy(vm.peer_al_mac, from.data(), 6);
        vm.data = f.data();
        vm.len = static_cast<uint32_t>(f.size());
        zq_process_vendor_specific_msg(&vm);
    }
    void request(const Mac &from, const Bytes &m) { deliver(from, m, false, ++peer_mid_); }
    // Answers the last component request this device sent to the peer.
    void answer(const Mac &from, const Bytes &m) {
        auto r = last_request(from);
        ASSERT_TRUE(r.has_value()) << "no request to answer";
        deliver(from, m, true, r->mid);
    }
    std::optional<Sent> last_request(const Mac &to) const {
        for (auto it = outbox().rbegin(); it != outbox().rend(); ++it)
            if (it->to == to && it->is_comp() && !it->rsp) return *it;
        return std::nullopt;
    }
    // Component messages sent since the last take (ACKs and other control frames left out).
    static std::vector<Sent> take() {
        std::vector<Sent> out;
        for (auto &s : outbox())
            if (s.is_comp()) out.push_back(s);
        outbox().clear();
        return out;
    }

    std::optional<std::string> uci(const std::string &path) const {
        std::string pkg = path.substr(0, path.find('.'));
        std::ifstream in(fs::path(root_.path()) / "etc/config" / pkg);
        if (!in) return std::nullopt;
        // "package.section.option": find the section, then the option, in the uci text.
        const std::string rest = path.substr(pkg.size() + 1);
        const std::string section = rest.substr(0, rest.find('.'));
        const std::string option = rest.substr(section.size() + 1);
        std::string line;
        bool in_section = false;
        while (std::getline(in, line)) {
            if (line.rfind("config ", 0) == 0) {
                in_section = line.find("'" + section + "'") != std::string::npos;
                continue;
            }
            const std::string key = "\toption " + option + " '";
            if (in_section && line.rfind(key, 0) == 0) {
                std::string v = line.substr(key.size());
                if (!v.empty() && v.back() == '\'') v.pop_back();
                return v;
            }
        }
        return std::nullopt;
    }
    std::string read(const std::string &rel) const {
        std::ifstream in(fs::path(root_.path()) / rel);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string luci_log() const { return read("var/log/luci.log"); }
    const std::string &root() const { return root_.path(); }

    zqtest::ManualClock clock;

private:
    static void release(i5_dm_device_t *d) {
        if (!d || !d->device_vndr_data) return;
        zqvdmp_ctx_deinit(d);
        std::free(d->device_vndr_data);
        d->device_vndr_data = nullptr;
    }
    zqroot::TempRoot root_;
    i5_dm_device_t *self_ = nullptr;
    std::vector<i5_dm_device_t *> peers_;
    uint16_t peer_mid_ = 0x100;
};

}  // namespace comptest
