// The topology list files for the web interface: the mesh's devices with their clients
// and backhaul links, and on a controller the devices available for onboarding.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>
#include <strings.h>
#include <sys/stat.h>

#include <json-c/json.h>

#include "core/device_array.h"
#include "core/dm_walk.h"
#include "core/file_read.h"
#include "core/file_write.h"
#include "core/guard.h"
#include "core/json_tree.h"
#include "core/map_log.h"
#include "core/module_stop.h"
#include "core/sysroot.h"
#include "core/util_internal.h"
#include "zqmap/map_config.h"
#include "zqmap/map_device.h"
#include "zqmap/map_files.h"
#include "zqmap/map_stack.h"
#include "zqmap/map_util.h"

// The host's count of its list changes; weak, since a host may not have it (then every
// rebuild looks at every device's clients).
extern "C" uint64_t i5LlGeneration(void) __attribute__((weak));

// The maker's IEEE OUI; a build may give its own as -DZQMAP_MAKER_OUI=0xAA,0xBB,0xCC.
#ifndef ZQMAP_MAKER_OUI
#define ZQMAP_MAKER_OUI 0x02, 0x5A, 0x51
#endif

namespace {

// Writes two JSON files: the client list, with an entry per device, its backhaul figures and its
// clients, and on a controller the list of devices that may be onboarded. A full client list
// rebuild walks the device array, gathers each record's values, reuses the cached text of
// unchanged entries and skips the write when neither text nor file has changed. Device joins and
// departures only arm a timer, so that many of them share one rebuild. The single-device calls
// instead read the file, edit its array and write it back. The public functions at the end turn
// exceptions into -1.
constexpr const char *kClientListFile = "/tmp/easymesh_client_list";
constexpr const char *kAvailableListFile = "/tmp/easymesh_available_list";
constexpr const char *kClientListKey = "easymesh_client_list";
constexpr const char *kAvailableListKey = "easymesh_dev_available_list";
constexpr mode_t kListFileMode = 0644;
constexpr uint8_t kMakerOui[3] = {ZQMAP_MAKER_OUI};
// Indexed by radio slot and appended to the per-band keys: slot 1 gives "link_speed_5g",
// "signal_strength_5g" and "mac_5g".
constexpr const char *kBandSuffix[MAP_MAX_RADIOS] = {"24g", "5g", "5g2", "6g"};

using Json = zq::JsonTree;
using zq::field_text;
using zq::mac_eq;

using zq::first_of;
using zq::next_of;

std::string mac_dash(const uint8_t *mac) { return zq::mac_text(mac, true).data(); }

std::string ip_text(uint32_t ip) {
    char buf[zq::kIpTextSize];
    zq::ip_int_to_str(ip, buf);
    return buf;
}

bool controller_role() {
    const i5_config_t *cfg = ieee1905_get_i5_config();
    // Without a host configuration the device is taken not to be a controller.
    return cfg && (cfg->flags & I5_ROLE_CONTROLLER);
}

// The slot is not checked here; callers loop from 0 to MAP_MAX_RADIOS - 1.
bool radio_configured(int slot) { return g_map_info.radio[slot].name[0] != '\0'; }

void add_str(json_object *obj, const char *key, const std::string &text) {
    // The object takes over the new value, so there is nothing to free here.
    json_object_object_add(obj, key, json_object_new_string(text.c_str()));
}
void add_int(json_object *obj, const char *key, int64_t value) {
    json_object_object_add(obj, key, json_object_new_int64(value));
}

const char *conn_code_text(uint8_t code) {
    // The index is the connection code. The values map_get_conn_type can return, 0, 1, 2, 4 and 7,
    // all fall inside the table; 8 and above give "unknown".
    static constexpr const char *kText[] = {"Disconnect", "2.4GHz", "5GHz", "5GHz",
                                            "6GHz",       "DUAL",   "TRIPLE", "wire"};
    return code < std::size(kText) ? kText[code] : "unknown";
}

const char *op_mode_text(uint8_t mode) {
    static constexpr const char *kText[] = {"RT", "AP", "RE"};
    return mode < std::size(kText) ? kText[mode] : "unknown";
}

const char *device_type_text(const device_vndr_data &rec) {
    return rec.range_extender ? "RangeExtender" : "WirelessRouter";
}

uint8_t convert_map_band_to_ieee1905_band(int slot) {
    // Slot n becomes bit n, so slot 3 gives 8. An out-of-range slot gives 0, which matches no
    // interface band in the parent search below.
    if (slot >= 0 && slot < MAP_MAX_RADIOS) return static_cast<uint8_t>(1u << slot);
    MAP_LOG(MAP_TRACE_CORE, 1, "input error map_band\n");
    return 0;
}

const char *map_band_to_conn_str(uint8_t band) {
    // The lowest band is tested first and decides when several bits are set. A band of 0, as
    // add_client gets for an unknown interface, falls through to "wired".
    if (band & I5_BAND_2G) return "2.4GHz";
    if (band & (I5_BAND_5GL | I5_BAND_5GH)) return "5GHz";
    if (band & I5_BAND_6G) return "6GHz";
    return "wired";
}

int map_get_device_client_num(const i5_dm_device_t *dev) {
    if (!dev) {
        MAP_LOG(MAP_TRACE_CORE, 1, "device is NULL.\n");
        return 0;
    }
    // Starts from the device's own count and adds each wireless BSS: a client_num of 2 with BSSs
    // of 3 and 1 clients gives 6.
    int64_t num = dev->client_num;
    for (auto *ifr = first_of<i5_dm_interface_t>(dev->interface_list); ifr; ifr = next_of(ifr)) {
        if (!i5DmIsInterfaceWireless(ifr->MediaType)) continue;
        for (auto *bss = first_of<i5_dm_bss_t>(ifr->bss_list); bss; bss = next_of(bss)) num += bss->ClientsNum;
    }
    return static_cast<int>(num);
}

int map_get_device_bsta_info_by_band(const i5_dm_device_t *dev, int slot, map_dev_band_info_t *info) {
    if (!dev) {
        MAP_LOG(MAP_TRACE_CORE, 1, "device is NULL.\n");
        return 0;
    }
    // The return value is 0 on every path; the result is what lands in info. Where no link is
    // found, info keeps its earlier values, so the record goes on showing the last known figures.
    const uint8_t band = convert_map_band_to_ieee1905_band(slot);
    // First choice: the device's own backhaul station on this band. Its MAC is copied even if no
    // neighbour entry supplies speed and signal.
    if (const i5_dm_interface_t *bsta = i5DmFindbStaInterfaceFromBand(dev, band)) {
        std::memcpy(info->if_mac, bsta->InterfaceId, 6);
        if (const auto *nbr = i5Dm1905NeighborFindByLocalInterfaceId(dev, bsta->InterfaceId)) {
            // Widened before the multiplication, which is then done in 32 unsigned bits: a
            // capacity of 300 becomes 307200.
            info->link_speed = static_cast<uint32_t>(nbr->macThroughPutCapacity) * 1024;
            info->signal = nbr->rcpi;
        }
        return 0;
    }
    const i5_dm_device_t *parent = dev->parent;
    if (!parent) {
        MAP_LOG(MAP_TRACE_CORE, 3, "its parent is NULL\n");
        return 0;
    }
    // Second choice: look at the link from the parent's side. A neighbour entry for the parent
    // counts only if its far end is a BSS on one of the parent's wireless interfaces of the wanted
    // band. That ties the link to the band without a station interface on the device.
    for (auto *nbr = first_of<i5_dm_1905_neighbor_t>(dev->neighbor1905_list); nbr; nbr = next_of(nbr)) {
        if (!mac_eq(nbr->Ieee1905Id, parent->DeviceId)) continue;
        for (auto *ifr = first_of<i5_dm_interface_t>(parent->interface_list); ifr; ifr = next_of(ifr)) {
            if (!i5DmIsInterfaceWireless(ifr->MediaType) || !(ifr->band & band)) continue;
            if (!i5DmFindBSSFromInterface(ifr, nbr->NeighborInterfaceId)) continue;
            std::memcpy(info->if_mac, nbr->LocalInterfaceId, 6);
            info->link_speed = static_cast<uint32_t>(nbr->macThroughPutCapacity) * 1024;
            info->signal = nbr->rcpi;
            return 0;
        }
    }
    return 0;
}

// The client MACs already in a "StationGrid" array, as 48-bit numbers: a device that
// names one client many times, or thousands of clients, costs one lookup per client.
using SeenMacs = std::unordered_set<uint64_t>;

uint64_t mac_key(const uint8_t *mac) {
    uint64_t v = 0;
    // The first byte ends up highest: 02:00:00:00:00:01 becomes 0x020000000001. Six bytes fit in
    // 64 bits, so different MACs cannot share a key.
    for (int i = 0; i < 6; ++i) v = v << 8 | mac[i];
    return v;
}

// Whether the array already holds the client: a client MAC text can equal no other
// member's text than a "mac". The array's MACs are kept in seen as it grows.
bool map_json_array_has_value(const SeenMacs &seen, const uint8_t *mac) { return seen.count(mac_key(mac)) != 0; }

struct EntryInputs {
    int64_t level = 0;
    const char *conn = "";
    int64_t client_num = 0;
    bool wpa3 = false;
    const char *op_mode = "";
    std::string product;
    const char *device_type = "";
    std::string ip;
    int64_t bridge_mode = 0;
    struct Band {
        int slot;
        int64_t link_speed;
        int64_t signal;
        std::string mac;
    };
    std::vector<Band> bands;
    bool maker = false;
    Json clients;  // the "StationGrid" array, once walked
    std::string mac;
    bool self = false;

