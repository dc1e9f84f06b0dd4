// Asks a zqmap-host's control socket one request line and returns its reply.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace zqsim {

// A stream connection to the Unix socket at path; -1 with the reason in *why (may be null).
inline int connect_unix(const std::string &path, std::string *why = nullptr) {
    sockaddr_un a{};
    if (path.size() >= sizeof a.sun_path) {
        if (why) *why = "the path is longer than a socket address holds (" + std::to_string(sizeof a.sun_path - 1) + " bytes)";
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return -1;
    }
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        if (why) *why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The reply to line; nothing when the socket cannot be reached or gives no reply, with why
// in *why (may be null): "cannot connect: <the system's reason>", no reply within
// timeout_ms, or a connection closed without one.
inline std::optional<std::string> ask(const std::string &path, const std::string &line, int timeout_ms,
                                      std::string *why) {
    std::string reason;
    int fd = connect_unix(path, &reason);
    if (fd < 0) {
        if (why) *why = "cannot connect: " + reason;
        return std::nullopt;
    }
    std::string req = line + "\n";
    if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
        if (why) *why = std::string("cannot send the request: ") + std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    bool timed_out = false;
    for (;;) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, timeout_ms) <= 0) {
            timed_out = true;
            break;
        }
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (out.empty()) {
        if (why)
            *why = timed_out ? "connected, but no reply within " + std::to_string(timeout_ms) + " ms"
                             : std::string("connected, but it closed the connection without a reply");
        return std::nullopt;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

inline std::optional<std::string> ask(const std::string &path, const std::string &line, int timeout_ms = 1000) {
    return ask(path, line, timeout_ms, nullptr);
}

}  // namespace zqsim
