// A libuci context on the device root's directories.
#pragma once

#include <memory>

#include <uci.h>

namespace zq {

struct UciContextFree {
    void operator()(uci_context *ctx) const { uci_free_context(ctx); }
};
using UciContext = std::unique_ptr<uci_context, UciContextFree>;

// Configuration in <root>/etc/config, changes saved in <root>/var/state, and the staged
// changes of the uci command read from <root>/tmp/.uci. Null when uci cannot be had, or
// only outside the device: under a refused root no device path resolves, and libuci's
// defaults are the machine's own /etc/config and /tmp/.uci.
UciContext uci_open();

}  // namespace zq