    // The values but the clients as one byte string: equal strings and equal clients give
    // equal entries.
    std::string key() const {
        std::string k;
        auto put = [&k](const std::string &t) {
            k += t;
            k += '\0';
        };
        auto num = [&put](int64_t v) { put(std::to_string(v)); };
        num(level);
        put(conn);
        num(client_num);
        num(wpa3);
        put(op_mode);
        put(product);
        put(device_type);
        put(ip);
        num(bridge_mode);
        for (const auto &b : bands) {
            num(b.slot);
            num(b.link_speed);
            num(b.signal);
            put(b.mac);
        }
        num(maker);
        put(mac);
        num(self);
        return k;
    }
};

void add_client(json_object *array, const uint8_t *mac, uint8_t band) {
    Json client(json_object_new_object());
    if (!client) {
        MAP_LOG(MAP_TRACE_CORE, 1, "create client entry json fail\n");
        return;
    }
    add_str(client.get(), "mac", mac_dash(mac));
    add_str(client.get(), "name", "UNKNOWN");
    add_str(client.get(), "ip", "0.0.0.0");
    add_str(client.get(), "connection_type", map_band_to_conn_str(band));
    // The array takes ownership only when the add succeeds. Release then lets go of the object;
    // after a failure the wrapper still frees it.
    if (json_object_array_add(array, client.get()) == 0) client.release();
}

// The device's clients in "StationGrid" order, each given to emit(mac, band bits).
template <typename Emit>
void walk_clients(const i5_dm_device_t *dev, Emit emit) {
    // A wireless client already in the array (as any member's text: only a MAC text can
    // match one) is passed over; the array holds nothing else than these client objects.
    SeenMacs seen;
    // Wired clients first, as the host lists them: no duplicate test.
    for (auto *lg = first_of<i5_dm_legacy_neighbor_t>(dev->legacy_neighbor_list); lg; lg = next_of(lg)) {
        const i5_dm_interface_t *ifr = i5DmInterfaceFind(dev, lg->LocalInterfaceId);
        emit(lg->NeighborInterfaceId, ifr ? ifr->band : 0);
        seen.insert(mac_key(lg->NeighborInterfaceId));
    }
    for (auto *ifr = first_of<i5_dm_interface_t>(dev->interface_list); ifr; ifr = next_of(ifr)) {
        if (!i5DmIsInterfaceWireless(ifr->MediaType)) continue;
        for (auto *bss = first_of<i5_dm_bss_t>(ifr->bss_list); bss; bss = next_of(bss))
            for (auto *c = first_of<i5_dm_clients_t>(bss->client_list); c; c = next_of(c)) {
                if (map_json_array_has_value(seen, c->mac)) continue;
                emit(c->mac, ifr->band);
                seen.insert(mac_key(c->mac));
            }
    }
}

int map_add_device_client_list_to_array(const i5_dm_device_t *dev, json_object *array) {
    walk_clients(dev, [array](const uint8_t *mac, uint8_t band) { add_client(array, mac, band); });
    return 0;
}

// What a device's "StationGrid" is made of, 7 bytes a client: equal forms, equal arrays.
std::string clients_form(const i5_dm_device_t *dev) {
    std::string form;
    if (!dev) return form;
    walk_clients(dev, [&form](const uint8_t *mac, uint8_t band) {
        form.append(reinterpret_cast<const char *>(mac), 6);
        form += static_cast<char>(band);
    });
    return form;
}

// The clients array of the device: empty without one; null when it cannot be made.
Json clients_array(const i5_dm_device_t *dev) {
    Json clients(json_object_new_array());
    if (clients && dev) map_add_device_client_list_to_array(dev, clients.get());
    return clients;
}

bool is_maker_vendor(const device_vndr_data &rec) {
    // Either test is enough: the vendor name, ignoring case, or the first three bytes of the OUI.
    // The name is copied into a string because strcasecmp needs a terminated text.
    if (strcasecmp(std::string(field_text(rec.vendor_name)).c_str(), "VOLTRANE") == 0) return true;
    return std::memcmp(rec.oui, kMakerOui, sizeof kMakerOui) == 0;
}

// Records whose device has left and whose entry was built since: their entry cannot
// change through the data model, and asking it again would only log "device is NULL."
// for them once more each time.
std::set<std::string> g_left_noted;

// Also refreshes the record's band information from the data model.
EntryInputs gather_entry(device_vndr_data *rec) {
    EntryInputs in;
    const i5_dm_device_t *dev = rec->host_dev;
    const std::string mac = mac_dash(rec->al_mac);
    const bool ask = dev || g_left_noted.insert(mac).second;
    if (dev) g_left_noted.erase(mac);
    in.level = rec->level;
    in.conn = conn_code_text(rec->conn_type);
    in.client_num = ask ? map_get_device_client_num(dev) : 0;
    in.wpa3 = rec->wpa3_support != 0;
    in.op_mode = op_mode_text(rec->op_mode);
    in.product = field_text(rec->product_name);
    in.device_type = device_type_text(*rec);
    in.ip = ip_text(rec->ip);
    in.bridge_mode = rec->bridge_mode;
    for (int slot = 0; slot < MAP_MAX_RADIOS; ++slot) {
        if (!radio_configured(slot)) continue;
        map_dev_band_info_t &bi = rec->band_info[slot];
        if (ask) map_get_device_bsta_info_by_band(dev, slot, &bi);
        in.bands.push_back({slot, bi.link_speed, bi.signal, mac_dash(bi.if_mac)});
    }
    in.maker = is_maker_vendor(*rec);
    in.mac = mac;
    in.self = dev && i5DmDeviceIsSelf(dev->DeviceId);
    return in;
}

// Takes the clients array over from the inputs.
json_object *build_neighbor_entry(EntryInputs &in) {
    Json entry(json_object_new_object());
    if (!entry) {
        MAP_LOG(MAP_TRACE_CORE, 1, "create nbr_entry json obj failed\n");
        return nullptr;
    }
    Json device(json_object_new_object());
    if (!device) {
        MAP_LOG(MAP_TRACE_CORE, 1, "create nbr_dev json obj failed\n");
        return nullptr;
    }
    // The array leaves the inputs here, so one EntryInputs can build only one entry; a second call
    // would find it null and fail.
    Json clients = std::move(in.clients);
    if (!clients) {
        MAP_LOG(MAP_TRACE_CORE, 1, "create clients_array json obj failed\n");
        return nullptr;
    }
    // A borrowed pointer to the object that device owns. It is used until the entry takes that
    // object over.
    json_object *d = device.get();
    add_int(d, "level", in.level);
    add_str(d, "connection_type", in.conn);
    add_int(d, "client_num", in.client_num);
    json_object_object_add(d, "wpa3_support", json_object_new_boolean(in.wpa3));
    add_str(d, "operation_mode", in.op_mode);
    add_str(d, "product_name", in.product);
    add_str(d, "device_type", in.device_type);
    add_str(d, "ip", in.ip);
    add_int(d, "bridge_mode", in.bridge_mode);
    for (const auto &b : in.bands) {
        char key[128];
        std::snprintf(key, sizeof key, "link_speed_%s", kBandSuffix[b.slot]);
        add_int(d, key, b.link_speed);
        std::snprintf(key, sizeof key, "signal_strength_%s", kBandSuffix[b.slot]);
        add_int(d, key, b.signal);
        std::snprintf(key, sizeof key, "mac_%s", kBandSuffix[b.slot]);
        add_str(d, key, b.mac);
    }
    add_str(d, "vendor", in.maker ? "VOLTRANE" : "other");

    // json-c prints members in the order they were added, so moving these calls changes the text
    // of the file.
    json_object_object_add(entry.get(), "StationGrid", clients.release());
    add_str(d, "mac", in.mac);
    json_object_object_add(entry.get(), "device", device.release());
    add_str(entry.get(), "mac", in.mac);
    add_str(entry.get(), "is_self", in.self ? "yes" : "no");
    return entry.release();
}

json_object *map_add_neighbor_entry(json_object *array, device_vndr_data *rec) {
    if (!array || !rec) {
        MAP_LOG(MAP_TRACE_CORE, 1, "param err\n");
        return nullptr;
    }
    EntryInputs in = gather_entry(rec);
    in.clients = clients_array(rec->host_dev);
    Json entry(build_neighbor_entry(in));
    if (!entry || json_object_array_add(array, entry.get()) != 0) return nullptr;
    return entry.release();
}

// The text of each device's entry in the whole-list rebuild, by AL MAC, with the values
// it was made from: a join or a departure re-serialises only what changed.
struct Piece {
    std::string key;
    const i5_dm_device_t *dev = nullptr;
    std::string clients;  // clients_form
    std::string text;
};
std::map<std::string, Piece> g_pieces;
// The devices listed in the last rebuild, in order, and the host's list generation then:
// while the generation stays, no device's clients can have changed.
std::vector<std::string> g_order;
std::optional<uint64_t> g_pieces_gen;

std::optional<uint64_t> host_lists_generation() {
    if (!i5LlGeneration) return std::nullopt;
    return i5LlGeneration();
}

// The client list as this module last wrote it, and the file it wrote (inode, size and
// modification time): a file someone else replaced or touched is written again.
struct Written {
    std::string text;
    struct stat st {};
    bool valid = false;
    // Must be called after the write. If stat fails, valid is false and the next rebuild writes
    // the file again.
    void note(const std::string &path) { valid = ::stat(path.c_str(), &st) == 0; }
    bool same_file(const std::string &path) const {
        // A file that is missing or cannot be examined counts as changed.
        struct stat now {};
        return valid && ::stat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_size == st.st_size &&
               now.st_mtim.tv_sec == st.st_mtim.tv_sec && now.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
    }
};
Written g_written;

// Index of the entry listing the device, or -1.
int map_client_list_find_by_mac(json_object *array, const i5_dm_device_t *dev) {
    if (!array || !dev) return -1;
    size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        json_object *mac = nullptr;
        // An entry without "mac" is passed over, and so is one whose text does not parse as a MAC.
        // The comparison is made on the six bytes, so the way the text is written does not matter.
        if (!json_object_object_get_ex(json_object_array_get_idx(array, i), "mac", &mac)) continue;
        uint8_t num[6];
        if (mac_str_to_num(json_object_get_string(mac), num) == 0 && mac_eq(num, dev->DeviceId))
            return static_cast<int>(i);
    }
    return -1;
}

