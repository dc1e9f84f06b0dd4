// uci access for the configuration and the Wi-Fi layer. Values are never logged.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/map_log.h"
#include "core/sysroot.h"
#include "zqmap/map_config.h"
#include "zquci.h"

namespace {

// A uci text as the module reads it: at most this many characters.
constexpr size_t kUciValueMax = 64;

void map_uci_context_free(zquci_context *ctx) { zquci_free_context(ctx); }

struct UciContextFree {
    void operator()(zquci_context *ctx) const { map_uci_context_free(ctx); }
};
using UciContext = std::unique_ptr<zquci_context, UciContextFree>;

UciContext map_uci_context_new() {
    UciContext ctx(zquci_alloc_context());
    if (!ctx) {
        MAP_LOG(MAP_TRACE_CORE, 1, "uci_alloc_context failed...\n");
        return ctx;
    }
    zquci_set_confdir(ctx.get(), zq::root_path("/etc/config").c_str());
    zquci_set_savedir(ctx.get(), zq::root_path("/var/state").c_str());
    return ctx;
}

void copy_cut(char *out, size_t size, std::string_view text) {
    if (size == 0) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The path goes through a private copy of at most 64 characters, as a uci lookup
// edits its argument.
std::string bounded_path(const char *path) {
    return std::string(path, strnlen(path, kUciValueMax));
}

// Looks up an option; its text (at most 64 characters) in value. -code on a uci error,
// 1 when the option does not exist, 0 when found.
int lookup_option(zquci_context *ctx, const char *path, zquci_ptr &ptr) {
    std::string copy = bounded_path(path);
    std::memset(&ptr, 0, sizeof(ptr));
    int rc = zquci_lookup(ctx, &ptr, copy.c_str());
    if (rc != ZQUCI_OK) {
        zquci_perror(ctx, "lookup ptr");
        return -rc;
    }
    MAP_LOG(MAP_TRACE_CORE, 4, "type: %s, package: %s, section: %s, option: %s\n", ptr.section_type,
            ptr.package, ptr.section, ptr.option);
    if (!ptr.found || !ptr.option[0]) return 1;
    ptr.value[sizeof(ptr.value) - 1] = '\0';
    if (std::strlen(ptr.value) > kUciValueMax) ptr.value[kUciValueMax] = '\0';
    return 0;
}

// The value of path (at most 64 characters) into text; false when it cannot be read.
bool read_value(const char *path, std::string &text) {
    UciContext ctx = map_uci_context_new();
    if (!ctx) return false;
    zquci_ptr ptr;
    if (lookup_option(ctx.get(), path, ptr) != 0) return false;
    text = ptr.value;
    return true;
}

std::string package_of(const char *path) {
    std::string_view p(path);
    return std::string(p.substr(0, p.find('.')));
}

}  // namespace

int config_load_uci(const char *path, char *out, int size) {
    try {
        if (!path || !out || size <= 0) {
            MAP_LOG(MAP_TRACE_CORE, 1, "invalid input ...\n");
            return -1;
        }
        std::string text;
        if (!read_value(path, text)) return -1;
        copy_cut(out, static_cast<size_t>(size), text);
        return 0;
    } catch (...) {
        return -1;
    }
}

int config_stor_uci(const char *path, const char *value) {
    try {
        if (!path || !value) {
            MAP_LOG(MAP_TRACE_CORE, 1, "path or instr is null\n");
            return -1;
        }
        UciContext ctx = map_uci_context_new();
        if (!ctx) return -1;
        std::string copy = bounded_path(path);
        zquci_ptr ptr;
        std::memset(&ptr, 0, sizeof(ptr));
        int rc = zquci_lookup(ctx.get(), &ptr, copy.c_str());
        if (rc != ZQUCI_OK) {
            zquci_perror(ctx.get(), "lookup ptr");
            return -rc;
        }
        MAP_LOG(MAP_TRACE_CORE, 4, "type: %s, package: %s, section: %s, option: %s\n",
                ptr.section_type, ptr.package, ptr.section, ptr.option);
        // A failure is the negated uci code, so callers can test for < 0.
        rc = zquci_set(ctx.get(), copy.c_str(), value);
        if (rc != ZQUCI_OK) {
            zquci_perror(ctx.get(), "set");
            return -rc;
        }
        rc = zquci_commit(ctx.get(), ptr.package[0] ? ptr.package : package_of(copy.c_str()).c_str());
        if (rc != ZQUCI_OK) {
            zquci_perror(ctx.get(), "commit");
            return -rc;
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

int uci_get_block(uci_block_row_t *rows, int count) {
    try {
        if (!rows || count < 0) {
            MAP_LOG(MAP_TRACE_CORE, 1, "invalid input ...\n");
            return -1;
        }
        UciContext ctx = map_uci_context_new();
        if (!ctx) return -1;
        for (int i = 0; i < count; ++i) {
            if (!rows[i].path) continue;
            MAP_LOG(MAP_TRACE_CORE, 3, "uci lookup '%s'\n", rows[i].path);
            zquci_ptr ptr;
            if (lookup_option(ctx.get(), rows[i].path, ptr) != 0) continue;
            copy_cut(rows[i].value, sizeof(rows[i].value), ptr.value);
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

int uci_set_block(uci_block_row_t *rows, int count) {
    try {
        if (!rows || count < 0) {
            MAP_LOG(MAP_TRACE_CORE, 1, "invalid input ...\n");
            return -1;
        }
        UciContext ctx = map_uci_context_new();
        if (!ctx) return -1;
        int result = 0;
        std::set<std::string> packages;
        for (int i = 0; i < count; ++i) {
            if (!rows[i].path) continue;
            MAP_LOG(MAP_TRACE_CORE, 3, "uci lookup '%s'\n", rows[i].path);
            std::string copy = bounded_path(rows[i].path);
            char value[sizeof(rows[i].value)];
            copy_cut(value, sizeof(value), std::string_view(rows[i].value, strnlen(rows[i].value, sizeof(rows[i].value))));
            if (zquci_set(ctx.get(), copy.c_str(), value) != ZQUCI_OK) {
                zquci_perror(ctx.get(), "set");
                result = -1;
                continue;
            }
            packages.insert(package_of(copy.c_str()));
        }
        for (const std::string &pkg : packages) {
            if (zquci_commit(ctx.get(), pkg.c_str()) != ZQUCI_OK) {
                zquci_perror(ctx.get(), "commit");
                result = -1;
            }
        }
        return result;
    } catch (...) {
        return -1;
    }
}

int uci_get_int(const char *path, int *out, int def) {
    try {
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
    } catch (...) {
        return -1;
    }
}

int uci_get_string(const char *path, char *buffer, int size, const char *def) {
    try {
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
    } catch (...) {
        return -1;
    }
}
