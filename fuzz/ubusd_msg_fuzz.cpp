// Bytes from a client into the bus daemon: line framing, the JSON of each message and every
// operation (add, call, reply, done, list, event, listen). The daemon runs on a socket in the
// target's own root; one client publishes an object and answers each call it is given, so
// that calls, replies and statuses are routed. Each input goes over a fresh connection,
// followed by a list request that shows the daemon took it all; a connection the daemon
// drops (bad JSON, an overlong line) is fine.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "fuzz_root.h"
#include "zqubus.h"

namespace {

std::string g_path;
int g_owner = -1;
std::string g_owner_in;

int connect_bus() {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, g_path.c_str(), g_path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) std::abort();
    return fd;
}

void send_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return;  // dropped by the daemon
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The owner answers every call it was given with one reply and its status.
void serve_owner() {
    char buf[65536];
    for (;;) {
        ssize_t n = recv(g_owner, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        g_owner_in.append(buf, static_cast<size_t>(n));
    }
    for (size_t nl; (nl = g_owner_in.find('\n')) != std::string::npos;) {
        std::string line = g_owner_in.substr(0, nl);
        g_owner_in.erase(0, nl + 1);
        size_t at = line.find("\"call\":");
        if (at == std::string::npos) continue;
        long call = std::strtol(line.c_str() + at + 7, nullptr, 10);
        std::string out = "{\"op\":\"reply\",\"call\":" + std::to_string(call) + ",\"data\":{\"ok\":1}}\n" +
                          "{\"op\":\"done\",\"call\":" + std::to_string(call) + ",\"status\":0}\n";
        send_all(g_owner, out.data(), out.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_path = zqubus::socket_in_root(zqfuzz::device_root().path());
    // Never destroyed: its thread serves until the process ends.
    static zqubus::Bus *bus = new zqubus::Bus;
    std::string err;
    if (!bus->open(g_path, &err)) std::abort();
    std::thread([] { bus->run(); }).detach();
    g_owner = connect_bus();
    const char add[] = "{\"op\":\"add\",\"seq\":1,\"object\":\"fz\",\"methods\":{\"m\":{\"a\":\"string\"}}}\n"
                       "{\"op\":\"listen\",\"seq\":2,\"pattern\":\"*\"}\n";
    send_all(g_owner, add, sizeof add - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int fd = connect_bus();
    send_all(fd, reinterpret_cast<const char *>(data), size);
    static const char sync[] = "\n{\"op\":\"list\",\"seq\":987654321}\n";
    send_all(fd, sync, sizeof sync - 1);
    // Until the daemon answered the list (or dropped us), serving the owner meanwhile.
    std::string in;
    for (int rounds = 0; rounds < 2000; ++rounds) {
        pollfd pf[2] = {{fd, POLLIN, 0}, {g_owner, POLLIN, 0}};
        if (poll(pf, 2, 100) < 0) break;
        if (pf[1].revents) serve_owner();
        if (!pf[0].revents) continue;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        if (in.find("\"seq\":987654321,\"status\"") != std::string::npos) break;
    }
    close(fd);
    serve_owner();
    return 0;
}
