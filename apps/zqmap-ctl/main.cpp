// zqmap-ctl: calls a device's "map" object the way `ubus call map <method> '<json>'` does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libubox/blobmsg_json.h>

#include "zqmap-sim/control_client.h"
#include "zqubus.h"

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

int failed(int status) {
    std::fprintf(stderr, "Command failed: %s\n", zqubus::strerror(status));
    return status ? status : 1;
}

}  // namespace

// The words after "host" make one request line for the device's host; its reply is printed.
int host_request(const std::string &control, int argc, char **argv, int i, int timeout_ms) {
    if (control.empty() || i >= argc) return usage();
    std::string line;
    for (; i < argc; ++i) line.append(line.empty() ? "" : " ").append(argv[i]);
    auto reply = zqsim::ask(control, line, timeout_ms);
    if (!reply) {
        std::fprintf(stderr, "No answer from the host at %s\n", control.c_str());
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
            socket = zqubus::socket_in_root(argv[++i]);
        } else if (!std::strcmp(argv[i], "--control") && i + 1 < argc) control = argv[++i];
        else if (!std::strcmp(argv[i], "--socket") && i + 1 < argc) socket = argv[++i];
        else if (!std::strcmp(argv[i], "-t") && i + 1 < argc) timeout_s = std::atoi(argv[++i]);
        else return usage();
    }
    if (i >= argc || timeout_s <= 0) return usage();
    const std::string cmd = argv[i++];
    if (cmd == "host") return host_request(control, argc, argv, i, timeout_s * 1000);
    ubus_context *ctx = ubus_connect(socket.c_str());
    if (!ctx) {
        std::fprintf(stderr, "Failed to connect to ubus at %s\n",
                     socket.empty() ? zqubus::default_socket().c_str() : socket.c_str());
        return zqubus::STATUS_CONNECTION_FAILED;
    }
    const int timeout_ms = timeout_s * 1000;
    zqubus::CallResult r;
    if (cmd == "call" && (argc - i == 2 || argc - i == 3)) {
        const char *args = argc - i == 3 ? argv[i + 2] : "{}";
        blob_buf b{};
        blob_buf_init(&b, 0);
        const bool object = blobmsg_add_json_from_string(&b, args);
        blob_buf_free(&b);
        if (!object) {
            ubus_free(ctx);
            std::fprintf(stderr, "Failed to parse message data\n");
            return zqubus::STATUS_INVALID_ARGUMENT;
        }
        r = zqubus::call(ctx, argv[i], argv[i + 1], args, timeout_ms);
    } else if (cmd == "list" && argc == i) {
        r = zqubus::list(ctx, timeout_ms);
        if (r.status == zqubus::STATUS_OK && !r.replies.empty()) {
            // One object per line, like `ubus list`; -v style detail in JSON after it.
            std::fputs(zqubus::format_reply(r.replies.front()).c_str(), stdout);
            r.replies.clear();
        }
    } else if (cmd == "send" && (argc - i == 1 || argc - i == 2)) {
        r.status = zqubus::send_event(ctx, argv[i], argc - i == 2 ? argv[i + 1] : "{}");
    } else {
        ubus_free(ctx);
        return usage();
    }
    ubus_free(ctx);
    if (r.status != zqubus::STATUS_OK) return failed(r.status);
    for (const std::string &reply : r.replies) std::fputs(zqubus::format_reply(reply).c_str(), stdout);
    return 0;
}
