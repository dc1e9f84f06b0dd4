#include "vendor_ops.h"

#include <dlfcn.h>
#include <json-c/json.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_ops.h"
#include "cmdu.h"
#include "control_ext.h"
#include "host_glue.h"
#include "zqfiles.h"
#include "zqmap/zqvdmp.h"

namespace fs = std::filesystem;

namespace {

using VoidFn = int (*)();
using CtxFn = int (*)(zqvdmp_ctx_t *);
using FindFn = zqvdmp_ctx_t *(*)(const uint8_t *);

// Null until bench_vendor_attach. g_search also serves as the sign that a module is there, for the
// status and for bench_vendor_on_device_added.
VoidFn g_search = nullptr, g_renew = nullptr;
CtxFn g_remove = nullptr, g_reboot = nullptr;
// Address of the module's own timer variable, not a copy of its value, so the status sees the
// timer armed or gone at the moment it is asked.
i5_timer_t **g_reset_timer = nullptr;
FindFn g_find = nullptr;

constexpr int kReadyPollMs = 500;
// Nothing repeats a search that went unanswered: the host asks again this long after.
constexpr int kResearchMs = 30000;

// The agent's search for its controller's configuration.
struct Search {
    std::array<uint8_t, 6> ctl{};
    bool active = false;
    bool taken = false;  // a message of the controller was taken since the search
    // Counts attempts of send_search, those the module refused included.
    int sent = 0;
    // Both timers are one-shot and null when not armed. poll waits for READY before the first
    // search, again waits to repeat it.
    i5_timer_t *poll = nullptr;
    i5_timer_t *again = nullptr;
};
Search g_search_state;

using zqhost::cmdu::mac_text;

// Takes the pointer's address so that it is null afterwards: a second call does nothing, and a
// null test tells whether the timer is armed.
void free_timer(i5_timer_t **t) {
    if (*t) i5TimerFree(*t);
    *t = nullptr;
}

void on_again(void *);

// Arms the repeat whatever the module returned, so a refused search is tried again after
// kResearchMs just like an unanswered one.
void send_search() {
    Search &s = g_search_state;
    int rc = g_search();
    ++s.sent;
    std::printf("zqmap-host: vendor configuration search to %s %s\n", mac_text(s.ctl.data()).c_str(),
                rc == 0 ? "sent" : "refused by the module");
    free_timer(&s.again);
    s.again = i5TimerNew(kResearchMs, on_again, nullptr);
}

// The chain ends here once an answer was taken, the search was stopped or the controller left the
// data model. In the last case bench_vendor_on_device_added starts a new one when it comes back.
void on_again(void *) {
    Search &s = g_search_state;
    free_timer(&s.again);
    if (s.taken || !s.active || !i5DmDeviceFind(s.ctl.data())) return;
    send_search();
}

// A search from a device the controller does not know yet is dropped: wait for the
// transport with it to be READY.
void on_poll(void *) {
    Search &s = g_search_state;
    free_timer(&s.poll);
    if (!s.active || !i5DmDeviceFind(s.ctl.data())) return;
    if (bench_zqvdmp_state(s.ctl.data()) == ZQVDMP_STATE_READY) {
        send_search();
        return;
    }
    s.poll = i5TimerNew(kReadyPollMs, on_poll, nullptr);
}

// A device holding both roles counts as a controller, so it neither searches nor is told that it
// is an agent.
bool own_agent() {
    i5_dm_device_t *self = i5DmGetSelfDevice();
    return self && (self->flags & I5_ROLE_AGENT) && !(self->flags & I5_ROLE_CONTROLLER);
}

// Why the module refused a vendor request: the role it needs, the peer it needs, or the send.
std::string refusal(const std::string &what) {
    // Called after the module has already failed the request. The role is tested before the peer,
    // so a controller asking for "search" hears about its role and not about a missing controller.
    const bool agent = own_agent();
    if (what == "search" && !agent) return "error: refused: a controller does not search";
    if (what == "search" && !i5DmFindController()) return "error: refused: no controller is known yet";
    if (what != "search" && agent) return "error: refused: only the controller sends " + what;
    return "error: refused: the module could not send it (see its log)";
}

std::string request(const std::string &args) {
    std::istringstream in(args);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    const char *usage = "error: vendor search|renew|remove MAC|reboot MAC";
    if (w.empty()) return usage;
    if (w.size() == 1 && (w[0] == "search" || w[0] == "renew")) {
        VoidFn fn = w[0] == "search" ? g_search : g_renew;
        return fn() == 0 ? "ok" : refusal(w[0]);
    }
    uint8_t mac[6];
    if (w.size() != 2 || (w[0] != "remove" && w[0] != "reboot") || !zqhost::cmdu::parse_mac(w[1], mac)) return usage;
    CtxFn fn = w[0] == "remove" ? g_remove : g_reboot;
    zqvdmp_ctx_t *ctx = g_find(mac);
    if (!ctx) return "error: no zqvdmp context for " + w[1];
    return fn(ctx) == 0 ? "ok" : refusal(w[0]);
}

// The Wi-Fi stand-in's state (var/state/wifi/IFNAME) and the agent's search.
void status(json_object *root) {
    json_object *wifi = json_object_new_object();
    const char *r = std::getenv("ZQMAP_ROOT");
    std::error_code ec;
    if (r && *r)
        for (const auto &e : fs::directory_iterator(fs::path(r) / "var/state/wifi", ec)) {
            const std::optional<std::string> text = zqfiles::read_file(e.path());
            const std::string line = text ? text->substr(0, text->find('\n')) : std::string();
            if (line.rfind("hidden=", 0) != 0) continue;
            json_object *itf = json_object_new_object();
            json_object_object_add(itf, "hidden", json_object_new_string(line.substr(7).c_str()));
            json_object_object_add(wifi, e.path().filename().c_str(), itf);
        }
    json_object_object_add(root, "wifi_state", wifi);
    json_object *v = json_object_new_object();
    json_object_object_add(v, "module", json_object_new_boolean(g_search != nullptr));
    json_object_object_add(v, "searches", json_object_new_int(g_search_state.sent));
    json_object_object_add(v, "taken", json_object_new_boolean(g_search_state.taken));
    // The module's factory reset timer (a removal asks for it): armed or not.
    json_object_object_add(v, "reset_pending", json_object_new_boolean(g_reset_timer && *g_reset_timer));
    json_object_object_add(root, "vendor", v);
}

}  // namespace

