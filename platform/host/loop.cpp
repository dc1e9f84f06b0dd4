// Sockets and the epoll loop.
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "host_internal.h"
#include "loop.h"
#include "zqhost.h"

namespace zqhost {
namespace {

// Sockets by id: epoll events carry the id, so a socket closed by an earlier callback
// of the same batch is simply not found.
std::map<uint64_t, i5_socket_t *> g_sockets;
// Reverse of g_sockets, so i5SocketClose can go from a handle to its id; both maps are filled and
// erased together.
std::map<i5_socket_t *, uint64_t> g_ids;
// Starts at 1 because 0 marks the signalfd. Ids only count up, so a stale event cannot hit a newer
// socket that got the same descriptor number or address.
uint64_t g_next_id = 1;
constexpr uint64_t kSignalId = 0;

int g_epoll = -1;
int g_sigfd = -1;
bool g_stop = false;
int g_stop_signal = 0;

bool ensure_epoll() {
    if (g_epoll >= 0) return true;
    g_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (g_epoll < 0) return false;
    // Sockets made before the epoll instance existed are only in the map and are registered here;
    // later ones register themselves in i5SocketNew.
    for (auto &[id, s] : g_sockets) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = id;
        epoll_ctl(g_epoll, EPOLL_CTL_ADD, s->sd, &ev);
    }
    return true;
}

void on_signal() {
    signalfd_siginfo info{};
    // Takes one signal per call. The watch is level-triggered, so another pending signal wakes the
    // next pass.
    if (read(g_sigfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        g_stop_signal = static_cast<int>(info.ssi_signo);
        g_stop = true;
    }
}

}  // namespace

std::vector<i5_socket_t *> sockets() {
    std::vector<i5_socket_t *> out;
    for (auto &[id, s] : g_sockets) out.push_back(s);
    return out;
}

namespace loop {

int run_once(int max_wait_ms) {
    if (!ensure_epoll()) return -1;
    int wait = max_wait_ms;
    int64_t t = next_timer_in_ms();
    // The nearer limit wins: with max_wait_ms 500 and a timer due in 120, wait is 120. With -1 and
    // no timer queued, it stays -1 and epoll_wait blocks until an event.
    if (t >= 0 && (wait < 0 || t < wait)) wait = static_cast<int>(t);
    epoll_event evs[16];
    int n = epoll_wait(g_epoll, evs, 16, wait);
    // An interrupted wait leaves n at -1, so the event loop is skipped and due timers still fire.
    if (n < 0 && errno != EINTR) return -1;
    for (int i = 0; i < n; ++i) {
        // epoll_event is packed: copy the id out rather than bind a reference to it.
        const uint64_t id = evs[i].data.u64;
        if (id == kSignalId) {
            on_signal();
            continue;
        }
        auto it = g_sockets.find(id);
        if (it == g_sockets.end()) continue;
        i5_socket_t *s = it->second;
        // The callback may close and free s, so s is not touched afterwards.
        if (s->process) s->process(s);
    }
    fire_due_timers();
    return 0;
}

int run() {
    // Clears an earlier stop so the loop can run again; a stop() made before run() therefore has
    // no effect.
    g_stop = false;
    while (!g_stop)
        if (run_once(-1) < 0) return -1;
    return 0;
}

void stop() { g_stop = true; }

int stop_on_signals(std::initializer_list<int> signals) {
    if (!ensure_epoll()) return -1;
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    // Blocked signals stay pending for the signalfd to read instead of taking their default
    // action.
    if (sigprocmask(SIG_BLOCK, &set, nullptr) < 0) return -1;
    // With g_sigfd at -1 this makes a new descriptor; later calls change the mask of the existing
    // one and return it, so epoll registration is needed only once.
    int fd = signalfd(g_sigfd, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return -1;
    if (g_sigfd < 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kSignalId;
        if (epoll_ctl(g_epoll, EPOLL_CTL_ADD, fd, &ev) < 0) {
            close(fd);
            return -1;
        }
    }
    g_sigfd = fd;
    return 0;
}

int stopped_by_signal() { return g_stop_signal; }

}  // namespace loop
}  // namespace zqhost

extern "C" {

i5_socket_t *i5SocketNew(int sd, int type, i5_socket_cb process) {
    // Type 1 is the host's own (the 1905.1 link, the control socket).
    if (sd < 0 || (type != 1 && type != I5_SOCKET_TYPE_UBUS && type != I5_SOCKET_TYPE_NETLINK)) return nullptr;
    auto *s = static_cast<i5_socket_t *>(std::calloc(1, sizeof(i5_socket_t)));
    if (!s) return nullptr;
    s->sd = sd;
    s->type = type;
    s->process = process;
    uint64_t id = zqhost::g_next_id++;
    if (zqhost::g_epoll >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = id;
        if (epoll_ctl(zqhost::g_epoll, EPOLL_CTL_ADD, sd, &ev) < 0) {
            // On failure sd stays open and remains the caller's; after success i5SocketClose
            // closes it.
            std::free(s);
            return nullptr;
        }
    }
    zqhost::g_sockets[id] = s;
    zqhost::g_ids[s] = id;
    return s;
}

int i5SocketClose(i5_socket_t *psock) {
    auto it = zqhost::g_ids.find(psock);
    if (it == zqhost::g_ids.end()) return -1;
    if (zqhost::g_epoll >= 0) epoll_ctl(zqhost::g_epoll, EPOLL_CTL_DEL, psock->sd, nullptr);
    close(psock->sd);
    zqhost::g_sockets.erase(it->second);
    zqhost::g_ids.erase(it);
    std::free(psock);
    return 0;
}

void i5SocketDumpSockets(void) {
    for (auto &[id, s] : zqhost::g_sockets) std::printf("socket %d type %d\n", s->sd, s->type);
}

}  // extern "C"
