// zquci_lua: the uci store of the device root for the bench's LuCI controllers.
// The root comes from ZQMAP_ROOT (confdir <root>/etc/config, savedir <root>/var/state);
// values are handed to the store as they are, never through a shell.
//
//   zquci_lua.get(path)          -> value | nil        (a section path gives its type)
//   zquci_lua.set(path, value)   -> true | nil, error  (package.section creates a section)
//   zquci_lua.commit(package)    -> true | nil, error  (one package; there is no commit-all)
//   zquci_lua.root()             -> the root ("" without one)
#include <cstdlib>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "zquci.h"

namespace {

std::string root() {
    const char *r = std::getenv("ZQMAP_ROOT");
    std::string s = r ? r : "";
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// A context on the root's store; null when the root is not an absolute path.
zquci_context *open_store() {
    std::string r = root();
    const char *env = std::getenv("ZQMAP_ROOT");
    if (env && env[0] && (r.empty() || r.front() != '/')) return nullptr;
    zquci_context *ctx = zquci_alloc_context();
    if (!ctx) return nullptr;
    zquci_set_confdir(ctx, (r + "/etc/config").c_str());
    zquci_set_savedir(ctx, (r + "/var/state").c_str());
    return ctx;
}

int fail(lua_State *L, const char *what) {
    lua_pushnil(L);
    lua_pushstring(L, what);
    return 2;
}

// Lua errors are raised only after the store's context is freed.
int l_get(lua_State *L) {
    std::string path = luaL_checkstring(L, 1);
    zquci_context *ctx = open_store();
    if (!ctx) return fail(L, "no uci store");
    zquci_ptr *ptr = static_cast<zquci_ptr *>(std::calloc(1, sizeof(zquci_ptr)));
    if (!ptr) {
        zquci_free_context(ctx);
        return fail(L, "out of memory");
    }
    int rc = zquci_lookup(ctx, ptr, path.data());
    zquci_free_context(ctx);
    if (rc != ZQUCI_OK || !ptr->found) {
        std::free(ptr);
        lua_pushnil(L);
        return 1;
    }
    std::string value(ptr->value, strnlen(ptr->value, sizeof ptr->value));
    std::free(ptr);
    lua_pushlstring(L, value.data(), value.size());
    return 1;
}

int l_set(lua_State *L) {
    const char *p = luaL_checkstring(L, 1);
    size_t n = 0;
    const char *v = luaL_checklstring(L, 2, &n);
    std::string path = p, value(v, n);
    if (value.find('\0') != std::string::npos) return fail(L, "value holds a NUL");
    zquci_context *ctx = open_store();
    if (!ctx) return fail(L, "no uci store");
    int rc = zquci_set(ctx, path.data(), value.c_str());
    zquci_free_context(ctx);
    if (rc != ZQUCI_OK) return fail(L, zquci_strerror(rc));
    lua_pushboolean(L, 1);
    return 1;
}

int l_commit(lua_State *L) {
    std::string package = luaL_checkstring(L, 1);
    if (package.empty() || package.find('.') != std::string::npos) return fail(L, "one package");
    zquci_context *ctx = open_store();
    if (!ctx) return fail(L, "no uci store");
    int rc = zquci_commit(ctx, package.c_str());
    zquci_free_context(ctx);
    if (rc != ZQUCI_OK) return fail(L, zquci_strerror(rc));
    lua_pushboolean(L, 1);
    return 1;
}

int l_root(lua_State *L) {
    std::string r = root();
    lua_pushlstring(L, r.data(), r.size());
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"get", l_get}, {"set", l_set}, {"commit", l_commit}, {"root", l_root}, {nullptr, nullptr}};

}  // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_zquci_lua(lua_State *L) {
    luaL_register(L, "zquci_lua", kFunctions);
    return 1;
}
