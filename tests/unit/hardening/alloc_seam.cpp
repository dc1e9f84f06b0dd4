/*
 * Replaces the global operator new and delete for the whole binary, so that one chosen allocation
 * can be made to throw while the rest are served by malloc. The plain, array and nothrow forms
 * share one function and one set of counters, which a test sets by arming, reads after disarming,
 * and suspends through a pause depth. Lua takes its memory through its own allocator callback, so
 * it has a separate count and limit. The link-time wrappers at the end raise the pause depth
 * around calls into the host and libraries, or swap in the limited Lua allocator.
 */
#include "unit/hardening/alloc_seam.h"

#include <cstdlib>
#include <new>

#include <lauxlib.h>
#include <lua.h>

#include "i5_host.h"
#include "map_pltfrm.h"

namespace {

// Counting starts at 1, so a value of 0 never matches and nothing fails.
long g_fail_at = 0;
long g_count = 0;
bool g_armed = false;
bool g_failed = false;
// A depth, not a flag: a wrapped call made inside a test's own pause must not resume counting when
// it returns.
int g_paused = 0;

// The flag is set before the throw, so failed() is true even where a nothrow form or the code
// under test swallows the exception.
[[gnu::noinline]] void injected_failure() {
    g_failed = true;
    throw std::bad_alloc();
}

void *allocate(std::size_t n) {
    // The count moves only while armed and unpaused. The test is for equality, so a single
    // allocation fails: after arm(3) the third throws, and the fourth is served again.
    if (g_armed && g_paused == 0 && ++g_count == g_fail_at) injected_failure();
    // malloc(0) may return null, which would look like exhaustion, so an empty request asks for
    // one byte.
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

// The host's own work is not the module's: it runs with the seam paused.
struct Paused {
    Paused() { ++g_paused; }
    ~Paused() { --g_paused; }
};

}  // namespace

namespace seam {

void arm(long n) {
    g_fail_at = n;
    g_count = 0;
    g_failed = false;
    g_armed = true;
}

// Leaves the count and the failed flag as they are until the next arm(), so failed() can be asked
// afterwards.
long disarm() {
    g_armed = false;
    return g_count;
}

bool failed() { return g_failed; }

Pause::Pause() { ++g_paused; }
Pause::~Pause() { --g_paused; }

namespace {
long g_lua_fail_at = 0;
long g_lua_count = 0;
}  // namespace

void *limited_lua_alloc(void *, void *ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    // Frees are handled above and never counted or refused. With a limit of 3, two requests
    // succeed and every later one gets null, leaving the old block untouched.
    if (++g_lua_count >= g_lua_fail_at) return nullptr;
    return std::realloc(ptr, nsize);
}

bool lua_budget_active() { return g_lua_fail_at > 0; }

long lua_budget(long n) {
    const long made = g_lua_count;
    g_lua_fail_at = n;
    g_lua_count = 0;
    return made;
}

}  // namespace seam

void *operator new(std::size_t n) { return allocate(n); }
void *operator new[](std::size_t n) { return allocate(n); }
// The nothrow forms too: a sanitizer's runtime would otherwise serve them itself.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    // The exception must be caught here, because leaving a noexcept function would terminate the
    // process.
    try {
        return allocate(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
// Every form of new gets its block from malloc, so every form of delete must hand it to free.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

// Linked with --wrap for this binary (libuci's entries by their C names,
// their records as plain pointers): the module's calls into the stand-ins land here. The
// host, the uci library and the LuCI controllers of a router are not this binary's C++.
// The real entries are weak: a stand-in entry the module no longer calls may be gone.
#define PAUSED_WRAP(ret, name, params, args)         \
    [[gnu::weak]] ret __real_##name params;          \
    ret __wrap_##name params {                       \
        Paused p;                                    \
        return __real_##name args;                   \
    }

extern "C" {
lua_State *__real_luaL_newstate(void);
lua_State *__wrap_luaL_newstate(void) {
    if (seam::lua_budget_active()) return lua_newstate(seam::limited_lua_alloc, nullptr);
    return __real_luaL_newstate();
}

// The pause lasts until the real call has returned, and the return form also serves void entries.
PAUSED_WRAP(int, ieee1905_send_vendor_specific_msg, (i5_vendor_msg_t * msg), (msg))
PAUSED_WRAP(void, ieee1905_set_message_start, (int start), (start))
PAUSED_WRAP(int, lua_pcall, (lua_State * L, int nargs, int nresults, int errfunc), (L, nargs, nresults, errfunc))
PAUSED_WRAP(void *, uci_alloc_context, (void), ())
PAUSED_WRAP(void, uci_free_context, (void *ctx), (ctx))
PAUSED_WRAP(int, uci_set_confdir, (void *ctx, const char *dir), (ctx, dir))
PAUSED_WRAP(int, uci_set_savedir, (void *ctx, const char *dir), (ctx, dir))
PAUSED_WRAP(int, uci_set_conf2dir, (void *ctx, const char *dir), (ctx, dir))
PAUSED_WRAP(int, uci_lookup_ptr, (void *ctx, void *ptr, char *str, bool extended), (ctx, ptr, str, extended))
PAUSED_WRAP(int, uci_set, (void *ctx, void *ptr), (ctx, ptr))
PAUSED_WRAP(int, uci_commit, (void *ctx, void **pkg, bool overwrite), (ctx, pkg, overwrite))
PAUSED_WRAP(void, uci_get_errorstr, (void *ctx, char **dest, const char *str), (ctx, dest, str))
PAUSED_WRAP(int, ieee1905_send_pre_cfg_vendor_specific_msg, (i5_vendor_msg_t * msg, const char *ifname), (msg, ifname))
PAUSED_WRAP(int, ieee1905_send_beacon_report, (map_bcn_report_ctx_t * ctx), (ctx))
PAUSED_WRAP(int, ieee1905_send_btm_report, (map_btm_report_ctx_t * ctx), (ctx))
PAUSED_WRAP(int, ieee1905_bSTA_associated_to_backhaul_ap, (const uint8_t *if_mac, const char *ifname, int a, int b),
            (if_mac, ifname, a, b))
PAUSED_WRAP(int, ieee1905_bSTA_disassociated_from_backhaul_ap, (const uint8_t *if_mac), (if_mac))
PAUSED_WRAP(int, aes_cbc_encrypt_pad, (const uint32_t *rk, int key_len, const void *iv, int len, const void *in, void *out,
                                      int padding),
            (rk, key_len, iv, len, in, out, padding))
PAUSED_WRAP(int, aes_cbc_decrypt_pad, (const uint32_t *rk, int key_len, const void *iv, int len, const void *in, void *out,
                                      int padding),
            (rk, key_len, iv, len, in, out, padding))
PAUSED_WRAP(void, map_pltfrm_wlanif_events_handle, (const uint8_t *buf, int len), (buf, len))
}
