// One timer queue under two clocks: the real monotonic clock and a manual one for tests.
#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <map>
#include <new>
#include <unordered_set>
#include <utility>

#include "host_internal.h"
#include "zqhost.h"

struct i5_timer {
    int64_t deadline_ms;
    uint64_t seq;
    i5_timer_cb cb;
    void *arg;
    bool queued;
};

namespace zqhost {
namespace {

constexpr int64_t kManualStartMs = 1000000;
constexpr long kManualWallStart = 1700000000;

struct Clock {
    bool manual = false;
    int64_t manual_ms = kManualStartMs;
    int64_t wall_base_ms = kManualStartMs;  // manual_ms at which wall was set
    long wall_sec = kManualWallStart;
    long wall_usec = 0;
};

Clock g_clock;
uint64_t g_seq = 0;
int g_refused_timers = 0;  // tests: the next n timers cannot be had
// Ordered by (deadline, creation): the fire order.
std::map<std::pair<int64_t, uint64_t>, i5_timer *> g_queue;
// Every handle not yet freed by its owner, fired or not.
std::unordered_set<i5_timer *> g_live;

int64_t real_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void unqueue(i5_timer *t) {
    if (t->queued) {
        g_queue.erase({t->deadline_ms, t->seq});
        t->queued = false;
    }
}

// Fires the earliest timer due at or before limit_ms and created before seq_limit.
bool fire_one(int64_t limit_ms, uint64_t seq_limit) {
    for (auto it = g_queue.begin(); it != g_queue.end() && it->first.first <= limit_ms; ++it) {
        i5_timer *t = it->second;
        if (t->seq >= seq_limit) continue;
        if (g_clock.manual && t->deadline_ms > g_clock.manual_ms) g_clock.manual_ms = t->deadline_ms;
        g_queue.erase(it);
        t->queued = false;
        // The handle belongs to the owner from here on; the callback may free it.
        t->cb(t->arg);
        return true;
    }
    return false;
}

}  // namespace

int64_t now_ms() { return g_clock.manual ? g_clock.manual_ms : real_ms(); }

void wall_time(long *sec, long *usec) {
    if (!g_clock.manual) {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        *sec = static_cast<long>(tv.tv_sec);
        *usec = static_cast<long>(tv.tv_usec);
        return;
    }
    int64_t us = static_cast<int64_t>(g_clock.wall_usec) + (g_clock.manual_ms - g_clock.wall_base_ms) * 1000;
    *sec = g_clock.wall_sec + static_cast<long>(us / 1000000);
    *usec = static_cast<long>(us % 1000000);
}

int fire_due_timers() {
    int fired = 0;
    const int64_t now = now_ms();
    const uint64_t limit = g_seq;
    while (fire_one(now, limit)) ++fired;
    return fired;
}

int64_t next_timer_in_ms() {
    if (g_queue.empty()) return -1;
    int64_t d = g_queue.begin()->first.first - now_ms();
    return d < 0 ? 0 : d;
}

namespace manual {

void enable() {
    if (g_clock.manual) return;
    g_clock = Clock{};
    g_clock.manual = true;
}

void disable() { g_clock.manual = false; }

bool enabled() { return g_clock.manual; }

int advance(int64_t ms) {
    if (!g_clock.manual) enable();
    const int64_t target = g_clock.manual_ms + (ms > 0 ? ms : 0);
    int fired = 0;
    // Timers armed by a callback fire too when they fall due before the target.
    while (fire_one(target, UINT64_MAX)) ++fired;
    g_clock.manual_ms = target;
    return fired;
}

void set_wall(long sec, long usec) {
    g_clock.wall_sec = sec;
    g_clock.wall_usec = usec;
    g_clock.wall_base_ms = g_clock.manual_ms;
}

std::vector<Pending> pending() {
    std::vector<Pending> out;
    const int64_t now = now_ms();
    for (const auto &[key, t] : g_queue) out.push_back({t, t->deadline_ms, t->deadline_ms - now, t->cb, t->arg});
    return out;
}

void refuse_timers(int count) { g_refused_timers = count > 0 ? count : 0; }

void reset() {
    internal::reset_timers_and_clock();
    internal::reset_capture();
    internal::reset_config();
    dm::clear();
}

}  // namespace manual

void internal::reset_timers_and_clock() {
    for (auto &[key, t] : g_queue) t->queued = false;
    g_queue.clear();
    const bool manual = g_clock.manual;
    g_refused_timers = 0;
    g_clock = Clock{};
    g_clock.manual = manual;
}

}  // namespace zqhost

extern "C" {

i5_timer_t *i5TimerNew(int ms, i5_timer_cb cb, void *arg) {
    if (!cb) return nullptr;
    if (zqhost::g_refused_timers > 0) {
        --zqhost::g_refused_timers;
        return nullptr;
    }
    auto *t = new (std::nothrow) i5_timer{};
    if (!t) return nullptr;
    t->deadline_ms = zqhost::now_ms() + (ms > 0 ? ms : 0);
    t->seq = zqhost::g_seq++;
    t->cb = cb;
    t->arg = arg;
    t->queued = true;
    // A C host out of memory gives no timer; nothing is thrown at the caller.
    const auto key = std::make_pair(t->deadline_ms, t->seq);
    try {
        zqhost::g_queue.emplace(key, t);
        zqhost::g_live.insert(t);
    } catch (const std::bad_alloc &) {
        zqhost::g_queue.erase(key);
        delete t;
        return nullptr;
    }
    return t;
}

void i5TimerFree(i5_timer_t *timer) {
    if (!timer) return;
    // A handle the host does not know (freed twice, never made) is refused, not freed.
    if (zqhost::g_live.erase(timer) == 0) {
        std::fprintf(stderr, "i5TimerFree: unknown timer %p\n", static_cast<void *>(timer));
        return;
    }
    zqhost::unqueue(timer);
    delete timer;
}

}  // extern "C"