json_object *map_available_list_find(json_object *array, const i5_dm_device_t *dev) {
    // Entries of this list have the MAC as their only key, unlike those of the client list, so
    // looking for the device means asking whether that key exists.
    const std::string key = mac_dash(dev->DeviceId);
    size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        json_object *item = json_object_array_get_idx(array, i);
        if (json_object_object_get_ex(item, key.c_str(), nullptr)) return item;
    }
    return nullptr;
}

json_object *map_add_available_entry(json_object *array, const i5_dm_device_t *dev) {
    // The record is used without a test, so the caller must make sure the device has one, as
    // update_available_impl does.
    const device_vndr_data *rec = dev->device_vndr_data;
    Json entry(json_object_new_object());
    if (!entry) {
        MAP_LOG(MAP_TRACE_CORE, 1, "create nbr_entry json obj failed\n");
        return nullptr;
    }
    Json info(json_object_new_object());
    if (!info) {
        MAP_LOG(MAP_TRACE_CORE, 1, "create nbr_dev json obj failed\n");
        return nullptr;
    }
    json_object *o = info.get();
    add_str(o, "ip", ip_text(rec->ip));
    add_str(o, "mode", op_mode_text(rec->op_mode));
    add_str(o, "device_type", device_type_text(*rec));
    add_str(o, "ssid_24g", "");
    add_str(o, "password_24g", "");
    add_str(o, "ssid_5g", "");
    add_str(o, "password_5g", "");
    add_str(o, "easymesh_role", "agent");
    add_int(o, "bridge_mode", rec->bridge_mode);
    add_int(o, "wpa3_support", rec->wpa3_support);
    int64_t sum = 0;
    int64_t slots = 0;
    for (int slot = 0; slot < MAP_MAX_RADIOS; ++slot) {
        if (!radio_configured(slot)) continue;
        // Averages the stored signal over the configured slots: 100 and 60 give 80. A configured
        // slot whose signal is 0 still counts, so 100, 60 and 0 give 53.
        sum += rec->band_info[slot].signal;
        ++slots;
    }
    // With no slot configured the result is 0, and the division is avoided.
    add_int(o, "signal_strength", slots ? sum / slots : 0);
    // The MAC text is the key and the info object its value, which is the shape
    // map_available_list_find searches for.
    json_object_object_add(entry.get(), mac_dash(dev->DeviceId).c_str(), info.release());
    if (json_object_array_add(array, entry.get()) != 0) return nullptr;
    return entry.release();
}

