// The module's bus connection: start-up, the host socket, the shared reply buffer, and
// getting the object back after the bus went away.
#include "ubus/map_ubus.h"

#include <unistd.h>

#include <exception>

#include "core/map_log.h"
#include "i5_host.h"

namespace zq::ubus {
namespace {

class BusPort final : public ReplyPort {
public:
    zqubus::Reply &buf() override { return buf_; }
    int send(zqubus::Context *ctx, zqubus::Request *req) override {
        return zqubus::send_reply(ctx, req, buf_);
    }

private:
    zqubus::BlobBuf buf_;
};

BusPort &bus_port() {
    static BusPort p;
    return p;
}

ReplyPort *g_port = nullptr;
zqubus::Context *g_ctx = nullptr;
i5_socket_t *g_sock = nullptr;
i5_timer_t *g_reconnect = nullptr;

void on_lost(zqubus::Context *ctx);

// The host owns a copy of the descriptor: closing its record never closes the bus's.
bool watch_socket(zqubus::Context *ctx) {
    int sd = dup(zqubus::fd(ctx));
    if (sd < 0) return false;
    g_sock = i5SocketNew(sd, I5_SOCKET_TYPE_UBUS, map_ubus_fd_handler);
    if (!g_sock) close(sd);
    return g_sock != nullptr;
}

void unwatch_socket() {
    if (g_sock) i5SocketClose(g_sock);
    g_sock = nullptr;
}

void reconnect_cb(void *) {
    if (g_reconnect) i5TimerFree(g_reconnect);
    g_reconnect = nullptr;
    if (!g_ctx) return;
    if (zqubus::reconnect(g_ctx, nullptr) == zqubus::STATUS_OK &&
        zqubus::add_object(g_ctx, &map_object()) == zqubus::STATUS_OK && watch_socket(g_ctx)) {
        MAP_LOG(MAP_TRACE_UBUS, 1, "ubus reconnected.\n");
        return;
    }
    if (!g_reconnect) g_reconnect = i5TimerNew(kReconnectMs, reconnect_cb, nullptr);
}

// A dead descriptor must leave the host loop, or it reads as ready for ever.
void on_lost(zqubus::Context *) {
    MAP_LOG(MAP_TRACE_UBUS, 1, "ubus connection lost.\n");
    unwatch_socket();
    if (!g_reconnect) g_reconnect = i5TimerNew(kReconnectMs, reconnect_cb, nullptr);
}

}  // namespace

ReplyPort &reply_port() { return g_port ? *g_port : bus_port(); }
void set_reply_port(ReplyPort *port) { g_port = port; }

zqubus::Reply &begin_reply() {
    zqubus::Reply &b = reply_port().buf();
    b.init();
    return b;
}

int send_reply(zqubus::Context *ctx, zqubus::Request *req) { return reply_port().send(ctx, req); }

zqubus::Context *context() { return g_ctx; }

}  // namespace zq::ubus

using namespace zq::ubus;

void map_ubus_fd_handler(i5_socket_t *) {
    try {
        if (g_ctx) zqubus::handle_event(g_ctx, 0);
    } catch (const std::exception &) {
        MAP_LOG(MAP_TRACE_UBUS, 1, "ubus request dropped.\n");
    }
}

int map_ubus_init(void) {
    try {
        if (g_ctx) return 0;  // already published
        g_ctx = zqubus::connect(nullptr);
        if (!g_ctx) {
            MAP_LOG(MAP_TRACE_UBUS, 1, "Failed to connect to ubus.\n");
            return -1;
        }
        int ret = zqubus::add_object(g_ctx, &map_object());
        if (ret != 0) {
            MAP_LOG(MAP_TRACE_UBUS, 1, "Failed to publish object: %s\n", zqubus::strerror(ret));
            zqubus::free(g_ctx);
            g_ctx = nullptr;
            return -1;
        }
        zqubus::set_connection_lost(g_ctx, on_lost);
        watch_socket(g_ctx);
        return 0;
    } catch (const std::exception &) {
        return -1;
    }
}
