// zqmap-ctl: calls a device's "map" object the way `ubus call map <method> '<json>'` does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libubox/blobmsg_json.h>

#include "zqubus.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: zqmap-ctl [--root DIR | --socket PATH] [-t SECONDS] call <object> <method> ['<json>']\n"
                 "       zqmap-ctl [--root DIR | --socket PATH] [-t SECONDS] list\n"
                 "       zqmap-ctl [--root DIR | --socket PATH] send <type> ['<json>']\n");
    return 2;
}

int failed(int status) {
    std::fprintf(stderr, "Command failed: %s\n", zqubus::strerror(status));
    return status ? status : 1;
}

}  // namespace

int main(int argc, char **argv) {
    std::string socket;
    int timeout_s = 30;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!std::strcmp(argv[i], "--root") && i + 1 < argc) socket = zqubus::socket_in_root(argv[++i]);
        else if (!std::strcmp(argv[i], "--socket") && i + 1 < argc) socket = argv[++i];
        else if (!std::strcmp(argv[i], "-t") && i + 1 < argc) timeout_s = std::atoi(argv[++i]);
        else return usage();
    }
    if (i >= argc || timeout_s <= 0) return usage();
    const std::string cmd = argv[i++];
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
