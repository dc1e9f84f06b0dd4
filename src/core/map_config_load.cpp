// Loading of the configuration file and the uci values read at start-up.
#include <json-c/json.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/file_read.h"
#include "core/guard.h"
#include "core/json_tree.h"
#include "core/map_log.h"
#include "core/radio_queries.h"
#include "core/sysroot.h"
#include "core/util_internal.h"
#include "zqmap/map_config.h"

namespace {

using zq::JsonTree;

constexpr int kUciTextSize = 65;  // a uci value is read as at most 64 characters

using zq::set_text;
// The bound is deduced from the field, so it cannot differ from the array's real size. A null JSON
// value arrives in zq::set_text as a null text.
template <size_t N>
void set_text(char (&field)[N], json_object *v) {
    zq::set_text(field, N, json_object_get_string(v));
}

// Keeps the low 8 bits only: 300 in the file is stored as 44.
uint8_t as_u8(json_object *v) { return static_cast<uint8_t>(json_object_get_int(v)); }
uint16_t as_u16(json_object *v) { return static_cast<uint16_t>(json_object_get_int(v)); }
// 64-bit read, then cut: a 32-bit mask must not saturate at INT32_MAX.
uint32_t as_u32(json_object *v) { return static_cast<uint32_t>(json_object_get_int64(v)); }
// json-c converts other types: a nonzero number or a non-empty string counts as true, so the
// string "0" gives 1.
uint8_t as_flag(json_object *v) { return json_object_get_boolean(v) ? 1 : 0; }

bool is_object(json_object *o) { return o && json_object_is_type(o, json_type_object); }
bool is_array(json_object *o) { return o && json_object_is_type(o, json_type_array); }

// Gives null for a missing key, for a JSON null and for a parent that is null or no object, so
// results can be passed on without a check in between.
json_object *member(json_object *obj, const char *key) {
    json_object *v = nullptr;
    if (!is_object(obj) || !json_object_object_get_ex(obj, key, &v)) return nullptr;
    return v;
}

// A key that is absent leaves its field as it was, and unknown keys are skipped.
void load_ap_capability(map_config_t *m, json_object *caps) {
    if (!is_object(caps)) return;
    json_object_object_foreach(caps, key, val) {
        std::string_view k = key;
        if (k == "sup_steer") {
            m->sup_steer = as_flag(val);
            MAP_LOG(MAP_TRACE_CORE, 3, "sup_steer: %d\n", m->sup_steer);
        } else if (k == "sup_usta_chan") {
            m->sup_usta_chan = as_flag(val);
            MAP_LOG(MAP_TRACE_CORE, 3, "sup_usta_chan: %d\n", m->sup_usta_chan);
        } else if (k == "sup_usta_nonechan") {
            m->sup_usta_nonechan = as_flag(val);
            MAP_LOG(MAP_TRACE_CORE, 3, "sup_usta_nonechan: %d\n", m->sup_usta_nonechan);
        }
    }
}

// Nothing is cleared beforehand: a setting the file does not name keeps the value the record had
// before loading. Unknown keys are ignored.
void load_param(map_config_t *m, json_object *param) {
    if (!is_object(param)) return;
    json_object_object_foreach(param, key, val) {
        std::string_view k = key;
        if (k == "role") {
            set_text(m->role, val);
            MAP_LOG(MAP_TRACE_CORE, 4, "role: %s\n", m->role);
        } else if (k == "registrar_support") {
            m->registrar = as_flag(val);
        } else if (k == "profile") {
            m->profile = as_u8(val);
        } else if (k == "multi_channel_support") {
            m->multi_channel = as_flag(val);
        } else if (k == "guest_network_support") {
            m->guest_network = as_flag(val);
        } else if (k == "ts_policy") {
            const char *s = json_object_get_string(val);
            // Only the exact text "active" gives 1; other texts and a JSON null give 0.
            m->ts_policy = s && std::strcmp(s, "active") == 0;
        } else if (k == "ts_def_pcp") {
            m->ts_def_pcp = as_u8(val);
        } else if (k == "prim_vlan_id") {
            m->prim_vlan_id = as_u16(val);
        } else if (k == "sec_vlan_id") {
            m->sec_vlan_id = as_u16(val);
        } else if (k == "devname") {
            set_text(m->devname, val);
        } else if (k == "manufacturer_name") {
            set_text(m->manufacturer_name, val);
        } else if (k == "manufacturer_model") {
            set_text(m->manufacturer_model, val);
        } else if (k == "webui_url") {
            set_text(m->webui_url, val);
        } else if (k == "1905_trace_module") {
            m->_1905_trace_module = as_u32(val);
        } else if (k == "1905_trace_level") {
            m->_1905_trace_level = as_u32(val);
        } else if (k == "ap_capability") {
            load_ap_capability(m, val);
        } else if (k == "backhaul_type") {
            set_text(m->backhaul_type, val);
        }
    }
}

// A null path means that no uci value is looked up for that SSID and the default is used directly.
struct BandSsids {
    const char *fh_path;
    const char *fh_default;
    const char *bh_path;
    const char *bh_default;
};

// Indexed by the number blanket_string2band_type returns, so the rows must stay in the order of
// those numbers.
constexpr BandSsids kBandSsids[MAP_MAX_RADIOS] = {
    {"wireless.ra0.ssid", "Zoquari", "easymesh.ra2.ssid", "ZQBH2G"},
    {"wireless.rax0.ssid", "Zoquari_5G", "easymesh.rax2.ssid", "ZQBH5G"},
    {nullptr, "Zoquari_5G2", nullptr, "ZQBH5G2"},
    {nullptr, "Zoquari_6G", nullptr, "ZQBH6G"},
};

void read_ssid(const char *path, const char *def, char (&field)[48]) {
    if (path)
        uci_get_string(path, field, sizeof(field), def);
    else
        set_text(field, def);
}

// Replaces the previous list, which matters because load does not clear radio_caps. When two radio
// entries share a band, the later op_class list therefore wins, while their vap names add up.
void load_op_classes(map_radio_caps_t &caps, json_object *list) {
    caps.op_class_num = 0;
    if (!is_array(list)) return;
    size_t n = json_object_array_length(list);
    for (size_t i = 0; i < n; ++i) {
        if (caps.op_class_num >= MAP_MAX_OP_CLASS) {
            MAP_LOG(MAP_TRACE_CORE, 1, "radio class list is full\n");
            break;
        }
        json_object *entry = json_object_array_get_idx(list, i);
        // The slot is taken before the entry is looked at, so an entry that is no object still
        // counts, as a class with all fields zero.
        map_op_class_t &oc = caps.op_class[caps.op_class_num++];
        // The slot may hold a class from an earlier load, and the channel count below has to start
        // from zero.
        std::memset(&oc, 0, sizeof(oc));
        if (json_object *v = member(entry, "class")) oc.op_class = as_u8(v);
        if (json_object *v = member(entry, "max_tx_power")) oc.max_tx_power = as_u8(v);
        json_object *chans = member(entry, "non_operation_channel");
        // The class stays in the list, with no non-operation channels.
        if (!is_array(chans)) continue;
        size_t cn = json_object_array_length(chans);
        for (size_t c = 0; c < cn; ++c) {
            // A full channel list ends only this class's channels; the outer loop goes on with the
            // next class.
            if (oc.non_op_chan_num >= MAP_MAX_NON_OP_CHAN) {
                oc.non_op_chan_num = MAP_MAX_NON_OP_CHAN;
                MAP_LOG(MAP_TRACE_CORE, 1, "channel list is full\n");
                break;
            }
            oc.non_op_chan[oc.non_op_chan_num++] = as_u8(json_object_array_get_idx(chans, c));
        }
    }
}

void load_radio_caps(map_radio_caps_t &caps, json_object *obj) {
    if (!is_object(obj)) return;
    // Ties a JSON key to a byte of the record. The flag picks the conversion: with the value 4,
    // nss is stored as 4 but HT_enable as 1. A new byte-sized capability needs only a row in the
    // table.
    struct ByteKey {
        const char *key;
        uint8_t map_radio_caps_t::*field;
        bool flag;
    };
    static constexpr ByteKey kKeys[] = {
        {"max_bss_support", &map_radio_caps_t::max_bss_support, false},
        {"nss", &map_radio_caps_t::nss, false},
        {"HT_enable", &map_radio_caps_t::HT_enable, true},
        {"HT_sgi_20_support", &map_radio_caps_t::HT_sgi_20_support, true},
        {"HT_sgi_40_support", &map_radio_caps_t::HT_sgi_40_support, true},
        {"HT_40_support", &map_radio_caps_t::HT_40_support, true},
        {"VHT_enable", &map_radio_caps_t::VHT_enable, true},
        {"VHT_tx_mcs_map", &map_radio_caps_t::VHT_tx_mcs_map, false},
        {"VHT_rx_mcs_map", &map_radio_caps_t::VHT_rx_mcs_map, false},
        {"VHT_sgi_80_support", &map_radio_caps_t::VHT_sgi_80_support, true},
        {"VHT_sgi_160_support", &map_radio_caps_t::VHT_sgi_160_support, true},
        {"VHT_80p80_support", &map_radio_caps_t::VHT_80p80_support, true},
        {"VHT_160_support", &map_radio_caps_t::VHT_160_support, true},
        {"VHT_SU_beamformer_support", &map_radio_caps_t::VHT_SU_beamformer_support, true},
        {"VHT_MU_beamformer_support", &map_radio_caps_t::VHT_MU_beamformer_support, true},
    };
    json_object_object_foreach(obj, key, val) {
        std::string_view k = key;
        // The one key that holds a list, so it is handled ahead of the table of single bytes.
        if (k == "op_class") {
            load_op_classes(caps, val);
            continue;
        }
        for (const ByteKey &bk : kKeys) {
            if (k != bk.key) continue;
            caps.*bk.field = bk.flag ? as_flag(val) : as_u8(val);
            break;
        }
    }
}

// Channel or bandwidth of a radio: the radio's own name first, then its vaps.
int radio_value(const map_radio_t &r, int (*get)(const char *)) {
    // Zero is accepted from the radio's own name, but a vap must give more than zero to end the
    // search. If the radio gives -1 and its vaps 0 and 36, the result is 36. When no vap gives a
    // positive value, the last one's answer is returned, which may be 0 or negative; with no vaps
    // it is the radio's own failure.
    int v = get(r.name);
    if (v >= 0) return v;
    for (uint32_t i = 0; i < r.vap_num && i < MAP_MAX_VAPS; ++i) {
        v = get(r.vap_name[i]);
        if (v > 0) break;
    }
    return v;
}

void load_radio(map_config_t *m, const char *name, json_object *entry) {
    json_object *band_text = member(entry, "band");
    int band = zq::radio().band_slot(band_text ? json_object_get_string(band_text) : nullptr);
    if (band < 0 || band >= MAP_MAX_RADIOS) return;

    const BandSsids &s = kBandSsids[band];
    read_ssid(s.fh_path, s.fh_default, m->fh_ssid[band]);
    read_ssid(s.bh_path, s.bh_default, m->bh_ssid[band]);

    map_radio_t &r = m->radio[band];
    map_radio_caps_t &caps = m->radio_caps[band];
    set_text(r.name, name);
    set_text(caps.name, name);
    set_text(r.band, json_object_get_string(band_text));

    json_object *vaps = member(entry, "vap_list");
    if (is_array(vaps)) {
        size_t n = json_object_array_length(vaps);
        for (size_t i = 0; i < n; ++i) {
            const char *vap = json_object_get_string(json_object_array_get_idx(vaps, i));
            if (!vap) continue;
            // The slot holds 8 names; two entries of one band share it too.
            if (r.vap_num >= MAP_MAX_VAPS) {
                MAP_LOG(MAP_TRACE_CORE, 1, "vap list of radio %s is full, %s dropped\n", r.name, vap);
                continue;
            }
            set_text(r.vap_name[r.vap_num], vap);
            MAP_PRINT("vap name : %s\n", r.vap_name[r.vap_num]);
            ++r.vap_num;
        }
    }

    int channel = radio_value(r, zq::radio().channel);
    if (channel < 0) {
        MAP_LOG(MAP_TRACE_CORE, 1, "cannot get channel for radio %s\n", r.name);
        channel = 0;
    }
    r.channel = static_cast<uint16_t>(channel);
    int bandwidth = radio_value(r, zq::radio().bandwidth);
    r.bandwidth = static_cast<uint16_t>(bandwidth < 0 ? 0 : bandwidth);

    load_radio_caps(caps, member(entry, "radio_capability"));
}

// The caller has checked that itf_num is below MAP_MAX_INTERFACES and has zeroed the slots, so
// members the file leaves out stay zero. The radios must already be loaded, or no parent is found.
void load_interface(map_config_t *m, const char *name, json_object *obj) {
    map_interface_t &itf = m->itf[m->itf_num];
    set_text(itf.name, name);
    set_text(itf.type, member(obj, "type"));
    // With several bridges, the last one in the file gives brname.
    if (std::strcmp(itf.type, "bridge") == 0) set_text(m->brname, itf.name);
    if (std::strcmp(itf.type, "wireless") == 0) {
        if (json_object *v = member(obj, "map_type")) set_text(itf.map_type, v);
        if (json_object *v = member(obj, "guest")) itf.guest = as_flag(v);
        if (json_object *v = member(obj, "priv_bh")) itf.priv_bh = as_flag(v);
        // The first radio in band order that lists this name becomes the parent; if none does,
        // parent stays null and the set_itf_ functions pass the interface over. The pointer leads
        // into this same record, so a plain copy of the record would still point at the original's
        // radios.
        for (int i = 0; i < MAP_MAX_RADIOS; ++i) {
            map_radio_t &r = m->radio[i];
            int n = static_cast<int>(r.vap_num < MAP_MAX_VAPS ? r.vap_num : MAP_MAX_VAPS);
            if (map_config_name_in_list(itf.name, r.vap_name, n)) {
                itf.parent = &r;
                break;
            }
        }
    }
    itf.enable = 1;
    ++m->itf_num;
}

void load(map_config_t *m, const char *path) {
    // Through the module's one reader: a link, a FIFO or a file above the bound is logged
    // and taken as no file (radios, op classes and interfaces take a few KiB).
    constexpr size_t kConfigFileMax = 1024 * 1024;
    JsonTree root(zq::read_json_file(path, kConfigFileMax, ZQ_READ_SITE(MAP_TRACE_CORE)));
    if (!root) {
        MAP_LOG(MAP_TRACE_CORE, 1, "can not get config file:%s\n", zq::shown_path(path).c_str());
        return;
    }

    char mode[kUciTextSize];
    uci_get_string("sysmode.sysmode.mode", mode, sizeof(mode), "router");
    if (std::strncmp(mode, "re", 2) == 0)
        set_text(m->sysmode, "re");
    else
        set_text(m->sysmode, mode);
    MAP_LOG(MAP_TRACE_CORE, 4, "sysmode: %s\n", m->sysmode);
    m->itf_num = 0;
    uci_get_string("wireless.apcli0.ssid", m->apcli0_ssid, sizeof(m->apcli0_ssid), "KELO_SSID");

    load_param(m, member(root.get(), "param"));

    if (json_object *radios = member(root.get(), "radio")) {
        std::memset(m->radio, 0, sizeof(m->radio));
        if (is_object(radios)) {
            json_object_object_foreach(radios, name, entry) load_radio(m, name, entry);
        }
    }

    json_object *interfaces = member(root.get(), "interfaces");
    if (!interfaces) return;
    std::memset(m->itf, 0, sizeof(m->itf));
    json_object *mode_itfs = member(interfaces, m->sysmode);
    if (!is_object(mode_itfs)) return;
    json_object_object_foreach(mode_itfs, name, obj) {
        if (m->itf_num >= MAP_MAX_INTERFACES) {
            MAP_LOG(MAP_TRACE_CORE, 1, "interface list is full\n");
            break;
        }
        load_interface(m, name, obj);
    }
}

// Works on the global g_map_info, not on a record passed in. The match is by leading characters:
// "rax" finds rax0 but not ra0, while "ra" finds both. A radio is visited once per matching
// interface, so apply must give the same result when repeated.
template <typename T>
void for_itf_prefix(const char *prefix, T apply) {
    if (!prefix) return;
    size_t n = std::strlen(prefix);
    for (int i = 0; i < g_map_info.itf_num && i < MAP_MAX_INTERFACES; ++i) {
        map_interface_t &itf = g_map_info.itf[i];
        // Skips interfaces tied to no radio, which include those whose type is not wireless.
        if (!itf.parent || std::strncmp(itf.name, prefix, n) != 0) continue;
        apply(*itf.parent);
    }
}

}  // namespace

