// Lua bridge: one fresh state per controller call. The module's function is looked up
// as the module's own table offers it (metatables count), inside a protected call;
// members of reply tables are read raw, so a metatable cannot raise an error outside one.
#include "zqmap/map_lua.h"

#include <signal.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <lua.hpp>

#include "core/map_log.h"

namespace {

// Registry key of the SIGCHLD disposition the host had when the state was opened.
char g_sigchld_key;

// lua_tostring gives null for a value that is neither string nor number, such as a table raised as
// an error, so a fixed text stands in.
const char *lua_text(lua_State *L, int index) {
    const char *s = lua_tostring(L, index);
    return s ? s : "(not a text)";
}

// Registry key of the loaded controller module while the open hands it over.
char g_module_key;

// The saved SIGCHLD disposition, the standard libraries and the controller module, in a
// protected call: running out of memory here fails the open instead of aborting the host.
int open_protected(lua_State *L) {
    // lua_cpcall passes one pointer, as light userdata at index 1. A null name means the libraries
    // are opened and no module is loaded.
    const char *module = static_cast<const char *>(lua_touserdata(L, 1));
    struct sigaction old;
    // This query has to come before luaL_openlibs and require: code run while the module loads may
    // change SIGCHLD, and close_state must give back the earlier setting.
    if (sigaction(SIGCHLD, nullptr, &old) == 0) {
        lua_pushlightuserdata(L, &g_sigchld_key);
        // The state owns this copy, so it lives until lua_close, and its size lets close_state
        // check what it finds under the key.
        void *slot = lua_newuserdata(L, sizeof(old));
        std::memcpy(slot, &old, sizeof(old));
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    luaL_openlibs(L);
    if (module) {
        // lua_cpcall drops results, so the module travels through the registry. The key is pushed
        // before the call to leave key and value in the order lua_rawset wants.
        lua_pushlightuserdata(L, &g_module_key);
        lua_getglobal(L, "require");
        lua_pushstring(L, module);
        lua_call(L, 1, 1);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    return 0;
}

// (table, key) -> table[key], metamethods included; run in a protected call.
int get_member(lua_State *L) {
    // The lookup replaces the key on top with its value. An error from an __index handler ends in
    // the lua_pcall of map_lua_get_table_function.
    lua_gettable(L, 1);
    return 1;
}

// Closes the state, then gives SIGCHLD back to what the host had (default when unknown).
void close_state(lua_State *L) {
    struct sigaction saved;
    bool have = false;
    lua_pushlightuserdata(L, &g_sigchld_key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    // When the open failed before the copy was stored, the registry gives nil here and SIGCHLD
    // falls back to the default.
    if (lua_isuserdata(L, -1) && lua_objlen(L, -1) == sizeof(saved)) {
        std::memcpy(&saved, lua_touserdata(L, -1), sizeof(saved));
        have = true;
    }
    lua_pop(L, 1);
    // The copy is already out on the C stack, because this call frees the userdata. Restoring
    // afterwards also overrides what finalizers run by the close may have set.
    lua_close(L);
    if (have) {
        sigaction(SIGCHLD, &saved, nullptr);
    } else {
        signal(SIGCHLD, SIG_DFL);
    }
}

// Member `key` of the table at index (made absolute by the caller), pushed without metamethods.
void raw_field(lua_State *L, int table, const char *key) {
    // The push moves the top of the stack, so a relative index such as -1 would now mean the key
    // itself.
    lua_pushstring(L, key);
    lua_rawget(L, table);
}

void *field_at(void *record, uint32_t offset) { return static_cast<char *>(record) + offset; }

}  // namespace

// With a module, success leaves its table on top, where map_lua_get_table_function looks for it;
// without one the stack is empty. The caller owns the state and ends it with map_lua_close.
lua_State *map_lua_open(const char *module) {
    lua_State *L = luaL_newstate();
    if (!L) {
        MAP_LOG(MAP_TRACE_LUA, 1, "luaL_newstate\n");
        return nullptr;
    }
    if (lua_cpcall(L, open_protected, const_cast<char *>(module)) != 0) {
        MAP_LOG(MAP_TRACE_LUA, 1, "pcall: %.*s\n", MAP_LOG_TEXT(lua_text(L, -1)));
        close_state(L);
        return nullptr;
    }
    if (!module) return L;
    lua_pushlightuserdata(L, &g_module_key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    // A module that returns nothing makes require yield true, which is not a table, so the open
    // fails.
    if (!lua_istable(L, -1)) {
        MAP_LOG(MAP_TRACE_LUA, 1, "lua_istable\n");
        close_state(L);
        return nullptr;
    }
    return L;
}

void map_lua_close(lua_State *L) {
    if (L) close_state(L);
}

// Needs the module table on top. Success pushes the function above that table, and failure leaves
// the stack as it was.
int map_lua_get_table_function(lua_State *L, const char *name) {
    if (!L || !name || !lua_istable(L, -1)) {
        MAP_LOG(MAP_TRACE_LUA, 1, "get function failed %s\n", name ? name : "");
        return -1;
    }
    const int table = lua_gettop(L);
    lua_pushcfunction(L, get_member);
    lua_pushvalue(L, table);
    lua_pushstring(L, name);
    if (lua_pcall(L, 2, 1, 0) == 0 && lua_isfunction(L, -1)) return 0;
    MAP_LOG(MAP_TRACE_LUA, 1, "get function failed %s\n", name);
    // One pop suits both failures: the protected call left either an error message or a value that
    // is not a function.
    lua_pop(L, 1);
    return -1;
}

// Adds one table to the stack on success and nothing on failure. The rows end at a null key, while
// an empty key marks a row whose callback works on the Lua state itself.
int map_lua_push_table(lua_State *L, const map_lua_op_t *rows, void *record) {
    if (!L) return -1;
    lua_newtable(L);
    if (!rows) return 0;
    char buf[MAP_LUA_BUF_SIZE];
    for (const map_lua_op_t *op = rows; op->key; ++op) {
        const char *text = nullptr;
        if (!op->cb) {
            // Without a callback, arg is itself the address of a constant text; zero leaves the
            // member out.
            text = reinterpret_cast<const char *>(op->arg);
        } else if (!op->key[0]) {
            // This callback gets the state in place of the buffer, with the new table on top, and
            // has to leave it there: the code below addresses the table relative to the top.
            if (op->cb(record, op->arg, field_at(record, op->offset), L) == MAP_LUA_CB_FAIL) {
                MAP_LOG(MAP_TRACE_LUA, 1, "callback failed\n");
                lua_pop(L, 1);
                return -1;
            }
            continue;
        } else {
            buf[0] = '\0';
            // The returned pointer is what counts, not buf: a callback may return a text of its
            // own, or null to omit the member.
            void *r = op->cb(record, op->arg, field_at(record, op->offset), buf);
            if (r == MAP_LUA_CB_FAIL) {
                MAP_LOG(MAP_TRACE_LUA, 1, "callback failed\n");
                lua_pop(L, 1);
                return -1;
            }
            text = static_cast<const char *>(r);
        }
        if (!text) continue;
        // Lua copies the text, so the next row can reuse buf. Members go in as strings, so a field
        // holding 5 arrives as "5".
        lua_pushstring(L, text);
        lua_setfield(L, -2, op->key);
    }
    return 0;
}

// Consumes the function and its argument. Success leaves the reply's "data" in their place, a
// table or nil; failure leaves nothing.
int map_lua_call_luci(lua_State *L) {
    if (!L) return -1;
    if (lua_pcall(L, 1, 1, 0) != 0) {
        MAP_LOG(MAP_TRACE_LUA, 1, "pcall: %.*s\n", MAP_LOG_TEXT(lua_text(L, -1)));
        lua_pop(L, 1);
        return -1;
    }
    if (!lua_istable(L, -1)) {
        MAP_LOG(MAP_TRACE_LUA, 1, "lua_istable\n");
        lua_pop(L, 1);
        return -1;
    }
    int result = lua_gettop(L);
    raw_field(L, result, "success");
    // lua_toboolean takes anything but nil and false as true, even 0 or the text "false", so the
    // type is tested as well.
    bool success = lua_isboolean(L, -1) && lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (!success) {
        MAP_LOG(MAP_TRACE_LUA, 1, "success != true\n");
        lua_pop(L, 1);
        return -1;
    }
    raw_field(L, result, "data");
    if (!lua_istable(L, -1) && !lua_isnil(L, -1)) {
        MAP_LOG(MAP_TRACE_LUA, 1, "lua_istable\n");
        lua_pop(L, 2);
        return -1;
    }
    // Removing the reply slides "data" into its slot: with the reply at 2 and "data" at 3, "data"
    // ends at 2.
    lua_remove(L, result);
    return 0;
}

// Takes the value off the stack whatever the outcome. Nil counts as success and leaves the record
// untouched, so a reply without "data" is accepted.
int map_lua_pop_table(lua_State *L, const map_lua_op_t *rows, void *record) {
    if (!L) return -1;
    if (lua_isnil(L, -1)) {
        MAP_LOG(MAP_TRACE_LUA, 1, "lua_isnil\n");
        lua_pop(L, 1);
        return 0;
    }
    if (!lua_istable(L, -1)) {
        MAP_LOG(MAP_TRACE_LUA, 1, "lua_istable\n");
        lua_pop(L, 1);
        return -1;
    }
    int table = lua_gettop(L);
    for (const map_lua_op_t *op = rows; op && op->key; ++op) {
        if (!op->cb) {
            MAP_LOG(MAP_TRACE_LUA, 1, "op->cb = NULL!\n");
            continue;
        }
        void *r;
        if (!op->key[0]) {
            r = op->cb(record, op->arg, L, field_at(record, op->offset));
        } else {
            raw_field(L, table, op->key);
            // Numbers are read through their text form.
            const char *text = lua_tostring(L, -1);
            // The text belongs to Lua and is held by the stack slot popped next, so a callback
            // must copy what it keeps. A missing member or a boolean arrives as null.
            r = op->cb(record, op->arg, const_cast<char *>(text), field_at(record, op->offset));
            lua_pop(L, 1);
        }
        // Fields written by earlier rows keep their new values when a later row fails.
        if (r == MAP_LUA_CB_FAIL) {
            MAP_LOG(MAP_TRACE_LUA, 1, "callback failed %s\n", op->key);
            // Setting the top, rather than popping a count, also drops whatever an empty-key
            // callback left behind.
            lua_settop(L, table - 1);
            return -1;
        }
    }
    lua_settop(L, table - 1);
    return 0;
}

// Input and output rows share one record, so reply fields may overwrite request fields. The module
// table stays on the stack, ready for another call.
int map_lua_do_luci(lua_State *L, const char *function, void *record, const map_lua_op_t *rows_in,
                    const map_lua_op_t *rows_out) {
    if (map_lua_get_table_function(L, function) != 0) {
        MAP_LOG(MAP_TRACE_LUA, 1, "map_lua_get_table_function failed\n");
        return -1;
    }
    if (map_lua_push_table(L, rows_in, record) != 0) {
        MAP_LOG(MAP_TRACE_LUA, 1, "map_lua_push_table failed\n");
        lua_pop(L, 1);  // the function: the caller gets its stack back as it was
        return -1;
    }
    if (map_lua_call_luci(L) != 0) {
        MAP_LOG(MAP_TRACE_LUA, 1, "map_lua_call_luci failed\n");
        return -1;
    }
    if (map_lua_pop_table(L, rows_out, record) != 0) {
        MAP_LOG(MAP_TRACE_LUA, 1, "map_lua_pop_table failed\n");
        return -1;
    }
    return 0;
}

// ---- converters, record to table ----

void *map_lua_uint_to_number_cb(void *, uintptr_t, void *field, void *buf) {
    // Copying bytes puts no alignment demand on the offset given in the row.
    uint32_t v;
    std::memcpy(&v, field, sizeof(v));
    std::snprintf(static_cast<char *>(buf), MAP_LUA_BUF_SIZE, "%u", v);
    return buf;
}

void *map_lua_int_to_number_cb(void *, uintptr_t, void *field, void *buf) {
    int32_t v;
    std::memcpy(&v, field, sizeof(v));
    std::snprintf(static_cast<char *>(buf), MAP_LUA_BUF_SIZE, "%d", v);
    return buf;
}

void *map_lua_uchar_to_onoff_cb(void *, uintptr_t, void *field, void *buf) {
    std::strcpy(static_cast<char *>(buf), *static_cast<uint8_t *>(field) ? "on" : "off");
    return buf;
}

void *map_lua_uchar_to_yesno_cb(void *, uintptr_t, void *field, void *buf) {
    std::strcpy(static_cast<char *>(buf), *static_cast<uint8_t *>(field) ? "yes" : "no");
    return buf;
}

void *map_lua_cstring_to_string_cb(void *, uintptr_t, void *field, void *buf) {
    const char *text = static_cast<const char *>(field);
    // Longer text is cut to leave room for the NUL in the row buffer.
    size_t n = strnlen(text, MAP_LUA_BUF_SIZE - 1);
    std::memcpy(buf, text, n);
    static_cast<char *>(buf)[n] = '\0';
    return buf;
}

// ---- converters, table to record ----

void *map_lua_number_to_uint_cb(void *, uintptr_t, void *text, void *field) {
    // Parsing is decimal and stops at the first other character: "12.5" stores 12, "abc" stores 0,
    // and so does a missing member.
    uint32_t v = text ? static_cast<uint32_t>(std::strtoul(static_cast<const char *>(text), nullptr, 10)) : 0;
    std::memcpy(field, &v, sizeof(v));
    return nullptr;
}

void *map_lua_number_to_int_cb(void *, uintptr_t, void *text, void *field) {
    int32_t v = text ? static_cast<int32_t>(std::strtol(static_cast<const char *>(text), nullptr, 10)) : 0;
    std::memcpy(field, &v, sizeof(v));
    return nullptr;
}

// The match is exact: "on" stores 1, while "ON", other texts and a missing member store 0.
void *map_lua_onoff_to_uchar_cb(void *, uintptr_t, void *text, void *field) {
    *static_cast<uint8_t *>(field) = text && std::strcmp(static_cast<const char *>(text), "on") == 0;
    return nullptr;
}

void *map_lua_yesno_to_uchar_cb(void *, uintptr_t, void *text, void *field) {
    *static_cast<uint8_t *>(field) = text && std::strcmp(static_cast<const char *>(text), "yes") == 0;
    return nullptr;
}

void *map_lua_string_to_cstring_cb(void *, uintptr_t arg, void *text, void *field) {
    // arg is the size of the destination: 16 keeps up to 15 bytes and a NUL. Size 0 has no room
    // even for the NUL, and arg - 1 would wrap around.
    if (arg == 0) return MAP_LUA_CB_FAIL;
    char *out = static_cast<char *>(field);
    size_t n = text ? strnlen(static_cast<const char *>(text), arg - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
    return nullptr;
}
