// The component layer's entries that the transport calls.
#pragma once

#include <cstdint>

// zqcomp_init builds the component table when the own device gets its context;
// zqcomp_nego_complist_free frees a peer's negotiated list (context found through the
// data model); zqcomp_recv_cb is the data handler of every context and the response
// handler of every component send.
#include "zqmap/zqcomp.h"
