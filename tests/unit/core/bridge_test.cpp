// The Lua bridge against fixture controllers: every answer kind, the converters in both
// directions, and the stack left as it was after each call.
#include <signal.h>

#include <cstddef>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "unit/core/lua_env.h"
#include "zqmap/map_lua.h"

namespace {

using luatest::captured;
using luatest::has;

// The C side of a call: the converters read its fields for the request and write them from the
// answer, at the offsets that ROW takes.
struct Rec {
    uint32_t num;
    int32_t neg;
    uint8_t flag;
    uint8_t yes;
    char text[16];
};

// Every pushed field read back as text.
struct Echo {
    char form[16];
    char num[16];
    char neg[16];
    char flag[8];
    char yes[8];
    char text[64];
};

// The field's name serves twice, as the member's name in the Lua table and for its offset, so
// renaming a field of Rec also changes what the controller sees. The meaning of arg depends on the
// converter; for map_lua_string_to_cstring_cb it is the size of the field.
#define ROW(f, cb, arg) {#f, static_cast<uint32_t>(offsetof(Rec, f)), cb, arg}
#define ECHO(f) {#f, static_cast<uint32_t>(offsetof(Echo, f)), map_lua_string_to_cstring_cb, sizeof(Echo::f)}

// Keeps the form's text alive, as a row holds only its address. There is one such text, so tables
// with different forms cannot be in use at the same time.
std::string g_form;

// A request row without a converter carries a fixed text: its last member is the address of the
// string, and the record is not read for it. An answer row without a converter is logged and
// skipped instead.
map_lua_op_t rows_in(const char *form) {
    g_form = form;
    return {"form", 0, nullptr, reinterpret_cast<uintptr_t>(g_form.c_str())};
}

// Each call opens and closes a Lua state of its own, so nothing a controller leaves in its globals
// reaches the next call. The same Rec is both the source of the request and the target of the
// answer.
class BridgeTest : public luatest::RootTest {
protected:
    // One whole call as a calling operation makes it; the stack is checked after it.
    int call(const char *form, Rec &rec, const map_lua_op_t *out, std::string &log) {
        const map_lua_op_t in[] = {rows_in(form),
                                   {"operation", 0, nullptr, reinterpret_cast<uintptr_t>("read")},
                                   ROW(num, map_lua_uint_to_number_cb, 0),
                                   ROW(neg, map_lua_int_to_number_cb, 0),
                                   ROW(flag, map_lua_uchar_to_onoff_cb, 1),
                                   ROW(yes, map_lua_uchar_to_yesno_cb, 1),
                                   ROW(text, map_lua_cstring_to_string_cb, 0),
                                   {nullptr, 0, nullptr, 0}};
        // Neither 0 nor -1, the results the cases expect, so a failed open cannot pass for an
        // answer.
        int rc = -2;
        log = captured([&] {
            lua_State *L = map_lua_open("fixture_ctl");
            if (!L) return;
            // Opening leaves just the module's table on the stack; the call has to come back to
            // exactly that, whether it succeeds or fails.
            EXPECT_EQ(lua_gettop(L), 1);
            rc = map_lua_do_luci(L, "dispatch", &rec, in, out);
            EXPECT_EQ(lua_gettop(L), 1) << form;
            EXPECT_TRUE(lua_istable(L, -1)) << form;
            map_lua_close(L);
        });
        return rc;
    }
};

// Mirrors the request rows with the opposite converters. The text row passes the size of its
// field, which bounds the copy.
const map_lua_op_t kOut[] = {ROW(num, map_lua_number_to_uint_cb, 0),
                             ROW(neg, map_lua_number_to_int_cb, 0),
                             ROW(flag, map_lua_onoff_to_uchar_cb, 1),
                             ROW(yes, map_lua_yesno_to_uchar_cb, 1),
                             ROW(text, map_lua_string_to_cstring_cb, sizeof(Rec::text)),
                             {nullptr, 0, nullptr, 0}};

// Only "ok" may change the record. "nodata" counts as success yet leaves it alone, so a caller
// cannot tell from the result 0 that its fields were filled.
TEST_F(BridgeTest, AnswersOfTheController) {
    struct Case {
        const char *form;
        int rc;
        const char *line;  // a log line the call must print ("" none required)
        bool changed;
    } cases[] = {
        {"ok", 0, "", true},
        {"nodata", 0, "] lua_isnil\n", false},
        {"fail", -1, "] success != true\n", false},
        {"truthy", -1, "] success != true\n", false},
        {"raise", -1, "controller exploded\n", false},
        {"number", -1, "] lua_istable\n", false},
        {"text", -1, "] lua_istable\n", false},
        {"baddata", -1, "] lua_istable\n", false},
        {"meta", -1, "] success != true\n", false},
    };
    for (const Case &c : cases) {
        // These values differ from those of the "ok" answer (5, -7, 1, 1, "hello"), so each field
        // checked below must really have been written.
        Rec rec{1, 2, 0, 0, "before"};
        std::string log;
        EXPECT_EQ(call(c.form, rec, kOut, log), c.rc) << c.form << log;
        if (c.line[0]) {
            EXPECT_TRUE(has(log, c.line)) << c.form << log;
        }
        // A failure prints two lines: the cause, and this one from the step that made the call.
        if (c.rc != 0) {
            EXPECT_TRUE(has(log, "] map_lua_call_luci failed\n")) << c.form << log;
        }
        if (c.changed) {
            EXPECT_EQ(rec.num, 5u);  // a Lua number read through its text
            EXPECT_EQ(rec.neg, -7);
            EXPECT_EQ(rec.flag, 1);
            EXPECT_EQ(rec.yes, 1);
            EXPECT_STREQ(rec.text, "hello");
        } else {
            EXPECT_EQ(rec.num, 1u) << c.form;
            EXPECT_STREQ(rec.text, "before") << c.form;
        }
    }
}

TEST_F(BridgeTest, RaisedErrorIsLoggedWithItsText) {
    Rec rec{};
    std::string log;
    ASSERT_EQ(call("raise", rec, kOut, log), -1);
    EXPECT_TRUE(has(log, ">>[map_lua_call_luci,")) << log;
    EXPECT_TRUE(has(log, "] pcall: ")) << log;
}

// An error text of the controller, or of the module's loading, stays on its one "pcall:"
// line: its control bytes are written as \xHH, so no newline in it starts a forged line.
TEST_F(BridgeTest, ErrorTextsStayOnThePcallLine) {
    Rec rec{};
    std::string log;
    ASSERT_EQ(call("forged", rec, kOut, log), -1);
    EXPECT_TRUE(has(log, "] pcall: first\\x0Azqmap-host>>[forged,1] fake line\\x0D\\x1B[2K\n")) << log;
    EXPECT_FALSE(has(log, "\nzqmap-host>>[forged,")) << log;

    log = captured([] { EXPECT_EQ(map_lua_open("no_such_controller"), nullptr); });
    // Lua's own message for a module that is not found spans several lines with tabs, so it
    // exercises the escaping without a fixture.
    EXPECT_TRUE(has(log, "] pcall: module 'no_such_controller' not found:\\x0A\\x09no field package.preload")) << log;
}

TEST_F(BridgeTest, LongTextIsCutToTheField) {
    Rec rec{};
    std::string log;
    ASSERT_EQ(call("long", rec, kOut, log), 0) << log;
    // The field has 16 bytes: 15 characters of the long answer and the terminator.
    EXPECT_EQ(std::string(rec.text), std::string(15, 'x'));
    EXPECT_EQ(rec.num, 0u);  // absent members read as 0 / off
    EXPECT_EQ(rec.flag, 0);
}

TEST_F(BridgeTest, EveryValueCrossesAsText) {
    // 4000000000 is above the largest int32_t and would come out as -294967296 if it passed
    // through a signed number. The quotes would break the text if it were ever pasted into Lua
    // source.
    Rec rec{4000000000u, -12, 0, 1, "a \"b\" 'c'"};
    Echo echo{};
    const map_lua_op_t out[] = {ECHO(form), ECHO(num), ECHO(neg), ECHO(flag), ECHO(yes), ECHO(text),
                                {nullptr, 0, nullptr, 0}};
    // Read back into a second record through the same state.
    std::string log = captured([&] {
        lua_State *L = map_lua_open("fixture_ctl");
        ASSERT_NE(L, nullptr);
        const map_lua_op_t in[] = {rows_in("echo"),
                                   ROW(num, map_lua_uint_to_number_cb, 0),
                                   ROW(neg, map_lua_int_to_number_cb, 0),
                                   ROW(flag, map_lua_uchar_to_onoff_cb, 1),
                                   ROW(yes, map_lua_uchar_to_yesno_cb, 1),
                                   ROW(text, map_lua_cstring_to_string_cb, 0),
                                   {nullptr, 0, nullptr, 0}};
        // The steps of a call are made one by one because map_lua_do_luci takes a single record
        // for both directions, and here the answer goes into a different one. The order matters:
        // the function is pushed first, then its argument table, and the call replaces both with
        // the answer. That makes two entries with the module's table, and reading the answer
        // removes it again.
        ASSERT_EQ(map_lua_get_table_function(L, "dispatch"), 0);
        ASSERT_EQ(map_lua_push_table(L, in, &rec), 0);
        ASSERT_EQ(map_lua_call_luci(L), 0);
        EXPECT_EQ(lua_gettop(L), 2);
        EXPECT_EQ(map_lua_pop_table(L, out, &echo), 0);
        EXPECT_EQ(lua_gettop(L), 1);
        map_lua_close(L);
    });
    EXPECT_STREQ(echo.form, "echo");
    EXPECT_STREQ(echo.num, "4000000000");
    EXPECT_STREQ(echo.neg, "-12");
    EXPECT_STREQ(echo.flag, "off");
    EXPECT_STREQ(echo.yes, "yes");
    EXPECT_STREQ(echo.text, "a \"b\" 'c'");
}

// The module's function may come through its metatable; a metatable that raises an error
// fails the lookup, inside a protected call, and leaves the stack as it was.
TEST_F(BridgeTest, FunctionLookupHonoursMetatables) {
    struct Case {
        const char *module;
        int rc;
    } cases[] = {
        {"return setmetatable({}, {__index = {dispatch = function() end}})", 0},
        {"return setmetatable({}, {__index = function() error('boom') end})", -1},
        {"return setmetatable({}, {__index = {dispatch = 5}})", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        std::string log = captured([&] {
            // Without a module name the new state starts with an empty stack, so the table
            // returned by the chunk takes the place of the module's table.
            lua_State *L = map_lua_open(nullptr);
            ASSERT_NE(L, nullptr);
            ASSERT_EQ(luaL_dostring(L, c.module), 0);
            EXPECT_EQ(map_lua_get_table_function(L, "dispatch"), c.rc);
            // Two entries are the module's table and the function found; after a failure only the
            // table may remain. A value of the wrong type, such as the 5 in the last case, must be
            // popped as well.
            EXPECT_EQ(lua_gettop(L), c.rc == 0 ? 2 : 1);
            map_lua_close(L);
        });
        if (c.rc != 0) {
            EXPECT_TRUE(has(log, "] get function failed dispatch\n")) << log;
        }
    }
}

// Fails with MAP_LUA_CB_FAIL and not with a null pointer, which map_lua_string_to_cstring_cb
// returns on success.
void *failing_cb(void *, uintptr_t, void *, void *) { return MAP_LUA_CB_FAIL; }

TEST_F(BridgeTest, StepFailuresLeaveTheStackAsItWas) {
    Rec rec{};
    const map_lua_op_t bad_in[] = {rows_in("ok"), {"x", 0, failing_cb, 0}, {nullptr, 0, nullptr, 0}};
    const map_lua_op_t good_in[] = {rows_in("ok"), {nullptr, 0, nullptr, 0}};
    // A size of 0 leaves no room even for the terminator, which makes this converter fail.
    const map_lua_op_t bad_out[] = {ROW(text, map_lua_string_to_cstring_cb, 0), {nullptr, 0, nullptr, 0}};
    const map_lua_op_t null_cb_out[] = {{"num", 0, nullptr, 0}, ROW(neg, map_lua_number_to_int_cb, 0),
                                        {nullptr, 0, nullptr, 0}};
    // The cases stop at successive steps: the lookup, the argument table, the call itself, and the
    // reading of the answer. The row without a converter is the one that does not fail the call.
    struct Case {
        const char *function;
        const map_lua_op_t *in, *out;
        int rc;
        const char *line;
    } cases[] = {
        {"missing", good_in, kOut, -1, "] get function failed missing\n"},
        {"not_a_function", good_in, kOut, -1, "] get function failed not_a_function\n"},
        {"dispatch", bad_in, kOut, -1, "] map_lua_push_table failed\n"},
        {"dispatch", good_in, bad_out, -1, "] callback failed text\n"},
        {"dispatch", good_in, null_cb_out, 0, "] op->cb = NULL!\n"},
        {"dispatch", nullptr, kOut, -1, "] map_lua_call_luci failed\n"},  // empty table: no form
    };
    for (const Case &c : cases) {
        std::string log = captured([&] {
            lua_State *L = map_lua_open("fixture_ctl");
            ASSERT_NE(L, nullptr);
            EXPECT_EQ(map_lua_do_luci(L, c.function, &rec, c.in, c.out), c.rc) << c.line;
            EXPECT_EQ(lua_gettop(L), 1) << c.line;
            map_lua_close(L);
        });
        EXPECT_TRUE(has(log, c.line)) << log;
    }
    // The record is shared by all the cases, but only the one with null_cb_out gets as far as a
    // row for neg, so -7 can come from nowhere else.
    EXPECT_EQ(rec.neg, -7);  // the row after the one without converter was read
}

TEST_F(BridgeTest, OpenFailures) {
    struct Case {
        const char *module;
        const char *line;
    } cases[] = {
        {"fixture_broken", "broken module"},
        {"fixture_notable", "] lua_istable\n"},
        {"no_such_controller", "] pcall: "},
    };
    for (const Case &c : cases) {
        // Starts as a non-null dummy that is never dereferenced, so the null checked below has to
        // come from map_lua_open.
        lua_State *L = reinterpret_cast<lua_State *>(1);
        std::string log = captured([&] { L = map_lua_open(c.module); });
        EXPECT_EQ(L, nullptr) << c.module;
        EXPECT_TRUE(has(log, c.line)) << c.module << log;
    }
}

TEST(BridgeConverters, CutsAndAbsentValues) {
    char buf[MAP_LUA_BUF_SIZE];
    std::string big(3000, 'a');
    // The 3000 characters must be cut to 2047, with the terminator after them in the buffer.
    EXPECT_EQ(std::strlen(static_cast<char *>(map_lua_cstring_to_string_cb(nullptr, 0, big.data(), buf))),
              2047u);

    char field[16];
    // Filled without a terminator, so the string compared below ends only where the converter
    // ended it.
    std::memset(field, 'z', sizeof field);
    std::string twenty(20, 'q');
    EXPECT_EQ(map_lua_string_to_cstring_cb(nullptr, 16, twenty.data(), field), nullptr);
    EXPECT_EQ(std::string(field), std::string(15, 'q'));
    // An absent value empties the field and still counts as success; the old text must not stay
    // behind.
    EXPECT_EQ(map_lua_string_to_cstring_cb(nullptr, 16, nullptr, field), nullptr);
    EXPECT_STREQ(field, "");
    EXPECT_EQ(map_lua_string_to_cstring_cb(nullptr, 0, twenty.data(), field), MAP_LUA_CB_FAIL);

    // Starting values other than 0 show that an absent or unknown value is stored as 0 and not
    // just skipped. A number is read as far as it goes, so "-42x" gives -42, while on/off is
    // matched by exact case, so "On" counts as off.
    uint32_t u = 9;
    int32_t i = 9;
    uint8_t f = 1;
    map_lua_number_to_uint_cb(nullptr, 0, nullptr, &u);
    map_lua_number_to_int_cb(nullptr, 0, const_cast<char *>("-42x"), &i);
    map_lua_onoff_to_uchar_cb(nullptr, 0, const_cast<char *>("On"), &f);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(i, -42);
    EXPECT_EQ(f, 0);
}

// Does nothing; its address is what the test recognises the host's handler by.
void on_sigchld(int) {}

// The host's SIGCHLD handling survives a controller call, also a failed open.
TEST_F(BridgeTest, SigchldDispositionRestored) {
    struct sigaction mine {}, old {}, now {};
    mine.sa_handler = on_sigchld;
    sigemptyset(&mine.sa_mask);
    // A flag is set too, so that restoring the handler alone, as signal() would, is not enough to
    // pass.
    mine.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGCHLD, &mine, &old), 0);

    captured([&] {
        lua_State *L = map_lua_open("fixture_ctl");
        ASSERT_NE(L, nullptr);
        // Changed while the state is open, so map_lua_close has to put back what was in force
        // before the open, not what it finds.
        signal(SIGCHLD, SIG_IGN);  // as a controller's library might
        map_lua_close(L);
    });
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, on_sigchld);
    EXPECT_TRUE(now.sa_flags & SA_RESTART);

    // A failed open returns no state to close, so it must restore the disposition itself. SIG_IGN
    // is used this time so that the result differs from the first half.
    signal(SIGCHLD, SIG_IGN);
    captured([] { EXPECT_EQ(map_lua_open("fixture_broken"), nullptr); });
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);

    // The disposition belongs to the whole process: with SIG_IGN left in force, children of later
    // tests would be reaped by the kernel and waitpid would find no status.
    sigaction(SIGCHLD, &old, nullptr);
}

}  // namespace
