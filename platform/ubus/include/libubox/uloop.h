/* The descriptor record of libubox's event loop, as a ubus context carries it. The
 * bench runs no uloop: the host's loop calls the record's callback. */
#ifndef ZQ_LIBUBOX_ULOOP_H
#define ZQ_LIBUBOX_ULOOP_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ULOOP_READ (1 << 0)
#define ULOOP_WRITE (1 << 1)

struct uloop_fd;
typedef void (*uloop_fd_handler)(struct uloop_fd *u, unsigned int events);

struct uloop_fd {
    uloop_fd_handler cb;
    int fd;
    bool eof;
    bool error;
    bool registered;
    uint8_t flags;
};

#ifdef __cplusplus
}
#endif

#endif
