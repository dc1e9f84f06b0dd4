/* Lua bridge to the web interface's LuCI controllers: a fresh Lua 5.1 state per call,
 * and row tables that move fields of a C record into a Lua table and back. */
#ifndef ZQMAP_MAP_LUA_H
#define ZQMAP_MAP_LUA_H

#include <stdint.h>
#include "zqmap_api.h"

ZQMAP_BEGIN_DECLS

struct lua_State;

/* One converter type for both directions.
 * Into Lua: cb(record, arg, field address, text buffer of MAP_LUA_BUF_SIZE bytes) returns
 *   the text to store, null to leave the key out, or MAP_LUA_CB_FAIL.
 * From Lua: cb(record, arg, text of the member or null when absent, field address)
 *   returns null (0) or MAP_LUA_CB_FAIL.
 * A row with an empty key gets the lua_State in place of the buffer / text. */
typedef void *(*map_lua_cb_t)(void *record, uintptr_t arg, void *a, void *b);

#define MAP_LUA_BUF_SIZE 2048
#define MAP_LUA_CB_FAIL ((void *)-1)

/* A row; a null key ends the table. Without converter, arg points to a literal text. */
typedef struct map_lua_op {
    const char *key;
    uint32_t offset;
    map_lua_cb_t cb;
    uintptr_t arg;
} map_lua_op_t;

ZQMAP_API struct lua_State *map_lua_open(const char *module);
ZQMAP_API void map_lua_close(struct lua_State *L);
ZQMAP_API int map_lua_get_table_function(struct lua_State *L, const char *name);
ZQMAP_API int map_lua_push_table(struct lua_State *L, const map_lua_op_t *rows, void *record);
ZQMAP_API int map_lua_call_luci(struct lua_State *L);
ZQMAP_API int map_lua_pop_table(struct lua_State *L, const map_lua_op_t *rows, void *record);
ZQMAP_API int map_lua_do_luci(struct lua_State *L, const char *function, void *record,
                              const map_lua_op_t *rows_in, const map_lua_op_t *rows_out);

/* Record to table. */
ZQMAP_API void *map_lua_uint_to_number_cb(void *record, uintptr_t arg, void *field, void *buf);
ZQMAP_API void *map_lua_int_to_number_cb(void *record, uintptr_t arg, void *field, void *buf);
ZQMAP_API void *map_lua_uchar_to_onoff_cb(void *record, uintptr_t arg, void *field, void *buf);
ZQMAP_API void *map_lua_uchar_to_yesno_cb(void *record, uintptr_t arg, void *field, void *buf);
ZQMAP_API void *map_lua_cstring_to_string_cb(void *record, uintptr_t arg, void *field, void *buf);
/* Table to record. */
ZQMAP_API void *map_lua_number_to_uint_cb(void *record, uintptr_t arg, void *text, void *field);
ZQMAP_API void *map_lua_number_to_int_cb(void *record, uintptr_t arg, void *text, void *field);
ZQMAP_API void *map_lua_onoff_to_uchar_cb(void *record, uintptr_t arg, void *text, void *field);
ZQMAP_API void *map_lua_yesno_to_uchar_cb(void *record, uintptr_t arg, void *text, void *field);
ZQMAP_API void *map_lua_string_to_cstring_cb(void *record, uintptr_t arg, void *text, void *field);

ZQMAP_END_DECLS

#endif
