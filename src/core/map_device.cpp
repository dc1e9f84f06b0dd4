// Device vendor records: found by AL MAC, linked both ways with the host's device.
#include <cstdlib>
#include <cstring>

#include "core/device_array.h"
#include "core/device_hooks.h"
#include "core/map_log.h"
#include "core/util_internal.h"
#include "zqmap/map_device.h"
#include "zqmap/map_files.h"

namespace {

// Ties vendor records, held in the shared device array and looked up by AL MAC, to the host's
// device objects. map_device_init finds, takes back or allocates a record, sets the pointers in
// both directions and then runs the registered hooks. map_device_deinit runs the hooks before it
// undoes the link, and then either frees the record or resets it for a later return. Both ask for
// a rebuild of the client list file. The hop and connection queries at the end only read the data
// model.
constexpr int kMaxHops = 8;

// Registered while the module loads; constant-initialised, so registration order does not matter.
const map_device_hook *g_hooks[kMapDeviceHooks];
int g_hook_count;

void hooks_linked(i5_dm_device_t *dev) {
    for (int i = 0; i < g_hook_count; ++i)
        if (g_hooks[i]->linked) g_hooks[i]->linked(dev);
}

// Runs in reverse order of registration, so a hook is undone before the ones it was registered
// after.
void hooks_unlinking(i5_dm_device_t *dev) {
    for (int i = g_hook_count - 1; i >= 0; --i)
        if (g_hooks[i]->unlinking) g_hooks[i]->unlinking(dev);
}

// What a record keeps while its device is gone: flags and descriptive texts.
void reset_record(device_vndr_data *rec) {
    rec->host_dev = nullptr;
    rec->conn_type = 0;
    rec->ip = 0;
    rec->level = 255;
    std::memset(rec->band_info, 0, sizeof rec->band_info);
}

device_vndr_data *new_record(const uint8_t *al_mac) {
    auto *rec = static_cast<device_vndr_data *>(std::calloc(1, sizeof(device_vndr_data)));
    if (!rec) {
        MAP_LOG(MAP_TRACE_CORE, 1, "Failed to allocate memory for device_vndr_data\n");
        return nullptr;
    }
    std::memcpy(rec->al_mac, al_mac, 6);
    // The array must hold the record before a caller sees it; if it cannot, the record is freed
    // here and the caller gets null.
    if (map_device_array_add(rec) != 0) {
        MAP_LOG(MAP_TRACE_CORE, 1, "Failed to add dev item\n");
        std::free(rec);
        return nullptr;
    }
    return rec;
}

}  // namespace

bool map_device_hook_add(const map_device_hook *hook) {
    // Only the pointer is stored, so the hook object must stay valid for as long as devices come
    // and go.
    if (!hook || g_hook_count >= kMapDeviceHooks) return false;
    g_hooks[g_hook_count++] = hook;
    return true;
}

device_vndr_data *map_device_array_find(const uint8_t *al_mac) {
    if (!al_mac) return nullptr;
    const auto &a = g_map_device_array;
    for (uint32_t i = 0; i < a.count; ++i)
        if (a.records[i] && zq::mac_eq(a.records[i]->al_mac, al_mac)) return a.records[i];
    return nullptr;
}

int map_device_init(i5_dm_device_t *dev) {
    if (!dev) {
        MAP_LOG(MAP_TRACE_CORE, 1, "Err of input\n");
        return -1;
    }
    device_vndr_data *rec = map_device_array_find(dev->DeviceId);
    if (!rec) {
        device_vndr_data *held = dev->device_vndr_data;
        // The attached record is reused only if the array does not hold it and its AL MAC is this
        // device's; otherwise a fresh one is linked.
        if (held && !map_device_array_holds(held) && zq::mac_eq(held->al_mac, dev->DeviceId)) {
            // A record that outlived a restart of the module is taken back, not replaced.
            if (map_device_array_add(held) != 0) {
                MAP_LOG(MAP_TRACE_CORE, 1, "Failed to add dev item\n");
                return -1;
            }
            rec = held;
        } else {
            rec = new_record(dev->DeviceId);
            if (!rec) return -1;
        }
    }
    // Both directions are set before the hooks run, because a hook receives only the device and
    // reaches the record through it.
    dev->device_vndr_data = rec;
    rec->host_dev = dev;
    map_device_array_relinked(rec);
    hooks_linked(dev);
    map_list_file_devices_changed();
    return 0;
}

