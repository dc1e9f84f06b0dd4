// zqmap-ctl: a device's bus through libubus, printed as OpenWrt's `ubus -s <socket>` prints
// call, -v list and send; and the device's host control socket.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

// libubox declares its functions without C linkage for C++.
extern "C" {
#include <libubox/blobmsg_json.h>
}
#include <libubus.h>

#include "zqmap-sim/control_client.h"
#include "zqroot.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: zqmap-ctl [--root DIR | --socket PATH] [-t SECONDS] call <object> <method> ['<json>']\n"
                 "       zqmap-ctl [--root DIR | --socket PATH] [-t SECONDS] list\n"
                 "       zqmap-ctl [--root DIR | --socket PATH] send <type> ['<json>']\n"
                 "       zqmap-ctl [--root DIR | --control PATH] [-t SECONDS] host <request>...\n"
                 "         one request line to the device's zqmap-host (<root>/var/run/zqmap-host.ctl),\n"
                 "         e.g. host status; host fault drop,kind=zqvdmp,every=5; host fault clear\n");
    return 2;
}

// Prints libubus's text for the status and turns it into the exit code. The status itself is the
// code, and 0 becomes 1 so that a failure can't exit as success.
int failed(int status) {
    std::fprintf(stderr, "Command failed: %s\n", ubus_strerror(status));
    return status ? status : 1;
}

// Called by ubus_invoke while it waits for the reply data. The formatted text is allocated by
// libubox and is ours to free; a null one prints nothing.
void print_reply(ubus_request *, int, blob_attr *msg) {
    if (!msg) return;
    char *text = blobmsg_format_json_indent(msg, true, 0);
    if (text) std::printf("%s\n", text);
    std::free(text);
}

// A signature gives each argument's blobmsg type as an int32.
const char *type_name(void *, blob_attr *attr) {
    // Null tells the formatter to print the value its usual way, so only int32 values turn into
    // type names. The names carry their own quotes because the text goes into the JSON as it
    // stands.
    if (blob_id(attr) != BLOBMSG_TYPE_INT32) return nullptr;
    switch (blobmsg_get_u32(attr)) {
    case BLOBMSG_TYPE_INT8: return "\"Boolean\"";
    case BLOBMSG_TYPE_INT32: return "\"Integer\"";
    case BLOBMSG_TYPE_STRING: return "\"String\"";
    case BLOBMSG_TYPE_ARRAY: return "\"Array\"";
    case BLOBMSG_TYPE_TABLE: return "\"Table\"";
    default: return "\"(unknown)\"";
    }
}

// Runs once for each object the lookup finds.
void print_object(ubus_context *, ubus_object_data *obj, void *) {
    std::printf("'%s' @%08x\n", obj->path, obj->id);
    if (!obj->signature) return;
    blob_attr *cur;
    size_t rem;
    // Each attribute is one method, named, holding a table of its arguments: a method get with a
    // string argument id prints as "get":{"id":"String"}.
    blob_for_each_attr(cur, obj->signature, rem) {
        char *text = blobmsg_format_json_with_cb(cur, false, type_name, nullptr, -1);
        if (text) std::printf("\t%s\n", text);
        std::free(text);
    }
}

// A JSON object text as a message; false when it is not one.
bool message(blob_buf *b, const char *json) {
    // Comes first in either case, so that b.head is a valid empty message when no JSON was given.
    blob_buf_init(b, 0);
    return !json || blobmsg_add_json_from_string(b, json);
}

// The socket libubus connects to without one given (its build's default).
constexpr const char *kDefaultBus = "/var/run/ubus/ubus.sock";

std::string bus_name(const std::string &socket) {
    return socket.empty() ? std::string(kDefaultBus) + " (libubus's default; --root DIR or --socket PATH names a device's)"
                          : socket;
}

// Why libubus could not connect: the socket cannot be reached (the system's reason), or
// what answered there is not ubusd.
std::string bus_failure(const std::string &socket) {
    std::string why;
    const int fd = zqsim::connect_unix(socket.empty() ? kDefaultBus : socket, &why);
    if (fd < 0) return why;
    ::close(fd);
    return "it accepts connections but did not greet as ubusd";
}

}  // namespace

// The words after "host" make one request line for the device's host; its reply is printed.
int host_request(const std::string &control, int argc, char **argv, int i, int timeout_ms) {
    if (control.empty() || i >= argc) return usage();
    std::string line;
    for (; i < argc; ++i) line.append(line.empty() ? "" : " ").append(argv[i]);
    std::string why;
    auto reply = zqsim::ask(control, line, timeout_ms, &why);
    if (!reply) {
        std::fprintf(stderr, "zqmap-ctl: no answer from the host's control socket %s: %s\n", control.c_str(),
                     why.c_str());
        return 1;
    }
    std::printf("%s\n", reply->c_str());
    return reply->rfind("error:", 0) == 0 ? 1 : 0;
}

int main(int argc, char **argv) {
    std::string socket, control;
    int timeout_s = 30;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!std::strcmp(argv[i], "--root") && i + 1 < argc) {
            control = std::string(argv[i + 1]) + "/var/run/zqmap-host.ctl";
            socket = zqroot::bus_socket(argv[++i]);
        } else if (!std::strcmp(argv[i], "--control") && i + 1 < argc) control = argv[++i];
        else if (!std::strcmp(argv[i], "--socket") && i + 1 < argc) socket = argv[++i];
        else if (!std::strcmp(argv[i], "-t") && i + 1 < argc) timeout_s = std::atoi(argv[++i]);
        else return usage();
    }
    if (i >= argc || timeout_s <= 0) return usage();
    const std::string cmd = argv[i++];
    if (cmd == "host") return host_request(control, argc, argv, i, timeout_s * 1000);
    const int n = argc - i;
    if (!((cmd == "call" && (n == 2 || n == 3)) || (cmd == "list" && n == 0) ||
          (cmd == "send" && (n == 1 || n == 2))))
        return usage();
    ubus_context *ctx = ubus_connect(socket.empty() ? nullptr : socket.c_str());
    if (!ctx) {
        std::fprintf(stderr, "zqmap-ctl: cannot reach the bus at %s: %s\n", bus_name(socket).c_str(),
                     bus_failure(socket).c_str());
        return UBUS_STATUS_CONNECTION_FAILED;
    }
    blob_buf b{};
    int status = UBUS_STATUS_OK;
    if (cmd == "list") {
        status = ubus_lookup(ctx, nullptr, print_object, nullptr);
    } else if (!message(&b, cmd == "call" ? (n == 3 ? argv[i + 2] : nullptr) : (n == 2 ? argv[i + 1] : nullptr))) {
        std::fprintf(stderr, "Failed to parse message data\n");
        status = UBUS_STATUS_INVALID_ARGUMENT;
    } else if (cmd == "send") {
        status = ubus_send_event(ctx, argv[i], b.head);
    } else {
        uint32_t id = 0;
        status = ubus_lookup_id(ctx, argv[i], &id);
        if (status == UBUS_STATUS_OK)
            status = ubus_invoke(ctx, id, argv[i + 1], b.head, print_reply, nullptr, timeout_s * 1000);
    }
    blob_buf_free(&b);
    ubus_free(ctx);
    return status == UBUS_STATUS_OK ? 0 : failed(status);
}
