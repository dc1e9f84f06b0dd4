// uci writes of the setting groups: one option or one list, each value handed to the uci
// library as one argument, never through a command line (the command's stand-in keeps its
// arguments, and the library and the command stage apart).
#include <cstring>
#include <memory>
#include <string>

#include "core/sysroot.h"
#include "vendor/vendor_internal.h"
#include "zqmap/map_config.h"
#include "zquci.h"

namespace {

struct CtxFree {
    void operator()(zquci_context *c) const { zquci_free_context(c); }
};

std::string package_of(const char *path) {
    const char *dot = std::strchr(path, '.');
    return dot ? std::string(path, static_cast<size_t>(dot - path)) : std::string(path);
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
    try {
        std::unique_ptr<zquci_context, CtxFree> ctx(zquci_alloc_context());
        if (!ctx || !path) return false;
        zquci_set_confdir(ctx.get(), zq::root_path("/etc/config").c_str());
        zquci_set_savedir(ctx.get(), zq::root_path("/var/state").c_str());
        auto ptr = std::make_unique<zquci_ptr>();
        std::string p(path), section = p.substr(0, p.rfind('.'));
        // The section must be there: a list is never written into a section made up here.
        bool ok = zquci_lookup(ctx.get(), ptr.get(), section.c_str()) == ZQUCI_OK && ptr->found;
        if (ok) ok = zquci_lookup(ctx.get(), ptr.get(), p.c_str()) == ZQUCI_OK;
        if (ok && ptr->found) ok = zquci_delete(ctx.get(), p.c_str()) == ZQUCI_OK;
        for (int i = 0; ok && i < count; ++i)
            // An empty text adds no entry: it would read back as nothing anyway.
            if (values[i] && values[i][0]) ok = zquci_add_list(ctx.get(), p.c_str(), values[i]) == ZQUCI_OK;
        if (ok) ok = zquci_commit(ctx.get(), package_of(path).c_str()) == ZQUCI_OK;
        if (!ok) ZQV_LOG(1, "uci refused the write of %s", path);
        return ok;
    } catch (...) {
        return false;
    }
}

}  // namespace zqv
