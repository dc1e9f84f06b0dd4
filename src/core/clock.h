// The module's clock. Unit tests drive it with the host library's manual clock.
#pragma once

#include <cstdint>

namespace zq {

struct ClockSource {
    int64_t (*monotonic_ms)();         // milliseconds since an arbitrary start
    void (*wall)(long *sec, long *usec);  // as gettimeofday gives it
};

int64_t now_ms();
void wall_time(long *sec, long *usec);

// Null restores the system clock.
void set_clock_source(const ClockSource *source);

}  // namespace zq
