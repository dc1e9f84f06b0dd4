// Bench requests of zqmap-host that reach into the module through its face (dlsym):
// zqvdmp states, sends and taps, and the host's side of backhaul steering.
#pragma once

#include <cstdint>
#include <string>

#include "i5_host.h"
#include "zqmap/zqvdmp.h"

struct json_object;

// The module's entries these requests use; the face requires every one.
void bench_attach_module(void *lib);
// True when the module brings the component layer's sync and this host starts it (so the
// transport sends data on its own).
bool bench_has_comp_sync();
// --no-comp-sync: the host starts no component sync (transport tests drive the sends).
void bench_disable_comp_sync();
// A device the data model gained (or gained again). The controller starts the component
// sync with each agent, whatever their transport's state, as its pool has room for the
// handshake; an agent sends its own once the transport with the controller is READY, and
// opens the transport itself only when the controller has not come to it by a fallback
// time that grows with the hosts heard. Either side starts again a peer that is
// unsynchronised or whose transport is not READY 12 s after its last start (an agent its
// own unanswered sync sooner: after 4 to 8 s, then 8 to 12 s); a refused send backs off.
void bench_on_device_added(i5_dm_device_t *dev);
// The device leaves the data model: the component sync forgets it.
void bench_on_device_removed(const i5_dm_device_t *dev);
// The link's topology discovery period, which the controller waits before it starts an
// agent it has just heard.
void bench_set_discovery_period(int ms);
// The module's packet pool counters; false without the module's entry.
bool bench_pool_stats(zqvdmp_pool_stats_t *out);
// Frees the host timers the sync checks hold; after the loop.
void bench_stop();
// The peer's negotiated components as [{"type":N,"version":N}], and its synchronised flag
// (-1 without the module's entry).
json_object *bench_nego_comps(const uint8_t *al_mac);
int bench_comp_synced(const uint8_t *al_mac);

// The device's zqvdmp context state (ZQVDMP_STATE_*), or -1 without a context.
int bench_zqvdmp_state(const uint8_t *al_mac);
const char *bench_zqvdmp_state_name(int state);

// "zqvdmp-send MAC SUB_TYPE HEX [LIFE]": a data request to the peer, its answers recorded.
std::string bench_zqvdmp_send(const std::string &args);
// "zqvdmp-tap MAC": records every data request the peer's context hands up, then passes it
// on to the module's own handler.
std::string bench_zqvdmp_tap(const std::string &args);
// Answers and tapped requests, as JSON arrays.
json_object *bench_zqvdmp_answers();
json_object *bench_zqvdmp_received();

// "bh-steer IFNAME BSSID OPCLASS CHANNEL": the host's Backhaul Steering Request for the
// own bSTA, handed to the module as the host does.
std::string bench_bh_steer(const std::string &args);

// "captures NAME": what the host recorded for one of its senders or notices, as JSON.
std::string bench_captures(const std::string &name);
