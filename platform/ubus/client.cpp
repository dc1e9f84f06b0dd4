// A bus client: one connection, its published objects, and the calls it makes.
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "wire.h"
#include "zqubus.h"

namespace zqubus {

struct Context {
    int fd = -1;
    std::string path;
    std::string in;
    uint64_t next_seq = 1;
    std::vector<Object *> objects;
    std::vector<std::pair<EventHandler *, std::string>> listeners;
    void (*lost)(Context *) = nullptr;
};

namespace {

using wire::Json;

int64_t mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void drop(Context *ctx) {
    if (ctx->fd < 0) return;
    close(ctx->fd);
    ctx->fd = -1;
    ctx->in.clear();
    for (Object *o : ctx->objects) o->id = 0;
    ctx->objects.clear();
    if (ctx->lost) ctx->lost(ctx);
}

bool send_msg(Context *ctx, json_object *msg) {
    if (ctx->fd < 0) return false;
    if (wire::write_line(ctx->fd, wire::text(msg))) return true;
    drop(ctx);
    return false;
}

Object *find_object(Context *ctx, const char *name) {
    for (Object *o : ctx->objects)
        if (name && std::string_view(o->name) == name) return o;
    return nullptr;
}

// Runs the handler of one call; its status goes back once it returns.
void serve(Context *ctx, json_object *msg) {
    uint64_t call = static_cast<uint64_t>(wire::num(msg, "call", 0));
    const char *method = wire::str(msg, "method");
    Object *obj = find_object(ctx, wire::str(msg, "object"));
    int status = STATUS_METHOD_NOT_FOUND;
    if (obj && method) {
        for (const Method &m : obj->methods) {
            if (std::string_view(m.name) != method) continue;
            json_object *args = wire::member(msg, "args");
            Json empty;
            if (!args) {
                empty.reset(json_object_new_object());
                args = empty.get();
            }
            Request req{call};
            status = m.handler ? m.handler(ctx, obj, &req, m.name, reinterpret_cast<const Value *>(args))
                               : STATUS_NOT_SUPPORTED;
            break;
        }
    } else if (!obj) {
        status = STATUS_NOT_FOUND;
    }
    if (ctx->fd < 0) return;  // lost while the handler ran
    Json done(json_object_new_object());
    json_object_object_add(done.get(), "op", json_object_new_string("done"));
    json_object_object_add(done.get(), "call", json_object_new_int64(static_cast<int64_t>(call)));
    json_object_object_add(done.get(), "status", json_object_new_int(status));
    send_msg(ctx, done.get());
}

void deliver_event(Context *ctx, json_object *msg) {
    const char *type = wire::str(msg, "type");
    if (!type) return;
    json_object *data = wire::member(msg, "data");
    for (auto &[ev, pattern] : ctx->listeners) {
        bool match = pattern == type || pattern == "*" ||
                     (!pattern.empty() && pattern.back() == '*' &&
                      std::string_view(type).starts_with(std::string_view(pattern).substr(0, pattern.size() - 1)));
        if (match && ev->cb) ev->cb(ctx, ev, type, reinterpret_cast<const Value *>(data));
    }
}

// Handles what is not an answer to a waiting caller.
void dispatch(Context *ctx, json_object *msg) {
    const char *op = wire::str(msg, "op");
    if (!op) return;
    std::string_view o(op);
    if (o == "invoke") serve(ctx, msg);
    else if (o == "event") deliver_event(ctx, msg);
}

// Reads without blocking; false once the bus has gone.
bool fill(Context *ctx) {
    char buf[65536];
    for (;;) {
        ssize_t n = recv(ctx->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            ctx->in.append(buf, static_cast<size_t>(n));
            if (ctx->in.size() > wire::kMaxLine + sizeof buf) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

// Waits for the status of seq, serving anything else that arrives meanwhile.
int wait_status(Context *ctx, uint64_t seq, int timeout_ms, std::vector<std::string> *replies,
                json_object **status_msg, Json *keep) {
    const int64_t deadline = mono_ms() + timeout_ms;
    for (;;) {
        std::string line;
        while (ctx->fd >= 0 && wire::take_line(ctx->in, line)) {
            Json msg = wire::parse(line);
            if (!msg) continue;
            const char *op = wire::str(msg.get(), "op");
            uint64_t s = static_cast<uint64_t>(wire::num(msg.get(), "seq", 0));
            if (op && s == seq && std::string_view(op) == "data") {
                if (replies) {
                    json_object *d = wire::member(msg.get(), "data");
                    replies->push_back(d ? wire::text(d) : "{}");
                }
            } else if (op && s == seq && std::string_view(op) == "status") {
                int st = static_cast<int>(wire::num(msg.get(), "status", STATUS_UNKNOWN_ERROR));
                if (status_msg && keep) {
                    *status_msg = msg.get();
                    *keep = std::move(msg);
                }
                return st;
            } else {
                dispatch(ctx, msg.get());
            }
        }
        if (ctx->fd < 0) return STATUS_CONNECTION_FAILED;
        int64_t left = deadline - mono_ms();
        if (left <= 0) return STATUS_TIMEOUT;
        pollfd p{ctx->fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) return STATUS_UNKNOWN_ERROR;
        if (r > 0 && !fill(ctx)) {
            drop(ctx);
            return STATUS_CONNECTION_FAILED;
        }
    }
}

Json request(Context *ctx, const char *op, uint64_t *seq) {
    Json msg(json_object_new_object());
    *seq = ctx->next_seq++;
    json_object_object_add(msg.get(), "op", json_object_new_string(op));
    json_object_object_add(msg.get(), "seq", json_object_new_int64(static_cast<int64_t>(*seq)));
    return msg;
}

constexpr int kControlTimeoutMs = 5000;

}  // namespace

std::string socket_in_root(std::string_view root) {
    std::string r(root);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    if (r == "/") r.clear();
    return r + "/var/run/ubus/ubus.sock";
}

std::string default_socket() {
    const char *root = std::getenv("ZQMAP_ROOT");
    return socket_in_root(root ? root : "");
}

Context *connect(const char *path) {
    std::string p = path && *path ? path : default_socket();
    int fd = wire::connect_unix(p);
    if (fd < 0) return nullptr;
    auto *ctx = new Context;
    ctx->fd = fd;
    ctx->path = std::move(p);
    return ctx;
}

void free(Context *ctx) {
    if (!ctx) return;
    ctx->lost = nullptr;
    drop(ctx);
    delete ctx;
}

int fd(Context *ctx) { return ctx ? ctx->fd : -1; }

void set_connection_lost(Context *ctx, void (*cb)(Context *)) {
    if (ctx) ctx->lost = cb;
}

int reconnect(Context *ctx, const char *path) {
    if (!ctx) return STATUS_INVALID_ARGUMENT;
    if (path && *path) ctx->path = path;
    int nfd = wire::connect_unix(ctx->path);
    if (nfd < 0) return STATUS_CONNECTION_FAILED;
    if (ctx->fd >= 0) close(ctx->fd);
    ctx->fd = nfd;
    ctx->in.clear();
    for (Object *o : ctx->objects) o->id = 0;
    ctx->objects.clear();
    ctx->listeners.clear();
    return STATUS_OK;
}

int add_object(Context *ctx, Object *obj) {
    if (!ctx || !obj || !obj->name) return STATUS_INVALID_ARGUMENT;
    if (ctx->fd < 0) return STATUS_CONNECTION_FAILED;
    uint64_t seq = 0;
    Json msg = request(ctx, "add", &seq);
    json_object_object_add(msg.get(), "object", json_object_new_string(obj->name));
    json_object_object_add(msg.get(), "type", json_object_new_string(obj->type_name ? obj->type_name : obj->name));
    json_object *methods = json_object_new_object();
    for (const Method &m : obj->methods) {
        json_object *pol = json_object_new_object();
        for (const Policy &p : m.policy)
            if (p.name) json_object_object_add(pol, p.name, json_object_new_string(type_name(p.type)));
        json_object_object_add(methods, m.name, pol);
    }
    json_object_object_add(msg.get(), "methods", methods);
    if (!send_msg(ctx, msg.get())) return STATUS_CONNECTION_FAILED;
    json_object *st_msg = nullptr;
    Json keep;
    int st = wait_status(ctx, seq, kControlTimeoutMs, nullptr, &st_msg, &keep);
    if (st == STATUS_OK) {
        obj->id = static_cast<uint32_t>(wire::num(st_msg, "object_id", 0));
        ctx->objects.push_back(obj);
    }
    return st;
}

void handle_event(Context *ctx, uint32_t) {
    if (!ctx || ctx->fd < 0) return;
    bool alive = fill(ctx);
    std::string line;
    while (ctx->fd >= 0 && wire::take_line(ctx->in, line)) {
        Json msg = wire::parse(line);
        if (msg) dispatch(ctx, msg.get());
    }
    if (!alive) drop(ctx);
}

int send_reply(Context *ctx, Request *req, const Reply &reply) {
    if (!ctx || !req) return STATUS_INVALID_ARGUMENT;
    Json data = wire::parse(reply.json());
    if (!data) return STATUS_INVALID_ARGUMENT;
    Json msg(json_object_new_object());
    json_object_object_add(msg.get(), "op", json_object_new_string("reply"));
    json_object_object_add(msg.get(), "call", json_object_new_int64(static_cast<int64_t>(req->id)));
    json_object_object_add(msg.get(), "data", data.release());
    return send_msg(ctx, msg.get()) ? STATUS_OK : STATUS_CONNECTION_FAILED;
}

int register_event_handler(Context *ctx, EventHandler *ev, const char *pattern) {
    if (!ctx || !ev || !pattern) return STATUS_INVALID_ARGUMENT;
    uint64_t seq = 0;
    Json msg = request(ctx, "listen", &seq);
    json_object_object_add(msg.get(), "pattern", json_object_new_string(pattern));
    if (!send_msg(ctx, msg.get())) return STATUS_CONNECTION_FAILED;
    int st = wait_status(ctx, seq, kControlTimeoutMs, nullptr, nullptr, nullptr);
    if (st == STATUS_OK) ctx->listeners.emplace_back(ev, pattern);
    return st;
}

int send_event(Context *ctx, const char *type, const char *json) {
    if (!ctx || !type) return STATUS_INVALID_ARGUMENT;
    Json data = wire::parse(json && *json ? json : "{}");
    if (!data || !json_object_is_type(data.get(), json_type_object)) return STATUS_INVALID_ARGUMENT;
    uint64_t seq = 0;
    Json msg = request(ctx, "event", &seq);
    json_object_object_add(msg.get(), "type", json_object_new_string(type));
    json_object_object_add(msg.get(), "data", data.release());
    if (!send_msg(ctx, msg.get())) return STATUS_CONNECTION_FAILED;
    return wait_status(ctx, seq, kControlTimeoutMs, nullptr, nullptr, nullptr);
}

CallResult call(Context *ctx, const char *object, const char *method, const char *args_json,
                int timeout_ms) {
    CallResult r;
    if (!ctx || !object || !method) {
        r.status = STATUS_INVALID_ARGUMENT;
        return r;
    }
    Json args = wire::parse(args_json && *args_json ? args_json : "{}");
    if (!args || !json_object_is_type(args.get(), json_type_object)) {
        r.status = STATUS_INVALID_ARGUMENT;
        return r;
    }
    uint64_t seq = 0;
    Json msg = request(ctx, "call", &seq);
    json_object_object_add(msg.get(), "object", json_object_new_string(object));
    json_object_object_add(msg.get(), "method", json_object_new_string(method));
    json_object_object_add(msg.get(), "args", args.release());
    if (!send_msg(ctx, msg.get())) {
        r.status = STATUS_CONNECTION_FAILED;
        return r;
    }
    r.status = wait_status(ctx, seq, timeout_ms, &r.replies, nullptr, nullptr);
    return r;
}

CallResult list(Context *ctx, int timeout_ms) {
    CallResult r;
    if (!ctx) {
        r.status = STATUS_INVALID_ARGUMENT;
        return r;
    }
    uint64_t seq = 0;
    Json msg = request(ctx, "list", &seq);
    if (!send_msg(ctx, msg.get())) {
        r.status = STATUS_CONNECTION_FAILED;
        return r;
    }
    r.status = wait_status(ctx, seq, timeout_ms, &r.replies, nullptr, nullptr);
    return r;
}

}  // namespace zqubus
