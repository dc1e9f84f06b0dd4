// Counted ring list and the two small helpers every unit carries. Inline, so each
// unit has its own copy and nothing here is exported.
#pragma once

#include <cstdint>
#include <cstring>

#include "zqmap/map_list.h"

inline void dlist_init(dlist_head *head) {
    head->count = 0;
    head->list.next = &head->list;
    head->list.prev = &head->list;
}

inline bool dlist_empty(const dlist_head *head) { return head->list.next == &head->list; }

inline void dlist_append(dlist_head *head, dlist_node *node) {
    dlist_node *tail = head->list.prev;
    node->next = &head->list;
    node->prev = tail;
    tail->next = node;
    head->list.prev = node;
    ++head->count;
}

// The node keeps its old links; callers walking a list may still step from it.
inline void dlist_remove(dlist_head *head, dlist_node *node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    --head->count;
}

// Links the nodes of the ring behind `ring` before `position`. The ring's sentinel is
// left as it was, so its owner must re-initialise it. An empty ring links nothing:
// linking its sentinel would put a foreign head into the target ring.
inline void dlist_splice_tail(dlist_node *ring, dlist_node *position) {
    if (ring->next == ring) return;
    dlist_node *first = ring->next;
    dlist_node *last = ring->prev;
    dlist_node *before = position->prev;
    before->next = first;
    first->prev = before;
    last->next = position;
    position->prev = last;
}

inline void dlist_move_all(dlist_head *source, dlist_head *target) {
    if (dlist_empty(source)) return;
    dlist_splice_tail(&source->list, &target->list);
    target->count += source->count;
    dlist_init(source);
}

inline const char *media_type_to_str(uint16_t code) {
    switch (code) {
    case 0x0000:
    case 0x0001: return "Eth";
    case 0x0100: return "Wi-Fi 11b";
    case 0x0101: return "Wi-Fi 11g";
    case 0x0102: return "Wi-Fi 11a";
    case 0x0103: return "Wi-Fi 11n24";
    case 0x0104: return "Wi-Fi 11n5";
    case 0x0105: return "Wi-Fi 11ac";
    case 0x0106: return "Wi-Fi 11ad";
    case 0x0107: return "Wi-Fi 11af";
    case 0x0108: return "Wi-Fi 11ax";
    case 0x0200:
    case 0x0201: return "PLC";
    case 0x0300: return "MoCA";
    default: return "Unknown";
    }
}

// Length of the text when a NUL lies within its first max + 1 bytes, else -1.
inline int bounded_strlen(const char *text, int max) {
    if (text == nullptr || max < 0) return -1;
    size_t limit = static_cast<size_t>(max) + 1;
    size_t n = strnlen(text, limit);
    return n == limit ? -1 : static_cast<int>(n);
}