// A root object holding an empty array under key; null (logged) on failure.
Json new_root(const char *key, json_object **array) {
    Json root(json_object_new_object());
    if (!root) {
        MAP_LOG(MAP_TRACE_CORE, 1, "create root json obj failed\n");
        return nullptr;
    }
    json_object *list = json_object_new_array();
    if (!list) {
        MAP_LOG(MAP_TRACE_CORE, 1, "create nbr_list json obj failed\n");
        return nullptr;
    }
    // The root owns the array from here on. The pointer handed out through array is valid only
    // while the root lives.
    json_object_object_add(root.get(), key, list);
    *array = list;
    return root;
}

// The library's file text, put in place whole.
int write_list(const char *file, json_object *root) {
    // The text is owned by root, which must therefore outlive the write.
    const char *text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN);
    if (!text || zq::write_file_atomic(zq::root_path(file), text, kListFileMode) != 0) {
        MAP_LOG(MAP_TRACE_CORE, 1, "write \"%s\" failed\n", zq::shown_path(file).c_str());
        return -1;
    }
    return 0;
}

// The client list as it is on disk, or null when it cannot be read or parsed. Through the
// module's one reader: a link, a FIFO or a file above the bound (thousands of entries) is
// logged and taken as no list.
Json read_list(const char *file) {
    constexpr size_t kListFileMax = 4 * 1024 * 1024;
    return Json(zq::read_json_file(file, kListFileMax, ZQ_READ_SITE(MAP_TRACE_CORE)));
}

