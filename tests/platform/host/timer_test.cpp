/*
 * Checks timer behaviour on a clock that moves only when a test advances it, so deadlines are
 * exact and nothing sleeps. Advancing runs the callbacks that fall due and returns how many ran.
 * Callbacks get a small struct through their argument and note their id or the time in it. A fired
 * timer's handle still belongs to its owner, who must free it, inside the callback or later.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/clock.h"
#include "support/manual_clock.h"

namespace {

struct Log {
    std::vector<int> fired;
};

struct Tag {
    Log *log;
    int id;
    // Filled in after the timer is created, so that the callback can free its own handle.
    i5_timer_t *self = nullptr;
    bool free_inside = false;
};

void record(void *arg) {
    auto *t = static_cast<Tag *>(arg);
    t->log->fired.push_back(t->id);
    if (t->free_inside) {
        i5TimerFree(t->self);
        t->self = nullptr;
    }
}

class TimerTest : public ::testing::Test {
protected:
    zqtest::ManualClock clock;
    Log log;
};

TEST_F(TimerTest, FiresOnceAtItsDeadlineAndHandleStaysValid) {
    Tag a{&log, 1};
    a.self = i5TimerNew(100, record, &a);
    ASSERT_NE(a.self, nullptr);
    // One millisecond short of the deadline nothing fires; the next one fires it, and later
    // advances do not repeat it.
    EXPECT_EQ(clock.advance(99), 0);
    EXPECT_EQ(clock.advance(1), 1);
    EXPECT_EQ(clock.advance(10000), 0);
    EXPECT_EQ(log.fired, std::vector<int>{1});
    EXPECT_TRUE(clock.pending().empty());
    i5TimerFree(a.self);  // the owner frees the fired handle
}

TEST_F(TimerTest, FreeInsideOwnCallback) {
    Tag a{&log, 1};
    a.free_inside = true;
    a.self = i5TimerNew(10, record, &a);
    EXPECT_EQ(clock.advance(10), 1);
    EXPECT_EQ(a.self, nullptr);
}

TEST_F(TimerTest, DeadlineOrderThenCreationOrder) {
    Tag t[5] = {{&log, 0}, {&log, 1}, {&log, 2}, {&log, 3}, {&log, 4}};
    // Ids 1 and 3 share 100 ms, 4 has 200, and 0 and 2 share 300. Ties go by creation, which gives
    // 1, 3, 4, 0, 2.
    const int ms[5] = {300, 100, 300, 100, 200};
    for (int i = 0; i < 5; ++i) {
        t[i].free_inside = true;
        t[i].self = i5TimerNew(ms[i], record, &t[i]);
    }
    ASSERT_EQ(clock.pending().size(), 5u);
    // Pending timers are listed nearest deadline first, not in creation order.
    EXPECT_EQ(clock.pending()[0].remaining_ms, 100);
    EXPECT_EQ(clock.advance(1000), 5);
    EXPECT_EQ(log.fired, (std::vector<int>{1, 3, 4, 0, 2}));
}

TEST_F(TimerTest, FreedPendingTimerNeverFires) {
    Tag a{&log, 1}, b{&log, 2};
    a.self = i5TimerNew(50, record, &a);
    b.self = i5TimerNew(50, record, &b);
    i5TimerFree(a.self);
    EXPECT_EQ(clock.advance(100), 1);
    EXPECT_EQ(log.fired, std::vector<int>{2});
    i5TimerFree(b.self);
}

// A callback that frees another pending timer of the same instant stops it firing.
struct Pair {
    Log *log;
    i5_timer_t *other;
};
void free_other(void *arg) {
    auto *p = static_cast<Pair *>(arg);
    p->log->fired.push_back(0);
    i5TimerFree(p->other);
}

TEST_F(TimerTest, CallbackFreesAnotherDueTimer) {
    Tag b{&log, 2};
    Pair p{&log, nullptr};
    i5_timer_t *a = i5TimerNew(10, free_other, &p);
    b.self = i5TimerNew(10, record, &b);
    // Set once both timers exist; the first callback needs the handle of the second.
    p.other = b.self;
    // Both were due, but only the callback that really ran is counted.
    EXPECT_EQ(clock.advance(10), 1);
    EXPECT_EQ(log.fired, std::vector<int>{0});
    i5TimerFree(a);
}

// A periodic pattern: the callback frees its handle and re-arms, seeing the module clock
// at each deadline.
struct Tick {
    i5_timer_t *self;
    std::vector<int64_t> seen;
};
void tick(void *arg) {
    auto *t = static_cast<Tick *>(arg);
    t->seen.push_back(zq::now_ms());
    i5TimerFree(t->self);
    // Re-arms until three times are noted, then leaves null so that no handle is left over.
    t->self = t->seen.size() < 3 ? i5TimerNew(1000, tick, t) : nullptr;
}

TEST_F(TimerTest, RearmFromCallbackSeesDeadlinesOnModuleClock) {
    const int64_t start = zq::now_ms();
    EXPECT_EQ(start, clock.now());
    Tick t{nullptr, {}};
    t.self = i5TimerNew(1000, tick, &t);
    // One advance also serves timers created during it: they fire at 1000, 2000 and 3000, each
    // seeing its own deadline and not the end at 5000.
    EXPECT_EQ(clock.advance(5000), 3);
    EXPECT_EQ(t.seen, (std::vector<int64_t>{start + 1000, start + 2000, start + 3000}));
    EXPECT_EQ(zq::now_ms(), start + 5000);
    long s1, u1;
    zq::wall_time(&s1, &u1);
    clock.advance(6000);
    long s2, u2;
    zq::wall_time(&s2, &u2);
    // Wall time follows the manual clock too: 6000 ms is 6 s.
    EXPECT_EQ(s2 - s1, 6);
}

TEST_F(TimerTest, RefusesNullCallbackAndUnknownHandles) {
    EXPECT_EQ(i5TimerNew(10, nullptr, nullptr), nullptr);
    i5TimerFree(nullptr);
    Tag a{&log, 1};
    a.self = i5TimerNew(10, record, &a);
    i5TimerFree(a.self);
    i5TimerFree(a.self);  // twice: refused, no double free
    EXPECT_EQ(clock.advance(100), 0);
}

TEST_F(TimerTest, NegativeDelayIsDueNow) {
    Tag a{&log, 1};
    a.free_inside = true;
    a.self = i5TimerNew(-5, record, &a);
    EXPECT_EQ(clock.advance(0), 1);
}

TEST_F(TimerTest, ResetDropsPendingButHandlesStayFreeable) {
    Tag a{&log, 1};
    a.self = i5TimerNew(10, record, &a);
    // The reset takes the timer out of the pending list, yet its owner may still free the handle
    // afterwards.
    zqhost::manual::reset();
    EXPECT_TRUE(clock.pending().empty());
    EXPECT_EQ(clock.advance(100), 0);
    i5TimerFree(a.self);
}

}  // namespace
