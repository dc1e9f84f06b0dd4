/*
 * Runs the host's event loop on real descriptors, timers and signals instead of the manual clock,
 * which each test switches off first. The loop blocks until something stops it, so each run has
 * its stop arranged beforehand: a callback that calls stop, or a signal.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "loop.h"
#include "zqhost.h"

namespace {

std::string g_read;

void on_readable(i5_socket_t *s) {
    char buf[64];
    ssize_t n = read(s->sd, buf, sizeof buf);
    if (n > 0) g_read.append(buf, static_cast<size_t>(n));
    zqhost::loop::stop();
}

TEST(HostLoop, PipeSocketIsServedAndClosed) {
    zqhost::manual::disable();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(i5SocketNew(fds[0], 5, on_readable), nullptr);  // only ubus and netlink
    i5_socket_t *s = i5SocketNew(fds[0], I5_SOCKET_TYPE_UBUS, on_readable);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sd, fds[0]);
    // Written before the loop starts, so the socket is readable at once and its callback ends the
    // run.
    ASSERT_EQ(write(fds[1], "ping", 4), 4);
    g_read.clear();
    ASSERT_EQ(zqhost::loop::run(), 0);
    EXPECT_EQ(g_read, "ping");
    EXPECT_EQ(zqhost::sockets().size(), 1u);
    EXPECT_EQ(i5SocketClose(s), 0);
    EXPECT_TRUE(zqhost::sockets().empty());
    // The first close took the socket off the list, so a second one is refused.
    EXPECT_EQ(i5SocketClose(s), -1);
    close(fds[1]);
}

void stop_cb(void *arg) {
    *static_cast<int *>(arg) += 1;
    zqhost::loop::stop();
}

TEST(HostLoop, TimerOnRealClockAndSignalStop) {
    zqhost::manual::disable();
    int fired = 0;
    i5_timer_t *t = i5TimerNew(0, stop_cb, &fired);
    ASSERT_EQ(zqhost::loop::run(), 0);
    EXPECT_EQ(fired, 1);
    i5TimerFree(t);

    // Must come before the raise, since the default action of SIGUSR1 ends the process.
    ASSERT_EQ(zqhost::loop::stop_on_signals({SIGUSR1}), 0);
    raise(SIGUSR1);  // blocked: waits on the signalfd
    ASSERT_EQ(zqhost::loop::run(), 0);
    EXPECT_EQ(zqhost::loop::stopped_by_signal(), SIGUSR1);
}

}  // namespace
