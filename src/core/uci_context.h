// A libuci context on the device root's directories.
#pragma once

#include <memory>

#include <uci.h>

void map_uci_context_free(uci_context *ctx);

namespace zq {

struct UciContextFree {
    void operator()(uci_context *ctx) const { map_uci_context_free(ctx); }
};
using UciContext = std::unique_ptr<uci_context, UciContextFree>;

// Configuration in <root>/etc/config, changes saved in <root>/var/state, the staged
// changes of the uci command read from <root>/tmp/.uci and the override packages from
// <root>/var/run/uci. Null when uci cannot be had, or only outside the device: under a
// refused root no device path resolves, and libuci's defaults are the machine's own
// /etc/config, /tmp/.uci and /var/run/uci.
UciContext uci_open();

// Prints ctx's last error to stderr as uci_perror does ("prefix: function: error"). libuci's
// own uci_perror adds a newline to a static buffer of 128 bytes at every call, never
// emptied: a long-running process would write past it.
void uci_print_error(uci_context *ctx, const char *prefix);

}  // namespace zq
