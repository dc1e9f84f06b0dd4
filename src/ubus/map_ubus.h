// The ubus object "map" inside the module: handlers, policies, the shared reply buffer.
#pragma once

#include <cstdint>
#include <span>

#include <libubus.h>

#include "i5_host.h"
#include "zqmap/map_trace.h"
#include "zqmap/map_ubus.h"

namespace zq::ubus {

// The trace module of the bus code's log lines.
inline constexpr int kUbusMod = MAP_TRACE_UBUS;

// The one reply buffer every handler fills, and the way a filled one reaches its caller.
// Tests put a recorder in its place.
class ReplyPort {
public:
    virtual ~ReplyPort() = default;
    virtual int send(ubus_context *ctx, ubus_request_data *req, blob_attr *msg) = 0;
};
// Null restores ubus_send_reply.
void set_reply_port(ReplyPort *port);

// Starts a reply: the shared buffer emptied (blob_buf_init with id 0).
blob_buf *begin_reply();
// Sends what the shared buffer holds to the request (ubus_send_reply).
int send_reply(ubus_context *ctx, ubus_request_data *req);

// blobmsg_parse of a request message over a whole policy table; -1 without a message.
template <size_t N>
int parse_msg(const blobmsg_policy (&policy)[N], blob_attr *(&tb)[N], blob_attr *msg) {
    if (!msg) {
        for (blob_attr *&t : tb) t = nullptr;
        return -1;
    }
    return blobmsg_parse(policy, static_cast<int>(N), tb, blob_data(msg), static_cast<unsigned>(blob_len(msg)));
}

// The module's connection; null before map_ubus_init or after a failed publication.
ubus_context *context();
// The object "map" with its 18 methods in table order.
ubus_object &map_object();
std::span<const ubus_method> map_methods();

// Registers again, after a reconnection, the event handlers that were registered.
void register_events_again();
// The module's stop: the event handlers are no longer registered (the connection goes).
void forget_events();

// Waits between reconnection attempts after the bus went away, and between publications of
// the object that the new bus refused.
inline constexpr int kReconnectMs = 1000;
// Interface names the host holds fit 15 characters and a NUL.
inline constexpr size_t kIfnameMax = 15;

}  // namespace zq::ubus

namespace zq::ubus {
// Logs what a handler threw; inside a catch block only.
void log_dropped(const char *name) noexcept;
// Runs a handler's body; whatever it throws is logged and ends the request with 0,
// since libubus calls handlers from C frames.
template <typename F>
int guarded(const char *name, F body) noexcept {
    try {
        return body();
    } catch (...) {
        log_dropped(name);
        return 0;
    }
}
}  // namespace zq::ubus

#define MAP_UBUS_HANDLER_ARGS                                                                \
    struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req, \
        const char *method, struct blob_attr *msg

// Declares a method handler.
#define MAP_UBUS_HANDLER_DECL(name) int name(MAP_UBUS_HANDLER_ARGS) noexcept

// Defines a method handler: the exported name is a trampoline that catches everything
// the body (the block following the macro) throws. The body is a function of the same
// name in a namespace of its own, so that its log lines name the handler.
#define MAP_UBUS_HANDLER(name)                                                                   \
    namespace map_ubus_body {                                                                    \
    static int name(MAP_UBUS_HANDLER_ARGS);                                                      \
    }                                                                                            \
    int name(MAP_UBUS_HANDLER_ARGS) noexcept {                                                   \
        return zq::ubus::guarded(#name, [&] { return map_ubus_body::name(ctx, obj, req, method, msg); }); \
    }                                                                                            \
    int map_ubus_body::name(MAP_UBUS_HANDLER_ARGS)

MAP_UBUS_HANDLER_DECL(map_map_trace_handle);
MAP_UBUS_HANDLER_DECL(map_ieee1905_trace_handle);
MAP_UBUS_HANDLER_DECL(map_show);
MAP_UBUS_HANDLER_DECL(map_send_1905_message);
MAP_UBUS_HANDLER_DECL(map_send_renew_message);
MAP_UBUS_HANDLER_DECL(map_send_frame2client);
MAP_UBUS_HANDLER_DECL(map_cipher_test);
MAP_UBUS_HANDLER_DECL(map_blanket_test);
MAP_UBUS_HANDLER_DECL(map_comp_send_test);
MAP_UBUS_HANDLER_DECL(map_bridge_listener);
MAP_UBUS_HANDLER_DECL(map_wps_listener);
MAP_UBUS_HANDLER_DECL(map_meshd_handle);
MAP_UBUS_HANDLER_DECL(map_zqvdmp_handle);
MAP_UBUS_HANDLER_DECL(map_wifi_reload);
MAP_UBUS_HANDLER_DECL(map_backhaul_sta_link);
MAP_UBUS_HANDLER_DECL(map_backhaul_type);
MAP_UBUS_HANDLER_DECL(map_mesh_stop);
MAP_UBUS_HANDLER_DECL(map_mesh_client);

// The host socket callback of the ubus socket.
void map_ubus_fd_handler(i5_socket_t *psock) noexcept;

// out with 6 bytes, or null (out untouched).
uint8_t *map_ubus_parse_mac(const char *text, uint8_t *out);

void map_ubus_wps_cb(struct ubus_context *ctx, struct ubus_event_handler *ev, const char *type,
                     struct blob_attr *msg) noexcept;
void map_ubus_wifi_cb(struct ubus_context *ctx, struct ubus_event_handler *ev, const char *type,
                      struct blob_attr *msg) noexcept;
// Nothing in the module registers them.
int map_ubus_register_wps_event(void);
int map_ubus_register_wifi_event(void);

// Policies: the published ones, the two parsed but not published, and the events'.
namespace zq::ubus {
enum { TRACE_ACTION, TRACE_MODULE, TRACE_LEVEL, TRACE_MAX };
extern const blobmsg_policy trace_policy[TRACE_MAX];
extern const blobmsg_policy show_policy[2];
extern const blobmsg_policy i5message_policy[3];
extern const blobmsg_policy vendor_config_policy[1];
extern const blobmsg_policy cliframe_policy[5];
extern const blobmsg_policy brglistener_policy[5];
extern const blobmsg_policy wpslistener_policy[2];
extern const blobmsg_policy meshd_policy[3];
extern const blobmsg_policy zqvdmp_policy[3];
enum { BH_STA_IFNAME, BH_STA_ACTION, BH_STA_MAX };
extern const blobmsg_policy backhaul_sta_link_policy[BH_STA_MAX];
extern const blobmsg_policy backhaul_type_policy[1];
enum { WPS_ACTION, WPS_2G_STATUS, WPS_5G_STATUS, WPS_MAX };
extern const blobmsg_policy wps_event_policy[WPS_MAX];
enum { WIFI_ACTION, WIFI_BAND, WIFI_REGION, WIFI_MAX };
extern const blobmsg_policy wifi_event_policy[WIFI_MAX];
}  // namespace zq::ubus
