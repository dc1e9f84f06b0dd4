/* The ubus object "map": what the host calls once it has started. */
#ifndef ZQMAP_MAP_UBUS_H
#define ZQMAP_MAP_UBUS_H

#include "zqmap_api.h"

ZQMAP_BEGIN_DECLS

/* Connects to the bus, publishes "map" and hands the socket to the host's loop; 0 or -1. */
ZQMAP_API int map_ubus_init(void);

ZQMAP_END_DECLS

#endif
