// A uci context on the device's own folders: the configuration in <root>/etc/config and the
// staged changes in <root>/var/state.
#pragma once

#include <uci.h>

#include <memory>

namespace zq {

struct UciContextFree {
    void operator()(uci_context *ctx) const;
};
using UciContext = std::unique_ptr<uci_context, UciContextFree>;

// Null when uci cannot be had, or only outside the device: under a refused root no device
// path resolves, and a context left on its default directories would read and commit the
// machine's own configuration.
UciContext uci_root_context();

}  // namespace zq
