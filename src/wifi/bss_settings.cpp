// BSS settings: the 12-record array between uci and the module, and the LuCI form
// "sync_ap_easymesh" that writes them. Passphrases are never logged.
#include "zqmap/blanket_bss.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/guard.h"
#include "core/map_log.h"
#include "core/runner.h"
#include "core/util_internal.h"
#include "wifi/blanket_log.h"
#include "wifi/bss_defaults.h"
#include "wifi/bss_security.h"
#include "zqmap/map_config.h"
#include "zqmap/map_lua.h"

// One table row of sixteen option paths, in the order of enum Column; a path moved here must move
// there too. With x = "ra" the first entry joins to "wireless.ra0.enable": the 0 options are the
// fronthaul, the 1 options the guest, and the easymesh ones the backhaul.
#define UCI_BAND_ROW(x, y)                                                                      \
    {"wireless." x "0.enable", "wireless." x "0.ssid", "wireless." x "0.psk_key",               \
     "wireless." x "0.encryption", "wireless." x "0.psk_cipher", "wireless." x "0.psk_version", \
     "easymesh." y "2.enable", "easymesh." y "2.ssid", "easymesh." y "2.psk_key",               \
     "easymesh." y "2.joined_mesh", "wireless." x "1.enable", "wireless." x "1.ssid",           \
     "wireless." x "1.psk_key", "wireless." x "1.encryption", "wireless." x "1.psk_cipher",     \
     "wireless." x "1.psk_version"}
// Paths of a band without options: has_path turns down both the empty strings and the null, so
// such a band gets defaults in blanket_get_bssinfo and has nothing written.
#define UCI_EMPTY_ROW {"", "", "", "", "", "", "", "", "", nullptr, "", "", "", "", "", ""}

const char *const uci_config_str[UCI_CONFIG_BANDS][UCI_CONFIG_COLUMNS] = {
    UCI_BAND_ROW("ra", "ra"), UCI_BAND_ROW("rax", "rax"), UCI_EMPTY_ROW, UCI_EMPTY_ROW};

