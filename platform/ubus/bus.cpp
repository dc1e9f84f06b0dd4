// The bus daemon: routes calls from callers to the connection that published the object,
// the replies back, then the handler's status; events go to every listener.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "wire.h"
#include "zqubus.h"

namespace zqubus {
namespace {

using wire::Json;

// Relays JSON messages, one per line, between the connections of a Unix socket in a single poll
// loop. Bus::open must succeed before Bus::run does anything; run then reads lines into
// on_message, whose handlers only append answers to the out buffers of the receivers. At the end
// of each turn flush_client writes those buffers, and connections that failed are removed. Objects
// and pending calls refer to connections by a number that is not handed out again, so an entry
// whose client has left simply finds nobody. Bus::stop ends the loop through an eventfd.
struct Client {
    int fd = -1;
    std::string in, out;
    std::vector<std::string> patterns;
    bool overflowed = false;  // left more than kMaxPending unread: dropped
};

// What a client may leave unread before it is dropped: a few of the longest messages.
constexpr size_t kMaxPending = 4 * wire::kMaxLine;

// Objects are kept under their names. A call is checked only against the method names in methods;
// the field types are just passed on to whoever asks for the list.
struct Published {
    uint64_t owner;  // client id
    uint32_t id;
    Json methods;    // {"method": {"field": "type"}}
};

// seq is the caller's own number and is echoed in every answer, while the key in the calls map is
// the bus's number, which the owner sees. Two callers may both use seq 7; their calls still get
// different keys, such as 41 and 42.
struct PendingCall {
    uint64_t caller;
    uint64_t seq;
    uint64_t owner;
};

// Makes each prefix that ends before a slash, then the whole path: "/var/run/ubus" gives "/var",
// "/var/run" and "/var/run/ubus". Starting at 1 skips the leading slash. On failure errno is left
// for the caller's message.
bool make_dirs(const std::string &dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0755) < 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

struct Bus::Impl {
    int listen_fd = -1;
    int lock_fd = -1;
    int stop_fd = -1;
    std::string path;
    uint64_t next_client = 1;
    // Starts at 1 because status leaves out an object id of 0.
    uint32_t next_object = 1;
    // Starts at 1 because owned_call reads a missing call number as 0, which must match no call.
    uint64_t next_call = 1;
    std::map<uint64_t, Client> clients;
    std::map<std::string, Published> objects;
    std::map<uint64_t, PendingCall> calls;

    ~Impl() {
        for (auto &[id, c] : clients) close(c.fd);
        // run closes the listening socket itself and sets it to -1, so the path is removed here
        // only if run did not get that far. The lock is released last, once the socket file is
        // gone.
        if (listen_fd >= 0) {
            close(listen_fd);
            unlink(path.c_str());
        }
        if (stop_fd >= 0) close(stop_fd);
        if (lock_fd >= 0) close(lock_fd);
    }

    // Only buffers; nothing is sent and no client is erased here, so handlers may call this while
    // they walk the maps. A message for a client that has left or overflowed is dropped.
    void queue(uint64_t client, json_object *msg) {
        auto it = clients.find(client);
        if (it == clients.end() || it->second.overflowed) return;
        Client &c = it->second;
        c.out += wire::text(msg);
        c.out += '\n';
        if (c.out.size() > kMaxPending) {
            std::fprintf(stderr, "zqubusd: client %llu dropped: %zu bytes unread\n",
                         static_cast<unsigned long long>(client), c.out.size());
            // The client stays in the map, since on_event may be iterating over it. flush_client
            // reports the mark as a failure and run then removes the client.
            c.overflowed = true;
            c.out.clear();
            c.out.shrink_to_fit();
        }
    }

    void status(uint64_t client, int64_t seq, int st, uint32_t object_id = 0) {
        Json m(json_object_new_object());
        json_object_object_add(m.get(), "op", json_object_new_string("status"));
        json_object_object_add(m.get(), "seq", json_object_new_int64(seq));
        json_object_object_add(m.get(), "status", json_object_new_int(st));
        if (object_id) json_object_object_add(m.get(), "object_id", json_object_new_int64(object_id));
        queue(client, m.get());
    }

