/* Wi-Fi platform functions that the blanket operations call. On the router the host
 * process provides them; libzqmap.so leaves them undefined. 0 means success. */
#ifndef ZQMAP_MAP_PLTFRM_H
#define ZQMAP_MAP_PLTFRM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pass-through calls: the arguments after the name are the host's and the platform's. */
int map_pltfrm_get_rssi(const char *ifname, void *arg1, void *arg2);
int map_pltfrm_get_sta_info(const char *ifname, void *arg1, void *arg2);
int map_pltfrm_get_rate_of_interface(const char *ifname, void *arg1);
int map_pltfrm_get_chanim_stats(const char *ifname, void *arg1, void *arg2, void *arg3);
int map_pltfrm_get_link_available(const char *ifname, void *arg1);
int map_pltfrm_get_channel_utilization(const char *ifname, void *arg1);
int map_pltfrm_get_if_stat(const char *ifname, void *arg1);

int map_pltfrm_get_ssid(const char *ifname, char *buffer, int size);
int map_pltfrm_get_bssid(const char *ifname, uint8_t *mac);
int map_pltfrm_get_channel_of_interface(const char *ifname, uint32_t *channel);
int map_pltfrm_get_bandwidth(const char *ifname, uint32_t *bandwidth);
int map_pltfrm_get_tx_power(const char *ifname, int32_t *power);
int map_pltfrm_set_tx_power(const char *ifname, uint32_t *power);
int map_pltfrm_get_noise(const char *ifname, int *noise);
/* buffer: u32 station count, then that many 6-byte MAC addresses; max: stations that fit. */
int map_pltfrm_get_sta_list(const char *ifname, void *buffer, int max);
int map_pltfrm_kickout_sta(const char *ifname, const uint8_t *sta_mac);

int map_pltfrm_set_backhaul_sta(uint8_t a, uint8_t b);
int map_pltfrm_set_backhaul_ap(uint8_t a, uint8_t b);
/* 1 while the backhaul station is associated, else 0. */
int map_pltfrm_get_backhaul_sta_link_state(const char *ifname);

int map_pltfrm_set_interface_down_up(const char *ifname, int up);
/* record: 130 bytes. */
int map_pltfrm_set_channel_info(const char *ifname, const uint8_t *record);
/* request: 72 bytes. */
int map_pltfrm_send_rrm_beacon_req(const char *ifname, const uint8_t *request);
/* record: 22 bytes. */
int map_pltfrm_send_btm_req(const char *ifname, const uint8_t *record);

/* acl: count 6-byte MAC addresses back to back (a 192-byte buffer): the stations the
 * interface refuses from now on. */
int map_pltfrm_acl_reload(const char *ifname, const uint8_t *acl, int count);

/* Opens the driver's netlink socket: stores its descriptor in *sd and fills addr (16 bytes;
 * a struct sockaddr_nl at its start) with the address to bind: family, pad, port id,
 * multicast groups. 0 on success. */
int map_pltfrm_netlink_init(int *sd, void *addr);
/* One batch of driver messages, as read from the socket. */
void map_pltfrm_wlanif_events_handle(const uint8_t *buf, int len);
/* Port id the driver's messages come from. Optional: without it the module takes 0, the
 * kernel, as on the router. */
uint32_t map_pltfrm_netlink_driver_port(void) __attribute__((weak));

#ifdef __cplusplus
}
#endif

#endif
