// The host's side of the station events: the driver socket, associations in the data
// model, the block, channel preference and channel report requests.
#pragma once

// Opens the module's driver socket (map_netlink_init), hands the stand-in's event parser
// the module's station entries, and reports the description's associated stations.
void bench_wifi_attach(void *lib);
// Closes the driver socket; after the loop.
void bench_wifi_stop();
