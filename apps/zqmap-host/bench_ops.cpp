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

std::string mac_text(const uint8_t *m) {
    char b[18];
    std::snprintf(b, sizeof b, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

bool parse_mac(const std::string &s, uint8_t *out) {
    unsigned b[6];
    char tail = 0;
    if (std::sscanf(s.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(b[i]);
    return true;
}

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
    g_comp_sync = !g_comp_sync_off;
    bench_vendor_attach(lib);
    if (g_comp_sync_off) std::printf("zqmap-host: no component sync started (--no-comp-sync)\n");
}

std::string bench_mac_text(const uint8_t *mac) { return mac_text(mac); }
bool bench_parse_mac(const std::string &text, uint8_t *out) { return parse_mac(text, out); }

bool bench_has_comp_sync() { return g_comp_sync; }

void bench_disable_comp_sync() { g_comp_sync_off = true; }

namespace {

// The module does not repeat a COMP_SYNC that went unanswered: a peer still unsynchronised
// this long after its sync was started gets it started again. About the transport's
// negotiation countdown: by then a failed attempt has been given up.
constexpr int kResyncMs = 12000;
// An agent opens its sync with the controller after a random delay up to this, so that a
// controller with many agents is not asked by all of them in the same second; beyond
// kStartSpreadHosts hosts on the segment the window grows with them, so that the
// controller's pool meets about as many starts per second.
constexpr int kMaxStartMs = 4000;
constexpr size_t kStartSpreadHosts = 64;
// A sync send the module refused (its pool, or the peer's share of it, was in use).
constexpr int kRetryMs = 1000;
constexpr int kReadyPollMs = 250;

struct Resync {
    std::array<uint8_t, 6> mac;
    i5_timer_t *timer = nullptr;  // the re-sync check
    i5_timer_t *start = nullptr;  // a delayed start, a retry, or the controller's wait for READY
    // An agent's delayed start: its place in the window (0..65535) and since when it waits;
    // the window may have grown meanwhile with the hosts heard.
    int64_t waits_since = -1;
    uint32_t place = 0;
};
std::map<std::string, Resync> g_resync;

void arm_start(Resync &r, int ms);
int start_window_ms();

// Sends the COMP_SYNC now; a refused send is tried again shortly.
void sync_now(Resync &r, i5_dm_device_t *dev) {
    if (g_sync_now(dev) == 0) arm_start(r, kRetryMs);
}

void on_start(void *arg) {
    auto *r = static_cast<Resync *>(arg);
    i5TimerFree(r->start);
    r->start = nullptr;
    i5_dm_device_t *dev = i5DmDeviceFind(r->mac.data());
    if (!dev) return;  // gone: its next arrival starts it again
    if (r->waits_since >= 0) {
        const int64_t due = r->waits_since + static_cast<int64_t>(start_window_ms()) * r->place / 65535;
        if (due > zqhost::now_ms()) {
            arm_start(*r, static_cast<int>(due - zqhost::now_ms()));
            return;
        }
        r->waits_since = -1;
    }
    i5_dm_device_t *self = i5DmGetSelfDevice();
    // The controller answers first and starts its own side on the agent's keys.
    if (self && (self->flags & I5_ROLE_CONTROLLER) && bench_zqvdmp_state(r->mac.data()) != ZQVDMP_STATE_READY) {
        arm_start(*r, kReadyPollMs);
        return;
    }
    sync_now(*r, dev);
}

void arm_start(Resync &r, int ms) {
    if (r.start) return;
    r.start = i5TimerNew(ms, on_start, &r);
}

int start_window_ms() {
    const size_t hosts = std::max(zqhost::link::peers_heard(), kStartSpreadHosts);
    return static_cast<int>(kMaxStartMs * hosts / kStartSpreadHosts);
}

// Draws the agent's place in the start window; the delay until it.
int random_start_ms(Resync &r) {
    uint8_t b[2] = {};
    r.place = !g_random || g_random(b, 2) != 0 ? 32768 : static_cast<uint32_t>(b[0] << 8 | b[1]);
    r.waits_since = zqhost::now_ms();
    return static_cast<int>(static_cast<int64_t>(start_window_ms()) * r.place / 65535);
}

void arm_resync(const uint8_t *mac);

// Keyed by MAC, not by record: the peer may have left and come back meanwhile.
void on_resync(void *arg) {
    auto *r = static_cast<Resync *>(arg);
    i5TimerFree(r->timer);
    r->timer = nullptr;
    i5_dm_device_t *dev = i5DmDeviceFind(r->mac.data());
    if (!dev) return;
    if (g_synced && g_synced(r->mac.data())) return;
    std::printf("zqmap-host: %s not synchronised after %d s: component sync started again\n",
                mac_text(r->mac.data()).c_str(), kResyncMs / 1000);
    if (r->start) {
        i5TimerFree(r->start);
        r->start = nullptr;
    }
    r->waits_since = -1;
    sync_now(*r, dev);
    arm_resync(r->mac.data());
}

void arm_resync(const uint8_t *mac) {
    Resync &r = g_resync[mac_text(mac)];
    std::memcpy(r.mac.data(), mac, 6);
    if (r.timer) return;
    r.timer = i5TimerNew(kResyncMs, on_resync, &r);
}

}  // namespace

void bench_stop() {
    bench_vendor_stop();
    for (auto &[mac, r] : g_resync) {
        if (r.timer) i5TimerFree(r.timer);
        if (r.start) i5TimerFree(r.start);
        r.timer = r.start = nullptr;
    }
    g_resync.clear();
}

// The agent opens the transport and its sync with the controller after a random delay;
// the controller starts its sync with the agent once that made the transport READY. One
// end opening keeps the two from negotiating at once.
void bench_on_device_added(i5_dm_device_t *dev) {
    bench_vendor_on_device_added(dev);  // the agent's configuration search, once READY
    i5_dm_device_t *self = i5DmGetSelfDevice();
    if (!g_comp_sync || !dev || dev == self || !self) return;
    // The controller with each agent; an agent with the controller only.
    const bool controller = (self->flags & I5_ROLE_CONTROLLER) != 0;
    if (!controller && !(dev->flags & I5_ROLE_CONTROLLER)) return;
    arm_resync(dev->DeviceId);
    Resync &r = g_resync[mac_text(dev->DeviceId)];
    if (r.start) return;
    arm_start(r, controller ? kReadyPollMs : random_start_ms(r));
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
    if (state < 0) return "no zqvdmp context for " + bench_mac_text(mac);
    if (state == ZQVDMP_STATE_IDLE) return "the context for " + bench_mac_text(mac) + " is IDLE";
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