void vendor_ops_register() {
    control_register("vendor ", request);
    status_register(status);
}

void bench_vendor_attach(void *lib) {
    g_search = module_entry<VoidFn>(lib, "sendZQConfigSearchPacket");
    g_renew = module_entry<VoidFn>(lib, "sendZQConfigRenewPacket");
    g_remove = module_entry<CtxFn>(lib, "sendZQAPDevRemovePacket");
    g_reboot = module_entry<CtxFn>(lib, "sendZQAPDevRebootPacket");
    g_find = module_entry<FindFn>(lib, "zqvdmp_find_ctx_by_mac");
    g_reset_timer = static_cast<i5_timer_t **>(dlsym(lib, "zq_vendor_reset_timer"));
}

void bench_vendor_on_device_added(i5_dm_device_t *dev) {
    Search &s = g_search_state;
    // Off with the component sync (--no-comp-sync): transport tests drive every send.
    if (!g_search || !bench_has_comp_sync() || !dev || !own_agent() || !(dev->flags & I5_ROLE_CONTROLLER)) return;
    // A controller that came (back): its configuration is fetched anew.
    std::memcpy(s.ctl.data(), dev->DeviceId, s.ctl.size());
    s.active = true;
    s.taken = false;
    free_timer(&s.again);
    // A poll already running is kept: it reads ctl anew on each turn and so follows the new
    // address.
    if (!s.poll) s.poll = i5TimerNew(kReadyPollMs, on_poll, nullptr);
}

void bench_vendor_received(const uint8_t *sender, int rc) {
    Search &s = g_search_state;
    // The repeat timer is left armed on purpose of nothing more than its next turn: on_again sees
    // taken and ends there.
    if (rc != 0 || !s.active || s.taken || std::memcmp(sender, s.ctl.data(), 6) != 0) return;
    s.taken = true;
    std::printf("zqmap-host: vendor message of the controller %s taken\n", mac_text(sender).c_str());
}

void bench_vendor_stop() {
    free_timer(&g_search_state.poll);
    free_timer(&g_search_state.again);
    g_search_state.active = false;
}

std::string bench_firmware_item(const char *item) {
    const char *r = std::getenv("ZQMAP_ROOT");
    if (!r || !*r) return {};
    std::istringstream in(zqfiles::read_file(fs::path(r) / "etc/firmware-info").value_or(""));
    const std::string key = std::string(item) + "=";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return {};
}