json_object *list_array(json_object *root, const char *key) {
    json_object *array = nullptr;
    // A missing key and a value of another type are treated alike. The array returned still
    // belongs to root.
    if (!json_object_object_get_ex(root, key, &array) || !json_object_is_type(array, json_type_array))
        return nullptr;
    return array;
}

// Name of the own device's interface (or BSS) whose MAC is mac; false when none.
bool local_ifname(const i5_dm_device_t *self, const uint8_t *mac, char (&name)[I5_IFNAME_LEN + 1]) {
    const char *src = nullptr;
    // An interface with this MAC is preferred; the BSSs are tried only when there is none.
    if (const i5_dm_interface_t *ifr = i5DmInterfaceFind(self, mac))
        src = ifr->ifname;
    else if (const i5_dm_bss_t *bss = i5DmFindBSSFromDevice(self, mac))
        src = bss->ifname;
    if (!src) return false;
    // The buffer is one byte longer than the longest name copied, so the result stays terminated
    // even when the source fills its whole field.
    std::memset(name, 0, sizeof name);
    std::memcpy(name, src, strnlen(src, I5_IFNAME_LEN));
    return true;
}

int update_list_file_impl() {
    const i5_dm_device_t *self = i5DmGetSelfDevice();
    if (!self) {
        MAP_LOG(MAP_TRACE_CORE, 1, "Get self_device fail\n");
        return -1;
    }
    const std::optional<uint64_t> gen = host_lists_generation();
    const bool lists_same = gen && g_pieces_gen == gen;
    bool all_reused = true;
    const bool controller = controller_role();
    const auto &a = g_map_device_array;
    std::map<std::string, Piece> used;
    std::vector<std::string> order;
    for (uint32_t i = 0; i < a.count; ++i) {
        device_vndr_data *rec = a.records[i];
        if (!rec) continue;
        // A controller does not list itself; an agent does, as "is_self".
        if (controller && mac_eq(rec->al_mac, self->DeviceId)) continue;
        if (rec->flags & MAP_DEV_FLAG_REMOVE_RSP_RCVED) {
            MAP_LOG(MAP_TRACE_CORE, 4, "skip MAP_DEV_FLAG_REMOVE_RSP_RCVED\n");
            continue;
        }
        EntryInputs in = gather_entry(rec);
        std::string key = in.key();
        const i5_dm_device_t *dev = rec->host_dev;
        auto it = g_pieces.find(in.mac);
        const bool same_values = it != g_pieces.end() && it->second.key == key && it->second.dev == dev;
        // Unchanged lists need no look at the clients; else their form tells.
        std::string form;
        if (!(same_values && lists_same)) form = clients_form(dev);
        Piece piece;
        if (same_values && (lists_same || it->second.clients == form)) {
            piece = std::move(it->second);
        } else {
            all_reused = false;
            in.clients = clients_array(dev);
            Json entry(build_neighbor_entry(in));
            const char *t = entry ? json_object_to_json_string_ext(entry.get(), JSON_C_TO_STRING_PLAIN) : nullptr;
            if (!t) continue;
            piece = Piece{std::move(key), dev, std::move(form), t};
        }
        order.push_back(in.mac);
        used[in.mac] = std::move(piece);
    }
    g_pieces = std::move(used);
    g_pieces_gen = gen;
    const std::string path = zq::root_path(kClientListFile);
    // Every entry as before, in the same order, and the file as it was written: the text
    // would be the same, so it is not even put together.
    const bool same_list = all_reused && order == g_order;
    g_order = std::move(order);
    if (same_list && g_written.valid && g_written.same_file(path)) return 0;
    // The same text as the library prints for {key: [entries]}, put together from pieces.
    std::string text = std::string("{\"") + kClientListKey + "\":[";
    bool any = false;
    for (const auto &mac : g_order) {
        if (any) text += ',';
        text += g_pieces[mac].text;
        any = true;
    }
    text += "]}";
    // The same text as the file this function last wrote, and that file still in place
    // untouched: nothing to write.
    if (text == g_written.text && g_written.same_file(path)) return 0;
    if (zq::write_file_atomic(path, text, kListFileMode) != 0) {
        MAP_LOG(MAP_TRACE_CORE, 1, "write \"%s\" failed\n", zq::shown_path(kClientListFile).c_str());
        g_written = {};
        return -1;
    }
    g_written.text = std::move(text);
    g_written.note(path);
    return 0;
}

