// C++ side of the host library: the data model builder, the manual clock, the record of
// what was sent or noticed, and what ieee1905_init was given. Used by tests and zqmap-host.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "i5_host.h"

namespace zqhost {

using Mac = std::array<uint8_t, 6>;

// ---- data model builder ----
namespace dm {
// Creates the own device at the head of the device list (replacing none: fails when one
// exists) and sets the host's AL MAC and the role bits of i5_config.
i5_dm_device_t *create_self(const Mac &al_mac, uint8_t role_flags);
// Appends a device; null when the AL MAC is known already. With announce false the added
// hook waits for announce(), so that the module sees the device filled in.
i5_dm_device_t *add_device(const Mac &al_mac, uint8_t role_flags, i5_dm_device_t *parent = nullptr,
                           bool announce = true);
void announce(i5_dm_device_t *dev);
// Frees the device's interfaces (with BSSs and clients), neighbours and bridging tuples.
void clear_lists(i5_dm_device_t *dev);
i5_dm_interface_t *add_interface(i5_dm_device_t *dev, const Mac &mac, std::string_view ifname,
                                 uint16_t media, uint8_t band);
i5_dm_bss_t *add_bss(i5_dm_interface_t *ifr, const Mac &bssid, std::string_view ssid);
i5_dm_clients_t *add_client(i5_dm_bss_t *bss, const Mac &mac);
i5_dm_legacy_neighbor_t *add_legacy_neighbor(i5_dm_device_t *dev, const Mac &local, const Mac &neighbor);
i5_dm_1905_neighbor_t *add_1905_neighbor(i5_dm_device_t *dev, const Mac &local_if, const Mac &al_mac,
                                         const Mac &neighbor_if);
// Points the neighbour's attached record at its own flag byte.
void set_attached(i5_dm_1905_neighbor_t *nbr, uint8_t flags);
i5_dm_bridging_tuple_t *add_bridging_tuple(i5_dm_device_t *dev, std::string_view name, uint32_t count);
// Same as i5DmDeviceDelete.
int remove_device(const Mac &al_mac);
// Frees every record, the own device included; hooks are not called.
void clear();
// Changes whenever a device is added or removed.
uint64_t generation();
// Items that i5LlItemAdd walked over to find a list's end, since the start.
uint64_t append_steps();

// The host tells the module of devices it gains and loses (map_device_init/deinit).
using DeviceHook = void (*)(i5_dm_device_t *);
void set_device_hooks(DeviceHook added, DeviceHook removed);
}  // namespace dm

// ---- what ieee1905_init was given ----
struct InitRecord {
    bool called = false;
    int argc = 0;
    std::vector<std::string> argv;
    ieee1905_config_t block{};
    uint8_t count = 0;
    std::vector<uint32_t> module_ids;
    uint32_t level = 0;
};
const InitRecord &init_record();

// ---- senders and notices ----
struct Capture {
    std::string what;                 // the host function's name
    std::vector<Mac> macs;            // address arguments in argument order
    std::string ifname;               // interface name argument, when one was given
    bool has_ifname = false;
    std::vector<int64_t> ints;        // number arguments in argument order
    std::vector<uint8_t> record;      // copy of the record argument
    std::vector<uint8_t> data;        // copy of the payload (for steering: stations, then targets)
    uint16_t mid = 0;                 // message id given to a sent CMDU
};
const std::vector<Capture> &captures();
std::vector<Capture> captures_of(std::string_view what);
void clear_captures();
// Forces the result of one sender or notice (by name) until clear_results.
void set_result(std::string_view what, int result);
void clear_results();
// A link, once plugged in, is given every capture after it is recorded; its result
// becomes the sender's result (unless one is forced).
using Link = std::function<int(const Capture &)>;
void set_link(Link link);

// ---- clock and timers ----
int64_t now_ms();
void wall_time(long *sec, long *usec);

namespace manual {
// Switches the host to the manual clock (monotonic 1000000 ms, wall 1700000000 s).
void enable();
// Back to the real clock; pending timers stay queued.
void disable();
bool enabled();
// Moves time forward, firing due timers in deadline order (equal deadlines in creation
// order), each with the clock set to its deadline. Returns the number fired.
int advance(int64_t ms);
void set_wall(long sec, long usec);
struct Pending {
    i5_timer_t *handle;
    int64_t deadline_ms;
    int64_t remaining_ms;
    i5_timer_cb cb;
    void *arg;
};
std::vector<Pending> pending();
// The next count timers asked for are refused (i5TimerNew gives null), as a host out of
// memory would; reset() clears it.
void refuse_timers(int count);
// Between tests: drops pending timers from the queue (their handles stay valid for
// i5TimerFree), clears captures, forced results, trace levels, the init record and the
// data model, and restarts the clock.
void reset();
}  // namespace manual

// Fires every timer due now on the active clock, created before the call. Returns the
// number fired. The real loop calls it; tests may too.
int fire_due_timers();
// Milliseconds until the earliest pending timer, -1 when none.
int64_t next_timer_in_ms();

// ---- sockets ----
std::vector<i5_socket_t *> sockets();

}  // namespace zqhost
