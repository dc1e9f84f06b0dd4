// One device's transport on the manual clock: the own device, one peer, their vendor
// records and contexts, the frames the host was asked to send, and what the handlers saw.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "zqhost.h"
#include "zqmap/map_device.h"
#include "zqmap/map_trace.h"
#include "zqmap/zqvdmp.h"
#include "zqvdmp/zqvdmp_ctx.h"
#include "zqvdmp/zqvdmp_internal.h"

namespace zqvtest {

using Mac = zqhost::Mac;
inline const Mac kMacA{0x02, 0xAA, 0, 0, 0, 0x01};
inline const Mac kMacB{0x02, 0xBB, 0, 0, 0, 0x02};

using Bytes = std::vector<uint8_t>;

struct Event {
    uint8_t sub_type;
    int timeout;
    int is_req;
    Bytes payload;
};

// Handler calls of this process, in order.
inline std::vector<Event> &events() {
    static std::vector<Event> e;
    return e;
}
// When set, the data handler answers every request with "rsp:" and the request's bytes.
inline bool &respond() {
    static bool r = false;
    return r;
}

inline int record_handler(uint8_t *mac, uint8_t sub, uint8_t *payload, uint16_t len, int timeout, int is_req,
                          void *) {
    Bytes p = payload && len ? Bytes(payload, payload + len) : Bytes{};
    events().push_back({sub, timeout, is_req, p});
    if (is_req && respond()) {
        Bytes rsp{'r', 's', 'p', ':'};
        rsp.insert(rsp.end(), p.begin(), p.end());
        zqvdmp_send(mac, 0, rsp.data(), static_cast<uint16_t>(rsp.size()), 30, 0, record_handler, nullptr);
    }
    return 1;
}

struct Frame {
    Mac from;
    Bytes data;
};

inline uint8_t f_type(const Bytes &d) { return d.size() > 2 ? d[2] >> 6 : 0xFF; }
inline uint8_t f_sub(const Bytes &d) { return d.size() > 2 ? d[2] & 0x3F : 0xFF; }
inline bool f_ack(const Bytes &d) { return d.size() > 3 && (d[3] & 0x20); }
inline uint16_t f_mid(const Bytes &d) { return d.size() > 6 ? static_cast<uint16_t>(d[5] << 8 | d[6]) : 0; }
inline uint16_t f_plen(const Bytes &d) { return d.size() > 8 ? static_cast<uint16_t>(d[7] << 8 | d[8]) : 0; }
// keyExchangeSubType of a key exchange frame (after the suite id byte).
inline int f_kx(const Bytes &d) { return f_type(d) == 0 && f_sub(d) == 3 && d.size() > 10 ? d[10] : -1; }

// Frames given to the host's vendor sender since the last take.
inline std::vector<Frame> &outbox() {
    static std::vector<Frame> o;
    return o;
}
inline std::vector<Frame> take_outbox() {
    std::vector<Frame> out;
    out.swap(outbox());
    return out;
}

inline void deliver(const Mac &from, Bytes data) {
    i5_vendor_msg_t msg{};
    std::memcpy(msg.peer_al_mac, from.data(), 6);
    msg.data = data.data();
    msg.len = static_cast<uint32_t>(data.size());
    zq_process_vendor_specific_msg(&msg);
}

// The own device and one peer, linked to vendor records as map_device_init does.
class Node {
public:
    Node(const Mac &self, const Mac &peer) : self_mac_(self), peer_mac_(peer) {
        MapTraceInit();
        for (auto &m : MapTraceModules) m = 0;  // quiet unless a test asks
        self_ = zqhost::dm::create_self(self, I5_ROLE_CONTROLLER);
        peer_ = zqhost::dm::add_device(peer, I5_ROLE_AGENT, self_);
        link(self_);
        link(peer_);
        zqhost::set_link([](const zqhost::Capture &c) {
            if (c.what == "ieee1905_send_vendor_specific_msg" && !c.macs.empty())
                outbox().push_back({c.macs[0], c.data});
            return 0;
        });
        zqvdmp_ctx_init(self_);
        zqvdmp_ctx_init(peer_);
        // The engine starts once per process; a test's clock dropped the earlier tick.
        if (zqvdmp_timer) i5TimerFree(zqvdmp_timer);
        zqvdmp_timer = i5TimerNew(1000, zqvdmp_timeout_cb, nullptr);
        ctx()->data_handler = {record_handler, nullptr};
        events().clear();
        outbox().clear();
        respond() = false;
    }
    ~Node() {
        zqhost::set_link(nullptr);
        unlink(peer_);
        unlink(self_);
        outbox().clear();
    }
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    zqvdmp_ctx_t *ctx() const { return peer_->device_vndr_data->zqvdmp_ctx; }
    zqvdmp_ctx_t *self_ctx() const { return self_->device_vndr_data->zqvdmp_ctx; }
    i5_dm_device_t *peer_dev() const { return peer_; }
    uint8_t *peer_mac() { return peer_mac_.data(); }
    uint8_t *self_mac() { return self_mac_.data(); }

    static void link(i5_dm_device_t *dev) {
        auto *rec = static_cast<device_vndr_data *>(std::calloc(1, sizeof(device_vndr_data)));
        std::memcpy(rec->al_mac, dev->DeviceId, 6);
        rec->host_dev = dev;
        dev->device_vndr_data = rec;
    }
    // A further device under the own one, with a context READY on cipher suite 0 (no cipher).
    static i5_dm_device_t *add_ready_peer(const Mac &mac) {
        i5_dm_device_t *dev = zqhost::dm::add_device(mac, I5_ROLE_AGENT, i5DmGetSelfDevice());
        link(dev);
        zqvdmp_ctx_init(dev);
        dev->device_vndr_data->zqvdmp_ctx->cipher_suite = zqvdmp_cipher_find(0);
        dev->device_vndr_data->zqvdmp_ctx->state = ZQVDMP_STATE_READY;
        return dev;
    }
    static void unlink(i5_dm_device_t *dev) {
        if (!dev || !dev->device_vndr_data) return;
        zqvdmp_ctx_deinit(dev);
        std::free(dev->device_vndr_data);
        dev->device_vndr_data = nullptr;
    }

private:
    Mac self_mac_, peer_mac_;
    i5_dm_device_t *self_ = nullptr;
    i5_dm_device_t *peer_ = nullptr;
};

}  // namespace zqvtest
