// The host daemon's event loop: epoll over the registered sockets, host timers on the
// monotonic clock. One loop per process, on the host's one thread.
#pragma once

#include <initializer_list>

namespace zqhost::loop {

// Runs until stop() or a signal given to stop_on_signals. 0 on a stop, -1 on an epoll error.
int run();
// One pass: waits at most max_wait_ms (or until the next timer) for readable sockets,
// calls their callbacks, fires due timers. 0, or -1 on an epoll error.
int run_once(int max_wait_ms);
// Makes run() return after the current pass; callable from any callback.
void stop();
// Blocks the signals and makes run() return when one arrives (through a signalfd).
// 0, or -1 when the signalfd cannot be made.
int stop_on_signals(std::initializer_list<int> signals);
// The last signal that stopped the loop, 0 when none.
int stopped_by_signal();

}  // namespace zqhost::loop
