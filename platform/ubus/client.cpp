// The libubus calls over the bench bus: one connection, its published objects and event
// handlers, the calls it serves and the calls it makes. Messages are blobmsg on this side
// and JSON on the wire.
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "blob_json.h"
#include "libubox/blobmsg_json.h"
#include "wire.h"
#include "zqubus.h"

// Offers blocking requests over one stream socket: request numbers a message, send_msg writes it
// and wait_status reads until the status with that number arrives. Invocations and events that
// come in meanwhile go to dispatch, so handlers can run inside a function that waits. When nobody
// waits, on_readable feeds the same in buffer and dispatches from it. The objects and listeners
// are the caller's own, held by pointer so that incoming messages find them and ubus_reconnect can
// announce them again.
struct ubus_client_state {
    std::string path;
    std::string in;
    uint64_t next_seq = 1;
    std::vector<ubus_object *> objects;
    std::vector<std::pair<ubus_event_handler *, std::string>> listeners;
};

namespace zqubus {
namespace {

using wire::Json;

// The monotonic clock keeps deadlines right when the wall clock is changed.
int64_t mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A second call does nothing, so the callback runs once per lost connection. It runs last and sees
// a context that is already closed. Buffered input is thrown away because a half line can no
// longer be completed.
void drop(ubus_context *ctx) {
    if (ctx->sock.fd < 0) return;
    close(ctx->sock.fd);
    ctx->sock.fd = -1;
    ctx->sock.eof = true;
    ctx->state->in.clear();
    if (ctx->connection_lost) ctx->connection_lost(ctx);
}

// A failed write also drops the connection, so after false the descriptor is -1 in either case.
bool send_msg(ubus_context *ctx, json_object *msg) {
    if (ctx->sock.fd < 0) return false;
    if (wire::write_line(ctx->sock.fd, wire::text(msg))) return true;
    drop(ctx);
    return false;
}

// Invocations name their object, so the search is by name and not by id; a message without a name
// finds nothing.
ubus_object *find_object(ubus_context *ctx, const char *name) {
    for (ubus_object *o : ctx->state->objects)
        if (name && o->name && std::string_view(o->name) == name) return o;
    return nullptr;
}

// The arguments as a blobmsg message; an object is expected, anything else reads as empty.
bool message_of(json_object *args, blob_buf &b) {
    if (blob_buf_init(&b, 0) != 0) return false;
    // If the conversion fails halfway, the buffer is started again, so a handler sees an empty
    // message rather than part of the arguments. False is left for a buffer that cannot be set up.
    if (args && json_object_is_type(args, json_type_object) && !blobmsg_add_object(&b, args))
        return blob_buf_init(&b, 0) == 0;
    return true;
}

// Runs the handler of one call; its status goes back once it returns.
void serve(ubus_context *ctx, json_object *msg) {
    uint64_t call = static_cast<uint64_t>(wire::num(msg, "call", 0));
    const char *method = wire::str(msg, "method");
    ubus_object *obj = find_object(ctx, wire::str(msg, "object"));
    // Stands when the object exists but no method matches; an unknown object is told apart further
    // down.
    int status = UBUS_STATUS_METHOD_NOT_FOUND;
    if (obj && method) {
        for (int i = 0; i < obj->n_methods; ++i) {
            const ubus_method &m = obj->methods[i];
            if (!m.name || std::string_view(m.name) != method) continue;
            blob_buf b{};
            if (!message_of(wire::member(msg, "args"), b)) {
                status = UBUS_STATUS_NO_MEMORY;
            } else {
                // The request lives only for this call of the handler, and the done message
                // follows its return. Replies must therefore be sent from inside the handler.
                ubus_request_data req{};
                req.object = obj->id;
                req.call = call;
                req.fd = -1;
                status = m.handler ? m.handler(ctx, obj, &req, m.name, b.head) : UBUS_STATUS_NOT_SUPPORTED;
            }
            // Runs whether or not the message could be built. The handler's message is gone after
            // this, so it must copy what it wants to keep.
            blob_buf_free(&b);
            break;
        }
    } else if (!obj) {
        status = UBUS_STATUS_NOT_FOUND;
    }
    if (ctx->sock.fd < 0) return;  // lost while the handler ran
    Json done(json_object_new_object());
    json_object_object_add(done.get(), "op", json_object_new_string("done"));
    json_object_object_add(done.get(), "call", json_object_new_int64(static_cast<int64_t>(call)));
    json_object_object_add(done.get(), "status", json_object_new_int(status));
    send_msg(ctx, done.get());
}

// Same rule as on the bus, which sends an event once per connection; this picks the handlers it is
// for. "sys.*" matches "sys.boot" but not "system".
bool pattern_matches(const std::string &pattern, std::string_view type) {
    if (pattern == type || pattern == "*") return true;
    return !pattern.empty() && pattern.back() == '*' &&
           type.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
}

void deliver_event(ubus_context *ctx, json_object *msg) {
    const char *type = wire::str(msg, "type");
    if (!type) return;
    blob_buf b{};
    if (message_of(wire::member(msg, "data"), b)) {
        // A handler may register further listeners: walk a copy.
        auto listeners = ctx->state->listeners;
        // All matching handlers get the same message, which is freed after the loop.
        for (auto &[ev, pattern] : listeners)
            if (pattern_matches(pattern, type) && ev->cb) ev->cb(ctx, ev, type, b.head);
    }
    blob_buf_free(&b);
}

// Handles what is not an answer to a waiting caller.
void dispatch(ubus_context *ctx, json_object *msg) {
    // Anything but invoke and event is ignored, which is how the late status of a request that
    // timed out disappears.
    const char *op = wire::str(msg, "op");
    if (!op) return;
    std::string_view o(op);
    if (o == "invoke") serve(ctx, msg);
    else if (o == "event") deliver_event(ctx, msg);
}

// Reads without blocking; false once the bus has gone.
bool fill(ubus_context *ctx) {
    char buf[65536];
    for (;;) {
        ssize_t n = recv(ctx->sock.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            ctx->state->in.append(buf, static_cast<size_t>(n));
            // Leaves room for one line of the longest size plus one read; input beyond that counts
            // as a lost connection.
            if (ctx->state->in.size() > wire::kMaxLine + sizeof buf) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // Reached on end of stream or a real error. What was read before stays in the buffer for
        // the caller.
        return false;
    }
}

// Reads what the socket holds and serves every complete request.
void on_readable(uloop_fd *u, unsigned int) {
    // The loop hands back only the embedded sock member, so its offset is subtracted to reach the
    // context around it.
    auto *ctx = reinterpret_cast<ubus_context *>(reinterpret_cast<char *>(u) - offsetof(ubus_context, sock));
    if (ctx->sock.fd < 0) return;
    // The result is acted on only after the loop, so that requests which arrived just before the
    // bus closed are still served.
    bool alive = fill(ctx);
    std::string line;
    // The descriptor is checked for each line because a handler may lose the connection by
    // sending.
    while (ctx->sock.fd >= 0 && wire::take_line(ctx->state->in, line)) {
        Json msg = wire::parse(line);
        if (msg) dispatch(ctx, msg.get());
    }
    if (!alive) drop(ctx);
}

// Waits for the status of seq, serving anything else that arrives meanwhile.
int wait_status(ubus_context *ctx, uint64_t seq, int timeout_ms, std::vector<std::string> *replies,
                int64_t *object_id = nullptr) {
    // Fixed once, so other traffic does not extend the wait: with 5000 ms and an event after 2000,
    // 3000 remain.
    const int64_t deadline = mono_ms() + timeout_ms;
    for (;;) {
        std::string line;
        // Buffered lines come before poll, since the answer may have been read together with an
        // earlier message and the socket would then stay silent.
        while (ctx->sock.fd >= 0 && wire::take_line(ctx->state->in, line)) {
            Json msg = wire::parse(line);
            if (!msg) continue;
            const char *op = wire::str(msg.get(), "op");
            uint64_t s = static_cast<uint64_t>(wire::num(msg.get(), "seq", 0));
            if (op && s == seq && std::string_view(op) == "data") {
                if (replies) {
                    json_object *d = wire::member(msg.get(), "data");
                    // A data message only adds a reply and the wait goes on; the status ends it.
                    replies->push_back(d ? wire::text(d) : "{}");
                }
            } else if (op && s == seq && std::string_view(op) == "status") {
                if (object_id) *object_id = wire::num(msg.get(), "object_id", 0);
                return static_cast<int>(wire::num(msg.get(), "status", UBUS_STATUS_UNKNOWN_ERROR));
            } else {
                // Runs handlers on this stack, and the time they take counts against the deadline.
                dispatch(ctx, msg.get());
            }
        }
        if (ctx->sock.fd < 0) return UBUS_STATUS_CONNECTION_FAILED;
        int64_t left = deadline - mono_ms();
        // Tested after the buffer, so a timeout of 0 still handles what has already been read.
        if (left <= 0) return UBUS_STATUS_TIMEOUT;
        pollfd p{ctx->sock.fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        // An interrupted poll goes round again with the time that is left.
        if (r < 0 && errno != EINTR) return UBUS_STATUS_UNKNOWN_ERROR;
        if (r > 0 && !fill(ctx)) {
            drop(ctx);
            return UBUS_STATUS_CONNECTION_FAILED;
        }
    }
}

// Numbers start at 1, so a message without seq, which reads as 0, is not taken for an answer. The
// caller must wait with the number stored in seq.
Json request(ubus_context *ctx, const char *op, uint64_t *seq) {
    Json msg(json_object_new_object());
    *seq = ctx->state->next_seq++;
    json_object_object_add(msg.get(), "op", json_object_new_string(op));
    json_object_object_add(msg.get(), "seq", json_object_new_int64(static_cast<int64_t>(*seq)));
    return msg;
}

// Limits add, listen and event, which the bus answers itself. Calls depend on another client's
// handler and take their limit from the caller.
constexpr int kControlTimeoutMs = 5000;

// What is published of an object: its type's methods (else its own) with their policies.
json_object *signature(const ubus_object *obj) {
    const ubus_method *methods = obj->type && obj->type->methods ? obj->type->methods : obj->methods;
    const int n = obj->type && obj->type->methods ? obj->type->n_methods : obj->n_methods;
    json_object *out = json_object_new_object();
    for (int i = 0; i < n; ++i) {
        if (!methods[i].name) continue;
        // A method without a policy is still published, with an empty object, because the bus
        // looks up the method's name before it passes a call on.
        json_object *pol = json_object_new_object();
        for (int k = 0; k < methods[i].n_policy && methods[i].policy; ++k)
            if (methods[i].policy[k].name)
                json_object_object_add(pol, methods[i].policy[k].name,
                                       json_object_new_string(type_name(methods[i].policy[k].type)));
        json_object_object_add(out, methods[i].name, pol);
    }
    return out;
}

// Used for a first add and again after a reconnect, so it does not touch the list of objects. The
// id is set only when the bus accepted the object.
int publish(ubus_context *ctx, ubus_object *obj) {
    uint64_t seq = 0;
    Json msg = request(ctx, "add", &seq);
    json_object_object_add(msg.get(), "object", json_object_new_string(obj->name));
    const char *type = obj->type && obj->type->name ? obj->type->name : obj->name;
    json_object_object_add(msg.get(), "type", json_object_new_string(type));
    json_object_object_add(msg.get(), "methods", signature(obj));
    if (!send_msg(ctx, msg.get())) return UBUS_STATUS_CONNECTION_FAILED;
    int64_t id = 0;
    int st = wait_status(ctx, seq, kControlTimeoutMs, nullptr, &id);
    if (st == UBUS_STATUS_OK) obj->id = static_cast<uint32_t>(id);
    return st;
}

// Tells the bus about the pattern only; ubus_register_event_handler keeps the handler that goes
// with it.
int listen(ubus_context *ctx, const char *pattern) {
    uint64_t seq = 0;
    Json msg = request(ctx, "listen", &seq);
    json_object_object_add(msg.get(), "pattern", json_object_new_string(pattern));
    if (!send_msg(ctx, msg.get())) return UBUS_STATUS_CONNECTION_FAILED;
    return wait_status(ctx, seq, kControlTimeoutMs, nullptr);
}

// Takes over data and hands it to the message. OK means the bus took the event, not that anybody
// was listening.
int send_event_json(ubus_context *ctx, const char *type, Json data) {
    uint64_t seq = 0;
    Json msg = request(ctx, "event", &seq);
    json_object_object_add(msg.get(), "type", json_object_new_string(type));
    json_object_object_add(msg.get(), "data", data.release());
    if (!send_msg(ctx, msg.get())) return UBUS_STATUS_CONNECTION_FAILED;
    return wait_status(ctx, seq, kControlTimeoutMs, nullptr);
}

// Keeps C++ exceptions from leaving the extern "C" functions, whose callers may be C, by turning
// them into status codes.
template <typename F>
int guarded(F &&f) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return UBUS_STATUS_NO_MEMORY;
    } catch (...) {
        return UBUS_STATUS_UNKNOWN_ERROR;
    }
}

}  // namespace

std::string socket_in_root(std::string_view root) {
    std::string r(root);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    // The loop above leaves a lone slash, which would double the one that follows. "/srv/box//"
    // gives "/srv/box/var/run/ubus/ubus.sock"; "/" and "" both give "/var/run/ubus/ubus.sock".
    if (r == "/") r.clear();
    return r + "/var/run/ubus/ubus.sock";
}

std::string default_socket() {
    const char *root = std::getenv("ZQMAP_ROOT");
    return socket_in_root(root ? root : "");
}

// Null or empty text means {}. Anything that is not an object is refused before a message is sent.
int send_event(Context *ctx, const char *type, const char *json) {
    if (!ctx || !type) return STATUS_INVALID_ARGUMENT;
    Json data = wire::parse(json && *json ? json : "{}");
    if (!data || !json_object_is_type(data.get(), json_type_object)) return STATUS_INVALID_ARGUMENT;
    return send_event_json(ctx, type, std::move(data));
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
    // Replies are stored in the order they arrive, and those received before a timeout or a lost
    // connection are kept beside the failing status.
    r.status = wait_status(ctx, seq, timeout_ms, &r.replies);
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
    // Success brings a single reply, an object with the methods of each published name.
    r.status = wait_status(ctx, seq, timeout_ms, &r.replies);
    return r;
}

}  // namespace zqubus

