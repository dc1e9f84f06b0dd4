// The data model: devices, interfaces, BSSs, clients and neighbours on host lists.
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

#include "host_internal.h"
#include "zqhost.h"

i5_dm_network_topology_t i5_dm_network_topology{};

namespace {

uint8_t g_self_mac[I5_MAC_LEN];
bool g_have_self = false;
zqhost::dm::DeviceHook g_added = nullptr;
zqhost::dm::DeviceHook g_removed = nullptr;
// Devices by AL MAC, kept with the list: lookups stay cheap in a large mesh.
std::map<zqhost::Mac, i5_dm_device_t *> g_by_mac;
uint64_t g_generation = 0;  // bumped on every device added or removed
uint64_t g_list_generation = 0;  // bumped on every list item added or removed

// The ends of the lists the list functions built, so that an append takes constant time.
// An entry holds only while the head still starts with the item it saw first.
struct Ends {
    void *first;
    i5_ll_item_t *last;
};
std::unordered_map<void *, Ends> g_ends;
uint64_t g_append_steps = 0;  // items appends walked over to find an end

zqhost::Mac key_of(const uint8_t *mac) {
    zqhost::Mac m{};
    std::memcpy(m.data(), mac, I5_MAC_LEN);
    return m;
}

void index_device(i5_dm_device_t *dev) {
    g_by_mac[key_of(dev->DeviceId)] = dev;
    ++g_generation;
    ++g_list_generation;
}

template <typename T>
T *first(const i5_ll_item_t &head) {
    return static_cast<T *>(head.ll_next);
}

template <typename T>
T *next(const T *item) {
    return static_cast<T *>(item->ll.ll_next);
}

bool mac_eq(const uint8_t *a, const uint8_t *b) { return a && b && std::memcmp(a, b, I5_MAC_LEN) == 0; }

// The item is linked while still zeroed, and callers fill it afterwards; zeroes also make its own
// lists start empty. Links point at the start of an item, so ll has to be the first member of T.
// Memory comes from calloc because the list functions release items with free.
template <typename T>
T *new_item(void *owner, i5_ll_item_t &head) {
    auto *item = static_cast<T *>(std::calloc(1, sizeof(T)));
    if (item) i5LlItemAdd(owner, &head, item);
    return item;
}

void copy_text(char *dst, size_t size, std::string_view text) {
    // Long text is cut to leave room for the terminator: with size 16, a text of 20 characters
    // keeps 15. size has to be at least 1, or size - 1 wraps.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

void free_interface(i5_dm_interface_t *ifr) {
    // The heads of the client lists lie inside the BSS items, so they are emptied before those
    // items are freed.
    for (auto *bss = first<i5_dm_bss_t>(ifr->bss_list); bss; bss = next(bss)) i5DmGlistCleanup(&bss->client_list);
    i5DmGlistCleanup(&ifr->bss_list);
}

// Frees from the inside out for the same reason as free_interface. The counters in the device are
// left alone; clear_lists resets them, and drop_device frees the device anyway.
void free_device_lists(i5_dm_device_t *dev) {
    for (auto *ifr = first<i5_dm_interface_t>(dev->interface_list); ifr; ifr = next(ifr)) free_interface(ifr);
    i5DmGlistCleanup(&dev->interface_list);
    i5DmGlistCleanup(&dev->legacy_neighbor_list);
    i5DmGlistCleanup(&dev->neighbor1905_list);
    i5DmGlistCleanup(&dev->bridging_tuple_list);
}

// Order matters here: the index lookup still reads DeviceId, so the list item is freed last. The
// removal hook is not run from here but from i5DmDeviceDelete.
void drop_device(i5_dm_device_t *dev) {
    // Children lose their parent with it.
    for (auto *d = first<i5_dm_device_t>(i5_dm_network_topology.device_list); d; d = next(d))
        if (d->parent == dev) d->parent = nullptr;
    if (mac_eq(dev->DeviceId, g_self_mac) && g_have_self) {
        g_have_self = false;
        std::memset(g_self_mac, 0, sizeof g_self_mac);
    }
    free_device_lists(dev);
    auto it = g_by_mac.find(key_of(dev->DeviceId));
    // The entry goes only if it points at this very device.
    if (it != g_by_mac.end() && it->second == dev) g_by_mac.erase(it);
    ++g_generation;
    if (i5LlItemFree(&i5_dm_network_topology.device_list, dev) == 0) --i5_dm_network_topology.DevicesNumber;
}

}  // namespace

uint8_t *zqhost::internal::self_al_mac() { return g_self_mac; }

uint64_t zqhost::dm::append_steps() { return g_append_steps; }

extern "C" {

int i5LlItemAdd(void *owner, void *head, void *item) {
    if (!head || !item) return -1;
    auto *it = static_cast<i5_ll_item_t *>(item);
    auto *h = static_cast<i5_ll_item_t *>(head);
    i5_ll_item_t *p = h;
    if (h->ll_next) {
        auto e = g_ends.find(head);
        if (e != g_ends.end() && e->second.first == h->ll_next && !e->second.last->ll_next) {
            p = e->second.last;
        } else {
            while (p->ll_next) {
                p = static_cast<i5_ll_item_t *>(p->ll_next);
                ++g_append_steps;
            }
        }
    }
    it->ll_next = nullptr;
    it->ll_owner = owner;
    p->ll_next = it;
    ++g_list_generation;
    try {
        g_ends[head] = Ends{h->ll_next, it};
    } catch (...) {
        g_ends.erase(head);  // the next append walks
    }
    return 0;
}

int i5LlItemFree(void *head, void *item) {
    if (!head || !item) return -1;
    auto *p = static_cast<i5_ll_item_t *>(head);
    while (p->ll_next && p->ll_next != item) p = static_cast<i5_ll_item_t *>(p->ll_next);
    if (!p->ll_next) return -1;  // not on this list: leave it alone
    auto *h = static_cast<i5_ll_item_t *>(head);
    void *was_first = h->ll_next;
    p->ll_next = static_cast<i5_ll_item_t *>(item)->ll_next;
    std::free(item);
    ++g_list_generation;
    if (auto e = g_ends.find(head); e != g_ends.end()) {
        if (!h->ll_next || e->second.first != was_first) {
            g_ends.erase(e);
        } else {
            e->second.first = h->ll_next;
            if (e->second.last == item) e->second.last = p;
        }
    }
    return 0;
}

void i5DmGlistCleanup(void *head) {
    if (!head) return;
    g_ends.erase(head);
    auto *h = static_cast<i5_ll_item_t *>(head);
    if (h->ll_next) ++g_list_generation;
    while (h->ll_next) {
        void *item = h->ll_next;
        h->ll_next = static_cast<i5_ll_item_t *>(item)->ll_next;
        std::free(item);
    }
}

uint64_t i5LlGeneration(void) { return g_list_generation; }

i5_dm_device_t *i5DmGetSelfDevice(void) { return g_have_self ? i5DmDeviceFind(g_self_mac) : nullptr; }

i5_dm_device_t *i5DmFindController(void) {
    for (auto *d = first<i5_dm_device_t>(i5_dm_network_topology.device_list); d; d = next(d))
        if (d->flags & I5_ROLE_CONTROLLER) return d;
    return nullptr;
}

i5_dm_device_t *i5DmDeviceFind(const uint8_t *al_mac) {
    if (!al_mac) return nullptr;
    auto it = g_by_mac.find(key_of(al_mac));
    return it == g_by_mac.end() ? nullptr : it->second;
}

i5_dm_interface_t *i5DmInterfaceFind(const i5_dm_device_t *device, const uint8_t *mac) {
    if (!device || !mac) return nullptr;
    for (auto *i = first<i5_dm_interface_t>(device->interface_list); i; i = next(i))
        if (mac_eq(i->InterfaceId, mac)) return i;
    return nullptr;
}

// The name is given by length and needs no terminator, but the match is exact: "eth0" with len 4
// does not match "eth01", because ifname[4] is not the terminator. A name of I5_IFNAME_LEN
// characters skips that test, which would read one past the last index.
i5_dm_interface_t *i5DmFindInterfaceFromIfname(const i5_dm_device_t *device, const char *ifname, int len) {
    if (!device || !ifname || len <= 0) return nullptr;
    size_t n = static_cast<size_t>(len);
    if (n > I5_IFNAME_LEN) return nullptr;
    for (auto *i = first<i5_dm_interface_t>(device->interface_list); i; i = next(i))
        if (std::strncmp(i->ifname, ifname, n) == 0 && (n == I5_IFNAME_LEN || i->ifname[n] == '\0')) return i;
    return nullptr;
}

// band is a bit mask: one shared bit is enough, and 0 matches nothing.
i5_dm_interface_t *i5DmFindbStaInterfaceFromBand(const i5_dm_device_t *device, uint8_t band) {
    if (!device) return nullptr;
    for (auto *i = first<i5_dm_interface_t>(device->interface_list); i; i = next(i))
        if (i->isBsta && (i->band & band)) return i;
    return nullptr;
}

i5_dm_bss_t *i5DmFindBSSFromInterface(const i5_dm_interface_t *interface, const uint8_t *bssid) {
    if (!interface || !bssid) return nullptr;
    for (auto *b = first<i5_dm_bss_t>(interface->bss_list); b; b = next(b))
        if (mac_eq(b->BSSID, bssid)) return b;
    return nullptr;
}

i5_dm_bss_t *i5DmFindBSSFromDevice(const i5_dm_device_t *device, const uint8_t *bssid) {
    if (!device) return nullptr;
    for (auto *i = first<i5_dm_interface_t>(device->interface_list); i; i = next(i))
        if (auto *b = i5DmFindBSSFromInterface(i, bssid)) return b;
    return nullptr;
}

// Several neighbours can share a local interface; the one added first is returned.
i5_dm_1905_neighbor_t *i5Dm1905NeighborFindByLocalInterfaceId(const i5_dm_device_t *device, const uint8_t *mac) {
    if (!device || !mac) return nullptr;
    for (auto *n = first<i5_dm_1905_neighbor_t>(device->neighbor1905_list); n; n = next(n))
        if (mac_eq(n->LocalInterfaceId, mac)) return n;
    return nullptr;
}

// The flag is tested too, since g_self_mac is all zero without an own device and would match a
// zero address.
int i5DmDeviceIsSelf(const uint8_t *al_mac) { return g_have_self && mac_eq(al_mac, g_self_mac) ? 1 : 0; }

// Only the high byte decides: 0x0103 gives 1, 0x0003 gives 0.
int i5DmIsInterfaceWireless(uint16_t media_type) { return (media_type & 0xFF00) == 0x0100 ? 1 : 0; }

int i5DmDeviceDelete(const uint8_t *al_mac) {
    i5_dm_device_t *dev = i5DmDeviceFind(al_mac);
    if (!dev) return -1;
    // The hook runs before anything is freed, so it still sees the device with its lists. The
    // pointer is dead once this function returns.
    if (g_removed) g_removed(dev);
    drop_device(dev);
    return 0;
}

}  // extern "C"

namespace zqhost::dm {

// Refuses a second own device and an address already in the model. It links by hand because
// i5LlItemAdd can only append.
i5_dm_device_t *create_self(const Mac &al_mac, uint8_t role_flags) {
    if (g_have_self || i5DmDeviceFind(al_mac.data())) return nullptr;
    auto *dev = static_cast<i5_dm_device_t *>(std::calloc(1, sizeof(i5_dm_device_t)));
    if (!dev) return nullptr;
    std::memcpy(dev->DeviceId, al_mac.data(), I5_MAC_LEN);
    dev->flags = role_flags;
    // The own device heads the list.
    dev->ll.ll_next = i5_dm_network_topology.device_list.ll_next;
    dev->ll.ll_owner = &i5_dm_network_topology;
    i5_dm_network_topology.device_list.ll_next = dev;
    ++i5_dm_network_topology.DevicesNumber;
    index_device(dev);
    std::memcpy(g_self_mac, al_mac.data(), I5_MAC_LEN);
    // Set before the hook runs, so that i5DmGetSelfDevice already finds the device from inside it.
    g_have_self = true;
    i5_config.flags = role_flags;
    if (g_added) g_added(dev);
    return dev;
}

// A known address gives nullptr, not the existing device. With announce false the caller can fill
// in the device first and then call announce() itself.
i5_dm_device_t *add_device(const Mac &al_mac, uint8_t role_flags, i5_dm_device_t *parent, bool announce) {
    if (i5DmDeviceFind(al_mac.data())) return nullptr;
    auto *dev = new_item<i5_dm_device_t>(&i5_dm_network_topology, i5_dm_network_topology.device_list);
    if (!dev) return nullptr;
    ++i5_dm_network_topology.DevicesNumber;
    std::memcpy(dev->DeviceId, al_mac.data(), I5_MAC_LEN);
    index_device(dev);
    dev->flags = role_flags;
    // Kept as a plain pointer; drop_device clears it when the parent goes.
    dev->parent = parent;
    if (announce && g_added) g_added(dev);
    return dev;
}

// Nothing records that a device was announced, so each call runs the hook again.
void announce(i5_dm_device_t *dev) {
    if (dev && g_added) g_added(dev);
}

// Empties the device for refilling while it stays listed and indexed. Pointers to its old
// interfaces, BSSs, clients and neighbours are dead afterwards, and the generation does not
// change.
void clear_lists(i5_dm_device_t *dev) {
    if (!dev) return;
    free_device_lists(dev);
    dev->interfaceNumber = dev->legacyNeighborNumber = dev->neighbor1905Number = dev->bridgingTupleNumber = 0;
}

i5_dm_interface_t *add_interface(i5_dm_device_t *dev, const Mac &mac, std::string_view ifname, uint16_t media,
                                 uint8_t band) {
    if (!dev) return nullptr;
    auto *ifr = new_item<i5_dm_interface_t>(dev, dev->interface_list);
    if (!ifr) return nullptr;
    ++dev->interfaceNumber;
    std::memcpy(ifr->InterfaceId, mac.data(), I5_MAC_LEN);
    copy_text(ifr->ifname, sizeof ifr->ifname, ifname);
    ifr->MediaType = media;
    ifr->band = band;
    ifr->status = 1;
    return ifr;
}

i5_dm_bss_t *add_bss(i5_dm_interface_t *ifr, const Mac &bssid, std::string_view ssid) {
    if (!ifr) return nullptr;
    auto *bss = new_item<i5_dm_bss_t>(ifr, ifr->bss_list);
    if (!bss) return nullptr;
    ++ifr->BSSNumberOfEntries;
    std::memcpy(bss->BSSID, bssid.data(), I5_MAC_LEN);
    copy_text(bss->ssid, sizeof bss->ssid, ssid);
    // Taken as the name is now; a later change to the interface name does not reach the BSS.
    std::memcpy(bss->ifname, ifr->ifname, sizeof bss->ifname);
    return bss;
}

i5_dm_clients_t *add_client(i5_dm_bss_t *bss, const Mac &mac) {
    if (!bss) return nullptr;
    auto *c = new_item<i5_dm_clients_t>(bss, bss->client_list);
    if (!c) return nullptr;
    ++bss->ClientsNum;
    std::memcpy(c->mac, mac.data(), I5_MAC_LEN);
    return c;
}

i5_dm_legacy_neighbor_t *add_legacy_neighbor(i5_dm_device_t *dev, const Mac &local, const Mac &neighbor) {
    if (!dev) return nullptr;
    auto *n = new_item<i5_dm_legacy_neighbor_t>(dev, dev->legacy_neighbor_list);
    if (!n) return nullptr;
    ++dev->legacyNeighborNumber;
    std::memcpy(n->LocalInterfaceId, local.data(), I5_MAC_LEN);
    std::memcpy(n->NeighborInterfaceId, neighbor.data(), I5_MAC_LEN);
    return n;
}

i5_dm_1905_neighbor_t *add_1905_neighbor(i5_dm_device_t *dev, const Mac &local_if, const Mac &al_mac,
                                         const Mac &neighbor_if) {
    if (!dev) return nullptr;
    auto *n = new_item<i5_dm_1905_neighbor_t>(dev, dev->neighbor1905_list);
    if (!n) return nullptr;
    ++dev->neighbor1905Number;
    std::memcpy(n->LocalInterfaceId, local_if.data(), I5_MAC_LEN);
    std::memcpy(n->Ieee1905Id, al_mac.data(), I5_MAC_LEN);
    std::memcpy(n->NeighborInterfaceId, neighbor_if.data(), I5_MAC_LEN);
    return n;
}

// attached points into the same item, so it lives as long as the neighbour, and a copied struct
// would still point at the original. Until this call it stays null from calloc.
void set_attached(i5_dm_1905_neighbor_t *nbr, uint8_t flags) {
    if (!nbr) return;
    nbr->attached_flags = flags;
    nbr->attached = &nbr->attached_flags;
}

i5_dm_bridging_tuple_t *add_bridging_tuple(i5_dm_device_t *dev, std::string_view name, uint32_t count) {
    if (!dev) return nullptr;
    auto *t = new_item<i5_dm_bridging_tuple_t>(dev, dev->bridging_tuple_list);
    if (!t) return nullptr;
    ++dev->bridgingTupleNumber;
    copy_text(t->ifname, sizeof t->ifname, name);
    // The count is stored as given; no interface list is built to go with it.
    t->forwardingInterfaceListNumEntries = count;
    return t;
}

int remove_device(const Mac &al_mac) { return i5DmDeviceDelete(al_mac.data()); }

void clear() {
    while (auto *d = first<i5_dm_device_t>(i5_dm_network_topology.device_list)) drop_device(d);
    i5_dm_network_topology = i5_dm_network_topology_t{};
    g_by_mac.clear();
    ++g_generation;
    ++g_list_generation;
    g_have_self = false;
    std::memset(g_self_mac, 0, sizeof g_self_mac);
    i5_config.flags = 0;
}

uint64_t generation() { return g_generation; }

// Null switches a hook off. Devices already in the model are not announced to a new hook.
void set_device_hooks(DeviceHook added, DeviceHook removed) {
    g_added = added;
    g_removed = removed;
}

}  // namespace zqhost::dm
