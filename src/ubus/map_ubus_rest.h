// The methods of "map" beyond the simple ones: mesh daemon actions and agent removal,
// bridge and WPS listeners, diagnostics and raw messages, station requests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "i5_host.h"

// ---- mesh daemon actions and agent removal ----
inline constexpr int MAX_REMOVE_AGENT_RETRY_TIME = 10;
inline constexpr int kRemoveAgentRoundMs = 2000;

// One removal round; the timer's argument is the level the round works on.
void remove_agent_timeout(void *level);
int all_agent_is_removed(int level);
int map_meshd_find_controller(char *mac_text, char *ip_text);
// Reads the available list into buf (size bytes, terminated): the count read, -1 when
// there is no readable file, -2 when it does not fit.
int map_meshd_get_available_devices(char *buf, int size);
void map_delete_dm_device(i5_dm_device_t *device);
// The retry counter of the removal rounds, for tests.
int map_remove_agent_retries();

// ---- bridge and WPS listeners ----
struct map_wps_listener_ctx_t {
    uint8_t band[4];
    uint16_t rounds;
    uint32_t period;
    i5_timer_t *timer;
};
inline constexpr int kWpsPollMs = 1000;
inline constexpr int kWpsMaxRearms = 130;
inline constexpr uint8_t kWpsRegistrarRunning = 255;

extern map_wps_listener_ctx_t map_wps_listener_ctx;
void map_wps_listener_timeout(void *ctx);
uint16_t map_port_type_from_str(const char *text);

// ---- diagnostics and raw messages ----
// The own device's interface of that name; a name the host could not hold finds none.
i5_dm_interface_t *own_interface_by_name(const char *name);
// Reads at most size bytes of an open-able regular file and terminates them: the count,
// or -1. buf holds size + 1 bytes.
int map_read_file(const char *path, char *buf, int size);
void map_show_topology();
void map_show_white_client_list();
void map_show_private_bh_list();
// The directory of the device root that "send1905" reads its value files from.
inline constexpr const char *kSend1905Dir = "/tmp/send1905";

// ---- station requests ----
void map_send_bcnmetrc(const char *ifname, const uint8_t *sta, const uint8_t *receiver);
// -1, with nothing sent, when the own device has no interface of that name.
int map_send_btm(const char *ifname, const uint8_t *sta, const uint8_t *receiver, int mandate);
int map_kickout_sta(const char *ifname, const uint8_t *sta);
