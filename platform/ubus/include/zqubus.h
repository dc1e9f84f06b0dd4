// The local bus as the module and the bench tools see it: connect, publish an object with
// its method table and policies, parse a request against a policy, build and send a reply,
// call a method, events. A port to the router's libubus replaces this folder only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zqubus {

// Status codes of a call, as the bus reports them to the caller.
enum Status : int {
    STATUS_OK = 0,
    STATUS_INVALID_COMMAND = 1,
    STATUS_INVALID_ARGUMENT = 2,
    STATUS_METHOD_NOT_FOUND = 3,
    STATUS_NOT_FOUND = 4,
    STATUS_NO_DATA = 5,
    STATUS_PERMISSION_DENIED = 6,
    STATUS_TIMEOUT = 7,
    STATUS_NOT_SUPPORTED = 8,
    STATUS_UNKNOWN_ERROR = 9,
    STATUS_CONNECTION_FAILED = 10,
};
const char *strerror(int status);

// Attribute types of a policy row; a request value of another type counts as absent.
enum class Type : uint8_t { Unspec, Array, Table, String, Int64, Int32, Int16, Bool, Double };
const char *type_name(Type t);

struct Policy {
    const char *name;
    Type type;
};

// A value of a request message (a view that lives as long as the call it came with).
struct Value;

// Fills tb[i] with the value named by policy[i] when it has that type, else null.
// 0, or -1 when msg is not a table or tb is shorter than the policy.
int parse(std::span<const Policy> policy, const Value *msg, std::span<const Value *> tb);
// A string value's text; "" for another type.
const char *get_string(const Value *v);
// An int32 value as the 32 bits it holds; 0 for another type.
uint32_t get_u32(const Value *v);
// The value as compact JSON text (tests, logs).
std::string to_json(const Value *v);

// A message made from JSON text, as a handler receives it (tests, tools, fuzzing).
class Message {
public:
    explicit Message(std::string_view json);
    ~Message();
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;
    // Null when the text was not JSON.
    const Value *get() const { return value_; }

private:
    const Value *value_ = nullptr;
};

// The reply builder: nested tables and arrays, typed numbers, strings, and JSON merged in.
// A name is ignored inside an array. Every open returns a cookie that its close takes.
class Reply {
public:
    virtual ~Reply() = default;
    // Starts an empty reply; nothing is kept from an earlier one.
    virtual void init() = 0;
    virtual void *open_table(const char *name) = 0;
    virtual void close_table(void *cookie) = 0;
    virtual void *open_array(const char *name) = 0;
    virtual void close_array(void *cookie) = 0;
    virtual int add_u32(const char *name, uint32_t value) = 0;  // an int32 attribute
    virtual int add_u16(const char *name, uint16_t value) = 0;  // an int16 attribute
    virtual int add_string(const char *name, const char *value) = 0;
    virtual int add_bool(const char *name, bool value) = 0;
    // Adds the members of a JSON object text; false (nothing added) for any other text.
    virtual bool add_json_from_string(const char *json) = 0;
    // The reply as JSON text of an object: what a caller receives.
    virtual std::string json() const = 0;
};

// The bus's own builder.
class BlobBuf final : public Reply {
public:
    BlobBuf();
    ~BlobBuf() override;
    BlobBuf(const BlobBuf &) = delete;
    BlobBuf &operator=(const BlobBuf &) = delete;
    void init() override;
    void *open_table(const char *name) override;
    void close_table(void *cookie) override;
    void *open_array(const char *name) override;
    void close_array(void *cookie) override;
    int add_u32(const char *name, uint32_t value) override;
    int add_u16(const char *name, uint16_t value) override;
    int add_string(const char *name, const char *value) override;
    int add_bool(const char *name, bool value) override;
    bool add_json_from_string(const char *json) override;
    std::string json() const override;

private:
    struct Impl;
    Impl *impl_;
};

struct Context;
struct Object;
// The call a handler serves; valid until the handler returns.
struct Request {
    uint64_t id = 0;
};

// Returns the status the caller gets once every reply is sent (a bus status code).
using Handler = int (*)(Context *ctx, Object *obj, Request *req, const char *method,
                        const Value *msg);

struct Method {
    const char *name;
    Handler handler;
    std::span<const Policy> policy;  // what is published; may be empty
};

struct Object {
    const char *name;
    const char *type_name;
    uint32_t type_id;
    std::span<const Method> methods;
    uint32_t id = 0;  // given by the bus when published
};

// Event listener: called with the event's type and its message.
struct EventHandler;
using EventCb = void (*)(Context *ctx, EventHandler *ev, const char *type, const Value *msg);
struct EventHandler {
    EventCb cb = nullptr;
};

// The socket of a device: $ZQMAP_ROOT/var/run/ubus/ubus.sock, or /var/run/ubus/ubus.sock.
std::string default_socket();
std::string socket_in_root(std::string_view root);

// Connects to the bus (null or "": the default socket); null when no bus answers.
Context *connect(const char *path);
// Drops the connection and every object published through it.
void free(Context *ctx);
// The connection's descriptor; -1 while it is lost.
int fd(Context *ctx);
// Publishes the object; 0, or a status code.
int add_object(Context *ctx, Object *obj);
// Reads what the socket holds and serves every complete request (events are ignored).
// When the bus has gone away, the connection-lost callback runs once.
void handle_event(Context *ctx, uint32_t events);
// Called once when the connection is lost; the descriptor then reads -1.
void set_connection_lost(Context *ctx, void (*cb)(Context *ctx));
// Connects anew (null path: the one given before); objects are published again by the caller.
// 0, or a status code.
int reconnect(Context *ctx, const char *path);
// Sends one reply to the call being served; 0, or a status code.
int send_reply(Context *ctx, Request *req, const Reply &reply);
int register_event_handler(Context *ctx, EventHandler *ev, const char *pattern);
int send_event(Context *ctx, const char *type, const char *json);

// A caller's view: every reply of the call, then the status. args_json must be an object.
struct CallResult {
    int status = STATUS_UNKNOWN_ERROR;
    std::vector<std::string> replies;  // JSON texts, in order
};
CallResult call(Context *ctx, const char *object, const char *method, const char *args_json,
                int timeout_ms);
// Every published object with its methods and their policies, as a JSON object text.
CallResult list(Context *ctx, int timeout_ms);

// A JSON text printed the way `ubus call` prints a reply: tab-indented, integers signed.
std::string format_reply(const std::string &json);

// The bus daemon: one per device root. The socket is made with mode 0600, so only the
// device's own user reaches it; a stale socket file is replaced, a live bus is left alone.
class Bus {
public:
    Bus();
    ~Bus();
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;
    // false with the reason in *error; "already running" when a bus holds the path.
    bool open(const std::string &socket_path, std::string *error = nullptr);
    // Serves until stop(); removes the socket file on the way out.
    void run();
    // From any thread or a signal handler.
    void stop();

private:
    struct Impl;
    Impl *impl_;
};

// Starts a bus daemon for the root when none answers there, and waits until it does.
// With tie_to_caller the daemon ends when the process that asked ends.
// >0 the new daemon's pid, 0 one was running already, -1 failure (message in *error).
int ensure_daemon(const std::string &root, bool tie_to_caller = true, std::string *error = nullptr);

}  // namespace zqubus
