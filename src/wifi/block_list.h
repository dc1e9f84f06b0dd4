// The station block list: one pool entry per station, with the set of interfaces it is
// blocked on; each interface's ACL holds the stations whose set names it.
#pragma once

#include <cstdint>

#include "i5_host.h"
#include "zqmap/blanket_block.h"
#include "zqmap/map_list.h"

// Interfaces the block list can name at once (one bit each in an entry's set).
#define BLANKET_BLOCK_IFNAME_NUM 16

typedef struct blanket_block_entry {
    dlist_node link;   // both links null: the entry is free
    uint8_t mac[6];
    uint16_t ifaces;   // bit i: blocked on the state's ifnames[i]
} blanket_block_entry;

typedef struct blanket_block_state {
    char ifname[16];   // interface of the period's first block
    dlist_head list;
    blanket_block_entry pool[BLANKET_BLOCK_POOL_NUM];
    i5_timer_t *timer;
    char ifnames[BLANKET_BLOCK_IFNAME_NUM][16];  // "" marks a free slot
} blanket_block_state;

extern blanket_block_state g_blanket_block_state;

blanket_block_entry *blanket_block_list_find(dlist_head *list, const uint8_t *mac);
blanket_block_entry *blanket_block_pool_alloc(void);
// 0 when the station is (already or now) blocked on the interface bit; -1 otherwise.
int blanket_block_list_add(dlist_head *list, const uint8_t *mac, uint16_t iface_bit);
// 0 when the interface bit was taken from the station's set; -1 otherwise.
int blanket_block_list_del(dlist_head *list, const uint8_t *mac, uint16_t iface_bit);
// Pushes the ACL of the stations blocked on ifname.
int blanket_ioctl_acl_reload(const char *ifname, const dlist_head *list);
void blanket_block_timeout(blanket_block_state *state);
// Frees a pending timer and every entry: the state of a fresh start. No ACL is pushed.
void blanket_block_reset(void);
