// Length-prefixed byte strings over a SEQPACKET socket pair: how a test talks to the
// peer process it forked.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <vector>

namespace zqtest {

using Bytes = std::vector<uint8_t>;

// Most significant byte first: 0x01020304 is appended as 01 02 03 04.
inline void put32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
// Moves pos past the four bytes; at() throws if the buffer ends early.
inline uint32_t get32(const Bytes &b, size_t &pos) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | b.at(pos++);
    return v;
}
inline void put_bytes(Bytes &b, const Bytes &v) {
    put32(b, static_cast<uint32_t>(v.size()));
    b.insert(b.end(), v.begin(), v.end());
}
// Leaves pos behind the field, so calls must follow the order in which the fields were put.
inline Bytes get_bytes(const Bytes &b, size_t &pos) {
    const uint32_t n = get32(b, pos);
    Bytes v(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + n));
    pos += n;
    return v;
}
inline bool send_msg(int fd, const Bytes &b) {
    return ::send(fd, b.data(), b.size(), 0) == static_cast<ssize_t>(b.size());
}
// One call takes one whole message of up to 1 MiB. An error and a closed peer both give an empty
// result.
inline Bytes recv_msg(int fd) {
    Bytes b(1 << 20);
    const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
}

}  // namespace zqtest
