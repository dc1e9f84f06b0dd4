/* Settings of the device's own BSSs: uci options, the 12-record BSS array and the
 * LuCI form that writes them. */
#ifndef ZQMAP_BLANKET_BSS_H
#define ZQMAP_BLANKET_BSS_H

#include <stdint.h>
#include "zqmap_api.h"
#include "blanket.h"

ZQMAP_BEGIN_DECLS

#define BLANKET_AUTH_OPEN 0x0001
#define BLANKET_AUTH_WPA_PSK 0x0002
#define BLANKET_AUTH_WPA2_PSK 0x0020
#define BLANKET_AUTH_SAE 0x0040
#define BLANKET_ENCRYPT_NONE 0x0001
#define BLANKET_ENCRYPT_TKIP 0x0004
#define BLANKET_ENCRYPT_AES 0x0008

#define BLANKET_BSS_FRONTHAUL 0
#define BLANKET_BSS_GUEST 1
#define BLANKET_BSS_BACKHAUL 2
#define BLANKET_BSS_INDEX(kind, band) (4 * (kind) + (band))

#define UCI_CONFIG_BANDS 4
#define UCI_CONFIG_COLUMNS 16

/* Per band: fronthaul enable, ssid, psk_key, encryption, psk_cipher, psk_version;
 * backhaul enable, ssid, psk_key, joined_mesh; guest enable, ssid, psk_key, encryption,
 * psk_cipher, psk_version. Empty paths (and a null joined_mesh) mean no option. */
ZQMAP_API extern const char *const uci_config_str[UCI_CONFIG_BANDS][UCI_CONFIG_COLUMNS];

/* The form "sync_ap_easymesh"; each field's Lua key is its name. */
#define BLANKET_SYNC_AP_BAND(sfx)          \
    char ssid_##sfx[33];                   \
    char encryption_##sfx[17];             \
    char psk_key_##sfx[256];               \
    char psk_version_##sfx[17];            \
    char psk_cipher_##sfx[17];             \
    char wep_mode_##sfx[17];               \
    char wep_format1_##sfx[17];            \
    char wep_type1_##sfx[17];              \
    char wep_key1_##sfx[256];              \
    uint32_t channel_##sfx;                \
    uint8_t enable_##sfx;                  \
    uint8_t hide_ssid_##sfx;               \
    char backhaul_ssid_##sfx[33];          \
    char backhaul_psk_key_##sfx[256];      \
    char guest_ssid_##sfx[33];             \
    char guest_encryption_##sfx[17];       \
    char guest_psk_key_##sfx[256];         \
    char guest_psk_version_##sfx[17];      \
    char guest_psk_cipher_##sfx[17];       \
    uint8_t guest_enable_##sfx;            \
    uint8_t guest_hide_ssid_##sfx;

typedef struct blanket_sync_ap {
    uint32_t restartWifi;
    BLANKET_SYNC_AP_BAND(2g)
    BLANKET_SYNC_AP_BAND(5g)
} blanket_sync_ap_t;

#undef BLANKET_SYNC_AP_BAND

ZQMAP_API int blanket_get_bssinfo(blanket_bss_info_t *bss);
ZQMAP_API int blanket_get_bssinfo_v2(blanket_bss_info_t *bss);
ZQMAP_API int blanket_read_uci_param(blanket_sync_ap_t *ap);
ZQMAP_API int blanket_set_backhaul_bssinfo(blanket_bss_info_t *bss, int band);
ZQMAP_API int blanket_set_bssinfo(blanket_bss_info_t *bss);
ZQMAP_API int blanket_set_bssinfo_v2(blanket_bss_info_t *bss);
ZQMAP_API int blanket_set_slave_info(const uint8_t *mac);

ZQMAP_END_DECLS

#endif