    void data(uint64_t client, int64_t seq, json_object *d) {
        Json m(json_object_new_object());
        json_object_object_add(m.get(), "op", json_object_new_string("data"));
        json_object_object_add(m.get(), "seq", json_object_new_int64(seq));
        // Adding to an object takes over a reference, but d still belongs to the incoming message,
        // hence the extra one.
        json_object_object_add(m.get(), "data", json_object_get(d));
        queue(client, m.get());
    }

    void on_add(uint64_t cid, json_object *msg, int64_t seq) {
        const char *name = wire::str(msg, "object");
        json_object *methods = wire::member(msg, "methods");
        if (!name || !*name || !methods || !json_object_is_type(methods, json_type_object)) {
            status(cid, seq, STATUS_INVALID_ARGUMENT);
            return;
        }
        // The first publisher keeps the name; a second add is refused even when it comes from the
        // same client.
        if (objects.count(name)) {
            status(cid, seq, STATUS_INVALID_ARGUMENT);
            return;
        }
        // The extra reference keeps the methods alive after the incoming message is freed.
        Published p{cid, next_object++, Json(json_object_get(methods))};
        uint32_t id = p.id;
        objects.emplace(name, std::move(p));
        status(cid, seq, STATUS_OK, id);
    }

    void on_call(uint64_t cid, json_object *msg, int64_t seq) {
        const char *name = wire::str(msg, "object");
        const char *method = wire::str(msg, "method");
        json_object *args = wire::member(msg, "args");
        auto it = name ? objects.find(name) : objects.end();
        if (it == objects.end()) {
            status(cid, seq, STATUS_NOT_FOUND);
            return;
        }
        if (!method || !wire::member(it->second.methods.get(), method)) {
            status(cid, seq, STATUS_METHOD_NOT_FOUND);
            return;
        }
        if (args && !json_object_is_type(args, json_type_object)) {
            status(cid, seq, STATUS_INVALID_ARGUMENT);
            return;
        }
        uint64_t call = next_call++;
        // Recorded before the invoke is queued. If the owner has overflowed, the invoke is lost,
        // but remove_client finds this entry and fails the call for the caller.
        calls[call] = {cid, static_cast<uint64_t>(seq), it->second.owner};
        Json m(json_object_new_object());
        json_object_object_add(m.get(), "op", json_object_new_string("invoke"));
        json_object_object_add(m.get(), "call", json_object_new_int64(static_cast<int64_t>(call)));
        json_object_object_add(m.get(), "object", json_object_new_string(name));
        json_object_object_add(m.get(), "method", json_object_new_string(method));
        // Absent arguments become an empty object, so the owner gets an object in either case.
        json_object_object_add(m.get(), "args", args ? json_object_get(args) : json_object_new_object());
        queue(it->second.owner, m.get());
    }

    // Replies and statuses only count from the connection that serves the call.
    PendingCall *owned_call(uint64_t cid, json_object *msg, uint64_t *id) {
        *id = static_cast<uint64_t>(wire::num(msg, "call", 0));
        auto it = calls.find(*id);
        return it != calls.end() && it->second.owner == cid ? &it->second : nullptr;
    }

    // Passes on one reply and leaves the call open, so a handler can send several or none. A reply
    // without an object as data is ignored.
    void on_reply(uint64_t cid, json_object *msg) {
        uint64_t id = 0;
        PendingCall *c = owned_call(cid, msg, &id);
        json_object *d = wire::member(msg, "data");
        if (c && d && json_object_is_type(d, json_type_object))
            data(c->caller, static_cast<int64_t>(c->seq), d);
    }

    void on_done(uint64_t cid, json_object *msg) {
        uint64_t id = 0;
        PendingCall *c = owned_call(cid, msg, &id);
        if (!c) return;
        // The status must be queued before the erase, because c points into the map entry. After
        // the erase a late reply or a second done finds no call.
        status(c->caller, static_cast<int64_t>(c->seq),
               static_cast<int>(wire::num(msg, "status", STATUS_UNKNOWN_ERROR)));
        calls.erase(id);
    }

