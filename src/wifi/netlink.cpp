// The driver's event socket: opened by the platform, watched by the host's loop, every
// datagram from the driver handed to the platform's event handler.
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/map_log.h"
#include "i5_host.h"
#include "map_pltfrm.h"
#include "wifi/asso_req.h"

namespace {

constexpr int kMod = MAP_TRACE_STA;
constexpr size_t kReadMax = 4096;
constexpr size_t kAddrLen = 16;

// The port the driver sends from: the kernel's 0 on a router, a stand-in's port on the bench.
uint32_t driver_port() { return map_pltfrm_netlink_driver_port ? map_pltfrm_netlink_driver_port() : 0; }

void map_netlink_process(i5_socket_t *psock) {
    if (!psock) return;
    uint8_t buf[kReadMax];
    sockaddr_nl from{};
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = recvmsg(psock->sd, &msg, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == ENOBUFS) {
            MAP_LOG(kMod, 1, "netlink receive buffer overrun: driver events lost\n");
            return;
        }
    }
    if (n < 1) {
        MAP_LOG(kMod, 1, "not able to recieve msg from netlink\n");
        return;
    }
    // Any local process can send on a user netlink protocol: only the driver's port counts.
    const uint32_t want = driver_port();
    if (msg.msg_namelen < sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != want) {
        MAP_LOG(kMod, 1, "netlink msg from port[%u] dropped: driver port is [%u]\n", from.nl_pid, want);
        return;
    }
    if (msg.msg_flags & MSG_TRUNC)
        MAP_LOG(kMod, 1, "netlink msg longer than %zu bytes: cut\n", kReadMax);
    map_pltfrm_wlanif_events_handle(buf, static_cast<int>(n));
}

}  // namespace

int map_netlink_init(void) {
    // A second start must not leak what the first one cached.
    map_asso_req_list_free();
    map_asso_req_clear_head();
    int sd = -1;
    uint8_t addr[kAddrLen] = {};
    if (map_pltfrm_netlink_init(&sd, addr) != 0) {
        MAP_LOG(kMod, 1, "map_pltfrm_netlink_init fail\n");
        return -1;
    }
    i5_socket_t *psock = i5SocketNew(sd, I5_SOCKET_TYPE_NETLINK, map_netlink_process);
    if (!psock) {
        MAP_LOG(kMod, 1, "i5SocketNew fail\n");
        close(sd);
        return -2;
    }
    sockaddr_nl given{};
    std::memcpy(&given, addr, sizeof given);
    sockaddr_nl bound{};
    std::memcpy(&bound, psock->addr.bytes, sizeof bound);
    bound.nl_family = given.nl_family;
    bound.nl_pad = given.nl_pad;
    bound.nl_pid = given.nl_pid;
    std::memcpy(psock->addr.bytes, &bound, sizeof bound);
    if (bind(sd, reinterpret_cast<const sockaddr *>(psock->addr.bytes), kAddrLen) != 0) {
        MAP_LOG(kMod, 1, "netlink bind fail: %s\n", std::strerror(errno));
        i5SocketClose(psock);
        return -3;
    }
    return 0;
}
