// Client association control requests: the block list, the ACLs pushed to the platform and
// the one-shot unblock timer.
#include "wifi/block_list.h"

#include <cstdlib>
#include <cstring>

#include "core/dlist.h"
#include "core/map_log.h"
#include "map_pltfrm.h"
#include "wifi/blanket_log.h"

// Zeroed at program start, which the code below reads as no timer, no named interface, free pool
// entries and a list not yet initialised.
blanket_block_state g_blanket_block_state;

namespace {

// A node of the request's station list.
struct block_req_sta {
    dlist_node link;
    uint8_t mac[6];
};

blanket_block_state &st() { return g_blanket_block_state; }

// A zeroed head has a null next, while a walk ends on the head's own address, so an uninitialised
// head has to be caught before walking it.
bool list_ready(const dlist_head *list) { return list->list.next != nullptr; }

void ensure_list() {
    if (!list_ready(&st().list)) dlist_init(&st().list);
}

// The cast works because link is the first member of blanket_block_entry, so the node and its
// entry share an address.
blanket_block_entry *entry_of(dlist_node *n) { return reinterpret_cast<blanket_block_entry *>(n); }

// Index of the interface name, -1 when not known.
int iface_index(const char *ifname) {
    // Compares at most 15 characters, the length a slot can store, so a longer name still matches
    // its cut copy.
    for (int i = 0; i < BLANKET_BLOCK_IFNAME_NUM; ++i)
        if (st().ifnames[i][0] && strncmp(st().ifnames[i], ifname, 15) == 0) return i;
    return -1;
}

bool iface_in_use(int index) {
    const auto bit = static_cast<uint16_t>(1u << index);
    for (dlist_node *n = st().list.list.next; n != &st().list.list; n = n->next)
        if (entry_of(n)->ifaces & bit) return true;
    return false;
}

// The interface's slot, taken when new; -1 when every slot names a blocked interface.
int iface_slot(const char *ifname) {
    int i = iface_index(ifname);
    if (i >= 0) return i;
    for (i = 0; i < BLANKET_BLOCK_IFNAME_NUM; ++i) {
        // A name that no entry refers to may be overwritten; reusing a slot whose bit is still set
        // would move those stations' blocks to another interface.
        if (st().ifnames[i][0] && iface_in_use(i)) continue;
        std::snprintf(st().ifnames[i], sizeof st().ifnames[i], "%s", ifname);
        return i;
    }
    return -1;
}

void release(blanket_block_entry *e) {
    dlist_remove(&st().list, &e->link);
    // Null links are what make the entry free for blanket_block_pool_alloc; the removal comes
    // first because it still needs them.
    std::memset(e, 0, sizeof *e);
}

void free_timer() {
    if (st().timer) i5TimerFree(st().timer);
    st().timer = nullptr;
}

void on_timer(void *arg) { blanket_block_timeout(static_cast<blanket_block_state *>(arg)); }

}  // namespace

blanket_block_entry *blanket_block_list_find(dlist_head *list, const uint8_t *mac) {
    if (!list || !mac || !list_ready(list)) return nullptr;
    for (dlist_node *n = list->list.next; n != &list->list; n = n->next)
        if (std::memcmp(entry_of(n)->mac, mac, 6) == 0) return entry_of(n);
    return nullptr;
}

blanket_block_entry *blanket_block_pool_alloc(void) {
    for (auto &e : st().pool)
        if (!e.link.next && !e.link.prev) return &e;
    return nullptr;
}

int blanket_block_list_add(dlist_head *list, const uint8_t *mac, uint16_t iface_bit) {
    if (!list || !mac) return -1;
    if (blanket_block_entry *e = blanket_block_list_find(list, mac)) {
        if (e->ifaces & iface_bit) {
            MAP_LOG(kBlanketMod, 1, "block sta[" MAC_FMT "] is existed\n", MAC_ARGS(mac));
            return 0;
        }
        e->ifaces |= iface_bit;
        return 0;
    }
    blanket_block_entry *e = blanket_block_pool_alloc();
    if (!e) {
        MAP_LOG(kBlanketMod, 1, "block sta pool is full\n");
        return -1;
    }
    std::memcpy(e->mac, mac, 6);
    e->ifaces = iface_bit;
    dlist_append(list, &e->link);
    return 0;
}

