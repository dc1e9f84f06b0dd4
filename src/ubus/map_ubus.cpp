// The module's bus connection: start-up, the host socket, the shared reply buffer, and
// getting the object back after the bus went away.
#include "ubus/map_ubus.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/guard.h"
#include "core/map_log.h"
#include "core/module_stop.h"
#include "core/sysroot.h"
#include "i5_host.h"

namespace zq::ubus {
namespace {

// libubus's default socket, inside the device root.
constexpr const char *kSocket = "/var/run/ubus/ubus.sock";
std::string g_path;

// The one reply buffer of every handler; nothing is kept in it between requests.
blob_buf g_reply{};
ReplyPort *g_port = nullptr;
ubus_context *g_ctx = nullptr;
i5_socket_t *g_sock = nullptr;
i5_timer_t *g_reconnect = nullptr;
i5_timer_t *g_republish = nullptr;
int g_publish_error = 0;  // the bus's last refusal of the object, logged once

// The host owns a copy of the descriptor: closing its record never closes the bus's.
bool watch_socket(ubus_context *ctx) {
    int sd = dup(ctx->sock.fd);
    if (sd < 0) return false;
    g_sock = i5SocketNew(sd, I5_SOCKET_TYPE_UBUS, map_ubus_fd_handler);
    if (!g_sock) close(sd);
    return g_sock != nullptr;
}

void unwatch_socket() {
    if (g_sock) i5SocketClose(g_sock);
    g_sock = nullptr;
}

void cancel(i5_timer_t *&timer) {
    if (timer) i5TimerFree(timer);
    timer = nullptr;
}

bool published() { return map_object().id != 0; }

// One more publication of the object; a refusal is logged the first time it is given.
bool publish_again() {
    const int ret = ubus_add_object(g_ctx, &map_object());
    if (ret == 0) {
        g_publish_error = 0;
        return true;
    }
    if (ret != g_publish_error)
        MAP_LOG(MAP_TRACE_UBUS, 1, "Failed to publish object: %s (asked again every %d ms)\n", ubus_strerror(ret),
                kReconnectMs);
    g_publish_error = ret;
    return false;
}

void republish_cb(void *) {
    cancel(g_republish);
    // Lost again meanwhile: the reconnection tries it.
    if (!g_ctx || !g_sock || published()) return;
    if (publish_again()) MAP_LOG(MAP_TRACE_UBUS, 1, "ubus object \"map\" published again.\n");
    else g_republish = i5TimerNew(kReconnectMs, republish_cb, nullptr);
}

// The library pushes the objects out again once it is connected anew, and drops, without
// a word, one that the bus refused (its name taken by another client, ...): that one is
// asked again on the loop's timer until the bus takes it.
void reconnect_cb(void *) {
    cancel(g_reconnect);
    if (!g_ctx) return;
    if (ubus_reconnect(g_ctx, g_path.c_str()) == UBUS_STATUS_OK && watch_socket(g_ctx)) {
        register_events_again();
        if (published() || publish_again()) {
            MAP_LOG(MAP_TRACE_UBUS, 1, "ubus reconnected.\n");
            return;
        }
        MAP_LOG(MAP_TRACE_UBUS, 1, "ubus reconnected without the object \"map\".\n");
        if (!g_republish) g_republish = i5TimerNew(kReconnectMs, republish_cb, nullptr);
        return;
    }
    // A failed attempt may leave the closed descriptor's number behind, which the next
    // attempt would close again under whoever holds it by then.
    if (g_ctx->sock.fd >= 0 && fcntl(g_ctx->sock.fd, F_GETFD) < 0) g_ctx->sock.fd = -1;
    if (!g_reconnect) g_reconnect = i5TimerNew(kReconnectMs, reconnect_cb, nullptr);
}

// A dead descriptor must leave the host loop, or it reads as ready for ever.
void on_lost(ubus_context *) {
    MAP_LOG(MAP_TRACE_UBUS, 1, "ubus connection lost.\n");
    unwatch_socket();
    cancel(g_republish);
    if (!g_reconnect) g_reconnect = i5TimerNew(kReconnectMs, reconnect_cb, nullptr);
}

// The module's stop: off the bus, with nothing left to bring back; the object and its type
// unpublished, as before the first start.
void bus_stop() {
    unwatch_socket();
    if (g_reconnect) i5TimerFree(g_reconnect);
    g_reconnect = nullptr;
    forget_events();
    if (g_ctx) ubus_free(g_ctx);
    g_ctx = nullptr;
    g_path.clear();
    map_object().id = 0;
    map_object().type->id = 0;
    blob_buf_free(&g_reply);
    g_reply = {};
}
[[maybe_unused]] const bool kStopHooked = map_module_stop_add(bus_stop);

}  // namespace

void set_reply_port(ReplyPort *port) { g_port = port; }

blob_buf *begin_reply() {
    blob_buf_init(&g_reply, 0);
    return &g_reply;
}

int send_reply(ubus_context *ctx, ubus_request_data *req) {
    if (!g_reply.head) return UBUS_STATUS_NO_MEMORY;
    if (g_port) return g_port->send(ctx, req, g_reply.head);
    return ubus_send_reply(ctx, req, g_reply.head);
}

ubus_context *context() { return g_ctx; }

}  // namespace zq::ubus

using namespace zq::ubus;

void zq::ubus::log_dropped(const char *name) noexcept {
    zq::log_caught(MAP_TRACE_UBUS, name, __LINE__);
    MAP_LOG(MAP_TRACE_UBUS, 1, "ubus request dropped.\n");
}

void map_ubus_fd_handler(i5_socket_t *) noexcept {
    guarded(__func__, [] {
        if (g_ctx) ubus_handle_event(g_ctx);
        return 0;
    });
}

int map_ubus_init(void) {
    // The bus socket lies in the device root: under a refused root the default socket
    // could be the machine's own bus.
    if (zq::sys_root_refused()) {
        MAP_LOG(MAP_TRACE_UBUS, 1, "Failed to connect to ubus: the system root was refused.\n");
        return -1;
    }
    if (g_ctx) return 0;  // already published
    g_path = zq::root_path(kSocket);
    g_ctx = g_path.empty() ? nullptr : ubus_connect(g_path.c_str());
    if (!g_ctx) {
        MAP_LOG(MAP_TRACE_UBUS, 1, "Failed to connect to ubus.\n");
        return -1;
    }
    int ret = ubus_add_object(g_ctx, &map_object());
    if (ret != 0) {
        MAP_LOG(MAP_TRACE_UBUS, 1, "Failed to publish object: %s\n", ubus_strerror(ret));
        ubus_free(g_ctx);
        g_ctx = nullptr;
        return -1;
    }
    g_ctx->connection_lost = on_lost;
    watch_socket(g_ctx);
    return 0;
}
