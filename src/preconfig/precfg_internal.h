// Inside view of the onboarding unit: the sending and opening steps, bounded texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/json_tree.h"
#include "zqmap/map_preconfig.h"
#include "zqmap/map_trace.h"

struct json_object;

// Header, encryption and bodies: the unit's own, not exported.
extern "C" {
/* Header and encryption. */
int zq_vendor_insert_zqvdmuhead(uint8_t *buf, uint32_t type, uint8_t subtype);
int zq_vendor_checkout_zqvdmuhead(const uint8_t *buf, zqvdmu_msg_t *parsed);
int zq_vendor_pre_config_encrypt(const uint8_t *in, int len, const uint8_t *mac, uint8_t **out, int *outlen);
int zq_vendor_pre_config_decrypt(const uint8_t *in, int len, const uint8_t *mac, uint8_t **out, int *outlen);

/* Bodies. */
int zq_vendor_insert_apinfo(const zq_vendor_apinfo_t *record, uint8_t *buf, uint32_t space);
int zq_vendor_insert_rsakey(const char *e, const char *n, uint8_t *buf, uint16_t space);
int zq_vendor_create_wifi_config(const blanket_bss_info_t *records, char *out, uint32_t size);
uint8_t ieee1905_auth_to_preconfig_auth_type(uint16_t auth);
uint16_t precfg_auth_to_ieee1905_auth_type(uint8_t code);
uint8_t ieee1905_encypt_to_precfg_encrypt_type(uint16_t enc);
uint16_t precfg_encrypt_to_ieee1905_encypt_type(uint8_t code);
const char *map_get_radio_type(int slot);
int radio_type_to_radio_idx(const char *text);
}

namespace zq::precfg {

inline constexpr int kMsgMod = MAP_TRACE_VENDOR;   // header, encryption, exchange
inline constexpr int kBodyMod = MAP_TRACE_PRECFG;  // bodies
inline constexpr int kDriverMod = MAP_TRACE_CORE;  // start, stop, status

inline constexpr size_t kIfnameLen = 16;
inline constexpr uint8_t kMulticast[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x13};

// What one message can carry: one 1500-byte frame holds the CMDU header (8), the vendor TLV
// header (3), the OUI (3) and the end-of-message TLV (3) besides the AES ciphertext, which
// is whole 16-byte blocks; the plaintext needs one byte of padding at least.
inline constexpr size_t kFramePayload = 1500 - 8 - 3 - 3 - 3;
inline constexpr size_t kMaxCipher = kFramePayload / 16 * 16;
inline constexpr size_t kMaxBody = kMaxCipher - 1 - ZQVDMUHEAD_LEN;
// The backhaul configuration: whole RSA blocks of 128 bytes, at most 16 for the receiver's
// 2048-byte buffer, and as many as the body carries.
inline constexpr size_t kRsaBlock = 128;
inline constexpr size_t kRsaChunk = kRsaBlock - 11;
inline constexpr size_t kMaxRsaBlocks = kMaxBody / kRsaBlock < 16 ? kMaxBody / kRsaBlock : 16;
inline constexpr size_t kMaxConfigText = kMaxRsaBlocks * kRsaChunk;
inline constexpr size_t kRsaOutBuf = 2048;

// A body writer appends at buf with space bytes left; the body length or -1.
using BodyWriter = std::function<int(uint8_t *buf, uint32_t space)>;

// The sending steps: header, body, length, encryption with the own AL MAC's key, send to
// dst through ifname (null: interfaces of the host's choice). 0 when handed to the host.
int send_message(const uint8_t *dst, uint8_t subtype, const BodyWriter &body, const char *ifname);

// The opening steps: decrypt with the sender's key, check the header and type. On success
// *plain owns the plaintext that parsed->content points into.
struct FreeCleansed {
    size_t size = 0;
    void operator()(uint8_t *p) const;
};
using Plain = std::unique_ptr<uint8_t, FreeCleansed>;
bool open_message(const i5_vendor_msg_t *msg, zqvdmu_msg_t *parsed, Plain *plain);

// A text of at most max bytes of p (stopping at a NUL), non-printable bytes as \xHH.
std::string escaped(const void *p, size_t len, size_t max = 256);
// The interface name of a 16-byte field that may lack its NUL.
std::string ifname_text(const char *field);

// Parses at most len bytes of p as JSON (stopping at a NUL); null when it does not parse.
using Json = zq::JsonTree;
Json parse_bounded(const void *p, size_t len);

// Applies a received "bhConfList" to the backhaul records; how many slots got a record.
int apply_backhaul_config(json_object *root, blanket_bss_info_t *records);
// Overwrites the "bhKey" texts of a backhaul configuration tree.
void cleanse_keys(json_object *root);

bool rsa_peer_key_acceptable(const char *n, const char *e);

}  // namespace zq::precfg
