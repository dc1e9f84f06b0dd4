// Counted ring list. Inline, so each unit has its own copy and nothing here is exported.
#pragma once

#include <cstdint>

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