namespace {

namespace bss = zq::bss;

// Column numbers of uci_config_str. blanket_get_bssinfo_v2 walks kFhEnable to kBhKey and kGuEnable
// to kGuVersion as ranges, so what lies between them matters; kBhJoined stays outside both.
enum Column {
    kFhEnable, kFhSsid, kFhKey, kFhType, kFhCipher, kFhVersion,
    kBhEnable, kBhSsid, kBhKey, kBhJoined,
    kGuEnable, kGuSsid, kGuKey, kGuType, kGuCipher, kGuVersion,
};

constexpr size_t kText = 65;  // texts of at most 64 characters
constexpr size_t kValueMax = 64;

bool has_path(const char *path) { return path && path[0]; }

const char *column(int band, int col) { return uci_config_str[band][col]; }

// The option's text (cut to size - 1); false, with "" or the default, when uci has none.
using Default = std::function<std::string()>;
// The default is a callable so that its work, a settings file lookup for some, is done only when
// uci gives nothing. The return value tells a stored text from a default, which Form uses to
// decide what may be written back. The size must be at least 1, because size - 1 would wrap at 0.
bool read_opt(const char *path, char *out, size_t size, const Default &def) {
    if (has_path(path) && uci_get_string(path, out, static_cast<int>(size), "") == 0) return true;
    std::string d = def ? def() : std::string();
    size_t n = d.size() < size - 1 ? d.size() : size - 1;
    std::memcpy(out, d.data(), n);
    out[n] = '\0';
    return false;
}

// Keeps the pointer, not a copy, so the text must outlive the returned Default; string literals
// do.
Default literal(const char *text) {
    return [text] { return std::string(text); };
}
Default setting(const char *key) {
    return [key] { return bss::setting(key); };
}

// A fixed-size text field read as at most `max` characters.
using zq::field_text;

void copy_text(char *out, size_t size, std::string_view text) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

bool radio_on(int band) {
    static const char *const kSwitches[2][2] = {
        {"wireless.wifi0.disabled", "wireless.wifi0.disabled_all"},
        {"wireless.wifi1.disabled", "wireless.wifi1.disabled_all"}};
    // Bands above 1 have no switch options here and count as on.
    if (band > 1) return true;
    for (const char *path : kSwitches[band]) {
        char v[kText];
        // A missing switch reads as "off", so a radio is on unless one of its two options holds
        // some other text.
        read_opt(path, v, sizeof v, literal("off"));
        if (std::strcmp(v, "off") != 0) return false;
    }
    return true;
}

// Bands whose radio has no name are skipped by both array readers, which leave the caller's
// records for them untouched.
bool configured(int band) { return g_map_info.radio[band].name[0] != '\0'; }

// ---- the LuCI form ----

#define OFF(f) static_cast<uint32_t>(offsetof(blanket_sync_ap_t, f))
// #f makes the member's own name the form field's name, so renaming a member of blanket_sync_ap_t
// changes what the form sends.
#define STR_ROW(f, n) {#f, OFF(f), map_lua_cstring_to_string_cb, n}
#define U32_ROW(f, n) {#f, OFF(f), map_lua_uint_to_number_cb, n}
#define ONOFF_ROW(f) {#f, OFF(f), map_lua_uchar_to_onoff_cb, 1}
#define BAND_ROWS(s)                                                                          \
    STR_ROW(ssid_##s, 33), STR_ROW(encryption_##s, 17), STR_ROW(psk_key_##s, 256),            \
        STR_ROW(psk_version_##s, 17), STR_ROW(psk_cipher_##s, 17), STR_ROW(wep_mode_##s, 17), \
        STR_ROW(wep_format1_##s, 17), STR_ROW(wep_type1_##s, 17), STR_ROW(wep_key1_##s, 17),  \
        U32_ROW(channel_##s, 0), ONOFF_ROW(enable_##s), ONOFF_ROW(hide_ssid_##s),             \
        STR_ROW(backhaul_ssid_##s, 33), STR_ROW(backhaul_psk_key_##s, 256),                   \
        STR_ROW(guest_ssid_##s, 33), STR_ROW(guest_encryption_##s, 17),                       \
        STR_ROW(guest_psk_key_##s, 256), STR_ROW(guest_psk_version_##s, 17),                  \
        STR_ROW(guest_psk_cipher_##s, 17), ONOFF_ROW(guest_enable_##s),                       \
        ONOFF_ROW(guest_hide_ssid_##s)

// form_size measures texts by the offsets listed here, so a struct member missing from the table
// would be counted into the text before it.
const map_lua_op_t kSyncApFields[] = {U32_ROW(restartWifi, 1), BAND_ROWS(2g), BAND_ROWS(5g)};

// Fields the form always carries: they are never read from uci.
const std::set<uint32_t> kFixedFields = {
    OFF(restartWifi),   OFF(channel_2g),   OFF(hide_ssid_2g), OFF(guest_hide_ssid_2g),
    OFF(channel_5g),    OFF(hide_ssid_5g), OFF(guest_hide_ssid_5g)};

// Where one band's fields sit in the form.
struct BandForm {
    // The members share one type and kBandForm fills them by position, so a swap between this list
    // and BAND_FORM would compile and mix up fields.
    uint32_t ssid, encryption, psk_key, psk_version, psk_cipher, wep_mode, wep_format1, wep_type1,
        wep_key1, enable, backhaul_ssid, backhaul_psk_key, guest_ssid, guest_encryption,
        guest_psk_key, guest_psk_version, guest_psk_cipher, guest_enable;
};
#define BAND_FORM(s)                                                                           \
    {OFF(ssid_##s),          OFF(encryption_##s),       OFF(psk_key_##s),                      \
     OFF(psk_version_##s),   OFF(psk_cipher_##s),       OFF(wep_mode_##s),                     \
     OFF(wep_format1_##s),   OFF(wep_type1_##s),        OFF(wep_key1_##s),                     \
     OFF(enable_##s),        OFF(backhaul_ssid_##s),    OFF(backhaul_psk_key_##s),             \
     OFF(guest_ssid_##s),    OFF(guest_encryption_##s), OFF(guest_psk_key_##s),                \
     OFF(guest_psk_version_##s), OFF(guest_psk_cipher_##s), OFF(guest_enable_##s)}
const BandForm kBandForm[2] = {BAND_FORM(2g), BAND_FORM(5g)};

// Sizes of the form's text fields, by offset.
size_t form_size(uint32_t off) {
    for (const map_lua_op_t &row : kSyncApFields)
        if (row.offset == off && row.cb == map_lua_cstring_to_string_cb) {
            // The text fields end where the next field starts.
            size_t next = sizeof(blanket_sync_ap_t);
            // Takes the nearest later offset: a text at 4 whose next listed field is at 37 would
            // get 33 bytes, with any padding between counted in. Without a later field the end of
            // the struct is the limit.
            for (const map_lua_op_t &r : kSyncApFields)
                if (r.offset > off && r.offset < next) next = r.offset;
            return next - off;
        }
    return 0;
}

// The form record with the offsets of the fields that hold known values.
struct Form {
    blanket_sync_ap_t ap{};
    std::set<uint32_t> known;

    char *text(uint32_t off) { return reinterpret_cast<char *>(&ap) + off; }
    // For one-byte members only: writing through it changes the single byte at the offset.
    uint8_t &flag(uint32_t off) { return *reinterpret_cast<uint8_t *>(text(off)); }
    void read(uint32_t off, const char *path, const Default &def) {
        // A default still lands in the record, but its offset stays out of known, so
        // blanket_set_bssinfo does not send it as if it were stored.
        if (read_opt(path, text(off), form_size(off), def)) known.insert(off);
    }
    void read_onoff(uint32_t off, const char *path) {
        char v[kText];
        if (read_opt(path, v, sizeof v, literal("off"))) known.insert(off);
        // Assigned in either case: a missing option gives 0, and so does any text but "on".
        flag(off) = std::strcmp(v, "on") == 0;
    }
    void put(uint32_t off, std::string_view value) {
        copy_text(text(off), form_size(off), value);
        known.insert(off);
    }
    void put_flag(uint32_t off, uint8_t v) {
        flag(off) = v;
        known.insert(off);
    }
};

void read_form(Form &f) {
    // Per-band data that uci_config_str lacks: the keys of the default SSIDs and the WEP paths.
    static const struct {
        const char *front, *backhaul, *guest;
        const char *wep[4];
    } kBand[2] = {
        {bss::kSsidFront2g, bss::kSsidBackhaul2g, bss::kSsidGuest2g,
         {"wireless.ra0.wep_mode", "wireless.ra0.wep_format1", "wireless.ra0.wep_type1",
          "wireless.ra0.wep_key1"}},
        {bss::kSsidFront5g, bss::kSsidBackhaul5g, bss::kSsidGuest5g,
         {"wireless.rax0.wep_mode", "wireless.rax0.wep_format1", "wireless.rax0.wep_type1",
          "wireless.rax0.wep_key1"}},
    };
    // Only the two bands with form fields are read. The fields in kFixedFields are not touched, so
    // they keep what the record held before the call.
    for (int band = 0; band < 2; ++band) {
        const BandForm &o = kBandForm[band];
        f.read(o.ssid, column(band, kFhSsid), setting(kBand[band].front));
        f.read(o.encryption, column(band, kFhType), literal("none"));
        f.read(o.psk_key, column(band, kFhKey), setting(bss::kPassphraseShort));
        f.read(o.psk_version, column(band, kFhVersion), literal("auto"));
        f.read(o.psk_cipher, column(band, kFhCipher), literal("auto"));
        f.read(o.wep_mode, kBand[band].wep[0], literal("auto"));
        f.read(o.wep_format1, kBand[band].wep[1], literal("hex"));
        f.read(o.wep_type1, kBand[band].wep[2], literal("64"));
        f.read(o.wep_key1, kBand[band].wep[3], setting(bss::kPassphraseLong));
        f.read_onoff(o.enable, column(band, kFhEnable));
        f.read(o.backhaul_ssid, column(band, kBhSsid), setting(kBand[band].backhaul));
        f.read(o.backhaul_psk_key, column(band, kBhKey), setting(bss::kPassphraseShort));
        f.read(o.guest_ssid, column(band, kGuSsid), setting(kBand[band].guest));
        f.read(o.guest_encryption, column(band, kGuType), literal("none"));
        f.read(o.guest_psk_key, column(band, kGuKey), setting(bss::kPassphraseShort));
        f.read(o.guest_psk_version, column(band, kGuVersion), literal("auto"));
        f.read(o.guest_psk_cipher, column(band, kGuCipher), literal("auto"));
        f.read_onoff(o.guest_enable, column(band, kGuEnable));
    }
}

// A fronthaul or guest record laid over the form.
void apply_bss(Form &f, const blanket_bss_info_t &b, uint32_t enable, uint32_t ssid, uint32_t key,
               uint32_t type, uint32_t version, uint32_t cipher) {
    f.put_flag(enable, static_cast<uint8_t>(b.enable & 0xff));
    // Up to 64 characters are read from the record, but the form gets at most 32 of them for an
    // SSID; the key is not cut further.
    f.put(ssid, field_text(b.ssid, kValueMax).substr(0, 32));
    f.put(key, field_text(b.key, kValueMax));
    bss::SecurityTexts t = bss::bits_to_form_texts(b.auth_type, b.encrypt_type);
    // An empty text leaves the form with what read_form put there; for an open BSS only the type
    // changes, and the old version and cipher stay.
    if (t.type) f.put(type, *t.type);
    if (t.version) f.put(version, *t.version);
    if (t.cipher) f.put(cipher, *t.cipher);
}

std::vector<map_lua_op_t> descriptor(const char *form, const char *operation) {
    // Rows without a callback carry their text as a pointer in the last member, so both strings
    // must live until the call is done. Callers add the field rows and then the terminator.
    return {{"form", 0, nullptr, reinterpret_cast<uintptr_t>(form)},
            {"operation", 0, nullptr, reinterpret_cast<uintptr_t>(operation)}};
}

// One controller call; the state is closed in every case.
int call_luci(const char *module, void *record, const std::vector<map_lua_op_t> &rows) {
    lua_State *L = map_lua_open(module);
    if (!L) {
        MAP_LOG(kBlanketMod, 1, "LUA_EXT_OPEN Failed\n");
        return -1;
    }
    int rc = map_lua_do_luci(L, "dispatch", record, rows.data(), nullptr);
    map_lua_close(L);
    if (rc != 0) {
        MAP_LOG(kBlanketMod, 1, "Call luci failed.\n");
        return -1;
    }
    return 0;
}

void add_entry(std::vector<uci_block_row_t> &rows, const char *path, std::string_view value) {
    // Dropping empty paths here lets callers loop over every band without checking which ones have
    // options.
    if (!has_path(path)) return;
    uci_block_row_t row{};
    // The pointer is kept, not the text; block_value later finds the row by that same pointer.
    row.path = path;
    copy_text(row.value, kValueMax + 1, value);
    rows.push_back(row);
}

const char *onoff(uint32_t v) { return v ? "on" : "off"; }

// An empty block is still a block: the read or write of no entries gives its own result.
uci_block_row_t *block_rows(std::vector<uci_block_row_t> &rows) {
    // Gives a valid address to go with a count of 0, since data() of an empty vector may be null.
    static uci_block_row_t none{};
    return rows.empty() ? &none : rows.data();
}

// Security and passphrase entries of the block rules.
void add_security(std::vector<uci_block_row_t> &rows, const blanket_bss_info_t &b, int band,
                  int type, int version, int cipher, int key) {
    bss::SecurityTexts t = bss::bits_to_block_texts(b.auth_type, b.encrypt_type);
    // For "none" only the type is stored: version, cipher and passphrase in uci stay as they are.
    if (t.type && *t.type == "none" && !t.version) {
        add_entry(rows, column(band, type), "none");
        return;
    }
    if (t.type) add_entry(rows, column(band, type), *t.type);
    if (t.version) add_entry(rows, column(band, version), *t.version);
    if (t.cipher) add_entry(rows, column(band, cipher), *t.cipher);
    add_entry(rows, column(band, key), field_text(b.key, kValueMax));
}

std::string block_value(const std::vector<uci_block_row_t> &rows, const char *path) {
    // Compares addresses, not characters. That works because both sides come from column(), which
    // hands out the same pointer for the same cell. A path that was never requested gives an empty
    // string.
    for (const uci_block_row_t &r : rows)
        if (r.path == path) return std::string(r.value, strnlen(r.value, sizeof r.value));
    return {};
}

}  // namespace

int blanket_get_bssinfo(blanket_bss_info_t *bss_array) {
    return ZQ_GUARDED(MAP_TRACE_BLANKET, -1, [&]() -> int {
        if (!bss_array) return -1;
        for (int band = 0; band < UCI_CONFIG_BANDS; ++band) {
            if (!configured(band)) continue;
            bool on = radio_on(band);
            char type[kText], version[kText], cipher[kText], enable[kText];

            blanket_bss_info_t &fh = bss_array[BLANKET_BSS_INDEX(BLANKET_BSS_FRONTHAUL, band)];
            read_opt(column(band, kFhEnable), enable, kText, literal("off"));
            fh.enable = on && std::strcmp(enable, "on") == 0;
            read_opt(column(band, kFhSsid), fh.ssid, sizeof fh.ssid, setting(bss::kSsidFront));
            read_opt(column(band, kFhKey), fh.key, sizeof fh.key, setting(bss::kPassphraseLong));
            read_opt(column(band, kFhType), type, kText, literal("none"));
            read_opt(column(band, kFhVersion), version, kText, literal("auto"));
            read_opt(column(band, kFhCipher), cipher, kText, literal("aes"));
            bss::texts_to_bits(type, version, cipher, fh.auth_type, fh.encrypt_type,
                               bss::VersionLog::psk_ver);

            blanket_bss_info_t &bh = bss_array[BLANKET_BSS_INDEX(BLANKET_BSS_BACKHAUL, band)];
            read_opt(column(band, kBhSsid), bh.ssid, sizeof bh.ssid, setting(bss::kSsidBackhaul));
            read_opt(column(band, kBhKey), bh.key, sizeof bh.key, setting(bss::kPassphraseLong));
            read_opt(column(band, kBhEnable), enable, kText, literal("off"));
            bh.enable = std::strcmp(enable, "on") == 0;

            if (!has_path(column(band, kGuSsid))) continue;
            blanket_bss_info_t &gu = bss_array[BLANKET_BSS_INDEX(BLANKET_BSS_GUEST, band)];
            read_opt(column(band, kGuSsid), gu.ssid, sizeof gu.ssid, setting(bss::kSsidGuest));
            read_opt(column(band, kGuKey), gu.key, sizeof gu.key, setting(bss::kPassphraseLong));
            read_opt(column(band, kGuEnable), enable, kText, literal("off"));
            gu.enable = on && std::strcmp(enable, "on") == 0;
            read_opt(column(band, kGuType), type, kText, literal("none"));
            read_opt(column(band, kGuVersion), version, kText, literal("auto"));
            read_opt(column(band, kGuCipher), cipher, kText, literal("aes"));
            bss::texts_to_bits(type, version, cipher, gu.auth_type, gu.encrypt_type,
                               bss::VersionLog::psk_ver);
        }
        return 0;
    });
}

int blanket_get_bssinfo_v2(blanket_bss_info_t *bss_array) {
    return ZQ_GUARDED(MAP_TRACE_BLANKET, -1, [&]() -> int {
        if (!bss_array) return -1;
        std::vector<uci_block_row_t> rows;
        bool guest[UCI_CONFIG_BANDS] = {};
        for (int band = 0; band < UCI_CONFIG_BANDS; ++band) {
            if (!configured(band)) continue;
            for (int col = kFhEnable; col <= kBhKey; ++col) add_entry(rows, column(band, col), "");
            guest[band] = has_path(column(band, kGuEnable));
            if (guest[band])
                for (int col = kGuEnable; col <= kGuVersion; ++col)
                    add_entry(rows, column(band, col), "");
        }
        MAP_LOG(kBlanketMod, 3, "uci item num:%d\n", static_cast<int>(rows.size()));
        int rc = uci_get_block(block_rows(rows), static_cast<int>(rows.size()));
        auto value = [&](int band, int col) { return block_value(rows, column(band, col)); };
        for (int band = 0; band < UCI_CONFIG_BANDS; ++band) {
            if (!configured(band)) continue;
            blanket_bss_info_t &fh = bss_array[BLANKET_BSS_INDEX(BLANKET_BSS_FRONTHAUL, band)];
            fh.enable = value(band, kFhEnable) == "on";
            copy_text(fh.ssid, sizeof fh.ssid, value(band, kFhSsid));
            copy_text(fh.key, sizeof fh.key, value(band, kFhKey));
            bss::texts_to_bits(value(band, kFhType).c_str(), value(band, kFhVersion).c_str(),
                               value(band, kFhCipher).c_str(), fh.auth_type, fh.encrypt_type,
                               bss::VersionLog::wpa_ver);
            blanket_bss_info_t &bh = bss_array[BLANKET_BSS_INDEX(BLANKET_BSS_BACKHAUL, band)];
            bh.enable = value(band, kBhEnable) == "on";
            copy_text(bh.ssid, sizeof bh.ssid, value(band, kBhSsid));
            copy_text(bh.key, sizeof bh.key, value(band, kBhKey));
            if (!guest[band]) continue;
            blanket_bss_info_t &gu = bss_array[BLANKET_BSS_INDEX(BLANKET_BSS_GUEST, band)];
            gu.enable = value(band, kGuEnable) == "on";
            copy_text(gu.ssid, sizeof gu.ssid, value(band, kGuSsid));
            copy_text(gu.key, sizeof gu.key, value(band, kGuKey));
            bss::texts_to_bits(value(band, kGuType).c_str(), value(band, kGuVersion).c_str(),
                               value(band, kGuCipher).c_str(), gu.auth_type, gu.encrypt_type,
                               bss::VersionLog::wpa_ver);
        }
        return rc;
    });
}

int blanket_read_uci_param(blanket_sync_ap_t *ap) {
    return ZQ_GUARDED(MAP_TRACE_BLANKET, -1, [&]() -> int {
        if (!ap) return -1;
        Form f;
        f.ap = *ap;
        read_form(f);
        *ap = f.ap;
        return 0;
    });
}

int blanket_set_backhaul_bssinfo(blanket_bss_info_t *b, int band) {
    return ZQ_GUARDED(MAP_TRACE_BLANKET, -1, [&]() -> int {
        if (!b || band < 0 || band >= UCI_CONFIG_BANDS || !has_path(column(band, kBhSsid)))
            return 0;
        MAP_LOG(kBlanketMod, 1, "set backhaul bss of band %d\n", band);
        char ssid[kText], key[kText], joined[kText], profile[kText];
        read_opt(column(band, kBhSsid), ssid, kText, setting(bss::kSsidBackhaul));
        read_opt(column(band, kBhKey), key, kText, setting(bss::kPassphraseLong));
        read_opt(column(band, kBhJoined), joined, kText, literal("no"));
        read_opt("meshd.meshd.profile", profile, kText, literal("1"));
        auto keep_uci = [&] {
            copy_text(b->ssid, sizeof b->ssid, ssid);
            copy_text(b->key, sizeof b->key, key);
        };
        if (std::strcmp(joined, "yes") == 0) {
            keep_uci();
            MAP_LOG(kBlanketMod, 3, "band %d backhual has joined_mesh!!!\n", band);
            return 0;
        }
        if ((b->prifle1_disallowed && std::strcmp(profile, "1") == 0) ||
            (b->prifle2_disallowed && std::strcmp(profile, "2") == 0)) {
            keep_uci();
            MAP_LOG(kBlanketMod, 3,
                    "(prifle1_disallowed, prifle2_disallowed) = (%d, %d), profile = %s, is not suited !!!\n",
                    b->prifle1_disallowed, b->prifle2_disallowed, profile);
            return 0;
        }
        std::vector<uci_block_row_t> rows;
        std::string_view new_ssid = field_text(b->ssid, kValueMax);
        std::string_view new_key = field_text(b->key, kValueMax);
        if (new_ssid != ssid) add_entry(rows, column(band, kBhSsid), new_ssid);
        if (new_key != key) add_entry(rows, column(band, kBhKey), new_key);
        if (rows.empty()) return 0;
        add_entry(rows, column(band, kBhJoined), "yes");
        int rc = uci_set_block(rows.data(), static_cast<int>(rows.size()));
        // Only our own package: other tools' staged edits stay theirs.
        zq::run_shell("uci commit easymesh");
        zq::run_shell("uci_commit_flash");
        if (rc != 0) {
            MAP_LOG(kBlanketMod, 1, "band %d backhaul uci write failed\n", band);
            return -1;
        }
        return 0;
    });
}

int blanket_set_bssinfo(blanket_bss_info_t *bss_array) {
    return ZQ_GUARDED(MAP_TRACE_BLANKET, -1, [&]() -> int {
        if (!bss_array) return -1;
        Form f;
        read_form(f);
        for (int band = 0; band < UCI_CONFIG_BANDS; ++band) {
            blanket_bss_info_t &fh = bss_array[BLANKET_BSS_INDEX(BLANKET_BSS_FRONTHAUL, band)];
            blanket_bss_info_t &bh = bss_array[BLANKET_BSS_INDEX(BLANKET_BSS_BACKHAUL, band)];
            blanket_bss_info_t &gu = bss_array[BLANKET_BSS_INDEX(BLANKET_BSS_GUEST, band)];
            const BandForm *o = band < 2 ? &kBandForm[band] : nullptr;
            if (fh.valid && o)
                apply_bss(f, fh, o->enable, o->ssid, o->psk_key, o->encryption, o->psk_version,
                          o->psk_cipher);
            if (bh.valid) {
                if (blanket_set_backhaul_bssinfo(&bh, band) != 0)
                    MAP_LOG(kBlanketMod, 1, "band %d backhaul settings not stored\n", band);
                if (o) {
                    f.put(o->backhaul_ssid, field_text(bh.ssid, kValueMax).substr(0, 32));
                    f.put(o->backhaul_psk_key, field_text(bh.key, kValueMax));
                }
            }
            if (gu.valid && o)
                apply_bss(f, gu, o->guest_enable, o->guest_ssid, o->guest_psk_key,
                          o->guest_encryption, o->guest_psk_version, o->guest_psk_cipher);
        }
        f.ap.restartWifi = 1;
        // Fields that could not be read stay out of the form, so no default goes out.
        std::vector<map_lua_op_t> rows = descriptor("sync_ap_easymesh", "write");
        for (const map_lua_op_t &row : kSyncApFields)
            if (kFixedFields.count(row.offset) || f.known.count(row.offset)) rows.push_back(row);
        rows.push_back({nullptr, 0, nullptr, 0});
        return call_luci("luci.controller.admin.easymesh_network", &f.ap, rows);
    });
}

int blanket_set_bssinfo_v2(blanket_bss_info_t *bss_array) {
    return ZQ_GUARDED(MAP_TRACE_BLANKET, -1, [&]() -> int {
        if (!bss_array) return -1;
        std::vector<uci_block_row_t> rows;
        for (int band = 0; band < UCI_CONFIG_BANDS; ++band) {
            const blanket_bss_info_t &fh = bss_array[BLANKET_BSS_INDEX(BLANKET_BSS_FRONTHAUL, band)];
            const blanket_bss_info_t &bh = bss_array[BLANKET_BSS_INDEX(BLANKET_BSS_BACKHAUL, band)];
            const blanket_bss_info_t &gu = bss_array[BLANKET_BSS_INDEX(BLANKET_BSS_GUEST, band)];
            if (fh.valid) {
                add_entry(rows, column(band, kFhEnable), onoff(fh.enable));
                if (fh.enable) {
                    add_entry(rows, column(band, kFhSsid), field_text(fh.ssid, kValueMax));
                    add_security(rows, fh, band, kFhType, kFhVersion, kFhCipher, kFhKey);
                }
            }
            if (bh.valid) {
                add_entry(rows, column(band, kBhEnable), onoff(bh.enable));
                if (bh.enable) {
                    add_entry(rows, column(band, kBhSsid), field_text(bh.ssid, kValueMax));
                    add_entry(rows, column(band, kBhKey), field_text(bh.key, kValueMax));
                }
            }
            if (gu.valid) {
                add_entry(rows, column(band, kGuEnable), onoff(gu.enable));
                if (gu.enable) {
                    add_entry(rows, column(band, kGuSsid), field_text(gu.ssid, kValueMax));
                    add_security(rows, gu, band, kGuType, kGuVersion, kGuCipher, kGuKey);
                }
            }
        }
        MAP_LOG(kBlanketMod, 3, "uci item num:%d\n", static_cast<int>(rows.size()));
        return uci_set_block(block_rows(rows), static_cast<int>(rows.size()));
    });
}

int blanket_set_slave_info(const uint8_t *mac) {
    return ZQ_GUARDED(MAP_TRACE_BLANKET, -1, [&]() -> int {
        if (!mac) return -1;
        struct {
            char slaveMac[18];
            char joined[2];
        } slave{};
        if (zq::mac_num_to_str(mac, slave.slaveMac, true) != 0) return -1;
        std::strcpy(slave.joined, "1");
        std::vector<map_lua_op_t> rows = descriptor("slave_info", "set_slave_mac");
        rows.push_back({"slaveMac", static_cast<uint32_t>(offsetof(decltype(slave), slaveMac)),
                        map_lua_cstring_to_string_cb, 0});
        rows.push_back({"joined", static_cast<uint32_t>(offsetof(decltype(slave), joined)),
                        map_lua_cstring_to_string_cb, 0});
        rows.push_back({nullptr, 0, nullptr, 0});
        return call_luci("luci.controller.admin.easymesh", &slave, rows);
    });
}