using namespace zqubus;

extern "C" {

ubus_context *ubus_connect(const char *path) {
    try {
        std::string p = path && *path ? path : default_socket();
        int fd = wire::connect_unix(p);
        if (fd < 0) return nullptr;
        auto *ctx = new (std::nothrow) ubus_context{};
        auto *state = new (std::nothrow) ubus_client_state;
        // Either allocation may have failed; deleting the null one does nothing.
        if (!ctx || !state) {
            delete ctx;
            delete state;
            close(fd);
            return nullptr;
        }
        ctx->state = state;
        ctx->state->path = std::move(p);
        ctx->sock.fd = fd;
        // This only sets the callback; sock must be added to a uloop for it to run. Without that,
        // messages are handled only while some request waits.
        ctx->sock.cb = on_readable;
        return ctx;
    } catch (...) {
        return nullptr;
    }
}

void ubus_free(ubus_context *ctx) {
    if (!ctx) return;
    // Cleared first so that drop does not call back into a context about to be deleted.
    ctx->connection_lost = nullptr;
    drop(ctx);
    // The objects belong to the caller and are not freed; an id of 0 marks them as unpublished.
    for (ubus_object *o : ctx->state->objects) o->id = 0;
    delete ctx->state;
    delete ctx;
}

int ubus_reconnect(ubus_context *ctx, const char *path) {
    if (!ctx) return UBUS_STATUS_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        // Stored before connecting, so after a failure a later call without a path tries the new
        // one again.
        if (path && *path) ctx->state->path = path;
        // The new connection is made before the old one is closed, so a failure here leaves the
        // old one in use.
        int nfd = wire::connect_unix(ctx->state->path);
        if (nfd < 0) return UBUS_STATUS_CONNECTION_FAILED;
        // Closed directly and not through drop, because connection_lost is not meant to fire for a
        // replacement.
        if (ctx->sock.fd >= 0) close(ctx->sock.fd);
        ctx->sock.fd = nfd;
        ctx->sock.eof = false;
        ctx->state->in.clear();
        // The new bus knows nothing of this connection: publish everything again.
        for (ubus_object *o : ctx->state->objects) {
            o->id = 0;
            // The first failure ends the work and is returned, with later objects and all
            // listeners not yet announced; another reconnect starts from the beginning.
            if (int st = publish(ctx, o)) return st;
        }
        for (auto &[ev, pattern] : ctx->state->listeners)
            if (int st = listen(ctx, pattern.c_str())) return st;
        return UBUS_STATUS_OK;
    });
}