int blanket_block_list_del(dlist_head *list, const uint8_t *mac, uint16_t iface_bit) {
    if (!list || !mac) return -1;
    blanket_block_entry *e = blanket_block_list_find(list, mac);
    if (!e || !(e->ifaces & iface_bit)) {
        MAP_LOG(kBlanketMod, 1, "block sta[" MAC_FMT "] is not existed\n", MAC_ARGS(mac));
        return -1;
    }
    e->ifaces = static_cast<uint16_t>(e->ifaces & ~iface_bit);
    if (!e->ifaces) release(e);
    return 0;
}

int blanket_ioctl_acl_reload(const char *ifname, const dlist_head *list) {
    if (!ifname || !list) {
        MAP_LOG(kBlanketMod, 1, "err para.\n");
        return -1;
    }
    auto *acl = static_cast<uint8_t *>(std::calloc(1, BLANKET_ACL_LEN));
    if (!acl) return -1;
    int count = 0;
    const int index = iface_index(ifname);
    if (index >= 0 && list_ready(list)) {
        const auto bit = static_cast<uint16_t>(1u << index);
        for (const dlist_node *n = list->list.next; n != &list->list && count < BLANKET_ACL_LEN / 6; n = n->next) {
            const auto *e = reinterpret_cast<const blanket_block_entry *>(n);
            if (e->ifaces & bit) std::memcpy(acl + 6 * count++, e->mac, 6);
        }
    }
    map_pltfrm_acl_reload(ifname, acl, count);
    std::free(acl);
    return 0;
}

int blanket_block_unblock_sta(const char *ifname, ieee1905_client_assoc_ctrl_req *request) {
    if (!ifname || !request) {
        MAP_LOG(kBlanketMod, 1, "err para.\n");
        return 0;
    }
    ensure_list();
    const bool block = request->assoc_control == 0;
    const int slot = block ? iface_slot(ifname) : iface_index(ifname);
    if (block && slot < 0) MAP_LOG(kBlanketMod, 1, "block ifname[%.15s] table is full\n", ifname);
    const auto bit = static_cast<uint16_t>(slot >= 0 ? 1u << slot : 0);
    dlist_head *stas = &request->sta_list;
    for (dlist_node *n = stas->list.next; n && n != &stas->list; n = n->next) {
        const uint8_t *mac = reinterpret_cast<block_req_sta *>(n)->mac;
        if (block) {
            if (bit) blanket_block_list_add(&st().list, mac, bit);
        } else {
            blanket_block_list_del(&st().list, mac, bit);
        }
    }
    blanket_ioctl_acl_reload(ifname, &st().list);
    if (block) {
        if (st().timer) free_timer();
        else std::snprintf(st().ifname, sizeof st().ifname, "%.15s", ifname);
        st().timer = i5TimerNew(request->validity_period * 1000, on_timer, &st());
    } else if (st().timer && dlist_empty(&st().list)) {
        free_timer();
    }
    return 0;
}

void blanket_block_timeout(blanket_block_state *state) {
    if (!state) return;
    free_timer();
    uint16_t named = 0;
    while (!dlist_empty(&st().list)) {
        blanket_block_entry *e = entry_of(st().list.list.next);
        // The sets are gathered before release clears them: entries with 0x1 and 0x5 give 0x5, so
        // ifnames[0] and ifnames[2] are reloaded below, with the list already empty.
        named = static_cast<uint16_t>(named | e->ifaces);
        release(e);
    }
    for (int i = 0; i < BLANKET_BLOCK_IFNAME_NUM; ++i)
        if (named & (1u << i)) blanket_ioctl_acl_reload(st().ifnames[i], &st().list);
}

void blanket_block_reset(void) {
    // Comes before the memset, which would lose the timer's pointer.
    free_timer();
    std::memset(&g_blanket_block_state, 0, sizeof g_blanket_block_state);
    dlist_init(&g_blanket_block_state.list);
}
