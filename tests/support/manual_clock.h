// Unit tests: one manual clock for the host's timers and the module's clock.
#pragma once

#include "core/clock.h"
#include "core/module_stop.h"
#include "zqhost.h"

namespace zqtest {

// While alive, the host runs on its manual clock and the module reads the same time.
// Construction and destruction stop the module (core/module_stop.h: what it keeps at file
// scope goes, its timers first), then reset the host (timers, captures, data model);
// destruction also restores the system clock. The host's reset drops its queue, so a timer
// the module still held would never fire again: hence the stop first.
class ManualClock {
public:
    ManualClock() {
        map_module_stop();
        zqhost::manual::reset();
        zqhost::manual::enable();
        zq::set_clock_source(&source());
    }
    ~ManualClock() {
        zq::set_clock_source(nullptr);
        map_module_stop();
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
