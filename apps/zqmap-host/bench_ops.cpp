#include "bench_ops.h"

#include <dlfcn.h>
#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <algorithm>
#include <array>
#include <map>
#include <sstream>
#include <vector>

#include "cmdu.h"
#include "host_glue.h"
#include "link.h"
#include "vendor_ops.h"
#include "zqhost.h"
#include "zqmap/zqcomp.h"
#include "zqmap/zqvdmp.h"

namespace {

using FindCtxFn = zqvdmp_ctx_t *(*)(const uint8_t *);
using SendFn = int (*)(uint8_t *, uint8_t, uint8_t *, uint16_t, int, int, zqvdmp_handler_fn, void *);
using AssocFn = int (*)(const char *, ieee1905_bh_steer_req_t *);

FindCtxFn g_find_ctx = nullptr;
SendFn g_send = nullptr;
AssocFn g_assoc = nullptr;
using SyncNowFn = int (*)(i5_dm_device_t *);
using RandomFn = int (*)(uint8_t *, int);
RandomFn g_random = nullptr;
SyncNowFn g_sync_now = nullptr;
using PoolStatsFn = void (*)(zqvdmp_pool_stats_t *);
PoolStatsFn g_pool_stats = nullptr;
using SyncedFn = int (*)(const uint8_t *);
SyncedFn g_synced = nullptr;
bool g_comp_sync = false;
bool g_comp_sync_off = false;

struct Event {
    std::string mac;
    int sub_type;
    std::string payload;  // hex
    int timeout;
    int is_req;
};
std::vector<Event> g_answers, g_received;

// A tapped context's own handler; kept per peer so a context made anew can be tapped again.
std::map<std::string, zqvdmp_cb_t> g_tapped;

using zqhost::cmdu::mac_text;
using zqhost::cmdu::parse_mac;

bool parse_num(const std::string &s, long lo, long hi, long *out) {
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 0);
    if (s.empty() || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool parse_hex(const std::string &s, std::vector<uint8_t> *out) {
    if (s == "-") return true;  // an empty payload
    if (s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        char *end = nullptr;
        std::string byte = s.substr(i, 2);
        unsigned long v = std::strtoul(byte.c_str(), &end, 16);
        if (*end || !std::isxdigit(static_cast<unsigned char>(byte[0]))) return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

std::string hex_of(const uint8_t *p, uint16_t len) {
    std::string s;
    char b[3];
    for (uint16_t i = 0; p && i < len; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

std::vector<std::string> words(const std::string &s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    return w;
}

int on_answer(uint8_t *al_mac, uint8_t sub, uint8_t *payload, uint16_t len, int timeout, int is_req, void *) {
    g_answers.push_back({mac_text(al_mac), sub, hex_of(payload, len), timeout, is_req});
    std::printf("zqmap-host: zqvdmp answer from %s: sub_type %d, %u bytes%s\n", mac_text(al_mac).c_str(), sub,
                static_cast<unsigned>(len), timeout ? ", timed out" : "");
    return 1;
}

int on_tapped(uint8_t *al_mac, uint8_t sub, uint8_t *payload, uint16_t len, int timeout, int is_req, void *arg) {
    g_received.push_back({mac_text(al_mac), sub, hex_of(payload, len), timeout, is_req});
    std::printf("zqmap-host: zqvdmp request from %s: sub_type %d, %u bytes\n", mac_text(al_mac).c_str(), sub,
                static_cast<unsigned>(len));
    const auto *own = static_cast<const zqvdmp_cb_t *>(arg);
    return own && own->fn ? own->fn(al_mac, sub, payload, len, timeout, is_req, own->arg) : 1;
}

json_object *events_json(const std::vector<Event> &v) {
    json_object *a = json_object_new_array();
    for (const auto &e : v) {
        json_object *o = json_object_new_object();
        json_object_object_add(o, "mac", json_object_new_string(e.mac.c_str()));
        json_object_object_add(o, "sub_type", json_object_new_int(e.sub_type));
        json_object_object_add(o, "payload", json_object_new_string(e.payload.c_str()));
        json_object_object_add(o, "timeout", json_object_new_int(e.timeout));
        json_object_object_add(o, "is_req", json_object_new_int(e.is_req));
        json_object_array_add(a, o);
    }
    return a;
}

}  // namespace

void bench_attach_module(void *lib) {
    g_find_ctx = module_entry<FindCtxFn>(lib, "zqvdmp_find_ctx_by_mac");
    g_send = module_entry<SendFn>(lib, "zqvdmp_send");
    g_assoc = module_entry<AssocFn>(lib, "blanket_send_assoc_req");
    g_sync_now = module_entry<SyncNowFn>(lib, "zqcomp_init_send_comp_sync");
    g_synced = module_entry<SyncedFn>(lib, "zqcomp_comp_synced_get");
    g_random = module_entry<RandomFn>(lib, "zq_random");
    g_pool_stats = module_entry<PoolStatsFn>(lib, "zqvdmp_pool_stats_get");
    g_comp_sync = !g_comp_sync_off;
    bench_vendor_attach(lib);
    if (g_comp_sync_off) std::printf("zqmap-host: no component sync started (--no-comp-sync)\n");
}


bool bench_has_comp_sync() { return g_comp_sync; }

void bench_disable_comp_sync() { g_comp_sync_off = true; }

namespace {

// Who starts a component sync, and when. The controller starts it with each agent it
// sees, whatever the state of their transport (the module negotiates on demand), paced so
// that the handshakes in flight fit its pool of packets; an agent sends its own sync once
// the transport with the controller is READY. An agent the controller has not come to by
// its fallback time (the controller missed that it restarted, or has not been heard)
// starts both itself. Either side starts again when the peer is found unsynchronised or
// its transport not READY: the module does not repeat a COMP_SYNC that went unanswered,
// and a context reset on one side only is mended only by traffic.
constexpr int kResyncMs = 12000;
// How often each host looks at its peers: the controller paces its starts with it.
constexpr int kControllerTickMs = 100;
constexpr int kAgentTickMs = 250;
// The controller's pool: what one handshake holds at the most until the transport is
// READY (its sync, the negotiation, the key pushes and answers), and the part of the pool
// the handshakes may take; the rest stays for answers and for the synchronised agents.
constexpr uint32_t kHandshakePkts = 3;
constexpr uint32_t kHandshakeBudget = 24;
// A sync over a READY transport: its COMP_SYNC and the two firmware requests that follow
// the answer.
constexpr uint32_t kSyncPkts = 3;
// An agent's fallback: a share of the time the controller takes per host heard, times a
// random place between 1 and 2, so that agents left out do not all start at once.
constexpr int kFallbackPerHostMs = 150;
constexpr int kFallbackMinMs = 1000;
// A refused sync send is tried again after this, doubled per refusal up to the re-sync.
constexpr int kRetryMs = 500;
// An agent's sync the controller took but did not answer (its answer found no packet, or
// was lost) is looked at again after this and a random as much again, doubled per
// unanswered start up to the re-sync.
constexpr int kAnswerWaitMs = 4000;

// The topology discovery period: an agent the controller has just heard may hear the
// controller only with its next discovery, and drops whatever comes before.
int g_period_ms = 2000;

struct Peer {
    std::array<uint8_t, 6> mac{};
    int64_t next_try = 0;     // not before this (ms)
    int64_t fallback_at = 0;  // an agent: when it starts by itself
    int64_t granted_at = -1;  // the controller: when it last started this peer
    int refusals = 0;
    int unanswered = 0;       // an agent: its own starts since the peer was last synchronised
};
// In the order the peers were first seen: the controller serves them in that order. One
// entry per device in the data model: a departed device's goes with it, since asking the
// module about a device it no longer knows is logged, at every tick.
std::vector<Peer> g_peers;
// Past what the link adds to the data model: no more entries.
constexpr size_t kMaxCompPeers = 256;
i5_timer_t *g_tick = nullptr;

bool is_controller() {
    i5_dm_device_t *self = i5DmGetSelfDevice();
    return self && (self->flags & I5_ROLE_CONTROLLER);
}

Peer *peer_of(const uint8_t *mac) {
    for (auto &p : g_peers)
        if (std::memcmp(p.mac.data(), mac, 6) == 0) return &p;
    return nullptr;
}

uint32_t random_below(uint32_t n) {
    uint8_t b[2] = {};
    const uint32_t r = !g_random || g_random(b, 2) != 0 ? 32768 : static_cast<uint32_t>(b[0] << 8 | b[1]);
    return n ? static_cast<uint32_t>(static_cast<uint64_t>(r) * n / 65536) : 0;
}

bool needs_sync(const Peer &p) {
    return bench_zqvdmp_state(p.mac.data()) != ZQVDMP_STATE_READY || !(g_synced && g_synced(p.mac.data()));
}

// Sends the COMP_SYNC; true when the module took it, looked at again after wait_ms. A
// refusal backs off.
bool start(Peer &p, i5_dm_device_t *dev, int64_t now, int wait_ms = kResyncMs) {
    if (g_sync_now(dev) != 0) {
        p.refusals = 0;
        p.next_try = now + wait_ms;
        return true;
    }
    const int backoff = std::min(kResyncMs, kRetryMs << std::min(p.refusals, 8));
    ++p.refusals;
    p.next_try = now + backoff / 2 + random_below(static_cast<uint32_t>(backoff / 2 + 1));
    return false;
}

zqvdmp_pool_stats_t pool_now() {
    zqvdmp_pool_stats_t st{};
    if (g_pool_stats) g_pool_stats(&st);
    return st;
}

bool handshake_running(const Peer &p, int64_t now) {
    return p.granted_at >= 0 && now - p.granted_at < kResyncMs &&
           bench_zqvdmp_state(p.mac.data()) != ZQVDMP_STATE_READY;
}

// Packets held now for one peer: its send queue and wait cache.
uint32_t held_for(const Peer &p) {
    const zqvdmp_ctx_t *ctx = g_find_ctx ? g_find_ctx(p.mac.data()) : nullptr;
    return ctx ? ctx->send_queue.count + ctx->wait_cache.count : 0;
}

// The pool as the handshakes see it: every packet in use, with each running handshake
// counted at what it may come to hold (at least kHandshakePkts).
uint32_t handshake_commitment(int64_t now) {
    uint32_t in_use = pool_now().in_use;
    for (const auto &p : g_peers)
        if (handshake_running(p, now)) {
            const uint32_t held = std::min(held_for(p), in_use);
            in_use += std::max(kHandshakePkts, held) - held;
        }
    return in_use;
}

void controller_tick(int64_t now) {
    uint32_t committed = handshake_commitment(now);
    for (auto &p : g_peers) {
        i5_dm_device_t *dev = i5DmDeviceFind(p.mac.data());
        if (!dev || now < p.next_try || !needs_sync(p)) continue;
        const bool ready = bench_zqvdmp_state(p.mac.data()) == ZQVDMP_STATE_READY;
        // Each start waits for room: a new handshake within its budget, a sync over a
        // READY transport for what it sends.
        const zqvdmp_pool_stats_t pool = pool_now();
        if (!ready && committed + kHandshakePkts > kHandshakeBudget) continue;
        if (ready && pool.in_use + kSyncPkts > pool.size) continue;
        if (start(p, dev, now) && !ready) {
            p.granted_at = now;
            committed += kHandshakePkts;
        }
    }
}

void agent_tick(int64_t now) {
    for (auto &p : g_peers) {
        if (!i5DmDeviceFind(p.mac.data())) continue;
        if (!needs_sync(p)) {
            p.unanswered = 0;
            continue;
        }
        if (now < p.next_try) continue;
        // Until the fallback, the controller opens the transport.
        if (bench_zqvdmp_state(p.mac.data()) != ZQVDMP_STATE_READY && now < p.fallback_at) continue;
        if (i5_dm_device_t *dev = i5DmDeviceFind(p.mac.data())) {
            if (now >= p.fallback_at && bench_zqvdmp_state(p.mac.data()) != ZQVDMP_STATE_READY)
                std::printf("zqmap-host: %s: component sync started by this side\n", mac_text(p.mac.data()).c_str());
            // A handshake this side opens waits the whole re-sync: only its own sync is quicker.
            int wait = kResyncMs;
            if (bench_zqvdmp_state(p.mac.data()) == ZQVDMP_STATE_READY) {
                const int base = std::min(kResyncMs, kAnswerWaitMs << std::min(p.unanswered, 2));
                wait = std::min(kResyncMs, base + static_cast<int>(random_below(static_cast<uint32_t>(base) + 1)));
            }
            if (start(p, dev, now, wait)) ++p.unanswered;
        }
    }
}

void on_tick(void *) {
    if (g_tick) i5TimerFree(g_tick);
    g_tick = nullptr;
    const bool controller = is_controller();
    const int64_t now = zqhost::now_ms();
    if (controller) controller_tick(now);
    else agent_tick(now);
    g_tick = i5TimerNew(controller ? kControllerTickMs : kAgentTickMs, on_tick, nullptr);
}

}  // namespace

void bench_set_discovery_period(int ms) {
    if (ms > 0) g_period_ms = ms;
}

bool bench_pool_stats(zqvdmp_pool_stats_t *out) {
    if (!g_pool_stats || !out) return false;
    g_pool_stats(out);
    return true;
}

void bench_stop() {
    bench_vendor_stop();
    if (g_tick) i5TimerFree(g_tick);
    g_tick = nullptr;
    g_peers.clear();
}

void bench_on_device_added(i5_dm_device_t *dev) {
    bench_vendor_on_device_added(dev);  // the agent's configuration search, once READY
    i5_dm_device_t *self = i5DmGetSelfDevice();
    if (!g_comp_sync || !dev || dev == self || !self) return;
    // The controller with each agent; an agent with the controller only.
    const bool controller = (self->flags & I5_ROLE_CONTROLLER) != 0;
    if (!controller && !(dev->flags & I5_ROLE_CONTROLLER)) return;
    Peer *p = peer_of(dev->DeviceId);
    if (!p) {
        if (g_peers.size() >= kMaxCompPeers) {
            std::printf("zqmap-host: %s: no component sync: %zu peers already\n", mac_text(dev->DeviceId).c_str(),
                        g_peers.size());
            return;
        }
        g_peers.emplace_back();
        p = &g_peers.back();
        std::memcpy(p->mac.data(), dev->DeviceId, 6);
    }
    // Seen (again): the controller starts it once the agent has heard it too, an agent
    // itself after its fallback.
    const int64_t now = zqhost::now_ms();
    p->next_try = controller ? now + g_period_ms + g_period_ms / 4 : now;
    p->granted_at = -1;
    p->refusals = 0;
    p->unanswered = 0;
    if (!controller) {
        const auto share = static_cast<uint32_t>(
            std::max<size_t>(static_cast<size_t>(kFallbackMinMs), zqhost::link::peers_heard() * kFallbackPerHostMs));
        p->fallback_at = now + share + random_below(share);
    }
    if (!g_tick) g_tick = i5TimerNew(controller ? kControllerTickMs : kAgentTickMs, on_tick, nullptr);
}

void bench_on_device_removed(const i5_dm_device_t *dev) {
    if (!dev) return;
    g_peers.erase(std::remove_if(g_peers.begin(), g_peers.end(),
                                 [dev](const Peer &p) { return std::memcmp(p.mac.data(), dev->DeviceId, 6) == 0; }),
                  g_peers.end());
}

json_object *bench_nego_comps(const uint8_t *al_mac) {
    json_object *a = json_object_new_array();
    zqvdmp_ctx_t *ctx = g_find_ctx ? g_find_ctx(al_mac) : nullptr;
    if (!ctx) return a;
    for (auto *e = static_cast<zqcomp_nego_t *>(ctx->nego_comp_list.ll_next); e;
         e = static_cast<zqcomp_nego_t *>(e->ll_next)) {
        json_object *o = json_object_new_object();
        json_object_object_add(o, "type", json_object_new_int(e->type));
        json_object_object_add(o, "version", json_object_new_int(e->version));
        json_object_array_add(a, o);
    }
    return a;
}

int bench_comp_synced(const uint8_t *al_mac) { return g_synced ? g_synced(al_mac) : -1; }

int bench_zqvdmp_state(const uint8_t *al_mac) {
    zqvdmp_ctx_t *ctx = g_find_ctx ? g_find_ctx(al_mac) : nullptr;
    return ctx ? ctx->state : -1;
}

const char *bench_zqvdmp_state_name(int state) {
    switch (state) {
        case ZQVDMP_STATE_IDLE: return "IDLE";
        case ZQVDMP_STATE_INIT: return "INIT";
        case ZQVDMP_STATE_CIPHER_NEGO: return "CIPHER_NEGO";
        case ZQVDMP_STATE_CIPHER_KEY_EXCHANGE: return "CIPHER_KEY_EXCHANGE";
        case ZQVDMP_STATE_READY: return "READY";
        case -1: return "none";
        default: return "unknown";
    }
}

namespace {

// Why the module refused a send to the device: what the host can see of the reasons.
std::string send_refusal(const uint8_t *mac) {
    const i5_dm_device_t *self = i5DmGetSelfDevice();
    if (self && std::memcmp(self->DeviceId, mac, 6) == 0) return "the own device is no peer of the transport";
    const int state = bench_zqvdmp_state(mac);
    if (state < 0) return "no zqvdmp context for " + mac_text(mac);
    if (state == ZQVDMP_STATE_IDLE) return "the context for " + mac_text(mac) + " is IDLE";
    return "the packet pool, or this peer's share of it, is in use";
}

}  // namespace

std::string bench_zqvdmp_send(const std::string &args) {
    auto w = words(args);
    uint8_t mac[6];
    long sub = 0, life = 30;
    std::vector<uint8_t> data;
    if ((w.size() != 3 && w.size() != 4) || !parse_mac(w[0], mac) || !parse_num(w[1], 0, 63, &sub) ||
        !parse_hex(w[2], &data) || (w.size() == 4 && !parse_num(w[3], 1, 255, &life)))
        return "error: zqvdmp-send MAC SUB_TYPE HEX|- [LIFE]";
    if (data.size() > 0xFFFF) return "error: payload too long";
    int rc = g_send(mac, static_cast<uint8_t>(sub), data.empty() ? nullptr : data.data(),
                    static_cast<uint16_t>(data.size()), static_cast<int>(life), 1, on_answer, nullptr);
    return rc == 1 ? "ok" : "error: refused: " + send_refusal(mac);
}

std::string bench_zqvdmp_tap(const std::string &args) {
    auto w = words(args);
    uint8_t mac[6];
    if (w.size() != 1 || !parse_mac(w[0], mac)) return "error: zqvdmp-tap MAC";
    zqvdmp_ctx_t *ctx = g_find_ctx ? g_find_ctx(mac) : nullptr;
    if (!ctx) return "error: no zqvdmp context for " + w[0];
    if (ctx->data_handler.fn == on_tapped) return "ok";
    zqvdmp_cb_t &own = g_tapped[mac_text(mac)];
    own = ctx->data_handler;
    ctx->data_handler = {on_tapped, &own};
    return "ok";
}

json_object *bench_zqvdmp_answers() { return events_json(g_answers); }
json_object *bench_zqvdmp_received() { return events_json(g_received); }

std::string bench_bh_steer(const std::string &args) {
    auto w = words(args);
    uint8_t bssid[6];
    long opclass = 0, channel = 0;
    if (w.size() != 4 || !parse_mac(w[1], bssid) || !parse_num(w[2], 0, 255, &opclass) ||
        !parse_num(w[3], 0, 255, &channel))
        return "error: bh-steer IFNAME BSSID OPCLASS CHANNEL";
    i5_dm_device_t *self = i5DmGetSelfDevice();
    const std::string &ifname = w[0];
    if (!self || ifname.size() >= I5_IFNAME_LEN) return "error: no interface " + ifname;
    i5_dm_interface_t *itf = i5DmFindInterfaceFromIfname(self, ifname.c_str(), static_cast<int>(ifname.size()));
    if (!itf) return "error: no interface " + ifname;
    // The host's record, malloc'd: an accepted request is the module's to free.
    auto *req = static_cast<ieee1905_bh_steer_req_t *>(std::calloc(1, sizeof(ieee1905_bh_steer_req_t)));
    if (!req) return "error: out of memory";
    if (i5_dm_device_t *ctl = i5DmFindController(); ctl && ctl != self)
        std::memcpy(req->neighbor_al_mac, ctl->DeviceId, I5_MAC_LEN);
    std::memcpy(req->bsta_mac, itf->InterfaceId, I5_MAC_LEN);
    std::memcpy(req->trgt_bssid, bssid, I5_MAC_LEN);
    req->opclass = static_cast<uint8_t>(opclass);
    req->channel = static_cast<uint8_t>(channel);
    if (g_assoc(ifname.c_str(), req) == 0) return "ok";
    // Refused: still ours; the controller gets the result at once.
    const int result = req->result;
    ieee1905_send_bh_steering_repsonse(req);
    std::free(req);
    return "refused " + std::to_string(result);
}

std::string bench_captures(const std::string &name) {
    json_object *a = json_object_new_array();
    for (const auto &c : zqhost::captures_of(name)) {
        json_object *o = json_object_new_object();
        json_object *macs = json_object_new_array();
        for (const auto &m : c.macs) json_object_array_add(macs, json_object_new_string(mac_text(m.data()).c_str()));
        json_object_object_add(o, "macs", macs);
        json_object *ints = json_object_new_array();
        for (int64_t v : c.ints) json_object_array_add(ints, json_object_new_int64(v));
        json_object_object_add(o, "ints", ints);
        if (c.has_ifname) json_object_object_add(o, "ifname", json_object_new_string(c.ifname.c_str()));
        json_object_array_add(a, o);
    }
    std::string s = json_object_to_json_string_ext(a, JSON_C_TO_STRING_PLAIN);
    json_object_put(a);
    return s;
}
