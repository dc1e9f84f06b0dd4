/* The counted list shared with the host in steering records. */
#ifndef ZQMAP_MAP_LIST_H
#define ZQMAP_MAP_LIST_H

#include <stdint.h>

typedef struct dlist_node {
    struct dlist_node *next;
    struct dlist_node *prev;
} dlist_node;

/* {count, next, prev}: the {next, prev} pair is the ring's sentinel. */
typedef struct dlist_head {
    uint32_t count;
    dlist_node list;
} dlist_head;

#endif
