// uci access for the configuration and the Wi-Fi layer. Values are never logged.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <string>
#include <string_view>

#include "core/guard.h"
#include "core/map_log.h"
#include "core/uci_context.h"
#include "zqmap/map_config.h"

namespace {

// A uci text as the module reads it: at most this many characters.
constexpr size_t kUciValueMax = 64;

using zq::UciContext;

UciContext map_uci_context_new() { return zq::uci_open(); }

// Terminates out whenever size is nonzero and cuts what does not fit: with size 4, "abcdef"
// becomes "abc". Size 0 has to return early, because size - 1 would wrap to a huge count.
void copy_cut(char *out, size_t size, std::string_view text) {
    if (size == 0) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// A lookup edits its argument: the path goes through a private copy of at most 64
// characters, which the uci_ptr then points into.
struct Lookup {
    // Fill a Lookup in place and do not copy or move it afterwards: the pointers in ptr would
    // still refer to the characters of the old string.
    std::string copy;
    uci_ptr ptr{};
};

// -code on a uci error, else 0 (ptr tells what was found).
int lookup(uci_context *ctx, const char *path, Lookup &l) {
    // strnlen stops at 64, so a longer path is cut and the cut text is what gets looked up.
    l.copy.assign(path, strnlen(path, kUciValueMax));
    std::memset(&l.ptr, 0, sizeof(l.ptr));
    // uci splits the path by writing into it, so it needs the writable data(). The final true also
    // admits the extended section syntax, such as @wifi-iface[0].
    int rc = uci_lookup_ptr(ctx, &l.ptr, l.copy.data(), true);
    if (rc != UCI_OK) {
        zq::uci_print_error(ctx, "lookup ptr");
        // uci error codes are positive, so the negated code stays below 0 and leaves 1 free for
        // lookup_option to report a missing option.
        return -rc;
    }
    const uci_ptr &p = l.ptr;
    MAP_LOG(MAP_TRACE_CORE, 4, "type: %s, package: %s, section: %s, option: %s\n", p.s && p.s->type ? p.s->type : "",
            p.package ? p.package : "", p.section ? p.section : "", p.option ? p.option : "");
    return 0;
}

// An option's text, list items joined by a space, at most 64 characters.
std::string option_text(const uci_option *o) {
    std::string text;
    if (o->type == UCI_TYPE_STRING) {
        text = o->v.string ? o->v.string : "";
    } else {
        uci_element *e;
        uci_foreach_element(&o->v.list, e) {
            if (!text.empty()) text += ' ';
            text += e->name;
        }
    }
    // The cut comes after joining, so the separating spaces count towards the limit and it may
    // fall inside a list item.
    if (text.size() > kUciValueMax) text.resize(kUciValueMax);
    return text;
}

// Looks up an option; its text in value. -code on a uci error, 1 when the option does
// not exist, 0 when found.
int lookup_option(uci_context *ctx, const char *path, std::string &value) {
    Lookup l;
    if (int rc = lookup(ctx, path, l)) return rc;
    // uci can report success when only part of the path exists, which shows as a missing COMPLETE
    // flag. A path that names just a section is complete but has no option, so o is tested as
    // well.
    if (!(l.ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE) || !l.ptr.o) return 1;
    value = option_text(l.ptr.o);
    return 0;
}

// Whether the package as committed holds value at path, read back from the files: the
// commit appends the change to the package's save file under var/state, and one whose last
// line lacks its newline takes the change into that line, so that the commit stores
// another value (the last option's glued to the change) and reports success.
bool committed(uci_context *ctx, const char *path, uci_package *pkg, const char *value) {
    if (pkg) uci_unload(ctx, pkg);
    Lookup l;
    if (lookup(ctx, path, l) != 0 || !(l.ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE)) return false;
    if (l.ptr.option) return l.ptr.o && l.ptr.o->type == UCI_TYPE_STRING && std::strcmp(l.ptr.o->v.string, value) == 0;
    return l.ptr.s && std::strcmp(l.ptr.s->type, value) == 0;
}

// The value of path (at most 64 characters) into text; false when it cannot be read.
bool read_value(const char *path, std::string &text) {
    // The context lives only for this call, so text has to be a copy of the value and not a
    // pointer into uci's data.
    UciContext ctx = map_uci_context_new();
    if (!ctx) return false;
    return lookup_option(ctx.get(), path, text) == 0;
}

}  // namespace

int config_load_uci(const char *path, char *out, int size) {
    return ZQ_GUARDED(MAP_TRACE_CORE, -1, [&]() -> int {
        if (!path || !out || size <= 0) {
            MAP_LOG(MAP_TRACE_CORE, 1, "invalid input ...\n");
            return -1;
        }
        std::string text;
        if (!read_value(path, text)) return -1;
        copy_cut(out, static_cast<size_t>(size), text);
        return 0;
    });
}

int config_stor_uci(const char *path, const char *value) {
    return ZQ_GUARDED(MAP_TRACE_CORE, -1, [&]() -> int {
        if (!path || !value) {
            MAP_LOG(MAP_TRACE_CORE, 1, "path or instr is null\n");
            return -1;
        }
        UciContext ctx = map_uci_context_new();
        if (!ctx) return -1;
        Lookup l;
        if (int rc = lookup(ctx.get(), path, l)) return rc;
        // A failure is the negated uci code, so callers can test for < 0.
        l.ptr.value = value;
        int rc = uci_set(ctx.get(), &l.ptr);
        if (rc != UCI_OK) {
            zq::uci_print_error(ctx.get(), "set");
            return -rc;
        }
        rc = uci_commit(ctx.get(), &l.ptr.p, false);
        if (rc != UCI_OK) {
            zq::uci_print_error(ctx.get(), "commit");
            return -rc;
        }
        if (!committed(ctx.get(), path, l.ptr.p, value)) {
            // Reported as libuci reports a commit that fails on a file it cannot parse.
            ctx->err = UCI_ERR_PARSE;
            ctx->func = "uci_commit";
            zq::uci_print_error(ctx.get(), "commit");
            return -UCI_ERR_PARSE;
        }
        return 0;
    });
}

int uci_get_block(uci_block_row_t *rows, int count) {
    return ZQ_GUARDED(MAP_TRACE_CORE, -1, [&]() -> int {
        if (!rows || count < 0) {
            MAP_LOG(MAP_TRACE_CORE, 1, "invalid input ...\n");
            return -1;
        }
        UciContext ctx = map_uci_context_new();
        if (!ctx) return -1;
        for (int i = 0; i < count; ++i) {
            if (!rows[i].path) continue;
            MAP_LOG(MAP_TRACE_CORE, 3, "uci lookup '%s'\n", rows[i].path);
            std::string text;
            if (lookup_option(ctx.get(), rows[i].path, text) != 0) continue;
            copy_cut(rows[i].value, sizeof(rows[i].value), text);
        }
        return 0;
    });
}

int uci_set_block(uci_block_row_t *rows, int count) {
    return ZQ_GUARDED(MAP_TRACE_CORE, -1, [&]() -> int {
        if (!rows || count < 0) {
            MAP_LOG(MAP_TRACE_CORE, 1, "invalid input ...\n");
            return -1;
        }
        UciContext ctx = map_uci_context_new();
        if (!ctx) return -1;
        int result = 0;
        std::vector<uci_package *> packages;  // in the order of their first row
        for (int i = 0; i < count; ++i) {
            if (!rows[i].path) continue;
            MAP_LOG(MAP_TRACE_CORE, 3, "uci lookup '%s'\n", rows[i].path);
            char value[sizeof(rows[i].value)];
            copy_cut(value, sizeof(value), std::string_view(rows[i].value, strnlen(rows[i].value, sizeof(rows[i].value))));
            Lookup l;
            if (lookup(ctx.get(), rows[i].path, l) != 0) {
                result = -1;
                continue;
            }
            l.ptr.value = value;
            if (uci_set(ctx.get(), &l.ptr) != UCI_OK) {
                zq::uci_print_error(ctx.get(), "set");
                result = -1;
                continue;
            }
            if (std::find(packages.begin(), packages.end(), l.ptr.p) == packages.end()) packages.push_back(l.ptr.p);
        }
        for (uci_package *pkg : packages) {
            if (uci_commit(ctx.get(), &pkg, false) != UCI_OK) {
                zq::uci_print_error(ctx.get(), "commit");
                result = -1;
            }
        }
        return result;
    });
}

int uci_get_int(const char *path, int *out, int def) {
    return ZQ_GUARDED(MAP_TRACE_CORE, -1, [&]() -> int {
        if (!path || !out) {
            MAP_LOG(MAP_TRACE_CORE, 1, "invalid input params!\n");
            if (out) *out = def;
            return -1;
        }
        std::string text;
        if (read_value(path, text)) {
            errno = 0;
            char *end = nullptr;
            long v = std::strtol(text.c_str(), &end, 10);
            if (end != text.c_str() && errno == 0 && v >= INT_MIN && v <= INT_MAX) {
                *out = static_cast<int>(v);
                return 0;
            }
        }
        *out = def;
        return -1;
    });
}

int uci_get_string(const char *path, char *buffer, int size, const char *def) {
    return ZQ_GUARDED(MAP_TRACE_CORE, -1, [&]() -> int {
        if (!path || !buffer) {
            MAP_LOG(MAP_TRACE_CORE, 1, "invalid input params!\n");
            if (buffer && size > 0) copy_cut(buffer, static_cast<size_t>(size), def ? def : "");
            return -1;
        }
        if (size <= 0) return -1;
        std::string text;
        if (read_value(path, text)) {
            copy_cut(buffer, static_cast<size_t>(size), text);
            return 0;
        }
        copy_cut(buffer, static_cast<size_t>(size), def ? def : "");
        return -1;
    });
}
