// The C interface over the store; no exception crosses it.
#include "zquci.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "uci_store.h"

struct zquci_context {
    zquci::Store store;
};

namespace {

// Cuts text that does not fit and always ends it with a zero byte: with N = 4, "wan6" becomes
// "wan". Lookups report the full length separately so that a cut value can be noticed.
template <size_t N>
void copy_text(char (&dst)[N], std::string_view src) {
    size_t n = src.size() < N - 1 ? src.size() : N - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Runs f and turns an exception into an error code, since C callers cannot handle one. The code is
// also recorded in the context when there is one.
template <typename F>
int guarded(zquci_context *ctx, F &&f) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        // Passes no reason text, so recording the failure needs no further memory.
        return ctx ? ctx->store.fail(ZQUCI_ERR_MEM) : ZQUCI_ERR_MEM;
    } catch (...) {
        return ctx ? ctx->store.fail(ZQUCI_ERR_UNKNOWN) : ZQUCI_ERR_UNKNOWN;
    }
}

// Shared front of the editing calls: checks the arguments, parses the path and hands the store to
// op. need_value is false for deletion, which has no value.
template <typename Op>
int path_op(zquci_context *ctx, const char *path, const char *value, bool need_value, Op op) {
    if (!ctx) return ZQUCI_ERR_INVAL;
    return guarded(ctx, [&]() -> int {
        if (!path || (need_value && !value)) return ctx->store.fail(ZQUCI_ERR_INVAL);
        zquci::Path p;
        // parse_path() knows no store, so its code is recorded here for zquci_last_error().
        if (int rc = zquci::parse_path(path, p)) return ctx->store.fail(rc);
        // A string_view must not be built from a null pointer, so a missing value becomes an empty
        // one.
        return op(ctx->store, p, std::string_view(value ? value : ""));
    });
}

}  // namespace

extern "C" {

zquci_context *zquci_alloc_context(void) { return new (std::nothrow) zquci_context; }

void zquci_free_context(zquci_context *ctx) { delete ctx; }

int zquci_set_confdir(zquci_context *ctx, const char *dir) {
    // An empty directory is refused because joining it with "/" and a package name would point at
    // the filesystem root. This return leaves the recorded error as it was.
    if (!ctx || !dir || !*dir) return ZQUCI_ERR_INVAL;
    return guarded(ctx, [&]() -> int {
        ctx->store.confdir = dir;
        return ZQUCI_OK;
    });
}

int zquci_set_savedir(zquci_context *ctx, const char *dir) {
    if (!ctx || !dir || !*dir) return ZQUCI_ERR_INVAL;
    return guarded(ctx, [&]() -> int {
        ctx->store.savedir = dir;
        return ZQUCI_OK;
    });
}

// A section or option that does not exist is no error: the call returns ZQUCI_OK with found at 0.
// A package that cannot be loaded does return an error.
int zquci_lookup(zquci_context *ctx, zquci_ptr *ptr, const char *path) {
    if (!ctx || !ptr) return ZQUCI_ERR_INVAL;
    // Cleared first, so each early return below leaves found at 0 and the texts empty.
    std::memset(ptr, 0, sizeof *ptr);
    return guarded(ctx, [&]() -> int {
        if (!path) return ctx->store.fail(ZQUCI_ERR_INVAL);
        zquci::Path p;
        if (int rc = zquci::parse_path(path, p)) return ctx->store.fail(rc);
        // The names are filled in as the caller wrote them, so they are there even when the lookup
        // finds nothing.
        copy_text(ptr->package, p.package);
        copy_text(ptr->section, p.section);
        copy_text(ptr->option, p.option);
        zquci::Package pkg;
        if (int rc = ctx->store.load(p.package, pkg)) return rc;
        if (p.depth == 1) {
            ptr->found = 1;
            return ZQUCI_OK;
        }
        const zquci::Section *s = ctx->store.resolve(pkg, p);
        if (!s) return ZQUCI_OK;
        // Replaces a form such as @type[0] with the section's real name.
        copy_text(ptr->section, s->name);
        copy_text(ptr->section_type, s->type);
        if (p.depth == 2) {
            ptr->found = 1;
            // The value of a section path is the section's type.
            copy_text(ptr->value, s->type);
            ptr->value_len = s->type.size();
            return ZQUCI_OK;
        }
        const zquci::Option *o = s->find(p.option);
        if (!o) return ZQUCI_OK;
        std::string joined;
        // List items are joined with a space, so items a and b give "a b" and a value_len of 3.
        for (const auto &v : o->values) joined += (joined.empty() ? "" : " ") + v;
        ptr->found = 1;
        ptr->is_list = o->is_list;
        copy_text(ptr->value, joined);
        // This is the length before copy_text() cuts anything, so it can exceed what ptr->value
        // holds.
        ptr->value_len = joined.size();
        return ZQUCI_OK;
    });
}

int zquci_set(zquci_context *ctx, const char *path, const char *value) {
    return path_op(ctx, path, value, true,
                   [](zquci::Store &s, const zquci::Path &p, std::string_view v) { return s.set(p, v); });
}

int zquci_delete(zquci_context *ctx, const char *path) {
    return path_op(ctx, path, nullptr, false,
                   [](zquci::Store &s, const zquci::Path &p, std::string_view) { return s.remove(p); });
}

int zquci_add_list(zquci_context *ctx, const char *path, const char *value) {
    return path_op(ctx, path, value, true, [](zquci::Store &s, const zquci::Path &p,
                                              std::string_view v) { return s.add_list(p, v); });
}

int zquci_commit(zquci_context *ctx, const char *package) {
    if (!ctx) return ZQUCI_ERR_INVAL;
    return guarded(ctx, [&]() -> int {
        // A null package commits everything that has staged changes.
        return package ? ctx->store.commit(package) : ctx->store.commit_all();
    });
}

// The texts are string literals, so the caller must not free them.
const char *zquci_strerror(int code) {
    switch (code) {
    case ZQUCI_OK: return "Success";
    case ZQUCI_ERR_MEM: return "Out of memory";
    case ZQUCI_ERR_INVAL: return "Invalid argument";
    case ZQUCI_ERR_NOTFOUND: return "Entry not found";
    case ZQUCI_ERR_IO: return "I/O error";
    case ZQUCI_ERR_PARSE: return "Parse error";
    case ZQUCI_ERR_DUPLICATE: return "Duplicate entry";
    default: return "Unknown error";
    }
}

int zquci_last_error(const zquci_context *ctx) { return ctx ? ctx->store.error : ZQUCI_ERR_INVAL; }

void zquci_perror(const zquci_context *ctx, const char *prefix) {
    int code = zquci_last_error(ctx);
    // The detail brings its own leading space when it is set, so the formats below put none before
    // it.
    const char *detail = ctx ? ctx->store.detail.c_str() : "";
    if (prefix && *prefix)
        std::fprintf(stderr, "uci: %s: %s%s\n", prefix, zquci_strerror(code), detail);
    else
        std::fprintf(stderr, "uci: %s%s\n", zquci_strerror(code), detail);
}

}  // extern "C"
