/*
 * Readings go through one replaceable pair of function pointers, initially the system's monotonic
 * and wall clocks. set_clock_source keeps the pointer it is given, so a source must stay alive
 * while it is in use.
 */
#include "core/clock.h"

#include <sys/time.h>
#include <time.h>

namespace zq {
namespace {

int64_t system_monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Both parts are cut to whole milliseconds: 5 s and 7,900,000 ns give 5007.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void system_wall(long *sec, long *usec) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    *sec = static_cast<long>(tv.tv_sec);
    *usec = static_cast<long>(tv.tv_usec);
}

const ClockSource kSystem{system_monotonic_ms, system_wall};
const ClockSource *g_source = &kSystem;

}  // namespace

int64_t now_ms() { return g_source->monotonic_ms(); }

void wall_time(long *sec, long *usec) { g_source->wall(sec, usec); }

void set_clock_source(const ClockSource *source) { g_source = source ? source : &kSystem; }

}  // namespace zq