// Device joins and departures of one loop turn make one rebuild, at the next turn.
i5_timer_t *g_rebuild_timer = nullptr;

void rebuild_now(void *) {
    if (g_rebuild_timer) i5TimerFree(g_rebuild_timer);
    g_rebuild_timer = nullptr;
    ZQ_GUARDED_VOID(MAP_TRACE_CORE, [] { update_list_file_impl(); });
}

int add_neighbor_impl(i5_dm_device_t *dev) {
    Json root = read_list(kClientListFile);
    json_object *array = nullptr;
    if (!root) {
        MAP_LOG(MAP_TRACE_CORE, 3, "read \"%s\" failed\n", zq::shown_path(kClientListFile).c_str());
        // A file that cannot be read starts a new list. One that parses but lacks the array is an
        // error, and is left as it is.
        root = new_root(kClientListKey, &array);
        if (!root) return -1;
    } else if (!(array = list_array(root.get(), kClientListKey))) {
        MAP_LOG(MAP_TRACE_CORE, 1, "get easymesh_client_list failed\n");
        return -1;
    }
    // Found before the new entry is appended; appending at the end does not shift this index.
    int old = map_client_list_find_by_mac(array, dev);
    if (!map_add_neighbor_entry(array, dev ? dev->device_vndr_data : nullptr)) {
        MAP_LOG(MAP_TRACE_CORE, 1, "add neighbor failed\n");
        return -1;
    }
    // The old entry goes only after the new one is in. With three entries and the device at index
    // 1, the new one lands at 3 and removing 1 leaves three again.
    if (old >= 0) json_object_array_del_idx(array, static_cast<size_t>(old), 1);
    return write_list(kClientListFile, root.get());
}