int ubus_add_object(ubus_context *ctx, ubus_object *obj) {
    if (!ctx || !obj || !obj->name) return UBUS_STATUS_INVALID_ARGUMENT;
    if (ctx->sock.fd < 0) return UBUS_STATUS_CONNECTION_FAILED;
    return guarded([&]() -> int {
        for (ubus_object *o : ctx->state->objects)
            if (o == obj) return UBUS_STATUS_INVALID_ARGUMENT;  // published already
        int st = publish(ctx, obj);
        // Kept only after the bus agreed, so a reconnect does not offer an object that was
        // refused. A different object with a name already taken is refused by the bus.
        if (st == UBUS_STATUS_OK) ctx->state->objects.push_back(obj);
        return st;
    });
}

// Sends nothing. Calls that still arrive for the object are answered by serve with not found,
// since the name is no longer in the list.
int ubus_remove_object(ubus_context *ctx, ubus_object *obj) {
    if (!ctx || !obj) return UBUS_STATUS_INVALID_ARGUMENT;
    auto &objs = ctx->state->objects;
    for (auto it = objs.begin(); it != objs.end(); ++it) {
        if (*it != obj) continue;
        objs.erase(it);
        obj->id = 0;
        return UBUS_STATUS_OK;  // the bench bus drops it with the connection
    }
    return UBUS_STATUS_NOT_FOUND;
}

