// The allocation failure seam of this test binary: operator new is replaced so that the
// n-th allocation after arming throws std::bad_alloc (the nothrow forms then give null).
// The stand-ins the module calls (the host's senders, the uci library, Lua's protected
// calls) are wrapped at link time and never fail: on a router they are C.
#pragma once

#include <cstddef>

namespace seam {

// Counts allocations from now on; the n-th one fails (n = 0: none fails).
void arm(long n);
// Stops failing; returns the allocations counted since arm().
long disarm();
// Whether the armed allocation was reached and failed.
bool failed();

// The test's own work (a reply recorder, a stand-in) is not the module's: while one of
// these lives, nothing is counted or failed.
class Pause {
public:
    Pause();
    ~Pause();
    Pause(const Pause &) = delete;
    Pause &operator=(const Pause &) = delete;
};

// Lua states opened from now on (luaL_newstate is wrapped) refuse their n-th allocation
// and every later one (n = 0: an ordinary state). Returns the allocations made so far.
long lua_budget(long n);
bool lua_budget_active();
void *limited_lua_alloc(void *ud, void *ptr, std::size_t osize, std::size_t nsize);

}  // namespace seam