int del_neighbor_impl(i5_dm_device_t *dev) {
    Json root = read_list(kClientListFile);
    if (!root) {
        MAP_LOG(MAP_TRACE_CORE, 1, "read \"%s\" failed\n", zq::shown_path(kClientListFile).c_str());
        return -1;
    }
    json_object *array = list_array(root.get(), kClientListKey);
    if (!array) {
        MAP_LOG(MAP_TRACE_CORE, 1, "get easymesh_client_list failed\n");
        return -1;
    }
    int idx = map_client_list_find_by_mac(array, dev);
    // A device that is not listed is no error: 0 is returned and the file is not rewritten.
    if (idx < 0) {
        // Stands in for the MAC in the message when dev is null.
        static const uint8_t kNone[6] = {};
        const uint8_t *m = dev ? dev->DeviceId : kNone;
        MAP_LOG(MAP_TRACE_CORE, 1, "not match dev[" MAC_FMT "]\n", m[0], m[1],
                m[2], m[3], m[4], m[5]);
        return 0;
    }
    json_object_array_del_idx(array, static_cast<size_t>(idx), 1);
    return write_list(kClientListFile, root.get());
}

int update_neighbor_impl(i5_dm_device_t *dev) {
    // Another device has just its own entry refreshed. Null or the own device goes on to rebuild
    // the list from the own device's direct neighbours.
    if (dev && !i5DmDeviceIsSelf(dev->DeviceId)) return add_neighbor_impl(dev);
    const i5_dm_device_t *self = i5DmGetSelfDevice();
    if (!self) return -1;
    json_object *array = nullptr;
    Json root = new_root(kClientListKey, &array);
    if (!root) return -1;
    for (auto *nbr = first_of<i5_dm_1905_neighbor_t>(self->neighbor1905_list); nbr; nbr = next_of(nbr)) {
        const i5_dm_device_t *nd = i5DmDeviceFind(nbr->Ieee1905Id);
        // A neighbour reached over several links is listed once. A link passed over below does not
        // count, so a later one can still bring the device in.
        if (!nd || map_client_list_find_by_mac(array, nd) >= 0) continue;
        char name[I5_IFNAME_LEN + 1];
        if (!local_ifname(self, nbr->LocalInterfaceId, name)) continue;
        const map_interface_t *itf = map_find_interface_by_name(name);
        // Devices behind a private backhaul are onboarding candidates, not mesh members.
        if (!itf || !itf->priv_bh) map_add_neighbor_entry(array, nd->device_vndr_data);
    }
    return write_list(kClientListFile, root.get());
}

