// uci writes of the setting groups: one option or one list, each value handed to the uci
// library as one argument, never through a command line (the command's stand-in keeps its
// arguments, and the library and the command stage apart).
#include <cstring>
#include <memory>
#include <string>

#include "core/guard.h"
#include "core/uci_context.h"
#include "vendorcfg/vendor_internal.h"
#include "zqmap/map_config.h"

namespace {

// Looks path up in a copy that the lookup may edit (kept in *copy as long as ptr is used).
bool lookup(uci_context *ctx, const std::string &path, std::string *copy, uci_ptr *ptr) {
    *copy = path;
    std::memset(ptr, 0, sizeof *ptr);
    return uci_lookup_ptr(ctx, ptr, copy->data(), true) == UCI_OK;
}

}  // namespace

namespace zqv {

bool uci_write(const char *path, const char *value) {
    if (!path || !value) return false;
    if (config_stor_uci(path, value) == 0) return true;
    ZQV_LOG(1, "uci refused the write of %s", path);
    return false;
}

bool uci_list_write(const char *path, const char *const *values, int count) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, false, [&]() -> bool {
        zq::UciContext ctx = zq::uci_open();
        if (!ctx || !path) return false;
        const std::string p(path), section = p.substr(0, p.rfind('.'));
        std::string copy;
        uci_ptr ptr;
        // The section must be there: a list is never written into a section made up here.
        bool ok = lookup(ctx.get(), section, &copy, &ptr) && (ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE) && ptr.s;
        if (ok) ok = lookup(ctx.get(), p, &copy, &ptr);
        if (ok && ptr.o) ok = uci_delete(ctx.get(), &ptr) == UCI_OK;
        for (int i = 0; ok && i < count; ++i) {
            // An empty text adds no entry: it would read back as nothing anyway.
            if (!values[i] || !values[i][0]) continue;
            ok = lookup(ctx.get(), p, &copy, &ptr);
            ptr.value = values[i];
            if (ok) ok = uci_add_list(ctx.get(), &ptr) == UCI_OK;
        }
        if (ok) ok = lookup(ctx.get(), section, &copy, &ptr) && uci_commit(ctx.get(), &ptr.p, false) == UCI_OK;
        if (!ok) ZQV_LOG(1, "uci refused the write of %s", path);
        return ok;
    });
}

}  // namespace zqv
