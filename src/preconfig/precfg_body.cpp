// The JSON bodies of the onboarding messages and the security-code and radio-name
// conversions between the BSS settings and the texts.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/map_log.h"
#include "core/guard.h"
#include "preconfig/precfg_internal.h"
#include "zqmap/blanket_bss.h"
#include "zqmap/map_stack.h"
#include "zqmap/map_util.h"

namespace {

using namespace zq::precfg;

// One pairing of a BSS setting's bit mask with its one-byte code. The same rows serve both
// directions, so a mask or code that stood in two rows would convert to whichever comes first.
struct CodeRow {
    uint16_t bits;
    uint8_t code;
};
// Combined masks have rows of their own: 0x0005 is 0x0001 with 0x0004 and has code 3, 0x0018 is
// 0x0008 with 0x0010 and has code 8. A mix without a row is not split into its parts.
constexpr CodeRow kAuthRows[] = {{0x0001, 1}, {0x0004, 2}, {0x0005, 3}, {0x0008, 4},  {0x0010, 5}, {0x0002, 6},
                                 {0x0020, 7}, {0x0018, 8}, {0x0022, 9}, {0x0040, 10}, {0x0060, 11}};
constexpr CodeRow kEncRows[] = {{0x0001, 1}, {0x0002, 2}, {0x0004, 3}, {0x0008, 4}};
// The position is the radio slot. Both lookups below stop at a literal 4, so a change in length
// has to be made there too.
constexpr const char *kRadioTypes[] = {"2.4G", "5G", "5G2", "6G"};

// The match is on the whole mask, not on single bits: 0x0022 gives 9 in the auth table, while
// 0x0003 matches no row and falls back to 1.
template <size_t N>
uint8_t to_code(const CodeRow (&rows)[N], uint16_t bits) {
    for (const CodeRow &r : rows)
        if (r.bits == bits) return r.code;
    return 1;
}

// The reverse search, with a fallback that agrees with to_code: code 1 stands for mask 0x0001 in
// both tables. Code 9 gives 0x0022 in the auth table; 0 or 12 gives 1.
template <size_t N>
uint16_t to_bits(const CodeRow (&rows)[N], uint8_t code) {
    for (const CodeRow &r : rows)
        if (r.code == code) return r.bits;
    return 1;
}

// The object's text with its NUL into buf when it fits; the length with the NUL, or -1.
int put_text(json_object *root, uint8_t *buf, uint32_t space, bool log_no_space) {
    // The text belongs to the JSON object and goes with it, hence the copy into buf before the
    // caller releases the root.
    const char *text = json_object_to_json_string(root);
    if (!text) return -1;
    // The NUL counts towards the space: a text of 10 characters needs 11 bytes and fits a space of
    // exactly 11.
    size_t n = std::strlen(text) + 1;
    if (n > space) {
        if (log_no_space) MAP_LOG(kBodyMod, 1, "not enough space\n");
        return -1;
    }
    MAP_LOG(kBodyMod, 4, "%s\n", escaped(text, n, 1024).c_str());
    std::memcpy(buf, text, n);
    return static_cast<int>(n);
}

// The value must be a terminated string, not null; json-c copies it. The object then owns the new
// node, so nobody releases it separately.
void add_string(json_object *o, const char *key, const char *value) {
    json_object_object_add(o, key, json_object_new_string(value));
}

// The object a body writer fills; null, with the line, for bad arguments or no memory.
Json body_root(bool args_ok) {
    if (!args_ok) {
        MAP_LOG(kBodyMod, 1, "pass invalid params\n");
        return nullptr;
    }
    Json root(json_object_new_object());
    if (!root) MAP_LOG(kBodyMod, 1, "create root json obj failed\n");
    return root;
}

// Reads a fixed-size array that may be filled to its last byte with no NUL: the copy ends at the
// first NUL or at size, whichever comes first.
std::string field(const char *f, size_t size) { return std::string(f, strnlen(f, size)); }

// An empty text passes too, so the caller has to check the length itself, as usable does with its
// 64.
bool hex_digits(std::string_view t) { return t.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos; }

// What a station can join with: an SSID of 1 to 32 bytes and a WPA passphrase of 8 to 63
// characters or a 64-digit hex key.
bool usable(std::string_view ssid, std::string_view key) {
    if (ssid.empty() || ssid.size() > 32) return false;
    // An empty key is refused whatever auth code comes with it. At 63 characters any content
    // passes; at 64 one character outside the hex digits is enough to refuse it.
    return (key.size() >= 8 && key.size() <= 63) || (key.size() == 64 && hex_digits(key));
}

// The view points into the JSON node, so it is good only while the tree lives and the key is not
// yet cleansed. A missing member, one of another type and an empty string all come back empty.
std::string_view member_text(json_object *o, const char *name) {
    json_object *v = nullptr;
    if (!json_object_object_get_ex(o, name, &v) || !json_object_is_type(v, json_type_string)) return {};
    return std::string_view(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
}

// A missing member reads as 0. json-c converts other types where it can, so a number sent as text
// is accepted as well.
int member_int(json_object *o, const char *name) {
    json_object *v = nullptr;
    return json_object_object_get_ex(o, name, &v) ? json_object_get_int(v) : 0;
}

// A received code as the table's u8: a number past it is no code of the table (0).
uint8_t member_code(json_object *o, const char *name) {
    // A plain cast would turn 258 into 2, a real code. Here it becomes 0, which to_bits then maps
    // to its fallback of 1.
    const int v = member_int(o, name);
    return v >= 0 && v <= 0xFF ? static_cast<uint8_t>(v) : 0;
}

}  // namespace

namespace zq::precfg {

// Fills the backhaul records from the received list and returns how many slots became valid. A bad
// entry is skipped and the others still count. The records must span the whole BSS table and come
// in zeroed, because the count looks at their valid flags.
int apply_backhaul_config(json_object *root, blanket_bss_info_t *records) {
    json_object *list = nullptr;
    if (!root || !records || !json_object_object_get_ex(root, "bhConfList", &list) ||
        !json_object_is_type(list, json_type_array)) {
        MAP_LOG(kBodyMod, 1, "bhConfList missing or not an array\n");
        return 0;
    }
    int applied = 0;
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
        json_object *o = json_object_array_get_idx(list, i);
        if (!json_object_is_type(o, json_type_object)) continue;
        std::string type(member_text(o, "bhRadioType"));
        if (type.empty()) continue;
        int slot = radio_type_to_radio_idx(type.c_str());
        if (slot < 0) continue;
        std::string_view ssid = member_text(o, "bhSSID"), key = member_text(o, "bhKey");
        if (!usable(ssid, key)) {
            MAP_LOG(kBodyMod, 1, "backhaul settings of %s refused: ssid of %zu bytes, key of %zu\n", type.c_str(),
                    ssid.size(), key.size());
            continue;
        }
        blanket_bss_info_t &bh = records[BLANKET_BSS_INDEX(BLANKET_BSS_BACKHAUL, slot)];
        // Two entries for the same radio count once and the later one wins: two usable "5G"
        // entries give a result of 1.
        if (!bh.valid) ++applied;
        // Clearing the record first removes the tail of a longer SSID or key from an earlier entry
        // for this slot. The copies below write no NUL and rely on usable for their limits of 32
        // and 64 bytes.
        bh = blanket_bss_info_t{};
        bh.enable = 1;
        std::memcpy(bh.ssid, ssid.data(), ssid.size());
        std::memcpy(bh.key, key.data(), key.size());
        bh.auth_type = precfg_auth_to_ieee1905_auth_type(member_code(o, "authMode"));
        bh.encrypt_type = precfg_encrypt_to_ieee1905_encypt_type(member_code(o, "encMode"));
        bh.valid = 1;
    }
    return applied;
}

// Overwrites the key bytes inside the tree itself, so it has to come after the last reader of
// bhKey. A null root or a missing list is simply left alone.
void cleanse_keys(json_object *root) {
    json_object *list = nullptr;
    if (!root || !json_object_object_get_ex(root, "bhConfList", &list) || !json_object_is_type(list, json_type_array))
        return;
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
        json_object *k = nullptr;
        if (json_object_object_get_ex(json_object_array_get_idx(list, i), "bhKey", &k) &&
            json_object_is_type(k, json_type_string))
            OPENSSL_cleanse(const_cast<char *>(json_object_get_string(k)), static_cast<size_t>(json_object_get_string_len(k)));
    }
}

}  // namespace zq::precfg