    // Answers with one data message holding name to methods, then the status. With nothing
    // published the data is {}.
    void on_list(uint64_t cid, int64_t seq) {
        Json all(json_object_new_object());
        for (auto &[name, p] : objects)
            json_object_object_add(all.get(), name.c_str(), json_object_get(p.methods.get()));
        data(cid, seq, all.get());
        status(cid, seq, STATUS_OK);
    }

    void on_event(uint64_t cid, json_object *msg, int64_t seq) {
        const char *type = wire::str(msg, "type");
        json_object *d = wire::member(msg, "data");
        if (!type || !d || !json_object_is_type(d, json_type_object)) {
            status(cid, seq, STATUS_INVALID_ARGUMENT);
            return;
        }
        Json m(json_object_new_object());
        json_object_object_add(m.get(), "op", json_object_new_string("event"));
        json_object_object_add(m.get(), "type", json_object_new_string(type));
        json_object_object_add(m.get(), "data", json_object_get(d));
        std::string_view t(type);
        for (auto &[id, c] : clients) {
            for (const std::string &p : c.patterns) {
                // A star counts only at the end, where it means a prefix: "net*" matches "net" and
                // "network.up", while "n*t" matches only itself.
                bool match = p == t || p == "*" ||
                             (!p.empty() && p.back() == '*' && t.starts_with(std::string_view(p).substr(0, p.size() - 1)));
                if (match) {
                    queue(id, m.get());
                    // A client gets the event once even if several of its patterns match; choosing
                    // the handlers is left to its side.
                    break;
                }
            }
        }
        status(cid, seq, STATUS_OK);
    }

    // Replies and dones get no answer of their own, and a message without an op is ignored. Any
    // other unknown op is answered with an error status.
    void on_message(uint64_t cid, json_object *msg) {
        const char *op = wire::str(msg, "op");
        int64_t seq = wire::num(msg, "seq", 0);
        if (!op) return;
        std::string_view o(op);
        if (o == "add") on_add(cid, msg, seq);
        else if (o == "call") on_call(cid, msg, seq);
        else if (o == "reply") on_reply(cid, msg);
        else if (o == "done") on_done(cid, msg);
        else if (o == "list") on_list(cid, seq);
        else if (o == "event") on_event(cid, msg, seq);
        else if (o == "listen") {
            const char *p = wire::str(msg, "pattern");
            if (p) clients[cid].patterns.emplace_back(p);
            status(cid, seq, p ? STATUS_OK : STATUS_INVALID_ARGUMENT);
        } else {
            status(cid, seq, STATUS_INVALID_COMMAND);
        }
    }

    void remove_client(uint64_t cid) {
        auto it = clients.find(cid);
        if (it == clients.end()) return;
        close(it->second.fd);
        // Erased before the calls are walked, so a client that called its own object is not sent a
        // status.
        clients.erase(it);
        for (auto o = objects.begin(); o != objects.end();)
            o = o->second.owner == cid ? objects.erase(o) : std::next(o);
        for (auto c = calls.begin(); c != calls.end();) {
            if (c->second.owner == cid) {
                // Callers waiting on the lost owner get a failure now rather than running into
                // their timeout.
                status(c->second.caller, static_cast<int64_t>(c->second.seq), STATUS_CONNECTION_FAILED);
                c = calls.erase(c);
            } else if (c->second.caller == cid) {
                c = calls.erase(c);  // the owner's late answers find no call
            } else {
                ++c;
            }
        }
    }

    // False tells run to remove the client. The id must exist, since the lookup with [] would
    // otherwise create an entry with no descriptor.
    bool read_client(uint64_t cid) {
        Client &c = clients[cid];
        char buf[65536];
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        // Zero means the peer has closed its end.
        if (n <= 0) return false;
        c.in.append(buf, static_cast<size_t>(n));
        if (c.in.size() > wire::kMaxLine) return false;
        std::string line;
        // Both conditions are tested again for each line, because handling a message can overflow
        // this very client with answers.
        while (clients.count(cid) && !clients[cid].overflowed && wire::take_line(clients[cid].in, line)) {
            Json msg = wire::parse(line);
            // A line that is not a JSON object ends the connection.
            if (!msg || !json_object_is_type(msg.get(), json_type_object)) return false;
            on_message(cid, msg.get());
        }
        return true;
    }