// Has no result to test: failures are only logged. If an exception ends the loading midway, the
// fields set up to then keep their new values.
void map_config_load(map_config_t *record, const char *path) {
    if (!record || !path) return;
    try {
        load(record, path);
    } catch (...) {
        ZQ_LOG_CAUGHT(MAP_TRACE_CORE);
        MAP_LOG(MAP_TRACE_CORE, 1, "can not get config file:%s\n", zq::shown_path(path).c_str());
    }
}

void config_update(void) {
    for (map_radio_t &r : g_map_info.radio) {
        if (!r.name[0]) continue;
        // A failure (-1) is stored as it comes, as 65535.
        r.channel = static_cast<uint16_t>(zq::radio().channel(r.name));
        r.bandwidth = static_cast<uint16_t>(zq::radio().bandwidth(r.name));
    }
}

void set_itf_channel(const char *prefix, uint8_t channel) {
    for_itf_prefix(prefix, [&](map_radio_t &r) { r.channel = channel; });
}

void set_itf_bandwidth(const char *prefix, uint16_t bandwidth) {
    for_itf_prefix(prefix, [&](map_radio_t &r) { r.bandwidth = bandwidth; });
}

void set_itf_chanrespcode(const char *prefix, uint8_t code) {
    for_itf_prefix(prefix, [&](map_radio_t &r) { r.chanrespcode = code; });
}

// count must not exceed the rows of names. At most 16 bytes are compared, so a name that fills its
// row without a terminator is not read past its end.
int map_config_name_in_list(const char *name, const char (*names)[16], int count) {
    if (!name || !names) return 0;
    for (int i = 0; i < count; ++i)
        if (std::strncmp(name, names[i], 16) == 0) return 1;
    return 0;
}
