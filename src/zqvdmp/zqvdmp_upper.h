// The component layer's entries that the transport calls.
#pragma once

#include <cstdint>

// Builds the component table; run when the own device gets its context.
void zqcomp_init();
// Frees the peer's negotiated component list; finds the context through the data model.
void zqcomp_nego_complist_free(uint8_t *al_mac);
// Data handler of every context and response handler of every component send.
int zqcomp_recv_cb(uint8_t *al_mac, uint8_t sub_type, uint8_t *payload, uint16_t len, int timeout,
                   int is_req, void *arg);