    // True with bytes left over means the socket is full; run then asks poll for POLLOUT and the
    // rest goes out later.
    bool flush_client(Client &c) {
        if (c.overflowed) return false;
        while (!c.out.empty()) {
            // MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE that
            // would end the process.
            ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
            if (n <= 0) return false;
            c.out.erase(0, static_cast<size_t>(n));
        }
        return true;
    }
};

Bus::Bus() : impl_(new Impl) {}
Bus::~Bus() { delete impl_; }

bool Bus::open(const std::string &socket_path, std::string *error) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return false;
    };
    sockaddr_un addr{};
    // sun_path must also hold the closing NUL, so a path exactly as long as the array is refused.
    if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path)
        return fail("socket path too long: " + socket_path);
    size_t slash = socket_path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(socket_path.substr(0, slash)))
        return fail("cannot make " + socket_path.substr(0, slash) + ": " + std::strerror(errno));
    // One bus per path: the lock decides, so two starters cannot both bind.
    std::string lock = socket_path + ".lock";
    impl_->lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (impl_->lock_fd < 0) return fail("cannot open " + lock + ": " + std::strerror(errno));
    // The lock lasts as long as the descriptor is open and goes away with the process, so a
    // leftover lock file does not block the next start.
    if (flock(impl_->lock_fd, LOCK_EX | LOCK_NB) < 0) return fail("already running");
    // A socket file left by a dead bus would make bind fail. This must come after the lock, or it
    // would remove the socket of a running one.
    unlink(socket_path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // The mask gives the socket mode 0600 from the moment bind creates it. It applies to the whole
    // process, so it is put back right afterwards.
    mode_t old = umask(0177);
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    umask(old);
    if (rc < 0 || chmod(socket_path.c_str(), 0600) < 0 || listen(fd, 64) < 0) {
        // Copied before close can change errno.
        std::string why = std::strerror(errno);
        close(fd);
        return fail("cannot listen on " + socket_path + ": " + why);
    }
    impl_->listen_fd = fd;
    impl_->path = socket_path;
    impl_->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->stop_fd < 0) return fail(std::string("eventfd: ") + std::strerror(errno));
    return true;
}

// Nothing reads the counter back, so it stays readable: a stop before run makes run end at its
// first poll.
void Bus::stop() {
    uint64_t one = 1;
    if (impl_->stop_fd >= 0) {
        ssize_t n = write(impl_->stop_fd, &one, sizeof one);
        (void)n;
    }
}

void Bus::run() {
    Impl &b = *impl_;
    if (b.listen_fd < 0) return;
    for (;;) {
        // The two fixed entries come first, so ids[i] belongs to fds[i + 2].
        std::vector<pollfd> fds{{b.listen_fd, POLLIN, 0}, {b.stop_fd, POLLIN, 0}};
        std::vector<uint64_t> ids;
        for (auto &[id, c] : b.clients) {
            // POLLOUT is asked for only with output waiting; otherwise poll would return at once
            // for every idle client.
            fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
            ids.push_back(id);
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (fds[0].revents & POLLIN) {
            // Accepted sockets stay blocking; the reads and writes pass MSG_DONTWAIT instead. The
            // new client is not in ids and is first read in the next turn.
            int cfd = accept4(b.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (cfd >= 0) b.clients[b.next_client++].fd = cfd;
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            if (!b.clients.count(ids[i])) continue;
            short ev = fds[i + 2].revents;
            if ((ev & (POLLIN | POLLHUP | POLLERR)) && !b.read_client(ids[i])) b.remove_client(ids[i]);
        }
        // Ids are gathered first because erasing inside the loop would break its iterator.
        // Statuses queued by these removals go out in the next turn.
        std::vector<uint64_t> dead;
        for (auto &[id, c] : b.clients)
            if (!b.flush_client(c)) dead.push_back(id);
        for (uint64_t id : dead) b.remove_client(id);
    }
    close(b.listen_fd);
    unlink(b.path.c_str());
    b.listen_fd = -1;
}

}  // namespace zqubus
