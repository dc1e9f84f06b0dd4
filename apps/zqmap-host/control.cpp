#include "control.h"

#include <json-c/json.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "bench_ops.h"
#include "cmdu.h"
#include "control_ext.h"
#include "host_glue.h"
#include "i5_host.h"
#include "link.h"
#include "zqhost.h"
#include "zqmap/map_device.h"

namespace {

// What other code has registered. Entries are only appended, and are run in the order they were
// added.
struct Ext {
    std::vector<std::pair<std::string, ControlHandler>> handlers;
    std::vector<StatusHook> status;
    std::vector<DeviceStatusHook> device_status;
};
// Built on first use, so a registration made during another source file's static initialisation
// finds the lists ready.
Ext &ext() {
    static Ext e;
    return e;
}

i5_socket_t *g_sock = nullptr;
// Empty until control_open has succeeded, so control_close removes only a socket file this host
// has bound.
std::string g_path;

// Drops one reference. Objects added to a parent belong to it, so releasing the root releases the
// whole tree.
struct JsonDel {
    void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonDel>;

using zqhost::cmdu::mac_text;

// The controller bit is tested first: a device with both bits reads as "controller".
const char *role_text(uint8_t flags) {
    return (flags & I5_ROLE_CONTROLLER) ? "controller" : (flags & I5_ROLE_AGENT) ? "agent" : "unknown";
}

void add_str(json_object *o, const char *k, const std::string &v) { json_object_object_add(o, k, json_object_new_string(v.c_str())); }
void add_int(json_object *o, const char *k, int64_t v) { json_object_object_add(o, k, json_object_new_int64(v)); }

// Builds the whole reply afresh on each request, from the data model, the link and the bench
// records. Without an own device the self and role keys are absent, while the rest is still given.
std::string status() {
    Json root(json_object_new_object());
    i5_dm_device_t *self = i5DmGetSelfDevice();
    if (self) {
        add_str(root.get(), "self", mac_text(self->DeviceId));
        add_str(root.get(), "role", role_text(self->flags));
    }
    json_object *devs = json_object_new_array();
    for (auto *d = static_cast<i5_dm_device_t *>(i5_dm_network_topology.device_list.ll_next); d;
         d = static_cast<i5_dm_device_t *>(d->ll.ll_next)) {
        json_object *o = json_object_new_object();
        add_str(o, "al_mac", mac_text(d->DeviceId));
        add_str(o, "role", role_text(d->flags));
        json_object_object_add(o, "self", json_object_new_boolean(d == self));
        add_int(o, "level", host_glue_level(d));
        add_int(o, "connection_type", host_glue_conn_type(d));
        add_str(o, "parent", d->parent ? mac_text(d->parent->DeviceId) : "");
        json_object_object_add(o, "record", json_object_new_boolean(d->device_vndr_data != nullptr));
        if (d->device_vndr_data) add_int(o, "record_flags", d->device_vndr_data->flags);
        add_int(o, "interfaces", d->interfaceNumber);
        add_int(o, "neighbors", d->neighbor1905Number);
        // A device without a context gives -1, which the name function turns into "none".
        const int zs = bench_zqvdmp_state(d->DeviceId);
        add_str(o, "zqvdmp", bench_zqvdmp_state_name(zs));
        if (d != self) {
            add_int(o, "comp_synced", bench_comp_synced(d->DeviceId));
            json_object_object_add(o, "nego_comp", bench_nego_comps(d->DeviceId));
        }
        // Runs for the own device too, after the built-in keys are in place.
        for (auto hook : ext().device_status) hook(o, d->DeviceId);
        json_object_array_add(devs, o);
    }
    json_object_object_add(root.get(), "devices", devs);
    auto st = zqhost::link::stats();
    json_object *link = json_object_new_object();
    // The configured carrier is reported only while the link runs.
    add_str(link, "carrier", zqhost::link::running() ? (zqhost::link::config().carrier == zqhost::link::Carrier::Udp ? "udp" : "raw") : "none");
    add_int(link, "tx", static_cast<int64_t>(st.tx));
    add_int(link, "rx", static_cast<int64_t>(st.rx));
    add_int(link, "dropped", static_cast<int64_t>(st.dropped));
    add_int(link, "duplicated", static_cast<int64_t>(st.duplicated));
    add_int(link, "delayed", static_cast<int64_t>(st.delayed));
    add_int(link, "bad", static_cast<int64_t>(st.bad));
    json_object *faults = json_object_new_array();
    for (const auto &r : zqhost::link::faults()) {
        json_object *f = json_object_new_object();
        add_str(f, "rule", zqhost::link::fault_text(r));
        add_int(f, "matched", r.matched);
        add_int(f, "applied", r.applied);
        json_object_array_add(faults, f);
    }
    json_object_object_add(link, "faults", faults);
    json_object_object_add(root.get(), "link", link);
    json_object *module = json_object_new_object();
    json_object_object_add(module, "comp_sync", json_object_new_boolean(bench_has_comp_sync()));
    json_object_object_add(root.get(), "module", module);
    json_object *zq = json_object_new_object();
    json_object_object_add(zq, "answers", bench_zqvdmp_answers());
    json_object_object_add(zq, "received", bench_zqvdmp_received());
    json_object_object_add(root.get(), "zqvdmp", zq);
    // The hooks come last and get the root with all built-in keys set.
    for (auto hook : ext().status) hook(root.get());
    // The text belongs to root; it is copied into the returned string before root is released.
    return json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_PLAIN);
}

// One request line per connection, one reply, then the connection ends. Nothing here
// blocks: a client that writes slowly, never finishes its line or never reads its reply
// costs a buffer of at most kMaxLine bytes and is dropped at its deadline.
constexpr size_t kMaxLine = 4096;
// Clients beyond this get an error line and are closed at once in on_client.
constexpr size_t kMaxConns = 16;
constexpr int kConnLifeMs = 10000;  // from accept to close, whatever the client does
constexpr int kRetryMs = 20;        // a reply the socket did not take at once

// One client's state, owned by g_conns under its socket. The single timer serves as the retry of a
// blocked send or as the deadline, whichever was armed last.
struct Conn {
    i5_socket_t *sock = nullptr;
    std::string in, out;
    bool answered = false;  // from then on what the client sends is read and dropped
    int64_t deadline = 0;
    i5_timer_t *timer = nullptr;
};
std::map<i5_socket_t *, std::unique_ptr<Conn>> g_conns;

void on_conn_timer(void *arg);

// Ends a connection; c is invalid afterwards. The timer goes first, since it holds c as its
// argument, and the socket is copied out because the erase frees c before the close.
void drop(Conn *c) {
    if (c->timer) i5TimerFree(c->timer);
    i5_socket_t *s = c->sock;
    g_conns.erase(s);  // frees c
    i5SocketClose(s);
}

// Replaces the running timer, so a connection has at most one. A retry thus displaces the deadline
// timer, which is why on_conn_timer checks the deadline itself.
void arm(Conn *c, int ms) {
    if (c->timer) i5TimerFree(c->timer);
    c->timer = i5TimerNew(ms, on_conn_timer, c);
}

// Sends what the socket takes; false once the connection is gone.
bool flush(Conn *c) {
    while (!c->out.empty()) {
        // MSG_NOSIGNAL makes a vanished client an error return here instead of a SIGPIPE that
        // would end the host.
        ssize_t n = send(c->sock->sd, c->out.data(), c->out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            arm(c, kRetryMs);
            return true;
        }
        if (n <= 0) {
            drop(c);
            return false;
        }
        // A send may take only part: with 5000 bytes waiting and 3000 taken, the last 2000 stay
        // for the next round.
        c->out.erase(0, static_cast<size_t>(n));
    }
    // The whole reply is out: end our side, and close when the client does (or at its
    // deadline), so that what it still sends does not turn into a reset of the reply.
    shutdown(c->sock->sd, SHUT_WR);
    // Only what is left of the connection's life: accepted at 1000 ms, its deadline is 11000, so a
    // reply finished at 1200 arms 9800 ms. The lower bound keeps a passed deadline from giving a
    // negative time.
    arm(c, static_cast<int>(std::max<int64_t>(0, c->deadline - zqhost::now_ms())));
    return true;
}

// Starts the one reply. flush may drop the connection, so callers must not touch c after this;
// on_conn returns straight away.
void answer(Conn *c, const std::string &reply) {
    c->answered = true;
    c->in.clear();
    c->in.shrink_to_fit();
    c->out = reply + "\n";
    flush(c);
}

void on_conn_timer(void *arg) {
    auto *c = static_cast<Conn *>(arg);
    // Freed and cleared before anything else, so that neither drop nor arm frees the same timer
    // again.
    i5TimerFree(c->timer);
    c->timer = nullptr;
    if (zqhost::now_ms() >= c->deadline) return drop(c);
    flush(c);
}

void on_conn(i5_socket_t *s) {
    auto it = g_conns.find(s);
    if (it == g_conns.end()) return;
    Conn *c = it->second.get();
    char buf[1024];
    for (;;) {
        // Reads until the socket has no more to give, an answer is started or the connection ends.
        ssize_t n = recv(s->sd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            // The client is gone (or ended its side before a whole line).
            if (!c->answered && !c->in.empty()) return answer(c, control_answer(c->in));
            return drop(c);
        }
        // Reading on empties the socket, so that closing it does not reset the reply.
        if (c->answered) continue;
        c->in.append(buf, static_cast<size_t>(n));
        // A line of exactly 4096 bytes passes, with its newline at index 4096. A newline further
        // on fails this test and falls to the length check below.
        if (auto nl = c->in.find('\n'); nl != std::string::npos && nl <= kMaxLine) {
            // Cuts the newline and whatever follows it: a second request on the same connection is
            // not served.
            c->in.resize(nl);
            if (!c->in.empty() && c->in.back() == '\r') c->in.pop_back();
            // Moved out first, since answer clears the input buffer.
            std::string line = std::move(c->in);
            return answer(c, control_answer(line));
        }
        if (c->in.size() > kMaxLine)
            return answer(c, "error: request line longer than " + std::to_string(kMaxLine) + " bytes");
    }
}

void on_client(i5_socket_t *s) {
    int fd = accept4(s->sd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // The refusal gets one attempt that can't block; whether it was delivered is not checked.
    if (g_conns.size() >= kMaxConns) {
        static const char busy[] = "error: too many control connections\n";
        ssize_t n = send(fd, busy, sizeof busy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)n;
        close(fd);
        return;
    }
    auto c = std::make_unique<Conn>();
    c->sock = i5SocketNew(fd, 1, on_conn);
    // No socket object took the descriptor, so it is closed here; the Conn goes with its
    // unique_ptr.
    if (!c->sock) {
        close(fd);
        return;
    }
    c->deadline = zqhost::now_ms() + kConnLifeMs;
    // Taken before the move, which leaves c empty. The map entry must exist before events arrive,
    // as on_conn ignores sockets it can't find there.
    Conn *raw = c.get();
    g_conns[c->sock] = std::move(c);
    arm(raw, kConnLifeMs);
}

}  // namespace

// Turns one line, already without its line end, into the reply text. "status" and "fault clear"
// must match in full; the others match by prefix and pass on what follows it.
std::string control_answer(const std::string &line) {
    if (line == "status") return status();
    // Tested before the "fault " prefix, which would otherwise hand "clear" to the rule parser.
    if (line == "fault clear") {
        zqhost::link::clear_faults();
        return "ok";
    }
    if (line.rfind("fault ", 0) == 0) {
        zqhost::link::FaultRule r;
        std::string err;
        if (!zqhost::link::parse_fault(line.substr(6), &r, &err)) return "error: " + err;
        zqhost::link::add_fault(r);
        return "ok";
    }
    auto rest = [&](const char *cmd) { return line.substr(std::strlen(cmd)); };
    if (line.rfind("zqvdmp-send ", 0) == 0) return bench_zqvdmp_send(rest("zqvdmp-send "));
    if (line.rfind("zqvdmp-tap ", 0) == 0) return bench_zqvdmp_tap(rest("zqvdmp-tap "));
    if (line.rfind("bh-steer ", 0) == 0) return bench_bh_steer(rest("bh-steer "));
    if (line.rfind("captures ", 0) == 0) return bench_captures(rest("captures "));
    // Tried after the built-in requests, so those win; among the registered ones the first match
    // wins. A prefix "foo " gives its handler "1" for the line "foo 1", and without the trailing
    // space it would also match "foobar".
    for (const auto &[prefix, handler] : ext().handlers)
        if (line.rfind(prefix, 0) == 0) return handler(line.substr(prefix.size()));
    return "error: unknown request";
}

// The prefix is copied into the list, so the caller's text need not outlive the call.
bool control_register(const char *prefix, ControlHandler handler) {
    ext().handlers.emplace_back(prefix, handler);
    return true;
}
bool status_register(StatusHook hook) {
    ext().status.push_back(hook);
    return true;
}
bool device_status_register(DeviceStatusHook hook) {
    ext().device_status.push_back(hook);
    return true;
}

// Binds and listens, then hands the descriptor to the event loop. On failure it closes what it
// opened and writes the reason to error, which must not be null.
bool control_open(const std::string &path, std::string *error) {
    sockaddr_un a{};
    // The path needs room for its terminating zero, so one that fills sun_path exactly is refused
    // too.
    if (path.size() >= sizeof a.sun_path) {
        *error = "control socket path longer than " + std::to_string(sizeof a.sun_path - 1) + " bytes";
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return *error = std::strerror(errno), false;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // A socket file left by an earlier run would make bind fail with the address in use.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(fd, 8) < 0) {
        *error = path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    g_sock = i5SocketNew(fd, 1, on_client);
    if (!g_sock) {
        close(fd);
        return *error = "cannot watch the control socket", false;
    }
    g_path = path;
    return true;
}

// Each drop erases its entry, so the loop ends with an empty map. The socket and path are reset as
// well, so a second call finds nothing to do.
void control_close() {
    while (!g_conns.empty()) drop(g_conns.begin()->second.get());
    if (g_sock) i5SocketClose(g_sock);
    g_sock = nullptr;
    if (!g_path.empty()) unlink(g_path.c_str());
    g_path.clear();
}
