// The bench's side of the local bus: what the bench tools use beside the libubus calls
// (calls and events with JSON texts, a listing, the ubus command line's printing), the bus
// daemon, and messages made from JSON for tests. The module uses libubus.h only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libubus.h"

namespace zqubus {

using Context = ubus_context;

// Status codes of a call, as the bus reports them to the caller.
enum Status : int {
    STATUS_OK = UBUS_STATUS_OK,
    STATUS_INVALID_COMMAND = UBUS_STATUS_INVALID_COMMAND,
    STATUS_INVALID_ARGUMENT = UBUS_STATUS_INVALID_ARGUMENT,
    STATUS_METHOD_NOT_FOUND = UBUS_STATUS_METHOD_NOT_FOUND,
    STATUS_NOT_FOUND = UBUS_STATUS_NOT_FOUND,
    STATUS_NO_DATA = UBUS_STATUS_NO_DATA,
    STATUS_PERMISSION_DENIED = UBUS_STATUS_PERMISSION_DENIED,
    STATUS_TIMEOUT = UBUS_STATUS_TIMEOUT,
    STATUS_NOT_SUPPORTED = UBUS_STATUS_NOT_SUPPORTED,
    STATUS_UNKNOWN_ERROR = UBUS_STATUS_UNKNOWN_ERROR,
    STATUS_CONNECTION_FAILED = UBUS_STATUS_CONNECTION_FAILED,
};
inline const char *strerror(int status) { return ubus_strerror(status); }

// The name a policy type is listed under.
const char *type_name(int blobmsg_type);

// A request message made from JSON text, as a handler receives it (tests, tools, fuzzing).
// An object's members become the message's attributes; any other JSON gives an empty
// message, text that is not JSON none at all.
class Message {
public:
    explicit Message(std::string_view json);
    ~Message();
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;
    blob_attr *get() const { return valid_ ? buf_.head : nullptr; }

private:
    blob_buf buf_{};
    bool valid_ = false;
};

// A message (a buffer's head, or a table or array attribute) as compact JSON text.
std::string to_json(const blob_attr *msg);

// The socket of a device: $ZQMAP_ROOT/var/run/ubus/ubus.sock, or /var/run/ubus/ubus.sock.
std::string default_socket();
std::string socket_in_root(std::string_view root);

// A caller's view: every reply of the call, then the status. args_json must be an object.
struct CallResult {
    int status = STATUS_UNKNOWN_ERROR;
    std::vector<std::string> replies;  // JSON texts, in order
};
CallResult call(Context *ctx, const char *object, const char *method, const char *args_json,
                int timeout_ms);
// Every published object with its methods and their policies, as a JSON object text.
CallResult list(Context *ctx, int timeout_ms);
// Sends an event whose data is a JSON object text; 0, or a status code.
int send_event(Context *ctx, const char *type, const char *json);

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
