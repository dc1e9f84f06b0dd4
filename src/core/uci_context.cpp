#include "core/uci_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/map_log.h"
#include "core/sysroot.h"

void map_uci_context_free(uci_context *ctx) {
    if (!ctx) return;
#ifdef UCI_CONF2DIR
    // libuci frees a confdir and a savedir it was given, not a conf2dir: set none, which
    // frees the given one.
    uci_set_conf2dir(ctx, nullptr);
#endif
    uci_free_context(ctx);
}

namespace zq {
namespace {

// libuci's built-in directory of staged changes, which every new context reads.
constexpr const char *kStagedDir = "/tmp/.uci";
// libuci's built-in directory of override packages (UCI_CONF2DIR): a package file there is
// read and committed in place of the one in the configuration directory.
constexpr const char *kOverrideDir = "/var/run/uci";

// The context keeps the built-in directory in its list of change directories; it is
// renamed to its place in the root (the same text under the root "/").
bool rehome_staged_dir(uci_context *ctx, const std::string &dir) {
    uci_element *e;
    uci_foreach_element(&ctx->delta_path, e) {
        if (!e->name || std::strcmp(e->name, kStagedDir) != 0) continue;
        char *name = strdup(dir.c_str());
        if (!name) return false;
        std::free(e->name);
        e->name = name;
        return true;
    }
    return true;
}

// The override directory in the root (the same text under the root "/"). A libuci
// without one (older than UCI_CONF2DIR) reads none at all.
bool set_override_dir(uci_context *ctx, const std::string &dir) {
#ifdef UCI_CONF2DIR
    return uci_set_conf2dir(ctx, dir.c_str()) == UCI_OK;
#else
    (void)ctx, (void)dir;
    return true;
#endif
}

}  // namespace

UciContext uci_open() {
    if (sys_root_refused()) {
        MAP_LOG(MAP_TRACE_CORE, 1, "uci refused: the system root was refused.\n");
        return nullptr;
    }
    UciContext ctx(uci_alloc_context());
    if (!ctx) {
        MAP_LOG(MAP_TRACE_CORE, 1, "uci_alloc_context failed...\n");
        return ctx;
    }
    const std::string confdir = root_path("/etc/config");
    const std::string savedir = root_path("/var/state");
    const std::string staged = root_path(kStagedDir);
    const std::string overrides = root_path(kOverrideDir);
    if (confdir.empty() || savedir.empty() || staged.empty() || overrides.empty() ||
        !rehome_staged_dir(ctx.get(), staged) || !set_override_dir(ctx.get(), overrides) ||
        uci_set_confdir(ctx.get(), confdir.c_str()) != UCI_OK ||
        uci_set_savedir(ctx.get(), savedir.c_str()) != UCI_OK) {
        MAP_LOG(MAP_TRACE_CORE, 1, "uci directories could not be set.\n");
        return nullptr;
    }
    return ctx;
}

void uci_print_error(uci_context *ctx, const char *prefix) {
    char *text = nullptr;
    uci_get_errorstr(ctx, &text, prefix);
    if (text) std::fprintf(stderr, "%s\n", text);
    std::free(text);
}

}  // namespace zq
