// Empty stand-ins of the component layer's entries that the transport calls, until the
// component layer itself is in.
#include "zqvdmp/zqvdmp_upper.h"

void zqcomp_init() {}

void zqcomp_nego_complist_free(uint8_t *) {}

int zqcomp_recv_cb(uint8_t *, uint8_t, uint8_t *, uint16_t, int, int, void *) { return 1; }