// Does not wait, since the bus sends no status for a reply. It can be called several times for one
// request; an array or a plain value is refused because the bus passes on objects only.
int ubus_send_reply(ubus_context *ctx, ubus_request_data *req, blob_attr *msg) {
    if (!ctx || !req || !msg) return UBUS_STATUS_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        Json data(zqubus::json_of(msg));
        if (!data || !json_object_is_type(data.get(), json_type_object)) return UBUS_STATUS_INVALID_ARGUMENT;
        Json out(json_object_new_object());
        json_object_object_add(out.get(), "op", json_object_new_string("reply"));
        json_object_object_add(out.get(), "call", json_object_new_int64(static_cast<int64_t>(req->call)));
        json_object_object_add(out.get(), "data", data.release());
        return send_msg(ctx, out.get()) ? UBUS_STATUS_OK : UBUS_STATUS_CONNECTION_FAILED;
    });
}

int ubus_register_event_handler(ubus_context *ctx, ubus_event_handler *ev, const char *pattern) {
    if (!ctx || !ev || !pattern) return UBUS_STATUS_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        int st = listen(ctx, pattern);
        // Only the pointer is kept, so ev must stay valid as long as this context can deliver
        // events. The pattern is copied.
        if (st == UBUS_STATUS_OK) ctx->state->listeners.emplace_back(ev, pattern);
        return st;
    });
}

int ubus_send_event(ubus_context *ctx, const char *id, blob_attr *data) {
    if (!ctx || !id) return UBUS_STATUS_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        // Null data becomes an empty object in json_of, so an event can be sent without a message.
        Json d(zqubus::json_of(data));
        if (!d || !json_object_is_type(d.get(), json_type_object)) return UBUS_STATUS_INVALID_ARGUMENT;
        return send_event_json(ctx, id, std::move(d));
    });
}

}  // extern "C"