int update_available_impl() {
    // Onboarding candidates are kept by the controller alone; on any other device the file is left
    // untouched.
    if (!controller_role()) {
        MAP_LOG(MAP_TRACE_CORE, 1, "self is not controller\n");
        return -1;
    }
    const i5_dm_device_t *self = i5DmGetSelfDevice();
    if (!self) return -1;
    json_object *array = nullptr;
    Json root = new_root(kAvailableListKey, &array);
    if (!root) return -1;
    for (auto *nbr = first_of<i5_dm_1905_neighbor_t>(self->neighbor1905_list); nbr; nbr = next_of(nbr)) {
        const i5_dm_device_t *nd = i5DmDeviceFind(nbr->Ieee1905Id);
        if (!nd || map_available_list_find(array, nd)) continue;
        char name[I5_IFNAME_LEN + 1];
        if (!local_ifname(self, nbr->LocalInterfaceId, name)) continue;
        const map_interface_t *itf = map_find_interface_by_name(name);
        // The reverse of the test in update_neighbor_impl: here only a configured private backhaul
        // interface lets the device in.
        if (!itf || !itf->priv_bh) continue;
        // attached may be null, so it is tested before its first byte is read.
        if (nbr->attached && (nbr->attached[0] & 1)) continue;
        // map_add_available_entry reads the record without a test, so devices without one must
        // stop here.
        if (!nd->device_vndr_data) continue;
        map_add_available_entry(array, nd);
    }
    return write_list(kAvailableListFile, root.get());
}

}  // namespace

int map_update_ieee1905_device_list_file(void) {
    // Up to date now: a rebuild still pending for this turn has nothing left to do.
    if (g_rebuild_timer) {
        i5TimerFree(g_rebuild_timer);
        g_rebuild_timer = nullptr;
    }
    return ZQ_GUARDED(MAP_TRACE_CORE, -1, update_list_file_impl);
}

void map_list_file_devices_changed(void) {
    if (g_rebuild_timer) return;
    g_rebuild_timer = i5TimerNew(0, rebuild_now, nullptr);
    // Without a timer the change is written at once.
    if (!g_rebuild_timer) map_update_ieee1905_device_list_file();
}
int map_add_neighbor_list_file(i5_dm_device_t *dev) {
    return ZQ_GUARDED(MAP_TRACE_CORE, -1, [dev] { return add_neighbor_impl(dev); });
}
int map_del_neighbor_list_file(i5_dm_device_t *dev) {
    return ZQ_GUARDED(MAP_TRACE_CORE, -1, [dev] { return del_neighbor_impl(dev); });
}
int map_update_neighbor_list_file(i5_dm_device_t *dev) {
    return ZQ_GUARDED(MAP_TRACE_CORE, -1, [dev] { return update_neighbor_impl(dev); });
}
int map_update_available_list_file(void) { return ZQ_GUARDED(MAP_TRACE_CORE, -1, update_available_impl); }

namespace {

// The module's stop: no rebuild pending, nothing kept of what was built or written before.
void list_file_stop() {
    if (g_rebuild_timer) i5TimerFree(g_rebuild_timer);
    g_rebuild_timer = nullptr;
    g_pieces.clear();
    g_order.clear();
    g_pieces_gen.reset();
    g_written = {};
    g_left_noted.clear();
}
[[maybe_unused]] const bool kStopHooked = map_module_stop_add(list_file_stop);

}  // namespace
