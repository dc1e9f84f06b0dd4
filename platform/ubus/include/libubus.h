/* The libubus client interface: a connection to the bus, published objects with method
 * tables and policies, replies, events. Written for the bench from the library's
 * documented behaviour; on a router the real libubus takes its place. */
#ifndef ZQ_LIBUBUS_H
#define ZQ_LIBUBUS_H

#include <stdbool.h>
#include <stdint.h>

#include "libubox/blobmsg.h"
#include "libubox/uloop.h"
#include "libubox/utils.h"

#ifdef __cplusplus
extern "C" {
#endif

enum ubus_msg_status {
    UBUS_STATUS_OK,
    UBUS_STATUS_INVALID_COMMAND,
    UBUS_STATUS_INVALID_ARGUMENT,
    UBUS_STATUS_METHOD_NOT_FOUND,
    UBUS_STATUS_NOT_FOUND,
    UBUS_STATUS_NO_DATA,
    UBUS_STATUS_PERMISSION_DENIED,
    UBUS_STATUS_TIMEOUT,
    UBUS_STATUS_NOT_SUPPORTED,
    UBUS_STATUS_UNKNOWN_ERROR,
    UBUS_STATUS_CONNECTION_FAILED,
    UBUS_STATUS_NO_MEMORY,
    UBUS_STATUS_PARSE_ERROR,
    UBUS_STATUS_SYSTEM_ERROR,
    __UBUS_STATUS_LAST
};

struct ubus_context;
struct ubus_object;
struct ubus_request_data;
struct ubus_event_handler;
struct ubus_client_state;

typedef int (*ubus_handler_t)(struct ubus_context *ctx, struct ubus_object *obj,
                              struct ubus_request_data *req, const char *method,
                              struct blob_attr *msg);
typedef void (*ubus_event_handler_t)(struct ubus_context *ctx, struct ubus_event_handler *ev,
                                     const char *type, struct blob_attr *msg);
typedef void (*ubus_state_handler_t)(struct ubus_context *ctx, struct ubus_object *obj);

struct ubus_method {
    const char *name;
    ubus_handler_t handler;
    unsigned long mask;
    unsigned long tags;
    const struct blobmsg_policy *policy;
    int n_policy;
};

struct ubus_object_type {
    const char *name;
    uint32_t id;
    const struct ubus_method *methods;
    int n_methods;
};

struct ubus_object {
    const char *name;
    uint32_t id;
    const char *path;
    struct ubus_object_type *type;
    ubus_state_handler_t subscribe_cb;
    bool has_subscribers;
    const struct ubus_method *methods;
    int n_methods;
};

struct ubus_event_handler {
    struct ubus_object obj;
    ubus_event_handler_t cb;
};

/* The request a handler serves; valid until the handler returns. */
struct ubus_request_data {
    uint32_t object;
    uint32_t peer;
    uint16_t seq;
    bool deferred;
    int fd;
    uint64_t call; /* the bench bus's id of the call */
};

struct ubus_context {
    struct uloop_fd sock; /* sock.cb reads the socket and serves what arrived */
    uint32_t local_id;
    uint16_t request_seq;
    bool cancel_poll;
    int stack_depth;
    void (*connection_lost)(struct ubus_context *ctx);
    struct ubus_client_state *state; /* the bench client's own records */
};

#define UBUS_METHOD(_name, _handler, _policy)                                                  \
    { .name = _name, .handler = _handler, .mask = 0, .tags = 0, .policy = _policy,             \
      .n_policy = (int)ARRAY_SIZE(_policy) }
#define UBUS_METHOD_NOARG(_name, _handler)                                                     \
    { .name = _name, .handler = _handler, .mask = 0, .tags = 0, .policy = NULL, .n_policy = 0 }
#define UBUS_OBJECT_TYPE(_name, _methods)                                                      \
    { .name = _name, .id = 0, .methods = _methods, .n_methods = (int)ARRAY_SIZE(_methods) }

/* NULL path: the default socket. NULL when no bus answers. */
struct ubus_context *ubus_connect(const char *path);
/* Connects anew (NULL path: the one given before) and publishes the objects and event
 * handlers of the context again. 0, or a status. */
int ubus_reconnect(struct ubus_context *ctx, const char *path);
void ubus_free(struct ubus_context *ctx);

int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj);
int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj);
int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_attr *msg);

int ubus_register_event_handler(struct ubus_context *ctx, struct ubus_event_handler *ev,
                                const char *pattern);
int ubus_send_event(struct ubus_context *ctx, const char *id, struct blob_attr *data);

const char *ubus_strerror(int error);

static inline void ubus_handle_event(struct ubus_context *ctx) {
    ctx->sock.cb(&ctx->sock, ULOOP_READ);
}

#ifdef __cplusplus
}
#endif

#endif