int map_device_deinit(i5_dm_device_t *dev) {
    if (!dev) {
        MAP_LOG(MAP_TRACE_CORE, 1, "Err of input\n");
        return -1;
    }
    device_vndr_data *rec = dev->device_vndr_data;
    // A device without a record was never linked or is already unlinked, so this succeeds without
    // running hooks.
    if (!rec) return 0;
    hooks_unlinking(dev);
    if (!map_device_array_holds(rec)) {
        // Nothing could find it again (the module restarted since): do not leak it.
        std::free(rec);
    } else if (rec->flags & MAP_DEV_FLAG_REMOVE_RSP_RCVED) {
        map_device_array_del(rec);
        std::free(rec);
    } else {
        // Order matters: the record is reset and the device's pointer cleared before the array is
        // told, since that call may free the record. Nothing reads rec afterwards.
        reset_record(rec);
        dev->device_vndr_data = nullptr;
        map_device_array_unlinked(rec);  // may free the record of a device that left long ago
    }
    // Clears the pointer for the two branches above that freed the record.
    dev->device_vndr_data = nullptr;
    map_list_file_devices_changed();
    return 0;
}

int map_set_device_flag(i5_dm_device_t *dev, uint32_t flag) {
    MAP_LOG(MAP_TRACE_CORE, 1, "\n");
    if (!dev) {
        MAP_LOG(MAP_TRACE_CORE, 1, "device id NULL\n");
        return -1;
    }
    if (!dev->device_vndr_data) {
        MAP_LOG(MAP_TRACE_CORE, 1, "device not init\n");
        return -1;
    }
    dev->device_vndr_data->flags |= flag;
    return 0;
}

int map_dev_info_find_and_del(const uint8_t *al_mac) {
    device_vndr_data *rec = map_device_array_find(al_mac);
    if (!rec) return -2;
    if (i5_dm_device_t *dev = rec->host_dev) {
        // The hooks go first, while the device is still linked and in the data model.
        hooks_unlinking(dev);
        // The device may already point at another record; only a pointer to the one being freed is
        // cleared.
        if (dev->device_vndr_data == rec) dev->device_vndr_data = nullptr;
    }
    map_device_array_del(rec);
    std::free(rec);
    return 0;
}

int map_comput_hop(i5_dm_device_t *dev) {
    const i5_config_t *cfg = ieee1905_get_i5_config();
    const i5_dm_device_t *target =
        (cfg && (cfg->flags & I5_ROLE_CONTROLLER)) ? i5DmGetSelfDevice() : i5DmFindController();
    if (!target) {
        MAP_LOG(MAP_TRACE_CORE, 1, "not found controller\n");
        return -1;
    }
    const i5_dm_device_t *cur = dev;
    // Walks up the parent links. The target itself gives 0, its direct child 1, and 8 is the
    // largest result. Running out of parents gives -1, and the bound also ends a loop in the
    // links.
    for (int hops = 0; hops <= kMaxHops; ++hops) {
        if (cur == target) return hops;
        if (!cur) return -1;
        cur = cur->parent;
    }
    MAP_LOG(MAP_TRACE_CORE, 1, "hop is too large\n");
    return -1;
}

int map_get_conn_type(i5_dm_device_t *dev) {
    const i5_dm_device_t *parent = dev ? dev->parent : nullptr;
    if (!parent) {
        MAP_LOG(MAP_TRACE_CORE, 1, "not found parent device\n");
        return 0;
    }
    const i5_dm_1905_neighbor_t *best = nullptr;
    for (auto *n = static_cast<const i5_dm_1905_neighbor_t *>(parent->neighbor1905_list.ll_next); n;
         n = static_cast<const i5_dm_1905_neighbor_t *>(n->ll.ll_next)) {
        // Of the parent's entries for this device, only those with a positive active_time count.
        // The largest wins, and the first one found wins a tie.
        if (!zq::mac_eq(n->Ieee1905Id, dev->DeviceId) || n->active_time <= 0) continue;
        if (!best || n->active_time > best->active_time) best = n;
    }
    if (!best) {
        MAP_LOG(MAP_TRACE_CORE, 1, "not found neighbor device\n");
        return 0;
    }
    const i5_dm_interface_t *ifr = i5DmInterfaceFind(parent, best->LocalInterfaceId);
    if (!ifr) return 0;
    // The band is tested before the media type, so 7 is returned only for an Ethernet interface
    // with none of these band bits.
    if (ifr->band & I5_BAND_2G) return 1;
    if (ifr->band & (I5_BAND_5GL | I5_BAND_5GH)) return 2;
    if (ifr->band & I5_BAND_6G) return 4;
    return (ifr->MediaType == I5_MEDIA_TYPE_ETH_100 || ifr->MediaType == I5_MEDIA_TYPE_ETH_1000) ? 7 : 0;
}