extern "C" {

uint8_t ieee1905_auth_to_preconfig_auth_type(uint16_t auth) { return to_code(kAuthRows, auth); }
uint16_t precfg_auth_to_ieee1905_auth_type(uint8_t code) { return to_bits(kAuthRows, code); }
uint8_t ieee1905_encypt_to_precfg_encrypt_type(uint16_t enc) { return to_code(kEncRows, enc); }
uint16_t precfg_encrypt_to_ieee1905_encypt_type(uint8_t code) { return to_bits(kEncRows, code); }

const char *map_get_radio_type(int slot) { return slot >= 0 && slot < 4 ? kRadioTypes[slot] : nullptr; }

// The comparison is exact and case-sensitive: "5G2" gives 2, "5g" gives -1. A null text skips the
// loop and ends in the same error.
int radio_type_to_radio_idx(const char *text) {
    for (int i = 0; text && i < 4; ++i)
        if (std::strcmp(text, kRadioTypes[i]) == 0) return i;
    MAP_LOG(kBodyMod, 1, "invalid radio_type\n");
    return -1;
}

int zq_vendor_insert_apinfo(const zq_vendor_apinfo_t *record, uint8_t *buf, uint32_t space) {
    return ZQ_GUARDED(kBodyMod, -1, [&]() -> int {
        Json root = body_root(record && buf && space);
        if (!root) return -1;
        char mac[18] = {};
        mac_num_to_str(record->mac, mac, 0);
        add_string(root.get(), "sn", field(record->sn, sizeof record->sn).c_str());
        add_string(root.get(), "mac", mac);
        add_string(root.get(), "device_model", field(record->device_model, sizeof record->device_model).c_str());
        add_string(root.get(), "device_id", field(record->device_id, sizeof record->device_id).c_str());
        add_string(root.get(), "device_type", field(record->device_type, sizeof record->device_type).c_str());
        int n = put_text(root.get(), buf, space, false);
        if (n > 0) MAP_PRINT("\napinfo: %s\n", reinterpret_cast<const char *>(buf));
        return n;
    });
}

int zq_vendor_insert_rsakey(const char *e, const char *n, uint8_t *buf, uint16_t space) {
    return ZQ_GUARDED(kBodyMod, -1, [&]() -> int {
        Json root = body_root(e && n && buf && space);
        if (!root) return -1;
        add_string(root.get(), "rsaPubKey_e", e);
        add_string(root.get(), "rsaPubKey_n", n);
        return put_text(root.get(), buf, space, true);
    });
}

int zq_vendor_create_wifi_config(const blanket_bss_info_t *records, char *out, uint32_t size) {
    return ZQ_GUARDED(kBodyMod, -1, [&]() -> int {
        if (!records || !out || size == 0) return 0;
        Json root(json_object_new_object());
        json_object *list = json_object_new_array();
        if (!root || !list) {
            json_object_put(list);
            MAP_LOG(kBodyMod, 1, "create root json obj failed\n");
            return -1;
        }
        json_object_object_add(root.get(), "bhConfList", list);
        for (int slot = 0; slot < 4; ++slot) {
            if (!map_is_radio_configed(slot)) continue;
            const blanket_bss_info_t &bh = records[BLANKET_BSS_INDEX(BLANKET_BSS_BACKHAUL, slot)];
            json_object *o = json_object_new_object();
            add_string(o, "bhRadioType", map_get_radio_type(slot));
            add_string(o, "bhSSID", field(bh.ssid, sizeof bh.ssid).c_str());
            std::string key = field(bh.key, sizeof bh.key);
            add_string(o, "bhKey", key.c_str());
            OPENSSL_cleanse(key.data(), key.size());
            json_object_object_add(o, "authMode", json_object_new_int(ieee1905_auth_to_preconfig_auth_type(bh.auth_type)));
            json_object_object_add(o, "encMode", json_object_new_int(ieee1905_encypt_to_precfg_encrypt_type(bh.encrypt_type)));
            char bssid[18] = {};
            if (map_get_bh_bssid_by_radio_idx(slot, bssid) != 0) std::memset(bssid, 0, sizeof bssid);
            bssid[sizeof bssid - 1] = '\0';
            add_string(o, "bhBSSID", bssid);
            const char *iface = map_get_bh_name_by_radio_idx(slot);
            add_string(o, "iface", iface ? field(iface, kIfnameLen).c_str() : "");
            json_object_array_add(list, o);
        }
        const char *text = json_object_to_json_string(root.get());
        int rc = -1;
        if (text) {
            size_t n = std::strlen(text);
            if (n <= size) {
                std::memcpy(out, text, n);
                rc = static_cast<int>(n);
            }
            // The printed text carries the backhaul keys.
            OPENSSL_cleanse(const_cast<char *>(text), n);
        }
        // So do the key members of the tree.
        cleanse_keys(root.get());
        return rc;
    });
}

}  // extern "C"
