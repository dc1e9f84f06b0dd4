// Inside the vendor configuration messages: time zones, setting groups, the store's
// helpers and the encryption beneath the TLV layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/map_log.h"
#include "zqmap/zq_vendor.h"

// ---- time zones ----
inline constexpr int kZoneRows = 144;
inline constexpr int kZoneNames = 5;
inline constexpr int kZoneDefaultRow = 49;

// A row's zone names by slot ("" for an unfilled slot or a row out of range) and its offset text.
const char *zone_name(int row, int slot);
extern const char local_timezone_tbl[kZoneRows][7];

int local_timezone_to_index(const char *text);
const char *index_to_local_timezone(uint32_t index);
const char *index_to_zq_timezone(uint32_t index);
int zq_timezone_to_index(const char *name);

// ---- setting groups ----
typedef struct easymesh_cwmp_cfg {
    uint32_t enable;
    char url[256];
    char username[64];
    char password[64];
    uint32_t inform_enable;
    uint32_t inform_interval;
    uint16_t conn_reqport;
    char conn_reqpath[16];
    char conn_username[64];
    char conn_password[64];
    uint8_t datamodel;
    uint32_t flag;
} easymesh_cwmp_cfg_t;

typedef struct easymesh_led_schedule {
    uint32_t enable;
    uint16_t start_hour;
    uint16_t start_minute;
    uint16_t end_hour;
    uint16_t end_minute;
} easymesh_led_schedule_t;

typedef struct easymesh_sntpc_cfg {
    int32_t tz_index;
    char zone_id[64];
    char server1[64];
    char server2[64];
} easymesh_sntpc_cfg_t;

typedef struct easymesh_igmp_snooping {
    uint32_t enable;
    uint32_t version;
} easymesh_igmp_snooping_t;

int easymesh_getCwmpConfig(easymesh_cwmp_cfg_t *rec);
int easymesh_setCwmpConfig(easymesh_cwmp_cfg_t *rec);
int easymesh_getLedControl(uint32_t *flag);
int easymesh_setLedControl(uint32_t *flag);
int easymesh_getLedSchedule(easymesh_led_schedule_t *rec);
int easymesh_setLedSchedule(easymesh_led_schedule_t *rec);
int easymesh_getsntpcConfig(easymesh_sntpc_cfg_t *rec);
int easymesh_setsntpcConfig(easymesh_sntpc_cfg_t *rec);
int easymesh_getLanguage(char *locale);
int easymesh_setLanguage(const char *locale);
int easymesh_getIgmpSnooping(easymesh_igmp_snooping_t *rec);
int easymesh_setIgmpSnooping(easymesh_igmp_snooping_t *rec);
int easymesh_getMbssidMain(uint32_t *advertise, uint32_t band);
int easymesh_setMbssidMain(uint32_t *advertise, uint32_t band);

int get_softversion(char *buf, int size);
int get_hardversion(char *buf, int size);
int get_deviceType(char *buf, int size);

int util_exec(const char *cmd, char *buf, int size);
int util_popen_line(const char *cmd, char *buf, int size);
void util_strlcpy(char *dst, const char *src, int n);
int easymesh_uciGetCwmp(const char *option, char *buf, int size);
int easymesh_uciGetLedpm(const char *option, char *buf, int size);
int easymesh_uciSetCwmp(const char *option, const char *value);
char *number_to_string(int32_t value, char *buf, int base);

namespace zqv {

// Sets one option of package.section through the uci library (committing its package);
// false when uci refused it (a missing section included).
bool uci_write(const char *path, const char *value);
// Replaces the list option with the given entries, through the uci library.
bool uci_list_write(const char *path, const char *const *values, int count);

// ---- the store's log lines ----
// The text with every member whose name holds "password" (any case) masked; a text that
// does not parse is told by its length only.
std::string masked_text(const char *text);

// ---- encryption ----
int vendor_specific_msg_aes_encrypt(const zq_vendor_tlv_desc_t *desc, uint8_t *out, uint32_t *outlen);
int vendor_specific_msg_aes_decrypt(const i5_vendor_msg_t *msg, uint8_t *out);
int zq1905_aes_encrypt(const uint8_t *in, uint32_t len, const char *key, uint32_t *outlen, uint8_t *out,
                       uint32_t outsize);
int zq1905_aes_decrypt(const uint8_t *in, uint32_t len, const char *key, uint8_t *out, uint32_t outsize,
                       uint32_t *outlen);

inline constexpr uint32_t kCipherMax = 1482;  // ciphertext of one message
inline constexpr uint32_t kRecordBuf = ZQ_VENDOR_TLV_HDR_LEN + ZQ_VENDOR_TLV_MAX_VALUE;

// The steps after the decryption: a plaintext record of a known peer's context.
struct zqvdmp_ctx *find_ctx(const i5_vendor_msg_t *msg);
int handle_record(uint8_t *record, struct zqvdmp_ctx *ctx);

// The module's stop (and tests): the delayed reset, the sends of removes whose
// acknowledgements are awaited and the peers' last searches are forgotten.
void reset_state();

}  // namespace zqv
