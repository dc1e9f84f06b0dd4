// Unit tests: one manual clock for the host's timers and the module's clock.
#pragma once

#include "core/clock.h"
#include "zqhost.h"

namespace zqtest {

// While alive, the host runs on its manual clock and the module reads the same time.
// Destruction resets the host (timers, captures, data model) and restores the system clock.
class ManualClock {
public:
    ManualClock() {
        zqhost::manual::reset();
        zqhost::manual::enable();
        zq::set_clock_source(&source());
    }
    ~ManualClock() {
        zq::set_clock_source(nullptr);
        zqhost::manual::reset();
        zqhost::manual::disable();
    }
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    int advance(int64_t ms) { return zqhost::manual::advance(ms); }
    int64_t now() const { return zqhost::now_ms(); }
    std::vector<zqhost::manual::Pending> pending() const { return zqhost::manual::pending(); }

private:
    static const zq::ClockSource &source() {
        static const zq::ClockSource s{[] { return zqhost::now_ms(); },
                                       [](long *sec, long *usec) { zqhost::wall_time(sec, usec); }};
        return s;
    }
};

}  // namespace zqtest
